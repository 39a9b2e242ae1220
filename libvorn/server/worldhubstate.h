// The world server's side of the values it shares with the hub links (the open port, the hub
// text and the guest-key test live in libvorn/net/hubstate.h), and the admission step the hub's
// access answers end in.
#pragma once

#include "libvorn/net/hubstate.h"

// After an access answer or rule change: re-admits the client waiting under the key, or refuses
// it. Does nothing while there is no world server.
void ReviewClientAccess(const char* keyName, bool flag);
