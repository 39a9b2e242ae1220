// Telnet input from outside bytes: a telnet link takes the bytes in two pieces (line ends,
// backspaces, IAC commands and subnegotiations, over-long lines) and then server messages built
// from the rest (texts, alerts, input requests, matches, entry lists, scripts), answered by later
// lines. Nothing reaches a connection or a world.
#include <cstddef>
#include <cstdint>

#include "libvorn/net/netmsg.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/telnet.h"
#include "libvorn/server/session/vornserver.h"
#include "libvorn/server/world/link.h"
#include "fuzz/fuzz_server.h"

namespace {

// The dispatcher is not reached: the lines and answers stop at the link.
class FuzzTelnet : public TelnetLink {
public:
  explicit FuzzTelnet(uint16_t index) : TelnetLink(index) {}
  void HandleMsg(NetMsg*) override {}
};


const uint16_t kTypes[] = {39, 57, 63, 98, 132, 141, 146, 167, 59};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietServer* server = new QuietServer;
  (void)server;
  if (size < 2) return 0;
  uint16_t index = NewClientRecord(0xFFFF);
  if (!GetLink(index)) return 0;
  auto* link = new FuzzTelnet(index);
  link->Retain();
  size_t input = data[0] < size - 1 ? data[0] : size - 1;
  size_t half = input / 2;
  link->TakeInput((const char*)data + 1, half);
  link->TakeInput((const char*)data + 1 + half, input - half);
  size_t at = 1 + input;
  while (at + 2 <= size) {
    uint16_t type = kTypes[data[at] % (sizeof kTypes / sizeof kTypes[0])];
    size_t n = data[at + 1];
    at += 2;
    if (n > size - at) n = size - at;
    NetMsg msg(type);
    msg.PutBytes(data + at, (uint32_t)n);
    at += n;
    link->WriteMsg(&msg);
    link->PollPrompt();
    link->TakeInput("\r\n", 2);
  }
  link->clientIndex = 0xFFFF;
  link->Destroy();
  link->Release();
  RemoveClient(index);
  return 0;
}
