// The world server's hub link: the guest name from the stored session id, the login hooks that
// name the server, the port test with its retests and host reports, and the entry points of the
// server both with no hub at all ("hub-address none") and against the project's hub.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "libvorn/net/msgids.h"
#include "libvorn/net/serverhub.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/server/session/serverstate.h"
#include "libvorn/server/session/vornserver.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/rscid.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/testhub.h"

namespace {

// A host that records the hooks the hub link calls; everything else is inert.
class TestServer : public VornServer {
public:
  void PutsErr(const char* text) override { debug += text; }
  void PutsDebug(const char* text) override { debug += text; }
  void PutsHost(const char*) override {}
  void PutsStdout(const char*) override {}
  void WriteStdout(const void*, uint32_t) override {}
  void Crash() override {}
  bool SpawnServer(const char*, const char*, const char* const*, int, int32_t*) override {
    return false;
  }
  bool RunShellCommand(const char*, int32_t*) override { return false; }
  bool PollChild(int32_t, int32_t*) override { return false; }
  void BlockChildSignal() override {}
  void UnblockChildSignal() override {}
  int GetSessionId_SIO() override { return 0; }
  bool KillProcess(int32_t) override { return false; }
  bool PagerLogin_SIO(bool hasLogin, bool proxyActive) override {
    logins.push_back(std::string(hasLogin ? "login" : "nologin") + (proxyActive ? "+proxy" : ""));
    return allowLogin;
  }
  void PlayerCountChanged_SIO(int32_t) override {}
  void PlayerConnection_SIO(const char*, int) override {}
  bool QuerySupervisor_SIO(const char*, const char*) override { return false; }
  void ServerPortChanged_SIO(int32_t, WorldVisibilityEnum) override {}
  void ServerSafetyLevelChanged_SIO(ServerSafetyLevel) override {}
  int TrustLibs_SIO() override { return 0; }
  void ProfileResults_SIO(uint8_t, const ProfileInfo*, int) override {}
  void ReportPortReachability(bool reachable, int port) override {
    reports.push_back((reachable ? "reachable " : "unreachable ") + std::to_string(port));
  }
  void UpdateFound_SIO(const char*, const char*) override {}
  void StopEventLoopWait() override {}
  bool ClientMedalAction(int32_t key, const char* t1, const char*, uint8_t, const char*,
                         const char*) override {
    asked.push_back("medal " + std::to_string(key) + " " + (t1 ? t1 : "(null)"));
    return handleMedals;
  }
  bool ClientHubInfoExchange(int32_t key, const char* t1, const char*, uint8_t, const char*,
                             const char*) override {
    asked.push_back("info " + std::to_string(key) + " " + (t1 ? t1 : "(null)"));
    return handleMedals;
  }

  std::string debug;
  std::vector<std::string> logins, reports, asked;
  bool allowLogin = true;
  bool handleMedals = false;
};

std::string CrcGuest(const std::string& text) {
  return "Guest-" + std::to_string(ResourceCrc(0xFFFFFFFFu, text.data(),
                                               static_cast<int>(text.size())));
}

std::string Guest(const char* sid) {
  char out[32];
  return GuestNameForSessionId(sid, out, sizeof out);
}

int DeadPort() {
  int port = 0;
  int fd = SocketLib::ListenTcp(&port, "127.0.0.1");
  close(fd);
  return port;
}

class ServerHubTest : public ::testing::Test {
protected:
  void SetUp() override {
    Reset();
    int dead = DeadPort();
    SetBuiltinHubForTests("127.0.0.1", std::to_string(dead).c_str(),
                          std::to_string(dead).c_str());
  }
  void TearDown() override {
    Reset();
    SetBuiltinHubForTests(nullptr, nullptr, nullptr);
  }
  static void Reset() {
    ResetServerHubLink();
    ResetHubLinkGlobals();
    ResetServerState();
    SetWorldOpenPort(0);
  }
  void NoHub() { SetConfigValue("hub-address", "none", kConfigQorva); }

  vorntest::QorvaHome home;
  TestServer server;
};

// ---- Guest name ----

TEST(ServerGuestNameTest, HexOfTheSessionIdWithTrailingZeroBytesCut) {
  struct Case {
    const char* sid;
    std::string expected;
  } cases[] = {
      {nullptr, CrcGuest("")},
      {"", CrcGuest("")},
      {"000000000000000000000000", CrcGuest("")},
      {"0a1B2c3D0000000000000000", CrcGuest("0a1b2c3d")},   // either case, zeros cut
      {"0a1b2c3d", CrcGuest("0a1b2c3d")},
      {"0a1b2c3d00zz", CrcGuest("0a1b2c3d")},               // stops at a non-hex character
      {"abc", CrcGuest("abc0")},                            // a lone digit fills a high half
      {"00ff", CrcGuest("00ff")},                           // leading zero bytes stay
      // Only the first 32 digits count.
      {"0123456789abcdef0123456789abcdef77", CrcGuest("0123456789abcdef0123456789abcdef")},
  };
  for (const Case& c : cases) EXPECT_EQ(Guest(c.sid), c.expected) << (c.sid ? c.sid : "(null)");
}

// "Guest" alone or "Guest-" and digits only: a key such as "Guest-abc" belongs to somebody.
TEST(ServerGuestNameTest, GuestKeysAreGuestAloneOrADashNumber) {
  struct Case {
    const char* key;
    bool guest;
  } cases[] = {
      {"Guest", true},      {"gUEST", true},     {"Guest-", true},     {"Guest-1234", true},
      {"Guest-abc", false}, {"Guest--1", false},  {"Guest-12x", false}, {"Guests", false},
      {"Gues", false},      {"Guest 1", false},  {"", false},          {nullptr, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsGuestKey(c.key), c.guest) << (c.key ? c.key : "(null)");
  char out[32];
  EXPECT_TRUE(IsGuestKey(GuestNameForSessionId("5f3a09c1d2e4b6a8", out, sizeof out)));
}

TEST_F(ServerHubTest, GuestNameComesFromTheStoredSessionId) {
  EXPECT_EQ(std::string(ServerGuestName()), CrcGuest(""));
  const char sid[] = "5f3a09c1d2e4b6a800000000";
  SetSessionId(sid);
  EXPECT_EQ(std::string(ServerGuestName()), CrcGuest("5f3a09c1d2e4b6a8"));
  EXPECT_EQ(std::string(ServerGuestName()), Guest(sid));   // the same on every call
}

// ---- Login hooks ----

TEST_F(ServerHubTest, LoginFromTheProxyNamesTheServer) {
  const std::string guest = ServerGuestName();
  struct Case {
    const char* name;
    std::string keyName;
  } cases[] = {
      {"Alice", "Alice"}, {"GUEST", guest}, {"guest", guest}, {"Guest-12", "Guest-12"},
      {nullptr, guest},
  };
  for (const Case& c : cases) {
    server.logins.clear();
    ServerHubLink().Event_GotLoginInfo(c.name, "secret", kPwordMd5);
    EXPECT_EQ(std::string(GetHostKeyName()), c.keyName) << (c.name ? c.name : "(null)");
    EXPECT_EQ(server.logins, std::vector<std::string>{"login+proxy"});
  }
}

TEST_F(ServerHubTest, NoLoginFallsBackToTheGuestNameAndTheHostDecides) {
  for (bool allow : {true, false}) {
    SetHostKeyName("Alice");
    server.allowLogin = allow;
    server.logins.clear();
    EXPECT_EQ(ServerHubLink().Event_NoLoginInfo(), allow);
    EXPECT_EQ(std::string(GetHostKeyName()), ServerGuestName());
    EXPECT_EQ(server.logins, std::vector<std::string>{"nologin"});
  }
}

// ---- Port test ----

// Each step is a hub answer (reachable, source) or a retest; after the steps the host's reports,
// both marks and whether a retest is pending are checked. No world port is open, so a retest
// never sends anything.
TEST_F(ServerHubTest, ConnectionTestAnswersSetMarksReportAndScheduleRetests) {
  struct Step {
    char what;   // 'r' reachable, 'u' unreachable, 't' retest
    uint8_t source;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> reports;
    bool reachable, known, retestPending;
  } cases[] = {
      {"reachable at once", {{'r', 1}}, {"reachable 2000"}, true, true, false},
      {"unreachable answer retests", {{'u', 1}}, {"unreachable 2000"}, false, true, true},
      {"failed connection retests", {{'u', 2}}, {"unreachable 2000"}, false, true, true},
      {"final unreachable", {{'u', 0}}, {"unreachable 2000"}, false, false, false},
      {"reported once while unreachable", {{'u', 1}, {'u', 1}, {'u', 2}},
       {"unreachable 2000"}, false, true, true},
      {"becomes reachable", {{'u', 1}, {'r', 1}}, {"unreachable 2000", "reachable 2000"}, true,
       true, true},
      // The retest scheduled before the port became reachable finds both marks and stops.
      {"stale retest does nothing", {{'u', 1}, {'r', 1}, {'t', 0}},
       {"unreachable 2000", "reachable 2000"}, true, true, false},
      {"retest clears reachable", {{'u', 1}, {'t', 0}}, {"unreachable 2000"}, false, true,
       false},
      {"reachable again is quiet", {{'r', 1}, {'r', 1}}, {"reachable 2000"}, true, true, false},
  };
  for (const Case& c : cases) {
    Reset();
    server.portReachable = server.reachabilityKnown = false;
    server.reports.clear();
    for (const Step& s : c.steps) {
      if (s.what == 't')
        WorldConnectionRetest();
      else
        ServerHubLink().Event_WorldConnectionTest(s.what == 'r', 2000, s.source);
    }
    EXPECT_EQ(server.reports, c.reports) << c.name;
    EXPECT_EQ(IsPortReachable(), c.reachable) << c.name;
    EXPECT_EQ(IsReachabilityKnown(), c.known) << c.name;
    EXPECT_EQ(ServerRetestTimerId() != -1, c.retestPending) << c.name;
  }
}

TEST(ServerHubNoServerTest, MarksAreFalseWithoutAServerObject) {
  ASSERT_EQ(GlobalServer, nullptr);
  SetPortReachable(true);
  SetReachabilityKnown(true);
  EXPECT_FALSE(IsPortReachable());
  EXPECT_FALSE(IsReachabilityKnown());
  EXPECT_FALSE(PagerLogin(true, true));
  ServerHubLink().Event_WorldConnectionTest(false, 1, 0);   // nobody to tell; no crash
  EXPECT_EQ(ServerRetestTimerId(), -1);
}

// ---- No hub at all ----

struct Replies {
  std::vector<int> got;
  static void Record(int8_t result, const char*, void* data) {
    static_cast<Replies*>(data)->got.push_back(result);
  }
};

TEST_F(ServerHubTest, WithoutAHubEveryEntryPointFailsAtOnce) {
  NoHub();
  SetWorldOpenPort(4321);
  RequestWorldConnectionTest(false);
  // The test failed before the call returned and is retried later.
  EXPECT_EQ(server.reports, std::vector<std::string>{"unreachable 4321"});
  EXPECT_TRUE(IsReachabilityKnown());
  EXPECT_NE(ServerRetestTimerId(), -1);
  // The retest fails as fast, without a second report.
  WorldConnectionRetest();
  EXPECT_EQ(server.reports.size(), 1u);
  EXPECT_NE(ServerRetestTimerId(), -1);

  Replies replies;
  HubLookupWorld("Someone.World", nullptr, true, &Replies::Record, &replies);
  EXPECT_EQ(replies.got, std::vector<int>{-1});

  // Medals and scores: the host is asked first; when it declines, the direct request fails.
  EXPECT_TRUE(HubMedalAction(7, "Alice", "Gold", 0, "", ""));
  EXPECT_TRUE(HubInfoExchange(8, "Alice", "score", 1, "", ""));
  EXPECT_EQ(server.asked, (std::vector<std::string>{"medal 7 Alice", "info 8 Alice"}));

  EXPECT_EQ(HubAskAccess("Alice", 1, "x"), 0);
  HubProxyNotice(1, 2, "notice");
  HubWorldStatus(nullptr);
  HubWorldStatus("busy");
  EXPECT_FALSE(ServerHubLink().HasPendingRequests());
  EXPECT_TRUE(ServerHubLink().IsHubUnavailable());
}

TEST_F(ServerHubTest, HostThatHandlesMedalsKeepsThemOffTheHubLink) {
  NoHub();
  server.handleMedals = true;
  EXPECT_TRUE(HubMedalAction(3, "Bob", "Silver", 0, nullptr, nullptr));
  EXPECT_TRUE(HubInfoExchange(4, "Bob", "score", 0, nullptr, nullptr));
  EXPECT_EQ(server.asked, (std::vector<std::string>{"medal 3 Bob", "info 4 Bob"}));
}

TEST_F(ServerHubTest, NoOpenPortSendsNoTest) {
  NoHub();
  server.portReachable = server.reachabilityKnown = true;
  RequestWorldConnectionTest(false);
  EXPECT_FALSE(IsPortReachable());
  EXPECT_FALSE(IsReachabilityKnown());
  EXPECT_TRUE(server.reports.empty());
  EXPECT_EQ(ServerRetestTimerId(), -1);
}

// ---- Against the hub ----

TEST_F(ServerHubTest, HubAnswersThePortTestAndTakesMedalRequests) {
  vorntest::TestHub hub;
  hub.PointConfigHere();
  hub.service().recordRequests = true;
  hub.service().requestHook = [](HubServiceLink&, const HubRequestFields& q, HubReply& r) {
    if (q.type != kHubReqConnTest) return false;
    r.result = 1;
    r.port = q.numbers.empty() ? 0 : q.numbers[0];
    return true;
  };
  SetWorldOpenPort(5555);
  RequestWorldConnectionTest(false);
  ASSERT_TRUE(PumpLoop(3000, [&] { return !server.reports.empty(); }));
  EXPECT_EQ(server.reports, std::vector<std::string>{"reachable 5555"});
  EXPECT_TRUE(IsPortReachable());
  EXPECT_TRUE(IsReachabilityKnown());
  EXPECT_EQ(ServerRetestTimerId(), -1);

  EXPECT_TRUE(HubMedalAction(9, "Alice", "Gold", 2, "t3", "t4"));
  auto medalArrived = [&] {
    for (const auto& q : hub.service().requests)
      if (q.type == kHubReqMedalAction) return true;
    return false;
  };
  ASSERT_TRUE(PumpLoop(3000, medalArrived));
  for (const auto& q : hub.service().requests) {
    if (q.type != kHubReqMedalAction) continue;
    EXPECT_EQ(q.texts, (std::vector<std::string>{"Alice", "Gold", "t3", "t4"}));
  }
  EXPECT_EQ(server.asked, std::vector<std::string>{"medal 9 Alice"});
}

}  // namespace
