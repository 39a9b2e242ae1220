// The movement protocol over small ASCII maps: the sequence of Exit, Enter, Bump, Exited, Entered
// and the Cross family for each kind of move (a trace of the recorded world calls), the results
// (slide pixels, 1, 0), procs that move or delete the mover, pixel slides to contact, the map's
// edge, box sizes of 0, and the defaults (Cross, a turf's Enter, a mob's Bump, groups).
#include <gtest/gtest.h>

#include "libvorn/server/builtins/directions.h"
#include "libvorn/server/builtins/movement.h"
#include "libvorn/server/world/deletion.h"
#include "tests/server/builtins/mapworld.h"

using namespace vorntest;

namespace {

const std::vector<uint32_t> kProtocol = {kPredefExit,    kPredefEnter,   kPredefBump,     kPredefExited,
                                         kPredefEntered, kPredefCross,   kPredefCrossed,  kPredefUncross,
                                         kPredefUncrossed};

float Moved(Value r) { return ValueNumber(r); }

Value Move(const Value& mover, const Value& loc, uint8_t dir = 0, int16_t sx = 0, int16_t sy = 0) {
  return MoveProc(mover, mover, loc, dir, sx, sy);
}

uint8_t DirOf(const Value& m) { return GetMob(m.data)->dir; }

}  // namespace

// Each tile case: the map (areas A and B), the move, the trace and the result.
TEST(MoveProtocol, TileMovesGiveTheirCallSequence) {
  struct Case {
    const char* what;
    std::vector<std::string> map, areas;
    int fromX, toX, toY;
    const char* trace;
    float result;
  };
  const Case cases[] = {
      {"a step onto a free turf is a slide of W", {"...."}, {"AAAA"}, 1, 2, 0, "Exit(t1,0:m0) Enter(t2,0:m0,t1,0) Exited(t1,0:m0) Entered(t2,0:m0,t1,0)", 32},
      {"a jump of two turfs", {"...."}, {"AAAA"}, 1, 3, 0, "Exit(t1,0:m0) Enter(t3,0:m0,t1,0) Exited(t1,0:m0) Entered(t3,0:m0,t1,0)", 1},
      {"a dense turf refuses and is bumped", {".#.."}, {"AAAA"}, 0, 1, 0, "Exit(t0,0:m0) Enter(t1,0:m0,t0,0) Bump(m0:t1,0)", 0},
      {"a new area is left and entered", {"...."}, {"AABB"}, 1, 2, 0,
       "Exit(t1,0:m0) Exit(A:m0) Enter(t2,0:m0,t1,0) Enter(B:m0,t1,0) Exited(t1,0:m0) Exited(A:m0) Entered(t2,0:m0,t1,0) Entered(B:m0,t1,0)", 32},
      {"from nowhere only the turf and its area", {"...."}, {"AAAA"}, -1, 2, 0, "Enter(t2,0:m0,null) Enter(A:m0,null) Entered(t2,0:m0,null) Entered(A:m0,null)", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MapWorld w(c.map, c.areas);
    Value m = w.Mob(c.fromX, 0);
    w.world.procs.calls.clear();
    EXPECT_EQ(c.result, Moved(Move(m, MapWorld::Turf(c.toX, c.toY))));
    EXPECT_EQ(c.trace, w.Trace(kProtocol));
    Value expected = c.result ? MapWorld::Turf(c.toX, c.toY) : (c.fromX < 0 ? kNullValue : MapWorld::Turf(c.fromX, 0));
    EXPECT_TRUE(ValuesEqual(expected, GetMob(m.data)->loc));
  }
}

TEST(MoveProtocol, FalseLocationsOnlySetTheDirection) {
  MapWorld w({"..."});
  Value m = w.Mob(1, 0);
  w.world.procs.calls.clear();
  for (Value loc : {kNullValue, MakeFloatValue(0), MakeValue(0, kValText)}) {
    EXPECT_EQ(0, Moved(Move(m, loc, WEST)));
    EXPECT_EQ(WEST, DirOf(m));
    EXPECT_EQ(0, Moved(Move(m, loc, NORTH)));
    EXPECT_EQ(NORTH, DirOf(m));
  }
  EXPECT_EQ("", w.Trace(kProtocol));
  // Without a direction argument a step sets dir from the motion.
  EXPECT_EQ(32, Moved(Move(m, MapWorld::Turf(0, 0))));
  EXPECT_EQ(WEST, DirOf(m));
}

TEST(MoveProtocol, FromATurfIntoAnObjAndBack) {
  MapWorld w({"..."}, {"AAA"});
  Value bag = w.Obj(2, 0);
  Value m = w.Mob(1, 0);
  w.world.procs.calls.clear();
  EXPECT_EQ(1, Moved(Move(m, bag)));
  std::string o = w.Label(bag);
  EXPECT_EQ("Exit(t1,0:m0) Exit(A:m0) Enter(" + o + ":m0,t1,0) Exited(t1,0:m0) Exited(A:m0) Entered(" + o + ":m0,t1,0)",
            w.Trace(kProtocol));
  EXPECT_TRUE(ValuesEqual(bag, GetMob(m.data)->loc));
  EXPECT_EQ(1, Moved(Move(m, MapWorld::Turf(0, 0))));
  EXPECT_EQ("Exit(" + o + ":m0) Enter(t0,0:m0," + o + ") Enter(A:m0," + o + ") Exited(" + o + ":m0) Entered(t0,0:m0," + o +
                ") Entered(A:m0," + o + ")",
            w.Trace(kProtocol));
}

TEST(MoveProtocol, AProcThatMovesOrDeletesTheMoverEndsTheMove) {
  MapWorld w({"...."});
  Value m = w.Mob(1, 0);
  // Enter of t2 carries the mover off to t0 first: the move then fails without placing it.
  w.world.procs.byName[kPredefEnter] = [&](const ProcHooks::Call& c) {
    if (ValuesEqual(c.src, MapWorld::Turf(2, 0))) SetMobLoc(m.data, MapWorld::Turf(0, 0));
    return MakeFloatValue(1);
  };
  EXPECT_EQ(0, Moved(Move(m, MapWorld::Turf(2, 0))));
  EXPECT_TRUE(ValuesEqual(MapWorld::Turf(0, 0), GetMob(m.data)->loc));
  w.Trace(kProtocol);

  // Exit deletes it: nothing is asked after.
  Value victim = w.Mob(3, 0);
  w.world.procs.byName[kPredefExit] = [&](const ProcHooks::Call& c) {
    DelMob(c.args[0].data);
    return MakeFloatValue(1);
  };
  w.world.procs.calls.clear();
  EXPECT_EQ(0, Moved(Move(victim, MapWorld::Turf(2, 0))));
  EXPECT_EQ("Exit(t3,0:m1)", w.Trace(kProtocol));
  EXPECT_EQ(nullptr, GetMob(victim.data));
}

TEST(MoveProtocol, AMoverDeletedInsideANestedMove) {
  MapWorld w({"...", "..."});
  Value m = w.Mob(0, 0);
  // Entered of t1,0 moves the mover on; the inner move's Enter deletes it.
  w.world.procs.byName[kPredefEntered] = [&](const ProcHooks::Call& c) {
    if (ValuesEqual(c.src, MapWorld::Turf(1, 0)) && GetMob(m.data)) Move(m, MapWorld::Turf(1, 1));
    return kNullValue;
  };
  w.world.procs.byName[kPredefEnter] = [&](const ProcHooks::Call& c) {
    if (ValuesEqual(c.src, MapWorld::Turf(1, 1))) DelMob(m.data);
    return MakeFloatValue(1);
  };
  Move(m, MapWorld::Turf(1, 0));
  EXPECT_EQ(nullptr, GetMob(m.data));
  // The outer move announced nothing more once the mover was gone.
  EXPECT_EQ("Exit(t0,0:m0) Enter(t1,0:m0,t0,0) Exited(t0,0:m0) Entered(t1,0:m0,t0,0) Exit(t1,0:m0) Enter(t1,1:m0,t1,0)",
            w.Trace(kProtocol));
}

TEST(MoveProtocol, PixelSlideStopsAtContactAndBumps) {
  MapWorld w({".#."});
  // A dense 16 x 16 box at step_x 10 on t0 slides 10 pixels east into the wall at x = 32.
  Value m = w.Mob(0, 0, kDenseLook, 16, 16, 8);
  GetMob(m.data)->stepX = 10;
  w.world.procs.calls.clear();
  EXPECT_EQ(6, Moved(Move(m, MapWorld::Turf(0, 0), EAST, 20, 0)));
  EXPECT_EQ(16, GetMob(m.data)->stepX);
  EXPECT_TRUE(ValuesEqual(MapWorld::Turf(0, 0), GetMob(m.data)->loc));
  // Only the turf it would have entered is asked; it was not entered, so nothing is announced.
  EXPECT_EQ("Enter(t1,0:m0,t0,0) Bump(m0:t1,0)", w.Trace(kProtocol));
}

TEST(MoveProtocol, AJumpPastTheEdgeFailsBeforeAnyCall) {
  MapWorld w({"...", "..."});
  Value wide = w.Mob(-1, 0, kDenseLook, 64, 32, 32);
  w.world.procs.calls.clear();
  EXPECT_EQ(0, Moved(Move(wide, MapWorld::Turf(2, 0))));
  EXPECT_EQ("", w.Trace(kProtocol));
  EXPECT_EQ(1, Moved(Move(wide, MapWorld::Turf(1, 0))));
}

// A box of size 0 still slides: parts of one pixel, and the loop ends.
TEST(MoveProtocol, AZeroSizedBoxSlidesInOnePixelParts) {
  MapWorld w({"..."});
  Value m = w.Mob(1, 0, 0, 0, 0, 32);
  EXPECT_EQ(10, Moved(Move(m, MapWorld::Turf(1, 0), EAST, 10, 0)));
  EXPECT_EQ(10, GetMob(m.data)->stepX);
}

TEST(MoveProtocol, ALongSlideGoesInParts) {
  MapWorld w({"....."});
  Value m = w.Mob(0, 0, kDenseLook, 16, 16, 48);
  // 40 pixels with parts of at most 16: three Moves of their own, 40 in all.
  EXPECT_EQ(40, Moved(Move(m, MapWorld::Turf(1, 0), EAST, 8, 0)));
  EXPECT_TRUE(ValuesEqual(MapWorld::Turf(1, 0), GetMob(m.data)->loc));
  EXPECT_EQ(8, GetMob(m.data)->stepX);
}

TEST(MoveDefaults, CrossAndTheTurfEnter) {
  MapWorld w({"..."});
  Value a = w.Mob(0, 0), b = w.Mob(-1, 0), ghost = w.Mob(-1, 0, 0);
  EXPECT_FALSE(CanCross(a, b));       // both dense
  EXPECT_TRUE(CanCross(a, ghost));
  EXPECT_TRUE(CanCross(a, a));
  EXPECT_TRUE(CanCross(a, kNullValue));
  // The turf asks Cross of what covers it; a refusal keeps b out.
  EXPECT_FALSE(TurfEnterDefault(b, MapWorld::Turf(0, 0), b));
  EXPECT_TRUE(TurfEnterDefault(b, MapWorld::Turf(1, 0), b));
  w.world.procs.byName[kPredefCross] = [](const ProcHooks::Call&) { return MakeFloatValue(1); };
  EXPECT_TRUE(TurfEnterDefault(b, MapWorld::Turf(0, 0), b));
  // Pixel mobs cross each other when the crossed one's group holds the mover.
  w.world.procs.byName.erase(kPredefCross);
  GetMob(a.data)->boundWidth = 16;
  EXPECT_FALSE(CanCross(a, b));
  AddToGroup(a.data, b.data);
  EXPECT_TRUE(CanCross(a, b));
  EXPECT_TRUE(RemoveGroupMember(a.data, b.data));
  EXPECT_FALSE(RemoveGroupMember(a.data, b.data));
}

TEST(MoveDefaults, BumpSwapsWithAGroupMember) {
  MapWorld w({"..."});
  Value a = w.Mob(0, 0), b = w.Mob(1, 0);
  BumpSwap(a, b);   // b's group does not hold a
  EXPECT_TRUE(ValuesEqual(MapWorld::Turf(0, 0), GetMob(a.data)->loc));
  AddToGroup(b.data, a.data);
  w.world.procs.calls.clear();
  BumpSwap(a, b);
  EXPECT_TRUE(ValuesEqual(MapWorld::Turf(1, 0), GetMob(a.data)->loc));
  EXPECT_TRUE(ValuesEqual(MapWorld::Turf(0, 0), GetMob(b.data)->loc));
  EXPECT_EQ("", w.Trace(kProtocol));
  RemoveFromAllGroups(a.data);
  EXPECT_FALSE(MobInGroup(a, b.data));
}

TEST(MoveDefaults, SweepContactTable) {
  MapWorld w({"...."});
  struct Case {
    int mx, dx, ox, ow, result, allowed;
  } cases[] = {
      {0, 10, 44, 32, 0, 10},   // never reached
      {0, 10, 42, 32, 0, 10},   // would end touching: no overlap
      {0, 10, 36, 32, 2, 4},    // entered after 4 of 10 pixels
      {0, 10, 32, 32, 2, 0},    // already touching
      {0, -10, -40, 32, 2, -8}, // westwards
  };
  for (const Case& c : cases) {
    int ax = c.dx, ay = 0;
    EXPECT_EQ(c.result, SweepBoxContact(MapWorld::Turf(0, 0), c.mx, 0, 32, 32, MapWorld::Turf(0, 0), c.ox, 0, c.ow, 32,
                                        c.dx, 0, &ax, &ay))
        << c.ox;
    EXPECT_EQ(c.allowed, ax) << c.ox;
  }
}
