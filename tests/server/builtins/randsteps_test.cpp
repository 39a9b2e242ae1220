// Away and random steps on ASCII maps under seeded draws: fleeing, the maximum distance, a mover
// that can only go towards its target, the random step's straight heading and its liking for
// cells against a wall.
#include <gtest/gtest.h>

#include <memory>

#include "libvorn/server/builtins/directions.h"
#include "libvorn/server/builtins/movement.h"
#include "libvorn/server/builtins/randsteps.h"
#include "libvorn/server/builtins/walkers.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/utils/posixlayer.h"
#include "tests/server/builtins/mapworld.h"

using namespace vorntest;

namespace {

class RandStepTest : public ::testing::Test {
protected:
  ~RandStepTest() override {
    ResetWalkerTable(WorldWalkers());
    ScheduleTick(-1);
  }
  void Map(const std::vector<std::string>& rows) {
    w.reset();
    w = std::make_unique<MapWorld>(rows);
    w->world.procs.byName[kPredefMove] = [](const ProcHooks::Call& c) {
      return MoveProc(c.usr, c.src, c.args[0], c.args.size() > 1 ? (uint8_t)ValueNumber(c.args[1]) : 0, 0, 0);
    };
  }
  std::string At(const Value& m) { return w->Label(GetLoc(m)); }
  std::unique_ptr<MapWorld> w;
};

TEST_F(RandStepTest, StepAwayFleesWithinTheMaximum) {
  Map({"......"});
  Value m = w->Mob(2, 0), t = w->Obj(1, 0);
  SeedRandom(4);
  EXPECT_FALSE(StepAway(m, t, 0, 0));   // one tile away, maximum 0
  EXPECT_TRUE(StepAway(m, t, 3, 0));
  EXPECT_EQ("t3,0", At(m));
  EXPECT_TRUE(StepAway(m, t, 3, 0));
  EXPECT_EQ("t4,0", At(m));
  EXPECT_FALSE(StepAway(m, t, 2, 0));   // three tiles now
  EXPECT_EQ("t4,0", At(m));
  EXPECT_TRUE(ValuesEqual(MapWorld::Turf(5, 0), GetStepAway(m, t, 5, 0)));
}

TEST_F(RandStepTest, ACorneredMoverGoesTowardsItsTargetAndASharedTurfFleesAnywhere) {
  Map({"..#"});
  Value m = w->Mob(1, 0), t = w->Obj(0, 0);
  SeedRandom(9);
  EXPECT_TRUE(StepAway(m, t, 5, 0));
  EXPECT_EQ("t0,0", At(m));
  Map({"...", "...", "..."});
  Value a = w->Mob(1, 1), b = w->Obj(1, 1);
  for (int seed = 0; seed < 8; ++seed) {
    SeedRandom(seed);
    Value next = GetStepAway(a, b, 5, 0);
    EXPECT_EQ(kValTurf, next.type);
    EXPECT_FALSE(ValuesEqual(next, MapWorld::Turf(1, 1)));
  }
  // A mover boxed in on every side gets nothing.
  Map({"###", "#.#", "###"});
  Value boxed = w->Mob(1, 1), from = w->Obj(1, 1);
  EXPECT_EQ(kValNull, GetStepAway(boxed, from, 5, 0).type);
  EXPECT_EQ(kValNull, GetStepRand(boxed, 0, 0).type);
}

// In the open the random step keeps the heading about seven times in eight.
TEST_F(RandStepTest, RandomStepsMostlyKeepTheirHeading) {
  Map({".....", ".....", ".....", ".....", "....."});
  Value m = w->Mob(2, 2);
  int straight = 0, back = 0;
  const int runs = 2000;
  for (int seed = 0; seed < runs; ++seed) {
    SeedRandom(seed);
    GetMob(m.data)->dir = EAST;
    Value next = GetStepRand(m, 0, 0);
    straight += ValuesEqual(next, MapWorld::Turf(3, 2));
    back += ValuesEqual(next, MapWorld::Turf(1, 2));
  }
  EXPECT_GT(straight, runs * 78 / 100);
  EXPECT_LT(straight, runs * 96 / 100);
  EXPECT_LT(back, runs * 3 / 100);
}

// With a wall to the north, the cell north-east (against the wall) wins over the open cell ahead.
TEST_F(RandStepTest, RandomStepsPreferCellsAgainstAWall) {
  Map({"..#..", ".....", "....."});
  Value m = w->Mob(2, 1);
  int alongWall = 0, straight = 0;
  const int runs = 1000;
  for (int seed = 0; seed < runs; ++seed) {
    SeedRandom(seed);
    GetMob(m.data)->dir = EAST;
    Value next = GetStepRand(m, 0, 0);
    alongWall += ValuesEqual(next, MapWorld::Turf(3, 2)) || ValuesEqual(next, MapWorld::Turf(1, 2));
    straight += ValuesEqual(next, MapWorld::Turf(3, 1));
  }
  EXPECT_GT(alongWall, runs * 70 / 100);
  EXPECT_LT(straight, runs * 25 / 100);
}

TEST_F(RandStepTest, AMoverOffTheMapHasNoRandomStep) {
  Map({"..."});
  Value m = w->Mob(-1, 0);
  EXPECT_FALSE(StepRand(m, 0, 0));
  EXPECT_FALSE(StepRand(m, 1, 0));
}

}  // namespace
