// Server messages at the client from outside bytes, through the client's dispatcher with the
// headless front end. The first byte sets the connection: bit 0 wide ids, bit 1 output held at
// the start, bits 2-3 the layout version (0, 308, 309 or 493). Then up to 64 records, each a u16
// type, a u16 length and the body (cut at the input's end); type 0xFFFF flips the output hold
// and runs the held messages, 0xFFFE runs one client tick. The engine is reset after each input.
#include <cstddef>
#include <cstdint>

#include "libvorn/client/client_services.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/prompts.h"
#include "libvorn/net/netmsg.h"
#include "tests/testlib/headless_frontend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vorntest::HeadlessFrontEnd* fe = new vorntest::HeadlessFrontEnd;
  if (size < 1) return 0;
  static const uint16_t kLayouts[] = {0, 308, 309, 493};
  ClientWideIds = data[0] & 1;
  fe->delayOutput = (data[0] & 2) != 0;
  setupVersion = kLayouts[(data[0] >> 2) & 3];
  size_t at = 1;
  for (int n = 0; n < 64 && at + 4 <= size; n++) {
    uint16_t type = (uint16_t)(data[at] | data[at + 1] << 8);
    size_t len = (size_t)(data[at + 2] | data[at + 3] << 8);
    at += 4;
    if (len > size - at) len = size - at;
    if (type == 0xFFFF) {
      fe->delayOutput = !fe->delayOutput;
      ClientRunDeferredMessages();
    } else if (type == 0xFFFE) {
      ClientTick();
    } else {
      NetMsg msg(type);
      msg.PutBytes(data + at, (uint32_t)len);
      ClientMessageDispatch(&msg);
    }
    at += len;
  }
  fe->delayOutput = false;
  ClientRunDeferredMessages();
  ClientEngineReset();
  ClearPromptQueue();
  fe->ClearCalls();
  ClientWideIds = 0;
  setupVersion = 0;
  return 0;
}
