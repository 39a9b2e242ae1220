// Images attached to objs and mobs: the atom keeps the ids of its images and whether one of them
// draws beyond its tile; an image is deleted when its last reference goes or the world deletes
// it. Dead image ids are ignored by every operation here.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

// Attaches the image to loc (the old loc is not detached: a move clears it first).
void SetImageLoc(uint32_t image, const Value& loc);
// Detaches the image from its obj or mob; its loc becomes null.
void ClearImageLoc(uint32_t image);
// Deletes the image now; a deletion already under way makes this do nothing. Every reference
// that remains is erased.
void DeleteImage(uint32_t image);
// Deletes every image attached to loc.
void DeleteImagesAt(const Value& loc);
