#include "libvorn/utils/cstr.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libvorn/utils/debugio.h"

char* StrDup(const char* s) {
  if (!s) return nullptr;
  char* copy = strdup(s);
  if (!copy) ReportOutOfMemory();
  return copy;
}

char* StrNDup(const char* s, int n) {
  if (!s) return nullptr;
  if (n < 0) n = 0;
  char* copy = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
  if (!copy) {
    ReportOutOfMemory();
    return nullptr;
  }
  strncpy(copy, s, static_cast<size_t>(n));
  copy[n] = '\0';
  return copy;
}

char* StrPrepend(const char* prefix, char* s) {
  size_t a = prefix ? strlen(prefix) : 0;
  size_t b = s ? strlen(s) : 0;
  char* joined = static_cast<char*>(malloc(a + b + 1));
  if (!joined) {
    ReportOutOfMemory();
  } else {
    if (a) memcpy(joined, prefix, a);
    if (b) memcpy(joined + a, s, b);
    joined[a + b] = '\0';
  }
  free(s);
  return joined;
}

char* StrAppendRealloc(char* s, const char* t) {
  size_t a = s ? strlen(s) : 0;
  size_t b = t ? strlen(t) : 0;
  char* grown = static_cast<char*>(realloc(s, a + b + 1));
  if (!grown) {
    ReportOutOfMemory();
    free(s);
    return nullptr;
  }
  if (b) memcpy(grown + a, t, b);
  grown[a + b] = '\0';
  return grown;
}

int StrCmpNull(const char* a, const char* b) {
  if (a == b) return 0;
  if (!a) return -1;
  if (!b) return 1;
  return strcmp(a, b);
}

// Compares up to limit characters (limit < 0: no limit) after upper-casing, as signed chars.
static int CaseCompare(const char* a, const char* b, long limit) {
  if (a == b) return 0;
  if (!a) return -1;
  if (!b) return 1;
  for (long i = 0; limit < 0 || i < limit; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    if (!ca || !cb) {
      if (ca == cb) return 0;
      return ca ? 1 : -1;
    }
    signed char ua = static_cast<signed char>(AsciiToUpper(ca));
    signed char ub = static_cast<signed char>(AsciiToUpper(cb));
    if (ua != ub) return ua < ub ? -1 : 1;
  }
  return 0;
}

int StrCaseCmpNull(const char* a, const char* b) { return CaseCompare(a, b, -1); }

int StrNCaseCmpNull(const char* a, const char* b, int n) {
  // The count is a 16-bit quantity; a count beyond that range is honoured in full rather than
  // wrapped, so that a long prefix never compares equal on its first few bytes only.
  long limit = n;
  if (n < 0) limit = static_cast<uint16_t>(n);
  return CaseCompare(a, b, limit);
}

bool StrEndsWith(const char* s, const char* suffix) {
  if (s == suffix) return true;
  if (!s || !suffix) return false;
  size_t ls = strlen(s), lf = strlen(suffix);
  return lf <= ls && memcmp(s + ls - lf, suffix, lf) == 0;
}

bool StrStartsWith(const char* s, const char* prefix, int* pos) {
  if (s == prefix) return true;
  if (!s || !prefix) return false;
  size_t at = 0;
  if (pos) {
    if (*pos < 0 || strnlen(s, static_cast<size_t>(*pos)) < static_cast<size_t>(*pos)) return false;
    at = static_cast<size_t>(*pos);
  }
  size_t lp = strlen(prefix);
  if (strncmp(s + at, prefix, lp) != 0) return false;
  if (pos) *pos += static_cast<int>(lp);
  return true;
}

int FindStringIndex(const char* s, const char* const* array, int count) {
  if (!s || !array) return -1;
  for (int i = 0; i < count; ++i)
    if (array[i] && strcmp(array[i], s) == 0) return i;
  return -1;
}

int FindStringNoCase(const char* s, const char* const* array, int count) {
  if (!array) return -1;
  for (int i = 0; i < count; ++i) {
    if (array[i] == s && s) return i;
    if (array[i] && s && StrCaseCmpNull(array[i], s) == 0) return i;
  }
  return -1;
}

bool PushPointer(void*** array, int* count, void* item) {
  if (*count < 0) return false;
  if (*count % 16 == 0) {
    size_t slots = static_cast<size_t>(*count) + 16;
    void** grown = static_cast<void**>(realloc(*array, slots * sizeof(void*)));
    if (!grown) {
      ReportOutOfMemory();
      return false;
    }
    *array = grown;
  }
  (*array)[(*count)++] = item;
  return true;
}

int CountLines(const char* s) {
  int n = 0;
  if (s)
    for (; *s; ++s)
      if (*s == '\n') ++n;
  return n;
}

void TrimInPlace(char* s) {
  if (!s) return;
  char* start = s;
  while (AsciiIsSpace(*start)) ++start;
  size_t len = strlen(start);
  while (len > 0 && AsciiIsSpace(start[len - 1])) --len;
  memmove(s, start, len);
  s[len] = '\0';
}

char* TrimCopy(const char* s) {
  if (!s) return nullptr;
  while (AsciiIsSpace(*s)) ++s;
  size_t len = strlen(s);
  while (len > 0 && AsciiIsSpace(s[len - 1])) --len;
  char* copy = static_cast<char*>(malloc(len + 1));
  if (!copy) {
    ReportOutOfMemory();
    return nullptr;
  }
  memcpy(copy, s, len);
  copy[len] = '\0';
  return copy;
}

char* CopyForLog(char* out, size_t size, const char* text) {
  if (!out || size == 0) return out;
  size_t n = 0;
  if (text) {
    for (; text[n] && n + 1 < size; ++n) {
      unsigned char c = static_cast<unsigned char>(text[n]);
      out[n] = AsciiIsCntrl(c) ? '?' : static_cast<char>(c);
    }
    if (text[n] && size > 4) memcpy(out + n - 3, "...", 3);
  }
  out[n] = '\0';
  return out;
}

const char* HtmlEscapeNumericStatic(const char* s) {
  static char* buf = nullptr;
  static size_t cap = 0;
  if (!s) return nullptr;
  size_t used = 0;
  for (const char* p = s;; ++p) {
    // Room for the longest entity ("&#62;") and the NUL before every byte.
    if (cap - used < 10) {
      char* grown = static_cast<char*>(realloc(buf, cap + 10));
      if (!grown) {
        ReportOutOfMemory();
        return nullptr;
      }
      buf = grown;
      cap += 10;
    }
    char c = *p;
    if (c == '&' || c == '<' || c == '>')
      used += static_cast<size_t>(snprintf(buf + used, cap - used, "&#%d;", c));
    else
      buf[used++] = c;
    if (!c) break;
  }
  return buf;
}

const char* SpaceString(int n) {
  static const char* const kFixed[] = {"", " ", "  ", "   ", "    ", "     ", "      "};
  static char* buf = nullptr;
  unsigned count = static_cast<uint16_t>(n);
  if (count <= 6) return kFixed[count];
  char* grown = static_cast<char*>(realloc(buf, count + 1));
  if (!grown) {
    ReportOutOfMemory();
    return "";
  }
  buf = grown;
  memset(buf, ' ', count);
  buf[count] = '\0';
  return buf;
}

int VFormatRealloc(char** buf, int offset, int* size, const char* format, va_list args) {
  if (!format || offset < 0) return -1;
  if (!*buf) *size = 0;
  if (*size < offset) return -1;
  if (*size == offset) {
    int64_t wanted = static_cast<int64_t>(*size) + static_cast<int64_t>(strlen(format)) + 1;
    if (wanted > INT_MAX) return -1;
    char* grown = static_cast<char*>(realloc(*buf, static_cast<size_t>(wanted)));
    if (!grown) return -1;
    *buf = grown;
    *size = static_cast<int>(wanted);
  }
  for (;;) {
    // Each attempt formats from a fresh copy: vsnprintf consumes the list it is given.
    va_list attempt;
    va_copy(attempt, args);
    int room = *size - offset;
    int n = vsnprintf(*buf + offset, static_cast<size_t>(room), format, attempt);
    va_end(attempt);
    // vsnprintf reports the length it needs, so a negative answer is an output error that more
    // room would not cure.
    if (n < 0) return -1;
    if (n < room) return n;
    int64_t wanted = static_cast<int64_t>(offset) + n + 1;
    if (wanted <= *size || wanted > INT_MAX) return -1;
    char* grown = static_cast<char*>(realloc(*buf, static_cast<size_t>(wanted)));
    if (!grown) {
      *size = offset;
      return -1;
    }
    *buf = grown;
    *size = static_cast<int>(wanted);
  }
}

void UrlDecodeChar(const char** cursor, char* out, int* outPos) {
  const char* p = *cursor;
  char c = *p;
  if (!c) return;
  if (c == '+') {
    out[(*outPos)++] = ' ';
    *cursor = p + 1;
    return;
  }
  if (c == '%' && AsciiIsXDigit(p[1]) && AsciiIsXDigit(p[2])) {
    char byte = static_cast<char>(AsciiHexValue(p[1]) * 16 + AsciiHexValue(p[2]));
    if (byte == '\n' && *outPos > 0 && out[*outPos - 1] == '\r')
      out[*outPos - 1] = '\n';   // an escaped CR LF pair decodes to one newline
    else
      out[(*outPos)++] = byte;
    *cursor = p + 3;
    return;
  }
  out[(*outPos)++] = c;
  *cursor = p + 1;
}

// True when text[0, limit) holds a complete line (at the start or after '\n', followed by '\n')
// equal to the len bytes at line.
static bool HasEarlierLine(const char* text, size_t limit, const char* line, size_t len) {
  for (size_t q = 0; q + len < limit; ) {
    if (memcmp(text + q, line, len) == 0 && text[q + len] == '\n') return true;
    const char* nl = static_cast<const char*>(memchr(text + q, '\n', limit - q));
    if (!nl) break;
    q = static_cast<size_t>(nl - text) + 1;
  }
  return false;
}

void RemoveDuplicateLines(char* text) {
  if (!text) return;
  size_t total = strlen(text);
  char* nl = strchr(text, '\n');
  if (!nl) return;
  size_t at = static_cast<size_t>(nl - text) + 1;   // start of the second line
  while (at < total) {
    char* end = static_cast<char*>(memchr(text + at, '\n', total - at));
    size_t len = end ? static_cast<size_t>(end - (text + at)) : total - at;
    if (len > 0 && HasEarlierLine(text, at, text + at, len)) {
      size_t cut = len + (end ? 1 : 0);
      memmove(text + at, text + at + cut, total - at - cut + 1);
      total -= cut;
      continue;   // examine the line that moved up into this place
    }
    at += len + 1;
  }
}

// Length of s once '&', '<' and '>' are written as five-byte numeric entities.
static size_t EscapedLength(const char* s) {
  size_t n = 0;
  for (; *s; ++s) n += (*s == '&' || *s == '<' || *s == '>') ? 5 : 1;
  return n;
}

char* FormatInColumns(char** strings, int count, int width) {
  size_t longest = 0;
  for (int i = 0; i < count; ++i) {
    size_t len = strings[i] ? strlen(strings[i]) : 0;
    if (len > longest) longest = len;
  }
  size_t column = longest + 3;
  size_t perRow = width > 0 ? static_cast<size_t>(width) / column : 0;
  if (perRow == 0) perRow = 1;

  // Measure first, then fill one exact allocation.
  size_t total = 1 + 1;   // the closing newline and the NUL
  for (int i = 0; i < count; ++i) {
    const char* s = strings[i] ? strings[i] : "";
    size_t len = strlen(s);
    total += EscapedLength(s);
    if ((static_cast<size_t>(i) + 1) % perRow == 0)
      total += 1;
    else if (len < column)
      total += column - len;
  }
  char* out = static_cast<char*>(malloc(total));
  if (!out) {
    ReportOutOfMemory();
    return nullptr;
  }
  size_t used = 0;
  for (int i = 0; i < count; ++i) {
    const char* s = strings[i] ? strings[i] : "";
    size_t len = strlen(s);
    for (const char* p = s; *p; ++p) {
      if (*p == '&' || *p == '<' || *p == '>')
        used += static_cast<size_t>(snprintf(out + used, total - used, "&#%d;", *p));
      else
        out[used++] = *p;
    }
    if ((static_cast<size_t>(i) + 1) % perRow == 0) {
      out[used++] = '\n';
    } else if (len < column) {
      memset(out + used, ' ', column - len);
      used += column - len;
    }
  }
  out[used++] = '\n';
  out[used] = '\0';
  return out;
}

char* StripFmtCodes(char* text) {
  if (!text) return nullptr;
  char* src = strchr(text, '\xFF');
  if (!src) return nullptr;
  char* dst = src;
  while (*src) {
    if (*src == '\xFF') {
      ++src;
      if (*src) ++src;   // the code byte; a mark at the very end goes alone
    } else {
      *dst++ = *src++;
    }
  }
  *dst = '\0';
  return dst;
}
