// The stat panels: lines added, reused, deleted and bounded; number texts; the panel choice and its
// serial; message 106 with fresh and stale serials.
#include "libvorn/client/cstat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/csend.h"
#include "libvorn/client/ctick.h"
#include "libvorn/net/netmsg.h"
#include "tests/testlib/headless_frontend.h"
#include "tests/testlib/servermsgwriter.h"

namespace {

using vorntest::HeadlessFrontEnd;
using vorntest::ServerMsgWriter;

std::vector<NetMsg> sent;
// Copies the message, so its body can be decoded after the sender has returned.
void Capture(NetMsg* msg) { sent.push_back(*msg); }

uint32_t FloatBits(float f) {
  uint32_t u;
  memcpy(&u, &f, sizeof u);
  return u;
}

class StatTest : public ::testing::Test {
protected:
  void SetUp() override {
    sent.clear();
    ClientSendCapture = Capture;
    // Clears the counts of earlier reports, so that what another test reported cannot change what
    // is reported here.
    ResetStatReportCounters();
    fe = new HeadlessFrontEnd;
    // Taken after the front end is made; the set belongs to the client and is not deleted in
    // TearDown().
    set = CurrentStatPanels;
    ASSERT_NE(nullptr, set);
  }
  void TearDown() override {
    delete fe;
    ClientSendCapture = nullptr;
    ClientEngineReset();
    ConsoleState = 0;
    ResetDebugIOState();
  }
  std::vector<std::string> Reports() const { return fe->Texts("ErrorText"); }
  std::string Label(uint16_t i) const { return set->lines[i].label; }
  HeadlessFrontEnd* fe = nullptr;
  StatPanelSet* set = nullptr;
  ServerMsgWriter w;
};

TEST_F(StatTest, AddStatReusesAppendsAndReportsOutOfBounds) {
  EXPECT_EQ(0, set->AddStat("a", 0));
  EXPECT_EQ(1, set->AddStat("b", 1)) << "the index equal to the count appends";
  EXPECT_TRUE(Reports().empty());
  // Cleared by hand, so the next check shows whether the repeated call marks the lines as changed.
  set->linesChanged = 0;
  EXPECT_EQ(1, set->AddStat("b", 1));
  EXPECT_EQ(0, set->linesChanged) << "the same label at the index is the line itself";
  // With two lines, index 4 lies past the end. The line is added all the same, at index 2, and the
  // report gives 3, the count after adding.
  EXPECT_EQ(2, set->AddStat("c", 4));
  EXPECT_EQ((std::vector<std::string>{"AddStat(4) out of bounds (3)\n"}), Reports());
  // Inserting at 0 moves a, b and c up by one, so a line index held from before then names another
  // line.
  EXPECT_EQ(0, set->AddStat("z", 0)) << "a new label at an index inserts";
  ASSERT_EQ(4, set->lineCount);
  EXPECT_EQ((std::vector<std::string>{"z", "a", "b", "c"}), (std::vector<std::string>{Label(0), Label(1), Label(2), Label(3)}));
  // Removes "a" and closes the gap, so "b" moves from 2 to 1. The call for index 9 changes nothing
  // but is reported.
  set->DelStat(1);
  set->DelStat(9);
  ASSERT_EQ(3, set->lineCount);
  EXPECT_EQ("b", Label(1));
  EXPECT_EQ("DelStat(9) out of bounds (3)\n", Reports().back());
}

TEST_F(StatTest, AFullPanelRefusesANewLine) {
  // The index equals the count on each pass, so the same label is appended again and again: labels
  // need not be unique.
  for (uint32_t i = 0; i < kMaxStatLines; i++) ASSERT_NE(0xffff, set->AddStat("x", (uint16_t)i));
  EXPECT_EQ(0xffff, set->AddStat("y", 0));
  EXPECT_EQ(kMaxStatLines, set->lineCount) << "the lines stay";
  // The full panel refuses new lines, but a label that already stands at its index needs no slot.
  EXPECT_EQ(kMaxStatLines - 1, set->AddStat("x", kMaxStatLines - 1)) << "an existing line is still found";
}

TEST_F(StatTest, NumberLinesKeepATextThatReadsAsTheirNumber) {
  // The text is kept if the whole of it reads as the number: "2.50" is 2.5. "2.5x" has a rest, ""
  // is no number and "3" is not 4, so those show the number itself.
  struct {
    const char* text;
    float number;
    const char* shown;
  } cases[] = {{"2.50", 2.5f, "2.50"}, {"2.5x", 2.5f, "2.5"}, {"", 7.0f, "7"}, {"3", 4.0f, "4"}};
  for (auto& c : cases) {
    // The same label at index 0 each time, so the loop rewrites one line instead of adding four.
    set->SetStatLine("n", c.text, kCvNumber, FloatBits(c.number), 0);
    EXPECT_STREQ(c.shown, set->lines[0].valueText) << c.text;
    EXPECT_EQ(0xffffu, set->lines[0].icon);
  }
}

TEST_F(StatTest, PlayerChoiceSendsTheNameOrVerbsAndCountsTheSerial) {
  // The last argument is the panel count, 2. Index 2, one past the named panels, is then the
  // command panel.
  set->SetStatPanelName("Stats", 0, 2);
  set->SetStatPanelName("Inventory", 1, 2);
  set->SetCurStatPanel(1);
  EXPECT_TRUE(sent.empty()) << "outside a world state nothing is chosen";
  ConsoleState = 3;
  set->SetCurStatPanel(1);
  set->SetCurStatPanel(2);
  set->SetCurStatPanel(7);
  ASSERT_EQ(3u, sent.size());
  // The reads share one position and must follow the order of the body: two bytes of panel, one of
  // serial, then the name.
  auto Decode = [](NetMsg& m) {
    uint32_t cur = 0;
    uint16_t panel = 0;
    uint8_t serial = 0;
    m.GetShort(panel, cur);
    m.GetByte(serial, cur);
    return std::to_string(panel) + "/" + std::to_string(serial) + "/" + m.GetString(cur);
  };
  EXPECT_EQ("1/1/Inventory", Decode(sent[0]));
  EXPECT_EQ("2/2/verbs", Decode(sent[1]));
  EXPECT_EQ("2/3/verbs", Decode(sent[2])) << "an index past the panels is the command panel";
  sent.clear();
  // The serials 1 to 3 are used up, so the loop's 252 choices carry 4 to 255, and the one after it
  // starts again at 1, leaving out 0.
  for (int i = 3; i < 255; i++) set->SetCurStatPanel(0);
  set->SetCurStatPanel(0);
  EXPECT_EQ("0/1/Stats", Decode(sent.back())) << "the 256th selection";
  // While an update is under way a choice is refused with a report, so the panel cannot change
  // between the lines of one message.
  set->updating = 1;
  set->SetCurStatPanel(1);
  EXPECT_EQ("SetCurStatPanel() called during stat update.\n", Reports().back());
  set->updating = 0;
}

TEST_F(StatTest, ServerSelectionPastThePanelsIsTheCommandPanel) {
  set->SetStatPanelName("A", 0, 1);
  // The index 900 is cut down to the panel count, 1, which has no entry among the named panels and
  // therefore no name.
  set->SelectStatPanelFromServer(900);
  EXPECT_EQ(1, set->currentPanel);
  EXPECT_EQ(nullptr, set->CurrentStatPanelName());
}

// Message 106 as the world server writes it: flags, serial, then the parts the flags name and
// the lines to set and delete.
NetMsg& StatMessage(ServerMsgWriter& w, uint8_t serial, std::vector<std::string> panels, const char* line) {
  // The two flag bits announce the object and the panel list, so both parts must follow in this
  // order. The returned message lives in w, and the next Begin() on it replaces the content.
  w.Begin(106).Byte(0x01 | 0x02).Byte(serial).MobValue(5, 0, 0xffff).Short((uint16_t)panels.size());
  for (const std::string& p : panels) w.String(p);
  w.Short(1).String(line).TextValue("ten").Short(0);
  return w.Short(0).msg;
}

TEST_F(StatTest, AStaleSerialChangesOnlyTheObjectAndThePanels) {
  // The version and the id width decide how the body is read. TearDown() does not put them back,
  // so the test does so at its end.
  ClientServerVersion = 493;
  ClientWideIds = 1;
  ClientMessageDispatch(&StatMessage(w, 0, {"Stats"}, "HP"));
  ASSERT_EQ(1, set->lineCount);
  EXPECT_EQ("HP", Label(0));
  EXPECT_STREQ("ten", set->lines[0].valueText);
  EXPECT_EQ(1, set->serial);
  EXPECT_EQ(1, fe->Count("StatPanelsChanged"));

  set->serial = 4;
  fe->ClearCalls();
  // The client holds serial 4 and the message brings 5, so the answer is stale. The object and the
  // panels are taken over, the "MP" line is not, and the "HP" line from before is gone as well.
  ClientMessageDispatch(&StatMessage(w, 5, {"One", "Two"}, "MP"));
  EXPECT_EQ(0, set->lineCount) << "no lines from a stale answer";
  EXPECT_EQ(2, set->panelCount);
  EXPECT_EQ(kCvMob, set->statObject.type);
  EXPECT_EQ(5u, set->statObject.datum);
  EXPECT_EQ(0, fe->Count("StatPanelsChanged"));
  EXPECT_EQ(0, set->updating);

  // A message cut inside its lines ends the update without telling the front end.
  set->serial = 0;
  // Three lines are announced, but the body ends after the first label. The updating mark must
  // still drop to 0, or SetCurStatPanel() would go on refusing the player's choices.
  w.Begin(106).Byte(0).Byte(0).Short(3).String("cut");
  ClientMessageDispatch(&w.msg);
  EXPECT_EQ(0, fe->Count("StatPanelsChanged"));
  EXPECT_EQ(0, set->updating);
  ClientServerVersion = 0;
  ClientWideIds = 0;
}

}  // namespace
