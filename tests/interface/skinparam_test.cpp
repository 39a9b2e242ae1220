/*
 * Table-driven checks of how skin parameter texts are read and printed back. Parameter lists go
 * through ParseParamList into records, and BuildParamString turns records into a text again; the
 * typed cells for numbers, positions, sizes, colours and enums go through Parse and then ToText.
 * Many cells and counts are filled with odd values before the call, so that a row can tell a kept
 * value from a written one. Parsed records go back to FreeParamList with their count, and built
 * strings to free.
 */
#include "libvorn/interface/skinparam.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Rec {
  const char* name;
  int32_t nameKind;
  const char* value;
  int32_t valueKind;
  // '=' is also reported when the text has no assign character, as in "window main"; "a!b" reports
  // '!'.
  char assign;
  // The end of the text counts as ';'. In "a=1;\n" the line break after the ';' wins, so the
  // record reports '\n'.
  char term;
};

// Keeps line breaks visible in failure messages. A null text gives an empty string.
std::string Show(const char* text) {
  std::string out;
  for (const char* p = text; p && *p; ++p) {
    if (*p == '\n') out += "\\n";
    else if (*p == '\r') out += "\\r";
    else out += *p;
  }
  return out;
}

TEST(SkinParamList, Tokeniser) {
  // Unquoted values have + and % escapes decoded, so b+c%21 becomes "b c!", while quoted ones keep
  // those characters and decode backslashes instead. Names come back in lower case, and text
  // between a closing quote and the next separator is dropped.
  struct Case {
    const char* text;
    std::vector<Rec> records;
  } cases[] = {
      {"", {}},
      {"window main", {{"window", 8, "main", 0, '=', ';'}}},
      {"pos=1,2", {{"pos", 0, "1,2", 0, '=', ';'}}},
      {"Size = 10x20", {{"size", 0, "10x20", 0, '=', ';'}}},
      {"a=\"x;y\"", {{"a", 0, "x;y", 0, '=', ';'}}},
      {"a='x;y'", {{"a", 0, "x;y", 2, '=', ';'}}},
      {"a='it\\'s'", {{"a", 0, "it's", 2, '=', ';'}}},
      {"a=\"l1\\nl2\\tx\\\\\\q\"", {{"a", 0, "l1\nl2\tx\\q", 0, '=', ';'}}},
      {"a=b+c%21", {{"a", 0, "b c!", 0, '=', ';'}}},
      {"a=\"b+c%21\"", {{"a", 0, "b+c%21", 0, '=', ';'}}},
      {"a=%0d%0a", {{"a", 0, "\n", 0, '=', ';'}}},
      {"a = 1;b:c\n",
       {{"a", 0, "1", 0, '=', ';'}, {"b", 8, "", 0, '=', ';'}, {"c", 8, "", 0, '=', ';'}}},
      {"a=1;\n", {{"a", 0, "1", 0, '=', '\n'}}},
      {"a!b", {{"a", 0, "b", 0, '!', ';'}}},
      {"// comment\nx=1", {{"x", 0, "1", 0, '=', ';'}}},
      {"x // c\ny=1", {{"x", 8, "y", 0, '=', '='}, {"1", 8, "", 0, '=', ';'}}},
      {"flag;", {{"flag", 8, "", 0, '=', ';'}}},
      {"flag=;", {{"flag", 0, "", 0, '=', ';'}}},
      {"a=\"x\"junk;b=2", {{"a", 0, "x", 0, '=', ';'}, {"b", 0, "2", 0, '=', ';'}}},
      {"a=\"open", {{"a", 0, "open", 0, '=', ';'}}},
      {"a=\"end\\", {{"a", 0, "end\\", 0, '=', ';'}}},
      {"MENU \"Main Menu\"\n\telem 'x'", {{"menu", 8, "Main Menu", 0, '=', '\n'},
                                           {"elem", 8, "x", 2, '=', ';'}}},
      {"\"\"=v", {{"", 0, "v", 0, '=', ';'}}},
      {"x=1;=2", {{"x", 0, "1", 0, '=', ';'}, {"2", 8, "", 0, '=', ';'}}},
  };
  for (const Case& c : cases) {
    SkinParam* records = nullptr;
    // Starts at -1 so that the row for the empty text fails if the parser leaves the count
    // unwritten.
    int count = -1;
    ParseParamList(c.text, &records, &count);
    SCOPED_TRACE(Show(c.text));
    // A fatal check, because the loop below indexes the expected records by the parser's count and
    // would run past their end on a mismatch.
    ASSERT_EQ(static_cast<int>(c.records.size()), count);
    for (int i = 0; i < count; ++i) {
      const Rec& want = c.records[i];
      const SkinParam& got = records[i];
      EXPECT_STREQ(want.name, got.name.Text()) << i;
      EXPECT_EQ(want.nameKind, got.name.kind) << i;
      EXPECT_EQ(Show(want.value), Show(got.value.Text())) << i;
      EXPECT_EQ(want.valueKind, got.value.kind) << i;
      EXPECT_EQ(want.assign, got.assign) << i;
      EXPECT_EQ(want.term, got.term) << i;
      EXPECT_EQ(1, got.handled) << i;
    }
    FreeParamList(records, count);
  }
  SkinParam* records = nullptr;
  int count = -1;
  ParseParamList(nullptr, &records, &count);
  EXPECT_EQ(0, count);
  EXPECT_EQ(nullptr, records);
}

TEST(SkinParamList, BuildParamString) {
  SkinParam records[3];
  records[0].name.SetText("a");
  records[0].value.SetText("x y");
  // A value without a name is left out of the built text, whereas a name without a value is
  // written as "b=".
  records[1].value.SetText("z");
  records[2].name.SetText("b");
  char* text = BuildParamString(records, 3);
  EXPECT_STREQ("a=x+y;b=", text);
  // The caller owns the built string and releases it with free; this also holds for the empty
  // string built from zero records.
  free(text);
  text = BuildParamString(records, 0);
  EXPECT_STREQ("", text);
  free(text);
  // A line break is written as the pair %0d%0a, which the tokeniser reads back as a single '\n'.
  records[0].value.SetText("l\n1&2");
  text = BuildParamString(records, 1);
  EXPECT_STREQ("a=l%0d%0a1%262", text);
  free(text);
}

TEST(SkinParamValue, TextsAndKinds) {
  SkinParamValue v;
  EXPECT_EQ(kSkinText, v.kind);
  EXPECT_EQ(nullptr, v.text);
  v.SetText("abc");
  char* kept = v.text;
  v.SetText("abc");
  EXPECT_EQ(kept, v.text);   // an equal text is not copied again
  // An empty text is stored as a null pointer, the same state a new cell has.
  v.SetText("");
  EXPECT_EQ(nullptr, v.text);

  SkinParamValue file;
  file.SetText("x.png");
  file.kind = kSkinFile;
  SkinParamValue token;
  token.SetText("y");
  token.kind = kSkinToken;
  // Assign makes its own copy of the text and keeps the file kind, but a token arrives as plain
  // text.
  v.Assign(file);
  EXPECT_EQ(kSkinFile, v.kind);
  EXPECT_STREQ("x.png", v.text);
  EXPECT_NE(file.text, v.text);
  v.Assign(token);
  EXPECT_EQ(kSkinText, v.kind);
  // Self-assignment must not release the text before copying it.
  v.Assign(v);
  EXPECT_STREQ("y", v.text);

  // Only the quote character in use is escaped, so a"b needs no backslash as a file. Without a
  // text both quoted kinds render as "", and the other kinds are written raw.
  struct Case {
    const char* text;
    int32_t kind;
    const char* rendered;
  } cases[] = {
      {"a\"b", kSkinText, "\"a\\\"b\""},
      {"it's", kSkinFile, "'it\\'s'"},
      {"a\"b", kSkinFile, "'a\"b'"},
      {"t\tn\nb\\", kSkinText, "\"t\\tn\\nb\\\\\""},
      {nullptr, kSkinFile, "\"\""},
      {nullptr, kSkinText, "\"\""},
      {"3,4", kSkinPos, "3,4"},
      {nullptr, kSkinNumber, ""},
      {"\"raw", kSkinToken, "\"raw"},
  };
  for (const Case& c : cases) {
    SkinParamValue value;
    value.SetText(c.text);
    value.kind = c.kind;
    EXPECT_STREQ(c.rendered, value.ToText()) << (c.text ? c.text : "none") << " kind " << c.kind;
    // The rendered quoted forms read back to the text.
    if (c.kind == kSkinText || c.kind == kSkinFile) {
      EXPECT_STREQ(c.text ? c.text : "", SkinUnquote(value.ToText()));
    }
  }
  // A long text grows the buffer.
  std::string longText(5000, '"');
  v.SetText(longText.c_str());
  // Each of the 5000 quotes takes two characters, and the enclosing pair adds two: 10002.
  EXPECT_EQ(10002u, std::string(v.ToText()).size());
}

TEST(SkinParamValue, Unquote) {
  // Reading stops at the matching quote or at the end of the text. A lone backslash at the end is
  // dropped here, while ParseParamList keeps it.
  struct Case {
    const char* text;
    const char* value;
  } cases[] = {
      {nullptr, ""},       {"plain", "plain"},  {"\"a\\nb\\tc\\qd\"", "a\nb\tcqd"},
      {"'x", "x"},         {"\"ab\\", "ab"},     {"\"a\"rest", "a"},
      {"'a\"b'", "a\"b"},  {"\"\"", ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.value, SkinUnquote(c.text)) << Show(c.text);
}

TEST(SkinValueKinds, Bool) {
  EXPECT_TRUE(SkinParseBool("true"));
  // Only the exact lower-case word is true; case, blanks and null are not forgiven. The cast gives
  // the list a single element type.
  for (const char* t : {"TRUE", "True", "1", "yes", "", " true", "true ", (const char*)nullptr})
    EXPECT_FALSE(SkinParseBool(t)) << (t ? t : "null");
  EXPECT_STREQ("false", SkinBoolName(false));
}

TEST(SkinValueKinds, Number) {
  // A value without a fraction takes the integer form, clamped to the int32_t range. 12.0000001
  // counts as whole because the nearest float is exactly 12.
  struct Case {
    const char* text;
    bool isFloat;
    int32_t intValue;
    float floatValue;
    const char* printed;
  } cases[] = {
      {"12", false, 12, 0, "12"},
      {"12.0", false, 12, 0, "12"},
      {"12.0000001", false, 12, 0, "12"},
      {"0.5", true, 0, 0.5f, "0.500000"},
      {"-2.25", true, 0, -2.25f, "-2.250000"},
      {"abc", false, 0, 0, "0"},
      {" 7x", false, 7, 0, "7"},
      {"", false, 0, 0, "0"},
      {"1e20", false, INT32_MAX, 0, "2147483647"},
      {"-1e20", false, INT32_MIN, 0, "-2147483648"},
      {"123456789012345678901234567890", false, INT32_MAX, 0, "2147483647"},
      {"inf", false, INT32_MAX, 0, "2147483647"},
  };
  for (const Case& c : cases) {
    SkinNumber n;
    n.Parse(c.text);
    EXPECT_EQ(c.isFloat, n.isFloat != 0) << c.text;
    if (c.isFloat)
      EXPECT_EQ(c.floatValue, n.floatValue) << c.text;
    else
      EXPECT_EQ(c.intValue, n.intValue) << c.text;
    // Printed last, since ToText can change the cell it prints.
    EXPECT_STREQ(c.printed, n.ToText()) << c.text;
  }
  // Printing a whole float cell turns it into the integer form.
  SkinNumber whole;
  whole.floatValue = 40.0f;
  whole.isFloat = 1;
  SkinParamValue v;
  // SetNumber works on the caller's object, so whole itself changes form.
  v.SetNumber(whole);
  EXPECT_STREQ("40", v.text);
  EXPECT_EQ(kSkinNumber, v.kind);
  EXPECT_EQ(0, whole.isFloat);
  EXPECT_EQ(40, whole.intValue);
}

TEST(SkinValueKinds, PosAndSize) {
  // Parse keeps 32 bits, but printing shows the low 16 as signed: 40000 - 65536 = -25536. A single
  // number goes to y and sets x to 0.
  struct PosCase {
    const char* text;
    int32_t x, y;
    const char* printed;
  } positions[] = {
      {"none", -1, -1, "none"},      {"NONE", -1, -1, "none"},   {"3x4", 3, 4, "3,4"},
      {"3,4", 3, 4, "3,4"},          {"7", 0, 7, "0,7"},          {"", 5, 6, "5,6"},
      {"1,2x3", 1, 2, "1,2"},        {"-3X-4", -3, -4, "-3,-4"},  {"a,b", 0, 0, "0,0"},
      {"40000,-40000", 40000, -40000, "-25536,25536"},
      {"99999999999999999999,1", INT32_MAX, 1, "-1,1"},
  };
  for (const PosCase& c : positions) {
    SkinPos p;
    // An empty text must leave these values alone.
    p.x = 5, p.y = 6;
    p.Parse(c.text);
    EXPECT_EQ(c.x, p.x) << c.text;
    EXPECT_EQ(c.y, p.y) << c.text;
    EXPECT_STREQ(c.printed, p.ToText()) << c.text;
  }
  // Sizes print the low 16 bits unsigned: 70000 - 65536 = 4464, and -12 gives 65524. A negative
  // half in a pair leaves both fields unchanged, yet a lone negative number is stored as the
  // height.
  struct SizeCase {
    const char* text;
    int32_t w, h;
    const char* printed;
  } sizes[] = {
      {"640x480", 640, 480, "640x480"}, {"640,480", 640, 480, "640x480"},
      {"3X4", 3, 4, "3x4"},             {"-5x10", 5, 6, "5x6"},
      {"10x-1", 5, 6, "5x6"},           {"12", 0, 12, "0x12"},
      {"-12", 0, -12, "0x65524"},       {"none", 0, 0, "0x0"},
      {"", 5, 6, "5x6"},                {"70000x1", 70000, 1, "4464x1"},
      {"1x99999999999", 1, INT32_MAX, "1x65535"},
  };
  for (const SizeCase& c : sizes) {
    SkinSize s;
    s.width = 5, s.height = 6;
    s.Parse(c.text);
    EXPECT_EQ(c.w, s.width) << c.text;
    EXPECT_EQ(c.h, s.height) << c.text;
    EXPECT_STREQ(c.printed, s.ToText()) << c.text;
  }
}

TEST(SkinValueKinds, Color) {
  // Three digits are doubled, so #0f0 becomes #00ff00, and of eight digits the first six count. An
  // unknown name gives black, not none.
  struct Case {
    const char* text;
    int r, g, b, none;
    const char* printed;
  } cases[] = {
      {"none", 0, 0, 0, 1, "none"},       {"NONE", 0, 0, 0, 1, "none"},
      {"#FF0000", 255, 0, 0, 0, "#ff0000"}, {"#0f0", 0, 255, 0, 0, "#00ff00"},
      {"#11223344", 0x11, 0x22, 0x33, 0, "#112233"},
      {"navy", 0, 0, 128, 0, "#000080"},  {"nocolour", 0, 0, 0, 0, "#000000"},
      {"", 0, 0, 0, 0, "#000000"},
  };
  for (const Case& c : cases) {
    SkinColor color;
    color.Set(9, 9, 9);
    if (c.none == 0) color.SetNone();   // a present result must clear an earlier none
    color.Parse(c.text);
    EXPECT_EQ(c.r, color.r) << c.text;
    EXPECT_EQ(c.g, color.g) << c.text;
    EXPECT_EQ(c.b, color.b) << c.text;
    EXPECT_EQ(c.none, color.none) << c.text;
    EXPECT_STREQ(c.printed, color.ToText()) << c.text;
  }
}

TEST(SkinValueKinds, Enum) {
  // The null name ends the table and is not counted. Where names share a value, the first row is
  // printed, so "true" reads as 2 and prints "sunken".
  static const SkinEnumRow rows[] = {
      {"none", 0}, {"line", 1}, {"sunken", 2}, {"false", 0}, {"true", 2}, {nullptr, 0}};
  struct Case {
    const char* text;
    int32_t value;
    const char* printed;
  } cases[] = {
      {"LINE", 1, "line"}, {"2", 2, "sunken"}, {"9", 0, "none"},   {"thick", 0, "none"},
      {"", 0, "none"},     {"true", 2, "sunken"}, {"1x", 1, "line"},
      {"99999999999999999999", 0, "none"},
  };
  for (const Case& c : cases) {
    SkinEnum e;
    e.Init(rows);
    EXPECT_EQ(5, e.rows);
    // Begins at 1 so that a result of 0 proves that an unknown text resets the value.
    e.value = 1;
    e.Parse(c.text);
    EXPECT_EQ(c.value, e.value) << c.text;
    EXPECT_STREQ(c.printed, e.ToText()) << c.text;
  }
  SkinEnum e;
  e.Init(rows);
  e.value = 7;   // only a front end can store a value no row has
  EXPECT_STREQ("7", e.ToText());
  // Unlike the direct store above, SetValue turns a value without a row into 0.
  e.SetValue(5);
  EXPECT_EQ(0, e.value);
  SkinEnum empty;
  empty.value = 3;
  // Without Init there are no rows, and Parse leaves the value as it was.
  empty.Parse("line");
  EXPECT_EQ(3, empty.value);
}

TEST(SkinParamList, WrapperGrowsByFour) {
  int count = 0, capacity = 4;
  SkinParam* array = new SkinParam[4];
  // The wrapper holds the addresses of these variables, so Add can replace the array; element
  // pointers taken earlier do not survive growth.
  IParamWrapper wrap{&array, &count, &capacity};
  // The name is a temporary that dies with the statement, so Add has to copy it. The fifth and
  // ninth calls grow the capacity, from 4 to 8 and then 12.
  for (int i = 0; i < 9; ++i) wrap.Add(("n" + std::to_string(i)).c_str(), i % 2 ? "v" : nullptr);
  EXPECT_EQ(9, count);
  EXPECT_EQ(12, capacity);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ("n" + std::to_string(i), array[i].name.Text());
    EXPECT_STREQ(i % 2 ? "v" : "", array[i].value.Text());
    EXPECT_EQ(kSkinText, array[i].value.kind);
  }
  // The last slot of the grown array was never filled and must still hold a new record's defaults.
  EXPECT_EQ(0, array[11].assign);
  EXPECT_EQ(1, array[11].handled);
  FreeParamList(array, count);
}

}  // namespace
