// What the hub links (the server's own one, serverhub.h, and its proxy pager link) ask of the
// world server that hosts them: one small interface the server installs, so that nothing in
// libvorn/net reaches into the server's code. Without an installed host the links act as in a
// process with no server object: no reachability marks, no status reports, no access answers,
// no answers for world code, no login allowed, and nothing is shown to anyone.
#pragma once

#include <cstdint>

class ServerHubHost {
public:
  virtual ~ServerHubHost() = default;

  // The server object's marks of the hub's port test, and the host told of a verdict.
  virtual bool PortReachable() { return false; }
  virtual void SetPortReachable(bool) {}
  virtual bool ReachabilityKnown() { return false; }
  virtual void SetReachabilityKnown(bool) {}
  virtual void ReportPortReachability(bool, int) {}
  // The world's status for the hub (now: at once), and a status change (told to the clients).
  virtual void SendHubStatus(bool) {}
  virtual void WorldStatusChanged(bool) {}
  // The key name under which the server is known to the hub.
  virtual void SetHostKeyName(const char*) {}
  // The hub's answer about a key waiting for a friends or guild check.
  virtual void ReviewClientAccess(const char*, bool) {}
  // Answers to score and medal requests of world code, for the proc waiting under the key.
  virtual void InfoExchangeAnswer(const char*, int32_t) {}
  virtual void MedalAnswer(int8_t, const char*, int32_t) {}
  // The host's own hooks: whether the server may log in to the hub (the link has login
  // information, the proxy pager link exists); score and medal requests the host takes itself.
  virtual bool PagerLogin(bool, bool) { return false; }
  virtual bool HostInfoExchange(int32_t, const char*, const char*, uint8_t, const char*, const char*) {
    return false;
  }
  virtual bool HostMedalAction(int32_t, const char*, const char*, uint8_t, const char*, const char*) {
    return false;
  }
  // The proxy pager link's status lines, guest fallback and dialogs.
  virtual void HostPuts(const char*) {}
  virtual bool AllowGuestLogin() { return false; }
  virtual void UIAction(uint32_t, uint32_t, const char*) {}
  virtual void ShowSysDialog(bool) {}
};

// Installs the host (null: none); the server object does it for its lifetime.
void InstallServerHubHost(ServerHubHost* host);
// The installed host, or one with the no-server answers above.
ServerHubHost& HubHost();
