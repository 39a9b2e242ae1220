/*
 * Wraps a hub service that listens on a loopback port from construction on, and fills its
 * directory for tests. AddAccount stores the same password form that PasswordKey hashes, so a key
 * computed for a password matches the account made with it.
 */
#include "tests/testlib/testhub.h"

#include <cstdlib>
#include <cstring>

#include "libvorn/net/keytext.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"

namespace vorntest {

TestHub::TestHub() {
  // Set before listening, so that no request can go unrecorded.
  service_.recordRequests = true;
  service_.Listen("127.0.0.1", 0);
}

TestHub::~TestHub() = default;

void TestHub::PointConfigHere() {
  std::string address = "127.0.0.1:" + std::to_string(port());
  SetConfigValue("hub-address", address.c_str(), kConfigQorva);
}

std::string TestHub::PasswordForm(const std::string& password) {
  char* form = nullptr;
  std::string out;
  if (ConvertPasswordCrypt(password.c_str(), kPwordPlain, kPwordMd5, &form)) out = form;
  // The converted text is a heap block owned here; after a failed conversion the result is an
  // empty string.
  free(form);
  return out;
}

uint32_t TestHub::PasswordKey(const std::string& password) {
  return StringHash32(PasswordForm(password).c_str());
}

HubAccount* TestHub::AddAccount(const std::string& name, uint32_t userId,
                                const std::string& password, uint8_t keyVersion) {
  HubAccount a;
  a.name = name;
  a.userId = userId;
  a.passwordForm = PasswordForm(password);
  a.keyVersion = keyVersion;
  return directory().AddAccount(std::move(a));
}

HubWorld* TestHub::AddWorld(const std::string& hubPath, uint32_t id, const std::string& archive) {
  HubWorld w;
  w.hubPath = hubPath;
  w.id = id;
  w.title = hubPath;
  w.archive = archive;
  return directory().AddWorld(std::move(w));
}

}  // namespace vorntest
