// The real server under crowds and misbehaving clients: a crowd of telnet players leaving at
// once, a world ended by its errors, a login ticket whose key is nothing before its bar, a
// player who never reads beside one who talks, oversized and bad frames before login, answers
// to requests sent to somebody else, the end of the descriptors, and the strings departed
// players leave.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "libvorn/net/netmsg.h"
#include "libvorn/net/protocol.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "tests/testlib/loginticket.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/telnetpeer.h"
#include "tests/testlib/testlib.h"
#include "tests/testlib/wendrakeproc.h"
#include "tests/testlib/worldhandshake.h"

using namespace vorntest;

namespace {

class Hostile : public ::testing::Test {
protected:
  void SetUp() override {
    // A crowd needs a descriptor for each of its players here.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  void TearDown() override { SocketLib::ResetForTests(); }

  // Compiles the world (with "hub-address none").
  void Compile(const std::string& source, const std::string& name = "world") {
    SetConfigValue("hub-address", "none", kConfigQorva);
    SaveConfig();
    dir.Write(name + ".qze", source);
    std::string out;
    ASSERT_EQ(0, RunCommand("cd '" + dir.path() + "' && '" + QzmakePath() + "' " + name + ".qze 2>&1", &out)) << out;
  }

  // A binary client from 127.0.0.1 that shook hands and sent the login of the ticket.
  WorldHandshakeClient* LogIn(int port, const Ticket& ticket = Ticket{}) {
    auto* peer = new WorldHandshakeClient;
    peer->Retain();
    peer->ownCertificate = "0189abcdef";
    peer->ConnectTo("127.0.0.1", std::to_string(port).c_str());
    if (!PumpLoop(3000, [&] { return peer->up || peer->down; }) || !peer->up) return peer;
    peer->SendHello(493, 493, 0x1234567u, 4321);
    PumpLoop(3000, [&] { return peer->replies > 0 || peer->down; });
    NetMsg login = LoginMessage(ticket);
    peer->WriteMsg(&login);
    return peer;
  }
  static void Drop(WorldHandshakeClient* peer) {
    peer->Destroy();
    peer->Release();
  }

  QorvaHome home;
  TempDir dir;
};

// How often the text holds the part.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
// The sanitizer's quarantine keeps freed memory resident: sizes are only compared without it.
constexpr bool kMemoryComparable = !kSanitized;

// A field of the server's /proc status ("VmRSS" in kB), 0 when it cannot be read.
long ProcStatus(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return atol(line.c_str() + field.size() + 1);
  return 0;
}

// The CPU time the process has used, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = text.rfind(')');
  if (at == std::string::npos) return 0;
  std::istringstream fields(text.substr(at + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> f; ++i) {
    if (i == 14) utime = atol(f.c_str());
    if (i == 15) {
      stime = atol(f.c_str());
      break;
    }
  }
  return utime + stime;
}

// The bytes of one frame before login: type and length, then the body.
std::string Frame(uint16_t type, const std::string& body) {
  std::string f;
  f += (char)(type >> 8), f += (char)type, f += (char)(body.size() >> 8), f += (char)body.size();
  return f + body;
}

// The telnet world of the crowds: every departure is told to the world; "who" counts the players.
std::string CrowdWorld(bool loopChecks) {
  return std::string(loopChecks ? "" : "world/loop_checks = 0\n") +
         "mob/Logout()\n"
         "\tworld << \"[key] leaves\"\n"
         "client/Command(T)\n"
         "\tif (T == \"who\")\n"
         "\t\tvar/n = 0\n"
         "\t\tfor (var/mob/M in world)\n"
         "\t\t\tif (M.client)\n"
         "\t\t\t\tn += 1\n"
         "\t\tusr << \"players [n].\"\n";
}

TEST_F(Hostile, ACrowdLeavingAtOnceIsHeardLeavingOneByOne) {
  constexpr int kCrowd = 2000;
  for (bool loopChecks : {true, false}) {
    SCOPED_TRACE(loopChecks ? "loop checks on" : "loop checks off");
    Compile(CrowdWorld(loopChecks));
    Server server(dir.path(), {"world.qzb", "0", "-nologdates"});
    int port = server.WaitForPort();
    ASSERT_GT(port, 0) << server.err;
    TelnetPeer watcher(port);
    watcher.Send("\r\n");
    ASSERT_TRUE(watcher.ReadUntil("\x1b[2J")) << watcher.got;

    // Four players from each loopback address (a telnet address is allowed five).
    std::vector<std::unique_ptr<TelnetPeer>> crowd;
    for (int i = 0; i < kCrowd; ++i) {
      std::string from = "127.1." + std::to_string(i / 4 / 250) + "." + std::to_string(i / 4 % 250 + 1);
      crowd.push_back(std::make_unique<TelnetPeer>(port, from.c_str()));
      ASSERT_TRUE(crowd.back()->connected) << i;
      crowd.back()->Send("\r\n");
      if (i % 100 == 0) server.WaitFor("\x01", 1);
    }
    std::string want = "players " + std::to_string(kCrowd + 1) + ".";
    bool all = false;
    for (int i = 0; i < 200 && !all; ++i) {
      all = watcher.Type("who", ".\r\n") && watcher.got.find(want) != std::string::npos;
      // What the server logs meanwhile is read, so that it never waits on its log.
      if (!all) server.WaitFor("\x01", 50);
    }
    ASSERT_TRUE(all) << watcher.got;

    // Every player of the crowd resets its connection at the same moment.
    watcher.got.clear();
    for (auto& p : crowd) {
      linger reset{1, 0};
      setsockopt(p->fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      p->Close();
    }
    for (int i = 0; i < 600 && Count(watcher.got, " leaves\r\n") < (size_t)kCrowd && !watcher.closed; ++i) {
      watcher.ReadUntil("\x01", 40);
      server.WaitFor("\x01", 10);
    }
    EXPECT_EQ(Count(watcher.got, " leaves\r\n"), (size_t)kCrowd) << server.err.substr(0, 2000);
    // Each one once: the last of the crowd is there.
    EXPECT_EQ(Count(watcher.got, "Telnet 3 @127.001.001.250 leaves\r\n"), 1u);
    EXPECT_TRUE(watcher.Type("who", "players 1.\r\n")) << watcher.got.substr(0, 500);
    EXPECT_EQ(server.err.find("BUG:"), std::string::npos) << server.err.substr(0, 2000);
    EXPECT_EQ(server.err.find("runtime error"), std::string::npos) << server.err.substr(0, 2000);
    kill(server.pid, SIGTERM);
    EXPECT_EQ(server.Exit(), 0) << server.err.substr(0, 2000);
  }
}

TEST_F(Hostile, AWorldEndedByItsCriticalErrorsExitsWithAFailure) {
  Compile(
      "proc/deep()\n"
      "\tdeep()\n"
      "world/New()\n"
      "\tfor (var/i = 1, i <= 10, i++)\n"
      "\t\tspawn(i)\n"
      "\t\t\tdeep()\n");
  Server server(dir.path(), {"world.qzb", "0", "-nologdates"});
  EXPECT_EQ(server.Exit(20000), 1) << server.err.substr(0, 2000);
  EXPECT_NE(server.err.find("Shutting down after encountering too many critical errors\n"), std::string::npos)
      << server.err.substr(0, 2000);
}

TEST_F(Hostile, AKeyNameThatIsNothingBeforeItsBarIsRefusedAsTheEmptyName) {
  Compile("mob/Login()\n\tworld.log << \"in as [key]\"\n");
  Server server(dir.path(), {"world.qzb", "0", "-nologdates"});
  int port = server.WaitForPort();
  ASSERT_GT(port, 0) << server.err;
  struct Case {
    const char* name;
    int reason;   // the kick reason, -1 for a login
  } cases[] = {{"|", 6}, {"|extra", 6}, {"Bob|extra", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ticket ticket;
    ticket.name = c.name;
    WorldHandshakeClient* peer = LogIn(port, ticket);
    PumpLoop(3000, [&] {
      return peer->down || peer->kickReason != -1 ||
             std::find(peer->types.begin(), peer->types.end(), 14) != peer->types.end();
    });
    if (c.reason >= 0) {
      EXPECT_EQ(peer->kickReason, c.reason);
    } else {
      NetMsg ready(183);
      peer->WriteMsg(&ready);
      EXPECT_TRUE(server.WaitFor("in as Bob\n")) << server.err;
    }
    Drop(peer);
  }
  EXPECT_EQ(server.err.find("in as \n"), std::string::npos) << server.err;
}

TEST_F(Hostile, APlayerWhoNeverReadsIsDroppedWhileTheOthersAreServed) {
  // A small bound for the test: 1 MB of unread output.
  SetConfigValue("client-output-limit", "1048576", kConfigQorva);
  // Each "talk" says twenty lines of 60,000 characters to the world.
  Compile(
      "client/Command(T)\n"
      "\tif (T == \"talk\")\n"
      "\t\tvar/part = \"\"\n"
      "\t\tfor (var/i = 1, i <= 100, i++)\n"
      "\t\t\tpart += \"abcdefghij\"\n"
      "\t\tvar/line = \"\"\n"
      "\t\tfor (var/j = 1, j <= 60, j++)\n"
      "\t\t\tline += part\n"
      "\t\tfor (var/k = 1, k <= 20, k++)\n"
      "\t\t\tworld << line\n"
      "\t\tusr << \"said.\"\n");
  Server server(dir.path(), {"world.qzb", "0", "-nologdates"});
  int port = server.WaitForPort();
  ASSERT_GT(port, 0) << server.err;
  TelnetPeer talker(port);
  talker.Send("\r\n");
  ASSERT_TRUE(talker.ReadUntil("\x1b[2J"));
  // The silent one takes little into its socket and reads nothing after its greeting.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons((uint16_t)port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  ASSERT_EQ(0, connect(fd, (sockaddr*)&to, sizeof to));
  ASSERT_EQ(2, write(fd, "\r\n", 2));
  ASSERT_TRUE(talker.Type("talk", "said.\r\n", 10000));
  long before = ProcStatus(server.pid, "VmRSS");
  // 60 talks: 72 MB to every player.
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(talker.Type("talk", "said.\r\n", 10000)) << i;
    server.WaitFor("\x01", 1);
  }
  long after = ProcStatus(server.pid, "VmRSS");
  EXPECT_TRUE(server.WaitFor("Dropped the connection of Telnet 1 @127.000.000.001: more than 1048576 bytes of its "
                             "output unread\n"))
      << server.err.substr(0, 2000);
  if (kMemoryComparable) {
    EXPECT_LT(after - before, 24 * 1024) << before << " kB before, " << after << " kB after";
  }
  close(fd);
  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.Exit(), 0);
}

TEST_F(Hostile, BeforeLoginFramesAndTheirSumAreBounded) {
  Compile("client/Command(T)\n\tusr << \"hi\"\n");
  Server server(dir.path(), {"world.qzb", "0", "-nologdates"});
  int port = server.WaitForPort();
  ASSERT_GT(port, 0) << server.err;
  long before = ProcStatus(server.pid, "VmRSS");

  // Eight strangers announce a frame of 60 MiB each (a long frame) and send 1 MB of it: each is
  // refused at its header and its connection closed.
  std::vector<std::unique_ptr<TelnetPeer>> strangers;
  std::string big(1 << 20, 'x');
  for (int i = 0; i < 8; ++i) {
    auto p = std::make_unique<TelnetPeer>(port);
    std::string announce;
    uint32_t length = 60u << 20;
    announce += (char)0, announce += (char)1;
    for (int b = 3; b >= 0; --b) announce += (char)(length >> (8 * b));
    p->Send(Frame(kMsgLongFrame, announce));
    p->Send(big);
    strangers.push_back(std::move(p));
  }
  for (auto& p : strangers) {
    p->ReadUntil("\x01", 3000);
    EXPECT_TRUE(p->closed);
  }
  if (kMemoryComparable) {
    EXPECT_LT(ProcStatus(server.pid, "VmRSS") - before, 16 * 1024);
  }
  strangers.clear();

  // 700 strangers announce frames the size a login may have and send half of each: what they
  // hold together stays within its bound, and those past it are closed.
  std::string half(30000, 'y');
  for (int i = 0; i < 700; ++i) {
    std::string from = "127.3." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    auto p = std::make_unique<TelnetPeer>(port, from.c_str());
    p->Send(Frame(1, "").substr(0, 2) + std::string("\xEA\x60", 2) + half);
    strangers.push_back(std::move(p));
    if (i % 50 == 0) server.WaitFor("\x01", 1);
  }
  size_t closed = 0;
  for (auto& p : strangers) {
    p->ReadUntil("\x01", 5);
    closed += p->closed;
  }
  for (int i = 0; i < 100 && closed < 100; ++i) {
    server.WaitFor("\x01", 10);
    closed = 0;
    for (auto& p : strangers) {
      p->ReadUntil("\x01", 1);
      closed += p->closed;
    }
  }
  // 32 MiB hold 559 frames of 60,000 bytes.
  EXPECT_GE(closed, 100u);
  EXPECT_LE(closed, 200u);
  server.WaitFor("\x01", 300);
  EXPECT_NE(server.err.find("Input of connections that have not logged in is at its bound"), std::string::npos)
      << server.err.substr(0, 3000);
  if (kMemoryComparable) {
    EXPECT_LT(ProcStatus(server.pid, "VmRSS") - before, 64 * 1024);
  }
  strangers.clear();

  // The room is back once they are gone: a player logs in.
  PumpLoop(300);
  WorldHandshakeClient* peer = LogIn(port);
  EXPECT_TRUE(PumpLoop(3000, [&] {
    return peer->down || std::find(peer->types.begin(), peer->types.end(), 14) != peer->types.end();
  }));
  EXPECT_FALSE(peer->down);
  Drop(peer);
}

TEST_F(Hostile, BadMessagesAreLoggedAFewTimesPerLinkAndOnlyBadOnesBeforeLoginEndTheLink) {
  Compile("mob/verb/wave()\n\tusr << \"You wave.\"\n");
  Server server(dir.path(), {"world.qzb", "0", "-nologdates"});
  int port = server.WaitForPort();
  ASSERT_GT(port, 0) << server.err;
  // 20,000 transfer messages before login, and one compressed batch of 15,000 (all a batch
  // before login may unpack to).
  std::string frames;
  for (int i = 0; i < 20000; ++i) frames += Frame(130, "");
  NetMsg batch(kMsgBatch);
  ASSERT_TRUE(batch.ZipBatch(frames.data(), 15000 * 4));
  uint8_t* head = nullptr;
  uint32_t size = batch.PrependHeader(head);
  ASSERT_GT(size, 0u);
  ASSERT_LT(size, 64000u);
  std::string zipped((const char*)head, size);
  for (const std::string* bytes : {&frames, &zipped}) {
    SCOPED_TRACE(bytes == &frames ? "frames" : "batch");
    size_t had = Count(server.err, "Unexpected transfer message 130 before login\n");
    TelnetPeer stranger(port);
    stranger.Send(*bytes);
    stranger.ReadUntil("\x01", 3000);
    EXPECT_TRUE(stranger.closed);
    server.WaitFor("\x01", 300);
    EXPECT_EQ(Count(server.err, "Unexpected transfer message 130 before login\n") - had, 3u);
  }

  // After login: 20,000 replies under keys nobody waits on are logged three times, counted, and
  // the player stays.
  WorldHandshakeClient* peer = LogIn(port);
  ASSERT_TRUE(PumpLoop(3000, [&] {
    return peer->down || std::find(peer->types.begin(), peer->types.end(), 14) != peer->types.end();
  }));
  for (uint32_t key = 0; key < 20000; ++key) {
    NetMsg reply(95);
    reply.PutShort(1);
    reply.PutLong(key);
    peer->WriteMsg(&reply);
    if (key % 500 == 0) PumpLoop(5);
  }
  PumpLoop(1000, [&] { return peer->down; });
  EXPECT_FALSE(peer->down);
  server.WaitFor("\x01", 300);
  EXPECT_EQ(Count(server.err, "to no request of this client\n"), 3u) << server.err.substr(0, 2000);
  EXPECT_EQ(server.err.find("Doubly premature"), std::string::npos);
  Drop(peer);
  EXPECT_TRUE(server.WaitFor("19997 more bad messages from Alice were not shown\n")) << server.err.substr(0, 2000);
}

TEST_F(Hostile, ARequestTakesItsAnswerOnlyFromThePeerItWasSentTo) {
  // A world that waits on a page answer and on an export nobody answers.
  int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &any.sin_addr);
  ASSERT_EQ(0, bind(silent, (sockaddr*)&any, sizeof any));
  ASSERT_EQ(0, listen(silent, 4));
  socklen_t len = sizeof any;
  getsockname(silent, (sockaddr*)&any, &len);
  std::string exportTo = "127.0.0.1:" + std::to_string(ntohs(any.sin_port));
  Compile("client/Topic(T)\n"
          "\tif (T == \"page\")\n"
          "\t\tvar/r = SendPage(\"come\", \"Bob\", \"\")\n"
          "\t\tworld.log << \"page gave [r]\"\n"
          "\telse if (T == \"export\")\n"
          "\t\tvar/e = world.Export(\"" + exportTo + "\", null)\n"
          "\t\tworld.log << \"export gave [e]\"\n");
  Server server(dir.path(), {"world.qzb", "0", "-nologdates"});
  int port = server.WaitForPort();
  ASSERT_GT(port, 0) << server.err;
  auto enter = [&](const char* name) {
    Ticket t;
    t.name = name;
    WorldHandshakeClient* p = LogIn(port, t);
    EXPECT_TRUE(PumpLoop(3000, [&] {
      return p->down || std::find(p->types.begin(), p->types.end(), 14) != p->types.end();
    }));
    NetMsg ready(183);
    p->WriteMsg(&ready);
    EXPECT_TRUE(PumpLoop(3000, [&] {
      return p->down || std::find(p->types.begin(), p->types.end(), 56) != p->types.end();
    }));
    return p;
  };
  WorldHandshakeClient* alice = enter("Alice");
  WorldHandshakeClient* bob = enter("Bob");
  auto verb = [&](WorldHandshakeClient* p, const std::string& text) {
    NetMsg m(129);
    m.PutString(text.c_str());
    p->WriteMsg(&m);
  };
  auto answer = [&](WorldHandshakeClient* p, uint32_t key) {
    NetMsg m(95);
    m.PutShort(1);
    m.PutLong(key);
    p->WriteMsg(&m);
  };
  verb(alice, "page");
  verb(alice, "export");
  ASSERT_TRUE(PumpLoop(3000, [&] {
    return std::find(alice->types.begin(), alice->types.end(), 95) != alice->types.end();
  })) << server.err;
  uint32_t key = 0, cur = 0;
  NetMsg request(95);
  for (size_t i = 0; i < alice->types.size(); ++i)
    if (alice->types[i] == 95) request.PutBytes(alice->bodies[i].data(), (uint32_t)alice->bodies[i].size());
  request.GetLong(key, cur);
  // Another player answers under the page's own key and under the small keys; nothing resumes.
  answer(bob, key);
  for (uint32_t k = 0; k < 64; ++k) answer(bob, k);
  PumpLoop(500);
  server.WaitFor("\x01", 100);
  EXPECT_EQ(server.err.find("page gave"), std::string::npos) << server.err;
  EXPECT_EQ(server.err.find("export gave"), std::string::npos) << server.err;
  // The asked player's answer is taken.
  answer(alice, key);
  EXPECT_TRUE(server.WaitFor("page gave 1\n")) << server.err;
  EXPECT_EQ(server.err.find("export gave"), std::string::npos) << server.err;
  // The export did go out and waits.
  EXPECT_EQ(server.err.find("runtime error"), std::string::npos) << server.err;
  Drop(alice);
  Drop(bob);
  close(silent);
}

TEST_F(Hostile, OutOfDescriptorsTheServerIdlesAndTakesPlayersAgainOnceSomeLeave) {
  Compile("client/Command(T)\n\tusr << \"hi\"\n");
  // Soft limit below the hard one: the server raises it.
  {
    Server server(dir.path(), {"-c", "ulimit -S -n 64 && exec \"$0\" \"$@\"", WendrakePath(), "world.qzb", "0",
                               "-nologdates"},
                  "/bin/sh");
    ASSERT_GT(server.WaitForPort(), 0) << server.err;
    rlimit mine{};
    getrlimit(RLIMIT_NOFILE, &mine);
    std::ifstream limits("/proc/" + std::to_string(server.pid) + "/limits");
    std::string line, want = std::to_string(mine.rlim_max);
    bool raised = false;
    while (std::getline(limits, line))
      if (line.rfind("Max open files", 0) == 0) raised = line.find(want + " ") != std::string::npos &&
                                                           line.find(" 64 ") == std::string::npos;
    EXPECT_TRUE(raised);
  }
  // A hard limit of 64: 80 idle connections exhaust it.
  Server server(dir.path(), {"-c", "ulimit -n 64 && exec \"$0\" \"$@\"", WendrakePath(), "world.qzb", "0",
                             "-nologdates"},
                "/bin/sh");
  int port = server.WaitForPort();
  ASSERT_GT(port, 0) << server.err;
  std::vector<std::unique_ptr<TelnetPeer>> idle;
  for (int i = 0; i < 80; ++i) idle.push_back(std::make_unique<TelnetPeer>(port));
  server.WaitFor("\x01", 300);
  long start = CpuTicks(server.pid);
  server.WaitFor("\x01", 1000);
  long used = CpuTicks(server.pid) - start;
  // Well under half a core over the second.
  EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 3) << used;
  // Once some leave, the waiting connections and a new player get in. (Not under the sanitizers:
  // the undefined-behaviour checker probes an object's type information through a pipe, and
  // with no descriptor left it reports a bad type where there is none and ends the server.)
  if (kSanitized) GTEST_SKIP() << "the sanitizer's type check needs a free descriptor";
  idle.resize(30);
  TelnetPeer player(port);
  player.Send("\r\n");
  EXPECT_TRUE(player.ReadUntil("\x1b[2J", 5000)) << player.got << "\n" << server.err;
  EXPECT_TRUE(player.Type("look", "hi\r\n"));
}

TEST_F(Hostile, DepartedPlayersLeaveNoStringsOfTheirAddressesBehind) {
  Compile("mob/Logout()\n\tdel src\nclient/Command(T)\n\tusr << \"hi\"\n");
  Server server(dir.path(), {"world.qzb", "0", "-nologdates"});
  int port = server.WaitForPort();
  ASSERT_GT(port, 0) << server.err;
  // Players from n addresses come and go; the server's diagnostics count its strings.
  int next = 0;
  auto strings = [&](int n) {
    std::vector<std::unique_ptr<TelnetPeer>> crowd;
    for (int i = 0; i < n; ++i, ++next) {
      std::string from = "127.4." + std::to_string(next / 250) + "." + std::to_string(next % 250 + 1);
      crowd.push_back(std::make_unique<TelnetPeer>(port, from.c_str()));
      crowd.back()->Send("\r\n");
    }
    for (auto& p : crowd) EXPECT_TRUE(p->ReadUntil("\x1b[2J"));
    crowd.clear();
    server.WaitFor("\x01", 500);
    size_t from = server.err.size(), ends = Count(server.err, "End of diagnostics.");
    kill(server.pid, SIGUSR2);
    for (int i = 0; i < 100 && Count(server.err, "End of diagnostics.") == ends; ++i) server.WaitFor("\x01", 20);
    size_t at = server.err.find("\tstr: ", from);
    size_t open = at == std::string::npos ? at : server.err.find('(', at);
    return open == std::string::npos ? -1L : atol(server.err.c_str() + open + 1);
  };
  long first = strings(10);
  long later = strings(300);
  ASSERT_GT(first, 0);
  ASSERT_GT(later, 0);
  EXPECT_LT(later - first, 10) << first << " strings, then " << later;
}

}  // namespace
