// Size texts read by the view-size parser: the accepted forms, the clamp of negative parts and
// the texts that fail without touching the outputs.
#include "libvorn/utils/sizetext.h"

#include <gtest/gtest.h>

namespace {

TEST(SizeText, ReadsWidthAndHeight) {
  struct Case {
    const char* text;
    int width, height;
  } cases[] = {
      {"5x7", 5, 7},
      {"17x15", 17, 15},
      {"-3x4", 0, 4},
      {"4x-9", 4, 0},
      {"  8x +2", 8, 2},
      {"0x0", 0, 0},
      {"12x34 and more", 12, 34},
      {"99999999999x1", 2147483647, 1},
  };
  for (const Case& c : cases) {
    int w = -1, h = -1;
    EXPECT_TRUE(ParseSizeText(c.text, &w, &h)) << c.text;
    EXPECT_EQ(w, c.width) << c.text;
    EXPECT_EQ(h, c.height) << c.text;
  }
}

TEST(SizeText, RefusesTextsWithoutBothNumbers) {
  const char* bad[] = {"5x", "x7", "5 x7", "5X7", "", "abc", "7", "5x y", nullptr};
  for (const char* text : bad) {
    int w = -1, h = -1;
    EXPECT_FALSE(ParseSizeText(text, &w, &h)) << (text ? text : "(null)");
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
  }
}

}  // namespace
