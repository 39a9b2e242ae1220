// The 8-byte script value that the compiler, the world model, the interpreter and the client all
// pass around: a one-byte type code and 32 bits of data. It lives this low so that the utilities'
// containers (inline arrays of values) can hold it; the value helpers proper belong to the builder.
#pragma once

#include <cstddef>
#include <cstdint>

// Arrays of Value are compared byte for byte, so the padding is always zero and storage for
// values is created zero-filled.
//
//   offset  size  field
//   0       1     type   value type code (0 is the null type)
//   1       3     pad    always 0
//   4       4     data   id, cell index, float bits or handle, by type
struct Value {
  uint8_t type;
  uint8_t pad[3];
  uint32_t data;
};

static_assert(sizeof(Value) == 8, "Value must stay 8 bytes");
static_assert(offsetof(Value, data) == 4, "Value data must sit at offset 4");

inline constexpr uint8_t kNullValueType = 0;
inline constexpr uint32_t kNullValueData = 0;
// The null value: type 0 with data 0. Values are made with the builder's MakeValue
// (libvorn/builder/value.h), which turns a missing id into this value.
inline constexpr Value kNullValue{kNullValueType, {0, 0, 0}, kNullValueData};

// Type 0 is the null type whatever the data says.
inline constexpr bool IsNullValue(const Value& v) { return v.type == kNullValueType; }

// Same type and same data (padding is always zero, so this agrees with a byte comparison).
inline constexpr bool ValuesEqual(const Value& a, const Value& b) {
  return a.type == b.type && a.data == b.data;
}
