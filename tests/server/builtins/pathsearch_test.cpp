// The path search on ASCII maps under a seeded generator: steps onto and up to targets, the early
// outs, the best partial position behind a closed wall, facing without a path, the heap order of
// the node sets, and repeated step_to through random mazes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "libvorn/server/builtins/directions.h"
#include "libvorn/server/builtins/movement.h"
#include "libvorn/server/builtins/pathsearch.h"
#include "libvorn/server/builtins/walkers.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/world/deletion.h"
#include "libvorn/utils/posixlayer.h"
#include "tests/server/builtins/mapworld.h"

using namespace vorntest;

namespace {

class PathTest : public ::testing::Test {
protected:
  ~PathTest() override {
    ResetWalkerTable(WorldWalkers());
    ScheduleTick(-1);
  }
  void Map(const std::vector<std::string>& rows) {
    w.reset();
    w = std::make_unique<MapWorld>(rows);
    w->world.procs.byName[kPredefMove] = [](const ProcHooks::Call& c) {
      int16_t sx = c.args.size() > 2 ? (int16_t)ValueNumber(c.args[2]) : 0;
      int16_t sy = c.args.size() > 3 ? (int16_t)ValueNumber(c.args[3]) : 0;
      return MoveProc(c.usr, c.src, c.args[0], c.args.size() > 1 ? (uint8_t)ValueNumber(c.args[1]) : 0, sx, sy);
    };
  }
  std::string At(const Value& m) { return w->Label(GetLoc(m)); }
  std::unique_ptr<MapWorld> w;
};

TEST_F(PathTest, AGridMoverStepsOntoItsTargetOnlyWithMinimumZero) {
  Map({"...."});
  Value m = w->Mob(0, 0), t = w->Obj(1, 0);
  SeedRandom(1);
  EXPECT_FALSE(StepTo(m, t, 1, 0));   // already within one tile
  EXPECT_EQ("t0,0", At(m));
  EXPECT_TRUE(StepTo(m, t, 0, 0));
  EXPECT_EQ("t1,0", At(m));
  EXPECT_FALSE(StepTo(m, t, 0, 0));   // overlapping: close enough
}

TEST_F(PathTest, TheWayRoundAWall) {
  Map({"......",
       "..#...",
       "..#...",
       "..#..."});
  Value m = w->Mob(0, 0), t = w->Obj(4, 0);
  for (int seed = 0; seed < 5; ++seed) {
    SeedRandom(seed);
    PlaceAtom(m, MapWorld::Turf(0, 0));
    int steps = 0;
    while (!ValuesEqual(GetLoc(m), MapWorld::Turf(4, 0)) && steps < 20) steps += StepTo(m, t, 0, 0) ? 1 : 100;
    EXPECT_EQ("t4,0", At(m)) << seed;
    EXPECT_EQ(6, steps) << seed;   // diagonally up and over the wall and down again
  }
}

TEST_F(PathTest, EarlyOutsAndTheBestPartialStep) {
  Map({"..#.....",
       "..#.....",
       "..#....."});
  Value m = w->Mob(0, 1), t = w->Obj(5, 1);
  SeedRandom(3);
  // No way past the wall: the mover heads for the position closest to the target.
  EXPECT_EQ(EAST, FindPathStep(WorldWalkers(), m, t, 0, 0));
  EXPECT_EQ(0, FindPathStep(WorldWalkers(), m, kNullValue, 0, 0));
  Value off = w->Mob(-1, 0);
  EXPECT_EQ(0, FindPathStep(WorldWalkers(), off, t, 0, 0));
  // Farther than 2 × view − 1 tiles (gap x + gap y).
  Map({std::string(40, '.')});
  Value a = w->Mob(0, 0), far = w->Obj(39, 0);
  EXPECT_EQ(0, FindPathStep(WorldWalkers(), a, far, 0, 0));
  Value near = w->Obj(6, 0);
  EXPECT_EQ(EAST, FindPathStep(WorldWalkers(), a, near, 0, 0));
}

TEST_F(PathTest, WithoutAPathAGridMoverStillTurnsToItsTarget) {
  Map({"###...",
       "#.#...",
       "###..."});
  Value m = w->Mob(1, 1), t = w->Obj(4, 1);
  GetMob(m.data)->dir = SOUTH;
  SeedRandom(5);
  EXPECT_FALSE(StepTo(m, t, 0, 0));
  EXPECT_EQ(EAST, GetMob(m.data)->dir);
  EXPECT_EQ("t1,1", At(m));
  EXPECT_TRUE(GetStepTo(m, t, 0, 0).type == kValNull);
}

// Removing any node of a heap keeps its top the best node (the moved last node may have to go up).
TEST(NodeSetHeap, RemovalsKeepTheOrder) {
  SeedRandom(11);
  NodeSet set;
  std::vector<uint32_t> costs;
  for (int round = 0; round < 400; ++round) {
    if (set.count > 0 && RandomInt() % 3 == 0) {
      int32_t k = (int32_t)(RandomInt() % set.count);
      costs.erase(std::find(costs.begin(), costs.end(), set.nodes[k]->cost));
      set.HeapRemoveAt(k);
    } else {
      AStarNode n;
      n.x = round, n.cost = (uint32_t)(RandomInt() % 1000) * 1000 + (uint32_t)round;
      costs.push_back(n.cost);
      set.HeapAdd(n);
    }
    ASSERT_EQ((int32_t)costs.size(), set.count);
    if (set.count) {
      ASSERT_EQ(*std::min_element(costs.begin(), costs.end()), set.nodes[0]->cost) << round;
      for (int32_t i = 0; i < set.count; ++i) ASSERT_EQ(i, set.nodes[i]->position);
    }
  }
  set.Clear();
  EXPECT_EQ(0, set.count);
}

TEST(DirectionOrder, PairsAroundThePreferredDirection) {
  WalkerTable table;
  SeedRandom(2);
  for (int i = 0; i < 20; ++i) {
    OrderDirectionsFrom(&table, NORTH);
    const uint8_t* d = table.directionOrder;
    EXPECT_EQ(NORTH, d[0]);
    EXPECT_EQ(NORTHEAST | NORTHWEST, d[1] | d[2]);
    EXPECT_EQ(EAST | WEST, d[3] | d[4]);
    EXPECT_EQ(SOUTHEAST | SOUTHWEST, d[5] | d[6]);
    EXPECT_EQ(SOUTH, d[7]);
  }
  OrderDirectionsFrom(&table, 0);
  EXPECT_EQ(SOUTH, table.directionOrder[0]);
}

// Random mazes (a spanning tree carved on a grid of rooms): repeated step_to always arrives.
TEST_F(PathTest, RepeatedStepToCrossesRandomMazes) {
  for (int seed = 1; seed <= 6; ++seed) {
    SeedRandom(seed);
    const int n = 3, size = 2 * n + 1;   // within the distance cut corner to corner
    std::vector<std::string> rows(size, std::string(size, '#'));
    std::vector<bool> seen(n * n, false);
    std::vector<int> stack = {0};
    seen[0] = true;
    rows[1][1] = '.';
    while (!stack.empty()) {
      int c = stack.back(), cx = c % n, cy = c / n;
      std::vector<int> next;
      if (cx > 0 && !seen[c - 1]) next.push_back(c - 1);
      if (cx < n - 1 && !seen[c + 1]) next.push_back(c + 1);
      if (cy > 0 && !seen[c - n]) next.push_back(c - n);
      if (cy < n - 1 && !seen[c + n]) next.push_back(c + n);
      if (next.empty()) {
        stack.pop_back();
        continue;
      }
      int o = next[RandomInt() % next.size()], ox = o % n, oy = o / n;
      seen[o] = true;
      rows[1 + cy + oy][1 + cx + ox] = '.';
      rows[1 + 2 * oy][1 + 2 * ox] = '.';
      stack.push_back(o);
    }
    Map(rows);
    // Row 1 of the text is y = size - 2; the far corner room is at text (size-2, size-2): y = 1.
    Value m = w->Mob(1, size - 2), t = w->Obj(size - 2, 1);
    int steps = 0;
    while (!ValuesEqual(GetLoc(m), GetLoc(t)) && steps < 200) {
      ASSERT_TRUE(StepTo(m, t, 0, 0)) << "seed " << seed << " at " << At(m);
      ++steps;
    }
    EXPECT_TRUE(ValuesEqual(GetLoc(m), GetLoc(t))) << seed;
  }
}

}  // namespace

namespace {

TEST_F(PathTest, APixelMoverWalksUpToItsTarget) {
  Map({"......", "......"});
  Value m = w->Mob(0, 0, kDenseLook, 16, 16, 8), t = w->Obj(4, 1);
  SeedRandom(7);
  int steps = 0;
  while (FindPathStep(WorldWalkers(), m, t, 0, 0) && steps < 40) {
    ASSERT_TRUE(StepTo(m, t, 0, 0)) << steps;
    ++steps;
  }
  EXPECT_TRUE(AtomsOverlap(m, t));
  EXPECT_GT(steps, 10);   // in steps of 8 pixels, not tiles
  EXPECT_LT(steps, 40);
}

TEST_F(PathTest, DeletingAWalkTargetEndsTheWalk) {
  Map({"......"});
  Value m = w->Mob(0, 0), t = w->Obj(5, 0);
  WalkTo(m, t, 0, 1, 0);
  CountDownSleepers(1);
  EXPECT_EQ("t1,0", At(m));
  DelObj(t.data);
  Walker* walker = FindWalker(WorldWalkers(), m);
  ASSERT_NE(nullptr, walker);
  EXPECT_EQ(kValNull, walker->target.type);
  CountDownSleepers(1);
  EXPECT_EQ(nullptr, FindWalker(WorldWalkers(), m));
  EXPECT_EQ("t1,0", At(m));
}

}  // namespace
