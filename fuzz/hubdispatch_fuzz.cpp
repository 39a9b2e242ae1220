// What the hub pushes, from arbitrary bytes: messages of any type to the hub link's dispatch and
// live-update texts to the pager-list parser. Input: records of
//   op u8, type u16 LE, length u16 LE, body
// op bit 0: hand the body to the live-update parser instead; bit 1: scramble the body under the
// link key first (as the hub does); bit 2: queue a request with a callback before the message, so
// that replies find one waiting. The link has no connection and the hub is switched off, so
// nothing leaves the process; requests the messages queue fail at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "libvorn/net/msgids.h"
#include "fuzz/fuzz_hublink.h"
#include "libvorn/net/tkclink.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "fuzz/fuzz_tempdir.h"

namespace {

int g_completions = 0;
void CountCompletion(int8_t, const char*, void* data) { ++*static_cast<int*>(data); }

// Every list stays sorted by name, then guild.
void CheckSorted(const PagerEntry* e) {
  for (; e && e->next; e = e->next) {
    int order = StrCmpNull(e->name, e->next->name);
    if (order > 0 || (order == 0 && e->guild > e->next->guild)) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& home = FuzzProcessDir("hubdispatch_fuzz");
  if (home.empty()) abort();
  setenv("HOME", home.c_str(), 1);
  unsetenv("QORVA_SYSTEM");
  static FuzzQuietSink sink;
  SetConfig("hub-address", "none", kConfigQorva, kConfigAny, true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzHubLink link;
  link.userId = 17;
  link.loggedIn = 1;
  link.linkKey = 0x2468ACE1u;
  int queued = 0;
  g_completions = 0;
  size_t at = 0;
  while (at + 5 <= size) {
    uint8_t op = data[at];
    uint16_t type = static_cast<uint16_t>(data[at + 1] | (data[at + 2] << 8));
    size_t length = static_cast<size_t>(data[at + 3] | (data[at + 4] << 8));
    at += 5;
    if (length > size - at) length = size - at;
    if (op & 1) {
      std::string text(reinterpret_cast<const char*>(data + at), length);
      link.ParseLiveUpdate(text.c_str());
    } else {
      if (op & 4) {
        ++queued;
        link.SendPing(CountCompletion, &g_completions);
      }
      NetMsg msg(type);
      msg.PutBytes(data + at, static_cast<uint32_t>(length));
      if (op & 2) msg.Scramble(link.linkKey);
      link.HandleMsg(&msg);
    }
    at += length;
    CheckSorted(link.friendsList);
    CheckSorted(link.worldsList);
    CheckSorted(link.gamesList);
  }
  // Every request with a callback completes exactly once: by a reply, or at the latest when the
  // connection ends.
  if (g_completions > queued) abort();
  link.Close();
  if (g_completions != queued || link.HasPendingRequests()) abort();
  return 0;
}
