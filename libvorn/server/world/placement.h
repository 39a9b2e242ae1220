// The contents chains of containers (turfs, objs, mobs, areas: one chain of objs and one of mobs
// each, in order of arrival) and the moves of objs and mobs between containers, without running
// any proc but the turfs' Enter during an area search. A container holds one reference on each
// thing in its chains; a thing's loc holds one on its container.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

// Moves the obj (mob); true when it now stands where asked (or was taken out), false when the
// move would put it inside itself, the record is missing or gone during the move, or loc is no
// container (it is then nowhere). May run world code (Del of a released thing, Enter of turfs).
bool SetObjLoc(uint32_t obj, const Value& loc);
bool SetMobLoc(uint32_t mob, const Value& loc);
// The link step: at the end of loc's chain, with the references taken.
void LinkObjIntoLoc(uint32_t obj, const Value& loc);
void LinkMobIntoLoc(uint32_t mob, const Value& loc);
