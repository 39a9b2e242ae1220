// GIF files from outside: the reader with its disposal methods and the one animated state.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "libvorn/icons/gifjpeg.h"
#include "libvorn/icons/icon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!f) return 0;
  Icon icon;
  icon.untiled = (size & 1) != 0;
  uint32_t* pixels = nullptr;
  int w = 0, h = 0;
  ReadIconGif(f, &pixels, &w, &h, &icon);
  free(pixels);
  fclose(f);
  return 0;
}
