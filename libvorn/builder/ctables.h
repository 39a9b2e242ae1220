// The compiled tables: everything a compile collects for the compiled world, in process-wide
// tables indexed by 16-bit ids (the ids that code and records embed and the world file keeps).
// Most tables intern: adding a record equal to one already held answers the held id. Each
// interning table keeps a hash index beside it, so a compile of many records stays linear; ids,
// the interning order (lowest free slot) and the written counts are what the world file relies
// on. One compile at a time: the resolver, the constant folder and the code generator fill the
// tables, the world writer reads them, ClearWorldTables empties them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "libvorn/builder/records.h"
#include "libvorn/builder/value.h"
#include "libvorn/utils/worldrecord.h"

class WorldResources;

// kNoTableId (0xFFFF) is no id and the answer of a full table: no table holds a record there.
// The most records a table holds (ids 0 to 0xFFFE).
constexpr uint32_t kMaxTableRecords = 0xFFFF;

// ---- object types, mob types, procs and map populations ----
//
// Slots: ids 0 up to the capacity, each empty, reserved (the kind's shared placeholder, which
// holds its defaults and reads as them) or holding a record. Setting or reserving an id at or
// above the capacity makes the capacity id + 10; allocating and interning take the lowest empty
// slot, growing the capacity by 10 when there is none. The capacity stops at 65535: then
// allocating and interning answer kNoTableId and store nothing. Setting or reserving id
// kNoTableId is refused (false); storing over a real record prints "BUG: add to non-null pobj
// (%hu/%hu)\n" through BuilderPrintf (pmob and pproc: "BUG: add to non-null pmob\n", mpop as
// pobj with the ids) and replaces it.

// The record, or null for an id past the capacity or an empty slot (a reserved object or mob
// type reads as the placeholder).
const ObjectTypeRecord* GetCompiledObjectType(uint16_t id);
const MobTypeRecord* GetCompiledMobType(uint16_t id);
// As above, but a reserved proc slot is no proc either.
const ProcRecord* GetCompiledProc(uint16_t id);
const MapPop* GetCompiledMapPop(uint16_t id);
uint32_t CompiledObjectTypeCount();   // the capacity
uint32_t CompiledMobTypeCount();
uint32_t CompiledProcCount();
uint32_t CompiledMapPopCount();

// The shared placeholders; SetObjectType and its kin store the placeholder itself (a
// reservation) when handed it.
const ObjectTypeRecord* ObjectTypePlaceholder();
const MobTypeRecord* MobTypePlaceholder();
const ProcRecord* ProcPlaceholder();

bool ReserveObjectTypeId(uint16_t id);
bool ReserveMobTypeId(uint16_t id);
bool ReserveProcId(uint16_t id);
// Store a heap copy (a map population with a copy of its entries). False for kNoTableId or
// when memory runs out (the slot then stays as it was).
bool SetObjectType(const ObjectTypeRecord* record, uint16_t id);
bool SetMobType(const MobTypeRecord* record, uint16_t id);
bool SetProc(const ProcRecord* record, uint16_t id);
bool SetMapPop(const MapPop* mpop, uint16_t id);
// Overwrites a stored population in place (an edited map instance keeps its id): the old record
// is freed and nothing is reported; an empty slot is filled as SetMapPop fills it. An equal
// population stored elsewhere keeps its id too.
bool ReplaceMapPop(const MapPop* mpop, uint16_t id);
// As Set, but a real record at id is replaced without the notice (an update of a stored type).
bool ReplaceObjectType(const ObjectTypeRecord* record, uint16_t id);
bool ReplaceMobType(const MobTypeRecord* record, uint16_t id);
// The lowest empty slot, made reserved.
uint16_t AllocateObjectTypeId();
uint16_t AllocateMobTypeId();
uint16_t AllocateProcId();

// The id of a record equal in every field (the layer compared as a float; a reserved slot never
// matches), else a copy at the lowest empty slot.
uint16_t InternObjectType(const ObjectTypeRecord* record);
uint16_t InternMobType(const MobTypeRecord* record);
uint16_t InternProc(const ProcRecord* record);
// Equal: the same value and the same entries (var name, code and data); the init proc does not
// count.
uint16_t InternMapPop(const MapPop* mpop);
// The id of an equal population, or kNoTableId.
uint16_t FindMapPop(const MapPop* mpop);
// Codes 8 to 11 (type values): the population that is exactly that type with no settings; code
// 41 (a population reference): the data; anything else and nothing found: kNoTableId.
uint16_t FindMapPopOfValue(uint8_t code, uint32_t data);

// ---- texts ----

// The id of the text when the table holds it (its reference count grows by one), else a new
// record at the lowest empty slot with a copy of the request's text, kept with the table, and the
// request's count plus one. kNoTableId when the table is full. Without copy the request's buffer
// is freed in every case (and its text pointer cleared). A request without text interns the
// empty text.
uint16_t InternCompiledString(StringRecord* request, bool copy);
// The record (reference counts may be lowered through it), or null.
StringRecord* GetCompiledString(uint16_t id);
// The string id of a text already held, or kNoTableId; nothing changes.
uint16_t FindCompiledString(const char* text);
// Highest id + 1.
uint32_t CompiledStringCount();
// Puts the predefined names at the head of an empty table (name k gets id k) and answers the id
// after them (236). A table that holds id 1 is seeded already and stays as it is. A full table
// reports "maximum number of text strings exceeded (65535)" and answers kNoTableId.
uint16_t SeedBuiltinStrings();
// The text bytes of the world file's string section as loaded: per record its length + 1 when
// it is referenced, else 1.
uint32_t CountStringBytes();

// ---- id arrays ----

// The id of an array with the same count and ids, else a copy at the lowest empty slot.
uint16_t InternIdList(const IdArray* list);
const IdArray* GetCompiledIdArray(uint16_t id);
uint32_t CompiledIdArrayCount();  // highest id + 1
// Reads the entry at *at of a settings array (a name id, then a value in the compact word form)
// and moves *at past it; false at the end, at a cut-off last entry and for a null array.
bool NextSettingEntry(const IdArray* a, uint32_t* at, uint16_t* name, Value* value);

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

// ---- section writers of the world file ----
// Each writes its count (one more than the highest filled slot, or the exact count) and then one
// record per id, an empty or reserved slot as the kind's default record (an id array as the
// empty list). False when the stream failed.
bool WriteObjectTypeTable(FILE* f);
bool WriteMobTypeTable(FILE* f);
// Texts without references, and slots without a record, are written as the empty text; every
// written text and its NUL (a lone NUL for an empty one) goes into the CRC (start 0xFFFFFFFF),
// which follows as u32.
bool WriteStringTable(FILE* f, long scrambleBase);
bool WriteIdArrayTable(FILE* f);
bool WriteProcTable(FILE* f);
// Per entry: u8 code, u32 data, u16 var name.
bool WriteVarValueTable(FILE* f);
bool WriteArgProcList(FILE* f);
// Per population its code, data and init proc.
bool WriteMapPopTable(FILE* f);

// ---- the whole set ----

// Frees every table and its records and resets the placeholders to their defaults; every
// table is empty afterwards and the next record of each gets id 0.
void ClearWorldTables();
