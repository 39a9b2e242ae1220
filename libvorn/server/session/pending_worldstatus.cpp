// Provisional bodies of the world-status reports until the world runtime defines them: with no
// world running there is no status to send and no player to tell. The runtime deletes each body
// here when it defines the function (the file goes with the last of them).
#include "libvorn/server/session/serverstate.h"

void SendHubStatus(bool now) { (void)now; }
void WorldStatusChanged(bool broadcast) { (void)broadcast; }
