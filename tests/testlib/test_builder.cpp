/*
 * Keeps the test map as one flat vector of cells and renders object trees as text. The cell
 * setters and getters go through At, which turns coordinates into an index or counts a miss, so a
 * bad coordinate is ignored on writing and gives 0xFFFF or no contents on reading. ResetMap sets
 * the dimensions and the vector together, since the index is only valid while they agree;
 * ResizeMap builds on it. DumpObjTree walks the children recursively and takes each line from
 * DumpObjNode.
 */
#include "tests/testlib/test_builder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vorntest {

TestBuilder::Cell* TestBuilder::At(int x, int y, int z) {
  if (x < 0 || y < 0 || z < 0 || x >= mapX || y >= mapY || z >= mapZ) {
    badCells++;
    return nullptr;
  }
  // x runs fastest, then y, then z: in a 10 by 5 by 2 map the cell 3, 2, 1 is at 3 + 10 * (2 + 5 *
  // 1) = 73.
  return &cells[static_cast<size_t>(x) + static_cast<size_t>(mapX) *
                                             (static_cast<size_t>(y) +
                                              static_cast<size_t>(mapY) * static_cast<size_t>(z))];
}

void TestBuilder::SetTurf(int16_t x, int16_t y, int16_t z, uint16_t id) {
  if (Cell* c = At(x, y, z)) c->turf = id;
}

uint16_t TestBuilder::GetTurf(int16_t x, int16_t y, int16_t z) {
  Cell* c = At(x, y, z);
  return c ? c->turf : 0xFFFF;
}

void TestBuilder::SetArea(int16_t x, int16_t y, int16_t z, uint16_t id) {
  if (Cell* c = At(x, y, z)) c->area = id;
}

uint16_t TestBuilder::GetArea(int16_t x, int16_t y, int16_t z) {
  Cell* c = At(x, y, z);
  return c ? c->area : 0xFFFF;
}

void TestBuilder::SetContents(int16_t x, int16_t y, int16_t z, const uint16_t* ids,
                              uint16_t count) {
  if (Cell* c = At(x, y, z)) c->contents.assign(ids, ids + count);
}

uint16_t TestBuilder::GetContents(int16_t x, int16_t y, int16_t z, uint16_t** buffer,
                                  uint16_t* capacity) {
  Cell* c = At(x, y, z);
  if (!c) return 0;
  uint16_t n = static_cast<uint16_t>(c->contents.size());
  // The capacity counts ids, not bytes. *buffer must be null or come from malloc, because it may
  // be reallocated here, and it stays the caller's to free. If growing fails, the old buffer and
  // capacity are untouched and the answer is 0, the same as for an empty cell.
  if (n > *capacity) {
    uint16_t* grown = static_cast<uint16_t*>(realloc(*buffer, n * sizeof(uint16_t)));
    if (!grown) return 0;
    *buffer = grown;
    *capacity = n;
  }
  // An empty cell may come with a null buffer, which memcpy must not be given.
  if (n) memcpy(*buffer, c->contents.data(), n * sizeof(uint16_t));
  return n;
}

void TestBuilder::ResetMap(int16_t x, int16_t y, int16_t z) {
  // A negative size counts as 0, which leaves a grid without cells.
  mapX = x > 0 ? x : 0;
  mapY = y > 0 ? y : 0;
  mapZ = z > 0 ? z : 0;
  cells.assign(static_cast<size_t>(mapX) * mapY * mapZ, Cell());
}

void TestBuilder::GetMapSize(int16_t* x, int16_t* y, int16_t* z) {
  *x = mapX;
  *y = mapY;
  *z = mapZ;
}

void TestBuilder::ResizeMap(int16_t x, int16_t y, int16_t z, int16_t ox, int16_t oy,
                            int16_t oz) {
  // The cells and the old dimensions are taken before ResetMap overwrites both.
  std::vector<Cell> old = std::move(cells);
  int16_t oldX = mapX, oldY = mapY, oldZ = mapZ;
  ResetMap(x, y, z);
  for (int k = 0; k < oldZ; k++)
    for (int j = 0; j < oldY; j++)
      for (int i = 0; i < oldX; i++) {
        int nx = i + ox, ny = j + oy, nz = k + oz;
        // Cells shifted outside the new grid are dropped, and this check also keeps At from
        // returning null below. Growing the width from 3 to 4 with ox 1 moves columns 0 to 2 to 1
        // to 3 and leaves column 0 at its defaults.
        if (nx < 0 || ny < 0 || nz < 0 || nx >= mapX || ny >= mapY || nz >= mapZ) continue;
        *At(nx, ny, nz) = old[static_cast<size_t>(i) +
                              static_cast<size_t>(oldX) * (j + static_cast<size_t>(oldY) * k)];
      }
}

void TestBuilder::ClearCapture() {
  out.clear();
  err.clear();
  errFlag = false;
  errSets = 0;
  undefinedNames.clear();
  lineCounts.clear();
  instanceIcons.clear();
  instances.clear();
}

std::string DumpObjNode(const ObjTreeNode* node, bool positions) {
  std::string s;
  if (node->word) {
    const char* w = GlobalLexer ? GlobalLexer->GetWord(node->word) : nullptr;
    s += w ? w : "?";
  } else {
    s += "-";
  }
  char number[64];
  switch (node->value_kind) {
    case kValueNumber:
      // %g keeps six significant digits, so 1234567 shows as 1.23457e+06 and close numbers can
      // look equal in a dump.
      snprintf(number, sizeof number, "%g", static_cast<double>(node->value.number));
      s += std::string(" = ") + number;
      break;
    case kValueText:
      s += std::string(" = \"") + (node->value.text ? node->value.text : "") + "\"";
      break;
    case kValueFile:
      s += std::string(" = '") + (node->value.text ? node->value.text : "") + "'";
      break;
    case kValuePath: {
      const char* p = PathTextById(node->value_path_id);
      s += std::string(" = ") + (p ? p : "<bad path>");
      break;
    }
    default:
      break;
  }
  if (positions) {
    snprintf(number, sizeof number, " [%u:%lu]", static_cast<unsigned>(node->file_id),
             static_cast<unsigned long>(node->line));
    s += number;
  }
  return s;
}

namespace {

void DumpInto(std::string& s, const ObjTreeNode* node, int depth, bool positions) {
  for (uint32_t i = 0; i < node->ChildCount(); i++) {
    const ObjTreeNode* c = node->Child(i);
    s.append(static_cast<size_t>(depth), '\t');
    s += DumpObjNode(c, positions);
    s += '\n';
    DumpInto(s, c, depth + 1, positions);
  }
}

}  // namespace

std::string DumpObjTree(const ObjTreeNode* node, bool positions) {
  std::string s;
  DumpInto(s, node, 0, positions);
  return s;
}

}  // namespace vorntest
