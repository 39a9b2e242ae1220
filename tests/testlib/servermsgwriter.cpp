// ServerMsgWriter's puts and whole messages.
#include "tests/testlib/servermsgwriter.h"

#include <cstring>

namespace vorntest {

// Init restarts the one msg member that every whole-message method returns by reference, so
// building a second message also changes what a reference kept from the first one shows.
ServerMsgWriter& ServerMsgWriter::Begin(uint16_t type) {
  msg.Init(type);
  return *this;
}
ServerMsgWriter& ServerMsgWriter::Byte(uint8_t v) {
  msg.PutByte(v);
  return *this;
}
ServerMsgWriter& ServerMsgWriter::Short(uint16_t v) {
  msg.PutShort(v);
  return *this;
}
ServerMsgWriter& ServerMsgWriter::Long(uint32_t v) {
  msg.PutLong(v);
  return *this;
}
ServerMsgWriter& ServerMsgWriter::Id(uint32_t v) {
  // The width comes from wideIds alone and not from serverVersion, so a test that plays an older
  // server has to set both.
  msg.PutShortOrLong(v, wideIds);
  return *this;
}
ServerMsgWriter& ServerMsgWriter::ShortOrLong(uint32_t v) {
  // With setupVersion 308 the value takes 16 bits, with 309 it takes 32.
  msg.PutShortOrLong(v, setupVersion >= 309);
  return *this;
}
ServerMsgWriter& ServerMsgWriter::String(const std::string& s) {
  // No length is passed along, so text after an embedded NUL does not reach the message.
  msg.PutString(s.c_str());
  return *this;
}
ServerMsgWriter& ServerMsgWriter::Bytes(const std::vector<uint8_t>& b) {
  msg.PutBytes(b.data(), (uint32_t)b.size());
  return *this;
}
ServerMsgWriter& ServerMsgWriter::TurfValue(uint32_t cell, uint32_t appearance) {
  return Byte(1).Long(cell).Id(appearance);
}
ServerMsgWriter& ServerMsgWriter::ObjValue(uint32_t id, uint16_t tag, uint32_t appearance) {
  Byte(2).Id(id);
  // At version 446 and below the tag argument is dropped and the appearance follows the id
  // directly.
  if (serverVersion > 446) Short(tag);
  return Id(appearance);
}
ServerMsgWriter& ServerMsgWriter::MobValue(uint32_t id, uint16_t tag, uint32_t appearance) {
  Byte(3).Id(id);
  if (serverVersion > 446) Short(tag);
  return Id(appearance);
}
ServerMsgWriter& ServerMsgWriter::AreaValue(uint32_t id, uint32_t appearance) { return Byte(4).Id(id).Id(appearance); }
ServerMsgWriter& ServerMsgWriter::TextValue(const std::string& s) { return Byte(6).String(s); }
ServerMsgWriter& ServerMsgWriter::NumberValue(float f) {
  uint32_t bits;
  // Copies the float's bit pattern instead of converting its value: 1.0f goes out as 0x3F800000,
  // not as 1.
  memcpy(&bits, &f, 4);
  return Byte(42).Long(bits);
}

NetMsg& ServerMsgWriter::TickLag(uint32_t ms) { return Begin(55).Long(ms).msg; }
NetMsg& ServerMsgWriter::Text(const std::string& text) { return Begin(39).String(text).msg; }
NetMsg& ServerMsgWriter::TargetText(uint32_t mob, const std::string& text) {
  return Begin(176).MobValue(mob, 1, 0xFFFF).String(text).msg;
}
NetMsg& ServerMsgWriter::ControlText(const std::string& text, const std::string& control) {
  return Begin(167).String(text).String(control).msg;
}
NetMsg& ServerMsgWriter::Browse(const std::string& html, const std::string& options) {
  return Begin(132).String(html).String(options).msg;
}
NetMsg& ServerMsgWriter::Ping(uint32_t a, uint32_t b) { return Begin(143).Long(a).Long(b).msg; }
NetMsg& ServerMsgWriter::DelayEcho() { return Begin(22).msg; }
NetMsg& ServerMsgWriter::EmptyMobUpdate() {
  Begin(7).Byte(0);
  // Three layouts: nothing up to 340, two bytes from 341 to 454, three shorts from 455. With the
  // closing eight zero bytes the body is 9, 11 or 15 bytes long.
  if (serverVersion > 340) {
    if (serverVersion >= 455) Short(0).Short(0).Short(0);
    else Byte(0).Byte(0);
  }
  for (int i = 0; i < 8; i++) Byte(0);
  return msg;
}
NetMsg& ServerMsgWriter::Appearance(const AppearanceFields& a) {
  Begin(38).Id(a.id).String(a.name).String(a.suffix).Id(a.icon).String(a.iconState).String(a.text).Byte(a.dir);
  // Below 306 only the low byte of flags is sent (0x1FF becomes 0xFF) and the refs are left out
  // altogether.
  if (setupVersion < 306) {
    Byte((uint8_t)a.flags);
  } else {
    Long(a.flags);
    for (int i = 0; i < 3; i++) {
      // An empty slot is the single byte 0; a filled one is the byte 2 followed by the id.
      Byte(a.refs[i] == 0xFFFF ? 0 : 2);
      if (a.refs[i] != 0xFFFF) Id(a.refs[i]);
    }
  }
  // Counts are cut to 16 bits while the loops write every entry, so verbs, overlays and underlays
  // may hold at most 65535 entries each.
  Id(a.resource).Short((uint16_t)a.verbs.size());
  for (uint16_t v : a.verbs) Short(v);
  for (const std::vector<uint32_t>* list : {&a.overlays, &a.underlays}) {
    Short((uint16_t)list->size());
    for (uint32_t o : *list) Id(o);
  }
  uint32_t bits;
  memcpy(&bits, &a.layer, 4);
  Long(bits).String(a.screenLoc);
  // The mask tells the reader which optional fields follow, so its bits and the writes below must
  // agree in condition and order. With infra 5 and pixelX -1 it is 0x9, followed by byte 5 and the
  // shorts 0xFFFF, 0, 0; one nonzero offset brings all three.
  uint8_t flags = (a.infra ? 0x1 : 0) | (a.luminosity ? 0x2 : 0) | (a.invisibility ? 0x4 : 0) |
                  (a.pixelX || a.pixelY || a.pixelZ ? 0x8 : 0) | (a.glideSize ? 0x10 : 0);
  Byte(flags);
  if (flags & 0x1) Byte(a.infra);
  if (flags & 0x2) Byte(a.luminosity);
  if (flags & 0x4) Byte(a.invisibility);
  if (flags & 0x8) Short((uint16_t)a.pixelX).Short((uint16_t)a.pixelY).Short((uint16_t)a.pixelZ);
  if (flags & 0x10) Short(a.glideSize);
  return msg;
}
NetMsg& ServerMsgWriter::MobAppearance(uint32_t mob, uint32_t appearance) { return Begin(9).Id(mob).Id(appearance).msg; }
NetMsg& ServerMsgWriter::IconSize(uint16_t w, uint16_t h, uint16_t format) {
  return Begin(200).Short(w).Short(h).Short(format).msg;
}
NetMsg& ServerMsgWriter::ClientSetting(uint16_t v) { return Begin(226).Short(v).msg; }
NetMsg& ServerMsgWriter::Close(uint16_t reason) { return Begin(0).Short(reason).msg; }
NetMsg& ServerMsgWriter::RunFile(uint32_t resource, uint8_t action, const std::string& path) {
  // The resource is 32 bits wide here whatever wideIds says, unlike the resource in Appearance.
  return Begin(227).Long(resource).Byte(action).String(path).msg;
}

}  // namespace vorntest
