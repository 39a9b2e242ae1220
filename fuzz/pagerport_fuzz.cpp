// Messages pushed to the pager port, from arbitrary bytes: records of
//   type u16 LE, length u16 LE, body
// each handed to one accepted pager-port connection as the frame layer would. The owning link
// has no connection and the hub is switched off, so nothing leaves the process.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/net/pagerport.h"
#include "fuzz/fuzz_hublink.h"
#include "libvorn/net/tkclink.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/debugio.h"
#include "fuzz/fuzz_tempdir.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& home = FuzzProcessDir("pagerport_fuzz");
  if (home.empty()) abort();
  setenv("HOME", home.c_str(), 1);
  unsetenv("QORVA_SYSTEM");
  SetConfig("hub-address", "none", kConfigQorva, kConfigAny, true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzHubLink link;
  link.userId = 17;
  link.loggedIn = 1;
  TessikPager factory(&link);
  TessikPager* pager = static_cast<TessikPager*>(factory.New(0, nullptr));
  uint32_t messages = 0;
  size_t at = 0;
  while (at + 4 <= size) {
    uint16_t type = static_cast<uint16_t>(data[at] | (data[at + 1] << 8));
    size_t length = static_cast<size_t>(data[at + 2] | (data[at + 3] << 8));
    at += 4;
    if (length > size - at) length = size - at;
    NetMsg msg(type);
    msg.PutBytes(data + at, static_cast<uint32_t>(length));
    pager->HandleMsg(&msg);
    ++messages;
    at += length;
  }
  // Every message counts as traffic, refused or not.
  if (link.pagerPortMessages != messages) abort();
  delete pager;
  link.Close();
  return 0;
}
