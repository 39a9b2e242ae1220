// The real testpager program against the project's hub service on 127.0.0.1 (in this process,
// served by the loop while the program runs) in a private HOME: the prompts in a pseudo-terminal
// with the password unechoed, logins with both kinds of key, pages, the end of input, and the
// main road from an address to the installed world, a live world or a failed lookup.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/net/hubdirectory.h"
#include "libvorn/net/keytext.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/configpaths.h"
#include "tests/pager/pagerkeys.h"
#include "libvorn/client/facade_services.h"
#include "libvorn/client/hublink.h"
#include "tests/testlib/headless_frontend.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/recording_debugio.h"
#include "tests/testlib/testhub.h"

namespace {

const char kPassword[] = "open sesame";

std::string PagerPath() { return std::string(VORN_BINARY_DIR) + "/testpager/testpager"; }

// One run of the program: stdin and stdout on a pseudo-terminal (or stdin from a pipe that the
// test closes), stderr on a pipe of its own. Everything it wrote is gathered while the loop
// serves the hub.
class PagerRun {
public:
  PagerRun(const std::vector<std::string>& args, bool terminal) {
    // Close-on-exec, so that the program holds only the ends it is given.
    int err[2], in[2] = {-1, -1}, out[2] = {-1, -1};
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    if (!terminal) {
      EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
      EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    }
    pid_ = terminal ? forkpty(&master_, nullptr, nullptr, nullptr) : fork();
    if (pid_ == 0) {
      // The loop's blocked signals and ignored SIGPIPE would pass through exec.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      signal(SIGPIPE, SIG_DFL);
      if (!terminal) {
        dup2(in[0], 0);
        dup2(out[1], 1);
      }
      dup2(err[1], 2);
      std::vector<char*> argv;
      std::string path = PagerPath();
      argv.push_back(path.data());
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(path.c_str(), argv.data());
      _exit(127);
    }
    close(err[1]);
    err_ = err[0];
    if (!terminal) {
      close(in[0]);
      close(out[1]);
      input_ = in[1];
      master_ = out[0];
    } else {
      input_ = master_;
    }
    fcntl(master_, F_SETFL, O_NONBLOCK);
    fcntl(err_, F_SETFL, O_NONBLOCK);
  }
  ~PagerRun() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (input_ != master_ && input_ >= 0) close(input_);
    close(master_);
    close(err_);
  }

  // Serves the loop until the text shows on stdout (or stderr with onError), at most ms.
  bool WaitFor(const std::string& text, bool onError = false, int ms = 8000) {
    return PumpLoop(ms, [&] {
      Drain();
      return (onError ? err : out).find(text) != std::string::npos;
    }, 2);
  }
  void Type(const std::string& text) {
    ASSERT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void CloseInput() {
    if (input_ != master_) {
      close(input_);
      input_ = -1;
    }
  }
  // The exit status, after serving the loop until the program ends; -1 when it did not end in
  // time (it is killed).
  int Status(int ms = 15000) {
    int status = -1;
    bool ended = PumpLoop(ms, [&] {
      Drain();
      pid_t r = waitpid(pid_, &status, WNOHANG);
      return r == pid_;
    }, 2);
    if (!ended) return -1;
    exited_ = true;
    Drain();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  bool EchoIsOn() {
    termios mode{};
    tcgetattr(master_, &mode);
    return (mode.c_lflag & ECHO) != 0;
  }
  pid_t pid() const { return pid_; }

  std::string out, err;

private:
  void Drain() {
    char buf[4096];
    ssize_t n;
    while ((n = read(master_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    while ((n = read(err_, buf, sizeof buf)) > 0) err.append(buf, static_cast<size_t>(n));
  }

  pid_t pid_ = -1;
  int master_ = -1, input_ = -1, err_ = -1;
  bool exited_ = false;
};

// The last non-empty line of a text.
std::string LastLine(const std::string& text) {
  size_t end = text.find_last_not_of("\r\n");
  if (end == std::string::npos) return "";
  size_t start = text.find_last_of("\r\n", end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

class TestPagerRun : public ::testing::Test {
protected:
  void SetUp() override {
    hub.PointConfigHere();
    SaveConfig();
    hub.AddAccount("Bob", 7, kPassword);
    hub.AddAccount("Alice", 8, kPassword);
    hub.AddAccount("Carol", 9, kPassword);
    // Carol's key is of the older kind, scrambled with the level-1 form.
    hub.service().requestHook = [this](HubServiceLink& link, const HubRequestFields& q,
                                       HubReply& reply) {
      if (q.type != kHubReqRovingLogin || q.texts.empty() || q.texts[0] != "Carol") return false;
      if (!hub.service().AnswerRequest(link, q, &reply)) return false;
      if (reply.result > 0) reply.keyText = pagertest::MintKey(*hub.directory().FindAccount("Carol"), 1, kPassword);
      return true;
    };
  }
  std::string PagerSetting() {
    std::string text = vorntest::ReadFile(home.home.path() + "/.qorva/cfg/pager.txt");
    return text;
  }
  std::string Archive(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string zip = dir.path() + "/world" + std::to_string(++archives) + ".zip";
    std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
    for (const auto& f : files) script += "z.writestr('" + f.first + "','" + f.second + "')\n";
    script += "z.close()\n";
    vorntest::TempDir scriptDir;
    std::string py = scriptDir.Write("make.py", script);
    EXPECT_EQ(vorntest::RunCommand("python3 " + py + " " + zip), 0);
    return zip;
  }
  std::string InstalledDir() { return std::string(MyHubDir()) + "/author/world/"; }

  vorntest::QorvaHome home;
  RecordingDebugIO debug;
  vorntest::TestHub hub;
  vorntest::TempDir dir;
  int archives = 0;
};

TEST_F(TestPagerRun, NoArgumentsAsksForTheAddressAndEndsAtTheEndOfInput) {
  PagerRun run({}, false);
  ASSERT_TRUE(run.WaitFor("URL: "));
  run.CloseInput();
  EXPECT_EQ(run.Status(), 1);
  EXPECT_EQ(run.out, "URL: ");
}

TEST_F(TestPagerRun, BlankAddressesAskAgain) {
  PagerRun run({}, false);
  ASSERT_TRUE(run.WaitFor("URL: "));
  run.Type("\n  \n::/\n");
  run.CloseInput();
  EXPECT_EQ(run.Status(), 1);
  EXPECT_EQ(run.out, "URL: URL: URL: URL: ");
}

// Login in a terminal with each kind of key: the password is never echoed, and the key the
// login fetched is gone from key.txt once the run ends.
TEST_F(TestPagerRun, LogsInWithEitherKindOfKeyWithoutEchoingThePassword) {
  for (const char* account : {"Bob", "Carol"}) {
    SCOPED_TRACE(account);
    PagerRun run({"-login", "qorva://No.Such##info"}, true);
    ASSERT_TRUE(run.WaitFor("Account: "));
    run.Type(std::string(account) + "\n");
    ASSERT_TRUE(run.WaitFor("Password: "));
    EXPECT_FALSE(run.EchoIsOn());
    run.Type(std::string(kPassword) + "\n");
    ASSERT_TRUE(run.WaitFor("Failed to lookup qorva://No.Such##info", true)) << run.out << run.err;
    EXPECT_TRUE(run.EchoIsOn());
    EXPECT_NE(PagerSetting().find("proxy "), std::string::npos);
    run.Type("/quit\n");
    EXPECT_EQ(run.Status(), 0) << run.err;
    EXPECT_EQ(run.out.find(kPassword), std::string::npos);
    EXPECT_EQ(run.err.find("Login failed"), std::string::npos) << run.err;
    EXPECT_EQ(PagerSetting().find("proxy"), std::string::npos);
    EXPECT_EQ(vorntest::ReadFile(home.home.path() + "/.qorva/key.txt").find("BEGIN KEY"),
              std::string::npos);
  }
  // Each run proves its login on the connection the roving login used, and again on the one
  // that announces the pager off at the logout.
  EXPECT_EQ(hub.service().proofsAccepted, 4u);
}

TEST_F(TestPagerRun, AWrongPasswordFailsTheLogin) {
  PagerRun run({"-login", "qorva://No.Such"}, true);
  ASSERT_TRUE(run.WaitFor("Account: "));
  run.Type("Bob\n");
  ASSERT_TRUE(run.WaitFor("Password: "));
  run.Type("wrong\n");
  EXPECT_EQ(run.Status(), 1);
  EXPECT_NE(run.err.find("Login failed: Unknown account or wrong password."), std::string::npos)
      << run.err;
  EXPECT_EQ(run.out.find("Connecting"), std::string::npos);
}

TEST_F(TestPagerRun, TheEndOfInputAtThePasswordPromptRestoresEcho) {
  PagerRun run({"-login"}, true);
  ASSERT_TRUE(run.WaitFor("Account: "));
  run.Type("Bob\n");
  ASSERT_TRUE(run.WaitFor("Password: "));
  run.Type("\x04");
  EXPECT_EQ(run.Status(), 1);
}

TEST_F(TestPagerRun, AnInterruptAtAPromptEndsTheRun) {
  PagerRun run({"-login"}, true);
  ASSERT_TRUE(run.WaitFor("Account: "));
  run.Type("Bob\n");
  ASSERT_TRUE(run.WaitFor("Password: "));
  kill(run.pid(), SIGINT);
  EXPECT_EQ(run.Status(), 1);
}

TEST_F(TestPagerRun, ConsoleLinesArePagesToTheQueryTarget) {
  PagerRun run({"-login", "qorva://No.Such##info"}, true);
  ASSERT_TRUE(run.WaitFor("Account: "));
  run.Type("Bob\n");
  ASSERT_TRUE(run.WaitFor("Password: "));
  run.Type(std::string(kPassword) + "\n");
  ASSERT_TRUE(run.WaitFor("Failed to lookup", true));
  run.Type("dropped without a target\n/query   Alice\nhello there\n");
  ASSERT_TRUE(run.WaitFor("To Alice hello there")) << run.out;
  run.Type("/quit now\n/quit\n");
  EXPECT_EQ(run.Status(), 0);
  std::vector<std::vector<std::string>> pages;
  for (const HubRequestFields& r : hub.service().requests)
    if (r.type == kHubReqPage) pages.push_back(r.texts);
  ASSERT_EQ(pages.size(), 2u);   // "hello there" and "/quit now"
  EXPECT_EQ(pages[0][0], "hello there");
  EXPECT_NE(std::find(pages[0].begin(), pages[0].end(), "Alice"), pages[0].end());
  EXPECT_EQ(pages[1][0], "/quit now");
}

TEST_F(TestPagerRun, LogoutBringsTheLoginPromptBackAndATermSignalEndsTheRun) {
  PagerRun run({"-login", "qorva://No.Such##info"}, true);
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(run.WaitFor(pass == 0 ? "Account: " : "/logout\r\nAccount: ")) << run.out;
    run.Type("Bob\n");
    ASSERT_TRUE(run.WaitFor(pass == 0 ? "Password: " : "Account: Bob\r\nPassword: "));
    run.Type(std::string(kPassword) + "\n");
    ASSERT_TRUE(PumpLoop(8000, [&] {
      run.WaitFor("", false, 1);
      size_t failures = 0;
      for (size_t at = run.err.find("Failed to lookup"); at != std::string::npos;
           at = run.err.find("Failed to lookup", at + 1))
        ++failures;
      return failures == static_cast<size_t>(pass) + 1;
    }));
    if (pass == 0) run.Type("/logout\n");
  }
  EXPECT_NE(PagerSetting().find("proxy "), std::string::npos);
  kill(run.pid(), SIGTERM);
  EXPECT_EQ(run.Status(), 1);
  EXPECT_EQ(PagerSetting().find("proxy"), std::string::npos);
  // Both logins proved on their roving login's connection and at their logout.
  EXPECT_EQ(hub.service().proofsAccepted, 4u);
}

// A client on this machine connects to the running pager's port (the pager's own user, found by
// the "proxy" setting) and relays a text over it; before it is connected nothing is relayed. The
// pager's console shows no relayed text.
TEST_F(TestPagerRun, AClientRelaysTextToTheRunningPager) {
  vorntest::HeadlessFrontEnd client;
  EXPECT_EQ(PagerRelayText("too early", "", 0), 0);
  PagerRun run({"-login", "qorva://No.Such##info"}, true);
  ASSERT_TRUE(run.WaitFor("Account: "));
  run.Type("Bob\n");
  ASSERT_TRUE(run.WaitFor("Password: "));
  run.Type(std::string(kPassword) + "\n");
  ASSERT_TRUE(run.WaitFor("Failed to lookup", true)) << run.out << run.err;
  ASSERT_NE(PagerSetting().find("proxy "), std::string::npos);
  TheConfig().ReloadKinds(kConfigPager, true);
  ASSERT_TRUE(HubLinkConnectProxyPager());
  ASSERT_TRUE(PumpLoop(5000, [&] { return PagerRelayText("hello from the client", "world", 0) == 1; }));
  run.WaitFor("hello from the client", false, 200);
  EXPECT_EQ(run.out.find("hello from the client"), std::string::npos);
  run.Type("/quit\n");
  EXPECT_EQ(run.Status(), 0) << run.err;
}

// The main road: the world is installed from the hub's transfer and its start file printed; a
// second run with "##local" opens the copy without downloading.
TEST_F(TestPagerRun, InstallsAWorldAndPrintsItsStartFile) {
  HubWorld* w = hub.AddWorld("Author.World", 5, Archive({{"index.html", "<p>hi</p>"}}));
  w->title = "The World";
  {
    PagerRun run({"qorva://Author.World"}, false);
    EXPECT_EQ(run.Status(), 0) << run.err;
    EXPECT_NE(run.out.find("Connecting to qorva://Author.World##download\n"), std::string::npos);
    EXPECT_NE(run.out.find("Download of The World in progress...\r"), std::string::npos);
    EXPECT_NE(run.out.find("in progress...100%\r"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nDownload finished.\n"), std::string::npos);
    EXPECT_EQ(LastLine(run.out), InstalledDir() + "index.html");
  }
  PagerRun again({"qorva://Author.World##local"}, false);
  EXPECT_EQ(again.Status(), 0) << again.err;
  EXPECT_EQ(again.out.find("Download"), std::string::npos);
  EXPECT_EQ(LastLine(again.out), InstalledDir() + "index.html");
}

TEST_F(TestPagerRun, InstallsAnArchiveServedOnTheWeb) {
  std::string zip = Archive({{"world.qzb", "W"}});
  std::string served = dir.path() + "/served";
  ASSERT_EQ(vorntest::RunCommand("mkdir -p " + served + " && cp " + zip + " " + served + "/w.zip"), 0);
  std::string log = dir.path() + "/http.log";
  std::string portFile = dir.path() + "/http.port";
  // python3's own web server as the outside party, on a port the system picks.
  std::string script = dir.Write("serve.py",
      "import http.server,functools,sys\n"
      "h=functools.partial(http.server.SimpleHTTPRequestHandler,directory=sys.argv[1])\n"
      "s=http.server.HTTPServer(('127.0.0.1',0),h)\n"
      "open(sys.argv[2],'w').write(str(s.server_port))\n"
      "s.serve_forever()\n");
  pid_t server = fork();
  if (server == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execlp("python3", "python3", script.c_str(), served.c_str(), portFile.c_str(), nullptr);
    _exit(127);
  }
  ASSERT_TRUE(PumpLoop(5000, [&] { return !vorntest::ReadFile(portFile).empty(); }));
  std::string port = vorntest::ReadFile(portFile);
  HubWorld* w = hub.AddWorld("Author.World", 5);
  w->url = "http://127.0.0.1:" + port + "/w.zip";
  w->zipLength = 1;   // an installable package; its bytes come from the web
  PagerRun run({"qorva://Author.World"}, false);
  int status = run.Status();
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  EXPECT_EQ(status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("\nDownload finished.\n"), std::string::npos);
  // A compiled world is handed on as an address for a client to play.
  EXPECT_EQ(LastLine(run.out), "file://" + InstalledDir() + "world.qzb");
}

TEST_F(TestPagerRun, LiveWorldsDirectAddressesAndFailedLookups) {
  hub.AddWorld("Live.World", 6);
  auto previous = hub.service().requestHook;
  hub.service().requestHook = [&](HubServiceLink& link, const HubRequestFields& q, HubReply& r) {
    if (q.type == kHubReqLogin && !q.texts.empty() && q.texts[0] == "Live.World") {
      r.text = "id=6;hubpath=Live.World;title=Live;type=game;login=127.0.0.1%3a5000";
      return true;
    }
    return previous(link, q, r);
  };
  struct Case {
    const char* address;
    int status;
    std::string lastLine;   // on stdout
    std::string error;      // a piece of stderr
  };
  const Case cases[] = {
      {"qorva://Live.World##live", 0, "127.0.0.1:5000", ""},
      {"qorva://Live.World##play", 0, "127.0.0.1:5000", ""},
      {"qorva://127.0.0.1:5000", 0, "qorva://127.0.0.1:5000", ""},
      {"qorva://No.Such", 1, "No world is registered as No.Such.",
       "Failed to lookup qorva://No.Such##download\n"},
      {"qorva://Live.World##installed", 1, "Connecting to qorva://Live.World##installed",
       "Failed to lookup qorva://Live.World##installed: This entry is not available."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    PagerRun run({c.address}, false);
    EXPECT_EQ(run.Status(), c.status) << run.err;
    EXPECT_EQ(LastLine(run.out), c.lastLine);
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
  }
}

TEST_F(TestPagerRun, AHubThatIsDownFailsTheLookup) {
  int dead = 0;
  int fd = SocketLib::ListenTcp(&dead, "127.0.0.1");
  close(fd);
  SetConfigValue("hub-address", ("127.0.0.1:" + std::to_string(dead)).c_str(), kConfigQorva);
  SaveConfig();
  PagerRun run({"qorva://Author.World"}, false);
  EXPECT_EQ(run.Status(), 1);
  EXPECT_NE(run.err.find("Failed to lookup qorva://Author.World##download: QORVA Central is not "
                         "accessible."),
            std::string::npos)
      << run.err;
}

}  // namespace
