// Colour texts come from player markup, style sheets, skins and world code: read any bytes as a
// colour and check that a colour read back from its written form is the same colour.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/utils/colors.h"
#include "libvorn/utils/cstr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // the readers see a NUL-terminated string

  int code = HtmlKeywordCode(text.c_str());
  if (code < -1 || code >= kHtmlKeywordCount) abort();
  if (code >= 0 && StrCaseCmpNull(HtmlKeywordName(code), text.c_str()) != 0) abort();

  int r = -1, g = -1, b = -1, a = -1;
  bool hasAlpha = true;
  bool ok = ParseColor(text.c_str(), &r, &g, &b, &a, &hasAlpha);
  if (a < 0 || a > 255 || (!hasAlpha && a != 255)) abort();
  if (!ok) return 0;
  for (int c : {r, g, b})
    if (c < 0 || c > 255) abort();

  int r2, g2, b2, a2;
  bool hasAlpha2;
  if (!ParseColor(ColorToHexRgba(r, g, b, a), &r2, &g2, &b2, &a2, &hasAlpha2)) abort();
  if (r2 != r || g2 != g || b2 != b || a2 != a || !hasAlpha2) abort();

  unsigned char rb, gb, bb;
  if (!ParseColorRgb(text.c_str(), &rb, &gb, &bb)) abort();
  if (rb != r || gb != g || bb != b) abort();
  return 0;
}
