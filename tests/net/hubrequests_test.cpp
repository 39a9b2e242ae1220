// The hub link's requests against the project's own hub service on 127.0.0.1: every builder's
// body as the hub decodes it, completion by queue position, the link's own reply handling, the
// exactly-once completion on failure, the hub information cache in the configuration store and
// world downloads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "libvorn/net/filexfer.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/proxypager.h"
#include "libvorn/net/proxyservice.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/net/tkclink.h"
#include "libvorn/server/worldhubstate.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/paramlist.h"
#include "tests/net/hubreqlink.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/recording_debugio.h"
#include "tests/testlib/testhub.h"

namespace {

using hubtest::DumpList;
using hubtest::EventLink;

struct Completions {
  std::vector<std::string> got;
  static void Record(int8_t result, const char* text, void* data) {
    static_cast<Completions*>(data)->got.push_back(std::to_string(result) + " " +
                                                   (text ? text : "(null)"));
  }
};

int DeadPort() {
  int port = 0;
  int fd = SocketLib::ListenTcp(&port, "127.0.0.1");
  close(fd);
  return port;
}

long Now() { return static_cast<long>(time(nullptr)); }

// The value of one pair of a stored hub entry ("" when absent).
std::string EntryField(const char* hubPath, const char* name) {
  ConfigEntry* e = GetConfig(hubPath, kConfigHub, kConfigAny);
  if (!e) return "(no entry)";
  ParamList params;
  params.ParseUrlParams(e->value);
  return params.Get(name, "");
}

class HubRequestsTest : public ::testing::Test {
protected:
  void SetUp() override {
    ResetHubLinkGlobals();
    ResetWorldHubState();
    int dead = DeadPort();
    SetBuiltinHubForTests("127.0.0.1", std::to_string(dead).c_str(), std::to_string(dead).c_str());
    hub.PointConfigHere();
    hub.AddAccount("Alice", 17, "wonder", 1);
  }
  void TearDown() override {
    SetBuiltinHubForTests(nullptr, nullptr, nullptr);
    ResetHubLinkGlobals();
    ResetWorldHubState();
  }

  void LogIn(EventLink& link) {
    link.SetLogin(17, vorntest::TestHub::PasswordKey("wonder"), 1, "Alice", nullptr, kPwordMd5,
                  "");
  }
  // Until the queue is empty and the hub has decoded n requests.
  bool Drain(EventLink& link, size_t n) {
    return PumpLoop(5000, [&] {
      return !link.HasPendingRequests() && hub.service().requests.size() >= n;
    });
  }
  // The hub answers requests of a type with the given result and text.
  void Script(uint16_t type, int8_t result, const std::string& text) {
    scripted[type] = {result, text};
    hub.service().requestHook = [this](HubServiceLink&, const HubRequestFields& q, HubReply& r) {
      auto it = scripted.find(q.type);
      if (it == scripted.end()) return false;
      r.result = it->second.first;
      r.text = it->second.second;
      return true;
    };
  }
  void DisableHub() {
    SetConfigValue("hub-address", "none", kConfigQorva);
    SaveConfig();
  }

  vorntest::QorvaHome home;
  RecordingDebugIO debug;
  vorntest::TestHub hub;
  std::map<uint16_t, std::pair<int8_t, std::string>> scripted;
};

// ---- Bodies ----

struct BuilderCase {
  const char* name;
  std::function<void(EventLink&, Completions&)> call;
  uint16_t type;
  std::vector<uint32_t> numbers;
  std::vector<std::string> texts;
};

TEST_F(HubRequestsTest, EveryBuilderBodyDecodesOnTheHub) {
  hub.AddWorld("Some.World", 5);
  SetConfigValue("guild", "42", kConfigPager);
  SetWorldOpenPort(static_cast<uint32_t>(DeadPort()));
  const char* recipients[] = {"Bob", nullptr};
  const BuilderCase cases[] = {
      {"ping", [](EventLink& l, Completions& c) { l.SendPing(&Completions::Record, &c); },
       kHubReqPing, {}, {}},
      {"28", [](EventLink& l, Completions& c) {
         l.SendRequest28(7, "seven", &Completions::Record, &c);
       }, kHubReqNumberText, {7}, {"seven"}},
      {"check certificate", [](EventLink& l, Completions& c) {
         l.CheckCertificate(1, 0xdeadbeef, "cert", &Completions::Record, &c);
       }, kHubReqCheckCert, {1, 0xdeadbeef}, {"cert"}},
      {"request certificate", [](EventLink& l, Completions& c) {
         l.RequestCertificate("a", nullptr, &Completions::Record, &c);
       }, kHubReqCert, {}, {"a", ""}},
      {"page", [&](EventLink& l, Completions& c) {
         l.SendPage("hi", nullptr, recipients, 2, 5, "extra", &Completions::Record, &c);
       }, kHubReqPage, {2, 0, 5}, {"hi", "", "Bob", "", "extra"}},
      {"login", [](EventLink& l, Completions& c) {
         l.SendLogin("Some.World", "why", true, &Completions::Record, &c);
       }, kHubReqLogin, {}, {"Some.World", "why"}},
      {"edit key list", [](EventLink& l, Completions&) { l.EditKeyList("Bob", 1); },
       kHubReqEditKeyList, {1}, {"Bob"}},
      {"news", [](EventLink& l, Completions&) { l.RequestNews(); }, kHubReqNews, {}, {}},
      {"guild", [](EventLink& l, Completions&) { l.SendGuildRequest(3); }, kHubReqGuild, {3, 42},
       {}},
      {"edit game list", [](EventLink& l, Completions&) { l.EditGameList("Chess", 2); },
       kHubReqEditGameList, {2}, {"Chess"}},
      {"guilds", [](EventLink& l, Completions&) { l.RequestGuildsInfo(); }, kHubReqGuilds, {}, {}},
      {"is friend", [](EventLink& l, Completions&) { l.AskIsFriend(4, "Bob", 9, nullptr); },
       kHubReqIsFriend, {9}, {"Bob", ""}},
      {"connection test", [](EventLink& l, Completions&) { l.SendWorldConnectionTest(); },
       kHubReqConnTest, {WorldOpenPort()}, {}},
      {"list command", [](EventLink& l, Completions&) { l.SendListCommand("list", 1); },
       kHubReqListCommand, {1}, {"list"}},
      {"info exchange", [](EventLink& l, Completions&) {
         l.SendInfoExchange(5, 77, "a", nullptr, 1, "c", "d");
       }, kHubReqInfoExchange, {1}, {"a", "", "c", "d"}},
      {"medal", [](EventLink& l, Completions&) {
         l.SendMedalAction(5, 77, "m", "n", 0, nullptr, "q");
       }, kHubReqMedalAction, {0}, {"m", "n", "", "q"}},
      {"pager session", [](EventLink& l, Completions&) { l.RequestPagerSessionInfo(); },
       kHubReqPagerSession, {}, {}},
      {"230", [](EventLink& l, Completions& c) {
         l.SendRequest230("p", "q", &Completions::Record, &c);
       }, kHubReqTexts230, {0}, {"p", "q"}},
      {"prepared message", [](EventLink& l, Completions& c) {
         NetMsg status(kHubReqShortStatus);
         status.PutLong(3);
         status.PutLong(12);
         EXPECT_TRUE(l.QueueMessage(&status, &Completions::Record, &c, true, false));
       }, kHubReqShortStatus, {3, 12}, {}},
  };
  EventLink link;
  LogIn(link);
  std::vector<Completions> done(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) cases[i].call(link, done[i]);
  ASSERT_TRUE(Drain(link, std::size(cases)));
  const auto& got = hub.service().requests;
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(got[i].type, cases[i].type);
    EXPECT_EQ(got[i].numbers, cases[i].numbers);
    EXPECT_EQ(got[i].texts, cases[i].texts);
    // The caller's callback, where there is one, completed once.
    EXPECT_LE(done[i].got.size(), 1u);
  }
  EXPECT_EQ(done[0].got, std::vector<std::string>{"1 "});
  // The logged-in account is issued a certificate: its number in hex.
  ASSERT_EQ(done[1].got.size(), 1u);
  EXPECT_EQ(done[1].got[0].substr(0, 2), "1 ");
  EXPECT_EQ(done[1].got[0].find_first_not_of("0123456789abcdef", 2), std::string::npos) << done[1].got[0];
  // The positive answer to the login request went into the hub information cache.
  EXPECT_EQ(EntryField("Some.World", "id"), "5");
  EXPECT_EQ(debug.BugCount(), 0) << debug.Joined();
}

// Without a pager port the world exit and status reports are not made at all.
TEST_F(HubRequestsTest, WorldReportsNeedThePagerPortAndRelaysNeedTheProxy) {
  EventLink link;
  link.SendWorldExit(5);
  link.SendWorldStatus(5, "busy");
  EXPECT_TRUE(link.QueuedTypes().empty());
  EXPECT_EQ(link.SendMedalActionVia(false, 1, "a", "b", 0, "c", "d"), 0);
  EXPECT_EQ(link.SendInfoExchangeVia(false, 1, "a", "b", 0, "c", "d"), 0);
  EXPECT_EQ(link.AskAccessViaProxy("Guest-12", 1, "x"), 0);
  link.SendProxyNotice(1, 2, "x");
  EXPECT_TRUE(link.QueuedTypes().empty());
  // Allowed to go direct, they become requests to the hub without an owner.
  EXPECT_EQ(link.SendMedalActionVia(true, 1, "a", "b", 0, "c", "d"), 1);
  EXPECT_EQ(link.SendInfoExchangeVia(true, 2, "a", "b", 0, "c", "d"), 1);
  EXPECT_EQ(link.QueuedTypes(), (std::vector<uint16_t>{kHubReqMedalAction, kHubReqInfoExchange}));
  EXPECT_EQ(link.queue->owner->ownerTag, -1);
}

// A local proxy pager that records what programs relay through it.
class RelayRecorder : public ProxyPagerServer {
public:
  void Event_LoginChanged() override {}
  void Event_AccessQuestion(ProxyPagerSClient*, const char* key, uint16_t n,
                            const char* t) override {
    got.push_back(std::string("access ") + key + " " + std::to_string(n) + " " + t);
  }
  void Event_Notice(ProxyPagerSClient*, uint32_t a, uint32_t b, const char* t) override {
    got.push_back("notice " + std::to_string(a) + " " + std::to_string(b) + " " + (t ? t : ""));
  }
  void Event_InfoExchangeRequest(ProxyPagerSClient*, uint32_t key, const char* t1, const char*,
                                 uint8_t f, const char*, const char*) override {
    got.push_back("info " + std::to_string(key) + " " + t1 + " " + std::to_string(f));
  }
  void Event_MedalActionRequest(ProxyPagerSClient*, uint32_t key, const char* t1, const char*,
                                uint8_t f, const char*, const char*) override {
    got.push_back("medal " + std::to_string(key) + " " + t1 + " " + std::to_string(f));
  }
  void Event_WorldExit(ProxyPagerSClient*) override {}
  void Event_WorldStatus(ProxyPagerSClient*, const char*) override {}
  void Event_Location(ProxyPagerSClient*) override {}
  bool IsLoginPending() override { return false; }
  void Event_CurrentWorld(uint32_t) override {}
  void Event_HubReachabilityReport(uint8_t) override {}
  void Event_PagerText(uint16_t, const char*, const char*, uint8_t) override {}

  std::vector<std::string> got;
};

TEST_F(HubRequestsTest, RelaysGoThroughAConnectedProxyPagerInsteadOfTheHub) {
  ResetProxyPagerGlobals();
  RelayRecorder proxy;
  ASSERT_TRUE(proxy.Open());
  proxy.SetLogin("Alice", "wonder", kPwordPlain);
  {
    EventLink link;
    link.ConnectProxyPager(false);
    ASSERT_NE(link.proxyPager, nullptr);
    ASSERT_TRUE(PumpLoop(2000, [&] { return link.proxyPager->IsLinkUp(); }));
    EXPECT_EQ(link.SendMedalActionVia(false, 12, "gold", "", 1, "", ""), 1);
    EXPECT_EQ(link.SendInfoExchangeVia(false, 13, "score", "", 2, "", ""), 1);
    EXPECT_EQ(link.AskAccessViaProxy("carol", 3, "why"), 1);
    EXPECT_EQ(link.AskAccessViaProxy("Guest-7", 3, "why"), 1);   // reviewed here, not asked
    link.SendProxyNotice(4, 5, nullptr);
    ASSERT_TRUE(PumpLoop(2000, [&] { return proxy.got.size() >= 4; }));
    EXPECT_EQ(proxy.got, (std::vector<std::string>{"medal 12 gold 1", "info 13 score 2",
                                                   "access carol 3 why", "notice 4 5 "}));
    EXPECT_FALSE(link.HasPendingRequests());
    EXPECT_TRUE(hub.service().requests.empty());
  }
  ResetProxyPagerGlobals();
}

// ---- Completion ----

TEST_F(HubRequestsTest, RepliesCompleteTheRequestsInQueueOrder) {
  int served = 0;
  hub.service().requestHook = [&](HubServiceLink&, const HubRequestFields&, HubReply& r) {
    ++served;
    r.result = static_cast<int8_t>(served);
    r.text = "answer " + std::to_string(served);
    return true;
  };
  EventLink link;
  Completions a, b, c;
  link.SendPing(&Completions::Record, &a);
  link.SendRequest28(1, "x", &Completions::Record, &b);
  link.SendPing(&Completions::Record, &c);
  ASSERT_TRUE(Drain(link, 3));
  EXPECT_EQ(a.got, std::vector<std::string>{"1 answer 1"});
  EXPECT_EQ(b.got, std::vector<std::string>{"2 answer 2"});
  EXPECT_EQ(c.got, std::vector<std::string>{"3 answer 3"});
  // The idle link shuts its connection down.
  EXPECT_TRUE(PumpLoop(3000, [&] { return link.Idle(); }));
}

struct ReplyCase {
  const char* name;
  std::function<void(EventLink&)> call;
  uint16_t type;
  int8_t result;
  const char* text;
  std::vector<std::string> events;   // the events with the prefix below
  const char* prefix;
};

TEST_F(HubRequestsTest, TheLinkActsOnTheRepliesToItsOwnRequests) {
  const ReplyCase cases[] = {
      {"live update", [](EventLink& l) { l.EditKeyList("Bob", 1); }, kHubReqEditKeyList, 1,
       "online: Bob\n", {"pager alert 1 Bob is live!"}, "pager alert"},
      {"refused list edit is printed", [](EventLink& l) { l.SendListCommand("x", 0); },
       kHubReqListCommand, 0, "No such list.\n", {"print No such list.\n"}, "print"},
      {"guilds", [](EventLink& l) { l.RequestGuildsInfo(); }, kHubReqGuilds, 1, "guild=3",
       {"guilds guild=3"}, "guilds"},
      {"pager session", [](EventLink& l) { l.RequestPagerSessionInfo(); }, kHubReqPagerSession,
       1, "session=on", {"pager session session=on"}, "pager session"},
      {"refused guilds change nothing", [](EventLink& l) { l.RequestGuildsInfo(); },
       kHubReqGuilds, 0, "no", {}, "guilds"},
      {"is a friend", [](EventLink& l) { l.AskIsFriend(4, "Bob", 1, ""); }, kHubReqIsFriend, 2,
       "yes", {"is friend 4 yes yes"}, "is friend"},
      {"is no friend", [](EventLink& l) { l.AskIsFriend(4, "Bob", 1, ""); }, kHubReqIsFriend, 1,
       "known", {"is friend 4 known no"}, "is friend"},
      {"info exchange", [](EventLink& l) { l.SendInfoExchange(6, 99, "a", "b", 3, "c", "d"); },
       kHubReqInfoExchange, 0, "nope", {"info exchange 6 99 nope failed 3"}, "info exchange"},
      {"medal", [](EventLink& l) { l.SendMedalAction(6, 99, "a", "b", 3, "c", "d"); },
       kHubReqMedalAction, -3, "odd", {"medal 6 99 odd -3"}, "medal"},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Script(c.type, c.result, c.text);
    EventLink link;
    c.call(link);
    ASSERT_TRUE(PumpLoop(3000, [&] { return !link.HasPendingRequests(); }));
    EXPECT_EQ(link.Events(c.prefix), c.events);
  }
  EXPECT_STREQ(GetHubInfoText(), "session=on");
}

// With the hub switched off every request fails at once, and each completion comes once.
TEST_F(HubRequestsTest, FailedRequestsCompleteOnceWithMinusOne) {
  DisableHub();
  SetWorldOpenPort(4242);
  EventLink link;
  std::vector<Completions> done(9);
  link.SendPing(&Completions::Record, &done[0]);
  link.SendRequest28(1, "x", &Completions::Record, &done[1]);
  link.CheckCertificate(1, 2, "x", &Completions::Record, &done[2]);
  link.RequestCertificate("a", "b", &Completions::Record, &done[3]);
  link.SendPage("m", "", nullptr, 0, 0, "", &Completions::Record, &done[4]);
  link.SendLogin("A.World", nullptr, true, &Completions::Record, &done[5]);
  link.SendRequest230("a", "b", &Completions::Record, &done[6]);
  NetMsg status(kHubReqShortStatus);
  link.QueueMessage(&status, &Completions::Record, &done[7], false, false);
  FileSender* download = new FileSender;
  link.RequestDownload148(download, &Completions::Record, &done[8]);
  for (const Completions& c : done) EXPECT_EQ(c.got, std::vector<std::string>{"-1 (null)"});
  link.AskIsFriend(4, "Bob", 1, "");
  link.SendInfoExchange(5, 77, "a", "b", 1, "c", "d");
  link.SendMedalAction(5, 77, "a", "b", 1, "c", "d");
  link.EditGameList("x", 1);
  link.RequestGuildsInfo();
  link.SendWorldConnectionTest();
  EXPECT_EQ(link.events,
            (std::vector<std::string>{"is friend 4 (null) no", "info exchange 5 77 (null) failed 1",
                                      "medal 5 77 (null) -1",
                                      "connection test unreachable 4242 2"}));
  EXPECT_FALSE(link.HasPendingRequests());
}

TEST_F(HubRequestsTest, QueuedMessagesAreNotDuplicatedUnlessForcedAndLoginsCanBeCancelled) {
  EventLink link;
  NetMsg status(kHubReqShortStatus);
  status.PutLong(1);
  status.PutLong(2);
  Completions first, second, login;
  EXPECT_TRUE(link.QueueMessage(&status, &Completions::Record, &first, false, false));
  EXPECT_FALSE(link.QueueMessage(&status, &Completions::Record, &second, false, false));
  EXPECT_TRUE(link.QueueMessage(&status, &Completions::Record, &second, true, false));
  link.SendLogin("Not.Cached", nullptr, false, &Completions::Record, &login);
  EXPECT_EQ(link.QueuedTypes(),
            (std::vector<uint16_t>{kHubReqShortStatus, kHubReqShortStatus, kHubReqLogin}));
  link.CancelLoginRequest();
  EXPECT_EQ(login.got, std::vector<std::string>{"-1 "});
  ASSERT_TRUE(Drain(link, 2));
  EXPECT_EQ(first.got, std::vector<std::string>{"1 "});
  EXPECT_EQ(second.got, std::vector<std::string>{"1 "});
  EXPECT_EQ(hub.service().requests.size(), 2u);
}

// ---- The hub information cache ----

struct CacheCase {
  const char* name;
  std::string stored;   // the hub entry of Some.World, "" for none
  std::string host;     // the hosts entry of Some.World, "" for none
  bool force;
  std::string answer;   // the completion
  bool asksHub;
  const char* atime;    // the entry's atime afterwards: "stored", "now", or as given
};

TEST_F(HubRequestsTest, LoginAnswersFromTheCacheRefreshesUseAndDropsStaleEntries) {
  hub.AddWorld("Some.World", 5);
  const std::string future = std::to_string(Now() + 1000);
  const std::string past = std::to_string(Now() - 10);
  // Kept clear of the one-hour edge, so that a second ticking over cannot change a case.
  const std::string hourOld = std::to_string(Now() - 3590);
  const std::string overHour = std::to_string(Now() - 3610);
  const std::string fresh = "id=5;hubpath=Some.World;expires=" + future + ";atime=" + hourOld;
  const CacheCase cases[] = {
      {"fresh entry used an hour ago", fresh, "", false, "2 " + fresh, false, "stored"},
      {"entry used over an hour ago", "id=5;hubpath=Some.World;atime=" + overHour, "", false,
       "2 id=5;hubpath=Some.World;atime=", false, "now"},
      {"entry never used", "id=5;expires=" + future, "", false, "2 id=5;expires=" + future +
       ";atime=", false, "now"},
      // The hub's answer replaces the entry, as the hub wrote it.
      {"expired entry", "id=5;hubpath=Some.World;expires=" + past, "", false, "1 id=5;", true, ""},
      {"forced", fresh, "", true, "1 id=5;", true, ""},
      {"hosts entry", "", "a b", false, "2 login=a+b;hubpath=Some.World", false, "(no entry)"},
  };
  for (const CacheCase& c : cases) {
    SCOPED_TRACE(c.name);
    TheConfig().Delete("Some.World", kConfigHub, kConfigAny);
    TheConfig().Delete("Some.World", kConfigHosts, kConfigAny);
    if (!c.stored.empty()) SetConfig("Some.World", c.stored.c_str(), kConfigHub, kConfigUser, false);
    if (!c.host.empty()) SetConfig("Some.World", c.host.c_str(), kConfigHosts, kConfigUser, false);
    SaveConfig();
    hub.service().requests.clear();
    std::string storedAtime = EntryField("Some.World", "atime");
    EventLink link;
    Completions done;
    link.SendLogin("Some.World", nullptr, c.force, &Completions::Record, &done);
    ASSERT_TRUE(PumpLoop(3000, [&] { return !done.got.empty(); }));
    EXPECT_EQ(done.got[0].substr(0, c.answer.size()), c.answer);
    EXPECT_EQ(hub.service().requests.size(), c.asksHub ? 1u : 0u);
    std::string atime = EntryField("Some.World", "atime");
    if (std::string(c.atime) == "stored") {
      EXPECT_EQ(atime, storedAtime);
    } else if (std::string(c.atime) == "now") {
      EXPECT_NEAR(std::stol(atime), Now(), 2);
      // Saved, not only changed in memory.
      std::string file = TheConfig().KindFilePath(kConfigHub, kConfigUser);
      EXPECT_NE(vorntest::ReadFile(file).find("Some.World " + done.got[0].substr(2)),
                std::string::npos);
    } else {
      EXPECT_EQ(atime, c.atime);
    }
    PumpLoop(3000, [&] { return link.Idle(); });
  }
  EXPECT_EQ(debug.BugCount(), 0) << debug.Joined();
}

TEST_F(HubRequestsTest, LoginReplyWithoutHubPathIsReportedAndNotStored) {
  Script(kHubReqLogin, 1, "x=1");
  EventLink link;
  Completions done;
  link.SendLogin("Other.World", nullptr, true, &Completions::Record, &done);
  ASSERT_TRUE(PumpLoop(3000, [&] { return !done.got.empty(); }));
  EXPECT_EQ(done.got, std::vector<std::string>{"1 x=1"});
  EXPECT_EQ(debug.Joined(), "BUG: Invalid hub info: x=1\n");
  EXPECT_EQ(GetConfig("Other.World", kConfigHub, kConfigAny), nullptr);
}

TEST_F(HubRequestsTest, WorldInformationCheckSendsTheCachedIdsAndAppliesTheChanges) {
  const long now = Now();
  const std::string month = std::to_string(now - 31L * 86400);
  SetConfig("A.One", ("id=7;hubpath=A.One;atime=" + std::to_string(now - 100)).c_str(), kConfigHub,
            kConfigUser, false);
  SetConfig("B.Two", "id=8;hubpath=B.Two", kConfigHub, kConfigUser, false);
  SetConfig("C.Old", ("id=9;hubpath=C.Old;atime=" + month).c_str(), kConfigHub, kConfigUser, false);
  SetConfig("D.Mine", ("id=10;hubpath=D.Mine;atime=" + month).c_str(), kConfigHub, kConfigUser,
            false);
  SetConfig("D.Mine", "1", kConfigMyHub, kConfigUser, false);
  SetConfigValue("hub_mtime", "500", kConfigQorva);
  SaveConfig();
  hub.directory().settings.updateTime = 1000;
  Script(kHubReqWorldInfo, 1, "id=7;hubpath=A.One;title=New\nid=8;deleted=1\nid=11\n");

  EventLink link;
  Completions ping;
  link.SendPing(&Completions::Record, &ping);
  ASSERT_TRUE(Drain(link, 3));
  const auto& got = hub.service().requests;
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].type, kHubReqPing);
  // The stored update time, then the id of every cached entry (the one dropped for age too).
  ASSERT_EQ(got[1].type, kHubReqWorldInfo);
  std::vector<uint32_t> ids(got[1].numbers.begin() + 1, got[1].numbers.end());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(got[1].numbers[0], 500u);
  EXPECT_EQ(ids, (std::vector<uint32_t>{7, 8, 9, 10}));
  // Without an entry for the system itself its information is asked for as well.
  EXPECT_EQ(got[2].type, kHubReqLogin);
  EXPECT_EQ(got[2].texts, std::vector<std::string>{"Tessik.QORVA.MacOSX"});

  EXPECT_EQ(EntryField("A.One", "title"), "New");
  EXPECT_EQ(EntryField("A.One", "atime"), std::to_string(now - 100));   // kept from the old entry
  EXPECT_EQ(EntryField("B.Two", "id"), "(no entry)");   // deleted by the hub
  EXPECT_EQ(EntryField("C.Old", "id"), "(no entry)");   // unused for a month
  EXPECT_EQ(EntryField("D.Mine", "id"), "10");          // ... unless named in MyHub
  EXPECT_STREQ(GetConfigValue("hub_mtime", "", kConfigQorva), "1000");
  EXPECT_EQ(link.upgradeChecks, 1);
  EXPECT_EQ(debug.Joined(), "BUG: Invalid URL info: id=11\n");

  // Up to date now: the next connection only checks for upgrades.
  hub.service().requests.clear();
  ASSERT_TRUE(PumpLoop(3000, [&] { return link.Idle(); }));
  link.SendPing(&Completions::Record, &ping);
  ASSERT_TRUE(Drain(link, 1));
  EXPECT_EQ(hub.service().requests.size(), 1u);
  EXPECT_EQ(link.upgradeChecks, 2);
}

// ---- Downloads ----

struct DownloadCase {
  const char* name;
  uint32_t worldId;
  int result;
};

TEST_F(HubRequestsTest, DownloadsCompleteWithTheFileAWebAddressOrAnAbort) {
  vorntest::TempDir dir;
  const std::string archive = dir.path() + "/w.zip";
  const std::string bytes(20000, 'z');
  FILE* out = fopen(archive.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), out);
  fclose(out);
  hub.AddWorld("Got.It", 5, archive);
  hub.AddWorld("On.Web", 6)->url = "http://127.0.0.1:1/w.zip";
  const DownloadCase cases[] = {
      {"over the hub", 5, 1},
      {"from the web", 6, 3},
      {"unknown world", 99, 0},
  };
  for (const DownloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EventLink link;
    auto* download = new FileSender;
    download->id = c.worldId;
    download->part = 0;
    download->file = tmpfile();
    download->ownsFile = 1;
    FileSenderPin pin(download);
    Completions done;
    link.RequestDownload148(download, &Completions::Record, &done);
    ASSERT_TRUE(PumpLoop(5000, [&] { return !done.got.empty(); }));
    ASSERT_EQ(done.got.size(), 1u);
    EXPECT_EQ(link.downloadsFinished, 1);
    const std::string name = download->path ? download->path : "";
    if (c.result == 1) {
      EXPECT_EQ(done.got[0], "1 " + name);
      std::string received(bytes.size() + 1, '\0');
      rewind(download->file);
      EXPECT_EQ(fread(&received[0], 1, received.size(), download->file), bytes.size());
      EXPECT_EQ(received.substr(0, bytes.size()), bytes);
    } else if (c.result == 3) {
      EXPECT_EQ(done.got[0], std::string("3 url=http%3a%2f%2f127.0.0.1%3a1%2fw.zip;version_info=") +
                                 FormEncodeStatic(name.c_str()));
    } else {
      EXPECT_EQ(done.got[0], "0 Download aborted.\n");
    }
    PumpLoop(3000, [&] { return link.Idle(); });
  }
}

TEST_F(HubRequestsTest, ConnectionTestIsProbedByTheHub) {
  int port = 0;
  int listener = SocketLib::ListenTcp(&port, "127.0.0.1");
  ASSERT_GE(listener, 0);
  SetWorldOpenPort(static_cast<uint32_t>(port));
  EventLink link;
  link.SendWorldConnectionTest();
  ASSERT_TRUE(PumpLoop(5000, [&] { return !link.Events("connection test").empty(); }));
  EXPECT_EQ(link.Events("connection test")[0],
            "connection test reachable " + std::to_string(port) + " 1");
  close(listener);
}

}  // namespace
