// The library's client engine in the example world: the console of a headless front end opens
// examples/hello (compiled by the real qzmake, served by the real Wendrake) by typed address,
// logs in with a stored key, and a line typed in the world reaches the world's client/Command;
// the world's answer comes back as world text. The same through a qorva:// address that the
// real hub service (vornhub) resolves to the server that reported the world to it.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "libvorn/client/clink.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/debugio.h"
#include "tests/client/console_fixture.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/testlib.h"
#include "tests/testlib/wendrakeproc.h"

using consoletest::ConsoleTest;

namespace {

class ClientEngineInExample : public ConsoleTest {
protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    std::string src = std::string(VORN_SOURCE_DIR) + "/examples/hello";
    ASSERT_EQ(0, vorntest::RunCommand("cp -r '" + src + "/.' '" + dir.path() + "/'"));
    std::string out;
    // The world names its hub path, under which its server reports to the hub.
    std::string source = vorntest::ReadFile(dir.Sub("hello.qze"));
    size_t at = source.find("\tname = \"Hello\"\n");
    ASSERT_NE(at, std::string::npos);
    source.insert(at, "\thub = \"Example.Hello\"\n");
    dir.Write("hello.qze", source);
    ASSERT_EQ(0, vorntest::RunCommand("cd '" + dir.path() + "' && '" + vorntest::QzmakePath() + "' hello.qze 2>&1", &out))
        << out;
  }
  vorntest::TempDir dir;
};

TEST_F(ClientEngineInExample, TypedAddressLogsInAndSayReachesTheWorld) {
  vorntest::Server server(dir.path(), {"hello.qzb", "0"});
  int port = server.WaitForPort();
  ASSERT_GT(port, 0) << server.err;
  ASSERT_TRUE(OpenStoredKey("alice", "Hx7pKeyWord"));
  TypeLoopbackAddress(port);
  ASSERT_TRUE(PumpLoop(8000, [&] { return ConsoleState == kConsoleWorldInput; })) << server.err << AllOutput();
  ASSERT_TRUE(PumpLoop(5000, [&] { return WorldSaid("Welcome to Hello, alice!"); })) << server.err << AllOutput();

  // No verb of the world takes the line: it goes as text (58) to the world's client/Command.
  Type("say hello");
  ASSERT_TRUE(PumpLoop(5000, [&] { return WorldSaid("alice says: hello"); })) << server.err << AllOutput();
  EXPECT_EQ(server.err.find("BUG:"), std::string::npos) << server.err;

  CloseWorldLink();
  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.Exit(), 0) << server.err;
}

TEST_F(ClientEngineInExample, AQorvaAddressTheHubResolvesLogsInAndSayReachesTheWorld) {
  dir.Write("hub.txt", "hub version=493;gap=0;news=Welcome.;expires=86400\n");
  vorntest::Server hub(dir.path(), {"--address", "127.0.0.1", "--port", "0", "hub.txt"}, vorntest::VornhubPath());
  ASSERT_TRUE(hub.WaitForOut("vornhub: listening on 127.0.0.1:")) << hub.out << hub.err;
  ASSERT_TRUE(hub.WaitForOut("\n"));
  int hubPort = atoi(hub.out.c_str() + hub.out.find("127.0.0.1:") + 10);
  ASSERT_GT(hubPort, 0);
  SetConfigValue("hub-address", ("127.0.0.1:" + std::to_string(hubPort)).c_str(), kConfigQorva);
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
