// The world server's small process-wide state that the hub links read and write: the key name
// under which the server itself is known to the hub, and the server object's two marks of the
// hub's port-reachability test. The open port, the hub text and the guest-key test live in
// libvorn/server/worldhubstate.h; the status reports to the hub are declared here too.
#pragma once

#include "libvorn/server/worldhubstate.h"

class VornServer;

// The key name of the server's own hub login (never null; empty when none was set).
const char* GetHostKeyName();
// Replaces it with a copy of name (null stores an empty text); a failed copy keeps the old one.
void SetHostKeyName(const char* name);

// The marks of the global server object; false (and setters do nothing) without one.
bool IsPortReachable();
void SetPortReachable(bool reachable);
bool IsReachabilityKnown();
void SetReachabilityKnown(bool known);
void SetReachabilityKnownOf(VornServer* server, bool known);

// now: sends the world's status to the hub at once (cancelling a pending status timer); else
// arms the 30-second status timer. Nothing happens while no world runs.
void SendHubStatus(bool now);
// Advances the world-status serial number and, with broadcast, sends the new status to every
// connected player. Nothing happens while no world runs.
void WorldStatusChanged(bool broadcast);

// Tests: the host key name empty again.
void ResetServerState();
