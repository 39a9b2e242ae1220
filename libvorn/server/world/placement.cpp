/*
 * Moves objs and mobs between containers through singly linked chains threaded by the things' own
 * next fields. One set of functions serves both kinds, with a Kind saying which table, chain head
 * and release call to use. SetLoc refuses a move into the thing itself, unlinks it from its old
 * chain, then links it at the end of the new one or searches an area for a turf. Releases and
 * Enter procs on the way can delete the thing, so its id is looked up again after such steps.
 */
#include "libvorn/server/world/placement.h"

#include "libvorn/builder/value.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/appearancechange.h"
#include "libvorn/server/world/changestamp.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/movecache.h"
#include "libvorn/server/world/pixelbox.h"
#include "libvorn/server/world/queries.h"
#include "libvorn/server/world/sessioncalls.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/debugio.h"

namespace {

// What differs between objs and mobs.
struct Kind {
  uint8_t code;
  bool mobs;
  const char* brokenChain;
  void (*decRef)(uint32_t);
};
const Kind kObjKind{kValObj, false, "Broken obj chain\n", DecObjRef};
const Kind kMobKind{kValMob, true, "Broken mob chain\n", DecMobRef};

// Pointers into the record, so writes through them change the thing itself; only appearance is a
// copy. They are good only while the record stays in place, which is why ThingOf is called again
// after calls that may disturb the tables.
struct Thing {
  Value* loc;
  uint32_t* next;
  int32_t* refs;
  uint32_t* flags;
  uint32_t appearance;
};

bool ThingOf(const Kind& k, uint32_t id, Thing* t) {
  if (!k.mobs) {
    ObjRecord* o = GetObj(id);
    if (!o) return false;
    *t = {&o->loc, &o->next, &o->refs, &o->flags, o->appearance};
  } else {
    MobRecord* m = GetMob(id);
    if (!m) return false;
    *t = {&m->loc, &m->next, &m->refs, &m->flags, m->appearance};
  }
  return true;
}

uint32_t* NextLinkOf(const Kind& k, uint32_t id) { return k.mobs ? MobNextLink(id) : ObjNextLink(id); }
uint32_t TableCount(const Kind& k) { return k.mobs ? World().mobs.Count() : World().objs.Count(); }

// The head of loc's chain of the kind; a turf's node is made when create is set.
uint32_t* ChainHead(const Kind& k, const Value& loc, bool create) {
  switch (loc.type) {
    case kValTurf: {
      TurfNode* n = create ? TurfNodeOf(loc.data) : FindTurfNode(loc.data);
      return n ? (k.mobs ? &n->firstMob : &n->firstObj) : nullptr;
    }
    case kValObj: if (ObjRecord* o = GetObj(loc.data)) return k.mobs ? &o->firstMob : &o->firstObj; break;
    case kValMob: if (MobRecord* m = GetMob(loc.data)) return k.mobs ? &m->firstMob : &m->firstObj; break;
    case kValArea: if (AreaRecord* a = GetArea(loc.data)) return k.mobs ? &a->firstMob : &a->firstObj; break;
    default: break;
  }
  return nullptr;
}

// A missing record counts as deleted too, so callers need only this one test after world code has
// run.
bool BeingDeleted(const Kind& k, uint32_t id) {
  Thing t;
  return !ThingOf(k, id, &t) || *t.refs >= kDeletionMarker;
}

// Whether loc lies inside the thing (or is it); the walk is bounded.
bool InsideItself(const Value& self, const Value& loc) {
  // A turf leads to its area and an area to null, so a sound chain ends by itself. One with more
  // steps than there are objs and mobs must be circular.
  uint64_t limit = (uint64_t)World().objs.Count() + World().mobs.Count() + 2;
  Value v = loc;
  for (uint64_t steps = 0; ValueIsTrue(v); ++steps) {
    if (steps > limit) {
      BugPrintf("Broken loc chain of (%hx:%lu)\n", (unsigned short)loc.type, (unsigned long)loc.data);
      return false;
    }
    if (ValuesEqual(v, self)) return true;
    v = GetLoc(v);
  }
  return false;
}

// Takes the thing out of its container's chain; false when it was deleted meanwhile.
bool Unlink(const Kind& k, uint32_t id) {
  Thing t;
  if (!ThingOf(k, id, &t)) return false;
  NoteWorldChange();
  Value old = *t.loc;
  if (old.type == kValTurf) NoteCellsMayFree();
  // Null and other non-container locs have no chain to leave, so the thing counts as already out.
  if (old.type < kValTurf || old.type > kValArea) return true;
  uint32_t* link = ChainHead(k, old, false);   // a turf without a node holds nothing
  uint32_t limit = TableCount(k);
  // The walk keeps the address of the link rather than the thing before it, so taking out the
  // first thing and a later one is the same single write.
  for (uint32_t steps = 0; link && *link != 0xFFFF && *link != id && steps <= limit; ++steps)
    link = NextLinkOf(k, *link);
  if (!link || *link != id) return true;   // not in the chain: nothing to unlink
  *link = *t.next;
  Value self = MakeValue(id, k.code);
  // The overlap entries go while loc still names the old turf, because the covered turfs are
  // counted from it. The node is released only after the chain has let go of the thing, and link
  // may point into that node, so it is not used again.
  if (old.type == kValTurf) {
    int x, y, w, h;
    AtomBox(self, &x, &y, &w, &h);
    RemoveFromOverlappedTurfs(self, x, y, w, h);
    ReleaseTurfNodeIfEmpty(old.data);
  }
  ThingOf(k, id, &t);
  *t.next = 0xFFFF;
  ClearValue(t.loc);
  // The container's reference: its release may run the thing's Del.
  k.decRef(id);
  return !BeingDeleted(k, id);
}

// The thing must be in no chain: its next link is reset first, which would cut off whatever
// followed it in an old one.
void LinkInto(const Kind& k, uint32_t id, const Value& loc) {
  Thing t;
  if (!ThingOf(k, id, &t)) return;
  NoteWorldChange();
  *t.next = 0xFFFF;
  uint32_t* link = ChainHead(k, loc, true);
  if (!link) return;
  uint32_t limit = TableCount(k);
  for (uint32_t steps = 0; *link != 0xFFFF; ++steps) {
    uint32_t* next = NextLinkOf(k, *link);
    if (!next || steps > limit) {
      BugPrintf("%s", k.brokenChain);
      return;
    }
    link = next;
  }
  *link = id;
  // The loc has to be set before the overlap arrays are filled, since the box is laid out from the
  // turf the atom stands on.
  AssignValue(t.loc, loc);
  ++*t.refs;
  if (loc.type != kValTurf) return;
  Value self = MakeValue(id, k.code);
  int x, y, w, h;
  AtomBox(self, &x, &y, &w, &h);
  AddToOverlappedTurfs(self, x, y, w, h);
  NoteThingEnteredTurf(loc.data, k.mobs);
  ThingOf(k, id, &t);
  // Either the flag bit or a large appearance is enough to refresh the clients viewing the cell.
  if (!(*t.flags & 1) && !AppearanceIsLarge(t.appearance)) return;
  int cx, cy, cz;
  if (TurfCoords(loc, &cx, &cy, &cz)) RefreshClientsViewingCell(cx, cy, cz);
}

// Declared ahead because PlaceInArea and SetLoc call each other.
bool SetLoc(const Kind& k, uint32_t id, const Value& loc);

// Places the thing on the first turf of the area that it may enter with its whole box, else in
// the area itself.
bool PlaceInArea(const Kind& k, uint32_t id, const Value& area) {
  AreaFirstTurf(area.data);
  AreaRecord* a = GetArea(area.data);
  Value first = a ? a->firstTurf : kNullValue;
  if (first.type != kValTurf) {
    LinkInto(k, id, area);
    return true;
  }
  Value self = MakeValue(id, k.code);
  int16_t stepX, stepY, boundX, boundY;
  uint16_t width, height, stepSize;
  if (!k.mobs) {
    ObjRecord* o = GetObj(id);
    stepX = o->stepX, stepY = o->stepY, boundX = o->boundX, boundY = o->boundY;
    width = o->boundWidth, height = o->boundHeight, stepSize = o->stepSize;
  } else {
    MobRecord* m = GetMob(id);
    stepX = m->stepX, stepY = m->stepY, boundX = m->boundX, boundY = m->boundY;
    width = m->boundWidth, height = m->boundHeight, stepSize = m->stepSize;
  }
  const int w = TileWidth(), h = IconHeightOfWorld();
  // A plain thing covers one tile, so each candidate turf is tested alone and its steps stay
  // untouched.
  bool plain = !stepX && !stepY && !boundX && !boundY && width == w && height == h && stepSize == w;
  int px = 0, py = 0, extraCols = 0, extraRows = 0;
  if (!plain && w > 0 && h > 0) {
    // Negative offsets are brought into the tile; the box then starts in the candidate tile.
    px = ((stepX + boundX) % w + w) % w;
    py = ((stepY + boundY) % h + h) % h;
    // Counts the tiles beyond the first that the box reaches. With 32-pixel tiles, width 32 and px
    // 24, (32 + 24 - 1) / 32 gives 1 extra column; with px 0 it gives none.
    extraCols = width ? (width + px - 1) / w : 0;
    extraRows = height ? (height + py - 1) / h : 0;
  }
  int fx, fy, fz;
  TurfCoords(first, &fx, &fy, &fz);
  const WorldTables& wt = World();
  // Keeps the far edge of the box on the map: with maxx 100 and 1 extra column, x stops at 98 and
  // the box ends in column 99, the last one.
  int lastX = wt.maxx - extraCols, lastY = wt.maxy - extraRows;
  Value found = kNullValue;
  {
    MoveCache cache(self);
    auto areaOf = [&](int x, int y, int z) {
      Value t = TurfAt((uint16_t)x, (uint16_t)y, (uint16_t)z);
      MapCellRecord* r = GetTurfCell(t);
      // Only the turf the thing will stand on must belong to the area; the other covered turfs
      // need only let it enter.
      return r && r->area == area.data ? t : kNullValue;
    };
    for (int z = fz; z < wt.maxz && IsNullValue(found); ++z)
      for (int y = fy; y < lastY && IsNullValue(found); ++y)
        for (int x = fx; x < lastX && IsNullValue(found); ++x) {
          Value candidate = areaOf(x, y, z);
          if (IsNullValue(candidate) || !cache.TestEnterCached(candidate)) continue;
          bool all = true;
          for (int dy = 0; dy <= extraRows && all; ++dy)
            for (int dx = 0; dx <= extraCols && all; ++dx) {
              Value t = TurfAt((uint16_t)(x + dx), (uint16_t)(y + dy), (uint16_t)z);
              all = t.type == kValTurf && cache.TestEnterCached(t);
            }
          if (all) found = candidate;
        }
  }
  // The Enter procs may have deleted the thing.
  if (BeingDeleted(k, id)) return false;
  if (IsNullValue(found)) {
    LinkInto(k, id, area);
    return true;
  }
  // The thing is in no container here, so the steps are in place before linking computes the box
  // for the overlap arrays.
  if (!plain) {
    SetStepX(self, (int16_t)px);
    SetStepY(self, (int16_t)py);
  }
  // found is a turf, so this call links directly and cannot come back to the area search.
  return SetLoc(k, id, found);
}

bool SetLoc(const Kind& k, uint32_t id, const Value& loc) {
  Value self = MakeValue(id, k.code);
  // Tested before unlinking, so a refused move leaves the thing where it was.
  if (ValueIsTrue(loc) && InsideItself(self, loc)) return false;
  Thing t;
  if (!ThingOf(k, id, &t)) return false;
  if (!Unlink(k, id)) return false;
  switch (loc.type) {
    case kValNull: return true;
    case kValTurf: case kValObj: case kValMob: LinkInto(k, id, loc); return true;
    case kValArea: return PlaceInArea(k, id, loc);
    default: return false;
  }
}

}  // namespace

bool SetObjLoc(uint32_t obj, const Value& loc) { return SetLoc(kObjKind, obj, loc); }
bool SetMobLoc(uint32_t mob, const Value& loc) { return SetLoc(kMobKind, mob, loc); }
// The bare link step neither checks for self-containment nor unlinks, so the caller must do both
// where they matter.
void LinkObjIntoLoc(uint32_t obj, const Value& loc) { LinkInto(kObjKind, obj, loc); }
void LinkMobIntoLoc(uint32_t mob, const Value& loc) { LinkInto(kMobKind, mob, loc); }
