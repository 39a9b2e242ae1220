/*
 * Carries a world through its life: it reads the start options, opens the port, loads the world,
 * runs its ticks, and closes or restarts it. ParseServerOptions closes what ran before, settles
 * safety level, ports and directories, and calls StartWorld, which clears the old state, loads and
 * arms the tick timer. A close runs in timer steps: the world's kPredefDel proc, ShutdownWorld, a
 * limited wait for the network, then Finish. A restart runs the same proc but keeps port and
 * clients. The steps share the state behind Life(), where a timer id of -1 means not running and
 * delCalled keeps the proc from running twice.
 */
#include "libvorn/server/session/lifecycle.h"

#include "libvorn/server/builtins/walkers.h"
#include "libvorn/server/world/worldcontext.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/builder/worldflags.h"
#include "libvorn/net/serverhub.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/erasure.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/savefile/sfile.h"
#include "libvorn/server/session/cgilink.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/serverstate.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/slink.h"
#include "libvorn/server/session/worldport.h"
#include "libvorn/server/world/loader.h"
#include "libvorn/server/world/teardown.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/arena.h"
#include "libvorn/utils/callback.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/configpaths.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/timelib.h"
#include "libvorn/utils/version.h"
#include "libvorn/utils/worldrsc.h"

// The one state of the server's run. ResetLifecycle rebuilds it in place, so references taken from
// here stay usable.
Lifecycle& Life() {
  static Lifecycle state;
  return state;
}

namespace {

// For paths from malloc or strdup. The pointer is cleared, so a second call does nothing.
void FreePath(char** p) {
  free(*p);
  *p = nullptr;
}

void RemoveTimer(int* id) {
  if (*id != -1) TimerTable::Remove(*id);
  *id = -1;
}

WorldRecord* Record() { return WorldCtx() ? WorldCtx()->resources : nullptr; }

bool HasPlayers() { return AnyPlayer(); }

// The tick re-check: whether the tick should run now.
bool TickWanted() { return TicksUntilNextWork() >= 0; }

// Empties everything that belongs to the loaded world and stops the tick; port and clients are
// left alone, which is what lets a restart keep them. The stored world path is freed here, so a
// caller that needs it afterwards must hold its own copy.
void ResetWorldState() {
  Lifecycle& L = Life();
  FreePath(&L.worldPath);
  // The runs and waits hold references into the world: they go before it.
  ReleaseAllProcs();
  ResetWalkerTable(WorldWalkers());
  FreeWorld();
  FreeAllSavefiles();
  WorldTick = 0;
  L.elapsedMs = L.elapsedSeconds = 0;
  if (WorldCtx()) WorldCtx()->Reset();
  if (WorldRecord* r = Record()) InitWorldRecord(r);
  ScheduleTick(-1);
}

void CancelTickIfIdle() {
  if (!TickWanted()) ScheduleTick(-1);
}

// The last step of a close: it asks the server to stop unless a restart is pending, then tells
// whoever waits for the end.
void Finish() {
  Lifecycle& L = Life();
  RemoveTimer(&L.shutdownTimer);
  L.shutdownInProgress = false;
  if (!L.restartPending) RequestStop(1);
  if (void (*done)(void*) = L.pendingDone) {
    // Cleared before the call, so that the callback can leave a new one. That one is run here as
    // well; a third, set by the second, stays pending.
    L.pendingDone = nullptr;
    done(L.pendingData);
    if (void (*next)(void*) = L.pendingDone) {
      L.pendingDone = nullptr;
      next(L.pendingData);
    }
  }
}

bool NetworkBusy() {
  return ServerHubLink().HasPendingRequests() || !IsNetworkIdle();
}

void OnRebootDelDone(Value result, void* data);
void OnRestartTimer(int id, void* data);

// The range is half open: with first 2 and end 5 the options 2, 3 and 4 count, and equal bounds
// admit none.
bool Trusted(int index, int first, int end) { return index >= first && index < end; }

}  // namespace

void ResetLifecycle() {
  Lifecycle& L = Life();
  // Timers and paths go first, while their ids and pointers are still known; the rebuilt state
  // starts without them.
  RemoveTimer(&L.tickTimer);
  RemoveTimer(&L.shutdownTimer);
  RemoveTimer(&L.restartTimer);
  FreePath(&L.worldPath);
  FreePath(&L.workDir);
  FreePath(&L.homeDir);
  L.ports.Clear();
  // Destroyed and built again at the same address, which sets each field to its default without a
  // list to keep up to date.
  L.~Lifecycle();
  new (&L) Lifecycle;
}

// The tick lag divided by the speed factor: a lag of 100 ms gives 100000 microseconds at speed 1
// and 50000 at speed 2. A lag of 0 counts as 1 ms, so the period does not start from zero.
uint32_t TickPeriodMicros() {
  uint32_t lag = WorldTickLagMs();
  if (!lag) lag = 1;
  double speed = Life().speed > 0 ? Life().speed : 1.0;
  return (uint32_t)(lag * 1000.0 / speed);
}

// The processor time as a percentage of the tick's length, capped to fit a byte: 50 ms in a 100 ms
// tick gives 50, and 400 ms gives 255 instead of 400. Time below one millisecond is dropped.
uint8_t TickCost(uint64_t cpuClocks, uint32_t tickLagMs) {
  uint64_t ms = cpuClocks * 1000 / CLOCKS_PER_SEC;
  uint64_t cost = ms * 100 / (tickLagMs ? tickLagMs : 1);
  return cost > 255 ? 255 : (uint8_t)cost;
}

// A moving average over 16 samples. The sum is corrected by the sample that leaves, so nothing is
// added up anew: with 16 entries of 40 the sum is 640, a sample of 200 makes it 800, and the
// average is 50. The ring needs 16 entries, and the sum must match them. At most 16 * 255 = 4080
// is reached, which fits the sum.
uint8_t AddCostSample(uint8_t* ring, uint16_t* sum, uint8_t* index, uint8_t sample) {
  *sum = (uint16_t)(*sum - ring[*index] + sample);
  ring[*index] = sample;
  *index = (uint8_t)((*index + 1) & 15);
  return (uint8_t)(*sum >> 4);
}

// Gives the number of ticks that go without client updates. Updates are skipped only when the load
// is above 120 and their own share is larger than the excess over 100. With a load of 150 and a
// share of 60, which is capped to 16, a lag of 100 ms gives 16 ticks and a lag of 50 ms gives 32,
// about 1.6 seconds of ticks either way.
uint16_t UpdateSkipCount(uint8_t cpu, uint8_t updateAverage, uint32_t tickLagMs) {
  if (cpu > 120 && updateAverage > cpu - 100) {
    uint32_t n = updateAverage < 16 ? updateAverage : 16;
    return (uint16_t)(n * 100 / (tickLagMs ? tickLagMs : 1));
  }
  return 0;
}

// A negative count stops the tick. With any other value the count is not used: the periodic timer
// is started, or given the current period.
void ScheduleTick(int ticks) {
  Lifecycle& L = Life();
  if (ticks < 0) {
    RemoveTimer(&L.tickTimer);
    return;
  }
  if (!WorldCtx()) return;
  uint32_t period = TickPeriodMicros();
  int seconds = (int)(period / 1000000), micros = (int)(period % 1000000);
  // A live timer only gets the new interval, so there are never two tick timers side by side.
  if (L.tickTimer != -1 && TimerTable::Entry(L.tickTimer))
    TimerTable::SetInterval(L.tickTimer, seconds, micros);
  else
    TimerTable::Add(&L.tickTimer, seconds, micros, kTimerPeriodic, ServerTick, nullptr);
}

void RestartTickTimer() {
  if (TickWanted())
    ScheduleTick(0);
  else
    ScheduleTick(-1);
}

// Leaves a running timer as it is; RestartTickTimer is the one that also takes over a changed lag
// or speed.
void EnsureTickRunning() {
  if (Life().tickTimer == -1) RestartTickTimer();
}

namespace {
// The trace log's marks of a tick: its start cuts the log back to the previous tick's start, so
// after a crash the log holds the tick that crashed.
const char kTickTraceSource[] = "../libvorn/server/stick";

// The tick's work and its cost; it cancels the tick timer when nothing is left to do.
void TickWork(Lifecycle& L, clock_t start) {
  ++L.ticksSinceStart;
  ++WorldTick;   // world.time
  uint32_t lag = WorldTickLagMs();
  // Adds the set length of a tick, not the time that really passed: ten ticks at 100 ms make one
  // second, however long they took.
  L.elapsedMs += lag;
  L.elapsedSeconds = L.elapsedMs / 1000.0;
  CountDownSleepers(1);
  AppearanceTick();
  // While a skip count is left, the tick only lowers it. The cost of updates is measured just on
  // the ticks that send them, so skipped ticks do not pull the average down.
  if (L.skip == 0) {
    clock_t updateStart = clock();
    UpdateClients();
    uint8_t cost = TickCost((uint64_t)(clock() - updateStart), lag);
    L.updateAverage = AddCostSample(L.updateRing, &L.updateSum, &L.updateIndex, cost);
    // L.cpu still holds the average up to the tick before, since this tick's own cost is known
    // only at the end.
    L.skip = UpdateSkipCount(L.cpu, L.updateAverage, lag);
  } else {
    --L.skip;
  }
  L.cpu = AddCostSample(L.tickRing, &L.tickSum, &L.tickIndex, TickCost((uint64_t)(clock() - start), lag));
  if ((WorldFlags & kWorldSleepOffline) && !HasPlayers()) {
    // No timer is left after this; the tick stays off until RestartTickTimer or EnsureTickRunning
    // arms it again.
    ScheduleTick(-1);
    return;
  }
  int n = NextScheduledTicks();
  if (HasPlayers() ? n < 0 : n <= 0) ScheduleTick(-1);
}
}  // namespace

void ServerTick(int, void*) {
  Lifecycle& L = Life();
  clock_t start = clock();
  if (TraceEnabled) TraceMark(1, kTickTraceSource, 132);
  if (!WorldCtx()) return;
  TickWork(L, start);
  if (TraceEnabled) TraceMark(0, kTickTraceSource, 173);
}

// Returns -1 when there is nothing to run for and a positive count otherwise. A result of 0 from
// NextScheduledTicks also becomes -1, so a world without players or scheduled work does not tick.
int TicksUntilNextWork() {
  if (!WorldCtx() || !Life().worldPath) return -1;
  bool players = HasPlayers();
  if ((WorldFlags & kWorldSleepOffline) && !players) return -1;
  // With players every tick sends their updates.
  if (players) return 1;
  int n = NextScheduledTicks();
  return n > 0 ? n : -1;
}

namespace {

// The dynamic resource cache is compacted once resources joined the world's dynamic list since
// the last time. What the world still uses is marked first, so only unused entries can expire;
// when some went, the icon sizes known by resource index are forgotten and the references whose
// data went name no resource from then on (their indexes stay taken).
void CompactDynamicResources() {
  WorldContext* ctx = WorldCtx();
  WorldResources* rs = ctx ? ctx->resources : nullptr;
  if (!rs || !rs->compactDynamic) return;
  rs->compactDynamic = 0;
  MarkResourcesInUse();
  if (rs->dynamicCache.AutoCompact(false) > 0) {
    ctx->icons.ClearSizeCache();
    rs->MarkMissingReferences();
  }
}

}  // namespace

// The modes differ in what an empty server means: -once and -CGI close the world, otherwise only
// an idle tick stops.
void AfterClientRemoved() {
  Lifecycle& L = Life();
  if (L.once) {
    // The second condition keeps a -once server open when a client leaves before anybody has
    // entered the world.
    if (LiveClientCount() == 0 && EnteredClientCount() != 0) ScheduleShutdown();
  } else if (L.cgi) {
    if (LiveClientCount() == 0) ScheduleShutdown();
  } else if (LiveClientCount() == 0) {
    CancelTickIfIdle();
  }
  FreePendingDeletions();
  // The housekeeping waits for the last client, so that no transfer holds an entry of the cache.
  if (!L.cgi && LiveClientCount() == 0) CompactDynamicResources();
}

bool IsWorldRunning() { return WorldCtx() && !StopRequested(); }
ServerSafetyLevel GetSafetyLevel() { return Life().safety; }
// The text belongs to the state and is freed when the world is reset; copy it to keep it longer.
const char* GetWorldPath() { return Life().worldPath; }

// Adds the ranges of a text to the allowed ports. A text that cannot be read returns false and
// leaves the set as it was.
bool AddPortRanges(const char* text) {
  RangeSet parsed;
  if (!text || !parsed.Parse(text)) return false;
  RangeSet& ports = Life().ports;
  // A set that allows any port and lists no ranges is replaced by the first list, because a union
  // with it would restrict nothing.
  if (!ports.ranges && ports.any) {
    ports.Free();
    ports.any = false;
    ports.Merge(parsed);
    return true;
  }
  // The union: both sets' ranges read again as one text.
  std::string joined;
  for (const RangeSet* set : {(const RangeSet*)&ports, (const RangeSet*)&parsed}) {
    if (!set->ranges) continue;
    std::string t;
    set->Print(&t);
    if (!joined.empty()) joined += ",";
    joined += t;
  }
  // Read before the set is emptied, and put back after the merge.
  bool any = ports.any || parsed.any;
  RangeSet all;
  all.Parse(joined.c_str());
  ports.Free();
  ports.any = false;
  ports.Merge(all);
  ports.any = any;
  return true;
}

// Accepts a value in the same text or in the next option: "-port 5000", or "-port" followed by
// "5000". Case is ignored. As the last option without a value it still matches, with an empty
// value. The value points into the options and is not a copy.
bool MatchOptionValue(const char* name, const char** value, const char* const* options, int count, int* index) {
  const char* opt = options[*index];
  size_t n = strlen(name);
  if (!opt || strncasecmp(opt, name, n) != 0) return false;
  if (opt[n] == 0) {
    if (*index + 1 < count) {
      // Moves the caller's loop index onto the value, so the loop does not read the value as an
      // option of its own.
      ++*index;
      *value = options[*index] ? options[*index] : "";
    } else {
      *value = "";
    }
    return true;
  }
  if (opt[n] == ' ') {
    *value = opt + n + 1;
    return true;
  }
  // The name is only the start of a longer one: "-ports" does not match "-port", since an "s"
  // follows instead of the end or a space.
  return false;
}

// Chooses the level from where the world lies. It starts at the strictest level and raises it only
// when a rule applies, so with no path the result stays ultrasafe.
void ApplySafetyMode(const char* worldPath) {
  Lifecycle& L = Life();
  L.safety = kSafetyUltrasafe;
  if (!worldPath) return;
  const char* myHub = MyHubDir();
  if (myHub && *myHub && PathIsWithin(worldPath, myHub)) {
    size_t n = strlen(myHub);
    // The world has to be in a directory below the hub directory: with /h as that directory,
    // /h/a/x.qzb becomes safe and /h/x.qzb does not.
    if (strlen(worldPath) > n + 1 && strchr(worldPath + n + 1, '/')) L.safety = kSafetySafe;
  }
  // Only the owner's levels may make a world trusted: a world's own files cannot.
  const char* trusted = GetConfigValueAtLevels("trusted-world", nullptr, kConfigWendrake,
                                               ConfigLevelBit(kConfigSystem) | ConfigLevelBit(kConfigUser));
  if (trusted && *trusted) {
    char** lines = nullptr;
    int count = 0;
    if (SplitConfigLines(trusted, &lines, &count)) {
      for (int i = 0; i < count; ++i) {
        if (!lines[i] || !*lines[i]) continue;
        // Each line is resolved before it is compared, and a line that does not resolve is passed
        // over. The comparison needs the world's path in resolved form too, as ParseServerOptions
        // prepares it.
        const char* real = RealPath(lines[i]);
        if (real && PathIsWithin(worldPath, real)) {
          L.safety = kSafetyTrusted;
          break;
        }
      }
      for (int i = 0; i < count; ++i) free(lines[i]);
      free(lines);
    }
  }
  if (L.safety == kSafetyUltrasafe && (FileNameMatchesDirectory(worldPath) || L.homeDir))
    L.safety = kSafetySafe;
  if (!L.quiet) {
    // Indexed by the level, so the order of the texts must follow the values of ServerSafetyLevel.
    static const char* const names[] = {"trusted (full access)", "safe (working directory access)",
                                        "ultrasafe (no file access)"};
    ServerPrintf("Auto-safety mode: %s\n", names[L.safety]);
  }
  if (GlobalServer) GlobalServer->ServerSafetyLevelChanged_SIO(L.safety);
}

void PrintBanner() {
  Lifecycle& L = Life();
  // Shown once. The options -quiet and -CGI set the mark beforehand, which suppresses the banner
  // altogether.
  if (L.bannerShown) return;
  L.bannerShown = true;
  ServerPrintf("Welcome QORVA! (%s Version %lu.%lu)\n", GetVersionText(), (unsigned long)GetVersionNumber(),
               (unsigned long)GetBuildNumber());
}

// The bounds firstTrusted and trustedEnd give the option indexes allowed to raise the safety level
// or to choose directories without an access check. After an invalid option neither port nor world
// is opened, but the status is still reported at the end.
void ParseServerOptions(const char* worldPath, const char* portText, const char* const* options, int count,
                        int firstTrusted, int trustedEnd, const char* packedText) {
  Lifecycle& L = Life();
  SetFpeHandler(FpeHandler);
  L.randomNumber = (uint32_t)RandomInt();
  char* path = nullptr;
  if (worldPath && FileExists(worldPath))
    path = strdup(worldPath);
  else
    path = EnsureExtension(worldPath ? worldPath : "", ".qzb", ".qzb");
  // Resolved before the working directory changes further down, so that a relative path keeps its
  // meaning. If it cannot be resolved, the path stays as given.
  if (const char* real = path ? RealPath(path) : nullptr) {
    char* copy = strdup(real);
    free(path);
    path = copy;
  }
  // The earlier world closes before the flags are cleared, because its close reads delCalled and
  // shutdownInProgress.
  ShutdownWorld();
  ClearStopRequest();
  L.once = L.quiet = L.cgi = L.noLogDates = false;
  L.restartPending = L.delCalled = L.shutdownInProgress = false;
  L.safety = kSafetyUndecided;
  L.visibilityPreset = 0;
  L.ports.Clear();
  L.hasParams = false;
  L.params.clear();
  FreePath(&L.workDir);
  FreePath(&L.homeDir);
  L.workDir = path ? PathDirName(path) : nullptr;
  bool workTrusted = true, homeTrusted = false;
  const char* logPath = nullptr;
  char* logSelf = nullptr;
  const char* master = nullptr;
  const char* slave = nullptr;
  bool invalid = false;
  for (int i = 0; i < count && !invalid; ++i) {
    const char* opt = options[i] ? options[i] : "";
    const char* value = nullptr;
    // Keeps the option's own index; MatchOptionValue may move i on to the value.
    int at = i;
    if (!strcasecmp(opt, "-once")) L.once = true;
    else if (!strcasecmp(opt, "-CGI")) L.quiet = L.bannerShown = L.cgi = true;
    else if (!strcasecmp(opt, "-quiet")) L.quiet = L.bannerShown = true;
    else if (!strcasecmp(opt, "-invisible")) L.visibilityPreset = kWorldInvisible;
    else if (!strcasecmp(opt, "-public")) L.visibilityPreset = 0;
    else if (!strcasecmp(opt, "-private")) L.visibilityPreset = kWorldPrivate;
    else if (!strcasecmp(opt, "-close")) { if (GlobalServer) GlobalServer->CloseOnShutdown_SIO(); }
    else if (MatchOptionValue("-speed", &value, options, count, &i)) {
      // The value is a percentage: 200 gives 2.0. Zero, a negative number or text that is no
      // number gives normal speed.
      L.speed = atof(value) / 100.0;
      if (!(L.speed > 0)) L.speed = 1;
    } else if (MatchOptionValue("-log", &value, options, count, &i)) logPath = value;
    else if (!strcasecmp(opt, "-logself")) {
      free(logSelf);
      // Owned by logSelf and only borrowed by logPath, so it is freed after the log has been
      // opened.
      logSelf = ReplaceExtension(path ? path : "", ".qzb", ".log");
      logPath = logSelf;
    } else if (MatchOptionValue("-port", &value, options, count, &i)) portText = value;
    else if (MatchOptionValue("-master", &value, options, count, &i)) master = value;
    else if (MatchOptionValue("-slave", &value, options, count, &i)) slave = value;
    else if (MatchOptionValue("-channel", &value, options, count, &i)) {
      L.hasChannel = true;
      L.channel = value;
    } else if (MatchOptionValue("-cd", &value, options, count, &i)) {
      FreePath(&L.workDir);
      L.workDir = strdup(value);
      // Here i is already at the value when that is a separate option, so the value itself must
      // lie in the range.
      workTrusted = Trusted(i, firstTrusted, trustedEnd);
    } else if (MatchOptionValue("-home", &value, options, count, &i)) {
      FreePath(&L.homeDir);
      L.homeDir = strdup(value);
      homeTrusted = Trusted(i, firstTrusted, trustedEnd);
    } else if (!strcasecmp(opt, "-nologdates")) L.noLogDates = true;
    else if (!strcasecmp(opt, "-trusted")) {
      // Raises the level only while nothing is decided. With the two options below, the strictest
      // one given wins in whatever order they come: -safe lowers trusted but does not lift
      // ultrasafe.
      if (L.safety == kSafetyUndecided && Trusted(at, firstTrusted, trustedEnd)) L.safety = kSafetyTrusted;
    } else if (MatchOptionValue("-ports", &value, options, count, &i)) {
      if (!AddPortRanges(value)) {
        ServerPrintf("Wendrake: invalid option '%s'\n", value);
        invalid = true;
      }
    } else if (!strcasecmp(opt, "-safe")) {
      if ((L.safety == kSafetyUndecided || L.safety == kSafetyTrusted) && Trusted(at, firstTrusted, trustedEnd))
        L.safety = kSafetySafe;
    } else if (!strcasecmp(opt, "-ultrasafe")) L.safety = kSafetyUltrasafe;
    else if (MatchOptionValue("-params", &value, options, count, &i)) {
      // Several -params are joined as one query text: "a=1" and "b=2" become "a=1&b=2".
      if (L.hasParams) L.params += "&";
      L.params += value;
      L.hasParams = true;
    } else if (!*opt) {
    } else {
      ServerPrintf("Wendrake: invalid option '%s'\n", opt);
      invalid = true;
    }
  }
  if (invalid) {
    RequestStop(1);
  } else {
    // The working directory's "ports" belong to the world unless a trusted -cd chose it.
    uint32_t levels[] = {kConfigLocal, kConfigUser, kConfigSystem};
    for (uint32_t level : levels) {
      if (level == kConfigLocal && !workTrusted) continue;
      if (ConfigEntry* e = GetConfig("ports", kConfigQorva, level))
        if (e->value) AddPortRanges(e->value);
    }
    if (L.safety == kSafetyUndecided) ApplySafetyMode(path);
    if (logPath && WorldCtx() && !OpenLogFile(WorldCtx(), logPath))
      ServerPrintf("QORVA Error: failed to open '%s'\n", logPath);
    bool skipWork = false;
    if (L.homeDir) {
      const char* full = MakeFullPath(L.homeDir);
      const char* real = full ? RealPath(full) : nullptr;
      if (real) {
        std::string home(real);
        if (homeTrusted || CheckFileAccess(home.c_str(), 1)) {
          setenv("HOME", home.c_str(), 1);
          FreePath(&L.homeDir);
          L.homeDir = strdup(home.c_str());
          TheConfig().SetHome(home.c_str());
        } else {
          RequestStop(1);
          // When the home directory is refused the working directory is left unchanged as well.
          skipWork = true;
        }
      }
    }
    if (!skipWork && L.workDir) {
      const char* full = MakeFullPath(L.workDir);
      const char* real = full ? RealPath(full) : nullptr;
      if (!real) {
        ServerPrintf("Wendrake: failed to make '%s' the working directory\n", L.workDir);
        RequestStop(1);
      } else {
        std::string dir(real);
        if (workTrusted || CheckFileAccess(dir.c_str(), 1)) {
          if (!ChangeDirectory(dir.c_str())) {
            ServerPrintf("Wendrake: failed to make '%s' the working directory\n", L.workDir);
            RequestStop(1);
          }
        } else {
          RequestStop(1);
        }
      }
    }
    if (GlobalServer) GlobalServer->ServerSafetyLevelChanged_SIO(L.safety);
  }
  if (!StopRequested()) {
    if (L.cgi)
      OpenWorldPort("LOCAL", path, master, slave);
    else if (!OpenWorldPort(portText, path, master, slave))
      RequestStop(1);
  }
  free(logSelf);
  if (!StopRequested()) StartWorld(path, packedText);
  if (L.cgi && !StopRequested()) HandleCgiRequest();
  free(path);
  ReportServerStatus();
  StartHubStatusTimer();
}

namespace {
void OnKeyBansChanged(ClassyCallback*) { RecheckAllClients(); }
}  // namespace

// The path must not be the one stored in Life(), because ResetWorldState frees that before it is
// used here; OnRestartTimer passes a copy. The port is not touched, so the function serves a first
// start and a restart alike.
void StartWorld(const char* worldPath, const char* packedText) {
  Lifecycle& L = Life();
  // Read before the load, so that visibility and profiler flags carry over from the run before.
  uint32_t keptFlags = WorldFlags;
  // The "keyban" settings decide the admission of older worlds' players: a change re-checks them.
  static bool watchingKeyBans = false;
  // Restarts come through here again; the mark keeps them from adding a second watcher.
  if (!watchingKeyBans) {
    watchingKeyBans = true;
    TheConfig().AddWatcher(nullptr, kConfigKeyban, new ClassyCallback(OnKeyBansChanged, nullptr, nullptr));
  }
  ResetWorldState();
  if (!WorldCtx()) return;
  EnsureWorldRecord();
  PrintBanner();
  // A timer left by closing the earlier world would otherwise shut down the new one.
  RemoveTimer(&L.shutdownTimer);
  L.restartPending = false;
  L.skip = 0;
  L.ticksSinceStart = 0;
  L.delCalled = false;
  for (uint16_t i = 0, n = ClientSlotCount(); i < n; ++i)
    if (Link* r = GetLink(i)) r->refs = 1;
  L.worldPath = worldPath ? strdup(worldPath) : nullptr;
  L.loading = true;
  ResetInterpreterState();
  // Grants answer the supervisor's questions of one world's run.
  ClearFileGrants();
  // The loader builds world.params from the joined -params texts.
  Loader().paramsText = L.hasParams ? L.params.c_str() : nullptr;
  LoadWorld(worldPath, packedText);
  L.loading = false;
  // Loading can ask for a stop. With the path cleared, a later ShutdownWorld does not run the
  // kPredefDel proc for a world that never started.
  if (StopRequested()) {
    FreePath(&L.worldPath);
    return;
  }
  L.worldRan = true;
  WorldFlags |= keptFlags & (kWorldInvisible | kWorldProfiler | kWorldPrivate);
  WorldFlags |= L.visibilityPreset;
  if (L.hasChannel && Record()) {
    uint32_t id = AddString(L.channel.c_str());
    // The record keeps the id, so it takes a reference of its own before the id is stored.
    IncStringRef(id);
    Record()->channel = id;
  }
  RestartTickTimer();
}

// Closes world, clients and port at once, without waiting for a sleeping kPredefDel proc. It does
// nothing when there is no world, no client and no open port.
void ShutdownWorld() {
  Lifecycle& L = Life();
  if (!L.worldPath && !LiveClientCount() && !IsPortOpen()) return;
  if (L.worldPath && !L.delCalled) {
    // Set before the call, so that a proc which itself leads back here is not started again.
    L.delCalled = true;
    Value none = CallProcByName(kNullValue, 0x12, kPredefDel, MakeValue(0, kValWorld), nullptr, 0, nullptr, nullptr);
    ClearValue(&none);
    // A direct call has no timer running yet; this one brings the wait for the network and Finish
    // afterwards.
    if (!L.shutdownInProgress && L.shutdownTimer == -1) {
      L.shutdownInProgress = true;
      L.waitSteps = 0;
      TimerTable::Add(&L.shutdownTimer, 0, 0, kTimerRearmFromNow, OnShutdownTimer, nullptr);
    }
  }
  for (uint16_t i = 0, n = ClientSlotCount(); i < n; ++i) {
    Link* r = GetLink(i);
    if (!r) continue;
    if (r->state == kClientInWorld)
      KickClient(i, 0);
    else
      RemoveClient(i);
  }
  // Clients are let go one by one before their table is freed, and the world's data goes last.
  FreeClientTable();
  ClosePortAndLinks();
  ResetWorldState();
  ReportServerStatus();
  FreePath(&L.workDir);
  FreePath(&L.homeDir);
}

// Starts the close from a timer, so that the world is not torn down beneath the caller, such as
// AfterClientRemoved. A close already under way is left to continue.
void ScheduleShutdown() {
  Lifecycle& L = Life();
  if (L.shutdownTimer != -1) return;
  L.shutdownInProgress = true;
  L.waitSteps = 0;
  TimerTable::Add(&L.shutdownTimer, 0, 0, kTimerRearmFromNow, OnShutdownTimer, nullptr);
}

// Stored before the timer starts; a callback still waiting from an earlier call is replaced. If no
// timer could be started, the callback runs at once instead of being lost.
void CloseWorldThen(void (*done)(void*), void* data) {
  Lifecycle& L = Life();
  L.pendingDone = done;
  L.pendingData = data;
  ScheduleShutdown();
  if (L.shutdownTimer == -1 && done) {
    L.pendingDone = nullptr;
    done(data);
  }
}

void OnShutdownTimer(int id, void*) {
  Lifecycle& L = Life();
  if (id != L.shutdownTimer) {
    TimerTable::Remove(id);
    return;
  }
  if (!L.delCalled && L.worldPath) {
    // The proc may sleep, so it gets 30 seconds: if it has not ended by then, the timer fires
    // again, finds delCalled set and goes on without it. The interval is set before the call,
    // because a proc that ends at once removes the timer in ShutdownStep.
    TimerTable::SetInterval(L.shutdownTimer, 30, 0);
    L.delCalled = true;
    CallProcByName(kNullValue, 0x12, kPredefDel, MakeValue(0, kValWorld), nullptr, 0, ShutdownStep, nullptr);
  } else {
    ShutdownStep(kNullValue, nullptr);
  }
}

void ShutdownStep(Value result, void*) {
  ClearValue(&result);
  Lifecycle& L = Life();
  // Reached twice when the proc ends after the 30 seconds are over; the timer is gone by then and
  // the second call stops here.
  if (L.shutdownTimer == -1) return;
  RemoveTimer(&L.shutdownTimer);
  // A restart asked for in the meantime cancels the close: the world is not shut down, but the
  // waiting callback is still told.
  if (L.restartPending) {
    L.shutdownInProgress = false;
    if (void (*done)(void*) = L.pendingDone) {
      L.pendingDone = nullptr;
      done(L.pendingData);
    }
    return;
  }
  ShutdownWorld();
  if (NetworkBusy()) {
    L.waitSteps = 0;
    TimerTable::Add(&L.shutdownTimer, 1, 0, kTimerRearmFromNow, ShutdownWaitStep, nullptr);
    // The callback does not wait for the network; cleared here, it is not called a second time by
    // Finish.
    if (void (*done)(void*) = L.pendingDone) {
      L.pendingDone = nullptr;
      done(L.pendingData);
    }
  } else {
    Finish();
  }
}

void ShutdownWaitStep(int id, void*) {
  Lifecycle& L = Life();
  if (id != L.shutdownTimer) {
    TimerTable::Remove(id);
    return;
  }
  // Looks once a second and gives up on the 21st busy turn, so a hub that does not answer cannot
  // hold the server open.
  if (NetworkBusy() && ++L.waitSteps <= 20) return;
  Finish();
}

bool ServerRebooting() {
  if (InstalledSessionHooks) return InstalledSessionHooks->Rebooting();
  return Life().restartPending;
}

void RebootWorld(int reason) {
  // A number value carries the bits of a float: reason 1 is passed as 0x3F800000, not as the
  // integer 1.
  Value arg = MakeNumberValue(std::bit_cast<uint32_t>((float)reason));
  Value none = CallProcByName(kNullValue, 0x12, kPredefReboot, MakeValue(0, kValWorld), &arg, 1, nullptr, nullptr);
  ClearValue(&none);
}

// Runs the kPredefDel proc first and restarts when it has ended. If the proc was already called,
// only the mark is set, which ShutdownStep and Finish read.
void RestartWorld() {
  Lifecycle& L = Life();
  L.restartPending = true;
  if (L.delCalled) return;
  L.delCalled = true;
  // The restart frees the stored path, so the copy travels through OnRebootDelDone to
  // OnRestartTimer, which frees it.
  char* copy = L.worldPath ? strdup(L.worldPath) : nullptr;
  CallProcByName(kNullValue, 0x12, kPredefDel, MakeValue(0, kValWorld), nullptr, 0, OnRebootDelDone, copy);
}

namespace {

// Goes through a timer, so that the old world is not freed while its proc is still returning. If a
// restart is already waiting, the second copy of the path is dropped.
void OnRebootDelDone(Value result, void* data) {
  ClearValue(&result);
  Lifecycle& L = Life();
  if (L.restartTimer == -1)
    TimerTable::Add(&L.restartTimer, 0, 0, kTimerOneShot, OnRestartTimer, data);
  else
    free(data);
}

void OnRestartTimer(int id, void* data) {
  Lifecycle& L = Life();
  char* path = static_cast<char*>(data);
  if (id == L.restartTimer) {
    // A one-shot timer is over once it fires; clearing the id allows the next restart.
    L.restartTimer = -1;
    PlayerConnection(nullptr, 2);
    // The notice goes out before the old world is cleared, while the clients are still linked to
    // it.
    SendRebootNotice();
    StartWorld(path, nullptr);
    // The port stayed open through the restart, so the new world hears of it here, with the number
    // passed as float bits.
    if (GetServerPort()) {
      Value port = MakeNumberValue(std::bit_cast<uint32_t>((float)GetServerPort()));
      Value none = CallProcByName(kNullValue, 0x12, kPredefOpenPort, MakeValue(0, kValWorld), &port, 1, nullptr, nullptr);
      ClearValue(&none);
      RestartClientLinks();
    }
  }
  free(path);
}

}  // namespace
