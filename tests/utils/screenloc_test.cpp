#include "libvorn/utils/screenloc.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

constexpr int16_t U = kScreenLocUnset;

ScreenLoc Bounds(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  ScreenLoc b;
  b.corner1.x = x1;
  b.corner1.y = y1;
  b.corner2.x = x2;
  b.corner2.y = y2;
  return b;
}

struct Corner {
  int x, y, px, py, flags;
};

void ExpectCorner(const Corner& want, const ScreenCorner& got, const char* which) {
  EXPECT_EQ(want.x, got.x) << which << " x";
  EXPECT_EQ(want.y, got.y) << which << " y";
  EXPECT_EQ(want.px, got.pixelX) << which << " pixel x";
  EXPECT_EQ(want.py, got.pixelY) << which << " pixel y";
  EXPECT_EQ(want.flags, got.flags) << which << " flags";
}

TEST(ScreenLoc, ParsesLocationTexts) {
  struct Case {
    const char* text;
    bool center;
    int result;
    Corner first, second;
    const char* name;
  };
  const Case cases[] = {
      {"WEST+1,NORTH-2", false, 1, {2, 13, 0, 0, 0}, {2, 13, 0, 0, 0}, nullptr},
      {"3:16,5:8 to 7,7", false, 2, {3, 5, 16, 8, 0}, {7, 7, 0, 0, 0}, nullptr},
      {"3:16,5:8 TO 7,7", false, 2, {3, 5, 16, 8, 0}, {7, 7, 0, 0, 0}, nullptr},
      {"n,e", false, 1, {15, 15, 0, 0, 0}, {15, 15, 0, 0, 0}, nullptr},
      {"south , west", false, 1, {1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}, nullptr},
      {"SOUTHWEST", false, 1, {1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}, nullptr},
      {"northwest to SOUTHEAST", false, 2, {1, 15, 0, 0, 0}, {15, 1, 0, 0, 0}, nullptr},
      {"NORTHEAST+1", false, 0, {15, 15, 0, 0, 0}, {15, 15, 0, 0, 0}, nullptr},
      {"panel:1,1", false, 1, {1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}, "panel"},
      {"  map one  : 2,3", false, 1, {2, 3, 0, 0, 0}, {2, 3, 0, 0, 0}, "map one"},
      {"_x:EAST,SOUTH", false, 1, {15, 1, 0, 0, 0}, {15, 1, 0, 0, 0}, "_x"},
      {"WEST:4,1", false, 1, {1, 1, 4, 0, 0}, {1, 1, 4, 0, 0}, nullptr},
      {"3: 16 ,5:-8", false, 1, {3, 5, 16, -8, 0}, {3, 5, 16, -8, 0}, nullptr},
      {"CENTER", true, 1, {0, 0, 0, 0, 3}, {0, 0, 0, 0, 3}, nullptr},
      {"CENTER+2,NORTH", true, 1, {2, 15, 0, 0, 1}, {2, 15, 0, 0, 1}, nullptr},
      {"CENTER,CENTER:-3", true, 1, {0, 0, 0, -3, 3}, {0, 0, 0, -3, 3}, nullptr},
      {"1,CENTER-1", true, 1, {1, -1, 0, 0, 2}, {1, -1, 0, 0, 2}, nullptr},
      {"CENTER,1", false, 0, {U, U, 0, 0, 0}, {U, U, 0, 0, 0}, nullptr},
      {"0x10,010", false, 1, {16, 8, 0, 0, 0}, {16, 8, 0, 0, 0}, nullptr},
      {"-3,+4", false, 1, {-3, 4, 0, 0, 0}, {-3, 4, 0, 0, 0}, nullptr},
      {"EAST+-+ 2 - 1,NORTH", false, 1, {16, 15, 0, 0, 0}, {16, 15, 0, 0, 0}, nullptr},
      {"(1,2)", false, 1, {1, 2, 0, 0, 0}, {1, 2, 0, 0, 0}, nullptr},
      {"( 1 , 2 ) to (3,4)", false, 2, {1, 2, 0, 0, 0}, {3, 4, 0, 0, 0}, nullptr},
      {"(1,2", false, 0, {1, 2, 0, 0, 0}, {U, U, 0, 0, 0}, nullptr},
      {"1,2)", false, 0, {1, 2, 0, 0, 0}, {1, 2, 0, 0, 0}, nullptr},
      {"", false, -1, {U, U, 0, 0, 0}, {U, U, 0, 0, 0}, nullptr},
      {"   ", false, -1, {U, U, 0, 0, 0}, {U, U, 0, 0, 0}, nullptr},
      {"name:", false, -1, {U, U, 0, 0, 0}, {U, U, 0, 0, 0}, "name"},
      {"1", false, 0, {1, U, 0, 0, 0}, {U, U, 0, 0, 0}, nullptr},
      // An empty word is the first direction word, NORTH.
      {"1,", false, 1, {1, 15, 0, 0, 0}, {1, 15, 0, 0, 0}, nullptr},
      {"WEST+", false, 0, {1, U, 0, 0, 0}, {U, U, 0, 0, 0}, nullptr},
      {"3:,4", false, 0, {3, U, 0, 0, 0}, {U, U, 0, 0, 0}, nullptr},
      {"up,1", false, 0, {U, U, 0, 0, 0}, {U, U, 0, 0, 0}, nullptr},
      {"1,2 to", false, 0, {1, 2, 0, 0, 0}, {1, 2, 0, 0, 0}, nullptr},
      {"1,2 to 3", false, 0, {1, 2, 0, 0, 0}, {3, U, 0, 0, 0}, nullptr},
      {"1,2 junk", false, 0, {1, 2, 0, 0, 0}, {1, 2, 0, 0, 0}, nullptr},
      // Values past 16 bits wrap into the field instead of overflowing it.
      {"65537,99999999999999999999", false, 1, {1, -1, 0, 0, 0}, {1, -1, 0, 0, 0}, nullptr},
      // An offset past long saturates and then wraps, without overflowing the sum.
      {"1+ 77777777777777777777,2-77777777777777777777:77777777777777777777", false, 1,
       {0, 3, 0, -1, 0}, {0, 3, 0, -1, 0}, nullptr},
  };
  const ScreenLoc bounds = Bounds(1, 1, 15, 15);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    ScreenLoc out;
    out.name = strdup("stale");  // the parser must free and replace what was there
    const char* cursor = c.text;
    EXPECT_EQ(c.result, ParseLocationText(&bounds, &cursor, &out, c.center));
    ExpectCorner(c.first, out.corner1, "first");
    ExpectCorner(c.second, out.corner2, "second");
    if (c.name) {
      EXPECT_STREQ(c.name, out.name);
    } else {
      EXPECT_EQ(nullptr, out.name);
    }
    if (c.result != 0) {
      EXPECT_EQ(c.text + strlen(c.text), cursor);
    }
  }
}

TEST(ScreenLoc, BoundsAndNullArguments) {
  // The direction words read whatever bounds the caller passes.
  const ScreenLoc wide = Bounds(1, 1, 1000, 1000);
  ScreenLoc out;
  const char* text = "EAST-10,NORTH";
  EXPECT_EQ(1, ParseLocationText(&wide, &text, &out, true));
  EXPECT_EQ(990, out.corner1.x);
  EXPECT_EQ(1000, out.corner1.y);

  text = "EAST,NORTH";
  EXPECT_EQ(1, ParseLocationText(nullptr, &text, &out, false));  // no bounds: all zeros
  EXPECT_EQ(0, out.corner1.x);
  EXPECT_EQ(0, out.corner1.y);

  const char* none = nullptr;
  EXPECT_EQ(0, ParseLocationText(&wide, &none, &out, false));
  EXPECT_EQ(0, ParseLocationText(&wide, nullptr, &out, false));
  text = "1,1";
  EXPECT_EQ(0, ParseLocationText(&wide, &text, nullptr, false));
}

TEST(ScreenLoc, InnerParsersFillOnlyWhatTheyRead) {
  const ScreenLoc bounds = Bounds(1, 1, 15, 15);
  ScreenCorner corner;
  corner.Reset();
  const char* text = "EAST-2 ,rest";
  ASSERT_TRUE(ParseLocationCoordinate(bounds, &text, &corner, false));
  EXPECT_EQ(13, corner.x);
  EXPECT_EQ(U, corner.y);
  EXPECT_STREQ(",rest", text);

  // A corner whose first coordinate already gave both axes needs no comma.
  corner.Reset();
  text = " (NORTHEAST) to";
  ASSERT_TRUE(ParseLocationCorner(bounds, &text, &corner, false));
  EXPECT_EQ(15, corner.x);
  EXPECT_EQ(15, corner.y);
  EXPECT_STREQ(" to", text);
}

TEST(ScreenLoc, CopyClearAndOwnership) {
  ScreenLoc a = Bounds(1, 2, 3, 4);
  a.corner1.flags = kScreenCenterX;
  a.name = strdup("map");

  ScreenLoc b(a);
  ASSERT_NE(nullptr, b.name);
  EXPECT_NE(a.name, b.name);  // a duplicate, not a shared pointer
  EXPECT_STREQ("map", b.name);
  EXPECT_EQ(2, b.corner1.y);
  EXPECT_EQ(kScreenCenterX, b.corner1.flags);
  EXPECT_EQ(4, b.corner2.y);

  ScreenLoc c;
  c.name = strdup("old");
  c.Assign(a);
  EXPECT_STREQ("map", c.name);
  c.CopyFrom(c);  // copying onto itself keeps the name
  EXPECT_STREQ("map", c.name);

  c.Clear();
  EXPECT_EQ(nullptr, c.name);
  EXPECT_EQ(0, c.corner1.x);
  EXPECT_EQ(0, c.corner2.y);
  EXPECT_EQ(0, c.corner1.flags);

  ScreenLoc fresh;
  EXPECT_EQ(nullptr, fresh.name);
  EXPECT_EQ(0, fresh.corner1.x);
  EXPECT_EQ(0, fresh.corner2.pixelY);
}

}  // namespace
