#include "libvorn/net/pagerport.h"

#include <cstring>

#include "libvorn/net/netmsg.h"
#include "libvorn/net/proxypager.h"
#include "libvorn/net/tkclink.h"
#include "libvorn/utils/debugio.h"

ClientSocket* TessikPager::New(uint16_t slot, ServerSocket* server) {
  (void)slot, (void)server;
  return new TessikPager(owner);
}

void TessikPager::Event_NetUp() {
  SocketPin pin(this);
  // Pushed pages and key checks are trusted as the hub's own words: only this user's programs on
  // this machine may deliver them.
  const char* address = GetAddressText();
  if (!address || strcmp(address, "127.0.0.1") != 0 ||
      (descriptor >= 0 && !IsSameUserPeer(descriptor)))
    Close();
}

void TessikPager::HandleMsg(NetMsg* msg) {
  if (TraceEnabled)
    TracePrintf("Pager msg type=%hu,length=%lu\n", static_cast<unsigned short>(msg->type),
                static_cast<unsigned long>(msg->length));
  if (owner) owner->pagerPortMessages++;
  if (msg->type == 43 || msg->type == 95 || msg->type == 149) {
    if (owner) owner->HandleMsg(msg);
  } else {
    Close();
  }
  if (TraceEnabled) TraceMark(1, __FILE__, __LINE__);
}
