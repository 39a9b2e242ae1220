// The hub link's pager registration against the in-process hub: modes, ports, the state reply,
// the reachability level and its refresh interval, and pages pushed to the pager port.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "libvorn/net/msgids.h"
#include "libvorn/net/srvsock.h"
#include "libvorn/net/tkclink.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/strbag.h"
#include "tests/net/hubreqlink.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/testhub.h"

namespace {

using linktest::U32LE;

// Keeps each pager-online event as the state number, a space and the text, so a state 0 with empty
// text reads "0 " and a null text stays visible as "(null)".
class PagerLink : public hubtest::EventLink {
public:
  void Event_PagerOnline(PagerStateEnum state, const char* text) override {
    online.push_back(std::to_string(state) + " " + (text ? text : "(null)"));
  }
  std::vector<std::string> online;
};

// Gives each test a private home, an in-process hub with two accounts and clean link globals. The
// ids 17 and 18 and the passwords here must match what the tests hand to LogIn.
class PagerStateTest : public ::testing::Test {
protected:
  void SetUp() override {
    ResetHubLinkGlobals();
    hub.PointConfigHere();
    hub.AddAccount("Alice", 17, "wonder", 1);
    hub.AddAccount("Bob", 18, "builder", 1);
  }
  void TearDown() override { ResetHubLinkGlobals(); }

  // Stores the value and saves at once. The save matters: SettingChangesAnnounceAgain relies on it
  // to make a live link announce its new mode without any call on the link.
  static void Set(const char* name, const char* value) {
    SetConfigValue(name, value, kConfigPager);
    SaveConfig();
  }
  // The hub derives the key from the plain password and the link gets it marked as MD5, so the
  // plain text itself is not passed to SetLogin.
  void LogIn(TessikClient& link, int32_t id, const char* name, const char* password) {
    link.SetLogin(id, vorntest::TestHub::PasswordKey(password), 1, name, nullptr, kPwordMd5, "");
  }
  // The last pager state the hub decoded, or null.
  const HubRequestFields* LastState() {
    // Walks the whole list, so the latest matching request wins. The pointer refers to an element
    // of that list; fetch it again after the list is cleared or more requests arrive.
    const HubRequestFields* last = nullptr;
    for (const auto& r : hub.service().requests)
      if (r.type == kHubReqPagerState) last = &r;
    return last;
  }

  vorntest::QorvaHome home;
  vorntest::TestHub hub;
};

TEST_F(PagerStateTest, ModesAnnounceThePortOrNothing) {
  const struct {
    const char* setting;
    uint32_t mode;
  } cases[] = {{"on", 1}, {"private", 2}, {"yes", 2}, {"off", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    // Without this, LastState could return the state that the previous case left behind.
    hub.service().requests.clear();
    Set("pager", c.setting);
    Set("pager-port", "ANY");
    PagerLink link;
    LogIn(link, 18, "Bob", "builder");
    link.SetPagerEnabled(true);
    // With the setting "off", enabling the pager opens no port and queues nothing for the hub, so
    // there is no event to wait for.
    if (!c.mode) {
      EXPECT_EQ(link.GetPagerPort(), 0u);
      EXPECT_TRUE(link.QueuedTypes().empty());
      continue;
    }
    ASSERT_NE(link.GetPagerPort(), 0u);
    ASSERT_TRUE(PumpLoop(3000, [&] { return !link.online.empty(); }));
    const HubRequestFields* state = LastState();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->numbers[0], c.mode);
    EXPECT_EQ(state->numbers[1], link.GetPagerPort());
    EXPECT_EQ(state->numbers[2], 3u);   // the default level "medium-high"
    EXPECT_EQ(link.GetPagerState(), c.mode);
    EXPECT_EQ(link.IsPagerOnline(), c.mode);   // the refresh timer runs
    EXPECT_EQ(link.online[0].substr(0, 2), std::to_string(c.mode) + " ");
    // Turning the pager off closes the port and puts the link's own state back to 0 at once,
    // without pumping the loop.
    link.SetPagerEnabled(false);
    EXPECT_EQ(link.GetPagerPort(), 0u);
    EXPECT_EQ(link.GetPagerState(), 0u);
  }
}

TEST_F(PagerStateTest, PortThatCannotBeBoundSendsNoState) {
  // Holds a port chosen by the system for the whole test, so the link is told to use one that is
  // already in use.
  ServerSocket taken;
  int port = taken.Listen(0, "127.0.0.1");
  ASSERT_GT(port, 0);
  Set("pager-port", std::to_string(port).c_str());
  PagerLink link;
  LogIn(link, 18, "Bob", "builder");
  link.SetPagerEnabled(true);
  EXPECT_EQ(link.GetPagerPort(), 0u);
  EXPECT_EQ(link.announcedMode, 0u);
  EXPECT_TRUE(link.QueuedTypes().empty());
}

TEST_F(PagerStateTest, PageFromAnotherUserArrivesThroughThePagerPort) {
  PagerLink bob;
  LogIn(bob, 18, "Bob", "builder");
  bob.SetPagerEnabled(true);
  // Bob has to be registered before Alice sends, because the page reaches him through the port he
  // announced to the hub.
  ASSERT_TRUE(PumpLoop(3000, [&] { return !bob.online.empty(); }));
  EXPECT_FALSE(bob.HasPagerTraffic());
  PagerLink alice;
  LogIn(alice, 17, "Alice", "wonder");
  const char* to[] = {"Bob"};
  alice.SendPage("hello Bob", "qorva://x", to, 1, 1, "", nullptr, nullptr);
  ASSERT_TRUE(PumpLoop(3000, [&] { return !bob.Events("page ").empty(); }));
  // The 30 characters are "page " (5), Alice and a bar (6), the message and a bar (10) and the 9
  // of the third text.
  EXPECT_EQ(bob.Events("page ")[0].substr(0, 30), "page Alice|hello Bob|qorva://x");
  EXPECT_TRUE(bob.HasPagerTraffic());
}

// The interval falls from 600 seconds at level 0 to 30 at level 3, and level 4 also stays at 30.
// The unknown word "sometimes" is read as level 3, the same as "medium-high".
TEST_F(PagerStateTest, LevelsSetTheRefreshInterval) {
  const struct {
    const char* setting;
    int level;
    uint32_t seconds;
  } cases[] = {{"low", 0, 600},  {"medium-low", 1, 120}, {"medium", 2, 60},
               {"medium-high", 3, 30}, {"high", 4, 30}, {"sometimes", 3, 30}};
  PagerLink link;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    Set("pager-unreachable", c.setting);
    EXPECT_EQ(TessikClient::GetPagerUnreachableLevel(), c.level);
    // One link serves all the cases, and its interval follows a changed setting here only through
    // this call.
    link.UpdateRefreshInterval();
    EXPECT_EQ(link.refreshSeconds, c.seconds);
  }
}

TEST_F(PagerStateTest, AcceptedStatesMoveTheLevel) {
  auto level = [] { return std::string(GetConfigValue("pager-unreachable", "", kConfigPager)); };
  PagerLink link;
  // A result 1 to a refresh raises the level to "high".
  Set("pager-unreachable", "low");
  // Marks the coming answer as one to a refresh. That path raises the level, clears the mark and
  // leaves firstAcceptedTime at 0, so the time count starts with the next accepted state.
  link.refreshDue = 1;
  link.PagerStateAccepted(1);
  EXPECT_EQ(level(), "high");
  EXPECT_EQ(link.refreshDue, 0);
  EXPECT_EQ(link.firstAcceptedTime, 0);
  // The first accepted state is remembered; 1800 seconds later nothing falls, 1801 with
  // traffic lowers one step, once.
  link.PagerStateAccepted(1);
  EXPECT_NE(link.firstAcceptedTime, 0);
  link.pagerPortMessages = 1;
  // The start time is moved back instead of waiting. An age of 1800 is still too young and 1801 is
  // enough, so the comparison is strictly greater.
  link.firstAcceptedTime = HubLinkNow() - 1800;
  link.PagerStateAccepted(1);
  EXPECT_EQ(level(), "high");
  link.firstAcceptedTime = HubLinkNow() - 1801;
  link.PagerStateAccepted(1);
  EXPECT_EQ(level(), "medium-high");
  link.firstAcceptedTime = HubLinkNow() - 1801;
  link.PagerStateAccepted(1);
  EXPECT_EQ(level(), "medium-high");
  // Without pager-port traffic it never falls.
  PagerLink quiet;
  // An age of 5000 seconds is far past the limit, but this link has counted no pager-port
  // messages, and age alone does not lower the level.
  quiet.firstAcceptedTime = HubLinkNow() - 5000;
  quiet.PagerStateAccepted(1);
  EXPECT_EQ(level(), "medium-high");
}

TEST_F(PagerStateTest, FailedStatesRetryAndTheFourthSwitchesTheHubAddress) {
  PagerLink link;
  // The fields are set by hand and the timer handler is called directly, so the retries run
  // without a login, a hub answer or any waiting.
  link.pagerMode = 1;
  link.userId = 18;
  link.pagerEnabled = 1;
  for (int i = 1; i <= 3; i++) {
    link.OnPagerRetryTimer();
    EXPECT_EQ(link.pagerRetryCount, static_cast<uint32_t>(i));
  }
  // The count goes 1, 2, 3 and then back to 0 on this fourth call, where a new round begins.
  link.OnPagerRetryTimer();
  EXPECT_EQ(link.pagerRetryCount, 0u);
  link.SetPagerEnabled(false);
}

// With "off" the location still goes when texts 2 and 5 are both "SR", and then carries level 0;
// with "a" and "SR" nothing is queued. With "on" the level is the 1 passed to SetCurrentWorld.
TEST_F(PagerStateTest, LocationIsSentOnlyWithThePagerOnAndTheRightReportLevel) {
  const struct {
    const char* report;
    const char* text2;
    const char* text5;
    bool sent;
    uint32_t level;
  } cases[] = {{"on", "a", "b", true, 1},
               {"off", "SR", "SR", true, 0},
               {"off", "a", "SR", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.report) + " " + c.text2);
    Set("report-location", c.report);
    PagerLink link;
    // Not announced yet: nothing goes.
    link.SetCurrentWorld("World", c.text2, "No Name", "t4", c.text5, "t6", 3, 4, 77, 1, 3, "t7",
                         5, 6, 7, nullptr, 8, 9);
    EXPECT_TRUE(link.QueuedTypes().empty());
    link.SendPagerState(kPagerOn, 3);
    // Sets the mark by hand so that ReportLocation has something to report now that the pager is
    // on.
    link.locationDirty = 1;
    link.ReportLocation();
    std::vector<uint16_t> types = link.QueuedTypes();
    bool sent = std::find(types.begin(), types.end(), kHubReqLocation) != types.end();
    EXPECT_EQ(sent, c.sent);
    if (sent) {
      HubRequest* r = link.queue;
      while (r->msg.type != kHubReqLocation) r = r->next;
      // Built with the length, because the body holds zero bytes inside its numbers and after its
      // texts.
      std::string body(reinterpret_cast<const char*>(r->msg.body), r->msg.length);
      // Fixes the exact byte layout. The values "t6", "t7" and 9 given to SetCurrentWorld do not
      // appear in it, and the null text is sent as an empty one.
      std::string want = U32LE(link.GetPagerPort()) + hubtest::Text("World") +
                         hubtest::Text(c.text2) + hubtest::Text("No Name") +
                         hubtest::Text(c.text5) + U32LE(3) + U32LE(4) + U32LE(77) +
                         std::string(1, static_cast<char>(c.level)) + hubtest::Text("t4") +
                         std::string(1, '\3') + U32LE(5) + U32LE(6) + U32LE(7) +
                         hubtest::Text("") + U32LE(8);
      EXPECT_EQ(body, want);
    }
    link.ClosePagerPort();
    link.announcedMode = 0;
  }
}

TEST_F(PagerStateTest, FriendAndFoeLinesKeepTheBanList) {
  PagerLink link;
  // The ban key is the name without its space and punctuation, so "Mal Lory!" is stored under
  // "MalLory", while the foe and friend lists keep the name as written. Names go in as heap copies
  // that the test does not free.
  link.AddFoe(strdup("Mal Lory!"));
  EXPECT_STREQ(GetConfigValue("MalLory", "", kConfigKeyban), "reason=pager+ban");
  EXPECT_TRUE(link.banListsChanged);
  // An existing ban is left as it is.
  SetConfigValue("Eve", "reason=manual", kConfigKeyban);
  link.banListsChanged = 0;
  link.AddFoe(strdup("Eve"));
  EXPECT_STREQ(GetConfigValue("Eve", "", kConfigKeyban), "reason=manual");
  EXPECT_FALSE(link.banListsChanged);
  // A friend is unbanned with a notice; removing a foe that is not banned says nothing.
  link.AddFriend(strdup("Mal Lory!"), true);
  // The null default tells a removed entry from one that is present but empty.
  EXPECT_EQ(GetConfigValue("MalLory", nullptr, kConfigKeyban), nullptr);
  EXPECT_TRUE(StrBagFind(link.coFriendNames, "Mal Lory!"));
  EXPECT_FALSE(StrBagFind(link.foeNames, "Mal Lory!"));
  ASSERT_EQ(link.Events("print ").size(), 1u);
  EXPECT_EQ(link.Events("print ")[0],
            "print Removed 'Mal Lory!' from the list of users banned from logging in to games "
            "you host.\n");
  link.RemoveFoe(strdup("Nobody"));
  EXPECT_EQ(link.Events("print ").size(), 1u);
  // Removing a foe deletes the ban whatever its reason says, so the "reason=manual" entry that
  // AddFoe left alone goes too.
  link.RemoveFoe(strdup("Eve"));
  EXPECT_EQ(GetConfigValue("Eve", nullptr, kConfigKeyban), nullptr);
  EXPECT_FALSE(StrBagFind(link.foeNames, "Eve"));
}

TEST_F(PagerStateTest, SettingChangesAnnounceAgain) {
  Set("pager-port", "any");
  PagerLink link;
  LogIn(link, 18, "Bob", "builder");
  link.SetPagerEnabled(true);
  ASSERT_TRUE(PumpLoop(3000, [&] { return link.online.size() == 1; }));
  // "private" through the store: the next save announces mode 2.
  Set("pager", "private");
  // The online count grows by one for each answered announcement, so waiting for the exact count
  // shows that the hub has replied to this change and not to an earlier one.
  ASSERT_TRUE(PumpLoop(3000, [&] { return link.online.size() == 2; }));
  EXPECT_EQ(LastState()->numbers[0], 2u);
  Set("pager", "off");
  ASSERT_TRUE(PumpLoop(3000, [&] { return link.online.size() == 3; }));
  EXPECT_EQ(LastState()->numbers[0], 0u);
  EXPECT_EQ(link.GetPagerPort(), 0u);
}

TEST_F(PagerStateTest, TurningOffBeforeTheLinkIsUpDropsTheWaitingStates) {
  PagerLink link;
  link.pagerMode = 1;
  // The loop is never pumped in this test, so the link does not come up and its requests stay in
  // the queue.
  link.SendPagerState(kPagerOn, 3);
  link.locationDirty = 1;
  link.SetCurrentWorld("World", "a", "b", "", "c", "", 1, 0, 5, 1, 3, nullptr, 0, 0, 0, nullptr,
                       0, 0);
  std::vector<uint16_t> types = link.QueuedTypes();
  ASSERT_EQ(types, (std::vector<uint16_t>{kHubReqPagerState, kHubReqLocation}));
  link.SendPagerState(kPagerOff, 3);
  EXPECT_TRUE(link.QueuedTypes().empty());
  // The off event is raised by SendPagerState itself: nothing went to the hub, so no reply could
  // have caused it.
  EXPECT_EQ(link.online, (std::vector<std::string>{"0 "}));
  EXPECT_EQ(link.GetPagerPort(), 0u);
}

}  // namespace
