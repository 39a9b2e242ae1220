// Screen location expressions such as "WEST+1,NORTH-2", "3:16,5:8 to 7,7" or "panel:CENTER,SOUTH":
// their parsed form and the parser. The builder, the world server (view sizes, client views) and
// the client (screen objects) all parse through here and apply their own defaults afterwards to
// any coordinate still at kScreenLocUnset.
#pragma once

#include <cstdint>

// A coordinate that the text did not give (0xFBE3 as 16 bits).
constexpr int16_t kScreenLocUnset = -1053;

enum : uint8_t {
  kScreenCenterX = 0x01,  // x counts from the centre (CENTER)
  kScreenCenterY = 0x02,  // y counts from the centre
};

struct ScreenCorner {
  int16_t x = 0;       // column, or kScreenLocUnset
  int16_t y = 0;       // row, or kScreenLocUnset
  int16_t pixelX = 0;  // pixel offset added to the column
  int16_t pixelY = 0;  // pixel offset added to the row
  uint8_t flags = 0;   // kScreenCenterX | kScreenCenterY

  // Both coordinates unset, offsets and flags 0: the state the parser starts a corner from.
  void Reset();
};

// A parsed location: two corners (equal for a single position) and the optional name written
// before ':' (malloc'ed, owned). As bounds, corner1 holds the lowest column (west) and row
// (south), corner2 the highest column (east) and row (north).
class ScreenLoc {
public:
  ScreenLoc() = default;
  ScreenLoc(const ScreenLoc& other);
  ScreenLoc& operator=(const ScreenLoc& other);
  ~ScreenLoc();

  // Copy both corners and a duplicate of the name; the old name is freed. When the name cannot be
  // duplicated the copy has no name.
  void CopyFrom(const ScreenLoc& other);
  ScreenLoc& Assign(const ScreenLoc& other);
  // Frees the name and sets every field 0.
  void Clear();

  ScreenCorner corner1;
  ScreenCorner corner2;
  char* name = nullptr;
};

// Parses a whole location text at *cursor, advancing it. Answers 0 for an error, -1 for no
// location (an empty text, or a name alone), 1 for one corner (corner2 then equals corner1) and
// 2 for a range "A to B". out is reset first and may be left partly filled on an error. The
// direction words read from bounds (a null bounds counts as all zeros); CENTER is accepted only
// when allowCenter is set.
int ParseLocationText(const ScreenLoc* bounds, const char** cursor, ScreenLoc* out,
                      bool allowCenter);

// One corner: an optional '(', one or two coordinates (a ',' between), the matching ')'. Fills
// the unset fields of corner; false on an error, with *cursor somewhere inside the text.
bool ParseLocationCorner(const ScreenLoc& bounds, const char** cursor, ScreenCorner* corner,
                         bool allowCenter);

// One coordinate with its offsets ("EAST-2", "3:16", "CENTER+1"); false on an error.
bool ParseLocationCoordinate(const ScreenLoc& bounds, const char** cursor, ScreenCorner* corner,
                             bool allowCenter);
