// The lexer's word table: an unbalanced strcmp search tree over the entries plus an array indexed
// by id - 1. Entries are only added, never removed until the whole table is freed.
#include "libvorn/builder/qzlexer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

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
  QZWordEntry* left;
  QZWordEntry* right;
  char text[1];
};

uint16_t QZLexer::AddWord(const char* text) {
  if (!text) text = "";
  QZWordEntry** link = &wordRoot;
  while (*link) {
    int c = strcmp(text, (*link)->text);
    if (c == 0) return static_cast<uint16_t>((*link)->index + 1);
    link = c > 0 ? &(*link)->right : &(*link)->left;
  }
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
  e->left = e->right = nullptr;
  memcpy(e->text, text, len + 1);
  *link = e;
  wordEntries[wordCount++] = e;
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

// Links entries[lo, hi) (sorted by text) as a balanced subtree and answers its root.
static QZWordEntry* LinkBalanced(QZWordEntry** sorted, int lo, int hi) {
  if (lo >= hi) return nullptr;
  int mid = lo + (hi - lo) / 2;
  QZWordEntry* e = sorted[mid];
  e->left = LinkBalanced(sorted, lo, mid);
  e->right = LinkBalanced(sorted, mid + 1, hi);
  return e;
}

void QZLexer::LoadBuiltinWords() {
  for (const char* w : kQZBuiltinWords) AddWord(w);
  if (wordCount != kQZBuiltinWordCount) BugPrintf("invalid keyword list.\n");
  // The list is partly in text order, which makes a deep tree; every word scanned later searches
  // it. Relinking the same entries balanced changes no id and no lookup result.
  QZWordEntry* sorted[kQZBuiltinWordCount];
  int n = wordCount < kQZBuiltinWordCount ? wordCount : kQZBuiltinWordCount;
  for (int i = 0; i < n; i++) sorted[i] = wordEntries[i];
  std::sort(sorted, sorted + n,
            [](const QZWordEntry* a, const QZWordEntry* b) { return strcmp(a->text, b->text) < 0; });
  if (n == wordCount) wordRoot = LinkBalanced(sorted, 0, n);
}

void QZLexer::FreeWords() {
  for (uint16_t i = 0; i < wordCount; i++) free(wordEntries[i]);
  free(wordEntries);
  wordEntries = nullptr;
  wordRoot = nullptr;
  wordCount = 0;
  wordCapacity = 0;
}
