// The server's lifecycle without a network peer: the stop request, the log's date stamps, the
// option table with its trusted range, the safety decision, the tick's cost and throttling, the
// tick period, the port set, the staged shutdown by direct timer calls, the guild texts, and the
// dynamic resource cache's compaction after the last client left.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "libvorn/builder/worldflags.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/serverstate.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/vornserver.h"
#include "libvorn/server/session/worldport.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/timelib.h"
#include "libvorn/utils/worldrsc.h"
#include "tests/server/session/serverhost.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/testlib.h"

using namespace vorntest;
using sessiontest::RecordingServer;

namespace {

class Lifecycle : public ::testing::Test {
protected:
  void SetUp() override {
    ResetLifecycle();
    ResetWorldPort();
    ClearStopRequest();
    world = sessiontest::CompiledWorld(dir, WorldSource());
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
    LastLogStampTime = 0;
    LogStampClock = savedClock;
    if (chdir(oldDir.c_str()) != 0) {
    }
  }
  virtual std::string WorldSource() { return "obj/lamp\n\tvar/lit = 1\n"; }
  void Parse(std::vector<const char*> options, int trustedEnd = -1, const char* port = "none") {
    ParseServerOptions(world.c_str(), port, options.data(), (int)options.size(), 0,
                       trustedEnd < 0 ? (int)options.size() : trustedEnd, nullptr);
  }

  QorvaHome home;
  TempDir dir;
  RecordingServer server;
  std::string world, oldDir;
  int64_t (*savedClock)() = LogStampClock;
};

TEST_F(Lifecycle, StopIsRequestedOnceAndTheWaitEndsOnce) {
  RequestStop(1);
  RequestStop(1);
  EXPECT_TRUE(IsStopRequested());
  EXPECT_EQ(server.stopWaits, 1);
  // The flag is the world context's; any value requests the stop.
  SetStopFlagOf(WorldCtx(), 0);
  EXPECT_FALSE(IsStopRequested());
  SetStopFlagOf(nullptr, 1);
  EXPECT_FALSE(IsStopRequested());
  RequestStop(0);
  EXPECT_TRUE(IsStopRequested());
  EXPECT_EQ(server.stopWaits, 2);
}

// A host that runs the tick itself: the ticks until the world's next work, and each tick run
// by hand; nothing left to do is -1.
TEST_F(Lifecycle, TicksUntilTheNextEventAndATickRunByTheHost) {
  TempDir other;
  other.Write("late.qze", "world/New()\n\tspawn(3)\n\t\tworld.log << \"late\"\n");
  ASSERT_EQ(0, RunCommand("cd '" + other.path() + "' && '" + std::string(VORN_BINARY_DIR) +
                              "/qzmake/qzmake' late.qze >/dev/null 2>&1"));
  std::string late = other.Sub("late.qzb");
  const char* options[] = {"-quiet"};
  ParseServerOptions(late.c_str(), "none", options, 1, 0, 1, nullptr);
  ASSERT_FALSE(IsStopRequested()) << server.err;
  int first = TicksUntilNextEvent();
  EXPECT_GT(first, 0);
  int ran = 0;
  while (server.err.find("late") == std::string::npos && ran < 10) {
    RunTickNow();
    ++ran;
  }
  EXPECT_NE(server.err.find("late"), std::string::npos);
  EXPECT_LE(ran, first);
  EXPECT_EQ(TicksUntilNextEvent(), -1);
  ShutdownWorld();
  EXPECT_EQ(TicksUntilNextEvent(), -1);
}

TEST_F(Lifecycle, LogDateStampsComeAtMostOnceAnHour) {
  int64_t now = 1000000;
  static int64_t* clock = &now;
  LogStampClock = [] { return *clock; };
  ServerPrintf("a\n");
  now += 3600;
  ServerPrintf("b\n");
  now += 1;
  ServerPrintf("c\n");
  // Stamps before a, and before c (3601 s after the first); none before b (exactly an hour).
  size_t a = server.err.find("a\n"), b = server.err.find("b\n"), c = server.err.find("c\n");
  ASSERT_NE(c, std::string::npos);
  EXPECT_GT(a, 0u);
  EXPECT_EQ(b, a + 2);
  EXPECT_GT(c, b + 2);
  Life().noLogDates = true;
  now += 7200;
  std::string before = server.err;
  ServerPrintf("d\n");
  EXPECT_EQ(server.err, before + "d\n");
}

TEST_F(Lifecycle, OptionTable) {
  Parse({"-once", "-quiet", "-invisible", "-speed", "0", "-params", "a", "-params b", "-channel", "north",
         "-nologdates"});
  EXPECT_FALSE(IsStopRequested());
  EXPECT_TRUE(Life().once);
  EXPECT_TRUE(Life().quiet);
  EXPECT_TRUE(Life().noLogDates);
  EXPECT_EQ(Life().speed, 1.0);
  EXPECT_EQ(Life().params, "a&b");
  EXPECT_TRUE(WorldFlags & kWorldInvisible);
  EXPECT_EQ(Life().channel, "north");
  ShutdownWorld();

  Parse({"-speed 200", "-paramsx"});
  EXPECT_TRUE(IsStopRequested());
  EXPECT_NE(server.err.find("Wendrake: invalid option '-paramsx'\n"), std::string::npos);
  EXPECT_EQ(Life().speed, 2.0);
}

TEST_F(Lifecycle, SafetyOptionsFollowTheTrustedRange) {
  struct Case {
    std::vector<const char*> options;
    int trustedEnd;
    ServerSafetyLevel level;
  } cases[] = {
      {{"-trusted"}, 1, kSafetyTrusted},
      {{"-quiet", "-trusted"}, 1, kSafetyUltrasafe},   // outside the range: automatic (ultrasafe here)
      {{"-trusted", "-safe"}, 2, kSafetySafe},
      {{"-ultrasafe", "-safe"}, 2, kSafetyUltrasafe},
      {{"-ultrasafe"}, 0, kSafetyUltrasafe},
  };
  for (const Case& c : cases) {
    std::vector<const char*> options = c.options;
    options.push_back("-quiet");
    Parse(options, c.trustedEnd);
    EXPECT_EQ(GetSafetyLevel(), c.level) << c.options[0] << " " << c.options.size();
    ShutdownWorld();
  }
}

TEST_F(Lifecycle, AutoSafetyMode) {
  Life().quiet = false;
  ApplySafetyMode(world.c_str());
  EXPECT_EQ(GetSafetyLevel(), kSafetyUltrasafe);
  EXPECT_NE(server.err.find("Auto-safety mode: ultrasafe (no file access)\n"), std::string::npos);
  // A world named after its directory is safe; the owner's "trusted-world" makes it trusted.
  std::string named = dir.Write("castle/castle.qzb", "x");
  ApplySafetyMode(named.c_str());
  EXPECT_EQ(GetSafetyLevel(), kSafetySafe);
  SetConfigValue("trusted-world", dir.path().c_str(), kConfigWendrake);
  ApplySafetyMode(world.c_str());
  EXPECT_EQ(GetSafetyLevel(), kSafetyTrusted);
  EXPECT_EQ(server.levels.back(), kSafetyTrusted);
}

TEST_F(Lifecycle, TickCostThrottleAndPeriod) {
  EXPECT_EQ(TickCost(CLOCKS_PER_SEC / 20, 100), 50);
  EXPECT_EQ(TickCost(CLOCKS_PER_SEC * 3, 100), 255);   // 3000 %: capped, not wrapped
  EXPECT_EQ(TickCost(CLOCKS_PER_SEC, 0), 255);          // a zero lag divides by 1
  EXPECT_EQ(UpdateSkipCount(130, 40, 100), 16);
  EXPECT_EQ(UpdateSkipCount(130, 30, 100), 0);
  EXPECT_EQ(UpdateSkipCount(120, 90, 100), 0);
  EXPECT_EQ(UpdateSkipCount(200, 120, 50), 32);
  uint8_t ring[16] = {};
  uint16_t sum = 0;
  uint8_t index = 0, average = 0;
  for (int i = 0; i < 16; ++i) average = AddCostSample(ring, &sum, &index, 40);
  EXPECT_EQ(average, 40);
  EXPECT_EQ(AddCostSample(ring, &sum, &index, 200), (15 * 40 + 200) / 16);
  EXPECT_EQ(index, 1);
  WorldCtx()->resources->tick = 100;
  Life().speed = 2.0;
  EXPECT_EQ(TickPeriodMicros(), 50000u);
  WorldCtx()->resources->tick = 0;
  EXPECT_EQ(TickPeriodMicros(), 500u);
}

TEST_F(Lifecycle, PortRangesTakeTheFirstFreePort) {
  // Two ports of the range are taken by other listeners.
  std::vector<int> held;
  int first = 0;
  for (int base = 40100; base < 60000 && !first; base += 10) {
    for (int fd : held) close(fd);
    held.clear();
    bool ok = true;
    for (int p = base; p < base + 2 && ok; ++p) {
      int port = p;
      int fd = SocketLib::ListenTcp(&port);
      if (fd < 0) ok = false;
      else held.push_back(fd);
    }
    int probe = base + 2;
    int fd = ok ? SocketLib::ListenTcp(&probe) : -1;
    if (fd >= 0) {
      close(fd);
      first = base;
    }
  }
  ASSERT_NE(first, 0);
  std::string range = std::to_string(first) + "-" + std::to_string(first + 5);
  Parse({"-quiet", "-ports", range.c_str()}, -1, nullptr);
  EXPECT_EQ(GetServerPort(), first + 2);
  EXPECT_TRUE(IsPortFreeChoice());
  // "any" keeps the open port; a port outside the set fails and leaves no port.
  EXPECT_TRUE(OpenWorldPort("any", nullptr, nullptr, nullptr));
  EXPECT_EQ(GetServerPort(), first + 2);
  EXPECT_FALSE(OpenWorldPort(std::to_string(first + 9).c_str(), nullptr, nullptr, nullptr));
  EXPECT_EQ(GetServerPort(), 0);
  for (int fd : held) close(fd);
}

TEST_F(Lifecycle, StagedShutdownByTimerCalls) {
  Parse({"-quiet"});
  ASSERT_TRUE(GetWorldPath());
  ScheduleShutdown();
  int id = Life().shutdownTimer;
  ASSERT_NE(id, -1);
  ScheduleShutdown();   // a second request does nothing
  EXPECT_EQ(Life().shutdownTimer, id);
  // The world's Del completes at once (no proc waits), the world shuts down and the stop
  // follows since the network is idle.
  OnShutdownTimer(id, nullptr);
  EXPECT_EQ(Life().shutdownTimer, -1);
  EXPECT_FALSE(GetWorldPath());
  EXPECT_TRUE(IsStopRequested());
  EXPECT_TRUE(Life().delCalled || !Life().worldPath);
}

TEST_F(Lifecycle, GuildRestrictionTexts) {
  SetHubInfoText("12=x+Alpha&13=Beta;;14=Gamma");
  struct Case {
    std::vector<int32_t> ids;
    const char* names;
    const char* idText;
  } cases[] = {
      {{12}, "Alpha", "12"},
      {{12, 13}, "Alpha and Beta", "12,13"},
      {{12, 13, 14}, "Alpha, Beta, and Gamma", "12,13,14"},
      {{12, 99, 14}, "Alpha, and Gamma", "12,99,14"},
  };
  for (const Case& c : cases) {
    SetGuildRestriction(c.ids.data(), (int)c.ids.size());
    EXPECT_STREQ(GetRestrictionNames(), c.names);
    EXPECT_STREQ(GetRestrictionIds(), c.idText);
  }
  EXPECT_TRUE(IsInRestrictionList("5,14"));
  EXPECT_FALSE(IsInRestrictionList("5,15"));
  EXPECT_FALSE(IsInRestrictionList(""));
  SetGuildRestriction(nullptr, 0);
  EXPECT_TRUE(IsInRestrictionList(""));
  SetHubInfoText(nullptr);
}


// A world that keeps one resource of its own in a global, shows another as an obj's icon (held
// only by the appearance) and leaves a third unreferenced; Stash adds a file at run time.
const char* kDynamicWorld = R"(var/global/kept
var/global/obj/lamp/shown
var/global/gone
obj/lamp
world
	New()
		kept = fcopy_rsc("kept.txt")
		shown = new /obj/lamp
		shown.icon = fcopy_rsc("shown.qzi")
		gone = fcopy_rsc("dropped.txt")
		gone = null
		..()
	proc/Kept()
		return file2text(kept)
	proc/Stash(f)
		return fcopy_rsc(f)
)";

constexpr uint32_t kDay = 86400;

class DynamicCompaction : public Lifecycle {
protected:
  std::string WorldSource() override { return kDynamicWorld; }
  void SetUp() override {
    Lifecycle::SetUp();
    for (const char* name : {"kept.txt", "shown.qzi", "dropped.txt", "late.txt", "orphan.txt"})
      dir.Write(name, std::string("bytes of ") + name);
    // What the world stores at its start is 40 days old when the test runs.
    SetCacheClock((uint32_t)time(nullptr) - 40 * kDay);
    Parse({"-quiet", "-safe"});
    ResetCacheClock();
    rs = WorldCtx() ? WorldCtx()->resources : nullptr;
    ASSERT_TRUE(rs && rs->hasDynamic);
  }
  void TearDown() override {
    ResetCacheClock();
    Lifecycle::TearDown();
  }
  // A client comes and goes; it was the only one.
  void ClientLeaves() {
    uint16_t i = NewClientRecord(0xFFFF);
    ASSERT_NE(0xFFFF, i);
    RemoveClient(i);
    ASSERT_EQ(0, LiveClientCount());
  }
  // The result of the world's proc (counted: the test drops it).
  Value CallWorld(const char* proc, const char* text = nullptr) {
    Value arg = text ? MakeValue(AddString(text), kValText) : kNullValue;
    IncRefCount(arg);
    Value r = CallProcByName(kNullValue, 2, AddString(proc), MakeValue(0, kValWorld), text ? &arg : nullptr,
                             text ? 1 : 0, nullptr, nullptr);
    DecRefCount(arg);
    return r;
  }
  std::string Kept() {
    Value v = CallWorld("Kept");
    std::string text = v.type == kValText ? GetStringText(v.data) : "<none>";
    DecRefCount(v);
    return text;
  }
  bool Cached(uint32_t id) { return rs->dynamicCache.FindEntry(id) != nullptr; }

  WorldResources* rs = nullptr;
};

// The compaction after the last client left drops the old resource nobody uses and leaves its
// index naming nothing; the one a global holds and the one an appearance shows stay and read as
// before. The same file stored again gets a new index.
TEST_F(DynamicCompaction, UnusedOldResourcesGoAfterTheLastClientLeaves) {
  uint32_t kept = rs->FindIndexByName("kept.txt"), shown = rs->FindIndexByName("shown.qzi"),
           dropped = rs->FindIndexByName("dropped.txt");
  ASSERT_NE(kNoResourceIndex, kept) << server.err;
  ASSERT_NE(kNoResourceIndex, shown);
  ASSERT_NE(kNoResourceIndex, dropped);
  uint32_t droppedId = rs->ItemAt(dropped)->id;
  ASSERT_TRUE(rs->compactDynamic);

  ClientLeaves();
  EXPECT_FALSE(rs->compactDynamic);
  EXPECT_FALSE(Cached(droppedId));
  EXPECT_EQ(nullptr, rs->ItemAt(dropped));
  EXPECT_EQ(kNoResourceIndex, rs->FindIndex(droppedId));
  EXPECT_NE(nullptr, rs->EntryAt(kept));
  EXPECT_NE(nullptr, rs->EntryAt(shown));
  EXPECT_EQ("bytes of kept.txt", Kept());

  Value again = CallWorld("Stash", "dropped.txt");
  ASSERT_EQ(kValResource, again.type);
  EXPECT_NE(dropped, again.data);
  EXPECT_TRUE(Cached(droppedId));
  EXPECT_EQ(again.data, rs->FindIndex(droppedId));
  EXPECT_EQ(nullptr, rs->ItemAt(dropped));
  DecRefCount(again);
}

// Only a resource the world added since the last compaction asks for the next one: an old entry
// put in the cache by other means stays through departures until then, and then goes; a new
// resource is too young to expire.
TEST_F(DynamicCompaction, ACompactionWaitsForAResourceAddedSinceTheLast) {
  ClientLeaves();
  ASSERT_FALSE(rs->compactDynamic);
  SetCacheClock((uint32_t)time(nullptr) - 40 * kDay);
  uint32_t orphan = 0;
  FILE* f = fopen(dir.Sub("orphan.txt").c_str(), "rb");
  ASSERT_TRUE(f);
  ASSERT_TRUE(rs->dynamicCache.AddFile(f, "orphan.txt", kResourceNone, &orphan));
  fclose(f);
  ResetCacheClock();

  ClientLeaves();
  ClientLeaves();
  EXPECT_TRUE(Cached(orphan));

  Value late = CallWorld("Stash", "late.txt");
  ASSERT_EQ(kValResource, late.type);
  EXPECT_TRUE(rs->compactDynamic);
  ClientLeaves();
  EXPECT_FALSE(Cached(orphan));
  EXPECT_NE(nullptr, rs->EntryAt(late.data));
  EXPECT_FALSE(rs->compactDynamic);
  DecRefCount(late);
}

}  // namespace
