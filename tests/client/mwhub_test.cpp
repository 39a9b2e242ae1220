// The world connection's hub part: the hub's answer chooses between an installed copy, an
// install, a download, the hub page and the world's own address; a cached answer that leads
// nowhere is tried once more; the hop limit; offered links; the world information it reports.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "libvorn/client/frontend.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/configpaths.h"
#include "libvorn/utils/streditor.h"
#include "tests/client/console_fixture.h"
#include "tests/testlib/pumploop.h"

using consoletest::ConsoleTest;

namespace {

std::vector<std::string>* opened = nullptr;

class HubAnswerTest : public ConsoleTest {
protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    ConsoleSetState(kConsoleUrlPrompt);
    opened = &links;
  }
  void TearDown() override {
    OpenClientLinkCapture = nullptr;
    opened = nullptr;
    ConsoleTest::TearDown();
  }
  void Capture() {
    OpenClientLinkCapture = [](Url* url) {
      char* text = url->Compose();
      opened->push_back(text ? text : "");
      free(text);
    };
  }
  // The connection waits for the hub's answer to address.
  void Waiting(const char* address) {
    con->Clear();
    Url url;
    ASSERT_TRUE(url.Parse(address));
    con->address = url.Clone();
    con->location = url.Clone();
    con->linkUrl = url.Clone();
    con->linkUrl->ParsePath();
    con->connecting = 1;
    con->awaitingHub = 1;
  }
  // An installed copy of hub path test.world at version.
  std::string Install(int version) {
    StringEditor path;
    EXPECT_TRUE(InstalledWorldPath("world", "test.world", "w.qzb", path));
    std::string file = path.Terminate();
    std::string dir = file.substr(0, file.rfind('/'));
    vorntest::RunCommand("mkdir -p '" + dir + "' && touch '" + file + "'");
    std::string entry = "type=world;file=w.qzb;version=" + std::to_string(version);
    SetConfigEntry("test.world", entry.c_str(), kConfigMyHub, kConfigUser);
    return file;
  }

  std::vector<std::string> links;
};

TEST_F(HubAnswerTest, AnchorsChooseTheAction) {
  std::string installed = Install(493);
  Capture();
  struct Case {
    const char* address;
    const char* answer;
    std::string link;     // the address then opened ("" none), the old link's query joined
    const char* output;   // a text the output holds ("" none checked)
  } cases[] = {
      {"qorva://test.world#version=500", "hubpath=test.world;ziplen=100", "", "QORVA Central is not accessible."},
      {"qorva://test.world#version=400", "hubpath=test.world;ziplen=100", "file://" + installed + "?version=400", ""},
      {"qorva://test.world#local", "hubpath=test.world", "file://" + installed + "?local", ""},
      {"qorva://test.world#upgrade", "hubpath=test.world", "", "Broken URL.\n"},
      {"qorva://test.world#hub", "hubpath=test.world", "http://www.qorva.example/games/test.world?hub", ""},
      {"qorva://test.world#live", "hubpath=test.world;login=127.0.0.1:5000", "qorva://127.0.0.1:5000?live", ""},
      {"qorva://test.world#live", "hubpath=test.world", "http://www.qorva.example/games/test.world#online?live", ""},
      {"qorva://test.world#download", "hubpath=test.world;title=Tw", "", "No installation package exists for 'Tw'\n"},
      {"qorva://x.world", "hubpath=QORVA.world.x;login=127.0.0.1:5001", "qorva://127.0.0.1:5001", ""},
      {"qorva://x.world", "hubpath=x.world;login=127.0.0.1:5001", "http://www.qorva.example/games/x.world", ""},
      {"qorva://bob", "hubpath=bob;type=person", "", ""},
  };
  for (const Case& c : cases) {
    Waiting(c.address);
    links.clear();
    fe->ClearCalls();
    con->ParseHubReply(1, c.answer);
    std::string joined;
    for (const std::string& l : links) joined += l;
    EXPECT_EQ(joined, c.link) << c.address << " " << c.answer;
    if (*c.output) {
      EXPECT_NE(AllOutput().find(c.output), std::string::npos) << c.address << AllOutput();
    }
  }
  // An answer for a connection that no longer waits is ignored; bit 0x80 and code 0 close.
  Waiting("qorva://test.world");
  con->awaitingHub = 0;
  links.clear();
  con->ParseHubReply(1, "hubpath=QORVA.world.t;login=127.0.0.1:5000");
  EXPECT_TRUE(links.empty());
  fe->ClearCalls();
  con->ParseHubReply(0x81, "");
  EXPECT_NE(AllOutput().find("QORVA Central is not accessible.\n"), std::string::npos);
  Waiting("qorva://test.world");
  fe->ClearCalls();
  con->ParseHubReply(0, "No such world");
  EXPECT_NE(AllOutput().find("No such world\n"), std::string::npos);
}

TEST_F(HubAnswerTest, ACachedAnswerThatRefusesIsTriedOnceMore) {
  // A port nobody listens on.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  bind(s, (sockaddr*)&a, sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, (sockaddr*)&a, &n);
  close(s);
  std::string answer = "hubpath=QORVA.world.t;login=127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  // The hub link's cache answers from the hub entries: the typed address is kept.
  SetConfigEntry("test.world", "title=T", kConfigHub, kConfigUser);
  for (int code : {2, 1}) {
    Waiting("qorva://test.world");
    fe->ClearCalls();
    con->ParseHubReply(code, answer.c_str());
    PumpLoop(2000, [&] { return !con->connecting; });
    PumpLoop(20);
    // The retry asks the hub again, which this client cannot reach.
    bool retried = AllOutput().find("QORVA Central is not accessible.") != std::string::npos;
    EXPECT_EQ(retried, code == 2) << AllOutput();
    EXPECT_EQ(AllOutput().find("Connection failed.") != std::string::npos, code == 1) << AllOutput();
  }
}

TEST_F(HubAnswerTest, HopLimit) {
  Capture();
  Url url;
  ASSERT_TRUE(url.Parse("127.0.0.1:5000"));
  for (int i = 0; i < 129; ++i) con->Connect(&url);
  EXPECT_EQ(links.size(), 129u);
  EXPECT_EQ(AllOutput().find("Maximum hop count exceeded."), std::string::npos);
  con->Connect(&url);
  EXPECT_EQ(links.size(), 129u);
  EXPECT_NE(AllOutput().find("Maximum hop count exceeded.\n"), std::string::npos);
}

TEST_F(HubAnswerTest, OfferedLinksAndWorldInformation) {
  Capture();
  Url url;
  ASSERT_TRUE(url.Parse("127.0.0.1:5000"));
  con->Connect(&url);
  con->linkOffersAllowed = 1;
  // An empty offer is the address asked for, once; it counts as part of the connection.
  effectiveFlags = 0;
  con->OfferLink("", nullptr);
  EXPECT_EQ(con->offerDuringConnect, 1);
  EXPECT_EQ(con->directTried, 1);
  fe->ClearCalls();
  con->offerDuringConnect = 0;
  con->sentInput = 1;
  Url telnet;
  ASSERT_TRUE(telnet.Parse("telnet://127.0.0.1:23"));
  con->OfferLink("telnet://127.0.0.1:23", &telnet);
  EXPECT_NE(AllOutput().find("Link not accepted: telnet://127.0.0.1:23\n"), std::string::npos);

  // World information without a hub path reports at once.
  fe->ClearCalls();
  con->SetWorldInfo("Title", "", "", "", 7, "", 0, 3, 1, 0, 0, 0, "", 12, 0);
  EXPECT_EQ(con->worldId, 7u);
  EXPECT_STREQ(con->channel, "default");
  ASSERT_EQ(fe->Count("NewConnection"), 1);
  EXPECT_EQ(fe->Last("NewConnection")[0], "Title");
  EXPECT_FALSE(con->HubWorldIdUsable());
  // With one, the hub is asked (and, unreachable, gives no id).
  con->SetWorldInfo("Title", "", "", "", 7, "test.world", 0, 3, 1, 0, 0, 0, "", 12, 0);
  EXPECT_EQ(con->worldId, 0xFFFFFFFFu);
  EXPECT_FALSE(con->HubWorldIdUsable());
  // The title of a location without a port comes from its hub entry.
  SetConfigEntry("test.world", "title=Test%20World", kConfigHub, kConfigUser);
  delete con->location;
  con->location = new Url;
  ASSERT_TRUE(con->location->Parse("qorva://test.world"));
  con->RefreshTitle();
  EXPECT_STREQ(con->title, "Test World");
  EXPECT_STREQ(con->hubPath, "test.world");
}

}  // namespace
