// Lists (Values of code 15) and interned id arrays: how a new list gets its id, how id arrays are
// interned (equal contents share one id, found through a hash index) and derived from one
// another; and the small accessors through which the interpreter, the built-ins and the server
// read the geometry, contents chains and counts of the world's things.
#pragma once

#include <cstdint>

#include "libvorn/builder/records.h"
#include "libvorn/utils/value.h"

struct ListRecord;
struct ValueTreeNode;

// A new list of n null items with one reference; 0xFFFF when it cannot be made.
uint32_t AllocateList(uint32_t n);
// The temporary list, list 0: made in slot 0 when the world has none yet (AllocateList makes it
// before handing out another list, so no other list ever takes its slot). Null when out of memory.
ListRecord* TemporaryList();
// The association tree of the list a Value of code 15 names; none otherwise.
ValueTreeNode* GetListValues(uint8_t code, uint32_t id);
// A malloc'ed copy of n Values without references; none for 0.
Value* CopyValueArray(const Value* values, uint32_t n);

// The id of the array with the record's contents (elements filled): an existing one (the record
// is then freed) or the record in a new slot with no references. 0xFFFF for an empty array or
// when it cannot be stored (the record is freed). The ids returned carry no reference.
uint32_t InternIdArray(IdArrayRecord* record);
// An array interned from count words.
uint32_t InternIdWords(const uint32_t* words, uint32_t count);
uint32_t IdArrayRemoveLast(uint32_t id, uint32_t word);
uint32_t IdArrayRemoveFirst(uint32_t id, uint32_t word);
// word in front of the array's elements; 0xFFFF when the array holds 65535 elements already.
uint32_t IdArrayPrepend(uint32_t id, uint32_t word);
// The live record with its u16 ids made; none for a dead id.
IdArrayRecord* GetIdArrayIds(uint32_t id);
// The loader's arrays: they take slots 0..n-1 with one reference each and are never freed.
bool LoadCompiledIdArrays(IdArrayRecord** records, uint32_t n);
// For tests of the limits: n id-array slots that are neither live nor free.
void SetIdArraySlotCountForTest(uint32_t n);
void SetListSlotCountForTest(uint32_t n);

// ---- thing accessors (a dead id or another kind gives the last answer) ----

bool IsPersistentThing(uint8_t code, uint32_t id);
Value GetMobLoc(uint32_t id);
Value GetObjLoc(uint32_t id);
// bound_x (226), bound_y (227), bound_width (228), bound_height (229) of an obj or mob.
int32_t GetBoundVar(uint8_t code, uint32_t id, uint16_t var);
uint16_t GetStepSize(const Value& v);
int16_t GetStepX(const Value& v);
int16_t GetStepY(const Value& v);
bool AtomHasCustomBounds(uint8_t code, uint32_t id);
Value BoundsText(uint8_t code, uint32_t id);
uint32_t CountObjChain(uint32_t first);
uint32_t CountMobChain(uint32_t first);
Value NthContentsItem(uint32_t firstObj, uint32_t firstMob, uint32_t n);
uint8_t DatumFlagsByte(uint8_t code, uint32_t id);
void GetSavefileBufInfo(const Value& v, uint16_t* savefile, uint32_t* path);
bool AppearanceExceedsTile(uint32_t appearance);
// Every obj, then every mob, from the highest id down: zero bound sizes and step sizes get the
// tile's.
void FillDefaultBounds();
// An obj's or mob's step size (0 means the tile width); a size off the tile grid clears the
// whole-tile flag and resends the settings.
void SetStepSize(const Value& v, uint16_t size);

// Forgets every id array of the interning index (world shutdown).
void ClearIdArrayIndex();
