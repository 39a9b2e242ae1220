// testpager: the console pager. It logs in to the hub (with "-login"), resolves one world
// address through the hub, installs or downloads the world when the answer asks for it, prints
// where the world lies and exits; while logged in, console lines are pages to the query target.
// The exit status is 1 when the run ended through a failure, else 0.
#include <csignal>
#include <cstring>

#include "libvorn/net/sockloop.h"
#include "libvorn/utils/version.h"
#include "testpager/testpager.h"

namespace {

void FinishDeferred(void*, int) {
  if (g_testPager) g_testPager->FinishFromSignal();
}

// Only records the request; the logout runs from the loop (or ends the prompt that waits).
void TestPagerSignalHandler(int) {
  g_pagerFinishRequested = 1;
  SocketLib::SignalEscape(FinishDeferred, nullptr, 0);
}

void CatchFinishSignal(int signal) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = TestPagerSignalHandler;
  action.sa_mask = SocketLib::GetSignalSet();
  sigaction(signal, &action, nullptr);
}

}  // namespace

int TestPagerMain(int argc, char** argv) {
  int status = 1;
  {
    TestPager pager;
    PagerArguments arguments = ParsePagerArguments(argc, argv);
    g_testPager = &pager;
    for (int signal : {SIGALRM, SIGCHLD, SIGUSR1, SIGUSR2, SIGTERM, SIGINT, SIGQUIT})
      SocketLib::BlockSignal(signal);
    SetProgramRole(0);
    for (int signal : {SIGTERM, SIGQUIT, SIGINT}) CatchFinishSignal(signal);
    pager.Start(arguments);
    while (pager.BetweenPasses()) SocketLib::WaitForIO(-1, true);
    status = pager.ExitStatus();
    g_testPager = nullptr;
  }
  RestoreTerminalMode();
  return status;
}

int main(int argc, char** argv) { return TestPagerMain(argc, argv); }
