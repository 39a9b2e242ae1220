// Ranges of map cells a client must be told about apart from its turf view: the cells beyond the
// view whose big icons reach into it (refreshed with messages 202 and 203) and, once they no longer
// matter, announced as forgotten (message 201). A client record keeps a list of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class NetMsg;

// One cell (a point) or a box of cells with both corners inclusive; 0-based coordinates.
//
// Wire entry: byte 1 for a box or 0 for a cell; u16 x, y, z; for a box u16 x, y, z of the opposite
// corner.
struct CellRange {
  uint16_t x1 = 0, y1 = 0, z1 = 0, x2 = 0, y2 = 0, z2 = 0;
  bool box = false;

  static CellRange Cell(int x, int y, int z);
  static CellRange Box(int x1, int y1, int z1, int x2, int y2, int z2);
  bool operator==(const CellRange&) const = default;
};
using CellRangeList = std::vector<CellRange>;

// Whether the range holds the cell.
bool CellRangeContains(const CellRange& r, int x, int y, int z);
bool CellRangeListContains(const CellRangeList& list, int x, int y, int z);
// A range against a box (corners inclusive): 1 inside it, -1 partly overlapping, 0 apart.
int CellRangeOverlap(const CellRange& r, int x1, int y1, int z1, int x2, int y2, int z2);
// A box that spans v (low corner below v, high corner at or above v) becomes two boxes, the first
// ending at v - 1 and the second, inserted after it, starting at v. True when it split.
bool SplitCellRangeX(CellRangeList& list, size_t at, int v);
bool SplitCellRangeY(CellRangeList& list, size_t at, int v);
bool SplitCellRangeZ(CellRangeList& list, size_t at, int v);
// A box whose corners are the same cell becomes that cell.
void MergeDegenerateCellRange(CellRange& r);
// Takes the cell out of the list, splitting the boxes that hold it into the boxes around it.
void RemoveCellFromRanges(CellRangeList& list, int x, int y, int z);
// Appends the wire entry of the range.
void PutCellRange(NetMsg* msg, const CellRange& r);
