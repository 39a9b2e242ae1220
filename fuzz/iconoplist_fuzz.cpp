// Operation lists from outside (the bytes of stored icon streams): the size pass, the direction
// estimate and the walk over icon indices must stay inside the list whatever it holds.
#include <cstdint>
#include <cstring>

#include "libvorn/icons/iconoplist.h"

namespace {

bool AnySize(uint32_t index, int* w, int* h) {
  *w = static_cast<int>(index & 0xFFF);
  *h = static_cast<int>((index >> 12) & 0xFFF);
  return (index & 0x80000000u) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  IconOpList list;
  if (!list.Reserve(static_cast<int>(size))) return 0;
  if (size) memcpy(list.bytes, data, size);
  list.length = static_cast<int>(size);
  list.bytes[list.length] = 0;
  int w = 0, h = 0;
  list.EvaluateSize(&w, &h, AnySize);
  list.EstimateDirs();
  int cursor = 0;
  while (list.NextIconId(&cursor) >= 0) {
  }
  return 0;
}
