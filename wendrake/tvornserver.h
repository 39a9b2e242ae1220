// The command-line world server's host object: text to standard error and output, the crash
// ending, child servers and shell commands, the SIGCHLD mask and the program's signal handlers.
// One instance lives on main's stack for the whole run.
#pragma once

#include "libvorn/server/session/vornserver.h"

class TVornServer : public VornServer {
public:
  // Installs the signal handlers.
  explicit TVornServer(bool coreDump);
  ~TVornServer() override;

  void PutsErr(const char* text) override;
  void PutsDebug(const char* text) override { PutsErr(text); }
  void PutsHost(const char* text) override { PutsErr(text); }
  void PutsStdout(const char* text) override;
  void WriteStdout(const void* bytes, uint32_t length) override;
  void Crash() override;
  bool SpawnServer(const char* worldPath, const char* portText, const char* const* options, int optionCount,
                   int32_t* pid) override;
  bool RunShellCommand(const char* command, int32_t* pid) override;
  bool PollChild(int32_t pid, int32_t* exitCode) override;
  void BlockChildSignal() override;
  void UnblockChildSignal() override;
  // A number of this run (the process id), so that a session-only ban ends with the run.
  int GetSessionId_SIO() override;
  bool KillProcess(int32_t pid) override;
  bool PagerLogin_SIO(bool, bool) override { return true; }
  void PlayerCountChanged_SIO(int32_t) override {}
  void PlayerConnection_SIO(const char*, int) override {}
  bool QuerySupervisor_SIO(const char*, const char*) override { return false; }
  void ServerPortChanged_SIO(int32_t, WorldVisibilityEnum) override {}
  void ServerSafetyLevelChanged_SIO(ServerSafetyLevel) override {}
  int TrustLibs_SIO() override { return 0; }
  void ProfileResults_SIO(uint8_t, const ProfileInfo*, int) override {}
  void ReportPortReachability(bool reachable, int port) override;
  void UpdateFound_SIO(const char*, const char*) override {}
  void StopEventLoopWait() override;

  bool coreDump;
};

// Whether -suid may be honoured: the person running the program is root. Switches to the owner
// (and group) of path; forced treats the file as set-uid and set-gid. True when the switch came
// from the file's own bits. Exits with status 1 on any failure.
bool SwitchUserId(const char* path, bool forced);
// The handlers of SIGPIPE, SIGFPE, SIGTERM, SIGUSR1, SIGCHLD, SIGUSR2, SIGSEGV and SIGBUS.
void InstallSignalHandlers(TVornServer* server);
// Up to 50 return addresses to standard error; context is the signal's (or none).
void PrintBacktrace(void* context);
// The path of the running program (read at start), for child servers.
const char* RunningProgramPath();
