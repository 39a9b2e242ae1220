// The world server's host interface: the one object through which the server half of the
// library reaches the program that runs it (text output, child processes, the SIGCHLD mask,
// player and port notices, questions to the operator). The command-line server derives its own
// class from it; tests derive a recording one. Because it is a DebugIO, it is also the sink.
#pragma once

#include <cstdint>

#include "libvorn/utils/debugio.h"
#include "libvorn/utils/value.h"

// How the world is listed by the hub. Diagnostics print kWorldVisibilityNames[value].
enum WorldVisibilityEnum : int32_t {
  kVisibilityInvisible = 0,
  kVisibilityPublic = 1,
  kVisibilityPrivate = 2,
};
// "invisible", "public", "private", "default".
extern const char* const kWorldVisibilityNames[4];

// 0 trusted (full access), 1 safe (working directory), 2 ultrasafe (no files); -1 undecided.
enum ServerSafetyLevel : int32_t {
  kSafetyUndecided = -1,
  kSafetyTrusted = 0,
  kSafetySafe = 1,
  kSafetyUltrasafe = 2,
};

class WorldContext;
struct ProfileInfo;          // one proc's profiler totals (filled by the profiler)
struct NetworkProfileInfo;   // one connection's network totals

class VornServer : public DebugIO {
public:
  // Becomes the global server object (GlobalServer), replacing any earlier one.
  VornServer();
  // Clears the global server object when it is this one, then uninstalls the sink.
  ~VornServer() override;

  // Report lines go to PutsDebug.
  void DebugIO_Event(const char* text) override;
  virtual void PutsErr(const char* text) = 0;
  virtual void PutsDebug(const char* text) = 0;
  // A status line for the person running the server.
  virtual void PutsHost(const char* text) = 0;
  virtual void PutsStdout(const char* text) = 0;
  virtual void WriteStdout(const void* bytes, uint32_t length) = 0;
  // After a crash report; does not return.
  virtual void Crash() = 0;
  // Starts a second server process; true when the fork succeeded (*pid set).
  virtual bool SpawnServer(const char* worldPath, const char* portText, const char* const* options,
                           int optionCount, int32_t* pid) = 0;
  // Runs the command through the shell in a child; false for a null command or a failed fork.
  virtual bool RunShellCommand(const char* command, int32_t* pid) = 0;
  // Non-blocking: true when the child has ended (*exitCode: its code, -1 for a signal or 127).
  virtual bool PollChild(int32_t pid, int32_t* exitCode) = 0;
  virtual void BlockChildSignal() = 0;
  virtual void UnblockChildSignal() = 0;
  virtual int GetSessionId_SIO() = 0;
  virtual bool KillProcess(int32_t pid) = 0;
  // (the hub link has login information, the proxy pager link exists and is connected or
  // connecting): whether the server may log in to the hub.
  virtual bool PagerLogin_SIO(bool hasLoginInfo, bool proxyLinkActive) = 0;
  virtual void PlayerCountChanged_SIO(int32_t playerCount) = 0;
  virtual void PlayerConnection_SIO(const char* keyText, int eventCode) = 0;
  // A safety question; true when the operator allows it.
  virtual bool QuerySupervisor_SIO(const char* question, const char* title) = 0;
  virtual void ServerPortChanged_SIO(int32_t port, WorldVisibilityEnum visibility) = 0;
  virtual void ServerSafetyLevelChanged_SIO(ServerSafetyLevel level) = 0;
  virtual int TrustLibs_SIO() = 0;
  virtual void ProfileResults_SIO(uint8_t profiling, const ProfileInfo* results, int count) = 0;
  virtual void NetworkProfileResults_SIO(const NetworkProfileInfo* results, int count);
  // The hub's verdict on whether players can reach the port.
  virtual void ReportPortReachability(bool reachable, int port) = 0;
  virtual void UpdateFound_SIO(const char* hubPath, const char* title) = 0;
  // Makes the socket loop's current wait end.
  virtual void StopEventLoopWait() = 0;
  virtual void CloseOnShutdown_SIO();
  virtual void UIAction_SIO(uint32_t a, uint32_t b, const char* text);
  // Whether the server may fall back to a guest login when the proxy pager has none.
  virtual bool AllowGuestLogin_SIO();
  virtual void ShowSysDialog_SIO(bool show);
  virtual int PutsSplash_SIO(const char* text);
  virtual void ClientSetHostingVisibility(WorldVisibilityEnum visibility);
  // Keeps its place in the order; nothing calls it.
  virtual void ReservedHook();
  // Score / information exchange and medal requests of world code; true when the host handled
  // them itself (the library's default: not handled).
  virtual bool ClientHubInfoExchange(int32_t key, const char* text1, const char* text2, uint8_t flag,
                                     const char* text3, const char* text4);
  virtual bool ClientMedalAction(int32_t key, const char* text1, const char* text2, uint8_t flag,
                                 const char* text3, const char* text4);

  WorldContext* context = nullptr;  // owned: the world's runtime record
  bool portReachable = false;       // the hub's last verdict on the world's port
  bool reachabilityKnown = false;   // such a verdict has arrived
};

// The one live server object, or none.
extern VornServer* GlobalServer;

class ServerHubHost;
// What the server object installs as the host of its hub links (libvorn/net/serverhubhost.h).
ServerHubHost* SessionHubLinkHost();

// Host wrappers: each calls its hook on the global server object. Without one, the boolean ones
// answer false and the others do nothing.
bool PagerLogin(bool hasLoginInfo, bool proxyLinkActive);
void ReportPortReachability(bool reachable, int port);
void HostPuts(const char* text);
void UIAction(uint32_t a, uint32_t b, const char* text);
void ShowSysDialog(bool show);
bool AllowGuestLogin();
void PlayerCountChanged(int32_t playerCount);
void PlayerConnection(const char* keyText, int eventCode);
int PutsSplash(const char* text);
void SetHostingVisibility(WorldVisibilityEnum visibility);
bool MedalAction(int32_t key, const char* text1, const char* text2, uint8_t flag, const char* text3,
                 const char* text4);
void Crash();
bool SpawnServer(const char* worldPath, const char* portText, const char* const* options, int optionCount,
                 int32_t* pid);
bool RunShellCommand(const char* command, int32_t* pid);
int HostSessionId();
bool KillProcess(int32_t pid);
bool PollChild(int32_t pid, int32_t* exitCode);
bool QuerySupervisor(const char* question, const char* title);
void PutsStdout(const char* text);
void BlockChildSignal();
void UnblockChildSignal();

// ---- state of the server object ----

// Sets the stop flag of the world context (none: nothing); the first request also ends the
// loop's current wait. Any value requests the stop.
void RequestStopOf(VornServer* server, int value);
// The context's stop flag: false without a world context.
bool IsStopRequested();
// Sets (value not 0) or clears the stop flag of a given context.
void SetStopFlagOf(WorldContext* context, int value);
bool IsDebugWorld();

// ---- the server's log ----

// Makes the path absolute, keeps it as the context's log path and opens it for appending (an
// empty path closes the log); true when the path is empty or the file opened.
bool OpenLogFile(WorldContext* context, const char* path);
// Into the open log file (flushed), else through the server's PutsErr (standard error without
// a server).
void WriteLogText(const char* text);
void WriteLogTextTo(VornServer* server, const char* text);
// ServerPrintf's date stamps: the time of the last stamp (0: none yet), and whether they are off.
extern int64_t LastLogStampTime;
// The clock of the stamps (seconds); tests replace it.
extern int64_t (*LogStampClock)();

// ---- host-facing entry points ----

void StartServer(VornServer* server, const char* worldPath, const char* portText, const char* const* options,
                 int optionCount, int firstTrusted, int trustedEnd, const char* packedText);
// From a started server on (StartServer calls it), the user's "hostban" and "friends" files
// are looked at once a second; one changed by someone else is read again and handled as a
// change of its list (the watchers' steps: the host told, every client re-checked).
void WatchAccessListFiles();
// The once-a-second look, now (tests).
void CheckAccessListFilesNow();
void ShutdownWorldNow();
void ShutdownWorldGracefully();
void RebootWorldFromHost(int reason);
void ChildProcessExited(int32_t pid, int32_t exitCode);
void PrintCurrentProcReport();
void PrintMemoryUsageNow();
void SetServerSpeed(double factor);
// A host ban entry of the user's "hostban" settings (no value lifts it); saved at once.
void SetHostBan(const char* name, const char* value);
const char* GetHostBanText(const char* name);
// Guild restrictions: the ids joined by ",", the names from the hub information text.
void SetGuildRestriction(const int32_t* ids, int count);
const char* GetRestrictionIds();
const char* GetRestrictionNames();
bool IsInRestrictionList(const char* idList);
// "Message from host:" and the text as message 182 to every client, or to the listed keys.
void SendHostMessage(const char* keyList, const char* text);
// The world's Topic with the host's text (usr and src none, the master flag 1); the answer is
// printed to the log as "Return value: " and the text or number (other answers print nothing).
void SendTopicFromHost(const char* text);
void HostTopicResultPrinter(Value result, void* data);
void RestartWorldFromHost();
// For a host that runs the tick itself: the ticks until the world next has work (-1: none until
// something happens), and one tick run now.
int TicksUntilNextEvent();
void RunTickNow();
// Every finished connection, then every client link in index order, through
// NetworkProfileResults_SIO (the texts are the callee's to copy; they are freed after the call).
void CollectNetworkProfile();
// Stores the level (kSafetyUndecided decides it again from the world's path) and tells the host.
void SetSafetyLevel(ServerSafetyLevel level);
// The "friends" settings: an entry's value; an entry set (saved, the lists read again) or, with
// no value, deleted when it exists at the user level; the next user-level name after name (the
// first when null), skipping "settings".
const char* GetFriend(const char* name);
void SetFriend(const char* name, const char* value);
const char* NextFriend(const char* name);
// The next user-level "hostban" name after name (the first when null); null at the end.
const char* NextHostBan(const char* name);
// Players in the world (not being removed) whose key is a guest key.
uint32_t CountGuestPlayers();
// The text of the world's channel ("" without a world).
const char* GetChannelText();
// The proc profile for the host: the switch ("on", anything else off; null switches on only
// while nothing was counted) and the clear of the profiler's other reports, then one entry per
// proc with calls, in proc-id order, through ProfileResults_SIO.
void ProfileResults(const char* command, int clear);
// Asks the hub about the installed world of the hub path; when the hub knows a newer version
// than the one the "MyHub" settings record (and no install is under way), the host is told
// (UpdateFound_SIO) with the path and the world's title.
void CheckWorldUpdate(const char* hubPath);
void OnWorldUpdateInfo(bool success, const char* reply);
