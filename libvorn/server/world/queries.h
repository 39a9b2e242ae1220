// Pure queries over the world tables that the interpreter and the built-ins share: whether a
// Value still names something, the containers of a thing and the types of a Value.
#pragma once

#include "libvorn/utils/value.h"

// Whether the thing a Value names still exists: turfs inside the map, live objs, mobs, areas,
// clients, texts, images, lists, datums, open savefiles, appearances in use, and ids inside the
// type, proc, map-population and resource tables; the world, numbers and the savefile, list and
// client types always. Every other code (heap objects and list views among them) is not.
bool IsValidRef(const Value& v);
// The container of a turf (its area), obj, mob or image; null for anything else or a dead id.
Value GetLoc(const Value& v);
// GetLoc applied from the value itself until a Value of the wanted code, or null, an erased
// reference, the empty text or the number 0. A chain longer than all objs and mobs together is
// broken: reported, and null.
Value GetContainingOfType(const Value& v, uint8_t code);
inline Value GetContainingTurf(const Value& v) { return GetContainingOfType(v, 1); }
inline Value GetContainingArea(const Value& v) { return GetContainingOfType(v, 4); }
inline Value GetContainingObj(const Value& v) { return GetContainingOfType(v, 2); }
inline Value GetContainingMob(const Value& v) { return GetContainingOfType(v, 3); }
// The type of a thing as a type Value (turf 10, obj 9, mob 8 with the mob type, area 11, client
// 59, image 63, lists and list views 40, datum 32, savefile 36, appearance 63 with the world's
// image type); null for a dead id; other Values unchanged.
Value TypeOfValue(const Value& v);
// TypeOfValue with every type as an object type (code 9): mob types by their prototype, the
// client type as the world's client type.
Value TypePathOfValue(const Value& v);
