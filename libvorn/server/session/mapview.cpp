#include "libvorn/server/session/mapview.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/server/session/appearancemsgs.h"
#include "libvorn/server/world/cellrange.h"
#include "libvorn/server/session/clienthandlers.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/clientupdates.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/session/mapviewindex.h"
#include "libvorn/server/session/output.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/slink.h"
#include "libvorn/server/session/viewgeometry.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/appearancelookup.h"
#include "libvorn/server/world/changestamp.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/queries.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/viewitems.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/icons/icon.h"

namespace {

enum { kLeft, kRight, kTop, kBottom };
constexpr uint32_t kSectionLimit = 100;
constexpr uint32_t kAreaListLimit = 500;
constexpr uint16_t kUnset = 0x7FFF;

int Margin(int16_t m) { return m > 0 ? m : 0; }

bool Contains(const ViewBox& b, int x, int y) { return x >= b.left && x <= b.right && y >= b.bottom && y <= b.top; }

bool OnMap(int x, int y) { return x >= 0 && y >= 0 && x < World().maxx && y < World().maxy; }

// A cell stream: u32 ids, runs compressed by PutRunLengthId; a new turf appearance is described
// to the client before it enters the stream.
struct CellStream {
  NetMsg* msg;
  uint32_t last = 0xFFFF, count = 0;
  bool any = false;
  void Put(uint16_t index, uint32_t id, bool appearance) {
    if (appearance && id != last && id != 0xFFFF) SendAppearanceToClient(index, id, false);
    PutRunLengthId(msg, id, &last, &count);
    any = true;
  }
  void Finish() { FinishCellStream(msg, last, count); }
};

// The cells of box that lie outside prev (or all with an empty prev) and on the map, rows from
// bottom to top, each row left to right.
template <class Fn>
void ForNewCells(const ViewBox& box, const ViewBox* prev, Fn fn) {
  for (int y = box.bottom; y <= box.top; ++y)
    for (int x = box.left; x <= box.right; ++x)
      if (OnMap(x, y) && !(prev && Contains(*prev, x, y))) fn(x, y);
}

uint32_t CellTurfAppearance(int x, int y, int z) { return TurfAppearance(TurfAt((uint16_t)x, (uint16_t)y, (uint16_t)z)); }

// What a view scan enters for one obj or mob.
template <class Record>
MapObjectUpdate UpdateOf(uint32_t id, const Record* t) {
  MapObjectUpdate u{};
  u.key = id;
  u.identity = t->serial;
  u.loc = t->loc;
  u.next = t->next;
  u.dir = t->dir;
  u.spare = 0;
  u.appearance = t->appearance;
  u.pixelX = t->pixelX, u.pixelY = t->pixelY, u.pixelZ = t->pixelZ;
  u.boundX = t->boundX, u.boundY = t->boundY;
  u.boundWidth = t->boundWidth, u.boundHeight = t->boundHeight;
  u.stepX = t->stepX, u.stepY = t->stepY;
  return u;
}

struct ObjKind {
  static uint32_t First(uint8_t code, uint32_t id) { return FirstObjInside(code, id); }
  static uint32_t Next(uint32_t id) { return NextObj(id); }
  static ObjRecord* Get(uint32_t id) { return GetObj(id); }
  static constexpr uint8_t kCode = kValObj;
};
struct MobKind {
  static uint32_t First(uint8_t code, uint32_t id) { return FirstMobInside(code, id); }
  static uint32_t Next(uint32_t id) { return NextMob(id); }
  static MobRecord* Get(uint32_t id) { return GetMob(id); }
  static constexpr uint8_t kCode = kValMob;
};

// Enters every obj or mob of the chain into the bag; true when an entry changed.
template <class Kind>
bool ScanChain(Bag& bag, uint32_t first) {
  bool changed = false;
  uint32_t guard = World().objs.Count() + World().mobs.Count() + 1;
  for (uint32_t id = first; id != 0xFFFF && guard--; id = Kind::Next(id))
    if (auto* t = Kind::Get(id)) changed |= UpdateMapObject(bag, UpdateOf(id, t)) != 0;
  return changed;
}

// The scan area of the obj and mob views: the grid around the virtual eye widened by the view
// margins, clipped to the map; false when the eye's level is off the map.
bool ScanArea(const Link* r, int x, int y, int z, int* left, int* bottom, int* right, int* top) {
  if (z < 0 || z >= World().maxz) return false;
  *left = x - Margin(r->viewMargins[kLeft]) - r->gridW / 2;
  *bottom = y - Margin(r->viewMargins[kBottom]) - r->gridH / 2;
  if (*left < 0) *left = 0;
  if (*bottom < 0) *bottom = 0;
  *right = *left + Margin(r->viewMargins[kLeft]) + Margin(r->viewMargins[kRight]) + r->gridW - 1;
  *top = *bottom + Margin(r->viewMargins[kTop]) + Margin(r->viewMargins[kBottom]) + r->gridH - 1;
  if (*right >= World().maxx) *right = World().maxx - 1;
  if (*top >= World().maxy) *top = World().maxy - 1;
  return true;
}

// Every entry of a view bag in slot order, the order of the blocks' memory, which the processor
// reads ahead (key order jumps about): for passes whose result does not depend on the order and
// that neither add nor remove entries.
template <class Fn>
void ForEachEntryBySlot(Bag& bag, Fn fn) {
  for (uint32_t b = 0; b < bag.blockCount; ++b) {
    MapObject* base = MapObject::Of(bag.blocks[b].block);
    for (uint32_t i = 0, live = bag.blocks[b].live; i < bag.blockSize && live; ++i)
      if (!base[i].IsFree()) --live, fn(base + i);
  }
}

// Enters the obj or mob into the bag when it stands on a turf of the area, as a scan of the
// area's turfs would; answers its change bits, or -1 when it is not there (left unmarked). An
// entry still on the turf where the last scan of the same area found it is in the area; the
// thing holding the player's mob may have been entered from outside it, so it is looked at.
template <class Kind>
int RescanEntry(MapObject* o, uint32_t holder, int left, int bottom, int right, int top, int z, uint16_t tileW,
                uint16_t tileH) {
  auto* t = Kind::Get(o->key);
  if (!t || t->loc.type != kValTurf) return -1;
  if (o->key == holder || t->loc.data != o->loc.data || o->loc.type != kValTurf) {
    int x, y, cz;
    if (!TurfCoords(t->loc, &x, &y, &cz) || cz != z || x < left || x > right || y < bottom || y > top) return -1;
  } else if (t->serial == o->identity && t->next == o->next && t->appearance == o->appearance && t->dir == o->dir &&
             t->pixelX == o->pixelX && t->pixelY == o->pixelY && t->pixelZ == o->pixelZ && t->boundX == o->boundX &&
             t->boundY == o->boundY && (t->boundWidth ? t->boundWidth : tileW) == o->boundWidth &&
             (t->boundHeight ? t->boundHeight : tileH) == o->boundHeight && t->stepX == o->stepX && t->stepY == o->stepY) {
    // Nothing differs: the merge would only mark the entry.
    o->flags |= kMapObjRefreshed;
    return o->flags & kMapObjectChanges;
  }
  return MergeMapObject(o, UpdateOf(o->key, t));
}

// The scan of an area whose last scan finished with the same area: every entry is looked at
// again where its thing now stands, and the turfs that things of the kind entered since are
// walked for the ones new to the bag. What it marks and changes is what a walk of every turf of
// the area would: a thing now in the area was in it at the last scan (and so in the bag) or
// entered one of its turfs since.
template <class Kind>
bool RescanChangedView(Bag& bag, std::vector<uint32_t>& entered, const Value& holder, int left, int bottom, int right,
                       int top, int z) {
  bool changed = false;
  uint32_t holderKey = holder.type == Kind::kCode ? holder.data : 0xFFFFFFFFu;
  uint16_t tileW = TileWidth(), tileH = TileHeight();
  ForEachEntryBySlot(bag, [&](MapObject* o) {
    o->flags &= ~kMapObjRefreshed;
    if (RescanEntry<Kind>(o, holderKey, left, bottom, right, top, z, tileW, tileH) > 0) changed = true;
  });
  std::sort(entered.begin(), entered.end());
  entered.erase(std::unique(entered.begin(), entered.end()), entered.end());
  for (uint32_t cell : entered) {
    Value turf = MakeTurfValue(cell);
    int x, y, cz;
    if (!TurfCoords(turf, &x, &y, &cz) || cz != z || x < left || x > right || y < bottom || y > top) continue;
    changed |= ScanChain<Kind>(bag, Kind::First(turf.type, turf.data));
  }
  return changed;
}

// Scans the turfs of the area (and the thing that holds the client's mob) into the view bag;
// true when anything changed or an item was not seen. *key becomes what this scan covers, with
// the stamp cleared until its message has gone out whole (FinishScan). A scan that is not
// forced and covers what the last finished one did under the same world stamp is skipped: it
// would find nothing new. One that covers the same area as the last finished one looks only at
// the bag's entries and the turfs entered since (RescanChangedView).
template <class Kind>
bool ScanView(Link* r, Bag& bag, int* originX, int* originY, ViewScanKey* key, bool forced) {
  Value centre = GetContainingTurf(r->virtualEye);
  int x, y, z, left = 0, bottom = 0, right = -1, top = -1;
  bool onMap = TurfCoords(centre, &x, &y, &z) && ScanArea(r, x, y, z, &left, &bottom, &right, &top);
  ViewScanKey now;
  now.stamp = WorldChangeStamp();
  if (onMap) now.left = left, now.bottom = bottom, now.right = right, now.top = top, now.z = z;
  now.holder = GetLoc(r->mob);
  now.items = bag.count;
  now.mapX = World().maxx, now.mapY = World().maxy, now.mapZ = World().maxz;
  std::vector<uint32_t>& entered = Kind::kCode == kValMob ? r->mobsEntered : r->objsEntered;
  uint8_t overflowBit = Kind::kCode == kValMob ? 2 : 1;
  if (!forced && key->stamp && *key == now) {
    *originX = onMap ? left : 0, *originY = onMap ? bottom : 0;
    return false;
  }
  ViewScanKey last = *key;
  last.stamp = now.stamp;
  bool incremental = onMap && key->stamp && last == now && !(r->enteredOverflow & overflowBit);
  *key = now;
  key->stamp = 0;
  IndexClientView(r->index);
  bool changed = false;
  if (incremental) {
    changed = RescanChangedView<Kind>(bag, entered, now.holder, left, bottom, right, top, z);
  } else {
    ForEachEntryBySlot(bag, [](MapObject* o) { o->flags &= ~kMapObjRefreshed; });
    if (onMap)
      for (int cy = bottom; cy <= top; ++cy)
        for (int cx = left; cx <= right; ++cx) {
          Value turf = TurfAt((uint16_t)cx, (uint16_t)cy, (uint16_t)z);
          changed |= ScanChain<Kind>(bag, Kind::First(turf.type, turf.data));
        }
  }
  entered.clear();
  r->enteredOverflow &= (uint8_t)~overflowBit;
  if (onMap) {
    // The thing the player's mob is inside is shown with the map around it.
    Value holder = GetLoc(r->mob);
    if (holder.type == Kind::kCode && !FindMapObject(bag, holder.data))
      if (auto* t = Kind::Get(holder.data)) changed |= UpdateMapObject(bag, UpdateOf(holder.data, t)) != 0;
  } else {
    left = bottom = 0;
  }
  *originX = left, *originY = bottom;
  return changed || HasUnmarkedMapObjects(bag);
}

// The scan's message went out whole (or nothing was due): later scans may compare with it.
void FinishScan(ViewScanKey* key, const Bag& bag, uint64_t stamp) {
  key->items = bag.count;
  key->stamp = stamp;
}

void PutSection(NetMsg* msg, std::vector<MapObject*>& items, uint16_t bit, uint32_t at) {
  uint8_t n = 0;
  uint32_t countAt = msg->length;
  msg->PutByte(0);
  for (MapObject* o : items) {
    if (n == kSectionLimit) break;
    if (!(o->flags & bit)) continue;
    msg->PutLong(o->key);
    msg->PutShort(o->identity);
    switch (bit) {
      case kMapObjLoc: {
        int x = -1, y = -1, z = -1;
        TurfCoords(o->loc, &x, &y, &z);
        msg->PutShort((uint16_t)x);
        msg->PutShort((uint16_t)y);
        o->flags = (uint16_t)((o->flags & ~(kMapObjLoc | kMapObjKnown)) | kMapObjNext);
        break;
      }
      case kMapObjNext: msg->PutLong(o->next); o->flags &= ~kMapObjNext; break;
      case kMapObjDir: msg->PutByte(o->dir); o->flags &= ~kMapObjDir; break;
      case kMapObjAppearance: msg->PutLong(o->appearance); o->flags &= ~kMapObjAppearance; break;
      case kMapObjPixels:
        msg->PutShort((uint16_t)o->pixelX), msg->PutShort((uint16_t)o->pixelY), msg->PutShort((uint16_t)o->pixelZ);
        o->flags &= ~kMapObjPixels;
        break;
      case kMapObjBox:
        msg->PutShort((uint16_t)o->boundX), msg->PutShort((uint16_t)o->boundY);
        msg->PutShort(o->boundWidth), msg->PutShort(o->boundHeight);
        o->flags &= ~kMapObjBox;
        break;
      case kMapObjStep: msg->PutShort((uint16_t)o->stepX), msg->PutShort((uint16_t)o->stepY); o->flags &= ~kMapObjStep; break;
    }
    ++n;
  }
  (void)at;
  msg->PutByte(n, countAt);
}

uint8_t SightByte(uint32_t sight) { return (uint8_t)sight; }

// ---- cells beyond the view ----

// The cells by which one appearance draws beyond its cell, left, right, down and up.
struct Overhang {
  int left = 0, right = 0, down = 0, up = 0;
  void Widen(uint32_t appearance, int w, int h) {
    const Appearance* a = appearance != 0xFFFF ? GetAppearanceById(appearance) : nullptr;
    if (!a) return;
    auto cells = [](int px, int side) { return px > 0 ? (px + side - 1) / side : 0; };
    int iw = a->iconWidth, ih = a->iconHeight;
    uint16_t sw = 0, sh = 0;
    if (a->icon != 0xFFFF && AppearanceIconSize && AppearanceIconSize(a->icon, &sw, &sh)) {
      if (sw > iw) iw = sw;
      if (sh > ih) ih = sh;
    }
    int r = cells(a->reach[0] + (iw > w ? iw - w : 0), w);
    int l = cells(a->reach[1], w);
    int u = cells(a->reach[2] + (ih > h ? ih - h : 0), h);
    int d = cells(a->reach[3], h);
    if (r > right) right = r;
    if (l > left) left = l;
    if (u > up) up = u;
    if (d > down) down = d;
  }
  int Most() const { return std::max(std::max(left, right), std::max(up, down)); }
};

// What the cell's turf, objs and mobs and the client's images there draw beyond the cell.
Overhang CellOverhang(int x, int y, int z, const std::vector<std::pair<uint32_t, uint32_t>>& images) {
  uint16_t w = 32, h = 32;
  GetDefaultIconSize(&w, &h);
  if (!w) w = 32;
  if (!h) h = 32;
  Overhang o;
  Value turf = TurfAt((uint16_t)x, (uint16_t)y, (uint16_t)z);
  o.Widen(TurfAppearance(turf), w, h);
  uint32_t guard = World().objs.Count() + World().mobs.Count() + 2;
  for (uint32_t id = FirstObjInside(turf.type, turf.data); id != 0xFFFF && guard--; id = NextObj(id))
    if (ObjRecord* t = GetObj(id)) o.Widen(t->appearance, w, h);
  for (uint32_t id = FirstMobInside(turf.type, turf.data); id != 0xFFFF && guard--; id = NextMob(id))
    if (MobRecord* t = GetMob(id)) o.Widen(t->appearance, w, h);
  uint32_t cell = ((uint32_t)y << 16) | (uint32_t)x;
  for (const auto& [at, appearance] : images)
    if (at == cell) o.Widen(appearance, w, h);
  return o;
}

bool Beyond(const ViewBox& ext, const ViewBox& box) {
  return ext.left < box.left || ext.right > box.right || ext.bottom < box.bottom || ext.top > box.top;
}

// Drops the pending ranges that no longer matter at level z for the extended box, writing each
// into message 201; answers how many went. Ranges across the map's edge or partly in the box are
// split first and looked at again.
uint16_t PrunePendingCells(CellRangeList& list, const ViewBox& ext, int z, NetMsg* forget) {
  const int maxx = World().maxx, maxy = World().maxy, maxz = World().maxz;
  uint16_t n = 0;
  for (size_t i = 0; i < list.size();) {
    if (SplitCellRangeX(list, i, maxx) || SplitCellRangeY(list, i, maxy) || SplitCellRangeZ(list, i, maxz)) continue;
    const CellRange& r = list[i];
    bool onMap = r.x2 < maxx && r.y2 < maxy && r.z2 < maxz;
    int overlap = CellRangeOverlap(r, ext.left, ext.bottom, z, ext.right, ext.top, z);
    if (onMap && overlap == -1) {
      if (SplitCellRangeX(list, i, ext.left) || SplitCellRangeY(list, i, ext.bottom) || SplitCellRangeZ(list, i, z) ||
          SplitCellRangeX(list, i, ext.right + 1) || SplitCellRangeY(list, i, ext.top + 1) ||
          SplitCellRangeZ(list, i, z + 1))
        continue;
    }
    if (onMap && overlap != 0) {
      ++i;
      continue;
    }
    if (n < 0xFFFF) {
      PutCellRange(forget, r);
      ++n;
    }
    list.erase(list.begin() + (long)i);
  }
  return n;
}

// The cells of the extended box whose big icons reach more than 3 cells into the view box become
// pending (when the extended box reaches beyond the view box); every other cell leaves the list.
// True when a pending cell wants its refresh.
bool CollectBigIconCells(Link* r, const ViewBox& box, ViewBox ext, int z, bool beyond) {
  if (ext.right >= World().maxx) ext.right = World().maxx - 1;
  if (ext.top >= World().maxy) ext.top = World().maxy - 1;
  if (ext.left < 0) ext.left = 0;
  if (ext.bottom < 0) ext.bottom = 0;
  std::vector<std::pair<uint32_t, uint32_t>> images;   // (y << 16 | x, appearance)
  for (BagItem* i = r->images.entries.First(); i; i = r->images.entries.Next(i)) {
    const Value& v = static_cast<QZListItem*>(i)->key;
    ImageRecord* image = v.type == kValImage ? GetImage(v.data) : nullptr;
    int ix, iy, iz;
    if (image && TurfCoords(GetContainingTurf(image->loc), &ix, &iy, &iz) && iz == z && ix >= ext.left &&
        ix <= ext.right && iy >= ext.bottom && iy <= ext.top)
      images.push_back({((uint32_t)iy << 16) | (uint32_t)ix, image->appearance});
  }
  bool due = false;
  for (int cy = ext.bottom; cy <= ext.top; ++cy)
    for (int cx = ext.left; cx <= ext.right; ++cx) {
      Overhang o = CellOverhang(cx, cy, z, images);
      bool reaches = cx - o.left <= box.right && cx + o.right >= box.left && cy - o.down <= box.top &&
                     cy + o.up >= box.bottom;
      if (o.Most() > 3 && reaches) {
        if (beyond && !CellRangeListContains(r->pendingCells, cx, cy, z))
          r->pendingCells.insert(r->pendingCells.begin(), CellRange::Cell(cx, cy, z));
        if (CellRangeListContains(r->pendingCells, cx, cy, z)) due = true;
      } else {
        RemoveCellFromRanges(r->pendingCells, cx, cy, z);
      }
    }
  return due;
}

// Each range of the list with the cell stream of its cells (x fastest, then y, then z) of what
// id gives; false when the record went while appearances were sent.
template <class Id>
bool PutRangeStreams(uint16_t index, uint32_t generation, NetMsg* msg, bool appearances, Id id) {
  Link* r = GetLinkOfGeneration(index, generation);
  if (!r) return false;
  CellRangeList ranges = r->pendingCells;
  for (const CellRange& range : ranges) {
    PutCellRange(msg, range);
    CellStream cells{msg};
    for (int cz = range.z1; cz <= range.z2; ++cz)
      for (int cy = range.y1; cy <= range.y2; ++cy)
        for (int cx = range.x1; cx <= range.x2; ++cx) {
          cells.Put(index, id(cx, cy, cz), appearances);
          if (appearances && !GetLinkOfGeneration(index, generation)) return false;
        }
    cells.Finish();
  }
  return true;
}

}  // namespace

ViewBox ComputeViewBox(const Link* r, int x, int y, bool extended) {
  const int16_t* m = extended ? r->objectMargins : r->viewMargins;
  int baseX = x - r->scanHalfW, baseY = y - r->scanHalfH;
  if (baseX < 0) baseX = 0;
  if (baseY < 0) baseY = 0;
  return ViewBox{baseX - Margin(m[kLeft]), baseY - Margin(m[kBottom]), baseX + 2 * r->scanHalfW + Margin(m[kRight]),
                 baseY + 2 * r->scanHalfH + Margin(m[kTop])};
}

void FinishCellStream(NetMsg* msg, uint32_t last, uint32_t count) {
  if (count != 1 || msg->length < 5) return;
  msg->length -= 5;
  msg->PutLong(last);
}

void UpdateClientMap(uint16_t index) {
  Link* r = GetLink(index);
  if (!r) return;
  uint32_t generation = r->generation;
  FollowEye(index);
  if (!(r = GetLinkOfGeneration(index, generation))) return;
  bool updated = false;
  Value centre = GetContainingTurf(r->virtualEye);
  int x, y, z;
  if (TurfCoords(centre, &x, &y, &z)) {
    bool levelChanged = z != r->lastCenterZ;
    bool rebuild = levelChanged || abs((int)r->lastCenterX - x) > r->scanHalfW - r->gridW / 2 ||
                   abs((int)r->lastCenterY - y) > r->scanHalfH - r->gridH / 2 || r->refreshMapView || r->mapDirty ||
                   ViewMarginsDue(r);
    if (rebuild) {
      UpdateViewMargins(index);
      if (!(r = GetLinkOfGeneration(index, generation))) return;
      IndexClientView(index);
      r->viewChanged = 0;
      NetMsg turfs(kMsgWindowShift), forget(kMsgCellsDropped), refresh(kMsgCellTurfs);
      bool due = false, refreshDue = r->mapDirty != 0;
      bool whole = levelChanged || r->refreshMapView || r->lastCenterX == kUnset;
      if (levelChanged) turfs.type = kMsgWindowRefill;
      else if (r->refreshMapView) turfs.type = kMsgWindowMove;
      if (levelChanged || r->refreshMapView) due = true;
      ViewBox box = ComputeViewBox(r, x, y, false);
      ViewBox ext = ComputeViewBox(r, x, y, true);
      ViewBox prev = ComputeViewBox(r, r->lastCenterX, r->lastCenterY, false);
      forget.PutByte(0);
      uint32_t forgetCountAt = forget.length;
      forget.PutShort(0);
      uint16_t forgotten = PrunePendingCells(r->pendingCells, ext, z, &forget);
      if (box.left != prev.left || box.bottom != prev.bottom || whole) due = true;
      turfs.PutShort((uint16_t)box.left);
      turfs.PutShort((uint16_t)box.bottom);
      turfs.PutShort((uint16_t)z);
      CellStream cells{&turfs};
      ForNewCells(box, whole ? nullptr : &prev, [&](int cx, int cy) { cells.Put(index, CellTurfAppearance(cx, cy, z), true); });
      cells.Finish();
      if (!(r = GetLinkOfGeneration(index, generation))) return;
      due = due || cells.any;
      bool beyond = Beyond(ext, box);
      if ((beyond || !r->pendingCells.empty()) && CollectBigIconCells(r, box, ext, z, beyond)) refreshDue = true;
      if (forgotten) {
        forget.PutShort(forgotten, forgetCountAt);
        refreshDue = true;
      }
      if (refreshDue &&
          !PutRangeStreams(index, generation, &refresh, true, [](int cx, int cy, int cz) { return CellTurfAppearance(cx, cy, cz); }))
        return;
      bool sent = false;
      if (due) {
        SendMsgToClient(&turfs, index);
        sent = true;
        if (!GetLinkOfGeneration(index, generation)) return;
      }
      if (refreshDue) {
        if (forgotten) SendMsgToClient(&forget, index), sent = true;
        if (GetLinkOfGeneration(index, generation) && refresh.length) SendMsgToClient(&refresh, index), sent = true;
      }
      if (!(r = GetLinkOfGeneration(index, generation))) return;
      if (sent) {
        UpdateAreaView(centre, index);
        if (!(r = GetLinkOfGeneration(index, generation))) return;
        r->lastCenterX = (uint16_t)x, r->lastCenterY = (uint16_t)y, r->lastCenterZ = (uint16_t)z;
        IndexClientView(index);
        updated = true;
      }
      r->refreshMapView = 0;
      r->mapDirty = 0;
    }
  }
  UpdateObjView(index, updated);
  if (!GetLinkOfGeneration(index, generation)) return;
  UpdateMobView(index, updated);
}

void UpdateAreaView(Value centre, uint16_t index) {
  Link* r = GetLink(index);
  int x, y, z;
  if (!r || !TurfCoords(centre, &x, &y, &z)) return;
  uint32_t generation = r->generation;
  ClearMapObjectMarks(r->areaView);
  bool whole = z != r->lastCenterZ || r->refreshMapView || r->lastCenterX == kUnset;
  ViewBox box = ComputeViewBox(r, x, y, false);
  ViewBox prev = ComputeViewBox(r, r->lastCenterX, r->lastCenterY, false);
  NetMsg m(kMsgWindowAreas);
  CellStream cells{&m};
  bool bagChanged = false;
  // An area seen in the view takes its place in the client's area bag.
  auto noteArea = [&](uint32_t area) {
    MapObjectUpdate u{};
    u.key = area;
    u.appearance = AreaAppearance(area);
    u.loc = kNullValue;
    u.next = 0xFFFF;
    u.dir = 2;
    bagChanged |= UpdateMapObject(r->areaView, u) != 0;
  };
  uint32_t previous = 0xFFFF;
  ForNewCells(box, whole ? nullptr : &prev, [&](int cx, int cy) {
    uint32_t area = AreaOfLoc(kValTurf, TurfAt((uint16_t)cx, (uint16_t)cy, (uint16_t)z).data);
    cells.Put(index, area, false);
    if (area != previous && area != 0xFFFF) noteArea(area);
    previous = area;
  });
  cells.Finish();
  NetMsg refresh(kMsgCellAreas);
  if (r->mapDirty) {
    auto areaAt = [&](int cx, int cy, int cz) {
      uint32_t area = AreaOfLoc(kValTurf, TurfAt((uint16_t)cx, (uint16_t)cy, (uint16_t)cz).data);
      if (area != 0xFFFF) noteArea(area);
      return area;
    };
    PutRangeStreams(index, generation, &refresh, false, areaAt);
  }
  if (bagChanged) {
    // Areas the client was never told of and did not see again are dropped; then a bounded
    // number of the unseen ones, and the changed appearances go out.
    RemoveUnmarkedMapObjects(r->areaView);
    uint32_t dropped = 0;
    for (BagItem* i = r->areaView.First(); i && dropped < kAreaListLimit;) {
      BagItem* next = r->areaView.Next(i);
      if (!(MapObject::Of(i)->flags & kMapObjRefreshed)) r->areaView.RemoveSlot(i), ++dropped;
      i = next;
    }
    uint32_t countAt = m.length;
    m.PutShort(0);
    uint16_t n = 0;
    for (BagItem* i = r->areaView.First(); i && n < kAreaListLimit; i = r->areaView.Next(i)) {
      MapObject* o = MapObject::Of(i);
      if (!(o->flags & kMapObjAppearance)) continue;
      if (o->appearance != 0xFFFF) SendAppearanceToClient(index, o->appearance, false, true);
      if (!(r = GetLinkOfGeneration(index, generation))) return;
      m.PutLong(o->key);
      m.PutLong(o->appearance);
      o->flags &= ~(kMapObjAppearance | kMapObjKnown);
      ++n;
    }
    m.PutShort(n, countAt);
  }
  if (cells.any || bagChanged) SendMsgToClient(&m, index);
  // An empty refresh says nothing: only ranges go out.
  if (refresh.length && GetLinkOfGeneration(index, generation)) SendMsgToClient(&refresh, index);
}

void WriteMapObjectChanges(uint16_t index, Bag& bag, NetMsg* msg, bool* more) {
  *more = false;
  // Items the client was never told of and that left again need no word.
  RemoveUnmarkedMapObjects(bag);
  std::vector<MapObject*> items;
  for (BagItem* i = bag.First(); i; i = bag.Next(i)) items.push_back(MapObject::Of(i));
  // Section 1: the items not seen in this pass, removed from the bag.
  uint8_t removed = 0;
  uint32_t countAt = msg->length;
  msg->PutByte(0);
  for (MapObject* o : items) {
    if (removed == kSectionLimit) break;
    if (o->flags & kMapObjRefreshed) continue;
    msg->PutLong(o->key);
    msg->PutShort(o->identity);
    ++removed;
  }
  msg->PutByte(removed, countAt);
  if (removed) {
    uint8_t left = removed;
    for (BagItem* i = bag.First(); i && left;) {
      BagItem* next = bag.Next(i);
      if (!(MapObject::Of(i)->flags & kMapObjRefreshed)) bag.RemoveSlot(i), --left;
      i = next;
    }
    items.clear();
    for (BagItem* i = bag.First(); i; i = bag.Next(i)) items.push_back(MapObject::Of(i));
  }
  if (removed == kSectionLimit) {
    *more = true;
    for (int s = 0; s < 7; ++s) msg->PutByte(0);
    return;
  }
  // The other sections name only entries with changes.
  items.erase(std::remove_if(items.begin(), items.end(), [](MapObject* o) { return !(o->flags & kMapObjectChanges); }),
              items.end());
  // Appearances go to the client before the message that names them.
  for (MapObject* o : items)
    if ((o->flags & kMapObjAppearance) && o->appearance != 0xFFFF) SendAppearanceToClient(index, o->appearance, false, true);
  uint32_t placedAt = msg->length;
  PutSection(msg, items, kMapObjLoc, 0);
  if (msg->body[placedAt] == kSectionLimit) {
    *more = true;
    for (int s = 0; s < 6; ++s) msg->PutByte(0);
    return;
  }
  for (uint16_t bit : {kMapObjNext, kMapObjDir, kMapObjAppearance, kMapObjPixels, kMapObjBox, kMapObjStep})
    PutSection(msg, items, bit, 0);
}

void UpdateObjView(uint16_t index, bool forced) {
  Link* r = GetLink(index);
  if (!r) return;
  uint32_t generation = r->generation;
  Value area, place, virtualPlace;
  EyeLocations(index, &area, &place, &virtualPlace);
  if (virtualPlace.type != kValTurf) {
    if (!ValueIsTrue(area)) return;
    if (SyncObjList(&r->containerObjs, FirstObjInside(area.type, area.data))) {
      NetMsg m(kMsgEyeObjs);
      WriteIdAppearanceDiff(index, &r->containerObjs, &m);
      if (GetLinkOfGeneration(index, generation)) SendMsgToClient(&m, index);
    }
    return;
  }
  int left, bottom;
  uint64_t stamp = WorldChangeStamp();
  bool changed = ScanView<ObjKind>(r, r->mapObjects, &left, &bottom, &r->objScan, forced);
  if (!forced && !changed) {
    FinishScan(&r->objScan, r->mapObjects, stamp);
    return;
  }
  bool more = true;
  while (more) {
    NetMsg m(kMsgObjUpdate);
    uint8_t flags = 1;
    if (left != r->objViewX) flags |= 2;
    if (bottom != r->objViewY) flags |= 4;
    m.PutByte(flags);
    if (flags & 2) m.PutShort((uint16_t)left), r->objViewX = (uint16_t)left;
    if (flags & 4) m.PutShort((uint16_t)bottom), r->objViewY = (uint16_t)bottom;
    WriteMapObjectChanges(index, r->mapObjects, &m, &more);
    if (!(r = GetLinkOfGeneration(index, generation))) return;
    SendMsgToClient(&m, index);
    if (!(r = GetLinkOfGeneration(index, generation))) return;
    if (!more) FinishScan(&r->objScan, r->mapObjects, stamp);
    if (ClientHasUnsentOutput(index)) return;
  }
}

void UpdateMobView(uint16_t index, bool forced) {
  Link* r = GetLink(index);
  if (!r) return;
  uint32_t generation = r->generation;
  Value area, place, virtualPlace;
  EyeLocations(index, &area, &place, &virtualPlace);
  MobRecord* mob = r->mob.type == kValMob ? GetMob(r->mob.data) : nullptr;
  uint32_t sight = mob ? mob->sight : 0;
  uint8_t seeInDark = mob ? mob->seeInDark : 2, seeInvisible = mob ? mob->seeInvisible : 0;
  if (virtualPlace.type != kValTurf) {
    // The eye is inside a container: its mobs (or the chain of the player's own mob).
    uint32_t first = ValueIsTrue(area) ? FirstMobInside(area.type, area.data) : 0xFFFF;
    if (first == 0xFFFF && mob) first = r->mob.data;
    bool listChanged = SyncMobList(&r->containerMobs, first);
    uint32_t look = GetAppearance(area);
    bool containerChanged = !ValuesEqual(area, r->eyeArea) || look != r->containerAppearance;
    AssignValue(&r->eyeArea, area);
    AssignAppearanceId(&r->containerAppearance, look);
    if (sight == r->sightSent && !listChanged && !containerChanged) return;
    r->sightSent = sight;
    if (r->lastCenterX != kUnset) {
      // The client leaves the map view.
      ClearAreaViewBag(index);
      SendCellRanges(index, true);
      ClearMobViewBag(r);
      ClearObjViewBag(r);
    }
    NetMsg m(kMsgEye);
    m.PutByte(1);
    if (sight < 256 && !seeInDark && !(sight & 0x80)) {
      m.PutByte(SightByte(sight));
    } else {
      m.PutByte(128);
      m.PutLong(sight + (seeInDark ? 0x8000 : 0));
    }
    PutClientValueRef(&m, area, index);
    if (!(r = GetLinkOfGeneration(index, generation))) return;
    WriteIdAppearanceDiff(index, &r->containerMobs, &m);
    if (GetLinkOfGeneration(index, generation)) SendMsgToClient(&m, index);
    return;
  }
  int left, bottom;
  uint64_t stamp = WorldChangeStamp();
  if (r->eyeMoved) forced = true, r->eyeMoved = 0;
  bool changed = ScanView<MobKind>(r, r->mobView, &left, &bottom, &r->mobScan, forced);
  if (!r->containerObjs.empty()) ClearContainerLists(r);
  forced = forced || changed;
  bool more = true;
  bool first = true;
  while (more) {
    int mx = -1, my = -1, mz, ex = -1, ey = -1, ez;
    TurfCoords(GetContainingTurf(r->mob), &mx, &my, &mz);
    TurfCoords(GetContainingTurf(r->virtualEye), &ex, &ey, &ez);
    uint8_t F = 1, E = 0;
    if ((uint16_t)mx != r->mobX || (uint16_t)ex != r->eyeX) F |= 2;
    if ((uint16_t)my != r->mobY || (uint16_t)ey != r->eyeY) F |= 4;
    if (left != r->mobViewX) F |= 8;
    if (bottom != r->mobViewY) F |= 16;
    if (sight != r->sightSent || (r->sightResend & 1)) {
      if (sight < 256) F |= 32;
      else E |= 4;
    }
    if (seeInDark != r->seeInDarkSent || (r->sightResend & 2)) E |= 1;
    if (seeInvisible != r->seeInvisibleSent || (r->sightResend & 4)) E |= 2;
    if (!ValuesEqual(area, r->eyeArea)) F |= 64;
    if (E) F |= 128;
    if (F == 1 && !forced) {
      // Nothing was due at all; after a part of a long message the rest waits for a full scan.
      if (first) FinishScan(&r->mobScan, r->mobView, stamp);
      return;
    }
    first = false;
    r->mobX = (uint16_t)mx, r->mobY = (uint16_t)my, r->eyeX = (uint16_t)ex, r->eyeY = (uint16_t)ey;
    r->mobViewX = (uint16_t)left, r->mobViewY = (uint16_t)bottom;
    r->sightSent = sight, r->seeInDarkSent = seeInDark, r->seeInvisibleSent = seeInvisible;
    r->sightResend = 0;
    AssignValue(&r->eyeArea, area);
    NetMsg m(kMsgMobUpdate);
    m.PutByte(F);
    if (F & 2) m.PutShort((uint16_t)mx), m.PutShort((uint16_t)ex);
    if (F & 4) m.PutShort((uint16_t)my), m.PutShort((uint16_t)ey);
    if (F & 6) {
      m.PutByte(ValuesEqual(r->eye, r->mob) ? 1 : 0);
      Value seer = ValueIsTrue(r->eye) ? r->eye : r->mob;
      uint32_t look = GetAppearance(seer);
      Appearance* a = look != 0xFFFF ? GetAppearanceById(look) : nullptr;
      if (a) {
        uint32_t word = a->flags;
        if ((seer.type == kValObj || seer.type == kValMob) && AtomHasCustomBounds(seer.type, seer.data))
          word = (word & ~0xC000u) | 0x400u;
        m.PutLong(word);
        m.PutShort(GetStepSize(seer));
        m.PutShort((uint16_t)ex);
        m.PutShort((uint16_t)ey);
      } else {
        m.PutLong(0), m.PutShort(0), m.PutShort(0xFFFF), m.PutShort(0xFFFF);
      }
    }
    m.PutShort((uint16_t)(r->pixelX + r->lazyOffsetX));
    m.PutShort((uint16_t)(r->pixelY + r->lazyOffsetY));
    m.PutShort((uint16_t)r->pixelZ);
    if (F & 8) m.PutShort((uint16_t)left);
    if (F & 16) m.PutShort((uint16_t)bottom);
    if (F & 32) m.PutByte(SightByte(sight));
    if (F & 64) {
      PutClientValueRef(&m, area, index);
      if (!(r = GetLinkOfGeneration(index, generation))) return;
    }
    if (F & 128) {
      m.PutByte(E);
      if (E & 1) m.PutByte(seeInDark);
      if (E & 2) m.PutByte(seeInvisible);
      if (E & 4) m.PutLong(sight);
    }
    WriteMapObjectChanges(index, r->mobView, &m, &more);
    if (!(r = GetLinkOfGeneration(index, generation))) return;
    SendMsgToClient(&m, index);
    if (!(r = GetLinkOfGeneration(index, generation))) return;
    r->viewSent = 1;
    forced = false;
    if (!more) FinishScan(&r->mobScan, r->mobView, stamp);
    if (ClientHasUnsentOutput(index)) return;
  }
}

void ClearAreaViewBag(uint16_t index) {
  Link* r = GetLink(index);
  if (!r) return;
  r->areaView.Clear();
  r->refreshMapView = 1;
  r->mapDirty = 1;
  r->lastCenterX = r->lastCenterY = r->lastCenterZ = kUnset;
}

void SendCellRanges(uint16_t index, bool send) {
  Link* r = GetLink(index);
  if (!r) return;
  if (send && !r->pendingCells.empty()) {
    NetMsg m(kMsgCellsDropped);
    m.PutByte(0);
    uint16_t n = (uint16_t)std::min<size_t>(r->pendingCells.size(), 0xFFFF);
    m.PutShort(n);
    for (uint16_t i = 0; i < n; ++i) PutCellRange(&m, r->pendingCells[i]);
    SendMsgToClient(&m, index);
  }
  if ((r = GetLink(index))) r->pendingCells.clear();
}

void ClearMobViewBag(Link* r) {
  r->mobView.Clear();
  r->mobScan = ViewScanKey{};
  r->mobViewX = r->mobViewY = 0;
  r->mobX = r->mobY = r->eyeX = r->eyeY = kUnset;
  r->sightSent = 0;
  r->seeInDarkSent = 2;
  r->seeInvisibleSent = 0;
  r->sightResend = 7;
}

void ClearObjViewBag(Link* r) {
  r->mapObjects.Clear();
  r->objScan = ViewScanKey{};
  r->objViewX = r->objViewY = 0;
}

void ClearContainerLists(Link* r) {
  for (std::vector<ListEntry>* list : {&r->containerObjs, &r->containerMobs}) {
    for (ListEntry& e : *list) ReleaseAppearanceId(&e.appearance);
    list->clear();
  }
}

void ClearInventoryLists(Link* r) {
  for (std::vector<ListEntry>* list : {&r->inventoryObjs, &r->inventoryMobs}) {
    for (ListEntry& e : *list) ReleaseAppearanceId(&e.appearance);
    list->clear();
  }
}

void RequestTurfRefresh(Link* r) {
  r->refreshMapView = 1;
  r->mapDirty = 1;
}

void MarkMapDirty(Link* r) { r->mapDirty = 1; }

void MarkClientMapResend(Link* link) { RequestTurfRefresh(link); }
void MarkClientMapChanged(Link* link) { MarkMapDirty(link); }

bool ClientMapRectContains(uint16_t index, int x, int y, int z) {
  Link* link = GetLink(index);
  return link && ClientScanContains(link, x - 1, y - 1, z - 1);
}

void ReleaseMapView(Link* r) {
  UnindexClientView(r);
  r->objScan = r->mobScan = ViewScanKey{};
  r->pendingCells.clear();
  r->mapObjects.Clear();
  r->mobView.Clear();
  r->areaView.Clear();
  ClearValue(&r->eyeArea);
  ReleaseAppearanceId(&r->containerAppearance);
  r->mobViewX = r->mobViewY = r->objViewX = r->objViewY = 0;
}
