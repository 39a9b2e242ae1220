// The operations on the whole map or world: ResizeMap when world code sets maxx, maxy or maxz
// (cells inside the new size kept, turfs outside dropped with their contents, every turf Value
// renumbered, new cells given the default turf and area), and the teardown of a loaded world:
// after the server has stopped running it (the loaded-world path released, so no Del proc runs
// and no count deletes), FreeWorld frees every run-time thing and every table the loader built,
// and a new world can be loaded with ids from 0.
#pragma once

#include <cstdint>

// Frees the whole world in time linear in its size: the heap objects and global values that
// things hold are released first, then every table at once (no erasure per thing, since every
// holder goes too). The world context's bags stay for its own Reset.
void FreeWorld();

// Changes the map size. Nothing for the same size; a size past 32767 on a side, or more than
// 2^31 - 1 cells, or a cell array that cannot be had is reported as "Insufficient memory to
// resize map to (%hu,%hu,%hu)!" and changes nothing. Runs world code (the Del of dropped turfs
// and their contents, the New of new turfs and of a new default area).
void ResizeMap(uint16_t width, uint16_t height, uint16_t depth);
