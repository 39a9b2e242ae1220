// The access lists edited outside the server: once the server watches their files, a changed
// hostban or friends file is read again and handled once as a change of its list, while the
// server's own saves are told by the settings watchers alone; and a change of the key bans
// re-checks the players. (A program of its own: the settings watchers are registered once per
// process, by the first server object and the first world start.)
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/vornserver.h"
#include "libvorn/server/session/worldport.h"
#include "libvorn/server/world/link.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "tests/server/session/serverhost.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/testlib.h"

using namespace vorntest;

TEST(ListFiles, AListFileChangedOutsideCountsOnceAsAChange) {
  QorvaHome home;
  sessiontest::RecordingServer server;
  auto count = [&](int code) {
    int n = 0;
    for (auto& c : server.connections) n += c.second == code;
    return n;
  };
  EXPECT_FALSE(GetHostBanText("outsider"));   // the kind is loaded before the outside edit
  WatchAccessListFiles();
  std::string path = TheConfig().KindFilePath(kConfigHostban, kConfigUser);
  std::string friends = TheConfig().KindFilePath(kConfigFriends, kConfigUser);
  RunCommand("mkdir -p \"$(dirname '" + path + "')\" && printf 'outsider keys=outsider\\n' > '" + path + ".new' && mv '" +
             path + ".new' '" + path + "'");
  CheckAccessListFilesNow();
  EXPECT_EQ(count(6), 1);
  EXPECT_EQ(count(10), 0);
  EXPECT_STREQ(GetHostBanText("outsider"), "keys=outsider");
  CheckAccessListFilesNow();
  EXPECT_EQ(count(6), 1);
  RunCommand("printf 'alice keys=alice\\n' > '" + friends + "'");
  CheckAccessListFilesNow();
  EXPECT_EQ(count(10), 1);

  SetHostBan("inside", "keys=inside");
  CheckAccessListFilesNow();   // the save's watchers have not run: they take it
  EXPECT_TRUE(PumpLoop(2000, [&] { return count(6) == 2; }));
  CheckAccessListFilesNow();
  EXPECT_EQ(count(6), 2);
  EXPECT_EQ(count(10), 1);
}

TEST(ListFiles, AKeyBanChangeReChecksThePlayers) {
  QorvaHome home;
  TempDir dir;
  sessiontest::RecordingServer server;
  ResetLifecycle();
  ResetWorldPort();
  ClearStopRequest();
  std::string world = sessiontest::CompiledWorld(dir);
  const char* options[] = {"-quiet"};
  ParseServerOptions(world.c_str(), "none", options, 1, 0, 1, nullptr);
  ASSERT_TRUE(GetWorldPath()) << server.err;
  uint16_t i = NewClientRecord(0xFFFF);
  Link* r = GetLink(i);
  r->state = kClientInWorld;
  r->keyText = strdup("Mallory");
  SetClientAddress(i, "127.0.0.2");
  auto rechecked = [&] {
    for (auto& c : server.connections)
      if (c.first == "Mallory" && c.second == 8) return true;
    return false;
  };
  SetConfigValue("mallory", "reason=spam", kConfigKeyban);
  SaveConfig();
  EXPECT_TRUE(PumpLoop(2000, rechecked));
  if (GetLink(i)) RemoveClient(i);
  ShutdownWorld();
  ResetWorldPort();
  ResetLifecycle();
  ClearStopRequest();
}
