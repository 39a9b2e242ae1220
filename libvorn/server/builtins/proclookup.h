// Which compiled proc a name means for a value: the verbs added to an atom at run time first,
// then its type chain or the per-type method table; and whether a value answers a call of a name
// at all, the built-in procs of its kind included. The interpreter's calls and the client
// updates use these.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

// Search flags: bit 0 the id arrays level by level (own verbs, then each type's procs), bit 1 the
// per-type method table.
enum ProcSearchFlag : uint8_t {
  kSearchIdArrays = 1,
  kSearchMethodTable = 2,
};

// The proc of the id array named name at *depth: each match counts *depth down, the one met at 0
// is the answer. Without exact, a name also matches the last segment of a proc's path text.
// 0xFFFF when none (the counter then tells how many matches passed).
uint16_t FindProcInIdArray(uint32_t idArray, uint32_t name, uint8_t* depth, bool exact);
// The proc of name for a type and its parents (bit 0) or from its method table (bit 1); a type
// without a method table is the runtime error "Cannot execute null.<name>()." and 0xFFFF.
uint16_t FindProcInTypeChain(uint32_t type, uint8_t flags, uint32_t name, uint8_t* depth, bool exact);
// The proc of name for what v names; notOwner is set when v's kind owns no procs at all (null,
// texts, numbers, types), and left alone for lists, savefiles and the like.
uint16_t FindProcForValue(uint8_t flags, uint32_t name, uint8_t* depth, const Value& v, bool* notOwner, bool exact);
// Whether a call of name on v finds a world proc or a built-in proc of v's kind.
bool HasProc(const Value& v, uint32_t name);
// Whether name is a built-in proc of v's kind (world procs not counted).
bool HasBuiltinProc(const Value& v, uint32_t name);
// Whether any proc of the world's table answers a call of name (by its name or its path's last part).
bool WorldDefinesProcNamed(uint32_t name);
// Whether v's type chain defines name exactly (method table only).
bool HasTypeProc(const Value& v, uint32_t name);
