// The hub service against a scripted hub link over 127.0.0.1: the handshake, password proofs
// and the key switch, requests decoded field by field and answered in order, keys that open,
// pager pushes, port probes, archive transfers, the accounts file, and the vornhub program.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "libvorn/builder/settings.h"
#include "libvorn/net/filexfer.h"
#include "libvorn/net/hubguard.h"
#include "libvorn/net/hubservice.h"
#include "libvorn/net/keytext.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/srvsock.h"
#include "libvorn/net/tkclink.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/paramlist.h"
#include "tests/net/linkfixture.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/testhub.h"
#include "tests/testlib/testlib.h"

using linktest::Got;
using linktest::RawPeer;
using linktest::Scrambled;
using linktest::U32LE;
using linktest::Unscrambled;

namespace {

std::string Text(const std::string& s) { return s + std::string(1, '\0'); }
std::string U8(uint8_t v) { return std::string(1, static_cast<char>(v)); }
std::string U16LE(uint16_t v) { return U8(v & 0xff) + U8(v >> 8); }

// Reads a body field by field, as the hub link does.
struct Reader {
  explicit Reader(const std::string& b) : m(1) {
    m.PutBytes(b.data(), static_cast<uint32_t>(b.size()));
  }
  uint32_t L() {
    uint32_t v = 0;
    m.GetLong(v, cur);
    return v;
  }
  uint8_t B() {
    uint8_t v = 0;
    m.GetByte(v, cur);
    return v;
  }
  std::string S() { return m.GetString(cur); }
  bool AtEnd() const { return cur == m.length; }
  NetMsg m;
  uint32_t cur = 0;
};

// Everything the loop logs while it lives (the loop owns the file and closes it on detach).
class LogCapture {
public:
  LogCapture() : file(tmpfile()) { SocketLib::SetLogFile(file); }
  ~LogCapture() { SocketLib::SetLogFile(nullptr); }
  std::string Text() {
    fflush(file);
    rewind(file);
    std::string all;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, file)) > 0) all.append(buf, n);
    fseek(file, 0, SEEK_END);
    return all;
  }
  int Count(const std::string& what) {
    std::string all = Text();
    int n = 0;
    for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) ++n;
    return n;
  }
  FILE* file;
};

// The link side of the exchange, scripted: connects, records what the hub sends, and speaks the
// link's messages with the link key it tracks.
class LinkPeer : public ClientSocket {
public:
  void HandleMsg(NetMsg* m) override {
    got.push_back({m->type, std::string(reinterpret_cast<char*>(m->body), m->length)});
  }
  void Event_NetDown() override { down = true; }

  bool Connect(int port) {
    ConnectTo("127.0.0.1", std::to_string(port).c_str());
    if (!PumpLoop(3000, [&] { return !got.empty() || down; }) || got.empty()) return false;
    Reader r(got[0].body);
    r.L(), r.L(), r.L();
    key = r.L();
    return got[0].type == kHubHello;
  }
  void Plain(uint16_t type, const std::string& body) { linktest::WriteOne(this, type, body); }
  void Request(uint16_t type, const std::string& body) {
    linktest::WriteOne(this, type, Scrambled(body, key));
  }
  // The password proof as the link builds it: words under the password key, then the session
  // id, its length + 1, platform, user id and build, all under the link key.
  void Proof(uint32_t userId, uint32_t passwordKey, const std::vector<uint32_t>& words,
             const std::string& sid = "") {
    std::string inner;
    sum = 0;
    for (uint32_t w : words) {
      inner += U32LE(w);
      sum += w;
    }
    std::string body = Scrambled(inner, passwordKey) + Text(sid) +
                       U32LE(static_cast<uint32_t>(sid.size() + 1)) + U32LE(9) + U32LE(userId) +
                       U32LE(493);
    linktest::WriteOne(this, kHubHello, Scrambled(body, key));
  }
  // Waits for the n-th message (counting the hello as 0).
  bool WaitFor(size_t n, int ms = 3000) {
    return PumpLoop(ms, [&] { return got.size() > n || down; }) && got.size() > n;
  }
  // Message n unscrambled under the current key.
  std::string Open(size_t n) {
    bool ok = false;
    std::string plain = Unscrambled(got.at(n).body, key, &ok);
    EXPECT_TRUE(ok) << "message " << n << " (type " << got[n].type << ") fails its check";
    return plain;
  }
  // Logs in with a proof; true when accepted (the key then switched).
  bool LogIn(uint32_t userId, const std::string& password) {
    size_t n = got.size();
    Proof(userId, vorntest::TestHub::PasswordKey(password), {11, 22, 33});
    if (!WaitFor(n)) return false;
    Reader r(got[n].body);
    bool accepted = got[n].type == kHubPasswordResult && r.B() == 1;
    if (accepted) key += sum;
    PumpLoop(50);   // a session id may follow
    return accepted;
  }

  std::vector<Got> got;
  bool down = false;
  uint32_t key = 0, sum = 0;
};

class HubServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    env.Set("HOME", home.path().c_str());
    env.Set("QORVA_SYSTEM", sys.path().c_str());
    alice = hub.AddAccount("Alice", 17, "wonder")->userId;
    bob = hub.AddAccount("Bob", 18, "builder", 4)->userId;
    hub.directory().FindAccount("Alice")->friends = {"Bob"};
    hub.directory().FindAccount("Bob")->friends = {"Alice"};
    hub.directory().FindAccount("Bob")->webId = "tok-42";
    ASSERT_GT(hub.port(), 0);
  }
  void TearDown() override { SocketLib::ResetForTests(); }

  vorntest::TempDir home, sys;
  vorntest::EnvGuard env;
  vorntest::TestHub hub;
  uint32_t alice = 0, bob = 0;
};

// ---- Handshake ----

TEST_F(HubServiceTest, HelloCarriesVersionsKeyClockRefusalAndNews) {
  struct Case {
    int32_t gap;
    int32_t clockOffset;
    bool sendClock;
    std::string refusal;
    uint32_t news2;
    uint32_t bodyLength;
  };
  const Case cases[] = {
      {0, 0, true, "", 0, 21},            // through the refusal flag
      {-2, 2 * 86400, true, "", 7, 29},   // with the news block
      {1, 0, true, "Closed for repairs.", 0, 21 + 20},
      {0, 0, false, "", 7, 16},           // ends right after the link key
  };
  hub.directory().worlds.clear();
  hub.AddWorld("Alice.Game", 5)->mtime = "1700000000";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bodyLength);
    hub.directory().settings.versionGap = c.gap;
    hub.directory().settings.refusal = c.refusal;
    hub.directory().settings.news2 = c.news2;
    hub.service().clockOffset = c.clockOffset;
    hub.service().sendClock = c.sendClock;
    LinkPeer peer;
    ASSERT_TRUE(peer.Connect(hub.port()));
    Reader r(peer.got[0].body);
    EXPECT_EQ(peer.got[0].body.size(), c.bodyLength);
    EXPECT_EQ(r.L(), 493u);
    EXPECT_EQ(static_cast<int32_t>(r.L()), c.gap);
    EXPECT_EQ(r.L(), 1700000000u);
    EXPECT_NE(r.L(), 0u);   // the link key
    if (!c.sendClock) continue;
    int64_t clock = r.L();
    EXPECT_NEAR(clock, static_cast<int64_t>(time(nullptr)) + c.clockOffset, 5);
    EXPECT_EQ(r.B(), c.refusal.empty() ? 0 : 1);
    if (!c.refusal.empty()) {
      EXPECT_EQ(r.S(), c.refusal);
    }
    if (c.news2) {
      EXPECT_EQ(r.L(), 0u);
      EXPECT_EQ(r.L(), c.news2);
    }
    EXPECT_TRUE(r.AtEnd());
  }
}

TEST_F(HubServiceTest, EachConnectionGetsItsOwnLinkKey) {
  LinkPeer a, b;
  ASSERT_TRUE(a.Connect(hub.port()));
  ASSERT_TRUE(b.Connect(hub.port()));
  EXPECT_NE(a.key, b.key);
}

TEST_F(HubServiceTest, RefusedHubAnswersNothing) {
  hub.directory().settings.refusal = "Down for maintenance.";
  LinkPeer peer;
  ASSERT_TRUE(peer.Connect(hub.port()));
  peer.Plain(kHubPasswordResult, U32LE(493) + U32LE(9));
  peer.Request(kHubReqPing, "");
  EXPECT_FALSE(peer.WaitFor(1, 200));
}

// ---- Password proof ----

TEST_F(HubServiceTest, ProofIsCheckedAndSwitchesToTheNextLinkKey) {
  LinkPeer peer;
  ASSERT_TRUE(peer.Connect(hub.port()));
  peer.Plain(kHubResendAlt, "");
  uint32_t before = peer.key;
  peer.Proof(bob, vorntest::TestHub::PasswordKey("builder"), {0x7fffffff, 0x7fffffff, 5},
             std::string(24, 'a'));
  ASSERT_TRUE(peer.WaitFor(1));
  Reader r(peer.got[1].body);
  EXPECT_EQ(peer.got[1].type, kHubPasswordResult);
  EXPECT_EQ(r.B(), 1);   // accepted
  EXPECT_EQ(r.B(), 4);   // Bob's key version
  EXPECT_EQ(r.L(), static_cast<uint32_t>(kPwordMd5));
  EXPECT_EQ(r.B(), 0);   // prove again
  EXPECT_EQ(r.B(), 0);   // notice
  EXPECT_TRUE(r.AtEnd());
  // The sum wraps at 32 bits; the next request only decodes under the new key.
  peer.key = before + 0x7fffffffu + 0x7fffffffu + 5u;
  peer.Request(kHubReqNews, "");
  ASSERT_TRUE(peer.WaitFor(2));
  EXPECT_EQ(peer.got[2].type, kHubReply);
  EXPECT_EQ(Reader(peer.Open(2)).B(), 1);
  EXPECT_EQ(hub.service().proofsAccepted, 1u);
  // Pushed hub messages follow the new key too; plain ones stay plain.
  NetMsg notice(kHubNotice);
  notice.PutString("Maintenance at noon.");
  notice.PutByte(0);
  EXPECT_EQ(hub.service().PushToUser(bob, notice, true), 1);
  NetMsg page(kHubPage);
  page.PutString("Hub");
  EXPECT_EQ(hub.service().PushToUser(bob, page, false), 1);
  EXPECT_EQ(hub.service().PushToUser(alice, page, false), 0);
  ASSERT_TRUE(peer.WaitFor(4));
  EXPECT_EQ(peer.got[3].type, kHubNotice);
  EXPECT_EQ(peer.Open(3), Text("Maintenance at noon.") + U8(0));
  EXPECT_EQ(peer.got[4].body, Text("Hub"));
}

TEST_F(HubServiceTest, ProofsThatFailAreRefusedOrDropTheLink) {
  struct Case {
    const char* what;
    uint32_t user;
    const char* password;
    size_t words;
    bool garble;
    bool refused;   // answered as refused before the link closes, else just dropped
    uint32_t word = 3;
  };
  const Case cases[] = {
      {"wrong password", 17, "wander", 2, false, true},
      {"unknown user", 99, "wonder", 11, false, true},
      {"one word", 17, "wonder", 1, false, false},
      {"twelve words", 17, "wonder", 12, false, false},
      {"not under the link key", 17, "wonder", 3, true, false},
      // Proof words are 31-bit: what decodes to more is a wrong key that passed the check byte.
      {"a 32-bit word", 17, "wonder", 3, false, true, 0x80000003u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LinkPeer peer;
    ASSERT_TRUE(peer.Connect(hub.port()));
    if (c.garble) ++peer.key;
    peer.Proof(c.user, vorntest::TestHub::PasswordKey(c.password),
               std::vector<uint32_t>(c.words, c.word));
    if (c.refused) {
      ASSERT_TRUE(peer.WaitFor(1));
      EXPECT_EQ(peer.got[1].type, kHubPasswordResult);
      EXPECT_EQ(peer.got[1].body, U8(0));
      // A refused proof ends the connection: nothing more is read from it.
      peer.Request(kHubReqKey, "");
      EXPECT_TRUE(PumpLoop(3000, [&] { return peer.down; }));
      EXPECT_EQ(peer.got.size(), 2u);
    } else {
      EXPECT_TRUE(PumpLoop(3000, [&] { return peer.down; }));
      EXPECT_EQ(peer.got.size(), 1u);
    }
  }
}

TEST_F(HubServiceTest, SessionIdIsAssignedUnlessTheProofCarriesOne) {
  for (std::string sid : {std::string(), std::string(23, 'b'), std::string(24, 'c')}) {
    SCOPED_TRACE(sid.size());
    LinkPeer peer;
    ASSERT_TRUE(peer.Connect(hub.port()));
    peer.Proof(alice, vorntest::TestHub::PasswordKey("wonder"), {1, 2}, sid);
    bool assigned = sid.size() != 24;
    PumpLoop(3000, [&] { return peer.got.size() >= (assigned ? 3u : 2u); });
    PumpLoop(20);
    ASSERT_EQ(peer.got.size(), assigned ? 3u : 2u);
    if (assigned) {
      Reader r(peer.got[2].body);
      EXPECT_EQ(peer.got[2].type, kHubSessionId);
      EXPECT_EQ(r.S().size(), 24u);
      EXPECT_EQ(r.B(), 0);   // no resend wanted
    }
  }
}

// ---- Guessing ----

// A guessed password key, from `from` on, whose proof of the words {5, 6} the hub's check under
// the real key passes (lucky) or fails: a guesser hits one about every 256 keys.
uint32_t GuessedKey(uint32_t real, bool lucky, uint32_t from) {
  for (uint32_t key = from;; ++key) {
    bool ok = false;
    Unscrambled(Scrambled(U32LE(5) + U32LE(6), key), real, &ok);
    if (ok == lucky && key != real) return key;
  }
}

TEST_F(HubServiceTest, ForgedProofsAreNeverAcceptedAndTheUserStillLogsIn) {
  LogCapture log;
  hub.service().guardClockBase = 1000000;
  uint32_t real = vorntest::TestHub::PasswordKey("wonder");
  // A guesser's proofs, one connection each: the hub ends every connection after its refusal.
  uint32_t guess = 0;
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    guess = GuessedKey(real, false, guess + 1);
    LinkPeer guesser;
    ASSERT_TRUE(guesser.Connect(hub.port()));
    guesser.Proof(alice, guess, {5, 6});
    ASSERT_TRUE(guesser.WaitFor(1));
    EXPECT_EQ(guesser.got[1], (Got{kHubPasswordResult, U8(0)}));
    EXPECT_TRUE(PumpLoop(3000, [&] { return guesser.down; }));
  }
  // Held now: a guess that would pass the check is refused like the others, and so is the
  // real user's proof, with the very same answer.
  for (uint32_t key : {GuessedKey(real, true, 1), real}) {
    LinkPeer peer;
    ASSERT_TRUE(peer.Connect(hub.port()));
    peer.Proof(alice, key, {5, 6});
    ASSERT_TRUE(peer.WaitFor(1));
    EXPECT_EQ(peer.got[1], (Got{kHubPasswordResult, U8(0)}));
  }
  EXPECT_EQ(hub.service().proofsAccepted, 0u);
  EXPECT_EQ(hub.service().proofsRefused, 14u);
  // Once the hold is over the real user logs in.
  hub.service().guardClockShift += kHubGuardFirstHoldSeconds;
  LinkPeer user;
  ASSERT_TRUE(user.Connect(hub.port()));
  ASSERT_TRUE(user.LogIn(alice, "wonder"));
  // One line for the refusals of the window, one for each hold (the account's, the address's).
  EXPECT_EQ(log.Count("hub: password proof for user 17 from 127.0.0.1 refused\n"), 1);
  EXPECT_EQ(log.Count("hub: logins for user 17 held for 60 s\n"), 1);
  // From the loopback address the hold is the account's there, not the whole address's.
  EXPECT_EQ(log.Count("hub: logins from 127.0.0.1 (user 17) held for 60 s\n"), 1);
}

TEST_F(HubServiceTest, AccountLoginsAreHeldPerAccountAndAddressForGrowingTimes) {
  hub.service().guardClockBase = 1000000;   // the steps move the clock by whole seconds
  // Not the loopback address 127.0.0.1, whose holds are per account: this address is held whole.
  ASSERT_TRUE(SocketLib::SetConnectSourceForTests("127.0.0.2"));
  LinkPeer peer;
  ASSERT_TRUE(peer.Connect(hub.port()));
  SocketLib::SetConnectSourceForTests(nullptr);
  peer.Plain(kHubPasswordResult, U32LE(493) + U32LE(9));
  auto login = [&](const char* account, const char* password) {
    size_t n = peer.got.size();
    peer.Request(kHubReqRovingLogin, Text(account) + Text("tessik") + Text(password) +
                                         U32LE(kPwordPlain) + Text(""));
    EXPECT_TRUE(peer.WaitFor(n));
    return n < peer.got.size() ? peer.Open(n) : std::string();
  };
  std::string refused = login("Alice", "wander");
  ASSERT_EQ(Reader(refused).B(), 0);
  struct Step {
    int64_t advance;       // seconds the clock moves first
    const char* account;
    const char* password;
    bool accepted;
  };
  const Step steps[] = {
      {0, "Alice", "wander", false},  {0, "Alice", "wunder", false},
      {0, "Alice", "wonder?", false}, {0, "Alice", "Wonder", false},   // five: held for 60 s
      {0, "Alice", "wonder", false},  {0, "Bob", "builder", false},    // the address is held too
      {59, "Alice", "wonder", false}, {1, "Alice", "wonder", true},
      // Unknown accounts count for the address only; its second hold lasts twice as long.
      {0, "Nobody", "a", false},      {0, "Nobody", "b", false},       {0, "Nobody", "c", false},
      {0, "Nobody", "d", false},      {0, "Nobody", "e", false},       {60, "Bob", "builder", false},
      {60, "Bob", "builder", true},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(i);
    hub.service().guardClockShift += s.advance;
    std::string reply = login(s.account, s.password);
    if (s.accepted) {
      EXPECT_EQ(Reader(reply).B(), 1);
    } else {
      EXPECT_EQ(reply, refused);   // held or wrong: the same words
    }
  }
}

TEST_F(HubServiceTest, PeerTextsReachTheLogMasked) {
  LogCapture log;
  LinkPeer peer;
  ASSERT_TRUE(peer.Connect(hub.port()));
  peer.Plain(kHubPasswordResult, U32LE(493) + U32LE(9));
  // A name that would wipe the screen and forge a line of its own, and run long.
  std::string name = "Zed\b\b\b\x1b[2J\r\n(12:00:00) hub: roving login for user 18 accepted\x7f" +
                     std::string(40, 'x');
  peer.Request(kHubReqRovingLogin,
               Text(name) + Text("tessik") + Text("pw") + U32LE(kPwordPlain) + Text(""));
  ASSERT_TRUE(peer.WaitFor(1));
  std::string all = log.Text();
  EXPECT_NE(all.find("hub: roving login for \"Zed????[2J??" "(12:00:00) hub: roving login for "
                     "user 18 accepte...\" (no account) from 127.0.0.1 refused\n"),
            std::string::npos)
      << all;
  for (char c : all) {
    if (c == '\n') continue;
    EXPECT_TRUE(c >= 0x20 && c != 0x7f) << static_cast<int>(c);
  }
}

TEST(HubLoginGuardTest, WindowsHoldsAndTheirGrowth) {
  HubLoginGuard g;
  int64_t t = 1000;
  auto refuse = [&](int times) {
    HubLoginGuard::Verdict last;
    for (int i = 0; i < times; ++i) last = g.Refused("k", t);
    return last;
  };
  // Four refusals, then a window without any: the count starts again.
  EXPECT_TRUE(refuse(1).log);
  EXPECT_FALSE(refuse(3).log);
  t += kHubGuardWindowSeconds;
  EXPECT_TRUE(refuse(1).log);   // a new window logs again
  refuse(3);
  EXPECT_FALSE(g.Held("k", t));
  // The fifth within the window holds the key; the hold doubles each time up to the longest.
  int64_t expected = kHubGuardFirstHoldSeconds;
  for (int hold = 0; hold < 8; ++hold) {
    SCOPED_TRACE(hold);
    HubLoginGuard::Verdict v = refuse(hold == 0 ? 1 : kHubGuardTries);
    EXPECT_EQ(v.heldFor, expected);
    EXPECT_TRUE(g.Held("k", t + v.heldFor - 1));
    EXPECT_EQ(refuse(10).heldFor, 0);   // tries during the hold are not counted
    t += v.heldFor;
    EXPECT_FALSE(g.Held("k", t));
    expected = std::min(expected * 2, kHubGuardLongestHoldSeconds);
  }
  EXPECT_FALSE(g.Held("other", t));
  g.Forget("k");
  EXPECT_EQ(g.KeyCount(), 0u);
  // The table stays bounded; a held key outlasts keys that are not held.
  refuse(kHubGuardTries);
  for (size_t i = 0; i < kHubGuardMaxKeys + 10; ++i) g.Refused("peer " + std::to_string(i), t);
  EXPECT_EQ(g.KeyCount(), kHubGuardMaxKeys);
  EXPECT_TRUE(g.Held("k", t));
}

// ---- Slots ----

TEST_F(HubServiceTest, StrangersAreClosedSoonAndNeverCrowdOutNewPrograms) {
  hub.service().introductionMs = 300;
  hub.service().SetSlotLimit(8);
  LinkPeer known;
  ASSERT_TRUE(known.Connect(hub.port()));
  known.Plain(kHubPasswordResult, U32LE(493) + U32LE(9));
  PumpLoop(20);
  // Connections that never introduce themselves, more than the table holds.
  std::vector<std::unique_ptr<LinkPeer>> idle;
  for (int i = 0; i < 12; ++i) {
    idle.push_back(std::make_unique<LinkPeer>());
    idle.back()->Connect(hub.port());
  }
  auto idleOpen = [&] {
    int open = 0;
    for (auto& p : idle) open += !p->down;
    return open;
  };
  // The oldest made room: the last slot is never theirs.
  EXPECT_TRUE(PumpLoop(1000, [&] { return idleOpen() <= 6; })) << idleOpen();
  // A new program still gets in and is served, and so is the one that introduced itself.
  LinkPeer fresh;
  ASSERT_TRUE(fresh.Connect(hub.port()));
  fresh.Plain(kHubPasswordResult, U32LE(493) + U32LE(9));
  for (LinkPeer* p : {&fresh, &known}) {
    size_t n = p->got.size();
    p->Request(kHubReqPing, "");
    EXPECT_TRUE(p->WaitFor(n, 1000));
  }
  // The strangers are closed once their time is up; the others stay.
  EXPECT_TRUE(PumpLoop(3000, [&] { return idleOpen() == 0; }));
  PumpLoop(400);
  EXPECT_FALSE(fresh.down);
  EXPECT_FALSE(known.down);
}

// ---- Requests ----

TEST_F(HubServiceTest, RequestsBeforeTheLinkIntroducedItselfAreDenied) {
  LinkPeer peer;
  ASSERT_TRUE(peer.Connect(hub.port()));
  peer.Request(kHubReqPing, "");
  ASSERT_TRUE(peer.WaitFor(1));
  EXPECT_EQ(peer.got[1].type, kHubAccessDenied);
  EXPECT_EQ(peer.Open(1), U8(0));
}

TEST_F(HubServiceTest, RepliesComeOnePerRequestInArrivalOrder) {
  hub.AddWorld("Alice.Game", 5)->mtime = "200";
  hub.AddWorld("Alice.Old", 6)->mtime = "100";
  hub.directory().settings.newsText = "Hub news";
  LinkPeer peer;
  ASSERT_TRUE(peer.Connect(hub.port()));
  peer.Plain(kHubPasswordResult, U32LE(493) + U32LE(9));
  // All at once: the hub still answers each in turn.
  peer.Request(kHubReqLogin, Text("alice.game"));
  peer.Request(kHubReqLogin, Text("Nobody.World"));
  peer.Request(kHubReqNews, "");
  peer.Request(kHubReqWorldInfo, U32LE(150) + U32LE(5) + U32LE(6) + U32LE(9));
  peer.Request(kHubReqKey, "");          // needs a user
  peer.Request(kHubReqLogin, "broken");  // no NUL: malformed, answered in its turn
  peer.Request(kHubReqPing, "");
  ASSERT_TRUE(peer.WaitFor(7));
  std::vector<std::pair<int, std::string>> replies;
  for (size_t i = 1; i <= 7; ++i) {
    Reader r(peer.Open(i));
    int result = static_cast<int8_t>(r.B());
    replies.push_back({result, r.S()});
  }
  EXPECT_EQ(replies[0].first, 1);
  ParamList info;
  info.ParseSemicolonParams(replies[0].second.c_str());
  EXPECT_STREQ(info.Get("hubpath", ""), "Alice.Game");
  EXPECT_STREQ(info.Get("id", ""), "5");
  EXPECT_GT(strtoul(info.Get("expires", "0"), nullptr, 10), static_cast<unsigned long>(time(nullptr)));
  EXPECT_EQ(replies[1], std::make_pair(0, std::string("No world is registered as Nobody.World.\n")));
  EXPECT_EQ(replies[2], std::make_pair(1, std::string("Hub news")));
  // World 5 changed after 150, world 6 did not, world 9 is gone.
  EXPECT_EQ(replies[3].second.substr(0, 5), "id=5;");
  EXPECT_NE(replies[3].second.find("\nid=9;deleted=1"), std::string::npos);
  EXPECT_EQ(replies[3].second.find("id=6"), std::string::npos);
  EXPECT_EQ(peer.got[5].type, kHubKeyReply);
  EXPECT_EQ(replies[4].first, 0);
  EXPECT_EQ(replies[5], std::make_pair(0, std::string("Malformed request.\n")));
  EXPECT_EQ(replies[6].first, 1);
  // The malformed one is not among the decoded requests.
  ASSERT_EQ(hub.service().requests.size(), 6u);
  EXPECT_EQ(hub.service().requests[3].numbers, (std::vector<uint32_t>{150, 5, 6, 9}));
}

// A full status report (170) of a world server with a reachable port, as the server writes it.
std::string FullStatus(uint32_t port, const std::string& hubPath, const std::string& form, const std::string& name,
                       uint8_t serial) {
  return U32LE(0xFFFF) + U8(2) + U8(2) + U32LE(port) + Text(hubPath) + Text(form) + Text(name) + U32LE(0) +
         U32LE(0) + Text("open") + Text("default") + U32LE(493) + U32LE(1) + U32LE(9) + Text("d41d") + U32LE(517) +
         U32LE(1) + U8(serial) + Text("") + Text("") + Text("") + U32LE(0) + U32LE(0);
}

TEST_F(HubServiceTest, ReportingServersAreGivenOutToPlayersWhoLookTheirWorldsUp) {
  hub.AddWorld("Alice.Game", 5)->hubPassword = "X0123456789ABCDEF0123456789ABCDEF";
  hub.AddWorld("Alice.Free", 6);
  LinkPeer server;
  ASSERT_TRUE(server.Connect(hub.port()));
  server.Plain(kHubPasswordResult, U32LE(493) + U32LE(9));
  server.Request(kHubReqServerStatus, FullStatus(4100, "Alice.Game", "x0123456789abcdef0123456789abcdef", "Game", 7));
  server.Request(kHubReqServerStatus, FullStatus(4101, "Alice.Free", "", "Free", 3));
  server.Request(kHubReqServerStatus, FullStatus(4102, "Some.Hello", "", "Hello", 4));
  server.Request(kHubReqServerStatus, U32LE(0xFFFF) + U8(2) + U8(0));   // no reachable port yet
  ASSERT_TRUE(server.WaitFor(4));
  std::vector<int> acks;
  for (size_t i = 1; i <= 4; ++i) acks.push_back(static_cast<int8_t>(Reader(server.Open(i)).B()));
  EXPECT_EQ(acks, (std::vector<int>{7, 3, 4, 0})) << "each full report's serial is acknowledged";

  LinkPeer rogue;   // another server claiming a world it cannot prove or that runs elsewhere
  ASSERT_TRUE(rogue.Connect(hub.port()));
  rogue.Plain(kHubPasswordResult, U32LE(493) + U32LE(9));
  rogue.Request(kHubReqServerStatus, FullStatus(5000, "Alice.Game", "Xwrong", "Fake", 1));
  rogue.Request(kHubReqServerStatus, FullStatus(5001, "Some.Hello", "", "Fake", 1));
  ASSERT_TRUE(rogue.WaitFor(2));

  LinkPeer player;
  ASSERT_TRUE(player.Connect(hub.port()));
  player.Plain(kHubPasswordResult, U32LE(493) + U32LE(9));
  for (const char* path : {"alice.game", "Alice.Free", "some.hello", "QORVA.world.5", "Nobody.World"})
    player.Request(kHubReqLogin, Text(path));
  ASSERT_TRUE(player.WaitFor(5));
  std::vector<ParamList> info(5);
  std::vector<int> results;
  for (size_t i = 0; i < 5; ++i) {
    Reader r(player.Open(i + 1));
    results.push_back(static_cast<int8_t>(r.B()));
    info[i].ParseSemicolonParams(r.S().c_str());
  }
  EXPECT_EQ(results, (std::vector<int>{1, 1, 1, 1, 0}));
  // A registered world keeps its own information and gains the running server's address.
  EXPECT_STREQ(info[0].Get("hubpath", ""), "Alice.Game");
  EXPECT_STREQ(info[0].Get("login", ""), "127.0.0.1:4100");
  EXPECT_STREQ(info[1].Get("login", ""), "127.0.0.1:4101");
  // A world only a server names is played under its running-world path; the first server keeps it.
  EXPECT_STREQ(info[2].Get("login", ""), "127.0.0.1:4102");
  std::string livePath = info[2].Get("hubpath", "");
  EXPECT_EQ(livePath.rfind("QORVA.world.", 0), 0u) << livePath;
  EXPECT_STREQ(info[2].Get("title", ""), "Hello");
  EXPECT_STREQ(info[3].Get("login", ""), "127.0.0.1:4100") << "a registered world runs under its own id";

  // Reports go stale; a short report (174) from the same server keeps them fresh.
  hub.service().clockOffset = static_cast<int32_t>(kHubLiveWorldSeconds) - 10;
  server.Request(kHubReqShortStatus, U32LE(0xFFFF) + U32LE(1));
  ASSERT_TRUE(server.WaitFor(5));
  hub.service().clockOffset = static_cast<int32_t>(kHubLiveWorldSeconds) + 20;
  EXPECT_NE(hub.service().FindLiveWorld("Alice.Game"), nullptr);
  hub.service().clockOffset = static_cast<int32_t>(2 * kHubLiveWorldSeconds);
  EXPECT_EQ(hub.service().FindLiveWorld("Alice.Game"), nullptr);
  EXPECT_EQ(hub.service().FindLiveWorld(livePath), nullptr);
  hub.service().clockOffset = 0;
}

TEST(HubRequestDecoder, BodiesDecodeByTheirTypesLayout) {
  struct Case {
    uint16_t type;
    std::string body;
    bool ok;
    std::vector<uint32_t> numbers;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {kHubReqPing, "", true, {}, {}},
      {kHubReqPing, U8(0), false, {}, {}},
      {kHubReqPagerState, U8(1) + U32LE(4000) + U8(3) + Text("away") + U32LE(0), true,
       {1, 4000, 3, 0}, {"away"}},
      {kHubReqPagerState, U8(2) + U32LE(0) + U8(3) + Text("") + U32LE(7) + U32LE(11) + U32LE(12),
       true, {2, 0, 3, 7, 11, 12}, {""}},
      {kHubReqPagerState, U8(2) + U32LE(0) + U8(3) + Text("") + U32LE(7) + "xy", false, {}, {}},
      {kHubReqPage, Text("hi") + Text("") + U16LE(2) + Text("Bob") + Text("Carol") + U8(1) +
                        U8(0) + Text(""),
       true, {2, 1, 0}, {"hi", "", "Bob", "Carol", ""}},
      {kHubReqPage, Text("hi") + Text("") + U16LE(60000) + Text("Bob"), false, {}, {}},
      {kHubReqLogin, Text("A.B"), true, {}, {"A.B"}},
      {kHubReqLogin, Text("A.B") + Text("x"), true, {}, {"A.B", "x"}},
      {kHubReqLogin, Text("A.B") + "x", false, {}, {}},
      {kHubReqWorldStatus, U32LE(1) + U32LE(2), true, {1, 2}, {}},
      {kHubReqWorldStatus, U32LE(1) + U32LE(2) + Text("busy"), true, {1, 2}, {"busy"}},
      {kHubReqIsFriend, Text("a") + U16LE(513) + Text("b"), true, {513}, {"a", "b"}},
      {kHubReqRovingLogin, Text("Al") + Text("tessik") + Text("pw") + U32LE(2) + Text("sid"), true,
       {2}, {"Al", "tessik", "pw", "sid"}},
      {kHubReqRovingLogin, Text("Al") + Text("tessik") + Text("pw") + U32LE(2), false, {}, {}},
      {kHubReqLocation, U32LE(1) + Text("t1") + Text("t2") + Text("t3") + Text("t5") + U32LE(2) +
                            U32LE(3) + U32LE(4) + U8(5) + Text("t4") + U8(6) + U32LE(7) +
                            U32LE(8) + U32LE(9) + Text("t8") + U32LE(10),
       true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {"t1", "t2", "t3", "t5", "t4", "t8"}},
      {kHubReqMedalAction, Text("a") + Text("b") + U8(1) + Text("c"), false, {}, {}},
      {kHubReqWorldInfo, "", false, {}, {}},
      {4321, "anything", true, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " / " << c.body.size() << " bytes");
    HubRequestFields f;
    bool ok = DecodeHubRequest(c.type, reinterpret_cast<const uint8_t*>(c.body.data()),
                               static_cast<uint32_t>(c.body.size()), &f);
    EXPECT_EQ(ok, c.ok);
    if (!ok || !c.ok) continue;
    EXPECT_EQ(f.numbers, c.numbers);
    EXPECT_EQ(f.texts, c.texts);
  }
}

// ---- Logins and keys ----

// Opens a key text as a program does after storing it: parse, unlock, split.
void ExpectKeyOpens(const std::string& keyText, const std::string& password, uint32_t userId,
                    uint8_t keyVersion, const char* name) {
  KeyText k;
  ASSERT_TRUE(k.ParseText(keyText.c_str(), static_cast<int32_t>(keyText.size())));
  ASSERT_TRUE(k.Unlock(password.c_str(), kPwordPlain));
  ASSERT_TRUE(k.ParseSections());
  EXPECT_EQ(k.userId, userId);
  EXPECT_EQ(k.passwordKey, vorntest::TestHub::PasswordKey(password));
  EXPECT_EQ(k.keyVersion, keyVersion);
  int32_t certLength = 0;
  EXPECT_NE(k.GetSection(1, &certLength), nullptr);   // the certificate
  const uint8_t* ticket = nullptr;
  int32_t ticketLength = 0;
  k.GetEncoded(&ticket, &ticketLength);
  ASSERT_TRUE(k.Decode(ticket, ticketLength, nullptr, 0));
  EXPECT_STREQ(k.ticketText, name);
}

TEST_F(HubServiceTest, RovingLoginAnswersWithAKeyThatOpensWithThePassword) {
  std::string form = vorntest::TestHub::PasswordForm("wonder");
  struct Case {
    const char* account;
    std::string password;
    uint32_t level;
    bool ok;
  };
  const Case cases[] = {
      {"alice", form, kPwordMd5, true},
      {"A-L-I-C-E", "wonder", kPwordPlain, true},
      {"Alice", "wander", kPwordPlain, false},
      {"Alice", form.substr(0, 31), kPwordMd5, false},
      {"Alice", "Kwxxxxxxxxxxx", kPwordCrypt, false},   // a form the stored one cannot be checked by
      {"Nobody", "wonder", kPwordPlain, false},
  };
  LinkPeer peer;
  ASSERT_TRUE(peer.Connect(hub.port()));
  peer.Plain(kHubPasswordResult, U32LE(493) + U32LE(9));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    peer.Request(kHubReqRovingLogin, Text(c.account) + Text("tessik") + Text(c.password) +
                                         U32LE(c.level) + Text(""));
    ASSERT_TRUE(peer.WaitFor(i + 1));
    EXPECT_EQ(peer.got[i + 1].type, kHubRovingReply);
    Reader r(peer.Open(i + 1));
    EXPECT_EQ(static_cast<int8_t>(r.B()), c.ok ? 1 : 0);
    std::string text = r.S(), key = r.S();
    r.L();
    EXPECT_TRUE(r.AtEnd());
    if (c.ok)
      ExpectKeyOpens(key, "wonder", alice, 1, "Alice");
    else
      EXPECT_EQ(key, "");
  }
}

TEST_F(HubServiceTest, KeyRequestAndWebLoginAnswerInTheirOwnForms) {
  LinkPeer peer;
  ASSERT_TRUE(peer.Connect(hub.port()));
  ASSERT_TRUE(peer.LogIn(bob, "builder"));
  size_t n = peer.got.size();
  peer.Request(kHubReqKey, "");
  peer.Request(kHubReqWebLogin, Text("tok-42"));
  peer.Request(kHubReqWebLogin, Text("tok-43"));
  peer.Request(kHubReqIsFriend, Text("a-l-i-c-e") + U16LE(1) + Text(""));
  peer.Request(kHubReqIsFriend, Text("Zed") + U16LE(1) + Text(""));
  ASSERT_TRUE(peer.WaitFor(n + 4));
  EXPECT_EQ(Reader(peer.Open(n + 3)).B(), 2);   // Bob lists Alice
  EXPECT_EQ(Reader(peer.Open(n + 4)).B(), 1);
  EXPECT_EQ(peer.got[n].type, kHubKeyReply);
  Reader key(peer.Open(n));
  EXPECT_EQ(key.B(), 1);
  key.S();
  ExpectKeyOpens(key.S(), "builder", bob, 4, "Bob");

  Reader web(peer.Open(n + 1));
  EXPECT_EQ(peer.got[n + 1].type, kHubWebLoginReply);
  EXPECT_EQ(web.B(), 1);
  EXPECT_EQ(web.S(), "Bob");
  EXPECT_EQ(web.S(), vorntest::TestHub::PasswordForm("builder"));
  EXPECT_EQ(web.B(), static_cast<uint8_t>(kPwordMd5));
  EXPECT_TRUE(web.AtEnd());
  Reader unknown(peer.Open(n + 2));
  EXPECT_EQ(unknown.B(), 0);
  unknown.S();
  EXPECT_TRUE(unknown.AtEnd());   // no key part
}

TEST_F(HubServiceTest, HookScriptsAReplyOrWithholdsIt) {
  hub.service().requestHook = [](HubServiceLink&, const HubRequestFields& q, HubReply& r) {
    if (q.type != kHubReqNumberText) return false;
    r.result = -2;
    r.text = "scripted " + std::to_string(q.numbers[0]) + " " + q.texts[0];
    r.send = q.numbers[0] != 0;
    return true;
  };
  LinkPeer peer;
  ASSERT_TRUE(peer.Connect(hub.port()));
  peer.Plain(kHubPasswordResult, U32LE(493) + U32LE(9));
  peer.Request(kHubReqNumberText, U32LE(0) + Text("silent"));
  peer.Request(kHubReqNumberText, U32LE(7) + Text("x"));
  ASSERT_TRUE(peer.WaitFor(1));
  PumpLoop(20);
  ASSERT_EQ(peer.got.size(), 2u);
  Reader r(peer.Open(1));
  EXPECT_EQ(static_cast<int8_t>(r.B()), -2);
  EXPECT_EQ(r.S(), "scripted 7 x");
}

// ---- Login certificates ----

TEST_F(HubServiceTest, CertificatesAreIssuedToAccountsAndConfirmedOnceForTheirKeyAndClient) {
  LinkPeer player, world;
  ASSERT_TRUE(player.Connect(hub.port()));
  ASSERT_TRUE(world.Connect(hub.port()));
  world.Plain(kHubPasswordResult, U32LE(493) + U32LE(9));   // the world asks without a login
  // Before a login nothing is issued.
  player.Plain(kHubPasswordResult, U32LE(493) + U32LE(9));
  player.Request(kHubReqNumberText, U32LE(0x1234) + Text("03aabbccdd0011223344556677"));
  ASSERT_TRUE(player.WaitFor(1));
  EXPECT_EQ(Reader(player.Open(1)).B(), 0);
  ASSERT_TRUE(player.LogIn(alice, "wonder"));
  auto issue = [&](uint32_t client, const std::string& text, uint32_t* number) {
    size_t n = player.got.size();
    player.Request(kHubReqNumberText, U32LE(client) + Text(text));
    if (!player.WaitFor(n)) return -1;
    Reader r(player.Open(n));
    int result = static_cast<int8_t>(r.B());
    *number = static_cast<uint32_t>(strtoul(r.S().c_str(), nullptr, 16));
    return result;
  };
  auto check = [&](uint32_t client, uint32_t number, const std::string& key, std::string* text) {
    size_t n = world.got.size();
    world.Request(kHubReqCheckCert, U32LE(client) + U32LE(number) + Text(key));
    if (!world.WaitFor(n)) return -1;
    Reader r(world.Open(n));
    int result = static_cast<int8_t>(r.B());
    *text = r.S();
    return result;
  };
  uint32_t number = 0, other = 0, refusedNumber = 0;
  ASSERT_EQ(issue(0x1234, "03aabbccdd0011223344556677", &number), 1);
  ASSERT_EQ(issue(0x99, "0311111111", &other), 1);
  EXPECT_NE(number, 0u);
  EXPECT_NE(number, other);
  const std::string bad[] = {"", "03aa;pp=1", "03aa bb", "\x01", std::string(65, 'a')};
  for (const std::string& text : bad) EXPECT_EQ(issue(1, text, &refusedNumber), 0) << text;

  std::string text;
  struct Case {
    uint32_t client, number;
    const char* key;
    int result;
    const char* text;
  } cases[] = {
      {0x1235, number, "Alice", 0, "Certificate refused.\n"},   // another client id
      {0x1234, number, "Bob", 0, "Certificate refused.\n"},     // another key
      {0x1234, number + 1, "Alice", 0, "Certificate refused.\n"},
      {0x1234, number, "a-l-i-c-e", 1, "03aabbccdd0011223344556677"},   // the key's canonical form
      {0x1234, number, "Alice", 0, "Certificate refused.\n"},   // used once
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check(c.client, c.number, c.key, &text), c.result) << c.key << " " << c.client;
    EXPECT_EQ(text, c.text) << c.key << " " << c.client;
  }
  // A certificate is good for a while only.
  hub.service().clockOffset = static_cast<int32_t>(kHubCertificateSeconds) + 1;
  EXPECT_EQ(check(0x99, other, "Alice", &text), 0);
  hub.service().clockOffset = 0;
  // An account holds a few at once: its oldest ones make room.
  std::vector<uint32_t> numbers(kHubCertificatesPerAccount + 1);
  for (uint32_t& n : numbers) {
    ASSERT_EQ(issue(5, "0322222222", &n), 1);
    hub.service().clockOffset += 1;
  }
  EXPECT_EQ(check(5, numbers[0], "Alice", &text), 0);
  EXPECT_EQ(check(5, numbers.back(), "Alice", &text), 1);
  hub.service().clockOffset = 0;
}

// ---- Pager ----

// A pager port: accepts the hub's connections and records what they carry (its links are
// reaped as they close, so the record lives here).
class PagerLink : public ClientSocket {
public:
  explicit PagerLink(std::vector<Got>* into) : sink(into) {}
  ClientSocket* New(uint16_t, ServerSocket*) override { return new PagerLink(sink); }
  void HandleMsg(NetMsg* m) override {
    sink->push_back({m->type, std::string(reinterpret_cast<char*>(m->body), m->length)});
  }
  std::vector<Got>* sink;
};

struct PagerPort {
  PagerPort() : proto(&got), server(&proto) { port = server.Listen(0, "127.0.0.1"); }
  const std::vector<Got>& All() const { return got; }
  std::vector<Got> got;
  PagerLink proto;
  ServerSocket server;
  int port = 0;
};

std::string PagerState(uint8_t mode, uint32_t port, const std::string& away = "") {
  return U8(mode) + U32LE(port) + U8(3) + Text(away) + U32LE(0);
}

TEST_F(HubServiceTest, PagerStatesAnnounceFriendsAndPagesReachThePagerPort) {
  PagerPort alicePort, bobPort;
  LinkPeer a, b;
  ASSERT_TRUE(b.Connect(hub.port()));
  ASSERT_TRUE(b.LogIn(bob, "builder"));
  size_t nb = b.got.size();
  b.Request(kHubReqPagerState, PagerState(1, static_cast<uint32_t>(bobPort.port), "at lunch"));
  ASSERT_TRUE(b.WaitFor(nb));
  Reader rb(b.Open(nb));
  EXPECT_EQ(rb.B(), 1);
  EXPECT_EQ(rb.S(), "Pager is on.\nclear:\ncofriend: Alice\n");   // Alice is not on yet

  ASSERT_TRUE(a.Connect(hub.port()));
  ASSERT_TRUE(a.LogIn(alice, "wonder"));
  size_t na = a.got.size();
  a.Request(kHubReqPagerState, PagerState(1, static_cast<uint32_t>(alicePort.port)));
  ASSERT_TRUE(a.WaitFor(na));
  Reader ra(a.Open(na));
  EXPECT_EQ(ra.B(), 1);
  EXPECT_EQ(ra.S(), "Pager is on.\nclear:\ncofriend: Bob\nonline: Bob\nid: 18\nstatus: at lunch\n");
  // Bob's pager port hears that Alice came online.
  ASSERT_TRUE(PumpLoop(3000, [&] { return !bobPort.All().empty(); }));
  EXPECT_EQ(bobPort.All()[0], (Got{kHubLiveUpdate, Text("") + Text("online: Alice\nid: 17\n")}));

  // A page from Alice to Bob and to someone unknown.
  a.Request(kHubReqPage, Text("hello Bob") + Text("qorva://x") + U16LE(2) + Text("bob") +
                             Text("Zed") + U8(1) + U8(0) + Text(""));
  ASSERT_TRUE(a.WaitFor(na + 1));
  Reader rp(a.Open(na + 1));
  EXPECT_EQ(rp.B(), 1);
  EXPECT_EQ(rp.S(), "Not reachable: Zed.\n");
  ASSERT_TRUE(PumpLoop(3000, [&] { return bobPort.All().size() >= 2; }));
  Got page = bobPort.All()[1];
  EXPECT_EQ(page.type, kHubPage);
  Reader pr(page.body);
  EXPECT_EQ(pr.S(), "Alice");
  EXPECT_EQ(pr.S(), "hello Bob");
  EXPECT_EQ(pr.S(), "qorva://x");
  EXPECT_NEAR(static_cast<double>(pr.L()), static_cast<double>(time(nullptr)), 5);
  EXPECT_TRUE(pr.AtEnd());

  // Alice turns her pager off: Bob hears it, Alice's port is not used any more.
  a.Request(kHubReqPagerState, PagerState(0, 0));
  ASSERT_TRUE(a.WaitFor(na + 2));
  Reader off(a.Open(na + 2));
  EXPECT_EQ(off.B(), 1);
  EXPECT_EQ(off.S(), "Pager is off.");
  ASSERT_TRUE(PumpLoop(3000, [&] { return bobPort.All().size() >= 3; }));
  EXPECT_EQ(bobPort.All()[2].body, Text("") + Text("offline: Alice\nid: 17\n"));
  EXPECT_TRUE(alicePort.All().empty());
}

TEST_F(HubServiceTest, APageFloodPagesEachRecipientOnceAndTheHubKeepsServing) {
  PagerPort bobPort;
  LinkPeer a, b;
  ASSERT_TRUE(b.Connect(hub.port()));
  ASSERT_TRUE(b.LogIn(bob, "builder"));
  b.Request(kHubReqPagerState, PagerState(1, static_cast<uint32_t>(bobPort.port)));
  ASSERT_TRUE(b.WaitFor(b.got.size()));
  ASSERT_TRUE(a.Connect(hub.port()));
  ASSERT_TRUE(a.LogIn(alice, "wonder"));
  // Bob thousands of times and in other spellings, then more distinct names than are looked at.
  std::string names;
  uint16_t count = 0;
  for (int i = 0; i < 5000; ++i, ++count) names += Text(i % 3 == 0 ? "Bob" : i % 3 == 1 ? "bob" : "B-O-B");
  for (int i = 0; i < 300; ++i, ++count) names += Text("u" + std::to_string(i));
  size_t n = a.got.size();
  a.Request(kHubReqPage, Text("hi") + Text("") + U16LE(count) + names + U8(1) + U8(0) + Text(""));
  // Another program is answered at once, while the pushes run.
  LinkPeer other;
  ASSERT_TRUE(other.Connect(hub.port()));
  other.Plain(kHubPasswordResult, U32LE(493) + U32LE(9));
  other.Request(kHubReqPing, "");
  EXPECT_TRUE(other.WaitFor(1, 1000));
  ASSERT_TRUE(a.WaitFor(n));
  Reader r(a.Open(n));
  EXPECT_EQ(r.B(), 1);
  std::string text = r.S();
  EXPECT_EQ(text.substr(0, 19), "Not reachable: u0, ");
  EXPECT_NE(text.find(", u96.\nToo many recipients: only the first 100 were paged.\n"),
            std::string::npos)
      << text;
  ASSERT_TRUE(PumpLoop(3000, [&] { return !bobPort.All().empty(); }));
  PumpLoop(200);
  ASSERT_EQ(bobPort.All().size(), 1u);
  EXPECT_EQ(bobPort.All()[0].type, kHubPage);
}

TEST_F(HubServiceTest, PagerPushesRunAFewAtATimeAndTheRestWait) {
  PagerPort port;
  NetMsg page(kHubPage);
  page.PutString("Hub");
  const int pushes = kHubMaxPushesInFlight * 3 + 1;
  for (int i = 0; i < pushes; ++i)
    ASSERT_TRUE(hub.service().PushToAddress("127.0.0.1", static_cast<uint32_t>(port.port), page));
  EXPECT_EQ(hub.service().PushesInFlight(), kHubMaxPushesInFlight);
  EXPECT_EQ(hub.service().QueuedPushes(), static_cast<size_t>(pushes - kHubMaxPushesInFlight));
  int most = 0;
  EXPECT_TRUE(PumpLoop(5000, [&] {
    most = std::max(most, hub.service().PushesInFlight());
    return port.All().size() == static_cast<size_t>(pushes) && hub.service().PushesInFlight() == 0;
  }));
  EXPECT_LE(most, kHubMaxPushesInFlight);
  EXPECT_EQ(hub.service().QueuedPushes(), 0u);
  // The queue is bounded: pushes beyond it are refused, not kept.
  for (size_t i = 0; i < kHubMaxPushesInFlight + kHubMaxQueuedPushes; ++i)
    hub.service().PushToAddress("127.0.0.1", static_cast<uint32_t>(port.port), page);
  EXPECT_FALSE(hub.service().PushToAddress("127.0.0.1", static_cast<uint32_t>(port.port), page));
}

TEST_F(HubServiceTest, ConnectionTestTriesThePortOfTheAskingPeer) {
  int open = 0;
  int listener = SocketLib::ListenTcp(&open, "127.0.0.1");
  ASSERT_GE(listener, 0);
  int closed = 0;
  int gone = SocketLib::ListenTcp(&closed, "127.0.0.1");
  close(gone);
  LinkPeer peer;
  ASSERT_TRUE(peer.Connect(hub.port()));
  peer.Plain(kHubPasswordResult, U32LE(493) + U32LE(9));
  peer.Request(kHubReqConnTest, U32LE(static_cast<uint32_t>(open)));
  peer.Request(kHubReqConnTest, U32LE(static_cast<uint32_t>(closed)));
  peer.Request(kHubReqConnTest, U32LE(70000));
  peer.Request(kHubReqPing, "");
  ASSERT_TRUE(peer.WaitFor(4));
  EXPECT_EQ(peer.Open(1), U8(1) + U32LE(static_cast<uint32_t>(open)));
  EXPECT_EQ(peer.Open(2), U8(0) + U32LE(static_cast<uint32_t>(closed)));
  EXPECT_EQ(peer.Open(3), U8(0) + U32LE(70000));
  EXPECT_EQ(peer.got[4].type, kHubReply);
  close(listener);
}

// ---- Archives ----

TEST_F(HubServiceTest, ArchivesTravelAsScrambledTransfersOrAsADownloadAddress) {
  std::string archive = linktest::Noisy(8000 + 123, 7, 8);
  hub.AddWorld("Alice.Game", 5, home.Write("game.zip", archive));
  hub.AddWorld("Alice.Web", 6)->url = "http://127.0.0.1:9/w.zip";
  LinkPeer peer;
  ASSERT_TRUE(peer.Connect(hub.port()));
  ASSERT_TRUE(peer.LogIn(alice, "wonder"));
  size_t n = peer.got.size();
  // The link's first acknowledgement asks for packet 0 of world 5.
  peer.Request(kHubReqDownload, U32LE(5) + U32LE(0) + U8(kFileAckSend) + U32LE(0));
  ASSERT_TRUE(peer.WaitFor(n + 2));
  Reader header(peer.Open(n));
  EXPECT_EQ(peer.got[n].type, kHubReqDownload);
  EXPECT_EQ(header.L(), 5u);
  header.L();
  EXPECT_EQ(header.L(), 0u);   // packet number
  EXPECT_EQ(header.L(), 3u);   // header and two data packets
  EXPECT_EQ(header.B(), 1);    // has data
  EXPECT_EQ(header.L(), archive.size());
  std::string data;
  for (size_t i = n + 1; i <= n + 2; ++i) {
    std::string p = peer.Open(i);
    data += p.substr(20);
  }
  EXPECT_EQ(data, archive);

  size_t m = peer.got.size();
  peer.Request(kHubReqDownload, U32LE(6) + U32LE(0) + U8(kFileAckSend) + U32LE(0));
  ASSERT_TRUE(peer.WaitFor(m));
  Reader web(peer.Open(m));
  web.L(), web.L(), web.L();
  EXPECT_EQ(web.L(), 1u);
  EXPECT_EQ(web.B(), 0);   // no data
  web.L(), web.B();
  web.S();
  ParamList moved;
  moved.ParseSemicolonParams(web.S().c_str());
  EXPECT_STREQ(moved.Get("url", ""), "http://127.0.0.1:9/w.zip");
  ParamList info;
  info.ParseSemicolonParams(moved.Get("version_info", ""));
  EXPECT_STREQ(info.Get("hubpath", ""), "Alice.Web");
}

// ---- The accounts file ----

TEST(HubDirectoryFile, RecordsLoadOrNameTheirLine) {
  vorntest::TempDir dir;
  std::string form = vorntest::TestHub::PasswordForm("pw");
  dir.Write("w.zip", "PK");
  std::string good = "# accounts\n\nhub version=500;gap=-1;news=Welcome+back\r\n"
                     "account name=Ann;id=3;password=" + form + ";friends=Ben, Cy;webid=w1\n"
                     "world hubpath=Ann.World;id=9;title=Ann%27s+World;archive=w.zip;mtime=77\n";
  HubDirectory d;
  ASSERT_TRUE(d.Load(dir.Write("hub.txt", good).c_str())) << d.ErrorText();
  EXPECT_EQ(d.settings.hubVersion, 500u);
  EXPECT_EQ(d.settings.versionGap, -1);
  EXPECT_EQ(d.settings.newsText, "Welcome back");
  ASSERT_NE(d.FindAccount("ann"), nullptr);
  EXPECT_EQ(d.FindAccount("ann")->friends, (std::vector<std::string>{"Ben", "Cy"}));
  EXPECT_EQ(d.FindAccountByWebId("w1"), d.FindAccountById(3));
  ASSERT_NE(d.FindWorld("ann.world"), nullptr);
  EXPECT_EQ(d.FindWorld("ann.world")->title, "Ann's World");
  EXPECT_EQ(d.FindWorld("ann.world")->zipLength, 2u);
  EXPECT_TRUE(d.FindWorld("ann.world")->haveCrc);
  EXPECT_EQ(d.UpdateTime(), 77u);
  HubDirectory example;
  EXPECT_TRUE(example.Load(VORN_SOURCE_DIR "/examples/hub/accounts.txt")) << example.ErrorText();

  const std::pair<std::string, std::string> bad[] = {
      {"account name=Ann;id=3;password=pw", "line 1: \"password\" must be the stored form"},
      {"account name=Ann;id=0;password=" + form, "line 1: an account needs a name"},
      {"\naccount name=Ann;id=3;password=" + form + "\naccount name=ann;id=4;password=" + form,
       "line 3: account ann is listed twice"},
      {"account name=Ann;id=3;password=" + form + ";cert=02ab", "line 1: \"cert\" is not"},
      {"world hubpath=;id=2", "line 1: a world needs"},
      {"hub version=x", "line 1: \"version\" is not a number"},
      {"user name=Ann", "line 1: unknown record \"user\""},
  };
  for (const auto& [text, error] : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(d.LoadText(text.c_str(), dir.path().c_str()));
    EXPECT_EQ(std::string(d.ErrorText()).substr(0, error.size()), error);
    EXPECT_NE(d.FindAccount("ann"), nullptr);   // the loaded directory stays
  }
}

// ---- The program ----

// The library's own hub link, as the pager tool uses it for a roving login.
class RovingLink : public TessikClient {
public:
  int PromptUser(const char*, const char*, const char* const*, uint16_t, const char*, uint16_t,
                 ClassyCallback*) override {
    return 0;
  }
  int AlertUser(const char*, const char*, const char* const*, uint16_t, const char*,
                ClassyCallback*) override {
    return 0;
  }
  void PrintText(const char*) override {}
  void HandleKey(int8_t, const char*, const char*) override {}
  void HandlePage(const char*, const char*, const char*, uint32_t) override {}
  void PasswordPrompt(const char*, PwordCryptLevel) override {}
  void HandleRovingLogin(int8_t r, const char* text, const char* key) override {
    result = r;
    message = text ? text : "";
    keyText = key ? key : "";
    answered = true;
  }
  void HandleWebIdLogin(int8_t, const char*, const char*, PwordCryptLevel) override {}
  bool Event_UpgradeQORVA(const char*, const char*) override { return false; }
  bool answered = false;
  int result = -9;
  std::string message, keyText;
};

TEST(VornhubProgram, ServesTheFileOnTheGivenAddressUntilTerminated) {
  vorntest::TempDir dir;
  std::string bin = std::string(VORN_BINARY_DIR) + "/vornhub/vornhub";
  std::string help;
  ASSERT_EQ(vorntest::RunCommand(bin + " --help", &help), 0);
  EXPECT_NE(help.find("account name=NAME;id=N;password=FORM"), std::string::npos);
  std::string form;
  ASSERT_EQ(vorntest::RunCommand("echo wonder | " + bin + " --password-form", &form), 0);
  EXPECT_EQ(form, vorntest::TestHub::PasswordForm("wonder") + "\n");
  dir.Write("hub.txt", "account name=Alice;id=17;password=" + vorntest::TestHub::PasswordForm("wonder") +
                           "\nworld hubpath=Alice.Game;id=5;mtime=10\n");

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    close(out[0]);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    execl(bin.c_str(), bin.c_str(), "--address", "127.0.0.1", "--port", "0",
          (dir.path() + "/hub.txt").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char c;
  while (line.find('\n') == std::string::npos && read(out[0], &c, 1) == 1) line += c;
  close(out[0]);
  int port = 0;
  ASSERT_EQ(sscanf(line.c_str(), "vornhub: listening on 127.0.0.1:%d", &port), 1) << line;

  {
    LinkPeer peer;
    ASSERT_TRUE(peer.Connect(port));
    ASSERT_TRUE(peer.LogIn(17, "wonder"));
    size_t n = peer.got.size();
    peer.Request(kHubReqLogin, Text("Alice.Game"));
    ASSERT_TRUE(peer.WaitFor(n));
    Reader r(peer.Open(n));
    EXPECT_EQ(r.B(), 1);
    EXPECT_EQ(r.S().substr(0, 21), "id=5;hubpath=Alice.Ga");
    peer.Close();
  }
  {
    // The library's link logs in by account and password through the same program.
    vorntest::QorvaHome qhome;
    ResetHubLinkGlobals();
    SetConfigValue("hub-address", ("127.0.0.1:" + std::to_string(port)).c_str(), kConfigQorva);
    SaveConfig();
    RovingLink link;
    link.RequestRovingLogin("alice", "tessik", "wonder", kPwordPlain);
    EXPECT_TRUE(PumpLoop(5000, [&] { return link.answered; }));
    EXPECT_EQ(link.result, 1) << link.message;
    ExpectKeyOpens(link.keyText, "wonder", 17, 1, "Alice");
    PumpLoop(3000, [&] { return link.descriptor == -1; });   // idle again: it shuts down
    ResetHubLinkGlobals();
  }
  kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  SocketLib::ResetForTests();
}

}  // namespace

namespace {

// Scores and medals a world keeps at the hub, and the world's proof.
TEST(HubServiceWorldStore, ScoresAndMedalsForTheWorldsProof) {
  HubService service;
  HubWorld world;
  world.hubPath = "me.world";
  world.id = 5;
  world.hubPassword = HubPasswordDigest("secret");
  ASSERT_NE(nullptr, service.directory.AddWorld(world));
  HubServiceLink link(&service);
  auto ask = [&](uint16_t type, const char* proof, uint32_t mode, const char* a, const char* b) {
    HubRequestFields q;
    q.type = type;
    q.texts = {"me.world", proof, a, b};
    q.numbers = {mode};
    HubReply reply;
    EXPECT_TRUE(service.AnswerRequest(link, q, &reply));
    return std::to_string(reply.result) + ":" + reply.text;
  };
  std::string proof = world.hubPassword;
  struct Step {
    uint16_t type;
    uint32_t mode;
    const char* a;
    const char* b;
    const char* answer;
  } steps[] = {
      {kHubReqInfoExchange, 0, "Alice", "", "1:"},
      {kHubReqInfoExchange, 1, "Alice", "score=5", "1:"},
      {kHubReqInfoExchange, 1, "bob", "score=7", "1:"},
      {kHubReqInfoExchange, 0, "alice", "", "1:score=5"},   // keys by their canonical form
      {kHubReqInfoExchange, 2, "10", "", "1:alice;score=5\nbob;score=7\n"},
      {kHubReqInfoExchange, 2, "1,2", "", "1:bob;score=7\n"},
      {kHubReqMedalAction, 0, "Gold", "Alice", "1:"},
      {kHubReqMedalAction, 1, "Gold", "Alice", "1:1"},
      {kHubReqMedalAction, 1, "Gold", "alice", "1:"},       // held already
      {kHubReqMedalAction, 1, "Tin", "alice", "1:1"},
      {kHubReqMedalAction, 0, "Gold", "alice", "1:1"},
      {kHubReqMedalAction, 0, "", "alice", "3:Gold;Tin"},
      {kHubReqMedalAction, 2, "Gold", "alice", "1:1"},
      {kHubReqMedalAction, 2, "Gold", "alice", "1:"},
  };
  for (const Step& s : steps) EXPECT_EQ(s.answer, ask(s.type, proof.c_str(), s.mode, s.a, s.b)) << s.a << " " << s.mode;
  // The proof is compared without case; another one is refused and changes nothing.
  for (char& c : proof) c = (char)tolower((unsigned char)c);
  EXPECT_EQ("1:score=5", ask(kHubReqInfoExchange, proof.c_str(), 0, "alice", ""));
  EXPECT_EQ("0:", ask(kHubReqInfoExchange, HubPasswordDigest("guess"), 1, "alice", "score=99"));
  EXPECT_EQ("0:", ask(kHubReqMedalAction, "", 1, "Gold", "alice"));
  EXPECT_EQ("1:score=5", ask(kHubReqInfoExchange, world.hubPassword.c_str(), 0, "alice", ""));
}

}  // namespace
