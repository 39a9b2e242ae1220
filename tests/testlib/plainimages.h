// Image fixtures made through the codec libraries' own plain calls, independent of the icon
// code under test: PNG files written and their headers read back with libpng.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vorntest {

// The pixel word of the icon code: red in the low byte, alpha in the high byte.
inline uint32_t Rgba(int r, int g, int b, int a) {
  return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

struct PlainPng {
  int width = 1, height = 1, colorType = PNG_COLOR_TYPE_RGB_ALPHA, depth = 8;
  bool interlace = false;
  std::vector<std::vector<uint8_t>> rows;  // raw row bytes as libpng takes them
  std::vector<png_color> palette;
  std::vector<png_byte> trns;
  const char* key = nullptr;  // a text chunk, when set
  const char* text = nullptr;
};

// Rows of RGBA bytes from pixel words, width pixels per row.
std::vector<std::vector<uint8_t>> RgbaRows(const std::vector<uint32_t>& pixels, int width);
// A temporary file holding the PNG, positioned at its start.
FILE* WritePlainPng(const PlainPng& png);
// The bytes of the PNG file.
std::string PlainPngBytes(const PlainPng& png);

struct PngHeader {
  png_uint_32 width = 0, height = 0;
  int depth = 0, colorType = 0, trns = 0;
  std::string description;  // the "Description" text, when there is one
};
// Reads the header of the PNG at the start of the file.
PngHeader ReadPlainPngHeader(FILE* file);

}  // namespace vorntest
