// Readers of one field of a server message at cur, for the handlers: each answers 0 past the
// end (the message's error flag then tells), and an id is 16 or 32 bits by the hello's id width.
#pragma once

#include <cstdint>

#include "libvorn/client/client_services.h"
#include "libvorn/net/netmsg.h"

inline uint8_t MsgU8(NetMsg& msg, uint32_t& cur) {
  uint8_t v = 0;
  msg.GetByte(v, cur);
  return v;
}
inline uint16_t MsgU16(NetMsg& msg, uint32_t& cur) {
  uint16_t v = 0;
  msg.GetShort(v, cur);
  return v;
}
inline uint32_t MsgU32(NetMsg& msg, uint32_t& cur) {
  uint32_t v = 0;
  msg.GetLong(v, cur);
  return v;
}
inline uint32_t MsgId(NetMsg& msg, uint32_t& cur) {
  uint32_t v = 0;
  msg.GetShortOrLong(v, ClientWideIds != 0, cur);
  return v;
}
