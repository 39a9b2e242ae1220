// The world server as the host of its hub links (libvorn/net/serverhubhost.h): every question of
// the links goes to the server object's marks, the status reports, admission, the waiting world
// procs and the host's hooks. The server object installs it for its lifetime.
#include <cstdint>

#include "libvorn/net/serverhubhost.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/session/serverstate.h"
#include "libvorn/server/session/vornserver.h"
#include "libvorn/server/worldhubstate.h"

namespace {

// An adapter without state of its own: a call from the links is passed straight to a function of
// the session. The leading :: matters where the method and the function share a name. Without it
// the lookup inside the class finds the method first, and SendHubStatus, for one, would call
// itself without end.
class SessionHubHost : public ServerHubHost {
public:
  bool PortReachable() override { return IsPortReachable(); }
  void SetPortReachable(bool on) override { ::SetPortReachable(on); }
  bool ReachabilityKnown() override { return IsReachabilityKnown(); }
  void SetReachabilityKnown(bool on) override { ::SetReachabilityKnown(on); }
  void ReportPortReachability(bool reachable, int port) override { ::ReportPortReachability(reachable, port); }
  void SendHubStatus(bool now) override { ::SendHubStatus(now); }
  void WorldStatusChanged(bool tell) override { ::WorldStatusChanged(tell); }
  void SetHostKeyName(const char* name) override { ::SetHostKeyName(name); }
  void ReviewClientAccess(const char* key, bool allowed) override { ::ReviewClientAccess(key, allowed); }
  // The two answer methods have other names than the functions they call, so these calls need no
  // :: to reach them.
  void InfoExchangeAnswer(const char* text, int32_t key) override { HubInfoExchangeReturn(text, key); }
  void MedalAnswer(int8_t result, const char* text, int32_t key) override { MedalActionReturn(result, text, key); }
  bool PagerLogin(bool hasLoginInfo, bool proxyLinkActive) override {
    return ::PagerLogin(hasLoginInfo, proxyLinkActive);
  }
  bool HostInfoExchange(int32_t key, const char* t1, const char* t2, uint8_t flag, const char* t3,
                        const char* t4) override {
    // Without a server object the answer is false, the same as when the host declines the
    // exchange.
    return GlobalServer && GlobalServer->ClientHubInfoExchange(key, t1, t2, flag, t3, t4);
  }
  bool HostMedalAction(int32_t key, const char* t1, const char* t2, uint8_t flag, const char* t3,
                       const char* t4) override {
    return ::MedalAction(key, t1, t2, flag, t3, t4);
  }
  void HostPuts(const char* text) override { ::HostPuts(text); }
  bool AllowGuestLogin() override { return ::AllowGuestLogin(); }
  void UIAction(uint32_t a, uint32_t b, const char* text) override { ::UIAction(a, b, text); }
  void ShowSysDialog(bool show) override { ::ShowSysDialog(show); }
};

}  // namespace

// The object is built at the first call and lives until the program ends. Callers share the one
// pointer and must not delete it.
ServerHubHost* SessionHubLinkHost() {
  static SessionHubHost host;
  return &host;
}
