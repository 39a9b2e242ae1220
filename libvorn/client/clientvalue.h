// The client engine's tagged value: what the client calls a thing, a verb, a command, a cell, a
// number or a text, passed by value everywhere in the engine and to the front end. Its type codes,
// constructors, type tests, the handle registry behind type 22, and the value lists.
#pragma once

#include <cstddef>
#include <cstdint>

// Laid out like the world model's Value, but a type of its own: the client's null is {0, 0xFFFF}
// where the server's is {0, 0}. Arrays of ClientValue are compared byte for byte, so the padding
// is always zero and their storage is created zero-filled.
//
//   offset  size  field
//   0       1     type    ClientValueType
//   1       3     pad     always 0
//   4       4     datum   id, index, packed position, float bits or text handle, by type
struct ClientValue {
  uint8_t type;
  uint8_t pad[3];
  uint32_t datum;
};
static_assert(sizeof(ClientValue) == 8, "ClientValue must stay 8 bytes");
static_assert(offsetof(ClientValue, datum) == 4, "ClientValue datum must sit at offset 4");

enum ClientValueType : uint8_t {
  kCvNull = 0,          // datum 0xFFFF
  kCvMob = 1,           // mob id
  kCvObj = 2,           // obj id
  kCvTurf = 3,          // turf on the current level: x in the low 16 bits, y in the high 16
  kCvVerb = 4,          // verb id (16 bits)
  kCvConsoleCommand = 5,// row of the console's world command table
  kCvWholeNumber = 6,   // 32-bit unsigned
  kCvFreeText = 7,      // 0; the text travels beside the value
  kCvDatum8 = 8,        // carried, no producer here
  kCvArgMask = 9,       // argument-type mask AND 0x123
  kCvQuote = 10,        // the quote character, sign-extended
  kCvKey = 11,          // key index of the user's key store
  kCvArea = 12,         // area id
  kCvServerResource = 13,
  kCvServerText = 14,
  kCvCell = 15,         // map cell x + width * (y + height * z)
  kCvDatum16 = 16,      // carried, no producer here
  kCvArgMaskCount = 17, // (count << 24) | (mask AND 0x123)
  kCvNumber = 18,       // float bits
  kCvList = 19,
  kCvServerRef = 20,    // other server reference, unchanged
  kCvAppearance = 21,   // appearance id
  kCvText = 22,         // handle of the text registry below (never 0 or 0xFFFF)
  kCvPrompt = 23,       // server prompt id
  kCvAny = 24,          // 0xFFFF
  kCvAlias = 25,        // alias index of the client script
  kCvMacro = 26,        // macro index of the client script
};

inline constexpr uint32_t kClientNone = 0xFFFF;   // "none" in every id and index word, 32-bit ones too

inline constexpr ClientValue MakeClientValue(uint8_t type, uint32_t datum) {
  return ClientValue{type, {0, 0, 0}, datum};
}
// Equal by type and datum only.
inline constexpr bool ClientValuesEqual(const ClientValue& a, const ClientValue& b) {
  return a.type == b.type && a.datum == b.datum;
}
inline constexpr bool operator==(const ClientValue& a, const ClientValue& b) { return ClientValuesEqual(a, b); }
inline constexpr bool IsNullClientValue(const ClientValue& v) { return v.type == kCvNull; }

// ---- constructors, one per type code ----
inline constexpr ClientValue NullValueRef() { return MakeClientValue(kCvNull, kClientNone); }
inline constexpr ClientValue ClientValueRef(uint32_t mob) { return MakeClientValue(kCvMob, mob); }
inline constexpr ClientValue ObjValueRef(uint32_t obj) { return MakeClientValue(kCvObj, obj); }
inline constexpr ClientValue TurfValueRef(uint32_t packed) { return MakeClientValue(kCvTurf, packed); }
inline constexpr ClientValue VerbValueRef(uint16_t verb) { return MakeClientValue(kCvVerb, verb); }
inline constexpr ClientValue ConsoleCommandValueRef(uint16_t row) { return MakeClientValue(kCvConsoleCommand, row); }
inline constexpr ClientValue WholeNumberValueRef(uint32_t n) { return MakeClientValue(kCvWholeNumber, n); }
inline constexpr ClientValue FreeTextValueRef() { return MakeClientValue(kCvFreeText, 0); }
inline constexpr ClientValue DatumValueRef(uint32_t datum) { return MakeClientValue(kCvDatum8, datum); }
inline constexpr ClientValue ArgMaskValueRef(uint32_t mask) { return MakeClientValue(kCvArgMask, mask & 0x123); }
inline constexpr ClientValue QuoteValueRef(char quote) { return MakeClientValue(kCvQuote, (uint32_t)(int32_t)(signed char)quote); }
inline constexpr ClientValue KeyValueRef(uint16_t key) { return MakeClientValue(kCvKey, key); }
inline constexpr ClientValue AreaValueRef(uint32_t area) { return MakeClientValue(kCvArea, area); }
inline constexpr ClientValue CellValueRef(uint32_t cell) { return MakeClientValue(kCvCell, cell); }
// Type 15 from x, y, z with the map size of the moment: (z * height + y) * width + x.
ClientValue CellValueAt(int x, int y, int z);
inline constexpr ClientValue ArgMaskCountValueRef(uint32_t mask, uint8_t count) {
  return MakeClientValue(kCvArgMaskCount, ((uint32_t)count << 24) | (mask & 0x123));
}
ClientValue NumberValueRef(float number);
inline constexpr ClientValue ListValueRef() { return MakeClientValue(kCvList, kClientNone); }
inline constexpr ClientValue AppearanceValueRef(uint32_t appearance) { return MakeClientValue(kCvAppearance, appearance); }
// Registers text (not copied: it stays its producer's) and answers its value; the same pointer
// gets the same handle while it is registered. Null text gives the null value.
ClientValue TextValueRef(const char* text);
inline constexpr ClientValue PromptValueRef(uint32_t prompt) { return MakeClientValue(kCvPrompt, prompt); }
inline constexpr ClientValue AnyValueRef() { return MakeClientValue(kCvAny, kClientNone); }
inline constexpr ClientValue AliasValueRef(uint16_t alias) { return MakeClientValue(kCvAlias, alias); }
inline constexpr ClientValue MacroValueRef(uint16_t macro) { return MakeClientValue(kCvMacro, macro); }

// (datum AND 0xFFF) and (datum >> 24) of a type-17 value.
void SplitArgMaskCount(ClientValue v, uint32_t* mask, uint8_t* count);
// The datum as a float: the float bits for numbers, the integer converted otherwise.
float ClientValueNumber(ClientValue v);

// ---- type tests: the datum when the type matches, else 0xFFFF ----
inline constexpr uint32_t RefTest(ClientValue v, uint8_t type) { return v.type == type ? v.datum : kClientNone; }
inline constexpr uint32_t RefAppearanceId(ClientValue v) { return RefTest(v, kCvAppearance); }
inline constexpr uint32_t RefMobId(ClientValue v) { return RefTest(v, kCvMob); }
inline constexpr uint32_t RefObjId(ClientValue v) { return RefTest(v, kCvObj); }
inline constexpr uint32_t RefTurfData(ClientValue v) { return RefTest(v, kCvTurf); }
inline constexpr uint32_t RefAreaId(ClientValue v) { return RefTest(v, kCvArea); }
inline constexpr uint16_t RefVerbId(ClientValue v) { return v.type == kCvVerb ? (uint16_t)v.datum : 0xFFFF; }
inline constexpr uint16_t RefConsoleCommandId(ClientValue v) {
  return v.type == kCvConsoleCommand ? (uint16_t)v.datum : 0xFFFF;
}
inline constexpr uint32_t RefWholeNumber(ClientValue v) { return v.type == kCvWholeNumber ? v.datum : 0; }

// ---- the text registry of type 22 ----
// Handles are handed out in order, never 0 or 0xFFFF, and never reused while the process runs, so
// a value that outlives its text reads as no text rather than as someone else's.
// The registered text of a type-22 value, or none (another type, or a released handle).
const char* ClientValueTextPtr(ClientValue v);
// The producer frees its text: the handle goes dead.
void ClientTextRelease(ClientValue v);
// Tests and the engine reset: every handle dead (handles keep counting up).
void ClientTextRegistryClear();
size_t ClientTextRegistrySize();

// ---- a list node of one value ----
struct ClientValueNode {
  ClientValue value;
  ClientValueNode* next;
};
// A node with a null next, or none when memory is short (reported).
ClientValueNode* NewClientValueNode(ClientValue value);
// The address of the last next pointer of the chain at *head (head itself when it is empty).
ClientValueNode** ClientValueNodeTail(ClientValueNode** head);
void FreeClientValueNodes(ClientValueNode* head);

// The client engine's test for two client values naming the same place (a turf by position on the
// current level and the map-cell index of that turf, either order; false while the map size is 0).
bool ClientRefsSamePlace(ClientValue a, ClientValue b);
