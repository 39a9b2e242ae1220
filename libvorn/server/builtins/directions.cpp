#include "libvorn/server/builtins/directions.h"

#include <algorithm>
#include <cstdlib>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/builtins/locationlist.h"
#include "libvorn/server/builtins/movement.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/server/world/pixelbox.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/posixlayer.h"

namespace {

// The compass counter-clockwise from east, the first four repeated: positions 2-9 are searched,
// so a neighbour at -2 .. +2 always lies inside.
constexpr uint8_t kTurnRing[12] = {EAST, NORTHEAST, NORTH, NORTHWEST, WEST, SOUTHWEST,
                                   SOUTH, SOUTHEAST, EAST, NORTHEAST, NORTH, NORTHWEST};

uint8_t Turn(uint8_t dir, int by) {
  for (int p = 2; p <= 9; ++p)
    if (kTurnRing[p] == dir) return kTurnRing[p + by];
  return RandomCompassDir();
}

int AxisX(uint8_t dir) { return (dir & EAST ? 1 : 0) - (dir & WEST ? 1 : 0); }
int AxisY(uint8_t dir) { return (dir & NORTH ? 1 : 0) - (dir & SOUTH ? 1 : 0); }

Value StepBy(const Value& turf, int dx, int dy, int dz) {
  int x, y, z;
  if (!TurfCoords(turf, &x, &y, &z)) return kNullValue;
  // TurfAt compares unsigned 16-bit coordinates: -1 lies outside.
  return TurfAt((uint16_t)(x + dx), (uint16_t)(y + dy), (uint16_t)(z + dz));
}

bool IsMover(const Value& v) { return v.type == kValObj || v.type == kValMob; }

}  // namespace

uint16_t DirectionProcId(uint32_t dir) {
  switch (dir) {
    case NORTH: return kPredefNorth;
    case SOUTH: return kPredefSouth;
    case EAST: return kPredefEast;
    case WEST: return kPredefWest;
    case NORTHEAST: return kPredefNortheast;
    case NORTHWEST: return kPredefNorthwest;
    case SOUTHEAST: return kPredefSoutheast;
    case SOUTHWEST: return kPredefSouthwest;
    default: return kPredefCenter;
  }
}

uint8_t GetDir(const Value& from, const Value& to) {
  int x1, y1, z1, x2, y2, z2;
  if (from.type != kValTurf || to.type != kValTurf || !TurfCoords(from, &x1, &y1, &z1) ||
      !TurfCoords(to, &x2, &y2, &z2))
    return SOUTH;
  uint8_t d = 0;
  if (x2 > x1) d |= EAST;
  else if (x2 < x1) d |= WEST;
  if (y2 > y1) d |= NORTH;
  else if (y2 < y1) d |= SOUTH;
  return d;
}

uint8_t GetDirBetween(const Value& a, const Value& b) {
  Value ta = GetContainingTurf(a), tb = GetContainingTurf(b);
  if (ta.type != kValTurf || tb.type != kValTurf) return 0;
  if (!AtomHasCustomBounds(a.type, a.data) && !AtomHasCustomBounds(b.type, b.data)) return GetDir(ta, tb);
  // The boxes of the things themselves (a contained thing stands for its turf).
  const Value& pa = IsMover(a) && GetLoc(a).type == kValTurf ? a : ta;
  const Value& pb = IsMover(b) && GetLoc(b).type == kValTurf ? b : tb;
  int ax, ay, aw, ah, bx, by, bw, bh, step;
  GetPixelBounds(pa, &ax, &ay, &aw, &ah, &step);
  GetPixelBounds(pb, &bx, &by, &bw, &bh, &step);
  uint8_t d = 0;
  if (bx >= ax + aw) d |= EAST;
  else if (bx + bw <= ax) d |= WEST;
  if (by >= ay + ah) d |= NORTH;
  else if (by + bh <= ay) d |= SOUTH;
  return d;
}

uint16_t TurfDistance(const Value& a, const Value& b) {
  int x1 = 0, y1 = 0, z1 = 0, x2 = 0, y2 = 0, z2 = 0;
  if (a.type == kValTurf) TurfCoords(a, &x1, &y1, &z1);
  if (b.type == kValTurf) TurfCoords(b, &x2, &y2, &z2);
  return (uint16_t)std::max(std::abs(x1 - x2), std::abs(y1 - y2));
}

Value GetStep(const Value& turf, uint8_t dir) { return StepBy(turf, AxisX(dir), AxisY(dir), 0); }

Value GetStep3D(const Value& turf, uint8_t dir) {
  int dz = (dir & kDirUp ? 1 : 0) - (dir & kDirDown ? 1 : 0);
  return StepBy(turf, AxisX(dir), AxisY(dir), dz);
}

uint8_t TurnLeft45(uint8_t dir) { return Turn(dir, 1); }
uint8_t TurnRight45(uint8_t dir) { return Turn(dir, -1); }
uint8_t TurnLeft90(uint8_t dir) { return Turn(dir, 2); }
uint8_t TurnRight90(uint8_t dir) { return Turn(dir, -2); }
uint8_t RandomCompassDir() { return kTurnRing[RandomInt() & 7]; }

uint8_t FacingOrRandomDir(const Value& atom) {
  if (const ObjRecord* o = atom.type == kValObj ? GetObj(atom.data) : nullptr) return o->dir;
  if (const MobRecord* m = atom.type == kValMob ? GetMob(atom.data) : nullptr) return m->dir;
  return RandomCompassDir();
}

bool TurfRectangle(const Value& a, const Value& b, Value* corner, uint16_t* spanX, uint16_t* spanY, uint16_t* spanZ) {
  int x1, y1, z1, x2, y2, z2;
  *corner = kNullValue;
  *spanX = *spanY = *spanZ = 0;
  if (a.type != kValTurf || b.type != kValTurf || !TurfCoords(a, &x1, &y1, &z1) || !TurfCoords(b, &x2, &y2, &z2))
    return false;
  *corner = TurfAt((uint16_t)std::min(x1, x2), (uint16_t)std::min(y1, y2), (uint16_t)std::min(z1, z2));
  *spanX = (uint16_t)std::abs(x1 - x2);
  *spanY = (uint16_t)std::abs(y1 - y2);
  *spanZ = (uint16_t)std::abs(z1 - z2);
  return true;
}

void BlockList(const Value& a, const Value& b, LocList list) {
  Value corner;
  uint16_t sx, sy, sz;
  int x0, y0, z0;
  if (!TurfRectangle(a, b, &corner, &sx, &sy, &sz) || !TurfCoords(corner, &x0, &y0, &z0)) return;
  for (int z = z0; z <= z0 + sz; ++z)
    for (int y = y0; y <= y0 + sy; ++y)
      for (int x = x0; x <= x0 + sx; ++x) AddToLocList(TurfAt((uint16_t)x, (uint16_t)y, (uint16_t)z), list);
}

void NormalisePixelLoc(Value* turf, int* px, int* py) {
  const int W = TileWidth(), H = TileHeight();
  if (W < 1 || H < 1) {
    BugPrintf("NormalisePixelLoc: tile size %dx%d\n", W, H);
    return;
  }
  if ((*px >= 0 && *px < W && *py >= 0 && *py < H) || turf->type != kValTurf) return;
  int x, y, z;
  if (!TurfCoords(*turf, &x, &y, &z)) return;
  auto floorShift = [](int p, int size) { return p >= 0 ? p / size : (p - size + 1) / size; };
  const WorldTables& w = World();
  int dx = floorShift(*px, W), dy = floorShift(*py, H);
  // The clamp at the map's edge takes the shift back, so the absolute position stays.
  int nx = std::clamp(x + dx, 0, std::max(0, w.maxx - 1)), ny = std::clamp(y + dy, 0, std::max(0, w.maxy - 1));
  dx = nx - x;
  dy = ny - y;
  *px -= dx * W;
  *py -= dy * H;
  *turf = TurfAt((uint16_t)nx, (uint16_t)ny, (uint16_t)z);
}

namespace {

Value MoveCaller(const Value& usr) { return usr.type == kValMob ? usr : MakeFloatValue(0); }

Value StepTileMover(const Value& usr, const Value& mover, const Value& target, uint8_t dir) {
  Value args[2] = {target, MakeFloatValue(dir)};
  return CallProcByName(MoveCaller(usr), kCallAsProc, kPredefMove, mover, args, 2, nullptr, nullptr);
}

bool Truth(Value r) {
  bool ok = ValueIsTrue(r);
  DecRefCount(r);
  return ok;
}

}  // namespace

Value StepMover(const Value& usr, const Value& mover, const Value& target, uint8_t dir, uint16_t stepSize) {
  Value caller = MoveCaller(usr);
  if (mover.type == kValImage) return MakeFloatValue(MoveImage(mover.data, target) ? 1.0f : 0.0f);
  Value loc = IsMover(mover) ? GetLoc(mover) : kNullValue;
  int lx, ly, lz, tx, ty, tz;
  bool pixel = IsMover(mover) && AtomHasCustomBounds(mover.type, mover.data) && loc.type == kValTurf &&
               target.type == kValTurf && TurfCoords(loc, &lx, &ly, &lz) && TurfCoords(target, &tx, &ty, &tz) &&
               lz == tz;
  if (!pixel) return StepTileMover(usr, mover, target, dir);
  int s = stepSize ? stepSize : GetStepSize(mover);
  if (!s) s = TileWidth();
  int sx = GetStepX(mover), sy = GetStepY(mover);
  if (dir & EAST) sx += s;
  else if (dir & WEST) sx -= s;
  if (dir & NORTH) sy += s;
  else if (dir & SOUTH) sy -= s;
  Value args[4] = {loc, MakeFloatValue(dir), MakeFloatValue((float)sx), MakeFloatValue((float)sy)};
  return CallProcByName(caller, kCallAsProc, kPredefMove, mover, args, 4, nullptr, nullptr);
}

bool StepMoverOk(const Value& usr, const Value& mover, const Value& target, uint8_t dir, uint16_t stepSize) {
  return Truth(StepMover(usr, mover, target, dir, stepSize));
}

bool StepTileMoverOk(const Value& usr, const Value& mover, const Value& target, uint8_t dir) {
  if (mover.type == kValImage) return StepMoverOk(usr, mover, target, dir, 0);
  return Truth(StepTileMover(usr, mover, target, dir));
}

Value ClientMoveDefault(uint16_t client, const Value& target, uint8_t dir) {
  Link* link = GetLink(client);
  if (!link) return kNullValue;
  Value mob = link->mob;
  StopWalking(mob);
  return StepMover(mob, mob, target, dir, 0);
}

Value ClientDirectionDefault(uint16_t client, uint8_t dir) {
  Link* link = GetLink(client);
  if (!link || link->mob.type != kValMob || !GetMob(link->mob.data)) return kNullValue;
  Value mob = link->mob;
  Value loc = GetLoc(mob);
  Value target = kNullValue;
  if (AtomHasCustomBounds(mob.type, mob.data)) target = loc;
  else if (loc.type == kValTurf) target = GetStep(loc, dir);
  Value args[2] = {target, MakeFloatValue(dir)};
  return CallProcByName(mob, kCallAsProc, kPredefMove, MakeValue(client, kValClient), args, 2, nullptr, nullptr);
}
