/*
 * Answers whether a mover fits on a turf and what blocks it, from appearance flags and the pixel
 * boxes of objs and mobs. The entry tests share one pattern: check the destination turf, lay the
 * mover's box on it, then repeat the test with inner = true on each other tile the box covers,
 * which stops the recursion after one level. Movers that fill exactly one tile skip the box step.
 * The last two functions read a cell without regard to a mover, for light, opacity and obstacles.
 */
#include "libvorn/server/world/density.h"

#include "libvorn/builder/value.h"
#include "libvorn/server/world/world_services.h"

namespace {

constexpr uint32_t kOpaque = 0x1, kDense = 0x2;

uint32_t FlagsOf(uint32_t appearance) {
  const Appearance* a = GetAppearanceById(appearance);
  return a ? a->flags : 0;
}
bool Dense(uint32_t appearance) { return (FlagsOf(appearance) & kDense) != 0; }

uint32_t AppearanceOfAtom(const Value& v) {
  switch (v.type) {
    case kValObj: return ObjAppearance(v.data);
    case kValMob: return MobAppearance(v.data);
    case kValArea: return AreaAppearance(v.data);
    case kValTurf: return TurfAppearance(v);
    default: return 0xFFFF;
  }
}

bool InsideMap(const Value& turf) { return turf.type == kValTurf && turf.data < World().cells; }

// The box of an obj or mob record and whether it moves by whole tiles.
struct Box {
  // Pixel offsets from the lower left corner of the turf the atom stands on; both are 0 for an
  // atom that is not directly on a turf.
  int x, y, width, height;
  bool onTurf, wholeTile;
};

template <class R>
Box BoxOf(const R* r) {
  int w = TileWidth(), h = TileHeight();
  Box b;
  b.onTurf = r->loc.type == kValTurf;
  b.x = b.onTurf ? r->stepX + r->boundX : 0;
  b.y = b.onTurf ? r->stepY + r->boundY : 0;
  b.width = r->boundWidth;
  b.height = r->boundHeight;
  // All conditions must hold: with 32 by 32 tiles, a 32 by 32 box at offset 0 with stepSize 32 is
  // whole-tile, but the same box with stepSize 8 is not.
  b.wholeTile = r->stepX == 0 && r->stepY == 0 && r->boundX == 0 && r->boundY == 0 && r->boundWidth == w &&
                r->boundHeight == h && r->stepSize == r->boundWidth;
  return b;
}

// Leaves *b untouched and returns false for other types and for ids without a record.
bool AtomBox(const Value& v, Box* b) {
  if (const ObjRecord* o = v.type == kValObj ? GetObj(v.data) : nullptr) {
    *b = BoxOf(o);
    return true;
  }
  if (const MobRecord* m = v.type == kValMob ? GetMob(v.data) : nullptr) {
    *b = BoxOf(m);
    return true;
  }
  return false;
}

// The tiles a box laid on a turf covers: false when it leaves the map on the left or at the
// bottom, or its last column or row passes the limit (maxx/maxy for objs, maxx-1/maxy-1 else).
struct Span {
  int x0, y0, x1, y1, z;
};
// Moves the offset into 0..W-1 by stepping the column, and the row likewise, then finds the last
// tile reached. With W = 32, a box 32 wide at x = -10 on column 5 becomes column 4 with x = 22,
// and 4 + (22 + 31) / 32 gives last column 5, so it covers columns 4 and 5. *s is written only on
// success.
bool LayBox(const Value& turf, Box b, bool objBounds, Span* s) {
  int tx, ty, tz;
  if (!TurfCoords(turf, &tx, &ty, &tz)) return false;
  const WorldTables& w = World();
  int W = TileWidth(), H = TileHeight();
  int x = b.x, y = b.y, col = tx, row = ty;
  while (x < 0) {
    if (--col < 0) return false;
    x += W;
  }
  while (y < 0) {
    if (--row < 0) return false;
    y += H;
  }
  while (x >= W) {
    ++col;
    x -= W;
  }
  while (y >= H) {
    ++row;
    y -= H;
  }
  int lastCol = col + (x + b.width - 1) / W, lastRow = row + (y + b.height - 1) / H;
  // Columns and rows count from 0, so maxx - 1 is the last real column. The obj limit allows one
  // more, for which TileAt gives null and the callers skip the tile.
  int limitX = objBounds ? w.maxx : w.maxx - 1, limitY = objBounds ? w.maxy : w.maxy - 1;
  if (lastCol > limitX || lastRow > limitY) return false;
  *s = Span{col, row, lastCol, lastRow, tz};
  return true;
}

// A cell Value inside the map for x, y, z, else null (a tile past the edge counts as free).
Value TileAt(int x, int y, int z) {
  const WorldTables& w = World();
  if (x < 0 || y < 0 || z < 0 || x >= w.maxx || y >= w.maxy || z >= w.maxz) return kNullValue;
  return TurfIndexOf((uint16_t)x, (uint16_t)y, (uint16_t)z);
}

// The mover never blocks itself, which matters when it already stands on the tile being tested.
bool NoBlocker(const Value& d, const Value& mover) {
  if (d.type == kValNull) return true;
  if (d.type == mover.type && d.data == mover.data) return true;
  return !ValueIsTrue(d);
}

bool CanEnter(const Value& turf, const Value& mover, bool inner, bool objBounds) {
  // A destination that is not a turf is always open here. A turf outside the map is refused even
  // to a mover without density.
  if (turf.type != kValTurf) return true;
  if (!InsideMap(turf)) return false;
  if (!Dense(AppearanceOfAtom(mover))) return true;
  Box b{};
  bool have = AtomBox(mover, &b);
  // A mover that is not whole-tile is stopped by a dense turf or area, but by an obj or mob only
  // if that atom's box covers the entire tile; partial overlaps are let through here.
  if (!NoBlocker(FirstDenseInTurf(turf, have && b.wholeTile), mover)) return false;
  if (inner || !have || b.wholeTile) return true;
  Span s;
  if (!LayBox(turf, b, objBounds, &s)) return false;
  for (int y = s.y0; y <= s.y1; ++y)
    for (int x = s.x0; x <= s.x1; ++x) {
      Value tile = TileAt(x, y, s.z);
      // The destination itself was tested above, and null tiles lie past the edge.
      if (tile.type == kValNull || tile.data == turf.data) continue;
      if (!CanEnter(tile, mover, true, objBounds)) return false;
    }
  return true;
}

bool InGroupOf(uint32_t other, uint32_t mover) {
  const MobRecord* m = GetMob(other);
  return m && IntListContains(m->idLists[0], mover);
}

// 0 free, 1 a dense mob whose group holds the mover, 2 another dense mob.
int GroupBlockOnTurf(const Value& turf, uint32_t mob, bool wholeTile) {
  int result = 0;
  // A mob counts only when it is dense, is not the mover, and at least one of the two moves by
  // whole tiles. The result is 1 when the other mob's own group holds the mover; the mover's group
  // is not asked.
  auto judge = [&](uint32_t other) {
    if (other == mob) return 0;
    const MobRecord* m = GetMob(other);
    if (!m) return 0;
    if (!wholeTile && !BoxOf(m).wholeTile) return 0;
    if (!Dense(m->appearance)) return 0;
    return InGroupOf(other, mob) ? 1 : 2;
  };
  for (uint32_t id = FirstMobInside(kValTurf, turf.data); id != 0xFFFF; id = NextMob(id)) {
    // A 2 settles the answer at once, while a 1 is only remembered, because a later mob may still
    // give 2.
    int r = judge(id);
    if (r == 2) return 2;
    if (r > result) result = r;
  }
  // Overlapping mobs are looked at only for a whole-tile mover.
  if (wholeTile)
    if (const TurfNode* node = FindTurfNode(turf.data); node && node->overlap)
      for (uint32_t i = 0; i < node->overlap->count; ++i) {
        const Value& v = node->overlap->items[i];
        if (v.type != kValMob) continue;
        int r = judge(v.data);
        if (r == 2) return 2;
        if (r > result) result = r;
      }
  return result;
}

}  // namespace

bool BoxCoversTile(const Value& turf, const Value& atom) {
  Value own = GetContainingTurf(atom);
  if (own.type != kValTurf) return false;
  int x = 0, y = 0, width = 0, height = 0, W = TileWidth(), H = TileHeight();
  Box b;
  // Any type other than obj, mob or turf keeps width and height 0 and so covers nothing.
  if (AtomBox(atom, &b)) {
    x = b.x;
    y = b.y;
    width = b.width;
    height = b.height;
  } else if (atom.type == kValTurf) {
    width = W;
    height = H;
  }
  if (turf.type == kValTurf && turf.data == own.data) return x <= 0 && y <= 0 && x + width >= W && y + height >= H;
  int ax = 0, ay = 0, az = 0, tx = 0, ty = 0, tz = 0;
  TurfCoords(own, &ax, &ay, &az);
  if (turf.type == kValTurf) TurfCoords(turf, &tx, &ty, &tz);
  if (az != tz) return false;
  // The box is re-expressed in the pixels of the asked turf. With W = 32, a box at x = 8 and 64
  // wide, seen from the turf one column to the right, has x2 = 8 - 32 = -24 and ends at 40, so it
  // covers that tile across its width.
  int64_t x2 = x + (int64_t)W * (ax - tx), y2 = y + (int64_t)H * (ay - ty);
  return x2 <= 0 && y2 <= 0 && x2 + width >= W && y2 + height >= H;
}

Value FirstDenseInTurf(const Value& turf, bool wholeTile) {
  if (turf.type != kValTurf) return kNullValue;
  // The order decides which blocker is reported: the turf hides its area, the area hides the objs,
  // and objs hide mobs.
  if (Dense(TurfAppearance(turf))) return turf;
  uint32_t area = AreaOfLoc(kValTurf, turf.data);
  if (area != 0xFFFF && Dense(AreaAppearance(area))) return MakeValue(area, kValArea);
  auto blocks = [&](const Value& v) { return Dense(AppearanceOfAtom(v)) && (wholeTile || BoxCoversTile(turf, v)); };
  for (uint32_t id = FirstObjInside(kValTurf, turf.data); id != 0xFFFF; id = NextObj(id))
    if (Value v = MakeValue(id, kValObj); blocks(v)) return v;
  for (uint32_t id = FirstMobInside(kValTurf, turf.data); id != 0xFFFF; id = NextMob(id))
    if (Value v = MakeValue(id, kValMob); blocks(v)) return v;
  if (const TurfNode* node = FindTurfNode(turf.data); node && node->overlap)
    for (uint32_t i = 0; i < node->overlap->count; ++i) {
      const Value& v = node->overlap->items[i];
      if ((v.type == kValObj || v.type == kValMob) && blocks(v)) return v;
    }
  return kNullValue;
}

bool ObjCanEnterTurf(const Value& turf, uint32_t obj, bool inner) {
  return CanEnter(turf, MakeValue(obj, kValObj), inner, true);
}

bool MobCanEnterTurf(const Value& turf, uint32_t mob, bool inner) {
  return CanEnter(turf, MakeValue(mob, kValMob), inner, false);
}

// Density of objs and mobs on the turf is ignored, and a mover that is not dense passes dense
// ground. An id without a mob record is treated as dense on this turf, and no box is laid for it.
bool TurfPassableForMob(const Value& turf, uint32_t mob, bool inner) {
  if (!InsideMap(turf) || !GetTurfCell(turf)) return false;
  uint32_t flags = FlagsOf(TurfAppearance(turf));
  uint32_t area = AreaOfLoc(kValTurf, turf.data);
  if (area != 0xFFFF) flags |= FlagsOf(AreaAppearance(area));
  const MobRecord* m = GetMob(mob);
  if ((flags & kDense) && (!m || Dense(m->appearance))) return false;
  if (inner || !m) return true;
  Box b = BoxOf(m);
  if (b.wholeTile) return true;
  Span s;
  if (!LayBox(turf, b, false, &s)) return false;
  for (int y = s.y0; y <= s.y1; ++y)
    for (int x = s.x0; x <= s.x1; ++x) {
      Value tile = TileAt(x, y, s.z);
      if (tile.type == kValNull || tile.data == turf.data) continue;
      if (!TurfPassableForMob(tile, mob, true)) return false;
    }
  return true;
}

// Ground and edges are tested before mobs, so 3 wins over 1 and 2. A mover without density gets 0
// once the ground lets it through, whoever stands there.
int MobGroupBlockTest(const Value& turf, uint32_t mob, bool inner) {
  if (turf.type != kValTurf) return 0;
  const MobRecord* m = GetMob(mob);
  if (!TurfPassableForMob(turf, mob, inner) || !m) return 3;
  if (!Dense(m->appearance)) return 0;
  Box b = BoxOf(m);
  int result = GroupBlockOnTurf(turf, mob, b.wholeTile);
  if (result == 2 || inner || b.wholeTile) return result;
  Span s;
  // The looser obj limit rejects nothing new: TurfPassableForMob has already laid this box against
  // the tighter mob limit.
  if (!LayBox(turf, b, true, &s)) return 3;
  for (int y = s.y0; y <= s.y1; ++y)
    for (int x = s.x0; x <= s.x1; ++x) {
      Value tile = TileAt(x, y, s.z);
      if (tile.type == kValNull || tile.data == turf.data) continue;
      int r = MobGroupBlockTest(tile, mob, true);
      // 2 and 3 end the search, while 1 is kept as other covered tiles may still block harder.
      if (r > 1) return r;
      if (r > result) result = r;
    }
  return result;
}

void CellOpacityAndLight(uint8_t code, uint32_t cell, bool* transparent, uint8_t* luminosity, bool* areaLit,
                         uint8_t* infraLuminosity) {
  *transparent = true;
  *luminosity = 0;
  *areaLit = false;
  *infraLuminosity = 0;
  Value turf = MakeTurfValue(cell);
  const MapCellRecord* r = code == kValTurf ? GetTurfCell(turf) : nullptr;
  if (!r) return;
  uint32_t flags = 0;
  uint8_t lum = 0, infra = 0;
  auto raise = [&](const Appearance* a) {
    flags |= a->flags;
    if ((uint8_t)a->luminosity > lum) lum = (uint8_t)a->luminosity;
    if (a->infraLuminosity > (int)infra) infra = (uint8_t)a->infraLuminosity;
  };
  // The area's luminosity only sets areaLit and never enters the cell's own value; its flags and
  // infraLuminosity do count. With area 3, turf 1 and a mob of 2, the cell gets luminosity 2 and
  // areaLit true.
  if (const Appearance* a = r->area != 0xFFFF ? GetAppearanceById(AreaAppearance(r->area)) : nullptr) {
    flags = a->flags;
    *areaLit = a->luminosity > 0;
    infra = (uint8_t)a->infraLuminosity;
  }
  if (const Appearance* a = GetAppearanceById(r->appearance)) {
    flags |= a->flags;
    lum = (uint8_t)a->luminosity;
    if (a->infraLuminosity > (int)infra) infra = (uint8_t)a->infraLuminosity;
  }
  for (uint32_t id = FirstMobInside(kValTurf, cell); id != 0xFFFF; id = NextMob(id))
    if (const Appearance* a = GetAppearanceById(MobAppearance(id))) raise(a);
  for (uint32_t id = FirstObjInside(kValTurf, cell); id != 0xFFFF; id = NextObj(id))
    if (const Appearance* a = GetAppearanceById(ObjAppearance(id))) raise(a);
  *transparent = (flags & kOpaque) == 0;
  *luminosity = lum;
  *infraLuminosity = infra;
}

// Density alone decides here: boxes, overlapping atoms and the mover play no part, unlike in
// FirstDenseInTurf. So a small dense obj is reported even where it covers just part of the tile.
Value TurfObstacle(uint8_t code, uint32_t cell) {
  if (code != kValTurf) return kNullValue;
  Value turf = MakeTurfValue(cell);
  const MapCellRecord* r = GetTurfCell(turf);
  if (!r) return kNullValue;
  if (Dense(r->appearance)) return turf;
  if (r->area != 0xFFFF && Dense(AreaAppearance(r->area))) return MakeValue(r->area, kValArea);
  for (uint32_t id = FirstObjInside(kValTurf, cell); id != 0xFFFF; id = NextObj(id))
    if (Dense(ObjAppearance(id))) return MakeValue(id, kValObj);
  for (uint32_t id = FirstMobInside(kValTurf, cell); id != 0xFFFF; id = NextMob(id))
    if (Dense(MobAppearance(id))) return MakeValue(id, kValMob);
  return kNullValue;
}
