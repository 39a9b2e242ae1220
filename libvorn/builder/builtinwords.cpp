// The built-in words' entries and index, laid out by the compiler from words.def with the hash
// and the probing the lexer's table uses at run time.
#include "libvorn/builder/builtinwords.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <string>

#include "libvorn/builder/qzlexer_internal.h"
#include "libvorn/builder/words.h"

namespace {

static_assert(std::endian::native == std::endian::little, "entries are laid out little-endian");
static_assert(offsetof(QZWordEntry, length) == 0 && offsetof(QZWordEntry, hash) == 4 &&
                  offsetof(QZWordEntry, text) == 8,
              "an entry is its length, its hash and then its text");

constexpr const char* kTexts[] = {
#define QZ_WORD(id, name, text) text,
#include "libvorn/builder/words.def"
#undef QZ_WORD
};
constexpr uint32_t kLengths[] = {
#define QZ_WORD(id, name, text) sizeof(text) - 1,
#include "libvorn/builder/words.def"
#undef QZ_WORD
};
static_assert(sizeof(kLengths) / sizeof(kLengths[0]) == kQZBuiltinWordCount);
// At most half the slots are used, as the run-time table keeps it.
static_assert((kQZBuiltinWordCount + 1u) * 2 <= kQZBuiltinWordSlots);

// An entry is one unit of length and hash, then its text in whole units with at least one zero
// byte after it (as AddWordBytes makes one).
constexpr uint32_t TextUnits(uint32_t length) { return length / 8 + 1; }

constexpr uint32_t TotalUnits() {
  uint32_t n = 0;
  for (uint32_t length : kLengths) n += 1 + TextUnits(length);
  return n;
}

struct Table {
  uint64_t units[TotalUnits()];
  uint32_t offsets[kQZBuiltinWordCount];  // each entry's first unit
  uint32_t slots[kQZBuiltinWordSlots];
};

constexpr Table MakeTable() {
  Table t{};
  uint32_t at = 0;
  for (uint32_t i = 0; i < kQZBuiltinWordCount; i++) {
    const char* text = kTexts[i];
    const uint32_t n = kLengths[i];
    const uint32_t hash = QZWordHash(text, n);
    t.offsets[i] = at;
    t.units[at++] = n | uint64_t{hash} << 32;
    for (uint32_t k = 0; k < TextUnits(n) * 8; k += 8) t.units[at++] = QZWordUnit(text, k, n);
    // The slot the run-time table gives it: the first free one from its first slot on.
    uint32_t s = QZFirstSlot(hash, kQZBuiltinWordSlots);
    while (t.slots[s]) {
      const uint32_t other = (t.slots[s] & kQZSlotIdMask) - 1;
      if (kLengths[other] == n && std::char_traits<char>::compare(kTexts[other], text, n) == 0)
        throw "a word is listed twice in words.def";
      s = (s + 1) & (kQZBuiltinWordSlots - 1);
    }
    t.slots[s] = QZSlotTag(hash) | (i + 1);
  }
  return t;
}

constexpr Table kTable = MakeTable();

}  // namespace

void CopyBuiltinWordTable(QZWordEntry** entries, uint32_t* slots) {
  for (uint32_t i = 0; i < kQZBuiltinWordCount; i++)
    entries[i] = const_cast<QZWordEntry*>(reinterpret_cast<const QZWordEntry*>(&kTable.units[kTable.offsets[i]]));
  memcpy(slots, kTable.slots, sizeof kTable.slots);
}
