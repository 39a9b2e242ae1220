// The table of built-in variables (builtinvars.def) with its lookups, and the element access of
// list-like values as variable references read and write them (container[key]).
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

// Owner kinds of the table's rows.
enum BuiltinVarKind : uint16_t {
  kBvTurf = 0x1,
  kBvObj = 0x2,
  kBvMob = 0x4,
  kBvArea = 0x8,
  kBvImage = 0x10,
  kBvAppearance = 0x20,
  kBvClient = 0x40,
  kBvWorld = 0x80,
  kBvList = 0x100,
  kBvDatum = 0x200,
  kBvSavefile = 0x400,
  kBvProc = 0x800,
  kBvMovables = kBvObj | kBvMob,
  kBvAtoms = kBvTurf | kBvObj | kBvMob | kBvArea,
};

struct BuiltinVarRow {
  uint16_t id;
  uint16_t kinds;
  uint16_t gate;
  uint16_t readOnly;
  bool saved;
};

// The kind bit of an owner Value (lists and list views: kBvList); 0 for kinds without built-ins.
uint16_t BuiltinVarKindOf(uint8_t code);
// The row of id for kind, none when the kind does not build the name in (at any version).
const BuiltinVarRow* FindBuiltinVar(uint32_t id, uint16_t kind);
// Whether id is a built-in var of kind in the loaded world's version.
bool IsBuiltinVarOf(uint32_t id, uint16_t kind);
// Whether the default object save writes the built-in var id (any row of it).
bool BuiltinVarSaved(uint32_t id);
// Every row in table order (tests of the table against its readers).
const BuiltinVarRow* BuiltinVarRows(uint32_t* count);

// Element key of a list-like container (not counted for the caller).
Value ReadListElement(const Value& container, const Value& key);
// Stores value (borrowed) as element key of the container. May run world code.
void WriteListElement(const Value& container, const Value& key, const Value& value);
