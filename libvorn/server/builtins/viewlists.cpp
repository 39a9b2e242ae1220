// The view, range, viewers and hearers lists and the contents of a location: each starts from
// the server's view of the centre's turf (mapview.h) and filters what stands on the visible
// turfs by the viewer's sight.
#include "libvorn/server/builtins/viewlists.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/locationlist.h"
#include "libvorn/server/builtins/mapview.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/pixelbox.h"
#include "libvorn/server/world/world_services.h"

namespace {

// Bits of a mob's sight word. CanSeeAtom and CanSeeCentre test their order of precedence:
// kSightSelf is looked at before kSightBlind, and the mob, obj and turf bits grant sight whatever
// the light on the cell.
enum : uint32_t {
  kSightBlind = 1,
  kSightMobs = 4,
  kSightObjs = 8,
  kSightTurfs = 16,
  kSightSelf = 32,
  kSightAll = kSightMobs | kSightObjs | kSightTurfs,
  kSightInfrared = 0x10000,
};

// Whose eyes a list is filtered through. The defaults describe a centre that isn't a mob: no
// viewer for kSightSelf to match, no sight flags, and a seeInvisible of 100, which passes ordinary
// invisibility but not values above 100.
struct Sight {
  Value viewer = kNullValue;
  uint32_t word = 0;
  uint8_t seeInvisible = 100;
};

// May be null; the callers then skip the invisibility and infrared distance tests, so a thing
// without an appearance counts as visible where light and line of sight allow it.
const Appearance* AppearanceOf(const Value& v) { return GetAppearanceById(GetAppearance(v)); }

// A kind of 0 means no filter; otherwise kind is a mask of the kKind bits that the caller wants.
bool Admits(uint32_t kind, uint32_t bit) { return kind == 0 || (kind & bit); }

// Measured between the containing turfs, so a thing carried in a bag is as far away as the turf
// its carrier stands on.
uint16_t DistanceBetween(const Value& a, const Value& b) {
  return TurfDistance(GetContainingTurf(a), GetContainingTurf(b));
}

// The container a contents view stands for.
Value OwnerOf(const Value& v) {
  // The object chains are keyed by the container's own type, so a contents view is turned back
  // into its container before the chains are looked up. Any other value passes through unchanged.
  switch (v.type) {
    case kValTurfContents: return MakeTurfValue(v.data);
    case kValMobContents: return MakeValue(v.data, kValMob);
    case kValObjContents: return MakeValue(v.data, kValObj);
    case kValAreaContents: return MakeValue(v.data, kValArea);
    default: return v;
  }
}

// Collects the list for ViewFamily and LocContentsList. The kind mask, the excluded value and the
// sight are set once up front, and the Add methods below consult them for their candidates; the
// cell bits travel as an argument because they differ from turf to turf.
struct Builder {
  LocList list;
  uint32_t kind;
  Value excluded;
  Sight sight;

  bool Excluded(const Value& v) const { return ValuesEqual(v, excluded); }
  void Add(const Value& v) { AddToLocList(v, list); }
  bool Has(const Value& v) const { return LocListHolds(list, v); }

  // Adds the objs and then the mobs directly inside one container, without descending into their
  // own contents. With unique set, a thing already in the list is skipped, at the price of a
  // search for each candidate that passed the filter.
  void AddChains(uint8_t code, uint32_t id, uint8_t bits, bool unique) {
    // The cheap kind and exclusion tests come first; the list is searched last, when the candidate
    // would otherwise be added.
    auto consider = [&](const Value& v, uint32_t bit) {
      if (!Admits(kind, bit) || Excluded(v) || !CanSeeAtom(sight.viewer, v, sight.word, sight.seeInvisible, bits)) return;
      if (unique && Has(v)) return;
      Add(v);
    };
    for (uint32_t o = FirstObjInside(code, id); o != 0xFFFF; o = NextObj(o)) consider(MakeValue(o, kValObj), kKindObj);
    for (uint32_t m = FirstMobInside(code, id); m != 0xFFFF; m = NextMob(m)) consider(MakeValue(m, kValMob), kKindMob);
    // Turfs alone have extra contents, beyond the two chains. The same thing can be met there and
    // again from another turf, which is why callers ask for unique on turfs.
    if (code != kValTurf) return;
    Value* items = nullptr;
    uint32_t n = 0;
    if (GetTurfExtraContents(id, &items, &n))
      for (uint32_t k = 0; k < n; ++k) {
        Value v = items[k];
        if (v.type == kValObj) consider(v, kKindObj);
        else if (v.type == kValMob) consider(v, kKindMob);
      }
  }

  // Adds what a container holds. For an area this means its turfs and what stands on them, then
  // the things directly inside the area; other containers give just their chains.
  void AddContents(const Value& containerIn, uint8_t bits) {
    Value container = OwnerOf(containerIn);
    if (container.type == kValArea) {
      AreaFirstTurf(container.data);
      const AreaRecord* a = GetArea(container.data);
      // The scan starts at the area's first turf; an area without one starts at World().cells, so
      // the loop doesn't run at all.
      uint32_t first = a && a->firstTurf.type == kValTurf ? a->firstTurf.data : World().cells;
      for (uint32_t cell = first; cell < World().cells; ++cell) {
        // An area's turfs need not be adjacent in cell order, so the scan runs to the end of the
        // map and tests every cell.
        if (AreaOfLoc(kValTurf, cell) != container.data) continue;
        Value turf = MakeTurfValue(cell);
        if (Admits(kind, kKindTurf) && !Excluded(turf) && CanSeeAtom(sight.viewer, turf, sight.word, sight.seeInvisible, bits))
          Add(turf);
        // Done even when the turf itself was filtered out: asking for mobs alone must still find
        // the mobs on it.
        AddChains(kValTurf, cell, bits, true);
      }
    }
    AddChains(container.type, container.data, bits, container.type == kValTurf || container.type == kValArea);
  }

  // Adds a turf of the computed view, its area once, and what stands on it.
  void AddVisibleTurf(const Value& turf, uint8_t bits) {
    // An excluded turf takes its contents with it, so an "o" list centred on a turf also leaves
    // out what stands there.
    if (!(bits & (kCellSeenLit | kCellInfrared)) || Excluded(turf)) return;
    // Governs the turf and its area alone. The contents are tested one by one in AddContents,
    // since a warm mob may be seen by infrared on a turf that is itself too dark.
    bool seen = CanSeeAtom(sight.viewer, turf, sight.word, sight.seeInvisible, bits);
    if (Admits(kind, kKindTurf) && seen) Add(turf);
    if (Admits(kind, kKindArea) && seen) {
      uint32_t area = AreaOfLoc(kValTurf, turf.data);
      Value a = MakeValue(area, kValArea);
      // Many turfs share an area, so the list is searched before adding it.
      if (!IsNullValue(a) && !Has(a)) Add(a);
    }
    AddContents(turf, bits);
  }
};

// The turf under a box corner offset inside a turf (floor division), clamped onto the map when it
// lies west or south of it; the box shortened by what the clamp cut. False when nothing is left.
bool CornerTurf(const Value& turf, int* x, int* y, int* w, int* h, Value* corner) {
  int tx, ty, tz;
  if (!TurfCoords(turf, &tx, &ty, &tz)) return false;
  const int W = TileWidth(), H = TileHeight();
  // Plain division rounds towards zero, which would place an offset of -5 in the turf itself. With
  // a width of 32 this gives (-5 - 32 + 1) / 32 = -1, one turf to the west.
  auto floorDiv = [](int p, int s) { return p >= 0 ? p / s : (p - s + 1) / s; };
  int cx = tx + floorDiv(*x, W), cy = ty + floorDiv(*y, H);
  // What remains is the offset inside the corner turf, from 0 up to the tile size less one: -5
  // with a width of 32 becomes 27.
  int px = *x - floorDiv(*x, W) * W, py = *y - floorDiv(*y, H) * H;
  if (cx < 0) {
    *w -= -cx * W + px;
    cx = 0, px = 0;
  }
  if (cy < 0) {
    *h -= -cy * H + py;
    cy = 0, py = 0;
  }
  const WorldTables& world = World();
  // Coordinates count from 0 here, so a corner at maxx or maxy is already off the map.
  if (*w <= 0 || *h <= 0 || cx >= world.maxx || cy >= world.maxy) return false;
  *x = px, *y = py;
  *corner = TurfAt((uint16_t)cx, (uint16_t)cy, (uint16_t)tz);
  return true;
}

// The view (or range) of the centre: see the family's rules in viewlists.h.
void ViewFamily(const Value& centreIn, LocList list, int width, int height, uint32_t kind, bool excludeCentre,
                bool range) {
  Builder b{list, kind, kNullValue, {}};
  // Range ignores light and sight: with the three type bits set, CanSeeAtom accepts any obj, mob,
  // turf or area whose invisibility is at most 100.
  b.sight.word = range ? (uint32_t)kSightAll : 0u;
  Value centre = centreIn;
  if (centre.type == kValClient) {
    Link* link = GetLink((uint16_t)centre.data);
    if (!link || !ValueIsTrue(link->mob)) return;
    centre = link->mob;
    // A client as the centre leaves its mob out even in the forms without an "o".
    b.excluded = centre;
  }
  if (excludeCentre) b.excluded = centre;
  if (!ValueIsTrue(centre) || !IsValidRef(centre)) return;
  // The mob's own sight applies to view but not to range. IsValidRef has passed above, so the
  // record is read without a null test.
  if (centre.type == kValMob && !range) {
    const MobRecord* m = GetMob(centre.data);
    b.sight.viewer = centre;
    b.sight.word = m->sight;
    b.sight.seeInvisible = m->seeInvisible;
  }
  Value loc = centre;
  if (centre.type == kValMob || centre.type == kValObj) {
    // What the centre carries counts as lit, whatever the light on its turf.
    if (!b.Excluded(centre)) b.AddContents(centre, kCellSeenLit);
    loc = GetLoc(centre);
    // A centre that is nowhere is added here, as there is no container whose contents would bring
    // it in.
    if (!ValueIsTrue(loc) && !b.Excluded(centre)) b.Add(centre);
  }
  if (loc.type != kValTurf) {
    if (ValueIsTrue(loc)) {
      // Inside something other than a turf there is no map view: the surroundings are the
      // container and its direct contents. The container is admitted by the area bit whatever its
      // type.
      if (Admits(kind, kKindArea) && !b.Has(loc)) b.Add(loc);
      b.AddContents(loc, kCellSeenLit);
    }
    return;
  }
  ServerMapView& view = TheServerMapView();
  int bx = 0, by = 0, bw = TileWidth(), bh = TileHeight();
  bool custom = (centre.type == kValMob || centre.type == kValObj) && AtomHasCustomBounds(centre.type, centre.data);
  if (custom) AtomBox(centre, &bx, &by, &bw, &bh);
  Value corner = loc;
  if (custom && !CornerTurf(loc, &bx, &by, &bw, &bh, &corner)) return;
  const int W = TileWidth(), H = TileHeight();
  // How many further turfs the box covers east and north of the corner. With a width of 32, a box
  // 32 wide at offset 20 ends at pixel 51, and 51 / 32 = 1 more column. An empty box counts as one
  // pixel.
  int spanX = custom ? (bx + std::max(bw, 1) - 1) / W : 0, spanY = custom ? (by + std::max(bh, 1) - 1) / H : 0;
  if (!spanX && !spanY) {
    // The result is left in the shared server view, which the next ComputeServerView call
    // overwrites.
    ComputeServerView(centreIn, corner, width, height, range);
    // The builder reads the list while it runs no world code: no copy is needed.
    for (size_t i = 0; i < view.visibleTurfs.size(); ++i) b.AddVisibleTurf(view.visibleTurfs[i], view.visibleBits[i]);
    return;
  }
  // A box over several turfs: one view per covered turf, merged by cell (the first bits kept),
  // then sorted.
  int cx, cy, cz;
  TurfCoords(corner, &cx, &cy, &cz);
  // The map keeps the bits by cell and the vector keeps the cells to be sorted; a cell enters the
  // vector when the map first accepts it, so it is listed once.
  std::unordered_map<uint32_t, uint8_t> merged;
  std::vector<uint32_t> order;
  for (int y = cy; y <= cy + spanY && y < World().maxy; ++y)
    for (int x = cx; x <= cx + spanX && x < World().maxx; ++x) {
      ComputeServerView(centreIn, TurfAt((uint16_t)x, (uint16_t)y, (uint16_t)cz), width, height, range);
      for (size_t i = 0; i < view.visibleTurfs.size(); ++i)
        if (merged.emplace(view.visibleTurfs[i].data, view.visibleBits[i]).second) order.push_back(view.visibleTurfs[i].data);
    }
  std::sort(order.begin(), order.end());
  for (uint32_t cell : order) b.AddVisibleTurf(MakeTurfValue(cell), merged[cell]);
}

// The mobs (and turfs, areas, objs) around the centre's turf that hear or see it.
void ListenerFamily(const Value& centreIn, LocList list, int width, int height, uint32_t kind, bool excludeCentre,
                    bool viewers) {
  Value centre = centreIn;
  if (centre.type == kValClient) {
    Link* link = GetLink((uint16_t)centre.data);
    if (!link) return;
    centre = link->mob;
  }
  if (!ValueIsTrue(centre) || !IsValidRef(centre)) return;
  Value excluded = excludeCentre ? centre : kNullValue;
  // Only a centre standing directly on a turf has listeners; one inside a container, or an area,
  // leaves the list as it was.
  Value turf = centre.type == kValMob || centre.type == kValObj ? GetLoc(centre) : centre;
  if (turf.type != kValTurf) return;
  ComputeServerView(turf, turf, width, height, false);
  ServerMapView& view = TheServerMapView();
  // The bits belong to the candidate's cell. Viewers may pass on their sight flags without them;
  // hearers need the cell in line of sight.
  auto admitted = [&](const Value& candidate, uint8_t bits) {
    return viewers ? CanSeeCentre(candidate, centre, bits) : (bits & kCellInSight) != 0;
  };
  for (int y = view.minY; y <= view.maxY; ++y)
    for (int x = view.minX; x <= view.maxX; ++x) {
      Value t = view.TurfCell(x, y);
      // Cells of the rectangle with no turf are skipped, and so is an excluded centre turf along
      // with everything on it.
      if (!ValueIsTrue(t) || ValuesEqual(t, excluded)) continue;
      // Hearers go by line of sight alone; viewers also by light.
      uint8_t bits = viewers ? view.Mark(x, y) : (uint8_t)(view.Mark(x, y) & kCellInSight);
      if (Admits(kind, kKindTurf) && admitted(t, bits)) AddToLocList(t, list);
      if (Admits(kind, kKindArea) && admitted(t, bits)) {
        Value a = MakeValue(AreaOfLoc(kValTurf, t.data), kValArea);
        if (ValueIsTrue(a) && !LocListHolds(list, a)) AddToLocList(a, list);
      }
      if (Admits(kind, kKindObj))
        for (uint32_t o = FirstObjInside(kValTurf, t.data); o != 0xFFFF; o = NextObj(o)) {
          Value v = MakeValue(o, kValObj);
          if (!ValuesEqual(v, excluded) && admitted(v, bits)) AddToLocList(v, list);
        }
      // Just the chains of the turf are walked: a mob inside another thing is not listed.
      if (Admits(kind, kKindMob))
        for (uint32_t m = FirstMobInside(kValTurf, t.data); m != 0xFFFF; m = NextMob(m)) {
          Value v = MakeValue(m, kValMob);
          if (!ValuesEqual(v, excluded) && admitted(v, bits)) AddToLocList(v, list);
        }
    }
}

}  // namespace

// The order of the tests is the rule: invisibility above 100 beats every flag, seeing oneself
// beats blindness, and the type flags beat darkness and ordinary invisibility. A mob of
// invisibility 50 is hidden from a seeInvisible of 30 on a lit cell, yet seen with kSightMobs.
bool CanSeeAtom(const Value& viewer, const Value& candidate, uint32_t sight, uint8_t seeInvisible, uint8_t bits) {
  const Appearance* a = AppearanceOf(candidate);
  if (a && a->invisibility > 100 && seeInvisible < a->invisibility) return false;
  if ((sight & kSightSelf) && ValuesEqual(candidate, viewer)) return true;
  if (sight & kSightBlind) return false;
  if (((sight & kSightMobs) && candidate.type == kValMob) || ((sight & kSightObjs) && candidate.type == kValObj) ||
      ((sight & kSightTurfs) && (candidate.type == kValTurf || candidate.type == kValArea)))
    return true;
  if (!(bits & kCellSeenLit)) {
    // In the dark both the cell and the viewer need infrared, and the thing must be nearer than
    // its luminosity: 3 reaches distances 0 to 2.
    if (!((bits & kCellInfrared) && (sight & kSightInfrared))) return false;
    if (a && DistanceBetween(candidate, viewer) >= a->infraLuminosity) return false;
  }
  return !a || seeInvisible >= a->invisibility;
}

bool CanSeeCentre(const Value& candidate, const Value& centre, uint8_t bits) {
  uint32_t sight = 0;
  // These values stand for a candidate that isn't a mob: with seeInDark 0 no distance is near
  // enough, so it needs a lit cell.
  uint8_t seeInDark = 0, seeInvisible = 100;
  const MobRecord* m = candidate.type == kValMob ? GetMob(candidate.data) : nullptr;
  if (m) {
    sight = m->sight;
    seeInDark = m->seeInDark;
    seeInvisible = m->seeInvisible;
    if ((sight & kSightSelf) && ValuesEqual(centre, candidate)) return true;
    if (sight & kSightBlind) return false;
    if (((sight & kSightMobs) && centre.type == kValMob) || ((sight & kSightObjs) && centre.type == kValObj) ||
        ((sight & kSightTurfs) && (centre.type == kValTurf || centre.type == kValArea)))
      return true;
  }
  if (!(bits & kCellInSight)) return false;
  const Appearance* a = AppearanceOf(centre);
  // A seeInDark of 2 covers distances 0 and 1; from 2 on, an unlit cell needs infrared.
  if (!(bits & kCellSeenLit) && DistanceBetween(candidate, centre) >= seeInDark) {
    if (!((bits & kCellInfrared) && (sight & kSightInfrared))) return false;
    if (a && DistanceBetween(candidate, centre) >= a->infraLuminosity) return false;
  }
  return !a || seeInvisible >= a->invisibility;
}

void ViewList(const Value& centre, LocList list, int width, int height, uint32_t kind) {
  ViewFamily(centre, list, width, height, kind, false, false);
}
void OViewList(const Value& centre, LocList list, int width, int height, uint32_t kind) {
  ViewFamily(centre, list, width, height, kind, true, false);
}
void RangeList(const Value& centre, LocList list, int width, int height, uint32_t kind) {
  ViewFamily(centre, list, width, height, kind, false, true);
}
void ORangeList(const Value& centre, LocList list, int width, int height, uint32_t kind) {
  ViewFamily(centre, list, width, height, kind, true, true);
}
// Unlike the view lists, a client as the centre keeps its mob here unless the "o" form is asked
// for.
void ViewersList(const Value& centre, LocList list, int width, int height, uint32_t kind) {
  ListenerFamily(centre, list, width, height, kind, false, true);
}
void OViewersList(const Value& centre, LocList list, int width, int height, uint32_t kind) {
  ListenerFamily(centre, list, width, height, kind, true, true);
}
void HearersList(const Value& centre, LocList list, int width, int height, uint32_t kind) {
  ListenerFamily(centre, list, width, height, kind, false, false);
}
void OHearersList(const Value& centre, LocList list, int width, int height, uint32_t kind) {
  ListenerFamily(centre, list, width, height, kind, true, false);
}

void LocContentsList(const Value& container, LocList list, uint32_t kind) {
  Builder b{list, kind, kNullValue, {}};
  b.sight.word = kSightAll;
  // One above the usual 100, so that things of invisibility 101 are listed too.
  b.sight.seeInvisible = 101;
  b.AddContents(container, kCellSeenLit);
}
