// The entry points a richer host calls: a topic from the host with its answer in the log, the
// friends and host-ban lists walked and edited, the safety level, the guests in the world, the
// proc profile handed to the host, and the newer version of an installed world.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/builder/worldflags.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/vornserver.h"
#include "libvorn/server/session/worldport.h"
#include "libvorn/server/world/link.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "tests/server/session/serverhost.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/testlib.h"

using namespace vorntest;

namespace {

// Calls the server the way an embedding host does and checks what comes back through the recording
// server: printed text, profile entries, safety levels and update notices. Tests that need running
// code compile a small world with Start, while the others work on settings and client records
// alone. The recorder keeps adding to what it has been told, so loops that compare its whole
// content clear it before each case. Teardown undoes the process-wide state, including the working
// directory and WorldFlags, so that the next test starts clean of it.
class HostEntry : public ::testing::Test {
protected:
  void SetUp() override {
    ResetLifecycle();
    ResetWorldPort();
    ClearStopRequest();
    // With a null buffer getcwd allocates the string itself, so it is copied and then freed here.
    char* cwd = getcwd(nullptr, 0);
    oldDir = cwd ? cwd : "/";
    free(cwd);
  }
  void TearDown() override {
    ShutdownWorld();
    ResetWorldPort();
    ResetLifecycle();
    ClearStopRequest();
    WorldFlags = 0;
    // The result is only consumed; a failed return to the old directory does not fail the test.
    if (chdir(oldDir.c_str()) != 0) {
    }
  }
  // Compiles the world and starts it without a port.
  void Start(const std::string& source) {
    dir.Write("host.qze", source);
    std::string out;
    // The compiler's output is captured with its errors, so a mistake in a test's world source
    // shows up in the failure text.
    ASSERT_EQ(0, RunCommand("cd '" + dir.path() + "' && '" + std::string(VORN_BINARY_DIR) +
                                "/qzmake/qzmake' host.qze 2>&1",
                            &out))
        << out;
    std::vector<const char*> options{"-quiet"};
    ParseServerOptions(dir.Sub("host.qzb").c_str(), "none", options.data(), 1, 0, 1, nullptr);
    // A null world path means the start failed, and the server's log then gives the reason.
    ASSERT_TRUE(GetWorldPath()) << server.err;
  }

  QorvaHome home;
  TempDir dir;
  sessiontest::RecordingServer server;
  std::string oldDir;
};

TEST_F(HostEntry, TopicsFromTheHostPrintTheirTextOrNumberAnswer) {
  Start("world/Topic(T, Addr, Master, Keys)\n"
        "\tif(T == \"num\") return 2.5 * Master\n"
        "\tif(T == \"text\") return \"hello [T] [Addr] [Keys]\"\n"
        "\treturn new /obj\n");
  // The printed 2.5 shows that Master arrives as 1 for a topic from the host. Addr and Keys arrive
  // empty, which leaves the two spaces after "text". An object is neither text nor number, so
  // nothing is printed for it.
  struct Case {
    const char* topic;
    const char* printed;
  } cases[] = {{"num", "Return value: 2.5\n"}, {"text", "Return value: hello text  \n"}, {"obj", ""}};
  for (const Case& c : cases) {
    server.err.clear();
    SendTopicFromHost(c.topic);
    EXPECT_EQ(server.err, c.printed) << c.topic;
  }
}

TEST_F(HostEntry, TheProfileGoesToTheHostOnePerCountedProc) {
  Start("world/Topic(T)\n"
        "\treturn 1\n"
        "proc/unused()\n"
        "\treturn 2\n");
  // Turning profiling on reports at once, and nothing has been counted yet, so the host gets an
  // empty profile.
  ProfileResults("on", 1);
  EXPECT_EQ(server.profiling, 1);
  EXPECT_TRUE(server.profile.empty());
  SendTopicFromHost("a");
  SendTopicFromHost("b");
  ProfileResults(nullptr, 0);   // no command: the setting stays since something was counted
  EXPECT_EQ(server.profiling, 1);
  // Only procs that ran are reported: the two topics give one entry with the count 2, and the proc
  // that was never called has none.
  ASSERT_EQ(server.profile.size(), 1u);
  EXPECT_NE(server.profile[0].first.find("Topic"), std::string::npos) << server.profile[0].first;
  EXPECT_EQ(server.profile[0].second, 2u);
  ProfileResults("off", 1);   // off, and the counters cleared after this report's switch
  EXPECT_EQ(server.profiling, 0);
  EXPECT_TRUE(server.profile.empty());
}

TEST_F(HostEntry, FriendsAndHostBansAreWalkedAtTheUserLevel) {
  SetFriend("alice", "keys=alice");
  // The entry named settings holds options and is no friend, so the walk must pass over it. Carol
  // is missing from the walk too, because she is stored at the system level.
  SetFriend("settings", "active=alice");
  SetFriend("bob", "keys=bob");
  SetFriend("nobody", nullptr);   // nothing to delete: nothing happens
  SetConfigEntry("carol", "keys=carol", kConfigFriends, kConfigSystem);
  std::vector<std::string> names;
  // Null starts the walk, each name leads to the next, and null ends it. The names are sorted
  // before comparing, so the test does not depend on the walk's order.
  for (const char* n = NextFriend(nullptr); n; n = NextFriend(n)) names.push_back(n);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"alice", "bob"}));
  EXPECT_STREQ(GetFriend("bob"), "keys=bob");
  SetFriend("alice", nullptr);
  EXPECT_FALSE(GetFriend("alice"));
  EXPECT_STREQ(NextFriend(nullptr), "bob");

  SetHostBan("trouble", "keys=trouble");
  // An empty value still creates a ban, as the count of 2 below shows; only a null value deletes
  // one.
  SetHostBan("$10.1.*", "");
  names.clear();
  for (const char* n = NextHostBan(nullptr); n; n = NextHostBan(n)) names.push_back(n);
  EXPECT_EQ(names.size(), 2u);
  SetHostBan("trouble", nullptr);
  names.clear();
  for (const char* n = NextHostBan(nullptr); n; n = NextHostBan(n)) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"$10.1.*"}));
}

TEST_F(HostEntry, SafetyLevelGuestsAndChannel) {
  SetSafetyLevel(kSafetyUltrasafe);
  EXPECT_EQ(GetSafetyLevel(), kSafetyUltrasafe);
  EXPECT_EQ(server.levels.back(), kSafetyUltrasafe);
  EXPECT_STREQ(GetChannelText(), "");
  // Two of the six count: Guest-12 and the bare Guest. Guest-13 is being removed, Guest-14 is not
  // in the world yet, and Guesthouse merely begins with the same letters.
  struct Case {
    const char* key;
    uint16_t state;
    bool removing;
  } cases[] = {{"Guest-12", kClientInWorld, false}, {"Guest", kClientInWorld, false},
               {"Guest-13", kClientInWorld, true}, {"Guest-14", kClientVersionDone, false},
               {"Guesthouse", kClientInWorld, false}, {"Alice", kClientInWorld, false}};
  std::vector<uint16_t> made;
  for (const Case& c : cases) {
    uint16_t i = NewClientRecord(0xFFFF);
    ASSERT_NE(i, 0xFFFF);
    Link* r = GetLink(i);
    r->keyText = strdup(c.key);
    r->state = c.state;
    r->removing = c.removing;
    made.push_back(i);
  }
  EXPECT_EQ(CountGuestPlayers(), 2u);
  for (uint16_t i : made) {
    // The mark was set by hand for the count, so it is cleared before the record goes through the
    // normal removal.
    GetLink(i)->removing = 0;
    RemoveClient(i);
  }
}

TEST_F(HostEntry, ANewerVersionOfAnInstalledWorldIsToldToTheHost) {
  // Garden is installed at version 1, while Library is still being installed at version 2.
  SetConfigValue("Alice.Garden", "version=1;installing=0", kConfigMyHub);
  SetConfigValue("Bob.Library", "version=2;installing=1", kConfigMyHub);
  // The host is told only when a successful reply names an installed world with a higher version,
  // here 2 against 1. Library stays silent even for 3 against 2 because its installation is not
  // finished. The title is URL-decoded, so %27 becomes an apostrophe and + a space, and it follows
  // the path after one space.
  struct Case {
    bool success;
    const char* reply;
    const char* told;
  } cases[] = {
      {true, "hubpath=Alice.Garden;version=2;title=Alice%27s+Garden", "Alice.Garden Alice's Garden"},
      {true, "hubpath=Alice.Garden;version=1;title=Same", nullptr},
      {true, "hubpath=Bob.Library;version=3;title=Installing", nullptr},
      {true, "hubpath=Carol.Nothing;version=9", nullptr},
      {false, "hubpath=Alice.Garden;version=5;title=Failed", nullptr},
      {true, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    server.updates.clear();
    OnWorldUpdateInfo(c.success, c.reply);
    // Comparing the whole vector also proves that a notice comes exactly once, and that the null
    // reply produces none.
    EXPECT_EQ(server.updates, c.told ? std::vector<std::string>{c.told} : std::vector<std::string>{})
        << (c.reply ? c.reply : "null");
  }
}

}  // namespace
