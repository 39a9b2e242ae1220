// The hub's handshake (message 66) and password result (message 123) come from the network before
// anything about the peer is known: the hub link must take any bytes as either. The first byte
// picks the message (bit 0) and whether a user is logged in (bit 1); the rest is the body. The
// link has no connection and the hub is switched off, so nothing leaves the process.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "libvorn/net/msgids.h"
#include "fuzz/fuzz_hublink.h"
#include "libvorn/net/tkclink.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/debugio.h"
#include "fuzz/fuzz_tempdir.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& home = FuzzProcessDir("hublogin_fuzz");
  if (home.empty()) abort();
  setenv("HOME", home.c_str(), 1);
  unsetenv("QORVA_SYSTEM");
  static FuzzQuietSink sink;
  SetConfig("hub-address", "none", kConfigQorva, kConfigAny, true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FuzzHubLink link;
  if (data[0] & 2) {
    link.userId = 17;
    link.loggedIn = 1;
    link.passwordKey = 0x1234u;
  }
  NetMsg msg((data[0] & 1) ? kHubPasswordResult : kHubHello);
  msg.PutBytes(data + 1, static_cast<uint32_t>(size - 1));
  if (msg.type == kHubHello) link.HandleHello(&msg);
  else link.HandlePasswordResult(&msg);
  if (link.passwordPrompts > 1 || link.prompts > 1) abort();
  link.Close();
  return 0;
}
