// The appearances an atom shows rather than stores: objs and mobs keep their pixel offsets in
// their records, so the appearance clients see is derived from the stored one and cached (the
// base appearance with the pixel offsets, the offset appearance with them as whole tiles); the
// appearance an atom displays as an overlay or image base; a new image's appearance; and how far
// an atom, its images and (for a turf) its contents draw beyond the tile.
#pragma once

#include <cstdint>

#include "libvorn/server/world/appearance.h"
#include "libvorn/utils/value.h"

// 0xFFFF for a missing record or an atom without appearance; no reference handed over.
uint32_t GetObjPixelAppearance(uint32_t obj);
uint32_t GetObjTileAppearance(uint32_t obj);
uint32_t GetMobPixelAppearance(uint32_t mob);
uint32_t GetMobTileAppearance(uint32_t mob);

// Objs and mobs (and their list views) show their pixel appearance, a plain obj or mob with its
// own dir; anything else its appearance.
uint32_t GetDisplayedAppearance(uint8_t code, uint32_t id);

// "bad area" for a missing area; a changed appearance redraws every client's view.
void SetAreaDir(uint32_t area, uint8_t dir);

// The appearance of a new image (one reference for the caller). A Value of code 0 is "not given";
// with an image type and a base that is null or a resource, the image type's appearance is the
// source and the resource its icon.
uint32_t BuildImageAppearance(uint16_t imageType, const Value& base, const Value& iconState, const Value& layer,
                              const Value& dir, const Value& pixelX, const Value& pixelY, const Value& pixelZ);

// The drawing box of the atom with those of the images (by id) attached to it; a turf's box also
// covers its area's, its objs' and its mobs'.
AppearanceBounds ComputeAtomBounds(uint8_t code, uint32_t id, const uint32_t* images, uint32_t count);
bool AtomExceedsTile(uint8_t code, uint32_t id, const uint32_t* images, uint32_t count);
