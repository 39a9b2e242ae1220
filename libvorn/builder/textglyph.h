// The first character cell of a formatted text, for the builder's text glyph of an instance.
// Kept apart from the object-tree headers, whose value kinds share names with the style sheets'.
#pragma once

#include <cstdint>

struct TextGlyph {
  uint8_t character;   // 255 when the text gives no cell
  uint8_t fg[3];
  uint8_t bg[3];
  uint8_t attribute;   // the cell's style flags
};

// False (and character 255) when the text has no cell or memory is short.
bool FirstTextGlyph(const char* text, TextGlyph* glyph);
