// The world link against a scripted world peer on 127.0.0.1: the hello and its reply for the
// protocol versions the real server never speaks, the login's trailer, the auth-key check, the
// re-key, the close request, a frame under a wrong key and the server's goodbye.
#include "libvorn/client/clink.h"

#include "libvorn/client/clientworld.h"
#include "libvorn/client/csend.h"
#include "libvorn/icons/icon.h"
#include "libvorn/net/protocol.h"
#include "libvorn/net/srvsock.h"
#include "libvorn/utils/streditor.h"
#include <sys/stat.h>
#include "tests/client/console_fixture.h"
#include "tests/testlib/pumploop.h"

using consoletest::ConsoleTest;
using consoletest::MakeKeyText;
using consoletest::StoreKey;

namespace {

// The world side: reads the client's hello, answers as a server of a chosen version and records
// every later message.
class ScriptedWorldPeer : public ClientSocket {
public:
  ClientSocket* New(uint16_t, ServerSocket*) override {
    current = new ScriptedWorldPeer(*this);
    return current;
  }
  ScriptedWorldPeer() = default;
  ScriptedWorldPeer(const ScriptedWorldPeer& script)
      : ClientSocket(), version(script.version), offers(script.offers), authKeys(script.authKeys),
        wide(script.wide), delta(script.delta), closeOnRequest(script.closeOnRequest) {}

  void HandleMsg(NetMsg* m) override {
    types.push_back(m->type);
    bodies.emplace_back((const char*)m->body, m->length);
    if (m->type == 1 && !replied) Reply(m);
    if (m->type == 0 && closeOnRequest) Close();
  }
  void Event_NetDown() override { down = true; }

  void Reply(NetMsg* hello) {
    uint32_t cur = 0, v = 0, needed = 0, word = 0;
    hello->GetLong(v, cur);
    hello->GetLong(needed, cur);
    hello->GetLong(word, cur);
    helloLength = hello->length;
    scrambleKey = word + kHelloKeyOffset;
    if (version > 346) {
      uint16_t first = 0;
      hello->GetShort(first, cur);
      sequenceNumber = first;
      sequenceMode = kSeqReceive;
      stepVersion = version < 493 ? version : 493;
    }
    NetMsg reply(1);
    reply.PutLong(version);
    reply.PutLong(490);
    reply.PutByte(offers);
    reply.PutByte(authKeys);
    if (version > 432) reply.PutByte(wide);
    uint32_t pass1 = 0u - kHelloFillAdd1, pass2 = 0u - kHelloFillAdd2;
    reply.PutLong(pass1 + 1);   // fails the first test
    reply.PutLong(pass1);
    reply.PutLong(delta);
    reply.PutLong(pass2 + 1);
    reply.PutLong(pass2);
    WriteMsg(&reply);
    scrambleKey += delta;
    replied = true;
  }
  bool Has(uint16_t type) const {
    for (uint16_t t : types)
      if (t == type) return true;
    return false;
  }
  const std::string* Body(uint16_t type) const {
    for (size_t i = 0; i < types.size(); ++i)
      if (types[i] == type) return &bodies[i];
    return nullptr;
  }

  uint32_t version = 493;
  uint8_t offers = 1, authKeys = 1, wide = 0;
  uint32_t delta = 0x01020304;
  bool replied = false, down = false, closeOnRequest = false;
  uint32_t helloLength = 0;
  std::vector<uint16_t> types;
  std::vector<std::string> bodies;
  ScriptedWorldPeer* current = nullptr;
};

class WorldLinkTest : public ConsoleTest {
protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    server.SetPrototype(&script);
    port = server.Listen(0, "127.0.0.1");
    ASSERT_GT(port, 0);
    StoreKey("alice", MakeKeyText("alice", "pw", kPwordPlain));
    ConsoleState = kConsoleUrlPrompt;
  }
  void TearDown() override {
    ResetClientLinkState();
    server.CloseAll();
    ConsoleTest::TearDown();
  }
  // Opens the key, connects and pumps until the peer has the login (or gave up).
  ScriptedWorldPeer* Connect(uint32_t version, bool waitForLogin = true) {
    script.version = version;
    EXPECT_TRUE(TheKeyStore().Open(0));
    TheKeyStore().Unlock("pw");
    ConsoleConnect(("127.0.0.1:" + std::to_string(port)).c_str());
    PumpLoop(3000, [&] {
      return script.current && (script.current->down || (waitForLogin ? script.current->Has(26) : script.current->replied));
    });
    PumpLoop(50);
    return script.current;
  }
  ClientNet* Link() { return dynamic_cast<ClientNet*>(CurrentClientLink); }
  // The login's trailer size, from its byte six before the end.
  static size_t TrailerSize(const std::string& body) {
    uint8_t x = (uint8_t)body[body.size() - 6];
    return x == 0 ? 6 : x + 6u;
  }

  ScriptedWorldPeer script;
  ServerSocket server;
  int port = 0;
};

TEST_F(WorldLinkTest, SequenceNumbersByServerVersion) {
  struct Case {
    uint32_t version;
    uint8_t mode;
    uint32_t step;
  } cases[] = {{346, kSeqOff, 0}, {347, kSeqSend, 347}, {600, kSeqSend, 493}};
  for (const Case& c : cases) {
    ScriptedWorldPeer* peer = Connect(c.version);
    ASSERT_NE(peer, nullptr) << c.version;
    EXPECT_TRUE(peer->Has(26)) << c.version;
    // The first hello carries the starting number, which is sent once.
    EXPECT_EQ(peer->helloLength, 14u) << c.version;
    ASSERT_NE(Link(), nullptr);
    EXPECT_EQ(Link()->sequenceMode, c.mode) << c.version;
    if (c.mode) {
      EXPECT_EQ(Link()->stepVersion, c.step) << c.version;
    }
    EXPECT_EQ(ConsoleState, kConsoleLoggingIn);
    EXPECT_EQ(ClientServerVersion, c.version);
    ResetClientLinkState();
    ConsoleState = kConsoleUrlPrompt;
  }
}

TEST_F(WorldLinkTest, RepliesOfOldServers) {
  // 432 sends no wide-ids byte: the fillers follow the two flag bytes.
  script.wide = 1;
  ASSERT_NE(Connect(432), nullptr);
  EXPECT_EQ(ClientWideIds, 0);
  EXPECT_TRUE(script.current->Has(26));
  ResetClientLinkState();
  ASSERT_NE(Connect(433), nullptr);
  EXPECT_EQ(ClientWideIds, 1);
  EXPECT_TRUE(script.current->Has(26));
  // 474 and older want a new starting number in the next hello; 475 does not.
  EXPECT_EQ(Link()->sequenceStartPending, 1);
  ResetClientLinkState();
  ClientWideIds = 0;
  ASSERT_NE(Connect(475), nullptr);
  EXPECT_EQ(Link()->sequenceStartPending, 0);
  ResetClientLinkState();
  // Below 455 the map settings take their old defaults.
  SetDefaultIconSize(64, 48);
  ClientMap.iconWidth = 64;
  ASSERT_NE(Connect(454), nullptr);
  uint16_t w = 0, h = 0;
  GetDefaultIconSize(&w, &h);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  EXPECT_EQ(ClientMap.iconWidth, 32);
}

TEST_F(WorldLinkTest, GuestOnAServerWithoutGuestLogins) {
  fe->SetGuest(1);
  ScriptedWorldPeer* peer = Connect(420, false);
  ASSERT_NE(peer, nullptr);
  PumpLoop(3000, [&] { return peer->Has(0); });
  EXPECT_TRUE(peer->Has(0));
  EXPECT_FALSE(peer->Has(26));
  EXPECT_NE(AllOutput().find("The server you are trying to connect to does not support guest logins.\n"),
            std::string::npos);
}

TEST_F(WorldLinkTest, LoginTrailers) {
  struct Case {
    const char* sid;
    uint32_t version;
    bool guest;
    size_t trailer;
  } cases[] = {
      {"", 493, false, 6},
      {"zz0000000000000000000000", 493, false, 6},
      {"ab0000000000000000000000", 493, false, 28},
      {"ab0000000000000000000000", 493, true, 32},
      {"ab0000000000000000000000", 360, false, 6},
  };
  for (const Case& c : cases) {
    SetSessionId(c.sid);
    fe->SetGuest(c.guest);
    ScriptedWorldPeer* peer = Connect(c.version);
    ASSERT_NE(peer, nullptr);
    const std::string* login = peer->Body(26);
    ASSERT_NE(login, nullptr) << c.sid;
    ASSERT_GE(login->size(), 6u);
    EXPECT_EQ(TrailerSize(*login), c.trailer) << c.sid << " " << c.guest;
    if (c.trailer >= 28) {
      // The 16 id bytes: 0xab, then zeros.
      size_t at = login->size() - c.trailer + 6;
      EXPECT_EQ((uint8_t)(*login)[at], 0xab);
      EXPECT_EQ((*login)[at + 1], 0);
    }
    ResetClientLinkState();
  }
}

// Message 28 with a mode other than 0 is answered with the auth key's password and the key's
// certificate section; the key text itself never goes.
TEST_F(WorldLinkTest, AuthKeyCheckByPassword) {
  ScriptedWorldPeer* peer = Connect(493);
  ASSERT_NE(peer, nullptr);
  NetMsg check(28);
  check.PutByte(1);
  peer->WriteMsg(&check);
  ASSERT_TRUE(PumpLoop(2000, [&] { return peer->Has(54); }));
  const std::string& body = *peer->Body(54);
  ASSERT_GE(body.size(), 28u);
  EXPECT_EQ(body[0], 1);
  std::string password(body.c_str() + 1);
  EXPECT_EQ(password.size(), 26u);
  EXPECT_EQ(password.substr(0, 2), "03");
  EXPECT_EQ(con->authPassword, password);
  // Stored where the next login finds it, in files only the user can read.
  std::string cauth = vorntest::ReadFile(home->home.Sub(".qorva/cfg/cauth.txt"));
  EXPECT_NE(cauth.find("pwd=" + password), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(home->home.Sub(".qorva/cfg/cauth.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(home->home.Sub(".qorva/cfg/sauth.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(WorldLinkTest, RekeyNeverLandsOnZero) {
  ClientNet link;
  MWConnection& c = *con;
  c.address = new Url;
  ASSERT_TRUE(c.address->Parse("127.0.0.1:5000"));
  c.authPassword = strdup("03");   // a certificate this short leaves the key as it is
  link.scrambleKey = 0x80000000u;
  ClientLinkRekey(&link);
  EXPECT_EQ(link.scrambleKey, kRekeyFallbackKey);
  EXPECT_EQ(c.linkWorked, 1);
}

TEST_F(WorldLinkTest, CloseRequestOnceThenTheTimerCloses) {
  ScriptedWorldPeer* peer = Connect(493);
  ASSERT_NE(peer, nullptr);
  ClientLinkRequestClose();
  ClientLinkRequestClose();
  PumpLoop(200, [&] { return peer->Has(0); });
  int zeros = 0;
  for (uint16_t t : peer->types) zeros += t == 0;
  EXPECT_EQ(zeros, 1);
  ASSERT_NE(Link(), nullptr);
  EXPECT_NE(Link()->state, kSockDown);
  EXPECT_TRUE(Link()->closeTimer.IsRunning());
  Link()->CloseTimerFired();
  EXPECT_EQ(ConsoleState, kConsoleUrlPrompt);
}

TEST_F(WorldLinkTest, WrongKeyFrameDropsTheAuthKey) {
  ScriptedWorldPeer* peer = Connect(493);
  ASSERT_NE(peer, nullptr);
  StringEditor name;
  ASSERT_TRUE(GenCauthKey(con, &name));
  std::string cauthName = name.Terminate();
  EXPECT_NE(cauthName.find("alice@127.0.0.1:"), std::string::npos);
  ASSERT_NE(GetConfig(cauthName.c_str(), kConfigCauth, kConfigUser), nullptr);
  // Garbage from a wrong key passes the check byte for some keys: take one whose frame fails it.
  uint32_t right = peer->scrambleKey;
  uint32_t wrong = right ^ 0x5555;
  for (uint32_t d = 1; d < 1000; ++d, wrong = right ^ (0x5555u * d + d)) {
    NetMsg probe(39);
    probe.PutString("hello there");
    ASSERT_TRUE(probe.Scramble(wrong));
    if (!probe.Unscramble(right)) break;
  }
  peer->scrambleKey = wrong;
  NetMsg text(39);
  text.PutString("hello there");
  peer->WriteMsg(&text);
  ASSERT_TRUE(PumpLoop(2000, [&] { return ConsoleState == kConsoleUrlPrompt; }));
  EXPECT_NE(AllOutput().find("Network connection shutting down due to read error.\n"), std::string::npos);
  ConfigEntry* e = GetConfig(cauthName.c_str(), kConfigCauth, kConfigUser);
  EXPECT_TRUE(!e || e->deleted);
}

TEST_F(WorldLinkTest, GoodbyeClosesTheLink) {
  ScriptedWorldPeer* peer = Connect(493);
  ASSERT_NE(peer, nullptr);
  NetMsg bye(191);
  peer->WriteMsg(&bye);
  ASSERT_TRUE(PumpLoop(2000, [&] { return peer->down; }));
  PumpLoop(2000, [&] { return ConsoleState == kConsoleUrlPrompt; });
  EXPECT_EQ(ConsoleState, kConsoleUrlPrompt);
}

// The mob assignment takes the console into the world: the effective flags (13) and the login's
// end (25) go to the server, and the address becomes the last one.
TEST_F(WorldLinkTest, PlayerMobSendsTheFlagsAndRemembersTheAddress) {
  ScriptedWorldPeer* peer = Connect(493);
  ASSERT_NE(peer, nullptr);
  ConsolePlayerMob(1);
  EXPECT_EQ(ConsoleState, kConsoleWorldInput);
  ASSERT_TRUE(PumpLoop(2000, [&] { return peer->Has(13) && peer->Has(25); }));
  const std::string& flags = *peer->Body(13);
  ASSERT_EQ(flags.size(), 2u);
  EXPECT_EQ((uint8_t)flags[0], effectiveFlags);
  EXPECT_EQ(std::string(GetConfigValue("last-url", "", kConfigMirrowen)), "qorva://127.0.0.1:" + std::to_string(port));
}

// An address typed while in a world closes the world link by request, silently, and connects once
// the close has brought the console back to the address state.
TEST_F(WorldLinkTest, AddressQueuedInAWorldWaitsForTheClose) {
  script.closeOnRequest = true;
  ScriptedWorldPeer* peer = Connect(493);
  ASSERT_NE(peer, nullptr);
  ConsolePlayerMob(1);
  ASSERT_EQ(ConsoleState, kConsoleWorldInput);
  fe->ClearCalls();
  script.current = nullptr;
  std::string next = "127.0.0.1:" + std::to_string(port);
  ConsoleQueueUrl(next.c_str(), 0);
  EXPECT_STREQ(con->pendingUrl, next.c_str());
  ASSERT_TRUE(PumpLoop(3000, [&] { return script.current != nullptr; }));
  EXPECT_EQ(con->pendingUrl, nullptr);
  std::vector<std::string> status = fe->Texts("StatusText");
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(status[0], "Connecting to " + next + "...");
  EXPECT_EQ(AllOutput().find("Connection failed."), std::string::npos);
}

// In the prompt state the queued address first leaves the prompt, then runs.
TEST_F(WorldLinkTest, AddressQueuedInThePromptStateRunsAfterResume) {
  ConsoleLocalPrompt("t", "m", nullptr, 0, "", 1, nullptr, nullptr);
  ASSERT_EQ(ConsoleState, kConsolePromptAnswer);
  con->savedState = kConsoleUrlPrompt;
  ConsoleQueueUrl(("127.0.0.1:" + std::to_string(port)).c_str(), 0);
  EXPECT_EQ(con->pendingUrl, nullptr);
  EXPECT_EQ(ConsoleState, kConsoleConnecting);
  ClearPromptQueue();
}

// An answer of the hub after its link died fires nothing.
TEST_F(WorldLinkTest, CertificateAfterTheLinkDiedDoesNothing) {
  static int fired = 0;
  ClientNet* link = new ClientNet;
  link->Retain();
  LoginCertCallback* cert = new LoginCertCallback([](ClassyCallback*) { ++fired; }, link, 7);
  link->Destroy();
  link->Release();
  cert->FireInt(1);
  EXPECT_EQ(fired, 0);
}

}  // namespace
