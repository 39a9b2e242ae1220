#include "libvorn/utils/colors.h"

#include <gtest/gtest.h>

namespace {

TEST(ColorsTest, HexText) {
  EXPECT_STREQ("#ff0010", ColorToHex(255, 0, 16));
  EXPECT_STREQ("#000000", ColorToHex(0, 0, 0));
  // The buffer is reused by the next call.
  const char* first = ColorToHex(1, 2, 3);
  ColorToHex(4, 5, 6);
  EXPECT_STREQ("#040506", first);
  // Out-of-range components print in full rather than overrunning anything.
  EXPECT_STREQ("#ffffffff100ab", ColorToHex(-1, 256, 0xab));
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
    EXPECT_EQ(c.ok, ParseColorRgb(c.text, &r, &g, &b)) << (c.text ? c.text : "null");
    if (c.ok) {
      EXPECT_EQ(c.r, r) << c.text;
      EXPECT_EQ(c.g, g) << c.text;
      EXPECT_EQ(c.b, b) << c.text;
    }
  }
  // Parsing and formatting agree.
  int r, g, b;
  ASSERT_TRUE(ParseColorRgb(ColorToHex(18, 52, 86), &r, &g, &b));
  EXPECT_STREQ("#123456", ColorToHex(r, g, b));
}

}  // namespace
