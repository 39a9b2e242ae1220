// A hub for tests: the project's own hub service (libvorn/net/hubservice.h) running in the test
// process on 127.0.0.1 and an ephemeral port, served by the same select loop as the links under
// test (drive it with PumpLoop). Tests add accounts and worlds, point the configuration's hub
// address at it, script replies through the service's requestHook and read what it decoded.
#pragma once

#include <cstdint>
#include <string>

#include "libvorn/net/hubservice.h"

namespace vorntest {

class TestHub {
public:
  // Listening on 127.0.0.1 with a port the system chose; every decoded request is recorded.
  TestHub();
  ~TestHub();
  TestHub(const TestHub&) = delete;
  TestHub& operator=(const TestHub&) = delete;

  int port() const { return service_.Port(); }
  HubService& service() { return service_; }
  HubDirectory& directory() { return service_.directory; }

  // "127.0.0.1:<port>" as the user-level "hub-address" of the qorva configuration. The
  // configuration must already live in a temporary HOME (EnvGuard + TempDir).
  void PointConfigHere();

  // An account with a plain password (only its stored form is kept), for further settings
  // (friends, webId); a world with an archive file (or none). Null for a name or id taken
  // already. Pointers stay valid until the next addition of the same kind.
  HubAccount* AddAccount(const std::string& name, uint32_t userId, const std::string& password,
                         uint8_t keyVersion = 1);
  HubWorld* AddWorld(const std::string& hubPath, uint32_t id, const std::string& archive = "");

  // The stored (level 2) form of a plain password, and the password key a program derives from
  // it for the proof.
  static std::string PasswordForm(const std::string& password);
  static uint32_t PasswordKey(const std::string& password);

private:
  HubService service_;
};

}  // namespace vorntest
