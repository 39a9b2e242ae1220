// The small copy-change-intern operations on appearances that the var setters, the turf setters
// and the loader use (an interned appearance never changes: a change copies it, edits the copy
// and interns that), the appearance of a bare icon, a map cell's extra instances as a turf's
// underlays, and the notices that flag clients after an atom's appearance changed. Every id
// returned is interned and carries no reference for the caller; a source id that names no live
// appearance counts as the default appearance.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

// value 0 clears the mask bits; a value sharing a bit with the mask replaces the mask bits by its
// own; any other value sets every mask bit.
uint32_t SetAppearanceFlags(uint32_t id, uint32_t mask, uint32_t value);
uint32_t SetAppearanceUnderlays(uint32_t id, uint32_t array);
// The source's own array answers the source id without interning.
uint32_t SetAppearanceOverlays(uint32_t id, uint32_t array);
uint32_t SetAppearanceVerbs(uint32_t id, uint32_t array);
// Sets dir, with flag 0x200 set for a non-zero dir and cleared for 0.
uint32_t SetAppearanceDirFlagged(uint32_t id, uint8_t dir);
uint32_t SetAppearanceDir(uint32_t id, uint8_t dir);
uint32_t SetAppearancePixelOffsets(uint32_t id, int16_t x, int16_t y, int16_t z);
// A pixel offset as whole tiles of unit pixels, rounded away from zero (0 for 0).
int16_t WholeTiles(int16_t v, uint16_t unit);
// The offsets converted to whole tiles (rounded away from zero) before they are set.
uint32_t SetAppearanceTileOffsets(uint32_t id, int16_t x, int16_t y, int16_t z);

// A visible default appearance with the icon.
uint32_t IconAppearance(uint32_t icon);
// The appearance an image shows on an obj or mob: the atom's own dir and pixel offsets applied.
uint32_t AdjustImageAppearance(const Value& atom, uint32_t id);
// Adds the appearances of the map instances listed in the id array to the underlays of *id.
void AddMapUnderlays(uint32_t* id, uint32_t instances);
// Flags the clients that must redraw after the atom took the appearance.
void NotifyAtomAppearance(const Value& atom, uint32_t id);
// Bit 0 of an obj's or mob's flag word: one of its images draws beyond its tile.
void UpdateLargeImageFlag(const Value& atom);
// Whether the appearance draws beyond its tile (extent bits 1 or 3).
bool AppearanceIsLarge(uint32_t id);
