// Small helpers shared by the icon sources: tile arithmetic, the default icon size as ints and
// state name comparison.
#pragma once

#include <cstdint>
#include <cstring>

#include "libvorn/icons/icon.h"

namespace iconinternal {

// ceil(a / b) for a >= 0; 1 when b is not positive.
inline int CeilDiv(int a, int b) { return b <= 0 ? 1 : (a + b - 1) / b; }

inline void DefaultSize(int* w, int* h) {
  uint16_t dw = 0, dh = 0;
  GetDefaultIconSize(&dw, &dh);
  *w = dw;
  *h = dh;
}

inline int DefaultWidth() {
  int w, h;
  DefaultSize(&w, &h);
  return w;
}

inline int DefaultHeight() {
  int w, h;
  DefaultSize(&w, &h);
  return h;
}

// State names compare with null taken as "".
inline bool SameName(const char* a, const char* b) { return strcmp(a ? a : "", b ? b : "") == 0; }

}  // namespace iconinternal
