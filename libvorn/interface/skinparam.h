// Skin parameters as text: the text value with its kind, the value kinds that element parameters
// hold (bool, number, position, size, colour, enumeration) with their readers and printers, and
// the parameter-string tokeniser that splits "name=value;..." texts into records. The skin model
// uses all of it; the compiler's skin scan and the client's world link use the tokeniser and
// BuildParamString.
#pragma once

#include <cstdint>

class StringEditor;

// Kinds of a SkinParamValue.
enum SkinValueKind : int32_t {
  kSkinToken = 0,    // unquoted or double-quoted token of a parsed text
  kSkinText = 1,     // text (SetText, Assign)
  kSkinFile = 2,     // text written between single quotes
  kSkinBool = 3,
  kSkinNumber = 4,
  kSkinPos = 5,
  kSkinSize = 6,
  kSkinColor = 7,
  kSkinHeader = 8,   // a record name without joiner: a block header
};

struct SkinNumber;
struct SkinPos;
struct SkinSize;
struct SkinColor;

// A text with a kind. The text is owned and malloc'ed; an empty text is always stored as none.
struct SkinParamValue {
  SkinParamValue() = default;
  ~SkinParamValue();
  SkinParamValue(const SkinParamValue&) = delete;
  SkinParamValue& operator=(const SkinParamValue&) = delete;

  // Kind 1 and a copy of the text (none for null or ""); equal texts are kept as they are.
  void SetText(const char* value);
  // Kind 2 when other's kind is 2, else 1, and a copy of other's text.
  void Assign(const SkinParamValue& other);
  // The printed form of the value, with kinds 3 to 7. SetNumber prints a whole float cell as an
  // integer and turns the cell into the integer form, as every number printer does.
  void SetBool(bool value);
  void SetNumber(SkinNumber& value);
  void SetPos(const SkinPos& value);
  void SetSize(const SkinSize& value);
  void SetColor(const SkinColor& value);
  // The text-form rendering: kinds 1 and 2 quoted with escapes ("" when empty, for a file too),
  // other kinds their text unchanged. The answer lies in a buffer that the next call overwrites.
  const char* ToText() const;
  // The text, or "" when there is none.
  const char* Text() const { return text ? text : ""; }
  bool Empty() const { return !text; }

  char* text = nullptr;
  int32_t kind = kSkinText;
};

// The value of one quoted text form: the characters after the opening quote up to the matching
// one, "\n" and "\t" resolved and any other backslash dropped. A text without a leading quote is
// answered unchanged, null as "". The answer lies in a buffer that the next call overwrites.
const char* SkinUnquote(const char* text);

// True only for exactly "true".
bool SkinParseBool(const char* text);
const char* SkinBoolName(bool value);
void SkinBoolAppend(StringEditor& out, bool value);

// A number: a 32-bit integer or a single-precision float, as isFloat says.
struct SkinNumber {
  // Reads the text as a double (0 when nothing can be read); whole values become integers,
  // saturated to the 32-bit range, others floats (whole again after narrowing: integers).
  void Parse(const char* text);
  // "%d", or "%0.6f" for a float with a fractional part (or NaN); a whole float cell is turned
  // into the integer form first. ToText answers in a buffer that the next call overwrites.
  const char* ToText();
  void Append(StringEditor& out);
  void SetInt(int32_t value) { intValue = value, isFloat = 0; }
  float AsFloat() const { return isFloat ? floatValue : static_cast<float>(intValue); }

  union {
    int32_t intValue;
    float floatValue;
  };
  uint8_t isFloat = 0;

  SkinNumber() : intValue(0) {}
};

// A position; -1,-1 means none.
struct SkinPos {
  // "none" in any case gives -1,-1; else the numbers around the first ',' (or 'x', or 'X');
  // without one x is 0 and y the number; "" changes nothing. Numbers saturate to 32 bits.
  void Parse(const char* text);
  void ParseValue(const SkinParamValue& value) { Parse(value.Text()); }
  // "none" or "%hd,%hd", in a buffer that the next call overwrites.
  const char* ToText() const;
  bool IsNone() const { return x == -1 && y == -1; }

  int32_t x = 0;
  int32_t y = 0;
};

struct SkinSize {
  // The numbers around the first 'x' (or 'X', or ','), kept only when both are 0 or more;
  // without one the width is 0 and the height the number; "" changes nothing.
  void Parse(const char* text);
  void ParseValue(const SkinParamValue& value) { Parse(value.Text()); }
  // "%hux%hu", in a buffer that the next call overwrites.
  const char* ToText() const;

  int32_t width = 0;
  int32_t height = 0;
};

// A colour; when none is 1 the colour is absent and r, g, b are 0.
struct SkinColor {
  // "none" in any case: absent. Any other text: present, with the components of a colour text,
  // or black when the text is no colour.
  void Parse(const char* text);
  // "none" or "#rrggbb" (the colour writer's buffer).
  const char* ToText() const;
  void Set(uint8_t red, uint8_t green, uint8_t blue) { r = red, g = green, b = blue, none = 0; }
  void SetNone() { r = g = b = 0, none = 1; }
  bool operator==(const SkinColor& o) const {
    return r == o.r && g == o.g && b == o.b && none == o.none;
  }

  uint8_t r = 0, g = 0, b = 0, none = 0;
};

// One row of an enumeration table; a table ends with a row without name. Names may repeat a
// value (aliases); a value prints under the first row that has it.
struct SkinEnumRow {
  const char* name;
  int32_t value;
};

struct SkinEnum {
  // The table's row count and its first row's value.
  void Init(const SkinEnumRow* rows);
  // A row name in any case; else a decimal number that some row has; else the first row. A
  // table without rows keeps the value.
  void Parse(const char* text);
  // Kept when some row has it, else the first row's value.
  void SetValue(int32_t v);
  bool HasValue(int32_t v) const;
  // The first row's name with the value, else "%d" in a buffer that the next call overwrites.
  const char* ToText() const;
  // The first row with the value, or null.
  const char* RowName(int32_t v) const;

  const SkinEnumRow* table = nullptr;
  int32_t rows = 0;
  int32_t value = 0;
};

// One name=value record of a parameter string, also how parameters are set, asked for and
// listed. Arrays of records are allocated with new[] (ParseParamList, ListParams) and freed with
// FreeParamList, which frees every record's texts too.
struct SkinParam {
  SkinParamValue name;    // kind 8 when the record is a block header
  SkinParamValue value;
  uint8_t handled = 1;    // set by the parameter operations for records they applied or answered
  char assign = '=';      // the joiner of the parsed text ('=' or '!'); 0 in listed records
  char term = ';';        // the separator that ended the record; 0 in listed records
};

// Splits a text into records (names lower-cased, unquoted tokens URL-decoded, quoted ones with
// their escapes resolved). The caller owns *out and frees it with FreeParamList. Every text
// gives records; a null or empty text gives none (*out null, *count 0).
void ParseParamList(const char* text, SkinParam** out, int* count);
void FreeParamList(SkinParam* records, int count);

// "name=value" for each record with a name, values form-encoded, joined by ";". A malloc'ed text
// that the caller frees; "" for no records; null only when memory ran out.
char* BuildParamString(const SkinParam* records, int count);

// Appends name/value pairs (kind 1 each) to a record array that the caller owns: the array, its
// count and its allocated length. A full array is replaced by one four records longer.
struct IParamWrapper {
  void Add(const char* name, const char* value);

  SkinParam** array;
  int* count;
  int* capacity;
};
