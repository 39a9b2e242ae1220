// The lexer's word table: an open-addressed hash index over the entries plus an array indexed by
// id - 1. Entries are only added, never removed until the whole table is freed.
#include "libvorn/builder/qzlexer.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "libvorn/builder/builtinwords.h"
#include "libvorn/builder/qzlexer_internal.h"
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

uint16_t QZLexer::AddWord(const char* text) {
  if (!text) text = "";
  // A copy the lookup may read in whole units: on the stack for the usual short word, copied
  // while its end is found.
  char local[64];
  memset(local, 0, 16);  // the short-word probe reads two whole units
  size_t len = 0;
  while (len < 56 && text[len]) {
    local[len] = text[len];
    len++;
  }
  if (!text[len]) {
    if (len <= 16 && wordSlots) {
      const uint32_t n = static_cast<uint32_t>(len);
      const uint32_t id = FindShortWord(n, QZWordUnit(local, 0, n), n > 8 ? QZWordUnit(local, 8, n) : 0);
      if (id) return static_cast<uint16_t>(id);
    }
    return QZFindWord(this, local, static_cast<uint32_t>(len));
  }
  len += strlen(text + len);
  const size_t room = (len & ~static_cast<size_t>(7)) + 8;
  char* padded = static_cast<char*>(malloc(room));
  if (!padded) {
    ReportOutOfMemory();
    return 0;
  }
  memcpy(padded, text, len + 1);
  uint16_t id = QZFindWord(this, padded, static_cast<uint32_t>(len));
  free(padded);
  return id;
}

uint16_t QZLexer::AddWordBytes(const char* text, uint32_t len) {
  if ((uint32_t)(wordCount + 1) * 2 > wordSlotCount) {
    // Doubled from 1024 slots; the words are placed again.
    uint32_t n = wordSlotCount ? wordSlotCount * 2 : 1024;
    uint32_t* grown = static_cast<uint32_t*>(calloc(n, sizeof(uint32_t)));
    if (!grown) {
      ReportOutOfMemory();
      return 0;
    }
    free(wordSlots);
    wordSlots = grown;
    wordSlotCount = n;
    for (uint16_t i = 0; i < wordCount; i++) {
      const QZWordEntry* e = wordEntries[i];
      *QZWordSlot(wordSlots, n, wordEntries, QZWordText(e), e->length, e->hash) = QZSlotTag(e->hash) | (i + 1u);
    }
  }
  const uint32_t hash = QZWordHash(text, len);
  uint32_t* slot = QZWordSlot(wordSlots, wordSlotCount, wordEntries, text, len, hash);
  if (*slot) return static_cast<uint16_t>(*slot & kQZSlotIdMask);
  // Ids and lengths are 16-bit in every table and file that carries them: refuse rather than wrap.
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
  const size_t room = (len & ~static_cast<size_t>(7)) + 8;
  QZWordEntry* e = NewWordEntry(offsetof(QZWordEntry, text) + room);
  if (!e) {
    ReportOutOfMemory();
    return 0;
  }
  e->length = len;
  e->hash = hash;
  // The text runs on past the declared array, into the room allocated with the entry.
  char* const out = reinterpret_cast<char*>(e) + offsetof(QZWordEntry, text);
  for (uint32_t k = 0; k < len; k += 8) {
    const uint64_t unit = QZWordUnit(text, k, len);
    memcpy(out + k, &unit, sizeof unit);
  }
  if (len % 8 == 0) memset(out + len, 0, 8);
  wordEntries[wordCount++] = e;
  *slot = QZSlotTag(hash) | wordCount;
  return wordCount;
}

namespace {
// The words' chunks: most words are short, so a chunk holds hundreds of them; a long word gets a
// chunk of its own, linked behind the newest one so that the newest keeps its room.
constexpr size_t kWordChunkBytes = 16384;
constexpr size_t kWordChunkHeader = 8;
}  // namespace

QZWordEntry* QZLexer::NewWordEntry(size_t size) {
  if (size <= wordChunkLeft) {
    char* at = wordChunk + kWordChunkBytes - wordChunkLeft;
    wordChunkLeft -= static_cast<uint32_t>(size);
    return reinterpret_cast<QZWordEntry*>(at);
  }
  if (size > kWordChunkBytes / 4) {
    char* own = static_cast<char*>(malloc(kWordChunkHeader + size));
    if (!own) return nullptr;
    if (wordChunk) {
      memcpy(own, wordChunk, kWordChunkHeader);
      memcpy(wordChunk, &own, kWordChunkHeader);
    } else {
      // The first chunk, with no room: the next short word opens one of the usual size.
      memset(own, 0, kWordChunkHeader);
      wordChunk = own;
      wordChunkLeft = 0;
    }
    return reinterpret_cast<QZWordEntry*>(own + kWordChunkHeader);
  }
  char* chunk = static_cast<char*>(malloc(kWordChunkBytes));
  if (!chunk) return nullptr;
  memcpy(chunk, &wordChunk, kWordChunkHeader);
  wordChunk = chunk;
  wordChunkLeft = static_cast<uint32_t>(kWordChunkBytes - kWordChunkHeader - size);
  return reinterpret_cast<QZWordEntry*>(chunk + kWordChunkHeader);
}

const char* QZLexer::GetWord(uint16_t id) const {
  uint16_t index = static_cast<uint16_t>(id - 1);  // 0 wraps to 65535 and fails the test
  if (index >= wordCount) return nullptr;
  return QZWordText(wordEntries[index]);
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
  // The made table (builtinwords.cpp); word by word only when its copy finds no memory.
  auto* slots = static_cast<uint32_t*>(malloc(kQZBuiltinWordSlots * sizeof(uint32_t)));
  auto* entries = static_cast<QZWordEntry**>(malloc(kQZBuiltinWordCount * sizeof(QZWordEntry*)));
  if (slots && entries && !wordSlots && !wordEntries && !wordCount) {
    CopyBuiltinWordTable(entries, slots);
    wordSlots = slots;
    wordSlotCount = kQZBuiltinWordSlots;
    wordEntries = entries;
    wordCount = wordCapacity = kQZBuiltinWordCount;
  } else {
    free(slots);
    free(entries);
    for (const char* w : kQZBuiltinWords) AddWord(w);
  }
  if (wordCount != kQZBuiltinWordCount) BugPrintf("invalid keyword list.\n");
}

void QZLexer::FreeWords() {
  // The built-in entries are laid out at compile time; every other one lives in the chunks.
  while (wordChunk) {
    char* next;
    memcpy(&next, wordChunk, kWordChunkHeader);
    free(wordChunk);
    wordChunk = next;
  }
  wordChunkLeft = 0;
  free(wordEntries);
  wordEntries = nullptr;
  free(wordSlots);
  wordSlots = nullptr;
  wordSlotCount = 0;
  wordCount = 0;
  wordCapacity = 0;
}
