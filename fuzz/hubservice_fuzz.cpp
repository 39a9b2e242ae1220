// A hub service link fed arbitrary messages from an in-process peer. Input: records of
//   op u8, type u16 LE, length u16 LE, body
// op bit 0 scrambles the body under the link key the hub announced (and switched to), bit 1
// first sends a valid password proof for the one account, so that the request paths behind a
// login are reached as well. Every body is also handed to the request decoder on its own. An
// input that starts with "#" is read as an accounts file instead.
#include <cstddef>
#include <cstdint>
#include <string>

#include "libvorn/net/clisock.h"
#include "libvorn/net/hubservice.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/utils/debugio.h"

namespace {

class QuietSink : public DebugIO {
public:
  void DebugIO_Event(const char*) override {}
};

// The link end: learns the link key from the hello and follows an accepted proof.
class FuzzPeer : public ClientSocket {
public:
  void HandleMsg(NetMsg* m) override {
    uint32_t cur = 0, v = 0;
    if (m->type == kHubHello) {
      for (int i = 0; i < 4; ++i) m->GetLong(v, cur);
      key = v;
    } else if (m->type == kHubPasswordResult && m->length > 1) {
      key += proofSum;
    }
  }
  uint32_t key = 0;
  uint32_t proofSum = 0;
};

constexpr char kPasswordForm[] = "0123456789abcdef0123456789abcdef";

void SendProof(FuzzPeer& peer) {
  NetMsg inner(kHubHello);
  inner.PutLong(5);
  inner.PutLong(7);
  inner.Scramble(StringHash32(kPasswordForm));
  NetMsg m(kHubHello);
  m.PutBytes(inner.body, inner.length);
  m.PutString("");
  m.PutLong(1);
  m.PutLong(9);
  m.PutLong(17);
  m.PutLong(493);
  m.Scramble(peer.key);
  peer.proofSum = 12;
  peer.WriteMsg(&m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink sink;
  if (size > 0 && data[0] == '#') {
    HubDirectory d;
    std::string text(reinterpret_cast<const char*>(data), size);
    d.LoadText(text.c_str(), "/nonexistent");
    return 0;
  }
  HubService service;
  HubAccount a;
  a.name = "Fuzz";
  a.userId = 17;
  a.passwordForm = kPasswordForm;
  a.friends = {"Fuzz"};
  service.directory.AddAccount(a);
  HubWorld w;
  w.hubPath = "Fuzz.World";
  w.id = 5;
  w.url = "http://127.0.0.1:9/w.zip";
  service.directory.AddWorld(w);

  auto* link = new HubServiceLink(&service);
  service.AddLink(link);
  auto* peer = new FuzzPeer;
  peer->Retain();
  link->Retain();
  peer->ConnectLocal(link);
  link->ConnectLocal(peer);
  SocketLib::PollOnce();

  size_t at = 0;
  while (at + 5 <= size && link->state == kSockOpen) {
    uint8_t op = data[at];
    uint16_t type = static_cast<uint16_t>(data[at + 1] | data[at + 2] << 8);
    uint32_t length = static_cast<uint32_t>(data[at + 3] | data[at + 4] << 8);
    at += 5;
    if (length > size - at) length = static_cast<uint32_t>(size - at);
    HubRequestFields fields;
    DecodeHubRequest(type, data + at, length, &fields);
    if (op & 2) {
      SendProof(*peer);
      SocketLib::PollOnce();
    }
    NetMsg m(type);
    m.PutBytes(data + at, length);
    if (op & 1) m.Scramble(peer->key);
    peer->WriteMsg(&m);
    SocketLib::PollOnce();
    at += length;
  }
  link->Destroy();
  peer->Destroy();
  link->Release();
  peer->Release();
  SocketLib::PollOnce();
  return 0;
}
