// The icon file (.qzi): a PNG sheet holding every frame of every state side by side, with the
// icon's metadata in a "Description" text chunk. Also the sheet routines every image format
// shares: PackIconSheet lays an icon out in one image for writing, CutIconSheet cuts a read image
// back into frames. Pixel buffers are malloc'ed RGBA words (icon.h); the caller frees them.
#pragma once

#include <cstdint>
#include <cstdio>

class Icon;

// The metadata text of an icon (malloc'ed into *text). False with *text null for a null icon or
// one of type 3 (plain PNG); afterwards the icon's type is 1.
bool WriteIconMetadata(Icon* icon, char** text);
// Reads a metadata text into the icon: the lines between "# BEGIN QZI" and "# END QZI" add states
// and set their fields; impossible or oversized values are skipped key by key. Returns whether
// a begin line was seen.
bool ParseIconMetadata(const char* text, Icon* icon);
// 0 when the letters and digits of a and b are equal without regard to case (every other
// character is skipped); else negative or positive like strcmp, a null text ordering first.
int MatchMetadataKey(const char* a, const char* b);

// Whether the next 8 bytes are the PNG signature; the position is restored.
bool IsPngFile(FILE* file);
// Reads a PNG from the file's position: the size, the sheet when pixels is given, and with an
// icon the metadata. Without pixels it answers with the size only. False (no pixels) for a
// wrong signature, a libpng error, or a size past the image limits.
bool ReadIconPng(FILE* file, uint32_t** pixels, int* width, int* height, Icon* icon);
// Writes the sheet as a PNG, with the icon's metadata when an icon of a type other than 3 is
// given. False on a libpng error or a failed write (the file may then hold a partial image).
bool WriteIconPng(FILE* file, const uint32_t* pixels, int width, int height, Icon* icon);

// One sheet of every image of the icon (square: a near-square grid, else one row). False, with
// no sheet, for a malformed tile group.
bool PackIconSheet(const Icon* icon, uint32_t** pixels, int* width, int* height, bool square);
// Cuts a sheet into the icon's states (creating states when it has none). Returns 1 (also for
// null pixels), 0 when the cut icon would pass the icon pixel limit.
int CutIconSheet(const uint32_t* pixels, int width, int height, Icon* icon);
// Fills a missing icon size from a sheet size.
void EnsureIconSize(int width, int height, Icon* icon);
