// Links to things on this machine and the link kinds without a connection: a compiled world file
// runs inside the test process and the client's link pairs with it in-process; connection
// scripts without an address; schemes that have no link.
#include <unistd.h>

#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/slink.h"
#include "libvorn/server/session/worldport.h"
#include "tests/client/console_fixture.h"
#include "tests/server/session/serverhost.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/recording_debugio.h"
#include "tests/testlib/wendrakeproc.h"
#include "libvorn/client/facade_services.h"
#include "libvorn/server/session/srvlinks.h"

using consoletest::ConsoleTest;

namespace {

// A server host whose child servers are the build's Wendrake (run: true), or only recorded.
class SpawningServer : public sessiontest::RecordingServer {
public:
  bool SpawnServer(const char* worldPath, const char* portText, const char* const* options, int count,
                   int32_t* pid) override {
    std::vector<std::string> args{worldPath, portText};
    for (int i = 0; i < count; ++i) args.push_back(options[i]);
    spawned.push_back(args);
    if (!run) return true;
    std::string path = worldPath;
    child = std::make_unique<vorntest::Server>(path.substr(0, path.rfind('/')), args);
    *pid = child->pid;
    return child->pid > 0;
  }
  bool run = false;
  std::vector<std::vector<std::string>> spawned;
  std::unique_ptr<vorntest::Server> child;
};

class LocalLinkTest : public ConsoleTest {
protected:
  void SetUp() override {
    char buf[4096];
    cwd = getcwd(buf, sizeof buf) ? buf : "/";
    ResetLifecycle();
    ResetWorldPort();
    ClearStopRequest();
    ConsoleTest::SetUp();
    ConsoleSetState(kConsoleUrlPrompt);
  }
  void TearDown() override {
    ClientLinkDestroy();
    // The listener for a child's report is swept by a timer the test may not have pumped.
    FinishAllServerLinks();
    ShutdownWorld();
    ResetWorldPort();
    ResetLifecycle();
    ClearStopRequest();
    ConsoleTest::TearDown();
    if (chdir(cwd.c_str()) != 0) ADD_FAILURE();
  }
  std::string cwd;
  SpawningServer server;
  vorntest::TempDir dir;
};

TEST_F(LocalLinkTest, AWorldFileRunsInThisProcessWithoutAPort) {
  std::string world = sessiontest::CompiledWorld(dir);
  consoletest::StoreKey("alice", consoletest::MakeKeyText("alice", "pw", kPwordPlain));
  ConsoleSetState(kConsoleKeyPrompt);
  Type("alice");
  Type("pw");
  ASSERT_EQ(ConsoleState, kConsoleUrlPrompt);
  ConsoleConnect(world.c_str());
  // Logged in (15), and on once the world gives the player's mob (3).
  ASSERT_TRUE(PumpLoop(3000, [&] { return ConsoleState == kConsoleLoggingIn || ConsoleState == kConsoleWorldInput; }))
      << (int)ConsoleState << AllOutput();
  PumpLoop(3000, [&] { return ConsoleState == kConsoleWorldInput; });
  EXPECT_EQ(ConsoleState, kConsoleWorldInput);
  EXPECT_TRUE(IsWorldRunning());
  EXPECT_EQ(GetServerPort(), 0);   // "AUTO": no listening port
  ASSERT_NE(CurrentClientLink, nullptr);
  EXPECT_LT(CurrentClientLink->descriptor, -1);   // the in-process pair
  // The login reaches the world: a client record is made for the link.
  EXPECT_TRUE(PumpLoop(3000, [&] { return LiveClientCount() > 0; }));
  char buf[4096];
  EXPECT_EQ(std::string(getcwd(buf, sizeof buf)), dir.path());
}

TEST_F(LocalLinkTest, AMissingWorldFileAndLinksThatCannotBeOpened) {
  vorntest::RecordingDebugIO debug;
  struct Case {
    const char* address;
    const char* said;
  } cases[] = {
      {"ftp://example.org/x", "BUG: Unknown protocol in OpenClientLink(ftp)\n"},
      {"irc://", ""},
  };
  for (const Case& c : cases) {
    debug.Clear();
    Url url;
    ASSERT_TRUE(url.Parse(c.address)) << c.address;
    con->Connect(&url);
    if (*c.said) {
      EXPECT_TRUE(debug.Saw(c.said)) << debug.Joined();
    }
    EXPECT_EQ(con->connecting, 0) << c.address;
  }
  // A script that defines no address says so, and where it lies matters.
  std::string script = dir.path() + "/Temporary Internet Files/go.qzs";
  vorntest::RunCommand("mkdir -p '" + dir.path() + "/Temporary Internet Files' && echo '' > '" + script + "'");
  Url url;
  ASSERT_TRUE(url.Parse(script.c_str()));
  ASSERT_EQ(url.type, kUrlScriptFile);
  fe->ClearCalls();
  con->Connect(&url);
  EXPECT_NE(AllOutput().find("Script '" + script + "' does not contain a URL definition.\n"), std::string::npos);
  EXPECT_NE(AllOutput().find("Perhaps you need to delete temporary internet files"), std::string::npos);
}

TEST_F(LocalLinkTest, AStartedWorldServerReportsItsPortUnderItsToken) {
  std::string world = sessiontest::CompiledWorld(dir);
  server.run = true;
  ASSERT_TRUE(ClientStartLocalServer(world.c_str(), 0));
  ASSERT_EQ(server.spawned.size(), 1u);
  const std::vector<std::string>& args = server.spawned[0];
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[1], "0");
  EXPECT_EQ(args[2], "-master");
  EXPECT_EQ(args[4], "-slave");
  ASSERT_TRUE(PumpLoop(10000, [&] { return fe->Count("LocalServerReady") == 1; })) << server.child->err;
  std::vector<std::string> ready = fe->Last("LocalServerReady");
  EXPECT_EQ(ready[0], "127.0.0.1");
  int port = server.child->WaitForPort();
  EXPECT_GT(port, 0) << server.child->err;
  EXPECT_EQ(ready[1], std::to_string(port));
  kill(server.child->pid, SIGTERM);
  EXPECT_EQ(server.child->Exit(), 0) << server.child->err;
}

TEST_F(LocalLinkTest, AReportUnderAnotherTokenIsIgnored) {
  ASSERT_TRUE(ClientStartLocalServer("/nowhere/w.qzb", 4321));
  ASSERT_EQ(server.spawned.size(), 1u);
  const std::vector<std::string>& args = server.spawned[0];
  EXPECT_EQ(args[1], "4321");
  uint32_t master = (uint32_t)std::stoul(args[3]);
  uint32_t token = (uint32_t)std::stoul(args[5]);
  StartSlaveReport("w", master, token + 1);
  PumpLoop(300);
  EXPECT_EQ(fe->Count("LocalServerReady"), 0);
  StartSlaveReport("w", master, token);
  EXPECT_TRUE(PumpLoop(3000, [&] { return fe->Count("LocalServerReady") == 1; }));
  // A host that cannot start the child: nothing is left listening.
  server.spawned.clear();
  EXPECT_FALSE(ClientStartLocalServer("", 0));
  EXPECT_TRUE(server.spawned.empty());
}

}  // namespace
