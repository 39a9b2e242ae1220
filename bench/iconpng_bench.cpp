// Reading a large icon sheet: the icon file reader (signature check, metadata, RGBA rows) side
// by side with a plain libpng decode of the same file into RGBA rows. The reader should stay
// within 1.25 times the plain decode.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "libvorn/icons/icon.h"
#include "libvorn/icons/iconfile.h"

namespace {

// A 1,024 x 1,024 sheet of 32 x 32 frames with gradients and noise (too many colours for a
// palette), written once as an icon file.
FILE* SheetFile() {
  static FILE* file = nullptr;
  if (file) return file;
  const int side = 1024;
  std::vector<uint32_t> px(size_t(side) * side);
  std::mt19937 rng(7);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      px[size_t(y) * side + size_t(x)] = uint32_t(x & 255) | uint32_t(y & 255) << 8 |
                                         uint32_t(rng() & 63) << 16 | 0xFF000000u;
  Icon icon;
  icon.untiled = true;
  icon.width = icon.height = 32;
  IconState* s = new IconState(1, 1024, 0, 0);
  icon.states.push_back(s);
  file = tmpfile();
  WriteIconPng(file, px.data(), side, side, &icon);
  return file;
}

void BM_ReadIconPng(benchmark::State& state) {
  FILE* f = SheetFile();
  for (auto _ : state) {
    rewind(f);
    Icon icon;
    uint32_t* px = nullptr;
    int w = 0, h = 0;
    if (!ReadIconPng(f, &px, &w, &h, &icon)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(px);
    free(px);
  }
}
BENCHMARK(BM_ReadIconPng)->Unit(benchmark::kMillisecond);

// The plain decode; libpng longjmps on error, so this frame holds nothing with a destructor and
// the caller frees the rows and pixels.
bool PlainDecode(FILE* f, png_structp png, png_infop info, uint8_t** data, png_bytep** rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, f);
  png_read_info(png, info);
  png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  png_set_expand(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  *data = static_cast<uint8_t*>(malloc(size_t(w) * h * 4));
  *rows = static_cast<png_bytep*>(malloc(h * sizeof(png_bytep)));
  for (png_uint_32 y = 0; y < h; ++y) (*rows)[y] = *data + size_t(y) * w * 4;
  png_read_image(png, *rows);
  png_read_end(png, nullptr);
  return true;
}

void BM_PlainLibpngDecode(benchmark::State& state) {
  FILE* f = SheetFile();
  for (auto _ : state) {
    rewind(f);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    uint8_t* data = nullptr;
    png_bytep* rows = nullptr;
    if (!PlainDecode(f, png, info, &data, &rows)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(data);
    free(data);
    free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
  }
}
BENCHMARK(BM_PlainLibpngDecode)->Unit(benchmark::kMillisecond);

}  // namespace
