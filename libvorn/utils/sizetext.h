// Size texts of the form "W x H" ("17x15"): the view sizes of the map-view procs, the server's
// client view settings and the compiler's checks of view and icon sizes read them alike.
#pragma once

// A decimal number, the letter 'x' and a decimal number, each part read like strtol (leading
// blanks and a sign are accepted, base 10). A negative part becomes 0. False, with *width and
// *height unchanged, unless digits begin the text (after blanks and sign), an 'x' follows them
// at once and digits follow the 'x' (after blanks and sign). Text after the second number is
// ignored. A part beyond the int range saturates as strtol does, then to the int range.
bool ParseSizeText(const char* text, int* width, int* height);
