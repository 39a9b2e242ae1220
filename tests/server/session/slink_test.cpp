// The server-side link and the client table in one process: a library client on loopback runs
// the version handshake against the world port (refusals, a repeated message 1, the key advance
// proved by decoding), another world server's hello with 0, 1 and 3 trailing words, the idle
// check's probe and kick, the flood guard with a settable clock, a read error's sauth entry,
// and the table's slot reuse, generations and -once rule.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "libvorn/net/clisock.h"
#include "libvorn/net/protocol.h"
#include "libvorn/net/traffic.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/slink.h"
#include "libvorn/server/session/worldport.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/worldrsc.h"
#include "tests/server/session/serverhost.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/testlib.h"
#include "tests/testlib/worldhandshake.h"

using namespace vorntest;
using sessiontest::RecordingServer;

namespace {

using Peer = WorldHandshakeClient;

class SessionLink : public ::testing::Test {
protected:
  void SetUp() override {
    ResetLifecycle();
    ResetWorldPort();
    ClearStopRequest();
    ResetDosGuard();
    std::string world = sessiontest::CompiledWorld(dir);
    const char* options[] = {"-quiet"};
    ParseServerOptions(world.c_str(), "0", options, 1, 0, 1, nullptr);
    port = GetServerPort();
  }
  void TearDown() override {
    for (Peer* p : peers) {
      p->Destroy();
      p->Release();
    }
    ShutdownWorld();
    ResetWorldPort();
    ResetLifecycle();
    ClearStopRequest();
    DosGuardClock = savedClock;
  }
  Peer* Connect() {
    auto* p = new Peer;
    p->Retain();
    peers.push_back(p);
    uint16_t before = LiveClientCount();
    p->ConnectTo("127.0.0.1", std::to_string(port).c_str());
    PumpLoop(2000, [&] { return (p->up || p->down) && LiveClientCount() > before; });
    return p;
  }
  uint16_t LastIndex() {
    for (int i = ClientSlotCount() - 1; i >= 0; --i)
      if (GetLink((uint16_t)i)) return (uint16_t)i;
    return 0xFFFF;
  }

  QorvaHome home;
  TempDir dir;
  RecordingServer server;
  int port = 0;
  std::vector<Peer*> peers;
  time_t (*savedClock)() = DosGuardClock;
};

TEST_F(SessionLink, VersionHandshakeTable) {
  ASSERT_GT(port, 0);
  struct Case {
    uint32_t version, needed;
    int kick;   // -1: accepted
  } cases[] = {{490, 493, -1}, {493, 490, -1}, {489, 493, 5}, {490, 494, 4}};
  for (const Case& c : cases) {
    Peer* p = Connect();
    ASSERT_TRUE(p->up);
    p->SendHello(c.version, c.needed, 0xC0FFEE, 777);
    ASSERT_TRUE(PumpLoop(2000, [&] { return p->replies || p->kickReason != -1 || p->down; })) << c.version;
    EXPECT_EQ(p->kickReason, c.kick) << c.version << " " << c.needed;
    if (c.kick != -1) continue;
    EXPECT_EQ(p->serverVersion, 493u);
    EXPECT_EQ(p->lowestVersion, 490u);
    EXPECT_TRUE(p->wellFormed);
    Link* r = GetLink(LastIndex());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state, kClientVersionDone);
    EXPECT_EQ(r->qorvaVersion, c.version);
    // A second message 1 is ignored; the key advance shows in the kick the server can read.
    p->expectReply = false;
    NetMsg again(1);
    again.PutLong(c.version);
    again.PutLong(c.needed);
    again.PutLong(5);
    p->WriteMsg(&again);
    NetMsg leave(0);
    p->WriteMsg(&leave);
    ASSERT_TRUE(PumpLoop(2000, [&] { return p->kickReason != -1 || p->down; }));
    EXPECT_EQ(p->kickReason, 0);
    EXPECT_EQ(p->replies, 1);
  }
}

TEST_F(SessionLink, WorldServerHelloTakesTheNextToLastWord) {
  struct Case {
    std::vector<uint32_t> words;
    uint32_t source;
    uint32_t version;
    uint8_t verdict;
  } cases[] = {
      {{}, 0, 400, 0},
      {{0x1111}, 0, 400, 0},
      {{0x1111, 0x2222, 0x3333}, 0x2222, 400, 0},
      {{0x1111, 0x2222}, 0x1111, 275, 1},
  };
  for (const Case& c : cases) {
    Peer* p = Connect();
    p->expectReply = false;
    NetMsg hello(21);
    hello.PutLong(c.version);
    hello.PutLong(493);
    for (uint32_t w : c.words) hello.PutLong(w);
    p->WriteMsg(&hello);
    p->scrambleKey = c.source ^ kWorldHelloMask;
    ASSERT_TRUE(PumpLoop(2000, [&] { return !p->types.empty() || p->down; }));
    ASSERT_FALSE(p->types.empty()) << c.words.size();
    ASSERT_EQ(p->types[0], 21);
    const std::string& body = p->bodies[0];
    ASSERT_GE(body.size(), 21u);
    EXPECT_EQ((uint8_t)body[0], c.verdict);
    EXPECT_EQ(body.substr(1, 4), std::string("\xed\x01\0\0", 4));
    if (c.verdict) {
      EXPECT_TRUE(PumpLoop(2000, [&] { return p->down; }));
    }
  }
  // Each hello that passed is reported; the refused one's removal too.
  int passed = 0, removed = 0;
  for (auto& c : server.connections) passed += c.second == 33, removed += c.second == 32;
  EXPECT_EQ(passed, 3);
  EXPECT_EQ(removed, 1);
}

TEST_F(SessionLink, IdleCheckProbesThenKicks) {
  Peer* p = Connect();
  p->SendHello(493, 493, 1, 2);
  ASSERT_TRUE(PumpLoop(2000, [&] { return p->replies; }));
  p->types.clear();
  PortIdleCheck(0, nullptr);
  PumpLoop(100);
  EXPECT_TRUE(p->types.empty());
  PortIdleCheck(0, nullptr);
  ASSERT_TRUE(PumpLoop(2000, [&] { return !p->types.empty(); }));
  EXPECT_EQ(p->types[0], 143);
  PortIdleCheck(0, nullptr);
  ASSERT_TRUE(PumpLoop(2000, [&] { return p->kickReason != -1; }));
  EXPECT_EQ(p->kickReason, 8);
  EXPECT_EQ(LiveClientCount(), 0);
  // A telnet client lasts through 72 checks and goes at the 73rd.
  uint16_t t = NewClientRecord(0xFFFF);
  GetLink(t)->isTelnet = 1;
  NotePlayerKind(t);
  for (int i = 0; i < 72; ++i) PortIdleCheck(0, nullptr);
  EXPECT_TRUE(GetLink(t));
  PortIdleCheck(0, nullptr);
  EXPECT_FALSE(GetLink(t));
}

TEST_F(SessionLink, ClientTableReusesSlotsUnderNewGenerations) {
  uint16_t a = NewClientRecord(0xFFFF), b = NewClientRecord(0xFFFF), c = NewClientRecord(0xFFFF);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, a + 2);
  uint32_t old = ClientGeneration(b);
  RemoveClient(b);
  EXPECT_FALSE(GetLink(b));
  EXPECT_EQ(NewClientRecord(0xFFFF), b);
  EXPECT_NE(ClientGeneration(b), old);
  EXPECT_FALSE(GetLinkOfGeneration(b, old));
  EXPECT_TRUE(GetLinkOfGeneration(b, ClientGeneration(b)));
  EXPECT_EQ(server.counts.back(), 0);   // none of them is a player yet

  // Reset keeps the key text and version and continues the inactivity; the address goes.
  Link* r = GetLink(a);
  r->keyText = strdup("Alice");
  r->qorvaVersion = 493;
  SetClientAddress(a, "127.0.0.2");
  EXPECT_TRUE(LinkIdentityHash(r, false));
  ResetClientRecord(a);
  r = GetLink(a);
  EXPECT_STREQ(r->keyText, "Alice");
  EXPECT_EQ(r->qorvaVersion, 493u);
  EXPECT_EQ(r->address, 0xFFFFu);
  EXPECT_TRUE(LinkIdentityHash(r, false));

  // With -once the last removal after someone entered schedules the shutdown.
  Life().once = true;
  RemoveClient(a);
  RemoveClient(b);
  EXPECT_EQ(Life().shutdownTimer, -1);
  EnteredClientCount() = 1;
  RemoveClient(c);
  EXPECT_NE(Life().shutdownTimer, -1);
}

TEST_F(SessionLink, HeldValuesExpireAfterAboutAHundredSeconds) {
  uint16_t i = NewClientRecord(0xFFFF);
  uint32_t text = AddString("held");
  IncStringRef(text);
  IncStringRef(text);
  HoldValueForClient(i, MakeValue(text, kValText));
  HoldValueForClient(i, MakeValue(text, kValText));   // one node, one reference
  Link* r = GetLink(i);
  ASSERT_TRUE(r->heldValues);
  EXPECT_FALSE(r->heldValues->next);
  WorldCtx()->resources->tick = 0;   // a zero tick lag counts as 1 ms
  Life().ticksSinceStart = 100000;
  ExpireHeldValues(i);
  EXPECT_TRUE(r->heldValues);
  Life().ticksSinceStart = 200001;
  ExpireHeldValues(i);
  EXPECT_FALSE(r->heldValues);
}

TEST_F(SessionLink, FloodGuardLogsBansAndForgets) {
  static time_t now = 1000;
  DosGuardClock = [] { return now; };
  uint16_t i = NewClientRecord(0xFFFF);
  SetClientAddress(i, "127.0.0.2");
  for (int n = 1; n <= 19; ++n) EXPECT_FALSE(GuardDenialOfService(i));
  EXPECT_EQ(server.err.find("Possible denial"), std::string::npos);
  EXPECT_FALSE(GuardDenialOfService(i));
  EXPECT_NE(server.err.find("Possible denial of service attempt from 127.0.0.2\n"), std::string::npos);
  EXPECT_FALSE(GuardDenialOfService(i));
  EXPECT_EQ(server.err.find("Possible denial"), server.err.rfind("Possible denial"));
  for (int n = 22; n <= 99; ++n) EXPECT_FALSE(GuardDenialOfService(i));
  EXPECT_TRUE(GuardDenialOfService(i));
  EXPECT_NE(server.err.find("Banned IP address 127.0.0.2 for this session for denial of service attempt\n"),
            std::string::npos);
  EXPECT_STREQ(GetHostBanText("!7!$127.0.0.2"), "flags=1&pid=7");
  // Another address, the local one and attempts older than 10 seconds do not count.
  uint16_t j = NewClientRecord(0xFFFF);
  SetClientAddress(j, "127.0.0.3");
  EXPECT_FALSE(GuardDenialOfService(j));
  now += 11;
  EXPECT_FALSE(GuardDenialOfService(i));
  SetClientAddress(j, "127.0.0.1");
  for (int n = 0; n < 300; ++n) EXPECT_FALSE(GuardDenialOfService(j));
}

TEST_F(SessionLink, AReadErrorForgetsTheStoredServerAuthentication) {
  uint16_t i = NewClientRecord(0xFFFF);
  Link* r = GetLink(i);
  r->ckey = AddString("alice");
  IncStringRef(r->ckey);
  r->certWord = 0xAB;
  r->keyText = strdup("Alice");
  SetConfigValue("alice.ab", "pwd=x", kConfigSauth);
  ServerSideLink link(i);
  link.Event_DecodeFailed();
  EXPECT_FALSE(GetConfig("alice.ab", kConfigSauth, kConfigUser));
  EXPECT_NE(server.err.find("BUG: Network connection for Alice shutting down due to read error. (0,1)\n"),
            std::string::npos)
      << server.err;
}

// A client that takes its leave (191) gets the server's goodbye (191 with byte 1) and its
// record goes; nothing is reported as unexpected.
TEST_F(SessionLink, AClientsGoodbyeIsAnsweredAndItsRecordRemoved) {
  Peer* p = Connect();
  ASSERT_TRUE(p->up);
  p->SendHello(493, 493, 0xC0FFEE, 777);
  ASSERT_TRUE(PumpLoop(2000, [&] { return p->replies || p->down; }));
  uint16_t before = LiveClientCount();
  NetMsg bye(191);
  p->WriteMsg(&bye);
  ASSERT_TRUE(PumpLoop(2000, [&] { return LiveClientCount() < before && (p->types.back() == 191 || p->down); }));
  EXPECT_EQ(p->types.back(), 191);
  EXPECT_EQ(p->bodies.back(), std::string("\1", 1));
  EXPECT_EQ(server.err.find("BUG:"), std::string::npos) << server.err;
}

// A telnet client that leaves joins the finished connections, and a second one from the same
// address is merged into it; the host's network profile lists them, then every live link.
TEST_F(SessionLink, FinishedConnectionsAndTheNetworkProfile) {
  ClearFinishedConnections();
  for (int n = 0; n < 2; ++n) {
    ASSERT_TRUE(Connect()->up);
    uint16_t i = LastIndex();
    GetLink(i)->isTelnet = 1;
    NotePlayerKind(i);
    FillLinkInfo(i);
    RemoveClient(i);
  }
  ASSERT_EQ(FinishedConnections().size(), 1u);
  const TrafficRecord& t = FinishedConnections()[0];
  EXPECT_STREQ(t.extraText, "telnet");
  EXPECT_STREQ(t.addressText, "127.0.0.1");
  EXPECT_EQ(t.connections, 2u);
  EXPECT_GE(t.endTime, t.startTime);
  ASSERT_TRUE(Connect()->up);   // no kind: it will not be kept when it ends
  CollectNetworkProfile();
  EXPECT_EQ(server.network, (std::vector<std::pair<std::string, uint32_t>>{{"127.0.0.1", 2}, {"", 1}}));
  RemoveClient(LastIndex());
  EXPECT_EQ(FinishedConnections().size(), 1u);
  ClearFinishedConnections();
}

}  // namespace
