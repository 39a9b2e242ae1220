/*
 * Converts tagged values to and from object handles and 16-bit words, tests and orders them, and
 * picks the facing of an atom after a move. The functions keep no state of their own; the two
 * pointer functions go through the handle registry, where MakePointerValue takes a handle that
 * ValuePointerOfType later turns back into the object. SplitValueWords and ValueFromWords must
 * change together, since one reads what the other writes.
 */
#include "libvorn/builder/value.h"

#include "libvorn/builder/refhandle.h"

Value MakePointerValue(const void* object, uint8_t code) {
  if (!object) return kNullValue;
  uint32_t handle = RefObjectHandle(object);
  if (handle == 0) return kNullValue;
  // Stored as is: a handle is not a table id, so 0xFFFF is no null here.
  return Value{code, {0, 0, 0}, handle};
}

void* ValuePointerOfType(uint8_t code, uint32_t data, uint8_t wanted) {
  return code == wanted ? RefObjectOfHandle(data) : nullptr;
}

bool ValueIsTrue(uint8_t code, uint32_t data) {
  switch (code) {
    case kValNull:
    case kValErased:
      return false;
    case kValText:
      return data != 0;
    case kValNumber:
      return std::bit_cast<float>(data) != 0.0f;   // true for a NaN
    default:
      return true;
  }
}

bool ValuesEquivalent(const Value& a, const Value& b) {
  static constexpr Value kZero = MakeNumberValue(0);
  return ValuesEqual(IsNullValue(a) ? kZero : a, IsNullValue(b) ? kZero : b);
}

int CompareValues(const Value& a, const Value& b) {
  if (a.type != b.type) return a.type < b.type ? -1 : 1;
  if (a.type == kValNumber) {
    float x = std::bit_cast<float>(a.data), y = std::bit_cast<float>(b.data);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  return a.data < b.data ? -1 : (a.data > b.data ? 1 : 0);
}

int CompareValueKeys(const Value& a, const Value& b) {
  if (a.type != b.type) return a.type < b.type ? -1 : 1;
  if (a.type == kValNumber) {
    float x = std::bit_cast<float>(a.data), y = std::bit_cast<float>(b.data);
    bool xn = x != x, yn = y != y;
    // With plain < and > a NaN would equal both 1 and 2, which differ from each other, and a
    // sorted tree could not place it.
    if (xn || yn) return xn == yn ? 0 : (xn ? 1 : -1);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  return a.data < b.data ? -1 : (a.data > b.data ? 1 : 0);
}

// Data 0x12345 under code 2 becomes w0 = 0x0102 and w1 = 0x2345, with a count of 2.
int SplitValueWords(uint8_t code, uint32_t data, uint16_t* w0, uint16_t* w1, uint16_t* w2) {
  if (code == kValNumber) {
    *w0 = kValNumber;
    SplitHalves(data, w1, w2);
    return 3;
  }
  *w0 = static_cast<uint16_t>(code | ((data >> 16) & 0xFF) << 8);
  *w1 = static_cast<uint16_t>(data);
  *w2 = 0;
  return 2;
}

Value ValueFromWords(uint16_t w0, uint16_t w1, uint16_t w2) {
  uint8_t code = static_cast<uint8_t>(w0);
  if (code == kValNumber) return MakeNumberValue(JoinHalves(w1, w2));
  return MakeValue(static_cast<uint32_t>(w0 >> 8) << 16 | w1, code);
}

uint8_t CardinalFacing(uint8_t oldDir, uint8_t newDir) {
  uint8_t bits = oldDir & newDir;
  if (!bits) {
    // East (4) and northwest (9) share no bit; left to the default, the tests below would find the
    // west bit of 9 first and answer WEST.
    if (oldDir == EAST && newDir == NORTHWEST) bits = NORTH;
    else if (oldDir == EAST && newDir == SOUTHWEST) bits = SOUTH;
    else if (oldDir == WEST && newDir == NORTHEAST) bits = NORTH;
    else if (oldDir == WEST && newDir == SOUTHEAST) bits = SOUTH;
    else bits = newDir;
  }
  if (bits & EAST) return EAST;
  if (bits & WEST) return WEST;
  if (bits & NORTH) return NORTH;
  return SOUTH;
}
