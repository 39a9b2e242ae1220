/*
 * Keeps the one global flags word, with small helpers to change it.
 */
#include "libvorn/builder/worldflags.h"

uint32_t WorldFlags = 0;

void ResetWorldFlags() { WorldFlags = 0; }

void MarkWorldWithoutResources() { WorldFlags |= kWorldNoIcons; }
