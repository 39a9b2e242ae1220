// Bodies of the StringEditor encoders declared in streditor.h. Their outputs are exact to the byte:
// they build web requests, cookies, configuration values, savefile exports and messages that
// other programs read back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "libvorn/utils/cstr.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/streditor.h"

namespace {

// White space of the C locale, as the encoders see it (bytes from 0x80 never are).
bool IsBlank(char c) { return AsciiIsSpace(static_cast<unsigned char>(c)); }
bool IsAlnum(char c) { return AsciiIsAlnum(static_cast<unsigned char>(c)); }

char HexDigit(unsigned v) { return static_cast<char>(v < 10 ? '0' + v : 'a' + v - 10); }

// Rewrites the bytes [from, to) of the editor's text in place through an escaper, which is run
// once to count (out null) and once to write. The input range is copied first because the output
// may both grow and shrink along the way. The lock is held over the growth so that a StringToFile
// cannot write the text out between the two steps. A failed growth leaves the editor empty (and
// reported); a failed copy of the range leaves the text as it was.
template <class Escaper>
void RewriteRange(StringEditor& ed, int from, int to, Escaper escape) {
  if (from < 0 || from >= to || to > ed.length) return;
  int n = to - from;
  StringEditor in;
  if (!in.AppendBytes(ed.buffer + from, n)) return;
  int64_t outLength = escape(in.buffer, n, nullptr);
  int64_t grow = outLength - n;
  if (grow > 0) {
    ed.LockBuffer();
    int ok = ed.Reserve(grow > INT32_MAX ? INT32_MAX : static_cast<int>(grow));
    ed.UnlockBuffer();
    if (!ok) return;
  }
  memmove(ed.buffer + from + outLength, ed.buffer + to, static_cast<size_t>(ed.length - to));
  escape(in.buffer, n, ed.buffer + from);
  ed.length = static_cast<int32_t>(ed.length + grow);
}

}  // namespace

void StringEditor::AppendLower(const char* text) {
  if (!text) return;
  size_t n = strlen(text);
  if (n > INT32_MAX || !Reserve(static_cast<int>(n))) return;
  for (size_t i = 0; i < n; ++i) buffer[length++] = static_cast<char>(AsciiToLower(text[i]));
}

void StringEditor::AppendUpper(const char* text) {
  if (!text) return;
  size_t n = strlen(text);
  if (n > INT32_MAX || !Reserve(static_cast<int>(n))) return;
  for (size_t i = 0; i < n; ++i) buffer[length++] = static_cast<char>(AsciiToUpper(text[i]));
}

StringEditor& StringEditor::AppendLong(int32_t n) {
  Format("%ld", static_cast<long>(n));
  return *this;
}

StringEditor& StringEditor::AppendULong(uint32_t n) {
  Format("%lu", static_cast<unsigned long>(n));
  return *this;
}

StringEditor& StringEditor::AppendFloat(double x) {
  Format("%g", x);
  return *this;
}

void StringEditor::AppendTabs(int n) {
  for (int i = 0; i < n; ++i) PutByte('\t');
}

void StringEditor::AppendFullPath(const char* path) { Append(MakeFullPath(path)); }

void StringEditor::AppendForwardSlashes(const char* text) {
  if (!text) return;
  for (; *text; ++text) PutByte(*text == '\\' ? '/' : *text);
}

void StringEditor::AppendChar(char c) {
  if (c) PutByte(c);
}

void StringEditor::AppendHexDigit(uint8_t v) { PutByte(HexDigit(v)); }

void StringEditor::AppendHexByte(uint8_t b) {
  PutByte(HexDigit(b >> 4));
  PutByte(HexDigit(b & 15));
}

void StringEditor::AppendPrefixed(const char* text, const char* set, const char* prefix) {
  if (!text) return;
  for (; *text; ++text) {
    if (prefix && set && strchr(set, *text)) Append(prefix);
    PutByte(*text);
  }
}

// ---- Escapers ----

void StringEditor::AppendEscaped(const char* text) {
  LockBuffer();
  int start = length;
  Append(text);
  if (start <= length) EscapeRange(start, length);
  UnlockBuffer();
}

void StringEditor::EscapeRange(int from, int to) {
  RewriteRange(*this, from, to, [](const char* in, int n, char* out) {
    int64_t w = 0;
    for (int i = 0; i < n; ++i) {
      char c = in[i];
      bool keep = IsAlnum(c) || c == '_' || c == '.' || c == '/';
      if (!keep) {
        if (out) out[w] = '\\';
        ++w;
      }
      if (out) out[w] = c == '\n' ? 'n' : c;
      ++w;
    }
    return w;
  });
}

void StringEditor::AppendQZEscaped(const char* text, bool keepNewlines, bool stripCR) {
  LockBuffer();
  int start = length;
  Append(text);
  if (start <= length) EscapeQZRange(start, length, keepNewlines, stripCR);
  UnlockBuffer();
}

void StringEditor::EscapeQZRange(int start, int end, bool keepNewlines, bool stripCR) {
  RewriteRange(*this, start, end, [=](const char* in, int n, char* out) {
    int64_t w = 0;
    for (int i = 0; i < n; ++i) {
      char c = in[i];
      if (c == '\r' && stripCR) continue;
      bool newline = c == '\n' && !keepNewlines;
      if (newline || c == '"' || c == '\\' || c == '[' || c == ']') {
        if (out) out[w] = '\\';
        ++w;
      }
      if (out) out[w] = newline ? 'n' : c;
      ++w;
    }
    return w;
  });
}

void StringEditor::AppendJsEscaped(const char* text, bool htmlQuotes) {
  if (!text) return;
  size_t n = strlen(text);
  if (n >= INT32_MAX || !Reserve(static_cast<int>(n) + 1)) return;
  for (; *text; ++text) {
    switch (*text) {
      case '\n': PutByte('\\'); PutByte('n'); break;
      case '"':
        if (htmlQuotes) {
          Append("&quot;");
        } else {
          PutByte('\\');
          PutByte('"');
        }
        break;
      case '\'': PutByte('\\'); PutByte('\''); break;
      case '\\': PutByte('\\'); PutByte('\\'); break;
      default: PutByte(*text);
    }
  }
}

void StringEditor::AppendXmlEscaped(const char* text) {
  if (!text) return;
  for (; *text; ++text) {
    switch (*text) {
      case '&': Append("&amp;"); break;
      case '<': Append("&lt;"); break;
      case '>': Append("&gt;"); break;
      case '"': Append("&#34;"); break;
      case '\'': Append("&#39;"); break;
      default: PutByte(*text);
    }
  }
}

// The link rule: a web address ("scheme://...") is copied as it stands so that '&', '=' and ':'
// inside it survive, while the text around it is escaped.
void StringEditor::AppendHtmlEscaped(const char* text, int limit) {
  if (!text || limit == 0) return;
  size_t total = strlen(text);
  if (total >= INT32_MAX || !Reserve(static_cast<int>(total) + 1)) return;
  int64_t remaining = limit < 0 ? INT64_MAX : limit;
  const char* p = text;
  while (*p && remaining > 0) {
    size_t run = strcspn(p, "&<>\"':");
    if (run > 0) {
      if (static_cast<int64_t>(run) > remaining) run = static_cast<size_t>(remaining);
      AppendBytes(p, static_cast<int>(run));
      p += run;
      remaining -= static_cast<int64_t>(run);
      continue;
    }
    switch (*p) {
      case '"': Append("&#34;"); break;
      case '&': Append("&amp;"); break;
      case '\'': Append("&#39;"); break;
      case '<': Append("&lt;"); break;
      case '>': Append("&gt;"); break;
      default: {   // ':'
        if (p != text && p[1] == '/' && p[2] == '/' && IsAlnum(p[-1])) {
          const char* end = p + 3;
          while (*end && !IsBlank(*end) && !strchr("[]<>)(\"'\\", *end)) ++end;
          while (end > p + 3 && end[-1] != '/' && AsciiIsPunct(static_cast<unsigned char>(end[-1])))
            --end;
          int64_t n = end - p;
          if (n > remaining) n = remaining;
          AppendBytes(p, static_cast<int>(n));
          p += n;
          remaining -= n;
          continue;
        }
        PutByte(':');
      }
    }
    ++p;
    --remaining;
  }
}

// ---- URL and form encoding ----

void StringEditor::AppendUrlEncoded(const char* text) {
  if (!text) return;
  for (; *text; ++text) {
    char c = *text;
    if (IsAlnum(c) || (c && strchr("_.-/:@;?&+!*~=%", c))) {
      PutByte(c);
    } else {
      PutByte('%');
      AppendHexByte(static_cast<uint8_t>(c));
    }
  }
}

void StringEditor::AppendFormEncoded(const char* text) {
  if (!text) return;
  for (; *text; ++text) {
    char c = *text;
    if (IsAlnum(c) || c == '_' || c == '.' || c == '-') {
      PutByte(c);
    } else if (c == ' ') {
      PutByte('+');
    } else if (c == '\n') {
      Append("%0d%0a");
    } else {
      PutByte('%');
      AppendHexByte(static_cast<uint8_t>(c));
    }
  }
}

// A carriage return is held back one step so that an escaped line feed right after it can take
// its place: "%0d%0a" decodes to one newline, as the other URL decoders of the library do.
void StringEditor::AppendUrlDecoded(const char* text) {
  if (!text) return;
  bool pendingCR = false;
  auto emit = [&](char c) {
    if (pendingCR) PutByte('\r');
    pendingCR = c == '\r';
    if (!pendingCR) PutByte(c);
  };
  const char* p = text;
  while (*p) {
    if (*p == '+') {
      emit(' ');
      ++p;
      continue;
    }
    if (*p != '%') {
      emit(*p++);
      continue;
    }
    // strtol's reading of the two bytes: leading white space and a sign are taken.
    if (p[1] && p[2]) {
      char pair[3] = {p[1], p[2], '\0'};
      char* end = nullptr;
      long v = strtol(pair, &end, 16);
      char byte = static_cast<char>(v & 0xFF);
      if (end == pair + 2 && byte != '\0') {
        if (byte == '\n' && pendingCR) pendingCR = false;
        emit(byte);
        p += 3;
        continue;
      }
    }
    emit('%');
    ++p;
  }
  if (pendingCR) PutByte('\r');
}

const char* StringEditor::AppendUnquoted(const char* text) {
  if (!text) return nullptr;
  char quote = *text;
  if (quote != '"' && quote != '\'') return text;
  const char* p = text + 1;
  while (*p && *p != quote) {
    if (*p == '\\') {
      if (p[1]) PutByte(p[1]);
      p += p[1] ? 2 : 1;
      continue;
    }
    PutByte(*p++);
  }
  return p;
}

// ---- Base64 ----

static const char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

static char Base64Digit(unsigned v) { return v > 63 ? ' ' : kBase64Alphabet[v]; }

static int Base64Value(char c) {
  if (AsciiIsUpper(c)) return c - 'A';
  if (AsciiIsLower(c)) return c - 'a' + 26;
  if (AsciiIsDigit(c)) return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

void StringEditor::AppendBase64(const uint8_t* data, int n) {
  if (!data) return;
  int i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    PutByte(Base64Digit(v >> 18));
    PutByte(Base64Digit((v >> 12) & 63));
    PutByte(Base64Digit((v >> 6) & 63));
    PutByte(Base64Digit(v & 63));
  }
  if (n - i == 1) {
    uint32_t v = uint32_t{data[i]} << 16;
    PutByte(Base64Digit(v >> 18));
    PutByte(Base64Digit((v >> 12) & 63));
    PutByte('=');
    PutByte('=');
  } else if (n - i == 2) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    PutByte(Base64Digit(v >> 18));
    PutByte(Base64Digit((v >> 12) & 63));
    PutByte(Base64Digit((v >> 6) & 63));
    PutByte('=');
  }
}

bool Base64Decode(const char* text, uint8_t* out, int capacity, int* n) {
  int written = 0;
  if (n) *n = 0;
  if (!text || !out) return false;
  const char* p = text;
  for (;;) {
    if (!*p) return true;
    while (IsBlank(*p)) ++p;
    int values[4];
    int pads = 0;
    for (int i = 0; i < 4; ++i) {
      char c = p[i];
      if (c == '=') {
        if (i == 0) return false;
        ++pads;
        values[i] = 0;
        continue;
      }
      int v = c ? Base64Value(c) : -1;   // the end inside a group fails too
      if (v < 0 || pads > 0) return false;
      values[i] = v;
    }
    if (pads > 2) return false;
    if (static_cast<int64_t>(capacity) < static_cast<int64_t>(written) + 3) return false;
    uint32_t v = (static_cast<uint32_t>(values[0]) << 18) | (static_cast<uint32_t>(values[1]) << 12) |
                 (static_cast<uint32_t>(values[2]) << 6) | static_cast<uint32_t>(values[3]);
    out[written++] = static_cast<uint8_t>(v >> 16);
    if (n) *n = written;
    if (pads == 2) return true;
    out[written++] = static_cast<uint8_t>(v >> 8);
    if (n) *n = written;
    if (pads == 1) return true;
    out[written++] = static_cast<uint8_t>(v);
    if (n) *n = written;
    p += 4;
  }
}

// ---- Roman numerals ----

void StringEditor::AppendRoman(int n) {
  static const struct { int value; char letter; } kNumerals[] = {
      {1000, 'M'}, {500, 'D'}, {100, 'C'}, {50, 'L'}, {10, 'X'}, {5, 'V'}, {1, 'I'}};
  static const struct { int value; char letter; } kUnits[] = {{1, 'I'}, {10, 'X'}, {100, 'C'}};
  int64_t rest = n;
  if (rest < 0) {
    PutByte('-');
    rest = -rest;
  }
  for (const auto& numeral : kNumerals) {
    for (; rest >= numeral.value; rest -= numeral.value) PutByte(numeral.letter);
    for (const auto& unit : kUnits) {
      int step = numeral.value - unit.value;
      if (unit.value < step && 10 * unit.value >= numeral.value && rest >= step) {
        PutByte(unit.letter);
        PutByte(numeral.letter);
        rest -= step;
        break;
      }
    }
  }
}

void StringEditor::AppendRomanLower(int n) {
  LockBuffer();
  int start = length;
  AppendRoman(n);
  for (int i = start; i < length; ++i) buffer[i] = static_cast<char>(AsciiToLower(buffer[i]));
  UnlockBuffer();
}

// ---- Time stamps ----

void StringEditor::FormatTimeText(time_t t, const char* pattern) {
  static const char* const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
  static const char* const kMonths[] = {"January", "February", "March",     "April",
                                        "May",     "June",     "July",      "August",
                                        "September", "October", "November", "December"};
  if (!pattern || !*pattern) {
    const char* text = ctime(&t);   // null for a time past what the C library can print
    if (!text) return;
    size_t n = strlen(text);
    if (n > 0 && text[n - 1] == '\n') --n;
    AppendBytes(text, static_cast<int>(n));
    return;
  }
  struct tm tm;
  bool ok = strstr(pattern, "GMT") ? gmtime_r(&t, &tm) != nullptr : localtime_r(&t, &tm) != nullptr;
  if (!ok) return;
  const char* day = kDays[(tm.tm_wday % 7 + 7) % 7];
  const char* month = kMonths[(tm.tm_mon % 12 + 12) % 12];
  long year = static_cast<long>(tm.tm_year) + 1900;
  for (const char* p = pattern; *p;) {
    if (strncmp(p, "Day", 3) == 0) { Append(day); p += 3; }
    else if (strncmp(p, "Month", 5) == 0) { Append(month); p += 5; }
    else if (strncmp(p, "DDD", 3) == 0) { AppendBytes(day, 3); p += 3; }
    else if (strncmp(p, "MMM", 3) == 0) { AppendBytes(month, 3); p += 3; }
    else if (strncmp(p, "DD", 2) == 0) { Format("%02d", tm.tm_mday); p += 2; }
    else if (strncmp(p, "MM", 2) == 0) { Format("%02d", tm.tm_mon + 1); p += 2; }
    else if (strncmp(p, "YYYY", 4) == 0) { Format("%04ld", year); p += 4; }
    else if (strncmp(p, "YY", 2) == 0) { Format("%02ld", year % 100); p += 2; }
    else if (strncmp(p, "hh", 2) == 0) { Format("%02d", tm.tm_hour); p += 2; }
    else if (strncmp(p, "mm", 2) == 0) { Format("%02d", tm.tm_min); p += 2; }
    else if (strncmp(p, "ss", 2) == 0) { Format("%02d", tm.tm_sec); p += 2; }
    else PutByte(*p++);
  }
}

// ---- Identifier forms ----
// Only the bytes of each form's set are appended; text already in the editor is never touched.

static void AppendFiltered(StringEditor& ed, const char* text, const char* extra, bool lower) {
  if (!text) return;
  for (; *text; ++text) {
    char c = *text;
    if (IsAlnum(c) || strchr(extra, c)) ed.PutByte(lower ? static_cast<char>(AsciiToLower(c)) : c);
  }
}

void StringEditor::AppendCanonicalKey(const char* text) { AppendFiltered(*this, text, "@", true); }

void StringEditor::AppendKeyChars(const char* text) { AppendFiltered(*this, text, "-_@", false); }

void StringEditor::AppendCanonicalDotted(const char* text) {
  AppendFiltered(*this, text, ".", true);
}

void StringEditor::AppendFileNameChars(const char* text) {
  AppendFiltered(*this, text, "-._", false);
}
