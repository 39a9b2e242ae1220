/*
 * Holds the running world's records in process-wide tables and does the low-level work on them:
 * storing and freeing things by id, turning cell indexes into coordinates, keeping contents chains
 * and starting Del. Callers reach the tables through World(), and things link to one another by
 * id, with 0xFFFF standing for none. A turf has no record of its own: a shared cell record holds
 * its plain part, while its contents, overlaps and variables sit in hashed side tables reached
 * through Turfs(). Those side tables answer none until InitTurfTable has run, and that needs the
 * map's cell count set first. FreeWorldTables brings the tables back to the empty state.
 */
#include "libvorn/server/world/wtables.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>

#include "libvorn/builder/compilestate.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/world/sessioncalls.h"
#include "libvorn/server/world/changestamp.h"
#include "libvorn/server/world/deletion.h"
#include "libvorn/server/world/instancevars.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/mapcells.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/typepaths.h"
#include "libvorn/server/world/typequeries.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/limitreport.h"

uint8_t MapFlags = 0xFF;
uint32_t WorldTick = 0;
std::vector<Value> WorldGlobals;

namespace {
// An owned copy of the path; null means no world is loaded, which is what WorldLoaded tests.
std::string* loadedPath = nullptr;

// Frees the nodes only: the values in them are dropped without lowering their counts, so this
// suits a teardown in which the things referred to go as well.
void FreeVarChain(VarNode* v) {
  while (v) {
    VarNode* next = v->next;
    delete v;
    v = next;
  }
}

// Hands each occupied slot to freeOne, then resets the table. The slots keep their stale pointers
// until that reset, so freeOne must not look up other records of the same table.
template <class R, class F>
void FreeAll(SlotTable<R>& table, F&& freeOne) {
  for (uint32_t i = 0, n = table.Count(); i < n; ++i)
    if (R* r = table.Get(i)) freeOne(r, i);
  table.Reset();
}
}  // namespace

WorldTables* wtables_detail::Tables = nullptr;

WorldTables& wtables_detail::MakeTables() {
  // The lambda runs once, on the first call. Marks are enabled for just the three tables whose
  // slots are emptied through RemoveMarked and filled with marked set.
  static WorldTables* tables = [] {
    auto* t = new WorldTables;
    t->mobs.EnableMarks();
    t->objs.EnableMarks();
    t->images.EnableMarks();
    return t;
  }();
  // Publishing the pointer lets the inline World() skip this function from then on.
  Tables = tables;
  return *tables;
}

const char* LoadedWorldPath() { return loadedPath ? loadedPath->c_str() : nullptr; }

void SetLoadedWorldPath(const char* path) {
  delete loadedPath;
  loadedPath = path ? new std::string(path) : nullptr;
}

// The two arrays are malloc memory and the record comes from new, so each needs its own way of
// freeing. Null is accepted.
void FreeIdArrayRecordMem(IdArrayRecord* r) {
  if (!r) return;
  free(r->elements);
  free(r->ids);
  delete r;
}

namespace {

// Mobs by the ckey they were given: a superset of the holders, kept by NoteMobCkey; a mob that
// no longer holds the key is dropped when a lookup meets it.
std::unordered_map<uint32_t, std::set<uint32_t>>& MobsByCkey() {
  static std::unordered_map<uint32_t, std::set<uint32_t>> index;
  return index;
}

}  // namespace

void FreeWorldTables() {
  NoteCellsMayFree();
  MobsByCkey().clear();
  WorldTables& w = World();
  FreeTypePathCache();
  FreeDeclaredVarIndex();
  FreeTurfTables();
  FreeAll(w.mobs, [](MobRecord* r, uint32_t) {
    FreeVarChain(r->vars);
    for (auto& l : r->idLists) IdListFree(&l);
    IdListFree(&r->images);
    delete r;
  });
  FreeAll(w.objs, [](ObjRecord* r, uint32_t) {
    FreeVarChain(r->vars);
    IdListFree(&r->images);
    delete r;
  });
  FreeAll(w.areas, [](AreaRecord* r, uint32_t) {
    FreeVarChain(r->vars);
    delete r;
  });
  FreeAll(w.datums, [](DatumRecord* r, uint32_t) {
    FreeVarChain(r->vars);
    delete r;
  });
  FreeAll(w.images, [](ImageRecord* r, uint32_t) {
    FreeVarChain(r->vars);
    delete r;
  });
  // Lists go as the vars above do, their values' references with them: a list's release would
  // reach lists that hold one another, or that went before it in id order.
  FreeAll(w.lists, [](ListRecord* r, uint32_t) {
    free(r->items);
    FreeListAssoc(r, true);
    delete r;
  });
  // Frees the arrays whatever their counts are and whether the loader or running code made them;
  // ReleaseIdArray would keep the ones below firstRuntimeIdArray.
  FreeAll(w.idArrays, [](IdArrayRecord* r, uint32_t) { FreeIdArrayRecordMem(r); });
  ClearIdArrayIndex();
  w.firstRuntimeIdArray = 0;
  // Empty slots are null here, and deleting null does nothing.
  for (SavefileBufRecord* r : w.savefileBufs) delete r;
  w.savefileBufs.clear();
  for (ProcRecord* p : w.procs) delete p;
  w.procs.clear();
  w.objectTypes.clear();
  w.typeAppearance.clear();
  w.mobTypes.clear();
  w.varValues.clear();
  WorldGlobals.clear();
  w.argProcs.clear();
  w.mapPops.clear();
  w.instances.clear();
  w.typeProcs.clear();
  ProtoMemRelease();
  // With the sizes and the cell count at 0, TurfAt answers null and GetMapCell answers none for
  // every index, so no lookup reaches the records deleted next.
  w.maxx = w.maxy = w.maxz = 0;
  w.cells = 0;
  for (MapCellRecord* r : w.cellRecords) delete r;
  w.cellRecords.clear();
  ResetCellRecordIndex();
  w.cellIndex.clear();
  w.serialCounter = 0;
  w.gameState = 0;
  FreeProcProfiles();
  SetWorldFileVersion(kCompiledWorldVersion);
  FreeStringTable();
}

// Both sizes fall back to 32 while there is no world context.
uint16_t TileWidth() { return WorldCtx() ? WorldCtx()->iconWidth : 32; }
uint16_t TileHeight() { return WorldCtx() ? WorldCtx()->mapTileHeight : 32; }

SavefileBufRecord* GetSavefileBuf(uint32_t id) {
  auto& b = World().savefileBufs;
  return id < b.size() ? b[id] : nullptr;
}
MobTypeRecord* GetMobType(uint32_t id) {
  auto& t = World().mobTypes;
  return id < t.size() ? &t[id] : nullptr;
}
ReducedMapPop* GetMapPop(uint32_t id) {
  auto& t = World().mapPops;
  return id < t.size() ? &t[id] : nullptr;
}

// The answer 0xFFFF covers both the end of the chain and an id with no record, so a walk stops at
// either.
uint32_t NextObj(uint32_t id) {
  ObjRecord* r = GetObj(id);
  return r ? r->next : 0xFFFF;
}
uint32_t NextMob(uint32_t id) {
  MobRecord* r = GetMob(id);
  return r ? r->next : 0xFFFF;
}
// Gives the place where the link is stored, so a caller can unlink or insert behind this obj by
// writing through it. It points into the record and is good only while that record lives.
uint32_t* ObjNextLink(uint32_t id) {
  ObjRecord* r = GetObj(id);
  return r ? &r->next : nullptr;
}
uint32_t* MobNextLink(uint32_t id) {
  MobRecord* r = GetMob(id);
  return r ? &r->next : nullptr;
}
uint32_t AreaAppearance(uint32_t id) {
  AreaRecord* r = GetArea(id);
  return r ? r->appearance : 0xFFFF;
}
uint32_t MobAppearance(uint32_t id) {
  MobRecord* r = GetMob(id);
  return r ? r->appearance : 0xFFFF;
}
uint32_t ObjAppearance(uint32_t id) {
  ObjRecord* r = GetObj(id);
  return r ? r->appearance : 0xFFFF;
}

// Adds the mob under its present key and leaves any entry under an earlier key in place;
// FindMobByCkey sorts that out later. Repeating the call is harmless because the ids form a set.
void NoteMobCkey(uint32_t mob) {
  if (const MobRecord* m = GetMob(mob); m && m->ckey != 0xFFFF) MobsByCkey()[m->ckey].insert(mob);
}

// The set is ordered, so the first id that still holds the key is the lowest. With ids 3, 7 and 9
// where mob 3 has since changed its key, 3 is erased, 7 is returned and 9 is not looked at. Stale
// ids above the found one stay until a later lookup reaches them.
uint32_t FindMobByCkey(uint32_t ckey) {
  if (ckey == 0xFFFF) return 0xFFFF;
  uint32_t found = 0xFFFF;
  auto& index = MobsByCkey();
  if (auto it = index.find(ckey); it != index.end()) {
    std::set<uint32_t>& ids = it->second;
    for (auto id = ids.begin(); id != ids.end() && found == 0xFFFF;) {
      const MobRecord* m = GetMob(*id);
      if (m && m->ckey == ckey) found = *id;
      else id = ids.erase(id);
    }
    // Removes the key itself once its last id proved stale, so that keys no longer in use do not
    // pile up.
    if (ids.empty()) index.erase(it);
  }
#ifndef NDEBUG
  // Debug builds repeat the search over the whole table. The assert fires when a mob was given a
  // ckey without a NoteMobCkey call after it.
  uint32_t walked = 0xFFFF;
  auto& mobs = World().mobs;
  for (uint32_t i = 0, n = mobs.Count(); i < n && walked == 0xFFFF; ++i)
    if (MobRecord* m = mobs.Get(i); m && m->ckey == ckey) walked = i;
  assert(found == walked);
#endif
  return found;
}

uint32_t FindAreaByType(uint16_t type) {
  auto& areas = World().areas;
  for (uint32_t i = 0, n = areas.Count(); i < n; ++i)
    if (AreaRecord* a = areas.Get(i); a && a->type == type) return i;
  return 0xFFFF;
}

// Looks for v's mob id in the group list of mob, so the relation runs one way: being in mob's
// group says nothing about the reverse.
bool MobInGroup(const Value& v, uint32_t mob) {
  MobRecord* m = GetMob(mob);
  if (!m || v.type != kValMob) return false;
  return IntListContains(m->idLists[0], v.data);
}

// ---- geometry ----

bool TurfCoords(const Value& v, int* x, int* y, int* z) {
  WorldTables& w = World();
  *x = *y = *z = 0;
  // The outputs are already 0 when this fails, so callers must go by the result: 0,0,0 is also a
  // real turf. The size tests keep the divisions below from dividing by zero.
  if (v.type != kValTurf || v.data >= w.cells || w.maxx <= 0 || w.maxy <= 0) return false;
  // Undoes index = x + maxx * (y + maxy * z). With maxx 10 and maxy 5, index 73 gives x = 3 and
  // leaves 7, which gives y = 2 and z = 1.
  uint32_t i = v.data;
  *x = (int)(i % (uint32_t)w.maxx);
  i /= (uint32_t)w.maxx;
  *y = (int)(i % (uint32_t)w.maxy);
  *z = (int)(i / (uint32_t)w.maxy);
  return true;
}

// Coordinates count from 0, so -1 can stand for a value that is no turf of the map.
int TurfX(const Value& v) {
  int x, y, z;
  return TurfCoords(v, &x, &y, &z) ? x : -1;
}
int TurfY(const Value& v) {
  int x, y, z;
  return TurfCoords(v, &x, &y, &z) ? y : -1;
}
int TurfZ(const Value& v) {
  int x, y, z;
  return TurfCoords(v, &x, &y, &z) ? z : -1;
}

// The checked way from coordinates to a turf: each must be below its size, and anything outside
// gives null. On a map with maxx 10, x runs from 0 to 9.
Value TurfAt(uint16_t x, uint16_t y, uint16_t z) {
  WorldTables& w = World();
  if (x >= (uint16_t)w.maxx || y >= (uint16_t)w.maxy || z >= (uint16_t)w.maxz) return kNullValue;
  return TurfIndexOf(x, y, z);
}

// Does no range check, so the caller must know the coordinates are on the map or test the result
// with TurfIndexValid. The products are taken in 64 bits and only the final index is cut to 32.
Value TurfIndexOf(uint16_t x, uint16_t y, uint16_t z) {
  WorldTables& w = World();
  uint64_t i = x + (uint64_t)(uint16_t)w.maxx * (y + (uint64_t)(uint16_t)w.maxy * z);
  return MakeTurfValue((uint32_t)i);
}

// Only turf values can fail; a value of any other type passes, whatever its data.
bool TurfIndexValid(const Value& v) { return v.type != kValTurf || v.data < World().cells; }

MapCellRecord* GetMapCell(uint32_t index) {
  WorldTables& w = World();
  // Both limits are tested because the cell count and the index vector are separate fields and
  // need not agree at every moment.
  if (index >= w.cells || index >= w.cellIndex.size()) return nullptr;
  uint16_t r = w.cellIndex[index];
  // A cell without a record holds 0xFFFF, and as that is never a record index, the size test turns
  // it away too.
  return r < w.cellRecords.size() ? w.cellRecords[r] : nullptr;
}

MapCellRecord* GetTurfCell(const Value& v) { return v.type == kValTurf ? GetMapCell(v.data) : nullptr; }

void AreaFirstTurf(uint32_t area) {
  AreaRecord* a = GetArea(area);
  // Bit 0 makes the scan a one-time cost. Code that changes which cells belong to the area must
  // clear the bit, or the remembered turf stays.
  if (!a || (a->flags & 1)) return;
  a->firstTurf = kNullValue;
  // Cells are tried in index order, so the result is the area's turf with the lowest z, then the
  // lowest y, then the lowest x.
  for (uint32_t i = 0, n = World().cells; i < n; ++i)
    if (MapCellRecord* c = GetMapCell(i); c && c->area == area) {
      a->firstTurf = MakeTurfValue(i);
      break;
    }
  a->flags |= 1;
}

uint32_t TurfAppearance(const Value& v) {
  MapCellRecord* c = GetTurfCell(v);
  return c ? c->appearance : 0xFFFF;
}

uint32_t AreaOfLoc(uint8_t code, uint32_t id) {
  // An area's id comes back as it is, without a check that such an area exists.
  if (code == kValArea) return id;
  MapCellRecord* c = code == kValTurf ? GetMapCell(id) : nullptr;
  return c ? c->area : 0xFFFF;
}

uint32_t TurfTypeOfLoc(uint8_t code, uint32_t id) {
  MapCellRecord* c = code == kValTurf ? GetMapCell(id) : nullptr;
  return c ? c->turfType : 0xFFFF;
}

Value GetTrueLoc(uint8_t code, uint32_t data) {
  // The views of a thing's verbs, contents, overlays and underlays carry the id of the thing
  // itself, so finding the owner only means changing the type code.
  switch (code) {
    case kValTurf: case kValObj: case kValMob: case kValArea: case kValImage:
      return Value{code, {0, 0, 0}, data};
    case kValClient: case kValClientVerbs:
      // A client id is cut to 16 bits, the width of the client index that a mob record keeps.
      return Value{kValClient, {0, 0, 0}, (uint16_t)data};
    case kValMobVerbs: case kValMobContents: case kValMobOverlays: case kValMobUnderlays:
      return Value{kValMob, {0, 0, 0}, data};
    case kValObjVerbs: case kValObjContents: case kValObjOverlays: case kValObjUnderlays:
      return Value{kValObj, {0, 0, 0}, data};
    case kValTurfVerbs: case kValTurfContents: case kValTurfOverlays: case kValTurfUnderlays:
      return MakeTurfValue(data);
    case kValAreaVerbs: case kValAreaContents: case kValAreaOverlays: case kValAreaUnderlays:
      return Value{kValArea, {0, 0, 0}, data};
    case kValImageOverlays: case kValImageUnderlays: case kValImageVerbs:
      return Value{kValImage, {0, 0, 0}, data};
    default:
      BugPrintf("Unexpected type in GetTrueLoc() (%hu)\n", (unsigned short)code);
      return Value{code, {0, 0, 0}, data};
  }
}

// ---- lists, id arrays, savefile buffers ----

ListRecord* NewListRecord() { return new (std::nothrow) ListRecord; }

// Shrinking does not release the values cut off, so the caller must have dealt with their
// references first.
void ResizeList(ListRecord* list, uint32_t n) {
  if (n == 0) {
    free(list->items);
    list->items = nullptr;
    list->count = list->capacity = 0;
    return;
  }
  // With capacity 100, a new count from 25 to 99 keeps the buffer; 24 reallocates it down to 24
  // places, and 100 or more also goes through realloc.
  if (n < list->capacity && n >= list->capacity / 4) {
    // Slots past the count hold nothing: a growth within the capacity gives nulls.
    for (uint32_t i = list->count; i < n; ++i) list->items[i] = kNullValue;
    list->count = n;
    return;
  }
  // The result goes into a local first, because a failed realloc leaves the old block valid and
  // the list must go on pointing at it.
  auto* items = WorldAllocRefused() ? nullptr : (Value*)realloc(list->items, (size_t)n * sizeof(Value));
  if (!items) {
    ReportOutOfMemory();
    return;
  }
  for (uint32_t i = list->count; i < n; ++i) items[i] = kNullValue;
  list->items = items;
  list->capacity = n;
  list->count = n;
}

void ReleaseIdArray(uint32_t id) {
  WorldTables& w = World();
  IdArrayRecord* r = w.idArrays.Get(id);
  if (!r) return;
  // Arrays below firstRuntimeIdArray stay in the table even when their count falls to 0; only
  // those made at run time are freed.
  if (--r->references <= 0 && id >= w.firstRuntimeIdArray) {
    w.idArrays.Clear(id);
    // ForgetIdArray is given the record, so it has to run before the memory is freed.
    ForgetIdArray(id, r);
    FreeIdArrayRecordMem(r);
  }
}

void AddIdArrayRef(uint32_t id) {
  if (IdArrayRecord* r = GetIdArray(id)) ++r->references;
}

uint32_t AllocateSavefileBuf(uint16_t savefile, uint32_t path) {
  auto& b = World().savefileBufs;
  uint32_t freeSlot = 0xFFFFFFFF;
  // The search runs over the whole table even after a free slot turned up, since the pair may
  // already have a buffer further on and must not get a second one.
  for (uint32_t i = 0; i < b.size(); ++i) {
    if (!b[i]) {
      // Index 0xFFFF is passed over because that number is the failure answer.
      if (freeSlot == 0xFFFFFFFF && i != 0xFFFF) freeSlot = i;
    } else if (b[i]->savefile == savefile && b[i]->path == path) {
      return i;
    }
  }
  if (freeSlot == 0xFFFFFFFF) {
    if (b.size() >= 0xFFFFFFF0u || WorldAllocRefused()) {
      BugPrintf("Out of memory in AllocateSavefileBuf(%u,%u).\n", (unsigned)savefile, (unsigned)path);
      return 0xFFFF;
    }
    size_t old = b.size();
    try {
      // Growing adds 16 empty slots and uses the first. From an empty table the sizes are 0, 16,
      // 32 and so on, so the new slot's index is never 0xFFFF by this route.
      b.resize(old + 16, nullptr);
    } catch (const std::bad_alloc&) {
      BugPrintf("Out of memory in AllocateSavefileBuf(%u,%u).\n", (unsigned)savefile, (unsigned)path);
      return 0xFFFF;
    }
    freeSlot = (uint32_t)old;
  }
  // A new buffer starts with a count of 0, and finding an existing one does not raise its count,
  // so taking the reference is left to the caller.
  auto* r = new (std::nothrow) SavefileBufRecord{savefile, path, 0};
  if (!r) {
    BugPrintf("Out of memory in AllocateSavefileBuf(%u,%u).\n", (unsigned)savefile, (unsigned)path);
    return 0xFFFF;
  }
  b[freeSlot] = r;
  return freeSlot;
}

Value NewSavefileBufValue(uint16_t savefile, uint32_t path) {
  return MakeValue(AllocateSavefileBuf(savefile, path), kValSavefileBuffer);
}

// ---- mobs, chains ----

uint16_t NextSerial() {
  // Serial 0 is never given out: after 65535 the counter wraps to 0, and the next call reads that
  // as 1. Serials therefore repeat after 65535 calls.
  uint16_t& counter = World().serialCounter;
  uint16_t serial = counter ? counter : 1;
  counter = (uint16_t)(serial + 1);
  return serial;
}

// Overwrites the whole record, so any lists or variables it owned must have been freed before. The
// count starts at 1.
void InitMobRecord(MobRecord* mob) {
  *mob = MobRecord{};
  mob->serial = NextSerial();
  // The tile sizes are taken only from a loaded world; before that the box and the step size stay
  // 0.
  if (WorldCtx() && WorldCtx()->loaded) {
    mob->boundWidth = TileWidth();
    mob->boundHeight = TileHeight();
    mob->stepSize = TileWidth();
  }
}

void IdListInit(IdListNode** head) { *head = nullptr; }

void IdListPop(IdListNode** head) {
  if (IdListNode* n = *head) {
    *head = n->next;
    delete n;
  }
}

void IdListFree(IdListNode** head) {
  while (*head) IdListPop(head);
}

bool IntListContains(const IdListNode* list, uint32_t value) {
  for (; list; list = list->next)
    if (list->id == value) return true;
  return false;
}

// Does not look for duplicates, so a value can stand in the list twice, and IntListRemove then
// takes out one of them per call. On failure the list is unchanged.
bool IntListPrepend(IdListNode** head, uint32_t value) {
  auto* n = new (std::nothrow) IdListNode{value, *head};
  if (!n) return false;
  *head = n;
  return true;
}

bool IntListRemove(IdListNode** head, uint32_t value) {
  // Walks the links rather than the nodes, so removing the first node needs no special case:
  // IdListPop rewrites whichever link led to the match, the head included.
  for (IdListNode** p = head; *p; p = &(*p)->next)
    if ((*p)->id == value) {
      IdListPop(p);
      return true;
    }
  return false;
}

uint32_t IntListCount(const IdListNode* list) {
  uint32_t n = 0;
  for (; list; list = list->next) ++n;
  return n;
}

uint32_t IntListAt(const IdListNode* list, uint32_t i) {
  for (; list; list = list->next, --i)
    if (i == 0) return list->id;
  return 0xFFFF;
}

void SetGameState(uint32_t value, bool notify) {
  uint8_t bit = value & 1;
  if (World().gameState == bit) return;
  // Stored before the server is told, so code reached from that call already reads the new state.
  // Setting the same state again stops above and tells nobody.
  World().gameState = bit;
  SetHostingGameState(bit != 0, notify);
}

void WorldTablesNoop() {}

// ---- ids of new things ----

namespace {

// Choosing the id and storing the record are one step here, so a full table leaves nothing half
// done and the caller still owns the record.
template <class R>
uint32_t AddRecord(SlotTable<R>& table, R* r, const SlotTableLimit& limit, bool lowestFirst, bool marked) {
  uint32_t id = table.Choose(limit, lowestFirst, marked, CurrentFreeMark());
  if (id != 0xFFFF) table.Put(id, r);
  return id;
}

// An empty slot is left alone, so a second removal does not renew its mark. The mark changes every
// 4 ticks: a mob freed at tick 40 leaves 138, its slot is passed over through tick 43, and at tick
// 44 the current mark is 139 and the id can be used again.
template <class R>
void RemoveMarked(SlotTable<R>& table, uint32_t id) {
  if (!table.Get(id)) return;
  table.Clear(id);
  table.SetMark(id, CurrentFreeMark());
}

}  // namespace

uint32_t AddMobRecord(MobRecord* r) { return AddRecord(World().mobs, r, {"mobs", kLimitMobs}, false, true); }
uint32_t AddObjRecord(ObjRecord* r) { return AddRecord(World().objs, r, {"objs", kLimitObjs}, false, true); }
uint32_t AddAreaRecord(AreaRecord* r) { return AddRecord(World().areas, r, {"areas", kLimitAreas}, false, false); }
uint32_t AddDatumRecord(DatumRecord* r) {
  return AddRecord(World().datums, r, {"user types", kLimitUserTypes}, false, false);
}
uint32_t AddImageRecord(ImageRecord* r) { return AddRecord(World().images, r, {"images", kLimitImages}, true, true); }

void RemoveMobSlot(uint32_t id) { RemoveMarked(World().mobs, id); }
void RemoveObjSlot(uint32_t id) { RemoveMarked(World().objs, id); }
void RemoveImageSlot(uint32_t id) { RemoveMarked(World().images, id); }
// Areas and datums leave no mark, so the id can be given out again at once.
void RemoveAreaSlot(uint32_t id) { World().areas.Clear(id); }
void RemoveDatumSlot(uint32_t id) { World().datums.Clear(id); }

uint64_t g_worldChangeStamp = 1;
uint64_t g_cellsFreedStamp = 1;

// ---- turf tables ----

TurfTables& Turfs() {
  // Allocated on first use and never destroyed, as the world tables are.
  static auto* t = new TurfTables;
  return *t;
}

uint32_t TurfTableMask(uint64_t cells) {
  // The 256 added keeps the value above 0, which the bit count needs, and makes 1023 the smallest
  // mask. For 10000 cells it is 625 + 256 = 881, whose highest bit is 9, so the mask is 2047. A
  // million cells would give 131071 and are capped.
  uint64_t v = cells / 16 + 256;
  int k = 63 - __builtin_clzll(v);
  uint64_t mask = (1ull << (k + 2)) - 1;
  return mask > 0xFFFF ? 0xFFFF : (uint32_t)mask;
}

void InitTurfTable() {
  TurfTables& t = Turfs();
  // Must come before the mask is set, since it puts the mask back to 0.
  FreeTurfTables();
  t.mask = TurfTableMask(World().cells);
  t.contents.assign(t.mask + 1, nullptr);
  t.vars.assign(t.mask + 1, nullptr);
}

void FreeTurfTables() {
  TurfTables& t = Turfs();
  for (TurfVarNode*& head : t.vars)
    while (TurfVarNode* n = head) {
      head = n->next;
      FreeVarList(&n->vars);
      delete n;
    }
  // The overlap array holds no references, so freeing its memory is enough and no count is
  // lowered.
  auto freeNode = [](TurfNode* n) {
    if (n->overlap) free(n->overlap->items);
    delete n->overlap;
    delete n;
  };
  for (TurfNode*& head : t.contents)
    while (TurfNode* n = head) {
      head = n->next;
      freeNode(n);
    }
  // Nodes parked by ReleaseTurfNodeIfEmpty are in no bucket and have to be freed from their own
  // list.
  while (TurfNode* n = t.freeNodes) {
    t.freeNodes = n->next;
    freeNode(n);
  }
  // Swapping with an empty vector also gives the memory back. The empty vectors are what the
  // lookups test before they index a bucket.
  std::vector<TurfNode*>().swap(t.contents);
  std::vector<TurfVarNode*>().swap(t.vars);
  t.mask = 0;
}

TurfNode* FindTurfNode(uint32_t cell) {
  TurfTables& t = Turfs();
  if (cell >= World().cells || t.contents.empty()) return nullptr;
  // Different cells can share a bucket, so the cell number is compared as well: with mask 1023,
  // cells 5 and 1029 both land in bucket 5.
  for (TurfNode* n = t.contents[cell & t.mask]; n; n = n->next)
    if (n->cell == cell) return n;
  return nullptr;
}

TurfNode* TurfNodeOf(uint32_t cell) {
  if (TurfNode* n = FindTurfNode(cell)) return n;
  TurfTables& t = Turfs();
  // Only cells of the map get nodes: a node no cell owns would never be freed or visited.
  if (cell >= World().cells || t.contents.empty()) return nullptr;
  TurfNode* n = t.freeNodes;
  if (n) {
    // The parked node comes off the free list first, because the assignment below overwrites its
    // next link.
    t.freeNodes = n->next;
  } else if (!(n = new (std::nothrow) TurfNode)) {
    ReportOutOfMemory();
    return nullptr;
  }
  *n = TurfNode{cell, t.contents[cell & t.mask]};
  t.contents[cell & t.mask] = n;
  return n;
}

// Call this after taking the last thing off a turf. The node may then be handed to another cell,
// so pointers into it, such as one from MobChainHeadOf, must not be used afterwards.
void ReleaseTurfNodeIfEmpty(uint32_t cell) {
  TurfTables& t = Turfs();
  if (cell >= World().cells || t.contents.empty()) return;
  for (TurfNode** p = &t.contents[cell & t.mask]; *p; p = &(*p)->next) {
    TurfNode* n = *p;
    if (n->cell != cell) continue;
    // An overlap array that exists but has a count of 0 does not keep the node alive.
    if (n->firstObj != 0xFFFF || n->firstMob != 0xFFFF || (n->overlap && n->overlap->count)) return;
    *p = n->next;
    // Freed here because TurfNodeOf resets a reused node by plain assignment, which would lose the
    // array.
    if (n->overlap) free(n->overlap->items);
    delete n->overlap;
    n->overlap = nullptr;
    n->next = t.freeNodes;
    t.freeNodes = n;
    return;
  }
}

VarNode** TurfVarsOf(uint32_t cell, bool create) {
  TurfTables& t = Turfs();
  if (cell >= World().cells || t.vars.empty()) return nullptr;
  // A reference to the bucket itself, so assigning head further down links the new node into the
  // table.
  TurfVarNode*& head = t.vars[cell & t.mask];
  for (TurfVarNode* n = head; n; n = n->next)
    if (n->cell == cell) return &n->vars;
  if (!create) return nullptr;
  auto* n = new (std::nothrow) TurfVarNode{cell, head, nullptr};
  if (!n) {
    ReportOutOfMemory();
    return nullptr;
  }
  head = n;
  return &n->vars;
}

bool GetTurfExtraContents(uint32_t cell, Value** items, uint32_t* count) {
  TurfNode* n = FindTurfNode(cell);
  // On false the outputs are not written. On true they describe the node's own array, which the
  // caller must not free.
  if (!n || !n->overlap) return false;
  *items = n->overlap->items;
  *count = n->overlap->count;
  return true;
}

Value TurfExtraContentsItem(uint32_t cell, uint32_t index) {
  TurfNode* n = FindTurfNode(cell);
  if (!n || !n->overlap || index >= n->overlap->count) return kNullValue;
  return n->overlap->items[index];
}

uint32_t* MobChainHeadOf(uint8_t code, uint32_t id) {
  switch (code) {
    // Creates the turf's node when it is missing, since the caller may be about to write the link.
    // For plain reading, FirstMobInside leaves the tables as they are.
    case kValTurf: case kValTurfContents: {
      TurfNode* n = TurfNodeOf(id);
      return n ? &n->firstMob : nullptr;
    }
    case kValObj: case kValObjContents: {
      ObjRecord* o = GetObj(id);
      return o ? &o->firstMob : nullptr;
    }
    case kValMob: case kValMobContents: {
      MobRecord* m = GetMob(id);
      return m ? &m->firstMob : nullptr;
    }
    case kValArea: case kValAreaContents: {
      AreaRecord* a = GetArea(id);
      return a ? &a->firstMob : nullptr;
    }
    default:
      return nullptr;
  }
}

namespace {
// The first obj and first mob of a container, or false.
bool ContentsHeads(uint8_t code, uint32_t id, uint32_t* obj, uint32_t* mob) {
  // Looks a turf up without creating its node, so asking about an empty turf costs no memory. The
  // outputs are written only when the answer is true.
  switch (code) {
    case kValTurf: case kValTurfContents:
      if (TurfNode* n = FindTurfNode(id)) {
        *obj = n->firstObj, *mob = n->firstMob;
        return true;
      }
      return false;
    case kValObj: case kValObjContents:
      if (ObjRecord* o = GetObj(id)) {
        *obj = o->firstObj, *mob = o->firstMob;
        return true;
      }
      return false;
    case kValMob: case kValMobContents:
      if (MobRecord* m = GetMob(id)) {
        *obj = m->firstObj, *mob = m->firstMob;
        return true;
      }
      return false;
    case kValArea: case kValAreaContents:
      if (AreaRecord* a = GetArea(id)) {
        *obj = a->firstObj, *mob = a->firstMob;
        return true;
      }
      return false;
    default:
      return false;
  }
}
}  // namespace

uint32_t FirstObjInside(uint8_t code, uint32_t id) {
  uint32_t obj, mob;
  return ContentsHeads(code, id, &obj, &mob) ? obj : 0xFFFF;
}

uint32_t FirstMobInside(uint8_t code, uint32_t id) {
  uint32_t obj, mob;
  return ContentsHeads(code, id, &obj, &mob) ? mob : 0xFFFF;
}

void VisitMobChain(uint32_t first) {
  if (!CurrentValueVisitor) return;
  // A chain is never longer than the table; a broken one ends there.
  uint32_t limit = World().mobs.Count();
  // The step limit ends a chain that loops back on itself, which may visit a mob more than once
  // before it stops.
  for (uint32_t id = first, steps = 0; id != 0xFFFF && steps++ <= limit;) {
    MobRecord* m = GetMob(id);
    if (!m) return;
    Value v{kValMob, {0, 0, 0}, id};
    // The visitor gets a temporary value, so it must not keep the pointer. The link is read after
    // it returns, so it must also leave the record alive.
    CurrentValueVisitor(&v);
    id = m->next;
  }
}

void VisitObjChain(uint32_t first) {
  if (!CurrentValueVisitor) return;
  uint32_t limit = World().objs.Count();
  for (uint32_t id = first, steps = 0; id != 0xFFFF && steps++ <= limit;) {
    ObjRecord* o = GetObj(id);
    if (!o) return;
    Value v{kValObj, {0, 0, 0}, id};
    CurrentValueVisitor(&v);
    id = o->next;
  }
}

void VisitTurfValues(uint32_t flags) {
  if (!CurrentValueVisitor) return;
  TurfTables& t = Turfs();
  // Tests b before lowering it, so the unsigned index goes from the last bucket to 0 without
  // wrapping. An empty table visits nothing.
  for (size_t b = t.vars.size(); b-- > 0;)
    for (TurfVarNode* n = t.vars[b]; n; n = n->next)
      for (VarNode* v = n->vars; v; v = v->next) CurrentValueVisitor(&v->value);
  if (!(flags & 1)) return;
  for (size_t b = t.contents.size(); b-- > 0;)
    for (TurfNode* n = t.contents[b]; n; n = n->next) {
      VisitObjChain(n->firstObj);
      VisitMobChain(n->firstMob);
    }
}

// ---- bounds ----

bool ObjHasCustomBounds(const ObjRecord* o) {
  if (!o) return false;
  // The plain case is no offset, a box of exactly one tile and a step as long as the box is wide.
  // With 32 by 32 tiles, a step size of 8 alone makes the bounds custom.
  return o->stepX || o->stepY || o->boundX || o->boundY || o->boundWidth != TileWidth() ||
         o->boundHeight != TileHeight() || o->stepSize != o->boundWidth;
}

bool MobHasCustomBounds(const MobRecord* m) {
  if (!m) return false;
  return m->stepX || m->stepY || m->boundX || m->boundY || m->boundWidth != TileWidth() ||
         m->boundHeight != TileHeight() || m->stepSize != m->boundWidth;
}

void GetAtomBounds(uint8_t code, uint32_t id, int* x, int* y, int* width, int* height, int* step) {
  *x = *y = *width = *height = *step = 0;
  if (code == kValObj || code == kValMob) {
    ObjRecord* o = code == kValObj ? GetObj(id) : nullptr;
    MobRecord* m = code == kValMob ? GetMob(id) : nullptr;
    if (!o && !m) return;
    const Value& loc = o ? o->loc : m->loc;
    // Only a thing standing directly on a turf has a position within the tile; inside another
    // thing its offsets are reported as 0, while its size and step are still given. A step of 5
    // with a bound of -2 gives an offset of 3.
    if (loc.type == kValTurf) {
      *x = (o ? o->stepX + o->boundX : m->stepX + m->boundX);
      *y = (o ? o->stepY + o->boundY : m->stepY + m->boundY);
    }
    *width = o ? o->boundWidth : m->boundWidth;
    *height = o ? o->boundHeight : m->boundHeight;
    *step = o ? o->stepSize : m->stepSize;
  } else if (code == kValTurf) {
    *width = TileWidth();
    *height = TileHeight();
  }
}

// ---- Del, New ----

namespace {

// A thing whose Del runs, as a live proc state: a deletion erases the thing from it (so an id
// that comes to name another thing does not match), and the states a jump leaves behind go
// with the rest of the list.
struct DelRunning : HardCodedProcState {
  explicit DelRunning(const Value& thing) { held[1] = thing; }
};

// Compares by value with every Del still in progress, not just the innermost, so a del reached
// through several nested calls is found too.
bool IsDelRunning(const Value& thing) {
  for (HardCodedProcState* s = LiveProcStates(); s; s = s->next)
    if (auto* d = dynamic_cast<DelRunning*>(s); d && ValuesEqual(d->held[1], thing)) return true;
  return false;
}

}  // namespace

void CallDel(Value usr, Value thing) {
  // A del of the thing inside its own Del deletes it at once: Del runs once for every thing.
  if (IsDelRunning(thing)) {
    HardCodedDel(thing);
    return;
  }
  int32_t* refs = nullptr;
  switch (thing.type) {
    case kValObj: if (ObjRecord* r = GetObj(thing.data)) refs = &r->refs; break;
    case kValMob: if (MobRecord* r = GetMob(thing.data)) refs = &r->refs; break;
    case kValArea: if (AreaRecord* r = GetArea(thing.data)) refs = &r->refs; break;
    case kValDatum: if (DatumRecord* r = GetDatum(thing.data)) refs = &r->refs; break;
    default: break;
  }
  // A thing with references left keeps its count, and the running state below is then what guards
  // against a second Del. At 0 the marker takes the count's place, so a reference taken and
  // dropped inside Del does not bring it to 0 again.
  if (refs) {
    if (*refs == kDeletionMarker) return;
    if (*refs == 0) *refs = kDeletionMarker;
  }
  // Has to exist before the proc starts and last until it returns, because IsDelRunning finds the
  // thing through it.
  DelRunning running(thing);
  // The proc's result is not used, so its reference is given up at once.
  DecRefCount(CallProcByName(usr, 0x16, 4, thing, nullptr, 0, nullptr, nullptr));
}

void CallDatumDel(uint32_t id) { CallDel(kNullValue, MakeValue(id, kValDatum)); }

void CallAreaNew(uint32_t id) {
  Value area = MakeValue(id, kValArea);
  DecRefCount(CallProcByName(kNullValue, 0x12, 3, area, nullptr, 0, nullptr, nullptr));
}

// ---- ProtoMem ----

namespace {
// One block handed out from front to back; used never passes size, and single texts are not given
// back to it.
struct ProtoMemBlock {
  char* block = nullptr;
  uint32_t size = 0, used = 0;
};
ProtoMemBlock protoMem;
}  // namespace

bool ProtoMemInit(uint32_t size) {
  ProtoMemRelease();
  // At least one byte is asked for, so that a null result means failure even for size 0.
  protoMem.block = (char*)malloc(size ? size : 1);
  if (!protoMem.block) return false;
  protoMem.size = size;
  return true;
}

void* ProtoMemAlloc(uint32_t size) {
  // Compares with the room left instead of adding to used, which could overflow. With size 100 and
  // used 90, a request for 20 is tested against 10 and goes to the heap. Pieces are packed without
  // padding, so they suit text and not types that need alignment.
  if (protoMem.block && size <= protoMem.size - protoMem.used) {
    void* p = protoMem.block + protoMem.used;
    protoMem.used += size;
    return p;
  }
  BugPrintf("Proto mem not large enough\n");
  return malloc(size ? size : 1);
}

void ProtoMemFree(void* text) {
  char* p = (char*)text;
  // The address tells where the text came from, so texts that ProtoMemAlloc had to put on the heap
  // are freed normally.
  if (protoMem.block && p >= protoMem.block && p < protoMem.block + protoMem.size) return;
  free(text);
}

uint32_t ProtoMemUsed() { return protoMem.used; }

void ProtoMemRelease() {
  free(protoMem.block);
  protoMem = ProtoMemBlock{};
}

// ---- per-type proc tables ----

TypeProcTable* GetTypeProcTable(uint32_t type) {
  auto& t = World().typeProcs;
  // The type must lie within both vectors, which are filled separately. The pointer goes into the
  // vector and does not survive a resize of it.
  return type < t.size() && type < World().objectTypes.size() ? &t[type] : nullptr;
}

void InitTypeProcTable(TypeProcTable* table) { table->entries.clear(); }

bool TypeProcTableAdd(TypeProcTable* table, uint16_t proc) {
  ProcRecord* p = GetProc(proc);
  // A proc id with no record is filed under the name 0xFFFF instead of being refused.
  uint32_t name = p ? p->name : 0xFFFF;
  try {
    // Thrown so that a refused allocation takes the same path as a real shortage.
    if (WorldAllocRefused()) throw std::bad_alloc();
    for (TypeProcEntry& e : table->entries)
      if (e.name == name) {
        // Procs of one name keep the order in which they were added, and adding the same proc
        // twice stores it twice.
        e.procs.push_back(proc);
        return true;
      }
    table->entries.push_back(TypeProcEntry{name, {proc}});
  } catch (const std::bad_alloc&) {
    ReportOutOfMemory();
    return false;
  }
  return true;
}
