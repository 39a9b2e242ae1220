// The display text of values and the expansion of stored text with embeds.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>

#include "libvorn/builder/records.h"
#include "libvorn/server/interp/valuetext.h"
#include "libvorn/server/world/world_services.h"
#include "tests/testlib/interpworld.h"

namespace {

// Compares display text with expected strings, both for single values through ValueToText and for
// stored text whose embeds are marked by a 0xFF byte and a code. Thing builds named objs, Code
// builds one marker, and Format passes a text and its values to FormatValuesText. The values are
// consumed from left to right, and some codes only look at a value that another code takes.
Value Num(float f) { return MakeFloatValue(f); }

class ValueTextTest : public ::testing::Test {
protected:
  // An obj whose appearance has the name and gender (0 neuter, 1 male, 2 female, 3 plural).
  Value Thing(const char* name, uint32_t gender = 0) {
    Appearance look;
    look.name = AddString(name);
    IncStringRef(look.name);
    // Gender sits in the flags from bit 6 up, so female, 2, is stored as 128.
    look.flags = gender << 6;
    uint32_t obj = world.NewObj();
    AssignAppearanceId(&GetObj(obj)->appearance, InternAppearance(&look));
    return MakeValue(obj, kValObj);
  }
  static std::string Code(uint8_t code) { return std::string("\xFF") + (char)code; }
  std::string Format(const std::string& text, std::vector<Value> values) {
    // The text goes in as a C string, so it ends at its first zero byte.
    return FormatValuesText(text.c_str(), values.data(), (int32_t)values.size());
  }

  InterpWorld world;
};

TEST_F(ValueTextTest, SingleValuesShowAsAnEmbedInMidSentence) {
  AllocateList(0);
  Value list = MakeValue(AllocateList(0), kValList);
  // A lowercase name gets "the" and a capitalised one stands alone. Negative zero loses its sign.
  struct Row {
    Value v;
    const char* text;
  } rows[] = {
      {Thing("cat"), "the cat"}, {Thing("Bob"), "Bob"}, {Num(2.5f), "2.5"}, {Num(-0.0f), "0"},
      {Num(1e7f), "1e+07"},      {kNullValue, ""},      {list, "/list"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.text, std::string(ValueToText(row.v)));
  uint32_t id = AddString("as it is");
  // A text value gives back its own string id, with no new string made.
  EXPECT_EQ(id, ValueToTextString(MakeValue(id, kValText)));
  EXPECT_EQ("2.5", std::string(GetStringText(ValueToTextString(Num(2.5f)))));
}

TEST_F(ValueTextTest, NumbersReadAsSixSignificantDigits) {
  // Whole numbers near a million change form; fractions, huge values, NaN and infinities too.
  const float numbers[] = {0.0f, 1.0f, -1.0f, 7.0f, 10.0f, 99.0f, 100.0f, -100.0f, 101.0f, 4096.0f, 12345.0f, 100000.0f, 999999.0f, -999999.0f, 1e6f, -1e6f, 1000001.0f,
                           123456.5f, 0.5f, -0.25f, 1e-7f, 16777216.0f, 3e9f, -3e9f, 2147483648.0f,
                           std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
  for (float f : numbers) {
    char expected[32];
    // The C library's %.6g is the reference: 999999 stays whole, while 1000001 becomes 1e+06.
    // Negative zero is not in the list because printf would write "-0" where the display text is
    // "0".
    snprintf(expected, sizeof expected, "%.6g", (double)f);
    EXPECT_EQ(std::string("n=") + expected + "!", Format("n=" + Code(1) + "!", {Num(f)}));
  }
}

TEST_F(ValueTextTest, CodesTakeAndPeekTheirValues) {
  Value cat = Thing("cat"), she = Thing("Alice", 2), apple = Thing("apple");
  std::string e1 = Code(1), e2 = Code(2), e3 = Code(3), s = Code(20), he = Code(10), his = Code(12);
  // Code 20 adds an s unless the last number was 1, so 0 and no value at all both give a plural.
  // Pronouns refer to the value last taken, and one that comes before any value prints nothing.
  // Codes 6, 7 and 8 choose an article by looking at the next value, which code 3 then takes
  // without an article of its own. An embed with no value left prints nothing, hence the double
  // space.
  struct Row {
    std::string text;
    std::vector<Value> values;
    const char* out;
  } rows[] = {
      {e1 + " cat" + s, {Num(1)}, "1 cat"},
      {e1 + " cat" + s, {Num(2)}, "2 cats"},
      {e1 + " cat" + s, {Num(0)}, "0 cats"},
      {"cat" + s, {}, "cats"},
      {he + "!" + e1 + " smiles; " + he + " waves " + his + " hand", {she}, "!Alice smiles; she waves her hand"},
      {e2 + " sleeps.", {cat}, "The cat sleeps."},
      {Code(6) + e3 + " and " + Code(7) + e3, {apple, cat}, "an apple and A cat"},
      {Code(8) + e3, {cat}, "the cat"},
      {"left " + e1 + " and " + e1 + " over", {Num(1)}, "left 1 and  over"},
      {Code(5), {Num(3)}, "3rd"},
      {Code(44) + " " + Code(45), {Num(14), Num(9)}, "xiv IX"},
      {"a" + Code(19) + "b", {}, "a\nb"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.out, Format(row.text, row.values)) << row.out;
}

TEST_F(ValueTextTest, StyleCodesPassThroughAndReferencesUseTags) {
  std::string styled = Code(23) + "bold" + Code(24) + Code(46) + Code(18) + "x" + Code(41);
  EXPECT_EQ(styled, Format(styled, {}));
  Value door = Thing("door"), odd = Thing("odd");
  SetObjectTag(door, MakeValue(AddString("door"), kValText));
  SetObjectTag(odd, MakeValue(AddString("a[b"), kValText));
  char hex[32];
  // A tag containing a bracket cannot stand inside a bracketed reference, so this obj is shown by
  // number: the value type above bit 24, the object id below.
  snprintf(hex, sizeof hex, "[0x%lx]", (unsigned long)kValObj << 24 | odd.data);
  EXPECT_EQ("[door] " + std::string(hex), Format(Code(42) + " " + Code(42), {door, odd}));
  // A trailing lone 0xFF stays.
  EXPECT_EQ("end\xFF", Format("end\xFF", {}));
}

// Lives outside the test because the probe lambda captures nothing and needs somewhere to leave
// its result.
std::string Inner;
TEST_F(ValueTextTest, AFormatNestedInAFormatLeavesBothIntact) {
  FormatValuesTextProbe = [] {
    // Cleared first, since the nested FormatValuesText call would otherwise start the probe again
    // without end.
    FormatValuesTextProbe = nullptr;
    static const char inner[] = "\xFF\x01 inside";
    Value n = MakeFloatValue(7);
    Inner = FormatValuesText(inner, &n, 1);
  };
  std::string outer = Format("before " + Code(1) + " after", {Num(3)});
  FormatValuesTextProbe = nullptr;
  // Also proves that the probe ran, as Inner would not hold this text otherwise.
  EXPECT_EQ("7 inside", Inner);
  EXPECT_EQ("before 3 after", outer);
}

}  // namespace
