// The layouts of the world port's view messages, written once for both ends: the world server
// writes them, the client engine and the tests' binary client read them with the readers here.
// Numbers are little-endian, texts NUL-terminated; message numbers are in msgids.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class NetMsg;

// Message 2, client to server: a command.
//   u16 kind (0, 1 direction; 2 verb; 3 click; 4 double click; 5 mouse up; 6 mouse down;
//   7 mouse proc by id; 8 mouse over), u16 id, byte source ref kind, u32 source ref id,
//   byte n, n arguments, each a byte kind and
//     0: byte ref kind, u32 ref id     1: u32 float bits      2: text (macros compiled)
//     3: u16 type filter, u16 argument-list index, text      4: text (plain)
//
// Message 38, server to client: an appearance (WireAppearance below, in field order). Every
// appearance it names (slots, overlays, underlays) was sent before it.
//
// Message 62, server to client: the view geometry, twelve u16 (WireViewGeometry below).
//
// Message 118, server to client: screen list records, each a byte code, a u16 body offset of the
// next record and a payload: 1 removed (u32 position among the kept entries, u16 1); 2 added and 3
// changed (the thing's client value reference). A body ends after the record that reaches 1008
// bytes.
//
// Messages 10, 33, 34 carry list differences: u16 r, r u32 removed ids; u16 c, c times {u32 id,
// u32 appearance}.

struct WireAppearance {
  struct Slot {
    uint8_t kind = 0;          // 2: an appearance id follows; otherwise a small number
    uint32_t id = 0xFFFF;      // present when kind is 2 (0xFFFF when the number itself was 2)
  };
  uint32_t id = 0;
  std::string name, suffix;
  uint32_t icon = 0;
  std::string iconState, text;
  uint8_t dir = 0;
  uint32_t flags = 0;          // 0x200: sent for an obj, mob or area
  Slot slots[3];
  uint32_t spare = 0;
  std::vector<uint16_t> verbs;
  std::vector<uint32_t> overlays, underlays;   // lowest layer first
  float layer = 0;             // a negative layer reads -1
  std::string screenLoc;
  uint8_t extras = 0;          // 0x1 infra, 0x2 luminosity, 0x4 invisibility, 0x8 offsets, 0x10 step
  uint8_t infraLuminosity = 0, luminosity = 0, invisibility = 0;
  int16_t pixelX = 0, pixelY = 0, pixelZ = 0;
  uint16_t stepSize = 0;
};

struct WireViewGeometry {
  uint16_t maxx, maxy;
  uint16_t scanWidth, scanHeight;     // scan left + right + 1 + 2 hx; top + bottom + 1 + 2 hy
  uint16_t gridWidth, gridHeight;     // scan left + right + grid w; top + bottom + grid h
  uint16_t viewWidth, viewHeight;
  uint16_t left, bottom, right, top;  // each scan margin + 1, in this order
};

// Read the body of the message; false when it ends early or holds more than the layout.
bool ReadAppearanceMessage(NetMsg* msg, WireAppearance* out);
bool ReadViewGeometryMessage(NetMsg* msg, WireViewGeometry* out);
