// Compile-time settings of built-in variables: the check of a value assigned to a built-in var in
// a type body or the world (which values each var accepts and the message otherwise), and the
// three tables that store accepted values into the object and mob type records, into the world
// record for the client type, and into the world record and world state for the world itself.
// The type definitions collect the settings; InitCompileTimeVars applies them after the rounds.
#pragma once

#include <cstdint>

#include "libvorn/builder/records.h"
#include "libvorn/utils/value.h"
#include "libvorn/utils/worldrecord.h"

struct ObjTreeNode;

// Who is being set: an object or mob type, the client type, or the world.
enum SettingOwner : uint8_t { kSettingOfType, kSettingOfClient, kSettingOfWorld };

// The message for a value the built-in var id does not accept, null when it is accepted. A
// message with a number in it is formatted into a static buffer that the next call overwrites.
const char* BuiltinSettingError(uint16_t id, const Value& value, SettingOwner owner);
// BuiltinSettingError reported at node; a map_format of SIDE_MAP raises both compatibility
// versions to 482. True when accepted.
bool CheckBuiltinSetting(ObjTreeNode* node, uint16_t id, const Value& value, SettingOwner owner);

// A growing list of 16-bit words (the extra settings list of a type: per entry the predefined id
// and the value's compact words).
struct WordList {
  uint16_t* words = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;
  WordList() = default;
  ~WordList();
  WordList(const WordList&) = delete;
  WordList& operator=(const WordList&) = delete;
  // False when the list is full (65535 words) or memory runs out; the list is then unchanged.
  bool Append(uint16_t word);
  // The id and the value's two or three compact words.
  bool AppendSetting(uint16_t id, const Value& value);
  void Clear() { count = 0; }
};

// What applying a type's settings tells its caller.
struct TypeSettingResults {
  bool isPublic = false;
  bool textSet = false;
};

// Stores an accepted setting of an object or mob type (mob may be null for other types). False
// for an id the table does not know.
bool ApplyTypeSetting(ObjectTypeRecord* obj, MobTypeRecord* mob, uint16_t id, const Value& value,
                      WordList* extra, TypeSettingResults* results);
// Stores a setting of the client type into the world record; ids it does not list are ignored.
void ApplyClientSetting(WorldRecord* world, uint16_t id, const Value& value, WordList* extra);
// Stores a setting of the world into the world record and the compile-time world state; ids it
// does not list are ignored. Text values are read from the compiled string table.
void ApplyWorldSetting(WorldRecord* world, uint16_t id, const Value& value);

// The path id of the type node that a type value names (mob, turf, area, obj or datum type);
// 0 for null, 0, any other value, and a type no node has.
uint16_t PathIdOfTypeValue(const Value& value);

// "X" and the 32 hex digits of MD5(salt + password + MD5 hex of password), in a static buffer.
const char* HubPasswordDigest(const char* password);
