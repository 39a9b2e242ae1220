// What the rest of the library calls on the world model: the registry of live heap objects,
// through which a Value of code 69 names its object by a 32-bit handle (a pointer does not fit in
// a Value's data), and the world model's public units, included here so that a caller needs this
// one header.
#pragma once

#include <cstdint>

// The handle under which a live heap object (a RefObject) is registered; 0 when it is not
// registered (0 is never a handle).
uint32_t RefObjectHandle(const void* object);
// The live heap object registered under handle, or none.
void* RefObjectOfHandle(uint32_t handle);

// Deletes an image whose count reached zero (images are freed without a proc).
void DeleteImage(uint32_t id);

#ifdef __cplusplus
#include "libvorn/server/world/refobject.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/wtables.h"
#endif
