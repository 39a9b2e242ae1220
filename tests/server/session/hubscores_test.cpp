// Scores from a world proc to the project's hub service and back, in one process: the world's
// procs set and read scores over the server's hub link, and each waits for the hub's answer; the
// answer of the read, written back under another key, shows the proc resumed with it.
#include <gtest/gtest.h>

#include <string>

#include "libvorn/net/hubservice.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/serverhub.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/login.h"
#include "libvorn/server/session/serverstate.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/worldport.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "tests/server/session/serverhost.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/testhub.h"
#include "tests/testlib/testlib.h"
#include "tests/testlib/wendrakeproc.h"

using namespace vorntest;

namespace {

class HubScores : public ::testing::Test {
protected:
  void SetUp() override {
    ResetLifecycle();
    ResetWorldPort();
    ClearStopRequest();
    ResetLoginState();
    hub.AddWorld("me.world", 41);
    hub.service().recordRequests = true;
    SetConfigValue("hub-address", ("127.0.0.1:" + std::to_string(hub.port())).c_str(), kConfigQorva);
    SaveConfig();
    SetHubMarkedUnreachable(0);
    dir.Write("scores.qze",
              "world/New()\n"
              "\t..()\n"
              "\tspawn(5) Round()\n"
              "proc/Round()\n"
              "\tworld.SetScores(\"alice\", \"score=5\", \"me.world\")\n"
              "\tvar/got = world.GetScores(\"alice\", \"\", \"me.world\")\n"
              "\tworld.SetScores(\"bob\", got, \"me.world\")\n");
    std::string out;
    ASSERT_EQ(0, RunCommand("cd '" + dir.path() + "' && '" + QzmakePath() + "' scores.qze 2>&1", &out)) << out;
    const char* options[] = {"-quiet"};
    ParseServerOptions(dir.Sub("scores.qzb").c_str(), "0", options, 1, 0, 1, nullptr);
  }
  void TearDown() override {
    ResetServerHubLink();
    ResetLoginState();
    ShutdownWorld();
    ResetWorldPort();
    ResetLifecycle();
    ClearStopRequest();
    SocketLib::ResetForTests();
  }

  QorvaHome home;
  TempDir dir;
  sessiontest::RecordingServer server;
  TestHub hub;
};

TEST_F(HubScores, AWorldProcWaitsForTheHubsAnswerAndGoesOnWithIt) {
  // The requests in order: alice's scores set, read, and what the read answered set as bob's.
  auto scoreRequests = [&] {
    std::vector<std::string> seen;
    for (const HubRequestFields& q : hub.service().requests)
      if (q.type == kHubReqInfoExchange && q.texts.size() >= 4) seen.push_back(q.texts[2] + ":" + q.texts[3]);
    return seen;
  };
  ASSERT_TRUE(PumpLoop(8000, [&] { return scoreRequests().size() >= 3; })) << server.err;
  EXPECT_EQ((std::vector<std::string>{"alice:score=5", "alice:", "bob:score=5"}), scoreRequests());
}

}  // namespace
