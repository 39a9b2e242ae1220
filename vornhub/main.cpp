// vornhub: the hub service as a program. It reads its accounts, keys and worlds from the file
// named on the command line and serves hub links on one address and port until SIGTERM or
// SIGINT. All the protocol is HubService's (libvorn/net/hubservice.h); this file only hosts it.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "libvorn/builder/settings.h"
#include "libvorn/net/hubservice.h"
#include "libvorn/net/keytext.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/utils/timelib.h"

namespace {

const char kUsage[] =
    "Usage: vornhub [--address ADDRESS] [--port PORT] FILE\n"
    "       vornhub --password-form\n"
    "       vornhub --hub-password-form\n"
    "\n"
    "Serves hub links on ADDRESS (dotted, default 127.0.0.1) and PORT (default 6001; 0 lets the\n"
    "system choose). Prints \"vornhub: listening on ADDRESS:PORT\" once it listens; logs to\n"
    "standard error (peers, users and message types, never message bodies or passwords; a name a\n"
    "peer gave with its control bytes shown as '?'). SIGTERM or SIGINT stops it.\n"
    "\n"
    "--password-form reads a password from standard input (one line) and prints the stored form\n"
    "to put in the file. --hub-password-form does the same for a world's hub password (the\n"
    "hubpassword field of its world record).\n"
    "\n"
    "FILE holds one record per line; blank lines and lines starting with '#' are skipped. A record\n"
    "is a keyword, a blank and name=value pairs joined by ';' (values form-encoded: '+' is a\n"
    "blank, %xx a byte):\n"
    "\n"
    "  hub version=493;gap=0;update=0;news1=0;news2=0;refusal=TEXT;news=TEXT;expires=86400\n"
    "      all optional: handshake version and version gap, update time of the world information\n"
    "      (0: newest world mtime), news times, a refusal text (refuses every connection), the\n"
    "      news text, seconds programs may cache world information.\n"
    "  account name=NAME;id=N;password=FORM;keyversion=N;friends=A,B;webid=TOKEN;cert=HEX\n"
    "      name, id (positive) and password (the stored form, 32 lower-case hex digits) are\n"
    "      required; keyversion 0-255 (default 1), friends by account name, a web login token,\n"
    "      and the key's certificate (2 hex digits N, then N groups of 8 hex digits).\n"
    "  world hubpath=PATH;id=N;title=T;type=T;version=V;rtime=T;mtime=T;archive=FILE;url=URL;\n"
    "        login=HOST:PORT;hubpassword=FORM\n"
    "      hubpath and id (positive) are required; the archive (relative to FILE's directory) is\n"
    "      sent by file transfer, a url sends programs to that address instead. login is the\n"
    "      address where the world is played live (clients connect there when the hub path\n"
    "      starts \"QORVA.world.\"). hubpassword (the --hub-password-form of the world's hub\n"
    "      password): scores and medal requests for the world that bring another proof are\n"
    "      refused.\n";

volatile sig_atomic_t g_quit = 0;

void Quit(void*, int) {
  g_quit = 1;
  SocketLib::StopWaiting();
}

void OnSignal(int) { SocketLib::SignalEscape(Quit, nullptr, 0); }

void CatchSignal(int signal) {
  SocketLib::BlockSignal(signal);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  action.sa_mask = SocketLib::GetSignalSet();
  sigaction(signal, &action, nullptr);
}

int PrintPasswordForm() {
  char line[1024];
  if (!fgets(line, sizeof line, stdin)) {
    fprintf(stderr, "vornhub: no password on standard input\n");
    return 1;
  }
  line[strcspn(line, "\r\n")] = 0;
  char* form = nullptr;
  bool ok = ConvertPasswordCrypt(line, kPwordPlain, kPwordMd5, &form);
  memset(line, 0, sizeof line);
  if (!ok) {
    fprintf(stderr, "vornhub: the password cannot be converted\n");
    return 1;
  }
  printf("%s\n", form);
  memset(form, 0, strlen(form));
  free(form);
  return 0;
}

// The form a world's hub password is kept and proved in (the world server's own).
int PrintHubPasswordForm() {
  char line[1024];
  if (!fgets(line, sizeof line, stdin)) {
    fprintf(stderr, "vornhub: no password on standard input\n");
    return 1;
  }
  line[strcspn(line, "\r\n")] = 0;
  printf("%s\n", HubPasswordDigest(line));
  memset(line, 0, sizeof line);
  return 0;
}

bool ParsePort(const char* text, int* port) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (errno || !end || *end || end == text || v < 0 || v > 65535) return false;
  *port = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* address = "127.0.0.1";
  const char* file = nullptr;
  int port = 6001;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--password-form") return PrintPasswordForm();
    if (a == "--hub-password-form") return PrintHubPasswordForm();
    if (a == "--address" && i + 1 < argc) {
      address = argv[++i];
    } else if (a == "--port" && i + 1 < argc) {
      if (!ParsePort(argv[++i], &port)) {
        fprintf(stderr, "vornhub: bad port %s\n", argv[i]);
        return 2;
      }
    } else if (a[0] != '-' && !file) {
      file = argv[i];
    } else {
      fputs(kUsage, stderr);
      return 2;
    }
  }
  if (!file) {
    fputs(kUsage, stderr);
    return 2;
  }

  CatchSignal(SIGTERM);
  CatchSignal(SIGINT);
  // No hub request comes near this; a larger frame is refused before it is read.
  SetNetMsgInboundLimit(4u << 20);
  int logDescriptor = dup(2);
  if (FILE* log = logDescriptor >= 0 ? fdopen(logDescriptor, "w") : nullptr) SocketLib::SetLogFile(log);

  {
    HubService hub;
    if (!hub.directory.Load(file)) {
      fprintf(stderr, "vornhub: %s\n", hub.directory.ErrorText());
      return 1;
    }
    int bound = hub.Listen(address, port);
    if (bound <= 0) {
      fprintf(stderr, "vornhub: cannot listen on %s:%d\n", address, port);
      return 1;
    }
    printf("vornhub: listening on %s:%d\n", address, bound);
    fflush(stdout);
    while (!g_quit) SocketLib::WaitForIO(1000000, true);
    SocketLib::LogPrintf("hub: stopping\n");
  }
  return 0;
}
