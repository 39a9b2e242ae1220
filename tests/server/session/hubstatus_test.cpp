// The world's status reports to the hub, its timers driven by hand and its clock moved: one
// deferred report per change burst, the serial's steps, the keep-alive intervals the replies ask
// for (0 at most once per 30 seconds, 200 as 300), an acknowledged serial, and the full report's
// fields; the same exchanges with the hub service itself, which acknowledges a full report's
// serial and answers what a test asks of it.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "libvorn/net/netmsg.h"
#include "libvorn/server/session/hostbans.h"
#include "libvorn/server/session/hubstatus.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/serverstate.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/utils/timelib.h"
#include "libvorn/utils/worldrsc.h"
#include "libvorn/net/serverhub.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/utils/timelib.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/testhub.h"

namespace {

time_t Now = 1000;
time_t TestClock() { return Now; }

class HubStatusTest : public ::testing::Test {
protected:
  HubStatusTest() {
    ResetHubStatus();
    HubStatusClock = TestClock;
    Now = 1000;
  }
  ~HubStatusTest() override {
    ResetHubStatus();
    HubStatusClock = saved;
  }
  HubStatusState& S() { return HubStatus(); }

  vorntest::QorvaHome home;
  MiniWorld world;
  time_t (*saved)() = HubStatusClock;
};

TEST_F(HubStatusTest, ChangesAreReportedOnceAndTheSerialSteps) {
  SendHubStatus(false);
  int deferred = S().deferredTimer;
  EXPECT_NE(-1, deferred);
  EXPECT_EQ(1, S().serial);
  SendHubStatus(false);   // within the same 30 seconds: nothing more
  EXPECT_EQ(deferred, S().deferredTimer);
  EXPECT_EQ(1, S().serial);
  WorldStatusChanged(false);   // every call steps, the report is the keep-alive's
  WorldStatusChanged(false);
  EXPECT_EQ(3, S().serial);
  EXPECT_NE(-1, S().keepAliveTimer);
  SendHubStatus(true);   // now: the deferred report goes
  EXPECT_EQ(-1, S().deferredTimer);

  // A full reply acknowledging the current serial clears both; another leaves them.
  HandleFullStatusReply(2, "");
  EXPECT_EQ(3, S().serial);
  EXPECT_EQ(2, S().acknowledged);
  HandleFullStatusReply(3, "");
  EXPECT_EQ(0, S().serial);
  EXPECT_EQ(0, S().acknowledged);
  HandleFullStatusReply(255, "");
  EXPECT_FALSE(S().hubReachable);
}

TEST_F(HubStatusTest, ShortRepliesSetTheKeepAlive) {
  // (A report goes to the hub link, which has no hub here and fails it at once: 255.)
  struct Case {
    uint8_t byte;
    time_t at;
    uint32_t interval;   // 0: not looked at (the failed report's reply set it)
    bool reported;
  } cases[] = {
      {0, 1000, 0, true},     // 0: 30 seconds and a report now
      {0, 1010, 30, false},   // again within 30 seconds: no report
      {0, 1031, 0, true},
      {45, 1040, 45, false},
      {10, 1050, 30, false},  // below the floor
      {200, 1060, 300, false},
  };
  for (const Case& c : cases) {
    Now = c.at;
    S().lastPort = 5000;   // a port was reported: reports go out
    time_t before = S().lastReport;
    HandleShortStatusReply(c.byte, "");
    if (c.interval) {
      EXPECT_EQ(c.interval, S().interval) << (int)c.byte << "@" << c.at;
    }
    EXPECT_EQ(c.reported, S().lastReport != before) << (int)c.byte << "@" << c.at;
  }
  HandleShortStatusReply(255, "");
  EXPECT_FALSE(S().hubReachable);
  EXPECT_EQ(300u, S().interval);

  // A new hub text replaces the server's.
  HandleShortStatusReply(30, "guild text");
  EXPECT_STREQ("guild text", GetHubInfoText());
  SetHubInfoText("");
}

TEST_F(HubStatusTest, TheFullReportCarriesTheWorldsFields) {
  WorldResources* w = world.context->resources;
  w->hub = AddString("Maker.World");
  w->hubPassword = AddString("X0123456789abcdef0123456789abcdef");
  w->name = AddString("The World");
  w->hubNumber = 77;
  SetVisibilitySetting(kVisibilityPublic);
  NetMsg partial = BuildFullHubStatus();   // no reachable port: the three first fields only
  EXPECT_EQ(6u, partial.length);
  S().reachablePort = 4321;
  NetMsg full = BuildFullHubStatus();
  uint32_t cur = 4, port = 0, number = 0;
  uint8_t visibility = 9, setting = 9;
  full.GetByte(visibility, cur), full.GetByte(setting, cur), full.GetLong(port, cur);
  EXPECT_EQ(4321u, port);
  EXPECT_STREQ("Maker.World", full.GetString(cur));
  full.GetString(cur);   // the password form (the world's checks decide whether it is sent)
  EXPECT_STREQ("The World", full.GetString(cur));
  full.GetLong(number, cur);
  EXPECT_EQ(77u, number);
}

// The world's game state is bit 1 of the host's access flags, which the full report carries; a
// change with notify is reported (deferred), one without is not.
TEST_F(HubStatusTest, TheGameStateIsBit1OfTheAccessFlagsTheFullReportCarries) {
  SessionHooks* hooks = InstalledSessionHooks;
  InstalledSessionHooks = nullptr;   // the server's own state, not the world tests' hooks
  SetHostAccessFlags(1);
  SetHostingGameState(true, false);
  EXPECT_EQ(3u, GetHostAccessFlags());
  EXPECT_EQ(-1, S().deferredTimer);
  SetHostingGameState(false, true);
  EXPECT_EQ(1u, GetHostAccessFlags());
  EXPECT_NE(-1, S().deferredTimer);
  SetHostingGameState(true, true);
  SetVisibilitySetting(kVisibilityPublic);
  S().reachablePort = 4321;
  NetMsg full = BuildFullHubStatus();
  ASSERT_GE(full.length, 8u);
  uint32_t flags = 0;
  memcpy(&flags, full.body + full.length - 8, 4);   // the flags, then the guest players
  EXPECT_EQ(3u, flags);
  InstalledSessionHooks = hooks;
  SetHostAccessFlags(0);
}

// Against the hub service: the full report's serial is acknowledged, so the keep-alive (fired by
// hand) sends only the short report; the short replies the hub gives set the interval; the
// world's hub password travels in the report and in no log line.
TEST_F(HubStatusTest, TheHubServiceAcknowledgesTheSerialAndSetsTheKeepAlive) {
  vorntest::TestHub hub;
  hub.PointConfigHere();
  int shortReply = 200;
  hub.service().requestHook = [&](HubServiceLink&, const HubRequestFields& q, HubReply& reply) {
    if (q.type != 174) return false;
    reply.result = (int8_t)shortReply;
    return true;
  };
  WorldResources* w = world.context->resources;
  w->hub = AddString("Maker.World");
  w->hubPassword = AddString("Xsecretsecretsecretsecretsecret12");
  SetVisibilitySetting(kVisibilityPublic);
  S().reachablePort = 4321;
  S().lastPort = 4321;
  auto count = [&](uint16_t type) {
    int n = 0;
    for (const HubRequestFields& q : hub.service().requests) n += q.type == type;
    return n;
  };

  SendHubStatus(false);   // a change: the serial steps
  EXPECT_EQ(1, S().serial);
  SendHubStatus(true);    // the report goes now
  ASSERT_TRUE(PumpLoop(3000, [&] { return count(170) == 1 && !HubHasPendingRequests(); }));
  EXPECT_TRUE(S().hubReachable);
  EXPECT_EQ(0, S().serial);   // acknowledged
  Now += 120;
  const TimerEntry* keepAlive = TimerTable::Entry(S().keepAliveTimer);
  ASSERT_NE(nullptr, keepAlive);
  keepAlive->callback(keepAlive->id, keepAlive->data);
  ASSERT_TRUE(PumpLoop(3000, [&] { return count(174) == 1 && !HubHasPendingRequests(); }));
  EXPECT_EQ(1, count(170));
  EXPECT_EQ(300u, S().interval);   // 200 asks for the longest interval
  shortReply = 45;
  keepAlive = TimerTable::Entry(S().keepAliveTimer);
  ASSERT_NE(nullptr, keepAlive);
  keepAlive->callback(keepAlive->id, keepAlive->data);
  ASSERT_TRUE(PumpLoop(3000, [&] { return count(174) == 2 && !HubHasPendingRequests(); }));
  EXPECT_EQ(45u, S().interval);

  for (const HubRequestFields& q : hub.service().requests)
    if (q.type == 170) {
      EXPECT_EQ(q.texts.size() > 1 ? q.texts[1] : "", "Xsecretsecretsecretsecretsecret12");
    }
  for (int i = 0; i < SocketLib::KeptLogLineCount(); ++i)
    EXPECT_EQ(std::string(SocketLib::KeptLogLine(i)).find("secret"), std::string::npos) << SocketLib::KeptLogLine(i);
  ResetServerHubLink();
}

}  // namespace
