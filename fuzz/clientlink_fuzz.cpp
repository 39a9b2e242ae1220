// The world link's own messages at the client from outside bytes: the server's hello reply (1),
// the auth-key check (28), the re-key (54), the goodbye (191) and the rest through the
// dispatcher, on a link that is the current one but has no socket. The first byte is the
// scramble key's low byte; then up to 32 records of a u16 type, a u16 length and the body (cut at
// the input's end). Everything is put back after each input.
#include <cstddef>
#include <cstdint>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clink.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/mwglobalcon.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/net/netmsg.h"
#include "tests/testlib/headless_frontend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vorntest::HeadlessFrontEnd* fe = new vorntest::HeadlessFrontEnd;
  if (size < 1) return 0;
  ClientNet* link = new ClientNet;
  SetCurrentClientLink(link);
  link->scrambleKey = data[0];
  size_t at = 1;
  for (int n = 0; n < 32 && at + 4 <= size && CurrentClientLink == link; n++) {
    uint16_t type = (uint16_t)(data[at] | data[at + 1] << 8);
    size_t len = (size_t)(data[at + 2] | data[at + 3] << 8);
    at += 4;
    if (len > size - at) len = size - at;
    NetMsg msg(type);
    msg.PutBytes(data + at, (uint32_t)len);
    link->Retain();
    link->HandleMsg(&msg);
    link->Release();
    at += len;
  }
  ResetClientLinkState();
  if (CurrentConnection) CurrentConnection->Clear();
  ClientEngineReset();
  fe->ClearCalls();
  return 0;
}
