/*
 * Builds small icon operation lists byte by byte and checks what can be worked out from them
 * without drawing: the final pixel size and an estimated direction count. Operands go in before
 * the opcode that uses them, and the opcode's own arguments after it. EvaluateSize asks the fake
 * lookup for sizes, so no real resource is needed, while EstimateDirs takes no lookup.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "libvorn/icons/iconoplist.h"
#include "tests/testlib/recording_debugio.h"

namespace {

// Resource i is i x (i + 1) pixels wide and high; index 99 has no size.
bool FakeSize(uint32_t index, int* w, int* h) {
  if (index == 99) return false;
  *w = static_cast<int>(index);
  *h = static_cast<int>(index) + 1;
  return true;
}

// Expects two icons and a text on the list already. dir is cut to one byte, and 255 picks no
// single direction.
void Insert(IconOpList& l, int dir) {
  l.AppendByte('A');
  l.AppendByte(static_cast<uint8_t>(dir));
  l.AppendByte(255);
  l.AppendByte(255);
  l.AppendU32(1);
}

struct ListCase {
  const char* name;
  std::function<void(IconOpList&)> build;
  bool ok;
  // Compared only when ok is set; -1 in a case that succeeds means the outputs were left alone.
  int width, height;
  int dirs;
};

TEST(IconSizePassTest, SizePassAndDirectionEstimate) {
  // The crop values 2, 3, 12, 10 leave 12 - 2 = 10 by 10 - 3 = 7 pixels, so the far edges are
  // exclusive.
  const ListCase cases[] = {
      {"scale", [](IconOpList& l) { l.AppendIcon(32, 8); l.AppendByte('K'); l.AppendS16(64); l.AppendS16(48); }, true, 64, 48, 8},
      {"insert takes the new icon's size",
       [](IconOpList& l) { l.AppendIcon(32, 4); l.AppendIcon(16, 8); l.AppendText(""); Insert(l, 255); }, true, 16, 17, 8},
      {"crop", [](IconOpList& l) { l.AppendIcon(32, 1); l.AppendByte('L'); for (int v : {2, 3, 12, 10}) l.AppendS16(v); },
       true, 10, 7, 1},
      {"blend keeps the larger count",
       [](IconOpList& l) { l.AppendIcon(8, 4); l.AppendIcon(9, 8); l.AppendByte('B'); l.AppendByte(0); }, true, 8, 9, 8},
      {"one state", [](IconOpList& l) { l.AppendIcon(8, 8); l.AppendNumber(0); l.AppendByte('@'); l.AppendByte(0);
                        l.AppendByte(255); l.AppendByte(255); }, true, 8, 9, 1},
      {"any dir keeps the count", [](IconOpList& l) { l.AppendIcon(8, 8); l.AppendNumber(0); l.AppendByte('@');
                        l.AppendByte(255); l.AppendByte(255); l.AppendByte(255); }, true, 8, 9, 8},
      {"insert at index 0", [](IconOpList& l) { l.AppendIcon(8, 0); l.AppendIcon(8, 1); l.AppendText("a"); Insert(l, 0); }, true, 8, 9, 1},
      {"insert at index 4", [](IconOpList& l) { l.AppendIcon(8, 1); l.AppendIcon(8, 1); l.AppendText("a"); Insert(l, 4); }, true, 8, 9, 8},
      {"insert at index 2", [](IconOpList& l) { l.AppendIcon(8, 1); l.AppendIcon(8, 1); l.AppendText("a"); Insert(l, 2); }, true, 8, 9, 4},
      {"missing size", [](IconOpList& l) { l.AppendIcon(99, 8); }, false, -1, -1, 8},
      {"too few values", [](IconOpList& l) { l.AppendByte(90); }, false, -1, -1, 8},
      {"truncated crop", [](IconOpList& l) { l.AppendIcon(5, 1); l.AppendByte('L'); l.AppendS16(1); }, false, -1, -1, 8},
      {"pushes nothing", [](IconOpList& l) { l.AppendByte('?'); }, true, -1, -1, 0},
  };
  for (const ListCase& c : cases) {
    IconOpList l;
    c.build(l);
    int w = -1, h = -1;
    EXPECT_EQ(c.ok, l.EvaluateSize(&w, &h, FakeSize)) << c.name;
    if (c.ok) {
      EXPECT_EQ(c.width, w) << c.name;
      EXPECT_EQ(c.height, h) << c.name;
    }
    // Checked for failing lists too, whose estimate is 8.
    EXPECT_EQ(c.dirs, l.EstimateDirs()) << c.name;
  }
}

// A number from the list stands where a direction count is compared: one that is no count at
// all (NaN) takes the inserted index's count, one past any count keeps the largest estimate.
TEST(IconSizePassTest, DirectionEstimateOverNumbersThatAreNoCount) {
  // Each base meets index 2, which calls for 4 directions: 3.5 is cut to 3 and kept because it is
  // above 2, while -1e30 is below it and gives way to 4.
  const struct {
    float base;
    int dirs;
  } cases[] = {{std::nanf(""), 4}, {1e30f, 255}, {-1e30f, 4}, {3.5f, 3}, {4.5f, 4}};
  for (const auto& c : cases) {
    IconOpList l;
    l.AppendNumber(c.base);
    l.AppendIcon(8, 1);
    l.AppendText("a");
    Insert(l, 2);
    EXPECT_EQ(c.dirs, l.EstimateDirs()) << c.base;
  }
}

TEST(IconSizePassTest, UnknownOpcodesAreReportedAndSkipped) {
  RecordingDebugIO io;
  IconOpList l;
  l.AppendIcon(4, 8);
  // Byte 2 is no known opcode. The scale after it must still be read from the right place, or the
  // size would not become 6 x 7.
  l.AppendByte(2);
  l.AppendByte('K');
  l.AppendS16(6);
  l.AppendS16(7);
  int w = 0, h = 0;
  EXPECT_TRUE(l.EvaluateSize(&w, &h, FakeSize));
  EXPECT_EQ(6, w);
  EXPECT_EQ(7, h);
  EXPECT_TRUE(io.Saw("BUG: Unrecognized icon opcode")) << io.Joined();
}

}  // namespace
