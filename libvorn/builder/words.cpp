// The lexer's word table: an unbalanced strcmp search tree over the entries plus an array indexed
// by id - 1. Entries are only added, never removed until the whole table is freed.
#include "libvorn/builder/qzlexer.h"

#include <cstdlib>
#include <cstring>

#include "libvorn/server/world/slots.h"
#include "libvorn/utils/debugio.h"

const char* const kQZBuiltinWords[kQZBuiltinWordCount] = {
#define QZ_WORD(id, name, text) text,
#include "libvorn/builder/words.def"
#undef QZ_WORD
};

// The ids in words.def must run 1, 2, 3 ... in line order.
namespace {
constexpr uint16_t kWordIds[] = {
#define QZ_WORD(id, name, text) id,
#include "libvorn/builder/words.def"
#undef QZ_WORD
};
constexpr bool IdsInOrder() {
  for (unsigned i = 0; i < sizeof(kWordIds) / sizeof(kWordIds[0]); i++)
    if (kWordIds[i] != i + 1) return false;
  return true;
}
static_assert(sizeof(kWordIds) / sizeof(kWordIds[0]) == kQZBuiltinWordCount,
              "words.def must hold exactly the built-in words");
static_assert(IdsInOrder(), "words.def ids must be consecutive from 1");
}  // namespace

const char* const kQZTokenKindNames[18] = {
  ",", ".", "(", ")", "{", "}", "[", "]", ";", ":", "\\", " ", "#",
  "chrsy", "strsy", "floatsy", "intsy", "wrdsy",
};

// One entry and its text in one allocation.
struct QZWordEntry {
  uint16_t index;  // word id - 1
  uint32_t hash;   // of the text
  char text[1];
};

namespace {

// The slot of the text: the one that holds its word, else the free one where it belongs.
uint16_t* WordSlot(uint16_t* slots, uint32_t slotCount, QZWordEntry* const* entries, const char* text,
                   uint32_t hash) {
  uint32_t mask = slotCount - 1;
  for (uint32_t i = hash & mask;; i = (i + 1) & mask) {
    uint16_t* slot = &slots[i];
    if (*slot == 0) return slot;
    const QZWordEntry* e = entries[*slot - 1];
    if (e->hash == hash && strcmp(e->text, text) == 0) return slot;
  }
}

}  // namespace

uint16_t QZLexer::AddWord(const char* text) {
  if (!text) text = "";
  if ((uint32_t)(wordCount + 1) * 2 > wordSlotCount) {
    // Doubled from 1024 slots; the words are placed again.
    uint32_t n = wordSlotCount ? wordSlotCount * 2 : 1024;
    uint16_t* grown = static_cast<uint16_t*>(calloc(n, sizeof(uint16_t)));
    if (!grown) {
      ReportOutOfMemory();
      return 0;
    }
    free(wordSlots);
    wordSlots = grown;
    wordSlotCount = n;
    for (uint16_t i = 0; i < wordCount; i++)
      *WordSlot(wordSlots, n, wordEntries, wordEntries[i]->text, wordEntries[i]->hash) = (uint16_t)(i + 1);
  }
  uint32_t hash = HashText(text);
  uint16_t* slot = WordSlot(wordSlots, wordSlotCount, wordEntries, text, hash);
  if (*slot) return *slot;
  // Ids and lengths are 16-bit in every table and file that carries them: refuse rather than wrap.
  size_t len = strlen(text);
  if (wordCount >= 0xFFFF) {
    Error("too many different words (at most %u)", 0xFFFFu);
    return 0;
  }
  if (len > 0xFFFF) {
    Error("word too long (at most %u characters)", 0xFFFFu);
    return 0;
  }
  if (wordCount >= wordCapacity) {
    uint32_t grown = static_cast<uint32_t>(wordCapacity) + wordCount / 16 + kQZBuiltinWordCount;
    if (grown > 0xFFFF) grown = 0xFFFF;
    void* p = realloc(wordEntries, grown * sizeof(QZWordEntry*));
    if (!p) {
      ReportOutOfMemory();
      return 0;
    }
    wordEntries = static_cast<QZWordEntry**>(p);
    wordCapacity = static_cast<uint16_t>(grown);
  }
  QZWordEntry* e = static_cast<QZWordEntry*>(malloc(sizeof(QZWordEntry) + len));
  if (!e) {
    ReportOutOfMemory();
    return 0;
  }
  e->index = wordCount;
  e->hash = hash;
  memcpy(e->text, text, len + 1);
  wordEntries[wordCount++] = e;
  *slot = wordCount;
  return wordCount;
}

const char* QZLexer::GetWord(uint16_t id) const {
  uint16_t index = static_cast<uint16_t>(id - 1);  // 0 wraps to 65535 and fails the test
  if (index >= wordCount) return nullptr;
  return wordEntries[index]->text;
}

int QZLexer::MatchingBracket(int kind) {
  switch (kind) {
    case kLParen: return kRParen;
    case kRParen: return kLParen;
    case kLBrace: return kRBrace;
    case kRBrace: return kLBrace;
    case kLBracket: return kRBracket;
    case kRBracket: return kLBracket;
    default: return kind;
  }
}

void QZLexer::LoadBuiltinWords() {
  for (const char* w : kQZBuiltinWords) AddWord(w);
  if (wordCount != kQZBuiltinWordCount) BugPrintf("invalid keyword list.\n");
}

void QZLexer::FreeWords() {
  for (uint16_t i = 0; i < wordCount; i++) free(wordEntries[i]);
  free(wordEntries);
  wordEntries = nullptr;
  free(wordSlots);
  wordSlots = nullptr;
  wordSlotCount = 0;
  wordCount = 0;
  wordCapacity = 0;
}
