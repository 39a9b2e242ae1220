// A player's binary client against the real programs: the handshake, the login message with its
// ticket, the client's own certificate, the start sequence the server sends, a verb sent by its
// proc id that prints, refused commands that stay silent, the inventory after a pick-up, a
// screen object, direction commands, and a client from another address that nobody can vouch for.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "libvorn/builder/value.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/server/session/verbcommands.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "tests/net/hubreqlink.h"
#include "tests/testlib/loginticket.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/qzbdump.h"
#include "tests/testlib/testhub.h"
#include "tests/testlib/testlib.h"
#include "tests/testlib/wendrakeproc.h"
#include "tests/testlib/worldhandshake.h"

using namespace vorntest;

namespace {

// A player's program against a compiled world: the world is built by the real qzmake, its procs
// found by path; the helpers log in, enter the world and read what arrives.
class PlayerTest : public ::testing::Test {
protected:
  void TearDown() override { SocketLib::ResetForTests(); }

  // Compiles the world with "hub-address none"; the proc ids by path.
  void Compile(const std::string& source) {
    SetConfigValue("hub-address", "none", kConfigQorva);
    SaveConfig();
    dir.Write("world.qze", source);
    std::string out;
    ASSERT_EQ(0, RunCommand("cd '" + dir.path() + "' && '" + QzmakePath() + "' world.qze 2>&1", &out)) << out;
    DecodedWorld world;
    std::string error;
    ASSERT_TRUE(DecodeWorldFile(dir.Sub("world.qzb"), &world, &error)) << error;
    for (size_t i = 0; i < world.procs.size(); ++i) {
      const ProcRecord& p = world.procs[i];
      if (p.path < world.strings.size()) procs[world.strings[p.path]] = (int)i;
    }
  }
  int Proc(const std::string& path) const {
    auto at = procs.find(path);
    return at == procs.end() ? -1 : at->second;
  }

  // Connects from the address, shakes hands and logs in (Alice unless another ticket is given);
  // the peer answers the certificate request. A receive buffer size other than 0 is set on the
  // player's socket before it connects.
  WorldHandshakeClient* LogIn(int port, const char* from = "127.0.0.1", const Ticket& ticket = Ticket{},
                              int receiveBuffer = 0) {
    auto* peer = new WorldHandshakeClient;
    peer->Retain();
    peer->ownCertificate = "0189abcdef";
    if (!strcmp(from, "127.0.0.1") && !receiveBuffer) {
      peer->ConnectTo("127.0.0.1", std::to_string(port).c_str());
      if (!PumpLoop(3000, [&] { return peer->up || peer->down; }) || !peer->up) return peer;
    } else {
      // Another loopback address or a small buffer: connected here and handed to the link.
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (receiveBuffer) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
      sockaddr_in local{}, to{};
      local.sin_family = to.sin_family = AF_INET;
      inet_pton(AF_INET, from, &local.sin_addr);
      inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
      to.sin_port = htons((uint16_t)port);
      if (bind(fd, (sockaddr*)&local, sizeof local) != 0 || connect(fd, (sockaddr*)&to, sizeof to) != 0) {
        close(fd);
        return peer;
      }
      fcntl(fd, F_SETFL, O_NONBLOCK);
      peer->Attach(fd, "127.0.0.1");
      peer->up = true;
    }
    peer->SendHello(493, 493, 0x1234567u, 4321);
    PumpLoop(3000, [&] { return peer->replies > 0 || peer->down; });
    NetMsg login = LoginMessage(ticket);
    peer->WriteMsg(&login);
    return peer;
  }
  // Logs in and enters the world: the resources are there (183), the mob arrived (9, 56). The
  // mob's id, or 0xFFFF.
  uint32_t EnterWorld(WorldHandshakeClient* peer) {
    if (!PumpLoop(3000, [&] { return Has(peer, 14) || peer->down; })) return 0xFFFF;
    NetMsg ready(183);
    peer->WriteMsg(&ready);
    if (!PumpLoop(3000, [&] { return Has(peer, 56) || peer->down; })) return 0xFFFF;
    uint32_t mob = 0xFFFF;
    for (size_t i = 0; i < peer->types.size(); ++i)
      if (peer->types[i] == 9 && peer->bodies[i].size() >= 4) memcpy(&mob, peer->bodies[i].data(), 4);
    return mob;
  }
  // Logs in on the server's port and enters the world: the player, *mob its mob's id (0xFFFF when
  // that failed).
  WorldHandshakeClient* EnterOn(Server& server, uint32_t* mob) {
    *mob = 0xFFFF;
    int port = server.WaitForPort();
    EXPECT_GT(port, 0) << server.err;
    WorldHandshakeClient* peer = LogIn(port > 0 ? port : 1);
    if (port > 0) *mob = EnterWorld(peer);
    return peer;
  }
  // Waits for the client's lines to hold text.
  static bool WaitForLines(WorldHandshakeClient* peer, const std::string& text, int ms = 3000) {
    return PumpLoop(ms, [&] { return Lines(peer).find(text) != std::string::npos || peer->down; }) &&
           Lines(peer).find(text) != std::string::npos;
  }
  static bool Has(WorldHandshakeClient* peer, uint16_t type) {
    return std::find(peer->types.begin(), peer->types.end(), type) != peer->types.end();
  }
  // The texts of the 39 messages received so far, one after the other.
  static std::string Lines(WorldHandshakeClient* peer) {
    std::string all;
    for (size_t i = 0; i < peer->types.size(); ++i)
      if (peer->types[i] == 39) all += peer->bodies[i].c_str();
    return all;
  }
  // Sends a verb command (message 2, kind 2) for the proc id with the thing as its source.
  static void SendVerb(WorldHandshakeClient* peer, int proc, uint8_t kind, uint32_t source) {
    NetMsg m(2);
    m.PutShort(2);
    m.PutShort((uint16_t)proc);
    m.PutByte(kind);
    m.PutLong(source);
    m.PutByte(0);
    peer->WriteMsg(&m);
  }
  static void Drop(WorldHandshakeClient* peer) {
    peer->Destroy();
    peer->Release();
  }

  QorvaHome home;
  TempDir dir;
  std::map<std::string, int> procs;
};

class BinaryClient : public PlayerTest {
protected:
  void SetUp() override {
    Compile(
        "mob/verb/wave()\n"
        "\tusr << \"You wave.\"\n"
        "mob/proc/secret()\n"
        "\tusr << \"secret\"\n"
        "mob/verb/take()\n"
        "\tnew /obj/flower(usr)\n"
        "\tusr << \"You take a flower.\"\n"
        "obj/flower\n"
        "obj/verb/wave()\n"
        "\tusr << \"The obj waves.\"\n"
        "mob/verb/badge()\n"
        "\tvar/obj/O = new\n"
        "\tO.screen_loc = \"1,1\"\n"
        "\tusr.client.screen += O\n"
        "client/North()\n"
        "\tusr << \"north\"\n"
        "client/Center()\n"
        "\tusr << \"center\"\n"
        "client/New()\n"
        "\tsrc << \"welcome [key]\"\n"
        "\t. = ..()\n"
        "mob/verb/add(A as num, B as num|null)\n"
        "\tusr << \"add [A] [B]\"\n"
        "mob/verb/mul(A as num, B as num)\n"
        "\tusr << \"mul [A] [B]\"\n"
        "mob/verb/ask()\n"
        "\tvar/T = input(usr, \"Your name?\") as text\n"
        "\tusr << \"got [T]\"\n"
        "client/MouseEntered(O)\n"
        "\tsrc << \"enter [O]\"\n"
        "client/MouseExited(O)\n"
        "\tsrc << \"exit [O]\"\n"
        "client/MouseUp(O)\n"
        "\tsrc << \"up [O]\"\n"
        "client/Topic(href, href_list, hsrc, rest)\n"
        "\tif (length(href_list) == 2)\n"   // not the login's own topic
        "\t\tsrc << \"topic [length(href_list)] [hsrc] [rest]\"\n"
        // Far more than the socket buffers hold (34,000 random characters that do not compress,
        // 300 times), a new view size (62), and a tick later one more line.
        "mob/verb/flood()\n"
        "\tvar/big = \"\"\n"
        "\tfor (var/i = 1, i <= 170, i++)\n"
        "\t\tvar/part = \"\"\n"
        "\t\tfor (var/j = 1, j <= 200, j++)\n"
        "\t\t\tpart += ascii2text(rand(33, 126))\n"
        "\t\tbig += part\n"
        "\tfor (var/k = 1, k <= 300, k++)\n"
        "\t\tusr << big\n"
        "\tusr.client.view = 3\n"
        "\tspawn(2)\n"
        "\t\tusr << \"after\"\n"
        "\t\tworld.log << \"after queued\"\n");
    mobWave = Proc("/mob/verb/wave");
    secret = Proc("/mob/proc/secret");
    objWave = Proc("/obj/verb/wave");
    take = Proc("/mob/verb/take");
    badge = Proc("/mob/verb/badge");
    add = Proc("/mob/verb/add");
    mul = Proc("/mob/verb/mul");
    ask = Proc("/mob/verb/ask");
    flood = Proc("/mob/verb/flood");
  }

  int mobWave = -1, secret = -1, objWave = -1, take = -1, badge = -1, add = -1, mul = -1, ask = -1, flood = -1;
};

TEST_F(BinaryClient, LogsInGetsTheStartSequenceAndRunsAVerb) {
  ASSERT_GE(mobWave, 0);
  ASSERT_GE(secret, 0);
  ASSERT_GE(objWave, 0);
  Server server(dir.path(), {"world.qzb", "0"});
  int port = server.WaitForPort();
  ASSERT_GT(port, 0) << server.err;
  WorldHandshakeClient* peer = LogIn(port);
  ASSERT_TRUE(peer->up);

  // From 127.0.0.1 without a hub: the server asks for the client's own certificate, acknowledges
  // it, then sends the settings and the resource list; the world's setup waits for the client.
  ASSERT_TRUE(PumpLoop(3000, [&] { return Has(peer, 14) || peer->down; })) << server.err;
  ASSERT_GE(peer->types.size(), 5u);
  std::vector<uint16_t> first(peer->types.begin(), peer->types.begin() + 5);
  EXPECT_EQ(first, (std::vector<uint16_t>{1, 28, 54, 59, 14}));
  EXPECT_EQ(peer->bodies[1], std::string("\1", 1));
  PumpLoop(300, [&] { return peer->down; });
  EXPECT_FALSE(Has(peer, 55) || Has(peer, 114));

  // The client has its resources: the world's setup, its info, then New's words and the mob.
  NetMsg ready(183);
  peer->WriteMsg(&ready);
  ASSERT_TRUE(PumpLoop(3000, [&] { return Has(peer, 56) || peer->down; })) << server.err;
  std::vector<uint16_t> order;
  for (size_t i = 0; i < peer->types.size(); ++i)
    if (peer->types[i] == 55 || peer->types[i] == 200 || peer->types[i] == 62 || peer->types[i] == 114 ||
        peer->types[i] == 9 || peer->types[i] == 56)
      order.push_back(peer->types[i]);
  // The first player from another address makes the port known reachable: every client hears the
  // changed status (114 with empty fields) before the setup.
  EXPECT_EQ(order, (std::vector<uint16_t>{114, 55, 200, 62, 114, 9, 56}));
  EXPECT_EQ(Lines(peer), "welcome Alice\n");
  uint32_t mob = 0xFFFF;
  for (size_t i = 0; i < peer->types.size(); ++i)
    if (peer->types[i] == 9 && peer->bodies[i].size() >= 4) memcpy(&mob, peer->bodies[i].data(), 4);
  ASSERT_NE(mob, 0xFFFFu);

  // The mob's verb prints through 39; a plain proc, another type's verb of the same name, a
  // source that is no thing and a forged reference of another kind to the mob stay silent; the
  // link stays up.
  SendVerb(peer, secret, kRefMob, mob);
  SendVerb(peer, objWave, kRefMob, mob);
  SendVerb(peer, mobWave, kRefObj, 12345);
  SendVerb(peer, mobWave, kRefOther, (uint32_t)kValMob << 24 | mob);
  SendVerb(peer, mobWave, kRefMob, mob);
  ASSERT_TRUE(PumpLoop(3000, [&] { return Lines(peer).find("You wave.") != std::string::npos || peer->down; }));
  EXPECT_EQ(Lines(peer), "welcome Alice\nYou wave.\n");
  // The update period: any value is clamped, the client stays.
  NetMsg period(23);
  period.PutShort(0);
  peer->WriteMsg(&period);
  SendVerb(peer, mobWave, kRefMob, mob);
  ASSERT_TRUE(PumpLoop(3000, [&] { return Lines(peer) == "welcome Alice\nYou wave.\nYou wave.\n" || peer->down; }));
  EXPECT_FALSE(peer->down);
  EXPECT_FALSE(peer->decodeFailed);

  // Something new in the mob's contents reaches the client's inventory (message 10).
  size_t before = peer->types.size();
  SendVerb(peer, take, kRefMob, mob);
  ASSERT_TRUE(PumpLoop(3000, [&] {
    return std::find(peer->types.begin() + (long)before, peer->types.end(), 10) != peer->types.end() || peer->down;
  })) << server.err;
  EXPECT_NE(Lines(peer).find("You take a flower.\n"), std::string::npos);

  // A screen object the world adds arrives in the screen list (message 118).
  before = peer->types.size();
  SendVerb(peer, badge, kRefMob, mob);
  EXPECT_TRUE(PumpLoop(3000, [&] {
    return std::find(peer->types.begin() + (long)before, peer->types.end(), 118) != peer->types.end() || peer->down;
  })) << server.err;

  // Direction commands (kind 0) call the client's direction procs; one that names no direction
  // calls Center.
  for (uint16_t dir : {1, 3}) {
    NetMsg m(2);
    m.PutShort(0);
    m.PutShort(dir);
    m.PutByte(0);
    m.PutLong(0xFFFF);
    m.PutByte(0);
    peer->WriteMsg(&m);
  }
  EXPECT_TRUE(PumpLoop(3000, [&] { return Lines(peer).find("north\ncenter\n") != std::string::npos || peer->down; }))
      << Lines(peer);

  peer->Destroy();
  peer->Release();
  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.Exit(), 0) << server.err;
  EXPECT_EQ(server.err.find("BUG:"), std::string::npos) << server.err;
}

// Without a hub nobody can vouch for a key from another address: the login fails certification.
TEST_F(BinaryClient, AnotherAddressWithoutAHubFailsCertification) {
  Server server(dir.path(), {"world.qzb", "0"});
  int port = server.WaitForPort();
  ASSERT_GT(port, 0) << server.err;
  WorldHandshakeClient* peer = LogIn(port, "127.0.0.2");
  ASSERT_TRUE(peer->up);
  ASSERT_TRUE(PumpLoop(3000, [&] { return peer->kickReason != -1 || peer->down; })) << server.err;
  EXPECT_EQ(peer->kickReason, 9);
  EXPECT_FALSE(Has(peer, 28));
  EXPECT_FALSE(Has(peer, 14));
  EXPECT_TRUE(server.WaitFor("QORVA Error: failed to certify Alice\n")) << server.err;
  peer->Destroy();
  peer->Release();
  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.Exit(), 0) << server.err;
}

// A verb's second descriptor without its argument is checked as null against its types; the
// mouse procs and the topic of a link with a reference, as the client sends them.
TEST_F(BinaryClient, DescriptorsMouseCommandsAndTopicsFromTheClient) {
  ASSERT_GE(add, 0);
  ASSERT_GE(mul, 0);
  Server server(dir.path(), {"world.qzb", "0"});
  int port = server.WaitForPort();
  ASSERT_GT(port, 0) << server.err;
  WorldHandshakeClient* peer = LogIn(port);
  ASSERT_TRUE(peer->up);
  uint32_t mob = EnterWorld(peer);
  ASSERT_NE(mob, 0xFFFFu) << server.err;

  // One number for two descriptors: "num|null" runs with null, "num" does not.
  for (int proc : {mul, add}) {
    NetMsg m(2);
    m.PutShort(2);
    m.PutShort((uint16_t)proc);
    m.PutByte(kRefMob);
    m.PutLong(mob);
    m.PutByte(1);
    m.PutByte(1);   // a number argument
    float three = 3;
    uint32_t bits;
    memcpy(&bits, &three, 4);
    m.PutLong(bits);
    peer->WriteMsg(&m);
  }
  ASSERT_TRUE(WaitForLines(peer, "add 3 \n")) << Lines(peer);
  EXPECT_EQ(Lines(peer).find("mul"), std::string::npos);

  // MouseEntered twice over the mob without MouseExited, then over nothing: one MouseExited for
  // the mob; MouseUp over nothing still runs.
  auto mouse = [&](uint16_t kind, uint8_t refKind, uint32_t id) {
    NetMsg m(2);
    m.PutShort(kind);
    m.PutShort(0);
    m.PutByte(refKind);
    m.PutLong(id);
    m.PutByte(0);
    peer->WriteMsg(&m);
  };
  mouse(8, kRefMob, mob);
  mouse(8, kRefMob, mob);
  mouse(8, kRefNull, 0xFFFF);
  mouse(5, kRefNull, 0xFFFF);
  ASSERT_TRUE(WaitForLines(peer, "up \n")) << Lines(peer);
  std::string lines = Lines(peer);
  std::string mouseLines = lines.substr(lines.find("enter"));
  EXPECT_EQ(mouseLines, "enter Alice\nenter Alice\nexit Alice\nup \n");

  // A link whose text starts with a reference: href, its parameters, the thing and the rest;
  // a reference to nothing leaves the whole text as parameters.
  auto topic = [&](uint32_t tag) {
    char text[64];
    snprintf(text, sizeof text, "?[0x%x]look&x=1", (unsigned)tag);
    NetMsg m(129);
    m.PutString(text);
    peer->WriteMsg(&m);
  };
  topic((uint32_t)kValMob << 24 | mob);
  topic((uint32_t)kValMob << 24 | (mob + 50));
  ASSERT_TRUE(WaitForLines(peer, "topic 2  \n")) << Lines(peer);
  EXPECT_NE(Lines(peer).find("topic 2 Alice look&x=1\ntopic 2  \n"), std::string::npos) << Lines(peer);
  EXPECT_FALSE(peer->down);

  peer->Destroy();
  peer->Release();
  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.Exit(), 0) << server.err;
  EXPECT_EQ(server.err.find("BUG:"), std::string::npos) << server.err;
}

// A question of the world goes to its player (98 with the wait's key): another client's answer
// under that key is ignored, the player's own answer lets the proc go on.
TEST_F(BinaryClient, OnlyThePlayerAskedAnswersItsQuestion) {
  ASSERT_GE(ask, 0);
  Server server(dir.path(), {"world.qzb", "0"});
  int port = server.WaitForPort();
  ASSERT_GT(port, 0) << server.err;
  WorldHandshakeClient* alice = LogIn(port);
  uint32_t mob = EnterWorld(alice);
  ASSERT_NE(mob, 0xFFFFu) << server.err;
  Ticket bob;
  bob.name = "Bob";
  bob.clientId = 77;
  WorldHandshakeClient* other = LogIn(port, "127.0.0.1", bob);
  ASSERT_NE(EnterWorld(other), 0xFFFFu) << server.err;

  SendVerb(alice, ask, kRefMob, mob);
  ASSERT_TRUE(PumpLoop(3000, [&] { return Has(alice, 98) || alice->down; })) << server.err;
  std::string prompt;
  for (size_t i = 0; i < alice->types.size(); ++i)
    if (alice->types[i] == 98) prompt = alice->bodies[i];
  // title, default, message, u32 types, kind, range, then the key.
  ASSERT_GE(prompt.size(), 4u);
  uint32_t key;
  memcpy(&key, prompt.data() + prompt.size() - 4, 4);
  auto answer = [&](WorldHandshakeClient* who, const char* text) {
    NetMsg m(98);
    m.PutByte(2);
    m.PutString(text);
    m.PutLong(key);
    who->WriteMsg(&m);
  };
  answer(other, "Mallory");
  answer(alice, "Alice");
  ASSERT_TRUE(WaitForLines(alice, "got ")) << Lines(alice);
  EXPECT_NE(Lines(alice).find("got Alice\n"), std::string::npos) << Lines(alice);
  EXPECT_EQ(Lines(alice).find("Mallory"), std::string::npos);
  EXPECT_FALSE(other->down);

  for (WorldHandshakeClient* p : {alice, other}) {
    p->Destroy();
    p->Release();
  }
  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.Exit(), 0) << server.err;
}

// A host ban written to the settings by someone else while the player is in the world: the
// server notices the changed file and refuses the player with 10.
TEST_F(BinaryClient, AHostBanWrittenWhileAPlayerIsInKicksItWith10) {
  SetConfigValue("accept-unverified-keys", "all", kConfigWendrake);
  SaveConfig();
  Server server(dir.path(), {"world.qzb", "0"});
  int port = server.WaitForPort();
  ASSERT_GT(port, 0) << server.err;
  WorldHandshakeClient* peer = LogIn(port, "127.0.0.2");
  ASSERT_TRUE(peer->up);
  ASSERT_TRUE(PumpLoop(3000, [&] { return Has(peer, 14) || peer->down; })) << server.err;
  NetMsg ready(183);
  peer->WriteMsg(&ready);
  ASSERT_TRUE(PumpLoop(3000, [&] { return Has(peer, 56) || peer->down; })) << server.err;
  EXPECT_EQ(peer->kickReason, -1);

  SetConfigValue("alice", "message=Go+away", kConfigHostban);
  SaveConfig();
  ASSERT_TRUE(PumpLoop(4000, [&] { return peer->kickReason != -1 || peer->down; })) << server.err;
  EXPECT_EQ(peer->kickReason, 10);
  std::string refusal;
  for (size_t i = 0; i < peer->types.size(); ++i)
    if (peer->types[i] == 182) refusal = peer->bodies[i].c_str();
  EXPECT_EQ(refusal, "Banned by host:\nGo away\n");
  peer->Destroy();
  peer->Release();
  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.Exit(), 0) << server.err;
}

// A player that stops reading: while its link holds unsent output the update pass leaves it
// alone, so the end-of-view notice (205) of a new view size waits until the link has drained:
// it comes after the line the world wrote a tick after the view changed.
TEST_F(BinaryClient, APlayerThatStopsReadingGetsNo205UntilItsLinkDrains) {
  ASSERT_GE(flood, 0);
  Server server(dir.path(), {"world.qzb", "0"});
  int port = server.WaitForPort();
  ASSERT_GT(port, 0) << server.err;
  WorldHandshakeClient* peer = LogIn(port, "127.0.0.1", Ticket{}, 16384);
  ASSERT_TRUE(peer->up);
  uint32_t mob = EnterWorld(peer);
  ASSERT_NE(mob, 0xFFFFu) << server.err;
  ASSERT_TRUE(PumpLoop(3000, [&] { return Has(peer, 205) || peer->down; })) << server.err;
  size_t before = peer->types.size();

  // Nothing is read while the world writes, changes the view and writes again.
  SendVerb(peer, flood, kRefMob, mob);
  ASSERT_TRUE(server.WaitFor("after queued", 30000)) << server.err;
  auto lastIsAfter = [&] {
    for (size_t i = peer->types.size(); i-- > before;)
      if (peer->types[i] == 39) return peer->bodies[i] == std::string("after\n", 7);
    return false;
  };
  ASSERT_TRUE(PumpLoop(30000, [&] { return lastIsAfter() || peer->down; })) << server.err;
  auto find = [&](uint16_t type, size_t from) {
    for (size_t i = from; i < peer->types.size(); ++i)
      if (peer->types[i] == type) return i;
    return (size_t)-1;
  };
  size_t texts = 0;
  for (size_t i = before; i < peer->types.size(); ++i) texts += peer->types[i] == 39;
  EXPECT_EQ(texts, 301u);
  size_t view = find(62, before);
  ASSERT_NE(view, (size_t)-1);
  size_t after = find(39, view);
  ASSERT_NE(after, (size_t)-1);
  EXPECT_EQ(peer->bodies[after], std::string("after\n", 7));
  // The notice follows once the link is clear, not before the later line.
  ASSERT_TRUE(PumpLoop(3000, [&] { return find(205, view) != (size_t)-1 || peer->down; })) << server.err;
  EXPECT_GT(find(205, view), after);
  EXPECT_FALSE(peer->down);
  EXPECT_FALSE(peer->decodeFailed);

  Drop(peer);
  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.Exit(), 0) << server.err;
}

// A world with a map: the player's mob stands on (2,2), one rock beside it and one two cells
// away. A turf verb with "set src = usr.loc" (range -1) takes only the mob's own turf; an obj
// verb with "set src in usr.loc" (range 127) takes only what stands on that turf.
class MapWorldClient : public PlayerTest {
protected:
  void SetUp() override {
    Compile(
        "world\n"
        "\tmaxx = 5\n"
        "\tmaxy = 5\n"
        "world/New()\n"
        "\t..()\n"
        "\tnew /obj/rock(locate(2, 2, 1))\n"
        "\tnew /obj/rock(locate(4, 2, 1))\n"
        "turf/verb/stomp()\n"
        "\tset src = usr.loc\n"
        "\tusr << \"stomp [x],[y]\"\n"
        "obj/rock/verb/grab()\n"
        "\tset src in usr.loc\n"
        "\tusr << \"grab [x]\"\n"
        "mob/Login()\n"
        "\t..()\n"
        "\tloc = locate(2, 2, 1)\n"
        "mob/verb/rocks()\n"
        "\tfor (var/obj/rock/R in world)\n"
        "\t\tusr << \"rock \\ref[R] [R.x]\"\n");
    stomp = Proc("/turf/verb/stomp");
    grab = Proc("/obj/rock/verb/grab");
    rocks = Proc("/mob/verb/rocks");
  }

  int stomp = -1, grab = -1, rocks = -1;
};

TEST_F(MapWorldClient, UsrLocWithRangeMinus1TakesTheOwnTurfAndRange127WhatStandsOnIt) {
  ASSERT_GE(stomp, 0);
  ASSERT_GE(grab, 0);
  ASSERT_GE(rocks, 0);
  Server server(dir.path(), {"world.qzb", "0"});
  uint32_t mob;
  WorldHandshakeClient* peer = EnterOn(server, &mob);
  ASSERT_NE(mob, 0xFFFFu) << server.err;

  // The rocks' ids by their x.
  SendVerb(peer, rocks, kRefMob, mob);
  ASSERT_TRUE(WaitForLines(peer, "rock ")) << server.err;
  ASSERT_TRUE(PumpLoop(3000, [&] {
    std::string l = Lines(peer);
    return (l.find(" 2\n") != std::string::npos && l.find(" 4\n") != std::string::npos) || peer->down;
  })) << Lines(peer);
  uint32_t near = 0xFFFF, far = 0xFFFF;
  std::string lines = Lines(peer);
  for (size_t at = lines.find("rock [0x"); at != std::string::npos; at = lines.find("rock [0x", at + 1)) {
    uint32_t ref = (uint32_t)strtoul(lines.c_str() + at + 8, nullptr, 16);
    int x = atoi(lines.c_str() + lines.find("] ", at) + 2);
    (x == 2 ? near : far) = ref & 0xFFFFFF;
  }
  ASSERT_NE(near, 0xFFFFu) << lines;
  ASSERT_NE(far, 0xFFFFu) << lines;

  // Turfs by x and y, counted from 0: (2,1) is the cell east of the mob's, (1,1) its own.
  SendVerb(peer, stomp, kRefTurfXY, 2 | 1u << 16);
  SendVerb(peer, grab, kRefObj, far);
  SendVerb(peer, stomp, kRefTurfXY, 1 | 1u << 16);
  SendVerb(peer, grab, kRefObj, near);
  ASSERT_TRUE(WaitForLines(peer, "grab ")) << Lines(peer) << server.err;
  lines = Lines(peer);
  EXPECT_NE(lines.find("stomp 2,2\ngrab 2\n"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("stomp 3"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("grab 4"), std::string::npos) << lines;
  EXPECT_FALSE(peer->down);

  Drop(peer);
  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.Exit(), 0) << server.err;
  EXPECT_EQ(server.err.find("BUG:"), std::string::npos) << server.err;
}

// World code changes a player's settings while it plays: control_freak reaches the client at once
// (226 with the new value), and a map made narrower reaches it as a new view geometry (62 with
// the new maxx and maxy first).
class ChangingSettingsClient : public PlayerTest {
protected:
  void SetUp() override {
    Compile(
        "world\n"
        "\tmaxx = 5\n"
        "\tmaxy = 4\n"
        "mob/verb/freak()\n"
        "\tusr.client.control_freak = 5\n"
        "\tusr.client.control_freak = 5\n"
        "\tusr << \"freak [usr.client.control_freak]\"\n"
        "mob/verb/shrink()\n"
        "\tworld.maxx = 3\n"
        "\tusr << \"shrunk [world.maxx]\"\n");
    freak = Proc("/mob/verb/freak");
    shrink = Proc("/mob/verb/shrink");
  }
  // The bodies of the messages of the type received from index from on.
  static std::vector<std::string> BodiesOf(WorldHandshakeClient* peer, uint16_t type, size_t from) {
    std::vector<std::string> out;
    for (size_t i = from; i < peer->types.size(); ++i)
      if (peer->types[i] == type) out.push_back(peer->bodies[i]);
    return out;
  }

  int freak = -1, shrink = -1;
};

TEST_F(ChangingSettingsClient, ControlFreakAndANewMapSizeReachThePlayerAtOnce) {
  ASSERT_GE(freak, 0);
  ASSERT_GE(shrink, 0);
  Server server(dir.path(), {"world.qzb", "0"});
  uint32_t mob;
  WorldHandshakeClient* peer = EnterOn(server, &mob);
  ASSERT_NE(mob, 0xFFFFu) << server.err;

  size_t before = peer->types.size();
  SendVerb(peer, freak, kRefMob, mob);
  ASSERT_TRUE(WaitForLines(peer, "freak 5\n")) << server.err;
  // One 226 for the one change, and no settings message for it.
  EXPECT_EQ(BodiesOf(peer, 226, before), (std::vector<std::string>{std::string("\5\0", 2)}));
  EXPECT_TRUE(BodiesOf(peer, 59, before).empty());

  before = peer->types.size();
  SendVerb(peer, shrink, kRefMob, mob);
  ASSERT_TRUE(WaitForLines(peer, "shrunk 3\n")) << server.err;
  std::vector<std::string> geometry = BodiesOf(peer, 62, before);
  ASSERT_EQ(geometry.size(), 1u);
  ASSERT_GE(geometry[0].size(), 4u);
  EXPECT_EQ(geometry[0].substr(0, 4), std::string("\3\0\4\0", 4));

  Drop(peer);
  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.Exit(), 0) << server.err;
  EXPECT_EQ(server.err.find("BUG:"), std::string::npos) << server.err;
}

// The hub road through the real programs: vornhub knows the accounts Host and Alice; the pager
// tool is logged in as Host, and the world server, started beside it, takes over that login
// through the pager's local port. Alice's program gets a certificate from the hub; from
// 127.0.0.2 the server asks her for its number (28 with byte 0), has the hub confirm it and
// acknowledges it with an empty 54; later messages still decode under the advanced key.
class HubVouchedClient : public PlayerTest {
protected:
  void SetUp() override {
    Compile(
        "client/New()\n"
        "\tsrc << \"welcome [key]\"\n"
        "\t. = ..()\n");
    std::string form = TestHub::PasswordForm(kPassword);
    dir.Write("accounts.txt", "hub version=493;gap=0\n"
                              "account name=Host;id=5;password=" + form + "\n"
                              "account name=Alice;id=17;password=" + form + "\n");
    hub = std::make_unique<HubProgram>(dir.path(), "accounts.txt");
    ASSERT_GT(hub->port, 0) << hub->out << hub->err;
    SetConfigValue("hub-address", hub->Address().c_str(), kConfigQorva);
    SaveConfig();
  }
  void TearDown() override {
    if (hub) {
      kill(hub->pid, SIGTERM);
      EXPECT_EQ(hub->Exit(), 0) << hub->err;
    }
    PlayerTest::TearDown();
  }
  // The certificate number the hub issues Alice's program (client id, text), or 0.
  uint32_t IssueAlice(uint32_t clientId, const std::string& text) {
    auto* link = new hubtest::EventLink;
    link->Retain();
    link->SetLogin(17, TestHub::PasswordKey(kPassword), 1, "Alice", nullptr, kPwordMd5, nullptr);
    struct Answer {
      bool done = false;
      int8_t result = 0;
      std::string text;
    } answer;
    link->SendRequest28(clientId, text.c_str(), [](int8_t result, const char* t, void* data) {
      auto* a = static_cast<Answer*>(data);
      a->done = true;
      a->result = result;
      a->text = t ? t : "";
    }, &answer);
    PumpLoop(5000, [&] { return answer.done; });
    link->Destroy();
    link->Release();
    return answer.result > 0 ? (uint32_t)strtoul(answer.text.c_str(), nullptr, 16) : 0;
  }

  static constexpr const char* kPassword = "open sesame";
  std::unique_ptr<HubProgram> hub;
};

TEST_F(HubVouchedClient, APlayerFromAnotherAddressLogsInOnTheHubsWord) {
  Server pager(dir.path(), {"-login", "qorva://No.Such##info"}, TestpagerPath(), true);
  ASSERT_TRUE(pager.Type(std::string("Host\n") + kPassword + "\n"));
  ASSERT_TRUE(pager.WaitFor("Failed to lookup", 10000)) << pager.out << pager.err;
  ASSERT_NE(ReadFile(home.home.path() + "/.qorva/cfg/pager.txt").find("proxy "), std::string::npos);

  Server server(dir.path(), {"world.qzb", "0"});
  int port = server.WaitForPort();
  ASSERT_GT(port, 0) << server.err;
  ASSERT_TRUE(server.WaitFor("Logged in as Host.\n")) << server.err;

  const std::string text = "03aabbccdd0011223344556677";
  Ticket alice;
  uint32_t number = IssueAlice(alice.clientId, text);
  ASSERT_NE(number, 0u);
  WorldHandshakeClient* peer = LogIn(port, "127.0.0.2", alice);
  ASSERT_TRUE(peer->up);
  peer->hubCertificate = number;
  peer->ownCertificate = text;
  ASSERT_TRUE(PumpLoop(5000, [&] { return Has(peer, 14) || peer->down; })) << server.err;
  auto at = [&](uint16_t type) {
    return (size_t)(std::find(peer->types.begin(), peer->types.end(), type) - peer->types.begin());
  };
  ASSERT_TRUE(Has(peer, 28));
  EXPECT_EQ(peer->bodies[at(28)], std::string("\0", 1));
  ASSERT_TRUE(Has(peer, 54));
  EXPECT_TRUE(peer->bodies[at(54)].empty());
  EXPECT_LT(at(54), at(59));
  NetMsg ready(183);
  peer->WriteMsg(&ready);
  EXPECT_TRUE(WaitForLines(peer, "welcome Alice\n")) << Lines(peer) << server.err;
  EXPECT_FALSE(peer->decodeFailed);
  EXPECT_EQ(peer->kickReason, -1);

  // A number the hub issued for another client id is refused.
  Ticket mallory;
  mallory.clientId = 0x5555;
  WorldHandshakeClient* other = LogIn(port, "127.0.0.3", mallory);
  other->hubCertificate = number;
  other->ownCertificate = text;
  ASSERT_TRUE(PumpLoop(5000, [&] { return other->kickReason != -1 || other->down; })) << server.err;
  EXPECT_EQ(other->kickReason, 9);
  EXPECT_FALSE(Has(other, 14));

  Drop(peer);
  Drop(other);
  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.Exit(), 0) << server.err;
  EXPECT_TRUE(pager.Type("/quit\n"));
  EXPECT_EQ(pager.Exit(), 0) << pager.err;
}

}  // namespace
