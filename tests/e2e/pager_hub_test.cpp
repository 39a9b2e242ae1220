// Console pagers and the real vornhub: two users log in with testpager -login, each from a HOME
// of its own, and page each other through the hub; the end of console input ends a logged-in
// run as "/quit" does; a hub that takes the connection and never answers fails a lookup once
// the request's bound has passed; a peer's bytes reach the hub's log only as printable text; the
// hub's guard against guessed passwords holds back one local account without the others, and
// counts web login ids as it counts passwords; peers that only report their version do not keep
// a program out.
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "libvorn/net/clisock.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "tests/net/hubreqlink.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/telnetpeer.h"
#include "tests/testlib/testhub.h"
#include "tests/testlib/testlib.h"
#include "tests/testlib/wendrakeproc.h"

using namespace vorntest;

namespace {

constexpr const char* kPassword = "open sesame";

// One user's machine: a HOME whose qorva configuration names the hub, and the runs of testpager
// made in it (with their standard input a pipe the test types into).
class PagerUser {
public:
  explicit PagerUser(const std::string& hubAddress, const std::string& extraSettings = "") {
    home.Write(".qorva/cfg/qorva.txt", "hub-address " + hubAddress + "\n" + extraSettings);
  }
  std::unique_ptr<Server> Run(const std::vector<std::string>& args) {
    std::vector<std::string> all{"HOME=" + home.path(), "QORVA_SYSTEM=" + sys.path(), TestpagerPath()};
    all.insert(all.end(), args.begin(), args.end());
    return std::make_unique<Server>(home.path(), all, "/usr/bin/env", true);
  }
  std::string KeyFile() { return ReadFile(home.Sub(".qorva/key.txt")); }

  TempDir home, sys;
};

class PagerThroughVornhub : public ::testing::Test {
protected:
  void SetUp() override {
    // Typing to a run that ended already fails its expectation, not the whole test program.
    signal(SIGPIPE, SIG_IGN);
    std::string form = TestHub::PasswordForm(kPassword);
    dir.Write("hub.txt", "hub version=493;gap=0\n"
                         "account name=Alice;id=17;password=" + form + ";webid=Wq7Token\n"
                         "account name=Bob;id=18;password=" + form + "\n");
    hub = std::make_unique<HubProgram>(dir.path(), "hub.txt");
    ASSERT_GT(hub->port, 0) << hub->out << hub->err;
  }
  void TearDown() override {
    if (!hub) return;
    kill(hub->pid, SIGCONT);
    kill(hub->pid, SIGTERM);
    EXPECT_EQ(hub->Exit(), 0) << hub->err;
  }
  // How often text stands in the program's standard error (or output), reading what comes
  // within ms until it stands there want times.
  static int Count(Server& program, const std::string& text, int want, int ms = 8000, bool out = false) {
    const std::string& got = out ? program.out : program.err;
    auto count = [&] {
      int n = 0;
      for (size_t at = got.find(text); at != std::string::npos; at = got.find(text, at + 1)) ++n;
      return n;
    };
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // A text that never comes: each wait reads what arrives within its 100 ms.
    while (count() < want && std::chrono::steady_clock::now() < end)
      out ? program.WaitForOut("\x01", 100) : program.WaitFor("\x01", 100);
    return count();
  }
  int HubLines(const std::string& text, int want) { return Count(*hub, text, want); }
  // Logs the account in on an open run and waits until the hub has its pager on, for the
  // times-th time.
  void LogIn(Server& pager, const std::string& account, int userId, int times = 1) {
    ASSERT_TRUE(pager.Type(account + "\n" + kPassword + "\n"));
    ASSERT_EQ(Count(pager, "Failed to lookup", times, 10000), times) << pager.out << pager.err;
    ASSERT_EQ(HubLines("user " + std::to_string(userId) + " pager on", times), times)
        << hub->err << pager.out << pager.err;
  }

  TempDir dir;
  std::unique_ptr<HubProgram> hub;
};

TEST_F(PagerThroughVornhub, TwoLoggedInPagersPageEachOtherAlsoAfterALoginAgain) {
  PagerUser alice(hub->Address()), bob(hub->Address());
  auto a = alice.Run({"-login", "qorva://No.Such##info"});
  auto b = bob.Run({"-login", "qorva://No.Such##info"});
  LogIn(*a, "Alice", 17);
  LogIn(*b, "Bob", 18);

  ASSERT_TRUE(a->Type("/query Bob\nhello bob\n"));
  EXPECT_TRUE(b->WaitForOut("Alice: hello bob\n")) << b->out << hub->err;
  EXPECT_TRUE(a->WaitForOut("To Bob hello bob")) << a->out;
  ASSERT_TRUE(b->Type("/query Alice\nhi alice\n"));
  EXPECT_TRUE(a->WaitForOut("Bob: hi alice\n")) << a->out << hub->err;

  // Bob logs out and in again in the same run: his new pager port is what the hub pages.
  ASSERT_TRUE(b->Type("/logout\n"));
  ASSERT_EQ(HubLines("user 18 pager off", 1), 1) << hub->err;
  ASSERT_EQ(Count(*b, "Account: ", 2, 10000, true), 2) << b->out;
  LogIn(*b, "Bob", 18, 2);
  ASSERT_TRUE(a->Type("again bob\n"));
  EXPECT_TRUE(b->WaitForOut("Alice: again bob\n")) << b->out << hub->err;
  EXPECT_EQ(a->out.find("Not reachable"), std::string::npos) << a->out;

  ASSERT_TRUE(a->Type("/quit\n"));
  ASSERT_TRUE(b->Type("/quit\n"));
  EXPECT_EQ(a->Exit(), 0) << a->err;
  EXPECT_EQ(b->Exit(), 0) << b->err;
}

// The end of standard input after a login ends the run as "/quit" does: the logout, the key the
// roving login fetched removed again, status 0. Before a login it is a failed run.
TEST_F(PagerThroughVornhub, EndOfConsoleInputEndsTheRun) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    const char* shown;   // the output that shows the input was read
    int status;
  } cases[] = {
      {"logged in, an address given", {"-login", "qorva://No.Such##info"},
       std::string("Alice\n") + kPassword + "\n", "Connecting to ", 0},
      {"logged in, at the address prompt", {"-login"}, std::string("Alice\n") + kPassword + "\n", "URL: ", 0},
      {"logged in, a last line without its newline", {"-login", "qorva://No.Such##info"},
       std::string("Alice\n") + kPassword + "\n/query Bob", "Connecting to ", 0},
      {"at the password prompt", {"-login"}, "Alice\n", "Password: ", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PagerUser alice(hub->Address());
    auto run = alice.Run(c.args);
    ASSERT_TRUE(run->Type(c.input));
    ASSERT_TRUE(run->WaitForOut(c.shown, 10000)) << run->out << run->err;
    run->CloseInput();
    EXPECT_EQ(run->Exit(15000), c.status) << run->out << run->err;
    EXPECT_EQ(alice.KeyFile().find("Alice"), std::string::npos) << alice.KeyFile();
  }
}

// A hub that takes the connection and never speaks (stopped): the lookup fails once its bound
// has passed, with the answer for a hub that cannot be reached, and the run ends as failed.
TEST_F(PagerThroughVornhub, ALookupTheHubNeverAnswersFailsAfterItsBound) {
  PagerUser user(hub->Address(), "hub-request-seconds 2\n");
  ASSERT_EQ(kill(hub->pid, SIGSTOP), 0);
  auto start = std::chrono::steady_clock::now();
  auto run = user.Run({"qorva://No.Such##info"});
  EXPECT_EQ(run->Exit(15000), 1) << run->out << run->err;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 1.5);
  EXPECT_NE(run->err.find("Failed to lookup qorva://No.Such##info: QORVA Central is not accessible.\n"),
            std::string::npos)
      << run->err;
  EXPECT_NE(run->out.find("QORVA Central is not accessible.\n"), std::string::npos) << run->out;
}

// Lines of the line protocol are logged, but a peer's CR, ESC and other control bytes show as
// '?': no forged log line, nothing that steers a terminal.
TEST_F(PagerThroughVornhub, APeersLinesReachTheLogOnlyAsPrintableText) {
  TelnetPeer peer(hub->port);
  ASSERT_TRUE(peer.connected);
  // Two backspaces select the line protocol for the line that follows.
  peer.Send("\b\babc\rhub: user 18 logged in\r\n\b\b\x1b[2Jclear\x7f\r\n\b\b" + std::string("nul\0byte", 8) +
            "\r\n");
  ASSERT_EQ(HubLines("Read line:", 3), 3) << hub->err;
  EXPECT_NE(hub->err.find("Read line: abc?hub: user 18 logged in\n"), std::string::npos) << hub->err;
  EXPECT_NE(hub->err.find("Read line: ?[2Jclear?\n"), std::string::npos) << hub->err;
  EXPECT_NE(hub->err.find("Read line: nul?byte\n"), std::string::npos) << hub->err;
  EXPECT_EQ(hub->err.find('\r'), std::string::npos);
  EXPECT_EQ(hub->err.find('\x1b'), std::string::npos);
}

// Wrong passwords for Alice from this machine hold her logins back, not Bob's, who logs in from
// the same loopback address; Alice's right password is then refused too while the hold lasts.
TEST_F(PagerThroughVornhub, GuessedPasswordsHoldBackOneLocalAccountNotTheOthers) {
  PagerUser user(hub->Address());
  for (int i = 0; i < 5; ++i) {
    auto run = user.Run({"-login", "qorva://No.Such##info"});
    ASSERT_TRUE(run->Type("Alice\nnot the password\n"));
    EXPECT_EQ(run->Exit(10000), 1) << run->out << run->err;
    EXPECT_NE(run->err.find("Login failed"), std::string::npos) << run->err;
  }
  ASSERT_GE(HubLines("held for", 1), 1) << hub->err;
  struct Case {
    const char* account;
    int status;
  } cases[] = {{"Bob", 0}, {"Alice", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account);
    auto run = user.Run({"-login", "qorva://No.Such##info"});
    ASSERT_TRUE(run->Type(std::string(c.account) + "\n" + kPassword + "\n"));
    if (c.status == 0) {
      EXPECT_TRUE(run->WaitFor("Failed to lookup", 10000)) << run->out << run->err;
      EXPECT_TRUE(run->Type("/quit\n"));
    }
    EXPECT_EQ(run->Exit(10000), c.status) << run->out << run->err;
    EXPECT_EQ(run->err.find("Login failed") == std::string::npos, c.status == 0) << run->err;
  }
}

// A program's hub link that records the answers to its web login ids.
class WebLoginLink : public hubtest::EventLink {
public:
  void HandleWebIdLogin(int8_t result, const char* text, const char*, PwordCryptLevel) override {
    answers.push_back(std::to_string(result) + " " + (text ? text : ""));
  }
  std::vector<std::string> answers;
};

// Web login ids name an account without its password: guessed ones are counted and held back as
// guessed passwords are, and a held address gets no account even for the right id.
TEST_F(PagerThroughVornhub, GuessedWebLoginIdsAreHeldBackLikePasswords) {
  QorvaHome home;
  SetConfigValue("hub-address", hub->Address().c_str(), kConfigQorva);
  {
    WebLoginLink link;
    link.RequestWebIdLogin("Wq7Token");
    ASSERT_TRUE(PumpLoop(5000, [&] { return link.answers.size() == 1; })) << hub->err;
    EXPECT_EQ(link.answers[0], "1 Alice");
    for (int i = 0; i < 5; ++i) link.RequestWebIdLogin(("guess" + std::to_string(i)).c_str());
    link.RequestWebIdLogin("Wq7Token");
    ASSERT_TRUE(PumpLoop(5000, [&] { return link.answers.size() == 7; })) << hub->err;
    for (size_t i = 1; i < 7; ++i) EXPECT_EQ(link.answers[i], "0 Unknown web login.\n") << i;
    PumpLoop(200, [] { return false; });
  }
  EXPECT_EQ(HubLines("web login for no account from 127.0.0.1 refused", 1), 1) << hub->err;
  EXPECT_EQ(HubLines("held for", 1), 1) << hub->err;
  SocketLib::ResetForTests();
}

// A peer that answers the hub's handshake with a version report and then stays silent.
class VersionOnlyPeer : public ClientSocket {
public:
  void HandleMsg(NetMsg* m) override {
    if (m->type != kHubHello || reported) return;
    NetMsg report(kHubPasswordResult);
    report.PutLong(493);
    report.PutLong(9);
    reported = WriteMsg(&report);
  }
  void Event_NetDown() override { down = true; }
  bool reported = false, down = false;
};

// More such peers than the hub has slots: the newest program still gets its answer, each
// newcomer taking the slot of the oldest of them.
TEST_F(PagerThroughVornhub, PeersThatOnlyReportTheirVersionDoNotKeepAProgramOut) {
  // One after another, each reporting before the next comes (or closed to make room).
  std::vector<std::unique_ptr<VersionOnlyPeer>> peers;
  for (int i = 0; i < 520; ++i) {
    peers.push_back(std::make_unique<VersionOnlyPeer>());
    VersionOnlyPeer* p = peers.back().get();
    p->ConnectTo("127.0.0.1", std::to_string(hub->port).c_str());
    ASSERT_TRUE(PumpLoop(5000, [&] {
      hub->WaitFor("\x01", 0);
      return p->reported || p->down;
    })) << i;
  }
  PagerUser user(hub->Address());
  auto run = user.Run({"qorva://No.Such##info"});
  bool ended = false;
  PumpLoop(15000, [&] {
    hub->WaitFor("\x01", 1);
    ended = run->Exit(20) != -1;
    return ended;
  });
  ASSERT_TRUE(ended) << run->out << run->err;
  EXPECT_NE(run->out.find("No world is registered as No.Such."), std::string::npos) << run->out << run->err;
  for (auto& p : peers) p->Close();
  PumpLoop(200, [] { return false; });
  peers.clear();
  SocketLib::ResetForTests();
}

}  // namespace
