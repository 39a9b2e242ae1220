// The icon object model: animated, directional images made of named states. This header holds
// the process-wide default icon size and untiled flag, which the world loader (and a client,
// from the server's map settings) sets and which new icons and blank frames take.
#pragma once

#include <cstdint>

// The default icon width and height, 32 x 32 until a world sets them. Either pointer may be
// null.
void GetDefaultIconSize(uint16_t* width, uint16_t* height);
void SetDefaultIconSize(uint16_t width, uint16_t height);
// Whether new icons keep their whole image in every frame (untiled) rather than being cut into
// tiles of the default size; true until a world sets it (a world's map format clears it when it
// asks for tiled icons).
bool GetDefaultIconUntiled();
void SetDefaultIconUntiled(bool untiled);
