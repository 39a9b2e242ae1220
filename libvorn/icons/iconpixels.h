// Pixel helpers shared by the icon operations and the image readers and writers: the alpha
// product table, the icon-blend kernels, area-averaging resampling and region copies. The
// operations themselves are members of Icon (icon.h).
#pragma once

#include <cstdint>

// Entry [a x 256 + b] is the nearest integer to a x b / 255.
extern uint8_t AlphaTable[65536];
// Fills AlphaTable once per process.
void BuildAlphaTable();

// Icon-blend kernels over a columns x rows region; the skips are the pixels from the end of one
// region row to the start of the next.
typedef void (*BlendKernel)(uint32_t* dst, const uint32_t* src, int columns, int rows,
                            int dstSkip, int srcSkip);
void BlendAddPixels(uint32_t* dst, const uint32_t* src, int columns, int rows, int dstSkip,
                    int srcSkip);
void BlendSubtractPixels(uint32_t* dst, const uint32_t* src, int columns, int rows, int dstSkip,
                         int srcSkip);
void BlendOrPixels(uint32_t* dst, const uint32_t* src, int columns, int rows, int dstSkip,
                   int srcSkip);
void BlendMultiplyPixels(uint32_t* dst, const uint32_t* src, int columns, int rows, int dstSkip,
                         int srcSkip);
void BlendOverlayPixels(uint32_t* dst, const uint32_t* src, int columns, int rows, int dstSkip,
                        int srcSkip);
void BlendUnderlayPixels(uint32_t* dst, const uint32_t* src, int columns, int rows, int dstSkip,
                         int srcSkip);

// Area averaging of src (srcW x srcH) into dstW x dstH: transparent source pixels darken the
// alpha but do not tint the colour. A null dst allocates (malloc) the result; null when the
// allocation fails or a size is not positive.
uint32_t* ResampleRgba(const uint32_t* src, int srcW, int srcH, int dstW, int dstH,
                       uint32_t* dst);
// dst (allocated when null) becomes dstW x dstH pixels whose top-left overlap with src is copied
// and whose other pixels are 0.
uint32_t* CopyRgbaRegion(const uint32_t* src, int srcW, int srcH, int dstW, int dstH,
                         uint32_t* dst);
// Gives every transparent pixel the mean colour of its visible neighbours (its alpha stays 0).
void BleedTransparentPixels(uint32_t* pixels, int width, int height);
