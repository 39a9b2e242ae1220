#include "libvorn/utils/colors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/utils/cstr.h"

namespace {

TEST(ColorsTest, HexText) {
  EXPECT_STREQ("#ff0010", ColorToHex(255, 0, 16));
  EXPECT_STREQ("#000000", ColorToHex(0, 0, 0));
  // The buffer is reused by the next call.
  const char* first = ColorToHex(1, 2, 3);
  ColorToHex(4, 5, 6);
  EXPECT_STREQ("#040506", first);
  // Out-of-range components are clamped, so the text keeps its fixed length.
  EXPECT_STREQ("#00ffab", ColorToHex(-1, 256, 0xab));
}

TEST(ColorsTest, ParseForms) {
  struct Case {
    const char* text;
    bool ok;
    int r, g, b;
  } cases[] = {
      {"#fff", true, 255, 255, 255},    {"#1234", true, 0x11, 0x22, 0x33},
      {"#a0B0c0", true, 0xa0, 0xb0, 0xc0}, {"#a0b0c0ff", true, 0xa0, 0xb0, 0xc0},
      {"red", true, 255, 0, 0},         {"AQUA", true, 0, 255, 255},
      {"Gray", true, 128, 128, 128},    {"navy", true, 0, 0, 128},
      {"#ff", false, 0, 0, 0},          {"#12345", false, 0, 0, 0},
      {"#gggggg", false, 0, 0, 0},      {"#fff ", false, 0, 0, 0},
      {"fff", false, 0, 0, 0},          {"reddish", false, 0, 0, 0},
      {"", false, 0, 0, 0},             {"#", false, 0, 0, 0},
      {nullptr, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    int r = -1, g = -1, b = -1;
    EXPECT_EQ(c.ok, ParseColorInts(c.text, &r, &g, &b)) << (c.text ? c.text : "null");
    if (c.ok) {
      EXPECT_EQ(c.r, r) << c.text;
      EXPECT_EQ(c.g, g) << c.text;
      EXPECT_EQ(c.b, b) << c.text;
    }
  }
  // Parsing and formatting agree.
  int r, g, b;
  ASSERT_TRUE(ParseColorInts(ColorToHex(18, 52, 86), &r, &g, &b));
  EXPECT_STREQ("#123456", ColorToHex(r, g, b));
}

// Every reader on one table: the int form with alpha, the byte forms, and failures that leave
// the components alone while alpha is still reset.
TEST(ColorsTest, ReadersWithAlpha) {
  struct Case {
    const char* text;
    bool ok;
    int r, g, b, alpha;
    bool hasAlpha;
  } cases[] = {
      {"red", true, 255, 0, 0, 255, false},
      {"RED", true, 255, 0, 0, 255, false},
      {"Red", true, 255, 0, 0, 255, false},
      {"Green", true, 0, 192, 0, 255, false},
      {"gold", true, 128, 128, 0, 255, false},
      {"olive", true, 128, 128, 0, 255, false},
      {"grey", true, 128, 128, 128, 255, false},
      {"cyan", true, 0, 255, 255, 255, false},
      {"Magenta", true, 255, 0, 255, 255, false},
      {"lime", true, 0, 255, 0, 255, false},
      {"silver", true, 192, 192, 192, 255, false},
      {"#f0a", true, 255, 0, 170, 255, false},
      {"#F0A8", true, 255, 0, 170, 136, true},
      {"#ff00aa80", true, 255, 0, 170, 128, true},
      {"#FF00AA", true, 255, 0, 170, 255, false},
      {"#ff00a", false, 0, 0, 0, 255, false},
      {"#gg0000", false, 0, 0, 0, 255, false},
      {"ff0000", false, 0, 0, 0, 255, false},
      {"B", false, 0, 0, 0, 255, false},
      {"#+ff", false, 0, 0, 0, 255, false},
      {"# fff", false, 0, 0, 0, 255, false},
      {"#0xff00", false, 0, 0, 0, 255, false},
      {"#ff00aa80ff", false, 0, 0, 0, 255, false},
      {nullptr, false, 0, 0, 0, 255, false},
  };
  for (const Case& c : cases) {
    const std::string what = c.text ? c.text : "null";
    int r = -7, g = -7, b = -7, alpha = -7;
    bool hasAlpha = !c.hasAlpha;
    EXPECT_EQ(c.ok, ParseColor(c.text, &r, &g, &b, &alpha, &hasAlpha)) << what;
    EXPECT_EQ(c.alpha, alpha) << what;
    EXPECT_EQ(c.hasAlpha, hasAlpha) << what;
    if (c.ok) {
      EXPECT_EQ(c.r, r) << what;
      EXPECT_EQ(c.g, g) << what;
      EXPECT_EQ(c.b, b) << what;
    } else {
      EXPECT_TRUE(r == -7 && g == -7 && b == -7) << what;
    }
    // Alpha is optional.
    EXPECT_EQ(c.ok, ParseColor(c.text, &r, &g, &b, nullptr, nullptr)) << what;

    unsigned char rb = 1, gb = 1, bb = 1, ab = 1;
    bool hasAlphaB = !c.hasAlpha;
    EXPECT_EQ(c.ok, ParseColorRgba(c.text, &rb, &gb, &bb, &ab, &hasAlphaB)) << what;
    EXPECT_EQ(c.alpha, ab) << what;
    EXPECT_EQ(c.hasAlpha, hasAlphaB) << what;
    unsigned char r3 = 1, g3 = 1, b3 = 1;
    EXPECT_EQ(c.ok, ParseColorRgb(c.text, &r3, &g3, &b3)) << what;
    if (c.ok) {
      EXPECT_EQ(c.r * 65536 + c.g * 256 + c.b, rb * 65536 + gb * 256 + bb) << what;
      EXPECT_EQ(c.r * 65536 + c.g * 256 + c.b, r3 * 65536 + g3 * 256 + b3) << what;
    }
  }
}

TEST(ColorsTest, AttributeValues) {
  struct Case {
    int valueCode;
    const char* value;
    bool ok;
    int r, g, b, alpha;
    bool hasAlpha;
  } cases[] = {
      // The value code decides for a colour word, whatever the text says.
      {htmlkw::TEAL, "teal", true, 0, 128, 128, 255, false},
      {htmlkw::GREEN, nullptr, true, 0, 192, 0, 255, false},
      {htmlkw::NAVY, "#ffffff", true, 0, 0, 128, 255, false},
      // Otherwise the text must be a '#' form.
      {-1, "#123", true, 0x11, 0x22, 0x33, 255, false},
      {-1, "#12345678", true, 0x12, 0x34, 0x56, 0x78, true},
      {-1, "#1234", true, 0x11, 0x22, 0x33, 0x44, true},
      {htmlkw::B, "b", false, 0, 0, 0, 255, false},
      {htmlkw::LEFT, "#fff", true, 255, 255, 255, 255, false},
      {-1, "red", false, 0, 0, 0, 255, false},
      {-1, "#12", false, 0, 0, 0, 255, false},
      {-1, nullptr, false, 0, 0, 0, 255, false},
  };
  for (const Case& c : cases) {
    HtmlAttribute attribute;
    attribute.nameCode = htmlkw::COLOR;
    attribute.value = c.value ? StrDup(c.value) : nullptr;
    attribute.valueCode = c.valueCode;
    const std::string what = std::to_string(c.valueCode) + " " + (c.value ? c.value : "null");
    int r = 9, g = 9, b = 9, alpha = 0;
    bool hasAlpha = true;
    EXPECT_EQ(c.ok, ColorFromAttribute(attribute, &r, &g, &b, &alpha, &hasAlpha)) << what;
    EXPECT_EQ(c.ok ? c.r : 9, r) << what;
    EXPECT_EQ(c.ok ? c.g : 9, g) << what;
    EXPECT_EQ(c.ok ? c.b : 9, b) << what;
    EXPECT_EQ(c.alpha, alpha) << what;
    EXPECT_EQ(c.hasAlpha, hasAlpha) << what;
  }
}

TEST(ColorsTest, WrittenForms) {
  EXPECT_STREQ("#ff00aa80", ColorToHexRgba(255, 0, 170, 128));
  EXPECT_STREQ("#00ff00ff", ColorToHexRgba(-5, 999, 0, 255));
  EXPECT_STREQ("#00ffff", ColorToHexClamped(-3.0f, 255.9f, 300.0f));
  EXPECT_STREQ("#0c0000", ColorToHexClamped(12.7f, -0.5f, NAN));
  EXPECT_STREQ("#00ffff", ColorToHexClamped(-3e9f, 1e30f, INFINITY));
  EXPECT_STREQ("#00ff0c80", ColorToHexAlpha(-3.0f, 300.0f, 12.7f, 128.99f));
  EXPECT_STREQ("#000000ff", ColorToHexAlpha(NAN, -INFINITY, 0.99f, 3e9f));

  // Each form has one buffer, shared by its int and float writers; the two forms do not share.
  const char* rgb = ColorToHex(1, 2, 3);
  const char* rgba = ColorToHexRgba(1, 2, 3, 4);
  ColorToHex(4, 5, 6);
  EXPECT_STREQ("#040506", rgb);
  ColorToHexClamped(7.0f, 8.0f, 9.0f);
  EXPECT_STREQ("#070809", rgb);
  EXPECT_STREQ("#01020304", rgba);
  ColorToHexAlpha(10.0f, 11.0f, 12.0f, 13.0f);
  EXPECT_STREQ("#0a0b0c0d", rgba);
  EXPECT_STREQ("#070809", rgb);
}

TEST(ColorsTest, KeywordTable) {
  ASSERT_EQ(86, kHtmlKeywordCount);
  for (int code = 0; code < kHtmlKeywordCount; ++code) {
    const char* word = HtmlKeywordName(code);
    ASSERT_NE(nullptr, word) << code;
    if (code > 0) {
      EXPECT_LT(strcmp(HtmlKeywordName(code - 1), word), 0) << word;
    }
    std::string lower = word, mixed = word;
    for (size_t i = 0; i < lower.size(); ++i) {
      lower[i] = static_cast<char>(AsciiToLower(lower[i]));
      if (i % 2 == 1) mixed[i] = lower[i];
    }
    EXPECT_EQ(code, HtmlKeywordCode(word)) << word;
    EXPECT_EQ(code, HtmlKeywordCode(lower.c_str())) << lower;
    EXPECT_EQ(code, HtmlKeywordCode(mixed.c_str())) << mixed;
    // A word one character longer or shorter is another word (or none).
    std::string longer = std::string(word) + "Z";
    EXPECT_NE(code, HtmlKeywordCode(longer.c_str())) << longer;
  }
  struct Known {
    int code;
    const char* word;
  } known[] = {{0, "A"},       {4, "AQUA"},  {29, "GREEN"},  {31, "H1"},   {36, "H6"},
               {37, "HEAD"},   {42, "I"},    {45, "ICONSTATE"}, {57, "P"}, {62, "S"},
               {71, "STYLE"},  {79, "TT"},   {85, "YELLOW"}};
  for (const Known& k : known) EXPECT_STREQ(k.word, HtmlKeywordName(k.code)) << k.code;
  EXPECT_EQ(htmlkw::YELLOW, 85);
  for (int code : {-1, 86, 1000, -1000}) EXPECT_EQ(nullptr, HtmlKeywordName(code)) << code;
  for (const char* word : {"", "AA", "ZZZ", "H7", "@", "GREEN ", " A", "\xc4"})
    EXPECT_EQ(-1, HtmlKeywordCode(word)) << word;
  EXPECT_EQ(-1, HtmlKeywordCode(nullptr));
}

TEST(ColorsTest, AttributeOwnsItsValue) {
  HtmlAttribute a;
  a.value = StrDup("#fff");
  a.valueCode = 7;
  HtmlAttribute b(std::move(a));
  EXPECT_EQ(nullptr, a.value);
  EXPECT_STREQ("#fff", b.value);
  HtmlAttribute c;
  c.value = StrDup("x");
  c = std::move(b);
  EXPECT_STREQ("#fff", c.value);
  EXPECT_EQ(7, c.valueCode);
}

}  // namespace
