// Small worlds through the real programs, for what reaches outside a world's own log: the trace
// log that -trace switches on, a key that world code gives a telnet player (as the server's
// diagnostics name it), and the kinds of things a player's screen list takes.
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>

#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/telnetpeer.h"
#include "tests/testlib/testlib.h"
#include "tests/testlib/wendrakeproc.h"

using namespace vorntest;

namespace {

class RunningWorld : public ::testing::Test {
protected:
  void SetUp() override {
    SetConfigValue("hub-address", "none", kConfigQorva);
    SaveConfig();
  }
  // Writes and compiles world.qze.
  void Build(const std::string& source) {
    dir.Write("world.qze", source);
    std::string out;
    ASSERT_EQ(0, RunCommand("cd '" + dir.path() + "' && '" + QzmakePath() + "' world.qze 2>&1", &out)) << out;
  }

  // A telnet player logged in on the server's port (not connected when the port never opened).
  std::unique_ptr<TelnetPeer> Player(Server& server) {
    int port = server.WaitForPort();
    EXPECT_GT(port, 0) << server.err;
    auto player = std::make_unique<TelnetPeer>(port > 0 ? port : 1);
    if (port > 0 && player->connected) player->Send("\r\n");
    return player;
  }

  QorvaHome home;
  TempDir dir;
};

// -trace names the log and switches it on: each tick's marks and the procs called go to it; a
// server without the option writes none.
TEST_F(RunningWorld, TraceWritesTheTicksAndTheCalls) {
  Build(
      "proc/beat()\n"
      "\tworld.log << \"beat\"\n"
      "world/New()\n"
      "\t..()\n"
      "\tspawn(2)\n"
      "\t\tbeat()\n"
      "\t\tshutdown()\n");
  std::string trace = home.home.Sub(".qorva/cfg/trace.txt");
  Server quiet(dir.path(), {"world.qzb", "0", "-nologdates"});
  EXPECT_EQ(quiet.Exit(), 0) << quiet.err;
  EXPECT_NE(quiet.err.find("beat\n"), std::string::npos) << quiet.err;
  EXPECT_EQ(quiet.out.find("trace-log"), std::string::npos) << quiet.out;
  EXPECT_FALSE(FileExists(trace));

  Server server(dir.path(), {"world.qzb", "0", "-nologdates", "-trace"});
  EXPECT_EQ(server.Exit(), 0) << server.err;
  EXPECT_NE(server.out.find("Outputting debug trace-log to " + trace + ".\n"), std::string::npos) << server.out;
  std::string log = ReadFile(trace);
  // Each tick cuts the log back to its own start: it begins with a tick's first mark.
  EXPECT_EQ(log.rfind("../libvorn/server/stick:132\n", 0), 0u) << log;
  EXPECT_NE(log.find("../libvorn/server/stick:173\n"), std::string::npos) << log;
}

// World code renames a telnet player: the key, the canonical key and the mob's key follow, and
// the server's own record of the player (the diagnostics' user list) names the new key.
TEST_F(RunningWorld, AKeyWorldCodeSetsIsThePlayersKey) {
  Build(
      "client/Command(T)\n"
      "\tif (T == \"rename\")\n"
      "\t\tkey = \"Zed Quill\"\n"
      "\t\tsrc << \"now [key] [ckey] [usr.key]\"\n");
  Server server(dir.path(), {"world.qzb", "0", "-nologdates"});
  std::unique_ptr<TelnetPeer> peer = Player(server);
  ASSERT_TRUE(peer->connected);
  TelnetPeer& player = *peer;
  ASSERT_TRUE(player.Type("rename", "now Zed Quill zedquill Zed Quill\r\n")) << player.got;
  kill(server.pid, SIGUSR2);
  ASSERT_TRUE(server.WaitFor("End of diagnostics.")) << server.err;
  EXPECT_NE(server.err.find("Users:\n   Zed Quill\n"), std::string::npos) << server.err;
  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.Exit(), 0) << server.err;
}

// A player's screen list holds objs and mobs; anything else is refused as the wrong type.
TEST_F(RunningWorld, TheScreenTakesObjsAndMobsOnly) {
  Build(
      "area/room\n"
      "client/Command(T)\n"
      "\tvar/obj/O = new\n"
      "\tscreen += O\n"
      "\tscreen += mob\n"
      "\tscreen += O\n"
      "\tsrc << \"screen [screen.len]\"\n"
      "\tscreen -= O\n"
      "\tsrc << \"screen [screen.len]\"\n"
      "\tif (T == \"text\")\n"
      "\t\tscreen += \"words\"\n"
      "\tif (T == \"area\")\n"
      "\t\tscreen += new /area/room\n"
      "\tsrc << \"still [screen.len]\"\n");
  Server server(dir.path(), {"world.qzb", "0", "-nologdates"});
  std::unique_ptr<TelnetPeer> peer = Player(server);
  ASSERT_TRUE(peer->connected);
  TelnetPeer& player = *peer;
  ASSERT_TRUE(player.Type("things", "screen 2\r\nscreen 1\r\nstill 1\r\n")) << player.got;
  for (std::string refused : {"text", "area"}) {
    size_t from = server.err.size();
    ASSERT_TRUE(player.Type(refused, "screen 1\r\n")) << refused << player.got;
    // The error's report ends with the call that made it.
    ASSERT_TRUE(server.WaitFor("Command(\"" + refused + "\")\n")) << refused << server.err;
    EXPECT_NE(server.err.find("runtime error: wrong type of value for list\n", from), std::string::npos)
        << refused << server.err;
    player.ReadUntil("still", 300);
    EXPECT_EQ(player.got.find("still"), std::string::npos) << refused << player.got;
  }
  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.Exit(), 0) << server.err;
}

}  // namespace
