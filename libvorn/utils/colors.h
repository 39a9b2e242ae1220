// Colour names and colour texts for the whole system, with the HTML reader's keyword table that
// the colour names are part of. The HTML and style-sheet readers, the icon operations, the
// interface skins, the version identity and the compiler's rgb() folding read and write colours
// here.
#pragma once

#include <cstdint>

// The HTML reader's keywords: tags, attributes, attribute values and colour names share one
// table of upper-case words sorted by byte value, and a word's index is its keyword code. Never
// insert, remove or reorder a word: the codes are fixed.
#define VORN_HTML_KEYWORDS(X)                                                                     \
  X(A) X(ACRONYM) X(ALIGN) X(ALT) X(AQUA) X(B) X(BEEP) X(BGCOLOR) X(BIG) X(BLACK) X(BLUE) X(BODY) \
  X(BOTTOM) X(BR) X(CENTER) X(CITE) X(CLASS) X(CODE) X(COLOR) X(CONTINUED) X(CYAN) X(DFN) X(DIV) \
  X(EM) X(FACE) X(FONT) X(FUCHSIA) X(GOLD) X(GRAY) X(GREEN) X(GREY) X(H1) X(H2) X(H3) X(H4)      \
  X(H5) X(H6) X(HEAD) X(HEIGHT) X(HR) X(HREF) X(HTML) X(I) X(ICONDIR) X(ICONFRAME) X(ICONSTATE)  \
  X(ID) X(IMG) X(JUSTIFY) X(KBD) X(LEFT) X(LIME) X(MAGENTA) X(MAROON) X(MIDDLE) X(NAVY) X(OLIVE) \
  X(P) X(PRE) X(PURPLE) X(RED) X(RIGHT) X(S) X(SAMP) X(SILVER) X(SIZE) X(SMALL) X(SPAN) X(SRC)   \
  X(STRIKE) X(STRONG) X(STYLE) X(TABLE) X(TD) X(TEAL) X(TH) X(TITLE) X(TOP) X(TR) X(TT) X(U)     \
  X(VAR) X(WHITE) X(WIDTH) X(XMP) X(YELLOW)

// Keyword codes by word: htmlkw::GREEN is 29.
namespace htmlkw {
enum Code : int {
#define VORN_HTML_KEYWORD_CODE(word) word,
  VORN_HTML_KEYWORDS(VORN_HTML_KEYWORD_CODE)
#undef VORN_HTML_KEYWORD_CODE
  kCount
};
}  // namespace htmlkw

inline constexpr int kHtmlKeywordCount = htmlkw::kCount;
static_assert(kHtmlKeywordCount == 86, "the keyword codes are fixed");

extern const char* const HtmlKeywordTable[kHtmlKeywordCount];

// The keyword code of a word in any case (a binary search of the table), -1 when the word is
// not a keyword or is null.
int HtmlKeywordCode(const char* word);
// The upper-case word of a keyword code; null outside 0..85.
const char* HtmlKeywordName(int code);

// One attribute of a tag as the HTML reader read it. The attribute owns its value text.
struct HtmlAttribute {
  int nameCode = -1;        // keyword code of the name, -1 when it is not a keyword
  char* value = nullptr;    // malloc'ed, entities decoded; null when there was no "="
  int valueCode = -1;       // keyword code of the upper-cased value, -1 when none

  HtmlAttribute() = default;
  HtmlAttribute(const HtmlAttribute&) = delete;
  HtmlAttribute& operator=(const HtmlAttribute&) = delete;
  HtmlAttribute(HtmlAttribute&& other) noexcept;
  HtmlAttribute& operator=(HtmlAttribute&& other) noexcept;
  ~HtmlAttribute();
};

// Colour readers. A colour is a colour word of the keyword table (AQUA, BLACK, BLUE, CYAN,
// FUCHSIA, GOLD, GRAY, GREEN, GREY, LIME, MAGENTA, MAROON, NAVY, OLIVE, PURPLE, RED, SILVER,
// TEAL, WHITE, YELLOW) or '#' and exactly 3 (#RGB), 4 (#RGBA), 6 (#RRGGBB) or 8 (#RRGGBBAA)
// hexadecimal digits of either case; one-digit components are doubled (F gives 255).
//
// When alpha is asked for it is set to 255 and hasAlpha to false before anything else; the
// four- and eight-digit forms then give their alpha and set hasAlpha. alpha and hasAlpha may
// be null. On false, r, g and b are left as they were.

// The colour of an attribute value: a value code that is a colour word, else a '#' value text.
// No value, another word or a malformed '#' form give false.
bool ColorFromAttribute(const HtmlAttribute& attribute, int* r, int* g, int* b, int* alpha,
                        bool* hasAlpha);
// The same for a text (null gives false); the text is looked up in the keyword table.
bool ParseColor(const char* text, int* r, int* g, int* b, int* alpha, bool* hasAlpha);
// ParseColor into bytes.
bool ParseColorRgba(const char* text, unsigned char* r, unsigned char* g, unsigned char* b,
                    unsigned char* alpha, bool* hasAlpha);
// ParseColor without alpha.
bool ParseColorInts(const char* text, int* r, int* g, int* b);
// ParseColor into bytes, any alpha read and dropped.
bool ParseColorRgb(const char* text, unsigned char* r, unsigned char* g, unsigned char* b);

// Colour writers. Each returns a static buffer that the next call writing the same form
// overwrites: ColorToHex and ColorToHexClamped share the "#rrggbb" buffer, ColorToHexRgba and
// ColorToHexAlpha the "#rrggbbaa" one. Components are clamped to 0..255, so the texts are always
// 7 and 9 characters; the float forms first truncate toward zero (NaN counts as 0).
const char* ColorToHex(int r, int g, int b);
const char* ColorToHexRgba(int r, int g, int b, int a);
const char* ColorToHexClamped(float r, float g, float b);
const char* ColorToHexAlpha(float r, float g, float b, float a);
