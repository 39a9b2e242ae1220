// Link-level messages from outside bytes fed to a server-side link before login. The first byte
// picks the record's login state (0 new, 1 handshake done); then each message is a type chosen
// from the link's own set by one byte, a body length byte and the body.
#include <cstddef>
#include <cstdint>

#include "libvorn/net/netmsg.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/slink.h"
#include "libvorn/server/session/vornserver.h"
#include "libvorn/server/world/link.h"
#include "fuzz/fuzz_server.h"

namespace {

const uint16_t kTypes[] = {0, 1, 21, 31, 40, 54, 66, 130, 158, 159, 2, 26, 191};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietServer* server = new QuietServer;
  (void)server;
  if (size < 1) return 0;
  uint16_t index = NewClientRecord(0xFFFF);
  Link* r = GetLink(index);
  if (!r) return 0;
  r->state = data[0] & 1;
  uint32_t generation = r->generation;
  auto* link = new ServerSideLink(index);
  size_t at = 1;
  while (at + 2 <= size && GetLinkOfGeneration(index, generation)) {
    uint16_t type = kTypes[data[at] % (sizeof kTypes / sizeof kTypes[0])];
    size_t n = data[at + 1];
    at += 2;
    if (n > size - at) n = size - at;
    NetMsg msg(type);
    msg.PutBytes(data + at, (uint32_t)n);
    at += n;
    link->HandleMsg(&msg);
  }
  link->clientIndex = 0xFFFF;
  link->Destroy();
  if (GetLinkOfGeneration(index, generation)) RemoveClient(index);
  return 0;
}
