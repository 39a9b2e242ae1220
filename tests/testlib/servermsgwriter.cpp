// ServerMsgWriter's puts and whole messages.
#include "tests/testlib/servermsgwriter.h"

#include <cstring>

namespace vorntest {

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
  msg.PutShortOrLong(v, wideIds);
  return *this;
}
ServerMsgWriter& ServerMsgWriter::ShortOrLong(uint32_t v) {
  msg.PutShortOrLong(v, setupVersion >= 309);
  return *this;
}
ServerMsgWriter& ServerMsgWriter::String(const std::string& s) {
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
  for (int i = 0; i < 5; i++) Byte(0);
  return msg;
}
NetMsg& ServerMsgWriter::MobAppearance(uint32_t mob, uint32_t appearance) { return Begin(9).Id(mob).Id(appearance).msg; }
NetMsg& ServerMsgWriter::IconSize(uint16_t w, uint16_t h, uint16_t format) {
  return Begin(200).Short(w).Short(h).Short(format).msg;
}
NetMsg& ServerMsgWriter::ClientSetting(uint16_t v) { return Begin(226).Short(v).msg; }
NetMsg& ServerMsgWriter::Close(uint16_t reason) { return Begin(0).Short(reason).msg; }
NetMsg& ServerMsgWriter::RunFile(uint32_t resource, uint8_t action, const std::string& path) {
  return Begin(227).Long(resource).Byte(action).String(path).msg;
}

}  // namespace vorntest
