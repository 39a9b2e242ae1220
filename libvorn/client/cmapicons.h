// The icon list of a map: one entry per draw item of the map's drawing grid, placed in screen
// pixels for the world's map format and the view direction, sorted in drawing order, without what
// lies wholly off the map. Each map keeps its list between calls (the main map process-wide, a
// named map on its named view), so that a rebuild can tell whether anything changed.
#pragma once

#include <cstdint>

#include "libvorn/client/clientvalue.h"
#include "libvorn/utils/cellprn.h"

enum MapIconFlags : uint16_t {
  kIconScreenObject = 0x01,
  kIconBlackOut = 0x02,
  kIconTopDown = 0x04,      // layer >= 10000, and every screen object
  kIconEffects = 0x08,      // layer >= 5000
  kIconBackground = 0x10,   // layer >= 20000
  kIconFromLayer = 0x20,    // from an underlay or overlay
  kIconReaches = 0x40,      // reaches beyond its cell (isometric)
  kIconHidden = 0x80,
};

struct MapIcon {
  int16_t x, y;
  int16_t column, row;
  int16_t cellOffsetX, cellOffsetY;
  int16_t boxWidth, boxHeight;
  int16_t extraColumns, extraRows;
  uint32_t turf;             // packed server position, 0xFFFFFFFF for screen objects
  uint16_t iconWidth, iconHeight;
  float layer;
  uint32_t image;
  TextCell text;
  uint32_t serial;
  ClientValue value;
  uint16_t flags;
  uint16_t depthGroup;
};

// The list of a map (null or empty name: the main map). Without entries the list is freed (true);
// without rebuild (or, for the main map, before the map is ready) the current list is answered
// (true); otherwise it is rebuilt and the answer tells whether it changed. An unknown named map
// answers no entries and false. The entries stay valid until the next call for the same map.
bool ClientMapIcons(const char* name, MapIcon** entries, uint32_t* count, int32_t rebuild, int32_t textMode);
// Places an entry whose icon is larger than a tile.
void ClientPlaceBigIcon(uint16_t tileWidth, uint16_t tileHeight, MapIcon& entry);
// Frees the main map's list (the world reset).
void ClientResetDrawLists();
