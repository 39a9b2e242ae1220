// The user variables of instances: a thing keeps only the vars assigned on it, in a chain sorted
// by name id; every other var reads as the value its type or an ancestor declares. Reading by
// name and the names of all vars of a value (the language's vars list) live here.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

struct VarNode;

// The head of the var chain of what v names (turfs in the turf var table, clients in their
// records); none for other values or dead ids. create makes a turf's entry on first use.
VarNode** InstanceVarChain(const Value& v, bool create);
// The var's value (not counted for the caller), null when v has no such var.
Value ReadObjectVarByName(const Value& v, uint32_t name);
// The same; from world file version 311 on a missing var raises a runtime error.
Value ReadInstanceVar(const Value& v, uint32_t name);
// The same for a thing whose record is at hand: its chain and its object type (what
// TypePathOfValue(v) names); v only names the thing in the error.
Value ReadRecordVar(const Value& v, VarNode* chain, uint32_t type, uint32_t name);
// The var's value (not counted) in *out; false, with nothing reported, when neither the chain nor
// the type has it.
bool FindRecordVar(VarNode* chain, uint32_t type, uint32_t name, Value* out);

// A var declared by an object type or an ancestor: the first pair of its name up the type's
// chain, with its var-value id and whether the declaration is a global's.
struct DeclaredVarEntry {
  uint32_t name;
  uint16_t var;
  bool global;
};
// The declaration of name for the type; none when no type of its chain declares it. Each type's
// index is made on its first lookup and kept while the world's types stay as they were; the
// entry is valid until the next lookup.
const DeclaredVarEntry* FindDeclaredVar(uint32_t type, uint32_t name);
// Drops every type's index (the world's teardown).
void FreeDeclaredVarIndex();
// Appends the names of every var of v (text Values, counted by the list) to list: its type
// chain's user vars, then the built-in names of its kind for the world's version. False when
// the list is dead or cannot grow.
bool CollectVarNames(const Value& v, uint32_t list);
