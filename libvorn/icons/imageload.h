// Reading image files of every kind the system knows (icon files, compiled icon streams, legacy
// icons, BMP, PNG, JPEG, GIF): type detection and the questions the world model asks about an
// image without keeping its pixels.
#pragma once

#include <cstdio>

// Whether the file, from its current position, holds an image of a known type that is not empty.
// The position is restored.
bool IsImageFile(FILE* file);
// The largest direction count of the image's states (dirs starts at 1); false when the image
// cannot be read or its type gives no directions. The position is restored.
bool GetImageMaxDirs(FILE* file, int* dirs);
