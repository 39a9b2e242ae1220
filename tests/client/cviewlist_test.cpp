// The values at a drawing position: order of mobs, objs, turf and area, what sight lets through,
// the once-only report of an invalid mob, and an appearance's light share.
#include "libvorn/client/cviewlist.h"

#include <gtest/gtest.h>

#include <vector>

#include "libvorn/client/cappear.h"
#include "libvorn/client/centry.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmap.h"
#include "libvorn/client/ctick.h"
#include "tests/testlib/recording_debugio.h"

namespace {

class ViewListTest : public ::testing::Test {
protected:
  void SetUp() override {
    ClientEngineReset();
    ClientMap.mapWidth = ClientMap.mapHeight = 10;
    ClientMap.level = 0;
    ASSERT_TRUE(ClientSetMapWindowSize(10, 10));
    ClientMap.windowX = ClientMap.windowY = 0;
    ClientMap.viewCenterX = ClientMap.viewCenterY = 5;
    ClientMap.centerX = ClientMap.centerY = 5;   // view positions are map positions
    ClientMap.viewLeft = ClientMap.viewBottom = 0;
    ClientMap.viewWidth = ClientMap.viewHeight = 10;
    ClientMap.objGridWidth = ClientMap.objGridHeight = 10;
    ClientMap.mobGridWidth = ClientMap.mobGridHeight = 10;
    ClientMap.objGridX = ClientMap.objGridY = ClientMap.mobGridX = ClientMap.mobGridY = 0;
    ClientMapCell& c = ClientWindow.cells[3 * 10 + 4];   // (3, 4)
    c.appearance = 20;
    c.area = 6;
    ClientSetAreaAppearance(6, 21);
    Place(kCvMob, 1, 3, 4);
    Place(kCvMob, 2, 3, 4);
    Place(kCvObj, 7, 3, 4);
    ClientCountMobsInView();
    ClientCountObjsInView();
  }
  void TearDown() override {
    ClientPlayerMob = kClientNone;
    ClientEngineReset();
  }
  static void Place(uint8_t type, uint32_t id, int16_t x, int16_t y) {
    ClientAtom* a = type == kCvMob ? ClientSetMobAppearance(id, 1, kClientNone) : ClientObjEntry(id, 1);
    a->x = x;
    a->y = y;
  }
  static std::vector<std::pair<int, uint32_t>> At(int x, int y, uint8_t seen, uint32_t sight) {
    std::vector<ClientValue> list;
    ClientListValuesAtView(x, y, &list, seen, sight);
    std::vector<std::pair<int, uint32_t>> out;
    for (ClientValue v : list) out.emplace_back(v.type, v.datum);
    return out;
  }
  vorntest::RecordingDebugIO sink;
};

using Listed = std::vector<std::pair<int, uint32_t>>;

TEST_F(ViewListTest, OrderAndSight) {
  Listed seen = At(3, 4, 1, 0);
  ASSERT_EQ(5u, seen.size());
  EXPECT_EQ(kCvMob, seen[0].first);
  EXPECT_EQ(kCvMob, seen[1].first);
  EXPECT_EQ((std::pair<int, uint32_t>{kCvObj, 7}), seen[2]);
  EXPECT_EQ((std::pair<int, uint32_t>{kCvTurf, PackTurfPos(3, 4)}), seen[3]);
  EXPECT_EQ((std::pair<int, uint32_t>{kCvArea, 6}), seen[4]);
  EXPECT_TRUE(At(3, 4, 0, 0).empty()) << "unseen and no sight: nothing (the stored seen byte reads as unseen)";
  EXPECT_TRUE(At(3, 4, 255, 0).empty());
  ClientPlayerMob = 2;
  EXPECT_EQ((Listed{{kCvMob, 2}}), At(3, 4, 0, 0x20)) << "sight 0x20 alone: only the player's own mob";
  EXPECT_EQ((Listed{{kCvObj, 7}}), At(3, 4, 0, 0x08));
  EXPECT_EQ((Listed{{kCvTurf, PackTurfPos(3, 4)}, {kCvArea, 6}}), At(3, 4, 0, 0x10));
  EXPECT_TRUE(At(30, 4, 1, 0x1c).empty()) << "outside the drawing window";
  uint32_t shown = 0;
  EXPECT_EQ(20u, ClientCellRefAtViewPos(3, 4, &shown, 1, 0));
  EXPECT_EQ(6u, ClientAreaAtView(3, 4, 1, 0));
  EXPECT_EQ(kClientNone, ClientAreaAtView(3, 4, 0, 0));
}

TEST_F(ViewListTest, InvalidMobReportedOnce) {
  ClientDeleteMob(1);
  Listed first = At(3, 4, 1, 0);
  At(3, 4, 1, 0);
  EXPECT_EQ(1u, first.size() - 3) << "the missing mob is skipped";
  ASSERT_EQ(1u, sink.lines.size());
  EXPECT_EQ(0u, sink.lines[0].find("BUG: Invalid mob 1 ("));
}

TEST_F(ViewListTest, SightShare) {
  ClientAppearance* a = ClientNewAppearance(30);
  a->state = 0;
  a->luminosity = 4;
  a->range = 2;
  a->flags = 1;
  uint8_t transparent = 1, luminosity = 3, range = 5;
  ClientAppearanceSightShare(30, kClientNone, &transparent, &luminosity, &range, false);
  EXPECT_EQ(0, transparent);
  EXPECT_EQ(4, luminosity);
  EXPECT_EQ(5, range);
  transparent = 1;
  a->state = kAppearanceRequested;
  ClientAppearanceSightShare(30, kClientNone, &transparent, &luminosity, &range, false);
  EXPECT_EQ(1, transparent) << "a requested appearance counts as missing";
  ClientAppearanceSightShare(30, kClientNone, &transparent, &luminosity, &range, true);
  EXPECT_EQ(0, transparent) << "with the clear flag a missing appearance clears transparent";
}

}  // namespace
