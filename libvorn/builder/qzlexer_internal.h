// Helpers shared by the lexer's source files (not part of its interface).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "libvorn/builder/qzlexer.h"

#include "libvorn/utils/streditor.h"

// The total line count last passed to LineCountDB, shared by every lexer of the process.
extern uint32_t gQZLastReportedLines __attribute__((visibility("hidden")));

// StringEditor grows to exactly the size asked for; texts that the lexer builds byte by byte
// (token texts, macro arguments, expansions) would then cost one reallocation per byte. These
// grow the storage geometrically instead. A failed growth leaves the editor empty, as every
// StringEditor growth does.
inline bool QZReserve(StringEditor* b, int64_t n) {
  if (static_cast<int64_t>(b->capacity) - b->length >= n) return true;
  int64_t want = static_cast<int64_t>(b->length) + n;
  int64_t grown = b->capacity < 64 ? 64 : static_cast<int64_t>(b->capacity) * 2;
  if (grown < want) grown = want;
  if (grown > 0x7FFFFFF0) grown = want;
  if (want > 0x7FFFFFF0) return false;
  return b->Reserve(static_cast<int>(grown - b->length)) != 0;
}

inline void QZPutChar(StringEditor* b, int c) {
  if (b->length < b->capacity || QZReserve(b, 1)) b->buffer[b->length++] = static_cast<char>(c);
}

inline void QZAppend(StringEditor* b, const char* text, size_t n) {
  if (!text || !n || !QZReserve(b, static_cast<int64_t>(n))) return;
  memcpy(b->buffer + b->length, text, n);
  b->length += static_cast<int32_t>(n);
}

inline void QZAppend(StringEditor* b, const char* text) {
  if (text) QZAppend(b, text, strlen(text));
}

// ---- The word table's entries and index (words.cpp builds them; the scanner probes inline) ----

// One entry and its text in one allocation. The text is zero-padded to whole 8-byte units (at
// least one zero byte), so that words are compared a unit at a time.
struct QZWordEntry {
  uint32_t length;
  uint32_t hash;   // QZWordHash of the text
  char text[8];    // the first unit; the others follow in the same allocation
};

// The text of an entry, all its units: taken from the entry's address, since the declared array
// holds only the first unit.
inline const char* QZWordText(const QZWordEntry* e) {
  return reinterpret_cast<const char*>(e) + offsetof(QZWordEntry, text);
}

inline uint64_t QZLoadUnit(const void* p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

// The unit at text + k of a word of n bytes, the bytes past the word's end read as zero. The 8
// bytes at text + k must be readable (at compile time only the word's own bytes are read).
constexpr uint64_t QZWordUnit(const char* text, uint32_t k, uint32_t n) {
  if (std::is_constant_evaluated()) {
    uint64_t unit = 0;
    for (uint32_t j = 0; j < 8 && k + j < n; j++)
      unit |= uint64_t{static_cast<unsigned char>(text[k + j])} << (8 * j);
    return unit;
  }
  const uint64_t unit = QZLoadUnit(text + k);
  const uint32_t left = n - k;
  return left >= 8 ? unit : unit & ((uint64_t{1} << (8 * left)) - 1);
}

// The hash of a word of n bytes at text, 8 readable bytes at every unit (QZWordUnit): the top
// half of a multiplicative mix of its units, whose bits each depend on every byte.
constexpr uint64_t kQZWordMix = 0xFF51AFD7ED558CCDull;
constexpr uint32_t QZWordHash(const char* text, uint32_t n) {
  uint64_t h = n;
  for (uint32_t k = 0; k < n; k += 8) h = (h ^ QZWordUnit(text, k, n)) * kQZWordMix;
  return static_cast<uint32_t>(h >> 32);
}

// Index slots hold the word id in the low 16 bits and the low 16 bits of its hash above, so
// that most probes that miss never touch an entry. A word's first slot is taken from the top
// bits of its hash.
constexpr uint32_t kQZSlotIdMask = 0xFFFF;
constexpr uint32_t QZSlotTag(uint32_t hash) { return hash << 16; }
constexpr uint32_t QZFirstSlot(uint32_t hash, uint32_t slotCount) {
  return hash >> (32 - __builtin_ctz(slotCount));
}

// The index slot of the word of n bytes at text (read as QZWordUnit does): the one that holds
// its id, else the free one where it belongs. The index must have a free slot.
inline uint32_t* QZWordSlot(uint32_t* slots, uint32_t slotCount, QZWordEntry* const* entries,
                            const char* text, uint32_t n, uint32_t hash) {
  const uint32_t mask = slotCount - 1;
  const uint32_t tag = QZSlotTag(hash);
  for (uint32_t i = QZFirstSlot(hash, slotCount);; i = (i + 1) & mask) {
    uint32_t* slot = &slots[i];
    const uint32_t s = *slot;
    if (s == 0) return slot;
    if ((s & ~kQZSlotIdMask) != tag) continue;
    const QZWordEntry* e = entries[(s & kQZSlotIdMask) - 1];
    if (e->length != n) continue;
    uint32_t k = 0;
    while (k < n && QZLoadUnit(QZWordText(e) + k) == QZWordUnit(text, k, n)) k += 8;
    if (k >= n) return slot;
  }
}

// The id of the word of n bytes at text (no NUL among them), added when new; the 8 bytes at every
// multiple of 8 below n must be readable. The scanner's inline lookup: AddWordBytes only for a
// new word or an index that must grow first.
inline uint16_t QZFindWord(QZLexer* lx, const char* text, uint32_t n) {
  if (lx->wordSlots && (static_cast<uint32_t>(lx->wordCount) + 1) * 2 <= lx->wordSlotCount) {
    const uint32_t* slot =
        QZWordSlot(lx->wordSlots, lx->wordSlotCount, lx->wordEntries, text, n, QZWordHash(text, n));
    if (*slot) return static_cast<uint16_t>(*slot & kQZSlotIdMask);
  }
  return lx->AddWordBytes(text, n);
}

// The id of a word of n <= 16 bytes whose units are u0 and u1 (zero for n <= 8), 0 when the table
// does not hold it.
[[gnu::always_inline]] inline uint32_t QZLexer::FindShortWord(uint32_t n, uint64_t u0, uint64_t u1) const {
  uint64_t h = (n ^ u0) * kQZWordMix;  // as QZWordHash over the same units
  if (n > 8) h = (h ^ u1) * kQZWordMix;
  const uint32_t hash = static_cast<uint32_t>(h >> 32);
  const uint32_t tag = QZSlotTag(hash);
  // At most half the slots are used: the probe ends on a free one.
  for (uint32_t i = QZFirstSlot(hash, wordSlotCount);; i = (i + 1) & (wordSlotCount - 1)) {
    const uint32_t slot = wordSlots[i];
    if (slot == 0) return 0;
    if ((slot & ~kQZSlotIdMask) != tag) continue;
    const QZWordEntry* w = wordEntries[(slot & kQZSlotIdMask) - 1];
    if (w->length == n && QZLoadUnit(w->text) == u0 && (n <= 8 || QZLoadUnit(QZWordText(w) + 8) == u1))
      return slot & kQZSlotIdMask;
  }
}
