// The constructors of the running world's things (mobs, objs, turfs, areas, datums, images), the
// compiled initial values of a type applied to a new instance, user vars set by name, the repop of
// the instances the map places, and NewInstance, which creates a thing and runs its New under a
// HardCodedNewProc so that a thing deleted during its own New comes back as null. Every
// constructor may run world code (init procs, New, Del of a replaced turf, Enter during placement).
#pragma once

#include <cstdint>

#include "libvorn/server/interp/procstate.h"
#include "libvorn/utils/value.h"

// The state NewInstance keeps while it runs: held[0] the usr, held[1] the new thing.
class HardCodedNewProc : public HardCodedProcState {};

// Creates a thing of kind 8 (mob type), 9 (obj), 10 (turf), 11 (area), 32 (datum) or 63 (image)
// and runs its New with the arguments (the first is the location). The result carries the
// creation reference; null when nothing was made or the thing is gone.
Value NewInstance(const Value& usr, uint8_t kind, uint16_t type, uint32_t placement, const Value* args, uint16_t argc);
uint32_t NewMob(const Value& usr, uint16_t mobType, uint32_t placement, const Value& loc);
uint32_t NewObj(const Value& usr, uint16_t type, uint32_t placement, const Value& loc);
// Replaces the turf of a map cell ("bad loc" / "bad turf" as runtime errors). No New.
void NewTurf(const Value& usr, uint16_t type, const Value& turf);
uint32_t NewArea(const Value& usr, uint16_t type, uint16_t mapPop);
uint32_t NewDatum(const Value& usr, uint16_t type, uint32_t placement);
uint32_t NewImage(uint32_t appearance, uint16_t type, const Value& loc);

// Areas as one instance per type.
void PlaceAreaAt(const Value& usr, uint16_t type, const Value& loc);
// As PlaceAreaAt without New; true when it made the area.
bool AddTurfToAreaOfType(const Value& usr, uint16_t type, const Value& loc);
inline bool PlaceAreaType(const Value& usr, uint16_t type, const Value& loc) { return AddTurfToAreaOfType(usr, type, loc); }
uint32_t NewAreaWithNew(const Value& usr, uint16_t type);
uint32_t FindOrNewAreaWithNew(const Value& usr, uint16_t type);
uint32_t AreaForMapPop(const Value& usr, uint16_t mapPop);
// The loader's form: no usr.
inline uint32_t AreaForMapPop(uint32_t mapPop) {
  return AreaForMapPop(kNullValue, (uint16_t)(mapPop > 0xFFFF ? 0xFFFF : mapPop));
}

// The thing a map pop describes (New only with a placement).
Value NewFromMapPop(const Value& usr, uint16_t mapPop, uint32_t placement, const Value& loc);
// Re-creates the placed instances whose repop state asks for it.
void RepopInstances();

// The type's and its ancestors' compiled initial values (root first), each level's init proc
// after its values.
void ApplyTypeVarInits(const Value& usr, const Value& instance, uint16_t type);
inline void ApplyTypeVarInits(Value instance, uint32_t type) {
  ApplyTypeVarInits(kNullValue, instance, (uint16_t)(type > 0xFFFE ? 0xFFFF : type));
}
// A new client's compiled built-in settings.
void ApplyBuiltinVarInits(const Value& client, uint16_t type);
// Sets a user var by name; an undefined name is logged and aborts the running proc (false).
bool SetInstanceVar(const Value& instance, uint32_t name, const Value& value);
// The same for a thing whose record is at hand: head its var chain's (none for a turf without
// one yet), type its object type (what TypePathOfValue(instance) names).
struct VarNode;
bool SetRecordVar(const Value& instance, VarNode** head, uint32_t type, uint32_t name, const Value& value);
