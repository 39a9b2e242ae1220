/*
 * Checks how free slots are found and which ids datums, objs, images and areas are given.
 * FreeSlotMap is compared with a std::set under random changes; the id tests fill or free slots,
 * move WorldTick and look at the next id. The id 0xFFFF stands for failure, so the map and the
 * tables pass over it.
 */
#include "libvorn/server/world/slots.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "libvorn/server/world/wtables.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/recording_debugio.h"

namespace {

TEST(FreeSlotMapTest, FindsNeighboursLikeASet) {
  FreeSlotMap map;
  ASSERT_TRUE(map.Grow(70000));
  std::set<uint32_t> free;
  for (uint32_t i = 0; i < 70000; ++i)
    if (i != 0xFFFF) free.insert(i);
  std::mt19937 rng(3);
  for (int step = 0; step < 200000; ++step) {
    uint32_t i = rng() % 70000;
    if (i == 0xFFFF) continue;
    if (rng() % 2) {
      map.SetUsed(i);
      free.erase(i);
    } else {
      map.SetFree(i);
      free.insert(i);
    }
    if (step % 97) continue;
    int64_t from = rng() % 70000;
    // Both searches include from itself: lower_bound gives the first free slot not below it, and
    // the one before upper_bound is the last not above it. -1 means none.
    auto up = free.lower_bound((uint32_t)from);
    EXPECT_EQ(up == free.end() ? -1 : (int64_t)*up, map.NextFree(from));
    auto down = free.upper_bound((uint32_t)from);
    EXPECT_EQ(down == free.begin() ? -1 : (int64_t)*std::prev(down), map.PrevFree(from));
  }
  EXPECT_EQ(free.size(), map.FreeCount());
  EXPECT_FALSE(map.IsFree(0xFFFF));
}

TEST(ThingIdsTest, AFullTableGrowsPastTheSkippedId) {
  MiniWorld world;
  World().datums.SetSlotCountForTest(0xFFFF);
  auto* r = new DatumRecord;
  EXPECT_EQ(0x10000u, AddDatumRecord(r));
  // 65535 + 65535 / 16 + 1, with the division giving 4095.
  EXPECT_EQ(69631u, World().datums.Count());
  EXPECT_EQ(69630u, world.NewDatum());   // then the highest free slot
}

TEST(ThingIdsTest, FreedIdsWaitOutTheirMarkWindow) {
  MiniWorld world;
  uint32_t a = world.NewObj(), b = world.NewObj();
  ASSERT_GT(b, a);
  // Ticks 8 to 11 form one window, and 12 starts the next.
  WorldTick = 8;
  delete GetObj(b);
  RemoveObjSlot(b);
  // Within the same 4-tick window the slot is passed over: the table grows instead.
  uint32_t c = world.NewObj();
  EXPECT_NE(b, c);
  WorldTick = 12;
  EXPECT_EQ(b, world.NewObj());
  // The mark comes back every 512 ticks for a slot that is still free.
  delete GetObj(a);
  RemoveObjSlot(a);
  // Window numbers repeat after 128 windows: tick 12 is in window 3, and tick 524 in 131, which is
  // 3 again.
  WorldTick = 12 + 512;
  uint32_t d = world.NewObj();
  EXPECT_NE(a, d);
}

TEST(ThingIdsTest, ImagesTakeTheLowestFreeSlot) {
  MiniWorld world;
  uint32_t ids[4];
  for (auto& id : ids) id = world.NewImage();
  EXPECT_EQ(0u, ids[0]);
  WorldTick = 0;
  for (uint32_t i : {1u, 2u}) {
    delete GetImage(ids[i]);
    RemoveImageSlot(ids[i]);
  }
  WorldTick = 4;
  EXPECT_EQ(ids[1], world.NewImage());
  EXPECT_EQ(ids[2], world.NewImage());
}

TEST(ThingIdsTest, SerialsWrapPastZero) {
  MiniWorld world;
  World().serialCounter = 65535;
  EXPECT_EQ(65535, NextSerial());
  EXPECT_EQ(1, NextSerial());
}

TEST(ThingIdsTest, TheLimitIsReportedOnce) {
  MiniWorld world;
  RecordingDebugIO io;
  World().areas.SetSlotCountForTest(kMaxRuntimeSlots);
  auto* r = new AreaRecord;
  EXPECT_EQ(0xFFFFu, AddAreaRecord(r));
  EXPECT_EQ(0xFFFFu, AddAreaRecord(r));
  // A refused record stays with the caller.
  delete r;
  EXPECT_EQ("BUG: Maximum number of areas exceeded (16777215)!\n", io.Joined());
}

}  // namespace
