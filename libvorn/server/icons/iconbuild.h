// The builders behind the language's icon operations and the readers of icons. Each builder takes
// the world's node table, the icon Value it works on (borrowed), its own arguments and an
// in-place flag, and returns a counted Value: with the flag set and an icon that is a dynamic
// icon not yet stored, the icon itself (its node modified); otherwise a new dynamic icon, or the
// icon itself when nothing changed. A bad argument raises "bad icon operation" and returns the
// icon.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

class IconNodeTable;

// Icon arithmetic modes (blends 0-4, 7, 8; 5 turn, 6 flip, 9 antialiased turn).
enum IconArithMode : uint8_t {
  kIconAdd = 0,
  kIconSubtract = 1,
  kIconOr = 2,
  kIconAnd = 3,
  kIconMultiply = 4,
  kIconTurnMode = 5,
  kIconFlipMode = 6,
  kIconOverlay = 7,
  kIconUnderlay = 8,
  kIconTurnSmoothMode = 9,
};

// The icon combined with a colour text, an icon or a number by mode, at x, y.
Value IconArith(IconNodeTable& table, const Value& icon, const Value& operand, uint8_t mode, int x, int y,
                bool inPlace = false);
// The language's blend function codes (ICON_ADD 0 ... ICON_UNDERLAY 6) mapped to modes; another
// code returns the icon unchanged.
Value IconBlend(IconNodeTable& table, const Value& icon, const Value& other, int function, int x, int y,
                bool inPlace);
Value IconCrop(IconNodeTable& table, const Value& icon, float x1, float y1, float x2, float y2, bool inPlace);
Value IconScale(IconNodeTable& table, const Value& icon, float width, float height, bool inPlace);
// 12 values (20 with alpha).
Value IconMapColors(IconNodeTable& table, const Value& icon, const float* values, bool withAlpha, bool inPlace);
// The text form: 4 colour texts (5 with alpha) of which the first count are given; a missing
// argument or one that is not a text counts as "#0000"; a text that does not parse raises
// "bad color".
Value IconMapColorsText(IconNodeTable& table, const Value& icon, const Value* colours, int count, bool withAlpha,
                        bool inPlace);
// x2 and y2 default to x1 and y1 when null.
Value IconDrawBox(IconNodeTable& table, const Value& icon, const Value& colour, int x1, int y1, const Value& x2,
                  const Value& y2, bool inPlace);
Value IconShift(IconNodeTable& table, const Value& icon, int dir, int offset, int wrap, bool inPlace);
Value IconSetIntensity(IconNodeTable& table, const Value& icon, float r, float g, float b, bool inPlace);
Value IconSwapColor(IconNodeTable& table, const Value& icon, const Value& oldColour, const Value& newColour,
                    bool inPlace);
// Null when icon or newIcon is null, or either gives no node (then raising).
Value IconInsert(IconNodeTable& table, const Value& icon, const Value& newIcon, const Value& state, int dir,
                 int frame, bool moving, float delay, bool inPlace);
// A new icon of one state of icon; null arguments are not given. Null (raising) when the icon
// gives no node.
Value NewIconValue(IconNodeTable& table, const Value& icon, const Value& state, const Value& dir,
                   const Value& frame, const Value& moving);

// The readers (results counted). Null for a null icon; "bad icon" for one that gives no node.
// x and y are 1-based from the bottom left, frame 1-based, moving -1 for either kind of state.
Value IconGetPixel(IconNodeTable& table, const Value& icon, int x, int y, const Value& state, int dir, int frame,
                   int moving);
// which 1 the width, 2 the height; otherwise the number when square, else "WxH".
Value IconSize(IconNodeTable& table, const Value& icon, int which);
// Mode 0 the tile states of a tiled icon, 1 the other states, 2 all (an untiled icon or one of
// one tile lists all); each name once.
Value IconStatesList(IconNodeTable& table, const Value& icon, int mode);
