// The value helpers that the compiler, the world model, the interpreter and the client share:
// the type codes (valuetypes.def), making values of each kind, reading ids, numbers and handles
// out of them, truth, equality and order, the compact 16-bit-word form that compiled code and id
// arrays use for constants, numbers read through the float clamps (utils/clamps.h), and the
// facing of a moving atom. Every rule here is kept alike by writer and reader, so a change breaks
// compiled worlds.
#pragma once

#include <bit>
#include <cstdint>

#include "libvorn/utils/clamps.h"
#include "libvorn/utils/limitreport.h"
#include "libvorn/utils/value.h"

// Flags of a type code.
enum ValueTypeFlag : uint8_t {
  kValueTurfLike = 1,   // the data is a 32-bit map-cell index, and 0xFFFF is a cell like any other
  kValueListView = 2,   // a list that belongs to one thing; the data names the owner
};

// Where IncRefCount and DecRefCount keep the count of what a code names.
enum ValueCountedOn : uint8_t {
  kCountedNone,
  kCountedObj,
  kCountedMob,
  kCountedArea,
  kCountedClient,
  kCountedString,
  kCountedImage,
  kCountedList,
  kCountedSavefile,
  kCountedSavefileBuffer,
  kCountedDatum,
  kCountedAppearance,
  kCountedHeapObject,
};

// kValNull == 0, kValTurf == 1, kValObj == 2 ... kValTextVars == 73.
enum ValueType : uint8_t {
#define VALUE_TYPE(code, name, flags, counted) kVal##name = code,
#include "libvorn/builder/valuetypes.def"
#undef VALUE_TYPE
};

inline constexpr unsigned kValueTypeCount = 74;

namespace value_internal {
struct TypeRow {
  uint8_t flags;
  ValueCountedOn counted;
};
inline constexpr TypeRow kTypeRows[] = {
#define VALUE_TYPE(code, name, flags, counted) {flags, counted},
#include "libvorn/builder/valuetypes.def"
#undef VALUE_TYPE
};
static_assert(sizeof(kTypeRows) / sizeof(kTypeRows[0]) == kValueTypeCount, "codes 0-73, one row each");
}  // namespace value_internal

// The flags of a code; 0 for the unused codes 74-255.
inline constexpr uint8_t ValueTypeFlags(uint8_t code) {
  return code < kValueTypeCount ? value_internal::kTypeRows[code].flags : 0;
}
inline constexpr bool IsTurfLikeType(uint8_t code) { return ValueTypeFlags(code) & kValueTurfLike; }
inline constexpr bool IsListViewType(uint8_t code) { return ValueTypeFlags(code) & kValueListView; }
inline constexpr ValueCountedOn ValueCountedOnOf(uint8_t code) {
  return code < kValueTypeCount ? value_internal::kTypeRows[code].counted : kCountedNone;
}
namespace value_internal {
// Whether values of a code hold a reference, by code. Hidden, each module reads its own copy
// directly rather than through the shared library's indirection.
__attribute__((visibility("hidden"))) inline constexpr auto kCountedCodes = [] {
  struct {
    bool counted[256];
  } table{};
  for (unsigned code = 0; code < 256; ++code) table.counted[code] = ValueCountedOnOf((uint8_t)code) != kCountedNone;
  return table;
}();
}  // namespace value_internal
// Whether values of the code hold a reference: one load.
inline constexpr bool IsCountedCode(uint8_t code) { return value_internal::kCountedCodes.counted[code]; }

// Direction bits; the diagonals are sums.
enum Direction : uint8_t {
  NORTH = 1,
  SOUTH = 2,
  EAST = 4,
  WEST = 8,
  NORTHEAST = 5,
  SOUTHEAST = 6,
  NORTHWEST = 9,
  SOUTHWEST = 10,
};

// ---- making values ----

// {code, data}; for a code that is not turf-like an id of 0xFFFF gives the null value, so a table
// id inside a Value is always a real one and nothing makes {0, 0xFFFF}.
inline constexpr Value MakeValue(uint32_t data, uint8_t code) {
  if (data == 0xFFFF && !IsTurfLikeType(code)) return kNullValue;
  return Value{code, {0, 0, 0}, data};
}
inline constexpr Value MakeTurfValue(uint32_t cellIndex) { return Value{kValTurf, {0, 0, 0}, cellIndex}; }
// A number from the bits of an IEEE-754 single.
inline constexpr Value MakeNumberValue(uint32_t bits) { return Value{kValNumber, {0, 0, 0}, bits}; }
// A number from a float.
inline constexpr Value MakeFloatValue(float f) { return MakeNumberValue(std::bit_cast<uint32_t>(f)); }
// A heap object's value: its handle in the registry of live heap objects under code. A null
// pointer, or an object the registry does not know, gives the null value. Takes no reference.
Value MakePointerValue(const void* object, uint8_t code);

// ---- reading values ----

// The data when the code is wanted, else 0xFFFF.
inline constexpr uint32_t ValueIdOfType(uint8_t code, uint32_t data, uint8_t wanted) {
  return code == wanted ? data : 0xFFFF;
}
inline constexpr uint32_t ValueIdOfType(const Value& v, uint8_t wanted) { return ValueIdOfType(v.type, v.data, wanted); }
// The heap object a value of code wanted names, else none (also for a handle no live object has).
void* ValuePointerOfType(uint8_t code, uint32_t data, uint8_t wanted);
inline void* ValuePointerOfType(const Value& v, uint8_t wanted) { return ValuePointerOfType(v.type, v.data, wanted); }
// The cell index of a turf, else -1.
inline constexpr int64_t TurfIndexOfValue(uint8_t code, uint32_t data) { return code == kValTurf ? (int64_t)data : -1; }
// The float of a number, else 0.
inline constexpr float ValueNumber(uint8_t code, uint32_t data) {
  return code == kValNumber ? std::bit_cast<float>(data) : 0.0f;
}
inline constexpr float ValueNumber(const Value& v) { return ValueNumber(v.type, v.data); }

inline int32_t ValueToInt(uint8_t code, uint32_t data) { return ClampToInt(ValueNumber(code, data)); }
inline uint32_t ValueToUInt(uint8_t code, uint32_t data) { return ClampToUInt(ValueNumber(code, data)); }
inline int32_t ValueToInt(const Value& v) { return ValueToInt(v.type, v.data); }
inline uint32_t ValueToUInt(const Value& v) { return ValueToUInt(v.type, v.data); }

// ---- truth, equality, order ----

// False for null and erased references, for the empty text (string id 0) and for the numbers
// 0 and -0 (a NaN is true); true for everything else.
bool ValueIsTrue(uint8_t code, uint32_t data);
inline bool ValueIsTrue(const Value& v) { return ValueIsTrue(v.type, v.data); }
inline bool ValueIsFalse(uint8_t code, uint32_t data) { return !ValueIsTrue(code, data); }
inline bool ValueIsFalse(const Value& v) { return !ValueIsTrue(v.type, v.data); }
// As ValuesEqual (value.h in utils), except that null counts as the number 0.0 (not -0.0).
bool ValuesEquivalent(const Value& a, const Value& b);
// -1, 0 or 1: by code (unsigned); equal codes order numbers by float value (a NaN compares equal
// to anything), others by data (unsigned).
int CompareValues(const Value& a, const Value& b);
// The total order of keys (value trees, sets of values): as CompareValues, except that every NaN
// sorts after all other numbers and NaNs are equal to each other; -0 equals +0.
int CompareValueKeys(const Value& a, const Value& b);

// ---- the compact form of code words ----
//   number:  w0 = 42, w1 = the float bits' high half, w2 = their low half            (3 words)
//   others:  w0 = code | data bits 16-23 << 8, w1 = data bits 0-15                   (2 words)
// Data bits 24-31 are not kept; run-time ids stop below 2^24, so no id loses bits.

inline constexpr int ValueWordCount(uint8_t code) { return code == kValNumber ? 3 : 2; }
// Fills the words (w2 = 0 for two words) and answers their count.
int SplitValueWords(uint8_t code, uint32_t data, uint16_t* w0, uint16_t* w1, uint16_t* w2);
// The inverse of SplitValueWords (w2 is read for numbers only). A code that is not turf-like with
// data 0xFFFF gives the null value, as MakeValue does.
Value ValueFromWords(uint16_t w0, uint16_t w1, uint16_t w2);

inline constexpr void SplitHalves(uint32_t value, uint16_t* high, uint16_t* low) {
  *high = (uint16_t)(value >> 16);
  *low = (uint16_t)value;
}
inline constexpr uint32_t JoinHalves(uint16_t high, uint16_t low) { return (uint32_t)high << 16 | low; }
inline constexpr float JoinFloatHalves(uint16_t high, uint16_t low) { return std::bit_cast<float>(JoinHalves(high, low)); }

// ---- movement ----

// The direction an atom faces after a move from facing oldDir in the direction newDir: one of
// NORTH, SOUTH, EAST, WEST. East and west win over north and south among the bits the two share
// (or, sharing none, the new direction's), except that turning from east or west to the opposite
// diagonal faces north or south.
uint8_t CardinalFacing(uint8_t oldDir, uint8_t newDir);
