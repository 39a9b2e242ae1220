/*
 * Carries out a move from request to last announcement. MoveProc works out the old and the new
 * pixel box, cuts a long slide into parts, gathers what each box touches, and then runs world
 * procs in a fixed order: exit questions, enter questions, placement, Bump, announcements. Those
 * procs may delete what the move is working on, so it sits in a HardCodedMoveProcState, whose
 * EraseRef nulls it. Ask and Tell make the protocol calls, and CanCross and TurfEnterDefault
 * supply default answers to them. The group lists at the end are kept in both directions and
 * decide which mobs may pass or swap.
 */
#include "libvorn/server/builtins/movement.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/builtins/directions.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/interp/interp_versions.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/changestamp.h"
#include "libvorn/server/world/density.h"
#include "libvorn/server/world/pixelbox.h"
#include "libvorn/server/world/placement.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/utils/debugio.h"

namespace {

// A short array with four inline places, so that a tile step allocates nothing; a growth that
// cannot be had drops the new entry (reported).
template <class T>
class ShortArray {
public:
  ShortArray() = default;
  ~ShortArray() {
    if (data != inlinePlaces) free(data);
  }
  // data may point at the object's own inlinePlaces, so a plain copy would point into another
  // object.
  ShortArray(const ShortArray&) = delete;
  ShortArray& operator=(const ShortArray&) = delete;

  // Entries are shifted as raw bytes, so T must be a type that can be moved that way. at must not
  // exceed count.
  void Insert(uint32_t at, const T& v) {
    if (count == capacity && !Grow()) return;
    memmove((void*)(data + at + 1), (void*)(data + at), (count - at) * sizeof(T));
    data[at] = v;
    ++count;
  }
  void Push(const T& v) { Insert(count, v); }
  void Clear() { count = 0; }

  T inlinePlaces[4];
  T* data = inlinePlaces;
  uint32_t count = 0, capacity = 4;

private:
  // Doubles the room, 4 to 8 to 16. On failure the old array stays in use unchanged.
  bool Grow() {
    uint32_t grown = capacity * 2;
    T* bigger = (T*)malloc(grown * sizeof(T));
    if (!bigger) {
      ReportOutOfMemory();
      return false;
    }
    memcpy((void*)bigger, (void*)data, count * sizeof(T));
    if (data != inlinePlaces) free(data);
    data = bigger;
    capacity = grown;
    return true;
  }
};

// Keeps the set ascending and free of duplicates, which SortedSetDifference relies on.
void InsertSorted(ShortArray<Value>* set, const Value& v) {
  uint32_t at = 0;
  while (at < set->count) {
    int c = CompareValues(set->data[at], v);
    if (c == 0) return;
    if (c > 0) break;
    ++at;
  }
  set->Insert(at, v);
}

void InsertSorted(ShortArray<uint32_t>* set, uint32_t v) {
  uint32_t at = 0;
  while (at < set->count && set->data[at] < v) ++at;
  if (at < set->count && set->data[at] == v) return;
  set->Insert(at, v);
}

// Keeps the order of arrival, so that obstacles are bumped in the order in which they refused.
void PushUnique(ShortArray<Value>* set, const Value& v) {
  for (uint32_t i = 0; i < set->count; ++i)
    if (ValuesEqual(set->data[i], v)) return;
  set->Push(v);
}

// The integer set difference of two ascending arrays.
void SortedIdDifference(ShortArray<uint32_t>* a, ShortArray<uint32_t>* b) {
  // Works in place: {1, 3, 5} and {3, 4} become {1, 5} and {4}. The write positions never pass the
  // read positions, so nothing unread is overwritten.
  uint32_t i = 0, j = 0, na = 0, nb = 0;
  while (i < a->count || j < b->count) {
    if (j >= b->count || (i < a->count && a->data[i] < b->data[j])) a->data[na++] = a->data[i++];
    else if (i >= a->count || b->data[j] < a->data[i]) b->data[nb++] = b->data[j++];
    else ++i, ++j;
  }
  a->count = na;
  b->count = nb;
}

// What a running Move holds while world procs run. The arrays hold no references; an erasure
// nulls what names the erased thing, and the mover's erasure ends the move at the next test.
class HardCodedMoveProcState : public HardCodedProcState {
public:
  HardCodedMoveProcState(const Value& usr, const Value& mover) {
    held[0] = usr;
    held[1] = mover;
  }
  void EraseRef(Value erased) override {
    // The base class nulls held first; the next line reads the mover's erasure from that.
    HardCodedProcState::EraseRef(erased);
    if (IsNullValue(held[1])) moverErased = true;
    if (erased.type == kValArea) {
      if (oldArea == erased.data) oldArea = 0xFFFF;
      if (newArea == erased.data) newArea = 0xFFFF;
      for (ShortArray<uint32_t>* a : {&areasLeft, &areasEntered})
        for (uint32_t i = a->count; i-- > 0;)
          if (a->data[i] == erased.data) a->data[i] = 0xFFFF;
    }
    if (ValuesEqual(newLoc, erased)) newLoc = kNullValue;
    if (ValuesEqual(oldLoc, erased)) oldLoc = kNullValue;
    // Entries are nulled where they stand, not removed, because a loop of MoveProc may be in the
    // middle of the array. Ask and Tell pass over a null target.
    for (ShortArray<Value>* a : {&turfsLeft, &turfsEntered, &atomsLeft, &atomsEntered, &obstacles})
      for (uint32_t i = a->count; i-- > 0;)
        if (ValuesEqual(a->data[i], erased)) a->data[i] = kNullValue;
  }

  // Whether the mover is gone (erased, or its record freed).
  bool Gone() const {
    // The flag is tested first, as the held value is null by then. A mover that is neither obj nor
    // mob counts as gone, so MoveProc refuses it.
    if (moverErased) return true;
    const Value& m = held[1];
    return m.type == kValObj ? !GetObj(m.data) : m.type == kValMob ? !GetMob(m.data) : true;
  }
  const Value& Usr() const { return held[0]; }
  const Value& Mover() const { return held[1]; }

  // 0xFFFF stands for no area, both here and in the area arrays.
  uint32_t oldArea = 0xFFFF, newArea = 0xFFFF;
  Value newLoc = kNullValue, oldLoc = kNullValue;
  bool moverErased = false;
  ShortArray<Value> turfsLeft, turfsEntered, atomsLeft, atomsEntered, obstacles;
  ShortArray<uint32_t> areasLeft, areasEntered;
};

// A box in pixels. 64-bit sums keep tile number times tile size plus an offset from overflowing.
struct Rect {
  int64_t x, y, w, h;
};

// Touching edges do not count: a box over 0 to 32 and one that starts at 32 do not overlap.
bool StrictOverlap(const Rect& a, const Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Rounds down for negative offsets too: with size 32, -1 gives -1 where plain division gives 0, so
// a box reaching one pixel to the left counts the tile there.
int FloorDiv(int64_t p, int size) { return (int)(p >= 0 ? p / size : (p - size + 1) / size); }

// The turfs a box at offsets (x, y) inside turf covers, in ascending cell order, clipped to the map.
void TurfsInPixelBox(const Value& turf, int x, int y, int width, int height, ShortArray<Value>* out) {
  int tx, ty, tz;
  if (!TurfCoords(turf, &tx, &ty, &tz)) return;
  const int W = TileWidth(), H = TileHeight();
  const WorldTables& w = World();
  // With tiles of 32, an offset of 30 and a width of 32 the last pixel is 61, so the box covers
  // this column and the next. A width of 0 counts as one pixel and still covers a turf.
  int c0 = std::max(0, tx + FloorDiv(x, W)), c1 = std::min(w.maxx - 1, tx + FloorDiv((int64_t)x + std::max(width, 1) - 1, W));
  int r0 = std::max(0, ty + FloorDiv(y, H)), r1 = std::min(w.maxy - 1, ty + FloorDiv((int64_t)y + std::max(height, 1) - 1, H));
  // Rows outside and columns inside give the ascending order that MoveProc needs when it passes
  // these lists to SortedSetDifference unsorted.
  for (int r = r0; r <= r1; ++r)
    for (int c = c0; c <= c1; ++c) out->Push(TurfAt((uint16_t)c, (uint16_t)r, (uint16_t)tz));
}

Rect BoxOnTurf(const Value& turf, int x, int y, int width, int height) {
  int tx = 0, ty = 0, tz = 0;
  TurfCoords(turf, &tx, &ty, &tz);
  return Rect{(int64_t)tx * TileWidth() + x, (int64_t)ty * TileHeight() + y, width, height};
}

Rect PixelBoundsOf(const Value& atom) {
  int x, y, w, h, step;
  GetPixelBounds(atom, &x, &y, &w, &h, &step);
  return Rect{x, y, w, h};
}

bool IsMover(const Value& v) { return v.type == kValObj || v.type == kValMob; }

// Every pixel atom of the turfs (chains, then the atoms reaching in) on z that overlaps box.
void CollectOverlappingAtoms(const ShortArray<Value>& turfs, const Value& mover, int z, const Rect& box,
                             ShortArray<Value>* out) {
  // Leaves out the mover, atoms without custom bounds, and atoms that do not stand directly on a
  // turf of this z. An atom met through several turfs enters the sorted set once.
  auto consider = [&](const Value& a) {
    if (ValuesEqual(a, mover) || !AtomHasCustomBounds(a.type, a.data)) return;
    Value loc = GetLoc(a);
    int x, y, az;
    if (loc.type != kValTurf || !TurfCoords(loc, &x, &y, &az) || az != z) return;
    if (StrictOverlap(PixelBoundsOf(a), box)) InsertSorted(out, a);
  };
  for (uint32_t i = 0; i < turfs.count; ++i) {
    uint32_t cell = turfs.data[i].data;
    for (uint32_t id = FirstObjInside(kValTurf, cell); id != 0xFFFF; id = NextObj(id)) consider(MakeValue(id, kValObj));
    for (uint32_t id = FirstMobInside(kValTurf, cell); id != 0xFFFF; id = NextMob(id)) consider(MakeValue(id, kValMob));
    Value* items = nullptr;
    uint32_t n = 0;
    if (GetTurfExtraContents(cell, &items, &n))
      for (uint32_t k = 0; k < n; ++k)
        if (IsMover(items[k])) consider(items[k]);
  }
}

// A protocol call by name with the built-in fallback; its truth when kept. A false target is
// skipped and counts as consent.
bool Ask(const Value& usr, uint32_t name, const Value& target, const Value* args, uint16_t argc) {
  // This is also how a target deleted in the middle of a move drops out: its entry was nulled and
  // no longer has a say.
  if (!ValueIsTrue(target)) return true;
  Value r = CallProcByName(usr, kCallAsProc, name, target, args, argc, nullptr, nullptr);
  bool ok = ValueIsTrue(r);
  DecRefCount(r);
  return ok;
}

// The counterpart of Ask for announcements: whatever the proc returns is released unread.
void Tell(const Value& usr, uint32_t name, const Value& target, const Value* args, uint16_t argc) {
  if (!ValueIsTrue(target)) return;
  DecRefCount(CallProcByName(usr, kCallAsProc | kCallNoResult, name, target, args, argc, nullptr, nullptr));
}

Value AreaValue(uint32_t area) { return area == 0xFFFF ? kNullValue : MakeValue(area, kValArea); }

void SetMoverDir(const Value& mover, uint8_t dir) { SetAtomDir(mover, dir); }

Value Number(float f) { return MakeFloatValue(f); }

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

}  // namespace

bool CompareValueEntries(const Value& a, const Value& b) { return CompareValues(a, b) < 0; }

void SortedSetDifference(Value* a, uint32_t* countA, Value* b, uint32_t* countB) {
  // Both arrays must be ascending and free of duplicates. What they share is removed from both:
  // {A, B} and {B, C} become {A} and {C}.
  uint32_t i = 0, j = 0, na = 0, nb = 0;
  while (i < *countA || j < *countB) {
    int c = i >= *countA ? 1 : j >= *countB ? -1 : CompareValues(a[i], b[j]);
    if (c < 0) a[na++] = a[i++];
    else if (c > 0) b[nb++] = b[j++];
    else ++i, ++j;
  }
  *countA = na;
  *countB = nb;
}

int SweepBoxContact(const Value& moverLoc, int mx, int my, int mw, int mh, const Value& obstacleLoc, int ox, int oy,
                    int ow, int oh, int dx, int dy, int* ax, int* ay) {
  // (dx, dy) is the whole motion and (*ax, *ay) the part still allowed by earlier obstacles. 0
  // means this obstacle does not matter, 1 that it is met exactly at the present limit, and 2 that
  // it is met sooner, with the limit shortened to match.
  int x1, y1, z1, x2, y2, z2;
  if (moverLoc.type != kValTurf || obstacleLoc.type != kValTurf || !TurfCoords(moverLoc, &x1, &y1, &z1) ||
      !TurfCoords(obstacleLoc, &x2, &y2, &z2) || z1 != z2)
    return 0;
  Rect M = BoxOnTurf(moverLoc, mx, my, mw, mh), O = BoxOnTurf(obstacleLoc, ox, oy, ow, oh);
  Rect moved{M.x + dx, M.y + dy, M.w, M.h}, A{M.x + *ax, M.y + *ay, M.w, M.h};
  // An obstacle that the box would not overlap at the end of the whole motion is not in its way.
  if (!StrictOverlap(moved, O)) return 0;
  // At the present limit the box does not even touch this obstacle, so a nearer one has already
  // stopped it.
  if (A.x + A.w < O.x || O.x + O.w < A.x || A.y + A.h < O.y || O.y + O.h < A.y) return 0;
  // Edges touch without overlap: this obstacle stops the box at the same point as the earlier one,
  // and both get bumped.
  if (!StrictOverlap(A, O)) return 1;
  // The free distance to the obstacle along each axis; negative when the boxes already share that
  // axis.
  int64_t gapX = *ax > 0 ? O.x - (M.x + M.w) : M.x - (O.x + O.w);
  int64_t gapY = *ay > 0 ? O.y - (M.y + M.h) : M.y - (O.y + O.h);
  bool useX = true, useY = true;
  if (dy == 0) useY = false;
  else if (dx == 0) useX = false;
  else {
    // Compares gapX / |dx| with gapY / |dy| without dividing. Contact comes only when the later
    // axis closes: with a motion of (10, 10) and gaps of 4 and 2, 40 > 20 picks X.
    int64_t cx = gapX * std::abs(dy), cy = gapY * std::abs(dx);
    if (cx > cy) useY = false;
    else if (cx < cy) useX = false;
  }
  // The fraction of the motion up to contact. A motion of 32 with a gap of 10 gives 0.3125 and so
  // 10 pixels; the 0.0001 added below keeps a product that falls just short of a whole number from
  // losing a pixel in the cast.
  double t = 1.0;
  if (useX && *ax != 0) {
    double tx = (double)gapX / std::abs(dx);
    if (tx >= 0 && tx < 1) t = std::min(t, tx);
  }
  if (useY && *ay != 0) {
    double ty = (double)gapY / std::abs(dy);
    if (ty >= 0 && ty < 1) t = std::min(t, ty);
  }
  *ax = Sign(dx) * (int)(std::abs(dx) * t + 0.0001);
  *ay = Sign(dy) * (int)(std::abs(dy) * t + 0.0001);
  return 2;
}

// Pairs that start with a turf or an area are turned round so that the mover comes first; turfs
// and areas among themselves are settled by cell and area ids alone.
bool AtomsOverlap(const Value& a, const Value& b) {
  if (a.type == kValTurf) {
    if (b.type == kValTurf) return a.data == b.data;
    if (b.type == kValArea) return AreaOfLoc(kValTurf, a.data) == b.data;
    if (IsMover(b)) return AtomsOverlap(b, a);
    return false;
  }
  if (a.type == kValArea) {
    if (b.type == kValArea) return a.data == b.data;
    if (b.type == kValTurf) return AreaOfLoc(kValTurf, b.data) == a.data;
    if (IsMover(b)) return AtomsOverlap(b, a);
    return false;
  }
  // An atom does not overlap itself, and one inside a container overlaps nothing, not even the
  // area around the container.
  if (!IsMover(a) || ValuesEqual(a, b) || GetLoc(a).type != kValTurf) return false;
  if (b.type == kValTurf) return StrictOverlap(PixelBoundsOf(a), PixelBoundsOf(b));
  if (IsMover(b)) return GetLoc(b).type == kValTurf && StrictOverlap(PixelBoundsOf(a), PixelBoundsOf(b));
  if (b.type == kValArea) {
    Value* turfs = nullptr;
    uint32_t n = 0;
    bool found = false;
    // The turf array belongs to this function and is freed whether or not the call succeeded.
    if (TurfsUnderAtom(a, &turfs, &n))
      for (uint32_t i = 0; i < n && !found; ++i) found = turfs[i].type == kValTurf && AreaOfLoc(kValTurf, turfs[i].data) == b.data;
    free(turfs);
    return found;
  }
  return false;
}

bool PlaceAtom(const Value& atom, const Value& loc) {
  if (loc.type == kValTurf && !TurfIndexValid(loc)) return false;
  switch (atom.type) {
    case kValMob: return SetMobLoc(atom.data, loc);
    case kValObj: return SetObjLoc(atom.data, loc);
    case kValImage: {
      if (!GetImage(atom.data)) return false;
      // The image leaves its old place before it gets the new one, and is broadcast once both are
      // done.
      ClearImageLoc(atom.data);
      SetImageLoc(atom.data, loc);
      BroadcastImage(atom.data);
      return true;
    }
    default: return false;
  }
}

// Answers 0 for a refused move, the pixels covered for a slide, and 1 for a jump or a move into a
// container. stepX and stepY are the step offsets wanted on the new turf.
Value MoveProc(const Value& usr, const Value& mover, const Value& newLocIn, uint8_t dir, int16_t stepX, int16_t stepY) {
  HardCodedMoveProcState st(usr, mover);
  // The mover turns before anything can refuse, so a blocked move still changes its direction.
  if (dir) SetMoverDir(mover, dir);
  if (!ValueIsTrue(newLocIn) || st.Gone()) return Number(0);
  const int W = TileWidth(), H = TileHeight();
  // The tile size divides below, so a size of 0 must not get past this point.
  if (W < 1 || H < 1) {
    BugPrintf("Move: tile size %dx%d\n", W, H);
    return Number(0);
  }
  // The mover's geometry.
  Value loc = GetLoc(mover);
  const int bx = GetBoundVar(mover.type, mover.data, kPredefBoundX), by = GetBoundVar(mover.type, mover.data, kPredefBoundY);
  const int bw = GetBoundVar(mover.type, mover.data, kPredefBoundWidth),
            bh = GetBoundVar(mover.type, mover.data, kPredefBoundHeight);
  const int sx = GetStepX(mover), sy = GetStepY(mover);
  // A step size of 0 stands for one tile width.
  const int stepSize = GetStepSize(mover) ? GetStepSize(mover) : W;
  // The largest part of a slide; at least one pixel, so that a box of size 0 still ends.
  const int partW = std::max(1, std::min(W, bw)), partH = std::max(1, std::min(H, bh));

  Value newLoc = newLocIn;
  // Where the box will start inside the new turf. The bound offset is included here and taken off
  // again whenever a step offset is stored.
  int px = stepX + bx, py = stepY + by;
  int dx = 0, dy = 0;
  bool slide = false;
  if (newLoc.type == kValTurf) {
    NormalisePixelLoc(&newLoc, &px, &py);
    int ox, oy, oz, nx, ny, nz;
    // A move from a container or from another z has no path to slide along and stays a jump.
    bool jump = true;
    if (loc.type == kValTurf && TurfCoords(loc, &ox, &oy, &oz) && TurfCoords(newLoc, &nx, &ny, &nz) && oz == nz) {
      // With tiles of 32 and no offsets, one tile to the right gives dx = 32, which is a slide.
      // Two tiles give 64, a jump at step size 32, but at step size 64 a slide in two parts.
      dx = (nx * W + px) - (ox * W + sx + bx);
      dy = (ny * H + py) - (oy * H + sy + by);
      jump = (std::abs(dx) > stepSize && std::abs(dx) > W) || (std::abs(dy) > stepSize && std::abs(dy) > H);
    }
    if (!jump) {
      if (std::abs(dx) <= partW && std::abs(dy) <= partH) {
        slide = true;
      } else {
        // A long slide goes in parts, each a Move of its own towards the final target.
        int rx = dx, ry = dy;
        uint32_t total = 0;
        while (rx || ry) {
          // One factor for both axes keeps the part on the line of the slide: (64, 32) with parts
          // of 32 gives 0.5 and goes as (32, 16) twice.
          double f = 1.0;
          if (rx) f = std::min(f, (double)partW / std::abs(rx));
          if (ry) f = std::min(f, (double)partH / std::abs(ry));
          int tx = rx, ty = ry;
          if (f < 1) {
            tx = Sign(rx) * (int)(std::abs(rx) * f + 0.0001);
            ty = Sign(ry) * (int)(std::abs(ry) * f + 0.0001);
          }
          if (!tx && !ty) break;
          rx -= tx;
          ry -= ty;
          Value target = st.newLoc = newLoc;
          // The part is given as an offset from the final turf: with 32 pixels left to go it is
          // -32, which the nested call normalises to the turf before. It calls MoveProc directly,
          // so a Move defined by the world does not run for each part.
          Value r = MoveProc(st.Usr(), st.Mover(), target, dir, ClampToShort((float)(px - bx - rx)),
                             ClampToShort((float)(py - by - ry)));
          uint16_t moved = ClampToUShort(ValueNumber(r));
          total += moved;
          // A part that came out shorter than asked has hit something, and the rest of the slide
          // is dropped.
          if (moved < std::max(std::abs(tx), std::abs(ty)) || st.Gone()) break;
        }
        // Below this version gate a slide made in parts answers 1 whatever distance it covered.
        return Number(WorldAtLeast(qzver::kFloatEquality) ? (float)total : 1.0f);
      }
    }
  }

  // The common part of slides, jumps and moves into containers.
  st.oldLoc = loc;
  st.newLoc = newLoc;
  // A copy that no erasure touches, for the type tests below; st.oldLoc may turn null meanwhile.
  const Value oldLoc = loc;
  // Without a given direction the mover faces the way it goes. Between turfs that give no
  // direction it keeps its own, and moves into or out of a container face south.
  if (!dir) {
    if (oldLoc.type == kValTurf && newLoc.type == kValTurf) {
      if (uint8_t d = GetDir(oldLoc, newLoc)) SetMoverDir(mover, d);
    } else {
      SetMoverDir(mover, SOUTH);
    }
  }
  int nx = 0, ny = 0, nz = 0;
  if (newLoc.type == kValTurf) {
    TurfCoords(newLoc, &nx, &ny, &nz);
    if (!slide) {
      const WorldTables& w = World();
      // A jump must fit the map as a whole: on a map 10 wide with tiles of 32, a box 32 wide at
      // column 9 and offset 1 reaches column 10 and is refused.
      if (px < 0 || py < 0 || nx + (px + bw - 1) / W >= w.maxx || ny + (py + bh - 1) / H >= w.maxy) return Number(0);
    }
  }
  Rect current = PixelBoundsOf(mover);
  Rect target = BoxOnTurf(newLoc, px, py, bw, bh);
  int oz = -1;
  if (oldLoc.type == kValTurf) {
    int ox, oy;
    TurfCoords(oldLoc, &ox, &oy, &oz);
    // What the box touches is gathered before any world proc runs, so the questions follow one
    // fixed picture of the map.
    TurfsInPixelBox(oldLoc, sx + bx, sy + by, bw, bh, &st.turfsLeft);
    CollectOverlappingAtoms(st.turfsLeft, mover, oz, current, &st.atomsLeft);
    for (uint32_t i = 0; i < st.turfsLeft.count; ++i)
      if (uint32_t a = AreaOfLoc(kValTurf, st.turfsLeft.data[i].data); a != 0xFFFF) InsertSorted(&st.areasLeft, a);
  }
  if (newLoc.type == kValTurf) {
    TurfsInPixelBox(newLoc, px, py, bw, bh, &st.turfsEntered);
    CollectOverlappingAtoms(st.turfsEntered, mover, nz, target, &st.atomsEntered);
    for (uint32_t i = 0; i < st.turfsEntered.count; ++i)
      if (uint32_t a = AreaOfLoc(kValTurf, st.turfsEntered.data[i].data); a != 0xFFFF) InsertSorted(&st.areasEntered, a);
  }
  // What the box touches both before and after drops out. A box on turfs 4 and 5 that slides onto
  // 5 and 6 asks only 4 for Exit and 6 for Enter, and a small step within the same turfs asks
  // none.
  SortedSetDifference(st.turfsLeft.data, &st.turfsLeft.count, st.turfsEntered.data, &st.turfsEntered.count);
  SortedSetDifference(st.atomsLeft.data, &st.atomsLeft.count, st.atomsEntered.data, &st.atomsEntered.count);
  SortedIdDifference(&st.areasLeft, &st.areasEntered);
  // The areas of the two locations themselves. An area the box leaves is not asked if the new
  // location is in it, nor one it enters if the old location is.
  st.oldArea = ValueIsTrue(oldLoc) ? AreaOfLoc(oldLoc.type, oldLoc.data) : 0xFFFF;
  st.newArea = AreaOfLoc(newLoc.type, newLoc.data);

  // Exit, Uncross and Cross are passed the mover alone, Enter also the old location; the argument
  // counts below choose between them.
  const Value moverArg[2] = {mover, oldLoc};
  // ---- exit phase: the first refusal ends the move ----
  if (oldLoc.type == kValTurf) {
    // Gone is tested after each question, since the proc may consent and still delete the mover.
    for (uint32_t i = 0; i < st.turfsLeft.count; ++i)
      if (!Ask(usr, kPredefExit, st.turfsLeft.data[i], moverArg, 1) || st.Gone()) return Number(0);
    for (uint32_t i = 0; i < st.atomsLeft.count; ++i)
      if (!Ask(usr, kPredefUncross, st.atomsLeft.data[i], moverArg, 1) || st.Gone()) return Number(0);
    for (uint32_t i = 0; i < st.areasLeft.count; ++i)
      if (st.areasLeft.data[i] != st.newArea &&
          (!Ask(usr, kPredefExit, AreaValue(st.areasLeft.data[i]), moverArg, 1) || st.Gone()))
        return Number(0);
  } else if (!Ask(usr, kPredefExit, st.oldLoc, moverArg, 1) || st.Gone()) {
    return Number(0);
  }

  // ---- enter phase: every entry is asked, refusals gather obstacles ----
  bool blocked = false;
  // The allowed motion starts as the whole one, and the sweeps below only look at obstacles within
  // it.
  int ax = dx, ay = dy;
  // Stands for a refusing turf in the Bump that follows.
  auto obstacleOf = [&](const Value& turf) { return FirstDenseInTurf(turf, bw == 0); };
  // The sweep against an obstacle box: 1 adds it, 2 makes it the only one.
  auto sweep = [&](const Value& obstacleLoc, int ox, int oy, int ow, int oh, const Value& obstacle) {
    int r = SweepBoxContact(oldLoc, sx + bx, sy + by, bw, bh, obstacleLoc, ox, oy, ow, oh, dx, dy, &ax, &ay);
    if (r == 2) st.obstacles.Clear();
    if (r) PushUnique(&st.obstacles, obstacle);
    return r;
  };
  if (newLoc.type != kValTurf) {
    // A container is a single question: a refusal ends the move without obstacles and without a
    // Bump.
    if (!Ask(usr, kPredefEnter, st.newLoc, moverArg, 2) || st.Gone()) return Number(0);
  } else {
    for (uint32_t i = 0; i < st.turfsEntered.count; ++i) {
      Value t = st.turfsEntered.data[i];
      if (Ask(usr, kPredefEnter, t, moverArg, 2)) continue;
      if (st.Gone()) return Number(0);
      // A jump has no path to measure along, so each refusing thing becomes an obstacle. A slide
      // keeps those it meets first.
      if (!slide) PushUnique(&st.obstacles, obstacleOf(t));
      else sweep(t, 0, 0, W, H, obstacleOf(t));
    }
    for (uint32_t i = 0; i < st.atomsEntered.count; ++i) {
      Value a = st.atomsEntered.data[i];
      if (Ask(usr, kPredefCross, a, moverArg, 1)) continue;
      if (st.Gone()) return Number(0);
      if (!slide) {
        PushUnique(&st.obstacles, a);
        continue;
      }
      Value aLoc = GetLoc(a);
      // The atom lost its location while it was being asked, so there is no box to sweep against;
      // the refusal is noted without an obstacle to bump.
      if (IsNullValue(aLoc)) {
        blocked = true;
        continue;
      }
      int abx, aby, abw, abh;
      AtomBox(a, &abx, &aby, &abw, &abh);
      sweep(aLoc, abx, aby, abw, abh, a);
    }
    for (uint32_t i = 0; i < st.areasEntered.count; ++i) {
      uint32_t area = st.areasEntered.data[i];
      if (area == st.oldArea || Ask(usr, kPredefEnter, AreaValue(area), moverArg, 2)) continue;
      if (st.Gone()) return Number(0);
      if (!slide) {
        PushUnique(&st.obstacles, obstacleOf(st.newLoc));
        blocked = true;
        continue;
      }
      bool contact = false;
      // An area has no box of its own, so the entered turfs are swept in its place.
      for (uint32_t k = 0; k < st.turfsEntered.count; ++k) {
        int r = SweepBoxContact(oldLoc, sx + bx, sy + by, bw, bh, st.turfsEntered.data[k], 0, 0, W, H, dx, dy, &ax, &ay);
        if (r == 2) st.obstacles.Clear();
        contact |= r != 0;
      }
      if (contact) {
        PushUnique(&st.obstacles, obstacleOf(st.newLoc));
        blocked = true;
      }
    }
  }

  uint32_t distance = 1;
  bool partial = false;
  if (!blocked && st.obstacles.count == 0) {
    // A proc that answered may have moved the mover elsewhere. Its location must still be the old
    // one, or this move would undo that.
    if (!ValuesEqual(GetLoc(mover), st.oldLoc) || st.Gone() || !PlaceAtom(mover, st.newLoc)) return Number(0);
    if (slide) distance = (uint32_t)std::max(std::abs(dx), std::abs(dy));
    if (!st.Gone()) {
      SetStepX(mover, ClampToShort((float)(px - bx)));
      SetStepY(mover, ClampToShort((float)(py - by)));
    }
  } else {
    if (slide && (ax || ay)) {
      // px and py describe the full target, so they are drawn back by what was not covered: with
      // dx = 32 and ax = 10 by 22 pixels. That can lead to an earlier turf, hence the second
      // normalising.
      px += ax - dx;
      py += ay - dy;
      Value partLoc = st.newLoc;
      NormalisePixelLoc(&partLoc, &px, &py);
      if (!st.Gone() && PlaceAtom(mover, partLoc)) {
        SetStepX(mover, ClampToShort((float)(px - bx)));
        SetStepY(mover, ClampToShort((float)(py - by)));
      }
      distance = (uint32_t)std::max(std::abs(ax), std::abs(ay));
    }
    // Bump comes after the partial placement, so it finds the mover already up against the
    // obstacle. Entries that were erased, or that named nothing dense, are null and skipped.
    for (uint32_t i = 0; i < st.obstacles.count && !st.Gone(); ++i) {
      Value o = st.obstacles.data[i];
      if (ValueIsTrue(o)) Tell(usr, kPredefBump, st.Mover(), &o, 1);
    }
    // Nothing was covered, so nothing is announced; the Bumps were all that came of the move.
    if (!slide || !(ax || ay)) return Number(0);
    partial = true;
  }

  // ---- announcements: results dropped; a partial slide tells only what changed ----
  auto leftNow = [&](const Value& thing) { return !partial || !AtomsOverlap(st.Mover(), thing); };
  // The sets were worked out for the full target. After a partial slide each entry is checked
  // against where the mover now stands, so a turf it never reached hears nothing.
  auto enteredNow = [&](const Value& thing) { return !partial || AtomsOverlap(st.Mover(), thing); };
  const Value moverOnly[2] = {st.Mover(), st.oldLoc};
  if (oldLoc.type == kValTurf) {
    for (uint32_t i = 0; i < st.turfsLeft.count && !st.Gone(); ++i)
      if (leftNow(st.turfsLeft.data[i])) Tell(usr, kPredefExited, st.turfsLeft.data[i], moverOnly, 1);
    for (uint32_t i = 0; i < st.atomsLeft.count && !st.Gone(); ++i)
      if (leftNow(st.atomsLeft.data[i])) Tell(usr, kPredefUncrossed, st.atomsLeft.data[i], moverOnly, 1);
    for (uint32_t i = 0; i < st.areasLeft.count && !st.Gone(); ++i) {
      Value a = AreaValue(st.areasLeft.data[i]);
      if (st.areasLeft.data[i] != st.newArea && leftNow(a)) Tell(usr, kPredefExited, a, moverOnly, 1);
    }
  } else if (!st.Gone() && !IsNullValue(st.oldLoc)) {
    Tell(usr, kPredefExited, st.oldLoc, moverOnly, 1);
  }
  if (newLoc.type == kValTurf) {
    for (uint32_t i = 0; i < st.turfsEntered.count && !st.Gone(); ++i)
      if (enteredNow(st.turfsEntered.data[i])) Tell(usr, kPredefEntered, st.turfsEntered.data[i], moverOnly, 2);
    for (uint32_t i = 0; i < st.atomsEntered.count && !st.Gone(); ++i)
      if (enteredNow(st.atomsEntered.data[i])) Tell(usr, kPredefCrossed, st.atomsEntered.data[i], moverOnly, 1);
    for (uint32_t i = 0; i < st.areasEntered.count && !st.Gone(); ++i) {
      Value a = AreaValue(st.areasEntered.data[i]);
      if (st.areasEntered.data[i] != st.oldArea && enteredNow(a)) Tell(usr, kPredefEntered, a, moverOnly, 2);
    }
  } else if (!st.Gone() && !IsNullValue(st.newLoc)) {
    Tell(usr, kPredefEntered, st.newLoc, moverOnly, 2);
  }
  // 1 for a jump or container move, otherwise the longer axis of the slide: (32, 16) gives 32.
  return Number((float)distance);
}

// ---- the protocol's defaults ----

bool CanCross(const Value& atom, const Value& mover) {
  // No mover, or an atom asked about itself, is no obstacle.
  if (!ValueIsTrue(mover) || ValuesEqual(atom, mover)) return true;
  const Appearance* a = GetAppearanceById(GetAppearance(atom));
  const Appearance* m = GetAppearanceById(GetAppearance(mover));
  if (!a || !m) return true;
  // One side that is not dense is enough to let the other through.
  if (!(a->flags & 0x2) || !(m->flags & 0x2)) return true;
  // With custom bounds on either mob, members of the mover's group may be walked through. Two mobs
  // without them refuse each other here, and BumpSwap can then exchange them.
  if (atom.type == kValMob && mover.type == kValMob &&
      (AtomHasCustomBounds(atom.type, atom.data) || AtomHasCustomBounds(mover.type, mover.data)))
    return MobInGroup(mover, atom.data);
  return false;
}

namespace {

// The candidates of a turf's Enter, held while their Cross procs run: an erasure nulls them.
class TurfEnterState : public HardCodedProcState {
public:
  void EraseRef(Value erased) override {
    // The base class nulls usr and mover when they are the thing erased; the loop does the same
    // for the candidates.
    HardCodedProcState::EraseRef(erased);
    for (uint32_t i = candidates.count; i-- > 0;)
      if (ValuesEqual(candidates.data[i], erased)) candidates.data[i] = kNullValue;
  }
  ShortArray<Value> candidates;
};

}  // namespace

bool TurfEnterDefault(const Value& usr, const Value& turf, const Value& mover) {
  // The turf's own density is settled first, so a dense turf refuses a dense mover without running
  // a Cross proc.
  if (!CanCross(turf, mover)) return false;
  TurfEnterState st;
  st.held[0] = usr;
  st.held[1] = mover;
  auto consider = [&](const Value& a) {
    // Candidates are gathered before the first Cross runs, as that proc may change the chains
    // being walked here.
    if (!ValuesEqual(a, mover) && BoxCoversTile(turf, a)) st.candidates.Push(a);
  };
  for (uint32_t id = FirstObjInside(kValTurf, turf.data); id != 0xFFFF; id = NextObj(id)) consider(MakeValue(id, kValObj));
  for (uint32_t id = FirstMobInside(kValTurf, turf.data); id != 0xFFFF; id = NextMob(id)) consider(MakeValue(id, kValMob));
  Value* items = nullptr;
  uint32_t n = 0;
  if (GetTurfExtraContents(turf.data, &items, &n))
    for (uint32_t k = 0; k < n; ++k)
      if (IsMover(items[k])) consider(items[k]);
  for (uint32_t i = 0; i < st.candidates.count; ++i) {
    Value c = st.candidates.data[i];
    // Only those still on the turf are asked: an earlier Cross may have moved or deleted them.
    if (!ValueIsTrue(c) || !BoxCoversTile(turf, c)) continue;
    // Read from held each time, so a mover deleted by an earlier Cross is passed as null.
    Value arg = st.held[1];
    if (!Ask(st.held[0], kPredefCross, c, &arg, 1)) return false;
  }
  return true;
}

void BumpSwap(const Value& mob, const Value& obstacle) {
  if (mob.type != kValMob || obstacle.type != kValMob || !GetMob(mob.data) || !GetMob(obstacle.data)) return;
  // Mobs that both have custom bounds do not swap.
  if (AtomHasCustomBounds(kValMob, mob.data) && AtomHasCustomBounds(kValMob, obstacle.data)) return;
  // Only the bumping mob's group counts: the obstacle has to be a member of it.
  if (!MobInGroup(mob, obstacle.data)) return;
  Value mine = GetLoc(mob), theirs = GetLoc(obstacle);
  // Both are lifted off the map first, so that neither stands in the way when the other's new
  // place is tested.
  SetMobLoc(mob.data, kNullValue);
  SetMobLoc(obstacle.data, kNullValue);
  bool ok = MobCanEnterTurf(theirs, mob.data, false) && SetMobLoc(mob.data, theirs);
  ok = ok && MobCanEnterTurf(mine, obstacle.data, false) && SetMobLoc(obstacle.data, mine);
  // If either half fails both go back, including a mob that had already reached its new turf.
  if (!ok) {
    SetMobLoc(mob.data, mine);
    SetMobLoc(obstacle.data, theirs);
  }
}

bool MoveImage(uint32_t image, const Value& loc) {
  const ImageRecord* r = GetImage(image);
  // Unlike PlaceAtom, this takes neither a null location nor the one the image already has, so no
  // needless broadcast is sent.
  if (!ValueIsTrue(loc) || !r || ValuesEqual(r->loc, loc)) return false;
  ClearImageLoc(image);
  SetImageLoc(image, loc);
  BroadcastImage(image);
  return true;
}

// Goes through the src's Move proc, so one defined by the world decides. A null src counts as
// success, as in Ask.
bool TryMove(const Value& usr, const Value& src, const Value& loc) { return Ask(usr, kPredefMove, src, &loc, 1); }

bool CallEnterProc(const Value& usr, const Value& loc, const Value& atom, const Value& oldLoc) {
  const Value args[2] = {atom, oldLoc};
  return Ask(usr, kPredefEnter, loc, args, 2);
}

bool CallExitProc(const Value& usr, const Value& loc, const Value& atom) { return Ask(usr, kPredefExit, loc, &atom, 1); }

// Asks the same question as CallEnterProc, but as a kCallDetached call. A null turf consents.
bool TestEnter(const Value& usr, const Value& mover, const Value& turf, const Value& from) {
  if (!ValueIsTrue(turf)) return true;
  const Value args[2] = {mover, from};
  Value r = CallProcByName(usr, kCallAsProc | kCallDetached, kPredefEnter, turf, args, 2, nullptr, nullptr);
  bool ok = ValueIsTrue(r);
  DecRefCount(r);
  return ok;
}

// Unlike CallExitProc, this also passes Exit the destination and calls it with kCallDetached.
bool TestExit(const Value& usr, const Value& mover, const Value& turf, const Value& to) {
  if (!ValueIsTrue(turf)) return true;
  const Value args[2] = {mover, to};
  Value r = CallProcByName(usr, kCallAsProc | kCallDetached, kPredefExit, turf, args, 2, nullptr, nullptr);
  bool ok = ValueIsTrue(r);
  DecRefCount(r);
  return ok;
}

// ---- groups ----

bool RemoveGroupMember(uint32_t mob, uint32_t member) {
  // idLists[0] holds the members of a mob's group and idLists[1] the mobs whose groups it belongs
  // to. Both ends of a link are removed together, and the client is sent the group even if nothing
  // changed.
  MobRecord* m = GetMob(mob);
  if (!m) return false;
  bool was = IntListRemove(&m->idLists[0], member);
  if (was)
    if (MobRecord* other = GetMob(member)) IntListRemove(&other->idLists[1], mob);
  SendGroupToClient(mob);
  return was;
}

void AddToGroup(uint32_t mob, uint32_t member) {
  MobRecord* m = GetMob(mob);
  MobRecord* other = GetMob(member);
  if (!m || !other) return;
  // A mob is listed once; adding it again only sends the group anew.
  if (!IntListContains(m->idLists[0], member)) {
    // A new membership can turn a refusal into consent, so cells that the default Login remembers
    // as refusing are no longer certain to refuse.
    NoteCellsMayFree();
    IntListPrepend(&m->idLists[0], member);
    IntListPrepend(&other->idLists[1], mob);
  }
  SendGroupToClient(mob);
}

void RemoveFromGroup(uint32_t mob, uint32_t member) { RemoveGroupMember(mob, member); }

void ClearGroup(uint32_t mob) {
  // The mob is looked up again each round and the head of its list removed, so no pointer into the
  // list is kept across a removal.
  for (MobRecord* m = GetMob(mob); m && m->idLists[0]; m = GetMob(mob)) RemoveGroupMember(mob, m->idLists[0]->id);
}

void RemoveFromAllGroups(uint32_t mob) {
  for (MobRecord* m = GetMob(mob); m && m->idLists[1]; m = GetMob(mob)) {
    uint32_t holder = m->idLists[1]->id;
    // When the holder is gone or does not list this mob, only the back entry is left. It has to be
    // removed here, or the loop would meet the same head for ever.
    if (!RemoveGroupMember(holder, mob)) IntListRemove(&m->idLists[1], holder);
  }
}
