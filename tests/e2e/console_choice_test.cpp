// The client console in a world the real Wendrake serves, where the world offers a choice from a
// list: a verb argument typed with the command, and the answer to a question the world asks with
// input() (with and without naming the player). What matches an entry is taken; the proc goes on.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "tests/client/console_fixture.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/testlib.h"
#include "tests/testlib/wendrakeproc.h"

using consoletest::ConsoleTest;

namespace {

class ConsoleChoices : public ConsoleTest {
protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    dir.Write("world.qze",
              "mob/verb/paint(c in list(\"red\", \"green\"))\n"
              "\tusr << \"painted [c]\"\n"
              "mob/verb/select()\n"
              "\tvar/c = input(\"Which?\") in list(\"red\", \"green\")\n"
              "\tusr << \"picked [c]\"\n"
              "mob/verb/choose()\n"
              "\tvar/c = input(usr, \"Which one?\") in list(\"red\", \"green\")\n"
              "\tusr << \"chose [c]\"\n"
              "mob/verb/wave()\n"
              "\tusr << \"[usr] waves.\"\n");
    std::string out;
    ASSERT_EQ(0, vorntest::RunCommand("cd '" + dir.path() + "' && '" + vorntest::QzmakePath() + "' world.qze 2>&1", &out))
        << out;
    server = std::make_unique<vorntest::Server>(dir.path(), std::vector<std::string>{"world.qzb", "0"});
    int port = server->WaitForPort();
    ASSERT_GT(port, 0) << server->err;
    ASSERT_TRUE(OpenStoredKey("alice", "Hx7pKeyWord"));
    TypeLoopbackAddress(port);
    ASSERT_TRUE(PumpLoop(8000, [&] { return ConsoleState == kConsoleWorldInput; })) << server->err << AllOutput();
    // The verbs have arrived once one of them runs.
    ASSERT_TRUE(PumpLoop(5000, [&] {
      Type("wave");
      return PumpLoop(300, [&] { return WorldSaid("alice waves."); });
    })) << AllOutput();
  }
  void TearDown() override {
    if (server) {
      CloseWorldLink();
      kill(server->pid, SIGTERM);
      EXPECT_EQ(server->Exit(), 0) << server->err;
      EXPECT_EQ(server->err.find("BUG:"), std::string::npos) << server->err;
    }
    ConsoleTest::TearDown();
  }
  // How many world texts so far hold the needle.
  int Said(const std::string& needle) const {
    int n = 0;
    for (const std::string& t : fe->Texts("ShowWorldText")) n += t.find(needle) != std::string::npos;
    return n;
  }
  // Types the line and waits for the world's answer (one more time than it was given before).
  bool Answers(const char* line, const std::string& answer) {
    int before = Said(answer);
    Type(line);
    return PumpLoop(5000, [&] { return Said(answer) > before; });
  }

  vorntest::TempDir dir;
  std::unique_ptr<vorntest::Server> server;
};

TEST_F(ConsoleChoices, AListArgumentTypedWithTheVerbIsTaken) {
  EXPECT_TRUE(Answers("paint green", "painted green")) << AllOutput() << server->err;
  EXPECT_EQ(AllOutput().find("not valid"), std::string::npos) << AllOutput();
  EXPECT_TRUE(Answers("paint red", "painted red")) << AllOutput() << server->err;
  // What is not an entry is refused before it reaches the verb.
  EXPECT_FALSE(Answers("paint purple", "painted"));
  EXPECT_NE(AllOutput().find("purple"), std::string::npos) << AllOutput();
}

TEST_F(ConsoleChoices, BothListQuestionsTakeTheTypedChoiceAndTheConsoleGoesOn) {
  struct Case {
    const char* verb;
    const char* answer;
    const char* said;
  } cases[] = {
      {"select", "green", "picked green"},
      {"choose", "red", "chose red"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verb);
    Type(c.verb);
    ASSERT_TRUE(PumpLoop(5000, [&] { return ConsoleState == kConsolePromptAnswer; })) << AllOutput();
    // What is not an entry is not taken; the question stays.
    Type("purple");
    PumpLoop(500, [] { return false; });
    EXPECT_EQ(ConsoleState, kConsolePromptAnswer);
    EXPECT_TRUE(Answers(c.answer, c.said)) << AllOutput() << server->err;
    EXPECT_EQ(Said("purple"), 0);
    // The question is done: lines are commands again.
    EXPECT_EQ(ConsoleState, kConsoleWorldInput);
    EXPECT_TRUE(Answers("wave", "alice waves.")) << AllOutput();
  }
}

}  // namespace
