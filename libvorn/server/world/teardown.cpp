/*
 * Handles the two operations that touch the whole map or world: freeing a loaded world and
 * changing the map's size. FreeWorld drops the references that things hold while the tables still
 * exist, then frees the tables. ResizeMap first secures the new cell array, drops the turfs that
 * fall outside, renumbers what refers to turfs, moves the per-turf lists over and fills the new
 * cells last. Its order matters because dropping and filling run world code, while the steps
 * between them work on old cell numbers.
 */
#include "libvorn/server/world/teardown.h"

#include "libvorn/builder/value.h"
#include <new>
#include <vector>

#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/world/sessioncalls.h"
#include "libvorn/server/world/changestamp.h"
#include "libvorn/server/world/creation.h"
#include "libvorn/server/world/rscbatch.h"
#include "libvorn/server/world/deletion.h"
#include "libvorn/server/world/mapcells.h"
#include "libvorn/utils/worldrsc.h"
#include "libvorn/server/world/loader.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/server/world/worldcheck.h"

namespace {

// Heap objects live outside the tables: their references go before the holders are freed.
void ReleaseHeapObject(Value* v) {
  if (v->type != kValHeapObject) return;
  // The slot is emptied before the reference goes, so nothing reached through the release finds
  // the old Value there. The same pattern is used for the other holders in FreeWorld.
  Value held = *v;
  *v = kNullValue;
  DecRefCount(held);
}

}  // namespace

void FreeWorld() {
  FreeResourceBatches();
  ResetWorldChecks();
  WorldTables& w = World();
  Value params = Loader().params;
  Loader().params = kNullValue;
  DecRefCount(params);
  WalkAllValues(ReleaseHeapObject, nullptr, 0);
  for (VarValueRecord& g : w.varValues) {
    Value held = g.value;
    g.value = kNullValue;
    DecRefCount(held);
  }
  std::vector<Value> globals;
  // Swapped into a local first: WorldGlobals is already empty while the references drop.
  globals.swap(WorldGlobals);
  for (Value& g : globals) DecRefCount(g);
  if (w.gameState) SetGameState(0, false);
  // Comes after the DecRefCount calls above, which may still need the strings and records that
  // their Values name.
  FreeStringTable();
  FreeLoaderState();
  FreeWorldTables();
}

namespace {

// The sides are stored as int16_t, whose largest value this is.
constexpr uint32_t kMaxSide = 32767;
constexpr uint64_t kMaxCells = 0x7FFFFFFF;

void FreeVarList(VarNode* v) {
  while (v) {
    // The link and the value are taken out before the node is deleted, and the reference drops
    // last. Callers unhook the list from its table first, since a release may lead to other code.
    VarNode* next = v->next;
    Value held = v->value;
    delete v;
    DecRefCount(held);
    v = next;
  }
}

// Drops the turf of a cell outside the new size: its Del, its contents, its vars, the clients'
// views. Still in the old numbering.
void DropTurf(uint32_t cell) {
  Value turf = MakeTurfValue(cell);
  MapCellRecord* r = GetMapCell(cell);
  if (r && r->turfType != 0xFFFF) DecRefCount(CallProcByName(kNullValue, 0x12, 4, turf, nullptr, 0, nullptr, nullptr));
  EmptyContainer(turf);
  // Looked up only now, because Del and the emptying of the contents may have changed the vars.
  if (VarNode** vars = TurfVarsOf(cell, false)) {
    VarNode* chain = *vars;
    *vars = nullptr;
    FreeVarList(chain);
  }
  RefreshClientsSeeingTurf(cell);
}

// A new cell: the world's default area (made, with its New, when there is none), then its
// default turf, whose New gets the turf as its first argument.
void FillNewCell(uint32_t cell) {
  WorldResources* rec = EnsureWorldResources();
  if (!rec) return;
  Value turf = MakeTurfValue(cell);
  if (GetObjectType(rec->area)) PlaceAreaAt(kNullValue, rec->area, turf);
  if (GetObjectType(rec->turf)) DecRefCount(NewInstance(kNullValue, kValTurfType, rec->turf, 0xFFFF, &turf, 1));
}

// Renumbers the turf references kept in record fields. A field must be remapped once per resize: a
// second pass would take the new number for an old one.
void RemapLocs() {
  WorldTables& w = World();
  for (uint32_t i = 0; i < w.objs.Count(); ++i)
    if (ObjRecord* o = GetObj(i)) RemapTurfValue(&o->loc);
  for (uint32_t i = 0; i < w.mobs.Count(); ++i)
    if (MobRecord* m = GetMob(i)) RemapTurfValue(&m->loc);
  for (uint32_t i = 0; i < w.images.Count(); ++i)
    if (ImageRecord* im = GetImage(i)) RemapTurfValue(&im->loc);
  for (uint32_t i = 0; i < w.areas.Count(); ++i)
    if (AreaRecord* a = GetArea(i)) {
      // firstTurf may hold an old cell number, so it is cleared together with flag bit 0 instead
      // of being remapped.
      a->flags &= (uint8_t)~1u;
      a->firstTurf = kNullValue;
    }
  for (PlacedInstance& p : w.instances) RemapTurfValue(&p.turf);
}

}  // namespace

void ResizeMap(uint16_t width, uint16_t height, uint16_t depth) {
  WorldTables& w = World();
  int oldX = w.maxx, oldY = w.maxy, oldZ = w.maxz;
  if (width == oldX && height == oldY && depth == oldZ) return;
  // Multiplied in 64 bits, since three sides of 65535 give about 2.8e14, far past 32 bits.
  uint64_t cells = (uint64_t)width * height * depth;
  std::vector<uint16_t> next;
  bool fits = width <= kMaxSide && height <= kMaxSide && depth <= kMaxSide && cells <= kMaxCells;
  // The array is obtained before anything is changed, so a failure can return with the map as it
  // was.
  if (fits) {
    try {
      next.resize(cells);
    } catch (const std::bad_alloc&) {
      fits = false;
    }
  }
  if (!fits) {
    ServerPrintf("Insufficient memory to resize map to (%hu,%hu,%hu)!\n", width, height, depth);
    return;
  }
  MapCellRecord empty;
  uint16_t emptyIndex = FindOrAddCellRecord(empty);
  if (emptyIndex != 0xFFFF && emptyIndex < w.cellRecords.size() && w.cellRecords[emptyIndex])
    w.cellRecords[emptyIndex]->mapLoad = 1;
  // New cells start on the blank record; the kept ones get their old record index below, before
  // the arrays are swapped.
  std::fill(next.begin(), next.end(), emptyIndex);

  // Old cells in index order: kept ones copied, the others dropped (world code runs here).
  for (int z = 0; z < oldZ; ++z)
    for (int y = 0; y < oldY; ++y)
      for (int x = 0; x < oldX; ++x) {
        uint32_t cell = (uint32_t)x + (uint32_t)oldX * ((uint32_t)y + (uint32_t)oldY * (uint32_t)z);
        if (x < width && y < height && z < depth) continue;
        if (cell < w.cells) DropTurf(cell);
      }
  // The drops may have run anything; the kept cells' records are read now.
  for (int z = 0; z < oldZ && z < depth; ++z)
    for (int y = 0; y < oldY && y < height; ++y)
      for (int x = 0; x < oldX && x < width; ++x) {
        uint32_t cell = (uint32_t)x + (uint32_t)oldX * ((uint32_t)y + (uint32_t)oldY * (uint32_t)z);
        if (cell < w.cellIndex.size())
          next[(size_t)x + (size_t)width * ((size_t)y + (size_t)height * (size_t)z)] = w.cellIndex[cell];
      }
  // RemapTurfValue receives just a Value, so the target size is set beforehand, while the world's
  // own size fields are still the old ones.
  SetMapResizeTarget((int16_t)width, (int16_t)height, (int16_t)depth);
  // A cell number is x + width * (y + height * z), without the depth. Adding levels alone leaves
  // the old numbers valid, and the walk is skipped.
  if (width != oldX || height != oldY || depth < oldZ) {
    WalkAllValues(RemapTurfValue, nullptr, 0);
    RemapLocs();
  }

  // The turf tables' entries, taken out before the tables are rebuilt for the new size.
  TurfTables& t = Turfs();
  std::vector<TurfNode*> nodes;
  std::vector<TurfVarNode*> vars;
  for (TurfNode*& head : t.contents)
    while (TurfNode* n = head) {
      head = n->next;
      nodes.push_back(n);
    }
  for (TurfVarNode*& head : t.vars)
    while (TurfVarNode* n = head) {
      head = n->next;
      vars.push_back(n);
    }
  NoteCellsMayFree();
  w.maxx = (int16_t)width;
  w.maxy = (int16_t)height;
  w.maxz = (int16_t)depth;
  w.cells = (uint32_t)cells;
  w.cellIndex.swap(next);
  InitTurfTable();
  // Turns an old cell number into the new one, false when the cell is gone. From 10x10 to 20x15,
  // cell 123 is x 3, y 2, z 1 and becomes 3 + 20 * (2 + 15 * 1) = 343.
  auto newIndex = [&](uint32_t cell, uint32_t* out) {
    int x = (int)(cell % (uint32_t)oldX), y = (int)(cell / (uint32_t)oldX % (uint32_t)oldY);
    int z = (int)(cell / ((uint32_t)oldX * (uint32_t)oldY));
    if (x >= width || y >= height || z >= depth) return false;
    *out = (uint32_t)x + (uint32_t)width * ((uint32_t)y + (uint32_t)height * (uint32_t)z);
    return true;
  };
  for (TurfNode* n : nodes) {
    uint32_t cell;
    bool kept = (n->firstObj != 0xFFFF || n->firstMob != 0xFFFF) && newIndex(n->cell, &cell);
    if (kept) {
      if (TurfNode* fresh = TurfNodeOf(cell)) {
        // Only the heads of the two content chains move to the new node; the overlap list is freed
        // below with the old node.
        fresh->firstObj = n->firstObj;
        fresh->firstMob = n->firstMob;
      }
    }
    if (n->overlap) free(n->overlap->items);
    delete n->overlap;
    delete n;
  }
  for (TurfVarNode* n : vars) {
    uint32_t cell;
    if (n->vars && newIndex(n->cell, &cell)) {
      if (VarNode** head = TurfVarsOf(cell, true)) {
        *head = n->vars;
        // Ownership has passed to the new table, so the FreeVarList below must find nothing here.
        n->vars = nullptr;
      }
    }
    FreeVarList(n->vars);
    delete n;
  }

  // New cells: the default area and turf.
  for (int z = 0; z < depth; ++z)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (x >= oldX || y >= oldY || z >= oldZ)
          FillNewCell((uint32_t)x + (uint32_t)width * ((uint32_t)y + (uint32_t)height * (uint32_t)z));
  UpdateAllClientVerbs();
  SendViewGeometryToAll();
}
