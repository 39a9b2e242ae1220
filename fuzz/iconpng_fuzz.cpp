// PNG icon files from outside: the reader with its metadata, and the sheet cut into the frames
// the metadata asks for.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "libvorn/icons/icon.h"
#include "libvorn/icons/iconfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!f) return 0;
  Icon icon;
  icon.untiled = true;
  uint32_t* pixels = nullptr;
  int w = 0, h = 0;
  if (ReadIconPng(f, &pixels, &w, &h, &icon)) CutIconSheet(pixels, w, h, &icon);
  free(pixels);
  fclose(f);
  return 0;
}
