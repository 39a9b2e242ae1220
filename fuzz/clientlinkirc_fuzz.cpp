// The IRC link's input at the client from outside bytes: server lines (sources, numeric and
// named commands, PING, JOIN/PART/NICK, bold and underline codes), cut into chunks at arbitrary
// places, on a link that is the current one but has no socket (answers go nowhere). The first
// byte seeds the chunk lengths (1..128). Typed lines are put through the link too. Everything is
// put back after each input.
#include <cstddef>
#include <cstdint>

#include "libvorn/client/clientstate.h"
#include "libvorn/client/console.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/mwglobalcon.h"
#include "libvorn/client/textlink.h"
#include "libvorn/net/netmsg.h"
#include "tests/testlib/headless_frontend.h"
#include "fuzz/fuzz_textlink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vorntest::HeadlessFrontEnd* fe = new vorntest::HeadlessFrontEnd;
  if (size < 1) return 0;
  IrcClient* link = new IrcClient;
  SetCurrentClientLink(link);
  link->serverName = "irc.example";
  FeedTextLinkInChunks(link, data, size, 128);
  IrcPromptPrefix();
  for (const char* typed : {"NICK someone\r\n", "MSG hello\r\n", "USER x\r\n"}) {
    NetMsg line(58);
    line.PutBytes(typed, (uint32_t)__builtin_strlen(typed));
    link->WriteMsg(&line);
  }
  ResetClientLinkState();
  if (CurrentConnection) CurrentConnection->Clear();
  SetInputPrefix(nullptr);
  ClientEngineReset();
  fe->ClearCalls();
  return 0;
}
