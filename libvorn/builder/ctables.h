// The compiled tables: everything a compile collects for the compiled world, in process-wide
// tables indexed by 16-bit ids (the ids that code and records embed and the world file keeps).
// Most tables intern: adding a record equal to one already held answers the held id. Each
// interning table keeps a hash index beside it, so a compile of many records stays linear; ids,
// the interning order (lowest free slot) and the written counts are what the world file relies
// on. One compile at a time: the resolver, the constant folder and the code generator fill the
// tables, the world writer reads them, ClearWorldTables empties them.
#pragma once

#include <cstdint>

#include "libvorn/builder/value.h"
#include "libvorn/utils/worldrecord.h"

class WorldResources;

// kNoTableId (0xFFFF) is no id and the answer of a full table: no table holds a record there.
// The most records a table holds (ids 0 to 0xFFFE).
constexpr uint32_t kMaxTableRecords = 0xFFFF;

// ---- var values ----

// The declared input of a var (filled by the definition code): input type, flag bits (1 the
// value set is a list, 2 a range, 4 const or global, 8 tmp), the range bounds, and for a list
// its constant values. Compile-time only; never written.
struct VarDescriptor {
  uint32_t inputType;
  uint8_t flags;
  int32_t rangeLow;
  int32_t rangeHigh;
  Value* values;    // malloc'ed, count items
  uint16_t count;
};
// All zero, no values.
void InitVarDescriptor(VarDescriptor* d);
// Frees the value array; the descriptor is left as InitVarDescriptor leaves it.
void FreeVarDescriptor(VarDescriptor* d);

// VarValue flags.
constexpr uint8_t kVarValueUnique = 0x1;  // never answered for an equal request
constexpr uint8_t kVarValueFlag = 0x2;    // a property of the var that takes part in equality

// Unless unique, the id of an entry with the same value (code and data), name and flag, not
// itself unique, whose descriptor is equal (both absent, or equal input type, range, flag bits
// 2 and 4, count, and values equal with null counting as the number 0). Else appends an entry
// with a copy of the descriptor. kNoTableId when the table is full or memory runs out.
uint16_t InternVarValue(uint8_t code, uint32_t data, uint16_t name, bool unique, bool flag,
                        const VarDescriptor* descriptor);
// Always appends, as InternVarValue does when it finds nothing.
uint16_t AddVarValue(uint8_t code, uint32_t data, uint16_t name, bool unique, bool flag,
                     const VarDescriptor* descriptor);
uint32_t VarValueCount();
uint16_t VarValueName(uint16_t id);          // kNoTableId for a bad id
Value VarValueValue(uint16_t id);            // the null value for a bad id
uint8_t VarValueFlag(uint16_t id);           // kVarValueFlag or 0; 0 for a bad id
const VarDescriptor* VarValueDescriptor(uint16_t id);  // null for a bad id or none

// ---- the argument-proc list ----

// The index of procId in the list, appending it when absent; kNoTableId when full. Callers
// need the index to fit a byte ("arg proc overflow").
uint16_t InternArgProc(uint16_t procId);
uint32_t ArgProcCount();
uint16_t ArgProcAt(uint32_t index);          // kNoTableId past the end

// ---- value arrays (list constants of the code generator; never written) ----

struct ValueArray {
  Value* items;     // malloc'ed
  uint16_t count;
};
void InitValueArray(ValueArray* a);
// Frees the items; the array is left empty.
void FreeValueArray(ValueArray* a);
// The id of an array with the same items (code and data), else a copy is appended; an empty
// array always appends. kNoTableId when full or out of memory.
uint16_t InternArray(const ValueArray* array);
const ValueArray* GetValueArray(uint16_t id);  // null for a bad id
uint32_t ValueArrayCount();
// 0 for an empty array; else the index of the last item after stepping back over trailing
// groups of three whose last item is {62, 132} or {62, 133}; the count itself when all of the
// items are such groups. Only good for telling a one-item array apart: a list's marker is its
// last item before the source-position pairs, which are two items each.
uint16_t ValueArrayLength(const ValueArray* array);

// ---- the world's resource record ----

// Makes the compiler's one WorldResources (record defaults, closed caches, empty lists) and
// makes it the current world, deleting any earlier one.
void CreateWorldResources();
// Deletes the current world; none afterwards.
void DestroyWorldResources();
// The current world, or null.
WorldResources* CompilerWorld();
// Opens the current world's main resource cache at path; false without a world or when the
// cache cannot be opened.
bool OpenWorldCache(const char* path);

// ---- the whole set ----

// Frees every table and its records; every table is empty afterwards and the next record of
// each gets id 0.
void ClearWorldTables();
