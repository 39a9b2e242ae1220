// The client tick, start, reset and shutdown, the output helpers and the prompt, and the tick
// lag, network delay estimator and ping.
#include "libvorn/client/ctick.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/timelib.h"
#include "tests/testlib/headless_frontend.h"
#include "tests/testlib/qorvahome.h"

namespace {

using vorntest::HeadlessFrontEnd;

// Filled through ClientSendCapture and emptied in SetUp, so a test sees only the messages its own
// steps sent. It lives at file scope because Capture is a plain function with no fixture to reach
// into.
std::vector<NetMsg> sent;
void Capture(NetMsg* msg) { sent.push_back(*msg); }

// The client keeps its tick, timers, prompt and hooks in globals, so the fixture's main work is to
// put them back after each test. Tests drive the client by calling it directly and read the
// results from the front end's call log, from sent and from the globals.
class ClientTickTest : public ::testing::Test {
protected:
  void SetUp() override {
    sent.clear();
    ClientSendCapture = Capture;
    fe = new HeadlessFrontEnd;
  }
  // ClientSendCapture, the busy hook, ConsoleState and the timer table outlive the fixture object.
  // One left set would carry over into the next test, for example a busy hook that holds up a
  // shutdown expected to finish at once.
  void TearDown() override {
    delete fe;
    ClientEngineReset();
    ClientSendCapture = nullptr;
    ClientShutdownBusyHook = nullptr;
    ConsoleState = 0;
    TimerTable::ResetForTests();
    ResetDebugIOState();
  }
  // Plays the server: message 55 carries the tick lag in milliseconds and goes through the normal
  // dispatcher. The lag fields change at once, while the timer's period is checked only after a
  // tick.
  void Lag(uint32_t ms) {
    NetMsg msg(55);
    msg.PutLong(ms);
    ClientMessageDispatch(&msg);
  }
  HeadlessFrontEnd* fe = nullptr;
};

TEST_F(ClientTickTest, TickFlushesFirstAndEndsWithTickDone) {
  ClientAddRefreshFlags(0x04);   // sets the redraw flag
  ClientTick();
  std::vector<std::string> ops = fe->Ops();
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ("FlushSockets", ops.front());
  EXPECT_EQ("TickDone", ops.back());
  EXPECT_EQ(1, fe->Count("RedrawMap"));
  EXPECT_EQ(0, ClientRedrawFlag);
  // Clearing the log here makes the next comparison cover the second tick alone. With no flag set
  // again, only the two outer calls may remain.
  fe->ClearCalls();
  ClientTick();
  EXPECT_EQ((std::vector<std::string>{"FlushSockets", "TickDone"}), fe->Ops()) << "redraw only when marked";
  EXPECT_EQ(2u, ClientTickCount);
  // Two ticks at the default lag of 100 ms give 200 ms, while the animation clock moves by 1.0 for
  // each of them.
  EXPECT_DOUBLE_EQ(200.0, ClientTimeMs);
  EXPECT_FLOAT_EQ(2.0f, ClientAnimClock);
}

TEST_F(ClientTickTest, FirstTickRunsTheSweepMarkedInTheTrace) {
  // The temporary home must exist before InitSystemDirs, since the trace file is then read back
  // from below its path.
  vorntest::QorvaHome home;
  ASSERT_TRUE(InitSystemDirs());
  TraceEnabled = 1;
  // Counts the places where the trace file names client/ctick. The search restarts one character
  // after each hit, so it moves forward and ends at npos.
  auto marks = [&] {
    std::string log = vorntest::ReadFile(home.home.path() + "/.qorva/cfg/trace.txt");
    int n = 0;
    for (size_t at = log.find("client/ctick"); at != std::string::npos; at = log.find("client/ctick", at + 1)) n++;
    return n;
  };
  ClientTick();
  int first = marks();
  ClientTick();
  // If the log were appended to, the second count would be 3 + 2 = 5; a count of 2 shows that the
  // second tick replaced the first one's marks.
  int second = marks();
  TraceEnabled = 0;
  ResetDebugIOState();
  EXPECT_EQ(3, first) << "the tick's marks and the sweep's";
  EXPECT_EQ(2, second) << "the log keeps the latest tick only, without a sweep";
}

TEST_F(ClientTickTest, TickLagSetsThePeriodFromTheNextTick) {
  ClientStartWorld();
  ASSERT_NE(-1, ClientTickTimerId);
  // Reads the interval straight from the timer entry, so it may be called only while the tick
  // timer is armed; the assertion above makes sure of that.
  auto period = [] { return TimerTable::Entry(ClientTickTimerId)->interval.usec; };
  EXPECT_EQ(100000, period());
  // The columns follow from the lag: 50 ms gives 100 / 50 = 2 ticks per tenth of a second, 50000
  // us and 50 ms of growth. Above 100 ms the timer period stays at 100000 us and the tick count at
  // 1, yet the client time still grows by the full lag, 200 or 300 ms for each tick.
  struct Case {
    uint32_t lag;
    int period;
    uint16_t perTenth;
    uint32_t lagUs;
    double growth;
  } cases[] = {
      {50, 50000, 2, 50000, 50}, {200, 100000, 1, 200000, 200}, {25, 25000, 4, 25000, 25},
      {300, 100000, 1, 300000, 300}, {0, 1000, 100, 1000, 1},   // 0 counts as 1 ms
  };
  for (const Case& c : cases) {
    Lag(c.lag);
    EXPECT_EQ(c.perTenth, ClientTickLag.ticks_per_100ms) << c.lag;
    EXPECT_EQ(c.lagUs, ClientTickLag.lag_us) << c.lag;
    // Taken after the lag message and just before the tick, so the difference is the growth of
    // this one tick.
    double before = ClientTimeMs;
    ClientTick();
    EXPECT_EQ(c.period, period()) << c.lag;
    EXPECT_DOUBLE_EQ(c.growth, ClientTimeMs - before) << c.lag;
  }
}

TEST_F(ClientTickTest, StartPrintsTheBannerOnceAndArmsTheTick) {
  ClientStartWorld();
  std::vector<std::string> status = fe->Texts("StatusText");
  ASSERT_EQ(1u, status.size());
  // rfind with position 0 matches only at the very start, which makes this a prefix test; whatever
  // follows "493." in the banner is left open.
  EXPECT_EQ(0u, status[0].rfind("Welcome QORVA! (4.0 Public Version 493.", 0)) << status[0];
  EXPECT_EQ((std::vector<std::string>{"WorldCleared", "NewWorld", "StatusText"}),
            fe->Ops({"WorldCleared", "NewWorld", "StatusText"}));
  // The id is kept in a local because the entry has to be looked up by the old number after the
  // cleanup.
  int timer = ClientTickTimerId;
  // Both start calls are repeated on a running client. Neither may print a second banner or arm a
  // second timer, which would make the client tick twice as often.
  ClientStart();
  ClientStartWorld();
  EXPECT_EQ(1u, fe->Texts("StatusText").size()) << "the banner comes once";
  EXPECT_EQ(timer, ClientTickTimerId) << "one tick timer";
  ClientFinalCleanup();
  EXPECT_EQ(nullptr, TimerTable::Entry(timer));
}

TEST_F(ClientTickTest, ShutdownWithNothingBusyFinishesAtOnce) {
  ClientBeginShutdown();
  EXPECT_EQ(1, fe->Count("ShutdownRequested"));
  EXPECT_EQ(1, fe->IsShuttingDown());
  // With no busy hook set the whole shutdown runs inside the one call, so the poll timer is
  // already gone when it returns.
  EXPECT_EQ(-1, ClientShutdownTimerId) << "armed and removed again";
  ClientBeginShutdown();
  EXPECT_EQ(1, fe->Count("ShutdownRequested")) << "the flag is set already";
}

TEST_F(ClientTickTest, ShutdownWaitsWhileBusyAtMostTwentyPolls) {
  // Static, so that the lambda can read it without a capture.
  static int busy;
  busy = 1;
  ClientShutdownBusyHook = [] { return busy != 0; };
  ClientBeginShutdown();
  // The counter already stands at 2 when the first call returns. Eighteen polls bring it to 20
  // with the timer still armed, and the next one passes the limit and finishes although the hook
  // still reports busy.
  EXPECT_EQ(2, ClientShutdownCounter);
  ASSERT_NE(-1, ClientShutdownTimerId);
  EXPECT_EQ(0, fe->Count("ShutdownRequested"));
  // The second request reaches the front end at once but does not end the wait: the timer stays
  // armed and the polls below go on counting.
  ClientBeginShutdown();
  EXPECT_EQ(1, fe->Count("ShutdownRequested")) << "a second request while waiting sets the flag at once";
  for (int i = 0; i < 18; i++) ClientShutdownPoll();
  EXPECT_EQ(20, ClientShutdownCounter);
  EXPECT_NE(-1, ClientShutdownTimerId);
  ClientShutdownPoll();
  EXPECT_EQ(-1, ClientShutdownTimerId) << "the counter passed 20: done anyway";
  EXPECT_EQ(1, fe->IsShuttingDown());
}

TEST_F(ClientTickTest, ResetCancelsAPendingShutdown) {
  ClientShutdownBusyHook = [] { return true; };
  ClientBeginShutdown();
  int timer = ClientShutdownTimerId;
  ASSERT_NE(-1, timer);
  // The hook still reports busy here, so it is the reset that ends the wait. It must free the
  // timer entry as well as the id, or a later poll could still close the front end.
  ClientResetWorld();
  EXPECT_EQ(0, ClientShutdownCounter);
  EXPECT_EQ(-1, ClientShutdownTimerId);
  EXPECT_EQ(nullptr, TimerTable::Entry(timer));
  ClientShutdownPoll();
  EXPECT_EQ(0, fe->Count("ShutdownRequested")) << "a poll after the reset does nothing";
}

TEST_F(ClientTickTest, OutputHelpersUseTheirChannelsAndFormatsOfTheCaller) {
  // The argument itself contains %d, which has to come out unchanged. A second formatting pass
  // over the finished text would read an argument that was not passed.
  ClientPrintStatus("%s\n", "status %d");
  ClientPrintWorld("w%d", 1);
  ClientPrintError("e");
  ClientPrintf("o %u", 7u);
  EXPECT_EQ((std::vector<std::string>{"status %d\n"}), fe->Texts("StatusText"));
  EXPECT_EQ((std::vector<std::string>{"w1", ""}), fe->Last("ShowWorldText"));
  EXPECT_EQ((std::vector<std::string>{"e"}), fe->Texts("ErrorText"));
  EXPECT_EQ((std::vector<std::string>{"o 7", "0"}), fe->Last("OutputText"));
}

TEST_F(ClientTickTest, PromptStatesAndRefreshes) {
  struct Case {
    uint8_t state;
    bool force;
    int calls;   // ShowPrompt calls after two showings
    std::string prompt;
  } cases[] = {
      {1, false, 2, "URL"},        // outside world states every refresh shows
      {10, false, 1, "telnet"},    // a world state skips an unchanged prompt
      {10, true, 2, "telnet"},     // unless forced
      {3, false, 0, ""},           // no world prompt name yet: nothing
  };
  for (const Case& c : cases) {
    // Each case starts from a reset client and an emptied log, so the count is of its own two
    // showings.
    ClientEngineReset();
    fe->ClearCalls();
    ConsoleState = c.state;
    ConsoleShowPrompt(c.force);
    ConsoleShowPrompt(c.force);
    EXPECT_EQ(c.calls, fe->Count("ShowPrompt")) << (int)c.state;
    if (c.calls) {
      EXPECT_EQ(c.prompt, fe->Last("ShowPrompt")[0]) << (int)c.state;
      EXPECT_EQ("(null)", fe->Last("ShowPrompt")[1]);
    }
  }
  ConsoleState = 2;
  ConsoleRefreshPrompt();
  EXPECT_EQ((std::vector<std::string>{"Password", "(null)", "0"}), fe->Last("ShowPrompt")) << "hidden input";
  ConsoleState = 9;   // a server prompt without a message shows its title
  ConsoleRefreshPrompt();
  EXPECT_EQ("(null)", fe->Last("ShowPrompt")[1]);
}

TEST_F(ClientTickTest, NetworkDelayEstimator) {
  // Plays one round of the estimator: some map updates arrive while the client waits, then the
  // echo. Only the number of updates before the echo matters, so the message can be null.
  auto echoAfter = [&](int updates) {
    for (int i = 0; i < updates; i++) ClientCountMapUpdate();
    ClientMsgDelayEcho(nullptr);
  };
  // The probe, message 22, goes out on the 1000th update and not before; sending it sets the
  // counter back to 0 and starts the wait.
  for (int i = 0; i < 999; i++) ClientCountMapUpdate();
  EXPECT_TRUE(sent.empty());
  ClientCountMapUpdate();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(22, sent[0].type);
  EXPECT_EQ(0u, ClientNetDelay.counter);
  EXPECT_EQ(1, ClientNetDelay.waiting);
  // With no updates before the echo the delay shrinks by the backoff, which then grows by one:
  // delay 5 with backoff 1 gives 4 and 2, then 4 with 2 gives 2 and 3. For delay 1 with backoff 3
  // the cap makes the backoff 1, so the delay ends at 0 and the backoff at 2. A counter of 998
  // leaves two updates until the next probe, 975 leaves 25.
  struct Case {
    uint16_t delay, backoff;
    int updates;
    uint16_t newDelay, newBackoff, counter;
  } cases[] = {
      {3, 0, 15, 4, 1, 975},   // step 1
      {0, 0, 40, 4, 1, 998},   // step 4, backoff 0.8 + 0.5 truncated
      {5, 1, 0, 4, 2, 998},
      {4, 2, 0, 2, 3, 998},
      {1, 3, 0, 0, 2, 998},    // the backoff is capped at the delay first
      {0, 1, 0, 0, 1, 0},
      {0, 1, 1, 0, 1, 0},
  };
  for (const Case& c : cases) {
    // Puts the estimator straight into the waiting state, so that an echo is accepted without 1000
    // updates first.
    ClientNetDelay = {c.delay, 0, 1, 0, c.backoff};
    sent.clear();
    echoAfter(c.updates);
    EXPECT_EQ(c.newDelay, ClientNetDelay.delay) << c.updates << " " << c.delay;
    EXPECT_EQ(c.newBackoff, ClientNetDelay.backoff) << c.updates << " " << c.delay;
    EXPECT_EQ(c.counter, ClientNetDelay.counter) << c.updates << " " << c.delay;
    EXPECT_EQ(0, ClientNetDelay.waiting);
    // The server hears of the delay, in message 23, only when it changed; the last two cases stay
    // at 0 and send nothing.
    EXPECT_EQ(c.newDelay != c.delay ? 1u : 0u, sent.size());
    if (!sent.empty()) {
      EXPECT_EQ(23, sent[0].type);
      uint32_t cur = 0;
      uint16_t v = 0;
      sent[0].GetShort(v, cur);
      EXPECT_EQ(c.newDelay, v);
    }
  }
  EXPECT_EQ("Setting network delay to 0.\n", fe->Texts("StatusText").back());
}

TEST_F(ClientTickTest, PingIsEchoedAndTheAnswerTimed) {
  NetMsg ping(143);
  ping.PutLong(11);
  ping.PutLong(22);
  ClientMessageDispatch(&ping);
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(144, sent[0].type);
  ASSERT_EQ(8u, sent[0].length);
  // The answer must carry both numbers back byte for byte, since the side that sent the ping works
  // out the time from its own values.
  EXPECT_EQ(0, memcmp(ping.body, sent[0].body, 8));
  sent.clear();
  ClientSendPing();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(143, sent[0].type);
  // Turning the captured ping into a 144 with the same body plays the other side's answer, so the
  // client times its own ping.
  sent[0].type = 144;
  ClientMessageDispatch(&sent[0]);
  std::string out = fe->Texts("OutputText").back();
  EXPECT_EQ(0u, out.rfind("Round trip ping-pong took ", 0)) << out;
}

TEST_F(ClientTickTest, TickBudgetCountsFromTheTickStart) {
  ClientTick();
  EXPECT_TRUE(ClientTickBudgetLeft(0));
  // The budget is in microseconds: 200000 is more than the default period of 100000, so it fails
  // however quickly the test runs.
  EXPECT_FALSE(ClientTickBudgetLeft(200000)) << "more than a whole period";
  EXPECT_TRUE(ClientTickBudgetLeft(10));
  Lag(0);   // a 1 ms period: the tick's start lies behind more of it
  // The new period takes effect in a tick, so one has to run before the budget is asked again.
  // 5000 us then exceeds the 1000 us period.
  ClientTick();
  EXPECT_FALSE(ClientTickBudgetLeft(5000));
}

}  // namespace
