// View, range, viewers and hearers lists over ASCII-map worlds under several sight flags: oview
// never holds the centre, range ignores light and opacity but not an invisibility above 100, a mob
// inside an obj sees its container, hearers in a dark closed room, a blind mob is no viewer; and
// the contents of a location.
#include <gtest/gtest.h>

#include <set>

#include "libvorn/server/builtins/locationlist.h"
#include "libvorn/server/builtins/viewlists.h"
#include "tests/server/builtins/mapworld.h"

using namespace vorntest;

namespace {

using Builder = void (*)(const Value&, LocList, int, int, uint32_t);

std::set<std::string> Names(MapWorld& w, Builder build, const Value& centre, int size, uint32_t kind = 0) {
  OwnedLocList list;
  build(centre, list.View(), size, size, kind);
  std::set<std::string> out;
  for (uint32_t i = 0; i < list.count; ++i) out.insert(w.Label(list.items[i]));
  return out;
}

bool Holds(const std::set<std::string>& s, const std::string& name) { return s.count(name) != 0; }

void SetMobLook(const Value& mob, MapWorld& w, int8_t invisibility) {
  GetMob(mob.data)->appearance = w.Look(0, 0, invisibility);
}

}  // namespace

// A lit room (area L) with a wall column; the dark cells right of it.
TEST(ViewLists, ViewAndOViewOfAMob) {
  MapWorld w({".....", "..#..", "..#..", "..#..", "....."}, {"LLL--", "LLL--", "LLL--", "LLL--", "LLL--"});
  Value me = w.Mob(0, 2, 0), friendMob = w.Mob(1, 2, 0), behind = w.Mob(3, 2, 0);
  auto view = Names(w, ViewList, me, 9, kKindMob);
  EXPECT_TRUE(Holds(view, w.Label(me)));
  EXPECT_TRUE(Holds(view, w.Label(friendMob)));
  EXPECT_FALSE(Holds(view, w.Label(behind)));   // behind the wall and dark
  auto oview = Names(w, OViewList, me, 9, kKindMob);
  EXPECT_FALSE(Holds(oview, w.Label(me)));
  EXPECT_TRUE(Holds(oview, w.Label(friendMob)));
  // The three SEE_ flags: every mob of the rectangle, lit or not, seen or not.
  GetMob(me.data)->sight = 28;
  EXPECT_TRUE(Holds(Names(w, ViewList, me, 9, kKindMob), w.Label(behind)));
  // The turfs seen: the near face of the wall, and the area once.
  GetMob(me.data)->sight = 0;
  auto turfs = Names(w, ViewList, me, 9, kKindTurf | kKindArea);
  EXPECT_TRUE(Holds(turfs, "t2,2"));
  EXPECT_FALSE(Holds(turfs, "t3,2"));
  EXPECT_TRUE(Holds(turfs, "L"));
}

TEST(ViewLists, RangeIgnoresLightAndWallsButNotDeepInvisibility) {
  MapWorld w({".#...", ".#...", ".#..."});
  Value me = w.Mob(0, 1, 0), far = w.Mob(3, 1, 0), ghost = w.Mob(4, 1, 0), faint = w.Mob(4, 0, 0);
  SetMobLook(ghost, w, 101);
  SetMobLook(faint, w, 100);
  auto range = Names(w, RangeList, me, 9, kKindMob);
  EXPECT_TRUE(Holds(range, w.Label(far)));
  EXPECT_TRUE(Holds(range, w.Label(faint)));
  EXPECT_FALSE(Holds(range, w.Label(ghost)));
  EXPECT_TRUE(Holds(range, w.Label(me)));
  EXPECT_FALSE(Holds(Names(w, ORangeList, me, 9, kKindMob), w.Label(me)));
  // view() of the same dark map sees none of them.
  EXPECT_FALSE(Holds(Names(w, ViewList, me, 9, kKindMob), w.Label(far)));
}

TEST(ViewLists, AMobInsideAnObjSeesItsContainerAndNoTurfs) {
  MapWorld w({"aaa"}, {"LLL"});
  Value box = w.Obj(1, 0);
  Value me = w.Mob(-1, 0, 0), coin = w.Obj(-1, 0), gem = w.Obj(-1, 0), outside = w.Mob(0, 0, 0);
  SetMobLoc(me.data, box);
  SetObjLoc(coin.data, box);
  SetObjLoc(gem.data, me);
  auto view = Names(w, ViewList, me, 5);
  EXPECT_EQ((std::set<std::string>{w.Label(box), w.Label(coin), w.Label(gem), w.Label(me)}), view);
  EXPECT_FALSE(Holds(view, w.Label(outside)));
}

TEST(ViewLists, HearersOfADarkClosedRoom) {
  MapWorld w({"#####.", "#...#.", "#...#.", "#####."});
  Value a = w.Mob(1, 1, 0), b = w.Mob(3, 2, 0), out = w.Mob(5, 1, 0), pocket = w.Mob(-1, 0, 0);
  SetMobLoc(pocket.data, b);
  auto hearers = Names(w, HearersList, MapWorld::Turf(2, 1), 9, kKindMob);
  EXPECT_EQ((std::set<std::string>{w.Label(a), w.Label(b)}), hearers);
  EXPECT_FALSE(Holds(Names(w, OHearersList, a, 9, kKindMob), w.Label(a)));
  (void)out;
}

TEST(ViewLists, ViewersByTheirOwnSight) {
  MapWorld w({"aaaaa"}, {"LLLLL"});
  Value target = w.Mob(2, 0, 0), seer = w.Mob(0, 0, 0), blind = w.Mob(4, 0, 0);
  GetMob(blind.data)->sight = 1 | 4;   // BLIND wins over SEE_MOBS
  auto viewers = Names(w, ViewersList, target, 5, kKindMob);
  EXPECT_TRUE(Holds(viewers, w.Label(seer)));
  EXPECT_TRUE(Holds(viewers, w.Label(target)));
  EXPECT_FALSE(Holds(viewers, w.Label(blind)));
  EXPECT_FALSE(Holds(Names(w, OViewersList, target, 5, kKindMob), w.Label(target)));
  // An invisible target is seen only by who sees invisible.
  GetMob(target.data)->appearance = w.Look(0, 0, 50);
  EXPECT_FALSE(Holds(Names(w, ViewersList, target, 5, kKindMob), w.Label(seer)));
  GetMob(seer.data)->seeInvisible = 60;
  EXPECT_TRUE(Holds(Names(w, ViewersList, target, 5, kKindMob), w.Label(seer)));
}

TEST(ViewLists, ContentsOfAnAreaAndTheLocationListGrowth) {
  MapWorld w({"...", "..."}, {"AA-", "---"});
  Value m = w.Mob(1, 1, 0);
  auto contents = Names(w, [](const Value& c, LocList l, int, int, uint32_t k) { LocContentsList(c, l, k); },
                        w.AreaValue('A'), 0);
  EXPECT_EQ((std::set<std::string>{"t0,1", "t1,1", w.Label(m)}), contents);
  OwnedLocList list;
  std::vector<uint32_t> capacities;
  for (int i = 0; i < 20; ++i) {
    AddToLocList(MakeFloatValue((float)i), list.View());
    if (capacities.empty() || capacities.back() != list.capacity) capacities.push_back(list.capacity);
  }
  EXPECT_EQ((std::vector<uint32_t>{8, 18, 30}), capacities);
}
