// The telnet road through the real programs: qzmake builds a world whose client/Command hands
// "say ..." to a mob proc, Wendrake serves it on 127.0.0.1, and raw telnet connections (from
// 127.0.0.1 and, bound to it, 127.0.0.3) press enter, type commands and read what the world says.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/testlib.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/telnetpeer.h"
#include "tests/testlib/wendrakeproc.h"
#include "tests/testlib/worldhandshake.h"
#include "libvorn/net/sockloop.h"

using namespace vorntest;

namespace {

class WendrakeTelnet : public ::testing::Test {
protected:
  void SetUp() override {
    SetConfigValue("hub-address", "none", kConfigQorva);
    SaveConfig();
    dir.Write("world.qze",
              "client/Command(T)\n"
              "\tif (copytext(T, 1, 5) == \"say \")\n"
              "\t\tusr.say(copytext(T, 5))\n"
              "\telse\n"
              "\t\tusr << \"You typed: [T]\"\n"
              "mob/proc/say(T)\n"
              "\tworld << \"[usr] says: [T]\"\n"
              "client/New()\n"
              "\tsrc << \"welcome [key]\"\n"
              "\t. = ..()\n"
              "world/Topic(T)\n"
              "\t. = \"topic [T]\"\n");
    RunCommand("cd '" + dir.path() + "' && HOME='" + home.home.path() + "' '" + QzmakePath() +
               "' world.qze >/dev/null 2>&1");
  }

  QorvaHome home;
  TempDir dir;
};

TEST_F(WendrakeTelnet, APlayerTypesAndTheWorldAnswers) {
  Server server(dir.path(), {"world.qzb", "0"});
  ASSERT_TRUE(server.WaitFor("World opened on network port ")) << server.err;
  ASSERT_TRUE(server.WaitFor("\n", 2000));
  int port = server.Port();
  ASSERT_GT(port, 0);

  TelnetPeer first(port);
  ASSERT_TRUE(first.connected);
  first.Send("\r\n");
  ASSERT_TRUE(first.ReadUntil("\xff\xfd\x1f\x1b[2J")) << first.got;
  EXPECT_EQ(first.got.substr(0, 7), "\xff\xfd\x1f\x1b[2J");
  first.Send("say hello\r\n");
  EXPECT_TRUE(first.ReadUntil("Telnet @127.000.000.001 says: hello\r\n")) << first.got << server.err;

  // The enter and the first command in one segment: the command arrives whole.
  TelnetPeer second(port);
  second.Send("\r\nlook\r\n");
  EXPECT_TRUE(second.ReadUntil("You typed: look\r\n")) << second.got;
  // Both players hear what one says.
  second.Send("say hi all\r\n");
  EXPECT_TRUE(second.ReadUntil("Telnet 1 @127.000.000.001 says: hi all\r\n")) << second.got;
  EXPECT_TRUE(first.ReadUntil("Telnet 1 @127.000.000.001 says: hi all\r\n")) << first.got;

  // Five telnet players from one address; the sixth is shut.
  std::vector<std::unique_ptr<TelnetPeer>> others;
  for (int n = 0; n < 5; ++n) {
    others.push_back(std::make_unique<TelnetPeer>(port, "127.0.0.3"));
    others.back()->Send("\r\n");
    ASSERT_TRUE(others.back()->ReadUntil("\x1b[2J")) << n;
  }
  TelnetPeer sixth(port, "127.0.0.3");
  sixth.Send("\r\n");
  sixth.ReadUntil("never", 3000);
  EXPECT_TRUE(sixth.closed);
  EXPECT_EQ(sixth.got.find("\x1b[2J"), std::string::npos);
  // One of the five leaving makes room for another from the address (once the server has seen
  // it go).
  others[0].reset();
  bool admitted = false;
  for (int attempt = 0; attempt < 20 && !admitted; ++attempt) {
    TelnetPeer next(port, "127.0.0.3");
    next.Send("\r\n");
    admitted = next.ReadUntil("\x1b[2J", 1000);
  }
  EXPECT_TRUE(admitted);

  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.Exit(), 0) << server.err;
  EXPECT_EQ(server.err.find("BUG:"), std::string::npos) << server.err;
}

// A topic query from another program before any handshake: the world's Topic answers; "Del"
// from anyone but the master (with its token) shuts nothing down. A forged start report (46)
// from a peer that started nothing is ignored.
TEST_F(WendrakeTelnet, TopicQueriesAreAnsweredAndDelNeedsTheMaster) {
  Server server(dir.path(), {"world.qzb", "0"});
  ASSERT_TRUE(server.WaitFor("World opened on network port ")) << server.err;
  ASSERT_TRUE(server.WaitFor("\n", 2000));
  int port = server.Port();
  for (const char* query : {"Del", "?status", "Del"}) {
    auto* peer = new WorldHandshakeClient;
    peer->Retain();
    peer->expectReply = false;
    peer->ConnectTo("127.0.0.1", std::to_string(port).c_str());
    PumpLoop(2000, [&] { return peer->up || peer->down; });
    ASSERT_TRUE(peer->up);
    if (!strcmp(query, "?status")) {
      NetMsg forged(46);
      forged.PutString("x.qzb");
      forged.PutLong(4000);
      forged.PutLong(1);
      peer->WriteMsg(&forged);
      PumpLoop(2000, [&] { return peer->down; });
      peer->Destroy();
      peer->Release();
      peer = new WorldHandshakeClient;
      peer->Retain();
      peer->expectReply = false;
      peer->ConnectTo("127.0.0.1", std::to_string(port).c_str());
      PumpLoop(2000, [&] { return peer->up || peer->down; });
    }
    NetMsg ask(131);
    ask.PutByte(0);
    ask.PutLong(0);
    ask.PutString(query);
    peer->WriteMsg(&ask);
    ASSERT_TRUE(PumpLoop(3000, [&] { return !peer->types.empty() || peer->down; })) << query;
    ASSERT_FALSE(peer->types.empty()) << query << server.err;
    EXPECT_EQ(peer->types[0], 131);
    std::string want = std::string("\6topic ") + (query[0] == '?' ? query + 1 : query) + std::string("\0", 1);
    EXPECT_EQ(peer->bodies[0], want);
    peer->Destroy();
    peer->Release();
  }
  // Still serving: a telnet player gets in.
  TelnetPeer player(port);
  player.Send("\r\n");
  EXPECT_TRUE(player.ReadUntil("\x1b[2J"));
  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.Exit(), 0);
  EXPECT_EQ(server.err.find("Caught SIGTERM"), server.err.rfind("Caught SIGTERM"));
  SocketLib::ResetForTests();
}

}  // namespace
