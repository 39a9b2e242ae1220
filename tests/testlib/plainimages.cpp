#include "tests/testlib/plainimages.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vorntest {

std::vector<std::vector<uint8_t>> RgbaRows(const std::vector<uint32_t>& pixels, int width) {
  std::vector<std::vector<uint8_t>> rows;
  for (size_t y = 0; y * size_t(width) < pixels.size(); ++y) {
    std::vector<uint8_t> row;
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < 4; ++k) row.push_back(uint8_t(pixels[y * size_t(width) + size_t(x)] >> (8 * k)));
    rows.push_back(row);
  }
  return rows;
}

FILE* WritePlainPng(const PlainPng& p) {
  FILE* f = tmpfile();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    ADD_FAILURE() << "fixture write failed";
    return f;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, png_uint_32(p.width), png_uint_32(p.height), p.depth, p.colorType,
               p.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!p.palette.empty())
    png_set_PLTE(png, info, p.palette.data(), int(p.palette.size()));
  if (!p.trns.empty()) png_set_tRNS(png, info, p.trns.data(), int(p.trns.size()), nullptr);
  png_text text;
  if (p.key) {
    memset(&text, 0, sizeof text);
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char*>(p.key);
    text.text = const_cast<char*>(p.text);
    png_set_text(png, info, &text, 1);
  }
  png_write_info(png, info);
  std::vector<png_bytep> rows;
  for (const auto& r : p.rows) rows.push_back(const_cast<png_bytep>(r.data()));
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  rewind(f);
  return f;
}

std::string PlainPngBytes(const PlainPng& png) {
  FILE* f = WritePlainPng(png);
  std::string bytes;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  fclose(f);
  return bytes;
}

PngHeader ReadPlainPngHeader(FILE* f) {
  PngHeader h;
  rewind(f);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    ADD_FAILURE() << "header read failed";
    return h;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  png_get_IHDR(png, info, &h.width, &h.height, &h.depth, &h.colorType, nullptr, nullptr,
               nullptr);
  png_bytep alpha = nullptr;
  png_color_16p colour = nullptr;
  if (png_get_valid(png, info, PNG_INFO_tRNS))
    png_get_tRNS(png, info, &alpha, &h.trns, &colour);
  png_textp texts = nullptr;
  int n = 0;
  png_get_text(png, info, &texts, &n);
  for (int i = 0; i < n; ++i)
    if (strcmp(texts[i].key, "Description") == 0) h.description = texts[i].text;
  png_destroy_read_struct(&png, &info, nullptr);
  return h;
}

}  // namespace vorntest
