// The client's world state: the tables and their growth, the map geometry, positions and
// conversions, the key and id lists, and the small name-list helpers.
#include "libvorn/client/clientworld.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "libvorn/client/clientstate.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientverb.h"
#include "libvorn/client/facade_services.h"
#include "libvorn/builder/textmacros.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/screenloc.h"
#include "libvorn/utils/debugio.h"

// Keeps the client's shared world state and answers lookups on it. Server ids go through a table's
// SlotFor, which checks the id and makes room; later reads go through At and give null for an
// empty slot. Positions pass between view, server and packed form by way of ClientMap, so its view
// center and icon size must be set before conversions mean anything. The tables own their pointer
// arrays but not the entries, which must be freed before ClientWorldStateReleaseArrays drops the
// arrays. The remaining helpers keep key and id lists, sort name pairs and compile texts.
ClientMapInfo ClientMap = [] {
  ClientMapInfo info;
  // The zeroing has to come first, because ClientMapInfoDefaults reads the old borders before it
  // clears the record.
  memset(&info, 0, sizeof info);
  ClientMapInfoDefaults(&info, true);
  return info;
}();

void ClientMapInfoDefaults(ClientMapInfo* info, bool borders) {
  // The borders are saved ahead of the memset and written back after it, which is how they outlive
  // a reset. With borders true the saved values are replaced by 1.
  int16_t left = info->borderLeft, bottom = info->borderBottom, right = info->borderRight, top = info->borderTop;
  memset(info, 0, sizeof *info);
  if (borders) left = bottom = right = top = 1;
  info->borderLeft = left;
  info->borderBottom = bottom;
  info->borderRight = right;
  info->borderTop = top;
  info->eyeX = info->eyeY = -1;
  info->viewCenterX = info->viewCenterY = -1;
  info->mobX = info->mobY = -1;
  info->iconWidth = info->iconHeight = 32;
  info->tileHeight = info->tileExtent = 32;
  info->mapFormat = 0x8000;
  info->viewDir = 1;
  info->viewWidth = info->viewHeight = 11;
  info->drawWidth = info->drawHeight = 11;
  // Cell 5 is the middle of the 11 view cells 0 to 10; a different view size needs a matching
  // center.
  info->centerX = info->centerY = 5;
}

// ---- tables ----

bool ClientTableGrowthFails = false;

ClientAtomTable ClientMobTable("mob", kClientMaxId);
ClientAtomTable ClientObjTable("obj", kClientMaxId);
ClientPagedTable<ClientArea> ClientAreaTable("area", kClientMaxId);
// Block growth makes the count run ahead of the ids in use: asking for id 5 gives a count of 256,
// so readers below the count must expect null entries.
ClientPagedTable<ClientAppearance> ClientAppearanceTable("appearance", kClientMaxId, ClientTableGrowth::kBlocks256);
ClientTable<ClientVerb> ClientVerbTable("verb", ClientTableGrowth::kExact, 0xFFFE);
ClientTable<ClientResource> ClientResourceTable("resource", ClientTableGrowth::kBlocks256, 0xFFFE);
ClientTable<ClientImage> ClientImageTable("image", ClientTableGrowth::kExact, kClientMaxId);
ClientTable<IconMovie> ClientIconMovieTable("movie", ClientTableGrowth::kExact, kClientMaxId);
ClientTable<ClientMovingEffect> ClientMovingEffectTable("moving effect", ClientTableGrowth::kExact, 0xFFFD);
ClientPagedTable<ClientAppearanceList> ClientAppearanceListTable("appearance list", kClientMaxId);

// Returns the address of the slot, not the entry, so the caller can store into it. For a new id
// the array may be moved by realloc, so a slot address must not be kept across a later call that
// grows the table.
void** ClientTableBase::SlotFor(uint32_t id) {
  if (id < count) return &slots[id];
  // Ids below the count were answered above, so kClientNone is refused only while the count has
  // not yet passed it.
  if (id >= limit || id == kClientNone) {
    if (!reportedBadId) BugPrintf("Client %s id %u out of range\n", name, id);
    reportedBadId = true;
    return nullptr;
  }
  // For id 300 the block rule gives 256 + 256 = 512 and the exact rule gives 301. Either way a
  // capacity of 16 doubles up to 512.
  size_t wanted = growth == ClientTableGrowth::kBlocks256 ? ((size_t)id & ~(size_t)0xFF) + 256 : (size_t)id + 1;
  if (wanted > capacity) {
    size_t grown = capacity ? capacity : 16;
    while (grown < wanted) grown *= 2;
    void** bigger = ClientTableGrowthFails ? nullptr : (void**)realloc(slots, grown * sizeof(void*));
    if (!bigger) {
      ReportOutOfMemory();
      return nullptr;
    }
    // New slots must read as null, since a null slot means no entry. The old capacity marks where
    // the new part starts, so it is updated only afterwards.
    memset(bigger + capacity, 0, (grown - capacity) * sizeof(void*));
    slots = bigger;
    capacity = (uint32_t)grown;
  }
  // The count rises only after the storage is there, so a failed growth leaves the table readable
  // as before.
  count = (uint32_t)wanted;
  return &slots[id];
}

void ClientTableBase::ReleaseArray() {
  free(slots);
  slots = nullptr;
  count = capacity = 0;
  reportedBadId = false;
}

// Works in the order directory, page, count. At indexes the directory for every id below the count
// without a further check, so the count may rise only when the directory already covers it.
void** ClientPagedTableBase::SlotFor(uint32_t id) {
  uint32_t page = id >> kPageBits;
  if (id >= count) {
    if (id >= limit || id == kClientNone) {
      if (!reportedBadId) BugPrintf("Client %s id %u out of range\n", name, id);
      reportedBadId = true;
      return nullptr;
    }
    if (!GrowDirectory(page + 1)) return nullptr;
  }
  // A page can be missing even for an id below the count, because a high id raises the count
  // without making the pages under it.
  void** slots = directory[page] ? directory[page] : MakePage(page);
  if (!slots) return nullptr;
  // Id 1000 under the block rule gives a count of 1024. 1024 slots per page is a multiple of 256,
  // so the rounded count never reaches into a page the directory does not cover.
  if (id >= count) count = growth == ClientTableGrowth::kBlocks256 ? (id & ~0xFFu) + 256 : id + 1;
  return &slots[id & (kPageSlots - 1)];
}

bool ClientPagedTableBase::GrowDirectory(uint32_t pages) {
  // Tested before the size check, so the forced failure also strikes when the directory is already
  // large enough.
  if (ClientTableGrowthFails) {
    ReportOutOfMemory();
    return false;
  }
  if (pages <= directorySize) return true;
  size_t grown = directorySize ? directorySize : 16;
  while (grown < pages) grown *= 2;
  void*** bigger = (void***)realloc(directory, grown * sizeof(void**));
  if (!bigger) {
    ReportOutOfMemory();
    return false;
  }
  // A null directory word means the page was never made or has been released; the lookups and
  // walks depend on it.
  memset(bigger + directorySize, 0, (grown - directorySize) * sizeof(void**));
  directory = bigger;
  directorySize = (uint32_t)grown;
  return true;
}

void** ClientPagedTableBase::MakePage(uint32_t page) {
  if (ClientTableGrowthFails) {
    ReportOutOfMemory();
    return nullptr;
  }
  // Room in the page list is secured before the page is allocated, so a failure at either step
  // leaves no page that the list does not know of.
  if (madeCount == madeCapacity) {
    uint32_t grown = madeCapacity ? madeCapacity * 2 : 16;
    uint32_t* bigger = (uint32_t*)realloc(made, grown * sizeof(uint32_t));
    if (!bigger) {
      ReportOutOfMemory();
      return nullptr;
    }
    made = bigger;
    madeCapacity = grown;
  }
  void** slots = (void**)calloc(kPageSlots, sizeof(void*));
  if (!slots) {
    ReportOutOfMemory();
    return nullptr;
  }
  // Keeps the list ascending, which the binary searches in both walks need: with pages 0 and 5
  // made, page 3 goes between them.
  uint32_t* at = std::lower_bound(made, made + madeCount, page);
  memmove(at + 1, at, (size_t)(made + madeCount - at) * sizeof(uint32_t));
  *at = page;
  madeCount++;
  directory[page] = slots;
  return slots;
}

void ClientPagedTableBase::Clear(uint32_t id) {
  if (id >= count) return;
  if (void** page = directory[id >> kPageBits]) page[id & (kPageSlots - 1)] = nullptr;
}

// Scans the rest of the current page, then jumps to the next made page. With pages 0 and 5 made
// and nothing from id 700 to the end of page 0, the search goes on at id 5 * 1024 = 5120.
uint32_t ClientPagedTableBase::NextFrom(uint32_t id) const {
  while (id < count) {
    uint32_t page = id >> kPageBits;
    if (void* const* slots = directory[page]) {
      for (uint32_t s = id & (kPageSlots - 1); s < kPageSlots; s++)
        if (slots[s]) return (page << kPageBits) | s;
      // Without this step the search below would find the same exhausted page again and the loop
      // would not end.
      page++;
    }
    const uint32_t* at = std::lower_bound(made, made + madeCount, page);
    if (at == made + madeCount) return kNoId;
    id = *at << kPageBits;
  }
  return kNoId;
}

uint32_t ClientPagedTableBase::LastBefore(uint32_t id) const {
  // The clamp keeps the directory index in range; with an empty table the loop is not entered and
  // the null directory is not read.
  if (id > count) id = count;
  while (id > 0) {
    uint32_t page = (id - 1) >> kPageBits;
    if (void* const* slots = directory[page]) {
      // The id itself is excluded: for id 3 the scan looks at slots 2, 1 and 0.
      for (uint32_t s = ((id - 1) & (kPageSlots - 1)) + 1; s-- > 0;)
        if (slots[s]) return (page << kPageBits) | s;
    }
    const uint32_t* at = std::lower_bound(made, made + madeCount, page);
    if (at == made) return kNoId;
    // One past the last slot of the nearest made page below, as the loop looks at id - 1. If that
    // page is number 4, id becomes 5120 and the scan starts at 5119.
    id = (at[-1] + 1) << kPageBits;
  }
  return kNoId;
}

// Closes up the page list in place while reading it; kept never passes k, so no unread index is
// overwritten and the order stays ascending. Slot addresses into a released page become invalid,
// and SlotFor makes the page again when it is needed.
void ClientPagedTableBase::ReleaseEmptyPages() {
  uint32_t kept = 0;
  for (uint32_t k = 0; k < madeCount; k++) {
    void** slots = directory[made[k]];
    if (std::any_of(slots, slots + kPageSlots, [](void* entry) { return entry != nullptr; })) {
      made[kept++] = made[k];
    } else {
      free(slots);
      directory[made[k]] = nullptr;
    }
  }
  madeCount = kept;
}

void ClientPagedTableBase::ReleaseArray() {
  // The pages are reached through the directory, so they must be freed before it.
  for (uint32_t k = 0; k < madeCount; k++) free(directory[made[k]]);
  free(directory);
  free(made);
  directory = nullptr;
  made = nullptr;
  directorySize = madeCount = madeCapacity = 0;
  count = 0;
  // Lets the next bad id be reported again after a reset.
  reportedBadId = false;
}

size_t ClientPagedTableBase::AllocatedBytes() const {
  return (size_t)directorySize * sizeof(void**) + (size_t)madeCapacity * sizeof(uint32_t) +
         (size_t)madeCount * kPageSlots * sizeof(void*);
}

// Gives the k-th made page the marks from k * 1024 on. With pages 0 and 5 made there are 2048
// marks, and id 5121 uses mark 1024 + 1. Pages made after this call have no marks until the next
// Reset.
void ClientIdMarks::Reset(const ClientPagedTableBase& table) {
  uint32_t pages = table.count ? ((table.count - 1) >> ClientPagedTableBase::kPageBits) + 1 : 0;
  pageStart.assign(pages, kNoPage);
  for (uint32_t k = 0; k < table.madeCount; k++)
    pageStart[table.made[k]] = k * ClientPagedTableBase::kPageSlots;
  marks.assign((size_t)table.madeCount * ClientPagedTableBase::kPageSlots, 0);
}

ClientAtom* ClientMobByIndex(uint32_t index) { return ClientMobTable[index]; }
ClientAtom* ClientObjByIndex(uint32_t index) { return ClientObjTable[index]; }
ClientArea* ClientAreaByIndex(uint32_t index) { return ClientAreaTable[index]; }
ClientAppearance* ClientAppearanceByIndex(uint32_t index) { return ClientAppearanceTable[index]; }
ClientVerb* ClientVerbByIndex(uint16_t index) { return ClientVerbTable[index]; }
ClientResource* ClientResourceEntry(uint32_t index) { return ClientResourceTable[index]; }
IconMovie* ClientIconMovieByIndex(uint16_t index) { return ClientIconMovieTable[index]; }
ClientAppearanceList* ClientAppearanceListByIndex(uint32_t index) { return ClientAppearanceListTable[index]; }

ClientAtom* ClientAtomByRef(uint8_t type, uint32_t index) {
  if (type == kCvMob) return ClientMobTable[index];
  if (type == kCvObj) return ClientObjTable[index];
  return nullptr;
}

void ClientAtomInit(ClientAtom* a, uint32_t id, uint16_t tag) {
  memset(a, 0, sizeof *a);
  a->id = id;
  a->tag = tag;
  a->appearance = a->flick = a->shownAppearance = kClientNone;
  // Zero would be a real cell; ClientValuePos and AtomCell take -1 as not on the map.
  a->x = a->y = -1;
  // The box is copied from ClientMap at this moment, so a later change of icon size does not reach
  // atoms made before it.
  a->boundW = ClientMap.iconWidth;
  a->boundH = ClientMap.tileHeight;
  a->glideStep = 4;
  a->changeTick = ClientTickCount;
  a->changeTime = ClientAnimClock;
  a->holder = a->nextInCell = kClientNone;
  a->carrier = NullValueRef();
  a->imageHead = kClientNone;
  a->dir = a->shownDir = a->glideDir = 2;
  a->cardinal = 2;
  a->flags = kAtomNew | kAtomUnplaced;
}

void ClientAreaInit(ClientArea* area, uint32_t id) {
  memset(area, 0, sizeof *area);
  area->id = id;
  area->appearance = area->shownAppearance = area->imageHead = kClientNone;
  area->changeTick = ClientTickCount;
  area->changeTime = ClientAnimClock;
  area->flags = 1;
}

// ---- positions ----

uint32_t PackTurfPos(int x, int y) {
  // Beyond this check x must stay below 65536, since a larger x would carry into y. The pair (3,
  // 2) packs to 2 * 65536 + 3 = 131075.
  if (x < 0 || y < 0) return kClientNone;
  return ((uint32_t)y << 16) + (uint32_t)x;
}

void UnpackTurfPos(uint32_t datum, int* x, int* y) {
  *x = (int)(datum & 0xFFFF);
  *y = (int)(datum >> 16);
}

namespace {

void ViewCenterOrOrigin(int* cx, int* cy) {
  if (!ClientViewCenter(cx, cy)) *cx = *cy = 0;
}

}  // namespace

// With the view center at (50, 40) and the center cell at (5, 5), view cell (0, 0) is server cell
// (45, 35). ServerToView is the exact inverse as long as ClientMap does not change in between.
void ViewToServer(int vx, int vy, int* x, int* y) {
  int cx, cy;
  ViewCenterOrOrigin(&cx, &cy);
  *x = vx + cx - ClientMap.centerX;
  *y = vy + cy - ClientMap.centerY;
}

void ServerToView(int x, int y, int* vx, int* vy) {
  int cx, cy;
  ViewCenterOrOrigin(&cx, &cy);
  *vx = x + ClientMap.centerX - cx;
  *vy = y + ClientMap.centerY - cy;
}

uint32_t ViewPosToTurfData(int vx, int vy) {
  // This rejects cells outside the view's low edges. PackTurfPos then rejects server positions
  // below zero, as when the center is at x 2 and view cell 0 falls on 2 - 5 = -3. The map's upper
  // edges are not checked.
  if (vx < 0 || vy < 0) return kClientNone;
  int x, y;
  ViewToServer(vx, vy, &x, &y);
  return PackTurfPos(x, y);
}

void ClientViewPosition(uint32_t packed, int* vx, int* vy) {
  int x, y;
  UnpackTurfPos(packed, &x, &y);
  ServerToView(x, y, vx, vy);
}

// On false the outputs are left as they were, so the caller must test the result before using
// them.
bool ClientValuePos(ClientValue v, int* x, int* y, int* z) {
  switch (v.type) {
    case kCvMob:
    case kCvObj: {
      const ClientAtom* a = ClientAtomByRef(v.type, v.datum);
      if (!a || a->x == -1) return false;
      *x = a->x;
      *y = a->y;
      *z = ClientMap.level;
      return true;
    }
    // A packed turf holds only x and y, so z is taken from the level being shown.
    case kCvTurf:
      UnpackTurfPos(v.datum, x, y);
      *z = ClientMap.level;
      return true;
    case kCvCell: {
      // Guards the divisions below while the map size is unknown. On a map of 100 by 50, cell 5203
      // gives x 3, y 52 % 50 = 2 and z 52 / 50 = 1.
      if (ClientMap.mapWidth <= 0 || ClientMap.mapHeight <= 0) return false;
      uint32_t w = (uint32_t)ClientMap.mapWidth, h = (uint32_t)ClientMap.mapHeight;
      *x = (int)(v.datum % w);
      *y = (int)((v.datum / w) % h);
      *z = (int)(v.datum / w / h);
      return true;
    }
    default:
      return false;
  }
}

namespace {

bool KnownPair(int16_t px, int16_t py, int* x, int* y) {
  // One unknown coordinate makes the pair unknown. The outputs become 0, 0, which could also be a
  // real position, so only the return value tells the two apart.
  if (px == -1 || py == -1) {
    *x = *y = 0;
    return false;
  }
  *x = px;
  *y = py;
  return true;
}

bool AtomCell(const ClientAtom* a, int* x, int* y) {
  if (!a) {
    *x = *y = 0;
    return false;
  }
  return KnownPair(a->x, a->y, x, y);
}

// Moves a pixel offset into whole cells: returns the cells and leaves the remainder in 0..size-1.
int WholeCells(int* offset, int size) {
  int q = 0;
  // Rounds down where plain division would round toward zero: offset -1 with size 32 gives cell -1
  // and remainder 31, and offset 70 gives cell 2 and remainder 6.
  if (*offset < 0) q = (*offset - size + 1) / size;
  else if (*offset >= size) q = *offset / size;
  *offset -= q * size;
  return q;
}

}  // namespace

bool ClientEyeLoc(int* x, int* y) { return KnownPair(ClientMap.eyeX, ClientMap.eyeY, x, y); }
bool ClientViewCenter(int* x, int* y) { return KnownPair(ClientMap.viewCenterX, ClientMap.viewCenterY, x, y); }
bool ClientMobLoc(int* x, int* y) { return KnownPair(ClientMap.mobX, ClientMap.mobY, x, y); }
bool ClientMobCell(uint32_t index, int* x, int* y) { return AtomCell(ClientMobTable[index], x, y); }
bool ClientObjCell(uint32_t index, int* x, int* y) { return AtomCell(ClientObjTable[index], x, y); }

bool ClientAtomCellExtent(uint8_t type, uint32_t index, int* x, int* y, int* farX, int* farY) {
  const ClientAtom* a = ClientAtomByRef(type, index);
  if (!a) {
    *x = *y = *farX = *farY = -1;
    return false;
  }
  // One negative coordinate replaces both, so a caller cannot fix one axis and leave the other to
  // the atom.
  if (*x < 0 || *y < 0) {
    *x = a->x;
    *y = a->y;
  }
  // The fallback keeps the divisors above zero when the geometry holds no size.
  int w = ClientMap.iconWidth ? ClientMap.iconWidth : 32;
  int h = ClientMap.tileHeight ? ClientMap.tileHeight : 32;
  // For an offset of 40 and a box 32 wide on 32-pixel cells, the first cell moves on by 1 with 8
  // left over, and the far cell is (8 + 32 - 1) / 32 = 1 further. The box covers two cells.
  int dx = a->boundX + a->stepX, dy = a->boundY + a->stepY;
  // A box shifted right or up by whole cells starts that many cells further on.
  *x += WholeCells(&dx, w);
  *y += WholeCells(&dy, h);
  *farX = *x + (dx + (int)a->boundW - 1) / w;
  *farY = *y + (dy + (int)a->boundH - 1) / h;
  return true;
}

bool ClientIrregularFootprint(const ClientAtom* a) {
  if (!a) return false;
  // The step before the latest move counts too, so an atom that has just come back onto the grid
  // is still irregular.
  if (a->stepX || a->stepY || a->prevStepX || a->prevStepY || a->boundX || a->boundY) return true;
  uint16_t w = ClientMap.iconWidth ? ClientMap.iconWidth : 32;
  uint16_t h = ClientMap.tileHeight ? ClientMap.tileHeight : 32;
  // Whole multiples of the cell size are regular: 64 by 32 on 32-pixel cells passes, 40 by 32 does
  // not.
  return a->boundW % w != 0 || a->boundH % h != 0;
}

int ClientSign(int16_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

namespace {

// A turf by position and a map-cell index name the same turf.
bool PositionIsCell(uint32_t position, uint32_t cell) {
  if (ClientMap.mapWidth <= 0 || ClientMap.mapHeight <= 0) return false;
  uint32_t w = (uint32_t)ClientMap.mapWidth, h = (uint32_t)ClientMap.mapHeight;
  uint32_t x = cell % w, y = (cell / w) % h, z = cell / w / h;
  // The position has no z, so the shown level stands in for it; the same turf position on another
  // level does not match.
  return (position & 0xFFFF) == x && (position >> 16) == y && z == (uint32_t)(uint16_t)ClientMap.level;
}

}  // namespace

bool ClientRefsSamePlace(uint8_t typeA, uint32_t dataA, uint8_t typeB, uint32_t dataB) {
  if (typeA == typeB && dataA == dataB) return true;
  if (typeA == kCvTurf && typeB == kCvCell) return PositionIsCell(dataA, dataB);
  if (typeA == kCvCell && typeB == kCvTurf) return PositionIsCell(dataB, dataA);
  return false;
}

// ---- key and id lists ----

namespace {

struct KeyList {
  uint32_t* keys = nullptr;
  uint32_t count = 0, capacity = 0;
} keptKeys;

}  // namespace

// Keys are appended without a search, so a key added twice is listed and counted twice. When
// memory runs out the key is dropped and the list stays valid.
void ClientAddKeptKey(uint32_t key) {
  if (keptKeys.count == keptKeys.capacity) {
    // Keeps capacity + 10 from wrapping around in 32 bits.
    if (keptKeys.capacity > 0xFFFFFFFFu - 10) return;
    uint32_t* grown = ClientTableGrowthFails ? nullptr
                                             : (uint32_t*)realloc(keptKeys.keys, ((size_t)keptKeys.capacity + 10) * 4);
    if (!grown) {
      ReportOutOfMemory();
      return;
    }
    keptKeys.keys = grown;
    keptKeys.capacity += 10;
  }
  keptKeys.keys[keptKeys.count++] = key;
}

bool ClientKeyListed(uint32_t key) {
  for (uint32_t i = 0; i < keptKeys.count; i++)
    if (keptKeys.keys[i] == key) return true;
  return false;
}

void ClientKeyListClear() {
  free(keptKeys.keys);
  keptKeys = KeyList{};
}

uint32_t ClientKeyListCount() { return keptKeys.count; }
// An index past the end gives kClientNone, which a stored key could equal as well, so loops should
// be bounded by the count.
uint32_t ClientKeyListAt(uint32_t i) { return i < keptKeys.count ? keptKeys.keys[i] : kClientNone; }

ClientIdList ClientIdLists[kIdListCount];

bool ClientIdList::Add(uint32_t id) {
  if (count == 0xFFFF) return false;
  if (count == capacity) {
    uint32_t grown = capacity ? (uint32_t)capacity * 2 : 16;
    // Doubling from 16 reaches 32768 and then 65536, which the 16-bit capacity cannot hold; the
    // cap makes the last step 65535.
    if (grown > 0xFFFF) grown = 0xFFFF;
    uint32_t* bigger = ClientTableGrowthFails ? nullptr : (uint32_t*)realloc(ids, (size_t)grown * 4);
    if (!bigger) {
      ReportOutOfMemory();
      return false;
    }
    ids = bigger;
    capacity = (uint16_t)grown;
  }
  ids[count++] = id;
  return true;
}

void ClientIdList::Free() {
  free(ids);
  ids = nullptr;
  count = capacity = 0;
}

bool ClientIdListFind(const ClientIdList& list, uint32_t id, uint16_t* position) {
  for (uint16_t i = 0; i < list.count; i++) {
    if (list.ids[i] == id) {
      if (position) *position = i;
      return true;
    }
  }
  if (position) *position = list.count;
  return false;
}

void ClientClearIdLists() {
  ClientIdLists[kIdListInventory].Free();
  ClientIdLists[kIdListContents].Free();
}

// ---- command texts ----

const char* ClientValueCategory(uint8_t type, uint32_t datum) {
  const char* category = "";
  if (type == kCvVerb) {
    // The range test comes first so that an oversized datum is not looked up, which keeps it out
    // of the table's index.
    if (datum > 0xFFFF || !ClientVerbTable[datum]) return "";
    category = ClientVerbTable[datum]->category;
  } else if (type == kCvAlias) {
    if (!ClientAliasCategory((uint16_t)datum, &category)) return "";
  } else {
    return "";
  }
  // Only an empty category turns into the panel name. A null one is returned as null, so callers
  // must be ready for both null and "".
  if (category && !*category) {
    const char* panel = CurrentClientState ? CurrentClientState->verbPanelName : nullptr;
    return panel ? panel : "";
  }
  return category;
}

const char* ClientVerbName(uint16_t verb) {
  const ClientVerb* v = ClientVerbTable[verb];
  const char* name = v ? v->name : nullptr;
  return name ? name : "";
}

// ---- name lists ----

namespace {

// Pair a against pair b: by name, then by value (null first).
int ComparePairs(char* const* names, char* const* values, uint32_t a, uint32_t b) {
  int c = StrCmpNull(names[a], names[b]);
  // Without a values array, equal names alone make two pairs equal.
  return c == 0 && values ? StrCmpNull(values[a], values[b]) : c;
}

// The positions of the pairs in their order, equal pairs by position.
std::vector<uint32_t> PairOrder(char* const* names, char* const* values, uint32_t count) {
  // Positions are sorted instead of the texts, so one order can be applied to names and values and
  // the pairs stay together.
  std::vector<uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  // Stability matters to RemoveDuplicatePairs: among equal pairs the lowest position comes first
  // and is the one kept.
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return ComparePairs(names, values, a, b) < 0; });
  return order;
}

// Rearranges the texts so that position k holds the text that was at order[k].
void Rearrange(char** texts, const std::vector<uint32_t>& order) {
  if (!texts) return;
  // The copy is needed because writing in place would overwrite pointers still to be moved. Only
  // pointers move; no text is copied or freed.
  std::vector<char*> copy(texts, texts + order.size());
  for (size_t k = 0; k < order.size(); k++) texts[k] = copy[order[k]];
}

}  // namespace

void SortNamePairs(char** names, char** values, uint32_t count) {
  if (!names || count < 2) return;
  std::vector<uint32_t> order = PairOrder(names, values, count);
  Rearrange(names, order);
  Rearrange(values, order);
}

void SortNames(char** names, uint32_t count) { SortNamePairs(names, nullptr, count); }

// For the names b, b, a without values the sorted positions are 2, 0, 1. Position 1 equals the one
// before it and is marked, so the names become b, a, b and the result is 2.
uint32_t RemoveDuplicatePairs(char** names, char** values, uint32_t count) {
  if (!names || count < 2) return names ? count : 0;
  // In the sorted order a pair equal to the one before it is a duplicate of an earlier position.
  std::vector<uint32_t> sorted = PairOrder(names, values, count);
  std::vector<uint8_t> duplicate(count, 0);
  for (uint32_t k = 1; k < count; k++)
    if (ComparePairs(names, values, sorted[k - 1], sorted[k]) == 0) duplicate[sorted[k]] = 1;
  // A stable partition: kept pairs first in their order, the duplicates behind them.
  std::vector<uint32_t> order;
  order.reserve(count);
  for (uint32_t i = 0; i < count; i++)
    if (!duplicate[i]) order.push_back(i);
  uint32_t kept = (uint32_t)order.size();
  // Duplicates stay in the arrays from position kept on, so the caller can still reach and free
  // them.
  for (uint32_t i = 0; i < count; i++)
    if (duplicate[i]) order.push_back(i);
  Rearrange(names, order);
  Rearrange(values, order);
  return kept;
}

void ScreenLocReset(ScreenLoc* loc) {
  free(loc->name);
  // Cleared after the free so that a second reset or ScreenLocFreeText does not free the same text
  // twice.
  loc->name = nullptr;
  loc->corner1.Reset();
  loc->corner2.Reset();
}

void ScreenLocAssign(ScreenLoc* to, const ScreenLoc& from) { to->CopyFrom(from); }

void ScreenLocFreeText(ScreenLoc* loc) {
  free(loc->name);
  loc->name = nullptr;
}

uint32_t ClientResourceIndexOf(uint32_t key) {
  // Counting down this way also handles an empty table with an unsigned index. If several entries
  // share the key, the highest index wins.
  for (uint32_t i = ClientResourceTable.count; i-- > 0;) {
    const ClientResource* entry = ClientResourceTable[i];
    if (entry && ClientResourceIdOf(entry) == key) return i;
  }
  return kClientNone;
}

int ClientCompileText(const char* text, char** compiled, char** error) {
  char* result = nullptr;
  char* message = nullptr;
  bool copy = false;
  *compiled = nullptr;
  if (error) *error = nullptr;
  CompileTextMacrosCopy(text ? text : "", &result, &message, false, &copy);
  // With nowhere to hand the message, both texts are dropped here and *compiled stays null. The
  // result is freed only when copy is false, because otherwise it does not belong to this
  // function.
  if (message && !error) {
    ClientPrintf("%s\n", message);
    free(message);
    if (!copy) free(result);
    return 0;
  }
  // From here the caller owns the message, and also the compiled text even when 0 is returned. A
  // result flagged by copy is duplicated so that the caller can free it in either case.
  if (error) *error = message;
  *compiled = copy ? StrDup(result ? result : "") : result;
  return message ? 0 : 1;
}

uint32_t ClientResourceListCount = 0;
uint32_t ClientResourcesListed = 0;
void ClientResetResourceLists() { ClientResourceListCount = ClientResourcesListed = 0; }

void ClientWorldStateReleaseArrays() {
  ClientMobTable.ReleaseArray();
  ClientObjTable.ReleaseArray();
  ClientAreaTable.ReleaseArray();
  ClientAppearanceTable.ReleaseArray();
  ClientVerbTable.ReleaseArray();
  ClientResourceTable.ReleaseArray();
  ClientImageTable.ReleaseArray();
  ClientIconMovieTable.ReleaseArray();
  ClientMovingEffectTable.ReleaseArray();
  ClientAppearanceListTable.ReleaseArray();
  ClientKeyListClear();
  // Frees all four lists, whereas ClientClearIdLists leaves the two eye lists alone.
  for (ClientIdList& list : ClientIdLists) list.Free();
}
