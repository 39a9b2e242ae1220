#include "libvorn/utils/clamps.h"

namespace {

// f saturated to the range of T: at or above top gives topValue, below bottom gives bottomValue,
// a NaN gives 0; anything else lies inside T's range and is truncated toward zero. Every clamp
// goes through here, so that no float outside the target's range is ever converted.
template <class T>
T Saturate(float f, float top, T topValue, float bottom, T bottomValue) {
  if (f != f) return 0;
  if (f >= top) return topValue;
  if (f < bottom) return bottomValue;
  return static_cast<T>(f);
}

constexpr float kTwoTo32 = 4294967296.0f;

}  // namespace

uint32_t ClampToUInt(float f) { return Saturate<uint32_t>(f, kTwoTo32, 4294967295u, 0.0f, 0); }
int16_t ClampToShort(float f) { return Saturate<int16_t>(f, 32767.0f, 32767, -32767.0f, -32767); }
uint16_t ClampToUShort(float f) { return Saturate<uint16_t>(f, 65535.0f, 65535, 0.0f, 0); }
int8_t ClampToSByte(float f) { return Saturate<int8_t>(f, 127.0f, 127, -127.0f, -127); }
uint8_t ClampToByte(float f) { return Saturate<uint8_t>(f, 255.0f, 255, 0.0f, 0); }
uint16_t NumberToId(float f) { return static_cast<uint16_t>(static_cast<uint32_t>(ClampToInt(f))); }
