// The hub link's dispatch of what the hub sends by itself, and the live-update text that fills
// the friends, worlds and games lists. Pushed messages come as exact bytes from a raw hub end on
// 127.0.0.1; the live-update table drives the parser directly.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "libvorn/net/filexfer.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/tkclink.h"
#include "libvorn/server/worldhubstate.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/strbag.h"
#include "tests/net/hubreqlink.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/recording_debugio.h"

namespace {

using hubtest::DumpList;
using hubtest::EventLink;
using hubtest::RawHub;
using hubtest::Text;
using hubtest::U32;

constexpr uint32_t kKey = 0x5EC0FFEE;

struct Completions {
  std::vector<std::string> got;
  static void Record(int8_t result, const char* text, void* data) {
    static_cast<Completions*>(data)->got.push_back(std::to_string(result) + " " +
                                                   (text ? text : "(null)"));
  }
};

// A link made ready by a raw hub end's handshake.
struct ReadyLink {
  ReadyLink() : hub(&link) { hub.Hello(kKey); }
  // Sends a ping with a recording callback; true once the hub end has read it.
  bool PingWaiting() {
    link.SendPing(&Completions::Record, &done);
    return hub.NextRequest().type == kHubReqPing;
  }

  EventLink link;
  RawHub hub;
  Completions done;
};

class HubDispatchTest : public ::testing::Test {
protected:
  void SetUp() override {
    ResetHubLinkGlobals();
    ResetWorldHubState();
    // Nothing here may connect anywhere: the raw hub is attached by hand.
    SetBuiltinHubForTests("127.0.0.1", "1", "1");
    SetConfigValue("hub-address", "none", kConfigQorva);
  }
  void TearDown() override {
    SetBuiltinHubForTests(nullptr, nullptr, nullptr);
    ResetHubLinkGlobals();
    ResetWorldHubState();
  }

  vorntest::QorvaHome home;
  RecordingDebugIO debug;
};

// ---- Live-update text ----

struct LiveCase {
  const char* name;
  const char* before;   // parsed first (its events are forgotten), or null
  const char* text;
  const char* friends;
  const char* worlds;
  const char* games;
  const char* alert;    // the pager alert event, "" for none
  const char* bugs;     // the reports, joined
};

const LiveCase kLiveCases[] = {
    {"two new friends", nullptr, "online: Alice\nat: Home\nid: 5\nonline: Bob\nid: 6\n",
     "Alice(id=5 at=Home); Bob(id=6)", "", "", "pager alert 2 Alice, and Bob are live!", ""},
    {"one new friend", nullptr, "online: Alice\n", "Alice", "", "", "pager alert 1 Alice is live!",
     ""},
    {"three in name order", nullptr, "online: Carol\nonline: Alice\nonline: Bob\n",
     "Alice; Bob; Carol", "", "", "pager alert 3 Alice, Bob, and Carol are live!", ""},
    {"a full listing repeating everyone announces nobody",
     "online: Alice\nid: 1\nonline: Bob\nid: 2\n",
     "clear:\nonline: Alice\nid: 1\nonline: Bob\nid: 2\n", "Alice(id=1); Bob(id=2)", "", "", "",
     ""},
    {"a friend missing from the full listing is swept", "online: Alice\nid: 1\nonline: Bob\nid: 2\n",
     "clear:\nonline: Bob\nid: 2\n", "Bob(id=2)", "", "", "", ""},
    {"a record ends at the first line that is none of its fields", nullptr,
     "online: Alice\nat: Home\nworld online: X\nworld id: a\nplayers: 3\n", "Alice(at=Home)",
     "X(id=10 players=3)", "", "pager alert 1 Alice is live!", ""},
    {"every friend field", nullptr,
     "online: Al Ice\nat: A\nworld: W\nstatus: S\nid: -7\ndesc: D\nworld id: 0x1F\nworld host: H\n",
     "Al Ice(id=-7 wid=31 at=A world=W status=S desc=D host=H)", "", "",
     "pager alert 1 Al Ice is live!", ""},
    {"every world field", nullptr,
     "world online: X\nat: A\nworld id: ff\nworld: W\nstatus: S\nplayers: 12\nhost: H\n"
     "world_flags: 5\ndownload: yes\n",
     "", "X(id=255 players=12 flags=1 wflags=5 at=A world=W status=S host=H)", "", "", ""},
    {"games need an id and a name", nullptr,
     "game: Chess\ngame name: Club\ngame: Go\ngame id: 1f\n"
     "game: Go\ngame id: 1f\ngame name: Hall\nwatchers: 2\nwaiters: 1\nplay: now\n",
     "", "", "Go(id=31 watchers=2 waiters=1 world=Hall play=now)", "", ""},
    {"yes as the very last line, without its newline, is no yes", nullptr,
     "world online: X\nworld id: 1\ndownload: yes", "", "X(id=1)", "", "", ""},
    {"waiting only and waiting yes", nullptr,
     "game: A\ngame id: 1\ngame name: N\nwaiting: only\ngame: B\ngame id: 2\ngame name: N\n"
     "waiting: yes\ngame: C\ngame id: 3\ngame name: N\nwaiting: maybe\n",
     "", "", "A(id=1 flags=6 world=N); B(id=2 flags=2 world=N); C(id=3 world=N)", "", ""},
    {"world offline reads its id in decimal", "world online: X\nworld id: a\n",
     "world offline: X\nworld id: 10\n", "", "", "", "", ""},
    {"so a world listed with hexadecimal 10 stays", "world online: X\nworld id: 10\n",
     "world offline: X\nworld id: 10\n", "", "X(id=16)", "", "", ""},
    {"offline removes by id and name", "online: Alice\nid: 5\nonline: Bob\nid: 6\n",
     "offline: Alice\nid: 5\noffline: Bob\n", "Bob(id=6)", "", "", "", ""},
    {"ungame removes the first entry of guild 0",
     "game: G\ngame id: 1f\ngame name: N\nguild: 2\ngame: G\ngame id: 1f\ngame name: N\n",
     "ungame: G\ngame id: 1f\n", "", "", "G(g=2 id=31 world=N)", "", ""},
    {"names sort first, then guilds", nullptr,
     "guild: 5\nonline: Bob\nguild: 2\nonline: Bob\nguild: 0\nonline: Al\n",
     "Al; Bob(g=2); Bob(g=5)", "", "", "pager alert 2 Al, and Bob are live!", ""},
    {"clear guild removes that guild everywhere",
     "guild: 3\nonline: Alice\nworld online: W\nworld id: 1\nguild: 4\nonline: Alice\n",
     "clear guild: 3\n", "Alice(g=4)", "", "", "", ""},
    {"clear worlds also resets the guild", nullptr,
     "guild: 3\nworld online: W\nworld id: 1\nclear worlds:\nworld online: V\nworld id: 2\n", "",
     "V(id=2)", "", "", ""},
    {"delfile skips the line after it", nullptr, "delfile: x\nonline: Alice\nat: Home\n", "", "",
     "", "", "BUG: Unexpected live update info: at: Home\n"},
    {"hubfile skips its own fields", nullptr, "hubfile: x\ntitle: t\ndesc: d\nurl: u\nonline: Al\n",
     "Al", "", "", "pager alert 1 Al is live!", ""},
    {"an empty line and an unknown line are reported", nullptr, "online: A\n\nbogus\nonline: B\n",
     "A; B", "", "", "pager alert 2 A, and B are live!",
     "BUG: Unexpected live update info: \nBUG: Unexpected live update info: bogus\n"},
};

TEST_F(HubDispatchTest, LiveUpdateTextsBecomeTheLists) {
  for (const LiveCase& c : kLiveCases) {
    SCOPED_TRACE(c.name);
    EventLink link;
    if (c.before) link.ParseLiveUpdate(c.before);
    link.events.clear();
    link.liveTexts.clear();
    link.refreshes = 0;
    debug.Clear();
    link.ParseLiveUpdate(c.text);
    EXPECT_EQ(DumpList(link.friendsList), c.friends);
    EXPECT_EQ(DumpList(link.worldsList), c.worlds);
    EXPECT_EQ(DumpList(link.gamesList), c.games);
    std::vector<std::string> alerts = link.Events("pager alert");
    EXPECT_EQ(alerts.empty() ? "" : alerts[0], c.alert);
    EXPECT_LE(alerts.size(), 1u);
    EXPECT_EQ(debug.Joined(), c.bugs);
    EXPECT_EQ(link.liveTexts, std::vector<std::string>{c.text});
    EXPECT_EQ(link.refreshes, 1);
  }
}

TEST_F(HubDispatchTest, LiveUpdateNameBagsLookupsAndCanonicalNames) {
  EventLink link;
  link.ParseLiveUpdate("online: Al-Ice 7\nworld online: Hall\nworld id: 3\n");
  ASSERT_NE(link.friendsList, nullptr);
  EXPECT_STREQ(link.friendsList->canonicalName, "alice7");
  EXPECT_TRUE(link.IsFriendOnline("Al-Ice 7"));
  EXPECT_FALSE(link.IsFriendOnline("alice7"));
  EXPECT_TRUE(link.IsWorldListed("Hall"));
  EXPECT_FALSE(link.IsWorldListed("Al-Ice 7"));

  StrBagSet(link.friendNames, "Bob", nullptr);
  StrBagSet(link.coFriendNames, "Bob", nullptr);
  StrBagSet(link.friendNames, "Carol", nullptr);
  link.ParseLiveUpdate("unfriend: Bob\n");
  EXPECT_FALSE(StrBagFind(link.friendNames, "Bob"));
  EXPECT_FALSE(StrBagFind(link.coFriendNames, "Bob"));
  EXPECT_TRUE(StrBagFind(link.friendNames, "Carol"));
  StrBagSet(link.foeNames, "Mallory", nullptr);
  link.ParseLiveUpdate("clear:\n");
  EXPECT_FALSE(StrBagFind(link.friendNames, "Carol"));
  EXPECT_FALSE(StrBagFind(link.foeNames, "Mallory"));
  EXPECT_EQ(DumpList(link.friendsList), "");   // stale and not listed again
  EXPECT_EQ(DumpList(link.worldsList), "");

  // A changed ban list is saved once and the mark cleared; no text still refreshes the pager.
  link.banListsChanged = 1;
  link.refreshes = 0;
  link.ParseLiveUpdate(nullptr);
  EXPECT_EQ(link.banListsChanged, 0);
  EXPECT_EQ(link.refreshes, 1);
  EXPECT_EQ(link.liveTexts.back(), "(null)");
  EXPECT_EQ(debug.BugCount(), 0) << debug.Joined();
}

// ---- Pushed messages ----

TEST_F(HubDispatchTest, PagesHubMessagesAndLiveUpdatesReachTheOwner) {
  struct Push {
    uint16_t type;
    bool scrambled;
    std::string body;
    std::vector<std::string> events;
  };
  const Push pushes[] = {
      {kHubPage, false, Text("Bob") + Text("hi") + Text("http://x") + U32(77),
       {"page Bob|hi|http://x|77"}},
      {kHubPage, false, Text("Bob") + Text("no stamp") + Text(""), {"page Bob|no stamp||0"}},
      {kHubNotice, true, Text("<HTML>Hello") + std::string(1, '\3'),
       {"hub message -1/3", "print Hello\n"}},
      {kHubNotice, true, Text("Plain"), {"hub message -1/0", "alert QORVA Hub|Plain"}},
      {kHubLiveUpdate, false, Text("ignored") + Text("online: Alice\n"),
       {"pager alert 1 Alice is live!"}},
  };
  ReadyLink ready;
  EventLink& link = ready.link;
  RawHub& hub = ready.hub;
  for (const Push& p : pushes) {
    SCOPED_TRACE(p.body);
    link.events.clear();
    if (p.scrambled) hub.PushScrambled(p.type, p.body);
    else hub.Push(p.type, p.body);
    ASSERT_TRUE(PumpLoop(2000, [&] { return link.events.size() >= p.events.size(); }));
    EXPECT_EQ(link.events, p.events);
  }
  EXPECT_EQ(link.state, kSockOpen);
  // A hub message that fails its check is not shown, and the link shuts its connection down.
  link.events.clear();
  hub.Push(kHubNotice, Text("forged"));
  EXPECT_TRUE(hub.LinkClosed());
  EXPECT_TRUE(link.events.empty());
  EXPECT_EQ(debug.BugCount(), 0) << debug.Joined();
}

TEST_F(HubDispatchTest, HubMessageGoesToTheOwnerOfTheSentRequest) {
  ReadyLink ready;
  EventLink& link = ready.link;
  RawHub& hub = ready.hub;
  link.SendInfoExchange(9, 1234, "score", nullptr, 2, "c", "d");
  ASSERT_EQ(hub.NextRequest().type, kHubSessionId);   // the session id goes first
  ASSERT_EQ(hub.NextRequest().type, kHubReqInfoExchange);
  hub.PushScrambled(kHubNotice, Text("for the world"));
  ASSERT_TRUE(PumpLoop(2000, [&] { return !link.Events("hub message").empty(); }));
  EXPECT_EQ(link.Events("hub message")[0], "hub message 9/0");
  hub.PushScrambled(kHubReply, std::string(1, '\1') + Text("12 points"));
  ASSERT_TRUE(PumpLoop(2000, [&] { return !link.Events("info exchange").empty(); }));
  EXPECT_EQ(link.Events("info exchange")[0], "info exchange 9 1234 12 points ok 2");
}

TEST_F(HubDispatchTest, AccessDeniedCompletesTheWaitingRequestThenLogsOutOrCloses) {
  struct Case {
    const char* name;
    bool scramble;
    std::string body;
    bool logsOut;
  };
  const Case cases[] = {
      {"flag bit 0 logs out", true, std::string(1, '\1'), true},
      {"no flag closes", true, std::string(1, '\2'), false},
      {"an empty body closes", true, "", false},
      {"a body that fails its check closes", false, std::string(1, '\1'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadyLink ready;
    EventLink& link = ready.link;
    RawHub& hub = ready.hub;
    Completions& done = ready.done;
    ASSERT_TRUE(ready.PingWaiting());
    if (c.scramble) hub.PushScrambled(kHubAccessDenied, c.body);
    else hub.Push(kHubAccessDenied, c.body);
    ASSERT_TRUE(PumpLoop(2000, [&] { return !done.got.empty(); }));
    EXPECT_EQ(done.got, std::vector<std::string>{"-2 QORVA Hub: Access denied!\n"});
    EXPECT_EQ(link.logoutRequested != 0 || link.logoutTimer.IsRunning(), c.logsOut);
    if (!c.logsOut) {
      EXPECT_EQ(link.state, kSockDown);
    }
  }
}

TEST_F(HubDispatchTest, KeyVersionHintAsksForTheKeyOnlyWhenItChangedForALoggedInUser) {
  struct Case {
    uint8_t loggedIn, stored;
    const char* sent;
    uint8_t version;
    bool asks;
  };
  const Case cases[] = {
      {1, 2, "3", 3, true},
      {1, 3, "3", 3, false},
      {0, 2, "3", 2, false},
      {1, 2, "258", 2, false},   // taken as one byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    EventLink link;
    link.loggedIn = c.loggedIn;
    link.keyVersion = c.stored;
    NetMsg msg(kHubKeyVersion);
    msg.PutString("unused");
    msg.PutString(c.sent);
    link.HandleMsg(&msg);
    EXPECT_EQ(link.keyVersion, c.version);
    // With the hub switched off a key request fails at once: its report shows it was made.
    EXPECT_EQ(link.Events("key").size(), c.asks ? 1u : 0u);
  }
}

TEST_F(HubDispatchTest, RefreshIntervalHintStartsOrChangesTheRefreshTimer) {
  ReadyLink ready;
  EventLink& link = ready.link;
  RawHub& hub = ready.hub;
  hub.PushScrambled(kHubPagerInterval, std::string("\x2d\x00", 2));
  ASSERT_TRUE(PumpLoop(2000, [&] { return link.pagerRefreshTimer.IsRunning(); }));
  EXPECT_EQ(link.refreshSeconds, 45u);
  hub.PushScrambled(kHubPagerInterval, std::string("\x5a\x00", 2));
  ASSERT_TRUE(PumpLoop(2000, [&] { return link.refreshSeconds == 90; }));
  EXPECT_TRUE(link.pagerRefreshTimer.IsRunning());
  hub.Push(kHubPagerInterval, std::string("\x01\x00", 2));
  EXPECT_TRUE(hub.LinkClosed());
  EXPECT_EQ(link.refreshSeconds, 90u);
  link.pagerRefreshTimer.Stop();
}

TEST_F(HubDispatchTest, NewsTimesAskForTheNewsOnceAndTheReplyIsKept) {
  ReadyLink ready;
  EventLink& link = ready.link;
  RawHub& hub = ready.hub;
  // A logged-in user whose proof the hub accepted on this connection.
  link.userId = 17;
  link.provedUserId = 17;
  const std::string times = U32(1) + U32(5);
  hub.PushScrambled(kHubNews, times);
  ASSERT_EQ(hub.NextRequest().type, kHubReqNews);
  EXPECT_STREQ(GetConfigValue("mnews_time", "", kConfigQorva), "5");
  EXPECT_EQ(link.newsTime1, 1u);
  EXPECT_EQ(link.newsTime2, 5u);
  hub.PushScrambled(kHubReply, std::string(1, '\1') + Text("Big news"));
  ASSERT_TRUE(PumpLoop(2000, [&] { return !link.Events("news").empty(); }));
  EXPECT_EQ(link.Events("news")[0], "news Big news");
  EXPECT_EQ(link.newsFetched, 1);
  // The same times again, the news fetched: nothing is asked. A forged one is ignored.
  hub.PushScrambled(kHubNews, times);
  hub.Push(kHubNews, U32(9) + U32(9));
  EXPECT_EQ(hub.NextRequest(300).type, 0);
  EXPECT_EQ(link.newsTime2, 5u);
  // Without a user the times are only kept.
  link.userId = -1;
  hub.PushScrambled(kHubNews, U32(2) + U32(6));
  EXPECT_EQ(hub.NextRequest(300).type, 0);
  EXPECT_EQ(link.newsTime2, 6u);
  EXPECT_STREQ(GetConfigValue("mnews_time", "", kConfigQorva), "5");
}

TEST_F(HubDispatchTest, ConnectionTestReplyEndsThePendingTest) {
  struct Case {
    const char* name;
    bool scramble;
    std::string body;
    const char* event;
  };
  const Case cases[] = {
      {"reachable", true, std::string(1, '\1') + U32(4242), "connection test reachable 4242 1"},
      {"unreachable", true, std::string(1, '\0') + U32(4242), "connection test unreachable 4242 1"},
      {"forged", false, std::string(1, '\1') + U32(4242), "connection test unreachable 0 1"},
  };
  SetWorldOpenPort(4242);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadyLink ready;
    EventLink& link = ready.link;
    RawHub& hub = ready.hub;
    link.SendWorldConnectionTest();
    link.SendWorldConnectionTest();   // one test at a time
    linktest::Got request = hub.NextRequest();
    EXPECT_EQ(request.type, kHubReqConnTest);
    EXPECT_EQ(request.body, U32(4242));
    EXPECT_EQ(link.QueuedTypes(), std::vector<uint16_t>{kHubReqConnTest});
    if (c.scramble) hub.PushScrambled(kHubConnTestReply, c.body);
    else hub.Push(kHubConnTestReply, c.body);
    ASSERT_TRUE(PumpLoop(2000, [&] { return !link.Events("connection test").empty(); }));
    EXPECT_EQ(link.Events("connection test")[0], c.event);
    EXPECT_EQ(link.pendingTestPort, 0u);
    EXPECT_FALSE(link.HasPendingRequests());
  }
}

TEST_F(HubDispatchTest, ResendRequestAnswersAndSendsTheHeadAgain) {
  ReadyLink ready;
  RawHub& hub = ready.hub;
  Completions& done = ready.done;
  ASSERT_TRUE(ready.PingWaiting());
  hub.Push(kHubResend, std::string(1, '\1'));
  EXPECT_EQ(hub.Next(), (linktest::Got{kHubResend, ""}));
  EXPECT_EQ(hub.NextRequest().type, kHubReqPing);
  // Without the flag nothing happens.
  hub.Push(kHubResendAlt, std::string(1, '\0'));
  hub.Push(kHubResendAlt, "");
  EXPECT_EQ(hub.Next(300).type, 0);
  hub.PushScrambled(kHubReply, std::string(1, '\1') + Text("pong"));
  ASSERT_TRUE(PumpLoop(2000, [&] { return !done.got.empty(); }));
  EXPECT_EQ(done.got, std::vector<std::string>{"1 pong"});
}

// A transfer packet whose check fails is never written: the download ends as failed.
TEST_F(HubDispatchTest, DamagedFilePacketEndsTheDownload) {
  ReadyLink ready;
  auto* download = new FileSender;
  download->id = 5;
  download->part = 0;
  download->file = tmpfile();
  download->ownsFile = 1;
  FileSenderPin pin(download);
  ready.link.RequestDownload148(download, &Completions::Record, &ready.done);
  ASSERT_EQ(ready.hub.NextRequest().type, kHubReqDownload);   // the ask for the header
  NetMsg header(kHubFilePacket);
  for (uint32_t v : {5u, 0u, 0u, 2u}) header.PutLong(v);
  ready.hub.Push(kHubFilePacket, std::string(reinterpret_cast<char*>(header.body), header.length));
  ASSERT_TRUE(PumpLoop(2000, [&] { return !ready.done.got.empty(); }));
  EXPECT_EQ(ready.done.got, std::vector<std::string>{"0 Download aborted.\n"});
  EXPECT_EQ(ready.link.downloadsFinished, 1);
  EXPECT_EQ(ftell(download->file), 0);
  EXPECT_TRUE(debug.Saw("File packet failed its check (148)"));
}

TEST_F(HubDispatchTest, GenericReplyGarbledOrUnaskedAndUnknownMessages) {
  {
    ReadyLink ready;
    RawHub& hub = ready.hub;
    Completions& done = ready.done;
    ASSERT_TRUE(ready.PingWaiting());
    hub.Push(kHubReply, std::string(1, '\1') + Text("forged"));
    ASSERT_TRUE(PumpLoop(2000, [&] { return !done.got.empty(); }));
    EXPECT_EQ(done.got, std::vector<std::string>{"0 QORVA Hub: garbled message received!\n"});
    EXPECT_TRUE(hub.LinkClosed());
  }
  {
    ReadyLink ready;
    EventLink& link = ready.link;
    RawHub& hub = ready.hub;
    hub.PushScrambled(kHubReply, std::string(1, '\1') + Text("nobody asked"));
    ASSERT_TRUE(PumpLoop(2000, [&] { return debug.BugCount() > 0; }));
    EXPECT_EQ(debug.Joined(), "BUG: Unexpected reply received: <12 bytes>\n");
    debug.Clear();
    hub.Push(250, "??");
    ASSERT_TRUE(PumpLoop(2000, [&] { return debug.BugCount() > 0; }));
    EXPECT_EQ(debug.Joined(), "BUG: Unknown message received (250,queue=65535)\n");
    EXPECT_EQ(link.state, kSockDown);
  }
}

}  // namespace
