#include "wendrake/tvornserver.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "libvorn/net/sockloop.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/serverstate.h"
#include "libvorn/server/session/worldport.h"
#include "libvorn/utils/configpaths.h"
#include "libvorn/utils/version.h"

extern char** environ;

namespace {

TVornServer* theServer = nullptr;

void Err(const char* text) {
  if (theServer)
    theServer->PutsErr(text);
  else
    fputs(text, stderr);
}

std::string& ProgramPath() {
  static std::string path = [] {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
  }();
  return path;
}

// The child's start: standard output on /dev/null, the loop's signals unblocked and every
// disposition back to its default, descriptors above 2 closed.
void PrepareChild() {
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, 1);
    if (null > 2) close(null);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
  long max = sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (max > 0 && max < 65536 ? max : 65536); ++fd) close(fd);
}

// Without full trust a child gets no loader variables.
std::vector<char*> ChildEnvironment() {
  std::vector<char*> env;
  bool trusted = Life().safety == kSafetyTrusted;
  for (char** e = environ; e && *e; ++e)
    if (trusted || strncmp(*e, "LD_", 3) != 0) env.push_back(*e);
  env.push_back(nullptr);
  return env;
}

void OnTerminateSignal(void*, int) {
  Err("\n******************************************\nCaught SIGTERM, attempting clean shutdown.\n\n");
  ShutdownWorldGracefully();
}

void OnRebootSignal(void*, int) {
  Err("\n*******************************************\nCaught SIGUSR1, attempting to reboot world.\n\n");
  RebootWorldFromHost(3);
}

void OnChildSignal(void*, int) {
  for (;;) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid <= 0) break;
    int code = -1;
    if (WIFEXITED(status)) code = WEXITSTATUS(status) == 127 ? -1 : WEXITSTATUS(status);
    ChildProcessExited(pid, code);
  }
}

void OnDiagnosticsSignal(void*, int) {
  Err("\n*************************************\nCaught SIGUSR2, printing diagnostics:\n\n");
  char line[500];
  snprintf(line, sizeof line, "Server port: %lu\n", (unsigned long)GetServerPort());
  Err(line);
  snprintf(line, sizeof line, "Server visibility: %s\n", kWorldVisibilityNames[GetWorldVisibility()]);
  Err(line);
  snprintf(line, sizeof line, "Server reachable by players: %s\n",
           !IsReachabilityKnown() ? "unknown" : IsPortReachable() ? "yes" : "no");
  Err(line);
  Err("\n");
  PrintCurrentProcReport();
  Err("\n");
  PrintNetworkDiagnostics();
  Err("\n");
  PrintMemoryUsageNow();
  PrintBacktrace(nullptr);
  Err("\nEnd of diagnostics.\n*************************************\n\n");
}

void DeferredSignal(int signal) {
  switch (signal) {
    case SIGTERM: SocketLib::SignalEscape(OnTerminateSignal, nullptr, signal); break;
    case SIGUSR1: SocketLib::SignalEscape(OnRebootSignal, nullptr, signal); break;
    case SIGCHLD: SocketLib::SignalEscape(OnChildSignal, nullptr, signal); break;
    case SIGUSR2: SocketLib::SignalEscape(OnDiagnosticsSignal, nullptr, signal); break;
  }
}

void OnCrashSignal(int, siginfo_t*, void* context) {
  if (signal(SIGSEGV, SIG_IGN) == SIG_ERR) {
    static const char sky[] = "BUG: we crashed and can't cancel the signal handler!  The sky is falling!\n";
    (void)!write(2, sky, sizeof sky - 1);
    abort();
  }
  // Whatever the report meets (a lock held by the code that crashed), the process ends.
  signal(SIGALRM, SIG_DFL);
  alarm(10);
  Err("BUG: Crashing due to an illegal operation!\n");
  PrintCurrentProcReport();
  PrintBacktrace(context);
  Err("\nTo help the QORVA developers debug this, please send the above trace as part\n");
  Err("of a bug report through the QORVA support pages.\n\n");
  if (theServer)
    theServer->Crash();
  else
    _exit(1);
}

}  // namespace

const char* RunningProgramPath() { return ProgramPath().c_str(); }

TVornServer::TVornServer(bool core) : coreDump(core) {
  (void)ProgramPath();
  // The first backtrace loads the unwinder and the first local time the zone data; done here,
  // the crash handler allocates nothing for them (a crash can strike inside malloc).
  void* frames[2];
  (void)backtrace(frames, 2);
  tzset();
  time_t now = time(nullptr);
  struct tm local;
  (void)localtime_r(&now, &local);
  theServer = this;
  InstallSignalHandlers(this);
}

TVornServer::~TVornServer() {
  if (theServer == this) theServer = nullptr;
}

void TVornServer::PutsErr(const char* text) {
  fputs(text, stderr);
  fflush(stderr);
}

void TVornServer::PutsStdout(const char* text) { fputs(text, stdout); }

void TVornServer::WriteStdout(const void* bytes, uint32_t length) { fwrite(bytes, 1, length, stdout); }

void TVornServer::Crash() {
  // Called from the crash handler: no destructor or exit handler may run in a process whose
  // state is broken (they can wait for a lock the crashed code holds).
  if (!coreDump) _exit(1);
  PutsErr("\nWendrake will now produce a file called 'core' that you can send to the\n");
  PutsErr("QORVA developers for more analysis.  For instructions, please contact us at\n");
  PutsErr("the QORVA support pages.\n\n");
  signal(SIGABRT, SIG_DFL);
  abort();
}

bool TVornServer::SpawnServer(const char* worldPath, const char* portText, const char* const* options,
                              int optionCount, int32_t* pid) {
  fflush(nullptr);
  pid_t child = fork();
  if (child != 0) {
    if (pid) *pid = child;
    return child != -1;
  }
  std::vector<std::string> args{"Wendrake", worldPath ? worldPath : "", portText ? portText : ""};
  bool root = geteuid() == 0 || getuid() == 0;
  bool trusted = Life().safety == kSafetyTrusted;
  for (int i = 0; i < optionCount; ++i) {
    const char* opt = options[i] ? options[i] : "";
    bool suid = !strcasecmp(opt, "-suid"), self = !strcasecmp(opt, "-suidself");
    if (suid || self) {
      const char* target = suid ? (i + 1 < optionCount ? options[i + 1] : nullptr) : worldPath;
      if (suid) ++i;
      // World code of a server that is not fully trusted does not pick the child's user.
      if (root && trusted && target) SwitchUserId(target, true);
      continue;
    }
    args.push_back(opt);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  PrepareChild();
  std::vector<char*> env = ChildEnvironment();
  if (!ProgramPath().empty()) execve(ProgramPath().c_str(), argv.data(), env.data());
  if (const char* bin = SystemBinPath("Wendrake")) execve(bin, argv.data(), env.data());
  static const char failed[] = "exec failed\n";
  (void)!write(2, failed, sizeof failed - 1);
  _exit(127);
}

bool TVornServer::RunShellCommand(const char* command, int32_t* pid) {
  if (!command) return false;
  fflush(nullptr);
  pid_t child = fork();
  if (child != 0) {
    if (pid) *pid = child;
    return child != -1;
  }
  PrepareChild();
  std::vector<char*> env = ChildEnvironment();
  char sh[] = "sh", dashC[] = "-c";
  char* argv[] = {sh, dashC, const_cast<char*>(command), nullptr};
  execve("/bin/sh", argv, env.data());
  static const char failed[] = "exec failed\n";
  (void)!write(2, failed, sizeof failed - 1);
  _exit(127);
}

bool TVornServer::PollChild(int32_t pid, int32_t* exitCode) {
  int status = 0;
  pid_t got = waitpid(pid, &status, WNOHANG);
  if (got == -1 && errno == ECHILD) {
    // The reaper has delivered it already.
    if (exitCode) *exitCode = -1;
    return true;
  }
  if (got != pid) return false;
  int code = -1;
  if (WIFEXITED(status)) code = WEXITSTATUS(status) == 127 ? -1 : WEXITSTATUS(status);
  if (exitCode) *exitCode = code;
  return true;
}

void TVornServer::BlockChildSignal() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGCHLD);
  sigprocmask(SIG_BLOCK, &s, nullptr);
}

void TVornServer::UnblockChildSignal() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGCHLD);
  sigprocmask(SIG_UNBLOCK, &s, nullptr);
}

int TVornServer::GetSessionId_SIO() { return (int)getpid(); }

bool TVornServer::KillProcess(int32_t pid) { return kill(pid, SIGKILL) == 0; }

void TVornServer::ReportPortReachability(bool reachable, int port) {
  fprintf(stderr, "The QORVA hub reports that port %d is %sreachable.\n", port, reachable ? "" : "not ");
  fflush(stderr);
}

void TVornServer::StopEventLoopWait() { SocketLib::StopWaiting(); }

namespace {

void Deferring(int signal) { DeferredSignal(signal); }

void Install(int signal, void (*handler)(int), void (*action)(int, siginfo_t*, void*), bool blockedSet) {
  struct sigaction sa {};
  sa.sa_mask = SocketLib::GetSignalSet();
  if (!blockedSet) sigemptyset(&sa.sa_mask);
  if (action) {
    sa.sa_sigaction = action;
    sa.sa_flags = SA_SIGINFO;
  } else {
    sa.sa_handler = handler;
  }
  if (sigaction(signal, &sa, nullptr) != 0) {
    char text[64];
    snprintf(text, sizeof text, "Warning: unable to capture signal %d.\n", signal);
    Err(text);
  }
}

}  // namespace

void InstallSignalHandlers(TVornServer*) {
  Install(SIGPIPE, SIG_IGN, nullptr, true);
  Install(SIGFPE, SIG_IGN, nullptr, true);
  Install(SIGTERM, Deferring, nullptr, true);
  Install(SIGUSR1, Deferring, nullptr, true);
  Install(SIGCHLD, Deferring, nullptr, true);
  Install(SIGUSR2, Deferring, nullptr, true);
  Install(SIGSEGV, nullptr, OnCrashSignal, true);
  Install(SIGBUS, nullptr, OnCrashSignal, true);
}

void PrintBacktrace(void* context) {
  void* frames[50];
  int n = backtrace(frames, 50);
  time_t now = time(nullptr);
  char when[64] = "";
  ctime_r(&now, when);
  fprintf(stderr, "\nBacktrace for QORVA %ld.%ld on %s:\nGenerated at %s%s\n", (long)GetVersionNumber(),
          (long)GetBuildNumber(), GetPlatformName(), when, "");
  if (n <= 0) return;
  if (context && n > 3) frames[3] = (void*)((ucontext_t*)context)->uc_mcontext.gregs[REG_RIP];
  for (int i = 0; i < n; ++i) {
    Dl_info info{};
    if (!dladdr(frames[i], &info) || !info.dli_fname) {
      fputs("(unknown) ??\n", stderr);
      continue;
    }
    const char* base = strrchr(info.dli_fname, '/');
    base = base ? base + 1 : info.dli_fname;
    unsigned long image = (unsigned long)info.dli_fbase, addr = (unsigned long)frames[i];
    unsigned long sym = (unsigned long)info.dli_saddr;
    bool symbolic = info.dli_sname && (strstr(base, "libc") || strstr(base, "libstdc++") || strstr(base, "libm") ||
                                       strstr(base, "libgcc") || strstr(base, "libdl"));
    if (symbolic || !strncmp(base, "lib", 3)) {
      if (image && image < sym)
        fprintf(stderr, "%s 0x%lx", base, sym - image);
      else
        fprintf(stderr, "%s [0x%lx, 0x%lx]", base, image, sym);
      if (image && image < addr)
        fprintf(stderr, ", 0x%lx", addr - image);
      else
        fprintf(stderr, ", [0x%lx, 0x%lx]", image, addr);
    } else {
      fprintf(stderr, "%s [0x%lx, 0x%lx], [0x%lx, 0x%lx]", base, image, sym, image, addr);
    }
    if (symbolic) fprintf(stderr, " (%s)", info.dli_sname);
    fputs("\n", stderr);
  }
  fflush(stderr);
}

bool SwitchUserId(const char* path, bool forced) {
  struct stat st {};
  if (stat(path, &st) != 0) {
    fprintf(stderr, "Wendrake: cannot open file %s.\n", path);
    exit(1);
  }
  if (forced) {
    if (getuid() != 0) {
      fputs("Wendrake: only root may use -suid.\n", stderr);
      exit(1);
    }
    st.st_mode |= S_ISUID | S_ISGID;
  }
  bool setGid = (st.st_mode & S_ISGID) != 0, setUid = (st.st_mode & S_ISUID) != 0;
  auto fail = [] {
    perror("Wendrake setting user id");
    exit(1);
  };
  if (!setGid && !setUid) {
    // Nothing of the file's identity to take: an installed set-uid program drops to the caller.
    if ((getegid() != getgid() && setgid(getgid()) != 0) || getegid() != getgid()) fail();
    if ((geteuid() != getuid() && setuid(getuid()) != 0) || geteuid() != getuid()) fail();
    return false;
  }
  gid_t gid = setGid ? st.st_gid : getgid();
  uid_t uid = setUid ? st.st_uid : getuid();
  // As root, the supplementary groups go first, so none of root's survive the switch.
  if (geteuid() == 0 && setgroups(1, &gid) != 0) fail();
  if (setgid(gid) != 0 || getgid() != gid || getegid() != gid) fail();
  if (setuid(uid) != 0 || getuid() != uid || geteuid() != uid) fail();
  if (!setUid) return !forced && setGid;
  struct passwd* pw = getpwuid(geteuid());
  if (!pw || !pw->pw_dir || !*pw->pw_dir) {
    fputs("Cannot determine home directory.\n", stderr);
    exit(1);
  }
  setenv("HOME", pw->pw_dir, 1);
  return !forced;
}
