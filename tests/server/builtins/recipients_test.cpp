#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/session/mapviewindex.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/mapcells.h"
#include "libvorn/server/world/placement.h"
#include "libvorn/server/world/world_services.h"
#include "tests/testlib/miniworld.h"

using namespace vorntest;

namespace {

// Clients over test-owned records; a client's rectangles are set on its record and filed in the
// view index, as the server's writers of those fields do.
class RectLinks : public FakeLinks {
public:
  // The client centred on (x, y) of level 1 (0-based) with a half size, its view widened by
  // objectMargin and its map rectangle by mapMargin on every side.
  void Place(uint16_t i, int x, int y, int half, int objectMargin, int mapMargin) {
    Link* l = links[i].get();
    l->lastCenterX = (uint16_t)x, l->lastCenterY = (uint16_t)y, l->lastCenterZ = 0;
    l->scanHalfW = l->scanHalfH = (uint16_t)half;
    for (int k = 0; k < 4; ++k) l->objectMargins[k] = (int16_t)objectMargin, l->viewMargins[k] = (int16_t)mapMargin;
    IndexClientView(i);
  }
};

class RecipientsTest : public ::testing::Test {
protected:
  RecipientsTest() {
    InstalledSessionHooks = &links;
    AllocateList(0);
    MapCellRecord cell;
    cell.turfType = kTypeTurf;
    cell.area = other = w.NewArea();
    World().cellIndex.assign(World().cells, FindOrAddCellRecord(cell));
    area = w.NewArea();
  }
  ~RecipientsTest() override {
    for (auto& l : links.links)
      if (l) ValueSetClear(&l->screen), ValueSetClear(&l->images), UnindexClientView(l.get());
    InstalledSessionHooks = &w.clients;
  }
  // A mob with a client of its own, standing at x, y (0-based).
  Value Player(int x, int y) {
    uint16_t c = links.Connect("p");
    Value mob = MakeValue(w.NewMob(), kValMob);
    GetMob(mob.data)->clientIndex = c;
    EXPECT_TRUE(SetMobLoc(mob.data, TurfAt((uint16_t)x, (uint16_t)y, 0)));
    return mob;
  }
  std::vector<uint16_t> SentTo(Value target) {
    links.delivered.clear();
    BeginTextMessage("hello", "");
    SendBroadcastToTarget(target);
    std::vector<uint16_t> out;
    for (auto& d : links.delivered) out.push_back(d.first);
    return out;
  }

  MiniWorld w;
  RectLinks links;
  uint32_t area, other;
};

TEST_F(RecipientsTest, TargetsReachTheirClientsOnce) {
  Value a = Player(1, 1), b = Player(2, 1), c = Player(5, 5);
  Value npc = MakeValue(w.NewMob(), kValMob);
  ASSERT_TRUE(SetMobLoc(npc.data, TurfAt(1, 1, 0)));
  SetTurfArea(TurfAt(2, 1, 0), area);
  SetTurfArea(TurfAt(5, 5, 0), area);
  Value twice = MakeValue(AllocateList(0), kValList);
  for (Value v : {a, a, npc, MakeValue(2, kValClient), Value(MakeFloatValue(3))}) ListAppend(twice, v);
  struct Case {
    Value target;
    std::vector<uint16_t> clients;
  } cases[] = {
      {a, {0}},
      {npc, {}},   // a mob without a client
      {MakeValue(1, kValClient), {1}},
      {TurfAt(1, 1, 0), {0}},   // only the players on that turf
      {MakeValue(TurfAt(2, 1, 0).data, kValTurfContents), {1}},
      {MakeValue(area, kValArea), {1, 2}},   // every turf of the area
      {twice, {0, 2}},                        // a mob listed twice gets one message
      {Value{kValWorld, {0, 0, 0}, 0}, {0, 1, 2}},
      {MakeFloatValue(1), {}},
  };
  for (const Case& k : cases) EXPECT_EQ(k.clients, SentTo(k.target)) << (int)k.target.type;
  // The group of a mob: its members' clients.
  IntListPrepend(&GetMob(npc.data)->idLists[0], c.data);
  IntListPrepend(&GetMob(npc.data)->idLists[0], b.data);
  EXPECT_EQ((std::vector<uint16_t>{1, 2}), SentTo(MakeValue(npc.data, kValMobGroup)));
  std::vector<uint16_t> seen;
  ForEachRecipient(twice, [](uint16_t i, void* d) { static_cast<std::vector<uint16_t>*>(d)->push_back(i); }, &seen);
  EXPECT_EQ((std::vector<uint16_t>{0, 0, 2}), seen);   // the walk itself repeats; delivery does not
  DecRefCount(twice);
}

TEST_F(RecipientsTest, ATurfChangeFlagsOnlyTheClientsWhoseRectanglesHoldIt) {
  for (int i = 0; i < 3; ++i) links.Connect("c");
  links.Place(0, 2, 2, 1, 0, 0);   // view and map rectangle x, y in 1..3
  links.Place(1, 4, 4, 1, 1, 0);   // view 2..6, map 3..5
  links.Place(2, 8, 8, 1, 0, 0);
  for (auto& link : links.links) link->refreshMapView = link->mapDirty = 0;
  RefreshClientsSeeingTurf(TurfAt(2, 2, 0));
  EXPECT_EQ(1, links.links[0]->refreshMapView);
  EXPECT_EQ(1, links.links[0]->mapDirty);
  EXPECT_EQ(0, links.links[1]->refreshMapView);
  EXPECT_EQ(1, links.links[1]->mapDirty);
  EXPECT_EQ(0, links.links[2]->refreshMapView | links.links[2]->mapDirty);
  // The two-turf send reaches the clients whose view holds either turf.
  links.delivered.clear();
  BeginTextMessage("missile", "");
  RefreshClientsSeeingTurfs(TurfAt(1, 1, 0), TurfAt(8, 8, 0));
  ASSERT_EQ(2u, links.delivered.size());
  EXPECT_EQ(0, links.delivered[0].first);
  EXPECT_EQ(2, links.delivered[1].first);
}

TEST_F(RecipientsTest, LogoutDetachForgetsTheClientThenCallsLogout) {
  Value a = Player(1, 1);
  MobLogoutDetach(a);
  EXPECT_EQ(0xFFFF, GetMob(a.data)->clientIndex);
  auto calls = w.procs.CallsOf(kPredefLogout);
  ASSERT_EQ(1u, calls.size());
  EXPECT_TRUE(ValuesEqual(a, calls[0].src));
  EXPECT_TRUE(ValuesEqual(a, calls[0].usr));
  EXPECT_EQ(0x16, calls[0].flags);
}

}  // namespace
