// Bounds that every image decoder and icon reader applies before it trusts sizes and counts read
// from a file. Images come from outside (uploaded client files become resources), so a value
// past one of these is treated as a malformed file: the reader answers false.
#pragma once

#include <cstddef>
#include <cstdint>

// The largest side of a decoded image or sheet (larger than any sheet the icon builders make,
// whose Scale and Crop stop at 4,096).
constexpr int kMaxImageSide = 16384;
// The most pixels of one decoded image or sheet (64 MiB of RGBA; one 4,096 x 4,096 frame).
constexpr int64_t kMaxImagePixels = int64_t(1) << 24;
// The most pixels over all frames of one icon.
constexpr int64_t kMaxIconPixels = int64_t(1) << 26;
// The most cells (dirs x frames, summed over all states) of one icon.
constexpr int64_t kMaxIconCells = 65536;
// The most states of one icon.
constexpr int kMaxIconStates = 65535;
// The longest operation list of a compiled icon stream (also never more than its entry holds).
constexpr uint32_t kMaxIconStreamList = 1u << 20;
// How deep compiled streams may nest (a stream naming a stream ...).
constexpr int kMaxIconStreamDepth = 8;
// The most memory libpng may take for one ancillary chunk (a compressed text chunk expanding
// past it is dropped).
constexpr size_t kMaxPngChunkMemory = 8u * 1024 * 1024;

// Whether a width x height image is within the side and pixel bounds (both at least 1).
inline bool ImageSizeAllowed(int64_t width, int64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxImageSide && height <= kMaxImageSide &&
         width * height <= kMaxImagePixels;
}
