// The pixel boxes of objs and mobs: which turfs a box covers, the overlap arrays that tell a turf
// the atoms reaching into it from elsewhere (no references held: every change of a box or turf
// takes the atom out with its old box first), the box setters with the whole-tile flag, boxes in
// map pixels and the atoms in a pixel rectangle. Output arrays are malloc'ed (grown by 16) and
// belong to the caller.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

// The world's icon height (the icon width and height are the plain box of an obj or mob).
uint16_t IconHeightOfWorld();

// The turfs the box covers from the turf the atom stands on, row by row; false when none. An atom
// on no turf answers its direct loc (false without one).
bool TurfsUnderBox(const Value& atom, int x, int y, int width, int height, Value** out, uint32_t* count);
bool TurfsUnderAtom(const Value& atom, Value** out, uint32_t* count);
// The covered turfs other than the atom's own. Without count: whether the box covers more than one
// column or row; with count and no array: count = covered - 1, true when that is not 1.
bool OtherTurfsUnderBox(const Value& atom, int x, int y, int width, int height, Value** out, uint32_t* count);
void RemoveFromOverlappedTurfs(const Value& atom, int x, int y, int width, int height);
void AddToOverlappedTurfs(const Value& atom, int x, int y, int width, int height);
// The atom's box as the overlap arrays use it: step + bound offsets and the bound size.
bool AtomBox(const Value& atom, int* x, int* y, int* width, int* height);

void SetBounds(const Value& atom, int16_t boundX, int16_t boundY, uint16_t width, uint16_t height);
void SetBoundVar(const Value& atom, uint32_t var, float number);
void SetBoundsVar(const Value& atom, const Value& bounds);
void SetStepX(const Value& atom, int16_t offset);
void SetStepY(const Value& atom, int16_t offset);
void GetPixelBounds(const Value& atom, int* x, int* y, int* width, int* height, int* step);
bool AtomsInPixelRect(int x1, int y1, int x2, int y2, int z, Value** out, uint32_t* count);
