// The world server's small process-wide state that the hub links read and write: the key name
// under which the server itself is known to the hub, and the server object's two marks of the
// hub's port-reachability test. The open port, the hub text and the guest-key test live in
// libvorn/server/worldhubstate.h; the status reports to the hub are declared here too.
#pragma once

#include <cstdint>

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

// ---- what the dispatch, login, ban and update units provide to the link and the lifecycle ----

// The per-tick updates of every client in the world.
void UpdateClients();
// Arms the hub status keep-alive (30 seconds at least) and sends the status now.
void StartHubStatusTimer();
// Tells every client in the world that the world reboots.
void SendRebootNotice();
// Message 14: the resources the client was not told of yet.
void SendResourceListUpdate(uint16_t index);
// Re-runs admission for every connected client after a rule change.
void RecheckAllClients();
// Registers a host ban entry read from the settings.
void HostBanParseEntry(const char* name, const char* value);
// Whether a host ban names the IPv4 address (0: this machine).
bool HostBanMatchesAddress(uint32_t address);

// Tests: the host key name empty again.
void ResetServerState();
