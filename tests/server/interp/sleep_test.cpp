// Sleep, spawn and delayed calls on the sleep queue under a hand-driven tick.
#include <gtest/gtest.h>

#include "libvorn/builder/compilestate.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/interp/calls.h"
#include "libvorn/server/interp/sleepqueue.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/server/world/typequeries.h"
#include "tests/testlib/interpworld.h"
#include "tests/testlib/pumploop.h"
#include "libvorn/server/builtins/walkers.h"
#include "libvorn/utils/timelib.h"

#include <algorithm>
#include <climits>

namespace {

// Puts small assembled procs to sleep on the queue and moves time on by hand, so the order and the
// tick of each wake-up can be checked exactly. Procs report by calling note, which is a hook that
// appends its argument to the vector seen. CountDownSleepers passes a given number of ticks and
// runs what is due, and NextScheduledTicks tells how long the loop may wait. The later tests use
// RunSleepingProcs and the zero-tick timer instead. The sleep queue, the world version and the
// lateness check are global, so tests that change them put them back.
Value Num(float f) { return MakeFloatValue(f); }

class SleepTest : public ::testing::Test {
protected:
  SleepTest() {
    note = (uint16_t)AddString("note");
    world.procs.byName[note] = [this](const ProcHooks::Call& call) {
      // A call without an argument is recorded as -1, so it cannot be taken for one of the numbers
      // the tests use.
      seen.push_back(call.args.empty() ? -1.0f : ValueNumber(call.args[0]));
      return kNullValue;
    };
  }
  // Pushes the number k and calls note(k) as a statement.
  QzAsm& Note(QzAsm& a, uint16_t k) {
    return a.Op("push_number", {k}).Op("call_stmt", {qzref::kCallProc, note, 1, 81});
  }
  // A proc that sleeps delay tenths (at the default tick lag: ticks), then notes k.
  uint16_t Sleeper(float delay, uint16_t k) {
    QzAsm a;
    // Nothing is noted before the sleep, so a number in seen means that the proc has woken up.
    a.Constant(Num(delay)).Op("sleep");
    Note(a, k).Op("end");
    return InstallProc(a.Code());
  }

  InterpWorld world;
  uint16_t note;
  std::vector<float> seen;
};

TEST_F(SleepTest, DueRunsGoInOrderOfDueTickThenArrival) {
  for (auto [delay, k] : {std::pair{2.0f, 1}, {2.0f, 2}, {1.0f, 3}, {0.0f, 4}})
    DecRefCount(world.Run(Sleeper(delay, (uint16_t)k)));
  EXPECT_TRUE(seen.empty());
  ASSERT_EQ(4u, SleepQueueSize());
  EXPECT_EQ(1, NextScheduledTicks());
  // No tick passes here, yet runs with a delay of 0 are due and go now. The next two ticks bring
  // 3, and then 1 and 2 in the order they were queued.
  CountDownSleepers(0);
  EXPECT_EQ(std::vector<float>({4}), seen);
  CountDownSleepers(1);
  EXPECT_EQ(std::vector<float>({4, 3}), seen);
  CountDownSleepers(1);
  EXPECT_EQ(std::vector<float>({4, 3, 1, 2}), seen);
  EXPECT_EQ(0, NextScheduledTicks());
  EXPECT_EQ("", world.TakeLog());
}

// Ticks 4096 apart (and 2^31) share a slot of the queue's look-up; each tick still keeps its
// runs in arrival order and never runs another tick's.
TEST_F(SleepTest, TicksSharingASlotKeepTheirOrder) {
  for (auto [delay, k] : {std::pair{1.0f, 1}, {4097.0f, 2}, {1.0f, 3}, {4097.0f, 4}, {2147483648.0f, 5}, {1.0f, 6}})
    DecRefCount(world.Run(Sleeper(delay, (uint16_t)k)));
  CountDownSleepers(1);
  EXPECT_EQ(std::vector<float>({1, 3, 6}), seen);
  // One of the 4097 ticks has passed, which leaves 4096. After 4095 more there is still one to go,
  // so nothing may run yet even though the slot is the same.
  EXPECT_EQ(4096, NextScheduledTicks());
  CountDownSleepers(4095);
  EXPECT_EQ(std::vector<float>({1, 3, 6}), seen);
  CountDownSleepers(1);
  EXPECT_EQ(std::vector<float>({1, 3, 6, 2, 4}), seen);
  EXPECT_EQ(1u, SleepQueueSize());
  // In all 1 + 4095 + 1 = 4097 ticks have passed, and only the longest sleep is left.
  EXPECT_EQ(2147483648 - 4097, NextScheduledTicks());
}

TEST_F(SleepTest, AHugeDelayIsNeverDueAndNegativeSleepGoesOn) {
  // This delay is one more than a signed 32-bit number can hold. It must neither wrap to a
  // negative delay, which would run at once, nor stop counting down.
  DecRefCount(world.Run(Sleeper(2147483648.0f, 1)));
  CountDownSleepers(1000);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(1u, SleepQueueSize());
  EXPECT_EQ(2147483648 - 1000, NextScheduledTicks());
  // On time, a negative sleep does nothing.
  DecRefCount(world.Run(Sleeper(-1.0f, 2)));
  EXPECT_EQ(std::vector<float>({2}), seen);
}

// A walker's countdown brings the next tick forward, but only while a player is connected.
TEST_F(SleepTest, WalkersWantTicksOnlyWithPlayers) {
  WalkerTable* walkers = WorldWalkers();
  // The walker table outlives this test, so its minimum is kept and put back at the end.
  int32_t saved = walkers->minimum;
  walkers->minimum = 3;
  EXPECT_EQ(0, NextScheduledTicks());
  uint16_t c = world.links.Connect("watcher");
  world.links.GetLink(c)->isTelnet = 1;
  EXPECT_EQ(3, NextScheduledTicks());
  DecRefCount(world.Run(Sleeper(5.0f, 1)));
  // The sooner of the two wins: the walker's 3 ticks against the sleeper's 5.
  EXPECT_EQ(3, NextScheduledTicks());
  walkers->minimum = 0;
  // An answer of 0 means that nothing is scheduled, as above without a player, so a walker that is
  // already due is reported as 1.
  EXPECT_EQ(1, NextScheduledTicks());
  walkers->minimum = saved;
}

TEST_F(SleepTest, AZeroSleepQueuedWhileRunningWaitsForTheNextPass) {
  QzAsm a;
  a.Label("top");
  // The proc loops for good, and each pass queues it again with no delay. If a pass also ran what
  // was queued during it, CountDownSleepers would never return.
  Note(a, 1).Op("push_number", {0}).Op("sleep").Jump("jump", "top").Op("end");
  DecRefCount(world.Run(InstallProc(a.Code())));
  EXPECT_EQ(std::vector<float>({1}), seen);
  CountDownSleepers(0);
  EXPECT_EQ(std::vector<float>({1, 1}), seen);
  CountDownSleepers(0);
  EXPECT_EQ(3u, seen.size());
}

TEST_F(SleepTest, SpawnRunsACopyOfTheBlockAndGoesOnAtTheTarget) {
  struct Row {
    float delay;
    uint32_t version;
    // What has been noted after the call itself, after a pass with no tick, and after one tick. A
    // delay of -1 runs the block at once, ahead of the code after it. A delay of 0 runs it in the
    // first pass from version 318, but only with the tick at 317.
    std::vector<float> now, afterTurn, afterTick;
  } rows[] = {
      {-1.0f, kCompiledWorldVersion, {1, 2}, {1, 2}, {1, 2}},
      {0.0f, 318, {2}, {2, 1}, {2, 1}},
      {0.0f, 317, {2}, {2}, {2, 1}},
      {3.0f, kCompiledWorldVersion, {2}, {2}, {2}},
  };
  for (const Row& row : rows) {
    SetWorldFileVersion(row.version);
    seen.clear();
    QzAsm a;
    // The spawning proc jumps to the label, while the copy starts at the next instruction and
    // stops at the block's own end.
    a.Constant(Num(row.delay)).Jump("spawn", "after");
    Note(a, 1).Op("end");
    a.Label("after");
    Note(a, 2).Op("end");
    DecRefCount(world.Run(InstallProc(a.Code())));
    EXPECT_EQ(row.now, seen) << row.delay << " at " << row.version;
    CountDownSleepers(0);
    EXPECT_EQ(row.afterTurn, seen) << row.delay << " at " << row.version;
    CountDownSleepers(1);
    EXPECT_EQ(row.afterTick, seen) << row.delay << " at " << row.version;
    // The row with a delay of 3 still has its block queued here, and a leftover run would note its
    // number in another row.
    ReleaseSleepQueue();
  }
  SetWorldFileVersion(kCompiledWorldVersion);
  EXPECT_EQ("", world.TakeLog());
}

struct Collected {
  int calls = 0;
  float last = 0;
};
void Collect(Value r, void* data) {
  auto* c = (Collected*)data;
  // The count shows that the callback came once, and a result that is no number is kept as -1.
  ++c->calls;
  c->last = r.type == kValNumber ? ValueNumber(r) : -1.0f;
}

TEST_F(SleepTest, ACallbackFiresOnceWithTheResultAfterTheSleep) {
  QzAsm a;
  a.Op("push_number", {1}).Op("assign", {qzref::kDot}).Op("push_number", {1}).Op("sleep");
  a.Op("push_number", {9}).Op("assign", {qzref::kDot}).Op("end");
  uint16_t proc = InstallProc(a.Code());
  Collected got;
  // The call answers the proc's result at the time it slept; the callback waits for the end.
  Value r = CallProcById(kNullValue, 0x02, proc, 0, kNullValue, nullptr, 0, Collect, &got);
  // The result was 1 when the proc went to sleep. The callback gets the 9 that is set after
  // waking.
  EXPECT_TRUE(ValuesEqual(Num(1), r));
  EXPECT_EQ(0, got.calls);
  CountDownSleepers(1);
  EXPECT_EQ(1, got.calls);
  EXPECT_EQ(9.0f, got.last);
  CountDownSleepers(1);
  EXPECT_EQ(1, got.calls);
}

TEST_F(SleepTest, DelayedCallsTakeAProcOrAPathTextElseBadProc) {
  QzAsm target;
  Note(target, 5).Op("end");
  uint16_t proc = InstallProc(target.Code(), AsmProc{"/proc/later", "later", 0, 0, 0});
  uint32_t path = ProcPathText(proc)[0] ? (uint32_t)AddString("/proc/later") : 0xFFFF;
  ASSERT_NE(0xFFFFu, path);
  struct Row {
    Value p;
    bool queued;
  } rows[] = {
      {Value{kValProc, {0, 0, 0}, proc}, true},
      {MakeValue(AddString("/proc/nowhere"), kValText), false},
      {Num(3), false},
  };
  for (const Row& row : rows) {
    seen.clear();
    IncRefCount(row.p);
    QzAsm a;
    // The value to call is pushed first, then the delay of 2 ticks; the 0 says that no arguments
    // follow.
    a.Constant(row.p).Op("push_number", {2}).Op("spawn_call", {0}).Op("end");
    DecRefCount(world.Run(InstallProc(a.Code())));
    EXPECT_EQ(row.queued ? 1u : 0u, SleepQueueSize());
    std::string log = world.TakeLog();
    // A good row must not log the error anywhere, while a bad one must start the log with it.
    EXPECT_EQ(row.queued ? std::string::npos : 0u, log.find("runtime error: bad proc\n")) << log;
    CountDownSleepers(2);
    EXPECT_EQ(row.queued ? std::vector<float>({5}) : std::vector<float>(), seen);
  }
}

}  // namespace

namespace {
// Takes the place of the clock check behind SleepRunnerIsLate, so the runner finds itself late
// after each proc whatever the real time is.
bool AlwaysLate() { return true; }
}  // namespace

TEST_F(SleepTest, ALateRunnerLeavesTheRestToTheZeroTickTimer) {
  for (uint16_t k : {1, 2, 3}) DecRefCount(world.Run(Sleeper(0, k)));
  EXPECT_TRUE(ZeroTickTimerArmed());
  SleepRunnerIsLate = AlwaysLate;
  RunSleepingProcs();
  // Even a late runner runs one proc per pass, so the queue keeps moving. The timer stays armed
  // for the two that are left.
  EXPECT_EQ(std::vector<float>({1}), seen);
  EXPECT_TRUE(ZeroTickTimerArmed());
  RunSleepingProcs();
  EXPECT_EQ(std::vector<float>({1, 2}), seen);
  // The hook is global, so the real check must be put back, here and again after the negative
  // sleep below.
  SleepRunnerIsLate = TimerTable::IsLate;
  RunSleepingProcs();
  EXPECT_EQ(std::vector<float>({1, 2, 3}), seen);
  EXPECT_FALSE(ZeroTickTimerArmed());
  // A negative sleep is taken only when late: then it is a sleep of no delay.
  SleepRunnerIsLate = AlwaysLate;
  DecRefCount(world.Run(Sleeper(-1.0f, 4)));
  EXPECT_EQ(1u, SleepQueueSize());
  SleepRunnerIsLate = TimerTable::IsLate;
  // The loop's next turn runs it: the timer makes the loop's wait zero.
  EXPECT_TRUE(PumpLoop(2000, [this] { return seen.size() == 4; }));
  EXPECT_FALSE(ZeroTickTimerArmed());
}

TEST_F(SleepTest, WalkersCountDownWithTheTick) {
  WalkerTable* table = WorldWalkers();
  for (int32_t countdown : {5, 2}) {
    Walker w;
    w.mover = MakeValue(world.NewObj(), kValObj);
    IncRefCount(w.mover);
    w.countdown = countdown;
    ASSERT_TRUE(table->walkers.Insert(&w));
  }
  CountDownSleepers(3);
  // The due walker stepped in the tick's pass: its countdown starts again at its lag.
  EXPECT_EQ(1, table->minimum);
  std::vector<int32_t> left;
  for (BagItem* i = table->walkers.First(); i; i = table->walkers.Next(i)) left.push_back(Walker::Of(i)->countdown);
  // Sorted because the order in which the bag gives its walkers is not part of the check.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(std::vector<int32_t>({1, 2}), left);
  EXPECT_FALSE(ZeroTickTimerArmed());
  ResetWalkerTable(table);
  EXPECT_EQ(0u, table->walkers.count);
  // An empty table has no countdown, and the largest int keeps it from ever being the next thing
  // due.
  EXPECT_EQ(INT_MAX, table->minimum);
  RunSleepingProcs();
  EXPECT_FALSE(ZeroTickTimerArmed());
}
