// The periodic sweep of the shared map-cell records: records that the turf setters made at run
// time stay in the table after the last cell stops using them; the server's tick calls
// AppearanceTick, which frees them (and their references on appearances) when the table has no
// room left, at most once per 600 ticks. Records loaded from the map file stay.
#pragma once

#include <cstdint>

void AppearanceTick();
// The tick of the last sweep (0 when a world starts).
uint32_t LastCellSweepTick();
void ResetCellSweep();
