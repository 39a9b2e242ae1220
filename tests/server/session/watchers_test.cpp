// The settings watchers of the first server object: a changed host ban and a changed friend are
// told to the host (codes 6 and 10) once the store has saved them.
#include <gtest/gtest.h>

#include "libvorn/server/session/vornserver.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "tests/server/session/serverhost.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/qorvahome.h"

using namespace vorntest;

TEST(ServerWatchers, HostBanAndFriendChangesReachTheHost) {
  QorvaHome home;
  sessiontest::RecordingServer server;
  auto saw = [&](int code) {
    for (auto& c : server.connections)
      if (c.second == code) return true;
    return false;
  };
  SetHostBan("trouble", "keys=trouble");
  EXPECT_TRUE(PumpLoop(2000, [&] { return saw(6); }));
  EXPECT_STREQ(GetHostBanText("trouble"), "keys=trouble");
  EXPECT_FALSE(saw(10));
  SetConfigValue("alice", "1", kConfigFriends);
  SaveConfig();
  EXPECT_TRUE(PumpLoop(2000, [&] { return saw(10); }));
  SetHostBan("trouble", nullptr);
  EXPECT_FALSE(GetHostBanText("trouble"));
}
