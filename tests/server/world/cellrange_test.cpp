// Cell ranges: containment, overlap with a box, splits on each axis (with the degenerate box
// becoming a cell), a cell cut out of a box, and the wire entries.
#include <gtest/gtest.h>

#include <string>

#include "libvorn/net/netmsg.h"
#include "libvorn/server/world/cellrange.h"

namespace {

int Cells(const CellRangeList& list) {
  int n = 0;
  for (const CellRange& r : list) n += (r.x2 - r.x1 + 1) * (r.y2 - r.y1 + 1) * (r.z2 - r.z1 + 1);
  return n;
}

TEST(CellRanges, ContainOverlapAndSplit) {
  CellRange box = CellRange::Box(2, 3, 0, 5, 6, 1), cell = CellRange::Cell(4, 4, 0);
  struct Case {
    CellRange r;
    int x, y, z;
    bool in;
  } contains[] = {{box, 2, 3, 0, true}, {box, 5, 6, 1, true}, {box, 6, 6, 1, false}, {box, 4, 4, 2, false},
                  {cell, 4, 4, 0, true}, {cell, 4, 5, 0, false}};
  for (const Case& c : contains) EXPECT_EQ(c.in, CellRangeContains(c.r, c.x, c.y, c.z)) << c.x << "," << c.y;

  struct Overlap {
    CellRange r;
    int box[6];
    int want;
  } overlaps[] = {{box, {0, 0, 0, 9, 9, 1}, 1}, {box, {4, 0, 0, 9, 9, 1}, -1}, {box, {6, 0, 0, 9, 9, 1}, 0},
                  {box, {0, 0, 1, 9, 9, 1}, -1}, {cell, {4, 4, 0, 4, 4, 0}, 1}, {cell, {5, 4, 0, 9, 9, 0}, 0}};
  for (const Overlap& o : overlaps)
    EXPECT_EQ(o.want, CellRangeOverlap(o.r, o.box[0], o.box[1], o.box[2], o.box[3], o.box[4], o.box[5]));

  // A split happens only where the box spans the value; a side one cell thick stays a box only
  // while its other sides are wider.
  CellRangeList list{box};
  EXPECT_FALSE(SplitCellRangeX(list, 0, 2));   // the low corner itself: nothing to split
  EXPECT_FALSE(SplitCellRangeX(list, 0, 6));
  EXPECT_TRUE(SplitCellRangeX(list, 0, 5));
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ(CellRange::Box(2, 3, 0, 4, 6, 1), list[0]);
  EXPECT_EQ(CellRange::Box(5, 3, 0, 5, 6, 1), list[1]);
  EXPECT_TRUE(SplitCellRangeZ(list, 1, 1));
  EXPECT_TRUE(SplitCellRangeY(list, 2, 6));
  EXPECT_EQ(Cells({box}), Cells(list));
  CellRangeList thin{CellRange::Box(1, 1, 0, 2, 1, 0)};
  EXPECT_TRUE(SplitCellRangeX(thin, 0, 2));
  EXPECT_EQ((CellRangeList{CellRange::Cell(1, 1, 0), CellRange::Cell(2, 1, 0)}), thin);
  EXPECT_FALSE(SplitCellRangeX(thin, 0, 1));   // a cell never splits
  EXPECT_EQ(CellRange::Cell(3, 3, 3), CellRange::Box(3, 3, 3, 3, 3, 3));
}

TEST(CellRanges, ACellCutOutOfABoxLeavesTheRestAndTheWireEntries) {
  CellRangeList list{CellRange::Box(0, 0, 0, 4, 4, 0), CellRange::Cell(9, 9, 0)};
  RemoveCellFromRanges(list, 2, 2, 0);
  EXPECT_EQ(25 - 1 + 1, Cells(list));
  EXPECT_FALSE(CellRangeListContains(list, 2, 2, 0));
  for (int y = 0; y <= 4; ++y)
    for (int x = 0; x <= 4; ++x) EXPECT_EQ(!(x == 2 && y == 2), CellRangeListContains(list, x, y, 0)) << x << y;
  RemoveCellFromRanges(list, 9, 9, 0);
  RemoveCellFromRanges(list, 7, 7, 0);   // in no range: nothing changes
  EXPECT_EQ(24, Cells(list));

  NetMsg m(201);
  PutCellRange(&m, CellRange::Cell(1, 2, 3));
  PutCellRange(&m, CellRange::Box(1, 2, 0, 4, 5, 1));
  using namespace std::string_literals;
  EXPECT_EQ("\0\1\0\2\0\3\0"s "\1\1\0\2\0\0\0\4\0\5\0\1\0"s, std::string((const char*)m.body, m.length));
}

}  // namespace
