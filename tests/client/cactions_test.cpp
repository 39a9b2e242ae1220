// Front-end actions: steps and walks as entered lines, verb and value command texts with their
// quote completion and match indexes, and what other console states give.
#include "libvorn/client/cactions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvorn/client/cappear.h"
#include "libvorn/client/centry.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/ctick.h"
#include "tests/testlib/headless_frontend.h"

namespace {

std::vector<std::string> lines;
bool Capture(const char* line) {
  lines.push_back(line);
  return true;
}

class ActionsTest : public ::testing::Test {
protected:
  void SetUp() override {
    fe = new vorntest::HeadlessFrontEnd;
    lines.clear();
    ClientActionLineCapture = Capture;
    ConsoleState = 3;
  }
  void TearDown() override {
    ClientActionLineCapture = nullptr;
    ConsoleState = 0;
    ClientFreeCommandBuffer();
    delete fe;
    ClientEngineReset();
  }
  vorntest::HeadlessFrontEnd* fe = nullptr;
};

TEST_F(ActionsTest, StepsAndWalks) {
  EXPECT_TRUE(WalkCommand(4));
  EXPECT_EQ((std::vector<std::string>{".walk", ".east", ".walk"}), lines);
  lines.clear();
  EXPECT_FALSE(StepCommand(3)) << "no command for north and south together";
  EXPECT_TRUE(lines.empty());
  WalkCommand(3);
  EXPECT_EQ((std::vector<std::string>{".walk", ".walk"}), lines);
  lines.clear();
  StepCommand(0);
  StepCommand(10);
  EXPECT_EQ((std::vector<std::string>{".center", ".southwest"}), lines);
  for (uint32_t state : {10u, 13u}) {
    ConsoleState = state;
    EXPECT_STREQ(".north", DirectionCommandName(1));
  }
  ConsoleState = 1;
  lines.clear();
  EXPECT_FALSE(StepCommand(1));
  EXPECT_TRUE(WalkCommand(1)) << "outside the world states: the state number";
  EXPECT_TRUE(lines.empty());
  EXPECT_STREQ("", VerbCommandText("look"));
  EXPECT_EQ(nullptr, CommandWithValue("look", ObjValueRef(1)));
}

TEST_F(ActionsTest, CommandTexts) {
  EXPECT_STREQ("pick-up ", VerbCommandText("pick up"));
  EXPECT_STREQ("give 'a b' ", CommandWithText("give ", "'a b'"));
  RunVerbText("look");
  EXPECT_EQ(std::vector<std::string>{"look "}, lines);
  ClientAppearance* a = ClientNewAppearance(5);
  a->state &= (uint8_t)~(kAppearancePending | kAppearanceRequested);
  a->name = strdup("red coin");
  ClientObjEntry(1, 1)->appearance = 5;
  struct Case {
    const char* verb;
    uint32_t d;
    const char* text;
  };
  const Case cases[] = {
      {"take", 0, "take red-coin "},
      {"take ", 2, "take red-coin.2 "},
      {"take", 70000, "take red-coin.0x11170 "},
      {"put 'box", 0, "put 'box' red-coin "},
      {"say \"hi", 0, "say \"hi\" red-coin "},
      {"", 1, "red-coin.1 "},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.text, CommandTextForMatch(c.verb, ObjValueRef(1), c.d)) << c.verb;
  EXPECT_STREQ("take  ", CommandTextForMatch("take", NullValueRef(), 0)) << "a null value has no text";
  EXPECT_EQ(nullptr, CommandWithValue("take", ObjValueRef(1))) << "no verb takes it while no parser answers";
  EXPECT_EQ(nullptr, UrlHistoryCommand(0));
}

}  // namespace
