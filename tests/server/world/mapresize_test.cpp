// Map resizes over a MiniWorld with a default turf and area: dropped columns with their Del and
// contents, turf Values renumbered or nulled, a deeper map with New on the new turfs, the same
// size doing nothing, the empty map, and sizes the map cannot take.
#include <gtest/gtest.h>

#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/server/world/deletion.h"
#include "libvorn/server/world/mapcells.h"
#include "libvorn/server/world/placement.h"
#include "libvorn/server/world/teardown.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/utils/worldrsc.h"
#include "tests/testlib/miniworld.h"

using vorntest::kTypeArea;
using vorntest::kTypeTurf;

namespace {

class MapResize : public ::testing::Test {
protected:
  MapResize() : world(10, 10, 1) {
    world.procs.builtin = [](const ProcHooks::Call& c) {
      if (c.proc == 4) HardCodedDel(c.src);
    };
    grass = world.AddType("/turf/grass", kTypeTurf);
    EnsureWorldResources()->turf = grass;
    EnsureWorldResources()->area = kTypeArea;
    MapCellRecord key;
    key.turfType = grass;
    World().cellIndex.assign(World().cells, FindOrAddCellRecord(key));
  }
  std::vector<uint32_t> Calls(uint32_t name) {
    std::vector<uint32_t> out;
    for (const ProcHooks::Call& c : world.procs.CallsOf(name)) out.push_back(c.src.data);
    return out;
  }

  MiniWorld world;
  uint16_t grass;
};

TEST_F(MapResize, NarrowerMapDropsTheColumnsOutside) {
  // An obj on (7, 4) and a list holding the turfs (7, 4) and (3, 2), and a turf past the old map's
  // last cell.
  uint32_t stick = world.NewObj();
  Value far = TurfIndexOf(7, 4, 0), kept = TurfIndexOf(3, 2, 0);
  LinkObjIntoLoc(stick, far);
  GetObj(stick)->refs--;   // the turf's chain holds the only reference
  uint32_t onKept = world.NewObj();
  LinkObjIntoLoc(onKept, kept);
  uint32_t list = AllocateList(3);
  GetList(list)->items[0] = far;
  GetList(list)->items[1] = kept;
  GetList(list)->items[2] = MakeTurfValue(World().cells + 7);
  uint16_t player = world.clients.Connect("Ann");

  ResizeMap(5, 10, 1);
  EXPECT_EQ(World().maxx, 5);
  EXPECT_EQ(World().cells, 50u);
  std::vector<uint32_t> dels = Calls(4);
  ASSERT_EQ(dels.size(), 51u);   // 50 turfs in columns 5-9, then the stick
  EXPECT_EQ(dels[0], TurfIndexOf(5, 0, 0).data);
  EXPECT_EQ(GetObj(stick), nullptr);
  EXPECT_EQ(GetList(list)->items[0].type, kValNull);
  EXPECT_EQ(GetList(list)->items[1].data, TurfIndexOf(3, 2, 0).data);   // 3 + 5 * 2 now
  EXPECT_EQ(GetList(list)->items[1].data, 13u);
  EXPECT_EQ(GetList(list)->items[2].type, kValNull);   // not the turf at (0, 0)
  ASSERT_NE(GetObj(onKept), nullptr);
  EXPECT_EQ(GetObj(onKept)->loc.data, 13u);
  EXPECT_EQ(FirstObjInside(kValTurf, 13), onKept);
  EXPECT_EQ(GetMapCell(13)->turfType, grass);
  EXPECT_EQ(world.clients.verbUpdates, 1);
  // The client hears of the new size (message 62, with maxx and maxy first, little-endian).
  ASSERT_EQ(world.clients.sent.size(), 1u);
  EXPECT_EQ(world.clients.sent[0].client, player);
  EXPECT_EQ(world.clients.sent[0].type, 62);
  ASSERT_GE(world.clients.sent[0].body.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(world.clients.sent[0].body.begin(), world.clients.sent[0].body.begin() + 4),
            (std::vector<uint8_t>{5, 0, 10, 0}));
}

TEST_F(MapResize, DeeperMapKeepsTurfValuesAndMakesNewTurfs) {
  uint32_t list = AllocateList(1);
  GetList(list)->items[0] = TurfIndexOf(9, 9, 0);
  ResizeMap(10, 10, 2);
  EXPECT_EQ(GetList(list)->items[0].data, 99u);
  std::vector<uint32_t> news = Calls(3);
  // The default area's New, then each new turf's, with itself as the argument.
  ASSERT_EQ(news.size(), 101u);
  EXPECT_EQ(world.procs.CallsOf(3)[0].src.type, kValArea);
  EXPECT_EQ(news[1], 100u);
  EXPECT_EQ(world.procs.CallsOf(3)[1].args.at(0).data, 100u);
  uint32_t area = FindAreaByType(kTypeArea);
  EXPECT_EQ(GetMapCell(150)->area, area);
  EXPECT_EQ(GetMapCell(150)->turfType, grass);
  EXPECT_EQ(GetMapCell(50)->area, 0xFFFFu);   // old cells keep theirs
}

TEST_F(MapResize, SameSizeEmptyMapAndRefusedSizes) {
  ResizeMap(10, 10, 1);
  EXPECT_EQ(world.clients.verbUpdates, 0);
  EXPECT_TRUE(world.procs.calls.empty());

  struct Case {
    uint16_t x, y, z;
  } refused[] = {{40000, 1, 1}, {32767, 32767, 3}};
  for (const Case& c : refused) {
    testing::internal::CaptureStderr();
    ResizeMap(c.x, c.y, c.z);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Insufficient memory to resize map to (" + std::to_string(c.x) +
                                                          "," + std::to_string(c.y) + "," + std::to_string(c.z) + ")!\n");
    EXPECT_EQ(World().cells, 100u);
  }

  ResizeMap(0, 0, 0);
  EXPECT_EQ(World().cells, 0u);
  EXPECT_EQ(Calls(4).size(), 100u);
  EXPECT_EQ(Turfs().contents.size(), 1024u);
}

}  // namespace
