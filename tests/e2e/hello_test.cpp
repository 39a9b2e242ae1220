// The example world end to end: qzmake compiles examples/hello as run.sh does, Wendrake serves
// it on a loopback port of its own choosing, and two telnet players meet, talk, walk, pick up and
// drop the flower, and leave.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/telnetpeer.h"
#include "tests/testlib/testlib.h"
#include "tests/testlib/wendrakeproc.h"

using namespace vorntest;

namespace {

class HelloWorld : public ::testing::Test {
protected:
  void SetUp() override {
    SetConfigValue("hub-address", "none", kConfigQorva);
    SaveConfig();
    std::string src = std::string(VORN_SOURCE_DIR) + "/examples/hello";
    ASSERT_EQ(0, RunCommand("cp -r '" + src + "/.' '" + dir.path() + "/'"));
    std::string out;
    ASSERT_EQ(0, RunCommand("cd '" + dir.path() + "' && '" + QzmakePath() + "' hello.qze 2>&1", &out)) << out;
  }

  QorvaHome home;
  TempDir dir;
};

const std::string kFirst = "Telnet @127.000.000.001";
const std::string kSecond = "Telnet 1 @127.000.000.001";

TEST_F(HelloWorld, TwoTelnetPlayersMeetTalkTradeAndLeave) {
  Server server(dir.path(), {"hello.qzb", "0"});
  int port = server.WaitForPort();
  ASSERT_GT(port, 0) << server.err;

  TelnetPeer a(port);
  ASSERT_TRUE(a.connected);
  a.Send("\r\n");
  ASSERT_TRUE(a.ReadUntil("Welcome to Hello, " + kFirst + "! Type help for the commands.\r\n")) << a.got;
  EXPECT_TRUE(a.ReadUntil(kFirst + " arrives.\r\n")) << a.got;

  TelnetPeer b(port);
  b.Send("\r\n");
  ASSERT_TRUE(b.ReadUntil("Welcome to Hello, " + kSecond + "!")) << b.got;
  EXPECT_TRUE(a.ReadUntil(kSecond + " arrives.\r\n")) << a.got;

  // Words reach every player.
  ASSERT_TRUE(a.Type("say hello", kFirst + " says: hello\r\n")) << a.got;
  EXPECT_TRUE(b.ReadUntil(kFirst + " says: hello\r\n")) << b.got;
  EXPECT_TRUE(a.Type("help", "Commands: say <text>, look, get <thing>")) << a.got;
  EXPECT_TRUE(a.Type("dance", "You can't 'dance' here. Type help for the commands.\r\n")) << a.got;

  // The newcomers stand side by side on the south row; the second walks east onto a flower.
  ASSERT_TRUE(a.Type("look", "You stand on the grass at (2,2) in the meadow.\r\n")) << a.got;
  EXPECT_TRUE(a.Type("east", "Something is in the way.\r\n")) << a.got;
  ASSERT_TRUE(b.Type("east", "You stand on the grass at (4,2) in the meadow.\r\nHere: the flower\r\n")) << b.got;

  // The second picks the flower up; the first sees it go.
  b.got.clear();
  a.got.clear();
  ASSERT_TRUE(b.Type("get flower", "You pick up the flower.\r\n")) << b.got;
  EXPECT_TRUE(a.ReadUntil(kSecond + " picks up the flower.\r\n")) << a.got;
  EXPECT_TRUE(b.Type("get flower", "There is no flower here.\r\n")) << b.got;
  EXPECT_TRUE(b.Type("inventory", "You carry: the flower\r\n")) << b.got;
  EXPECT_TRUE(b.Type("look", "(4,2) in the meadow.\r\n")) << b.got;
  EXPECT_EQ(b.got.find("Here: the flower"), std::string::npos) << b.got;

  // Walking: around the pond, and into its edge and the stone wall.
  EXPECT_TRUE(b.Type("north", "Something is in the way.\r\n")) << b.got;  // water at (4,3)
  EXPECT_TRUE(b.Type("east", "You stand on the grass at (5,2) in the meadow.\r\n")) << b.got;
  EXPECT_TRUE(b.Type("north", "You stand on the grass at (5,3) in the meadow.\r\n")) << b.got;
  EXPECT_TRUE(b.Type("drop flower", "You drop the flower.\r\n")) << b.got;
  EXPECT_TRUE(a.ReadUntil(kSecond + " drops the flower.\r\n")) << a.got;
  EXPECT_TRUE(b.Type("inventory", "You carry nothing.\r\n")) << b.got;
  EXPECT_TRUE(b.Type("west", "Something is in the way.\r\n")) << b.got;   // water at (4,3)
  EXPECT_TRUE(a.Type("south", "Something is in the way.\r\n")) << a.got;  // stone at (2,1)
  EXPECT_TRUE(a.Type("north", "You stand on the grass at (2,3) in the meadow.\r\n")) << a.got;

  // Both quit: one by the command, one by closing the connection; the server logs both.
  a.got.clear();
  EXPECT_TRUE(b.Type("quit", "Goodbye.\r\n")) << b.got;
  b.ReadUntil("never", 2000);
  EXPECT_TRUE(b.closed);
  EXPECT_TRUE(a.ReadUntil(kSecond + " leaves.\r\n")) << a.got;
  a.Close();
  EXPECT_TRUE(server.WaitFor(kSecond + " logged out.\n")) << server.err;
  EXPECT_TRUE(server.WaitFor(kFirst + " logged out.\n")) << server.err;

  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.Exit(), 0) << server.err;
  EXPECT_EQ(server.err.find("BUG:"), std::string::npos) << server.err;
  EXPECT_EQ(server.err.find("runtime error"), std::string::npos) << server.err;
}

}  // namespace
