#include "libvorn/utils/colors.h"

#include <cstdio>
#include <cstring>

#include "libvorn/utils/cstr.h"

const char* ColorToHex(int r, int g, int b) {
  // Room for components outside 0..255, which print as eight digits each.
  static char text[32];
  snprintf(text, sizeof text, "#%.2x%.2x%.2x", static_cast<unsigned>(r), static_cast<unsigned>(g),
           static_cast<unsigned>(b));
  return text;
}

namespace {

struct NamedColor {
  const char* name;
  int r, g, b;
};

// The sixteen basic colour names of HTML. The HTML reader's full keyword table takes over from
// this list once it exists.
const NamedColor kNamedColors[] = {
    {"black", 0x00, 0x00, 0x00},  {"silver", 0xc0, 0xc0, 0xc0}, {"gray", 0x80, 0x80, 0x80},
    {"white", 0xff, 0xff, 0xff},  {"maroon", 0x80, 0x00, 0x00}, {"red", 0xff, 0x00, 0x00},
    {"purple", 0x80, 0x00, 0x80}, {"fuchsia", 0xff, 0x00, 0xff}, {"green", 0x00, 0x80, 0x00},
    {"lime", 0x00, 0xff, 0x00},   {"olive", 0x80, 0x80, 0x00},  {"yellow", 0xff, 0xff, 0x00},
    {"navy", 0x00, 0x00, 0x80},   {"blue", 0x00, 0x00, 0xff},   {"teal", 0x00, 0x80, 0x80},
    {"aqua", 0x00, 0xff, 0xff},
};

}  // namespace

bool ParseColorRgb(const char* text, int* r, int* g, int* b) {
  if (!text) return false;
  int rgb[3] = {0, 0, 0};
  if (text[0] == '#') {
    const char* digits = text + 1;
    size_t n = strlen(digits);
    if (n != 3 && n != 4 && n != 6 && n != 8) return false;
    for (size_t i = 0; i < n; ++i)
      if (AsciiHexValue(digits[i]) < 0) return false;
    bool shortForm = n <= 4;
    for (int c = 0; c < 3; ++c) {
      if (shortForm) {
        rgb[c] = AsciiHexValue(digits[c]) * 17;
      } else {
        rgb[c] = AsciiHexValue(digits[2 * c]) * 16 + AsciiHexValue(digits[2 * c + 1]);
      }
    }
  } else {
    const NamedColor* found = nullptr;
    for (const NamedColor& color : kNamedColors)
      if (StrCaseCmpNull(color.name, text) == 0) found = &color;
    if (!found) return false;
    rgb[0] = found->r;
    rgb[1] = found->g;
    rgb[2] = found->b;
  }
  if (r) *r = rgb[0];
  if (g) *g = rgb[1];
  if (b) *b = rgb[2];
  return true;
}
