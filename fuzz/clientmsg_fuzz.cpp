// Client messages at the server from outside bytes: a record after the version handshake gets
// a login message (26) built from the first bytes, then the rest as messages of every
// dispatched type (a type byte, a length byte, the body), each in the world state. No world is
// loaded: handlers of world things find none.
#include <cstddef>
#include <cstdint>

#include "libvorn/net/netmsg.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/dispatch.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/vornserver.h"
#include "libvorn/server/world/link.h"
#include "fuzz/fuzz_server.h"

namespace {

// Every dispatched type (and a few that are not), the commands and typed-argument answers last.
const uint16_t kTypes[] = {3,  4,  5,  11, 12, 13, 16, 22, 23, 35,  45,  61,  95,  103, 105, 115,
                           124, 129, 133, 143, 144, 146, 155, 184, 0,  1,  26,  60,  25,  29,  30, 42,
                           58,  98,  106, 119, 120, 181, 183, 2,   57,  63,  99,  100, 107, 169};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietServer* server = new QuietServer;
  (void)server;
  if (size < 1) return 0;
  uint16_t index = NewClientRecord(0xFFFF);
  Link* r = GetLink(index);
  if (!r) return 0;
  r->state = kClientVersionDone;
  r->qorvaVersion = 493;
  uint32_t generation = r->generation;
  size_t n = data[0] < size - 1 ? data[0] : size - 1;
  NetMsg login(26);
  login.PutBytes(data + 1, (uint32_t)n);
  HandleClientMessage(&login, index);
  size_t at = 1 + n;
  while (at + 2 <= size && (r = GetLinkOfGeneration(index, generation))) {
    r->state = kClientInWorld;
    uint16_t type = kTypes[data[at] % (sizeof kTypes / sizeof kTypes[0])];
    size_t len = data[at + 1];
    at += 2;
    if (len > size - at) len = size - at;
    NetMsg msg(type);
    msg.PutBytes(data + at, (uint32_t)len);
    at += len;
    HandleClientMessage(&msg, index);
  }
  if (GetLinkOfGeneration(index, generation)) RemoveClient(index);
  return 0;
}
