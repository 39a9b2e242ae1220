// The real Wendrake program on 127.0.0.1 with a private HOME and no hub: its command line and
// usage text, the version line, refused log paths and options, a missing world, the port line,
// a taken port, the signal masks, a binary client's version handshake, SIGTERM, SIGUSR2 and
// SIGSEGV.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/net/clisock.h"
#include "libvorn/net/protocol.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/testlib.h"
#include "tests/testlib/wendrakeproc.h"
#include "tests/testlib/worldhandshake.h"

using namespace vorntest;

namespace {

using HandshakeClient = WorldHandshakeClient;

// Each test gets its own fixture, so home, directory and compiled world are built anew and nothing
// a server writes in one test reaches the next.
class WendrakeRun : public ::testing::Test {
protected:
  // The hub setting has to be saved, not only set, because the server is a separate process and
  // can't see this one's memory. The compiler's output is discarded, so a world that failed to
  // compile shows up later, when a test finds no world.qzb to serve.
  void SetUp() override {
    SetConfigValue("hub-address", "none", kConfigQorva);
    SaveConfig();
    dir.Write("world.qze", "obj/lamp\n\tvar/lit = 1\n");
    // Puts a directory named logs in place for the test that runs with "-log logs/w.log".
    dir.Write("logs/keep", "");
    RunCommand("cd '" + dir.path() + "' && HOME='" + home.home.path() + "' '" + QzmakePath() +
               "' world.qze >/dev/null 2>&1");
  }
  // Runs even when a failed ASSERT left a test early, before its client's Destroy and Release, so
  // the socket state in this process doesn't carry over into the next test.
  void TearDown() override { SocketLib::ResetForTests(); }

  QorvaHome home;
  TempDir dir;
};

// A printf format: both %s take the program's path, and a literal percent sign added here would
// have to be doubled. The result is compared byte for byte, so tabs and spelling must stay exactly
// as the program prints them.
const char kUsage[] =
    "Usage: %s <world.qzb> [port] [options]\n"
    "Run world.qzb on specified port.\n"
    "Options are:\n"
    "\t-cd path     (working directory (path of world is default))\n"
    "\t-cgi         (run in cgi mode)\n"
    "\t-core        (produce a core dump if Wendrake crashes)\n"
    "\t-home path   (top safe directory (also used for ~ paths))\n"
    "\t-invisible   (don't broadcast the world to the QORVA hub)\n"
    "\t-log logfile (send stderr to logfile)\n"
    "\t-logself     (send stderr to world.log)\n"
    "\t-once        (shutdown after users log out)\n"
    "\t-params data (form-url-encoded parameter string)\n"
    "\t-ports range (range of ports that may be used)\n"
    "\t-quiet       (less noise in logfile)\n"
    "\t-safe        (file access in world directory)\n"
    "\t-suid path   (run as owner of file or directory*)\n"
    "\t-suidself    (run as owner of world file*)\n"
    "\t             * Wendrake must be run by root (not just suid root)\n"
    "\t-trace       (output a debug trace-log file to help the devs track bugs)\n"
    "\t-trusted     (any file and shell access)\n"
    "\t-ultrasafe   (no file access)\n"
    "\t-unsafe_diag (don't block SIGUSR2 during lengthy I/O operations)\n"
    "\n"
    "Or: %s -version\n"
    "\t             (print the QORVA version and then exit)\n"
    "\n"
    "Wendrake traps the following signals:\n"
    "\tSIGPIPE      (ignore)\n"
    "\tSIGFPE       (ignore)\n"
    "\tSIGTERM      (graceful shutdown)\n"
    "\tSIGUSR1      (reboot world)\n"
    "\tSIGUSR2      (print diagnostics including statistcs and a backtrace)\n"
    "\tSIGSEGV      (print a backtrace and abort)\n"
    "\tSIGBUS       (print a backtrace and abort)\n"
    "All other signals retain their default behavior for your OS.\n";

TEST_F(WendrakeRun, CommandLineRefusals) {
  std::string path = WendrakePath();
  std::string usage(4096, '\0');
  // snprintf returns the length without the terminating NUL, so the resize leaves exactly the
  // text. The buffer must stay larger than the usage text plus two paths, or the string would end
  // in padding that never matches.
  usage.resize((size_t)snprintf(usage.data(), usage.size(), kUsage, path.c_str(), path.c_str()));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;   // a part of standard error
  } cases[] = {
      {{}, 1, usage},
      {{"world.qzb", "0", "-x"}, 1, "Wendrake: invalid option '-x'\n"},
      {{"world.qzb", "0", "-version"}, 1, "Wendrake: invalid option '-version'\n"},
      {{"nosuch.qzb"}, 1, "Wendrake: cannot open file nosuch.qzb.\n"},
      {{"bad", "0"}, 1, "World opened on network port "},   // the port opens, the load fails
      {{"world.qzb", "-log"}, 1, "Missing log file name.\n"},
      {{"world.qzb", "-log", "../x.log"}, 1, "Wendrake: for security reasons, the log file '../x.log' is not allowed.\n"},
      {{"world.qzb", "-log", "/tmp/x.log"}, 1, "Wendrake: for security reasons, the log file '/tmp/x.log' is not allowed.\n"},
      {{"world.qzb", "-suid"}, 1, "Missing suid file name.\n"},
  };
  // The case "bad" names this file without its extension. It gets as far as opening a port, which
  // separates a load failure from the "cannot open file" case.
  dir.Write("bad.qzb", "not a world\n");
  for (const Case& c : cases) {
    Server s(dir.path(), c.args);
    EXPECT_EQ(s.Exit(), c.status) << c.args.size();
    // A substring is enough here, as some output varies: with port 0 the number after "World
    // opened on network port " differs from run to run.
    EXPECT_NE(s.err.find(c.err), std::string::npos) << s.err;
  }
  // Nothing but the usage text, byte for byte.
  Server s(dir.path(), {});
  EXPECT_EQ(s.Exit(), 1);
  EXPECT_EQ(s.err, usage);
  // Accepted as the first argument, while the table above has the same word refused after a world
  // and port.
  Server v(dir.path(), {"-version"});
  EXPECT_EQ(v.Exit(), 0);
  EXPECT_EQ(v.out, "QORVA 4.0 Public (Version 493.1116) on Linux\n");
}

TEST_F(WendrakeRun, OpensItsPortServesAHandshakeAndEndsCleanlyOnSigterm) {
  Server s(dir.path(), {"world", "0", "-nologdates", "-log", "logs/w.log"});
  // The log goes to the file in the world's directory.
  ASSERT_TRUE(s.Exit(200) == -1);
  // Reads the file afresh on each call, so the same lambda serves the polling below and the check
  // after shutdown.
  auto logText = [&] { return ReadFile(dir.Sub("logs/w.log")); };
  // Polls for at most 100 * 20 ms, about two seconds; the ASSERT on the position reports a
  // timeout.
  for (int i = 0; i < 100 && logText().find("World opened on network port ") == std::string::npos; ++i) usleep(20000);
  std::string log = logText();
  size_t at = log.find("World opened on network port ");
  ASSERT_NE(at, std::string::npos) << log;
  // 29 is the length of "World opened on network port ", so atoi starts at the first digit. Change
  // the two together.
  int port = atoi(log.c_str() + at + 29);
  ASSERT_GT(port, 0);
  EXPECT_NE(log.find("Welcome QORVA! (4.0 Public Version 493.1116)\n"), std::string::npos);

  // SIGPIPE is ignored and the handlers are caught (the loop's signals are open while it waits
  // in ppoll, so the blocked mask read from outside is that of the wait).
  std::string status = ReadFile("/proc/" + std::to_string(s.pid) + "/status");
  // Parses the hexadecimal mask after a name in the status text. A missing name gives 0, which
  // fails the expectations below instead of passing them.
  auto mask = [&](const char* name) {
    size_t p = status.find(name);
    return p == std::string::npos ? 0ull : strtoull(status.c_str() + p + strlen(name), nullptr, 16);
  };
  // Signal n is bit n - 1 in these masks: SIGPIPE, 13 on Linux, is 1 << 12, or 0x1000.
  auto bit = [](int sig) { return 1ull << (sig - 1); };
  EXPECT_TRUE(mask("SigIgn:") & bit(SIGPIPE));
  for (int sig : {SIGSEGV, SIGBUS, SIGTERM, SIGUSR1, SIGUSR2, SIGCHLD}) EXPECT_TRUE(mask("SigCgt:") & bit(sig)) << sig;

  auto* client = new HandshakeClient;
  // The test holds its own reference until the Release at the end, because the wait conditions and
  // checks still read the client's fields after the connection may have gone down.
  client->Retain();
  client->ConnectTo("127.0.0.1", std::to_string(port).c_str());
  // Waiting for down as well ends the pump at once on a lost connection; the next ASSERT then
  // tells the two outcomes apart.
  ASSERT_TRUE(PumpLoop(3000, [&] { return client->up || client->down; }));
  ASSERT_TRUE(client->up);
  client->SendHello(493, 493, 0x1234567u, 4321);
  ASSERT_TRUE(PumpLoop(3000, [&] { return client->replies > 0 || client->down; }));
  EXPECT_EQ(client->serverVersion, 493u);
  EXPECT_EQ(client->lowestVersion, 490u);
  EXPECT_TRUE(client->wellFormed);
  // Leaving under the advanced key: the server reads it and answers with kick 0 under its key.
  NetMsg leave(0);
  client->WriteMsg(&leave);
  // -1 stands for no kick yet, since 0 is itself a reason the server sends.
  ASSERT_TRUE(PumpLoop(3000, [&] { return client->kickReason != -1 || client->down; }));
  EXPECT_EQ(client->kickReason, 0);
  EXPECT_FALSE(client->decodeFailed);
  client->Destroy();
  client->Release();

  kill(s.pid, SIGTERM);
  // Exit comes before the log is read, so the shutdown line has been written by then.
  EXPECT_EQ(s.Exit(), 0);
  EXPECT_NE(logText().find("Caught SIGTERM, attempting clean shutdown."), std::string::npos);
}

TEST_F(WendrakeRun, HandshakeRefusals) {
  Server s(dir.path(), {"world.qzb", "0", "-nologdates"});
  ASSERT_TRUE(s.WaitFor("World opened on network port "));
  int port = s.Port();
  struct Case {
    uint32_t version, needed;
    int reason;
  } cases[] = {{489, 493, 5}, {490, 494, 4}};
  // The server speaks 493 and accepts 490 upwards. A client at 489 is too old and gets reason 5;
  // one at 490 is just acceptable, but needs 494, more than the server has, and gets reason 4.
  for (const Case& c : cases) {
    auto* client = new HandshakeClient;
    client->Retain();
    client->ConnectTo("127.0.0.1", std::to_string(port).c_str());
    ASSERT_TRUE(PumpLoop(3000, [&] { return client->up || client->down; }));
    client->SendHello(c.version, c.needed, 77, 9);
    ASSERT_TRUE(PumpLoop(3000, [&] { return client->kickReason != -1 || client->down; }));
    EXPECT_EQ(client->kickReason, c.reason) << c.version;
    EXPECT_FALSE(client->replies > 0);
    client->Destroy();
    client->Release();
  }
  // A second server on the taken port fails to start.
  Server taken(dir.path(), {"world.qzb", std::to_string(port), "-nologdates"});
  EXPECT_EQ(taken.Exit(), 1);
  EXPECT_NE(taken.err.find("Wendrake FAILED to open port " + std::to_string(port) + "!\n"), std::string::npos);
  kill(s.pid, SIGUSR2);
  // The closing line of the report is awaited first, so the searches below see all of it. The
  // signal doesn't end the server, which still has to exit with 0 on SIGTERM.
  EXPECT_TRUE(s.WaitFor("End of diagnostics."));
  EXPECT_NE(s.err.find("Server port: " + std::to_string(port) + "\n"), std::string::npos);
  // Without a hub the port test fails at once, so the verdict reads "no".
  EXPECT_NE(s.err.find("Server visibility: public\nServer reachable by players: no\n"), std::string::npos) << s.err;
  kill(s.pid, SIGTERM);
  EXPECT_EQ(s.Exit(), 0);
}

TEST_F(WendrakeRun, CrashReports) {
  for (bool core : {false, true}) {
    std::vector<std::string> args{"world.qzb", "0", "-nologdates"};
    if (core) args.push_back("-core");
    Server s(dir.path(), args);
    // Once the port line is out the handlers are installed, so the signal meets the crash report
    // and not the default action.
    ASSERT_TRUE(s.WaitFor("World opened on network port "));
    kill(s.pid, SIGSEGV);
    int status = s.Exit();
    EXPECT_NE(s.err.find("BUG: Crashing due to an illegal operation!\n"), std::string::npos);
    EXPECT_NE(s.err.find("Backtrace for QORVA 493.1116 on Linux:\n"), std::string::npos) << s.err;
    // With -core the process dies by SIGABRT, reported as 128 + 6 = 134 on Linux; without it, it
    // exits with 1.
    EXPECT_EQ(status, core ? 128 + SIGABRT : 1) << s.err;
  }
}

}  // namespace
