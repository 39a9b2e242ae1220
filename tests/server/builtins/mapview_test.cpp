// The map-view grid on ASCII maps through a test subclass: walls, darkness, see_in_dark, area
// light, blind and see-all, an empty view, far origins and big lights; random maps against a
// plain implementation of the passes (row-by-row floods, every half-sweep); and the server view's
// size caps and virtual eye.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "libvorn/server/builtins/mapview.h"
#include "tests/server/builtins/mapview_reference.h"
#include "libvorn/server/world/link.h"
#include "tests/server/builtins/mapworld.h"

using namespace vorntest;

namespace {

// Runs one view from start to end and returns it as text rows, top row first. A character is the
// cell's bits: 1 seen with light, 2 in line of sight, 3 both, and a dot where nothing was
// reported.
std::vector<std::string> Picture(const std::vector<std::string>& rows, int ex, int ey, int w, int h, uint8_t seeInDark = 0,
                             bool seeAll = false, bool blind = false, int offX = 0, int offY = 0) {
  GridMapView v(Ascii{rows});
  v.fillGaps = 1;
  v.Configure(ex, ey, 0, w, h, offX, offY, seeAll, blind, seeInDark, false);
  v.Compute();
  v.Report();
  return v.Rows();
}

}  // namespace

TEST(MapViewGrid, AsciiCases) {
  // Light falls by one per step, diagonals included. See_in_dark 2 gives the origin 2 and its ring
  // 1, so a 3x3 block is lit; a 3 in the corner reaches two cells further as 2 and 1. See-all rows
  // show 1 and not 3, as the sight bit is not set there.
  struct Case {
    const char* what;
    std::vector<std::string> map;
    int ex, ey, w, h;
    uint8_t seeInDark;
    bool seeAll, blind;
    std::vector<std::string> expected;
  } cases[] = {
      {"a wall's near face is seen, what is behind it is not",
       {"aaaaa", "aaaWa", "aaaWa", "aaaWa", "aaaaa"}, 2, 2, 5, 5, 0, false, false,
       {"3333.", "3333.", "3333.", "3333.", "3333."}},
      {"a dark wall's face is in sight but not lit",
       {"aaaaa", "aaa#a", "aaa#a", "aaa#a", "aaaaa"}, 2, 2, 5, 5, 0, false, false,
       {"3333.", "3332.", "3332.", "3332.", "3333."}},
      {"a dark area: line of sight only, the origin included",
       {".....", ".....", ".....", ".....", "....."}, 2, 2, 5, 5, 0, false, false,
       {"22222", "22222", "22222", "22222", "22222"}},
      {"see_in_dark 2 lights the origin and its ring",
       {".....", ".....", ".....", ".....", "....."}, 2, 2, 5, 5, 2, false, false,
       {"22222", "23332", "23332", "23332", "22222"}},
      {"a light of 3 in a corner",
       {"3....", ".....", ".....", ".....", "....."}, 2, 2, 5, 5, 0, false, false,
       {"33322", "33322", "33322", "22222", "22222"}},
      {"blind and see-all: see-all wins",
       {"#####", "#####", "#####"}, 2, 1, 5, 3, 0, true, true,
       {"11111", "11111", "11111"}},
      {"blind alone sees nothing", {"aaa", "aaa", "aaa"}, 1, 1, 3, 3, 0, false, true, {"...", "...", "..."}},
      {"an empty view", {"a"}, 0, 0, 0, 0, 0, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, Picture(c.map, c.ex, c.ey, c.w, c.h, c.seeInDark, c.seeAll, c.blind));
  }
}

// Distances past 127 are in no flood (an origin far off the grid sees nothing), and a light of
// 128 still spreads.
TEST(MapViewGrid, FarOriginsAndBigLights) {
  std::vector<std::string> dark(11, std::string(11, '.'));
  // The origin lands at column 206 of a grid whose columns end at 11, so even the nearest cell is
  // 195 away, past the limit of 127.
  auto far = Picture(dark, 5, 5, 11, 11, 0, false, false, 200, 0);
  for (const std::string& row : far) EXPECT_EQ(std::string(11, '.'), row);
  // The farthest cells are 5 steps from the origin and still get 128 - 5 = 123. The value does not
  // fit a signed byte, so this fails if light is ever kept in one.
  auto lit = Picture(dark, 5, 5, 11, 11, 128);
  for (const std::string& row : lit) EXPECT_EQ(std::string(11, '3'), row);
}

TEST(MapViewGrid, RandomMapsMatchThePlainPasses) {
  // The seed is fixed and the numbers are used through % alone, so a failing round can be repeated
  // by its number.
  std::mt19937 rng(34);
  for (int round = 0; round < 200; ++round) {
    int mw = 4 + (int)(rng() % 14), mh = 4 + (int)(rng() % 14);
    std::vector<std::string> rows(mh, std::string(mw, '.'));
    for (auto& row : rows)
      for (char& c : row) {
        int r = (int)(rng() % 20);
        // Of 20 values 5 give a wall, 1 a wall in a lit area, 2 a lit area, 1 a light of 1 to 9,
        // and the other 11 a dark clear cell.
        c = r < 5 ? '#' : r < 6 ? 'W' : r < 8 ? 'a' : r == 8 ? (char)('1' + rng() % 9) : '.';
      }
    // Sizes run from 0 to 15, so empty views and even widths, which have no middle cell, are
    // covered too.
    int w = (int)(rng() % 16), h = (int)(rng() % 16);
    int ex = (int)(rng() % mw), ey = (int)(rng() % mh);
    int offX = rng() % 4 == 0 ? (int)(rng() % 7) - 3 : 0, offY = rng() % 4 == 0 ? (int)(rng() % 7) - 3 : 0;
    uint8_t dark = (uint8_t)(rng() % 12);
    Ascii map{rows};
    GridMapView v(map);
    // Reference always fills the gaps between seen cells, so the grid has to do it as well or the
    // two differ.
    v.fillGaps = 1;
    v.Configure(ex, ey, 0, w, h, offX, offY, false, false, dark, false);
    v.Compute();
    v.Report();
    // Same layout as Reference: a border of one cell around the view, indexed by column first.
    // Cells that are not reported stay 0, which is what Reference gives for cells not seen.
    std::vector<uint8_t> mine((size_t)(w + 2) * (h + 2), 0);
    for (auto& r : v.reported) mine[(size_t)r.gx * (h + 2) + r.gy] = r.bits;
    ASSERT_EQ(Reference(map, ex, ey, w, h, offX, offY, dark), mine) << "round " << round;
  }
}

TEST(ServerView, SizeCapsAndTheVirtualEye) {
  MapWorld w(std::vector<std::string>(12, std::string(12, '.')));
  ServerMapView& view = TheServerMapView();
  // A negative side becomes 0 and 400 becomes 255. The expected views hold at most 71 * 71 = 5041
  // cells: 300x30 shrinks to 168x30 = 5040, as 169 columns would make 5070, while 200x10 is small
  // enough to stay.
  struct {
    int w, h, ew, eh;
  } caps[] = {{100, 100, 71, 71}, {200, 10, 200, 10}, {300, 30, 168, 30}, {-3, 400, 0, 255}, {5, 7, 5, 7}};
  for (auto c : caps) {
    ComputeServerView(kNullValue, MapWorld::Turf(3, 3), c.w, c.h, false);
    EXPECT_EQ(c.ew, view.viewW) << c.w << "x" << c.h;
    EXPECT_EQ(c.eh, view.viewH) << c.w << "x" << c.h;
  }
  // A centre that is no turf empties the list.
  ComputeServerView(kNullValue, MapWorld::Turf(3, 3), 3, 3, false);
  // The list has to be filled first, or the empty one below would prove nothing.
  EXPECT_EQ(9u, view.visibleTurfs.size());
  ComputeServerView(kNullValue, kNullValue, 3, 3, false);
  EXPECT_TRUE(view.visibleTurfs.empty());

  // A client whose eye is away from its mob: the grid is centred on the virtual eye, the sight
  // origin stays at the centre.
  Value mob = w.Mob(1, 1, 0);
  uint16_t c = w.world.clients.Connect("seer");
  Link* link = w.world.clients.GetLink(c);
  AssignValue(&link->mob, mob);
  AssignValue(&link->eye, w.Obj(6, 6));
  AssignValue(&link->virtualEye, MapWorld::Turf(6, 6));
  ComputeServerView(MakeValue(c, kValClient), MapWorld::Turf(1, 1), 5, 5, false);
  EXPECT_EQ(6, view.eyeX);
  // The offset is the centre minus the virtual eye, 1 - 6 = -5 on both axes.
  EXPECT_EQ(-5, view.offX);
  EXPECT_EQ(-5, view.offY);
  // With this perspective the sight origin moves to the eye, so the offset becomes 0 once the view
  // is computed again.
  link->perspective = kEyePerspective;
  ComputeServerView(MakeValue(c, kValClient), MapWorld::Turf(1, 1), 5, 5, false);
  EXPECT_EQ(0, view.offX);
  // The link's values are cleared while the world still exists; w is destroyed when the test
  // returns.
  ClearValue(&link->eye);
  ClearValue(&link->virtualEye);
  ClearValue(&link->mob);
}
