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
void HostBanParseEntry(const char* name, const char* value) {
  VORN_PENDING();
  (void)name, (void)value;
}
bool HostBanMatchesAddress(uint32_t address) {
  VORN_PENDING();
  (void)address;
  return false;
}

// Until the ban unit lands: no ban, no invitation list, no restriction.
#include "libvorn/server/session/hostbans.h"

bool HostBanMatch(const char* ckey, uint32_t address, uint32_t computerId, bool keyVerified,
                  const char** message) {
  VORN_PENDING();
  (void)ckey, (void)address, (void)computerId, (void)keyVerified;
  *message = nullptr;
  return false;
}
void ReloadHostBans() { VORN_PENDING(); }
bool IsInvitationRestricted() {
  VORN_PENDING();
  return false;
}
bool IsInvited(const char* ckey) {
  VORN_PENDING();
  (void)ckey;
  return false;
}
const char* GetInvitationMessage() {
  VORN_PENDING();
  return "";
}
void ReloadInvitationLists() { VORN_PENDING(); }
uint32_t GetHostAccessFlags() {
  VORN_PENDING();
  return 0;
}
void SetHostAccessFlags(uint32_t flags) {
  VORN_PENDING();
  (void)flags;
}

// Until the client start-up unit lands: the settings message is not built.
void SendClientSettings(uint16_t index) {
  VORN_PENDING();
  (void)index;
}

// Until the stat-panel and map-view units land: no Stat runs and the map is not mirrored.
void RunClientStat(uint16_t index) {
  VORN_PENDING();
  (void)index;
}
void UpdateClientMap(uint16_t index) {
  VORN_PENDING();
  (void)index;
}
