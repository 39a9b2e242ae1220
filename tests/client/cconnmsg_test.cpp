// The world's output, prompt, page and connection-control messages: close reasons and what they
// do to the connection, the key backup of reason 6, alerts, window queries, page requests, the
// world information in the server's layout, restart and goodbye.
#include "libvorn/client/cconnmsg.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "libvorn/client/cmsg.h"
#include "libvorn/utils/paths.h"
#include "tests/client/console_fixture.h"
#include "tests/testlib/servermsgwriter.h"

namespace {

using vorntest::ServerMsgWriter;

int shutdowns = 0;
void CountShutdown() { shutdowns++; }
std::vector<std::string> infoTexts;
ClientWorldInfo lastInfo;
void RecordInfo(const ClientWorldInfo& i) {
  lastInfo = i;
  infoTexts.clear();
  for (const char* t : {i.title, i.text1, i.channel, i.text2, i.hubPath, i.text3}) infoTexts.push_back(t ? t : "(null)");
}
std::vector<NetMsg> sent;
void Capture(NetMsg* msg) { sent.push_back(*msg); }

class ConnMsgTest : public consoletest::ConsoleTest {
protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    shutdowns = 0;
    sent.clear();
    ClientLinkShutdownSink = CountShutdown;
    ClientWorldInfoSink = RecordInfo;
    ClientSendCapture = Capture;
  }
  void TearDown() override {
    ClientLinkShutdownSink = ClientLinkShutdown;
    ClientWorldInfoSink = ClientDefaultWorldInfoSink;
    ClientSendCapture = nullptr;
    setupVersion = 493;
    ConsoleTest::TearDown();
  }
  void Send(NetMsg& m) { ClientMessageDispatch(&m); }
  std::string Reply169(uint32_t* request) {
    EXPECT_EQ(1u, sent.size());
    if (sent.empty()) return "";
    uint32_t cur = 0;
    std::string text = sent[0].GetString(cur);
    sent[0].GetLong(*request, cur);
    return text;
  }
  ServerMsgWriter w;
};

TEST_F(ConnMsgTest, CloseReasonsShowTheirTextsAndShutTheLink) {
  TheConfig().Set("download-page", "http://get.example/", kConfigQorva, kConfigUser, false);
  TheConfig().Set("support-page", "http://help.example/", kConfigQorva, kConfigUser, false);
  const char* anchor = "<a href=\"http://get.example/\">http://get.example/</a>";
  struct Row {
    uint16_t reason;
    std::string text;
  } rows[] = {
      {0, "Connection closed."},
      {1, "Connection died."},
      {2, "Wendrake killing connection."},
      {3, "Another connection has been made using your login key.  This session has been terminated."},
      {4, std::string("Wendrake is too far out of date. Go to ") + anchor + " to update your installation."},
      {5, std::string("Mirrowen is too far out of date. Go to ") + anchor + " to update your installation."},
      {7, "Your key has expired.  To renew it, you must try again while connected to the Internet."},
      {8, "Connection timed out."},
      {9, "Failed to get a security certificate from QORVA Central.  The host for this game may be overloaded or "
          "have a poor connection to the QORVA hub.  Try connecting to a different server if one is available, or "
          "try to connect again later.  If this problem persists, please contact QORVA Support at "
          "http://help.example/."},
      {10, "Access denied."},
      {11, "Wendrake killing connection due to network read error."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.reason);
    fe->ClearCalls();
    shutdowns = 0;
    con->closingByRequest = 0;
    con->offerDuringConnect = 0;
    Send(w.Close(r.reason));
    EXPECT_EQ((std::vector<std::string>{r.text, "\n"}), Output());
    EXPECT_EQ((std::vector<std::string>{r.text, "<lock>"}), fe->Texts("PagerNotice"));
    EXPECT_EQ(1, shutdowns);
  }
  fe->ClearCalls();
  Send(w.Close(12));
  EXPECT_EQ(std::vector<std::string>{"Server closing connection.\n"}, Output());
  EXPECT_EQ(0, fe->Count("PagerNotice"));
  EXPECT_EQ(std::string("Connection closed."), ClientCloseReasonText(0));
  EXPECT_EQ(nullptr, ClientCloseReasonText(12));
}

TEST_F(ConnMsgTest, RequestedCloseIsSilentAndReadErrorReconnectsOnlyAWorkingLink) {
  con->closingByRequest = 1;
  Send(w.Close(0));
  EXPECT_TRUE(Output().empty());
  EXPECT_EQ(1, shutdowns);

  struct {
    uint8_t worked;
    uint8_t reconnect;
  } cases[] = {{1, 1}, {0, 0}};
  for (auto c : cases) {
    con->closingByRequest = 0;
    con->reconnectWanted = 0;
    con->linkWorked = c.worked;
    Send(w.Close(11));
    EXPECT_EQ(c.reconnect, con->reconnectWanted) << "linkWorked " << (int)c.worked;
    EXPECT_EQ(0, con->closingByRequest) << "a read error is not a close the player asked for";
  }
  // Any other reason: the link did not work out and the close counts as asked for (straight to
  // the handler: the dispatcher marks the link as working after every message).
  con->linkWorked = 1;
  ClientMsgClose(&w.Close(1));
  EXPECT_EQ(0, con->linkWorked);
  EXPECT_EQ(1, con->closingByRequest);
}

TEST_F(ConnMsgTest, CorruptKeyEmptiesTheBlockAfterKeepingACopy) {
  std::string text = consoletest::MakeKeyText("Alice", "pw", 2);
  consoletest::StoreKey("Alice", text);
  uint16_t index = FindUserKeys("Alice");
  ASSERT_NE(0xFFFF, index);
  ASSERT_TRUE(TheKeyStore().Open(index));
  Send(w.Close(6));
  FILE* f = KeyFile::Open("rt");
  ASSERT_NE(nullptr, f);
  char* body = nullptr;
  KeyFile::ReadKey(f, "Alice", &body);
  fclose(f);
  EXPECT_TRUE(!body || !*body) << "the block is emptied";
  free(body);
  char* path = ClientKeyBackupPath("Alice");
  ASSERT_NE(nullptr, path);
  struct stat st;
  ASSERT_EQ(0, stat(path, &st)) << path;
  EXPECT_EQ(0600u, st.st_mode & 0777u);
  FILE* b = fopen(path, "r");
  ASSERT_NE(nullptr, b);
  std::string kept;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, b)) > 0) kept.append(buf, n);
  fclose(b);
  free(path);
  EXPECT_NE(std::string::npos, kept.find(text.substr(0, 20)));
}

TEST_F(ConnMsgTest, AlertCountsUpToTheLastNonEmptyChoice) {
  struct {
    const char* choices[3];
    uint16_t count;
  } cases[] = {{{"Yes", "", ""}, 1}, {{"", "", "Later"}, 3}};
  uint32_t id = 10;
  for (auto& c : cases) {
    ClearPromptQueue();
    w.Begin(146).Long(id).String("Sure?").String("Q").Short(3);
    for (const char* choice : c.choices) w.String(choice);
    Send(w.msg);
    ConsolePrompt* p = HeadPrompt();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(c.count, p->choiceCount) << id;
    EXPECT_EQ(id, p->promptId);
    EXPECT_STREQ("Sure?", p->message);
    id++;
  }
}

TEST_F(ConnMsgTest, WindowQueryAnswersPairsOrOneEscapedValue) {
  fe->winValues = {{"a", "1"}, {"b", "2"}};
  Send(w.Begin(169).String("main").String("a;b").Long(77).msg);
  uint32_t request = 0;
  EXPECT_EQ("a=1;b=2", Reply169(&request));
  EXPECT_EQ(77u, request);

  sent.clear();
  fe->winValues = {{"a", "x\"y"}};
  Send(w.Begin(169).String("main").String("a").Long(78).msg);
  EXPECT_EQ("x\\\"y", Reply169(&request));

  sent.clear();
  fe->texts["WinExists"] = "window";
  Send(w.Begin(169).String("pane").String("").Long(79).Byte(1).msg);
  EXPECT_EQ("window", Reply169(&request));
  EXPECT_EQ(79u, request);
}

TEST_F(ConnMsgTest, PageRequestKeepsTheFirstOfNamesWithOneKey) {
  Send(w.Begin(95).Long(5).String("hi there").Short(3).String("Bob").String("bob").String("Carol")
           .String("summon=1;subject=Hello").msg);
  ConsolePrompt* p = HeadPrompt();
  ASSERT_NE(nullptr, p);
  std::string q = p->message;
  EXPECT_NE(std::string::npos, q.find("summon to Bob, and Carol?")) << q;
  EXPECT_NE(std::string::npos, q.find("Subject: Hello")) << q;
  EXPECT_EQ(std::string::npos, q.find("bob")) << q;

  // A count beyond the body reads the names there are.
  ClearPromptQueue();
  Send(w.Begin(95).Long(6).String("x").Short(60000).String("Dan").msg);
  ASSERT_NE(nullptr, HeadPrompt());
  EXPECT_NE(std::string::npos, std::string(HeadPrompt()->message).find("page to Dan?"));
}

// Message 114 as the world server writes it.
NetMsg& WorldInfo(ServerMsgWriter& w, const std::string& status) {
  return w.Begin(114)
      .String("Hub Title")
      .String("SR")
      .String("second")
      .Long(11)
      .Long(12)
      .Long(13)
      .Byte(1)
      .String(status)
      .Byte(2)
      .String("chan")
      .Long(493)
      .Long(1234)
      .Long(7)
      .String("abcdef")
      .Long(517)
      .msg;
}

TEST_F(ConnMsgTest, WorldInfoReadsTheServersLayoutAndKeepsTheClientsHubPath) {
  free(con->hubPath);
  con->hubPath = strdup("Owner.World");
  setupVersion = 493;
  Send(WorldInfo(w, "Some.Other"));
  EXPECT_EQ((std::vector<std::string>{"Hub Title", "SR", "chan", "second", "Owner.World", "abcdef"}), infoTexts);
  EXPECT_EQ(11u, lastInfo.worldId);
  EXPECT_EQ(12u, lastInfo.number1);
  EXPECT_EQ(13u, lastInfo.hubWorldId);
  EXPECT_EQ(0u, lastInfo.number2) << "the world flag is stored inverted";
  EXPECT_EQ(493u, lastInfo.number3);
  EXPECT_EQ(0u, lastInfo.number4) << "a build number of 3 or more is dropped";
  EXPECT_EQ(7u, lastInfo.number5);
  EXPECT_EQ(517u, lastInfo.infoVersion);
  EXPECT_EQ(0, fe->Count("LoadSkin"));

  // A short copy (the status broadcast) keeps the defaults; an old layout loads the default skin.
  setupVersion = 361;
  infoVersion = 400;
  free(con->hubPath);
  con->hubPath = nullptr;
  Send(w.Begin(114).String("T").String("SR").msg);
  EXPECT_EQ((std::vector<std::string>{"T", "SR", "default", "(null)", "(null)", "(null)"}), infoTexts);
  EXPECT_EQ(1u, lastInfo.number2);
  EXPECT_EQ(400u, lastInfo.infoVersion);
  EXPECT_EQ(1, fe->Count("LoadSkin"));
  infoVersion = 0;
}

TEST_F(ConnMsgTest, OutputAndWindowMessagesReachTheFrontEnd) {
  Send(w.Text("hello"));
  EXPECT_EQ((std::vector<std::string>{"hello", ""}), fe->Last("ShowWorldText"));
  ClientWideIds = 1;
  ClientServerVersion = w.serverVersion;
  Send(w.TargetText(3, "to you"));
  ClientWideIds = 0;
  ClientServerVersion = 0;
  ASSERT_EQ(2u, fe->Last("OutputToTarget").size());
  EXPECT_EQ("to you", fe->Last("OutputToTarget")[1]);
  Send(w.Begin(180).String("out").msg);
  EXPECT_EQ(std::vector<std::string>{"out"}, fe->Last("ClearOutput"));
  Send(w.Begin(178).String("win").msg);
  EXPECT_EQ((std::vector<std::string>{"win", "0"}), fe->Last("WinShow"));
  Send(w.Begin(132).String("").String("opts").Byte(1).msg);
  EXPECT_EQ((std::vector<std::string>{"(null)", "opts"}), fe->Last("Browse"));
  Send(w.Begin(175).msg);
  EXPECT_EQ((std::vector<std::string>{"(null)", "(null)", "0"}), fe->Last("LoadSkin"));
  con->infoNumber6 = 0;
  Send(w.Begin(175).String("skin").String("").Short(2).msg);
  EXPECT_EQ((std::vector<std::string>{"skin", "(null)", "2"}), fe->Last("LoadSkin"));
  EXPECT_EQ(1u, con->infoNumber6 & 1u);
}

TEST_F(ConnMsgTest, RestartAndGoodbye) {
  Send(w.Begin(30).msg);
  EXPECT_EQ(1, fe->Count("NewWorld"));
  EXPECT_EQ(4u, ConsoleState);
  EXPECT_EQ(std::vector<std::string>{"Reconnecting...\n"}, fe->Texts("StatusText"));
  fe->ClearCalls();
  Send(w.Begin(191).Byte(1).msg);
  EXPECT_EQ(1, shutdowns);
  EXPECT_TRUE(Output().empty()) << "a goodbye carries no reason text";
}

}  // namespace
