// The client tick and its clock, the start, reset and shutdown of the engine, the output helpers
// and the console prompt, and the tick lag, network delay and ping. The engine has no loop of its
// own: it runs in the socket loop, and the tick is one repeating timer of the timer table.
#pragma once

#include <cstdint>

class NetMsg;

// ---- the clock (tenths of a second are the animation unit) ----
extern uint32_t ClientTickCount;    // ticks run
extern double ClientTimeMs;         // grows by the tick lag every tick
extern float ClientAnimClock;       // ClientTimeMs / 100
extern int ClientTickTimerId;       // -1 until armed
extern int ClientShutdownTimerId;   // -1 when not armed
extern uint8_t ClientShutdownCounter;
extern uint8_t ClientBannerShown;

// The tick lag as the server set it (message 55).
struct ClientTickLagInfo {
  uint32_t lag_ms;            // 100 at load
  uint32_t lag_us;            // the minimum interval between two commands
  uint32_t tick_us;           // the tick period: lag_us capped at 100000
  uint16_t ticks_per_100ms;   // at least 1
};
extern ClientTickLagInfo ClientTickLag;
// The tick timer's period: tick_us, but never below 1000 us (a lag of 0 must not spin the loop).
uint32_t ClientTickPeriodUs();

// The network delay estimator.
struct ClientNetDelayInfo {
  uint16_t delay, counter;
  uint8_t waiting;
  uint16_t step, backoff;
};
extern ClientNetDelayInfo ClientNetDelay;

// ---- lifecycle ----
void ClientTick();
void ClientStartWorld();
void ClientResetWorld();
void ClientClearWorldTables();
void ClientFinalCleanup();
void ClientBeginShutdown();
void ClientShutdownPoll();
// For tests: something more the shutdown waits for while it answers true.
extern bool (*ClientShutdownBusyHook)();
// Whether at least that many microseconds remain of the current tick's period.
bool ClientTickBudgetLeft(uint32_t microseconds);

// ---- output helpers: the format is always the caller's literal ----
void ClientPrintStatus(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ClientPrintWorld(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ClientPrintError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ClientPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The welcome banner, once per process.
void ClientStart();

// ---- console prompt ----
void ConsoleShowPrompt(bool force);
void ConsoleRefreshPrompt();
void SetConsoleStateNoContext(uint8_t state, uint8_t noContext);
uint8_t ConsoleStateEchoes();
const char* ConsoleContextShown();
const char* ConsoleContextInline();

// ---- tick lag, delay, ping ----
void ClientSetNetworkDelay(uint16_t ticks);
void ClientSendPing();
void ClientCountMapUpdate();
void ClientMsgTickLag(NetMsg* msg);     // 55
void ClientMsgDelayEcho(NetMsg* msg);   // 22
void ClientMsgPing(NetMsg* msg);        // 143
void ClientMsgPingReply(NetMsg* msg);   // 144

// For tests: every global of the engine back to its load value (the world reset first).
void ClientEngineReset();
