// Completion of the console's typed line by state: hidden input, the address, hub and debug
// commands, the option names of .configure, the "$" prefix, history lines and world lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvorn/client/client_services.h"
#include "libvorn/client/cmdparser.h"
#include "libvorn/client/console.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/facade_services.h"
#include "libvorn/client/prompts.h"
#include "tests/testlib/headless_frontend.h"

namespace {

class ConsoleCompleteTest : public ::testing::Test {
protected:
  void SetUp() override { fe = new vorntest::HeadlessFrontEnd; }
  void TearDown() override {
    ClearPromptQueue();
    FreeKnownNames();
    ResetCmdParserState();
    ConsoleState = 0;
    delete fe;
    ClientEngineReset();
  }
  // What the front end was given to insert, or "(none)".
  std::string Completed(uint8_t state, const char* typed) {
    fe->ClearCalls();
    ConsoleState = state;
    ConsoleComplete(typed, 0, 0);
    std::vector<std::string> got = fe->Last("InsertCompletion");
    return got.size() == 2 ? got[1] : "(none)";
  }
  vorntest::HeadlessFrontEnd* fe = nullptr;
};

TEST_F(ConsoleCompleteTest, ByState) {
  struct Case {
    uint8_t state;
    const char* typed;
    const char* inserted;
  } cases[] = {
      {1, "cur", "current "},
      {1, "zzz", "zzz "},
      {8, "$ad", "$add-"},
      {0, "$ad", "$add-"},
      {14, "rebo", "reboot "},
      {1, ".configure qu", ".configure query-"},
      {1, ".configure query-files o", ".configure query-files o "},
      {5, "secret", "secret "},
      {3, "!zz", "(none)"},
      {4, "can", "cancel "},
      {15, ".u", ".url "},
      {4, "zz", "zz"},
      {4, "cancel now", "cancel now"},
      {9, "anything", "(none)"},   // no prompt is asked
  };
  for (const Case& c : cases) EXPECT_EQ(c.inserted, Completed(c.state, c.typed)) << (int)c.state << " " << c.typed;
}

TEST_F(ConsoleCompleteTest, HubNamesAfterWriteAndFriends) {
  AddKnownName("bobby");
  AddKnownName("alice");
  struct Case {
    const char* typed;
    const char* inserted;
  } cases[] = {
      {"write bo", "write bobby"},
      {"add friend al", "add friend alice"},
      {"add-friend al", "add-friend alice"},
      {"remove friend b", "remove friend bobby"},
      {"write ", "write "},          // no name stands out: the empty word stays
      {"write zz", "write zz "},
      {"write bo.2", "write bo.2 "},
      {"write bo now", "write bo now "},
      {"add game al", "add game al "},
  };
  for (const Case& c : cases) EXPECT_EQ(c.inserted, Completed(8, c.typed)) << c.typed;
  EXPECT_EQ("$write bobby", Completed(1, "$write bo"));
}

TEST_F(ConsoleCompleteTest, PromptAnswers) {
  const char* const choices[] = {"Yes", "No"};
  ConsoleAlertPrompt("Go?", "Question", choices, 2, 7);
  EXPECT_EQ("Yes", Completed(9, "y"));
  EXPECT_EQ("", Completed(9, "maybe")) << "no choice fits: the answer is emptied";
  // Typed behind ".prompt": only the answer is replaced.
  fe->ClearCalls();
  ConsoleState = kConsoleUrlPrompt;
  ConsoleComplete(".prompt n", 0, 0);
  EXPECT_EQ((std::vector<std::string>{"8", "No"}), fe->Last("InsertCompletion"));
  ClearPromptQueue();
  ConsoleLocalPrompt("Note", "Anything to add?", nullptr, 0, "", 0x11, nullptr, nullptr);
  ASSERT_NE(nullptr, HeadPrompt());
  ASSERT_EQ(0, HeadPrompt()->choiceCount);
  EXPECT_EQ("fine ", Completed(9, "fine"));
  // A server's input prompt is answered through the parser, which completes the answer itself.
  ClearPromptQueue();
  PromptArgDefinition number{kPromptNumber, 0, 0, 0};
  ConsoleInputPrompt("Amount", "How many?", "", 9, &number);
  ASSERT_NE(nullptr, HeadPrompt());
  ASSERT_TRUE(HeadPrompt()->parsesAnswer);
  EXPECT_EQ("12 ", Completed(9, "12"));
}

}  // namespace
