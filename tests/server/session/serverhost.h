// A recording world-server host for the session tests: every hook that reports something keeps
// it, the supervisor's questions are kept ("title: question") and answered with `answer` (no by
// default), and the text hooks collect what they are given.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "libvorn/net/traffic.h"
#include "libvorn/server/session/vornserver.h"
#include "libvorn/utils/profileinfo.h"
#include "tests/testlib/testlib.h"

namespace sessiontest {

class RecordingServer : public VornServer {
public:
  void PutsErr(const char* text) override { err += text; }
  void PutsDebug(const char* text) override { err += text; }
  void PutsHost(const char* text) override { err += text; }
  void PutsStdout(const char* text) override { out += text; }
  void WriteStdout(const void* bytes, uint32_t length) override { out.append((const char*)bytes, length); }
  void Crash() override {}
  bool SpawnServer(const char*, const char*, const char* const*, int, int32_t*) override { return false; }
  bool RunShellCommand(const char*, int32_t*) override { return false; }
  bool PollChild(int32_t, int32_t*) override { return false; }
  void BlockChildSignal() override {}
  void UnblockChildSignal() override {}
  int GetSessionId_SIO() override { return 7; }
  bool KillProcess(int32_t) override { return false; }
  bool PagerLogin_SIO(bool, bool) override { return true; }
  void PlayerCountChanged_SIO(int32_t n) override { counts.push_back(n); }
  void PlayerConnection_SIO(const char* key, int code) override { connections.push_back({key ? key : "", code}); }
  bool QuerySupervisor_SIO(const char* question, const char* title) override {
    questions.push_back(std::string(title ? title : "") + ": " + (question ? question : ""));
    return answer;
  }
  void ServerPortChanged_SIO(int32_t port, WorldVisibilityEnum) override { ports.push_back(port); }
  void ServerSafetyLevelChanged_SIO(ServerSafetyLevel level) override { levels.push_back(level); }
  int TrustLibs_SIO() override { return 0; }
  void ProfileResults_SIO(uint8_t on, const ProfileInfo* lines, int count) override {
    profiling = on;
    profile.clear();
    for (int i = 0; i < count; ++i) profile.push_back({lines[i].name ? lines[i].name : "", lines[i].calls});
  }
  void NetworkProfileResults_SIO(const NetworkProfileInfo* results, int count) override {
    network.clear();
    for (int i = 0; i < count; ++i)
      network.push_back({results[i].addressText ? results[i].addressText : "", results[i].connections});
  }
  void ReportPortReachability(bool, int) override {}
  void UpdateFound_SIO(const char* hubPath, const char* title) override {
    updates.push_back(std::string(hubPath ? hubPath : "") + " " + (title ? title : ""));
  }
  void StopEventLoopWait() override { ++stopWaits; }

  std::string err, out;
  bool answer = false;
  std::vector<std::string> questions;
  std::vector<int32_t> counts, ports;
  std::vector<std::pair<std::string, int>> connections;
  std::vector<ServerSafetyLevel> levels;
  int stopWaits = 0;
  int profiling = -1;                                     // the last profile's flag
  std::vector<std::pair<std::string, uint32_t>> profile;  // its procs and call counts
  std::vector<std::string> updates;                       // "hub path title"
  std::vector<std::pair<std::string, uint32_t>> network;  // the last network profile: address, connections
};

// A small world (by default an obj type alone) compiled by the build's qzmake into dir; the world
// file's path.
inline std::string CompiledWorld(const vorntest::TempDir& dir, const std::string& source = "obj/lamp\n\tvar/lit = 1\n") {
  dir.Write("world.qze", source);
  vorntest::RunCommand("cd '" + dir.path() + "' && '" + std::string(VORN_BINARY_DIR) +
                       "/qzmake/qzmake' world.qze >/dev/null 2>&1");
  return dir.Sub("world.qzb");
}

}  // namespace sessiontest
