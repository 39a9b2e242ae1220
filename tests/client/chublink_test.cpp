// The client's hub link against the project's hub service in this process (TestHub): world
// addresses resolved by the hub and played on a real Wendrake, a cached answer that leads nowhere
// asked again, keys the hub hands out, and the hub's pager data turned into joins, listings, pages
// and upgrade notices.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "libvorn/client/chublink.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientflags.h"
#include "libvorn/client/clientoptions.h"
#include "libvorn/client/clientverb.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/clink.h"
#include "libvorn/client/facade_services.h"
#include "libvorn/client/hublink.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "tests/client/console_fixture.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/testhub.h"
#include "tests/testlib/testlib.h"
#include "tests/testlib/wendrakeproc.h"

using consoletest::ConsoleTest;
using consoletest::MakeKeyText;
using consoletest::StoreKey;

namespace {

std::vector<std::string>* openedLinks = nullptr;
void (*capture)(NetMsg* msg) = nullptr;

// A loopback port that nothing listens on (bound, read and closed again).
int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (fd >= 0 && bind(fd, (sockaddr*)&a, sizeof a) == 0 && getsockname(fd, (sockaddr*)&a, &n) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

const char kKeyPassword[] = "Zq9vKeyPassword";

class ClientHubTest : public ConsoleTest {
protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    hub = std::make_unique<vorntest::TestHub>();
    hub->PointConfigHere();
    link = ClientHubLink();
    ASSERT_NE(link, nullptr);
  }
  void TearDown() override {
    OpenClientLinkCapture = nullptr;
    ClientSendCapture = nullptr;
    openedLinks = nullptr;
    ResetClientHubFlags();
    hub->service().requestHook = nullptr;
    ConsoleTest::TearDown();
    hub.reset();
  }
  // The hub answers world lookups (request 147) from a table of hub path -> answer text.
  void AnswerLookups(std::vector<std::pair<std::string, std::string>> table) {
    lookups = std::move(table);
    hub->service().requestHook = [this](HubServiceLink&, const HubRequestFields& q, HubReply& r) {
      if (q.type != kHubReqLogin || q.texts.empty()) return false;
      for (const auto& [path, answer] : lookups)
        if (q.texts[0] == path) {
          r.text = answer;
          return true;
        }
      r.result = 0;
      r.text = "Unknown world.";
      return true;
    };
  }
  int Lookups() const {
    int n = 0;
    for (const HubRequestFields& q : hub->service().requests) n += q.type == kHubReqLogin;
    return n;
  }
  // A compiled fixture world served by a real Wendrake on a port of its choice.
  std::unique_ptr<vorntest::Server> StartWorld(
      const std::string& source = "client/New()\n\tsrc << \"welcome [key]\"\n\t. = ..()\n") {
    world.Write("world.qze", source);
    std::string out;
    EXPECT_EQ(0, vorntest::RunCommand("cd '" + world.path() + "' && '" + vorntest::QzmakePath() + "' world.qze 2>&1",
                                      &out))
        << out;
    auto server = std::make_unique<vorntest::Server>(world.path(), std::vector<std::string>{"world.qzb", "0"});
    worldPort = server->WaitForPort();
    EXPECT_GT(worldPort, 0) << server->err;
    return server;
  }
  // The server's shutdown waits for the hub to answer what it still asks; the hub is this
  // process's, so the loop is pumped until the server has ended.
  void StopWorld(vorntest::Server& server) {
    if (ConsoleState == kConsoleWorldInput) CloseWorldLink();
    kill(server.pid, SIGTERM);
    PumpLoop(10000, [&] {
      siginfo_t info{};
      return waitid(P_PID, server.pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == server.pid;
    });
    EXPECT_EQ(server.Exit(), 0) << server.err;
  }

  // Addresses the console opens are recorded instead of connected.
  void Capture() {
    openedLinks = &opened;
    OpenClientLinkCapture = [](Url* url) {
      char* text = url->Compose();
      openedLinks->push_back(text ? text : "");
      free(text);
    };
  }

  std::unique_ptr<vorntest::TestHub> hub;
  CTessikClient* link = nullptr;
  std::vector<std::string> opened;
  std::vector<std::pair<std::string, std::string>> lookups;
  vorntest::TempDir world;
  int worldPort = 0;
};

TEST_F(ClientHubTest, AHubPathResolvedByTheHubReachesTheWorld) {
  auto server = StartWorld();
  ASSERT_GT(worldPort, 0);
  std::string login = "127.0.0.1:" + std::to_string(worldPort);
  AnswerLookups({{"test.world", "login=" + login + ";hubpath=QORVA.world.t;id=41"}});
  ASSERT_TRUE(OpenStoredKey("alice", kKeyPassword));
  Type("qorva://test.world");
  con->linker.Ping();
  ASSERT_TRUE(PumpLoop(8000, [&] { return ConsoleState == kConsoleWorldInput; })) << server->err << AllOutput();
  EXPECT_EQ(Lookups(), 1);
  EXPECT_TRUE(PumpLoop(2000, [&] { return WorldSaid("welcome alice"); })) << server->err;
  ASSERT_NE(con->linkUrl, nullptr);
  EXPECT_STREQ(con->linkUrl->port, std::to_string(worldPort).c_str());
  StopWorld(*server);
}

// The world the hub resolved pushes files: the key's savefile is kept under the id the hub gave
// and an empty one removes it, the world's proc going on with the client's answer; a file to
// save somewhere, with the client asking for no place, is answered as not taken (and the push
// after it gets an answer of its own); a file to run is asked about and then run from the client's
// own queue.
TEST_F(ClientHubTest, AWorldTheHubNamedKeepsTheKeysSavefileAndRunsAFile) {
  world.Write("note.txt", "hello note\n");
  auto server = StartWorld(
      "world\n\thub = \"QORVA.world.t\"\n"
      "mob/verb/save()\n\tvar/savefile/F = new()\n\tF[\"x\"] << 1\n\tvar/r = usr.client.Export(F)\n"
      "\tusr << \"saved [r]\"\n"
      "mob/verb/wipe()\n\tusr.client.Export()\n\tusr << \"wiped\"\n"
      "mob/verb/fetch()\n\tvar/r = usr.client.Export(\"##action=ftp\", 'note.txt')\n\tvar/savefile/F = new()\n\tF[\"y\"] << 2\n\tvar/r2 = usr.client.Export(F)\n\tusr << \"fetched [r] then [r2]\"\n"
      "mob/verb/runit()\n\tusr << run('note.txt')\n");
  ASSERT_GT(worldPort, 0);
  std::string answer =
      "login=127.0.0.1:" + std::to_string(worldPort) + ";hubpath=QORVA.world.t;id=41;expires=4000000000";
  AnswerLookups({{"QORVA.world.t", answer}});
  ASSERT_TRUE(OpenStoredKey("alice", kKeyPassword));
  Type("qorva://QORVA.world.t");
  con->linker.Ping();
  ASSERT_TRUE(PumpLoop(8000, [&] { return ConsoleState == kConsoleWorldInput; })) << server->err << AllOutput();
  // The hub path a world link names comes with the world's information (message 114); this
  // world's server does not send it in that field yet, so the connection is given what that
  // message would set: the resolved hub path, and the id the hub gives for it.
  ASSERT_TRUE(PumpLoop(2000, [&] { return con->title != nullptr; }));
  con->SetWorldInfo("t", "", "", "", 0, "QORVA.world.t", 1, 0, 1, 0, 0, 0, "", infoVersion, 0);
  ASSERT_TRUE(PumpLoop(3000, [&] { return con->HubWorldIdUsable(); })) << con->worldId;
  EXPECT_EQ(con->worldId, 41u);
  ASSERT_TRUE(PumpLoop(5000, [&] {
    for (uint32_t i = 0; i < ClientVerbTable.count; i++)
      if (ClientVerbTable[i] && ClientVerbTable[i]->name && std::string(ClientVerbTable[i]->name) == "runit") return true;
    return false;
  })) << server->err;
  // The user and the front end let worlds send files; they land in the client's resource cache.
  fe->SetUserMedia(0x10);
  fe->SetFrontEndMedia(0x10);
  ClientOpenResourceCache();
  char* where = ClientSavefilePath();
  ASSERT_NE(where, nullptr);
  std::string savefile = where;
  free(where);
  EXPECT_NE(savefile.find("/alice/41.sav"), std::string::npos) << savefile;
  // The client's answers (message 155) are recorded on their way to the world.
  static std::vector<std::pair<uint32_t, uint8_t>>* answers;
  std::vector<std::pair<uint32_t, uint8_t>> seen;
  answers = &seen;
  ClientSendCapture = [](NetMsg* msg) {
    uint32_t cur = 0, request = 0;
    uint8_t success = 0xFF;
    if (msg->type == 155 && msg->GetLong(request, cur) && msg->GetByte(success, cur)) answers->emplace_back(request, success);
    ClientSendCapture = nullptr;
    ClientSendMsg(msg);
    ClientSendCapture = capture;
  };
  capture = ClientSendCapture;
  Type("save");
  struct stat st;
  ASSERT_TRUE(PumpLoop(5000, [&] { return stat(savefile.c_str(), &st) == 0; })) << savefile << server->err;
  EXPECT_GT(st.st_size, 0);
  EXPECT_TRUE(PumpLoop(5000, [&] { return WorldSaid("saved 1"); })) << server->err << AllOutput();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].second, 1);
  // An empty one removes it.
  Type("wipe");
  EXPECT_TRUE(PumpLoop(5000, [&] { return stat(savefile.c_str(), &st) != 0; })) << server->err << AllOutput();
  EXPECT_TRUE(PumpLoop(5000, [&] { return WorldSaid("wiped"); })) << server->err << AllOutput();

  // A file to save: with query-files off the client asks for no place, so nothing takes it.
  ClientQueryFiles = 0;
  seen.clear();
  Type("fetch");
  EXPECT_TRUE(PumpLoop(5000, [&] { return WorldSaid("fetched 0 then 1"); })) << server->err << AllOutput();
  ASSERT_TRUE(PumpLoop(2000, [&] { return !seen.empty(); }));
  EXPECT_EQ(seen[0].second, 0);
  EXPECT_EQ(fe->Count("RunFile"), 0);
  ClientSendCapture = nullptr;

  Type("runit");
  ASSERT_TRUE(PumpLoop(5000, [&] { return ConsoleState == kConsolePromptAnswer; })) << server->err << AllOutput();
  EXPECT_NE(HeadPromptMessage() ? std::string(HeadPromptMessage()).find("Open note.txt (11 bytes)?") : std::string::npos,
            std::string::npos);
  Type("yes");
  ASSERT_TRUE(PumpLoop(5000, [&] { return fe->Count("RunFile") == 1; })) << server->err << AllOutput();
  EXPECT_EQ(fe->fileHeads["RunFile"], "hello note\n");
  StopWorld(*server);
}

TEST_F(ClientHubTest, ACachedAnswerThatLeadsNowhereAsksTheHubOnce) {
  auto server = StartWorld();
  ASSERT_GT(worldPort, 0);
  // A port nobody listens on: the cached answer's login is refused.
  int closed = ClosedPort();
  std::string stale = "login=127.0.0.1:" + std::to_string(closed) + ";hubpath=QORVA.world.t;expires=4000000000";
  SetConfigEntry("test.world", stale.c_str(), kConfigHub, kConfigUser);
  AnswerLookups({{"test.world", "login=127.0.0.1:" + std::to_string(worldPort) + ";hubpath=QORVA.world.t"}});
  ASSERT_TRUE(OpenStoredKey("alice", kKeyPassword));
  Type("qorva://test.world");
  con->linker.Ping();
  ASSERT_TRUE(PumpLoop(8000, [&] { return ConsoleState == kConsoleWorldInput; })) << server->err << AllOutput();
  EXPECT_EQ(Lookups(), 1);
  StopWorld(*server);
}

TEST_F(ClientHubTest, AnUnreachableHubClosesTheLookupAndThePing) {
  hub->service().StopListening();
  ASSERT_TRUE(OpenStoredKey("alice", kKeyPassword));
  Type("qorva://test.world");
  ASSERT_TRUE(PumpLoop(3000, [&] { return ConsoleState == kConsoleUrlPrompt; })) << AllOutput();
  EXPECT_NE(AllOutput().find("QORVA Central is not accessible."), std::string::npos) << AllOutput();

  // The ping and a certificate request report the failed connection; the front end may take it.
  fe->ClearCalls();
  HubLinkPing();
  ASSERT_TRUE(PumpLoop(3000, [&] { return fe->Count("HubConnectionFailed") == 1; }));
  EXPECT_EQ(fe->Last("HubConnectionFailed"), std::vector<std::string>{"Ping message could not be sent."});
  EXPECT_EQ(AllOutput(),
            "QORVA Hub: connection failed.\nYour network connection is not working or the hub server is down.\n"
            "Ping message could not be sent.\n");
  fe->ClearCalls();
  fe->answers["HubConnectionFailed"] = 1;
  struct Waiter : ClassyCallbackCleanup {
  } owner;
  int32_t fired = 99;
  auto* cert = new LoginCertCallback([](ClassyCallback* c) { *static_cast<int32_t*>(c->userData) = c->result; },
                                     &owner, 5);
  cert->userData = &fired;
  HubLinkRequest28(5, "pw", cert);
  ASSERT_TRUE(PumpLoop(3000, [&] { return fired != 99; }));
  EXPECT_EQ(fired, -1);
  ASSERT_EQ(fe->Count("HubConnectionFailed"), 1);
  EXPECT_EQ(fe->Last("HubConnectionFailed")[0].rfind("You cannot login at this time.  (Consult <a href='", 0), 0u);
  EXPECT_EQ(AllOutput(), "");
}

TEST_F(ClientHubTest, ADownloadedKeyOpensAtTheAddressPrompt) {
  hub->AddAccount("bob", 12, kKeyPassword);
  Type("download-key bob");
  ASSERT_EQ(ConsoleState, kConsoleKeyPassword);
  Type(kKeyPassword);
  ASSERT_TRUE(PumpLoop(3000, [&] { return fe->Count("RovingLoginResult") == 1; })) << AllOutput();
  EXPECT_EQ(fe->Last("RovingLoginResult"), (std::vector<std::string>{"1", "", "0"})) << AllOutput();
  EXPECT_EQ(ConsoleState, kConsoleUrlPrompt);
  EXPECT_STREQ(TheKeyStore().KeyName(TheKeyStore().currentKey), "bob");
  bool roving = false;
  for (const HubRequestFields& q : hub->service().requests)
    if (q.type == kHubReqRovingLogin) roving = q.texts.size() > 1 && q.texts[0] == "bob" && q.texts[1] == "tessik";
  EXPECT_TRUE(roving);
  EXPECT_EQ(TheKeyStore().pendingPassword, nullptr);

  // A wrong password: the hub refuses, the console goes back to its key prompt.
  Type("@download-key bob");
  ASSERT_EQ(ConsoleState, kConsoleKeyPassword);
  Type("not the password");
  ASSERT_TRUE(PumpLoop(3000, [&] { return fe->Count("RovingLoginResult") == 2; })) << AllOutput();
  EXPECT_EQ(fe->Last("RovingLoginResult")[0], "0");
  EXPECT_EQ(ConsoleState, kConsoleKeyPrompt);
  EXPECT_EQ(TheKeyStore().pendingPassword, nullptr);
}

// ---- The hub's pager data ----

class ClientPagerTest : public ClientHubTest {
protected:
  void SetUp() override {
    ClientHubTest::SetUp();
    ConsoleSetState(kConsoleUrlPrompt);
  }
  // Live-update text as the hub pushes it.
  void Live(const std::string& text) { link->ParseLiveUpdate(text.c_str()); }
  std::vector<std::string> Titles() const {
    std::vector<std::string> out;
    for (ConsolePrompt* p = HeadPrompt(); p; p = p->next) out.push_back(p->title ? p->title : "");
    return out;
  }
};

TEST_F(ClientPagerTest, JoiningOpensOnlyANetworkWorldAtOnce) {
  Capture();
  Live("clear:\nfriend: carol\nfriend: dave\n"
       "online: carol\nat: qorva://127.0.0.1:5000\nworld: Castle\nworld id: 2a\n"
       "online: dave\nat: file:///tmp/evil.qzb\nworld: Trap\nworld id: 2b\n");
  HubLinkJoin("Carol");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "qorva://127.0.0.1:5000");
  ClearPromptQueue();
  opened.clear();
  HubLinkJoin("dave");
  EXPECT_TRUE(opened.empty());
  ASSERT_NE(HeadPrompt(), nullptr);
  EXPECT_STREQ(HeadPrompt()->title, "Cannot Join");
  EXPECT_STREQ(HeadPrompt()->message, "dave is not accessible.");
}

TEST_F(ClientPagerTest, WithThePagerOffTheJoinAsksAndRunsWhenTheListsArrive) {
  Capture();
  ASSERT_FALSE(HubLinkIsPagerEnabled());
  HubLinkJoin("carol");
  ASSERT_EQ(Titles(), std::vector<std::string>{"Activate Pager?"});
  EXPECT_STREQ(HeadPrompt()->message,
               "You must be online to join carol.  Would you like to turn your pager on now?");
  Type("yes");
  EXPECT_STREQ(GetConfigValue("pager", "", kConfigPager), "on");
  EXPECT_EQ(link->joinState, 2);
  // The lists arrive: the join asks once more and opens the friend's world.
  Live("friend: carol\nonline: carol\nat: qorva://127.0.0.1:5002\nworld: Castle\nworld id: 2a\n");
  ASSERT_EQ(Titles(), std::vector<std::string>{"Join carol"});
  EXPECT_STREQ(HeadPrompt()->message, "Join carol in Castle?");
  Type("yes");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "qorva://127.0.0.1:5002");
}

TEST_F(ClientPagerTest, TheJoinQuestionIsAskedOnlyWhenTheConnectionMaySwitch) {
  link->joinTarget = strdup("carol");
  link->canonicalJoinTarget = strdup("carol");
  con->connected = 1;
  con->worldId = 0x2a;   // already on the friend's world
  Live("friend: carol\nonline: carol\nat: qorva://127.0.0.1:5003\nworld: Castle\nworld id: 2a\n");
  EXPECT_TRUE(Titles().empty());
  con->worldId = 5;
  HubLinkRefreshPager();
  EXPECT_EQ(Titles(), std::vector<std::string>{"Join carol"});
  HubLinkRefreshPager();   // asked once
  EXPECT_EQ(Titles().size(), 1u);
  con->connected = 0;
}

TEST_F(ClientPagerTest, ListingsShowEachKeyOnceAndHideLurkers) {
  Live("friend: carol\n"
       "online: carol\nstatus: away\nid: 1\nat: qorva://h:1\nworld: A<b>\n"
       "online: carol\nid: 2\nat: qorva://h:2\nworld: B\n"
       "online: lurk&er\nstatus: here\n");
  ASSERT_GE(fe->Count("RefreshPager"), 1);
  ASSERT_EQ(fe->pagerRows.size(), 1u);
  EXPECT_EQ(fe->pagerRows[0].name, "carol");
  EXPECT_EQ(fe->pagerFriends, std::vector<std::string>{"carol"});
  // Only "on" shows lurkers.
  SetConfigValue("show-lurkers", "On", kConfigPager);
  HubLinkRefreshPager();
  EXPECT_EQ(fe->pagerRows.size(), 1u);
  SetConfigValue("show-lurkers", "on", kConfigPager);
  HubLinkRefreshPager();
  ASSERT_EQ(fe->pagerRows.size(), 2u);
  fe->ClearCalls();
  PrintPagerPeople();
  std::string all = AllOutput();
  EXPECT_NE(all.find("carol [away] <a href='qorva://h:1'>A&lt;b&gt;</a>\n"), std::string::npos) << all;
  EXPECT_NE(all.find("carol <a href='qorva://h:2'>B</a>\n"), std::string::npos) << all;
  EXPECT_NE(all.find("lurk&amp;er [here] [online]\n"), std::string::npos) << all;
}

TEST_F(ClientPagerTest, APageRemembersItsRecipientsOnlyWhenAllWereReached) {
  int8_t result = 1;
  hub->service().requestHook = [&](HubServiceLink&, const HubRequestFields& q, HubReply& r) {
    if (q.type != kHubReqPage) return false;
    r.result = result;
    r.text = "sent";
    return true;
  };
  const char* two[] = {"erin", "frank"};
  for (int8_t want : {1, 2}) {
    result = want;
    fe->ClearCalls();
    PageRecord record;
    InitPageRecord(&record, "hello", two, 2, false, false, "", nullptr);
    ASSERT_TRUE(HubLinkSendPageRecord(&record));
    FreePageRecord(&record);
    ASSERT_TRUE(PumpLoop(3000, [&] { return fe->Count("PageSent") == 1; }));
    EXPECT_EQ(KnownNameCount(), want == 2 ? 2 : 0) << int(want);
  }
}

TEST_F(ClientPagerTest, TheUpgradeNoticeIsPrintedOncePerRun) {
  SetConfigEntry("test.world", "type=world;version=100;title=Test+World", kConfigMyHub, kConfigUser);
  SetConfigEntry("test.world", "version=200;info=http%3a%2f%2fi.example%2f%3fa%3d1%26b%3d2", kConfigHub, kConfigUser);
  link->Event_CheckForUpgrades();
  std::vector<std::string> status = fe->Texts("StatusText");
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[0], "New version alert!  Upgrade from QORVA Hub:\n");
  EXPECT_EQ(status[1],
            "Test World [<a href=qorva://test.world##upgrade>upgrade</a>] [<a href='http://i.example/?a=1&b=2'>"
            "information</a>] [<a href=qorva://test.world##uninstall>uninstall</a>]\n");
  link->Event_CheckForUpgrades();
  EXPECT_EQ(fe->Texts("StatusText").size(), 2u);
  EXPECT_NE(GetConfig("Tessik.QORVA.MacOSX", kConfigRelease, kConfigSystem), nullptr);
}

// The login the local pager hands over opens the key of that name at the key prompt; without one
// the client is a guest.
TEST_F(ClientHubTest, ThePagersLoginOpensTheKeyOfItsName) {
  StoreKey("alice", MakeKeyText("alice", kKeyPassword, kPwordPlain));
  ASSERT_EQ(ConsoleState, kConsoleKeyPrompt);
  link->Event_GotLoginInfo("alice", "wrong", kPwordPlain);
  EXPECT_EQ(fe->Last("LoginInfo"), (std::vector<std::string>{"0", "1", "0"}));
  link->Event_GotLoginInfo("alice", kKeyPassword, kPwordPlain);
  EXPECT_EQ(fe->Last("LoginInfo"), (std::vector<std::string>{"1", "1", "0"}));
  EXPECT_EQ(ConsoleState, kConsoleUrlPrompt);
  EXPECT_FALSE(fe->IsGuest());
  // Away from the key prompt nothing happens.
  fe->ClearCalls();
  link->Event_GotLoginInfo("alice", kKeyPassword, kPwordPlain);
  EXPECT_EQ(fe->Count("LoginInfo"), 0);
  EXPECT_FALSE(link->Event_NoLoginInfo());
  EXPECT_EQ(fe->Last("LoginInfo"), (std::vector<std::string>{"0", "0", "0"}));
  EXPECT_TRUE(fe->IsGuest());
}

TEST_F(ClientPagerTest, RelayingNeedsAConnectedProxyPager) {
  EXPECT_EQ(PagerRelayText("hello", "", 0), 0);
  EXPECT_FALSE(HubLinkHasProxyPager());
}

}  // namespace
