// The away and random searches and the steps made with them.
#include "libvorn/server/builtins/randsteps.h"

#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/builtins/directions.h"
#include "libvorn/server/builtins/pathsearch.h"
#include "libvorn/server/builtins/walkers.h"
#include "libvorn/server/world/density.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/pixelbox.h"
#include "libvorn/server/world/queries.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/utils/posixlayer.h"

namespace {

// Decides between the two forms of search and step below: true takes the box tests, false the turf
// tests.
bool IsPixel(const Value& v) { return AtomHasCustomBounds(v.type, v.data); }

// Whether the mover may enter the turf by the full density test.
bool MayEnter(const Value& mover, const Value& turf) {
  switch (mover.type) {
  case kValObj: return ObjCanEnterTurf(turf, mover.data, false);
  case kValMob: return MobCanEnterTurf(turf, mover.data, false);
  case kValTurf: return TurfPassableForMob(turf, 0xFFFF, false);
  case kValImage: return true;
  default: return false;
  }
}

// The mover's box, its step size (0: its own) and the obstacles around it that it does not
// already overlap, in the table's obstacle set.
NodeSet* GatherAround(WalkerTable* table, const Value& mover, AStarNode* box, uint16_t* stepSize) {
  int x, y, w, h, step;
  GetPixelBounds(mover, &x, &y, &w, &h, &step);
  box->x = x, box->y = y, box->width = (uint16_t)w, box->height = (uint16_t)h;
  // The size is written back through the pointer, so the caller's loops over step lengths run on
  // the mover's own step when it passed 0.
  if (*stepSize == 0) *stepSize = (uint16_t)step;
  PathSets* sets = WalkerPathSets(table);
  NodeSet* obstacles = &sets->obstacles;
  obstacles->Clear();
  // The search area is the box grown by one step on each side: x 100, width 32 and step 8 give x
  // 92 and width 48, which covers the moves in the eight directions.
  AStarNode grown = *box;
  grown.x -= *stepSize, grown.y -= *stepSize;
  grown.width = (uint16_t)(grown.width + 2 * *stepSize), grown.height = (uint16_t)(grown.height + 2 * *stepSize);
  PathNeighbours(mover, &grown, nullptr, obstacles);
  // Obstacles the mover already stands in are dropped, or they could block the steps that lead out
  // of them. Counting down keeps the removal from skipping entries not yet looked at.
  for (int32_t i = obstacles->count; i-- > 0;)
    if (BoxesOverlap(*obstacles->nodes[i], *box)) obstacles->RemoveAt(i);
  return obstacles;
}

// An overlap alone does not block: the obstacle must also be penetrated in the direction of the
// move, so a non-zero StepPenetration is needed as well.
bool Fits(const NodeSet* obstacles, const AStarNode& box, uint8_t dir, int32_t length) {
  AStarNode moved = box;
  MoveBox(&moved, dir, length);
  for (int32_t i = 0; i < obstacles->count; ++i)
    if (BoxesOverlap(*obstacles->nodes[i], moved) && StepPenetration(moved, *obstacles->nodes[i], dir) != 0)
      return false;
  return true;
}

// False for 0 and for contradictory bits such as NORTH with SOUTH, which have no opposite to turn
// to.
bool IsCompass(uint8_t d) {
  switch (d) {
  case NORTH: case SOUTH: case EAST: case WEST: case NORTHEAST: case NORTHWEST: case SOUTHEAST: case SOUTHWEST:
    return true;
  default:
    return false;
  }
}

}  // namespace

uint8_t AwayStepDirection(WalkerTable* table, const Value& mover, const Value& target, uint16_t maximum,
                          uint16_t stepSize) {
  uint8_t towards;
  if (!IsPixel(mover) && !IsPixel(target)) {
    Value a = GetContainingTurf(mover), b = GetContainingTurf(target);
    // A target at exactly the maximum distance still counts as near.
    if (TurfDistance(a, b) > maximum) return 0;
    towards = ValuesEqual(a, b) ? 0 : GetDir(a, b);
  } else {
    int mx, my, mw, mh, ms, tx, ty, tw, th, ts;
    GetPixelBounds(mover, &mx, &my, &mw, &mh, &ms);
    GetPixelBounds(target, &tx, &ty, &tw, &th, &ts);
    // The far edges are compared, so the result is a diagonal, with ties going to EAST and NORTH.
    // A mover ending at 132 on both axes and a target ending at 64 give SOUTHWEST, and the step
    // then goes NORTHEAST.
    towards = (uint8_t)((tx + tw < mx + mw ? WEST : EAST) | (my + mh > ty + th ? SOUTH : NORTH));
  }
  // Two quarter turns reverse the direction. On the target's own turf there is nothing to reverse,
  // and a random direction is taken.
  uint8_t away = IsCompass(towards) ? TurnLeft90(TurnLeft90(towards)) : RandomCompassDir();
  return FindAwayStep(table, mover, away, stepSize);
}

uint8_t FindAwayStep(WalkerTable* table, const Value& mover, uint8_t away, uint16_t stepSize) {
  OrderDirectionsFrom(table, away);
  // This points into the table and is no copy: another search on the same table would reorder the
  // directions under the loop.
  const uint8_t* order = table->directionOrder;
  if (IsPixel(mover)) {
    AStarNode box;
    NodeSet* obstacles = GatherAround(table, mover, &box, &stepSize);
    uint8_t found = 0;
    // The length is the outer loop: with step 8 the directions are tried at 8, then at 7, down to
    // 1, so a full step sideways wins over a short one straight away. The direction alone is
    // returned, not the length.
    for (int32_t length = stepSize; length >= 1 && !found; --length)
      for (int i = 0; i < 8 && !found; ++i)
        if (Fits(obstacles, box, order[i], length)) found = order[i];
    obstacles->Clear();
    return found;
  }
  Value turf = GetContainingTurf(mover);
  for (int i = 0; i < 8; ++i) {
    Value next = GetStep(turf, order[i]);
    if (next.type == kValTurf && MayEnter(mover, next)) return order[i];
  }
  return 0;
}

uint8_t FindRandomStep(WalkerTable* table, const Value& mover, uint8_t failFlag, uint16_t stepSize) {
  unsigned long r = (unsigned long)RandomInt();
  uint8_t preferred = failFlag == 0 ? FacingOrRandomDir(mover) : RandomCompassDir();
  OrderDirectionsFrom(table, preferred);
  const uint8_t* order = table->directionOrder;
  Value turf = GetContainingTurf(mover);
  if (turf.type != kValTurf) return 0;
  if (IsPixel(mover)) {
    AStarNode box;
    NodeSet* obstacles = GatherAround(table, mover, &box, &stepSize);
    uint8_t found = 0;
    // Here the direction is the outer loop, the reverse of FindAwayStep: an earlier direction wins
    // even when just a shorter step fits.
    for (int i = 0; i < 8 && !found; ++i) {
      // The last direction in the order is tried in one case out of four, when the two low bits of
      // r are 0; otherwise the search gives up with 0.
      if (i == 7 && (r & 3) != 0) break;
      for (int32_t length = stepSize; length >= 1; --length)
        if (Fits(obstacles, box, order[i], length)) {
          found = order[i];
          break;
        }
    }
    obstacles->Clear();
    return found;
  }
  // Passability around the mover: 1 blocked; the centre and the outer ring stay 0.
  uint8_t grid[5][5] = {};
  auto cell = [](uint8_t d, int* dx, int* dy) {
    *dx = (d & EAST) ? 1 : (d & WEST) ? -1 : 0;
    *dy = (d & NORTH) ? 1 : (d & SOUTH) ? -1 : 0;
  };
  for (uint8_t d : {NORTH, SOUTH, EAST, WEST, NORTHEAST, NORTHWEST, SOUTHEAST, SOUTHWEST}) {
    int dx, dy;
    cell(d, &dx, &dy);
    Value next = GetStep(turf, d);
    // A missing turf, as beyond the map's edge, counts as blocked.
    grid[2 + dy][2 + dx] = next.type != kValTurf || !MayEnter(mover, next) ? 1 : 0;
  }
  uint8_t fallback = 0;
  bool skipped = false;
  for (int i = 0; i < 8; ++i) {
    if (i == 7 && (r & 3) != 0) return fallback;
    Value next = GetStep(turf, order[i]);
    int dx, dy;
    cell(order[i], &dx, &dy);
    if (next.type != kValTurf || grid[2 + dy][2 + dx]) continue;
    // A passable direction is passed over in one case out of eight. It is not kept as the
    // fallback, and from then on touching a blocked cell no longer decides the choice.
    if ((r & 7) == 0) {
      r >>= 3;
      skipped = true;
      continue;
    }
    // Used bits are shifted out, so the next passable direction is judged by fresh ones.
    r >>= 3;
    int cx = 2 + dx, cy = 2 + dy;
    // A direction beside a blocked cell is taken at once, which keeps the mover along walls. For
    // NORTH (cell 2,3) a blocked NORTHEAST (3,3) is enough. In the open the first direction not
    // passed over becomes the fallback and is returned after the loop.
    bool touches = grid[cy + 1][cx] || grid[cy - 1][cx] || grid[cy][cx + 1] || grid[cy][cx - 1];
    if (touches && !skipped) return order[i];
    if (!fallback) fallback = order[i];
  }
  return fallback;
}

namespace {

bool StepBy(const Value& mover, uint8_t dir, uint16_t stepSize, bool pixel) {
  Value turf = GetContainingTurf(mover);
  // A pixel step may end on the same turf, so the current turf is passed with the direction and
  // size; the grid form below needs a different turf as its destination.
  if (pixel) return dir ? StepMoverOk(mover, mover, turf, dir, stepSize) : false;
  Value dest = dir ? GetStep(turf, dir) : kNullValue;
  if (dest.type != kValTurf || ValuesEqual(dest, turf)) return false;
  return StepMoverOk(mover, mover, dest, GetDir(turf, dest), 0);
}

}  // namespace

bool StepAway(const Value& mover, const Value& target, uint16_t maximum, uint16_t stepSize) {
  // An installed hook replaces the whole step, the search included.
  if (MovementHook) return MovementHook(MovementCall{"StepAway", mover, target, {maximum, stepSize, 0, 0}, 2});
  bool pixel = IsPixel(mover);
  uint8_t dir = AwayStepDirection(WorldWalkers(), mover, target, maximum, pixel ? stepSize : 0);
  return StepBy(mover, dir, stepSize, pixel);
}

bool StepRand(const Value& mover, uint8_t failFlag, uint16_t stepSize) {
  if (MovementHook) return MovementHook(MovementCall{"StepRand", mover, kNullValue, {failFlag, stepSize, 0, 0}, 2});
  bool pixel = IsPixel(mover);
  uint8_t dir = FindRandomStep(WorldWalkers(), mover, failFlag, pixel ? stepSize : 0);
  return StepBy(mover, dir, stepSize, pixel);
}

Value GetStepAway(const Value& atom, const Value& target, uint16_t maximum, uint16_t stepSize) {
  uint8_t dir = AwayStepDirection(WorldWalkers(), atom, target, maximum, stepSize);
  // The answer is the neighbouring turf, for pixel movers too, and nothing is moved.
  return dir ? GetStep(GetContainingTurf(atom), dir) : kNullValue;
}

Value GetStepRand(const Value& atom, uint8_t failFlag, uint16_t stepSize) {
  uint8_t dir = FindRandomStep(WorldWalkers(), atom, failFlag, stepSize);
  return dir ? GetStep(GetContainingTurf(atom), dir) : kNullValue;
}
