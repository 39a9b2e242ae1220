// The questions the run time asks of an object type and of a thing through its type: the value
// code of its instances, its path, which vars the default save writes, the initial value of a
// var, the compiled built-in settings a new client, obj or mob takes; and the per-type proc
// tables built at world start with the lookup of a proc by name, plus the procs' profile
// counters. Every walk up a parent chain visits each type at most once, so a cycle or a very
// deep chain in a loaded world ends.
#pragma once

#include <cstdint>
#include <vector>

#include "libvorn/utils/value.h"

struct TypeProcEntry;

// The file version of the loaded world (the loader sets it; the newest version until then).
uint32_t WorldFileVersion();
void SetWorldFileVersion(uint32_t version);

// The chain of a type and its ancestors, the type first; empty for a bad id. Ends at a parent id
// that names no type or a type already in the chain.
std::vector<uint16_t> TypeChain(uint32_t type);
// Whether ancestor is in type's chain (TypeChain(type) holds it), found without making the chain.
bool TypeChainHas(uint32_t type, uint32_t ancestor);
// The type id a Value's data names when it is one (at most 0xFFFE); 0xFFFF else.
inline uint16_t TypeIdOfData(uint32_t data) { return data > 0xFFFE ? (uint16_t)0xFFFF : (uint16_t)data; }

// The value code of things of the type (obj 9, mob 8, turf 10, area 11, image 63, client 59,
// datum 32), cached in the type records of the chain it passes.
uint8_t TypeValueCode(uint32_t type);
// The text id of the type path of what v names; 0xFFFF when there is none.
uint32_t GetTypePath(const Value& v);
// Whether the default object save writes the var named by the string id var.
bool IsSavedVar(const Value& v, uint32_t var);
// The initial value of a var of the thing's type (not counted for the caller).
Value GetTypeVarInitial(const Value& v, uint32_t var);
// Writes the type's built-in settings, the root type's first, into a new client (kind 5), obj (2)
// or mob (3) through the built-in var writer. Runs world code only as far as the writer does.
void ApplyBuiltinSettings(int kind, const Value& thing, uint32_t type);

// ---- proc tables ----

// Fills the type's proc table from its procs and its ancestors' (own first), sorted by name id.
void BuildTypeProcTable(uint32_t type);
// The proc of name at depth (0 the nearest); with exact clear, a name holding '_' is also
// matched against the last word of each proc's path. 0xFFFF when there is none.
uint16_t FindTypeProc(const TypeProcEntry* entries, uint32_t count, uint32_t name, uint32_t depth, bool exact);

// The 7 profile counters of a proc; the array follows the proc count. None for a bad id or when
// memory is short ("Out of memory!" in the server log).
struct ProcProfile {
  uint32_t counters[7];
};
ProcProfile* GetProcProfile(uint32_t proc);
void ClearProcProfiles();
// Frees the counters (the world's teardown).
void FreeProcProfiles();
