// Values in node data: a one-byte tag and its payload. Plain values (null, texts, numbers, type
// paths) are written in place; lists are written in runs of keys with and without associated
// values. While a value scope is open every list written is registered, so that meeting it again
// writes a reference to where it was first written, and every list decoded is registered and
// loaded, so that references decode to the same value.
#pragma once

#include <cstdint>

#include "libvorn/server/savefile/sfile.h"
#include "libvorn/utils/value.h"

enum SavefileValueTag : uint8_t {
  kTagNull = 0,
  kTagText = 1,
  kTagResource = 2,
  kTagTypePath = 3,
  kTagNumber = 4,
  kTagOldList = 5,
  kTagOldObject = 6,
  kTagIndex = 7,
  kTagOldTurf = 8,
  kTagAppearance = 9,
  kTagOldAssocList = 10,
  kTagObjectPath = 11,
  kTagInlineRef = 12,
  kTagList = 13,
};

inline constexpr uint32_t kMaxSavefileValueDepth = 256;

// With a name (not 0xffff or 0): the value alone in that node; else appended at the current
// node. False (with "bad savefile" / "savefile not open") without a record or file, and for a
// corrupt file or a failed write.
bool StoreSavefileValue(uint32_t id, Value value, uint32_t name);
// The value of the node of that name, or the next one at the current node; counted.
Value LoadSavefileValue(uint32_t id, uint32_t name);
bool WriteSavefileValue(Savefile* sf, Value value);
// One more level of value scope on the savefile (selected); the outermost EndValueScope drops
// the registered and loaded values.
void BeginValueScope(uint32_t id);
void EndValueScope(uint32_t id);
// The savefile table's part: the scope's values dropped (the record is freed) and visited (the
// reference scan).
void DropValueScope(Savefile* sf);
void VisitValueScope(Savefile* sf);
Value DecodeSavefileValue(Savefile* sf);
void WriteBufferText(Savefile* sf, const char* text);
uint32_t ReadBufferText(Savefile* sf);
