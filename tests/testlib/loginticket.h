// Login messages (26) of a client of this version for tests: a ticket scrambled with the system
// ticket key, the trailer with the client id and, on request, a computer id and guest proof.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "libvorn/net/keytext.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/net/protocol.h"

namespace vorntest {

inline uint16_t Today() { return (uint16_t)(time(nullptr) / 86400); }

struct Ticket {
  std::string name = "Alice";
  uint16_t issue = Today(), expiry = 0;
  int lengthFix = 0;       // added to the length byte
  int checkFix = 0;        // added to check B
  bool noNul = false;      // the key field ends without its NUL
  uint8_t x = 0;           // the trailer marker: 0, 22 (computer id) or 26 (with a guest proof)
  uint8_t computer[16] = {0xab, 0x01};
  uint32_t proof = 0;
  uint8_t marker = 0;
  uint32_t clientId = 0x1234ABCD;
};

// The login message of a client of this version for the ticket.
inline NetMsg LoginMessage(const Ticket& t) {
  std::vector<uint8_t> b;
  std::string name = t.name;
  uint8_t n = (uint8_t)(name.size() + 1 + t.lengthFix);
  b.push_back(n);
  for (char c : name) b.push_back((uint8_t)c);
  b.push_back(t.noNul ? 'x' : 0);
  b.push_back((uint8_t)t.issue), b.push_back((uint8_t)(t.issue >> 8));
  b.push_back((uint8_t)t.expiry), b.push_back((uint8_t)(t.expiry >> 8));
  b.push_back(KeyCheck1(b.data(), (int32_t)b.size()));
  b.push_back(KeyCheck2(b.data(), (int32_t)b.size()));
  b.back() = (uint8_t)(b.back() + t.checkFix);
  KeyScrambleTicket(b.data(), (int16_t)b.size(), SystemTicketKey(), sizeof kDefaultTicketKey);
  NetMsg m(26);
  m.PutString("#start");
  m.PutByte(t.marker);
  m.PutBytes(b.data(), (uint32_t)b.size());
  m.PutByte(t.x);
  m.PutLong(t.clientId);
  m.PutByte(0);
  if (t.x >= 22) {
    m.PutBytes(t.computer, 16);
    if (t.x >= 26) m.PutLong(t.proof);
    m.PutByte(t.x);
    m.PutLong(0);
    m.PutByte(0);
  }
  return m;
}

}  // namespace vorntest
