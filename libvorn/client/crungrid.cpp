// The per-view run grids of objs and mobs: counting the atoms of each view cell, laying out the
// runs, filling them in the server's cell order, and the lookups by grid cell and by map cell.
#include <cstdlib>
#include <cstring>

#include "libvorn/client/client_services.h"
#include "libvorn/client/cmap.h"
#include "libvorn/client/cmap_internal.h"
#include "libvorn/client/creport.h"
#include "libvorn/utils/debugio.h"

// Raised to 1 by FillRuns when a run keeps an empty slot; the code here never lowers it.
uint8_t ClientMapChanged = 0;
// A cell holds the index in runs of its run's count word, and the ids follow that word. Word 0 is
// a run of length 0 shared by the empty cells, so a zeroed cell array is a valid empty grid. With
// runs {0, 2, 7, 5, 1, 9}, a cell of 1 holds ids 7 and 5, and a cell of 4 holds id 9.
ClientRunGrid ClientObjGrid = {nullptr, 0, nullptr, 0, 0};
ClientRunGrid ClientMobGrid = {nullptr, 0, nullptr, 0, 0};

namespace {

// Null for any other kind. The functions that take a kind from outside test for it; the internal
// ones dereference the result and must be given one of the two kinds.
ClientRunGrid* GridOf(uint8_t kind) {
  return kind == kRunGridObjs ? &ClientObjGrid : kind == kRunGridMobs ? &ClientMobGrid : nullptr;
}

// The grid's view size and origin, from the map state.
struct GridShape {
  uint32_t cols, rows;   // of the grid itself: the view's size plus the border
  int32_t originX, originY;
};

GridShape ShapeOf(uint8_t kind) {
  const ClientMapInfo& m = ClientMap;
  int32_t w = kind == kRunGridObjs ? m.objGridWidth : m.mobGridWidth;
  int32_t h = kind == kRunGridObjs ? m.objGridHeight : m.mobGridHeight;
  GridShape s;
  // A width of 17 gives 19 columns. Only a negative size means no grid, since a width of 0 still
  // leaves the 2 border columns.
  s.cols = w < 0 ? 0 : (uint32_t)w + 2;
  s.rows = h < 0 ? 0 : (uint32_t)h + 2;
  s.originX = kind == kRunGridObjs ? m.objGridX : m.mobGridX;
  s.originY = kind == kRunGridObjs ? m.objGridY : m.mobGridY;
  return s;
}

// The grid cells match the shape (reallocated, all 0, when its size changed); false when there
// are none.
bool FitGrid(ClientRunGrid& g, const GridShape& s) {
  // Widened before multiplying, so that the limit below sees the true product and not one wrapped
  // to 32 bits.
  size_t n = (size_t)s.cols * s.rows;
  if (n == 0) return false;
  if (n > kMaxGridCells) {
    static bool reported = false;
    if (!reported) BugPrintf("Run grid too large (%u x %u)\n", s.cols, s.rows);
    reported = true;
    // Without cells RunOf fails, and IdAt turns to the cell records instead.
    free(g.cells);
    g.cells = nullptr;
    g.cellCount = 0;
    return false;
  }
  // Only the count is compared, so 19 x 21 keeps the array of 21 x 19 with its old contents. The
  // caller must zero the cells before using them under the new shape.
  if (g.cells && n == g.cellCount) return true;
  free(g.cells);
  g.cells = (uint32_t*)calloc(n, sizeof(uint32_t));
  g.cellCount = g.cells ? (uint32_t)n : 0;
  if (!g.cells) ReportOutOfMemory();
  return g.cells != nullptr;
}

// The run list holds at least words; false (reported) when it cannot grow.
bool ReserveRuns(ClientRunGrid& g, uint64_t words) {
  // The list never shrinks here; a smaller layout reuses the larger block.
  if (words <= g.runCapacity) return true;
  if (words > 0x3FFFFFFF) {
    ReportOutOfMemory();
    return false;
  }
  // Kept in a separate pointer because a failed realloc leaves the old block allocated, and g.runs
  // must go on owning it.
  uint32_t* grown = (uint32_t*)realloc(g.runs, (size_t)words * sizeof(uint32_t));
  if (!grown) {
    ReportOutOfMemory();
    return false;
  }
  g.runs = grown;
  g.runCapacity = (uint32_t)words;
  return true;
}

void ClearRecordArrays(uint8_t kind) {
  for (uint32_t i = 0; i < ClientCellRecords.count; i++) {
    ClientCellRecord& r = *ClientCellRecords.records[i];
    (kind == kRunGridObjs ? r.objs : r.mobs).Clear();
  }
}

// Counters 0, the run list with only the empty run; answers the next free word.
uint32_t ResetGrid(uint8_t kind) {
  // Also the way back from a failed layout: the cells may then still hold atom counts, which would
  // be read as run positions if they were not zeroed. Answers 0 when there is no run list and none
  // can be allocated.
  ClientRunGrid& g = *GridOf(kind);
  if (g.cells) memset(g.cells, 0, (size_t)g.cellCount * sizeof(uint32_t));
  if (!g.runs && !ReserveRuns(g, 10)) {
    g.runUsed = 0;
    ClearRecordArrays(kind);
    return 0;
  }
  g.runs[0] = 0;
  g.runUsed = 1;
  ClearRecordArrays(kind);
  return 1;
}

// Works in two passes over the same cells. The first uses each cell as an atom counter, the second
// replaces the counter by the position of a run of that length; the fill then writes the ids.
// Atoms are also pushed to the cell records, whether in view or not.
void CountInView(uint8_t kind) {
  ClientRunGrid& g = *GridOf(kind);
  GridShape shape = ShapeOf(kind);
  // Counts the words needed: one for the empty run, one count word per occupied cell and one per
  // atom in view. Two cells with 2 and 1 atoms need 1 + 2 + 3 = 6.
  uint32_t total = 1;
  uint32_t stride = shape.rows;
  bool haveGrid = FitGrid(g, shape);
  if (g.cells) memset(g.cells, 0, (size_t)g.cellCount * sizeof(uint32_t));
  ClearRecordArrays(kind);
  uint16_t z = (uint16_t)WindowLevel();
  const ClientAtomTable& table = AtomTableOf(kind);
  // The records receive their ids in this order, so index 0 of a record is the highest id on that
  // map cell.
  for (uint32_t i : table.IdsDescending()) {
    const ClientAtom* atom = table[i];
    if (atom->x < 0) continue;
    // The unsigned 16-bit difference lets one comparison reject both sides: x 4 with origin 10
    // becomes 65530, which is past any grid column count below that.
    uint16_t dx = (uint16_t)(atom->x - shape.originX), dy = (uint16_t)(atom->y - shape.originY);
    if (haveGrid && dx < shape.cols && dy < shape.rows) {
      uint32_t& counter = g.cells[dx * stride + dy];
      if (counter == 0) total++;
      counter++;
      total++;
    }
    if (ClientCellRecord* r = ClientFindCellRecord((uint16_t)atom->x, (uint16_t)atom->y, z))
      (kind == kRunGridObjs ? r->objs : r->mobs).Push(i);
  }
  if (!ReserveRuns(g, total)) {
    ResetGrid(kind);
    return;
  }
  g.runs[0] = 0;
  uint32_t p = 1;
  if (haveGrid) {
    // Runs are laid out from the last row to the first and, within a row, from the last column to
    // the first. This order decides the positions in the list.
    for (int32_t row = (int32_t)shape.rows - 1; row >= 0; row--) {
      for (int32_t col = (int32_t)shape.cols - 1; col >= 0; col--) {
        uint32_t& counter = g.cells[(uint32_t)col * stride + (uint32_t)row];
        if (counter == 0) continue;
        // The count must be saved before the cell is overwritten with the run's position. With p
        // at 1 and 2 atoms, the cell becomes 1, word 1 becomes 2 and p moves to 4.
        uint32_t n = counter;
        counter = p;
        g.runs[p] = n;
        p += n + 1;
      }
    }
  }
  // Must be set before the fill, which uses it as the end of the list.
  g.runUsed = p;
  if (kind == kRunGridObjs) ClientFillObjRuns();
  else ClientFillMobRuns();
}

// The run of grid cell (x, y) in grid coordinates, checked against the grid and the run list;
// false when the cell has no usable run.
bool RunOf(uint8_t kind, uint32_t x, uint32_t y, uint32_t* start, uint32_t* count) {
  // An empty cell succeeds with start 0 and count 0. The start is the position of the count word,
  // so the first id is at start + 1.
  const ClientRunGrid& g = *GridOf(kind);
  GridShape shape = ShapeOf(kind);
  if (!g.cells || !g.runs || x >= shape.cols || y >= shape.rows) return false;
  // The shape is read from the map state at every call and may have changed since the cells were
  // laid out, so the index is checked against the real array too.
  if ((uint64_t)x * shape.rows + y >= g.cellCount) return false;
  uint32_t s = g.cells[x * shape.rows + y];
  if (s >= g.runUsed) return false;
  uint32_t n = g.runs[s];
  // Count words can be overwritten through ClientSetObjRun and ClientSetMobRun, so a length is not
  // believed until the whole run fits. The sum is 64-bit so that a huge count cannot wrap.
  if ((uint64_t)s + 1 + n > g.runUsed) return false;
  *start = s;
  *count = n;
  return true;
}

// Answers 0xFFFF for no atom. For a run of 3 at position 5, n = 0 reads word 6 in newer worlds and
// word 8 in old ones.
uint32_t RunEntry(uint8_t kind, uint32_t x, uint32_t y, uint32_t n) {
  const ClientRunGrid& g = *GridOf(kind);
  uint32_t start, count;
  if (!RunOf(kind, x, y, &start, &count) || n >= count) return 0xFFFF;
  // Runs of old worlds are read from the back.
  return setupVersion > 304 ? g.runs[start + 1 + n] : g.runs[start + count - n];
}

// Empties the slots, finds the chain heads, then walks each chain through nextInCell and writes
// its ids into the run of the head's cell. It relies on the layout already in the list and never
// changes a count word.
void FillRuns(uint8_t kind) {
  ClientRunGrid& g = *GridOf(kind);
  GridShape shape = ShapeOf(kind);
  // Every slot of every run empties.
  if (g.runs) {
    for (uint32_t p = 1; p < g.runUsed;) {
      uint32_t n = g.runs[p];
      if ((uint64_t)p + 1 + n > g.runUsed) break;
      for (uint32_t k = 0; k < n; k++) g.runs[p + 1 + k] = 0xFFFF;
      p += n + 1;
    }
  }
  const ClientAtomTable& table = AtomTableOf(kind);
  if (!g.runs || !g.cells || table.count == 0) return;
  // An atom named as next by another atom on its own cell is not the head of a chain (mark 1); an
  // atom written is marked 2, so that a cycle in the chain cannot hold the walk.
  static ClientIdMarks marks;
  marks.Reset(table);
  for (uint32_t i : table.Ids()) {
    const ClientAtom* a = table[i];
    // An atom naming itself would otherwise be marked as a follower, and no walk would start from
    // it.
    if (a->x < 0 || a->nextInCell == i) continue;
    const ClientAtom* next = table[a->nextInCell];
    if (next && next->x == a->x && next->y == a->y) *marks.Of(a->nextInCell) = 1;
  }
  for (uint32_t i : table.Ids()) {
    ClientAtom* head = table[i];
    // Either mark excludes the atom: 1 means a chain reaches it, 2 means it has been written
    // already.
    if (head->x < 0 || *marks.Of(i)) continue;
    uint32_t start, slots;
    uint16_t dx = (uint16_t)(head->x - shape.originX), dy = (uint16_t)(head->y - shape.originY);
    if (!RunOf(kind, dx, dy, &start, &slots) || slots == 0) continue;
    // Several chains may share a cell. If the first filled 2 slots, the next one starts at the
    // third instead of overwriting them.
    uint32_t used = 0;
    while (used < slots && g.runs[start + 1 + used] != 0xFFFF) used++;
    bool reported = false;
    uint32_t id = i;
    ClientAtom* a = head;
    while (a) {
      *marks.Of(id) = 2;
      if (used < slots) {
        g.runs[start + 1 + used++] = id;
      } else if (!reported) {
        if (kind == kRunGridObjs) DebugPrintf("Warning: Obj map overflow (%hu) (sometimes expected)\n", (unsigned short)slots);
        else DebugPrintf("Warning: Mob map overflow (%hu) (sometimes expected)\n", (unsigned short)slots);
        reported = true;
      }
      uint32_t nextId = a->nextInCell;
      ClientAtom* next = table[nextId];
      // A link is followed only while it stays on the head's cell; a stale one could lead into
      // another cell's chain.
      if (!next || *marks.Of(nextId) == 2 || next->x != head->x || next->y != head->y) break;
      a = next;
      id = nextId;
    }
  }
  // A run left with empty slots means the server's picture of the cell changed under us.
  for (uint32_t p = 1; p < g.runUsed;) {
    uint32_t n = g.runs[p];
    if ((uint64_t)p + 1 + n > g.runUsed) break;
    for (uint32_t k = 0; k < n; k++) {
      if (g.runs[p + 1 + k] == 0xFFFF) {
        ClientMapChanged = 1;
        return;
      }
    }
    p += n + 1;
  }
}

// Every atom of the table off the map, facing south.
void TakeOffTheMap(ClientAtomTable& table) {
  // Setting x to -1 is what takes an atom out: the counting and the filling both skip a negative
  // x.
  for (uint32_t i : table.Ids()) {
    ClientAtom* a = table[i];
    a->x = -1;
    a->dir = a->shownDir = a->glideDir = 2;
  }
}

}  // namespace

void ClientCountObjsInView() { CountInView(kRunGridObjs); }
void ClientCountMobsInView() { CountInView(kRunGridMobs); }

// With a position, only the grid is emptied and the next free word is handed back for appending
// runs. Without one, the origin is cleared and the objs leave the map as well.
void ClientResetObjGrid(uint32_t* position) {
  uint32_t local;
  *(position ? position : &local) = ResetGrid(kRunGridObjs);
  if (position) return;
  ClientFarAtomCountdown = 1;
  ClientMap.objGridX = ClientMap.objGridY = 0;
  TakeOffTheMap(ClientObjTable);
}

void ClientResetMobGrid(uint32_t* position) {
  uint32_t local;
  *(position ? position : &local) = ResetGrid(kRunGridMobs);
  if (position) return;
  ClientFarAtomCountdown = 1;
  ClientMap.mobGridX = ClientMap.mobGridY = 0;
  TakeOffTheMap(ClientMobTable);
  ClientMap.eyeX = ClientMap.eyeY = ClientMap.viewCenterX = ClientMap.viewCenterY = -1;
}

// The cells are left alone. Positions they still hold are harmless to lookups, because RunOf
// rejects those at or past runUsed, now 1.
void ClientRunGridInit(uint8_t kind) {
  ClientRunGrid* g = GridOf(kind);
  if (!g) return;
  if (!g->runs && !ReserveRuns(*g, 10)) return;
  g->runs[0] = 0;
  g->runUsed = 1;
}

// Writes a run of n empty slots at the position, which then moves onto the first slot, not past
// the run. Position 0 on return means that the list could not grow.
void ClientRunGridAppend(uint8_t kind, uint32_t n, uint32_t* position) {
  ClientRunGrid* g = GridOf(kind);
  if (!g) return;
  uint64_t need = (uint64_t)*position + n + 1;
  // Growth leaves room to spare: with capacity 10, position 8 and n = 4, 13 words are needed and
  // 24 are reserved.
  if (need > g->runCapacity && !ReserveRuns(*g, (uint64_t)g->runCapacity + n + 10 > need ? (uint64_t)g->runCapacity + n + 10 : need)) {
    *position = 0;
    return;
  }
  g->runs[*position] = n;
  for (uint32_t k = 0; k < n; k++) g->runs[*position + 1 + k] = 0xFFFF;
  // Only raised, so writing a run again near the start does not cut off those behind it.
  if (need > g->runUsed) g->runUsed = (uint32_t)need;
  *position += 1;
}

void ClientRunGridFree(uint8_t kind) {
  ClientRunGrid* g = GridOf(kind);
  if (!g) return;
  free(g->runs);
  g->runs = nullptr;
  g->runCapacity = 0;
  g->runUsed = 0;
}

void ClientFillMobRuns() { FillRuns(kRunGridMobs); }
void ClientFillObjRuns() { FillRuns(kRunGridObjs); }

// Takes grid coordinates, border included; ClientObjIdAt takes map coordinates.
uint32_t ClientObjAt(uint16_t x, uint16_t y, uint32_t n) { return RunEntry(kRunGridObjs, x, y, n); }
uint32_t ClientMobAt(uint16_t x, uint16_t y, uint32_t n) { return RunEntry(kRunGridMobs, x, y, n); }

uint32_t ClientMobCountAt(uint16_t x, uint16_t y) {
  uint32_t start, count;
  return RunOf(kRunGridMobs, x, y, &start, &count) ? count : 0;
}

// Can reach any used word, count words included; positions outside the used part are ignored.
void ClientSetObjRun(uint32_t value, uint32_t position) {
  if (ClientObjGrid.runs && position < ClientObjGrid.runUsed) ClientObjGrid.runs[position] = value;
}

void ClientSetMobRun(uint32_t value, uint32_t position) {
  if (ClientMobGrid.runs && position < ClientMobGrid.runUsed) ClientMobGrid.runs[position] = value;
}

// Takes map coordinates, unlike ClientMobCountAt. The start handed back is the count word's
// position, or 0 when there is no run.
uint32_t ClientObjCountAt(int16_t x, int16_t y, uint32_t* start) {
  uint32_t s = 0, count = 0;
  GridShape shape = ShapeOf(kRunGridObjs);
  if (!RunOf(kRunGridObjs, (uint16_t)(x - shape.originX), (uint16_t)(y - shape.originY), &s, &count)) s = count = 0;
  if (start) *start = s;
  return count;
}

namespace {

uint32_t IdAt(uint8_t kind, int16_t x, int16_t y, uint32_t n) {
  GridShape shape = ShapeOf(kind);
  uint16_t gx = (uint16_t)(x - shape.originX), gy = (uint16_t)(y - shape.originY);
  // Inside the view the grid's answer is final, even when it is 0xFFFF; the cell records serve
  // only cells outside it or a grid without cells.
  if (GridOf(kind)->cells && gx < shape.cols && gy < shape.rows) return RunEntry(kind, gx, gy, n);
  const ClientCellRecord* r = ClientFindCellRecord((uint16_t)x, (uint16_t)y, (uint16_t)WindowLevel());
  if (!r) return 0xFFFF;
  const WideInlineArray<uint32_t>& ids = kind == kRunGridObjs ? r->objs : r->mobs;
  return n < ids.size ? ids[n] : 0xFFFF;
}

}  // namespace

uint32_t ClientObjIdAt(int16_t x, int16_t y, uint32_t n) { return IdAt(kRunGridObjs, x, y, n); }
uint32_t ClientMobIdAt(int16_t x, int16_t y, uint32_t n) { return IdAt(kRunGridMobs, x, y, n); }
