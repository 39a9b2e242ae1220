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
#include "libvorn/client/clientflags.h"
#include "libvorn/client/cmdparser.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/parserrecord.h"
#include "tests/testlib/headless_frontend.h"

namespace {

// The capture hook is a plain function pointer that carries no data of its own, so the lines go to
// a file-level vector that SetUp empties.
std::vector<std::string> lines;
bool Capture(const char* line) {
  lines.push_back(line);
  return true;
}

class ActionsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The front end is held by pointer because it must be gone before ClientEngineReset runs in
    // TearDown; a plain member would live until after TearDown.
    fe = new vorntest::HeadlessFrontEnd;
    lines.clear();
    ClientActionLineCapture = Capture;
    // State 3 is one of the states in which direction commands have names; the first test also
    // shows 10 and 13, and that state 1 has none.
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
  // A direction is a sum of bits: 1 north, 2 south, 4 east, 8 west. A walk wraps the step line in
  // two .walk lines.
  EXPECT_EQ((std::vector<std::string>{".walk", ".east", ".walk"}), lines);
  lines.clear();
  EXPECT_FALSE(StepCommand(3)) << "no command for north and south together";
  EXPECT_TRUE(lines.empty());
  // 3 is north plus south, which has no command. The walk still enters both .walk lines and just
  // leaves out the step between them.
  WalkCommand(3);
  EXPECT_EQ((std::vector<std::string>{".walk", ".walk"}), lines);
  lines.clear();
  StepCommand(0);
  // 10 = 2 + 8, south and west, hence .southwest; 0 has a name of its own, .center.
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
  // Without a world state the text function gives an empty string, while the one that takes a
  // value gives null, so callers must test the two differently.
  EXPECT_STREQ("", VerbCommandText("look"));
  EXPECT_EQ(nullptr, CommandWithValue("look", ObjValueRef(1)));
}

TEST_F(ActionsTest, CommandTexts) {
  // A blank inside the verb becomes a hyphen, since a blank separates words on the command line.
  // The blank at the end is for the argument that follows.
  EXPECT_STREQ("pick-up ", VerbCommandText("pick up"));
  EXPECT_STREQ("give 'a b' ", CommandWithText("give ", "'a b'"));
  RunVerbText("look");
  EXPECT_EQ(std::vector<std::string>{"look "}, lines);
  ClientAppearance* a = ClientNewAppearance(5);
  // With the pending bit cleared the appearance counts as defined, so its own name is used for obj
  // 1.
  a->state &= (uint8_t)~(kAppearancePending | kAppearanceRequested);
  a->name = strdup("red coin");
  ClientObjEntry(1, 1)->appearance = 5;
  struct Case {
    const char* verb;
    uint32_t d;
    const char* text;
  };
  // Match index 0 adds nothing, 2 adds ".2", and 70000 is written in hex as 0x11170. A quote left
  // open in the verb text is closed before the name, a blank already at the end isn't doubled, and
  // an empty verb leaves just the name.
  const Case cases[] = {
      {"take", 0, "take red-coin "},
      {"take ", 2, "take red-coin.2 "},
      {"take", 70000, "take red-coin.0x11170 "},
      {"put 'box", 0, "put 'box' red-coin "},
      {"say \"hi", 0, "say \"hi\" red-coin "},
      {"", 1, "red-coin.1 "},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.text, CommandTextForMatch(c.verb, ObjValueRef(1), c.d)) << c.verb;
  // The two blanks are the one after the verb and the one after the empty argument text.
  EXPECT_STREQ("take  ", CommandTextForMatch("take", NullValueRef(), 0)) << "a null value has no text";
  EXPECT_EQ(nullptr, CommandWithValue("take", ObjValueRef(1))) << "no verb takes it while no parser answers";
  EXPECT_EQ(nullptr, UrlHistoryCommand(0));
}

// The command records the mouse messages give the console: per argument its kind and its datum or
// text, with the input mode at the call.
struct Sent {
  uint32_t command;
  std::vector<std::string> args;
  uint8_t mode;
  uint16_t modeValue;
};
std::vector<Sent> sent;
void CaptureCommand(const char*, const CommandCandidate* c) {
  // The input mode is read during the call, because a target message sets it back before it
  // returns.
  Sent s{c->command.datum, {}, consoleInputMode.mode, consoleInputMode.value};
  // Arguments are a linked list. Each is turned into a short text: v with type and datum, n with a
  // number cut to an integer, t with a text, or a dash for another kind. Texts are copied by their
  // stored length, not up to a terminator.
  for (const ArgNode* a = c->args; a; a = a->next) {
    switch (a->kind) {
      case 0: s.args.push_back("v" + std::to_string(a->refType) + ":" + std::to_string(a->refData)); break;
      case 1: s.args.push_back("n" + std::to_string((int)a->number)); break;
      case 2: s.args.push_back("t" + std::string(a->text, (size_t)a->textLength)); break;
      default: s.args.push_back("-"); break;
    }
  }
  EXPECT_EQ(c->argCount, s.args.size());
  sent.push_back(s);
}

// The command hook is added after the base SetUp and removed before the base TearDown. World
// version and input mode are globals that tests change, so both are put back to 0.
class MouseTest : public ActionsTest {
protected:
  void SetUp() override {
    ActionsTest::SetUp();
    sent.clear();
    ParsedCommandCapture = CaptureCommand;
  }
  void TearDown() override {
    ParsedCommandCapture = nullptr;
    infoVersion = 0;
    SetConsoleInputMode(0, 0, false);
    ActionsTest::TearDown();
  }
};

using Args = std::vector<std::string>;

TEST_F(MouseTest, TargetArgumentChainsByWorldVersion) {
  const ClientValue obj = ObjValueRef(7);
  // A turf's datum is its packed position, y in the high 16 bits and x in the low: x 2 and y 3
  // give 3 x 65536 + 2 = 196610.
  const std::string turf = "v3:" + std::to_string((3u << 16) + 2u);
  infoVersion = 365;
  EXPECT_EQ(0, MouseTargetMessage(3, NullValueRef(), nullptr, -1, -1, 0, 0, 0, nullptr, nullptr)) << "a click on null";
  EXPECT_EQ(0, MouseTargetMessage(3, FreeTextValueRef(), nullptr, -1, -1, 0, 0, 0, nullptr, nullptr));
  EXPECT_TRUE(sent.empty());
  // Message 5 goes out even on a null value, with dashes for all four arguments, while message 3
  // returns 0 and sends nothing.
  EXPECT_EQ(1, MouseTargetMessage(5, NullValueRef(), nullptr, -1, -1, 0, 0, 0, nullptr, nullptr));
  // From version 365 the arguments are value, position, text B and parameters, with the leading
  // semicolon removed. The numbers 4, 5 and 6 are not sent separately.
  EXPECT_EQ(1, MouseTargetMessage(9, obj, nullptr, 2, 3, 4, 5, 6, ";icon-x=3", "B"));
  // Below 365 the three numbers are arguments and there is no parameter text. Message 4, with -1
  // for both coordinates, puts text A where the position would be.
  infoVersion = 364;
  MouseTargetMessage(3, obj, nullptr, 2, 3, 4, 5, 6, nullptr, nullptr);
  MouseTargetMessage(6, obj, nullptr, -1, -1, 4, 5, 6, nullptr, nullptr);
  MouseTargetMessage(4, obj, "A", -1, -1, 4, 5, 6, nullptr, "B");
  ASSERT_EQ(5u, sent.size());
  EXPECT_EQ((Args{"-", "-", "-", "-"}), sent[0].args);
  EXPECT_EQ(0xC2, sent[0].mode);
  EXPECT_EQ(1, sent[0].modeValue);
  EXPECT_EQ((Args{"v2:7", turf, "tB", "ticon-x=3"}), sent[1].args);
  EXPECT_EQ(0x42, sent[1].mode);
  EXPECT_EQ(0, sent[1].modeValue);
  EXPECT_EQ((Args{"v2:7", turf, "n4", "n5", "n6", "-"}), sent[2].args);
  EXPECT_EQ(3u, sent[2].command);
  EXPECT_EQ((Args{"v2:7"}), sent[3].args) << "an older world: no position, one argument";
  EXPECT_EQ(1, sent[3].modeValue) << ".mouse down";
  EXPECT_EQ((Args{"v2:7", "tA", "n4", "n5", "n6", "tB"}), sent[4].args);
  EXPECT_EQ(0, consoleInputMode.mode) << "the mode is set back";
}

TEST_F(MouseTest, DragAndDrop) {
  const ClientValue obj = ObjValueRef(7), turf = TurfValueRef(PackTurfPos(1, 1));
  infoVersion = 365;
  EXPECT_EQ(0, MouseDragMessage(obj, 8, FreeTextValueRef(), nullptr, turf, nullptr, 1, 2, 3, nullptr, nullptr, nullptr))
      << "a drag onto free text without text A";
  // Message 7 onto free text is accepted and shows the target as a dash; message 8 with the same
  // target is refused. A null source is refused too.
  EXPECT_EQ(1, MouseDragMessage(obj, 7, FreeTextValueRef(), nullptr, turf, nullptr, 1, 2, 3, ";p", "C", nullptr));
  EXPECT_EQ(0, MouseDragMessage(NullValueRef(), 7, turf, nullptr, turf, nullptr, 1, 2, 3, nullptr, nullptr, nullptr));
  infoVersion = 364;
  EXPECT_EQ(1, MouseDragMessage(obj, 8, turf, "A", NullValueRef(), "B", 1, 2, 3, "p", nullptr, "D"));
  ASSERT_EQ(2u, sent.size());
  const std::string t11 = "v3:" + std::to_string(PackTurfPos(1, 1));
  // The newer form is source, target, second value, A, C, D, parameters, and drops the numbers 1,
  // 2 and 3.
  EXPECT_EQ((Args{"v2:7", "-", t11, "-", "tC", "-", "tp"}), sent[0].args);
  // The older form puts B in place of the null second value, before A, keeps the three numbers,
  // and ends with C and D; the parameter text "p" is not sent.
  EXPECT_EQ(7u, sent[0].command);
  EXPECT_EQ((Args{"v2:7", t11, "tB", "tA", "n1", "n2", "n3", "-", "tD"}), sent[1].args);
  EXPECT_EQ(0x42, consoleInputMode.mode) << "a drag leaves the mode set";
}

}  // namespace
