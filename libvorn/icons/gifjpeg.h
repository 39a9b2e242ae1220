// GIF and JPEG import and export of icons. The readers return a sheet of pixels that the loader
// cuts into frames (the GIF reader also sets up the icon's one animated state); the writers take
// a sheet made by PackIconSheet (one row for GIF) and the icon it came from. Pixel buffers are
// malloc'ed RGBA words; the caller frees them.
#pragma once

#include <cstdint>
#include <cstdio>

class Icon;

// Writes the frames of the icon's first state (first direction each) as an animated GIF: at
// most 255 colours plus a transparent one, the state's loop count and each frame's delay. False
// when quantising or writing fails.
bool WriteIconGif(FILE* file, const uint32_t* pixels, int width, int height, Icon* icon);
// Reads every image of a GIF into one row of cells, drawn with their disposal methods; with an
// icon, one state of one direction holds a frame per image. False for a file that is no GIF, a
// read error, or a size past the image limits.
bool ReadIconGif(FILE* file, uint32_t** pixels, int* width, int* height, Icon* icon);
// Whether the file opens as a GIF; the position is restored.
bool IsGifFile(FILE* file);

// Writes the top-left image of the sheet as a JPEG with the library's default settings;
// transparent pixels become light grey (192, 192, 192). False on a library error or a failed
// write.
bool WriteIconJpeg(FILE* file, const uint32_t* pixels, int width, int height, Icon* icon);
// Reads a JPEG: greyscale g gives (g, g, g, 255), RGB is opaque, any other component count
// gives transparent black. False on a library error or a size past the image limits (checked
// before decompression starts).
bool ReadIconJpeg(FILE* file, uint32_t** pixels, int* width, int* height);
// Whether the next two bytes are 0xFF 0xD8; the position is restored.
bool IsJpegFile(FILE* file);
