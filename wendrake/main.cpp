// Wendrake: the world server program. It reads the part of the command line that is its own
// (the log file, the set-uid switch, core files, the diagnostics signal, the trace), changes to
// the world's directory, creates the host object and hands the rest to the server's option
// parser; then it runs the socket loop until the server asks to stop.
#include <strings.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/net/sockloop.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/worldport.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/dirs.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/version.h"
#include "wendrake/tvornserver.h"

static const char kUsage[] =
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

namespace {

void Usage(const char* self) { fprintf(stderr, kUsage, self, self); }

// Splits a packed first argument ("-a b-c" gives -a, b, -c; '=' counts as a blank).
std::vector<std::string> SplitPacked(const char* arg) {
  std::vector<std::string> tokens;
  const char* p = arg;
  while (*p) {
    while (*p == ' ' || *p == '=') ++p;
    if (!*p) break;
    const char* start = p++;
    while (*p && *p != ' ' && *p != '=' && *p != '-') ++p;
    tokens.emplace_back(start, p);
  }
  return tokens;
}

// "-log" and "-suid" take the next argument or the rest after one blank; other letters after
// the name make another option.
bool TakeValue(const char* name, int argc, char** argv, int* i, const char** value) {
  const char* arg = argv[*i];
  size_t n = strlen(name);
  if (strncasecmp(arg, name, n) != 0) return false;
  if (arg[n] == ' ') {
    *value = arg + n + 1;
    return true;
  }
  if (arg[n] != 0) return false;
  *value = *i + 1 < argc ? argv[++*i] : nullptr;
  return true;
}

// Every player holds a descriptor: the soft limit of open files (often 1,024) rises to the hard
// one. The loop waits with poll, so no descriptor number is too large for it.
void RaiseOpenFileLimit() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
}

}  // namespace

int ServerMain(int argc, char** argv) {
  const char* self = argc > 0 ? argv[0] : "Wendrake";
  for (int s : {SIGALRM, SIGCHLD, SIGUSR1, SIGUSR2, SIGTERM}) SocketLib::BlockSignal(s);
  RaiseOpenFileLimit();
  std::vector<std::string> options;
  std::string packedCopy;
  int packedCount = 0;
  const char* worldArg = nullptr;
  const char* portText = nullptr;
  const char* logPath = nullptr;
  std::string logStore;
  bool logSelf = false, suidSelf = false, core = false, trace = false;
  const char* suidPath = nullptr;
  int next = 1;
  if (argc > 1 && argv[1][0] == '-') {
    packedCopy = argv[1];
    std::vector<std::string> tokens = SplitPacked(argv[1]);
    for (size_t t = 0; t < tokens.size(); ++t) {
      const std::string& tok = tokens[t];
      if (!strcasecmp(tok.c_str(), "-log")) {
        if (t + 1 >= tokens.size()) {
          fputs("Missing log file name.\n", stderr);
          return 1;
        }
        logStore = tokens[++t];
        logPath = logStore.c_str();
        logSelf = false;
      } else if (!strcasecmp(tok.c_str(), "-logself")) {
        logSelf = true;
      } else if (!strcasecmp(tok.c_str(), "-version")) {
        printf("QORVA %s (Version %ld.%ld) on %s\n", GetVersionText(), (long)GetVersionNumber(),
               (long)GetBuildNumber(), GetPlatformName());
        return 0;
      } else {
        options.push_back(tok);
      }
    }
    packedCount = (int)options.size();
    if (argc > 2) worldArg = argv[2];
    if (argc > 3 && argv[3][0] != '-') portText = argv[3];
    next = portText ? 4 : 3;
  } else if (argc > 1) {
    worldArg = argv[1];
    if (argc > 2 && argv[2][0] != '-') portText = argv[2];
    next = portText ? 3 : 2;
  }
  for (int i = next; i < argc && worldArg; ++i) {
    const char* value = nullptr;
    const char* arg = argv[i];
    if (TakeValue("-log", argc, argv, &i, &value) && strcasecmp(arg, "-logself") != 0) {
      if (!value) {
        fputs("Missing log file name.\n", stderr);
        return 1;
      }
      logPath = value;
      logSelf = false;
    } else if (TakeValue("-suid", argc, argv, &i, &value) && strcasecmp(arg, "-suidself") != 0) {
      if (!value) {
        fputs("Missing suid file name.\n", stderr);
        return 1;
      }
      suidPath = value;
    } else if (!strcasecmp(arg, "-logself")) {
      logSelf = true;
    } else if (!strcasecmp(arg, "-suidself")) {
      suidSelf = true;
    } else if (!strcasecmp(arg, "-trace")) {
      trace = true;
    } else if (!strcasecmp(arg, "-core")) {
      struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
      setrlimit(RLIMIT_CORE, &unlimited);
      core = true;
    } else if (!strcasecmp(arg, "-unsafe_diag")) {
      SocketLib::UnblockSignal(SIGUSR2);
    } else {
      options.push_back(arg);
    }
  }
  if (!worldArg) {
    Usage(self);
    return 1;
  }
  std::string world(worldArg);
  size_t slash = world.rfind('/');
  if (slash != std::string::npos) {
    std::string dir = world.substr(0, slash);
    if (!ChangeDirectory(dir.empty() ? "/" : dir.c_str())) {
      fprintf(stderr, "Wendrake: cannot open file %s.\n", worldArg);
      return 1;
    }
    world = world.substr(slash + 1);
  }
  if (!FileExists(world.c_str())) {
    char* named = EnsureExtension(world.c_str(), ".qzb", ".qzb");
    world = named ? named : world;
    free(named);
  }
  bool byFile = suidPath ? SwitchUserId(suidPath, true) : SwitchUserId(world.c_str(), suidSelf);
  std::string logName;
  if (logSelf) {
    char* named = ReplaceExtension(world.c_str(), ".qzb", ".log");
    logName = named ? named : "";
    free(named);
    logPath = logName.c_str();
  }
  if (logPath) {
    if (strstr(logPath, "..") || logPath[0] == '/') {
      fprintf(stderr, "Wendrake: for security reasons, the log file '%s' is not allowed.\n", logPath);
      return 1;
    }
    // Opened first, so a failure keeps the old standard error.
    FILE* log = fopen(logPath, "a");
    if (!log) {
      perror(logPath);
    } else {
      fflush(stderr);
      dup2(fileno(log), 2);
      fclose(log);
    }
  }
  SetProgramRole(2);
  int status = 0;
  {
    TVornServer server(core);
    std::vector<const char*> array;
    for (auto& o : options) array.push_back(o.c_str());
    int trustedEnd = byFile ? packedCount : (int)array.size();
    StartServer(&server, world.c_str(), portText, array.data(), (int)array.size(), 0, trustedEnd,
                packedCopy.empty() ? nullptr : packedCopy.c_str());
    bool started = Life().worldRan;
    if (!IsStopRequested()) {
      char port[16];
      snprintf(port, sizeof port, "%d", (int)GetServerPort());
      SetPortAndVisibility(&server, port, GetWorldVisibility(), nullptr);
    }
    if (trace) {
      // The file the trace log writes (TracePrintf).
      const char* path = UserConfigPath("trace.txt");
      printf("Outputting debug trace-log to %s.\n", path ? path : "trace.txt");
      fflush(stdout);
      TraceEnabled = 1;
    }
    while (!IsStopRequested()) SocketLib::WaitForIO(-1, true);
    ShutdownWorldNow();
    // A start that never ran the world is a failure, and so is a world ended by its errors; the
    // end of a running world is not.
    status = started && !StopWasFailure() ? 0 : 1;
  }
  return status;
}

int main(int argc, char** argv) { return ServerMain(argc, argv); }
