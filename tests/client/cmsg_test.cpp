// The message dispatcher: output held back and replayed in arrival order, re-entry, unknown
// types, the state report's occasions and the refresh countdown.
#include "libvorn/client/cmsg.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "libvorn/client/client_services.h"
#include "libvorn/client/ctick.h"
#include "libvorn/net/netmsg.h"
#include "tests/testlib/headless_frontend.h"
#include "tests/testlib/servermsgwriter.h"

namespace {

using vorntest::HeadlessFrontEnd;
using vorntest::ServerMsgWriter;

// Types in the order their handlers ran, which can differ from the order they were sent.
std::vector<uint16_t> handled;
// Lets a test act from inside the dispatcher, for example to send another message or to hold
// output again.
std::function<void(NetMsg*)> onHandled;
void Handled(NetMsg* msg) {
  // Recorded before the callback runs, so a message handled within it would be listed after this
  // one.
  handled.push_back(msg->type);
  if (onHandled) onHandled(msg);
}

class DispatchTest : public ::testing::Test {
protected:
  void SetUp() override {
    handled.clear();
    onHandled = nullptr;
    ClientHandledHook = Handled;
    fe = new HeadlessFrontEnd;
  }
  void TearDown() override {
    delete fe;
    ClientHandledHook = nullptr;
    // A test's callback may refer to locals of a body that has already ended, so it is dropped
    // before the engine is reset.
    onHandled = nullptr;
    ClientEngineReset();
    ConsoleState = 0;
    ResetDebugIOState();
  }
  void Send(NetMsg& m) { ClientMessageDispatch(&m); }
  HeadlessFrontEnd* fe = nullptr;
  ServerMsgWriter w;
};

TEST_F(DispatchTest, HeldOutputWaitsAndRunsBeforeTheNextMessage) {
  fe->delayOutput = true;
  Send(w.TargetText(3, "hello"));
  EXPECT_EQ(1u, ClientDeferredCount());
  // Type 7 overtakes the waiting text (176): only output is held back, not map updates.
  Send(w.EmptyMobUpdate());
  EXPECT_EQ(std::vector<uint16_t>{7}, handled) << "a map update runs at once";
  fe->delayOutput = false;
  // Releasing the hold does not run the queue here; the next message to arrive does, so 176 is
  // handled before 55.
  Send(w.TickLag(40));
  EXPECT_EQ((std::vector<uint16_t>{7, 176, 55}), handled) << "the queue drains first, then the new message";
  EXPECT_EQ(0u, ClientDeferredCount());
  EXPECT_EQ(40u, ClientTickLag.lag_ms);
}

TEST_F(DispatchTest, QueueDrainsInArrivalOrderAndReentryJoinsTheTail) {
  fe->delayOutput = true;
  Send(w.Text("a"));
  Send(w.Browse("<b>", ""));
  Send(w.ControlText("c", "out"));
  EXPECT_TRUE(handled.empty());
  fe->delayOutput = false;
  bool once = true;
  onHandled = [&](NetMsg* m) {
    // The new message comes while 132 and 167 are still queued. It must neither run inside the
    // handler of 39 nor pass those two, so 55 ends up last.
    if (m->type == 39 && once) {
      once = false;
      Send(w.TickLag(60));   // arrives while the drain runs
    }
  };
  fe->RunHeldMessages();
  EXPECT_EQ((std::vector<uint16_t>{39, 132, 167, 55}), handled);
  EXPECT_EQ(0u, ClientDeferredCount());
}

TEST_F(DispatchTest, OutputHeldAgainDuringTheDrainWaitsOnce) {
  fe->delayOutput = true;
  Send(w.Text("a"));
  Send(w.Text("b"));
  fe->delayOutput = false;
  onHandled = [&](NetMsg* m) {
    // The hold returns after "a" has run, so the drain must stop before "b" and keep it queued,
    // neither lost nor queued twice.
    if (m->type == 39) fe->delayOutput = true;   // the front end holds output again
  };
  fe->RunHeldMessages();
  EXPECT_EQ(std::vector<uint16_t>{39}, handled);
  EXPECT_EQ(1u, ClientDeferredCount()) << "the second text waits, once";
  fe->delayOutput = false;
  // Without this, running "b" would switch the hold on again.
  onHandled = nullptr;
  fe->RunHeldMessages();
  EXPECT_EQ((std::vector<uint16_t>{39, 39}), handled);
}

TEST_F(DispatchTest, WithNothingHeldMessagesRunAtOnce) {
  Send(w.Text("x"));
  Send(w.TickLag(50));
  EXPECT_EQ((std::vector<uint16_t>{39, 55}), handled);
  EXPECT_EQ(0u, ClientDeferredCount());
}

TEST_F(DispatchTest, UnknownTypesAndAWirePushedFileAreReported) {
  // The error shows the type and the body length: one byte gives (3,1), an empty body (228,0).
  NetMsg three(3), batch(228);
  three.PutByte(1);
  Send(three);
  Send(batch);
  Send(w.RunFile(0x1234, 1, "a.qzb"));
  std::vector<std::string> errors = fe->Texts("ErrorText");
  ASSERT_EQ(3u, errors.size());
  EXPECT_EQ("BUG: Unknown message received by client (3,1)\n", errors[0]);
  EXPECT_EQ("BUG: Unknown message received by client (228,0)\n", errors[1]);
  // Only the start is compared, which leaves the length of the body open.
  EXPECT_EQ(0u, errors[2].rfind("BUG: Unknown message received by client (227,", 0));
  EXPECT_TRUE(handled.empty());
  // The same type 227 that is refused through the dispatcher is accepted when the client queues it
  // itself. The error it then gives names the id in decimal: 0x1234 is 4660.
  ClientDeferMessage(&w.RunFile(0x1234, 1, "a.qzb"));
  ClientRunDeferredMessages();
  EXPECT_EQ(std::vector<uint16_t>{227}, handled) << "the client's own copy runs";
  ASSERT_EQ(4u, fe->Texts("ErrorText").size());
  EXPECT_EQ("BUG: Failed to find cache entry in RunCacheFile(4660)\n", fe->Texts("ErrorText")[3])
      << "no cache is open";
  // A type above 255 must be reported like the other unknown ones.
  NetMsg high(300);
  Send(high);
  EXPECT_EQ(5u, fe->Texts("ErrorText").size());
}

TEST_F(DispatchTest, AppearanceDefinitionsNeverSendTheReportThemselves) {
  ClientPlayerMob = 1;   // logged in: the report runs
  ClientMarkStateDirtyFlag();
  NetMsg appearance(38);
  Send(appearance);
  EXPECT_EQ(1, ClientStateDirty) << "38 leaves the report for the next occasion";
  NetMsg unknown(3);
  Send(unknown);
  EXPECT_EQ(0, ClientStateDirty) << "any other message sends it, unknown ones too";
  // The argument is handed back unchanged while the flag is set again.
  EXPECT_EQ(7, ClientMarkStateDirty(7));
  EXPECT_EQ(1, ClientStateDirty);
}

TEST_F(DispatchTest, RefreshBitsWaitFiveTicksAndApplyOnce) {
  ConsoleState = 1;   // a state whose prompt shows on every refresh
  // Each message handled adds the refresh bit again, so the bit is requested three times during
  // one countdown.
  onHandled = [](NetMsg*) { ClientAddRefreshFlags(0x04); };
  Send(w.TickLag(100));
  EXPECT_EQ(1, ClientRedrawFlag);
  ClientTick();
  Send(w.TickLag(100));
  ClientTick();
  Send(w.TickLag(100));
  ClientTick();
  // This is the fourth tick since the first message. Had the later messages restarted the
  // countdown, the fifth tick would come too early to show the prompt.
  ClientTick();
  EXPECT_EQ(0, fe->Count("ShowPrompt"));
  ClientTick();
  EXPECT_EQ(1, fe->Count("ShowPrompt")) << "five ticks after the first";
  // Six ticks are more than a full countdown, so a second refresh left pending would show up here.
  for (int i = 0; i < 6; i++) ClientTick();
  EXPECT_EQ(1, fe->Count("ShowPrompt")) << "applied once";
  EXPECT_EQ(0, ClientRefreshBits);
}

}  // namespace
