// One entry of the client's per-cell drawing lists, and the operations of the draw-item arrays
// (WideInlineArray<DrawItem>) that depend on it. The map view fills these lists.
#pragma once

#include <cstdint>

#include "libvorn/client/clientvalue.h"
#include "libvorn/utils/inlinearray.h"

struct DrawItem {
  int32_t imageId;      // 0xFFFF none
  float layer;          // the effective layer plus the depth key
  int16_t pixelX;       // the eight 16-bit values, written in pairs by Push
  int16_t pixelY;
  int16_t pixelZ;
  int16_t boundX;
  int16_t boundY;
  int16_t width;        // the world's icon width by default
  int16_t height;       // the world's icon height by default
  int16_t depthGroup;
  int32_t flags;        // 0x01 screen object, 0x02 black-out tile, 0x04 from an underlay or overlay
  ClientValue value;    // the thing drawn (null for none)
};

// The default item: no image, null value, the world's icon size, everything else 0. Padding is
// zeroed, so that lists compare byte for byte.
DrawItem DefaultDrawItem();
