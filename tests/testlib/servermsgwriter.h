// ServerMsgWriter: builds server-to-client message bodies as the world server writes them, for
// the client engine's tests and fuzz seeds. It follows the server's layouts (ids u16 or u32 by the
// hello's width flag, short-or-long fields by setupVersion, tags and offsets by the server's
// version), so a test can drive the client with exactly the bytes a server sends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libvorn/net/netmsg.h"

namespace vorntest {

// An appearance's fields as the world server writes them in message 38.
struct AppearanceFields {
  uint32_t id = 0;
  std::string name, suffix;
  uint32_t icon = 0xFFFF;
  std::string iconState, text;
  uint8_t dir = 2;
  uint32_t flags = 0;
  uint32_t refs[3] = {0xFFFF, 0xFFFF, 0xFFFF};   // 0xFFFF: no reference in that slot
  uint32_t resource = 0xFFFF;
  std::vector<uint16_t> verbs;
  std::vector<uint32_t> overlays, underlays;
  float layer = -1;
  std::string screenLoc;
  uint8_t infra = 0, luminosity = 0, invisibility = 0;
  int16_t pixelX = 0, pixelY = 0, pixelZ = 0;
  uint16_t glideSize = 0;
};

class ServerMsgWriter {
public:
  bool wideIds = true;             // the hello's wide-ids flag (servers newer than 432)
  uint32_t serverVersion = 493;
  uint16_t setupVersion = 493;

  // A fresh message of the type; the Put helpers append to `msg`.
  ServerMsgWriter& Begin(uint16_t type);
  ServerMsgWriter& Byte(uint8_t v);
  ServerMsgWriter& Short(uint16_t v);
  ServerMsgWriter& Long(uint32_t v);
  ServerMsgWriter& Id(uint32_t v);            // u32 when wideIds, else u16
  ServerMsgWriter& ShortOrLong(uint32_t v);   // u32 from setupVersion 309 on, else u16
  ServerMsgWriter& String(const std::string& s);
  ServerMsgWriter& Bytes(const std::vector<uint8_t>& b);
  // Server values: byte kind then its fields.
  ServerMsgWriter& TurfValue(uint32_t cell, uint32_t appearance);        // kind 1
  ServerMsgWriter& ObjValue(uint32_t id, uint16_t tag, uint32_t appearance);   // kind 2
  ServerMsgWriter& MobValue(uint32_t id, uint16_t tag, uint32_t appearance);   // kind 3
  ServerMsgWriter& AreaValue(uint32_t id, uint32_t appearance);          // kind 4
  ServerMsgWriter& TextValue(const std::string& s);                     // kind 6
  ServerMsgWriter& NumberValue(float f);                                 // kind 42

  // Whole messages.
  NetMsg& TickLag(uint32_t ms);                                      // 55
  NetMsg& Text(const std::string& text);                             // 39
  NetMsg& TargetText(uint32_t mob, const std::string& text);         // 176, to a mob
  NetMsg& ControlText(const std::string& text, const std::string& control);   // 167
  NetMsg& Browse(const std::string& html, const std::string& options);       // 132
  NetMsg& Ping(uint32_t a, uint32_t b);                              // 143
  NetMsg& DelayEcho();                                               // 22
  // 7 with no eye fields, the view's pixel offsets 0 and every section empty.
  NetMsg& EmptyMobUpdate();
  NetMsg& Appearance(const AppearanceFields& a);                    // 38, in the server's order
  NetMsg& MobAppearance(uint32_t mob, uint32_t appearance);          // 9
  NetMsg& IconSize(uint16_t w, uint16_t h, uint16_t format);         // 200
  NetMsg& ClientSetting(uint16_t v);                                 // 226
  NetMsg& Close(uint16_t reason);                                    // 0
  NetMsg& RunFile(uint32_t resource, uint8_t action, const std::string& path);   // 227

  NetMsg msg;
};

}  // namespace vorntest
