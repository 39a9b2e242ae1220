// The client's copy of the world, as far as every part of the engine shares it: the records of
// mobs, objs and areas, the global tables indexed by the server's ids with their growth rules and
// limits, the map geometry (ClientMapInfo), the conversions between server, view and packed
// positions, and the small key and id lists. The message handlers fill it; the map view, the
// parser, the stat panels and the front end read it. One thread; process-wide state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "libvorn/client/clientvalue.h"

struct ClientAppearance;     // the appearance records and their owner code
struct ClientImage;          // image records
struct ClientResource;       // resource entries
struct ClientVerb;           // verb records
struct IconMovie;            // animation frames of an icon state
struct ClientMovingEffect;   // moving-effect records
struct ClientAppearanceList; // {count, appearance ids, flags}

// One mob or one obj; the same record in both tables. Fields are created as ClientAtomInit says.
struct ClientAtom {
  uint32_t id;
  uint16_t tag;              // 0 = not received yet
  uint32_t appearance;       // 0xFFFF none
  uint32_t flick;            // running flick, 0xFFFF none
  uint32_t shownAppearance;  // shown while appearance is not received yet
  int16_t x, y;              // cell on the current map; -1 not on the map
  int16_t glideX, glideY;    // remaining smooth-movement offset in pixels
  int16_t offsetX, offsetY, offsetZ;
  int16_t boundX, boundY;
  uint16_t boundW, boundH;
  int16_t stepX, stepY;
  int16_t prevX, prevY, prevStepX, prevStepY;   // before the latest move
  uint8_t glideFlag;
  uint16_t glideStep;        // pixels per step of a smooth move
  uint16_t walkFrames;
  uint32_t lastAdvanceTick, glideEndTick;
  uint32_t changeTick;       // client tick of the latest appearance change
  float changeTime;          // client clock (tenths of a second) of that change
  uint32_t moveDatum;
  uint32_t moveTick;
  uint32_t holder;           // an id the atom messages set (0xFFFF none)
  uint32_t nextInCell;       // the server's id of the next atom in the same cell (0xFFFF none); the
                             // run fill follows these from the atom no other atom names
  ClientValue carrier;       // the thing carrying this one in a glide (null none)
  int8_t carrierDX, carrierDY;
  uint8_t carried, carrierByServer;
  uint32_t carrierTick;
  uint32_t imageHead;        // first image record of its chain, 0xFFFF none
  uint8_t dir, shownDir, glideDir, cardinal;
  uint8_t flags;             // kAtomNew, kAtomUnplaced, kAtomInUse
};
inline constexpr uint8_t kAtomNew = 0x02;
inline constexpr uint8_t kAtomUnplaced = 0x04;
inline constexpr uint8_t kAtomInUse = 0x08;
// The defaults of a new atom of the given id and tag (current tick and clock, the world's icon
// width and tile height as its box).
void ClientAtomInit(ClientAtom* atom, uint32_t id, uint16_t tag);

struct ClientArea {
  uint32_t id;
  uint32_t appearance;       // 0xFFFF none
  uint32_t shownAppearance;
  uint32_t imageHead;        // first image record of its chain, 0xFFFF none
  uint32_t changeTick;
  float changeTime;
  uint32_t flags;            // bits 0-1: 1 new, 3 appearance none; 0x04 in use
};
void ClientAreaInit(ClientArea* area, uint32_t id);

// Map geometry and view state. All signed 16-bit unless said. ClientResetMapState sets the view
// defaults; the borders are kept over a reset.
struct ClientMapInfo {
  int16_t mapWidth, mapHeight;
  int16_t level;                          // z of the level the client shows
  int16_t windowWidth, windowHeight, windowX, windowY;
  int16_t objGridWidth, objGridHeight, objGridX, objGridY;
  int16_t mobGridWidth, mobGridHeight, mobGridX, mobGridY;
  int16_t eyeX, eyeY;                     // -1 unknown
  int16_t viewCenterX, viewCenterY;       // -1 unknown
  int16_t viewGlideX, viewGlideY;
  int16_t mobX, mobY;                     // the player's mob as the view shows it; -1 unknown
  int16_t viewPixelX, viewPixelY, viewPixelZ;
  uint16_t iconWidth, iconHeight;
  uint16_t tileHeight;                    // icon width for map formats 1 and 2, else icon height
  uint16_t tileExtent;                    // icon width for formats 1 and 2, else the larger side
  uint16_t mapFormat;                     // low 15 bits of the world's map format; 0x8000 unknown
  uint8_t mapFormatFlag;                  // bit 15 of the received format was clear
  uint8_t viewDir;                        // 1 north, 2 south, 4 east, 8 west: that side is up
  int16_t viewWidth, viewHeight;
  int16_t borderLeft, borderBottom, borderRight, borderTop;
  int16_t drawWidth, drawHeight;
  int16_t viewLeft, viewBottom;
  int16_t centerX, centerY;
  int16_t screenWidth, screenHeight;
};
extern ClientMapInfo ClientMap;
// The view defaults (view 11 x 11, center 5,5, icon size 32, map format unknown, north up,
// positions -1); borders kept. Program start also sets the borders to 1.
void ClientMapInfoDefaults(ClientMapInfo* info, bool borders);

// ---- the tables ----
// A table of entries owned through pointers, indexed by a server id (or a client index). Ids
// above kClientMaxId are none: the first such id is reported once per table and nothing grows.
// The visible count follows the table's rule; the storage underneath grows by doubling. A
// growth that fails reports out of memory once and leaves the table as it was.
inline constexpr uint32_t kClientMaxId = 0xFFFFFE;

enum class ClientTableGrowth : uint8_t {
  kExact,     // count becomes id + 1
  kBlocks256  // count becomes the next multiple of 256 above id
};

struct ClientTableBase {
  void** slots = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;
  uint32_t limit;               // largest id + 1 the table may hold
  ClientTableGrowth growth;
  const char* name;
  bool reportedBadId = false;

  ClientTableBase(const char* tableName, ClientTableGrowth rule, uint32_t maxId)
      : limit(maxId + 1), growth(rule), name(tableName) {}
  // The slot of id, growing the table when id is beyond the count; none when the id is above
  // the limit (reported once) or the growth failed.
  void** SlotFor(uint32_t id);
  void* At(uint32_t id) const { return id < count ? slots[id] : nullptr; }
  // Frees the pointer array only (entries are their owners' to free first); count 0.
  void ReleaseArray();
};

template <class T>
struct ClientTable : ClientTableBase {
  using ClientTableBase::ClientTableBase;
  T* operator[](uint32_t id) const { return (T*)At(id); }
  T** Slot(uint32_t id) { return (T**)SlotFor(id); }
};

// A table whose slots lie in pages of kPageSlots, each made when a slot of it is first asked
// for, under a directory of pages. The server hands out the highest free id of its own tables
// first, so a world's first mob may have an id near the top of the range: an entry costs its page
// (and one directory word per page below it), not every slot below its id, and the walks visit
// the made pages only. Otherwise it behaves as a ClientTable of its growth rule: count follows
// the largest id asked for by the rule; ids above the limit, and 0xFFFF when it is beyond the
// count, are none (reported once); a growth that fails reports out of memory and leaves the table
// as it was.
struct ClientPagedTableBase {
  static constexpr uint32_t kPageBits = 10;
  static constexpr uint32_t kPageSlots = 1u << kPageBits;
  static constexpr uint32_t kNoId = 0xFFFFFFFF;   // the end of a walk

  uint32_t count = 0;
  uint32_t limit;               // largest id + 1 the table may hold
  ClientTableGrowth growth;     // a block of 256 ends within the page of its ids
  const char* name;
  bool reportedBadId = false;

  ClientPagedTableBase(const char* tableName, uint32_t maxId, ClientTableGrowth rule = ClientTableGrowth::kExact)
      : limit(maxId + 1), growth(rule), name(tableName) {}
  ClientPagedTableBase(const ClientPagedTableBase&) = delete;
  ClientPagedTableBase& operator=(const ClientPagedTableBase&) = delete;

  // The slot of id, growing the count and making its page as needed; none as ClientTableBase says
  // or when the page cannot be made. The pointer holds until the page is released.
  void** SlotFor(uint32_t id);
  void* At(uint32_t id) const {
    if (id >= count) return nullptr;
    void** page = directory[id >> kPageBits];
    return page ? page[id & (kPageSlots - 1)] : nullptr;
  }
  // Empties the slot of id (its entry stays its owner's to free); makes no page.
  void Clear(uint32_t id);
  // The first id at or after id that holds an entry, and the last id before id that holds one;
  // kNoId when there is none. Both skip the pages never made.
  uint32_t NextFrom(uint32_t id) const;
  uint32_t LastBefore(uint32_t id) const;
  // Frees the pages that hold no entry; the count stays.
  void ReleaseEmptyPages();
  // Frees the pages and the directory (entries are their owners' to free first); count 0.
  void ReleaseArray();
  // What the table holds in memory besides its entries: directory, page list and pages.
  size_t AllocatedBytes() const;

  // The walk over the ids that hold an entry, ascending or descending. Each step looks for the
  // next id from the current one, so the body may delete entries, the current one included.
  struct IdIterator {
    const ClientPagedTableBase* table;
    uint32_t id;
    bool descending;
    uint32_t operator*() const { return id; }
    IdIterator& operator++() {
      id = descending ? table->LastBefore(id) : table->NextFrom(id + 1);
      return *this;
    }
    bool operator!=(const IdIterator& other) const { return id != other.id; }
  };
  struct IdRange {
    const ClientPagedTableBase* table;
    bool descending;
    IdIterator begin() const {
      return {table, descending ? table->LastBefore(table->count) : table->NextFrom(0), descending};
    }
    IdIterator end() const { return {table, kNoId, descending}; }
  };
  IdRange Ids() const { return {this, false}; }
  IdRange IdsDescending() const { return {this, true}; }

private:
  friend class ClientIdMarks;
  void** MakePage(uint32_t page);
  bool GrowDirectory(uint32_t pages);

  void*** directory = nullptr;  // directory[p]: the slots of ids p * kPageSlots on; null until made
  uint32_t directorySize = 0;   // entries of the directory; covers every id below the count
  uint32_t* made = nullptr;     // the indexes of the made pages, ascending
  uint32_t madeCount = 0, madeCapacity = 0;
};

template <class T>
struct ClientPagedTable : ClientPagedTableBase {
  using ClientPagedTableBase::ClientPagedTableBase;
  T* operator[](uint32_t id) const { return (T*)At(id); }
  T** Slot(uint32_t id) { return (T**)SlotFor(id); }

  // slots[id] reads as the entry; `slots[id] = nullptr` empties the slot, as in the other tables.
  struct SlotRef {
    ClientPagedTable* table;
    uint32_t id;
    operator T*() const { return (*table)[id]; }
    SlotRef& operator=(std::nullptr_t) {
      table->Clear(id);
      return *this;
    }
  };
  struct SlotView {
    ClientPagedTable* table;
    SlotRef operator[](uint32_t id) const { return {table, id}; }
  };
  SlotView slots{this};
};
using ClientAtomTable = ClientPagedTable<ClientAtom>;

// A byte for each slot of the made pages of a paged table, found by id in constant time: the marks
// of a walk that follows ids from entry to entry. Reset sets every mark of the table's made pages
// to 0; ids on other pages have none.
class ClientIdMarks {
public:
  void Reset(const ClientPagedTableBase& table);
  // The mark of id, or none when its page was not made at the reset.
  uint8_t* Of(uint32_t id) {
    uint32_t page = id >> ClientPagedTableBase::kPageBits;
    if (page >= pageStart.size() || pageStart[page] == kNoPage) return nullptr;
    return &marks[(size_t)pageStart[page] + (id & (ClientPagedTableBase::kPageSlots - 1))];
  }

private:
  static constexpr uint32_t kNoPage = 0xFFFFFFFF;
  std::vector<uint32_t> pageStart;   // by page: where its marks begin, kNoPage for pages not made
  std::vector<uint8_t> marks;
};

extern ClientAtomTable ClientMobTable;
extern ClientAtomTable ClientObjTable;
extern ClientPagedTable<ClientArea> ClientAreaTable;
extern ClientPagedTable<ClientAppearance> ClientAppearanceTable;
extern ClientTable<ClientVerb> ClientVerbTable;           // 16-bit ids
extern ClientTable<ClientResource> ClientResourceTable;
extern ClientTable<ClientImage> ClientImageTable;
extern ClientTable<IconMovie> ClientIconMovieTable;        // 16-bit
extern ClientTable<ClientMovingEffect> ClientMovingEffectTable;   // 16-bit
extern ClientPagedTable<ClientAppearanceList> ClientAppearanceListTable;

// For tests: when set, every table growth fails as if memory were short.
extern bool ClientTableGrowthFails;

ClientAtom* ClientMobByIndex(uint32_t index);
ClientAtom* ClientObjByIndex(uint32_t index);
ClientArea* ClientAreaByIndex(uint32_t index);
ClientAppearance* ClientAppearanceByIndex(uint32_t index);
ClientVerb* ClientVerbByIndex(uint16_t index);
ClientResource* ClientResourceEntry(uint32_t index);
IconMovie* ClientIconMovieByIndex(uint16_t index);
ClientAppearanceList* ClientAppearanceListByIndex(uint32_t index);
// No bound check: callers pass only indexes below the count.
inline ClientMovingEffect* ClientMovingEffectByIndex(uint16_t index) {
  return (ClientMovingEffect*)ClientMovingEffectTable.slots[index];
}
// The mob (type 1) or obj (type 2) entry, else none.
ClientAtom* ClientAtomByRef(uint8_t type, uint32_t index);

// ---- positions and conversions ----
// (y << 16) + x, or 0xFFFF when x or y is negative.
uint32_t PackTurfPos(int x, int y);
void UnpackTurfPos(uint32_t datum, int* x, int* y);
// 0xFFFF when either is negative; else the packed server position of view cell (vx, vy).
uint32_t ViewPosToTurfData(int vx, int vy);
void ViewToServer(int vx, int vy, int* x, int* y);
void ServerToView(int x, int y, int* vx, int* vy);
// The server position (packed x | y << 16) in view coordinates.
void ClientViewPosition(uint32_t packed, int* vx, int* vy);
// x, y, z of a mob or obj on the map, a turf by position or a map cell; false otherwise.
bool ClientValuePos(ClientValue v, int* x, int* y, int* z);
bool ClientEyeLoc(int* x, int* y);
bool ClientViewCenter(int* x, int* y);
bool ClientMobLoc(int* x, int* y);
bool ClientMobCell(uint32_t index, int* x, int* y);
bool ClientObjCell(uint32_t index, int* x, int* y);
// The cells an atom's box covers: first (x, y) and far (farX, farY). A negative x or y starts from
// the atom's cell. False (all -1) for other types and missing atoms.
bool ClientAtomCellExtent(uint8_t type, uint32_t index, int* x, int* y, int* farX, int* farY);
bool ClientIrregularFootprint(const ClientAtom* atom);
int ClientSign(int16_t v);

// A turf by position on the current level and the map-cell index of the same turf name the same
// place (either order; false while the map size is 0); otherwise equal type and data.
bool ClientRefsSamePlace(uint8_t typeA, uint32_t dataA, uint8_t typeB, uint32_t dataB);
inline bool ClientRefsSamePlace(ClientValue a, ClientValue b) {
  return ClientRefsSamePlace(a.type, a.datum, b.type, b.datum);
}

// ---- key and id lists ----
void ClientAddKeptKey(uint32_t key);
bool ClientKeyListed(uint32_t key);
void ClientKeyListClear();
uint32_t ClientKeyListCount();
// Key i of the kept-key list (i below the count).
uint32_t ClientKeyListAt(uint32_t i);

// The four id lists: the eye's mobs, the eye's objs, the inventory's objs, the contents' objs.
// At most 65,535 ids each; more are not listed.
struct ClientIdList {
  uint32_t* ids = nullptr;
  uint16_t count = 0;
  uint16_t capacity = 0;
  bool Add(uint32_t id);
  void Free();
};
enum { kIdListEyeMobs, kIdListEyeObjs, kIdListInventory, kIdListContents, kIdListCount };
extern ClientIdList ClientIdLists[kIdListCount];
// Found, and the position (the count when not found).
bool ClientIdListFind(const ClientIdList& list, uint32_t id, uint16_t* position);
// Frees the third and the fourth list.
void ClientClearIdLists();

// The second text of a command value: a verb's category, a script alias's category (an empty one
// reads as the verb panel name); none for a record without it; "" for anything else.
const char* ClientValueCategory(uint8_t type, uint32_t datum);
// The name of a verb, "" for none.
const char* ClientVerbName(uint16_t verb);

// ---- name list helpers ----
// Orders two parallel text arrays by name, then value (null first).
void SortNamePairs(char** names, char** values, uint32_t count);
void SortNames(char** names, uint32_t count);
// Removes later pairs equal to an earlier pair, keeping order; the new count. The removed texts
// stay the caller's: they are moved behind the kept ones.
uint32_t RemoveDuplicatePairs(char** names, char** values, uint32_t count);

// Screen locations of screen objects: reset to unset (-1053 in all four coordinates, no offsets,
// no flags, no text); a copy with its own text; the text freed.
class ScreenLoc;
void ScreenLocReset(ScreenLoc* loc);
void ScreenLocAssign(ScreenLoc* to, const ScreenLoc& from);
void ScreenLocFreeText(ScreenLoc* loc);

// The index of the resource entry whose id (its first word) is the key, searching from the end;
// 0xFFFF when there is none.
uint32_t ClientResourceIndexOf(uint32_t key);

// Compiles a text's macros as the client does (no embedded expressions). *compiled becomes a
// malloc'ed text the caller frees. 1 on success; on an error 0, and with error given *error is the
// malloc'ed message (the compiled text is made all the same), without it the message is printed.
int ClientCompileText(const char* text, char** compiled, char** error);

// Resource lists (message 14) received in this session.
extern uint32_t ClientResourceListCount;
// Resources the lists named so far: the index the next one takes.
extern uint32_t ClientResourcesListed;
void ClientResetResourceLists();

// Every table emptied of its pointer arrays (entries must be gone), lists freed, map defaults.
// The engine reset uses it after the owners freed their entries.
void ClientWorldStateReleaseArrays();
