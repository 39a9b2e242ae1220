// Loops over the world and its tables, counting and block loops, nested loops, and the movement
// instructions: the arguments the step and walk routines receive, turn, get_dist and get_dir.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/utils/worldrecord.h"
#include "libvorn/utils/worldrsc.h"
#include "tests/server/interp/compiled_testhelp.h"

namespace vorntest {
namespace {

// Runs small compiled procs in a test world and checks the order in which their loops visit things
// and the arguments their movement instructions pass on. The fixture points MovementHook at a
// logging function, so a step or walk leaves an entry in the log that a test compares afterwards.
// Procs that compute a number are checked through RunValue instead. The hook is a plain function,
// so it reaches the fixture's vector through the file-level pointer CallLog, which SetUp must set
// before a proc runs. Entries pile up within a test, so one that runs several loops clears the
// vector between them.
Value Num(float f) { return MakeFloatValue(f); }

// The count proc packs its loop into one number: 1 to 3 gives 1, then 1 * 10 + 2 = 12, then 123,
// so a missing, extra or swapped pass changes the result. The nested proc steps M after the inner
// loop, which shows that M is still the outer loop's mob by then.
const char* kLoopWorld = R"(proc/mobs()
	for (var/mob/M in world)
		step(M, 1)
proc/objs()
	for (var/obj/O in world)
		step(O, 2)
proc/nested()
	for (var/mob/M in world)
		for (var/obj/O in world)
			step(O, 4)
		step(M, 8)
proc/datums()
	for (var/datum/D in world)
		step(D, 1)
proc/count(a, b)
	. = 0
	for (var/i in a to b)
		. = . * 10 + i
proc/corners(a, b)
	. = 0
	for (var/T in block(a, b))
		step(T, 1)
proc/speeds(m, t)
	step(m, 1, -5)
	step_to(m, t, 70000, 3)
	step_away(m, t, 2, 65536)
	step_towards(m, t, 7)
	step_rand(m, 9)
	walk(m, 4, 2.5, 1)
	walk_to(m, t, 1, 3, 70000)
	walk_away(m, t, 0, 1, 2)
	walk_towards(m, t, -1, 5)
	walk_rand(m, 10, 6)
	walk(m, 0, 1)
	step_away(m, t, 0)
proc/stepping(m)
	. = 1
	step(m, 1)
	. = 2
proc/turned(d, a)
	. = turn(d, a)
proc/dist(a, b)
	. = get_dist(a, b)
proc/dir(a, b)
	. = get_dir(a, b)
)";

struct Logged {
  std::string routine;
  Value mover, target;
  // The call gives its numbers as a pointer and a count; they are copied here because the entry is
  // read after the call is over.
  std::vector<uint32_t> numbers;
};
std::vector<Logged>* CallLog = nullptr;

bool LogMovement(const MovementCall& call) {
  CallLog->push_back({call.routine, call.mover, call.target, std::vector<uint32_t>(call.numbers, call.numbers + call.count)});
  return true;
}

class IterationTest : public CompiledFixture {
protected:
  void SetUp() override {
    CompiledFixture::SetUp();
    CallLog = &calls;
    MovementHook = LogMovement;
  }
  // The hook goes first, because it writes through CallLog without a null check, and both go
  // before the base class takes the world down.
  void TearDown() override {
    MovementHook = nullptr;
    CallLog = nullptr;
    CompiledFixture::TearDown();
  }
  void Run(const char* proc, std::vector<Value> args = {}) { DecRefCount(world->Run(ProcAt(proc), std::move(args))); }
  Value RunValue(const char* proc, std::vector<Value> args) {
    Value r = world->Run(ProcAt(proc), std::move(args));
    // The reference is given up before the caller looks at the value. That works for a number,
    // which is held in the value itself; a text's id could already be freed.
    DecRefCount(r);   // numbers only
    return r;
  }
  // The movers of the logged calls as "code:id" words.
  std::string Movers() const {
    // The words keep call order with one space between them, and no calls at all give an empty
    // string.
    std::string out;
    for (const Logged& l : calls) out += (out.empty() ? "" : " ") + std::to_string(l.mover.type) + ":" + std::to_string(l.mover.data);
    return out;
  }
  std::vector<Logged> calls;
};

TEST_F(IterationTest, WorldLoopsGoByIdAndKeepTheOuterPosition) {
  Load(kLoopWorld);
  uint32_t m0 = world->NewMob(), o0 = world->NewObj(), m1 = world->NewMob(), o1 = world->NewObj();
  // The expected strings put the lower id first, so the test first makes sure that ids rise in
  // order of creation.
  ASSERT_LT(m0, m1);
  ASSERT_LT(o0, o1);
  auto ids = [](uint8_t code, uint32_t a, uint32_t b) {
    return std::to_string(code) + ":" + std::to_string(a) + " " + std::to_string(code) + ":" + std::to_string(b);
  };
  Run("/proc/mobs");
  EXPECT_EQ(ids(kValMob, m0, m1), Movers());
  calls.clear();
  Run("/proc/objs");
  EXPECT_EQ(ids(kValObj, o0, o1), Movers());
  calls.clear();
  Run("/proc/nested");
  std::string objs = ids(kValObj, o0, o1);
  // Both objects come before each mob. If the inner loop moved the outer one's position, the
  // second mob or its objects would be missing. The 3 is the type code of a mob, as Movers prints
  // it.
  EXPECT_EQ(objs + " 3:" + std::to_string(m0) + " " + objs + " 3:" + std::to_string(m1), Movers());
  calls.clear();
  // No order of creation is assumed for datums, so the smaller id is picked out for the first
  // place.
  uint32_t d0 = world->NewDatum(), d1 = world->NewDatum();
  Run("/proc/datums");
  EXPECT_EQ(ids(kValDatum, std::min(d0, d1), std::max(d0, d1)), Movers());
  EXPECT_EQ("", world->TakeLog());
}

TEST_F(IterationTest, CountingAndBlockLoops) {
  Load(kLoopWorld);
  EXPECT_TRUE(ValuesEqual(Num(123), RunValue("/proc/count", {Num(1), Num(3)})));
  // A start above the end runs the body zero times, so the 0 set before the loop comes back.
  EXPECT_TRUE(ValuesEqual(Num(0), RunValue("/proc/count", {Num(3), Num(1)})));
  // The corners are given high one first. The loop still starts at the low corner and lets x run
  // fastest: (2,4), (3,4), (2,5), (3,5).
  Run("/proc/corners", {TurfAt(3, 5, 0), TurfAt(2, 4, 0)});
  std::vector<Value> expect = {TurfAt(2, 4, 0), TurfAt(3, 4, 0), TurfAt(2, 5, 0), TurfAt(3, 5, 0)};
  ASSERT_EQ(expect.size(), calls.size()) << Movers();
  for (size_t i = 0; i < expect.size(); ++i) EXPECT_TRUE(ValuesEqual(expect[i], calls[i].mover)) << i;
}

TEST_F(IterationTest, StepAndWalkArgumentsAreClamped) {
  Load(kLoopWorld);
  Value m = MakeValue(world->NewMob(), kValMob);
  Value t = TurfAt(1, 1, 0);
  IncRefCount(m);
  Run("/proc/speeds", {m, t});
  // A maximum of 0 without a speed is the world's view size plus 1.
  uint32_t viewDefault = EncodeWorldView(EnsureWorldResources()) + 1u;
  // The tick factor is 1 here: lags pass as ticks, truncated.
  struct Row {
    // Rows follow the order of the statements in the speeds proc. A speed of -5 becomes 0, 70000
    // and 65536 become 65535, a lag of 2.5 becomes 2 and a lag of -1 becomes 0. A speed left out
    // is passed as 0, as in the last two rows.
    const char* routine;
    std::vector<uint32_t> numbers;
  } rows[] = {
      {"StepInDir", {1, 0}},          {"StepTo", {65535, 3}},       {"StepAway", {2, 65535}},
      {"StepTowards", {7}},           {"StepRand", {0, 9}},         {"WalkInDir", {4, 2, 1}},
      {"WalkTo", {1, 3, 65535}},      {"WalkAway", {0, 1, 2}},      {"WalkTowards", {0, 5}},
      {"WalkRand", {10, 6}},          {"WalkInDir", {0, 1, 0}},     {"StepAway", {viewDefault, 0}},
  };
  // The sizes must match before the loop, which uses one index for both the rows and the calls.
  ASSERT_EQ(std::size(rows), calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(rows[i].routine, calls[i].routine) << i;
    EXPECT_EQ(rows[i].numbers, calls[i].numbers) << rows[i].routine;
    EXPECT_TRUE(ValuesEqual(m, calls[i].mover));
  }
  EXPECT_EQ("", world->TakeLog());
}

// Leaves the running proc with an erased src, the state after a move that deleted it, and logs the
// call to the same vector as LogMovement.
bool EraseSource(const MovementCall& call) {
  CallLog->push_back({call.routine, call.mover, call.target, {}});
  Interp.currentContext->proc->src = Value{kValErased, {0, 0, 0}, 0};
  return true;
}

TEST_F(IterationTest, AStepWhoseMoveDeletedSrcEndsTheProc) {
  Load(kLoopWorld);
  Value m = MakeValue(world->NewMob(), kValMob);
  Value r = world->Run(ProcAt("/proc/stepping"), {m});
  // With the plain logging hook the proc goes on after its step and reaches the second assignment.
  EXPECT_TRUE(ValuesEqual(Num(2), r));
  MovementHook = EraseSource;
  Value obj = MakeValue(world->NewObj(), kValObj);
  IncRefCount(obj);
  r = world->Run(ProcAt("/proc/stepping"), {m}, kNullValue, obj);
  // The step's hook erased src, so the proc ends there and gives the 1 it had set before the step.
  EXPECT_TRUE(ValuesEqual(Num(1), r));
  EXPECT_EQ(2u, calls.size());
}

TEST_F(IterationTest, TurnDistanceAndDirection) {
  Load(kLoopWorld);
  // Directions are bits, and a diagonal is the sum of two: NE is 1 + 4 = 5 and SW is 2 + 8 = 10.
  enum { N = 1, S = 2, E = 4, W = 8, NE = 5, NW = 9, SE = 6, SW = 10 };
  struct Row {
    // Positive angles turn counterclockwise: N by 90 is W, and by 135 is SW. An angle of 30 is
    // less than one step of 45 and changes nothing. Direction 0 by an angle of 0 stays 0, and null
    // stays null.
    Value dir;
    float angle;
    Value expect;
  } rows[] = {
      {Num(N), 90, Num(W)},  {Num(N), -90, Num(E)},  {Num(N), 45, Num(NW)}, {Num(N), 30, Num(N)},
      {Num(N), 135, Num(SW)}, {Num(E), 360, Num(E)}, {Num(0), 0, Num(0)},   {Num(SE), -45, Num(S)},
      {kNullValue, 90, kNullValue},
  };
  for (const Row& row : rows)
    EXPECT_TRUE(ValuesEqual(row.expect, RunValue("/proc/turned", {row.dir, Num(row.angle)})))
        << ValueNumber(row.dir) << " by " << row.angle;
  // Direction 0 with an angle other than 0 gives a random direction, so each of the eight is
  // accepted.
  int random = (int)ValueNumber(RunValue("/proc/turned", {Num(0), Num(90)}));
  EXPECT_TRUE(random == N || random == S || random == E || random == W || random == NE || random == NW ||
              random == SE || random == SW)
      << random;
  EXPECT_EQ("", world->TakeLog());
  RunValue("/proc/turned", {MakeValue(AddString("x"), kValText), Num(90)});
  EXPECT_EQ(0u, world->TakeLog().find("runtime error: bad turn\n"));

  Value a = TurfAt(1, 1, 0), b = TurfAt(4, 3, 0);
  EXPECT_TRUE(ValuesEqual(Num(-1), RunValue("/proc/dist", {a, a})));
  // Two equal values are at distance -1 even when they are numbers with no place on the map, while
  // a null end gives 127.
  EXPECT_TRUE(ValuesEqual(Num(-1), RunValue("/proc/dist", {Num(5), Num(5)})));
  EXPECT_TRUE(ValuesEqual(Num(127), RunValue("/proc/dist", {a, kNullValue})));
  // The distance is the larger of the two differences: x differs by 3 and y by 2, so it is 3.
  EXPECT_TRUE(ValuesEqual(Num(3), RunValue("/proc/dist", {a, b})));
  EXPECT_TRUE(ValuesEqual(Num(E | N), RunValue("/proc/dir", {a, b})));
  EXPECT_TRUE(ValuesEqual(Num(0), RunValue("/proc/dir", {a, a})));
}

}  // namespace
}  // namespace vorntest
