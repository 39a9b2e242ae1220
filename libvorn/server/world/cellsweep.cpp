/*
 * Marks the record indices that map cells use, then frees the unmarked records made at run time
 * before the table is trimmed.
 */
#include "libvorn/server/world/cellsweep.h"

#include <vector>

#include "libvorn/server/world/mapcells.h"
#include "libvorn/server/world/wtables.h"

namespace {
uint32_t lastSweep = 0;
}  // namespace

uint32_t LastCellSweepTick() { return lastSweep; }
void ResetCellSweep() { lastSweep = 0; }

void AppearanceTick() {
  if (CellRecordRoomLeft()) return;
  // A gap of 600 ticks is the first that passes, so a fresh world cannot sweep before tick 600.
  if (WorldTick - lastSweep <= 599) return;
  lastSweep = WorldTick;
  WorldTables& w = World();
  std::vector<uint8_t> used(w.cellRecords.size(), 0);
  for (uint16_t index : w.cellIndex)
    if (index < used.size()) used[index] = 1;
  for (size_t i = 0; i < used.size(); ++i) {
    MapCellRecord* r = i < w.cellRecords.size() ? w.cellRecords[i] : nullptr;
    if (!used[i] && r && r->mapLoad == 0) FreeMapCellRecord((uint16_t)i);
  }
  TrimCellRecords();
}
