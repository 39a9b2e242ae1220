// shell() with the real /bin/sh, startup() through a recording child-server start, and the
// shutdown of a child server, each parking the proc until the child's answer.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/childproc.h"
#include "libvorn/server/interp/sleepqueue.h"
#include "libvorn/server/interp/waits.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/world_services.h"
#include "tests/server/interp/compiled_testhelp.h"
#include "tests/server/session/serverhost.h"
#include "tests/testlib/testlib.h"

namespace vorntest {
namespace {

const char* kChildWorld = R"(proc/sh(c, f)
	text2file("got [shell(c)]", f)
proc/start(w, p, o, f)
	text2file("got [startup(w, p, o)]", f)
proc/stop(a, n, f)
	text2file("ended [shutdown(a, n)]", f)
)";

// A host that runs commands through /bin/sh and answers the safety questions alike.
class ShellServer : public sessiontest::RecordingServer {
public:
  ~ShellServer() override { context = nullptr; }
  bool RunShellCommand(const char* command, int32_t* pid) override {
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
      freopen("/dev/null", "w", stdout);
      execl("/bin/sh", "sh", "-c", command, (char*)nullptr);
      _exit(127);
    }
    *pid = child;
    return true;
  }
  bool PollChild(int32_t pid, int32_t* code) override {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) return false;
    *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
  }
  bool QuerySupervisor_SIO(const char* question, const char* title) override {
    if (title && std::string(title) == "Safe Mode") shellQuestions.push_back(question);
    return answer;
  }
  bool answer = true;
  std::vector<std::string> shellQuestions;
};

std::string Exported;

struct Started {
  std::string world, port;
  std::vector<std::string> options;
  uint32_t key;
};
std::vector<Started>* StartLog = nullptr;
bool RecordStart(const char* world, const char* port, uint32_t key, const char* const* options, int count,
                 int32_t* pid) {
  StartLog->push_back({world, port, std::vector<std::string>(options, options + count), key});
  *pid = 4242;
  return true;
}

class ChildOpsTest : public CompiledFixture {
protected:
  void SetUp() override {
    CompiledFixture::SetUp();
    StartLog = &starts;
    StartChildServerHook = RecordStart;
  }
  void TearDown() override {
    ReleaseAllWaits();
    ReleaseChildServers();
    ForgetShellApprovals();
    StartChildServerHook = nullptr;
    StartLog = nullptr;
    Life().safety = kSafetyUndecided;
    CompiledFixture::TearDown();
  }
  static Value Text(const std::string& s) {
    Value v = MakeValue(AddString(s.c_str()), kValText);
    IncRefCount(v);
    return v;
  }
  // Runs the proc; a parked run is resumed when its child ends, and the queue is run.
  void RunToEnd(const char* proc, std::vector<Value> args) {
    DecRefCount(world->Run(ProcAt(proc), std::move(args)));
    for (int i = 0; i < 2000 && WaitEntryCount() && FindWaitEntry(kWaitChild, lastPid()) != 0xFFFF; ++i) {
      PollChildWaits();
      usleep(1000);
    }
    RunSleepingProcs();
  }
  uint32_t lastPid() {
    for (uint16_t i = 0; i < WaitEntryCount(); ++i)
      if (WaitEntry* e = GetWaitEntry(i); e && !e->isFree && e->kind == kWaitChild) return e->key;
    return 0;
  }
  TempDir dir;
  std::vector<Started> starts;
};

TEST_F(ChildOpsTest, ShellResumesWithTheExitStatus) {
  Load(kChildWorld);
  ShellServer host;
  Life().safety = kSafetyTrusted;
  RunToEnd("/proc/sh", {Text("exit 3"), Text(dir.Sub("out.txt"))});
  EXPECT_EQ("got 3\n", ReadFile(dir.Sub("out.txt")));
  EXPECT_TRUE(host.shellQuestions.empty());
  EXPECT_EQ("", world->TakeLog());
}

TEST_F(ChildOpsTest, ASafeServerAsksOnceAndARefusalStopsTheProc) {
  Load(kChildWorld);
  ShellServer host;
  Life().safety = kSafetySafe;
  RunToEnd("/proc/sh", {Text("ls"), Text(dir.Sub("a.txt"))});
  RunToEnd("/proc/sh", {Text("ls"), Text(dir.Sub("a.txt"))});
  EXPECT_EQ("got 0\ngot 0\n", ReadFile(dir.Sub("a.txt")));
  EXPECT_EQ(1u, host.shellQuestions.size());
  host.answer = false;
  RunToEnd("/proc/sh", {Text("ls; touch " + dir.Sub("x")), Text(dir.Sub("b.txt"))});
  EXPECT_EQ(2u, host.shellQuestions.size());
  EXPECT_FALSE(FileExists(dir.Sub("x").c_str()));
  EXPECT_EQ(0u, world->TakeLog().find("runtime error: Safety violation: tried to use shell()\n"));
}

TEST_F(ChildOpsTest, StartupParksUntilTheChildReportsAndShutdownFindsIt) {
  Load(kChildWorld);
  ShellServer host;
  Life().safety = kSafetySafe;
  std::string w = dir.Write("w.qzb", "");
  char* was = getcwd(nullptr, 0);
  ASSERT_EQ(0, chdir(dir.path().c_str()));
  DecRefCount(world->Run(ProcAt("/proc/start"), {Text(dir.Sub("w")), Text("6000"), Text("-trusted"), Text(dir.Sub("startup.txt"))}));
  ASSERT_EQ(1u, starts.size());
  EXPECT_EQ(w, starts[0].world);
  EXPECT_EQ("6000", starts[0].port);
  EXPECT_EQ((std::vector<std::string>{"-safe"}), starts[0].options);
  EXPECT_NE(0xFFFF, FindWaitEntry(kWaitStartup, starts[0].key)) << world->TakeLog();
  uint32_t address = AddString("127.0.0.1:6000");
  StartupReturn(address, starts[0].key);
  RunSleepingProcs();

  EXPECT_EQ("got 127.0.0.1:6000\n", ReadFile(dir.Sub("startup.txt")));
  // An address no child announced gives null at once; the child's is asked to end.
  DecRefCount(world->Run(ProcAt("/proc/stop"), {Text("unknown"), MakeFloatValue(0), Text(dir.Sub("stop.txt"))}));
  EXPECT_EQ("ended \n", ReadFile(dir.Sub("stop.txt")));
  ExportToAddressHook = [](uint32_t address, const Value&, uint32_t) { Exported = GetStringText(address); };
  DecRefCount(world->Run(ProcAt("/proc/stop"), {Text("127.0.0.1:6000"), MakeFloatValue(0), Text(dir.Sub("stop.txt"))}));
  ExportToAddressHook = nullptr;
  EXPECT_EQ("127.0.0.1:6000?Del", Exported);
  DeliverChildExit(4242, 0);
  RunSleepingProcs();
  EXPECT_EQ("ended \nended 0\n", ReadFile(dir.Sub("stop.txt")));
  ASSERT_EQ(0, chdir(was));
  free(was);
}

}  // namespace
}  // namespace vorntest
