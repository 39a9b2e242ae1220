// Screen location texts come from world code and skins: parse any bytes, with and without CENTER,
// and check that the cursor stays inside the text and a range always reports both corners.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/utils/screenloc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // the parser sees a NUL-terminated string
  const char* begin = text.c_str();
  const char* limit = begin + text.size();

  ScreenLoc bounds;
  bounds.corner1.x = 1;
  bounds.corner1.y = 1;
  bounds.corner2.x = static_cast<int16_t>(size % 1000 + 1);
  bounds.corner2.y = 15;
  for (int center = 0; center < 2; center++) {
    ScreenLoc out;
    const char* cursor = begin;
    int result = ParseLocationText(&bounds, &cursor, &out, center != 0);
    if (cursor < begin || cursor > limit) abort();
    if (result < -1 || result > 2) abort();
    if (result > 0 && *cursor) abort();  // success consumes the whole text
    const ScreenCorner& a = out.corner1;
    const ScreenCorner& b = out.corner2;
    if (result == 1 && (a.x != b.x || a.y != b.y || a.pixelX != b.pixelX ||
                        a.pixelY != b.pixelY || a.flags != b.flags))
      abort();
    if (out.name && strlen(out.name) > text.size()) abort();
    ScreenLoc copy(out);
    copy.Clear();
  }
  return 0;
}
