// The proxy pager on both ends in one process: the service side (ProxyPagerServer) on a real
// loopback port and the program side (ProxyPagerCClient, HubProxyPager) connecting to it through
// the "proxy" setting of a private home.
#include <arpa/inet.h>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "libvorn/net/keytext.h"
#include "libvorn/net/proxypager.h"
#include "libvorn/net/proxyservice.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/net/tkclink.h"
#include "libvorn/server/worldhubstate.h"
#include "libvorn/utils/config.h"
#include "tests/net/hubreqlink.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/testhub.h"

namespace {

// A std::string must not be built from null, and the expected lists need to tell a null text from
// an empty one.
std::string S(const char* t) { return t ? t : "(null)"; }

// Turns every hook call into one line of text. Tests compare the whole list, so a missing, extra
// or misplaced call fails as clearly as a wrong argument.
class RecServer : public ProxyPagerServer {
public:
  void Event_LoginChanged() override { ev.push_back("login-changed"); }
  void Event_AccessQuestion(ProxyPagerSClient*, const char* k, uint16_t n, const char* t) override {
    ev.push_back("access " + S(k) + " " + std::to_string(n) + " " + S(t));
  }
  void Event_Notice(ProxyPagerSClient*, uint32_t a, uint32_t b, const char* t) override {
    ev.push_back("notice " + std::to_string(a) + " " + std::to_string(b) + " " + S(t));
  }
  void Event_InfoExchangeRequest(ProxyPagerSClient* c, uint32_t key, const char* t1,
                                 const char* t2, uint8_t f, const char* t3,
                                 const char* t4) override {
    // Answers are addressed by slot number, so the slot is kept here for the test that replies
    // later.
    lastSlot = c->slot;
    ev.push_back("info " + std::to_string(key) + " " + S(t1) + " " + S(t2) + " " +
                 std::to_string(f) + " " + S(t3) + " " + S(t4));
  }
  void Event_MedalActionRequest(ProxyPagerSClient*, uint32_t key, const char* t1, const char* t2,
                                uint8_t f, const char* t3, const char* t4) override {
    ev.push_back("medal " + std::to_string(key) + " " + S(t1) + " " + S(t2) + " " +
                 std::to_string(f) + " " + S(t3) + " " + S(t4));
  }
  void Event_WorldExit(ProxyPagerSClient* c) override {
    // The world id is read from the client's location, so this hook has to run before an exit
    // clears that location; otherwise the line would say 0.
    ev.push_back("exit " + std::to_string(c->location.worldId));
  }
  void Event_WorldStatus(ProxyPagerSClient*, const char* t) override { ev.push_back("status " + S(t)); }
  void Event_Location(ProxyPagerSClient* c) override {
    ev.push_back("location " + S(c->location.texts[0]) + " " + S(c->location.texts[6]) + " " +
                 std::to_string(c->location.worldId));
  }
  bool IsLoginPending() override { return pending; }
  void Event_CurrentWorld(uint32_t w) override { ev.push_back("world " + std::to_string(w)); }
  void Event_HubReachabilityReport(uint8_t u) override { ev.push_back("reach " + std::to_string(u)); }
  void Event_PagerText(uint16_t, const char* t1, const char* t2, uint8_t f) override {
    ev.push_back("text " + S(t1) + " " + S(t2) + " " + std::to_string(f));
  }
  std::vector<std::string> ev;
  bool pending = false;
  uint16_t lastSlot = kNoLinkSlot;
};

// Records the program side the same way, with status text kept apart in puts so that a test can
// check events and console lines independently. guestOk and allowGuest are the host's answers when
// the link asks about guest logins.
class RecClient : public ProxyPagerCClient {
public:
  bool Event_NoLoginInfo() override {
    ev.push_back("no-login");
    // The result decides what follows: true accepts a guest login, while false leaves an announced
    // link asking again on its retry timer.
    return guestOk;
  }
  void Event_GotLoginInfo(const char* n, const char* p, PwordCryptLevel l) override {
    ev.push_back("login " + S(n) + " " + S(p) + " " + std::to_string(l));
  }
  void Event_PagerState(uint8_t m, uint8_t a, uint16_t port) override {
    ev.push_back("state " + std::to_string(m) + " " + std::to_string(a) + " " + std::to_string(port));
  }
  void Event_LiveUpdate(const char* t) override { ev.push_back("live " + S(t)); }
  void Event_HubMessage(const char* t, uint8_t f) override {
    ev.push_back("hubmsg " + S(t) + " " + std::to_string(f));
  }
  void Event_HubReachability(uint8_t u) override { ev.push_back("reach " + std::to_string(u)); }
  void PutsHost(const char* t) override { puts.push_back(S(t)); }
  bool AllowGuestLogin_SIO() override { return allowGuest; }
  void UIAction_SIO(uint32_t a, uint32_t b, const char* t) override {
    ev.push_back("ui " + std::to_string(a) + " " + std::to_string(b) + " " + S(t));
  }
  void ShowSysDialog_SIO(bool show) override { ev.push_back(std::string("sysdialog ") + (show ? "1" : "0")); }
  void HubInfoExchangeReturn(const char* t, uint32_t key) override {
    ev.push_back("info-return " + S(t) + " " + std::to_string(key));
  }
  void MedalActionReturn(int8_t r, const char* t, uint32_t key) override {
    ev.push_back("medal-return " + std::to_string(r) + " " + S(t) + " " + std::to_string(key));
  }
  bool Has(const std::string& e) const {
    for (auto& x : ev)
      if (x == e) return true;
    return false;
  }
  std::vector<std::string> ev, puts;
  bool guestOk = false, allowGuest = false;
};

// A hub link that also logs the logins its proxy link hands over.
class ProxyHub : public hubtest::EventLink {
public:
  void Event_GotLoginInfo(const char* n, const char* p, PwordCryptLevel l) override {
    Log("login " + S(n) + " " + S(p) + " " + std::to_string(l));
  }
};

// The converter hands back a heap string that is freed here. A failed conversion records a test
// failure and gives "" instead of reading a null pointer.
std::string Md5Form(const char* plain) {
  char* out = nullptr;
  EXPECT_TRUE(ConvertPasswordCrypt(plain, kPwordPlain, kPwordMd5, &out));
  std::string s = out ? out : "";
  free(out);
  return s;
}

// Reads the user-level entry directly, so null means that the setting is gone and not that it is
// empty. The text belongs to the entry and must be copied if the setting may change.
const char* ProxyValue() {
  ConfigEntry* e = TheConfig().Get(kProxySetting, kConfigPager, kConfigUser);
  return e ? e->value : nullptr;
}

// A loopback port where nothing listens.
int DeadPort() {
  // Listening on port 0 lets the system pick a free port; closing the socket at once leaves the
  // number known but unanswered.
  int port = 0;
  int fd = SocketLib::ListenTcp(&port, "127.0.0.1");
  close(fd);
  return port;
}

// The link and hub state is global to the process, so it is reset on both sides of each test.
// Since home is declared before server it is destroyed after it, and the server still has its
// settings directory while it shuts down.
class ProxyPagerTest : public ::testing::Test {
protected:
  void SetUp() override {
    ResetProxyPagerGlobals();
    ResetHubLinkGlobals();
    ResetWorldHubState();
  }
  void TearDown() override {
    ResetProxyPagerGlobals();
    ResetHubLinkGlobals();
    ResetWorldHubState();
  }
  // A client heap-made (ClientSocket lifetime) and connected with announce to the open server.
  RecClient* ConnectedClient(bool announce = true) {
    auto* c = new RecClient;
    // This reference belongs to the caller, who gives it back through Drop.
    c->Retain();
    EXPECT_TRUE(ProxyPagerConnect(c, announce));
    // Waits for both ends. The program's link can be up before the service has a ready client, and
    // anything sent to a slot in that gap could be lost.
    EXPECT_TRUE(PumpLoop(2000, [&] { return c->IsLinkUp() && ReadySlot() != kNoLinkSlot; }));
    return c;
  }
  // Gives the lowest ready slot, which identifies the peer as long as a test has one program
  // connected. With none ready it gives kNoLinkSlot.
  uint16_t ReadySlot() {
    for (uint16_t slot = 0; slot < server.listener.slotCount; ++slot)
      if (server.GetClient(slot) && server.GetClient(slot)->IsReady()) return slot;
    return kNoLinkSlot;
  }
  // The link is closed first and the reference released second, because Release may free the
  // object.
  void Drop(RecClient* c) {
    c->Destroy();
    c->Release();
  }
  vorntest::QorvaHome home;
  RecServer server;
};

TEST_F(ProxyPagerTest, LoginAndPagerStateReachTheProgramWithoutThePlainPassword) {
  ASSERT_TRUE(server.Open());
  // Open stores the chosen port in the setting, and that is how ProxyPagerConnect finds the
  // service.
  ASSERT_EQ(S(ProxyValue()), std::to_string(server.listener.port));
  // Login and state are set before any program connects, so they have to be remembered and sent
  // when a hello arrives.
  server.SetLogin("Alice", "wonder", kPwordPlain);
  server.BroadcastPagerState(1, 2, 4321);
  ASSERT_EQ(server.ev, std::vector<std::string>{"login-changed"});

  // Each side greets the other and the program answers the proxy's hello, so the login and
  // the state come once per hello the proxy hears.
  RecClient* c = ConnectedClient();
  ASSERT_TRUE(PumpLoop(2000, [&] { return c->ev.size() >= 4; }));
  // The password arrives in its MD5 form with crypt level 2, although it was given to the server
  // in plain form.
  std::string login = "login Alice " + Md5Form("wonder") + " 2";
  EXPECT_EQ(c->ev, (std::vector<std::string>{login, "state 1 2 4321", login, "state 1 2 4321"}));
  // The login arrives twice but "Logged in as Alice." is printed once.
  EXPECT_EQ(c->puts, (std::vector<std::string>{"Logging in...", "connected\n", "Logged in as Alice.\n"}));
  // The service keeps the name in lower case.
  EXPECT_EQ(S(server.GetClient(0)->nameCopy), "alice");

  // The same login again sends nothing; a new one arrives without the status line.
  server.SetLogin("Alice", "wonder", kPwordPlain);
  server.SetLogin("Bob", "b0b", kPwordPlain);
  ASSERT_TRUE(PumpLoop(2000, [&] { return c->ev.size() >= 5; }));
  // The wait above ends as soon as the fifth event is there, so the loop runs a little longer to
  // let an unwanted sixth one show up.
  PumpLoop(30);
  EXPECT_EQ(c->ev.size(), 5u);
  EXPECT_EQ(c->ev.back(), "login Bob " + Md5Form("b0b") + " 2");
  EXPECT_EQ(c->puts.size(), 3u);
  // Three SetLogin calls give two events, because the repeated login was not a change.
  EXPECT_EQ(server.ev, (std::vector<std::string>{"login-changed", "login-changed"}));

  // Reopening keeps the saved port, and no save is needed.
  EXPECT_TRUE(server.Open());
  Drop(c);
}

TEST_F(ProxyPagerTest, SavePortWritesOnlyAChangedPort) {
  ASSERT_TRUE(server.Open());
  std::string file = TheConfig().KindFilePath(kConfigPager, kConfigUser);
  std::string port = std::to_string(server.listener.port);
  EXPECT_NE(vorntest::ReadFile(file).find("proxy " + port), std::string::npos);
  // Unchanged: no save, so a file removed behind the store's back stays gone.
  ASSERT_EQ(unlink(file.c_str()), 0);
  // The port is compared with the entry in memory, not with the file, so the missing file does not
  // cause a write.
  server.SavePort();
  EXPECT_NE(access(file.c_str(), F_OK), 0);
  // Not listening any more: the entry goes.
  server.listener.StopListening();
  server.SavePort();
  EXPECT_EQ(ProxyValue(), nullptr);
  EXPECT_EQ(vorntest::ReadFile(file).find("proxy"), std::string::npos);
}

// Sends one message of each kind over a real connection and compares the hook calls in order. A
// case with an empty want is sent but expects no hook line.
TEST_F(ProxyPagerTest, EveryProgramMessageReachesTheServiceHooks) {
  ASSERT_TRUE(server.Open());
  RecClient* c = ConnectedClient(false);
  HubLocation loc;
  loc.texts[0] = strdup("Plaza");
  loc.texts[6] = strdup("seven");
  loc.worldId = 9;
  struct Case {
    std::function<bool()> send;
    std::string want;
  } cases[] = {
      {[&] { return c->SendPagerText("hi", "there", 1); }, "text hi there 1"},
      {[&] { return c->RelayLocation(loc); }, "location Plaza seven 9"},
      {[&] { return c->SendCurrentWorld(77); }, "world 77"},
      {[&] { return c->SendWorldStatusText("busy"); }, "status busy"},
      {[&] { return c->AskAccess("carol", 3, "why"); }, "access carol 3 why"},
      {[&] { return c->SendNotice(4, 5, ""); }, "notice 4 5 (null)"},
      {[&] { return c->RelayInfoExchange(11, "a", "b", 1, "c", ""); }, "info 11 a b 1 c (null)"},
      {[&] { return c->RelayMedalAction(12, "a", "b", 0, "c", ""); }, "medal 12 a b 0 c "},
      {[&] { return c->SendHubReachability(1); }, "reach 1"},
      {[&] { return c->SendExitWorld(9); }, "exit 9"},
      {[&] { return c->SendReloadSettings(); }, ""},
  };
  // Empty texts do not all arrive alike: the notice and the info exchange deliver null for "",
  // while the medal request delivers an empty string. The expected lines keep that difference.
  std::vector<std::string> want;
  for (auto& k : cases) {
    EXPECT_TRUE(k.send()) << k.want;
    if (!k.want.empty()) want.push_back(k.want);
  }
  // The order is fixed because everything travels over one connection, so the whole list can be
  // compared at once.
  ASSERT_TRUE(PumpLoop(2000, [&] { return server.ev.size() >= want.size(); }));
  EXPECT_EQ(server.ev, want);
  free(loc.texts[0]);
  free(loc.texts[6]);
  // The texts were allocated and freed by the test, so the pointers are cleared and loc is left
  // with nothing stale when it goes out of scope.
  loc.texts[0] = loc.texts[6] = nullptr;

  // A link that is not up takes nothing, so callers can fall back to the hub.
  RecClient idle;
  EXPECT_FALSE(idle.RelayInfoExchange(1, "a", "b", 0, "c", "d"));
  Drop(c);
}

TEST_F(ProxyPagerTest, ServiceAnswersReachTheProgram) {
  ASSERT_TRUE(server.Open());
  SetHubInfoText("before");
  RecClient* c = ConnectedClient(false);
  // All four greeting events must be in before the list is cleared below; a late one would
  // otherwise land among the answers.
  ASSERT_TRUE(PumpLoop(2000, [&] { return c->ev.size() >= 4; }));  // empty logins, states
  // A request goes first so that the service learns the slot to answer.
  ASSERT_TRUE(c->RelayInfoExchange(5, "a", "b", 0, "c", "d"));
  ASSERT_TRUE(PumpLoop(2000, [&] { return server.lastSlot != kNoLinkSlot; }));
  uint16_t slot = server.lastSlot;
  c->ev.clear();
  // A result of 0 drops the text: key 5 comes back with null, while key 6 with result 1 keeps
  // "fine".
  server.SendInfoExchangeAnswer(slot, 5, 0, 0, "ignored");
  server.SendInfoExchangeAnswer(slot, 6, 1, 0, "fine");
  server.SendMedalActionAnswer(slot, 7, 0, "ignored");
  server.SendMedalActionAnswer(slot, 8, 1, "gold");
  // The medal result is signed, so -1 arrives as -1 and not as 255; its text is dropped as it is
  // for 0.
  server.SendMedalActionAnswer(slot, 9, -1, "x");
  server.SendHubMessage(slot, "hello", 2);
  server.SendUIAction(slot, 1, 2, "");
  server.ShowSysDialogOn(slot);
  server.BroadcastLiveUpdate("list");
  server.BroadcastHubReachability(1);
  server.SendAccessAnswer(slot + 1, "nobody", 1);   // empty slot: nothing
  // Sending to kNoLinkSlot does nothing, so a caller need not test the slot first. The expected
  // list has no "lost" in it.
  server.SendHubMessage(kNoLinkSlot, "lost", 0);
  // Sent last, and it raises no event on the program side, so the wait below looks at the stored
  // text as well as at the event count.
  server.BroadcastHubText("fresh");
  std::vector<std::string> want = {
      "info-return (null) 5", "info-return fine 6", "medal-return 0 (null) 7",
      "medal-return 1 gold 8", "medal-return -1 (null) 9", "hubmsg hello 2", "ui 1 2 (null)",
      "sysdialog 1", "live list", "reach 1"};
  ASSERT_TRUE(PumpLoop(2000, [&] { return c->ev.size() >= want.size() && S(GetHubInfoText()) == "fresh"; }));
  EXPECT_EQ(c->ev, want);
  Drop(c);
}

TEST_F(ProxyPagerTest, ProgramSideDecodesShortAndOddMessages) {
  auto msg = [](uint16_t type, const std::string& body) {
    auto* m = new NetMsg(type);
    // Bytes and length are passed separately because the bodies contain zeros, which would end a
    // plain C string too early.
    m->PutBytes(body.data(), static_cast<uint32_t>(body.size()));
    return m;
  };
  // Bodies may stop early, and fields that are absent read as zero or empty: "only" without a flag
  // byte gives flag 0, and a pager state of one byte gives 1 0 0. For the info exchange, the bytes
  // 1 0 0 0 are key 1 and the next 1 is the result; the text after it is missing, which gives an
  // empty string and hence the double space.
  struct Case {
    uint16_t type;
    std::string body;
    std::string want;   // "" none
  } cases[] = {
      {kProxyMsgHubMessage, std::string("only\0", 5), "hubmsg only 0"},
      {kProxyMsgHubMessage, std::string("with\0\3", 6), "hubmsg with 3"},
      {kProxyMsgLogin, "", "no-login"},
      {kProxyMsgLogin, std::string("\0pw\0\2", 5), "no-login"},
      {kProxyMsgLogin, std::string("dan\0pw\0\2", 8), "login dan pw 2"},
      {kProxyMsgPagerState, std::string("\1", 1), "state 1 0 0"},
      {kProxyMsgInfoExchange, std::string("\1\0\0\0\1", 5), "info-return  1"},
      {kProxyMsgReachability, "", "reach 0"},
      {kProxyMsgNotice, "", "ui 0 0 (null)"},
      {kProxyMsgAccess, std::string("eve\0", 4), ""},   // no answer byte: nobody admitted
      {4242, "junk", ""},
  };
  for (auto& k : cases) {
    // A new client for each case, so no login or state from one message can affect the next.
    RecClient c;
    NetMsg* m = msg(k.type, k.body);
    c.HandleMsg(m);
    // HandleMsg does not take the message over; the test still owns it.
    delete m;
    EXPECT_EQ(c.ev, k.want.empty() ? std::vector<std::string>{} : std::vector<std::string>{k.want})
        << k.type;
    EXPECT_TRUE(c.puts.empty()) << k.type;   // not announced: no status lines
  }
}

TEST_F(ProxyPagerTest, LocationReportsKeepWhatOlderProgramsDoNotSend) {
  ProxyPagerSClient client(&server);
  // Marks the hello as received, since a service client that gets another message before it closes
  // the connection instead of handling it.
  client.helloFlag = 1;
  // Lowest byte first, so 33 becomes the bytes 33, 0, 0, 0.
  auto u32 = [](uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
  };
  // Six texts of three bytes make the 18, followed by number 3 (2) and number 4 (5) as single
  // bytes, two 32-bit numbers, world id 33 and text 7. This is the shortest of the three reports
  // used here.
  std::string head = std::string("t1\0t2\0t3\0t4\0t5\0t6\0", 18) + "\2\5" + u32(1) + u32(2) +
                     u32(33) + std::string("t7\0", 3);
  NetMsg full(kProxyMsgLocation);
  std::string fullBody = head + u32(5) + u32(2) + u32(9) + std::string("t8\0", 3) + u32(8) + u32(99);
  full.PutBytes(fullBody.data(), static_cast<uint32_t>(fullBody.size()));
  client.HandleMsg(&full);
  // A reference, so the checks after each later HandleMsg see the updated location.
  const HubLocation& loc = client.location;
  EXPECT_EQ(S(loc.texts[7]), "t8");
  EXPECT_EQ(loc.number3, 2);
  EXPECT_EQ(loc.number4, 5);
  EXPECT_EQ(loc.worldId, 33);
  EXPECT_EQ(loc.number9, 99);
  EXPECT_NE(client.reportTime[0], 0);

  // Out-of-range numbers 6 and 7 are ignored; a report ending after text 7 keeps 5-9.
  NetMsg odd(kProxyMsgLocation);
  // Of the three added numbers only the first is taken: number 5 becomes 6, while 3 and 10 are out
  // of range and leave number 6 at 2 and number 7 at 9.
  std::string oddBody = head + u32(6) + u32(3) + u32(10);
  odd.PutBytes(oddBody.data(), static_cast<uint32_t>(oddBody.size()));
  client.HandleMsg(&odd);
  EXPECT_EQ(loc.number5, 6);
  EXPECT_EQ(loc.number6, 2);
  EXPECT_EQ(loc.number7, 9);
  // Text 8 is not kept the way the numbers are: a report without it clears the earlier "t8", while
  // number 8 stays at 8.
  EXPECT_EQ(loc.texts[7], nullptr);
  EXPECT_EQ(loc.number8, 8);

  NetMsg old(kProxyMsgLocation);
  old.PutBytes(head.data(), static_cast<uint32_t>(head.size()));
  client.HandleMsg(&old);
  // This value came from the second report and not the first, so a short report keeps whatever was
  // accepted last.
  EXPECT_EQ(loc.number5, 6);
  EXPECT_EQ(loc.number9, 99);

  NetMsg exitMsg(kProxyMsgExitWorld);
  exitMsg.PutLong(33);
  client.HandleMsg(&exitMsg);
  EXPECT_EQ(loc.texts[0], nullptr);
  EXPECT_EQ(loc.number3, 0);
  EXPECT_EQ(loc.number9, 0);
  // Every report raises the location hook, even one that changes nothing. The exit line still
  // shows 33, although the fields are cleared by the time HandleMsg returns.
  EXPECT_EQ(server.ev, (std::vector<std::string>{"location t1 t7 33", "location t1 t7 33",
                                                 "location t1 t7 33", "exit 33"}));
}

// A location carries one report level whether the hub link sends it to the hub (request 96) or
// through the proxy (85): "off" gives 0 and numbers outside a byte are held to 0..255.
TEST_F(ProxyPagerTest, LocationsCarryOneReportLevelDirectAndThroughTheProxy) {
  vorntest::TestHub hubService;
  hubService.PointConfigHere();
  ASSERT_TRUE(server.Open());
  server.SetLogin("Alice", "wonder", kPwordPlain);
  ProxyHub viaProxy;
  viaProxy.ConnectProxyPager(true);
  ASSERT_NE(viaProxy.proxyPager, nullptr);
  // The login shows that the proxy link is up; a location reported before that would not go
  // through it.
  ASSERT_TRUE(PumpLoop(2000, [&] { return !viaProxy.Events("login").empty(); }));
  ProxyHub direct;
  // The direct link needs an announced pager before it queues a location, so the pager is switched
  // on without waiting for the hub's answer.
  direct.SendPagerState(kPagerOn, 3);
  ASSERT_NE(direct.GetPagerPort(), 0u);

  // Number 4 travels as a byte as well, held to its range.
  const struct {
    const char* report;
    // With "on" both numbers are held to 0..255 and the level is then the smaller of the two: 7
    // and 3 give 3, 1 and -200 give 0, 300 and 400 give 255. With "off" the level is 0 and number
    // 4 is sent as before.
    int32_t number3, number4;
    int level, number4Sent;
  } cases[] = {
      {"on", 2, 5, 2, 5},      {"on", 7, 3, 3, 3},       {"off", 2, 5, 0, 5},   {"off", 300, 400, 0, 255},
      {"on", -1, 3, 0, 3},     {"on", 1, -200, 0, 0},    {"on", 300, 400, 255, 255},
      {"on", 1, 300, 1, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.report) + " " + std::to_string(c.number3) + " " +
                 std::to_string(c.number4));
    SetConfigValue("report-location", c.report, kConfigPager);
    for (ProxyHub* link : {&direct, &viaProxy}) {
      HubLocation& l = link->location;
      for (int i : {0, 1, 4}) {
        // The link's location holds heap strings, so the old one is freed before its replacement
        // is stored.
        free(l.texts[i]);
        l.texts[i] = strdup(i == 0 ? "Plaza" : "SR");   // "SR" twice: level 0 still goes
      }
      l.number1 = 3;
      l.number3 = c.number3;
      l.number4 = c.number4;
      // Set again in every round so that ReportLocation sends even where the texts are the same as
      // before.
      link->locationDirty = 1;
    }

    direct.ReportLocation();
    const HubRequest* sent = nullptr;
    // Requests from earlier rounds may still be queued, so the search runs to the end and keeps
    // the last location.
    for (const HubRequest* r = direct.queue; r; r = r->next)
      if (r->msg.type == kHubReqLocation) sent = r;
    ASSERT_NE(sent, nullptr);
    // pager port, texts 1, 2, 3, 5, numbers 1 and 2, world id, then the level
    const uint32_t at = 4 + 6 + 3 + 1 + 3 + 12;
    ASSERT_GT(sent->msg.length, at);
    EXPECT_EQ(static_cast<int>(sent->msg.body[at]), c.level);
    // then text 4 (empty) and number 4
    EXPECT_EQ(static_cast<int>(static_cast<uint8_t>(sent->msg.body[at + 2])), c.number4Sent);

    // The event list grows over the rounds, so the wait is for one more than there were and not
    // for a fixed count.
    const size_t before = server.ev.size();
    viaProxy.ReportLocation();
    ASSERT_TRUE(PumpLoop(2000, [&] { return server.ev.size() > before; }));
    ProxyPagerSClient* peer = server.GetClient(ReadySlot());
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->location.number3, c.level);   // the service keeps the level there
    EXPECT_EQ(peer->location.number4, c.number4Sent);
  }
}

TEST_F(ProxyPagerTest, LoginPendingOrLoggedOut) {
  ASSERT_TRUE(server.Open());
  // Still logging in: only the pager state, then the login once it is set.
  server.pending = true;
  RecClient* c = ConnectedClient(false);
  ASSERT_TRUE(PumpLoop(2000, [&] { return c->ev.size() >= 2; }));
  // Gives a login that should not have been sent the time to arrive before the list is compared.
  PumpLoop(30);
  // Two equal states, one for each hello the service hears, and no login line, because a pending
  // login is held back instead of being reported as missing.
  EXPECT_EQ(c->ev, (std::vector<std::string>{"state 0 0 0", "state 0 0 0"}));
  server.SetLogin("Zed", "pw", kPwordPlain);
  // Setting the login reaches a program that is already connected, without a new hello.
  ASSERT_TRUE(PumpLoop(2000, [&] { return c->ev.size() >= 3; }));
  EXPECT_EQ(c->ev[2], "login Zed " + Md5Form("pw") + " 2");
  Drop(c);

  // Logged out and nothing pending: an empty login, so the program goes guest.
  server.ClearLogin();
  server.pending = false;
  RecClient* d = ConnectedClient(true);
  d->guestOk = true;
  ASSERT_TRUE(PumpLoop(2000, [&] { return d->ev.size() >= 4; }));
  EXPECT_EQ(d->ev, (std::vector<std::string>{"no-login", "state 0 0 0", "no-login", "state 0 0 0"}));
  // The "Logged in as" line is missing, since an empty login names nobody.
  EXPECT_EQ(d->puts, (std::vector<std::string>{"Logging in...", "connected\n"}));
  Drop(d);
}

TEST_F(ProxyPagerTest, GuestFallbacksWhenNoProxyAnswers) {
  // Nothing configured: the owner is asked each time until it takes a guest login.
  RecClient a;
  // False means that no connection was started. As the link is announced, it asks for a guest
  // login and keeps its retry timer running.
  EXPECT_FALSE(ProxyPagerConnect(&a, true));
  EXPECT_TRUE(a.retryTimer.IsRunning());
  a.guestOk = true;
  // Called by hand instead of waiting for the timer. The owner now agrees, so the timer stops and
  // the guest line is printed; the two calls ask three times in all.
  a.OnRetryTimer();
  EXPECT_FALSE(a.retryTimer.IsRunning());
  EXPECT_EQ(a.puts, (std::vector<std::string>{"Logging in...", ".",
                                              "\nQORVA pager is offline. Connecting as Guest.\n"}));
  EXPECT_EQ(a.ev, (std::vector<std::string>{"no-login", "no-login", "no-login"}));

  // A port that does not answer: the stale entry goes and an announced link goes guest.
  TheConfig().Set(kProxySetting, std::to_string(DeadPort()).c_str(), kConfigPager, kConfigUser, false);
  auto* b = new RecClient;
  b->Retain();
  // True only means that the attempt has started. The refusal comes later through the loop, so the
  // result is read from the events.
  EXPECT_TRUE(ProxyPagerConnect(b, true));
  ASSERT_TRUE(PumpLoop(2000, [&] { return !b->ev.empty(); }));
  EXPECT_EQ(b->ev, std::vector<std::string>{"no-login"});
  // The failed attempt removes the entry, so later programs do not try the same port again.
  EXPECT_EQ(ProxyValue(), nullptr);
  EXPECT_EQ(b->upFlag, 0);
  // The owner has not accepted a guest login, so the timer is stopped to keep it from asking again
  // before the link is destroyed.
  b->retryTimer.Stop();
  EXPECT_FALSE(ProxyPagerConnect(b, false));   // no entry, no announce: nothing
  b->Destroy();
  b->Release();

  // A pager state before any login, when the host allows guests.
  RecClient g;
  // The fields are set by hand because this link never connects; the state message goes straight
  // to HandleMsg.
  g.announce = 1;
  g.allowGuest = true;
  g.guestOk = true;
  NetMsg state(kProxyMsgPagerState);
  state.PutByte(0);
  state.PutByte(0);
  state.PutLong(0);
  g.HandleMsg(&state);
  // The guest decision comes before the state is passed on, so a host sees its login settled
  // first.
  EXPECT_EQ(g.ev, (std::vector<std::string>{"no-login", "no-login", "state 0 0 0"}));
  EXPECT_EQ(g.puts, std::vector<std::string>{"QORVA pager is not logged in. Connecting as Guest.\n"});
}

TEST_F(ProxyPagerTest, ProgramSpeakingBeforeHelloIsDisconnected) {
  ASSERT_TRUE(server.Open());
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(server.listener.port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // A frame is a two-byte type, a two-byte length and the body, high byte first in both: here the
  // length 2 covers 'x' and its closing zero.
  const char frame[] = {0, static_cast<char>(kProxyMsgWorldStatus), 0, 2, 'x', 0};
  ASSERT_EQ(write(fd, frame, sizeof frame), static_cast<ssize_t>(sizeof frame));
  // The server runs in this same thread, so a blocking read would stop the loop that has to answer
  // it.
  fcntl(fd, F_SETFL, O_NONBLOCK);
  std::string got;
  bool eof = false;
  PumpLoop(2000, [&] {
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) got.append(buf, n);
    // A reset counts as the end as well. EAGAIN alone means that there is nothing to read yet.
    eof = n == 0 || (n < 0 && errno != EAGAIN);
    return eof;
  });
  close(fd);
  EXPECT_TRUE(eof);
  EXPECT_EQ(got, std::string("\0\xdb\0\0", 4));   // its hello, and nothing after
  EXPECT_TRUE(server.ev.empty());
}

// Runs fn in a child that has dropped to another uid; its exit status is fn's result.
pid_t AsOtherUser(const std::function<int()>& fn) {
  pid_t pid = fork();
  if (pid == 0) {
    // The group is changed while the process is still root; after setuid it could not be. Status
    // 99 separates a failed drop from the results of fn.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    _exit(fn());
  }
  return pid;
}

// Pumps the loop while waiting, because the child talks to a server or client living in this
// process. If the child is not reaped in time, status stays -1, which does not count as a normal
// exit, so the result is -1.
int WaitChild(pid_t pid) {
  int status = -1;
  PumpLoop(3000, [&] { return waitpid(pid, &status, WNOHANG) == pid; });
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ProxyPagerTest, AnotherUsersProgramsAndPortsAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another uid";
  ASSERT_TRUE(server.Open());
  server.SetLogin("Alice", "wonder", kPwordPlain);
  int port = server.listener.port;
  // Their program says hello and gets closed without a word.
  pid_t pid = AsOtherUser([port] {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 98;
    const char hello[] = {0, static_cast<char>(kProxyMsgHello), 0, 0};
    if (write(fd, hello, 4) != 4) return 97;
    char buf[64];
    ssize_t total = 0, n;
    while ((n = read(fd, buf, sizeof buf)) > 0) total += n;
    // Success means zero bytes: not even the hello that a program of the same user gets straight
    // after connecting.
    return total == 0 ? 0 : 1;
  });
  EXPECT_EQ(WaitChild(pid), 0);
  EXPECT_TRUE(server.ev.size() == 1);   // only our own login change

  // Their port offers a login: this program does not take it and drops the setting.
  int pipefd[2];
  // The child lets the system choose its port, so the number has to come back through a pipe.
  ASSERT_EQ(pipe(pipefd), 0);
  pid = AsOtherUser([&] {
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(lfd, 4) != 0 ||
        getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      return 95;
    uint16_t p16 = ntohs(a.sin_port);
    if (write(pipefd[1], &p16, 2) != 2) return 98;
    int fd = accept(lfd, nullptr, nullptr);
    if (fd < 0) return 97;
    // A hello with length 0, then a login frame whose length 8 covers "mal" and "pw" with their
    // zeros and one last byte. Both are sent at once, so the login is already on its way when the
    // program decides.
    std::string frames = std::string("\0\xdb\0\0", 4) + std::string("\0\x56\0\x08mal\0pw\0\0", 12);
    if (write(fd, frames.data(), frames.size()) < 0) return 96;
    char buf[64];
    // Holds the connection open until the other side closes it, so the refusal comes from the
    // program and not from a hangup here.
    while (read(fd, buf, sizeof buf) > 0) {}
    return 0;
  });
  uint16_t theirPort = 0;
  // A blocking read is fine at this point, because the child writes its port before it waits in
  // accept.
  ASSERT_EQ(read(pipefd[0], &theirPort, 2), 2);
  close(pipefd[0]);
  close(pipefd[1]);
  TheConfig().Set(kProxySetting, std::to_string(theirPort).c_str(), kConfigPager, kConfigUser, false);
  auto* c = new RecClient;
  c->Retain();
  EXPECT_TRUE(ProxyPagerConnect(c, true));
  ASSERT_TRUE(PumpLoop(2000, [&] { return !c->ev.empty(); }));
  // Only the guest question appears; a login line with "mal" would mean that the foreign port had
  // been believed.
  EXPECT_EQ(c->ev, std::vector<std::string>{"no-login"});
  EXPECT_EQ(c->netUp, 0);
  EXPECT_EQ(ProxyValue(), nullptr);
  c->Destroy();
  c->Release();
  // Waited for after Destroy, since the child's read loop ends only when its connection is closed.
  EXPECT_EQ(WaitChild(pid), 0);
}

TEST_F(ProxyPagerTest, HubLinkTakesTheLoginAndReportsItsWorld) {
  ASSERT_TRUE(server.Open());
  server.SetLogin("Alice", "wonder", kPwordPlain);
  {
    ProxyHub hub;
    // Set before connecting, so the link has a world to report as soon as the proxy answers; the
    // service sees it as "world 5".
    hub.location.worldId = 5;
    hub.location.texts[0] = strdup("Plaza");
    hub.ConnectProxyPager(true);
    ASSERT_NE(hub.proxyPager, nullptr);
    auto seen = [](const std::vector<std::string>& v, const std::string& e) {
      return std::find(v.begin(), v.end(), e) != v.end();
    };
    // The login and the world report travel in opposite directions and may finish in either order,
    // so both are awaited.
    ASSERT_TRUE(PumpLoop(2000, [&] { return !hub.Events("login").empty() && seen(server.ev, "world 5"); }));
    EXPECT_EQ(hub.Events("login")[0], "login Alice " + Md5Form("wonder") + " 2");
    EXPECT_TRUE(hub.proxyCheckTimer.IsRunning());

    server.BroadcastPagerState(1, 1, 999);
    server.SendHubMessage(ReadySlot(), "news", 1);
    // The pager state was sent first on the same connection, so once this message is in, port 999
    // has been stored as well.
    ASSERT_TRUE(PumpLoop(2000, [&] { return !hub.Events("hub message").empty(); }));
    EXPECT_EQ(hub.Events("hub message"), std::vector<std::string>{"hub message -1/1"});
    EXPECT_EQ(hub.proxyPager->pagerPort, 999);

    NetMsg status(kProxyMsgWorldStatus);
    status.PutString("open");
    EXPECT_TRUE(hub.SendToProxy(&status));
    // Looking at the last event is possible because "world 5" has already made the list non-empty.
    ASSERT_TRUE(PumpLoop(2000, [&] { return server.ev.back() == "status open"; }));

    // A proxy that lost the hub: a link already connecting gives the ownership back at once,
    // and the mark follows the proxy; regaining the hub clears both.
    hub.connecting = 1;
    server.BroadcastHubReachability(1);
    ASSERT_TRUE(PumpLoop(2000, [&] { return IsHubMarkedUnreachable(); }));
    EXPECT_EQ(HubRetryOwner(), nullptr);
    hub.connecting = 0;
    // Puts an owner in place by hand, so that the null below shows the regained hub clearing it
    // and not a value left from before.
    SetHubRetryOwner(&hub);
    server.BroadcastHubReachability(0);
    ASSERT_TRUE(PumpLoop(2000, [&] { return HubRetryOwner() == nullptr; }));
    EXPECT_FALSE(IsHubMarkedUnreachable());
  }
  // The hub link closed its proxy link; the service sees it go and keeps its setting.
  ASSERT_TRUE(PumpLoop(2000, [&] {
    ProxyPagerSClient* c = server.GetClient(0);
    // A closed client may be gone from its slot or still be there marked down; either one shows
    // that the service noticed.
    return !c || c->state == kSockDown;
  }));
  // A program leaving does not touch the setting; other programs still need it to find the running
  // service.
  EXPECT_NE(ProxyValue(), nullptr);
}

}  // namespace
