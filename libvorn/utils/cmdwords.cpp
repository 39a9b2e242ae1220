// Command words: token scanning, escaping words into command texts, and pattern matching of
// typed text against candidate names.
#include "libvorn/utils/cmdwords.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"

namespace {

// Largest text a 16-bit buffer can hold with its NUL.
constexpr uint32_t kGrowBufMax = 0xFFFF;
// Longest typed segment the 16-bit compare length can cover.
constexpr size_t kMaxSegment = 0xFFFF;
constexpr unsigned char kFmtLead = 0xFF;

bool IsQuote(char c) { return c == '"' || c == '\''; }
bool IsSpace(char c) { return AsciiIsSpace(static_cast<unsigned char>(c)); }
// What ends an unquoted token: vertical tab and form feed do not.
bool EndsUnquoted(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// What ends a segment of typed text in the matcher.
bool EndsSegment(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '.' || c == '-' || c == '\\';
}

// p points just after a '.': true when an ordinal follows (a C integer literal that starts with a
// digit and is followed by a space or the end). *value receives it, saturated to int.
bool ReadOrdinal(const char* p, int* value) {
  if (!AsciiIsDigit(static_cast<unsigned char>(*p))) return false;
  char* end = nullptr;
  long v = strtol(p, &end, 0);
  if (end == p || (*end != ' ' && *end != 0)) return false;
  if (value) *value = v > INT_MAX ? INT_MAX : static_cast<int>(v);
  return true;
}

// Makes room for `added` more bytes after `used` bytes of text (and the NUL). Capacity grows to
// capacity + added + 10, the amount callers have always seen, but never below what is needed nor
// past what 16 bits can count.
bool EnsureRoom(char** buffer, uint16_t* capacity, uint32_t used, uint32_t added) {
  uint32_t cap = *buffer ? *capacity : 0;
  uint32_t need = used + added + 1;
  if (need < cap) return true;
  if (need > kGrowBufMax) {
    BugPrintf("Out of memory!\n");
    return false;
  }
  uint32_t grown = cap + added + 10;
  if (grown < need) grown = need;
  if (grown > kGrowBufMax) grown = kGrowBufMax;
  char* p = static_cast<char*>(realloc(*buffer, grown));
  if (!p) {
    BugPrintf("Out of memory!\n");
    return false;
  }
  *buffer = p;
  *capacity = static_cast<uint16_t>(grown);
  return true;
}

// Inserts n bytes at pos of a text of textLen bytes, moving the rest and its NUL.
bool InsertBytes(char** buffer, uint16_t* capacity, uint32_t textLen, uint32_t pos,
                 const char* data, uint32_t n) {
  if (pos > textLen) {
    BugPrintf("insert position %lu past text of %lu bytes\n", static_cast<unsigned long>(pos),
              static_cast<unsigned long>(textLen));
    return false;
  }
  if (!EnsureRoom(buffer, capacity, textLen, n)) return false;
  char* b = *buffer;
  if (textLen == 0) b[0] = 0;
  memmove(b + pos + n, b + pos, textLen - pos + 1);
  memcpy(b + pos, data, n);
  return true;
}

void AppendWord(char** buffer, uint16_t* capacity, uint16_t* length, const char* word, bool raw) {
  if (!word) return;
  uint32_t start = *buffer ? *length : 0;
  size_t n = strlen(word);
  if (n > kGrowBufMax) {
    BugPrintf("Out of memory!\n");
    return;
  }
  GrowBufAppendBytes(buffer, capacity, length, word, static_cast<uint16_t>(n));
  if (!*buffer || *length != start + n) return;  // the append failed and reported it
  if (raw && IsQuote(word[0])) return;

  uint32_t len = *length;
  uint32_t i = start;
  while (i < len) {
    char* b = *buffer;
    char c = b[i];
    bool escape = false;
    uint32_t step = 1;
    switch (c) {
      case ' ': b[i] = '-'; break;
      case '\t': b[i] = 't'; escape = true; break;
      case '\n': b[i] = 'n'; escape = true; break;
      case '\r': b[i] = 'r'; escape = true; break;
      case '"': case '\'': escape = true; break;
      case '\\':
        if (raw)
          step = i + 1 < len ? 2 : 1;  // an escape already in the word stays as it is
        else
          escape = true;
        break;
      case '.': escape = ReadOrdinal(b + i + 1, nullptr); break;
      default: break;
    }
    if (escape) {
      if (!InsertBytes(buffer, capacity, len, i, "\\", 1)) {
        // Half an escaped word would read back as something else: take all of it back.
        *length = static_cast<uint16_t>(start);
        (*buffer)[start] = 0;
        return;
      }
      len++;
      step = 2;
    }
    i += step;
  }
  *length = static_cast<uint16_t>(len);
}

// The first word start at or after `name` where the match succeeds; *end gets the match's end.
const char* FirstMatchingWord(const char* typed, const char* name, const char** end) {
  *end = nullptr;
  if (!name) return nullptr;
  for (const char* w = name; *w; w = NextWord(w)) {
    const char* e = MatchCommandPattern(typed, w);
    if (e) {
      *end = e;
      return w;
    }
  }
  return nullptr;
}

}  // namespace

// ---- Tokens ------------------------------------------------------------------------------------

const char* ScanToken(const char* text, bool* complete) {
  if (complete) *complete = false;
  if (!text) return nullptr;
  const char* p = text;
  bool done = false;
  if (IsQuote(*p)) {
    char quote = *p++;
    size_t level = 1;
    while (*p) {
      if (*p == '\\') {
        p += p[1] ? 2 : 1;
        continue;
      }
      if (*p == quote) {
        // A quote mark closes a level only where a word could end; elsewhere it opens one.
        bool closes = p[1] == 0 || IsSpace(p[1]);
        p++;
        if (!closes) {
          level++;
        } else if (--level == 0) {
          done = true;
          break;
        }
        continue;
      }
      p++;
    }
  } else {
    while (*p && !EndsUnquoted(*p)) p += (*p == '\\' && p[1]) ? 2 : 1;
    done = *p != 0;
  }
  if (complete) *complete = done;
  return p;
}

const char* TokenEnd(const char* text) { return ScanToken(text, nullptr); }

bool IsWordComplete(const char* text) {
  bool complete = false;
  ScanToken(text, &complete);
  return complete;
}

char* CopyFirstWord(const char* text) {
  if (!text) return nullptr;
  const char* end = TokenEnd(text);
  size_t n = static_cast<size_t>(end - text);
  char* copy = static_cast<char*>(malloc(n + 1));
  if (!copy) return nullptr;
  memcpy(copy, text, n);
  copy[n] = 0;
  return copy;
}

const char* NextWord(const char* text) {
  if (!text) return nullptr;
  const char* p = TokenEnd(text);
  while (IsSpace(*p)) p++;
  return p;
}

char* UnquoteWord(const char* text) {
  if (!text) return nullptr;
  if (!IsQuote(*text)) return StrDup(text);
  char quote = text[0];
  // The unquoted form is never longer than the text.
  char* out = static_cast<char*>(malloc(strlen(text) + 1));
  if (!out) return nullptr;
  size_t n = 0;
  for (const char* p = text + 1; *p && *p != quote; p++) {
    if (*p == '\\') {
      if (!p[1]) break;
      p++;
    }
    out[n++] = *p;
  }
  out[n] = 0;
  return out;
}

int ParseDotIndex(const char* text) {
  if (!text || IsQuote(*text)) return 0;
  for (const char* p = text; *p;) {
    if (*p == ' ') return 0;
    if (*p == '\\') {
      if (!p[1]) return 0;
      p += 2;
      continue;
    }
    if (*p == '.') {
      int n = 0;
      if (ReadOrdinal(p + 1, &n)) return n;
    }
    p++;
  }
  return 0;
}

// ---- Growable 16-bit buffers -------------------------------------------------------------------

void GrowBufAppendBytes(char** buffer, uint16_t* capacity, uint16_t* length, const char* data,
                        uint16_t n) {
  uint32_t used = *buffer ? *length : 0;
  if (!EnsureRoom(buffer, capacity, used, n)) return;
  if (n) memcpy(*buffer + used, data, n);
  used += n;
  (*buffer)[used] = 0;
  *length = static_cast<uint16_t>(used);
}

void GrowBufAppend(char** buffer, uint16_t* capacity, uint16_t* length, const char* text) {
  if (!text) return;
  size_t n = strlen(text);
  if (n > kGrowBufMax) {
    BugPrintf("Out of memory!\n");
    return;
  }
  GrowBufAppendBytes(buffer, capacity, length, text, static_cast<uint16_t>(n));
}

uint16_t GrowBufInsert(char** buffer, uint16_t* capacity, uint16_t* position, const char* text) {
  if (!text || !*text) return 0;
  size_t n = strlen(text);
  size_t used = *buffer ? strlen(*buffer) : 0;
  if (n > kGrowBufMax || used > kGrowBufMax) {
    BugPrintf("Out of memory!\n");
    return 0;
  }
  if (!InsertBytes(buffer, capacity, static_cast<uint32_t>(used), *position, text,
                   static_cast<uint32_t>(n)))
    return 0;
  *position = static_cast<uint16_t>(*position + n);
  return static_cast<uint16_t>(n);
}

void AppendCommandWord(char** buffer, uint16_t* capacity, uint16_t* length, const char* word) {
  AppendWord(buffer, capacity, length, word, false);
}

void AppendCommandWordRaw(char** buffer, uint16_t* capacity, uint16_t* length, const char* word) {
  AppendWord(buffer, capacity, length, word, true);
}

namespace {
char* escapeBuffer = nullptr;
uint16_t escapeCapacity = 0;
}  // namespace

const char* EscapeCommandWord(const char* word) {
  uint16_t length = 0;
  if (escapeBuffer) escapeBuffer[0] = 0;
  AppendCommandWord(&escapeBuffer, &escapeCapacity, &length, word);
  return escapeBuffer ? escapeBuffer : "";
}

void ResetEscapeCommandWordBuffer() {
  free(escapeBuffer);
  escapeBuffer = nullptr;
  escapeCapacity = 0;
}

// ---- Matching ----------------------------------------------------------------------------------

const char* MatchCommandPattern(const char* typed, const char* name) {
  if (!typed || !name) return nullptr;
  if (StrCaseCmpNull(typed, name) == 0) return name + strlen(name);
  const char* t = typed;
  const char* n = name;
  for (;;) {
    size_t k = 0;
    while (t[k] && !EndsSegment(t[k])) k++;
    // The compare length is 16 bits: a longer segment is a mismatch, never a match of its head.
    if (k > kMaxSegment) return nullptr;
    if (StrNCaseCmpNull(n, t, static_cast<int>(k)) == 0) {
      const char* m = n + k;
      char sep = t[k];
      switch (sep) {
        case 0:
          return m;
        case '-':  // stands for a space
          if (*m != '-' && *m != ' ') return nullptr;
          break;
        case '.':
          if (ReadOrdinal(t + k + 1, nullptr)) return m;  // "sword.2": the ordinal picks, not matches
          if (*m != '.') return nullptr;
          break;
        case '\\': {
          if (!*m) return m;
          char e = t[k + 1];
          if (!e) return m;
          char want = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
          if (*m != want) return nullptr;
          t += k + 2;
          n = m + 1;
          continue;
        }
        default:  // space, tab, line feed: words typed past the name's end are not matched
          if (!*m) return m;
          if (*m != sep) return nullptr;
          break;
      }
      t += k + 1;
      n = m + 1;
      continue;
    }
    // A text-macro code (0xFF and its code byte) inside the name is skipped when the typed
    // segment runs past it: "sword" matches the improper mark followed by sword.
    size_t j = 0;
    while (j < k && n[j] && static_cast<unsigned char>(n[j]) != kFmtLead) j++;
    if (j >= k || static_cast<unsigned char>(n[j]) != kFmtLead) return nullptr;
    if (StrNCaseCmpNull(n, t, static_cast<int>(j)) != 0) return nullptr;
    t += j;
    n += j + 1;
    if (*n) n++;
  }
}

bool MatchWholeCommandPattern(const char* typed, const char* name) {
  if (!typed || !name) return false;
  if (!*typed) return !*name;
  const char* end = MatchCommandPattern(typed, name);
  return end && !*end;
}

const char* FindCommandPatternStart(const char* typed, const char* name, const char** matchEnd) {
  const char* end = nullptr;
  const char* start = FirstMatchingWord(typed, name, &end);
  if (matchEnd) *matchEnd = end;
  return start;
}

const char* FindCommandPatternEnd(const char* typed, const char* name) {
  const char* end = nullptr;
  FirstMatchingWord(typed, name, &end);
  return end;
}

bool FindCommandPattern(const char* typed, const char* name) {
  const char* end = nullptr;
  return FirstMatchingWord(typed, name, &end) != nullptr;
}

bool MatchCommandPatternAtWord(const char* typed, const char* name) {
  if (!typed) return false;
  if (!*typed) return name && !*name;
  return FindCommandPattern(typed, name);
}

bool MatchCommandPatternTail(const char* typed, const char* name) {
  if (!typed || !*typed || !name) return false;
  for (const char* w = name; *w; w = NextWord(w)) {
    const char* e = MatchCommandPattern(typed, w);
    if (e && !*e) return true;
  }
  return false;
}

int CompareCommandPatterns(const char* typed, const char* a, const char* b) {
  const char* endA = nullptr;
  const char* endB = nullptr;
  const char* startA = FirstMatchingWord(typed, a, &endA);
  const char* startB = FirstMatchingWord(typed, b, &endB);
  if (!startA && !startB) return 0;
  if (!startA) return 1;
  if (!startB) return -1;
  bool wholeA = !*endA, wholeB = !*endB;
  if (wholeA != wholeB) return wholeA ? -1 : 1;
  bool firstA = startA == a, firstB = startB == b;
  if (firstA != firstB) return firstA ? -1 : 1;
  return 0;
}

// ---- Small text functions ----------------------------------------------------------------------

int ChopEnd(char* text, uint16_t n) {
  if (!text) return 0;
  size_t len = strlen(text);
  if (len >= n) {
    len -= n;
    text[len] = 0;
  }
  return len > INT_MAX ? INT_MAX : static_cast<int>(len);
}

char* CutAtSpace(char* text) {
  if (!text) return nullptr;
  char* space = strchr(text, ' ');
  if (space) *space = 0;
  return space;
}

bool StringsEqual(const char* a, const char* b) { return StrCmpNull(a, b) == 0; }

void FreeStringArray(char*** array, int16_t* count) {
  if (!array) return;
  if (*array && count) {
    for (int i = *count - 1; i >= 0; i--) free((*array)[i]);
  }
  free(*array);
  *array = nullptr;
  if (count) *count = 0;
}
