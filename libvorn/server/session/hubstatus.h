// The world's status reports to the hub (messages 174 and 170 on the server's hub link) and the
// world information the clients get when it changes. SendHubStatus, StartHubStatusTimer and
// WorldStatusChanged are declared in serverstate.h.
//
// 174 (short): u32 the world's status id, u32 players.
// 170 (full): u32 status id, byte visibility, byte the visibility setting (0 without a reachable
// port); when full: u32 port, text hub path, text hub password form, text world name, u32 hub
// number, u32 0, text status, text channel, u32 version, u32 build, u32 platform, text the
// session id's digest, u32 world version, u32 players, byte serial, text host key, text invited
// keys, text guild ids, u32 host access flags, u32 guest players.
#pragma once

#include <cstdint>
#include <ctime>

#include "libvorn/net/netmsg.h"
#include "libvorn/server/session/vornserver.h"

struct HubStatusState {
  int deferredTimer = -1, keepAliveTimer = -1;
  uint32_t interval = 30;        // seconds of the keep-alive
  uint8_t serial = 0, acknowledged = 0;
  uint32_t reachablePort = 0, lastPort = 0;
  bool lastFull = false;
  time_t lastReport = 0;
  uint8_t visibilitySetting = 0;
  bool hubReachable = true;
  bool answered = false;         // the hub answered the last report (a reply other than 255)
};

// The keep-alive with the interval (0: 30 seconds and a report now, at most every 30 seconds;
// below 30: 30).
void StartHubStatusTimer(uint32_t interval);
void SendShortHubStatus();
NetMsg BuildFullHubStatus();
// Message 114 for every client: "SR" for the name, zeros, ending after the visibility byte.
NetMsg BuildWorldInfoBroadcast();
// The visibility the host asked the hub for (the port and visibility were applied).
void SetVisibilitySetting(WorldVisibilityEnum visibility);
bool HubHasPendingRequests();
// The hub's replies: 255 marks the hub unreachable; a short reply's byte below 128 is the next
// keep-alive interval (300 seconds otherwise), a full reply's byte the serial it acknowledged.
void HandleShortStatusReply(uint8_t byte, const char* text);
void HandleFullStatusReply(uint8_t byte, const char* text);
// The hub answered the server's last status report.
bool HubAnsweredLastReport();

// Tests: the state, its clock, and a reset (timers removed).
HubStatusState& HubStatus();
extern time_t (*HubStatusClock)();
void ResetHubStatus();
