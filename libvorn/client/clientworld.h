// The client engine's map geometry and value helpers that code below the engine already needs:
// the world's icon size and map size, the level shown, the null client value and the test for two
// values naming the same place. The client engine's world state owns them.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

// The world's icon size: 32 x 32 until the server's messages set it.
extern uint16_t WorldIconWidth;
extern uint16_t WorldIconHeight;
// The world's map size in cells (0 until the map message) and the z of the level the client shows.
extern int16_t ClientMapWidth;
extern int16_t ClientMapHeight;
extern int16_t ClientMapLevel;
// For tests: back to the values above.
void ResetClientWorldGeometry();

// The null client value: type 0, data 0xFFFF.
Value NullValueRef();

// Client value type codes that name a turf.
inline constexpr uint8_t kClientTurfByPosition = 3;   // x in the low 16 bits, y in the high 16, current level
inline constexpr uint8_t kClientMapCell = 15;         // x + width * (y + height * z)

// True when the two values are equal, or when one is a turf by position on the current level and
// the other the map-cell index of that same turf (either order; false while the map size is 0).
bool ClientRefsSamePlace(uint8_t typeA, uint32_t dataA, uint8_t typeB, uint32_t dataB);
