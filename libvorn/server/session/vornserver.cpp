/*
 * Connects the server library to the one host object in GlobalServer, and keeps the process-wide
 * state around it: the stop flag, the log, the watch on the access lists and the guild
 * restriction. Constructing a VornServer installs it; the free functions then forward to it and do
 * nothing, or answer false or 0, while there is none. StartServer comes after that, since it
 * parses the options and starts the file watch. Changes to the ban list, the friends list or the
 * restriction end in a new check of all clients.
 */
#include "libvorn/server/session/vornserver.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/net/clisock.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/net/proxypager.h"
#include "libvorn/net/serverhub.h"
#include "libvorn/net/serverhubhost.h"
#include "libvorn/net/traffic.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/serverstate.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/slink.h"
#include "libvorn/server/session/worldport.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/loader.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/builder/worldflags.h"
#include "libvorn/utils/callback.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/streditor.h"
#include "libvorn/utils/timelib.h"

const char* const kWorldVisibilityNames[4] = {"invisible", "public", "private", "default"};

// Set by the constructor, so the server built last wins. It is cleared by the destructor of that
// same server.
VornServer* GlobalServer = nullptr;

namespace {

void OnHostBansChanged(ClassyCallback*) {
  PlayerConnection(nullptr, 6);
  RecheckAllClients();
}

void OnFriendsChanged(ClassyCallback*) {
  PlayerConnection(nullptr, 10);
  RecheckAllClients();
  SendHubStatus(false);
}

// The two access lists may also be edited outside the server (by another program or by hand):
// their user-level files are looked at once a second, and a file that is no longer the one last
// seen counts as a change of its list (the store reads it again, the watcher's steps run).
struct ListFile {
  int kind;
  void (*changed)(ClassyCallback*);
  // Whether the file existed at the last look, so that a file appearing or vanishing counts as a
  // change too.
  bool seen = false;
  struct stat st {};
};
// The order is fixed: OnOwnHostBanSave uses entry 0 and OnOwnFriendsSave entry 1.
ListFile g_listFiles[] = {{kConfigHostban, OnHostBansChanged}, {kConfigFriends, OnFriendsChanged}};
// -1 while the watch is not running, which is also how WatchAccessListFiles knows that it may
// start.
int g_listTimer = -1;

// Inode and device catch a file replaced by renaming another over it; the nanoseconds catch a
// rewrite of equal size within the same second.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Takes the file as it is now; true when it differs from the one last seen.
bool LookAgain(ListFile& f) {
  // A missing path counts as a missing file. The new state is stored whether or not it differs, so
  // each change is reported once.
  const char* path = TheConfig().KindFilePath(f.kind, kConfigUser);
  struct stat now {};
  bool exists = path && stat(path, &now) == 0;
  bool changed = f.seen != exists || (exists && !SameFile(now, f.st));
  f.seen = exists;
  f.st = now;
  return changed;
}

// Lets CheckListFiles keep a kind in the store while it holds entries modified in memory. The
// change steps of that kind run all the same.
bool HasUnsavedEntries(int kind) {
  for (ConfigEntry* e = TheConfig().entries; e; e = e->next)
    if (e->kind == kind && e->modified) return true;
  return false;
}

void CheckListFiles(int, void*) {
  // A save of the store whose watchers have not run yet: they come first and take the file.
  if (TheConfig().notifyTimerId != -1) return;
  for (ListFile& f : g_listFiles) {
    if (!LookAgain(f)) continue;
    // What the server wrote itself was told to the watchers already; anything else is read anew.
    if (!HasUnsavedEntries(f.kind)) TheConfig().DropKind(f.kind);
    f.changed(nullptr);
  }
}

// Our own saves: the watcher ran, so the file as saved is the one seen.
void OnOwnHostBanSave(ClassyCallback*) { LookAgain(g_listFiles[0]); }
void OnOwnFriendsSave(ClassyCallback*) { LookAgain(g_listFiles[1]); }

}  // namespace

void WatchAccessListFiles() {
  if (g_listTimer != -1) return;
  // The first look only records the present state. Without it the first tick would take files that
  // were there from the start for changes.
  for (ListFile& f : g_listFiles) LookAgain(f);
  TheConfig().AddWatcher(nullptr, kConfigHostban, new ClassyCallback(OnOwnHostBanSave, nullptr, nullptr));
  TheConfig().AddWatcher(nullptr, kConfigFriends, new ClassyCallback(OnOwnFriendsSave, nullptr, nullptr));
  TimerTable::Add(&g_listTimer, 1, 0, kTimerPeriodic, CheckListFiles, nullptr);
}

void CheckAccessListFilesNow() { CheckListFiles(g_listTimer, nullptr); }

VornServer::VornServer() {
  // A world context that exists already is taken over, so a world may be set up before its server
  // object.
  context = WorldCtx() ? WorldCtx() : new WorldContext;
  context->server = this;
  GlobalServer = this;
  InstallServerHubHost(SessionHubLinkHost());
  // The settings watchers stay for the whole process.
  static bool watching = false;
  // A second server in the same process must not add the watchers again, or each change would run
  // its steps more than once.
  if (!watching) {
    watching = true;
    TheConfig().AddWatcher(nullptr, kConfigHostban, new ClassyCallback(OnHostBansChanged, nullptr, nullptr));
    TheConfig().AddWatcher(nullptr, kConfigFriends, new ClassyCallback(OnFriendsChanged, nullptr, nullptr));
  }
}

VornServer::~VornServer() {
  // A server that was replaced by a newer one must not take away the newer one's pointer or hub
  // host.
  if (GlobalServer == this) {
    GlobalServer = nullptr;
    InstallServerHubHost(nullptr);
  }
  // Caches are cleared only if they belong to the current world. The context itself is not deleted
  // here; the server just lets go of it.
  if (context && WorldCtx() == context) ClearWorldCaches();
  context = nullptr;
}

void VornServer::DebugIO_Event(const char* text) { PutsDebug(text); }

// These bodies drop the event or answer false or 0, so where they are in force guest logins, hub
// exchanges and medal actions are declined.
void VornServer::NetworkProfileResults_SIO(const NetworkProfileInfo*, int) {}
void VornServer::CloseOnShutdown_SIO() {}
void VornServer::UIAction_SIO(uint32_t, uint32_t, const char*) {}
bool VornServer::AllowGuestLogin_SIO() { return false; }
void VornServer::ShowSysDialog_SIO(bool) {}
int VornServer::PutsSplash_SIO(const char*) { return 0; }
void VornServer::ClientSetHostingVisibility(WorldVisibilityEnum) {}
void VornServer::ReservedHook() {}
bool VornServer::ClientHubInfoExchange(int32_t, const char*, const char*, uint8_t, const char*,
                                       const char*) {
  return false;
}
bool VornServer::ClientMedalAction(int32_t, const char*, const char*, uint8_t, const char*,
                                   const char*) {
  return false;
}

// ---- host wrappers ----

bool PagerLogin(bool hasLoginInfo, bool proxyLinkActive) {
  // With no server object the answer is false. The wrappers below keep the same rule, so library
  // code can call them before a server exists or after it is gone.
  return GlobalServer && GlobalServer->PagerLogin_SIO(hasLoginInfo, proxyLinkActive);
}
void ReportPortReachability(bool reachable, int port) {
  if (GlobalServer) GlobalServer->ReportPortReachability(reachable, port);
}
void HostPuts(const char* text) {
  if (GlobalServer) GlobalServer->PutsHost(text);
}
void UIAction(uint32_t a, uint32_t b, const char* text) {
  if (GlobalServer) GlobalServer->UIAction_SIO(a, b, text);
}
void ShowSysDialog(bool show) {
  if (GlobalServer) GlobalServer->ShowSysDialog_SIO(show);
}
bool AllowGuestLogin() { return GlobalServer && GlobalServer->AllowGuestLogin_SIO(); }
void PlayerCountChanged(int32_t count) {
  if (GlobalServer) GlobalServer->PlayerCountChanged_SIO(count);
}
void PlayerConnection(const char* keyText, int eventCode) {
  if (GlobalServer) GlobalServer->PlayerConnection_SIO(keyText, eventCode);
}
int PutsSplash(const char* text) { return GlobalServer ? GlobalServer->PutsSplash_SIO(text) : 0; }
void SetHostingVisibility(WorldVisibilityEnum visibility) {
  if (GlobalServer) GlobalServer->ClientSetHostingVisibility(visibility);
}
bool MedalAction(int32_t key, const char* t1, const char* t2, uint8_t flag, const char* t3, const char* t4) {
  return GlobalServer && GlobalServer->ClientMedalAction(key, t1, t2, flag, t3, t4);
}
void Crash() {
  if (GlobalServer) GlobalServer->Crash();
  // Reached without a server, or when the server's own Crash comes back, so this function never
  // returns to its caller.
  abort();
}
bool SpawnServer(const char* worldPath, const char* portText, const char* const* options, int count, int32_t* pid) {
  return GlobalServer && GlobalServer->SpawnServer(worldPath, portText, options, count, pid);
}
bool RunShellCommand(const char* command, int32_t* pid) {
  return GlobalServer && GlobalServer->RunShellCommand(command, pid);
}
int HostSessionId() { return GlobalServer ? GlobalServer->GetSessionId_SIO() : 0; }
bool KillProcess(int32_t pid) { return GlobalServer && GlobalServer->KillProcess(pid); }
bool PollChild(int32_t pid, int32_t* exitCode) { return GlobalServer && GlobalServer->PollChild(pid, exitCode); }
bool QuerySupervisor(const char* question, const char* title) {
  return GlobalServer && GlobalServer->QuerySupervisor_SIO(question, title);
}
void PutsStdout(const char* text) {
  if (GlobalServer) GlobalServer->PutsStdout(text);
}
void BlockChildSignal() {
  if (GlobalServer) GlobalServer->BlockChildSignal();
}
void UnblockChildSignal() {
  if (GlobalServer) GlobalServer->UnblockChildSignal();
}

// ---- the stop flag ----

void RequestStopOf(VornServer* server, int value) {
  if (WorldContext* c = WorldCtx()) {
    // The event loop is woken by the first request only, while the flag is still clear; later ones
    // find it set.
    if (!c->stop && server) server->StopEventLoopWait();
    // Every request stops, whatever its value (the callers pass 0 and 1 alike).
    c->stop = 1;
  }
  // The hooks hear of every request with its value, even when there is no world to stop.
  if (InstalledSessionHooks) InstalledSessionHooks->RequestStop(value);
}
void RequestStop(int code) { RequestStopOf(GlobalServer, code); }
namespace {
// Stays true once set: ClearStopRequest resets the world's stop flag but not this one.
bool g_failureStop = false;
}
void RequestFailureStop() {
  // Set before the stop is requested, so whoever reacts to the stop already gets the right answer
  // from StopWasFailure.
  g_failureStop = true;
  RequestStop(1);
}
bool StopWasFailure() { return g_failureStop; }
bool StopRequested() { return WorldCtx() && WorldCtx()->stop; }
bool IsStopRequested() { return StopRequested(); }
void ClearStopRequest() { SetStopFlagOf(WorldCtx(), 0); }
void SetStopFlagOf(WorldContext* context, int value) {
  if (context) context->stop = value != 0;
}
bool IsDebugWorld() { return (WorldFlags & kWorldDebugBuild) != 0; }

// ---- the log ----

int64_t LastLogStampTime = 0;
namespace {
int64_t SystemSeconds() { return (int64_t)time(nullptr); }
}
// A pointer, so that the clock behind the date stamps can be exchanged.
int64_t (*LogStampClock)() = SystemSeconds;

// Makes path the world's log. An empty or null path closes the current log and counts as success;
// false means no context or a file that could not be opened.
bool OpenLogFile(WorldContext* context, const char* path) {
  if (!context) return false;
  const char* full = path && *path ? MakeFullPath(path) : "";
  // The copy is made before the old path is freed, so the caller may pass the context's own path
  // to reopen the same file.
  char* copy = strdup(full ? full : path);
  free(context->path);
  context->path = copy;
  if (context->file) fclose(context->file);
  context->file = nullptr;
  if (!copy || !*copy) return true;
  // Opened for appending, so earlier lines stay. If it fails the context has no file, and
  // WriteLogTextTo falls back to the server's error output.
  context->file = fopen(copy, "at");
  return context->file != nullptr;
}

void ReopenServerLog(const char* path) {
  if (!OpenLogFile(WorldCtx(), path)) ServerPrintf("QORVA Error: failed to open '%s'\n", path ? path : "");
}

void WriteLogTextTo(VornServer* server, const char* text) {
  WorldContext* ctx = server ? server->context : WorldCtx();
  if (ctx && ctx->file) {
    fputs(text, ctx->file);
    // Flushed after each text, so what was logged before a crash of the process is not lost in its
    // buffer.
    fflush(ctx->file);
  } else if (server) {
    server->PutsErr(text);
  } else {
    fputs(text, stderr);
    fflush(stderr);
  }
}

void WriteLogText(const char* text) { WriteLogTextTo(GlobalServer, text); }

void ServerPrintf(const char* format, ...) {
  // Date stamps belong to a server's run; the library without a server object writes plain text.
  if (GlobalServer && !Life().noLogDates) {
    int64_t now = LogStampClock();
    // At most one stamp an hour, and only when something is logged: after a stamp at second 1000 a
    // line at 4600 brings none and one at 4601 does. ctime_r ends its text with a newline, so the
    // stamp stands on its own line.
    if (LastLogStampTime == 0 || now - LastLogStampTime > 3600) {
      LastLogStampTime = now;
      time_t t = (time_t)now;
      char stamp[64];
      if (ctime_r(&t, stamp)) WriteLogText(stamp);
    }
  }
  va_list ap;
  va_start(ap, format);
  char small[1024];
  // The first vsnprintf uses up the argument list, so the second pass for long lines needs its own
  // copy.
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(small, sizeof small, format, ap);
  std::string big;
  // Up to 1023 characters fit the fixed buffer. A longer line is formatted again into a string
  // with room for the terminator.
  if (n >= (int)sizeof small) {
    big.assign((size_t)n + 1, '\0');
    vsnprintf(big.data(), big.size(), format, copy);
  }
  const char* text = big.empty() ? small : big.c_str();
  // A test's session hooks may keep the line instead.
  if (n > 0 && !(InstalledSessionHooks && InstalledSessionHooks->ServerLog(text))) WriteLogText(text);
  va_end(copy);
  va_end(ap);
}

// ---- entry points ----

void StartServer(VornServer*, const char* worldPath, const char* portText, const char* const* options, int count,
                 int firstTrusted, int trustedEnd, const char* packedText) {
  ParseServerOptions(worldPath, portText, options, count, firstTrusted, trustedEnd, packedText);
  // Parsing the options can already request a stop; then neither the file watch nor the connection
  // test is started.
  if (StopRequested()) return;
  WatchAccessListFiles();
  RequestWorldConnectionTest(false);
  // The pager tool of this user runs on this machine (its port is in the pager settings): the
  // server takes over its hub login and is known to the hub and to players under that key.
  ConfigEntry* proxy = TheConfig().Get(kProxySetting, kConfigPager, kConfigUser);
  if (!Life().cgi && proxy && proxy->value && *proxy->value) HubUseProxyPager();
}

int TicksUntilNextEvent() { return TicksUntilNextWork(); }
void RunTickNow() { ServerTick(-1, nullptr); }

void CollectNetworkProfile() {
  std::vector<NetworkProfileInfo> infos;
  // The texts are copied for the host and freed after the call below, so a host that wants to keep
  // them must copy them itself. Finished connections come first, then those still open.
  auto add = [&infos](const TrafficRecord& t) {
    if (infos.size() == infos.capacity()) infos.reserve(infos.size() + 20);
    NetworkProfileInfo i{};
    i.addressText = t.addressText ? StrDup(t.addressText) : nullptr;
    i.nameText = t.nameText ? StrDup(t.nameText) : nullptr;
    i.number = t.number;
    i.connections = t.connections;
    i.startTime = t.startTime;
    i.endTime = t.endTime;
    i.received = t.received;
    i.sent = t.sent;
    i.spare = t.spare;
    infos.push_back(i);
  };
  for (const TrafficRecord& t : FinishedConnections()) add(t);
  for (uint16_t i = 0, n = ClientSlotCount(); i < n; ++i)
    if (ClientSocket* link = GetLink(i) ? ClientLinkOf(i) : nullptr) add(link->traffic);
  if (GlobalServer) GlobalServer->NetworkProfileResults_SIO(infos.data(), (int)infos.size());
  for (NetworkProfileInfo& i : infos) {
    free(i.addressText);
    free(i.nameText);
  }
}

void ShutdownWorldNow() { ShutdownWorld(); }
void ShutdownWorldGracefully() { ScheduleShutdown(); }
void RebootWorldFromHost(int reason) { RebootWorld(reason); }
void ChildProcessExited(int32_t pid, int32_t exitCode) { DeliverChildExit(pid, exitCode); }
void PrintCurrentProcReport() { ReportProcError(false); }
void PrintMemoryUsageNow() { PrintMemoryUsage(); }

void SetServerSpeed(double factor) {
  // A factor of 0 or below is raised to 0.001. The timer is restarted so that the new speed
  // applies at once.
  Life().speed = factor < 0.001 ? 0.001 : factor;
  RestartTickTimer();
}

// A null value removes the ban and any other value sets it. A null or empty name changes nothing
// and saves nothing. The connected clients are checked again by the watcher on this kind of
// setting, not here.
void SetHostBan(const char* name, const char* value) {
  if (!name || !*name) return;
  if (!value) {
    if (GetConfig(name, kConfigHostban, kConfigUser)) DeleteConfig(name, kConfigHostban);
  } else {
    SetConfigValue(name, value, kConfigHostban);
    HostBanParseEntry(name, value);
  }
  SaveConfig();
}

const char* GetHostBanText(const char* name) { return GetConfigValue(name, nullptr, kConfigHostban); }

namespace {
StringEditor& RestrictionIds() {
  static StringEditor e;
  return e;
}
StringEditor& RestrictionNames() {
  static StringEditor e;
  return e;
}
// The text belongs to the editor, so the pointer holds only until SetGuildRestriction rebuilds the
// list.
const char* Text(StringEditor& e) {
  const char* t = e.Terminate();
  return t ? t : "";
}

// The name the hub information text gives the guild id, or empty.
std::string GuildName(long id) {
  // The text is a row of id=value pairs split by ';' or '&'. The name is what follows the first
  // run of '+' in the value, or the whole value if it has none, and is then URL-decoded: id 12 in
  // "12=ab+My%20Guild;15=x" gives "My Guild". If the id occurs more than once the names are
  // joined.
  const char* info = GetHubInfoText();
  std::string found;
  const char* p = info;
  while (*p) {
    while (*p == ';' || *p == '&') ++p;
    const char* end = p;
    while (*end && *end != ';' && *end != '&') ++end;
    // The search ends with the pair, so a pair without '=' cannot borrow the value of the next
    // one.
    const char* eq = (const char*)memchr(p, '=', (size_t)(end - p));
    if (eq && eq > p && strtol(std::string(p, eq).c_str(), nullptr, 10) == id) {
      const char* v = eq;
      while (v < end && *v == '=') ++v;
      std::string value(v, end);
      size_t plus = value.find('+');
      if (plus != std::string::npos) {
        size_t after = plus;
        while (after < value.size() && value[after] == '+') ++after;
        value = value.substr(after);
      }
      StringEditor decoded;
      decoded.AppendUrlDecoded(value.c_str());
      const char* t = decoded.Terminate();
      found += t ? t : "";
    }
    p = end;
  }
  return found;
}
}  // namespace

const char* GetRestrictionIds() { return Text(RestrictionIds()); }
const char* GetRestrictionNames() { return Text(RestrictionNames()); }

// Replaces the whole restriction; a count of 0 lifts it. The names are taken from the hub text of
// this moment and stay as they are until the next call. Three guilds read as "A, B, and C", two as
// "A and B".
void SetGuildRestriction(const int32_t* ids, int count) {
  RestrictionIds().Free();
  RestrictionNames().Free();
  for (int i = 0; i < count; ++i) {
    char num[24];
    snprintf(num, sizeof num, "%s%ld", i ? "," : "", (long)ids[i]);
    RestrictionIds().Append(num);
  }
  for (int i = 0; i < count; ++i) {
    std::string name = GuildName(ids[i]);
    if (name.empty()) continue;
    if (i) RestrictionNames().Append(count == 2 ? " and " : i == count - 1 ? ", and " : ", ");
    RestrictionNames().Append(name.c_str());
  }
  RecheckAllClients();
  SendHubStatus(false);
}

bool IsInRestrictionList(const char* idList) {
  const char* ids = GetRestrictionIds();
  // No restriction admits everyone, even a player without ids. With a restriction in force, a
  // player without ids is turned away.
  if (!*ids) return true;
  if (!idList || !*idList) return false;
  for (const char* a = idList; *a;) {
    char* next = nullptr;
    long x = strtol(a, &next, 10);
    // No number starts here, so one character is skipped; without this step the loop would not
    // end.
    if (next == a) {
      ++a;
      continue;
    }
    // Numbers are compared, not text, and any separator will do: "3;15" against "12,15" fails for
    // 3 and matches for 15.
    for (const char* b = ids; *b;) {
      char* bn = nullptr;
      long y = strtol(b, &bn, 10);
      if (bn == b) {
        ++b;
        continue;
      }
      if (x == y) return true;
      b = *bn ? bn + 1 : bn;
    }
    a = *next ? next + 1 : next;
  }
  return false;
}

void SendHostMessage(const char* keyList, const char* text) {
  std::string body = std::string("Message from host:\n") + (text ? text : "") + "\n\n";
  for (uint16_t i = 0, n = ClientSlotCount(); i < n; ++i) {
    Link* r = GetLink(i);
    if (!r) continue;
    // A null list addresses every client, while an empty one matches nobody. A client without a
    // ckey is left out whenever there is a list.
    if (keyList) {
      if (r->ckey == 0xFFFF) continue;
      // The list's names in canonical form, compared with the client's ckey.
      bool listed = false;
      std::string list(keyList);
      size_t start = 0;
      while (start <= list.size() && !listed) {
        size_t comma = list.find(',', start);
        std::string one = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        StringEditor canon;
        canon.AppendCanonicalKey(one.c_str());
        const char* c = canon.Terminate();
        // Empty names, as left by a doubled or trailing comma, match no one.
        if (c && *c && !strcmp(c, GetStringText(r->ckey))) listed = true;
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      if (!listed) continue;
    }
    NetMsg msg(kMsgRefusal);
    msg.PutString(body.c_str());
    SendMsgToClient(&msg, i);
  }
}
