// The style record of rich text and the element record that carries it. The HTML reader
// (htmlparser) keeps one TextStyle as its current style and one in every element it reads; the
// style-sheet reader (cssparser) matches its rules against elements. The bodies that compute an
// element's style and apply or undo it are HtmlParser members in htmlstyle.cpp.
#pragma once

#include <cstdint>
#include <vector>

#include "libvorn/utils/colors.h"

// Style groups an element changes (TextStyle::set). Margins have their own bits in
// TextStyle::margins.
enum TextStyleGroup : uint16_t {
  kStyleBold = 1 << 0,
  kStyleItalic = 1 << 1,
  kStyleUnderline = 1 << 2,
  kStyleBlink = 1 << 3,
  kStyleStrike = 1 << 4,
  kStyleSize = 1 << 5,
  kStyleFont = 1 << 6,
  kStyleColor = 1 << 7,
  kStyleBackground = 1 << 8,
  kStyleAlign = 1 << 9,
  kStyleValign = 1 << 10,
  kStyleHeight = 1 << 11,
  kStyleWidth = 1 << 12,
  kStyleCanvas = 1 << 13,
};

enum TextMarginBits : uint8_t {
  kMarginLeft = 0x01,
  kMarginRight = 0x02,
  kMarginIndent = 0x80,
};

// One text style. In an element, `set` and `margins` say which groups the element changes; once
// the element is applied they hold the values to restore. The parser's current style uses the
// values only. Lengths are points; colours are 0..255 per component.
struct TextStyle {
  uint16_t set = 0;
  bool bold = false, italic = false, underline = false, blink = false, strike = false;
  int size = 12;
  int font = -1;                    // style word id; -1 none
  int color[3] = {0, 0, 0};
  int background[3] = {0, 0, 0};
  uint8_t align = 0;                // 0 left, 1 center, 2 right, 3 justify
  uint8_t valign = 6;               // 4 top, 5 middle, 6 bottom
  uint8_t margins = 0;              // TextMarginBits
  int indent = 0, left = 0, right = 0;
  int height = 0, width = 0;
  int canvas[3] = {0, 0, 0};
  int link[3] = {0, 0, 255};        // fixed
  int visited[3] = {0, 255, 0};
  int active[3] = {255, 0, 0};
};

// Font sizes in points of the HTML sizes 1 to 8.
inline constexpr int FontSizeTable[8] = {8, 10, 12, 18, 24, 36, 48, 72};
// The HTML size (1..8) of a size in points: the nearest table entry, midway between neighbours.
int HtmlFontSize(int points);
// The table size `steps` HTML sizes away from the HTML size of `points`, 8..72.
int StepFontSize(int points, int steps);

// One tag as read, and one open element. The element owns its attributes.
struct HtmlTag {
  int code = -1;                    // keyword code, -1 for an unknown tag
  bool end = false;
  bool implicit = false;            // made by the reader, not written in the text
  std::vector<HtmlAttribute> attributes;   // in the order written
  int id = -1;                      // interned upper-cased ID, -1 none
  std::vector<int> classes;         // interned upper-cased CLASS names
  int pseudo = -1;                  // -1 none, 0 link, 1 visited, 2 active
  TextStyle style;

  // The first attribute of that name code, or none.
  const HtmlAttribute* Find(int nameCode) const;
  // The value of that attribute when it has one ("=" was written), else none.
  const char* Value(int nameCode) const;
};
