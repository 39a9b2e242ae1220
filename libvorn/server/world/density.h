// What stands in a mover's way on the map: the density of a turf, its area and the objs and mobs
// in it (with the mover's box laid on the turf), the entry tests of the built-in movement code and
// the walkers, and the per-cell opacity, light and obstacle that the map view and Move read.
// Dense is bit 0x2 of an appearance's flags, opaque bit 0x1; a dead appearance is neither.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

// Whether atom's box, laid on its own turf, covers the whole tile of turf.
bool BoxCoversTile(const Value& turf, const Value& atom);
// The first dense thing of the turf: itself, its area, its objs, its mobs, its overlapping atoms.
// With wholeTile false only the atoms whose boxes cover the whole tile count. Null when none.
Value FirstDenseInTurf(const Value& turf, bool wholeTile);
// Whether the obj (mob) may enter the turf; outside callers pass inner = false. An obj's box may
// reach one column or row past the map's edge, a mob's may not.
bool ObjCanEnterTurf(const Value& turf, uint32_t obj, bool inner);
bool MobCanEnterTurf(const Value& turf, uint32_t mob, bool inner);
// The walkers' test: the turf's and its area's density only.
bool TurfPassableForMob(const Value& turf, uint32_t mob, bool inner);
// 0 free, 1 only mobs whose group holds the mover stand there, 2 another dense mob, 3 the turf
// or the map's edge blocks.
int MobGroupBlockTest(const Value& turf, uint32_t mob, bool inner);

// A cell's light for the map view; anything but a turf inside the map is transparent and dark.
void CellOpacityAndLight(uint8_t code, uint32_t cell, bool* transparent, uint8_t* luminosity, bool* areaLit,
                         uint8_t* infraLuminosity);
// The dense thing of a cell that Move bumps into: the turf, its area, an obj, a mob; or null.
Value TurfObstacle(uint8_t code, uint32_t cell);
