// The library's client engine in the example world: the console of a headless front end opens
// examples/hello (compiled by the real qzmake, served by the real Wendrake) by typed address,
// logs in with a stored key, and a line typed in the world reaches the world's client/Command;
// the world's answer comes back as world text.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "libvorn/client/clink.h"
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

}  // namespace
