// Client messages at the server: what each login state accepts, the dispatch table of a player
// in the world (every listed type handled, others reported once and kicked each time), the
// inline handlers with replies (22, 143, 16 at three world versions), the text builders of the
// shared message, its serial and the per-recipient step, and the reboot notice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/dispatch.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/output.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/worldport.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/typequeries.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/utils/soundparams.h"
#include "tests/server/session/serverhost.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/testlib.h"
#include "tests/testlib/worldhandshake.h"

using namespace vorntest;
using sessiontest::RecordingServer;

namespace {

using Peer = WorldHandshakeClient;

class Dispatch : public ::testing::Test {
protected:
  void SetUp() override {
    ResetLifecycle();
    ResetWorldPort();
    ClearStopRequest();
    dir.Write("world.qze", "mob/verb/hit(mob/M as mob, n as num)\n\tset src in view()\n");
    RunCommand("cd '" + dir.path() + "' && '" + std::string(VORN_BINARY_DIR) +
               "/qzmake/qzmake' world.qze >/dev/null 2>&1");
    const char* options[] = {"-quiet"};
    ParseServerOptions(dir.Sub("world.qzb").c_str(), "0", options, 1, 0, 1, nullptr);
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
  }
  // A record without a connection, in the world.
  uint16_t Player() {
    uint16_t i = NewClientRecord(0xFFFF);
    GetLink(i)->state = kClientInWorld;
    GetLink(i)->qorvaVersion = 493;
    SetClientAddress(i, "127.0.0.2");   // not local: a reboot request is refused
    return i;
  }
  // A connected binary client after the handshake, put in the world; its record's index.
  uint16_t Connected(Peer** out) {
    auto* p = new Peer;
    p->Retain();
    peers.push_back(p);
    uint16_t before = LiveClientCount();
    p->ConnectTo("127.0.0.1", std::to_string(port).c_str());
    PumpLoop(2000, [&] { return p->up && LiveClientCount() > before; });
    p->SendHello(493, 493, 0xBEEF, 9);
    PumpLoop(2000, [&] { return p->replies > 0; });
    p->expectReply = false;
    uint16_t index = 0xFFFF;
    for (uint16_t i = 0; i < ClientSlotCount(); ++i)
      if (GetLink(i) && GetLink(i)->linkSlot != 0xFFFF) index = i;
    GetLink(index)->state = kClientInWorld;
    p->types.clear();
    p->bodies.clear();
    *out = p;
    return index;
  }
  // The next message the peer reads of the type.
  bool Await(Peer* p, uint16_t type, std::string* body) {
    bool got = PumpLoop(2000, [&] {
      for (uint16_t t : p->types) if (t == type) return true;
      return false;
    });
    for (size_t i = 0; got && i < p->types.size(); ++i)
      if (p->types[i] == type) {
        *body = p->bodies[i];
        p->types.erase(p->types.begin() + (long)i);
        p->bodies.erase(p->bodies.begin() + (long)i);
        return true;
      }
    return false;
  }
  size_t Count(const std::string& text) {
    size_t n = 0;
    for (size_t at = server.err.find(text); at != std::string::npos; at = server.err.find(text, at + 1)) ++n;
    return n;
  }

  QorvaHome home;
  TempDir dir;
  RecordingServer server;
  int port = 0;
  std::vector<Peer*> peers;
};

TEST_F(Dispatch, EveryListedTypeReachesAHandlerAndOthersAreKicked) {
  const uint16_t listed[] = {2,  3,  4,  5,   11,  12,  13,  16,  22,  23,  25,  29,  35,  42,
                             45, 57, 58, 60,  61,  63,  95,  98,  99,  100, 103, 105, 106, 107,
                             115, 119, 120, 124, 129, 133, 143, 144, 146, 155, 169, 181, 183, 30};
  EXPECT_EQ(sizeof listed / sizeof listed[0], 42u);
  for (uint16_t type : listed) {
    uint16_t i = Player();
    NetMsg m(type);
    DispatchClientMessage(&m, i);
    // A typed argument's list index 0 names no list (kick 0); a world setup without a key
    // ends with New finding no mob (kick 0); a resource request naming no resource is a bad
    // request (kick 2). Everything else keeps the client.
    bool kicks = type == 57 || type == 60 || type == 63 || type == 183;
    EXPECT_EQ(GetLink(i) != nullptr, !kicks) << type;
    EXPECT_EQ(server.err.find("Unexpected message"), std::string::npos) << type;
    RemoveClient(i);
  }
  // Not in the table: one report per client, a kick every time.
  for (uint16_t type : {184, 7, 1000}) {
    uint16_t i = Player();
    NetMsg m(type);
    m.PutByte(1);
    DispatchClientMessage(&m, i);
    EXPECT_FALSE(GetLink(i)) << type;
  }
  EXPECT_EQ(Count("BUG: Unexpected message 184,1\n"), 1u) << server.err;
  EXPECT_EQ(Count("Unexpected message"), 3u);
  // 184 straight after login with an empty body: the exact line of the report.
  uint16_t i = Player();
  NetMsg m(184);
  DispatchClientMessage(&m, i);
  EXPECT_EQ(Count("BUG: Unexpected message 184,0\n"), 1u);
}

TEST_F(Dispatch, LoginStatesDecideWhatIsAccepted) {
  struct Row {
    uint16_t state;
    uint32_t version;
    uint16_t type;
    bool kept;
  } rows[] = {
      {kClientVersionDone, 493, 2, false},   // only the login before login
      {kClientNew, 493, 2, true},            // a known version: ignored
      {kClientNew, 0, 2, false},             // nothing known: removed
      {kClientRebooting, 493, 2, true},
      {kClientCertWait, 493, 184, true},     // other states ignore everything
  };
  for (const Row& row : rows) {
    uint16_t i = NewClientRecord(0xFFFF);
    Link* r = GetLink(i);
    r->state = row.state;
    r->qorvaVersion = row.version;
    r->silentPeriods = 3;
    NetMsg m(row.type);
    HandleClientMessage(&m, i);
    EXPECT_EQ(GetLink(i) != nullptr, row.kept) << row.state << " " << row.type;
    if (GetLink(i)) {
      EXPECT_EQ(GetLink(i)->silentPeriods, 0u);
    }
    RemoveClient(i);
  }
}

TEST_F(Dispatch, UpdatePeriodAndSettingsAreStored) {
  uint16_t i = Player();
  struct Row {
    uint16_t value;
    uint8_t period;
  } rows[] = {{0, 1}, {1, 1}, {7, 7}, {255, 255}, {1000, 255}};
  for (const Row& row : rows) {
    NetMsg m(23);
    m.PutShort(row.value);
    DispatchClientMessage(&m, i);
    EXPECT_EQ(GetLink(i)->updatePeriod, row.period) << row.value;
  }
  NetMsg setting(13);
  setting.PutShort(0x1234);
  DispatchClientMessage(&setting, i);
  EXPECT_EQ(GetLink(i)->clientSetting, 0x1234);
  NetMsg caps(105);
  caps.PutByte(6);
  DispatchClientMessage(&caps, i);
  EXPECT_EQ(GetLink(i)->clientCaps, 6);
}

TEST_F(Dispatch, EchoesAndKeepAlivesAreAnswered) {
  Peer* p = nullptr;
  uint16_t i = Connected(&p);
  ASSERT_NE(i, 0xFFFF);
  NetMsg probe(143);
  probe.PutLong(0xA1B2C3D4);
  probe.PutString("x");
  p->WriteMsg(&probe);
  std::string body;
  ASSERT_TRUE(Await(p, 144, &body));
  EXPECT_EQ(body, std::string("\xd4\xc3\xb2\xa1x\0", 6));
  NetMsg echo(22);
  p->WriteMsg(&echo);
  ASSERT_TRUE(Await(p, 22, &body));
  EXPECT_EQ(body, "");
  NetMsg answer(144);
  answer.PutLong(1);
  p->WriteMsg(&answer);
  PumpLoop(50);
  EXPECT_TRUE(GetLink(i));
}

TEST_F(Dispatch, ProcDescriptionsFollowTheWorldsWordsPerArgument) {
  Peer* p = nullptr;
  uint16_t i = Connected(&p);
  uint16_t hit = 0xFFFF;
  for (uint16_t id = 0; id < 200 && hit == 0xFFFF; ++id)
    if (GetProc(id) && !strcmp(ProcNameText(id), "hit")) hit = id;
  ASSERT_NE(hit, 0xFFFF);
  IdArrayRecord* args = GetIdArray(GetProc(hit)->arguments);
  ASSERT_TRUE(args);
  auto word = [&](uint32_t k) { return args->elements ? args->elements[k] : args->ids[k]; };
  uint32_t saved = WorldFileVersion();
  struct Row {
    uint32_t version, words;
  } rows[] = {{305, 2}, {307, 3}, {309, 4}};
  for (const Row& row : rows) {
    SetWorldFileVersion(row.version);
    NetMsg ask(16);
    ask.PutShort(hit);
    ask.PutShort(60000);   // no proc: the id alone
    p->WriteMsg(&ask);
    std::string body, none;
    ASSERT_TRUE(Await(p, 17, &body)) << row.version;
    ASSERT_TRUE(Await(p, 17, &none));
    EXPECT_EQ(none, std::string("\x60\xea", 2));
    // id, name, two texts, two bytes, the flags byte, then the descriptors.
    size_t at = 2;
    EXPECT_EQ(body.substr(at, 4), std::string("hit\0", 4));
    at += 4;
    at = body.find('\0', at) + 1;
    at = body.find('\0', at) + 1;
    at += 2;
    uint8_t flags = (uint8_t)body[at++];
    if (flags == 0x80) at += 5;
    uint32_t n = (uint8_t)body[at++];
    EXPECT_EQ(n, args->count / row.words) << row.version;
    ASSERT_EQ(body.size(), at + n * 6u);
    for (uint32_t d = 0; d < n; ++d) {
      uint32_t mask;
      memcpy(&mask, body.data() + at + d * 6, 4);
      uint32_t want = word(d * row.words) | (row.words == 4 ? word(d * row.words + 3) << 16 : 0);
      EXPECT_EQ(mask, want) << row.version << " " << d;
      uint32_t second = word(d * row.words + 1);
      EXPECT_EQ((uint8_t)body[at + d * 6 + 4], (uint8_t)(second >> 8));
      EXPECT_EQ((uint8_t)body[at + d * 6 + 5], (uint8_t)second);
    }
  }
  SetWorldFileVersion(saved);
  EXPECT_TRUE(GetLink(i));
}

TEST_F(Dispatch, TextMessagesAndTheirForms) {
  struct Row {
    const char* text;
    const char* target;
    uint16_t type;
    std::string body;
  } rows[] = {
      {"hello", nullptr, 39, std::string("hello\n\0", 7)},
      {"", nullptr, 39, std::string("\0", 1)},
      {"no end\xff\x12", nullptr, 39, std::string("no end\0", 7)},
      {"to the box", "output1", 167, std::string("to the box\n\0output1\0", 20)},
      {"empty target", "", 39, std::string("empty target\n\0", 14)},
  };
  for (const Row& row : rows) {
    uint64_t before = BroadcastSerial();
    BeginTextMessage(row.text, row.target);
    NetMsg& m = BroadcastMsg();
    EXPECT_EQ(m.type, row.type) << row.text;
    EXPECT_EQ(std::string((const char*)m.body, m.length), row.body) << row.text;
    EXPECT_EQ(BroadcastSerial(), before + 1);
  }
  BeginBrowseMessage(nullptr, "page");
  EXPECT_EQ(BroadcastMsg().type, 132);
  EXPECT_EQ(std::string((const char*)BroadcastMsg().body, BroadcastMsg().length), std::string("\0page\0\1", 7));
  const char *first = nullptr, *second = nullptr;
  ASSERT_TRUE(GetBroadcastTexts(&first, &second));
  EXPECT_STREQ(second, "page");
  BeginTextLine("line");
  EXPECT_EQ(std::string((const char*)BroadcastMsg().body, BroadcastMsg().length), std::string("line\n\0", 6));
}

TEST_F(Dispatch, BroadcastsReachEachClientOncePerSerial) {
  uint16_t a = Player(), b = Player();
  uint16_t waiting = NewClientRecord(0xFFFF);   // not in the world: never reached
  BeginTextMessage("one", nullptr);
  EXPECT_TRUE(BroadcastToClient(a));
  EXPECT_FALSE(BroadcastToClient(a));   // through a second path: not again
  EXPECT_TRUE(BroadcastToClient(b));
  EXPECT_FALSE(BroadcastToClient(waiting));
  // Everyone, without the serial test.
  BroadcastToAll();
  EXPECT_EQ(GetLink(a)->broadcastSerial, BroadcastSerial());
  // The mob's client.
  // A client that got nothing for 255 builds (an 8-bit serial would have come round to its
  // own) still gets the next one, and the one after.
  uint64_t serial = BroadcastSerial();
  for (int n = 0; n < 255; ++n) BeginTextMessage("x", nullptr);
  EXPECT_EQ(BroadcastSerial(), serial + 255);
  EXPECT_TRUE(BroadcastToClient(b));
  BeginTextMessage("y", nullptr);
  EXPECT_TRUE(BroadcastToClient(b));
  // Sounds go only to clients that play them.
  SoundParams sound{};
  sound.pan = 0xFFFF;
  sound.envPreset = 255;
  BeginSoundMessage(&sound);
  EXPECT_FALSE(BroadcastToClient(a));
  GetLink(b)->clientCaps = 4;
  EXPECT_TRUE(BroadcastToClient(b));
  // Output text is built for one recipient at a time; a missing client builds nothing.
  BeginOutputText(a, MakeValue(AddString("t"), kValText), "box");
  EXPECT_EQ(BroadcastMsg().type, 176);
  EXPECT_EQ(std::string((const char*)BroadcastMsg().body, BroadcastMsg().length), std::string("\6t\0box\0", 7));
  EXPECT_TRUE(BroadcastToClient(a));
  BeginOutputText(0x7777, kNullValue, nullptr);
  EXPECT_FALSE(BroadcastToClient(a));
}

TEST_F(Dispatch, RebootNoticeReservesTheFirstKey) {
  uint16_t a = Player(), login = NewClientRecord(0xFFFF);
  Link* r = GetLink(a);
  r->ckey = AddString("alice");
  IncStringRef(r->ckey);
  GetLink(login)->state = kClientVersionDone;
  SendRebootNotice();
  ASSERT_TRUE(ReservedKeyText());
  EXPECT_STREQ(ReservedKeyText(), "alice");
  EXPECT_EQ(GetLink(login)->resetPending, 1);
  EXPECT_EQ(GetLink(a)->resetPending, 0);
  EXPECT_NE(GetLink(a)->state, kClientInWorld);
  free(ReservedKeyText());
  ReservedKeyText() = nullptr;
}

}  // namespace
