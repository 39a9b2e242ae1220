// Provisional bodies of client-engine services that lower code already calls. The client engine
// replaces this file with its world state (map geometry, value helpers) when it lands.
#include "libvorn/client/clientworld.h"

uint16_t WorldIconWidth = 32;
uint16_t WorldIconHeight = 32;
int16_t ClientMapWidth = 0;
int16_t ClientMapHeight = 0;
int16_t ClientMapLevel = 0;

void ResetClientWorldGeometry() {
  WorldIconWidth = 32;
  WorldIconHeight = 32;
  ClientMapWidth = 0;
  ClientMapHeight = 0;
  ClientMapLevel = 0;
}

// The client keeps its own null, type 0 with data 0xFFFF, apart from the world model's {0, 0}.
Value NullValueRef() { return Value{0, {0, 0, 0}, 0xFFFF}; }

namespace {

// A turf by position and a map-cell index name the same turf.
bool PositionIsCell(uint32_t position, uint32_t cell) {
  if (ClientMapWidth <= 0 || ClientMapHeight <= 0) return false;
  uint32_t w = (uint32_t)ClientMapWidth, h = (uint32_t)ClientMapHeight;
  uint32_t x = cell % w, y = (cell / w) % h, z = cell / w / h;
  return (position & 0xFFFF) == x && (position >> 16) == y && z == (uint32_t)(uint16_t)ClientMapLevel;
}

}  // namespace

bool ClientRefsSamePlace(uint8_t typeA, uint32_t dataA, uint8_t typeB, uint32_t dataB) {
  if (typeA == typeB && dataA == dataB) return true;
  if (typeA == kClientTurfByPosition && typeB == kClientMapCell) return PositionIsCell(dataA, dataB);
  if (typeA == kClientMapCell && typeB == kClientTurfByPosition) return PositionIsCell(dataB, dataA);
  return false;
}
