// What the map-cell code reads and writes of the rest of the client's world state, in one place.
#pragma once

#include <cstdint>

#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmap.h"

inline int32_t MapWidth() { return ClientMap.mapWidth; }
inline int32_t MapHeight() { return ClientMap.mapHeight; }
inline int32_t WindowLevel() { return ClientMap.level; }
inline int32_t WindowX() { return ClientMap.windowX; }
inline int32_t WindowY() { return ClientMap.windowY; }
inline int32_t WindowCols() { return ClientMap.windowWidth; }
inline int32_t WindowRows() { return ClientMap.windowHeight; }
inline int32_t IconWidth() { return ClientMap.iconWidth; }
inline int32_t TileHeight() { return ClientMap.tileHeight; }

// The obj table for kRunGridObjs, else the mob table.
inline ClientAtomTable& AtomTableOf(uint8_t kind) { return kind == kRunGridObjs ? ClientObjTable : ClientMobTable; }
