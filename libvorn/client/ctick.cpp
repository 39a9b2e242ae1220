// The client tick and clock, the start sequence, the reset of the client's copy of the world, the
// final clean-up, the orderly shutdown, the output helpers, the console prompt, and the tick lag,
// network delay estimator and ping.
#include "libvorn/client/ctick.h"
#include "libvorn/client/cmdparser.h"
#include "libvorn/client/ccommand.h"
#include "libvorn/client/creport.h"
#include "libvorn/client/cresource.h"
#include "libvorn/client/cweb.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/csend.h"
#include "libvorn/client/frontend.h"
#include "libvorn/client/hostedworld.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/utils/arena.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/streditor.h"
#include "libvorn/utils/timelib.h"
#include "libvorn/utils/timepair.h"
#include "libvorn/utils/version.h"

// Runs the client's periodic tick and keeps the clock, world lifecycle, shutdown, prompt and delay
// estimate. ClientStartWorld resets the world and arms one timer; each firing calls ClientTick,
// which works in a fixed order, advances the clock by the server's lag and sets the interval for
// the next firing. ClientResetWorld empties per-world state and also cancels a shutdown in
// progress. Shutdown goes from ClientBeginShutdown to repeated polls and back into
// ClientBeginShutdown, with ClientShutdownCounter telling the two calls apart. Message handlers
// change ClientTickLag and ClientNetDelay, which later ticks and map updates read.
uint32_t ClientTickCount = 0;
double ClientTimeMs = 0;
float ClientAnimClock = 0;
int ClientTickTimerId = -1;
int ClientShutdownTimerId = -1;
// 0 means no shutdown is running; ClientBeginShutdown sets 1 and each poll that finds work pending
// adds 1. Past 20 the wait is given up.
uint8_t ClientShutdownCounter = 0;
uint8_t ClientBannerShown = 0;
bool (*ClientShutdownBusyHook)() = nullptr;
ClientTickLagInfo ClientTickLag = {100, 100000, 100000, 1};
ClientNetDelayInfo ClientNetDelay = {0, 0, 0, 0, 0};

namespace {

const char kTickPath[] = "../libvorn/client/ctick.cpp";

TimeVal32 tickStart = {0, 0};
int64_t tickBudget = 100000;   // microseconds left of the current tick
char* lastPrompt = nullptr;    // the last prompt handed to the front end

void TickTimer(int, void*) { ClientTick(); }
void ShutdownTimer(int, void*) { ClientShutdownPoll(); }

void Mark(int mode, int line) {
  if (TraceEnabled) TraceMark(mode, kTickPath, line);
}

// Formats into a buffer and hands the text to one front-end operation.
template <class Send>
void PrintThrough(Send send, const char* format, va_list args) {
  StringEditor text;
  text.FormatV(format, args);
  const char* t = text.Terminate();
  send(t ? t : "");
}

}  // namespace

// Never deleted, so it stays usable while static objects are destroyed at exit. ClientResetWorld
// clears it, so text kept here must not be used past a world reset.
Arena& ClientStringArena() {
  static Arena* arena = new Arena;
  return *arena;
}

uint32_t ClientTickPeriodUs() { return ClientTickLag.tick_us < 1000 ? 1000 : ClientTickLag.tick_us; }

// ---- the tick ----

void ClientTick() {
  tickStart = CurrentTimeval();
  tickBudget = ClientTickPeriodUs();
  Mark(1, __LINE__);
  if (VornClient* fe = CurrentFrontEnd()) fe->FlushSockets_CIO();
  ClientAnimateTick();
  if (ClientMapGeometryChanged) ClientUpdateViewGeometry();
  if (ClientRedrawFlag) {
    ClientRedrawFlag = 0;
    if (VornClient* fe = CurrentFrontEnd()) fe->RedrawMap_CIO();
  }
  AdvanceMovingEffects();
  ClientRefreshTick();
  ClientCheckFarAtoms();
  ClientTimeMs += (double)ClientTickLag.lag_ms;
  ClientAnimClock = (float)(ClientTimeMs / 100.0);
  uint32_t taken = ClientTickCount++;
  // The count before the increment is tested, so the sweep runs on the first tick and then every
  // 1024 ticks.
  if ((taken & 0x3FF) == 0) {
    Mark(0, __LINE__);
    ClientSweepUnused();
  }
  if (VornClient* fe = CurrentFrontEnd()) fe->TickDone_CIO();
  // The timer learns of a changed lag here, so a new period holds from the next firing.
  if (ClientTickTimerId != -1) {
    uint32_t period = ClientTickPeriodUs();
    TimerTable::SetInterval(ClientTickTimerId, (int)(period / 1000000), (int)(period % 1000000));
  }
  Mark(0, __LINE__);
}

bool ClientTickBudgetLeft(uint32_t microseconds) {
  // The budget is the last measurement and shrinks as the tick goes on, so a request above it
  // fails without reading the clock.
  if (tickBudget < (int64_t)microseconds) return false;
  TimeVal32 now = CurrentTimeval();
  int64_t elapsed = ((int64_t)now.sec - tickStart.sec) * 1000000 + (now.usec - tickStart.usec);
  tickBudget = (int64_t)ClientTickPeriodUs() - elapsed;
  return tickBudget >= (int64_t)microseconds;
}

// ---- start, reset, clean-up ----

void ClientStartWorld() {
  ClientResetWorld();
  ApplyStoredClientOptions();
  ClientResetResourceLists();
  FrontEndNewWorld();
  ClientOpenResourceCache();
  ClientStart();
  // The timer outlives a world, so a second start must not add another.
  if (ClientTickTimerId == -1) {
    uint32_t period = ClientTickPeriodUs();
    TimerTable::Add(&ClientTickTimerId, (int)(period / 1000000), (int)(period % 1000000), kTimerPeriodic, TickTimer,
                    nullptr);
  }
}

void ClientResetWorld() {
  // A zero counter makes ClientShutdownPoll return at once: resetting the world calls off a
  // shutdown.
  ClientShutdownCounter = 0;
  if (ClientShutdownTimerId != -1) {
    TimerTable::Remove(ClientShutdownTimerId);
    ClientShutdownTimerId = -1;
  }
  ClientLinkAbortTransfers();
  DropPendingCmdParser();
  ClientClearWorldTables();
  ClientClearTables();
  ClientKeyListClear();
  ClientClearStatPanels();
  ClientIdLists[kIdListEyeMobs].Free();
  ClientIdLists[kIdListEyeObjs].Free();
  // The resource table, the required list and the count of lists: the next world's list starts
  // at index 0 and is announced again.
  ClientClearResources();
  // The web files the last world asked for are answered with nothing; the HTTP cache opens again
  // at its next use.
  CloseHttpCache();
  ClientStateReset(CurrentClientState);
  ClientScriptFree();
  FrontEndWorldCleared();
  ClientStringArena().Clear();
  ClientOutputHoldCount = 0;
}

void ClientClearWorldTables() {
  ClientResetDrawLists();
  ClientClearIdLists();
  ClientClearMapWindow();
  ClientResetMobGrid();
  ClientResetObjGrid();
  ClientResetMapState();
}

void ClientFinalCleanup() {
  ClientLinkDestroy();
  ClientResetWorld();
  ConsoleShutdown();
  ClientFreeCommandBuffer();
  ClientKeyStoreReset();
  ClientCloseResourceCache();
  if (CurrentClientState) CurrentClientState->crcMap.Clear();
  if (ClientTickTimerId != -1) TimerTable::Remove(ClientTickTimerId);
}

// ---- orderly shutdown ----

void ClientBeginShutdown() {
  Mark(0, __LINE__);
  // The second call, normally from ClientShutdownPoll once the wait is over, ends here and passes
  // the shutdown to the front end. A caller that asks again during the wait gets the same, without
  // waiting further.
  if (ClientShutdownCounter != 0) {
    Mark(0, __LINE__);
    if (VornClient* fe = CurrentFrontEnd()) fe->SetShutdownClient(1);
    Mark(0, __LINE__);
    return;
  }
  // Set before the first poll, which does nothing while the counter is 0.
  ClientShutdownCounter = 1;
  if (ClientLinkIsUp()) ClientLinkRequestClose();
  HubLinkGoOffline();
  if (HostsWorldServer()) ShutDownHostedWorld();
  TimerTable::Add(&ClientShutdownTimerId, 1, 0, kTimerPeriodic, ShutdownTimer, nullptr);
  // Polled at once as well, so with nothing pending the shutdown ends here instead of a second
  // later.
  ClientShutdownPoll();
  Mark(0, __LINE__);
}

void ClientShutdownPoll() {
  Mark(0, __LINE__);
  if (ClientShutdownCounter == 0) return;
  bool busy = (ClientLinkExists() && ClientLinkIsUp()) || HubLinkBusy() || (HostsWorldServer() && !HostedWorldStopRequested()) ||
              (ClientShutdownBusyHook && ClientShutdownBusyHook());
  if (busy) {
    // The immediate poll raises the counter from 1 to 2, and the twentieth busy poll makes it 21.
    // With one poll per second, the wait is given up about 19 seconds after the start.
    ClientShutdownCounter++;
    if (ClientShutdownCounter <= 20) {
      Mark(0, __LINE__);
      HubLinkGoOffline();
      return;
    }
  }
  Mark(0, __LINE__);
  if (ClientShutdownTimerId != -1) TimerTable::Remove(ClientShutdownTimerId);
  ClientShutdownTimerId = -1;
  // Above 20 only when the wait ran out, so the queue is printed just for a shutdown that was cut
  // short.
  if (ClientShutdownCounter > 20) HubLinkPrintQueue();
  ClientKeyStoreClose();
  ClientBeginShutdown();
}

// ---- output helpers ----

void ClientPrintStatus(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintThrough([](const char* t) { FrontEndStatusText(t); }, format, args);
  va_end(args);
}

void ClientPrintWorld(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintThrough([](const char* t) { FrontEndShowWorldText(t, ""); }, format, args);
  va_end(args);
}

void ClientPrintError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintThrough([](const char* t) { FrontEndErrorText(t); }, format, args);
  va_end(args);
}

void ClientPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintThrough([](const char* t) { FrontEndOutputText(t, 0); }, format, args);
  va_end(args);
}

void ClientStart() {
  if (ClientBannerShown) return;
  ClientBannerShown = 1;
  ClientPrintStatus("Welcome QORVA! (%s Version %lu.%lu)\n", GetVersionText(), (unsigned long)GetVersionNumber(),
                    (unsigned long)GetBuildNumber());
}

// ---- console prompt ----

void SetConsoleStateNoContext(uint8_t state, uint8_t noContext) {
  if (state < kConsoleStateCount) ConsoleStateTable[state].noContext = noContext;
}

uint8_t ConsoleStateEchoes() { return ConsoleState < kConsoleStateCount ? ConsoleStateTable[ConsoleState].echo : 1; }

// This and ConsoleContextInline split one context by the noContext flag: with the flag set it is
// given here, otherwise there, never by both.
const char* ConsoleContextShown() {
  if (ConsoleState >= kConsoleStateCount || !ConsoleStateTable[ConsoleState].noContext) return nullptr;
  return ConsoleStateContext(ConsoleState);
}

const char* ConsoleContextInline() {
  if (ConsoleState >= kConsoleStateCount || ConsoleStateTable[ConsoleState].noContext) return nullptr;
  return ConsoleStateContext(ConsoleState);
}

void ConsoleShowPrompt(bool force) {
  uint8_t state = ConsoleState < kConsoleStateCount ? ConsoleState : 0;
  const char* prompt = ConsoleStateTable[state].name;
  const char* extra = nullptr;
  if (state == 3) {
    prompt = WorldPromptName();
    if (!prompt) return;
  } else if (state == 9) {
    prompt = HeadPromptMessage();
    extra = HeadPromptTitle();
    // An empty message lets the title take its place: message "" and title "Name" show "Name" with
    // no extra text.
    if (!prompt || !*prompt) {
      prompt = extra ? extra : "";
      extra = nullptr;
    }
    // Written to the table and not just passed on, so that ConsoleStateEchoes gives the same
    // answer.
    ConsoleStateTable[9].echo = HeadPromptEcho() ? 1 : 0;
  }
  StringEditor text;
  const char* context = ConsoleStateTable[state].noContext ? nullptr : ConsoleStateContext(state);
  if (context && *context) text.Format("%s [%s]", prompt ? prompt : "", context);
  else text.Append(prompt ? prompt : "");
  const char* shown = text.Terminate();
  if (!shown) shown = "";
  bool world = state == 3 || state == 10 || state == 13;
  // In these three states a refresh with unchanged text is dropped unless forced. Other states are
  // sent each time, but still update lastPrompt.
  if (!force && world && lastPrompt && strcmp(lastPrompt, shown) == 0) return;
  free(lastPrompt);
  lastPrompt = StrDup(shown);
  FrontEndShowPrompt(shown, extra, ConsoleStateTable[state].echo);
}

void ConsoleRefreshPrompt() { ConsoleShowPrompt(false); }

// ---- tick lag, network delay, ping ----

void ClientMsgTickLag(NetMsg* msg) {
  uint32_t cur = 0, lag = 0;
  msg->GetLong(lag, cur);
  // A lag of 0 counts as 1 ms: the quotient stays finite, the clock keeps moving and the tick
  // timer does not spin.
  if (lag == 0) lag = 1;
  ClientTickLag.lag_ms = lag;
  // Adding 0.5 rounds to nearest: a lag of 40 gives 2.5 + 0.5 = 3 ticks, and 250 gives 0.9, cut to
  // 0 and raised to 1 below.
  double quotient = 100.0 / (double)lag + 0.5;
  uint32_t ticks = quotient >= 65535.0 ? 65535 : (uint32_t)quotient;
  ClientTickLag.ticks_per_100ms = (uint16_t)(ticks ? ticks : 1);
  // Computed in 64 bits and capped: 5000000 ms would be 5000000000 us, more than a uint32_t holds.
  uint64_t us = (uint64_t)lag * 1000;
  ClientTickLag.lag_us = us > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)us;
  ClientTickLag.tick_us = ClientTickLag.lag_us < 100000 ? ClientTickLag.lag_us : 100000;
}

void ClientSetNetworkDelay(uint16_t ticks) {
  ClientNetDelay.delay = ticks;
  ClientSendNetworkDelay(ticks);
  ClientPrintStatus("Setting network delay to %hu.\n", (unsigned short)ticks);
}

void ClientCountMapUpdate() {
  // Counting goes on while a probe is out, so when the echo comes the counter holds how many map
  // updates arrived in between.
  ClientNetDelay.counter++;
  if (ClientNetDelay.waiting) return;
  // The counter's start sets the distance to the next probe: 0 means 1000 updates, 975 means 25
  // and 998 means 2.
  if (ClientNetDelay.counter == 1000) {
    ClientNetDelay.counter = 0;
    ClientSendDelayProbe();
    ClientNetDelay.waiting = 1;
  }
}

// Adjusts the delay by the updates counted between probe and echo: two or more raise it, one holds
// it, none lowers it. Each branch also picks the counter's new start, and so how soon the next
// probe goes out.
void ClientMsgDelayEcho(NetMsg*) {
  ClientNetDelayInfo& d = ClientNetDelay;
  uint16_t b = d.counter;
  // One fifth of the step, rounded, at least 1: a step of 10 gives 2, and a step of 2 gives 0.9,
  // hence 1.
  auto backoffOf = [](uint16_t step) {
    uint16_t v = (uint16_t)(step * 0.2 + 0.5);
    return (uint16_t)(v ? v : 1);
  };
  if (b >= 2) {
    // A tenth of the count, cut down: 25 updates give a step of 2, so the delay grows by 2 and the
    // next probe follows after 2 updates.
    d.step = (uint16_t)(b * 0.1);
    if (d.step == 0) {
      d.step = 1;
      d.backoff = 1;
    } else {
      d.backoff = backoffOf(d.step);
    }
    ClientSetNetworkDelay((uint16_t)(d.delay + d.step));
    d.counter = d.step < 2 ? 975 : 998;
  } else if (b == 1) {
    if (d.delay != 0) {
      d.backoff = backoffOf(d.step);
      d.counter = 975;
    } else {
      d.counter = 0;
    }
  } else {
    if (d.delay != 0) {
      // Capped so the unsigned subtraction cannot wrap below 0.
      if (d.backoff > d.delay) d.backoff = d.delay;
      ClientSetNetworkDelay((uint16_t)(d.delay - d.backoff));
      // The cut grows by about half with each quiet echo: from delay 10 and backoff 1 the delay
      // goes 9, 7, 4, 0 while backoff goes 2, 3, 5, and the cap makes the last cut 4.
      d.backoff = (uint16_t)(d.backoff + (uint16_t)(d.backoff * 0.5 + 0.5));
      d.counter = 998;
    } else {
      d.counter = 0;
    }
  }
  d.waiting = 0;
}

void ClientSendPing() {
  TimeVal32 now = CurrentTimeval();
  ClientSendPingAt((uint32_t)now.sec, (uint32_t)now.usec);
}

void ClientMsgPing(NetMsg* msg) {
  // The reply starts as a copy of the ping, so the sender can work out the time from its own
  // stamps.
  NetMsg reply(*msg);
  reply.type = kMsgPingReply;
  ClientSendMsg(&reply);
}

void ClientMsgPingReply(NetMsg* msg) {
  uint32_t cur = 0, sec = 0, usec = 0;
  msg->GetLong(sec, cur);
  msg->GetLong(usec, cur);
  TimeVal32 now = CurrentTimeval();
  // The microsecond part may be negative: 5.9 s to 6.1 s is 1 - 0.8 = 0.2.
  double took = ((double)(uint32_t)now.sec - (double)sec) + ((double)(uint32_t)now.usec - (double)usec) / 1e6;
  ClientPrintf("Round trip ping-pong took %.2g seconds.\n", took);
}

// ---- test reset ----

void ClientEngineReset() {
  ClientResetWorld();
  ClientCloseResourceCache();
  ClientDispatchReset();
  ClientWorldStateReleaseArrays();
  ClientMapInfoDefaults(&ClientMap, true);
  ClientTextRegistryClear();
  if (ClientTickTimerId != -1) TimerTable::Remove(ClientTickTimerId);
  ClientTickTimerId = -1;
  ClientTickCount = 0;
  ClientTimeMs = 0;
  ClientAnimClock = 0;
  ClientBannerShown = 0;
  ClientTickLag = {100, 100000, 100000, 1};
  ClientNetDelay = {0, 0, 0, 0, 0};
  tickBudget = 100000;
  // Without this, a refresh with the same text as before the reset could be dropped.
  free(lastPrompt);
  lastPrompt = nullptr;
  ClientMapGeometryChanged = 0;
  ClientMapEngineReset();
  ClientFlagsLastSent = 0;
  ClientFarAtomCountdown = 0;
  ClientCommandQueueReset();
}
