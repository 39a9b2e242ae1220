// Walkers under a hand-driven tick (CountDownSleepers, no real time) on small ASCII maps: modes,
// lags and their restart rule, movers whose Move deletes or re-walks them, the pass cut short on
// a late server, and the erasure scan over the table.
#include <gtest/gtest.h>

#include <memory>

#include "libvorn/server/builtins/directions.h"
#include "libvorn/server/builtins/movement.h"
#include "libvorn/server/builtins/walkers.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/interp/sleepqueue.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/world/deletion.h"
#include "libvorn/utils/timelib.h"
#include "tests/server/builtins/mapworld.h"

using namespace vorntest;

namespace {

class WalkerTest : public ::testing::Test {
protected:
  ~WalkerTest() override {
    ResetWalkerTable(WorldWalkers());
    SleepRunnerIsLate = TimerTable::IsLate;
    MovementHook = nullptr;
    ScheduleTick(-1);
  }
  // A map whose movers' Move is the built-in one; before runs first (it may end the move).
  void Map(const std::vector<std::string>& rows) {
    w.reset();
    w = std::make_unique<MapWorld>(rows);
    w->world.procs.byName[kPredefMove] = [this](const ProcHooks::Call& c) {
      ++moves;
      if (beforeMove && !beforeMove(c)) return kNullValue;
      int16_t sx = c.args.size() > 2 ? (int16_t)ValueNumber(c.args[2]) : 0;
      int16_t sy = c.args.size() > 3 ? (int16_t)ValueNumber(c.args[3]) : 0;
      return MoveProc(c.usr, c.src, c.args[0], c.args.size() > 1 ? (uint8_t)ValueNumber(c.args[1]) : 0, sx, sy);
    };
  }
  std::string At(const Value& m) { return w->Label(GetLoc(m)); }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) CountDownSleepers(1);
  }

  std::unique_ptr<MapWorld> w;
  std::function<bool(const ProcHooks::Call&)> beforeMove;
  int moves = 0;
};

TEST_F(WalkerTest, WalkInADirectionStepsEveryLagAndStopsWithDirectionZero) {
  Map({"......"});
  Value m = w->Mob(0, 0);
  WalkInDir(m, EAST, 2, 0);
  ASSERT_NE(nullptr, FindWalker(WorldWalkers(), m));
  Ticks(1);
  EXPECT_EQ("t0,0", At(m));
  Ticks(1);
  EXPECT_EQ("t1,0", At(m));
  Ticks(2);
  EXPECT_EQ("t2,0", At(m));
  WalkInDir(m, 0, 2, 0);
  EXPECT_EQ(nullptr, FindWalker(WorldWalkers(), m));
  Ticks(4);
  EXPECT_EQ("t2,0", At(m));
  // Things that cannot walk are ignored.
  for (Value v : {MapWorld::Turf(1, 0), MakeFloatValue(3), kNullValue}) WalkInDir(v, EAST, 1, 0);
  EXPECT_EQ(0u, WorldWalkers()->walkers.count);
}

TEST_F(WalkerTest, LagZeroStepsEveryTickAndAFailedStepKeepsTheWalk) {
  Map({"...#"});
  Value m = w->Mob(0, 0);
  WalkInDir(m, EAST, 0, 0);
  EXPECT_EQ(1, FindWalker(WorldWalkers(), m)->lag);
  Ticks(1);
  EXPECT_EQ("t1,0", At(m));
  Ticks(1);
  EXPECT_EQ("t2,0", At(m));
  Ticks(3);   // against the wall
  EXPECT_EQ("t2,0", At(m));
  EXPECT_NE(nullptr, FindWalker(WorldWalkers(), m));
  // Off the map's edge no Move is called at all.
  WalkInDir(m, NORTH, 1, 0);
  int before = moves;
  Ticks(2);
  EXPECT_EQ(before, moves);
}

TEST_F(WalkerTest, ANonAtomTargetEndsTheWalkAtItsFirstStep) {
  Map({"...."});
  Value m = w->Mob(0, 0);
  for (int mode = 1; mode <= 3; ++mode) {
    SCOPED_TRACE(mode);
    if (mode == 1) WalkTo(m, MakeFloatValue(7), 0, 1, 0);
    if (mode == 2) WalkAway(m, MakeValue(0, kValText), 3, 1, 0);
    if (mode == 3) WalkTowards(m, kNullValue, 1, 0);
    Walker* walker = FindWalker(WorldWalkers(), m);
    ASSERT_NE(nullptr, walker);
    EXPECT_EQ(kValNull, walker->target.type);
    Ticks(1);
    EXPECT_EQ(nullptr, FindWalker(WorldWalkers(), m));
    EXPECT_EQ(0, moves);
  }
}

TEST_F(WalkerTest, WalkTowardsFollowsTheTarget) {
  Map({".....", ".....", "....."});
  Value m = w->Mob(0, 0), t = w->Obj(4, 2);
  WalkTowards(m, t, 1, 0);
  Ticks(2);
  EXPECT_EQ("t2,2", At(m));
  Ticks(2);
  EXPECT_EQ("t4,2", At(m));
}

// Restarting a walk: the next step falls one new lag after the last step, or a full new lag
// later when that much time has passed; step size 0 keeps the old step size.
TEST_F(WalkerTest, ARestartKeepsTheTimeSinceTheLastStep) {
  struct Case {
    int oldLag, ticksAfterStep, newLag, expectCountdown;
  } cases[] = {
      {2, 1, 5, 4},   // one tick since the step: four more
      {5, 3, 2, 2},   // three ticks passed, more than the new lag: a full new lag
      {4, 0, 4, 4},
  };
  Map({"........"});
  for (const Case& c : cases) {
    Value m = w->Mob(0, 0);
    WalkInDir(m, EAST, (uint16_t)c.oldLag, 7);
    Walker* walker = FindWalker(WorldWalkers(), m);
    walker->countdown = c.oldLag - c.ticksAfterStep;
    WalkInDir(m, WEST, (uint16_t)c.newLag, 0);
    walker = FindWalker(WorldWalkers(), m);
    EXPECT_EQ(c.expectCountdown, walker->countdown) << c.oldLag << " " << c.newLag;
    EXPECT_EQ(7, walker->stepSize);
    EXPECT_EQ(WEST, walker->distance);
    StopWalking(WorldWalkers(), m);
  }
}

TEST_F(WalkerTest, AMoveThatDeletesTheMoverRemovesItsWalker) {
  Map({"....", "...."});
  Value a = w->Mob(0, 0), b = w->Mob(0, 1);
  beforeMove = [&](const ProcHooks::Call& c) {
    if (c.src.data == a.data) {
      DelMob(a.data);
      return false;
    }
    return true;
  };
  WalkInDir(a, EAST, 1, 0);
  WalkInDir(b, EAST, 1, 0);
  Ticks(1);
  EXPECT_EQ(nullptr, FindWalker(WorldWalkers(), a));
  EXPECT_EQ("t1,1", At(b));
  EXPECT_EQ(-1, WorldWalkers()->currentSlot);
  Ticks(1);
  EXPECT_EQ("t2,1", At(b));
}

TEST_F(WalkerTest, AMoveThatRestartsTheWalkKeepsItsCountdown) {
  Map({"......"});
  Value m = w->Mob(2, 0);
  beforeMove = [&](const ProcHooks::Call&) {
    beforeMove = nullptr;
    WalkInDir(m, WEST, 3, 0);
    return true;
  };
  WalkInDir(m, EAST, 1, 0);
  Ticks(1);
  EXPECT_EQ("t3,0", At(m));
  Walker* walker = FindWalker(WorldWalkers(), m);
  ASSERT_NE(nullptr, walker);
  EXPECT_EQ(WEST, walker->distance);
  EXPECT_EQ(2, walker->countdown);   // the restart's countdown (lag 3 − 1 since the last step)
  Ticks(2);
  EXPECT_EQ("t2,0", At(m));
}

TEST_F(WalkerTest, RandomWalkPassesItsFailureFlag) {
  Map({"...."});
  Value m = w->Mob(1, 0);
  WalkRand(m, 1, 0);
  std::vector<uint32_t> flags;
  std::vector<bool> answers = {false, true, true, false};
  // The recorder stands in for the random step and answers its success.
  static std::vector<uint32_t>* seen;
  static bool answer;
  seen = &flags;
  MovementHook = [](const MovementCall& call) {
    if (call.routine == std::string("StepRand")) seen->push_back(call.numbers[0]);
    return answer;
  };
  for (bool a : answers) {
    answer = a;
    Ticks(1);
  }
  // 1 at the start, then 1 after a failure and 0 after a success.
  EXPECT_EQ(std::vector<uint32_t>({1, 1, 0, 0}), flags);
  EXPECT_TRUE(ValuesEqual(MakeFloatValue(1), FindWalker(WorldWalkers(), m)->target));
}

TEST_F(WalkerTest, ALateServerFinishesThePassFromTheZeroTickTimer) {
  Map({std::string(30, '.'), std::string(30, '.'), std::string(30, '.'), std::string(30, '.'),
       std::string(30, '.')});
  std::vector<Value> movers;
  for (int i = 0; i < 150; ++i) {
    movers.push_back(w->Obj(i % 30, i / 30));
    WalkInDir(movers.back(), kDirUp, 1, 0);   // no level above: every step fails, Move is not called
  }
  int stepped = 0;
  SleepRunnerIsLate = [] { return true; };
  CountDownSleepers(1);
  for (const Value& v : movers) stepped += FindWalker(WorldWalkers(), v)->countdown > 0;
  EXPECT_EQ(100, stepped);
  EXPECT_EQ(0, WorldWalkers()->minimum);
  EXPECT_TRUE(ZeroTickTimerArmed());
  SleepRunnerIsLate = [] { return false; };
  RunSleepingProcs();   // what the zero-tick timer runs
  stepped = 0;
  for (const Value& v : movers) stepped += FindWalker(WorldWalkers(), v)->countdown > 0;
  EXPECT_EQ(150, stepped);
  EXPECT_EQ(1, WorldWalkers()->minimum);
  EXPECT_FALSE(ZeroTickTimerArmed());
}

std::vector<Value>* Visited = nullptr;
void Visit(Value* v) { Visited->push_back(*v); }

TEST_F(WalkerTest, TheErasureScanSeesMoversAndTargets) {
  Map({"...."});
  Value m = w->Mob(0, 0), t = w->Obj(3, 0);
  WalkTo(m, t, 0, 1, 0);
  std::vector<Value> seen;
  Visited = &seen;
  CurrentValueVisitor = Visit;
  ScanWalkerRefs(WorldWalkers());
  CurrentValueVisitor = nullptr;
  Visited = nullptr;
  ASSERT_EQ(2u, seen.size());
  EXPECT_TRUE(ValuesEqual(m, seen[0]));
  EXPECT_TRUE(ValuesEqual(t, seen[1]));
}

}  // namespace
