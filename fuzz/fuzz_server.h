// A world-server host for the fuzz entries that drive the session code: every hook answers no
// and every output goes nowhere.
#pragma once

#include <cstdint>

#include "libvorn/server/session/vornserver.h"

// Adds no fields, so these overrides carry nothing from one input to the next; whatever state
// persists belongs to the base class.
class QuietServer : public VornServer {
public:
  void PutsErr(const char*) override {}
  void PutsDebug(const char*) override {}
  void PutsHost(const char*) override {}
  void PutsStdout(const char*) override {}
  void WriteStdout(const void*, uint32_t) override {}
  // Returns to its caller, so the run continues past this call instead of ending the process.
  void Crash() override {}
  // Fails without writing through the int32_t pointer, as do the next two hooks, so a caller must
  // not read that result after false.
  bool SpawnServer(const char*, const char*, const char* const*, int, int32_t*) override { return false; }
  bool RunShellCommand(const char*, int32_t*) override { return false; }
  bool PollChild(int32_t, int32_t*) override { return false; }
  // Leaves the process's signal mask alone; the spawn hook above starts no child to wait for.
  void BlockChildSignal() override {}
  void UnblockChildSignal() override {}
  // The one hook here with a nonzero answer: the session id is the same on each call.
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
