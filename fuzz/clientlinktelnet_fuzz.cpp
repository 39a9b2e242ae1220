// The telnet link's input at the client from outside bytes: option negotiation, subnegotiation,
// ANSI escapes and tags, cut into chunks at arbitrary places, on a link that is the current one
// but has no socket (answers go nowhere). The first byte seeds the chunk lengths (1..64). A
// trigger is listed so the trigger walk runs too. Everything is put back after each input.
#include <cstddef>
#include <cstdint>

#include "libvorn/client/clientstate.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/mwglobalcon.h"
#include "libvorn/client/textlink.h"
#include "libvorn/net/netmsg.h"
#include "tests/testlib/headless_frontend.h"
#include "fuzz/fuzz_textlink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vorntest::HeadlessFrontEnd* fe = new vorntest::HeadlessFrontEnd;
  if (size < 1) return 0;
  TelnetClient* link = new TelnetClient;
  SetCurrentClientLink(link);
  TelnetAddTrigger(link, "assword", 0, [](const char*, uint32_t) {});
  FeedTextLinkInChunks(link, data, size, 64);
  ResetClientLinkState();
  if (CurrentConnection) CurrentConnection->Clear();
  ClientEngineReset();
  fe->ClearCalls();
  return 0;
}
