// The sweep of unused map-cell records: only when the table has no room, at most once per 600
// ticks, sparing records a cell uses and records loaded from the map, and trimming the table.
#include <gtest/gtest.h>

#include "libvorn/server/world/cellsweep.h"
#include "libvorn/server/world/mapcells.h"
#include "libvorn/server/world/world_services.h"
#include "tests/testlib/miniworld.h"

namespace {

class CellSweep : public ::testing::Test {
protected:
  CellSweep() : world(2, 2, 1) {
    ResetCellSweep();
    WorldTick = 0;
  }
  ~CellSweep() override { WorldTick = 0; }
  // Records with distinct turf types until a new one would make the table grow.
  void FillTable() {
    while (CellRecordRoomLeft()) {
      MapCellRecord key;
      key.turfType = next++;
      FindOrAddCellRecord(key);
    }
  }
  size_t Live() {
    size_t n = 0;
    for (MapCellRecord* r : World().cellRecords) n += r != nullptr;
    return n;
  }

  MiniWorld world;
  uint16_t next = 100;
};

TEST_F(CellSweep, FreesUnusedRunTimeRecordsWhenTheTableIsFull) {
  MapCellRecord key;
  key.turfType = 1;
  uint16_t used = FindOrAddCellRecord(key);
  key.turfType = 2;
  uint16_t loaded = FindOrAddCellRecord(key);
  World().cellRecords[loaded]->mapLoad = 1;
  World().cellIndex.assign(World().cells, used);

  FillTable();
  size_t full = World().cellRecords.size();
  WorldTick = 599;
  AppearanceTick();   // too soon after tick 0
  EXPECT_EQ(Live(), full);
  WorldTick = 1000;
  AppearanceTick();
  EXPECT_EQ(Live(), 2u);
  EXPECT_EQ(World().cellRecords.size(), 2u);   // trimmed to the last record that remains
  EXPECT_EQ(LastCellSweepTick(), 1000u);
  ASSERT_NE(World().cellRecords[used], nullptr);
  ASSERT_NE(World().cellRecords[loaded], nullptr);
  // Freed records leave their chains: an equal key is found or made again.
  key.turfType = 100;
  uint16_t again = FindOrAddCellRecord(key);
  EXPECT_EQ(FindOrAddCellRecord(key), again);

  FillTable();
  WorldTick = 1500;   // within 600 ticks of the last sweep
  AppearanceTick();
  EXPECT_GT(Live(), 2u);
  WorldTick = 1600;
  AppearanceTick();
  EXPECT_EQ(Live(), 2u);
}

TEST_F(CellSweep, RoomLeftMeansNoSweep) {
  MapCellRecord key;
  key.turfType = 7;
  FindOrAddCellRecord(key);
  World().cellIndex.assign(World().cells, 0xFFFF);
  WorldTick = 100000;
  AppearanceTick();
  EXPECT_EQ(Live(), 1u);
}

}  // namespace
