/*
 * Converts between skin parameter text and typed values, and between parameter strings and arrays
 * of name/value records. Parsing a string takes two passes: Tokenise builds a flat list in which
 * names and values alternate, and ParseParamList pairs them by index, so the tokeniser must leave
 * an even count. Each value type prints into a static buffer of its own printer, which the
 * SkinParamValue setters copy at once through SetText. SetText also resets the kind to kSkinText,
 * so callers set the real kind after it, not before.
 */
#include "libvorn/interface/skinparam.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/utils/colors.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/streditor.h"

namespace {

// The decimal number at the start of the text as atoi reads it (blanks, sign, digits), but
// saturated to the 32-bit range instead of overflowing.
int32_t ReadInt(const char* text) {
  errno = 0;
  long long v = strtoll(text, nullptr, 10);
  // strtoll itself stops at the long long limits, so longer digit strings land in these branches
  // too: "3000000000" gives 2147483647.
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int32_t ClampToInt32(double d) {
  // NaN and the range are tested first because casting a double that does not fit int32_t is
  // undefined.
  if (std::isnan(d)) return 0;
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(d);
}

// The text of a printer's own buffer, which the printer empties and fills on every call.
const char* Finished(StringEditor& buffer) {
  const char* t = buffer.Terminate();
  return t ? t : "";
}

}  // namespace

// ---- SkinParamValue ----

SkinParamValue::~SkinParamValue() { free(text); }

void SkinParamValue::SetText(const char* value) {
  kind = kSkinText;
  if (text && value && strcmp(text, value) == 0) return;
  // The copy is made before the old text is freed, so value may point into the old text.
  char* copy = value && *value ? StrDup(value) : nullptr;
  free(text);
  text = copy;
}

void SkinParamValue::Assign(const SkinParamValue& other) {
  // A self-assignment leaves the text alone but still reduces, say, kSkinHeader to kSkinText.
  int32_t k = other.kind == kSkinFile ? kSkinFile : kSkinText;
  if (&other != this) SetText(other.text);
  kind = k;
}

void SkinParamValue::SetBool(bool value) {
  SetText(SkinBoolName(value));
  kind = kSkinBool;
}

void SkinParamValue::SetNumber(SkinNumber& value) {
  SetText(value.ToText());
  kind = kSkinNumber;
}

void SkinParamValue::SetPos(const SkinPos& value) {
  SetText(value.ToText());
  kind = kSkinPos;
}

void SkinParamValue::SetSize(const SkinSize& value) {
  SetText(value.ToText());
  kind = kSkinSize;
}

void SkinParamValue::SetColor(const SkinColor& value) {
  SetText(value.ToText());
  kind = kSkinColor;
}

const char* SkinParamValue::ToText() const {
  static StringEditor buffer;
  buffer.Empty();
  if (kind == kSkinText || kind == kSkinFile) {
    char quote = kind == kSkinFile && text ? '\'' : '"';
    const char* t = Text();
    size_t n = strlen(t);
    // Escaping at most doubles the text, and two quotes and a terminator are added: 4 characters
    // need up to 11 bytes. The first test keeps that sum within int.
    if (n > (INT32_MAX - 3) / 2 || !buffer.Reserve(static_cast<int>(2 * n + 3))) return "";
    buffer.PutByte(quote);
    for (; *t; ++t) {
      // Only the quote in use is escaped: it's prints as "it's" for a text but as 'it\'s' for a
      // file.
      if (*t == quote || *t == '\\') {
        buffer.PutByte('\\');
        buffer.PutByte(*t);
      } else if (*t == '\t') {
        buffer.PutByte('\\');
        buffer.PutByte('t');
      } else if (*t == '\n') {
        buffer.PutByte('\\');
        buffer.PutByte('n');
      } else {
        buffer.PutByte(*t);
      }
    }
    buffer.PutByte(quote);
  } else {
    buffer.Append(Text());
  }
  return Finished(buffer);
}

const char* SkinUnquote(const char* text) {
  if (!text) return "";
  if (*text != '"' && *text != '\'') return text;
  static StringEditor buffer;
  buffer.Empty();
  char quote = *text++;
  for (; *text && *text != quote; ++text) {
    if (*text != '\\') {
      buffer.PutByte(*text);
      continue;
    }
    char next = *++text;
    // A backslash that ends the text is dropped; leaving here keeps the loop's increment from
    // stepping past the terminator.
    if (!next) break;
    buffer.PutByte(next == 'n' ? '\n' : next == 't' ? '\t' : next);
  }
  return Finished(buffer);
}

// ---- bool ----

bool SkinParseBool(const char* text) { return text && strcmp(text, "true") == 0; }

const char* SkinBoolName(bool value) { return value ? "true" : "false"; }

void SkinBoolAppend(StringEditor& out, bool value) { out.Append(SkinBoolName(value)); }

// ---- SkinNumber ----

void SkinNumber::Parse(const char* text) {
  double d = atof(text ? text : "");
  // An infinity equals its own truncation and so saturates, while a NaN equals nothing and stays a
  // float.
  if (d == std::trunc(d)) {
    SetInt(ClampToInt32(d));
    return;
  }
  float f = static_cast<float>(d);
  // Narrowing can round a fraction away: 16777217.5 becomes 16777218 and is stored as an integer.
  if (f == std::trunc(f)) {
    SetInt(ClampToInt32(f));
  } else {
    floatValue = f;
    isFloat = 1;
  }
}

const char* SkinNumber::ToText() {
  static StringEditor buffer;
  buffer.Empty();
  Append(buffer);
  return Finished(buffer);
}

void SkinNumber::Append(StringEditor& out) {
  if (isFloat) {
    float f = floatValue;
    if (std::isnan(f) || f != std::trunc(f)) {
      out.Format("%0.6f", static_cast<double>(f));
      return;
    }
    // Stores the integer form in the union, so that the Format below reads the member that is now
    // active.
    SetInt(ClampToInt32(f));
  }
  out.Format("%d", intValue);
}

// ---- SkinPos, SkinSize ----

void SkinPos::Parse(const char* text) {
  if (!text || !*text) return;
  if (StrCaseCmpNull(text, "none") == 0) {
    x = y = -1;
    return;
  }
  // The comma is looked for first, so "3x4,5" gives 3,5: ReadInt stops at the first character that
  // is no digit, and the text needs no cutting.
  const char* split = strchr(text, ',');
  if (!split) split = strchr(text, 'x');
  if (!split) split = strchr(text, 'X');
  if (split) {
    x = ReadInt(text);
    y = ReadInt(split + 1);
  } else {
    x = 0;
    y = ReadInt(text);
  }
}

const char* SkinPos::ToText() const {
  static StringEditor buffer;
  if (IsNone()) return "none";
  buffer.Empty();
  // Only the low 16 bits are printed, so an x of 70000 comes out as 4464.
  buffer.Format("%hd,%hd", static_cast<int16_t>(x), static_cast<int16_t>(y));
  return Finished(buffer);
}

void SkinSize::Parse(const char* text) {
  if (!text || !*text) return;
  const char* split = strchr(text, 'x');
  if (!split) split = strchr(text, 'X');
  if (!split) split = strchr(text, ',');
  if (!split) {
    width = 0;
    height = ReadInt(text);
    return;
  }
  int32_t w = ReadInt(text), h = ReadInt(split + 1);
  // Both numbers are read before either is stored, so "-1x5" leaves the old size whole.
  if (w >= 0 && h >= 0) width = w, height = h;
}

const char* SkinSize::ToText() const {
  static StringEditor buffer;
  buffer.Empty();
  buffer.Format("%hux%hu", static_cast<uint16_t>(width), static_cast<uint16_t>(height));
  return Finished(buffer);
}

// ---- SkinColor ----

// A text that is no colour still makes the colour present; it reads as black.
void SkinColor::Parse(const char* text) {
  if (StrCaseCmpNull(text, "none") == 0) {
    SetNone();
    return;
  }
  // These stay uninitialised until ParseColorRgb succeeds, so only the success branch may read
  // them.
  uint8_t red, green, blue;
  if (ParseColorRgb(text, &red, &green, &blue))
    Set(red, green, blue);
  else
    Set(0, 0, 0);
}

const char* SkinColor::ToText() const { return none ? "none" : ColorToHex(r, g, b); }

// ---- SkinEnum ----

void SkinEnum::Init(const SkinEnumRow* rowTable) {
  table = rowTable;
  // Counts up to the nameless end row; a null table counts as empty and gives the value 0.
  rows = 0;
  while (table && table[rows].name) ++rows;
  value = rows ? table[0].value : 0;
}

bool SkinEnum::HasValue(int32_t v) const { return RowName(v) != nullptr; }

const char* SkinEnum::RowName(int32_t v) const {
  for (int32_t i = 0; i < rows; ++i)
    if (table[i].value == v) return table[i].name;
  return nullptr;
}

void SkinEnum::SetValue(int32_t v) {
  if (rows) value = HasValue(v) ? v : table[0].value;
}

void SkinEnum::Parse(const char* text) {
  if (!rows) return;
  if (!text) text = "";
  // Names are tried before numbers, so a row called "3d" is matched whole and not read as 3.
  for (int32_t i = 0; i < rows; ++i) {
    if (StrCaseCmpNull(table[i].name, text) == 0) {
      value = table[i].value;
      return;
    }
  }
  if (AsciiIsDigit(static_cast<unsigned char>(*text)))
    SetValue(ReadInt(text));
  else
    value = table[0].value;
}

const char* SkinEnum::ToText() const {
  if (const char* name = RowName(value)) return name;
  static StringEditor buffer;
  buffer.Empty();
  buffer.Format("%d", value);
  return Finished(buffer);
}

// ---- Parameter strings ----

namespace {

// An unquoted value ends at any of these: n=a:b gives n the value a and starts a new record named
// b. Such values need quotes.
bool IsSeparator(unsigned char c) {
  return c == '\n' || c == '\r' || c == ';' || c == '&' || c == '?' || c == ':';
}
bool IsJoiner(unsigned char c) { return c == '=' || c == '!'; }
// White space and every byte that is not a printable character of the POSIX locale.
bool IsBlankByte(unsigned char c) { return c == ' ' || !AsciiIsPrint(c); }
// Quotes count as token characters, so a quote opens a quoted token only at the token's start; a"b
// is one unquoted token.
bool IsTokenChar(unsigned char c) { return !IsSeparator(c) && !IsJoiner(c) && !IsBlankByte(c); }

// One name or value. On a name, side holds the joiner; on a value, the separator or blank that
// followed it.
struct Token {
  std::string text;
  int32_t kind = kSkinToken;
  char side = 0;   // 0 while unset
};

// Reads a quoted token starting at the opening quote; answers the position after the closing
// quote (or the end of the text).
const char* ReadQuoted(const char* p, Token& token) {
  char quote = *p++;
  token.kind = quote == '\'' ? kSkinFile : kSkinToken;
  while (*p && *p != quote) {
    if (*p == '\\') {
      if (!p[1]) {   // a backslash that ends the text stays
        token.text += '\\';
        ++p;
        break;
      }
      char next = p[1];
      token.text += next == 'n' ? '\n' : next == 't' ? '\t' : next;
      // Both characters are consumed together, so an escaped quote does not end the token.
      p += 2;
      continue;
    }
    token.text += *p++;
  }
  if (*p == quote) ++p;
  return p;
}

const char* ReadUnquoted(const char* p, Token& token) {
  const char* start = p;
  while (*p && IsTokenChar(static_cast<unsigned char>(*p))) ++p;
  // The token is copied out so that the decoder meets a terminator at its end instead of the text
  // that follows.
  std::string raw(start, p);
  std::string decoded(raw.size() + 1, '\0');
  const char* cursor = raw.c_str();
  int n = 0;
  while (*cursor) UrlDecodeChar(&cursor, decoded.data(), &n);
  decoded.resize(static_cast<size_t>(n));
  token.text = std::move(decoded);
  return p;
}

// expectValue means that a name is waiting for its value, and joined that a joiner has followed
// that name. For example, icon='a.png';x gives icon, a.png, x and an empty value, with x marked as
// a header.
void Tokenise(const char* p, std::vector<Token>& tokens) {
  bool expectValue = false;
  bool joined = false;
  // An index, not a pointer, because growing the vector moves its tokens.
  size_t nameIndex = 0;
  auto endRecord = [&]() {   // a name that gets no value
    // The empty value keeps names and values paired. A name with a joiner, as in "a=;", has an
    // explicit empty value and is no header.
    tokens.emplace_back();
    if (!joined) tokens[nameIndex].kind = kSkinHeader;
    expectValue = false;
    joined = false;
  };
  while (*p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (IsTokenChar(c)) {
      if (c == '/' && p[1] == '/') {   // a comment swallows its line end too
        while (*p && *p != '\n' && *p != '\r') ++p;
        while (*p == '\n' || *p == '\r') ++p;
        continue;
      }
      Token token;
      p = (c == '"' || c == '\'') ? ReadQuoted(p, token) : ReadUnquoted(p, token);
      tokens.push_back(std::move(token));
      if (!expectValue) {
        nameIndex = tokens.size() - 1;
        expectValue = true;
        joined = false;
      } else {
        // A name followed by a value without a joiner, as in window "main", is a header too.
        // Characters stuck to a closing quote are then skipped, so they do not become the next
        // name.
        if (!joined) tokens[nameIndex].kind = kSkinHeader;
        while (*p && IsTokenChar(static_cast<unsigned char>(*p))) ++p;
        expectValue = false;
      }
      continue;
    }
    if (expectValue && IsJoiner(c)) {
      joined = true;
      if (!tokens[nameIndex].side) tokens[nameIndex].side = static_cast<char>(c);
    } else if (expectValue && IsSeparator(c)) {
      endRecord();
    } else if (IsSeparator(c)) {
      // A later separator replaces an earlier one or a blank: after "a=b ;" and a line end, the
      // line end is kept.
      if (!tokens.empty()) tokens.back().side = static_cast<char>(c);
    } else if (!expectValue && !tokens.empty() && !tokens.back().side) {
      tokens.back().side = static_cast<char>(c);
    }
    ++p;
  }
  if (expectValue) endRecord();
}

}  // namespace

void ParseParamList(const char* text, SkinParam** out, int* count) {
  *out = nullptr;
  *count = 0;
  if (!text || !*text) return;
  std::vector<Token> tokens;
  Tokenise(text, tokens);
  size_t n = tokens.size() / 2;
  // A text of only blanks, separators or comments has no tokens, so the outputs keep their empty
  // values.
  if (n == 0 || n > INT32_MAX) return;
  SkinParam* records = new SkinParam[n];
  for (size_t i = 0; i < n; ++i) {
    Token& name = tokens[2 * i];
    Token& value = tokens[2 * i + 1];
    for (char& ch : name.text) ch = static_cast<char>(AsciiToLower(static_cast<unsigned char>(ch)));
    records[i].name.SetText(name.text.c_str());
    records[i].name.kind = name.kind;
    records[i].assign = name.side ? name.side : '=';
    records[i].value.SetText(value.text.c_str());
    records[i].value.kind = value.kind;
    records[i].term = value.side ? value.side : ';';
  }
  *out = records;
  *count = static_cast<int>(n);
}

void FreeParamList(SkinParam* records, int count) {
  (void)count;   // the array knows its own length
  // Deleting null does nothing, so the result of an empty parse can be passed too.
  delete[] records;
}

char* BuildParamString(const SkinParam* records, int count) {
  StringEditor out;
  bool first = true;
  for (int i = 0; i < count; ++i) {
    // Skipped records leave first unchanged, so no stray ';' appears. The stored joiner and
    // terminator are not used: "a!b&" is written back as "a=b".
    if (records[i].name.Empty()) continue;
    if (!first) out.PutByte(';');
    first = false;
    out.Append(records[i].name.text);
    out.PutByte('=');
    out.AppendFormEncoded(records[i].value.text);
  }
  return out.TakeBuffer();
}

// name and value must not point into the array's own texts, since growing frees those before they
// are read. A null array with count and capacity 0 is a valid start.
void IParamWrapper::Add(const char* name, const char* value) {
  if (*count >= *capacity) {
    int grown = *capacity + 4;
    SkinParam* fresh = new SkinParam[grown];
    for (int i = 0; i < grown; ++i) fresh[i].assign = fresh[i].term = 0;
    for (int i = 0; i < *count; ++i) {
      SkinParam& from = (*array)[i];
      // Records cannot be copied whole, so each is rebuilt by field; Assign keeps the file kind
      // and turns other kinds into text.
      fresh[i].name.Assign(from.name);
      fresh[i].value.Assign(from.value);
      fresh[i].handled = from.handled;
      fresh[i].assign = from.assign;
      fresh[i].term = from.term;
    }
    delete[] *array;
    *array = fresh;
    *capacity = grown;
  }
  SkinParam& record = (*array)[(*count)++];
  record.name.SetText(name);
  record.value.SetText(value);
}
