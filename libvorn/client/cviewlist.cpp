// The values at a drawing position of the main map, and the light share of an appearance.
#include "libvorn/client/cviewlist.h"

#include "libvorn/client/cappear.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmap.h"
#include "libvorn/utils/debugio.h"

namespace {

// These latches limit the invalid-id reports to one for each kind; later bad ids are still
// skipped, but silently, until ClientViewListReset clears both.
bool reportedMob = false;
bool reportedObj = false;

// Since 255 means "look it up", a caller cannot pass it as a real seen byte; any other nonzero
// value counts as seen.
bool SeenOr(uint8_t seen, int x, int y) { return (seen == 255 ? ClientStoredSeen(x, y) : seen) != 0; }

// The appearance used for sight: its own, or its shown one while its own is requested; a shown one
// that is requested as well counts as missing.
ClientAppearance* SightAppearance(uint32_t own, uint32_t shown) {
  ClientAppearance* a = ClientAppearanceByIndex(own);
  if (a && !(a->state & kAppearanceRequested)) return a;
  ClientAppearance* b = ClientAppearanceByIndex(shown);
  return b && !(b->state & kAppearanceRequested) ? b : nullptr;
}

}  // namespace

bool ClientInsideDrawWindow(int x, int y) {
  const ClientMapInfo& m = ClientMap;
  // Both ranges include the low edge and exclude the high one. With viewLeft 10, viewWidth 15,
  // borderLeft 2 and borderRight 3, x may run from 8 to 27.
  return x + m.borderLeft >= m.viewLeft && y + m.borderBottom >= m.viewBottom &&
         x < m.viewLeft + m.viewWidth + m.borderRight && y < m.viewBottom + m.viewHeight + m.borderTop;
}


uint32_t ClientMobsAtView(int x, int y, std::vector<uint32_t>* ids, uint8_t seen, uint32_t sight) {
  bool isSeen = SeenOr(seen, x, y);
  // An unseen position is still searched when sight has 0x04 (all mobs) or 0x20, which lets
  // through only the player's own mob in the loop below.
  if (!ClientInsideDrawWindow(x, y) || (!isSeen && !(sight & 0x24))) return 0;
  int sx, sy;
  ViewToServer(x, y, &sx, &sy);
  int gx = sx - ClientMap.mobGridX, gy = sy - ClientMap.mobGridY;
  // The range must be checked before the casts to uint16_t, since 65536 would wrap to 0 and read
  // another grid cell.
  if (gx < 0 || gy < 0 || gx > 0xFFFF || gy > 0xFFFF) return 0;
  uint32_t listed = 0, n = ClientMobCountAt((uint16_t)gx, (uint16_t)gy);
  for (uint32_t i = 0; i < n; i++) {
    uint32_t id = ClientMobAt((uint16_t)gx, (uint16_t)gy, i);
    // Empty slots and rejected ids are not counted, so the result can be smaller than n.
    if (id == kClientNone) continue;
    if (!isSeen && !(sight & 0x04) && id != ClientPlayerMob) continue;
    if (!ClientMobByIndex(id)) {
      if (!reportedMob) BugPrintf("Invalid mob %u (%hu) at %hu,%hu\n", id, (unsigned short)i, (unsigned short)gx, (unsigned short)gy);
      reportedMob = true;
      continue;
    }
    ids->push_back(id);
    listed++;
  }
  return listed;
}

uint32_t ClientObjsAtView(int x, int y, std::vector<uint32_t>* ids, uint8_t seen, uint32_t sight) {
  // Bit 0x08 opens unseen positions for objs, with no exception for single ids as the mobs have.
  if (!ClientInsideDrawWindow(x, y) || (!SeenOr(seen, x, y) && !(sight & 0x08))) return 0;
  int sx, sy;
  ViewToServer(x, y, &sx, &sy);
  int gx = sx - ClientMap.objGridX, gy = sy - ClientMap.objGridY;
  if (gx < 0 || gy < 0 || gx > 0xFFFF || gy > 0xFFFF) return 0;
  uint32_t listed = 0, n = ClientObjCountAt((int16_t)sx, (int16_t)sy, nullptr);
  for (uint32_t i = 0; i < n; i++) {
    uint32_t id = ClientObjAt((uint16_t)gx, (uint16_t)gy, i);
    if (id == kClientNone) continue;
    if (!ClientObjByIndex(id)) {
      if (!reportedObj) BugPrintf("Invalid obj %u (%hu) at %hu,%hu\n", id, (unsigned short)i, (unsigned short)gx, (unsigned short)gy);
      reportedObj = true;
      continue;
    }
    ids->push_back(id);
    listed++;
  }
  return listed;
}

namespace {
ClientMapCell* CellAtView(int x, int y) {
  int sx, sy;
  ViewToServer(x, y, &sx, &sy);
  // The cell lookup takes server coordinates directly, without subtracting a grid origin;
  // positions that do not fit 16 bits give null, which callers treat as no cell.
  if (sx < 0 || sy < 0 || sx > 0xFFFF || sy > 0xFFFF) return nullptr;
  return ClientCellAt((uint16_t)sx, (uint16_t)sy, (uint16_t)ClientMap.level);
}
}  // namespace

uint32_t ClientAreaAtView(int x, int y, uint8_t seen, uint32_t sight) {
  if (!SeenOr(seen, x, y) && !(sight & 0x10)) return kClientNone;
  ClientMapCell* cell = CellAtView(x, y);
  return cell ? cell->area : kClientNone;
}

uint32_t ClientCellRefAtViewPos(int x, int y, uint32_t* shown, uint8_t seen, uint32_t sight) {
  // Set before the first return, so the caller never reads a stale value when nothing is listed.
  if (shown) *shown = kClientNone;
  if (!SeenOr(seen, x, y) && !(sight & 0x10)) return kClientNone;
  ClientMapCell* cell = CellAtView(x, y);
  if (!cell) return kClientNone;
  if (shown) *shown = cell->shownAppearance;
  return cell->appearance;
}

uint32_t ClientListValuesAtView(int x, int y, std::vector<ClientValue>* list, uint8_t seen, uint32_t sight) {
  // Resolved once here so that all the lookups share one seen byte, and because the area test
  // below reads seen directly, where an unresolved 255 would pass as seen.
  if (seen == 255) seen = ClientStoredSeen(x, y);
  // The list may already hold values, so the result is the growth: from 3 entries, one mob, two
  // objs, a turf and an area make 8, and 5 is returned.
  size_t before = list->size();
  std::vector<uint32_t> ids;
  ClientMobsAtView(x, y, &ids, seen, sight);
  for (uint32_t id : ids) list->push_back(ClientValueRef(id));
  // ClientObjsAtView appends, so mob ids left in here would be listed a second time as objs.
  ids.clear();
  ClientObjsAtView(x, y, &ids, seen, sight);
  for (uint32_t id : ids) list->push_back(ObjValueRef(id));
  uint32_t shown;
  if (ClientCellRefAtViewPos(x, y, &shown, seen, sight) != kClientNone) list->push_back(TurfValueRef(ViewPosToTurfData(x, y)));
  // The area does not depend on the turf having an appearance. Bit 0x10 lists it even outside the
  // drawing window or when unseen.
  if ((ClientInsideDrawWindow(x, y) && seen) || (sight & 0x10)) {
    ClientMapCell* cell = CellAtView(x, y);
    if (cell && cell->area != kClientNone) list->push_back(AreaValueRef(cell->area));
  }
  return (uint32_t)(list->size() - before);
}

void ClientAppearanceSightShare(uint32_t appearance, uint32_t fallback, uint8_t* transparent, uint8_t* luminosity,
                                uint8_t* range, bool clear) {
  ClientAppearance* a = SightAppearance(appearance, fallback);
  if (!a) {
    // With clear set, an appearance that cannot be resolved blocks light as an opaque one does.
    if (clear && transparent) *transparent = 0;
    return;
  }
  // Values only rise and transparent only falls, so calls for several things at one position can
  // share the same outputs in any order, provided the caller sets the starting values. A held 3
  // becomes 5 on meeting 5, and a later 2 leaves it.
  if (luminosity && a->luminosity > *luminosity) *luminosity = a->luminosity;
  if (range && a->range > *range) *range = a->range;
  if ((a->flags & 1) && transparent) *transparent = 0;
}

void ClientViewListReset() { reportedMob = reportedObj = false; }
