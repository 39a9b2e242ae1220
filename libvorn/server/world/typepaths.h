// Path texts to the types and procs they name (/obj/sword, /mob/player/proc/Attack), for world
// code, savefiles and client messages. Answers for texts of the compiled world are cached for the
// life of the world.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

// The type or proc the text names, or null. Not counted for the caller.
Value TextToPath(uint32_t text);
// Empties the cache (the world's teardown); the cached answers' references are dropped.
void FreeTypePathCache();
// The number of cached texts (tests).
uint32_t TypePathCacheSize();
