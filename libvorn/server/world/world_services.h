// What the rest of the library calls on the world model before the world model's own units
// exist: the registry of live heap objects, through which a Value of code 69 names its object by
// a 32-bit handle (a pointer does not fit in a Value's data).
#pragma once

#include <cstdint>

// The handle under which a live heap object is registered; 0 when it is not registered (0 is
// never a handle).
uint32_t RefObjectHandle(const void* object);
// The live heap object registered under handle, or none.
void* RefObjectOfHandle(uint32_t handle);
