// JPEG files from outside.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "libvorn/icons/gifjpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The cast only satisfies fmemopen's signature; the read-only mode keeps the fuzzer's input
  // unwritten.
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!f) return 0;
  uint32_t* pixels = nullptr;
  int w = 0, h = 0;
  ReadIconJpeg(f, &pixels, &w, &h);
  // The reader's result is ignored, so pixels may still be null here, which free accepts.
  free(pixels);
  fclose(f);
  return 0;
}
