// Drawing an appearance as draw items: the walk over its underlays, its own image and its
// overlays, with the icon state, frame and offsets of the moment, and the depth key that orders
// things within a layer.
#pragma once

#include <cstdint>

#include "libvorn/client/drawitem.h"
#include "libvorn/utils/inlinearray.h"

inline constexpr uint32_t kMaxAppearanceNesting = 16;
inline constexpr uint32_t kMaxItemsPerValue = 4096;

struct DrawState {
  uint32_t appearance;
  uint32_t fallback;          // 0xFFFF none
  uint8_t cardinal, full;
  float defaultLayer;
  float depthKey;
  float time;                 // tenths of a second since the icon changed
  const char* state;          // the current icon state name
  bool moving;
  WideInlineArray<DrawItem>* list;   // none: the image id alone
  uint32_t inheritedIcon;     // 0xFFFF none
  int32_t frame;              // -1 by time
  int32_t pixelX, pixelY, pixelZ;
  bool shared;
  uint16_t extra;
  uint32_t depth;             // nesting level of the walk
};

// A state for appearance id with the defaults: no fallback, facing south, layer 0, now, shared.
DrawState DrawStateFor(uint32_t appearance);
// Walks one appearance; the image id of its own icon, 0xFFFF when none.
uint32_t DrawAppearance(const DrawState& state);
// The depth key of a thing at cell (x, y) with the total pixel offsets, glide flag added.
float ClientDepthKey(int32_t x, int32_t y, int32_t offsetX, int32_t offsetY, bool gliding);
uint32_t AppearanceImageId(uint32_t appearance, uint32_t iconSource);
uint32_t AppearanceImageIdFor(uint32_t appearance, uint32_t fallback, uint8_t cardinal, uint8_t full, bool moving,
                              const char* state);
