// Link-level messages from outside bytes fed to a server-side link before login. The first byte
// picks the record's login state (0 new, 1 handshake done); then each message is a type chosen
// from the link's own set by one byte, a body length byte and the body.
#include <cstddef>
#include <cstdint>

#include "libvorn/net/netmsg.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/link.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/slink.h"
#include "libvorn/server/session/vornserver.h"

namespace {

class QuietServer : public VornServer {
public:
  void PutsErr(const char*) override {}
  void PutsDebug(const char*) override {}
  void PutsHost(const char*) override {}
  void PutsStdout(const char*) override {}
  void WriteStdout(const void*, uint32_t) override {}
  void Crash() override {}
  bool SpawnServer(const char*, const char*, const char* const*, int, int32_t*) override { return false; }
  bool RunShellCommand(const char*, int32_t*) override { return false; }
  bool PollChild(int32_t, int32_t*) override { return false; }
  void BlockChildSignal() override {}
  void UnblockChildSignal() override {}
  int GetSessionId_SIO() override { return 1; }
  bool KillProcess(int32_t) override { return false; }
  bool PagerLogin_SIO(bool, bool) override { return false; }
  void PlayerCountChanged_SIO(int32_t) override {}
  void PlayerConnection_SIO(const char*, int) override {}
  bool QuerySupervisor_SIO(const char*, const char*) override { return false; }
  void ServerPortChanged_SIO(int32_t, WorldVisibilityEnum) override {}
  void ServerSafetyLevelChanged_SIO(ServerSafetyLevel) override {}
  int TrustLibs_SIO() override { return 0; }
  void ProfileResults_SIO(uint8_t, const ProfileInfo*, int) override {}
  void ReportPortReachability(bool, int) override {}
  void UpdateFound_SIO(const char*, const char*) override {}
  void StopEventLoopWait() override {}
};

const uint16_t kTypes[] = {0, 1, 21, 31, 40, 54, 66, 130, 158, 159, 2, 26};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietServer* server = new QuietServer;
  (void)server;
  if (size < 1) return 0;
  uint16_t index = NewClientRecord(0xFFFF);
  Link* r = GetLink(index);
  if (!r) return 0;
  r->state = data[0] & 1;
  uint32_t generation = r->generation;
  auto* link = new ServerSideLink(index);
  size_t at = 1;
  while (at + 2 <= size && GetLinkOfGeneration(index, generation)) {
    uint16_t type = kTypes[data[at] % (sizeof kTypes / sizeof kTypes[0])];
    size_t n = data[at + 1];
    at += 2;
    if (n > size - at) n = size - at;
    NetMsg msg(type);
    msg.PutBytes(data + at, (uint32_t)n);
    at += n;
    link->HandleMsg(&msg);
  }
  link->clientIndex = 0xFFFF;
  link->Destroy();
  if (GetLinkOfGeneration(index, generation)) RemoveClient(index);
  return 0;
}
