// Direction arithmetic: get_dir (tiles and pixel boxes), steps off the edges, turns, block in any
// corner order, the re-basing of pixel offsets, and the two forms of a mover's step as a logging
// Move sees them.
#include <gtest/gtest.h>

#include "libvorn/server/builtins/directions.h"
#include "libvorn/server/builtins/locationlist.h"
#include "tests/server/builtins/mapworld.h"

using namespace vorntest;

namespace {

// Coordinates count from 0, and z defaults to the lowest level.
Value T(int x, int y, int z = 0) { return TurfIndexOf((uint16_t)x, (uint16_t)y, (uint16_t)z); }

}  // namespace

TEST(Directions, ProcIdsDirsAndDistances) {
  MiniWorld w(5, 5, 2);
  // The eight single and diagonal directions map to ids 13 to 20. Anything else, whether 0,
  // opposite bits such as 3, or an up or down bit such as 16, shares the id 21.
  struct {
    uint16_t dir, id;
  } ids[] = {{1, 13}, {2, 14}, {4, 15}, {8, 16}, {5, 17}, {9, 18}, {6, 19}, {10, 20}, {0, 21}, {3, 21}, {16, 21}};
  for (auto c : ids) EXPECT_EQ(c.id, DirectionProcId(c.dir)) << c.dir;
  // Only x and y count: the same tile on another level gives 0. An end that is no turf, either
  // null or a number, gives SOUTH instead of 0.
  struct {
    Value a, b;
    uint8_t dir;
  } dirs[] = {{T(2, 2), T(2, 2), 0},         {T(2, 2), T(2, 2, 1), 0}, {T(2, 2), T(3, 3), NORTHEAST},
              {T(2, 2), T(0, 2), WEST},      {T(2, 2), T(1, 0), SOUTHWEST}, {T(2, 2), kNullValue, SOUTH},
              {MakeFloatValue(1), T(0, 0), SOUTH}};
  for (auto& c : dirs) EXPECT_EQ(c.dir, GetDir(c.a, c.b));
  // The distance is the larger of the two differences, not their sum: 3 across and 1 up give 3. A
  // difference in level adds nothing.
  EXPECT_EQ(3, TurfDistance(T(0, 0), T(3, 1)));
  EXPECT_EQ(0, TurfDistance(T(1, 1), T(1, 1, 1)));
}

TEST(Directions, StepsTurnsAndBlocks) {
  MiniWorld w(3, 3, 2);
  // A step off the map gives null. Opposite bits cancel, so NORTH | SOUTH stays on the turf just
  // as direction 0 does.
  struct {
    Value from;
    uint8_t dir;
    Value to;
  } steps[] = {{T(1, 1), NORTH, T(1, 2)}, {T(1, 1), SOUTHWEST, T(0, 0)}, {T(0, 0), WEST, kNullValue},
               {T(2, 2), NORTHEAST, kNullValue}, {T(1, 1), 0, T(1, 1)}, {T(1, 1), NORTH | SOUTH, T(1, 1)},
               {MakeFloatValue(3), NORTH, kNullValue}};
  for (auto& c : steps) EXPECT_TRUE(ValuesEqual(c.to, GetStep(c.from, c.dir))) << (int)c.dir;
  // The map has two levels, so up from level 0 exists and down from it is null.
  EXPECT_TRUE(ValuesEqual(T(1, 1, 1), GetStep3D(T(1, 1), kDirUp)));
  EXPECT_TRUE(ValuesEqual(kNullValue, GetStep3D(T(1, 1), kDirDown)));

  EXPECT_EQ(NORTHWEST, TurnLeft45(NORTH));
  EXPECT_EQ(EAST, TurnRight90(NORTH));
  EXPECT_EQ(WEST, TurnLeft90(NORTH));
  EXPECT_EQ(NORTHEAST, TurnRight45(NORTH));
  EXPECT_EQ(SOUTHEAST, TurnLeft45(SOUTH));
  // These values are not among the eight directions, yet a turn must still produce one of them.
  // Repeating the call 20 times catches a result that varies between calls.
  for (uint8_t odd : {0, 16, 32, 3})
    for (int i = 0; i < 20; ++i) {
      uint8_t d = TurnLeft45(odd);
      EXPECT_TRUE(d == 1 || d == 2 || d == 4 || d == 8 || d == 5 || d == 6 || d == 9 || d == 10) << (int)d;
    }

  // Returns the turf indices in list order, so the comparisons below check the order as well as
  // the members.
  auto block = [](Value a, Value b) {
    OwnedLocList list;
    BlockList(a, b, list.View());
    std::vector<uint32_t> cells;
    for (uint32_t i = 0; i < list.count; ++i) cells.push_back(list.items[i].data);
    return cells;
  };
  // x runs fastest, then y. The same order is expected whichever two opposite corners are given.
  std::vector<uint32_t> expected = {T(0, 1).data, T(1, 1).data, T(0, 2).data, T(1, 2).data};
  EXPECT_EQ(expected, block(T(0, 1), T(1, 2)));
  EXPECT_EQ(expected, block(T(1, 2), T(0, 1)));
  EXPECT_EQ(expected, block(T(0, 2), T(1, 1)));
  EXPECT_EQ(std::vector<uint32_t>{T(2, 2).data}, block(T(2, 2), T(2, 2)));
  EXPECT_EQ(std::vector<uint32_t>{}, block(T(2, 2), kNullValue));
  // Two tiles along each of the three axes: 2 * 2 * 2 = 8.
  EXPECT_EQ(8u, block(T(0, 0, 0), T(1, 1, 1)).size());
}

TEST(Directions, NormalisePixelLocTable) {
  MiniWorld w(3, 3, 1);
  // Whole tiles of 32 pixels move from the offset into the turf, rounding down, but only as far as
  // the map reaches. In the last row -33 asks for two tiles south from y 1; only one exists, so y
  // becomes 0 and the offset keeps -33 + 32 = -1.
  struct {
    int x, y, px, py;
    int tx, ty, qx, qy;
  } cases[] = {
      {1, 1, 5, 5, 1, 1, 5, 5},       // inside: unchanged
      {1, 1, 32, 0, 2, 1, 0, 0},      // one tile east
      {1, 1, -1, 0, 0, 1, 31, 0},     // floor shift west
      {0, 0, -1, 0, 0, 0, -1, 0},     // the edge keeps the turf and the offset
      {2, 2, 40, 70, 2, 2, 40, 70},   // past the north-east corner
      {0, 1, 64, -33, 2, 0, 0, -1},   // two east, one south, then clamped
  };
  for (auto& c : cases) {
    Value turf = T(c.x, c.y);
    // The turf and both offsets are rewritten in place, so the call works on copies and the table
    // row stays intact for the messages.
    int px = c.px, py = c.py;
    NormalisePixelLoc(&turf, &px, &py);
    EXPECT_TRUE(ValuesEqual(T(c.tx, c.ty), turf)) << c.px << "," << c.py;
    EXPECT_EQ(c.qx, px) << c.px;
    EXPECT_EQ(c.qy, py) << c.py;
  }
}

TEST(Directions, GetDirOfPixelBoxes) {
  MapWorld w({"...", "..."});
  Value a = w.Mob(0, 0, 0, 16, 16), b = w.Mob(0, 0, 0, 16, 16);
  // a covers pixels 0 to 15 and b now 8 to 23. Overlapping boxes have no direction between them;
  // at step 16 the boxes only touch, and the answer becomes EAST.
  GetMob(b.data)->stepX = 8;   // overlapping boxes
  EXPECT_EQ(0, GetDirBetween(a, b));
  GetMob(b.data)->stepX = 16;
  EXPECT_EQ(EAST, GetDirBetween(a, b));
  EXPECT_EQ(WEST, GetDirBetween(b, a));
  Value c = w.Mob(1, 1);
  EXPECT_EQ(NORTHEAST, GetDirBetween(a, c));
  // A null gives 0 here, whereas GetDir answers SOUTH.
  EXPECT_EQ(0, GetDirBetween(a, kNullValue));
}

// A logging Move shows the two forms of a step.
TEST(Directions, StepMoverTileAndPixelForms) {
  MapWorld w({"...", "..."});
  // Returning 1 makes each step count as done, but this Move changes nothing, so the offset of 3
  // set below is still there for the third step.
  w.world.procs.byName[kPredefMove] = [](const ProcHooks::Call&) { return MakeFloatValue(1); };
  Value tile = w.Mob(0, 0);
  EXPECT_TRUE(StepMoverOk(tile, tile, MapWorld::Turf(1, 0), EAST, 0));
  Value pixel = w.Mob(0, 0, 0, 16, 16, 6);
  GetMob(pixel.data)->stepX = 3;
  EXPECT_TRUE(StepMoverOk(kNullValue, pixel, MapWorld::Turf(1, 1), NORTHEAST, 0));
  EXPECT_TRUE(StepMoverOk(pixel, pixel, MapWorld::Turf(0, 1), WEST, 10));
  auto calls = w.world.procs.CallsOf(kPredefMove);
  ASSERT_EQ(3u, calls.size());
  EXPECT_EQ("Move(m:t1,0,4)", "Move(m:" + w.Label(calls[0].args[0]) + "," + w.Label(calls[0].args[1]) + ")");
  // The pixel form passes turf, direction, step x and step y. With a speed of 0 the mover's own 6
  // applies, so the offsets become 3 + 6 = 9 and 0 + 6 = 6, still on the starting turf.
  ASSERT_EQ(4u, calls[1].args.size());
  EXPECT_EQ("t0,0 5 9 6", w.Label(calls[1].args[0]) + " " + w.Label(calls[1].args[1]) + " " +
                              w.Label(calls[1].args[2]) + " " + w.Label(calls[1].args[3]));
  EXPECT_TRUE(ValuesEqual(MakeFloatValue(0), calls[1].usr));   // a usr that is no mob
  // Here the speed of 10 is given explicitly: 3 - 10 = -7.
  EXPECT_EQ("-7", w.Label(calls[2].args[2]));
}

TEST(Directions, APixelStepToAnotherLevelTakesTheTileForm) {
  MiniWorld w(3, 3, 2);
  w.procs.byName[kPredefMove] = [](const ProcHooks::Call&) { return MakeFloatValue(1); };
  uint32_t id = w.NewMob();
  // A box smaller than a tile makes this a pixel mover, which would normally get the form with
  // four arguments.
  GetMob(id)->boundWidth = GetMob(id)->boundHeight = 16;
  SetMobLoc(id, T(1, 1, 0));
  Value m = MakeValue(id, kValMob);
  StepMoverOk(m, m, T(1, 1, 1), kDirUp, 0);
  auto calls = w.procs.CallsOf(kPredefMove);
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(2u, calls[0].args.size());
}
