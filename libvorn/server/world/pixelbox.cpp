/*
 * Turns the pixel boxes of objs and mobs into the turfs they cover, and keeps on each turf a list
 * of the atoms that reach in from another one. The setters of bounds and steps follow one order:
 * take the atom off the turfs of its old box, write the fields, list it on the turfs of the new
 * box. The covered turfs are recomputed each time, so a field written outside that order leaves
 * stale entries. AtomsInPixelRect reads these lists together with the turfs' own contents.
 */
#include "libvorn/server/world/pixelbox.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/world/changestamp.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/queries.h"
#include "libvorn/server/world/sessioncalls.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/screenloc.h"

namespace {

// Pointers into an obj's or a mob's record, so that one piece of code reads and writes both kinds.
// They hold only as long as the record stays in place.
struct Fields {
  Value* loc;
  int16_t *boundX, *boundY, *stepX, *stepY;
  uint16_t *width, *height, *stepSize;
};

// False for other types and for ids without a record, with f left unwritten.
bool FieldsOf(const Value& atom, Fields* f) {
  if (ObjRecord* o = atom.type == kValObj ? GetObj(atom.data) : nullptr) {
    *f = {&o->loc, &o->boundX, &o->boundY, &o->stepX, &o->stepY, &o->boundWidth, &o->boundHeight, &o->stepSize};
    return true;
  }
  if (MobRecord* m = atom.type == kValMob ? GetMob(atom.data) : nullptr) {
    *f = {&m->loc, &m->boundX, &m->boundY, &m->stepX, &m->stepY, &m->boundWidth, &m->boundHeight, &m->stepSize};
    return true;
  }
  return false;
}

// Follows the loc chain from the atom until a turf or an end; bounded, with a report.
Value TurfOf(const Value& atom, bool* endedFalse) {
  Value v = GetLoc(atom);
  // A sound chain passes each obj and mob at most once, so more steps than this mean that it
  // loops.
  uint64_t limit = (uint64_t)World().objs.Count() + World().mobs.Count() + 2;
  for (uint64_t steps = 0; steps <= limit; ++steps) {
    if (v.type == kValTurf) return v;
    // Null, an erased value, the number 0 and text id 0 all end the chain as standing nowhere.
    if (IsNullValue(v) || v.type == kValErased || (v.type == kValNumber && ValueNumber(v) == 0.0f) ||
        (v.type == kValText && v.data == 0)) {
      *endedFalse = true;
      return kNullValue;
    }
    v = GetLoc(v);
  }
  BugPrintf("Broken loc chain of (%hx:%lu)\n", (unsigned short)atom.type, (unsigned long)atom.data);
  *endedFalse = true;
  return kNullValue;
}

// The covered tiles of a box laid from a turf: start column/row and the last column/row; false
// when the box lies beyond the map.
bool CoveredTiles(const Value& turf, int x, int y, int w, int h, int* c0, int* r0, int* c1, int* r1, int* level) {
  int cx, cy, cz;
  if (!TurfCoords(turf, &cx, &cy, &cz)) return false;
  const int W = TileWidth(), H = TileHeight(), maxx = World().maxx, maxy = World().maxy;
  if (W <= 0 || H <= 0) return false;
  // Moves the start tile until the offset lies within one tile, from 0 to unit - 1.
  auto fold = [](int* off, int* size, int* start, int unit, int max) {
    if (*off < 0) {
      *off += unit;
      // Offset -40 from column 5 with 32-pixel tiles becomes offset 24 in column 3; both are pixel
      // 120.
      for (;;) {
        if (*start > 0) --*start;
        else if (*size <= unit) return false;
        else *size -= unit;
        if (*off >= 0) break;
        *off += unit;
      }
    }
    // Offset 70 from column 2 becomes offset 6 in column 4.
    while (*off >= unit) {
      if (*start + 1 < max) ++*start;
      else if (*size <= unit) return false;
      else *size -= unit;
      *off -= unit;
    }
    return true;
  };
  // The last tile is the one holding the box's last pixel, cut off at the map's edge. From column
  // 4, offset 6 and width 32 end at pixel 37, so columns 4 and 5 are covered.
  if (!fold(&x, &w, &cx, W, maxx) || !fold(&y, &h, &cy, H, maxy)) return false;
  *c0 = cx, *r0 = cy, *level = cz;
  *c1 = std::min(maxx, cx + (x + w - 1) / W + 1) - 1;
  *r1 = std::min(maxy, cy + (y + h - 1) / H + 1) - 1;
  return true;
}

// On 32-pixel tiles a box 32 wide fits at x 0, but at x 1 it already reaches the next tile.
bool InsideTile(int x, int y, int w, int h) {
  return x >= 0 && x < TileWidth() && y >= 0 && y < TileHeight() && x + w <= TileWidth() && y + h <= TileHeight();
}

// Grows the array by 16 at a time, starting from null with capacity 0. When memory runs out the
// value is dropped and what was listed before stays valid.
void Push(Value** out, uint32_t* count, uint32_t* capacity, const Value& v) {
  if (*count == *capacity) {
    auto* grown = (Value*)realloc(*out, sizeof(Value) * (*capacity + 16));
    if (!grown) return;
    *out = grown;
    *capacity += 16;
  }
  (*out)[(*count)++] = v;
}

// Cells are numbered along x, then y, then z; a position off the map gives null.
Value CellTurf(int c, int r, int z) {
  const WorldTables& w = World();
  if (c < 0 || r < 0 || z < 0 || c >= w.maxx || r >= w.maxy || z >= w.maxz) return kNullValue;
  return MakeTurfValue((uint32_t)c + (uint32_t)w.maxx * ((uint32_t)r + (uint32_t)w.maxy * (uint32_t)z));
}

// Lists row by row into a malloc'ed array that the caller frees. On false nothing was allocated.
// skipOwn leaves out the turf the atom stands on.
bool ListTiles(const Value& own, int c0, int r0, int c1, int r1, int z, bool skipOwn, Value** out, uint32_t* count) {
  uint32_t capacity = 0;
  *out = nullptr;
  *count = 0;
  for (int r = r0; r <= r1; ++r)
    for (int c = c0; c <= c1; ++c) {
      Value t = CellTurf(c, r, z);
      if (skipOwn && ValuesEqual(t, own)) continue;
      Push(out, count, &capacity, t);
    }
  return *count > 0;
}

void ClearWholeTileFlag() {
  // The clients' verbs are updated only when the bit really goes from set to clear.
  if (!(MapFlags & 0x40)) return;
  MapFlags &= ~0x40;
  UpdateAllClientVerbs();
}

// Overlap arrays list only atoms that stand on a turf themselves: an atom inside another keeps
// none, so its container's moves leave no stale entries behind.
void RemoveOwnBox(const Value& atom, const Fields& f) {
  NoteCellsMayFree();
  if (f.loc->type != kValTurf) return;
  // Step plus bound is the box's corner relative to the turf. The fields must still hold the
  // values the atom was listed with.
  RemoveFromOverlappedTurfs(atom, *f.stepX + *f.boundX, *f.stepY + *f.boundY, *f.width, *f.height);
}
void AddOwnBox(const Value& atom, const Fields& f) {
  if (f.loc->type != kValTurf) return;
  AddToOverlappedTurfs(atom, *f.stepX + *f.boundX, *f.stepY + *f.boundY, *f.width, *f.height);
}

// With create false, a turf without a node or array gives null and gains neither.
OverlapArray* OverlapOf(uint32_t cell, bool create) {
  TurfNode* n = create ? TurfNodeOf(cell) : FindTurfNode(cell);
  if (!n) return nullptr;
  if (!n->overlap && create) n->overlap = new (std::nothrow) OverlapArray{nullptr, 0, 0};
  return n->overlap;
}

}  // namespace

uint16_t IconHeightOfWorld() {
  WorldContext* ctx = WorldCtx();
  if (!ctx) return 32;
  // The top bit is masked off before the comparison, so 0x8001 counts as format 1.
  int f = (uint16_t)ctx->mapFormat & 0x7FFF;
  return f == 1 || f == 2 ? ctx->tileStepZ : ctx->mapTileHeight;
}

// The box is laid from the turf found up the loc chain, so an atom inside a mob uses the mob's
// turf. On true the caller frees the array; on false there is none.
bool TurfsUnderBox(const Value& atom, int x, int y, int width, int height, Value** out, uint32_t* count) {
  *out = nullptr;
  *count = 0;
  bool ended = false;
  Value turf = TurfOf(atom, &ended);
  if (turf.type != kValTurf) {
    // No turf up the chain: the direct container is the single entry.
    Value loc = GetLoc(atom);
    if (IsNullValue(loc)) return false;
    *out = (Value*)malloc(sizeof(Value) * 16);
    if (!*out) return false;
    (*out)[0] = loc;
    *count = 1;
    return true;
  }
  int c0, r0, c1, r1, z;
  // Most work is spared for a box within its tile, where the turf alone is the answer.
  if (InsideTile(x, y, width, height)) {
    *out = (Value*)malloc(sizeof(Value) * 16);
    if (!*out) return false;
    (*out)[0] = turf;
    *count = 1;
    return true;
  }
  if (!CoveredTiles(turf, x, y, width, height, &c0, &r0, &c1, &r1, &z)) return false;
  return ListTiles(turf, c0, r0, c1, r1, z, false, out, count);
}

// Anything but an obj or mob gets one full tile along with false. TurfsUnderAtom ignores the
// result and relies on these values.
bool AtomBox(const Value& atom, int* x, int* y, int* width, int* height) {
  Fields f;
  if (!FieldsOf(atom, &f)) {
    *x = *y = 0, *width = TileWidth(), *height = TileHeight();
    return false;
  }
  *x = *f.stepX + *f.boundX, *y = *f.stepY + *f.boundY, *width = *f.width, *height = *f.height;
  return true;
}

bool TurfsUnderAtom(const Value& atom, Value** out, uint32_t* count) {
  int x, y, w, h;
  AtomBox(atom, &x, &y, &w, &h);
  return TurfsUnderBox(atom, x, y, w, h, out, count);
}

bool OtherTurfsUnderBox(const Value& atom, int x, int y, int width, int height, Value** out, uint32_t* count) {
  // Cleared first, so a caller that gets false has nothing to free.
  if (out) *out = nullptr;
  if (count) *count = 0;
  bool ended = false;
  Value turf = TurfOf(atom, &ended);
  if (turf.type != kValTurf) return false;
  if (InsideTile(x, y, width, height)) return false;
  int c0, r0, c1, r1, z;
  if (!CoveredTiles(turf, x, y, width, height, &c0, &r0, &c1, &r1, &z)) return false;
  uint32_t covered = (uint32_t)(c1 - c0 + 1) * (uint32_t)(r1 - r0 + 1);
  // Without a count the caller just asks whether the box spans more than one tile.
  if (!count) return c1 > c0 || r1 > r0;
  if (!out) {
    *count = covered - 1;
    return *count != 1;
  }
  return ListTiles(turf, c0, r0, c1, r1, z, true, out, count);
}

// The turfs are worked out from the box passed in, so it must be the one given to
// AddToOverlappedTurfs; with another box old entries would stay.
void RemoveFromOverlappedTurfs(const Value& atom, int x, int y, int width, int height) {
  Value* turfs;
  uint32_t n;
  if (!OtherTurfsUnderBox(atom, x, y, width, height, &turfs, &n)) return;
  for (uint32_t i = 0; i < n; ++i) {
    if (turfs[i].type != kValTurf) continue;
    OverlapArray* a = OverlapOf(turfs[i].data, false);
    if (!a) continue;
    for (uint32_t k = 0; k < a->count; ++k)
      if (ValuesEqual(a->items[k], atom)) {
        // Closes the gap and keeps the order. One match is enough, since an atom is listed at most
        // once per array.
        memmove(&a->items[k], &a->items[k + 1], sizeof(Value) * (a->count - k - 1));
        --a->count;
        break;
      }
    // The node may have lost its last content, so the array pointer must not be used after this.
    ReleaseTurfNodeIfEmpty(turfs[i].data);
  }
  free(turfs);
}

void AddToOverlappedTurfs(const Value& atom, int x, int y, int width, int height) {
  Value* turfs;
  uint32_t n;
  if (!OtherTurfsUnderBox(atom, x, y, width, height, &turfs, &n)) return;
  for (uint32_t i = 0; i < n; ++i) {
    if (turfs[i].type != kValTurf) continue;
    OverlapArray* a = OverlapOf(turfs[i].data, true);
    if (!a) continue;
    bool present = false;
    for (uint32_t k = 0; k < a->count && !present; ++k) present = ValuesEqual(a->items[k], atom);
    // Keeps the entries unique, which the removal depends on.
    if (present) continue;
    if (a->count == a->capacity) {
      // Capacity goes from 0 to 4, then 8, then 12.
      uint32_t grown = (a->capacity | 3) + 1;
      auto* items = (Value*)realloc(a->items, sizeof(Value) * grown);
      // The old array is still valid after a failed realloc; this turf goes without the entry and
      // the others are still tried.
      if (!items) {
        ReportOutOfMemory();
        continue;
      }
      a->items = items;
      a->capacity = grown;
    }
    // No reference is counted for the entry, so it does not keep the atom alive.
    a->items[a->count++] = atom;
  }
  free(turfs);
}

void SetBounds(const Value& atom, int16_t boundX, int16_t boundY, uint16_t width, uint16_t height) {
  Fields f;
  if (!FieldsOf(atom, &f)) return;
  // A box is at least one pixel each way; the last-pixel sums elsewhere need that.
  if (width == 0) width = 1;
  if (height == 0) height = 1;
  // Equal values return early and spare the trip through the overlap arrays.
  if (*f.boundX == boundX && *f.boundY == boundY && *f.width == width && *f.height == height) return;
  RemoveOwnBox(atom, f);
  *f.boundX = boundX, *f.boundY = boundY, *f.width = width, *f.height = height;
  AddOwnBox(atom, f);
  // Bit 0x40 survives only boxes without an offset whose sizes are whole tiles: on 32-pixel tiles
  // 64 by 32 keeps it, 48 by 32 clears it.
  if ((MapFlags & 0x40) && !(boundX == 0 && boundY == 0 && width % TileWidth() == 0 && height % TileHeight() == 0))
    ClearWholeTileFlag();
}

void SetBoundVar(const Value& atom, uint32_t var, float number) {
  Fields f;
  if (!FieldsOf(atom, &f)) return;
  // The other three values are carried over, so the change of one still passes through SetBounds
  // and its relisting.
  int16_t bx = *f.boundX, by = *f.boundY;
  uint16_t w = *f.width, h = *f.height;
  switch (var) {
    case kPredefBoundX: bx = ClampToShort(number); break;
    case kPredefBoundY: by = ClampToShort(number); break;
    case kPredefBoundWidth: w = ClampToUShort(number); break;
    case kPredefBoundHeight: h = ClampToUShort(number); break;
    default: return;
  }
  SetBounds(atom, bx, by, w, h);
}

void SetBoundsVar(const Value& atom, const Value& bounds) {
  // Corners count from 1 and include both ends. The default is one full tile, which also stands
  // when a value or text gives no corners.
  int x1 = 1, y1 = 1, x2 = TileWidth(), y2 = TileHeight();
  Value v = bounds;
  if (v.type == kValTurf || v.type == kValObj || v.type == kValMob) {
    if (ValuesEqual(v, atom)) return;
    // A turf means the default tile. Another obj or mob is turned into its bounds text, which the
    // text case below then parses.
    v = v.type == kValTurf ? kNullValue : BoundsText(v.type, v.data);
  }
  if (v.type == kValText && IsLiveString(v.data)) {
    const char* cursor = GetStringText(v.data);
    ScreenLoc loc;
    int corners = ParseLocationText(nullptr, &cursor, &loc, false);
    if (corners >= 1) {
      x2 = loc.corner2.x, y2 = loc.corner2.y;
      // A single corner is the far one, with the near one at 1, 1. Reversed corners are swapped
      // afterwards.
      x1 = corners == 1 ? 1 : loc.corner1.x, y1 = corners == 1 ? 1 : loc.corner1.y;
      if (x1 > x2) std::swap(x1, x2);
      if (y1 > y2) std::swap(y1, y2);
    }
  } else if (v.type == kValNumber) {
    // A number gives a square from the near corner: 16 means 16 by 16, and anything below 1 means
    // one pixel.
    int m = ClampToInt(ValueNumber(v));
    x2 = y2 = m < 1 ? 1 : m;
  }
  // Corners 5, 3 and 20, 10 become offset 4, 2 and size 16 by 8.
  SetBounds(atom, ClampToShort((float)(x1 - 1)), ClampToShort((float)(y1 - 1)), ClampToUShort((float)(x2 - x1 + 1)),
            ClampToUShort((float)(y2 - y1 + 1)));
}

namespace {
void SetStep(const Value& atom, int16_t offset, bool xAxis) {
  Fields f;
  if (!FieldsOf(atom, &f)) return;
  int16_t* field = xAxis ? f.stepX : f.stepY;
  if (*field == offset) return;
  // Taken off while the old step is still in the field, then listed again with the new one.
  RemoveOwnBox(atom, f);
  *field = offset;
  AddOwnBox(atom, f);
  // A step back to 0 does not set the bit again.
  if (offset != 0) ClearWholeTileFlag();
}
}  // namespace

void SetStepX(const Value& atom, int16_t offset) { SetStep(atom, offset, true); }
void SetStepY(const Value& atom, int16_t offset) { SetStep(atom, offset, false); }

// Gives the box in pixels of the whole map. In column 3 of 32-pixel tiles, bound 2 and step 5 give
// x = 96 + 7 = 103.
void GetPixelBounds(const Value& atom, int* x, int* y, int* width, int* height, int* step) {
  const int W = TileWidth(), H = TileHeight();
  Fields f;
  if (FieldsOf(atom, &f)) {
    *width = *f.width, *height = *f.height, *step = *f.stepSize;
    int c, r, z;
    // An atom that does not stand directly on a turf has no position and gets -1, -1, but keeps
    // its real size and step.
    if (f.loc->type == kValTurf && TurfCoords(*f.loc, &c, &r, &z)) {
      *x = *f.boundX + *f.stepX + W * c;
      *y = *f.boundY + *f.stepY + H * r;
    } else {
      *x = *y = -1;
    }
    return;
  }
  // A turf is its own tile with step 0; everything else ends with -1, -1 and no size.
  int c, r, z;
  if (atom.type == kValTurf && TurfCoords(atom, &c, &r, &z)) {
    *x = W * c, *y = H * r, *width = W, *height = H, *step = 0;
    return;
  }
  *x = *y = -1;
  *width = *height = *step = 0;
}

// The far edges x2 and y2 are exclusive. The result is sorted by CompareValues, not by place, and
// the caller frees the array.
bool AtomsInPixelRect(int x1, int y1, int x2, int y2, int z, Value** out, uint32_t* count) {
  *out = nullptr;
  *count = 0;
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  // Parts left of or below the map are cut off; a rectangle with nothing left gives false.
  x1 = std::max(x1, 0), y1 = std::max(y1, 0);
  if (!(x1 < x2 && y1 < y2)) return false;
  int W = TileWidth(), H = IconHeightOfWorld();
  if (W <= 0 || H <= 0) return false;
  const WorldTables& w = World();
  // The - 1 keeps the far edge out: with 32-pixel tiles x2 = 64 ends in column 1, and 65 reaches
  // column 2.
  int cLast = std::min((x2 - 1) / W, w.maxx - 1), rLast = std::min((y2 - 1) / H, w.maxy - 1);
  uint32_t capacity = 0;
  auto meets = [&](const Value& v) {
    int x, y, bw, bh, step;
    GetPixelBounds(v, &x, &y, &bw, &bh, &step);
    // Boxes that only touch at an edge do not meet.
    return x < x2 && y < y2 && x1 < x + bw && y1 < y + bh;
  };
  // More steps than there are atoms would mean a looping contents chain, so the walks stop there.
  uint32_t limit = World().objs.Count() + World().mobs.Count();
  for (int r = y1 / H; r <= rLast; ++r)
    for (int c = x1 / W; c <= cLast; ++c) {
      Value t = CellTurf(c, r, z);
      Push(out, count, &capacity, t);
      if (t.type != kValTurf) continue;
      TurfNode* node = FindTurfNode(t.data);
      if (!node) continue;
      uint32_t steps = 0;
      for (uint32_t id = node->firstObj; id != 0xFFFF && steps++ <= limit; id = NextObj(id))
        if (meets(MakeValue(id, kValObj))) Push(out, count, &capacity, MakeValue(id, kValObj));
      steps = 0;
      for (uint32_t id = node->firstMob; id != 0xFFFF && steps++ <= limit; id = NextMob(id))
        if (meets(MakeValue(id, kValMob))) Push(out, count, &capacity, MakeValue(id, kValMob));
      // Atoms reaching in from other turfs; the sort below lists each atom once.
      for (uint32_t k = 0; node->overlap && k < node->overlap->count; ++k)
        if (meets(node->overlap->items[k])) Push(out, count, &capacity, node->overlap->items[k]);
    }
  if (*count) {
    // An atom reaching over several turfs was pushed once for each; sorting puts the equal ones
    // side by side, as std::unique needs.
    std::sort(*out, *out + *count, [](const Value& a, const Value& b) { return CompareValues(a, b) < 0; });
    *count = (uint32_t)(std::unique(*out, *out + *count, [](const Value& a, const Value& b) { return ValuesEqual(a, b); }) - *out);
  }
  return *count > 0;
}
