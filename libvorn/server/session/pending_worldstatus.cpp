// Provisional bodies of the world-status reports until the world runtime defines them: with no
// world running there is no status to send and no player to tell. The runtime deletes each body
// here when it defines the function (the file goes with the last of them).
#include "libvorn/server/session/serverstate.h"
#include "libvorn/server/session/link.h"
#include "libvorn/server/session/session_services.h"

void SendHubStatus(bool now) { (void)now; }
void WorldStatusChanged(bool broadcast) { (void)broadcast; }

// Until the update, login and ban units land: no client is in the world, no ban exists.
#include "libvorn/net/netmsg.h"
#include "libvorn/server/session/slink.h"

void StartHubStatusTimer() {
  VORN_PENDING();
  SendHubStatus(true);
}

