// Small helpers over NUL-terminated byte strings, used across the library in place of a string
// class: null-tolerant copies and comparisons, growing malloc'ed strings and format buffers,
// trimming, listing layout, and the ASCII character classes every parser here uses.
#pragma once

#include <cstdarg>
#include <cstddef>

// ASCII character classes and case mapping of the C locale. They take any char value (negative
// ones included) or an unsigned byte; bytes outside ASCII belong to no class and map to themselves.
inline bool AsciiIsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool AsciiIsDigit(int c) { return c >= '0' && c <= '9'; }
inline bool AsciiIsUpper(int c) { return c >= 'A' && c <= 'Z'; }
inline bool AsciiIsLower(int c) { return c >= 'a' && c <= 'z'; }
inline bool AsciiIsAlpha(int c) { return AsciiIsUpper(c) || AsciiIsLower(c); }
inline bool AsciiIsAlnum(int c) { return AsciiIsAlpha(c) || AsciiIsDigit(c); }
inline bool AsciiIsXDigit(int c) {
  return AsciiIsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline bool AsciiIsCntrl(int c) { return (c >= 0 && c < 0x20) || c == 0x7F; }
inline bool AsciiIsPrint(int c) { return c >= 0x20 && c < 0x7F; }
inline bool AsciiIsGraph(int c) { return c > 0x20 && c < 0x7F; }
inline bool AsciiIsPunct(int c) { return AsciiIsGraph(c) && !AsciiIsAlnum(c); }
inline int AsciiToUpper(int c) { return AsciiIsLower(c) ? c - ('a' - 'A') : c; }
inline int AsciiToLower(int c) { return AsciiIsUpper(c) ? c + ('a' - 'A') : c; }
// 0-15 for a hexadecimal digit, -1 for anything else.
inline int AsciiHexValue(int c) {
  if (AsciiIsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Copies. The caller owns and frees (free()) every string returned here.
char* StrDup(const char* s);                   // null for null or when memory is short
char* StrNDup(const char* s, int n);           // first n bytes (stopping at a NUL), terminated
// prefix + s in a new string; s is freed in every case (null is taken as empty). Null when memory
// is short (s is freed all the same, so `s = StrPrepend(p, s)` never leaks).
char* StrPrepend(const char* prefix, char* s);
// s grown with realloc and t appended (s null counts as empty, t null appends nothing). Null when
// memory is short; s is then freed, so `s = StrAppendRealloc(s, t)` never leaks.
char* StrAppendRealloc(char* s, const char* t);

// Comparisons. Null orders before every string; the same pointer (both null included) is equal.
int StrCmpNull(const char* a, const char* b);
// Case-insensitive, -1, 0 or 1; bytes compared as signed chars after upper-casing; a string that
// ends first is smaller.
int StrCaseCmpNull(const char* a, const char* b);
// As StrCaseCmpNull over at most n characters. Negative n wraps as a 16-bit count (-1 is 65535);
// a count above 65535 is honoured in full.
int StrNCaseCmpNull(const char* a, const char* b, int n);
bool StrEndsWith(const char* s, const char* suffix);   // case-sensitive; a null gives false
// With pos null: s begins with prefix. With pos: compares at s + *pos and on a match advances
// *pos by the prefix length (a *pos outside s gives false).
bool StrStartsWith(const char* s, const char* prefix, int* pos = nullptr);
// Index of the first entry equal to s (exact, or ignoring case), -1 when none; null entries
// are skipped and a null s matches nothing.
int FindStringIndex(const char* s, const char* const* array, int count);
int FindStringNoCase(const char* s, const char* const* array, int count);

// Appends item to a malloc'ed pointer array that grows by 16 slots whenever *count is a multiple
// of 16. When memory is short the array and *count stay as they were and false comes back.
bool PushPointer(void*** array, int* count, void* item);
inline bool AppendToStringArray(char*** array, int* count, char* text) {
  return PushPointer(reinterpret_cast<void***>(array), count, text);
}

int CountLines(const char* s);      // newline characters in s; 0 for null
void TrimInPlace(char* s);          // strips leading and trailing white space; null-safe
char* TrimCopy(const char* s);      // malloc'ed trimmed copy; null for null or short memory

// Copies text into out (size bytes; nothing for size 0) as it may stand in a log line: every
// control byte and DEL becomes '?', so a peer's text can neither break a line nor forge one or
// steer a terminal, and a text longer than size - 1 bytes is cut, its last kept bytes becoming
// "...". Every text from outside passes it before it is logged. A null text gives "". Returns out.
char* CopyForLog(char* out, size_t size, const char* text);

// s with '&', '<', '>' written as "&#38;", "&#60;", "&#62;". The result lives in one static
// buffer, valid until the next call; null for null or when the buffer cannot grow.
const char* HtmlEscapeNumericStatic(const char* s);
// n blanks (n is a 16-bit count). Constants for 0-6, one static buffer beyond, valid until the
// next call; "" when that buffer cannot grow.
const char* SpaceString(int n);

// Formats at *buf + offset, growing the malloc'ed buffer (*size bytes) as needed. Returns the
// length written, or -1: for a null format, a formatting error, or short memory (then *buf is
// still valid and *size is set to offset, so nothing past offset is relied on).
int VFormatRealloc(char** buf, int offset, int* size, const char* format, va_list args)
    __attribute__((format(printf, 4, 0)));

// Decodes one unit of URL-escaped text at *cursor into out[*outPos], advancing both: '+' is a
// blank, "%XX" a byte, and an escaped CR LF pair becomes one newline. out must hold as many bytes
// as the input; at the NUL nothing happens.
void UrlDecodeChar(const char** cursor, char* out, int* outPos);

// Removes, in place, every non-empty line equal to an earlier line.
void RemoveDuplicateLines(char* text);

// malloc'ed listing of the strings (HTML-escaped) in columns of the longest length + 3, as many
// per row as fit in width; ends with an extra newline. Null when memory is short.
char* FormatInColumns(char** strings, int count, int width);

// Removes every two-byte formatting mark (0xFF and the byte after it) in place. Returns the new
// terminating NUL, or null (text untouched) for null or a text without any 0xFF byte.
char* StripFmtCodes(char* text);
