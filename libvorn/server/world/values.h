// Reference counts of everything a Value can name, and the operations that hold, assign, copy and
// release Values in fields and arrays. Every holder of a Value holds one reference on it: storing
// takes the new reference before dropping the old one; clearing sets null before dropping. A count
// that reaches zero deletes its thing only while a world is loaded (wtables.h's gate): objs,
// mobs without a key and datums get their Del proc once under the deletion marker, lists other
// than list 0 are deleted, run-time strings, id arrays and appearances are freed, heap objects are
// destroyed; areas and clients never go by their counts.
#pragma once

#include <cstdint>

#include "libvorn/builder/value.h"

struct VarNode;

// Dropping a reference may run world code (Del procs): anything may be deleted under the caller.
// Values of the uncounted codes (numbers, null, types ...) are passed over inline; the counted
// ones go to the out-of-line forms.
void IncCountedRef(const Value& v);
void DecCountedRef(const Value& v);
inline void IncRefCount(const Value& v) {
  if (IsCountedCode(v.type)) IncCountedRef(v);
}
inline void DecRefCount(const Value& v) {
  if (IsCountedCode(v.type)) DecCountedRef(v);
}
void DecObjRef(uint32_t id);
void DecMobRef(uint32_t id);
void DeallocateSavefileBuf(uint32_t id);

// Takes the id out of the field (0xFFFF), then drops it.
void ReleaseStringId(uint32_t* field);
// Stores the new id, references it, then drops the old one.
void AssignStringId(uint32_t* field, uint32_t id);
// Nulls the field, then drops the old Value.
void ClearValue(Value* field);
// Stores v after taking its reference, then drops the old Value; safe for the value it holds.
void AssignValue(Value* field, Value v);
// One reference per element, last first; the array is unchanged.
void IncRefValues(const Value* values, uint32_t count);
void DecRefValues(const Value* values, uint32_t count);
// Last first: each element nulled, then its reference dropped. Returns 0.
int ReleaseValues(Value* values, uint32_t count);
// A malloc'ed copy of count values (none for 0) with references taken on the first n, last first.
Value* CopyValuesWithRefs(const Value* values, uint32_t count, uint32_t n);
// Unlinks and frees every node, dropping its Value.
void FreeVarList(VarNode** head);

// Binds a player's key (and its canonical form) to a mob, moving references between mobs and
// clients, kicking a client of another key and calling Logout/Login as a move of a connected
// player needs. Always true.
bool AssignMobKey(uint32_t mob, uint32_t key, uint32_t ckey);
bool AssignMobKeyText(uint32_t mob, uint32_t key);

// The reference count of a counted thing (obj, mob, area, image, list, datum, heap object), else 0.
int32_t GetRefCount(uint8_t code, uint32_t id);

// Deletes a list now: its remaining references are erased first; its items and associations are
// released. Nested lists that die on the way are deleted in the same order, without recursion.
void DeleteList(uint32_t id);

// Calls the current value visitor of the reference walk on every Value the world model's own
// holders keep: the user variables of every thing (turfs included), list items and associations,
// the tags, the clients' mobs and variables. Without lists, list items and associations are left
// out.
void VisitWorldModelValues(bool lists = true);
// Calls the current value visitor on every appearance reference (Values of code 58) that
// appearances, things, images, map cells and clients hold. The fields of things, images and
// clients keep what the visitor leaves; those of appearances and map cells, shared records found
// by their fields, are only seen.
void VisitAppearanceReferences();
