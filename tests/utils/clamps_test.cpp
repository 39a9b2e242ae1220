// The float clamps at and beyond their limits, at the exact powers of two and for NaN and the
// infinities.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "libvorn/utils/clamps.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(Clamps, AtAndBeyondEachLimit) {
  struct Row {
    float f;
    int32_t toInt;
    uint32_t toUInt;
    int16_t toShort;
    uint16_t toUShort;
    int8_t toSByte;
    uint8_t toByte;
    uint16_t toId;
  } rows[] = {
      {3e9f, 2147483647, 3000000000u, 32767, 65535, 127, 255, 0xFFFF},
      {-3e9f, -2147483647, 0, -32767, 0, -127, 0, 1},
      {2147483648.0f, 2147483647, 2147483648u, 32767, 65535, 127, 255, 0xFFFF},
      {-2147483648.0f, INT32_MIN, 0, -32767, 0, -127, 0, 0},
      {2147483520.0f, 2147483520, 2147483520u, 32767, 65535, 127, 255, 0xFF80},
      {4294967296.0f, 2147483647, 4294967295u, 32767, 65535, 127, 255, 0xFFFF},
      {4294967040.0f, 2147483647, 4294967040u, 32767, 65535, 127, 255, 0xFFFF},
      {65541.0f, 65541, 65541, 32767, 65535, 127, 255, 5},
      {-32768.0f, -32768, 0, -32767, 0, -127, 0, 0x8000},
      {-200.0f, -200, 0, -200, 0, -127, 0, 0xFF38},
      {300.0f, 300, 300, 300, 300, 127, 255, 300},
      {2.9f, 2, 2, 2, 2, 2, 2, 2},
      {-1.9f, -1, 0, -1, 0, -1, 0, 0xFFFF},
      {-0.5f, 0, 0, 0, 0, 0, 0, 0},
      {kNaN, 0, 0, 0, 0, 0, 0, 0},
      {std::numeric_limits<float>::infinity(), 2147483647, 4294967295u, 32767, 65535, 127, 255, 0xFFFF},
      {-std::numeric_limits<float>::infinity(), -2147483647, 0, -32767, 0, -127, 0, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.f);
    EXPECT_EQ(ClampToInt(r.f), r.toInt);
    EXPECT_EQ(ClampToUInt(r.f), r.toUInt);
    EXPECT_EQ(ClampToShort(r.f), r.toShort);
    EXPECT_EQ(ClampToUShort(r.f), r.toUShort);
    EXPECT_EQ(ClampToSByte(r.f), r.toSByte);
    EXPECT_EQ(ClampToByte(r.f), r.toByte);
    EXPECT_EQ(NumberToId(r.f), r.toId);
  }
}

}  // namespace
