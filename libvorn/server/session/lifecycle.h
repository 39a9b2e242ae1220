// Starting, ticking, restarting and shutting down the world the server hosts: the option parser,
// the safety decision, the world's load, the server tick with its CPU measurement and the
// throttling of client updates, and the staged shutdown (the world's Del gets a grace period,
// the connections close, and the program stops once the network is quiet or a bounded wait ran
// out). Everything runs from the socket loop; the timers are entries of the TimerTable.
#pragma once

#include <cstdint>
#include <string>

#include "libvorn/server/session/vornserver.h"
#include "libvorn/server/world/rangeset.h"
#include "libvorn/utils/value.h"

struct Lifecycle {
  ServerSafetyLevel safety = kSafetyUndecided;
  bool once = false, quiet = false, bannerShown = false, cgi = false, noLogDates = false;
  bool loading = false, restartPending = false, delCalled = false, shutdownInProgress = false;
  bool worldRan = false;            // a world started in this run (a stop is then a clean end)
  uint32_t visibilityPreset = 0;    // 0, 0x2000 invisible or 0x80000 private
  double speed = 1.0;
  RangeSet ports;
  bool hasParams = false;
  std::string params;
  bool hasChannel = false;          // -channel, kept for every start of the world
  std::string channel;
  char* worldPath = nullptr;        // malloc'ed; null when no world is loaded
  char* workDir = nullptr;
  char* homeDir = nullptr;
  uint32_t randomNumber = 0;
  int tickTimer = -1, shutdownTimer = -1, restartTimer = -1;
  uint32_t ticksSinceStart = 0;
  double elapsedMs = 0, elapsedSeconds = 0;
  int waitSteps = 0;
  uint8_t tickRing[16] = {}, updateRing[16] = {};
  uint16_t tickSum = 0, updateSum = 0;
  uint8_t tickIndex = 0, updateIndex = 0;
  uint8_t cpu = 0, updateAverage = 0;
  uint16_t skip = 0;
  void (*pendingDone)(void*) = nullptr;
  void* pendingData = nullptr;
};
Lifecycle& Life();
// Tests: the whole state back to its start (timers removed, the port set emptied).
void ResetLifecycle();

// Parses and applies the options (the trusted range is [firstTrusted, trustedEnd)) and starts
// the world; an invalid option, a refused directory or a port that cannot open stop the server.
void ParseServerOptions(const char* worldPath, const char* portText, const char* const* options, int count,
                        int firstTrusted, int trustedEnd, const char* packedText);
// Whether options[*index] begins with name (any case): then *value is the next option (index
// advanced) or "" when the option ends there, or the rest after one blank.
bool MatchOptionValue(const char* name, const char** value, const char* const* options, int count, int* index);
bool AddPortRanges(const char* text);
void ApplySafetyMode(const char* worldPath);
ServerSafetyLevel GetSafetyLevel();
const char* GetWorldPath();
void PrintBanner();

void StartWorld(const char* worldPath, const char* packedText);
void ShutdownWorld();
void ScheduleShutdown();
void CloseWorldThen(void (*done)(void*), void* data);
void RebootWorld(int reason);
void RestartWorld();
bool IsWorldRunning();

// The tick timer's callback, and its arming: a negative ticks value cancels, else the period
// is set from the tick lag and the speed factor.
void ServerTick(int id, void* data);
void ScheduleTick(int ticks);
void EnsureTickRunning();
// The re-check's value: -1 when the tick is not wanted (no world; sleep_offline without players;
// no players and nothing scheduled), 1 with players (their updates go every tick), else the
// ticks until the next scheduled run (NextScheduledTicks).
int TicksUntilNextWork();
void RestartTickTimer();
// After a client record went: the -once and CGI rules, else the tick re-check; then, once no
// client is left (outside CGI mode), the compaction of the dynamic resource cache when resources
// joined its list since the last one.
void AfterClientRemoved();

// The timer period in microseconds, from the world's tick lag (WorldTickLagMs, worldcontext.h).
uint32_t TickPeriodMicros();
// One cost sample: the share of the tick lag (percent) that cpuClocks of the CPU clock took,
// at most 255.
uint8_t TickCost(uint64_t cpuClocks, uint32_t tickLagMs);
// Adds a sample to a 16-entry ring with its running sum; the ring's average.
uint8_t AddCostSample(uint8_t* ring, uint16_t* sum, uint8_t* index, uint8_t sample);
// The client-update skip count after an update whose average cost is updateAverage.
uint16_t UpdateSkipCount(uint8_t cpu, uint8_t updateAverage, uint32_t tickLagMs);

// The staged shutdown's timer callbacks, callable by tests.
void OnShutdownTimer(int id, void* data);
void ShutdownStep(Value result, void* data);
void ShutdownWaitStep(int id, void* data);
