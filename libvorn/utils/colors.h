// Colour texts of the text printer: "#rrggbb" forms and colour names. The version identity and
// the interface-skin colours read and write colours through these two functions.
#pragma once

// "#%.2x%.2x%.2x" of the three components in one static buffer that the next call overwrites.
const char* ColorToHex(int r, int g, int b);

// Reads a colour name (ignoring case) or '#' with 3, 4, 6 or 8 hexadecimal digits (3 and 4 digits
// are doubled; a fourth or a last pair is an alpha and dropped) into 8-bit components. False when
// the text is not a colour; the outputs are then not meaningful.
bool ParseColorRgb(const char* text, int* r, int* g, int* b);
