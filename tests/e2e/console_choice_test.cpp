// The client console in a world the real Wendrake serves, where the world offers a choice from a
// list: a verb argument typed with the command, and the answer to a question the world asks with
// input() (with and without naming the player). What matches an entry is taken; the proc goes on.
// A question the client itself asked does not outlive the connection.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "libvorn/client/prompts.h"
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
    Enter(port);
  }
  // Opens the world at the address prompt and waits until its verbs have arrived (one of them
  // runs).
  void Enter(int port) {
    TypeLoopbackAddress(port);
    ASSERT_TRUE(PumpLoop(8000, [&] { return ConsoleState == kConsoleWorldInput; })) << server->err << AllOutput();
    int waves = Said("alice waves.");
    ASSERT_TRUE(PumpLoop(5000, [&] {
      Type("wave");
      return PumpLoop(300, [&] { return Said("alice waves.") > waves; });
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
  Type("paint purple");
  EXPECT_TRUE(PumpLoop(5000, [&] { return AllOutput().find("purple") != std::string::npos; })) << AllOutput();
  EXPECT_EQ(Said("painted purple"), 0);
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

// A question of the client's own (here one a front end would ask about a file the world offers)
// is dropped with the connection: the address typed next opens the world again instead of
// answering it.
TEST_F(ConsoleChoices, AClientQuestionDoesNotOutliveTheConnection) {
  static const char* const kYesNo[2] = {"Yes", "No"};
  static std::string answered;
  answered.clear();
  ConsoleLocalPrompt("Open file?", "Open notes.txt (12 bytes)?", kYesNo, 2, "Yes", 0x71,
                     [](const char* answer, void*) { answered = answer ? answer : "?"; }, nullptr);
  ASSERT_NE(HeadPrompt(), nullptr);
  CloseWorldLink();
  EXPECT_EQ(HeadPrompt(), nullptr);
  Enter(server->Port());
  EXPECT_EQ(HeadPrompt(), nullptr);
  EXPECT_EQ(answered, "");
}

}  // namespace
