/*
 * Builds, tests, cuts and writes ranges of map cells whose corners are inclusive 16-bit
 * coordinates. A one-cell range keeps its box flag off and both corners equal, so containment
 * needs no special case and a one-cell Box equals the matching Cell. Removal cuts boxes in place
 * in the list until the cell stands alone, then drops it.
 */
#include "libvorn/server/world/cellrange.h"

#include "libvorn/net/netmsg.h"

namespace {

// Clamps instead of wrapping: -3 becomes 0 and 70000 becomes 65535.
uint16_t U16(int v) { return (uint16_t)(v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : v); }

// Splits the box at list[at] on the axis (0 x, 1 y, 2 z) at v.
bool SplitAxis(CellRangeList& list, size_t at, int axis, int v) {
  if (at >= list.size() || !list[at].box) return false;
  CellRange& r = list[at];
  uint16_t* low = axis == 0 ? &r.x1 : axis == 1 ? &r.y1 : &r.z1;
  uint16_t* high = axis == 0 ? &r.x2 : axis == 1 ? &r.y2 : &r.z2;
  if (!(*low < v && *high >= v)) return false;
  // The second half is copied and both halves are finished before the insert, which may move the
  // vector's storage and leave r, low and high dangling. With x 2..8 and v 5 the halves are 2..4
  // and 5..8.
  CellRange second = r;
  *high = U16(v - 1);
  uint16_t* secondLow = axis == 0 ? &second.x1 : axis == 1 ? &second.y1 : &second.z1;
  *secondLow = U16(v);
  MergeDegenerateCellRange(list[at]);
  MergeDegenerateCellRange(second);
  list.insert(list.begin() + (long)at + 1, second);
  return true;
}

}  // namespace

CellRange CellRange::Cell(int x, int y, int z) {
  CellRange r;
  r.x1 = r.x2 = U16(x), r.y1 = r.y2 = U16(y), r.z1 = r.z2 = U16(z);
  return r;
}

CellRange CellRange::Box(int x1, int y1, int z1, int x2, int y2, int z2) {
  CellRange r;
  r.x1 = U16(x1 < x2 ? x1 : x2), r.x2 = U16(x1 < x2 ? x2 : x1);
  r.y1 = U16(y1 < y2 ? y1 : y2), r.y2 = U16(y1 < y2 ? y2 : y1);
  r.z1 = U16(z1 < z2 ? z1 : z2), r.z2 = U16(z1 < z2 ? z2 : z1);
  r.box = true;
  MergeDegenerateCellRange(r);
  return r;
}

bool CellRangeContains(const CellRange& r, int x, int y, int z) {
  return x >= r.x1 && x <= r.x2 && y >= r.y1 && y <= r.y2 && z >= r.z1 && z <= r.z2;
}

bool CellRangeListContains(const CellRangeList& list, int x, int y, int z) {
  for (const CellRange& r : list)
    if (CellRangeContains(r, x, y, z)) return true;
  return false;
}

int CellRangeOverlap(const CellRange& r, int x1, int y1, int z1, int x2, int y2, int z2) {
  bool inside = r.x1 >= x1 && r.x2 <= x2 && r.y1 >= y1 && r.y2 <= y2 && r.z1 >= z1 && r.z2 <= z2;
  if (inside) return 1;
  // A range that encloses the box counts as partial: x 0..9 against 3..5 gives -1.
  bool apart = r.x2 < x1 || r.x1 > x2 || r.y2 < y1 || r.y1 > y2 || r.z2 < z1 || r.z1 > z2;
  return apart ? 0 : -1;
}

bool SplitCellRangeX(CellRangeList& list, size_t at, int v) { return SplitAxis(list, at, 0, v); }
bool SplitCellRangeY(CellRangeList& list, size_t at, int v) { return SplitAxis(list, at, 1, v); }
bool SplitCellRangeZ(CellRangeList& list, size_t at, int v) { return SplitAxis(list, at, 2, v); }

void MergeDegenerateCellRange(CellRange& r) {
  if (r.box && r.x1 == r.x2 && r.y1 == r.y2 && r.z1 == r.z2) r.box = false;
}

void RemoveCellFromRanges(CellRangeList& list, int x, int y, int z) {
  for (size_t i = 0; i < list.size();) {
    if (!CellRangeContains(list[i], x, y, z)) {
      ++i;
      continue;
    }
    if (!list[i].box) {
      list.erase(list.begin() + (long)i);
      continue;
    }
    // Cut the box at the cell's faces until the cell is a box of its own, then drop that.
    if (SplitCellRangeX(list, i, x) || SplitCellRangeY(list, i, y) || SplitCellRangeZ(list, i, z)) {
      // A low-face cut leaves the cell in the second half, so the index moves on; a high-face cut
      // keeps it in the first, so the index stays. For x 0..4 and cell x 2 the pieces are 0..1, 2
      // and 3..4.
      if (!CellRangeContains(list[i], x, y, z)) ++i;
      continue;
    }
    if (SplitCellRangeX(list, i, x + 1) || SplitCellRangeY(list, i, y + 1) || SplitCellRangeZ(list, i, z + 1))
      continue;
    list.erase(list.begin() + (long)i);
  }
}

void PutCellRange(NetMsg* msg, const CellRange& r) {
  msg->PutByte(r.box ? 1 : 0);
  msg->PutShort(r.x1), msg->PutShort(r.y1), msg->PutShort(r.z1);
  if (r.box) msg->PutShort(r.x2), msg->PutShort(r.y2), msg->PutShort(r.z2);
}
