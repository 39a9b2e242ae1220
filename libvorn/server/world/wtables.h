// The running world's process-wide tables: the prototype tables the loader fills from a compiled
// world, the tables of live things (mobs, objs, areas, datums, lists, images, savefile buffers)
// and the map's size. The interpreter, the built-ins and the server reach every record through
// the accessors here, which answer none for an id at or past the count or a free slot; no caller
// indexes a table with a loaded id directly.
#pragma once

#include <cstdint>
#include <vector>

#include "libvorn/builder/records.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/world/slots.h"

struct ValueTreeNode;

// One node of a chain of 32-bit ids (a mob's group lists, an atom's images).
struct IdListNode {
  uint32_t id;
  IdListNode* next;
};

// One user variable of an instance.
struct VarNode {
  uint16_t var;     // index into the var-value table
  Value value;      // counted
  VarNode* next;
};

struct ObjRecord {
  uint16_t type = 0xFFFF;
  uint32_t placement = 0xFFFF;   // the PlacedInstance this obj re-creates
  Value loc = kNullValue;
  uint32_t next = 0xFFFF;
  uint32_t firstObj = 0xFFFF;
  uint32_t firstMob = 0xFFFF;
  int16_t boundX = 0, boundY = 0;
  uint16_t boundWidth = 0, boundHeight = 0;
  IdListNode* images = nullptr;
  uint32_t flags = 0;            // bit 0: a large image is attached
  uint32_t appearance = 0xFFFF, shown = 0xFFFF, base = 0xFFFF, offset = 0xFFFF;
  int16_t pixelX = 0, pixelY = 0, pixelZ = 0;
  int16_t stepX = 0, stepY = 0;
  uint16_t stepSize = 0;
  uint16_t serial = 0;
  uint8_t dir = 2, facing = 2;
  VarNode* vars = nullptr;
  int32_t refs = 1;
};

struct MobRecord {
  uint32_t key = 0xFFFF, ckey = 0xFFFF;
  uint16_t type = 0xFFFF, mobType = 0xFFFF;
  uint32_t placement = 0xFFFF;
  Value loc = kNullValue;
  uint32_t next = 0xFFFF;
  uint32_t firstMob = 0xFFFF;
  uint32_t firstObj = 0xFFFF;
  int16_t boundX = 0, boundY = 0;
  uint16_t boundWidth = 0, boundHeight = 0;
  IdListNode* idLists[3] = {nullptr, nullptr, nullptr};   // the first is the mob's group
  IdListNode* images = nullptr;  // attached image ids
  uint32_t flags = 0;            // bit 0: a large image is attached
  uint16_t clientIndex = 0xFFFF;
  uint32_t sight = 0;
  uint8_t seeInDark = 2, seeInvisible = 0, dir = 2, facing = 2;
  VarNode* vars = nullptr;
  uint32_t appearance = 0xFFFF, shown = 0xFFFF, base = 0xFFFF, offset = 0xFFFF;
  int16_t pixelX = 0, pixelY = 0, pixelZ = 0;
  int16_t stepX = 0, stepY = 0;
  uint16_t stepSize = 0;
  uint16_t serial = 0;
  int32_t refs = 1;
};

struct AreaRecord {
  uint16_t type = 0xFFFF;
  uint32_t appearance = 0xFFFF;
  uint16_t mapPop = 0xFFFF;
  uint32_t firstMob = 0xFFFF, firstObj = 0xFFFF;
  uint8_t flags = 0;             // bit 0: the first turf is known
  Value firstTurf = kNullValue;
  VarNode* vars = nullptr;
  int32_t refs = 1;
};

// The deletion mark of a datum lies above the 16 interface bits of its type, which world code
// sets freely.
inline constexpr uint32_t kDatumBeingDeleted = 0x10000;

struct DatumRecord {
  uint16_t type = 0xFFFF;
  VarNode* vars = nullptr;
  uint32_t flags = 1;            // the type's interface word, plus kDatumBeingDeleted
  int32_t refs = 1;
};

struct ImageRecord {
  uint32_t appearance = 0xFFFF;
  uint16_t type = 0xFFFF;
  VarNode* vars = nullptr;
  Value loc = kNullValue;
  int32_t refs = 1;
};

struct ListRecord {
  Value* items = nullptr;
  ValueTreeNode* assoc = nullptr;    // associated values, none until the first
  uint32_t capacity = 0;
  uint32_t count = 0;
  int32_t refs = 1;
};

struct SavefileBufRecord {
  uint16_t savefile = 0xFFFF;
  uint32_t path = 0xFFFF;
  int32_t refs = 0;
};

// An entry of the loaded map's instance list.
struct PlacedInstance {
  Value turf = kNullValue;
  uint16_t mapPop = 0xFFFF;
  uint8_t repop = 0;             // 1 create at the next repop, 0 present, 2+ repops to skip
};

struct VarValueRecord {
  Value value;
  uint32_t name;
};

// A shared record of what map cells hold (cells with equal fields share one); a cell keeps only
// the record's u16 index. The map-cell unit interns and frees them.
struct MapCellRecord {
  uint16_t turfType = 0xFFFF;
  uint32_t appearance = 0xFFFF;
  uint32_t area = 0xFFFF;
  uint32_t idArray = 0xFFFF;     // underlay appearances
  uint8_t mapLoad = 0;           // 1: made by the loader from the map file
  uint16_t chainNext = 0xFFFF;
};

// The deletion marker a count holds while the thing's Del runs.
inline constexpr int32_t kDeletionMarker = 0x70000000;

// The procs of an object type and its ancestors by name.
struct TypeProcEntry {
  uint32_t name;                  // the procs' name string id
  std::vector<uint16_t> procs;
};
struct TypeProcTable {
  std::vector<TypeProcEntry> entries;
};

// ---- the tables ----

struct WorldTables {
  // prototypes (compiled ids)
  std::vector<ObjectTypeRecord> objectTypes;
  std::vector<uint32_t> typeAppearance;   // per object type, 0xFFFF until made
  std::vector<TypeProcTable> typeProcs;   // per object type
  std::vector<MobTypeRecord> mobTypes;
  std::vector<ProcRecord*> procs;          // stable records: running code holds them
  std::vector<VarValueRecord> varValues;
  std::vector<uint16_t> argProcs;
  std::vector<ReducedMapPop> mapPops;
  // live things
  SlotTable<MobRecord> mobs;
  SlotTable<ObjRecord> objs;
  SlotTable<AreaRecord> areas;
  SlotTable<DatumRecord> datums;
  SlotTable<ListRecord> lists;
  SlotTable<ImageRecord> images;
  SlotTable<IdArrayRecord> idArrays;
  uint32_t firstRuntimeIdArray = 0;
  std::vector<SavefileBufRecord*> savefileBufs;
  // the map
  int16_t maxx = 0, maxy = 0, maxz = 0;
  uint32_t cells = 0;
  std::vector<uint16_t> cellIndex;           // per cell: its record, 0xFFFF none
  std::vector<MapCellRecord*> cellRecords;   // 0xFFFF is never an index
  std::vector<PlacedInstance> instances;   // entry 0xFFFF stays unused
  uint16_t serialCounter = 0;
  uint8_t gameState = 0;
};

// The tables, made on first use and never destroyed (so no static destructor meets them gone).
// The accessor is inline: the run-time tables are read on every step of world code.
namespace wtables_detail {
extern WorldTables* Tables;
WorldTables& MakeTables();
}  // namespace wtables_detail
inline WorldTables& World() {
  WorldTables* t = wtables_detail::Tables;
  return __builtin_expect(t != nullptr, 1) ? *t : wtables_detail::MakeTables();
}

// The world's global (static) variables by var-value id, the live values that reference kind 14
// of compiled code reads and writes (the var-value table keeps their initial values). The loader
// fills it from the var-value table; each slot holds a reference; FreeWorld releases them.
extern std::vector<Value> WorldGlobals;

// The map flag byte, apart from the world flags; 0xFF when a world starts.
extern uint8_t MapFlags;
inline constexpr uint8_t kMapWholeTile = 0x40;   // every atom's box fills whole tiles
// The world's tick counter (the server raises it each tick; a world's start sets it to 0).
extern uint32_t WorldTick;
// The mark that deletion writes into a freed mob, obj or image slot: never reused within the same
// 4-tick window.
inline uint8_t CurrentFreeMark() { return (uint8_t)((WorldTick >> 2) | 0x80); }

// The deletion gate: counts that reach zero delete only while the loaded world's path is set.
const char* LoadedWorldPath();
void SetLoadedWorldPath(const char* path);   // null clears it
inline bool WorldLoaded() { return LoadedWorldPath() != nullptr; }

// Frees every record of the live tables and the prototypes, without running procs and without
// counting references down; back to the empty state.
void FreeWorldTables();

// The world's tile sizes: W (icon width), H (map tile height).
uint16_t TileWidth();
uint16_t TileHeight();

// ---- accessors: none for a bad id ----

// The node of the var named name among a thing's assigned vars, a chain sorted by name id; none
// when the chain has none of that name.
inline VarNode* AssignedVarNode(VarNode* chain, uint32_t name) {
  const auto& vv = World().varValues;
  for (VarNode* n = chain; n; n = n->next) {
    uint32_t nodeName = n->var < vv.size() ? vv[n->var].name : 0xFFFFFFFF;
    if (nodeName > name) break;
    if (nodeName == name) return n;
  }
  return nullptr;
}
// The same node's value (not counted) in *out; false when there is none.
inline bool FindAssignedVar(VarNode* chain, uint32_t name, Value* out) {
  VarNode* n = AssignedVarNode(chain, name);
  if (n) *out = n->value;
  return n != nullptr;
}

inline MobRecord* GetMob(uint32_t id) { return World().mobs.Get(id); }
inline ObjRecord* GetObj(uint32_t id) { return World().objs.Get(id); }
inline AreaRecord* GetArea(uint32_t id) { return World().areas.Get(id); }
inline DatumRecord* GetDatum(uint32_t id) { return World().datums.Get(id); }
inline ListRecord* GetList(uint32_t id) { return World().lists.Get(id); }
inline ImageRecord* GetImage(uint32_t id) { return World().images.Get(id); }
SavefileBufRecord* GetSavefileBuf(uint32_t id);
inline ObjectTypeRecord* GetObjectType(uint32_t id) {
  auto& t = World().objectTypes;
  return id < t.size() ? &t[id] : nullptr;
}
MobTypeRecord* GetMobType(uint32_t id);
inline ProcRecord* GetProc(uint32_t id) {
  auto& t = World().procs;
  return id < t.size() ? t[id] : nullptr;
}
ReducedMapPop* GetMapPop(uint32_t id);
inline IdArrayRecord* GetIdArray(uint32_t id) { return World().idArrays.Get(id); }

uint32_t NextObj(uint32_t id);
uint32_t NextMob(uint32_t id);
uint32_t* ObjNextLink(uint32_t id);
uint32_t* MobNextLink(uint32_t id);
uint32_t AreaAppearance(uint32_t id);
uint32_t MobAppearance(uint32_t id);
uint32_t ObjAppearance(uint32_t id);
// The first mob whose canonical key is ckey; 0xFFFF for 0xFFFF or none.
// The lowest mob whose ckey is ckey; whoever gives a mob a ckey calls NoteMobCkey after.
uint32_t FindMobByCkey(uint32_t ckey);
void NoteMobCkey(uint32_t mob);
uint32_t FindAreaByType(uint16_t type);
bool MobInGroup(const Value& v, uint32_t mob);

// ---- map geometry (index = x + maxx * (y + maxy * z)) ----

bool TurfCoords(const Value& v, int* x, int* y, int* z);
int TurfX(const Value& v);
int TurfY(const Value& v);
int TurfZ(const Value& v);
Value TurfAt(uint16_t x, uint16_t y, uint16_t z);
Value TurfIndexOf(uint16_t x, uint16_t y, uint16_t z);
bool TurfIndexValid(const Value& v);

// The cell record of a cell index (none outside the map or without a record); of a turf Value.
MapCellRecord* GetMapCell(uint32_t index);
MapCellRecord* GetTurfCell(const Value& v);
// Finds (once) the first turf of an area: the first cell whose record names it; the area's
// known bit is set whether or not one was found.
void AreaFirstTurf(uint32_t area);
// For a turf Value inside the map: its record's appearance, area and turf type; 0xFFFF else.
// AreaOfLoc of an area Value is the area itself.
uint32_t TurfAppearance(const Value& v);
uint32_t AreaOfLoc(uint8_t code, uint32_t id);
uint32_t TurfTypeOfLoc(uint8_t code, uint32_t id);

// The owner of a list view; turfs, objs, mobs, areas and images stay as they are; any other code
// is reported and comes back unchanged.
Value GetTrueLoc(uint8_t code, uint32_t data);

// ---- lists, id arrays, savefile buffers ----

ListRecord* NewListRecord();
// Sets the list's count to n: n = 0 frees the items; n below the capacity and at least a quarter
// of it only moves the count; else the buffer becomes exactly n places, new ones null. A failed
// reallocation keeps the list as it was and reports the shortage.
void ResizeList(ListRecord* list, uint32_t n);
void ReleaseIdArray(uint32_t id);
void AddIdArrayRef(uint32_t id);
void FreeIdArrayRecordMem(IdArrayRecord* r);
// The buffer of the savefile and path (one per pair), reusing the first empty slot; 0xFFFF when
// the table cannot grow.
uint32_t AllocateSavefileBuf(uint16_t savefile, uint32_t path);
Value NewSavefileBufValue(uint16_t savefile, uint32_t path);

// ---- mobs, chains ----

// The serial a new obj or mob takes from the shared counter.
uint16_t NextSerial();
void InitMobRecord(MobRecord* mob);

void IdListInit(IdListNode** head);
inline uint32_t IdListItem(const IdListNode* node) { return node->id; }
inline IdListNode* IdListNext(const IdListNode* node) { return node->next; }
inline bool IdListAtEnd(const IdListNode* node) { return node == nullptr; }
void IdListPop(IdListNode** head);
void IdListFree(IdListNode** head);
bool IntListContains(const IdListNode* list, uint32_t value);
bool IntListPrepend(IdListNode** head, uint32_t value);
bool IntListRemove(IdListNode** head, uint32_t value);
uint32_t IntListCount(const IdListNode* list);
uint32_t IntListAt(const IdListNode* list, uint32_t i);

// Keeps bit 0 of value as the game state; a change is passed to the server's hosting state.
void SetGameState(uint32_t value, bool notify);
void WorldTablesNoop();

// ---- ids of new things (the one rule of every run-time thing table) ----
// Datums, areas, mobs and objs take the highest free slot, images the lowest; mobs, objs and
// images pass over a slot whose mark is the current free mark. Each stores the record and
// answers its id, or 0xFFFF (the record stays the caller's) when the table is full or cannot grow.
uint32_t AddMobRecord(MobRecord* r);
uint32_t AddObjRecord(ObjRecord* r);
uint32_t AddAreaRecord(AreaRecord* r);
uint32_t AddDatumRecord(DatumRecord* r);
uint32_t AddImageRecord(ImageRecord* r);
// Empties a thing's slot (the record is the caller's); mobs, objs and images keep the current
// free mark in it.
void RemoveMobSlot(uint32_t id);
void RemoveObjSlot(uint32_t id);
void RemoveImageSlot(uint32_t id);
void RemoveAreaSlot(uint32_t id);
void RemoveDatumSlot(uint32_t id);

// ---- turf tables ----

// Atoms whose boxes reach into a turf from the turf they stand on (no references held).
struct OverlapArray {
  Value* items;
  uint32_t count;
  uint32_t capacity;
};

// A turf that holds more than its cell record: its contents chains and overlap array.
struct TurfNode {
  uint32_t cell;
  TurfNode* next;
  uint32_t firstObj = 0xFFFF;
  uint32_t firstMob = 0xFFFF;
  OverlapArray* overlap = nullptr;
};

// A turf's user variables.
struct TurfVarNode {
  uint32_t cell;
  TurfVarNode* next;
  VarNode* vars;
};

struct TurfTables {
  uint32_t mask = 0;                    // bucket = cell & mask; 0 before InitTurfTable
  std::vector<TurfNode*> contents;      // mask + 1 buckets
  std::vector<TurfVarNode*> vars;
  TurfNode* freeNodes = nullptr;
};
TurfTables& Turfs();

// The shared mask for a map of cells: 2^(k+2) - 1 with k = floor(log2(cells / 16 + 256)),
// at most 65535.
uint32_t TurfTableMask(uint64_t cells);
// Sizes both tables for the current map (World().cells); the tables must be empty.
void InitTurfTable();
// Frees both tables and the free-node list; the turf variables' Values are dropped.
void FreeTurfTables();
// The turf node of a cell, none when the turf has none (or the cell is outside the map).
TurfNode* FindTurfNode(uint32_t cell);
// The node, created (from the free list first) when missing; none outside the map.
TurfNode* TurfNodeOf(uint32_t cell);
// Unlinks a node that holds nothing any more and keeps it on the free list.
void ReleaseTurfNodeIfEmpty(uint32_t cell);
// The head of a turf's var list, created on first use when create is set.
VarNode** TurfVarsOf(uint32_t cell, bool create);

bool GetTurfExtraContents(uint32_t cell, Value** items, uint32_t* count);
Value TurfExtraContentsItem(uint32_t cell, uint32_t index);
// The first-mob field of a turf (1, 24), obj (2, 28), mob (3, 23) or area (4, 25); none otherwise.
uint32_t* MobChainHeadOf(uint8_t code, uint32_t id);
uint32_t FirstObjInside(uint8_t code, uint32_t id);
uint32_t FirstMobInside(uint8_t code, uint32_t id);
// The current value visitor on every turf variable (last bucket first); with flags bit 0 also on
// every obj and mob of every turf node.
void VisitTurfValues(uint32_t flags);
void VisitMobChain(uint32_t first);
void VisitObjChain(uint32_t first);

// ---- bounds ----

bool ObjHasCustomBounds(const ObjRecord* obj);
bool MobHasCustomBounds(const MobRecord* mob);
void GetAtomBounds(uint8_t code, uint32_t id, int* x, int* y, int* width, int* height, int* step);

// ---- Del, New ----

// Starts the Del of an obj, mob, area or datum (the deletion marker when its count is 0; nothing
// when the marker is set already); anything else gets its Del called directly. Runs world code.
// Every Del of the world model goes through here: a thing whose Del is running is deleted at
// once by the built-in deletion instead (a del of src inside Del), so no Del runs twice.
void CallDel(Value usr, Value thing);
void CallDatumDel(uint32_t id);
void CallAreaNew(uint32_t id);

// ---- ProtoMem: one block for the loaded world's texts ----

bool ProtoMemInit(uint32_t size);
// The next size bytes of the block; heap memory (reported) when they do not fit.
void* ProtoMemAlloc(uint32_t size);
// Frees a text unless it lies inside the block.
void ProtoMemFree(void* text);
uint32_t ProtoMemUsed();
void ProtoMemRelease();

// ---- per-type proc tables ----

// The proc table of an object type, none for a bad id.
TypeProcTable* GetTypeProcTable(uint32_t type);
void InitTypeProcTable(TypeProcTable* table);
// Adds a proc under its name; a failed growth leaves the table as it was (reported). False then.
bool TypeProcTableAdd(TypeProcTable* table, uint16_t proc);
