// A telnet player answers a world's questions through the real programs: input() as text, as a
// number, with a default and from a list, each question printed as a prompt that stays on its line, and the
// waiting proc going on with the answer; the world's time goes on meanwhile.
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

TEST(TelnetInput, APlayerAnswersTheWorldsQuestionsAndTheProcGoesOn) {
  QorvaHome home;
  TempDir dir;
  SetConfigValue("hub-address", "none", kConfigQorva);
  SaveConfig();
  dir.Write("world.qze",
            "client/Command(T)\n"
            "\tif (T == \"ask\")\n"
            "\t\tvar/name = input(usr, \"Your name?\", \"Name\") as text\n"
            "\t\tvar/n = input(usr, \"How many?\") as num\n"
            "\t\tvar/c = input(usr, \"Colour?\", \"Colour\", \"blue\") as text\n"
            "\t\tusr << \"[name] wants [n + 1] in [c].\"\n"
            "\t\tvar/f = input(usr, \"Which flower?\") in list(\"rose\", \"tulip\")\n"
            "\t\tusr << \"A [f] it is.\"\n"
            "\telse if (T == \"time\")\n"
            "\t\tusr << \"time [world.time]\"\n"
            "\telse\n"
            "\t\tusr << \"You typed: [T]\"\n");
  std::string out;
  ASSERT_EQ(0, RunCommand("cd '" + dir.path() + "' && '" + QzmakePath() + "' world.qze 2>&1", &out)) << out;
  Server server(dir.path(), {"world.qzb", "0"});
  int port = server.WaitForPort();
  ASSERT_GT(port, 0) << server.err;

  TelnetPeer player(port);
  player.Send("\r\n");
  ASSERT_TRUE(player.ReadUntil("\x1b[2J")) << player.got;
  // The first question comes while nothing else runs in the world: its prompt still shows.
  EXPECT_TRUE(player.Type("ask", "Your name? ")) << player.got;
  EXPECT_TRUE(player.Type("Bob", "How many? ")) << player.got;
  EXPECT_TRUE(player.Type("41", "Colour? ")) << player.got;
  // An empty answer takes the default.
  EXPECT_TRUE(player.Type("", "Bob wants 42 in blue.\r\nWhich flower? ")) << player.got;
  // A choice from a list: what matches none beeps and lists the entries; a choice is taken.
  EXPECT_TRUE(player.Type("daisy", "Possible entries: rose   tulip\r\nWhich flower? ")) << player.got;
  EXPECT_TRUE(player.Type("tulip", "A tulip it is.\r\n")) << player.got;
  // The questions are done: lines are commands again.
  EXPECT_TRUE(player.Type("look", "You typed: look\r\n")) << player.got;

  // The world's time goes on with its ticks while the player waits.
  ASSERT_TRUE(player.Type("time", "\r\n")) << player.got;
  double first = atof(player.got.c_str() + player.got.find("time ") + 5);
  double later = first;
  for (int i = 0; i < 30 && later <= first; ++i) {
    player.ReadUntil("never", 100);
    if (player.Type("time", "\r\n")) later = atof(player.got.c_str() + player.got.find("time ") + 5);
  }
  EXPECT_GT(later, first);

  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.Exit(), 0) << server.err;
  EXPECT_EQ(server.err.find("BUG:"), std::string::npos) << server.err;
}

}  // namespace
