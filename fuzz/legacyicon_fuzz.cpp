// Legacy binary icons from outside, read untiled and into tiled frames of another size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "libvorn/icons/icon.h"
#include "libvorn/icons/imageload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!f) return 0;
  bool tiled = (size & 1) != 0;
  SetDefaultIconSize(tiled ? 48 : 32, tiled ? 16 : 32);
  SetDefaultIconUntiled(!tiled);
  Icon icon;
  ReadLegacyIcon(f, &icon);
  fclose(f);
  return 0;
}
