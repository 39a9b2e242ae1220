// The record of one connected client as far as the world model reads and writes it: its count of
// references, its mob, its key and gender, its own appearance, its user variables and the view
// state the world marks for the next update. The session layer owns the records and hands them
// out by client index (GetLink); it adds its own connection state to them.
#pragma once

#include <cstdint>

#include "libvorn/server/world/valueset.h"
#include "libvorn/utils/bag.h"
#include "libvorn/utils/value.h"

struct VarNode;

struct Link {
  int32_t refs = 0;               // client references (Values of code 5, the mob's client index)
  Value mob = kNullValue;         // counted
  uint32_t key = 0xFFFF;          // string id of the key
  uint32_t gender = 0xFFFF;       // string id of a predefined gender name (88-91)
  uint32_t appearance = 0xFFFF;   // the client's own appearance
  VarNode* vars = nullptr;        // the client's user variables
  uint8_t refreshMapView = 0;     // 1: redraw the whole view at the next update
  uint8_t updateFlags = 0;        // bit 1: resend the screen objects and the appearances
  ValueSet screen;                // objects on the client's screen
  ValueSet images;                // image Values the client is shown
  Bag mapObjects;                 // the per-client view items of the map
  Bag screenMirror;               // what the client was last sent of its screen
  Bag flashValues;                // browser-client items
  Bag flashGliders;
};
