// The A* search of step_to: four node sets in the walker table's scratch (cleared, not freed), the
// obstacles gathered cell by cell, steps shortened by their penetration into an obstacle, and a
// budget of 1000 expanded positions after which the closest position found is headed for.
#include "libvorn/server/builtins/pathsearch.h"

#include <cassert>
#include <cmath>
#include <cstdlib>
#include <new>

#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/atomiter.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/builtins/directions.h"
#include "libvorn/server/builtins/movement.h"
#include "libvorn/server/builtins/walkers.h"
#include "libvorn/server/world/density.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/pixelbox.h"
#include "libvorn/server/world/queries.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/worldrecord.h"
#include "libvorn/utils/worldrsc.h"

// Orders nodes by y, x, width and height, so a node's identity is its box; cost, estimate and
// parent play no part. Coordinates are compared rather than subtracted because a difference of two
// 32-bit values can overflow, while a difference of two 16-bit sizes fits an int.
int AStarNode::Compare(BagItem* other) {
  AStarNode* o = Of(other);
  if (y != o->y) return y < o->y ? -1 : 1;
  if (x != o->x) return x < o->x ? -1 : 1;
  if (width != o->width) return (int)width - (int)o->width;
  return (int)height - (int)o->height;
}

void AStarNode::Copy(BagItem* other) {
  AStarNode* o = Of(other);
  x = o->x, y = o->y, width = o->width, height = o->height;
  cost = o->cost, estimate = o->estimate, position = o->position;
  parentX = o->parentX, parentY = o->parentY;
}

// ---- node sets ----

NodeSet::~NodeSet() { free(nodes); }

AStarNode* NodeSet::Find(int32_t x, int32_t y, uint16_t width, uint16_t height) {
  AStarNode probe;
  probe.x = x, probe.y = y, probe.width = width, probe.height = height;
  BagItem* found = bag.Find(&probe);
  return found ? AStarNode::Of(found) : nullptr;
}

// Keeps two views of the same nodes: the bag finds them by box, the array gives them an index.
// Callers look a box up first, so that it is not added twice. Returns null when either the array
// or the bag cannot grow, with count unchanged.
AStarNode* NodeSet::Add(const AStarNode& node) {
  if (count == capacity) {
    // Rounds up to the next multiple of 256: 0 becomes 256, and 256 becomes 512.
    int32_t grown = (capacity | 255) + 1;
    auto** bigger = static_cast<AStarNode**>(realloc(nodes, sizeof(AStarNode*) * (size_t)grown));
    if (!bigger) return nullptr;
    nodes = bigger, capacity = grown;
  }
  AStarNode key = node;
  // The index must be in the key before the insert, since the array stores the bag's item and not
  // this local.
  key.position = count;
  BagItem* item = bag.Insert(&key);
  if (!item) return nullptr;
  nodes[count++] = AStarNode::Of(item);
  return AStarNode::Of(item);
}

// Fills the hole with the last node, so removal shifts nothing but breaks the order of the array.
// Loops that remove while iterating must run from the end, and heaps must go through HeapRemoveAt.
void NodeSet::RemoveAt(int32_t k) {
  AStarNode* gone = nodes[k];
  nodes[k] = nodes[--count];
  nodes[k]->position = k;
  bag.RemoveSlot(gone);
}

void NodeSet::Clear() {
  // The bag keeps its blocks for the next search; only the links go.
  for (int32_t i = count; i-- > 0;) bag.RemoveSlot(nodes[i]);
  count = 0;
}

namespace {
// The heap order: lowest cost plus estimate first. On a tie the smaller estimate wins, so cost 20
// with estimate 10 comes before cost 10 with estimate 20, which favours positions nearer the goal.
bool Before(const AStarNode* a, const AStarNode* b) {
  double fa = (double)a->cost + a->estimate, fb = (double)b->cost + b->estimate;
  return fa < fb || (fa == fb && a->estimate < b->estimate);
}
}  // namespace

// Each node's position must match its index, because the search passes old->position to
// HeapRemoveAt after finding a node by its box.
void NodeSet::Swap(int32_t a, int32_t b) {
  AStarNode* t = nodes[a];
  nodes[a] = nodes[b], nodes[b] = t;
  nodes[a]->position = a, nodes[b]->position = b;
}

void NodeSet::SiftUp(int32_t k) {
  while (k > 0) {
    int32_t parent = (k - 1) / 2;
    if (!Before(nodes[k], nodes[parent])) break;
    Swap(k, parent);
    k = parent;
  }
}

void NodeSet::SiftDown(int32_t k) {
  for (;;) {
    int32_t child = 2 * k + 1;
    if (child >= count) break;
    if (child + 1 < count && Before(nodes[child + 1], nodes[child])) ++child;
    if (!Before(nodes[child], nodes[k])) break;
    Swap(k, child);
    k = child;
  }
}

AStarNode* NodeSet::HeapAdd(const AStarNode& node) {
  AStarNode* added = Add(node);
  if (added) SiftUp(added->position);
  return added;
}

void NodeSet::HeapRemoveAt(int32_t k) {
  RemoveAt(k);
  // When the last node was the one removed, nothing moved into k and the heap is already in order.
  if (k >= count) return;
  // The moved node may belong above k as well as below it.
  AStarNode* moved = nodes[k];
  SiftUp(k);
  if (moved->position == k) SiftDown(k);
}

PathSets* WalkerPathSets(WalkerTable* table) {
  if (!table->pathSets) table->pathSets = new PathSets;
  return table->pathSets;
}

// ---- directions ----

void OrderDirectionsFrom(WalkerTable* table, uint8_t preferred) {
  // Three random bits decide, for each pair of turns, which side is tried first. With EAST
  // preferred the order is east, the two diagonals beside it, north and south, the two western
  // diagonals, and west last.
  long r = RandomInt();
  uint8_t* d = table->directionOrder;
  d[0] = (preferred & 15) ? (uint8_t)(preferred & 15) : (uint8_t)SOUTH;
  uint8_t cw = TurnRight45(preferred), ccw = TurnLeft45(preferred);
  if (r & 1) d[1] = cw, d[2] = ccw;
  else d[1] = ccw, d[2] = cw;
  uint8_t cw90 = TurnRight45(cw), ccw90 = TurnLeft45(ccw);
  if (r & 2) d[3] = cw90, d[4] = ccw90;
  else d[3] = ccw90, d[4] = cw90;
  uint8_t cw135 = TurnRight45(cw90), ccw135 = TurnLeft45(ccw90);
  if (r & 4) d[5] = cw135, d[6] = ccw135;
  else d[5] = ccw135, d[6] = cw135;
  d[7] = TurnRight45(cw135);
}

// ---- boxes ----

namespace {

// The free space between two intervals on one axis, 0 when they touch or overlap. For ax 0 and aw
// 32, a bx of 40 gives 8 and a bx of 32 gives 0.
int32_t Gap(int32_t ax, int32_t aw, int32_t bx, int32_t bw) {
  if (bx >= ax + aw) return bx - (ax + aw);
  if (ax < bx + bw) return 0;
  return ax - (bx + bw);
}

// The distance of two boxes (gap x + gap y), -1 when they overlap; the estimate alike.
int64_t BoxDistance(const AStarNode& a, const AStarNode& b) {
  if (BoxesOverlap(a, b)) return -1;
  return (int64_t)Gap(a.x, a.width, b.x, b.width) + Gap(a.y, a.height, b.y, b.height);
}

// Straight-line distance between the boxes. The huge negative value for overlapping boxes puts
// such a position ahead of those that still have a gap to cross.
double BoxEstimate(const AStarNode& a, const AStarNode& b) {
  if (BoxesOverlap(a, b)) return -1e50;
  double gx = Gap(a.x, a.width, b.x, b.width), gy = Gap(a.y, a.height, b.y, b.height);
  return std::sqrt(gx * gx + gy * gy);
}

// Rounds towards negative infinity, where plain division would round towards zero. With a tile of
// 32, pixel -1 falls in cell -1 and not in cell 0.
int32_t FloorDiv(int32_t a, int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

void NodeOfAtom(const Value& atom, AStarNode* node, int* step) {
  int x, y, w, h;
  GetPixelBounds(atom, &x, &y, &w, &h, step);
  node->x = x, node->y = y, node->width = (uint16_t)w, node->height = (uint16_t)h;
}

// Tells whether the whole cell is closed to the mover, by a test that depends on the mover's type.
// A value that is no turf, such as a cell outside the map, blocks every mover.
bool CellBlocksMover(const Value& mover, const Value& turf) {
  if (turf.type != kValTurf) return true;
  switch (mover.type) {
  case kValObj: return !ObjCanEnterTurf(turf, mover.data, true);
  case kValMob: return MobGroupBlockTest(turf, mover.data, true) != 0;
  case kValTurf: return !TurfPassableForMob(turf, 0xFFFF, false);
  case kValImage: return false;
  default: return true;
  }
}

void AddObstacle(NodeSet* obstacles, const AStarNode& box) {
  if (!obstacles->Find(box.x, box.y, box.width, box.height)) obstacles->Add(box);
}

}  // namespace

bool BoxesOverlap(const AStarNode& a, const AStarNode& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Diagonals move by the full length on both axes; y grows to the north.
void MoveBox(AStarNode* box, uint8_t dir, int32_t length) {
  if (dir & EAST) box->x += length;
  if (dir & WEST) box->x -= length;
  if (dir & NORTH) box->y += length;
  if (dir & SOUTH) box->y -= length;
}

// How far the moved box c reaches into b, measured back along dir. For a diagonal the smaller of
// the two depths is taken, since undoing the overlap on one axis is enough to separate the boxes.
uint16_t StepPenetration(const AStarNode& c, const AStarNode& b, uint8_t dir) {
  int32_t h = INT32_MAX, v = INT32_MAX;
  if (dir & EAST) h = (c.x + c.width) - b.x;
  if (dir & WEST) h = (b.x + b.width) - c.x;
  if (dir & NORTH) v = (c.y + c.height) - b.y;
  if (dir & SOUTH) v = (b.y + b.height) - c.y;
  int32_t p = h < v ? h : v;
  if (p == INT32_MAX) p = 0;
  uint16_t u = (uint16_t)p;
  return u == 0xFFFF ? 1 : u;
}

// Adds to obstacles whatever blocks the mover in the cells that box covers. The box is used as
// scratch and ends up holding a cell's bounds, so callers pass a copy. With a visited set each
// cell is examined once per search, so its atoms are not tested again for later positions.
void PathNeighbours(const Value& mover, AStarNode* box, NodeSet* visited, NodeSet* obstacles) {
  int mx, my, mz;
  if (!TurfCoords(GetContainingTurf(mover), &mx, &my, &mz) || mz < 0) return;
  const int32_t W = TileWidth(), H = TileHeight();
  assert(W >= 1 && H >= 1);
  // The last covered pixel is x + width - 1, so a box of 32 at x 0 stays in column 0 and does not
  // touch column 1.
  int32_t c0 = FloorDiv(box->x, W), c1 = FloorDiv(box->x + box->width - 1, W);
  int32_t r0 = FloorDiv(box->y, H), r1 = FloorDiv(box->y + box->height - 1, H);
  box->width = (uint16_t)W, box->height = (uint16_t)H;
  for (int32_t r = r0; r <= r1; ++r)
    for (int32_t c = c0; c <= c1; ++c) {
      box->x = c * W, box->y = r * H;
      if (visited) {
        if (visited->Find(box->x, box->y, box->width, box->height)) continue;
        visited->Add(*box);
      }
      // The range check comes before the casts, which would otherwise wrap column -1 to 65535.
      Value turf = c >= 0 && r >= 0 && c < 65536 && r < 65536 ? TurfAt((uint16_t)c, (uint16_t)r, (uint16_t)mz)
                                                             : kNullValue;
      if (CellBlocksMover(mover, turf)) {
        AddObstacle(obstacles, *box);
        continue;
      }
      AtomIterState it;
      AtomIterInit(&it, turf.type, turf.data);
      Value atom;
      while (AtomIterNext(&it, &atom, 0xFFFFFFFF)) {
        // The mover must not block itself. Atoms without custom bounds add no box of their own
        // here.
        if (ValuesEqual(atom, mover) || !AtomHasCustomBounds(atom.type, atom.data)) continue;
        if (CanCross(mover, atom)) continue;
        AStarNode ob;
        int step;
        NodeOfAtom(atom, &ob, &step);
        AddObstacle(obstacles, ob);
      }
    }
}

// ---- the search ----

namespace {

int32_t TileSize() {
  uint16_t w = TileWidth(), h = TileHeight();
  return w > h ? w : h;
}

int32_t ViewDistance() {
  WorldResources* rs = WorldCtx() ? WorldCtx()->resources : nullptr;
  return rs ? rs->viewRadius : 5;
}

// Follows the parents back from node to the position whose parent is the start, and returns the
// direction of that first step. If the start is (0, 0) and that position is (8, -8), the result is
// EAST | SOUTH. Returns 0 when node is the start itself or a parent is not in the closed set. The
// lookup can use the node's own size because all positions of a search share the mover's size.
uint8_t TraceBack(NodeSet& closed, const AStarNode* node, int32_t startX, int32_t startY) {
  // Bounded by the closed set's size: a chain longer than it is broken.
  for (int32_t hops = 0; hops <= closed.count; ++hops) {
    if (node->x == startX && node->y == startY) return 0;
    if (node->parentX == startX && node->parentY == startY) {
      uint8_t d = 0;
      if (node->x < startX) d |= WEST;
      else if (node->x > startX) d |= EAST;
      if (node->y < startY) d |= SOUTH;
      else if (node->y > startY) d |= NORTH;
      return d;
    }
    node = closed.Find(node->parentX, node->parentY, node->width, node->height);
    if (!node) return 0;
  }
  return 0;
}

// Marks the shared sets as in use for one search and empties them on every way out, early returns
// included. The assert catches a second search started on the same sets while the first still
// runs.
struct ActiveSearch {
  PathSets* sets;
  explicit ActiveSearch(PathSets* s) : sets(s) {
    assert(!sets->active);
    sets->active = true;
    sets->visited.Clear(), sets->obstacles.Clear(), sets->open.Clear(), sets->closed.Clear();
  }
  ~ActiveSearch() {
    sets->visited.Clear(), sets->obstacles.Clear(), sets->open.Clear(), sets->closed.Clear();
    sets->active = false;
  }
};

}  // namespace

// Returns the direction of the first step towards target, or 0 when there is no step to take: the
// two are on different levels, already close enough, too far apart, or no way on was found.
uint8_t FindPathStep(WalkerTable* table, const Value& mover, const Value& target, int16_t minimum, uint16_t stepSize) {
  int x1, y1, z1, x2, y2, z2;
  if (!TurfCoords(GetContainingTurf(mover), &x1, &y1, &z1) || !TurfCoords(GetContainingTurf(target), &x2, &y2, &z2) ||
      z1 != z2)
    return 0;
  const int64_t minPixels = (int64_t)minimum * TileSize();
  AStarNode start, goal;
  int step, goalStep;
  NodeOfAtom(mover, &start, &step);
  NodeOfAtom(target, &goal, &goalStep);
  if (stepSize == 0) stepSize = (uint16_t)step;
  int64_t distance = BoxDistance(start, goal);
  // An overlap counts as -1, so a minimum of 0 is met only by overlapping boxes, while a minimum
  // of 1 is met by any gap smaller than one tile.
  if (distance < minPixels) return 0;
  // With a view radius of 5 the limit is 9 tiles, or 288 pixels when a tile is 32 wide.
  if (distance > (int64_t)(int16_t)(2 * ViewDistance() - 1) * TileWidth()) return 0;
  if (stepSize == 0) return 0;

  PathSets* sets = WalkerPathSets(table);
  ActiveSearch guard(sets);
  NodeSet &visited = sets->visited, &obstacles = sets->obstacles, &open = sets->open, &closed = sets->closed;
  {
    AStarNode probe = start;
    PathNeighbours(mover, &probe, &visited, &obstacles);
  }
  // Drops obstacles the mover already stands in, which would otherwise hold it in place. Running
  // from the end is safe because RemoveAt moves a node already checked into the hole.
  for (int32_t i = obstacles.count; i-- > 0;)
    if (BoxesOverlap(*obstacles.nodes[i], start)) obstacles.RemoveAt(i);
  start.cost = 0;
  start.estimate = BoxEstimate(start, goal);
  // The start is its own parent, which ends the chain.
  start.parentX = start.x, start.parentY = start.y;
  open.HeapAdd(start);

  uint8_t preferred = 0;
  if (goal.x >= start.x + start.width) preferred |= EAST;
  else if (goal.x + goal.width <= start.x) preferred |= WEST;
  if (goal.y >= start.y + start.height) preferred |= NORTH;
  else if (goal.y + goal.height <= start.y) preferred |= SOUTH;
  OrderDirectionsFrom(table, preferred);
  uint8_t order[8];
  // The order is copied because the array in the table is shared and rewritten by each call of
  // OrderDirectionsFrom.
  for (int i = 0; i < 8; ++i) order[i] = table->directionOrder[i];

  while (open.count > 0) {
    // A copy is needed, as the removal below takes the node out of its bag.
    AStarNode current = *open.nodes[0];
    if (BoxDistance(current, goal) < minPixels) return TraceBack(closed, &current, start.x, start.y);
    open.HeapRemoveAt(0);
    closed.HeapAdd(current);
    // Ends the search at 1000 closed positions; a position that is reopened leaves the closed set
    // and gives its place back.
    if (closed.count > 999) break;
    for (uint8_t dir : order) {
      int32_t length = stepSize;
      // Tries the full step first and then shorter ones, until a candidate fits, is already known
      // or has no length left.
      while (length > 0) {
        AStarNode cand = current;
        MoveBox(&cand, dir, length);
        // The cost is the step length in pixels, the same for a diagonal as for a straight step.
        cand.cost = current.cost + (uint32_t)length;
        cand.parentX = current.x, cand.parentY = current.y;
        if (AStarNode* old = closed.Find(cand.x, cand.y, cand.width, cand.height)) {
          // A cheaper way to a closed position puts it back in the open set, so that its
          // neighbours are reached again at the lower cost. The estimate depends on the box alone
          // and is carried over, before old is removed.
          if (cand.cost < old->cost) {
            cand.estimate = old->estimate;
            closed.HeapRemoveAt(old->position);
            open.HeapAdd(cand);
          }
          break;
        }
        if (AStarNode* old = open.Find(cand.x, cand.y, cand.width, cand.height)) {
          if (cand.cost < old->cost) {
            cand.estimate = old->estimate;
            open.HeapRemoveAt(old->position);
            open.HeapAdd(cand);
          }
          break;
        }
        // Cells are scanned for the full step only; shortened retries use the obstacles already
        // gathered.
        if (length == stepSize) {
          AStarNode probe = cand;
          PathNeighbours(mover, &probe, &visited, &obstacles);
        }
        uint16_t pen = 0;
        for (int32_t i = 0; i < obstacles.count; ++i) {
          const AStarNode& ob = *obstacles.nodes[i];
          if (!BoxesOverlap(ob, cand)) continue;
          if ((pen = StepPenetration(cand, ob, dir)) != 0) break;
        }
        if (pen) {
          // A mover 32 wide at x 0 steps east by 8 towards an obstacle at x 36: its right edge
          // reaches 40, the penetration is 4, and the retry with length 4 ends flush against the
          // obstacle. The shorter candidate is a new position, so it goes through the lookups
          // again.
          length = length > pen ? length - pen : 0;
          continue;
        }
        cand.estimate = BoxEstimate(cand, goal);
        open.HeapAdd(cand);
        break;
      }
    }
  }
  if (closed.count == 0) return 0;
  const AStarNode* best = closed.nodes[0];
  // The closed heap is ordered by cost plus estimate, so its top need not be the closest position
  // and all of them are compared. If the start itself is the closest, TraceBack gives 0 and no
  // step is made.
  for (int32_t i = 1; i < closed.count; ++i)
    if (closed.nodes[i]->estimate < best->estimate) best = closed.nodes[i];
  AStarNode chosen = *best;
  return TraceBack(closed, &chosen, start.x, start.y);
}

// ---- step_to and get_step_to ----

bool StepTo(const Value& mover, const Value& target, uint16_t minimum, uint16_t stepSize) {
  if (MovementHook) return MovementHook(MovementCall{"StepTo", mover, target, {minimum, stepSize, 0, 0}, 2});
  WalkerTable* table = WorldWalkers();
  Value turf = GetContainingTurf(mover);
  if (AtomHasCustomBounds(mover.type, mover.data)) {
    uint8_t dir = FindPathStep(table, mover, target, (int16_t)minimum, stepSize);
    if (!dir) return false;
    if (minimum == 0) SetAtomDir(mover, dir);
    return StepMoverOk(mover, mover, turf, dir, stepSize);
  }
  Value targetTurf = GetContainingTurf(target);
  uint8_t dir = FindPathStep(table, mover, targetTurf, (int16_t)minimum, 0);
  Value dest = dir ? GetStep(turf, dir) : kNullValue;
  if (dest.type != kValTurf) {
    // With no turf to step to, a mover asked to come all the way still turns to face the target,
    // but the call reports failure.
    if (minimum == 0) {
      uint8_t face = GetDir(turf, targetTurf);
      if (face && turf.type == kValTurf && targetTurf.type == kValTurf) SetAtomDir(mover, face);
    }
    return false;
  }
  if (ValuesEqual(dest, turf)) return false;
  return StepMoverOk(mover, mover, dest, GetDir(turf, dest), 0);
}

// Answers with the turf next to the atom's own in the direction found, or null, and moves nothing.
Value GetStepTo(const Value& atom, const Value& target, uint16_t minimum, uint16_t stepSize) {
  uint8_t dir = FindPathStep(WorldWalkers(), atom, target, (int16_t)minimum, stepSize);
  return dir ? GetStep(GetContainingTurf(atom), dir) : kNullValue;
}
