// The client's road through the hub with the real programs: vornhub knows where the example world
// is played (from its world record, or because the Wendrake serving it reported it), the console
// of a headless front end types its qorva:// address, the client's hub link asks vornhub, and the
// world link logs in to the Wendrake serving it.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "libvorn/client/clink.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "tests/client/console_fixture.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/testlib.h"
#include "tests/testlib/wendrakeproc.h"

using consoletest::ConsoleTest;

namespace {

class ClientThroughVornhub : public ConsoleTest {
protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    std::string src = std::string(VORN_SOURCE_DIR) + "/examples/hello";
    ASSERT_EQ(0, vorntest::RunCommand("cp -r '" + src + "/.' '" + dir.path() + "/'"));
    // The world names its hub path, under which its server reports to the hub.
    std::string source = vorntest::ReadFile(dir.Sub("hello.qze"));
    size_t at = source.find("\tname = \"Hello\"\n");
    ASSERT_NE(at, std::string::npos);
    source.insert(at, "\thub = \"Example.Hello\"\n");
    dir.Write("hello.qze", source);
    std::string out;
    ASSERT_EQ(0, vorntest::RunCommand("cd '" + dir.path() + "' && '" + vorntest::QzmakePath() + "' hello.qze 2>&1", &out))
        << out;
  }
  vorntest::TempDir dir;
};

TEST_F(ClientThroughVornhub, AQorvaAddressIsResolvedByTheHubAndTheWorldLogsIn) {
  // The world server sees this HOME's "hub-address none": it runs without the hub.
  vorntest::Server server(dir.path(), {"hello.qzb", "0"});
  int port = server.WaitForPort();
  ASSERT_GT(port, 0) << server.err;
  dir.Write("hub.txt", "hub version=493;expires=86400\n"
                       "world hubpath=QORVA.world.hello;id=17;title=Hello;type=world;login=127.0.0.1:" +
                           std::to_string(port) + "\n");
  vorntest::HubProgram hub(dir.path(), "hub.txt");
  ASSERT_GT(hub.port, 0) << hub.out << hub.err;
  // Only the client in this process is pointed at the hub.
  SetConfigValue("hub-address", hub.Address().c_str(), kConfigQorva);

  ASSERT_TRUE(OpenStoredKey("alice", "Hx7pKeyWord"));
  Type("qorva://QORVA.world.hello");
  con->linker.Ping();
  ASSERT_TRUE(PumpLoop(10000, [&] { return ConsoleState == kConsoleWorldInput; }))
      << AllOutput() << server.err << hub.err;
  ASSERT_NE(con->linkUrl, nullptr);
  EXPECT_STREQ(con->linkUrl->port, std::to_string(port).c_str());
  EXPECT_STREQ(con->hubLogin, ("127.0.0.1:" + std::to_string(port)).c_str());
  EXPECT_TRUE(PumpLoop(3000, [&] { return WorldSaid("Hello"); })) << server.err;
  // The hub's answer is cached for the next lookup.
  ConfigEntry* cached = GetConfig("QORVA.world.hello", kConfigHub, kConfigAny);
  ASSERT_NE(cached, nullptr);
  EXPECT_NE(std::string(cached->value).find("id=17"), std::string::npos);

  CloseWorldLink();
  EXPECT_EQ(ConsoleState, kConsoleUrlPrompt);
  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.Exit(), 0) << server.err;
  kill(hub.pid, SIGTERM);
  EXPECT_EQ(hub.Exit(), 0) << hub.err;
  EXPECT_NE(hub.err.find("hub: link 1 from 127.0.0.1"), std::string::npos) << hub.err;
}

TEST_F(ClientThroughVornhub, AWorldItsServerReportedIsFoundByItsHubPathAndPlayed) {
  dir.Write("hub.txt", "hub version=493;gap=0;news=Welcome.;expires=86400\n");
  vorntest::HubProgram hub(dir.path(), "hub.txt");
  ASSERT_GT(hub.port, 0) << hub.out << hub.err;
  SetConfigValue("hub-address", hub.Address().c_str(), kConfigQorva);
  SaveConfig();

  // The server finds its port reachable through the hub and reports the world with it.
  vorntest::Server server(dir.path(), {"hello.qzb", "0"});
  int port = server.WaitForPort();
  ASSERT_GT(port, 0) << server.err;
  ASSERT_TRUE(hub.WaitFor("hub: Example.Hello runs at 127.0.0.1:" + std::to_string(port), 15000))
      << hub.err << server.err;

  ASSERT_TRUE(OpenStoredKey("alice", "Hx7pKeyWord"));
  Type("qorva://Example.Hello");
  ASSERT_TRUE(PumpLoop(10000, [&] { return ConsoleState == kConsoleWorldInput; })) << server.err << hub.err << AllOutput();
  ASSERT_TRUE(PumpLoop(5000, [&] { return WorldSaid("Welcome to Hello, alice!"); })) << server.err << AllOutput();
  Type("say hello");
  ASSERT_TRUE(PumpLoop(5000, [&] { return WorldSaid("alice says: hello"); })) << server.err << AllOutput();
  EXPECT_EQ(server.err.find("BUG:"), std::string::npos) << server.err;

  CloseWorldLink();
  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.Exit(), 0) << server.err;
  kill(hub.pid, SIGTERM);
  EXPECT_EQ(hub.Exit(), 0) << hub.err;
}

}  // namespace
