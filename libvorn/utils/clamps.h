// The float clamps: a number (a float) saturated to each integer width the system stores. The
// value helpers (builder/value.h) convert script numbers through them, and the style sheets of
// rich text read their sizes and colours through them alike.
#pragma once

#include <cstdint>

// The comparisons are made on the float, then it is truncated toward zero; a NaN gives 0. No
// float reaches an integer conversion outside the target's range.

// Above 2^31 (and 2^31 itself): 2147483647; below -2^31: -2147483647 (-2^31 itself stays).
inline int32_t ClampToInt(float f) {
  if (f != f) return 0;
  if (f >= 2147483648.0f) return 2147483647;
  if (f < -2147483648.0f) return -2147483647;
  return static_cast<int32_t>(f);
}
// 2^32 and above: 4294967295; below 0: 0.
uint32_t ClampToUInt(float f);
// Above 32767: 32767; below -32767: -32767.
int16_t ClampToShort(float f);
// Above 65535: 65535; below 0: 0.
uint16_t ClampToUShort(float f);
// Above 127: 127; below -127: -127.
int8_t ClampToSByte(float f);
// Above 255: 255; below 0: 0.
uint8_t ClampToByte(float f);
// The low half of ClampToInt: above 2^31 0xFFFF, below -2^31 1.
uint16_t NumberToId(float f);
