// The registry of live heap objects as the value helpers see it: a Value of code 69 names its
// object by a 32-bit handle (a pointer does not fit in a Value's data). The world model keeps the
// registry and defines these two lookups (server/world/refobject.cpp); the value helpers, which
// sit below it, need only them.
#pragma once

#include <cstdint>

// The handle under which a live heap object is registered; 0 when it is not registered (0 is
// never a handle). object must be a RefObject (the only kind of object a Value names).
uint32_t RefObjectHandle(const void* object);
// The live heap object registered under handle, or none.
void* RefObjectOfHandle(uint32_t handle);
