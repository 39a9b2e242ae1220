// The real server under crowds and misbehaving clients: a crowd of telnet players leaving at
// once, a world ended by its errors, a login ticket whose key is nothing before its bar.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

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

}  // namespace
