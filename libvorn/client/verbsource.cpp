// Verb sources and argument things: distances, reach by list kind, the things that carry a verb,
// the usable commands and the order of a word's tokens.
#include "libvorn/client/verbsource.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "libvorn/client/cappear.h"
#include "libvorn/client/catommsg.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clientverb.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmdref.h"
#include "libvorn/client/cscreen.h"
#include "libvorn/client/cscript.h"
#include "libvorn/client/cvisible.h"
#include "libvorn/client/cviewlist.h"
#include "libvorn/client/facade_services.h"
#include "libvorn/script/cmdalias.h"
#include "libvorn/utils/cmdwords.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"

namespace {

constexpr uint8_t kStoredSeen = 255;
constexpr uint8_t kCvClient = 16;   // the client itself as a source

// Sight flags and sight level read as 0 while there is no client state, so the callers need no
// test of their own and simply see no extra sight.
uint32_t SightFlags() { return CurrentClientState ? CurrentClientState->sightFlags : 0; }
uint8_t InvisibilitySight() { return CurrentClientState ? CurrentClientState->invisibilitySight : 0; }

// The test of ClientPlayerMob keeps a value whose datum is kClientNone from counting as the player
// while there is no player mob.
bool IsOwnMob(ClientValue v) { return v.type == kCvMob && ClientPlayerMob != kClientNone && v.datum == ClientPlayerMob; }

bool Listed(int list, uint32_t id) {
  uint16_t at;
  return ClientIdListFind(ClientIdLists[list], id, &at);
}
// Carried mobs are looked up in a list of their own, carried objs in the numbered id lists; turfs,
// areas and the client are never in the inventory.
bool InInventory(ClientValue v) {
  uint16_t at;
  if (v.type == kCvMob) return ClientIdListFind(ClientInventoryMobs, v.datum, &at);
  return v.type == kCvObj && Listed(kIdListInventory, v.datum);
}
bool InEyeContents(ClientValue v) {
  if (v.type == kCvMob) return Listed(kIdListEyeMobs, v.datum);
  if (v.type == kCvObj) return Listed(kIdListEyeObjs, v.datum);
  return false;
}
// Null without a player mob, so callers that compare a thing with this must allow for a null
// location.
ClientValue PlayerLocation() {
  if (ClientPlayerMob == kClientNone) return NullValueRef();
  return ClientRefLocation(ClientValueRef(ClientPlayerMob));
}

// A defined appearance (not a pending placeholder), or none.
const ClientAppearance* UsableAppearance(uint32_t id) {
  if (id == kClientNone) return nullptr;
  const ClientAppearance* a = ClientAppearanceByIndex(id);
  return a && !(a->state & kAppearancePending) ? a : nullptr;
}
// While the current appearance is missing or pending, the previously resolved shownAppearance
// stands in, so an atom keeps its verbs and invisibility level until the new one is defined. None
// when neither is usable.
const ClientAppearance* AtomAppearance(const ClientAtom* a) {
  if (!a) return nullptr;
  if (const ClientAppearance* app = UsableAppearance(a->appearance)) return app;
  return UsableAppearance(a->shownAppearance);
}
const ClientAppearance* AreaAppearance(const ClientArea* a) {
  if (!a) return nullptr;
  if (const ClientAppearance* app = UsableAppearance(a->appearance)) return app;
  return UsableAppearance(a->shownAppearance);
}
// The appearance of a turf by position, through the view's cell at that position.
const ClientAppearance* TurfAppearance(uint32_t packed, uint32_t sight) {
  if (packed == kClientNone) return nullptr;
  int vx, vy;
  ClientViewPosition(packed, &vx, &vy);
  uint32_t shown = kClientNone;
  // The call yields two ids, the cell's own as the result and a second one through shown; the
  // second is used only when the first is missing or pending.
  uint32_t id = ClientCellRefAtViewPos(vx, vy, &shown, kStoredSeen, sight);
  if (const ClientAppearance* a = UsableAppearance(id)) return a;
  return UsableAppearance(shown);
}
const ClientAppearance* ThingAppearance(ClientValue v, uint32_t sight) {
  switch (v.type) {
    case kCvMob: case kCvObj: return AtomAppearance(ClientAtomByRef(v.type, v.datum));
    case kCvArea: return AreaAppearance(ClientAreaByIndex(v.datum));
    case kCvTurf: return TurfAppearance(v.datum, sight);
    case kCvClient: return UsableAppearance(ClientAppearanceId);
    default: return nullptr;
  }
}
bool CarriesVerb(const ClientAppearance* a, uint32_t verb) {
  if (!a || !a->verbs) return false;
  for (uint16_t i = 0; i < a->verbCount; i++)
    if (a->verbs[i] == verb) return true;
  return false;
}

const ClientVerb* VerbOf(ClientValue command) {
  // The bound keeps larger data from being used as a table index. A slot whose id is 0xFFFF or
  // that has no name counts as no verb, so callers may rely on a non-null result having a name.
  if (command.type != kCvVerb || command.datum >= 0xFFFF) return nullptr;
  const ClientVerb* v = ClientVerbTable[command.datum];
  return v && v->id != 0xFFFF && v->name ? v : nullptr;
}

// The axis rule: the distance of a thing covering a..b from a player covering p1..p2.
int AxisDistance(int p1, int p2, int a, int b) {
  // Both far ends are inclusive and overlap gives 0, so a distance on the map is not negative. A
  // player on 4..6 and a thing on 9..10 give 9 - 6 = 3; a thing on 1..2 gives 4 - 2 = 2; a thing
  // on 6..8 gives 6 - 6 = 0.
  if (p1 < b) return a < p2 ? 0 : a - p2;
  return p1 - b;
}
int Clamp127(int d) { return d > 127 ? 127 : d < -127 ? -127 : d; }

// The player's cells: the eye's cell to the far cell of the player's icon from it.
bool PlayerCells(int* x, int* y, int* x2, int* y2) {
  // With no eye cell all four coordinates become -1, which the distance code takes as "no
  // position": things on the map then come out as 127.
  if (!ClientEyeLoc(x, y)) {
    *x = *y = *x2 = *y2 = -1;
    return false;
  }
  // The extent call gets copies, so the near corner stays the eye's cell whatever it writes there.
  // If it fails or there is no player mob, the player covers just that one cell.
  int fx = *x, fy = *y;
  if (ClientPlayerMob == kClientNone || !ClientAtomCellExtent(kCvMob, ClientPlayerMob, &fx, &fy, x2, y2)) {
    *x2 = *x;
    *y2 = *y;
  }
  return true;
}

// Handles mobs and objs in two ways: one with map coordinates is measured cell by cell, one
// without (held inside something) gets a fixed distance by where it is held. 127 stands for out of
// reach in both.
void AtomDistance(ClientValue thing, uint32_t sight, int x, int y, int x2, int y2, int* dx, int* dy) {
  const ClientAtom* a = ClientAtomByRef(thing.type, thing.datum);
  if (!a) {
    *dx = *dy = 127;
    return;
  }
  if (a->x >= 0 && a->y >= 0) {
    // Being on the map is not enough: the atom must also be listed at its own cell under these
    // sight flags, or it counts as not found.
    if (x < 0 || y < 0 || !ThingAtCell(thing, a->x, a->y, sight)) {
      *dx = *dy = 127;
      return;
    }
    int ax = -1, ay = -1, bx, by;
    if (!ClientAtomCellExtent(thing.type, thing.datum, &ax, &ay, &bx, &by)) {
      *dx = *dy = 127;
      return;
    }
    *dx = Clamp127(AxisDistance(x, x2, ax, bx));
    *dy = Clamp127(AxisDistance(y, y2, ay, by));
    return;
  }
  // The order matters for an atom that is both in the eye's contents and in the inventory: it gets
  // 0, not -1. The player's own location, such as an obj the player is inside, also counts as 0.
  if (InEyeContents(thing) || ClientRefsSamePlace(thing, PlayerLocation())) {
    *dx = *dy = 0;
  } else if (InInventory(thing)) {
    *dx = *dy = -1;
  } else {
    *dx = *dy = 127;
  }
}

// The word the token order compares names with.
const char* gSortWord = "";

}  // namespace

const CommandAlias* ScriptCommandRecord(ClientValue command) {
  // The datum is an index into the script's arrays and is checked against the current count, so an
  // index beyond the end of the script's list yields null instead of a stray read.
  const ClientScript* script = ClientScriptInstance();
  if (!script) return nullptr;
  if (command.type == kCvAlias && command.datum < script->aliasCount) return script->aliases[command.datum].definition;
  if (command.type == kCvMacro && command.datum < script->macroCount) return script->macros[command.datum].definition;
  return nullptr;
}

uint16_t ScriptCommandCount(uint8_t type) {
  const ClientScript* script = ClientScriptInstance();
  if (!script) return 0;
  return type == kCvAlias ? script->aliasCount : type == kCvMacro ? script->macroCount : 0;
}

bool ThingCarriesVerb(ClientValue thing, uint16_t verb) {
  return CarriesVerb(ThingAppearance(thing, SightFlags()), verb);
}

// An unknown verb yields an all-zero check. An access level of 0 never gives privilege; with
// access 5, a sight level of 5 or more does.
PlaceCheck VerbPlaceCheck(uint16_t verb) {
  PlaceCheck check{0, 0, 0};
  const ClientVerb* v = VerbOf(VerbValueRef(verb));
  if (!v) return check;
  if (v->access && InvisibilitySight() >= v->access) check.flags = 0x2000;
  check.range = v->range;
  check.listKind = v->source;
  return check;
}

bool ThingAtCell(ClientValue thing, int x, int y, uint32_t sight) {
  // These three flags answer yes before the cell is looked at, so with 0x1C set mobs, objs, turfs
  // and areas pass at whatever cell is asked about, even one outside the view.
  if ((sight & 0x10) && (thing.type == kCvTurf || thing.type == kCvCell || thing.type == kCvArea)) return true;
  if ((sight & 0x4) && thing.type == kCvMob) return true;
  if ((sight & 0x8) && thing.type == kCvObj) return true;
  int vx, vy;
  ServerToView(x, y, &vx, &vy);
  // Only the presence of a cell at the view position is tested, the turf's datum is not compared.
  // The caller must therefore pass the turf's own cell, as ThingDistance does.
  if (thing.type == kCvTurf) {
    uint32_t shown = kClientNone;
    return ClientCellRefAtViewPos(vx, vy, &shown, kStoredSeen, sight) != kClientNone;
  }
  std::vector<ClientValue> listed;
  ClientListValuesAtView(vx, vy, &listed, kStoredSeen, sight);
  for (const ClientValue& v : listed)
    if (ClientValuesEqual(v, thing)) return true;
  return false;
}

void ThingDistance(ClientValue thing, uint32_t sight, int x, int y, int x2, int y2, int* dx, int* dy) {
  *dx = *dy = 127;
  switch (thing.type) {
    case kCvMob:
      // The player's mob is settled before any map lookup, so it is -1 even when it stands on the
      // map or the eye is elsewhere.
      if (IsOwnMob(thing)) {
        *dx = *dy = -1;
        return;
      }
      AtomDistance(thing, sight, x, y, x2, y2, dx, dy);
      return;
    case kCvObj:
      AtomDistance(thing, sight, x, y, x2, y2, dx, dy);
      return;
    case kCvTurf: {
      int tx, ty;
      UnpackTurfPos(thing.datum, &tx, &ty);
      // Leaves the 127 set at the top when the turf is none, the eye has no cell or the view shows
      // nothing at the turf's position.
      if (thing.datum == kClientNone || x < 0 || y < 0 || !ThingAtCell(thing, tx, ty, sight)) return;
      *dx = Clamp127(AxisDistance(x, x2, tx, tx));
      *dy = Clamp127(AxisDistance(y, y2, ty, ty));
      return;
    }
    case kCvArea:
      // Areas have no measured distance: the eye's area is 0, another area listed at the player's
      // near cell is 1, and the rest stay at 127.
      if (ClientValuesEqual(thing, ClientEyeValue)) {
        *dx = *dy = 0;
      } else if (x >= 0 && y >= 0 && ThingAtCell(thing, x, y, sight)) {
        *dx = *dy = 1;
      }
      return;
    case kCvClient:
      *dx = *dy = -1;
      return;
    default:
      return;
  }
}

int ThingDistanceFromPlayer(ClientValue thing) {
  int x, y, x2, y2, dx, dy;
  // The result can be ignored: on failure the cells are -1, which ThingDistance handles.
  PlayerCells(&x, &y, &x2, &y2);
  ThingDistance(thing, 1, x, y, x2, y2, &dx, &dy);
  // Diagonal steps count as one, so dx 2 and dy 5 give 5. The signed byte loses nothing because
  // the distances lie within -127..127.
  return (int8_t)std::max(dx, dy);
}

bool InRange(ClientValue thing, uint32_t sight, int minimum, uint8_t range) {
  int cx, cy;
  bool centre;
  // 126 differs from 125 only in the centre, so it is turned into 125 once the view centre is
  // fetched and shares the half-view limits below.
  if (range == 126) {
    centre = ClientViewCenter(&cx, &cy);
    range = 125;
  } else {
    centre = ClientEyeLoc(&cx, &cy);
  }
  // With no centre, things on the map measure 127, while the player, the inventory and the eye's
  // contents keep their fixed distances and can still be in range.
  if (!centre) cx = cy = -1;
  int fx = cx, fy = cy, x2 = cx, y2 = cy;
  if (!centre || ClientPlayerMob == kClientNone || !ClientAtomCellExtent(kCvMob, ClientPlayerMob, &fx, &fy, &x2, &y2)) {
    x2 = cx;
    y2 = cy;
  }
  int dx, dy;
  ThingDistance(thing, sight, cx, cy, x2, y2, &dx, &dy);
  int xr, yr;
  // Integer halves, one for each axis: a view of 17 by 13 gives 8 across and 6 down.
  if (range == 125) {
    xr = ClientMap.viewWidth / 2;
    yr = ClientMap.viewHeight / 2;
  } else {
    // The range byte is read as signed, so 255 means -1: with minimum -1 that admits only what is
    // at distance -1, and with minimum 0 nothing.
    xr = yr = (int8_t)range;
  }
  // The minimum decides about carried things: -1 lets in the player and the inventory, 0 shuts
  // them out.
  int min = (int8_t)minimum;
  return min <= dx && dx <= xr && min <= dy && dy <= yr;
}

int16_t ThingCellOrder(ClientValue thing) {
  int x, y, z;
  if (thing.type != kCvMob && thing.type != kCvObj && thing.type != kCvTurf) return -1;
  if (!ClientValuePos(thing, &x, &y, &z) || x < 0 || y < 0) return -1;
  int vx, vy;
  ServerToView(x, y, &vx, &vy);
  std::vector<ClientValue> listed;
  ClientListValuesAtView(vx, vy, &listed, kStoredSeen, 0);
  // Going from the end means that a thing listed twice gets its highest index.
  for (int i = (int)listed.size() - 1; i >= 0; i--)
    if (ClientValuesEqual(listed[(size_t)i], thing)) return (int16_t)i;
  return -1;
}

// The invisibility level is tested first for every list kind, then the kind decides by place,
// range or membership. An unknown list kind admits nothing.
bool SourceAdmits(ClientValue thing, const PlaceCheck& check) {
  bool privileged = (check.flags & 0x2000) != 0;
  uint32_t sight = SightFlags() | (privileged ? 2 : 0);
  // Levels above 100 are refused here even to a privileged check and for kinds with no other test:
  // level 101 needs a sight level of at least 101. Level 100 and below passes on to the kind's own
  // tests. A thing without a usable appearance skips this step.
  if (const ClientAppearance* a = ThingAppearance(thing, sight)) {
    int level = (int8_t)a->invisibility;
    if (level > 100 && InvisibilitySight() < level) return false;
  }
  switch (check.listKind) {
    case kListOwn:
      switch (thing.type) {
        case kCvMob: return IsOwnMob(thing);
        case kCvObj: return InInventory(thing);
        case kCvTurf: case kCvArea:
          // Range 0 means the turf under the player or the eye's area; another area listed at the
          // player's cell has distance 1 and fails.
          return (privileged || ClientValueVisible(thing)) && InRange(thing, sight, 0, 0);
        case kCvClient: return true;
        default: return false;
      }
    case kListLocation:
      // Range 255 asks for the player's location itself. The null test is needed because that
      // location is null without a player mob, and a null thing could otherwise match it.
      if (check.range == 255) return ClientRefsSamePlace(thing, PlayerLocation()) && !IsNullClientValue(thing);
      // For other ranges the kind means things beside the player: in the same map cell, or among
      // the eye's contents when either has no cell or the cells differ. Turfs and areas are
      // refused.
      if (thing.type == kCvMob || thing.type == kCvObj) {
        int tx, ty, px, py;
        bool there = thing.type == kCvMob ? ClientMobCell(thing.datum, &tx, &ty) : ClientObjCell(thing.datum, &tx, &ty);
        if (there && ClientPlayerMob != kClientNone && ClientMobCell(ClientPlayerMob, &px, &py) && tx == px && ty == py)
          return true;
        return InEyeContents(thing);
      }
      return false;
    case kListSelf:
      return IsOwnMob(thing);
    case kListInRangeSeen:
      // Minimum -1 includes carried things, so an obj in the inventory passes here but fails
      // kListAroundSeen, which starts at 0.
      if (!InRange(thing, sight, -1, check.range)) return false;
      return privileged || ClientValueVisible(thing);
    case kListAroundSeen:
      if (!privileged && !ClientValueVisible(thing)) return false;
      return InRange(thing, sight, 0, check.range);
    case kListInRange:
    case kListAround:
      // Adding 0x1C makes ThingAtCell accept things that are not listed in their cell, so distance
      // alone decides and no visibility test follows.
      return InRange(thing, sight | 0x1C, check.listKind == kListInRange ? -1 : 0, check.range);
    case kListGroup:
      return thing.type == kCvMob && ClientKeyListed(thing.datum);
    case kListInventory:
      return InInventory(thing);
    // Nothing about the place is tested for these kinds; only the invisibility test above can
    // refuse the thing.
    case kListWorld:
    case kListParameter:
    case kListKnown:
      return true;
    case kListScreen:
      if (CurrentClientState && CurrentClientState->screenObjects)
        for (ClientValueNode* n = CurrentClientState->screenObjects->screenList; n; n = n->next)
          if (ClientRefsSamePlace(thing, n->value)) return true;
      return false;
    default:
      return false;
  }
}

// The word match comes before SourceAdmits, so the place tests run only for things whose name
// fits. Tokens are appended in the order mobs, objs, turfs, areas, and what out already holds is
// kept.
void CollectArgThings(CommandMatchFn match, const char* word, uint32_t types, const PlaceCheck& check,
                      InlineArray<ClientValue>* out) {
  auto consider = [&](ClientValue v) {
    const char* name = ClientValueText(v);
    if (name && match(word, name) && SourceAdmits(v, check)) out->Push(v.type, v.datum);
  };
  // Bit 0x1000 is part of all four masks, so it alone asks for every kind; 0x1, 0x2, 0x20 and
  // 0x100 ask for mobs, objs, turfs and areas singly.
  if (types & 0x1001)
    for (uint32_t i : ClientMobTable.Ids())
      if (ClientMobTable[i]->id != kClientNone) consider(ClientValueRef(i));
  // An obj without a usable appearance is passed over.
  if (types & 0x1002)
    for (uint32_t i : ClientObjTable.Ids())
      if (AtomAppearance(ClientObjTable[i])) consider(ObjValueRef(i));
  if (types & 0x1020) {
    uint32_t sight = SightFlags() | ((check.flags & 0x2000) ? 2 : 0);
    // Turfs come only from the cells of the current view, so even a list kind that admits
    // everything offers no turf outside it.
    for (int vy = 0; vy < ClientMap.viewHeight; vy++)
      for (int vx = 0; vx < ClientMap.viewWidth; vx++) {
        uint32_t shown = kClientNone;
        if (ClientCellRefAtViewPos(vx, vy, &shown, kStoredSeen, sight) == kClientNone) continue;
        consider(TurfValueRef(ViewPosToTurfData(vx, vy)));
      }
  }
  if (types & 0x1100)
    for (uint32_t i : ClientAreaTable.Ids())
      if (AreaAppearance(ClientAreaTable[i])) consider(AreaValueRef(i));
}

// Walks mobs, objs, view cells and the eye's area in that order. With a limit of 1 the caller gets
// the first hit in this order, which need not be the nearest.
void CollectVerbSources(CommandMatchFn match, const char* word, ClientValue command, InlineArray<ClientValue>* out,
                        uint32_t limit) {
  const ClientVerb* verb = VerbOf(command);
  if (!verb) return;
  PlaceCheck check = VerbPlaceCheck((uint16_t)command.datum);
  // Must give the same flags that SourceAdmits works out for this verb, including 0x1C for the two
  // kinds that ignore sight, so that cells are looked up here as they are tested there.
  uint32_t sight = SightFlags() | ((check.flags & 0x2000) ? 2 : 0) |
                   (check.listKind == kListInRange || check.listKind == kListAround ? 0x1C : 0);
  // Counts the whole of out, including tokens it held before the call; the callers that pass a
  // limit here start with an empty array.
  auto full = [&]() { return limit && out->size >= limit; };
  auto consider = [&](ClientValue v, const ClientAppearance* a) {
    // The verb list is checked first, so no name is fetched for things that do not carry the verb.
    if (!CarriesVerb(a, command.datum)) return;
    const char* name = ClientValueText(v);
    if (name && match(word, name) && SourceAdmits(v, check)) out->Push(v.type, v.datum);
  };
  for (uint32_t i : ClientMobTable.Ids()) {
    if (full()) break;
    const ClientAtom* a = ClientMobTable[i];
    if (a->id != kClientNone) consider(ClientValueRef(i), UsableAppearance(a->appearance));
  }
  for (uint32_t i : ClientObjTable.Ids()) {
    if (full()) break;
    if (const ClientAppearance* a = AtomAppearance(ClientObjTable[i])) consider(ObjValueRef(i), a);
  }
  for (int vy = 0; vy < ClientMap.viewHeight && !full(); vy++)
    for (int vx = 0; vx < ClientMap.viewWidth && !full(); vx++) {
      uint32_t shown = kClientNone;
      uint32_t id = ClientCellRefAtViewPos(vx, vy, &shown, kStoredSeen, sight);
      const ClientAppearance* a = UsableAppearance(id);
      if (!a) a = UsableAppearance(shown);
      if (a) consider(TurfValueRef(ViewPosToTurfData(vx, vy)), a);
    }
  // Just the eye's area is considered, unlike CollectArgThings, which goes through the whole area
  // table.
  if (!full() && ClientEyeValue.type == kCvArea)
    consider(ClientEyeValue, AreaAppearance(ClientAreaByIndex(ClientEyeValue.datum)));
}

namespace {

// The source a verb finds by itself in the fixed order, or none; findable says whether the
// search through things around the player applies.
ClientValue FixedVerbSource(const ClientVerb* verb, uint32_t id) {
  // The client is asked first and for every source kind. The player's mob, its turf and the eye's
  // area follow only for verbs of source kind 0.
  if (CarriesVerb(UsableAppearance(ClientAppearanceId), id)) return MakeClientValue(kCvClient, 0);
  if (verb->source != 0) return NullValueRef();
  if (ClientPlayerMob != kClientNone && CarriesVerb(AtomAppearance(ClientMobTable[ClientPlayerMob]), id))
    return ClientValueRef(ClientPlayerMob);
  ClientValue where = PlayerLocation();
  // A player inside an obj or mob has a location that is no turf, so this step is skipped and the
  // eye's area is tried next.
  if (where.type == kCvTurf && CarriesVerb(TurfAppearance(where.datum, SightFlags()), id)) return where;
  if (ClientEyeValue.type == kCvArea && CarriesVerb(AreaAppearance(ClientAreaByIndex(ClientEyeValue.datum)), id))
    return ClientEyeValue;
  return NullValueRef();
}

}  // namespace

bool VerbSourceFindable(ClientValue command) {
  const ClientVerb* verb = VerbOf(command);
  if (!verb) return false;
  if (!IsNullClientValue(FixedVerbSource(verb, command.datum))) return true;
  // Flag 0x02 makes a verb findable even when nothing around carries it at the moment. Findable
  // thus does not promise that ImplicitVerbSource returns a source.
  return (verb->flags & 0x02) != 0;
}

ClientValue ImplicitVerbSource(ClientValue command) {
  const ClientVerb* verb = VerbOf(command);
  if (!verb) return NullValueRef();
  ClientValue fixed = FixedVerbSource(verb, command.datum);
  if (!IsNullClientValue(fixed)) return fixed;
  // The wider search runs only after the fixed places fail, and one hit is enough.
  if (verb->flags & 0x02) {
    InlineArray<ClientValue> found;
    CollectVerbSources(FindCommandPattern, "", command, &found, 1);
    if (found.size) return found[0];
  }
  return NullValueRef();
}

void SetImplicitSource(CommandCandidate* candidate, const char* word) {
  // A verb that is not findable leaves the candidate untouched, since its source has to be named.
  if (!VerbSourceFindable(candidate->command)) return;
  ClientValue source = ImplicitVerbSource(candidate->command);
  if (!IsNullClientValue(source)) {
    candidate->source = source;
    candidate->state |= 0x300;
  } else {
    candidate->state |= 0x400;
    // An earlier failWord is kept, so the candidate goes on pointing at the first word that
    // failed. The pointer is stored without a copy, so word must outlive its use there.
    if (!candidate->failWord) candidate->failWord = word;
  }
}

// Commands other than verbs always count as usable. A findable verb needs its implicit source now;
// another verb needs at least one thing around that carries it and passes its check.
bool CommandUsable(ClientValue command) {
  if (command.type != kCvVerb) return true;
  if (VerbSourceFindable(command)) return !IsNullClientValue(ImplicitVerbSource(command));
  InlineArray<ClientValue> found;
  CollectVerbSources(FindCommandPattern, "", command, &found, 1);
  return found.size > 0;
}

void UsableCommands(std::vector<ClientValue>* out) {
  InlineArray<ClientValue> offered;
  CollectCommandMatches(FindCommandPattern, "", &offered, 0);
  for (uint32_t i = 0; i < offered.size; i++) {
    ClientValue c = offered[i];
    // Aliases and macros have no source and are left out here; verbs that need a named source are
    // left out too.
    if (c.type != kCvVerb || !VerbSourceFindable(c)) continue;
    if (ImplicitVerbSource(c).datum != kClientNone) out->push_back(c);
  }
}

// A null category hides a verb or alias, an empty one shows it only while the client has a
// non-empty panel name, and any other text shows it. Other kinds of command are listed without a
// category test.
void PanelCommands(std::vector<ClientValue>* out) {
  InlineArray<ClientValue> offered;
  CollectCommandMatches(FindCommandPattern, "", &offered, 0);
  const char* panel = CurrentClientState ? CurrentClientState->verbPanelName : nullptr;
  for (uint32_t i = 0; i < offered.size; i++) {
    ClientValue c = offered[i];
    if (!CommandUsable(c)) continue;
    const char* category = nullptr;
    bool present = true;
    if (c.type == kCvVerb) {
      const ClientVerb* v = VerbOf(c);
      present = v != nullptr;
      if (v) category = v->category;
    } else if (c.type == kCvAlias) {
      const CommandAlias* a = ScriptCommandRecord(c);
      present = a != nullptr;
      if (a) category = a->category;
    } else {
      out->push_back(c);
      continue;
    }
    // Only an alias without a script record gets here: a verb without a table entry has already
    // failed CommandUsable.
    if (!present) {
      out->push_back(c);
      continue;
    }
    if (!category) continue;
    // For example, a verb with category "" is listed when the panel name is "Commands" and dropped
    // when that name is null or empty.
    if (!category[0] && !(panel && panel[0])) continue;
    out->push_back(c);
  }
}

namespace {

// The name is a heap copy owned by whoever called MakeRecord, which must free it once. The record
// has no destructor, so copying or sorting records moves the pointers without freeing them.
struct SortRecord {
  ClientValue token;
  const char* name;
  int distance;
};

int CompareRecords(const SortRecord& a, const SortRecord& b) {
  int byName = CompareCommandPatterns(gSortWord, a.name, b.name);
  if (byName) return byName;
  // Distance only breaks ties between equally good names: carried things (-1) come before things
  // at 0, and those not found (127) come last.
  return a.distance < b.distance ? -1 : a.distance > b.distance ? 1 : 0;
}

SortRecord MakeRecord(ClientValue token) {
  // The display texts of several values may share one buffer: keep a copy for the sort.
  const char* name = ClientValueText(token);
  // The distance is measured once for each token here, so the sort does not repeat the map lookups
  // at every comparison.
  return SortRecord{token, StrDup(name ? name : ""), ThingDistanceFromPlayer(token)};
}

}  // namespace

// Compares against whatever gSortWord holds, which is the empty word unless a SortTokens call is
// running.
int CompareTokens(ClientValue a, ClientValue b) {
  SortRecord ra = MakeRecord(a), rb = MakeRecord(b);
  int r = CompareRecords(ra, rb);
  free(const_cast<char*>(ra.name));
  free(const_cast<char*>(rb.name));
  return r;
}

void SortTokens(const char* word, ClientValue* tokens, uint32_t count) {
  if (count < 2) return;
  // The previous word is put back on every way out after this point, so gSortWord does not keep
  // pointing at a caller's text that may be gone.
  const char* saved = gSortWord;
  gSortWord = word ? word : "";
  SortRecord local[50];
  // Up to 50 tokens are sorted in the local array, and only larger counts allocate.
  SortRecord* records = count <= 50 ? local : static_cast<SortRecord*>(malloc(count * sizeof(SortRecord)));
  // When memory runs out the tokens keep their old order, and nothing else needs freeing because
  // no names have been copied yet.
  if (!records) {
    ReportOutOfMemory();
    gSortWord = saved;
    return;
  }
  for (uint32_t i = 0; i < count; i++) records[i] = MakeRecord(tokens[i]);
  // A merge order: safe whatever the name comparison answers.
  std::stable_sort(records, records + count,
                   [](const SortRecord& a, const SortRecord& b) { return CompareRecords(a, b) < 0; });
  // Each name pointer travelled with its record through the sort, so this loop frees every copy
  // exactly once, and must do so before the array itself goes.
  for (uint32_t i = 0; i < count; i++) {
    tokens[i] = records[i].token;
    free(const_cast<char*>(records[i].name));
  }
  if (records != local) free(records);
  gSortWord = saved;
}
