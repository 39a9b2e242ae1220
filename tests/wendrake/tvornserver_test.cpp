// The command-line host's child processes: exit codes through PollChild (a plain code, 127 and
// a kill read as -1, a child the reaper took first counts as ended), and the environment of a
// shell child of a server that is not fully trusted, which carries no loader variable.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "libvorn/server/session/lifecycle.h"
#include "tests/testlib/testlib.h"
#include "wendrake/tvornserver.h"

using namespace vorntest;

namespace {

// Waits (bounded) until PollChild reports the child's end.
bool WaitChild(TVornServer& server, int32_t pid, int32_t* code) {
  for (int i = 0; i < 500; ++i) {
    if (server.PollChild(pid, code)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(TVornServerChildren, PollChildCodes) {
  TVornServer server(false);
  struct Case {
    const char* command;
    int32_t code;
  } cases[] = {{"exit 3", 3}, {"exit 127", -1}, {"exit 0", 0}};
  for (const Case& c : cases) {
    int32_t pid = 0, code = 99;
    ASSERT_TRUE(server.RunShellCommand(c.command, &pid));
    ASSERT_TRUE(WaitChild(server, pid, &code)) << c.command;
    EXPECT_EQ(code, c.code) << c.command;
  }
  int32_t pid = 0, code = 99;
  ASSERT_TRUE(server.RunShellCommand("sleep 30", &pid));
  EXPECT_FALSE(server.PollChild(pid, &code));
  EXPECT_TRUE(server.KillProcess(pid));
  ASSERT_TRUE(WaitChild(server, pid, &code));
  EXPECT_EQ(code, -1);
  // Reaped elsewhere first: the child counts as ended.
  ASSERT_TRUE(server.RunShellCommand("exit 5", &pid));
  waitpid(pid, nullptr, 0);
  code = 99;
  EXPECT_TRUE(server.PollChild(pid, &code));
  EXPECT_EQ(code, -1);
  EXPECT_FALSE(server.RunShellCommand(nullptr, &pid));
}

TEST(TVornServerChildren, ASafeServersShellChildGetsNoLoaderVariables) {
  TVornServer server(false);
  TempDir dir;
  std::string out = dir.Sub("env.txt");
  setenv("LD_PRELOAD", "", 1);
  setenv("LD_LIBRARY_PATH", "/nowhere", 1);
  setenv("VORN_TEST_MARK", "kept", 1);
  for (ServerSafetyLevel level : {kSafetySafe, kSafetyTrusted}) {
    Life().safety = level;
    int32_t pid = 0, code = 99;
    std::string command = "env > '" + out + "'";
    ASSERT_TRUE(server.RunShellCommand(command.c_str(), &pid));
    ASSERT_TRUE(WaitChild(server, pid, &code));
    std::string env = ReadFile(out);
    EXPECT_NE(env.find("VORN_TEST_MARK=kept"), std::string::npos);
    EXPECT_EQ(env.find("LD_LIBRARY_PATH=") != std::string::npos, level == kSafetyTrusted) << level;
  }
  Life().safety = kSafetyUndecided;
  unsetenv("LD_PRELOAD");
  unsetenv("LD_LIBRARY_PATH");
  unsetenv("VORN_TEST_MARK");
}

}  // namespace
