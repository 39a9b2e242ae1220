/*
 * Keyword lookup and colour conversion meet here. The readers reduce a word or a ready-made
 * attribute to a keyword code, and ReadColor turns that code, or failing that a '#' text, into
 * components. The public readers are thin layers over ReadColor that differ in output type and in
 * whether alpha is passed on. The writers go the other way, clamping components and printing them
 * into static buffers, so a caller must use or copy a result before the next call of the same
 * form.
 */
#include "libvorn/utils/colors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libvorn/utils/cstr.h"

// Built from the same word list as the htmlkw enum, so a row's index equals its code without
// separate upkeep.
const char* const HtmlKeywordTable[kHtmlKeywordCount] = {
#define VORN_HTML_KEYWORD_TEXT(word) #word,
    VORN_HTML_KEYWORDS(VORN_HTML_KEYWORD_TEXT)
#undef VORN_HTML_KEYWORD_TEXT
};

// Halves the range until the word matches, which relies on the table's sort order. For "green" the
// probes are I (42), CYAN (20), H1 (31), FONT (25), GRAY (28) and GREEN (29).
int HtmlKeywordCode(const char* word) {
  if (!word) return -1;
  int low = 0, high = kHtmlKeywordCount - 1;
  while (low <= high) {
    int mid = (low + high) / 2;
    int order = StrCaseCmpNull(word, HtmlKeywordTable[mid]);
    if (order == 0) return mid;
    if (order < 0) {
      high = mid - 1;
    } else {
      low = mid + 1;
    }
  }
  return -1;
}

const char* HtmlKeywordName(int code) {
  // The range test also lets the -1 of a failed HtmlKeywordCode be passed straight in, giving
  // null.
  return code >= 0 && code < kHtmlKeywordCount ? HtmlKeywordTable[code] : nullptr;
}

HtmlAttribute::HtmlAttribute(HtmlAttribute&& other) noexcept
    : nameCode(other.nameCode), value(other.value), valueCode(other.valueCode) {
  // Ownership has moved; leaving the pointer in place would make both destructors free the same
  // text.
  other.value = nullptr;
}

HtmlAttribute& HtmlAttribute::operator=(HtmlAttribute&& other) noexcept {
  // Without this test a self-move would free the text and then keep a pointer to it.
  if (this != &other) {
    free(value);
    nameCode = other.nameCode;
    value = other.value;
    valueCode = other.valueCode;
    other.value = nullptr;
  }
  return *this;
}

HtmlAttribute::~HtmlAttribute() { free(value); }

namespace {

struct NamedColor {
  int code;
  int r, g, b;
};

// GREEN is deliberately darker than the usual web green; GOLD is OLIVE.
const NamedColor kNamedColors[] = {
    {htmlkw::AQUA, 0, 255, 255},    {htmlkw::CYAN, 0, 255, 255},
    {htmlkw::BLACK, 0, 0, 0},       {htmlkw::BLUE, 0, 0, 255},
    {htmlkw::FUCHSIA, 255, 0, 255}, {htmlkw::MAGENTA, 255, 0, 255},
    {htmlkw::GOLD, 128, 128, 0},    {htmlkw::OLIVE, 128, 128, 0},
    {htmlkw::GRAY, 128, 128, 128},  {htmlkw::GREY, 128, 128, 128},
    {htmlkw::GREEN, 0, 192, 0},     {htmlkw::LIME, 0, 255, 0},
    {htmlkw::MAROON, 128, 0, 0},    {htmlkw::NAVY, 0, 0, 128},
    {htmlkw::PURPLE, 128, 0, 128},  {htmlkw::RED, 255, 0, 0},
    {htmlkw::SILVER, 192, 192, 192}, {htmlkw::TEAL, 0, 128, 128},
    {htmlkw::WHITE, 255, 255, 255}, {htmlkw::YELLOW, 255, 255, 0},
};

// A code of -1 matches no row, which is how '#' texts fall through to the hex parser.
const NamedColor* FindNamedColor(int code) {
  for (const NamedColor& color : kNamedColors)
    if (color.code == code) return &color;
  return nullptr;
}

// Reads the '#' forms into rgba; false for anything else. Every character after the '#' must be
// a hexadecimal digit (no sign, blank or "0x" is accepted as a number would be).
bool ParseHexColor(const char* text, int rgba[4], bool* hasAlpha) {
  if (!text || text[0] != '#') return false;
  const char* digits = text + 1;
  size_t n = strlen(digits);
  if (n != 3 && n != 4 && n != 6 && n != 8) return false;
  // All digits are checked before the first component is written, so a bad text leaves rgba
  // untouched.
  for (size_t i = 0; i < n; ++i)
    if (AsciiHexValue(digits[i]) < 0) return false;
  size_t components = n == 3 || n == 6 ? 3 : 4;
  bool oneDigit = n <= 4;
  for (size_t c = 0; c < components; ++c) {
    // Multiplying by 17 repeats the digit: a is 10, and 10 * 17 = 170, the same as aa. So "#fa0"
    // gives 255, 170, 0.
    rgba[c] = oneDigit ? AsciiHexValue(digits[c]) * 17
                       : AsciiHexValue(digits[2 * c]) * 16 + AsciiHexValue(digits[2 * c + 1]);
  }
  *hasAlpha = components == 4;
  return true;
}

// The colour of a keyword code or, failing that, of a '#' text.
bool ReadColor(int code, const char* text, int* r, int* g, int* b, int* alpha, bool* hasAlpha) {
  if (alpha) *alpha = 255;
  if (hasAlpha) *hasAlpha = false;
  // Results gather here and reach the caller only after success, which keeps r, g and b unchanged
  // on failure.
  int rgba[4] = {0, 0, 0, 255};
  bool withAlpha = false;
  if (const NamedColor* named = FindNamedColor(code)) {
    rgba[0] = named->r;
    rgba[1] = named->g;
    rgba[2] = named->b;
  } else if (!ParseHexColor(text, rgba, &withAlpha)) {
    return false;
  }
  if (r) *r = rgba[0];
  if (g) *g = rgba[1];
  if (b) *b = rgba[2];
  if (withAlpha) {
    if (alpha) *alpha = rgba[3];
    if (hasAlpha) *hasAlpha = true;
  }
  return true;
}

int ClampComponent(int c) { return c < 0 ? 0 : c > 255 ? 255 : c; }

// Truncation toward zero, then 0..255; NaN gives 0. Comparing first keeps every conversion
// in range.
int ClampComponent(float f) {
  // Written as a negated comparison so that NaN, for which every comparison is false, also returns
  // 0.
  if (!(f > 0.0f)) return 0;
  if (f >= 255.0f) return 255;
  return static_cast<int>(f);
}

// One buffer per written form, shared by the int and the float writer of that form.
char g_hexRgb[sizeof "#rrggbb"];
char g_hexRgba[sizeof "#rrggbbaa"];

}  // namespace

bool ColorFromAttribute(const HtmlAttribute& attribute, int* r, int* g, int* b, int* alpha,
                        bool* hasAlpha) {
  // Uses the stored value code, so no table search is needed.
  return ReadColor(attribute.valueCode, attribute.value, r, g, b, alpha, hasAlpha);
}

bool ParseColor(const char* text, int* r, int* g, int* b, int* alpha, bool* hasAlpha) {
  return ReadColor(HtmlKeywordCode(text), text, r, g, b, alpha, hasAlpha);
}

bool ParseColorRgba(const char* text, unsigned char* r, unsigned char* g, unsigned char* b,
                    unsigned char* alpha, bool* hasAlpha) {
  int ri = 0, gi = 0, bi = 0, ai = 255;
  bool ok = ParseColor(text, &ri, &gi, &bi, &ai, hasAlpha);
  // Stored before the result is tested, so a failed parse still sets alpha to 255.
  if (alpha) *alpha = static_cast<unsigned char>(ai);
  if (!ok) return false;
  if (r) *r = static_cast<unsigned char>(ri);
  if (g) *g = static_cast<unsigned char>(gi);
  if (b) *b = static_cast<unsigned char>(bi);
  return true;
}

bool ParseColorInts(const char* text, int* r, int* g, int* b) {
  return ParseColor(text, r, g, b, nullptr, nullptr);
}

bool ParseColorRgb(const char* text, unsigned char* r, unsigned char* g, unsigned char* b) {
  return ParseColorRgba(text, r, g, b, nullptr, nullptr);
}

const char* ColorToHex(int r, int g, int b) {
  // Clamping holds each component to two digits; an unclamped 256 would print as 100 and push the
  // last digits out of the buffer.
  snprintf(g_hexRgb, sizeof g_hexRgb, "#%.2x%.2x%.2x", static_cast<unsigned>(ClampComponent(r)),
           static_cast<unsigned>(ClampComponent(g)), static_cast<unsigned>(ClampComponent(b)));
  return g_hexRgb;
}

const char* ColorToHexRgba(int r, int g, int b, int a) {
  snprintf(g_hexRgba, sizeof g_hexRgba, "#%.2x%.2x%.2x%.2x",
           static_cast<unsigned>(ClampComponent(r)), static_cast<unsigned>(ClampComponent(g)),
           static_cast<unsigned>(ClampComponent(b)), static_cast<unsigned>(ClampComponent(a)));
  return g_hexRgba;
}

const char* ColorToHexClamped(float r, float g, float b) {
  // Fractions are dropped, not rounded: 254.9, -3 and 300 give "#fe00ff".
  return ColorToHex(ClampComponent(r), ClampComponent(g), ClampComponent(b));
}

const char* ColorToHexAlpha(float r, float g, float b, float a) {
  return ColorToHexRgba(ClampComponent(r), ClampComponent(g), ClampComponent(b),
                        ClampComponent(a));
}
