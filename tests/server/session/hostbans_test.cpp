// Host bans and invitation lists over settings written by the test: address patterns, timed,
// session-only and sticky bans, the guest ban, old entries rewritten in normal form, and which
// keys the invitation lists admit.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <ctime>
#include <string>

#include "libvorn/server/session/hostbans.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/worldport.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "tests/server/session/serverhost.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/testlib.h"

using namespace vorntest;
using sessiontest::RecordingServer;

namespace {

// Each test writes ban or invitation entries into the settings, has the server load them again,
// and then asks whether a key, address or computer id is caught or admitted. The fixture starts a
// compiled world first, so matching runs against a live session, and Ban and Banned wrap the
// write-reload-ask cycle. Asking can also change the settings, because a sticky ban stores what it
// learns, so several tests read the entry back after a match. Addresses are passed in host byte
// order, as Ip returns them.
uint32_t Ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return ntohl(a.s_addr);
}

class HostBans : public ::testing::Test {
protected:
  // The session state is global to the process, so it is reset before the world starts. The bans
  // are cleared last, so that a test begins with only the entries it writes itself.
  void SetUp() override {
    ResetLifecycle();
    ResetWorldPort();
    ClearStopRequest();
    std::string world = sessiontest::CompiledWorld(dir);
    const char* options[] = {"-quiet"};
    ParseServerOptions(world.c_str(), "0", options, 1, 0, 1, nullptr);
    ResetHostBansForTests();
  }
  void TearDown() override {
    ResetHostBansForTests();
    ShutdownWorld();
    ResetWorldPort();
    ResetLifecycle();
    ClearStopRequest();
  }
  // The reload is part of the step: old forms are rewritten and bans of other sessions dropped
  // when the entries are loaded, not when they are written.
  void Ban(const char* name, const char* value) {
    SetConfigValue(name, value, kConfigHostban);
    ReloadHostBans();
  }
  // A null ip is passed as address 0, which the pattern rows use for a client without an address.
  bool Banned(const char* key, const char* ip, uint32_t cid = 0, bool verified = false) {
    const char* message = nullptr;
    return HostBanMatch(key, ip ? Ip(ip) : 0, cid, verified, &message);
  }

  QorvaHome home;
  TempDir dir;
  RecordingServer server;  // session id 7
};

TEST_F(HostBans, AddressPatterns) {
  // A range is widened to the smallest aligned block that holds both ends: 5 and 6 differ in their
  // two lowest bits, so 5-6 covers 4 to 7 and leaves out 3 and 8, while 0-63 is already such a
  // block. A bare $ matches only address 0. The number in !7! or !8! does not limit these bans to
  // a session, since their value sets no flags.
  struct Row {
    const char* pattern;
    const char* ip;
    bool banned;
  } rows[] = {
      {"$10.1.*", "10.1.0.0", true},     {"$10.1.*", "10.1.255.255", true},  {"$10.1.*", "10.2.0.0", false},
      {"$10.1.2.0-63", "10.1.2.0", true}, {"$10.1.2.0-63", "10.1.2.63", true}, {"$10.1.2.0-63", "10.1.2.64", false},
      {"$10.1.2.5-6", "10.1.2.4", true}, {"$10.1.2.5-6", "10.1.2.7", true},   {"$10.1.2.5-6", "10.1.2.8", false},
      {"$10.1.2.5-6", "10.1.2.3", false}, {"$", nullptr, true},               {"$", "10.0.0.1", false},
      {"$0.*", nullptr, true},            {"!7!$10.9.*", "10.9.1.1", true},    {"!8!$10.9.*", "10.9.1.1", true},
  };
  for (const Row& row : rows) {
    ResetHostBansForTests();
    DeleteConfig("$10.1.*", kConfigHostban);
    Ban(row.pattern, "message=no");
    EXPECT_EQ(Banned(nullptr, row.ip), row.banned) << row.pattern << " " << (row.ip ? row.ip : "0");
    DeleteConfig(row.pattern, kConfigHostban);
    SaveConfig();
  }
}

TEST_F(HostBans, TimedSessionStickyAndGuest) {
  // The flags add up: 1 is session-only, 2 is timed and 4 is sticky, so 3 below is both
  // session-only and timed. Times are absolute seconds, and the 1000 second margin keeps the
  // second ban alive through the test.
  std::string past = "flags=2&time=" + std::to_string(time(nullptr) - 10);
  std::string future = "flags=2&time=" + std::to_string(time(nullptr) + 1000);
  Ban("gone", past.c_str());
  Ban("here", future.c_str());
  // The pid equals the recording server's session id, so the load keeps this ban although its time
  // passed 10 seconds ago.
  Ban("always", ("flags=3&pid=7&time=" + std::to_string(time(nullptr) - 10)).c_str());
  EXPECT_FALSE(Banned("gone", nullptr));
  EXPECT_FALSE(GetConfig("gone", kConfigHostban, kConfigUser));   // the entry went with it
  EXPECT_TRUE(Banned("here", nullptr));
  EXPECT_TRUE(Banned("always", nullptr));   // session and timed: never ends by time
  // Another session's session-only ban is dropped at load.
  Ban("!9!old", "flags=1&pid=9");
  EXPECT_FALSE(Banned("old", nullptr));
  EXPECT_FALSE(GetConfig("!9!old", kConfigHostban, kConfigUser));

  // Sticky: caught by key it learns the address and id; caught by address it learns only a
  // proved key, never "guest".
  Ban("mallory", "flags=4&message=bye");
  const char* message = nullptr;
  EXPECT_TRUE(HostBanMatch("mallory", Ip("10.5.5.5"), 42, false, &message));
  EXPECT_STREQ(message, "bye");
  // The value is fetched again after each match, since learning rewrites the stored entry and not
  // just the loaded ban.
  std::string value = GetConfigValue("mallory", "", kConfigHostban);
  EXPECT_NE(value.find("IP=10.5.5.5"), std::string::npos) << value;
  EXPECT_NE(value.find("computer_id=42"), std::string::npos) << value;
  // All three keys are banned through the address learned above, but only trudy is both proved and
  // not a guest. Finding keys=trudy below also shows that no other key was stored ahead of it.
  EXPECT_TRUE(Banned("victim", "10.5.5.5", 0, false));
  EXPECT_EQ(std::string(GetConfigValue("mallory", "", kConfigHostban)).find("victim"), std::string::npos);
  EXPECT_TRUE(Banned("guest", "10.5.5.5", 0, true));
  EXPECT_TRUE(Banned("trudy", "10.5.5.5", 0, true));
  value = GetConfigValue("mallory", "", kConfigHostban);
  EXPECT_NE(value.find("keys=trudy"), std::string::npos) << value;
  EXPECT_EQ(value.find("guest"), std::string::npos);

  // The guest ban never matches by address.
  Ban("guest", "IP=10.6.6.6&flags=4");
  EXPECT_FALSE(Banned("someone", "10.6.6.6"));
  EXPECT_TRUE(Banned("guest", "10.6.6.6"));
}

TEST_F(HostBans, OldEntriesAreRewrittenInNormalForm) {
  // The old address form is eight hex digits: 0a, 00, 00, 01 become 10.0.0.1. The key is stored as
  // Bob and still matches bob below.
  Ban("oldie", "IP=0a000001&SID=abc&keys=Bob");
  std::string value = GetConfigValue("oldie", "", kConfigHostban);
  EXPECT_NE(value.find("IP=10.0.0.1"), std::string::npos) << value;
  EXPECT_EQ(value.find("SID"), std::string::npos) << value;
  EXPECT_NE(value.find("computer_id="), std::string::npos) << value;
  EXPECT_TRUE(Banned("nobody", "10.0.0.1"));
  EXPECT_TRUE(Banned("bob", nullptr));
}

TEST_F(HostBans, InvitationLists) {
  // Only an entry with keys works as a list. The one named settings carries the message, whose %20
  // is decoded to a space.
  SetConfigValue("team", "keys=Alice,Bob", kConfigFriends);
  SetConfigValue("guests", "keys=Carol", kConfigFriends);
  SetConfigValue("empty", "keys=", kConfigFriends);
  SetConfigValue("settings", "message=Ask%20first", kConfigFriends);
  ReloadInvitationLists();
  EXPECT_FALSE(IsInvitationRestricted());
  EXPECT_TRUE(IsInvited("carol"));   // no active list: any list
  EXPECT_STREQ(GetActiveInvitedKeys(), "");
  EXPECT_STREQ(GetInvitationMessage(), "Ask first");
  // Names that are not lists are dropped from the active set, so only team remains. Carol,
  // admitted a moment ago through guests, is now refused because that list is not active.
  SetActiveInvitationLists("team,settings,nosuch");
  EXPECT_TRUE(IsInvitationRestricted());
  EXPECT_STREQ(GetActiveInvitationListNames(), "team");
  EXPECT_TRUE(IsInvited("alice"));
  EXPECT_FALSE(IsInvited("carol"));
  EXPECT_STREQ(GetActiveInvitedKeys(), "alice,bob");
}

}  // namespace
