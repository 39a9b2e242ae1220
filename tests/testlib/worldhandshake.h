// A binary client of the world port for tests: sends the version handshake, follows the key the
// server's reply advances, and records every message it can read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libvorn/net/clisock.h"
#include "libvorn/net/keytext.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/net/protocol.h"

namespace vorntest {

class WorldHandshakeClient : public ClientSocket {
public:
  void HandleMsg(NetMsg* m) override {
    types.push_back(m->type);
    bodies.emplace_back((const char*)m->body, m->length);
    if (m->type == 1 && expectReply) ReadHelloReply(m);
    if (m->type == 28 && m->length && m->body[0] == 0 && hubCertificate) {
      // The server checks with the hub: kind 0, the number the hub issued.
      NetMsg answer(54);
      answer.PutByte(0);
      answer.PutLong(hubCertificate);
      WriteMsg(&answer);
    } else if (m->type == 28 && !ownCertificate.empty()) {
      // The server asks for the client's own certificate: kind 1, the text.
      NetMsg answer(54);
      answer.PutByte(1);
      answer.PutString(ownCertificate.c_str());
      WriteMsg(&answer);
    }
    if (m->type == 54 && !ownCertificate.empty()) {
      // The certificate's acknowledgement: both sides advance the key by it.
      uint32_t key = scrambleKey + ParseHubCert(ownCertificate.c_str(), scrambleKey);
      scrambleKey = key ? key : 0x5A3C96E1u;
    }
    if (m->type == 0) {
      uint32_t cur = 0;
      uint16_t reason = 0xFFFF;
      m->GetShort(reason, cur);
      kickReason = reason;
    }
  }
  void Event_NetUp() override { up = true; }
  void Event_NetDown() override { down = true; }
  void Event_DecodeFailed() override { decodeFailed = true; }

  // Message 1 in the clear; from then on frames carry sequence numbers and the shared key.
  void SendHello(uint32_t version, uint32_t needed, uint32_t seed, uint16_t first) {
    NetMsg hello(1);
    hello.PutLong(version);
    hello.PutLong(needed);
    hello.PutLong(seed);
    hello.PutShort(first);
    WriteMsg(&hello);
    scrambleKey = seed + version + (needed << 16);
    sequenceNumber = first;
    sequenceMode = kSeqSend;
    stepVersion = version < kServerVersion ? version : kServerVersion;
    peerVersion = version;
  }

  bool up = false, down = false, decodeFailed = false;
  bool expectReply = true;   // read message 1 as the server's hello reply
  std::string ownCertificate;  // answers a certificate request (28) with this text when set
  uint32_t hubCertificate = 0; // answers a request for the hub's number (28, byte 0) with it
  bool wellFormed = false;   // the last reply had nothing after its second filler
  int replies = 0, kickReason = -1;
  uint32_t serverVersion = 0, lowestVersion = 0;
  std::vector<uint16_t> types;
  std::vector<std::string> bodies;

private:
  // Versions, three fixed bytes, filler words up to one that passes, the key delta, filler again.
  void ReadHelloReply(NetMsg* m) {
    uint32_t cur = 0, w = 0;
    m->GetLong(serverVersion, cur);
    m->GetLong(lowestVersion, cur);
    uint8_t b;
    for (int i = 0; i < 3; ++i) m->GetByte(b, cur);
    do m->GetLong(w, cur);
    while (!HelloWordPasses(w, kHelloFillAdd1, kHelloFillMask1) && cur < m->length);
    uint32_t delta = 0;
    m->GetLong(delta, cur);
    do m->GetLong(w, cur);
    while (!HelloWordPasses(w, kHelloFillAdd2, kHelloFillMask2) && cur < m->length);
    wellFormed = cur == m->length;
    scrambleKey += delta;
    ++replies;
  }
};

}  // namespace vorntest
