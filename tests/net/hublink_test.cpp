// The hub link against the project's own hub service over 127.0.0.1: connecting on demand, the
// handshake and its refusals, the version report and password proof with the key switch,
// refused passwords, the session id, the three logins, the failure reports and the alternate
// address, reconnection and reachability, the stale-request rule, logout and shown-once alerts.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "libvorn/net/msgids.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/net/tkclink.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/timelib.h"
#include "tests/net/linkfixture.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/recording_debugio.h"
#include "tests/testlib/testhub.h"

namespace {

const char kGenericFailure[] =
    "QORVA Hub: connection failed.\nYour network connection is not working or the hub server is "
    "down.\n";
const char kKeyFailure[] =
    "QORVA Hub: connection failed.\nYour network connection is not working or the hub server is "
    "down.\nYou will not be able to create a new key at this time.";
const char kLoginFailure[] =
    "QORVA Hub: connection failed.\nYour network connection is not working or the hub server is "
    "down.\nYou will not be able to login over the network at this time.";
const char kSyncPrompt[] =
    "Enter your new QORVA password.  (This is necessary to synchronize your local QORVA key with "
    "your new password.)\n";
const char kRetryPrompt[] = "Incorrect password.  Try again.\n";

struct Result {
  int result;
  std::string text;
  std::string key;
  bool operator==(const Result& o) const { return result == o.result && text == o.text && key == o.key; }
};
std::ostream& operator<<(std::ostream& os, const Result& r) {
  return os << "{" << r.result << ", '" << r.text << "', '" << r.key << "'}";
}

// A hub link that records what it tells its owner. The password prompt answers with the next
// scripted password (as the pager's owner would: the key of its stored form).
class RecLink : public TessikClient {
public:
  int PromptUser(const char*, const char*, const char* const*, uint16_t, const char*, uint16_t,
                 ClassyCallback*) override {
    return 0;
  }
  int AlertUser(const char* text, const char* title, const char* const*, uint16_t, const char*,
                ClassyCallback*) override {
    alerts.push_back(std::string(title ? title : "") + "|" + (text ? text : "(null)"));
    return 0;
  }
  void PrintText(const char* text) override { prints.push_back(text ? text : "(null)"); }
  void HandleKey(int8_t result, const char* text, const char* key) override {
    keys.push_back({result, text ? text : "(null)", key ? key : "(null)"});
  }
  void HandlePage(const char*, const char*, const char*, uint32_t) override {}
  void PasswordPrompt(const char* text, PwordCryptLevel level) override {
    prompts.push_back(text);
    promptLevels.push_back(level);
    if (!answers.empty()) {
      std::string next = answers.front();
      answers.erase(answers.begin());
      SubmitPassword(vorntest::TestHub::PasswordKey(next));
    }
  }
  void HandleRovingLogin(int8_t result, const char* text, const char* key) override {
    rovings.push_back({result, text ? text : "(null)", key ? key : "(null)"});
  }
  void HandleWebIdLogin(int8_t result, const char* text, const char* key,
                        PwordCryptLevel level) override {
    webLogins.push_back({result, text ? text : "(null)", key ? key : "(null)"});
    webLevels.push_back(level);
  }
  bool Event_UpgradeQORVA(const char*, const char*) override { return false; }
  void Event_LoginSuccess() override { ++loginSuccesses; }
  void Event_LogoutComplete() override { ++logouts; }
  void Event_HubReachabilityChanged(uint8_t unreachable) override {
    reachability.push_back(unreachable);
  }

  // No connection and none being made.
  bool Idle() const { return descriptor == -1 && connectingDescriptor < 0 && pendingSetups == 0; }

  std::vector<std::string> alerts, prints, prompts, answers;
  std::vector<PwordCryptLevel> promptLevels, webLevels;
  std::vector<Result> keys, rovings, webLogins;
  std::vector<int> reachability;
  int loginSuccesses = 0, logouts = 0;
};

// Completions of requests queued with a callback, in order.
struct Completions {
  std::vector<Result> got;
  static void Record(int8_t result, const char* text, void* data) {
    static_cast<Completions*>(data)->got.push_back({result, text ? text : "(null)", ""});
  }
};

HubRequest* Ping(Completions* c) {
  return new HubRequest(kHubReqPing, c ? &Completions::Record : nullptr, c, 0);
}

// A loopback port where nothing listens: bound once, then closed.
int DeadPort() {
  int port = 0;
  int fd = SocketLib::ListenTcp(&port, "127.0.0.1");
  close(fd);
  return port;
}

class HubLinkTest : public ::testing::Test {
protected:
  void SetUp() override {
    ResetHubLinkGlobals();
    // Nothing here may reach the real hub, also not by the alternate address.
    dead = DeadPort();
    SetBuiltinHubForTests("127.0.0.1", std::to_string(dead).c_str(),
                          std::to_string(dead).c_str());
    hub.PointConfigHere();
    alice = hub.AddAccount("Alice", 17, "wonder", 1);
  }
  void TearDown() override {
    SetBuiltinHubForTests(nullptr, nullptr, nullptr);
    ResetHubLinkGlobals();
  }

  void PointAt(int port) {
    SetConfigValue("hub-address", ("127.0.0.1:" + std::to_string(port)).c_str(), kConfigQorva);
    SaveConfig();   // the hub address is recomputed after a save
  }
  void LogInAlice(RecLink& link, const std::string& password) {
    link.SetLogin(17, vorntest::TestHub::PasswordKey(password), 1, "Alice", nullptr, kPwordMd5,
                  "");
  }
  bool PumpUntil(const std::function<bool()>& done, int ms = 3000) { return PumpLoop(ms, done); }

  vorntest::QorvaHome home;
  RecordingDebugIO debug;
  vorntest::TestHub hub;
  HubAccount* alice = nullptr;
  int dead = 0;
};

// ---- The main road ----

TEST_F(HubLinkTest, ProofSwitchesBothSidesToTheNewKeyAndTheLinkShutsDownWhenIdle) {
  RecLink link;
  LogInAlice(link, "wonder");
  EXPECT_TRUE(link.Idle());   // nothing connects before a request
  link.SendRequest127();
  ASSERT_TRUE(PumpUntil([&] { return !link.keys.empty(); }));
  EXPECT_EQ(link.loginSuccesses, 1);
  EXPECT_EQ(hub.service().proofsAccepted, 1u);
  // The key request went out after the proof, scrambled under link key + the words' sum: the hub
  // could read it only because both sides switched.
  ASSERT_EQ(hub.service().requests.size(), 1u);
  EXPECT_EQ(hub.service().requests[0].type, kHubReqKey);
  EXPECT_EQ(link.keys[0].result, 1);
  EXPECT_FALSE(link.keys[0].key.empty());
  EXPECT_NE(link.linkKey, 0u);
  // The hub gave the link a session id of its own length, and the link kept it.
  EXPECT_EQ(std::string(link.GetSessionId()).size(), 24u);
  // The queue is empty: the link shuts its connection down.
  EXPECT_TRUE(PumpUntil([&] { return link.Idle(); }));
  EXPECT_EQ(debug.BugCount(), 0) << debug.Joined();
}

// A request queued while the idle link is shutting down waits for the close, then connects anew.
TEST_F(HubLinkTest, RequestQueuedWhileClosingReconnects) {
  RecLink link;
  LogInAlice(link, "wonder");
  link.SendRequest127();
  // One loop pass at a time, so the test sees the link between its shutdown and the close.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (link.keys.empty() && std::chrono::steady_clock::now() < deadline)
    SocketLib::WaitForIO(0, false);
  ASSERT_EQ(link.keys.size(), 1u);
  ASSERT_EQ(link.state, kSockClosing);
  link.SendRequest127();
  EXPECT_TRUE(link.reconnectWhenDown);
  ASSERT_TRUE(PumpUntil([&] { return link.keys.size() == 2; }));
  EXPECT_EQ(link.keys[1].result, 1);
  EXPECT_EQ(link.loginSuccesses, 2);
  EXPECT_TRUE(PumpUntil([&] { return link.Idle(); }));
}

TEST_F(HubLinkTest, NewKeyVersionAfterTheProofAsksForTheKey) {
  RecLink link;
  link.SetLogin(17, vorntest::TestHub::PasswordKey("wonder"), 0, "Alice", nullptr, kPwordMd5, "");
  link.SendRequest127();
  // The hub announces version 1 against the stored 0: a second key request follows.
  ASSERT_TRUE(PumpUntil([&] { return link.keys.size() == 2; }));
  EXPECT_EQ(link.keyVersion, 1);
  EXPECT_EQ(hub.service().requests.size(), 2u);
}

// Without a user the link reports its version and platform, then works off its queue.
TEST_F(HubLinkTest, LoginsWithoutAUser) {
  alice->webId = "tok3n";
  struct Case {
    const char* name;
    std::function<void(RecLink&)> start;
    std::function<const std::vector<Result>&(RecLink&)> answers;
    int result;
  };
  const Case cases[] = {
      {"roving login", [](RecLink& l) { l.RequestRovingLogin("Alice", "tessik", "wonder", 0); },
       [](RecLink& l) -> const std::vector<Result>& { return l.rovings; }, 1},
      {"roving login, wrong password",
       [](RecLink& l) { l.RequestRovingLogin("Alice", "tessik", "wander", 0); },
       [](RecLink& l) -> const std::vector<Result>& { return l.rovings; }, 0},
      {"web id", [](RecLink& l) { l.RequestWebIdLogin("tok3n"); },
       [](RecLink& l) -> const std::vector<Result>& { return l.webLogins; }, 1},
      {"unknown web id", [](RecLink& l) { l.RequestWebIdLogin("nope"); },
       [](RecLink& l) -> const std::vector<Result>& { return l.webLogins; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hub.service().requests.clear();
    RecLink link;
    c.start(link);
    ASSERT_TRUE(PumpUntil([&] { return !c.answers(link).empty(); }));
    EXPECT_EQ(c.answers(link)[0].result, c.result);
    EXPECT_EQ(link.loginSuccesses, 0);
    EXPECT_TRUE(PumpUntil([&] { return link.Idle(); }));
  }
  EXPECT_EQ(hub.service().proofsAccepted + hub.service().proofsRefused, 0u);
}

TEST_F(HubLinkTest, TypedPasswordTravelsInItsStoredForm) {
  RecLink link;
  link.RequestRovingLogin("Alice", "tessik", "wonder", kPwordPlain);
  ASSERT_TRUE(PumpUntil([&] { return !link.rovings.empty(); }));
  ASSERT_EQ(hub.service().requests.size(), 1u);
  const HubRequestFields& q = hub.service().requests[0];
  ASSERT_EQ(q.texts.size(), 4u);
  EXPECT_EQ(q.texts[0], "Alice");
  EXPECT_EQ(q.texts[1], "tessik");
  EXPECT_EQ(q.texts[2], vorntest::TestHub::PasswordForm("wonder"));
  EXPECT_EQ(q.numbers[0], static_cast<uint32_t>(kPwordMd5));
  EXPECT_EQ(link.rovings[0].result, 1);
  EXPECT_FALSE(link.rovings[0].key.empty());
  for (const auto& r : hub.service().requests)
    for (const auto& t : r.texts) EXPECT_EQ(t.find("wonder"), std::string::npos);
}

TEST_F(HubLinkTest, WebIdReplyWithoutKeyPartHasNoKeyAndLevelOne) {
  hub.service().requestHook = [](HubServiceLink&, const HubRequestFields& q, HubReply& r) {
    if (q.type != kHubReqWebLogin) return false;
    r.result = 1;
    r.text = "Alice";
    r.keyPart = false;
    return true;
  };
  RecLink link;
  link.RequestWebIdLogin("anything");
  ASSERT_TRUE(PumpUntil([&] { return !link.webLogins.empty(); }));
  EXPECT_EQ(link.webLogins[0], (Result{1, "Alice", "(null)"}));
  EXPECT_EQ(link.webLevels[0], kPwordCrypt);
}

// ---- Handshake ----

TEST_F(HubLinkTest, VersionGapOfTwoOrMoreEitherWayClosesTheConnection) {
  const struct {
    int32_t gap;
    bool outOfDate;
  } cases[] = {{-2, true}, {-1, false}, {0, false}, {1, false}, {2, true}, {-40, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gap);
    debug.Clear();
    hub.directory().settings.versionGap = c.gap;
    RecLink link;
    Completions done;
    link.QueueRequest(Ping(&done));
    ASSERT_TRUE(PumpUntil([&] { return !done.got.empty(); }));
    EXPECT_EQ(done.got[0].result, c.outOfDate ? -1 : 1);
    EXPECT_EQ(debug.Saw("BUG: Your version of QORVA is too far out of date!  (Get the latest and "
                        "greatest at <a href=\""),
              c.outOfDate);
    EXPECT_TRUE(PumpUntil([&] { return link.Idle(); }));
  }
}

TEST_F(HubLinkTest, ClockWarningIsShownOncePerLinkAndOnlyPastOneDay) {
  const struct {
    int32_t offset;
    bool sendClock;
    int alerts;
  } cases[] = {
      {2 * 86400, true, 1},
      {-2 * 86400 - 5, true, 1},
      {86400 + 23 * 3600, true, 0},
      {0, false, 0},   // the handshake ends right after the link key: the login still proceeds
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    hub.service().clockOffset = c.offset;
    hub.service().sendClock = c.sendClock;
    RecLink link;
    LogInAlice(link, "wonder");
    for (int round = 0; round < 2; ++round) {
      link.SendRequest127();
      ASSERT_TRUE(PumpUntil([&] { return link.keys.size() == static_cast<size_t>(round + 1); }));
      ASSERT_TRUE(PumpUntil([&] { return link.Idle(); }));
    }
    EXPECT_EQ(link.loginSuccesses, 2);
    ASSERT_EQ(link.alerts.size(), static_cast<size_t>(c.alerts));
    if (c.alerts) {
      EXPECT_EQ(link.alerts[0], "QORVA Hub|WARNING: your system clock is 2 days off!  This may "
                                "interfere with user authentication.");
    }
  }
}

// A refused handshake leaves the queue waiting; the next request after 120 seconds of waiting
// closes the connection and fails every request, one less second leaves it alone.
TEST_F(HubLinkTest, RefusedHandshakeWaitsUntilTheStaleRequestRule) {
  hub.directory().settings.refusal = "Closed for repairs.";
  for (int waited : {119, 120}) {
    SCOPED_TRACE(waited);
    RecLink link;
    Completions first, second;
    link.QueueRequest(Ping(&first));
    ASSERT_TRUE(PumpUntil([&] { return !link.alerts.empty(); }));
    EXPECT_EQ(link.alerts[0], "QORVA Hub|Closed for repairs.");
    PumpLoop(50);
    EXPECT_TRUE(first.got.empty());
    EXPECT_FALSE(link.ready);
    link.queue->queuedTime = HubLinkNow() - waited;
    link.QueueRequest(Ping(&second));
    if (waited < 120) {
      EXPECT_TRUE(first.got.empty());
      EXPECT_EQ(link.state, kSockOpen);
      link.Close();
    }
    EXPECT_EQ(first.got, (std::vector<Result>{{-1, "(null)", ""}}));
    EXPECT_EQ(second.got, (std::vector<Result>{{-1, "(null)", ""}}));
    EXPECT_FALSE(link.HasPendingRequests());
  }
}

TEST_F(HubLinkTest, StaleSentRequestMarksTheQueueUnsentAndClosesTheConnection) {
  // The hub keeps the first request unanswered.
  hub.service().requestHook = [](HubServiceLink&, const HubRequestFields& q, HubReply& r) {
    r.send = q.type != kHubReqPing;
    return true;
  };
  RecLink link;
  link.QueueRequest(Ping(nullptr));
  ASSERT_TRUE(PumpUntil([&] { return link.queue && !link.queue->notSent; }));
  HubRequest* head = link.queue;
  for (int waited : {119, 120}) {
    head->sentTime = HubLinkNow() - waited;
    link.QueueRequest(Ping(nullptr));
    if (waited < 120) {
      EXPECT_EQ(link.state, kSockOpen);
      EXPECT_FALSE(head->notSent);
    }
  }
  // Neither request reports failures or has a callback: both are dropped once the link is down.
  EXPECT_TRUE(link.Idle());
  EXPECT_FALSE(link.HasPendingRequests());
  EXPECT_TRUE(link.prints.empty());
}

// ---- Passwords ----

TEST_F(HubLinkTest, RefusedPasswordsAskAgainOnTheSameConnection) {
  hub.service().closeAfterRefusedProof = false;   // a hub that lets the link try again
  RecLink link;
  link.answers = {"wander", "wonder"};
  LogInAlice(link, "wrong");
  link.SendRequest127();
  ASSERT_TRUE(PumpUntil([&] { return !link.keys.empty(); }));
  ASSERT_EQ(link.prompts, (std::vector<std::string>{kSyncPrompt, kRetryPrompt}));
  EXPECT_EQ(link.promptLevels[0], kPwordPlain);
  EXPECT_EQ(link.loginSuccesses, 1);
  EXPECT_EQ(link.keys[0].result, 1);
  EXPECT_EQ(hub.service().proofsRefused, 2u);
  EXPECT_EQ(hub.service().proofsAccepted, 1u);
  EXPECT_TRUE(link.dropOnLogout);
  // The prompt count starts again with the next connection.
  ASSERT_TRUE(PumpUntil([&] { return link.Idle(); }));
  EXPECT_EQ(link.passwordPrompts, 0);
}

TEST_F(HubLinkTest, PasswordResultNoticeAndProveAgain) {
  // Password results handed to the link as the hub would send them (plain message 123).
  struct Case {
    const char* name;
    std::string body;
    int successes, prompts, alerts;
  };
  auto u8 = [](int v) { return std::string(1, static_cast<char>(v)); };
  const std::string level2 = std::string("\x02\0\0\0", 4);
  const Case cases[] = {
      {"notice flag with an empty notice: nothing at all", u8(1) + u8(1) + level2 + u8(0) + u8(1) +
                                                               std::string(1, '\0'),
       0, 0, 0},
      {"notice shown once, result ignored", u8(0) + u8(1) + level2 + u8(0) + u8(1) + "Hi" +
                                                std::string(1, '\0'),
       0, 0, 1},
      {"accepted", u8(1), 1, 0, 0},
      {"refused", u8(0), 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecLink link;
    link.userId = 17;
    link.nextLinkKey = 99;
    NetMsg m(kHubPasswordResult);
    m.PutBytes(c.body.data(), static_cast<uint32_t>(c.body.size()));
    link.HandlePasswordResult(&m);
    EXPECT_EQ(link.loginSuccesses, c.successes);
    EXPECT_EQ(link.prompts.size(), static_cast<size_t>(c.prompts));
    EXPECT_EQ(link.alerts.size(), static_cast<size_t>(c.alerts));
    EXPECT_EQ(link.linkKey, c.successes ? 99u : 0u);
  }
}

// The proof as the hub reads it: from the end build, user id, platform and the session id's
// room, the session id, then 2 to 11 words under the password key whose sum is the key step.
TEST_F(HubLinkTest, ProofLayoutAndWordCount) {
  const std::string sid = "0123456789abcdef01234567";
  SetSessionId(sid.c_str());
  RecLink link;
  linktest::RawPeer peer(&link);
  link.userId = 17;
  link.passwordKey = 0xC0FFEE11u;
  link.linkKey = 0x12345678u;
  std::set<uint32_t> counts;
  std::string wire;
  for (int i = 0; i < 200; ++i) {
    link.SendPasswordProof();
    PumpUntil([&] {
      wire += peer.Available();
      return wire.size() >= 4 &&
             wire.size() >= 4u + (static_cast<uint8_t>(wire[2]) << 8 | static_cast<uint8_t>(wire[3]));
    });
    ASSERT_GE(wire.size(), 4u);
    EXPECT_EQ((static_cast<uint8_t>(wire[0]) << 8 | static_cast<uint8_t>(wire[1])), kHubHello);
    size_t length = static_cast<uint8_t>(wire[2]) << 8 | static_cast<uint8_t>(wire[3]);
    ASSERT_GE(wire.size(), 4 + length);
    bool ok = false;
    std::string body = linktest::Unscrambled(wire.substr(4, length), link.linkKey, &ok);
    wire.erase(0, 4 + length);
    ASSERT_TRUE(ok);
    ASSERT_GT(body.size(), 16u);
    NetMsg m(1);
    m.PutBytes(body.data(), static_cast<uint32_t>(body.size()));
    uint32_t cur = m.length - 16, room = 0, platform = 0, user = 0, build = 0;
    m.GetLong(room, cur);
    m.GetLong(platform, cur);
    m.GetLong(user, cur);
    m.GetLong(build, cur);
    EXPECT_EQ(room, sid.size() + 1);
    EXPECT_EQ(platform, 9u);
    EXPECT_EQ(user, 17u);
    EXPECT_EQ(build, 493u);
    size_t innerLength = body.size() - 16 - room;
    EXPECT_EQ(body.substr(innerLength, room), sid + std::string(1, '\0'));
    ASSERT_EQ((innerLength - 1) % 4, 0u);
    std::string inner = linktest::Unscrambled(body.substr(0, innerLength), link.passwordKey, &ok);
    ASSERT_TRUE(ok);
    uint32_t sum = 0;
    for (size_t w = 0; w + 4 <= inner.size(); w += 4) {
      uint32_t word = 0;
      for (int b = 3; b >= 0; --b) word = word << 8 | static_cast<uint8_t>(inner[w + b]);
      EXPECT_LT(word, 0x80000000u);
      sum += word;
    }
    EXPECT_EQ(link.nextLinkKey, link.linkKey + sum);
    counts.insert(static_cast<uint32_t>(inner.size() / 4));
  }
  EXPECT_EQ(*counts.begin(), 2u);
  EXPECT_EQ(*counts.rbegin(), 11u);
  link.Close();
}

// ---- Session id ----

TEST_F(HubLinkTest, SessionIdOfTheHubIsKeptOnlyAtItsLengthAndResentOnRequest) {
  const std::string stored = "0123456789abcdef01234567";
  const struct {
    std::string pushed;
    std::string kept;
  } cases[] = {
      {std::string(23, 'a'), stored},
      {std::string(25, 'b'), stored},
      {std::string(24, 'c'), std::string(24, 'c')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pushed);
    SetSessionId(stored.c_str());
    hub.service().requests.clear();
    HubServiceLink* served = nullptr;
    hub.service().requestHook = [&](HubServiceLink& l, const HubRequestFields& q, HubReply& r) {
      served = &l;
      r.send = q.type != kHubReqPing;
      return true;
    };
    RecLink link;
    LogInAlice(link, "wonder");
    link.QueueRequest(Ping(nullptr));
    ASSERT_TRUE(PumpUntil([&] { return hub.service().requests.size() == 1; }));
    ASSERT_NE(served, nullptr);
    NetMsg m(kHubSessionId);
    m.PutString(c.pushed.c_str());
    m.PutByte(1);
    ASSERT_TRUE(served->Send(m, false));
    // The link answers with the id it keeps and sends its waiting request again.
    ASSERT_TRUE(PumpUntil([&] { return hub.service().requests.size() == 2; }));
    EXPECT_EQ(std::string(link.GetSessionId()), c.kept);
    ASSERT_NE(served, nullptr);
    EXPECT_EQ(served->sessionId, c.kept);
    link.Close();
  }
}

// ---- Failures ----

TEST_F(HubLinkTest, DisabledHubFailsEveryRequestAtOnce) {
  SetConfigValue("hub-address", "none", kConfigQorva);
  RecLink link;
  Completions done;
  link.QueueRequest(Ping(&done));
  link.SendRequest127();
  link.RequestRovingLogin("Alice", "tessik", "wonder", kPwordMd5);
  link.RequestWebIdLogin("tok3n");
  HubRequest* reported = Ping(nullptr);
  reported->reportFailure = 1;
  link.QueueRequest(reported);
  // All of it before any loop pass: nothing was even attempted.
  EXPECT_EQ(done.got, (std::vector<Result>{{-1, "(null)", ""}}));
  EXPECT_EQ(link.keys, (std::vector<Result>{{-1, kKeyFailure, "(null)"}}));
  EXPECT_EQ(link.rovings, (std::vector<Result>{{-1, kLoginFailure, ""}, {-1, kLoginFailure, ""}}));
  EXPECT_EQ(link.prints, (std::vector<std::string>{kGenericFailure}));
  EXPECT_TRUE(link.Idle());
  EXPECT_FALSE(link.HasPendingRequests());
  EXPECT_TRUE(link.IsHubUnavailable());
  EXPECT_EQ(HubRetryOwner(), nullptr);
}

TEST_F(HubLinkTest, FailedConnectionCompletesEveryWaitingRequestInOrder) {
  PointAt(dead);
  RecLink link;
  Completions done;
  for (int i = 0; i < 50; ++i) link.QueueRequest(Ping(&done));
  ASSERT_TRUE(PumpUntil([&] { return done.got.size() == 50; }));
  for (const Result& r : done.got) EXPECT_EQ(r, (Result{-1, "(null)", ""}));
  EXPECT_FALSE(link.HasPendingRequests());
}

// The first failure of a request that reports failures goes to the alternate address, once per
// link object; later failures are reported.
TEST_F(HubLinkTest, AlternateAddressIsTriedOncePerLink) {
  // The built-in address is dead and its alternate port is the hub's.
  SetBuiltinHubForTests("127.0.0.1", std::to_string(dead).c_str(),
                        std::to_string(hub.port()).c_str());
  DeleteConfig("hub-address", kConfigQorva);
  RecLink link;
  LogInAlice(link, "wonder");
  link.SendRequest127();
  ASSERT_TRUE(PumpUntil([&] { return !link.keys.empty(); }));
  EXPECT_EQ(link.keys[0].result, 1);
  EXPECT_TRUE(link.alternateTried);
  EXPECT_NE(GetConfig("alternate-hub", kConfigQorva, kConfigUser), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return link.Idle(); }));

  // Both ports dead now: the next failures are reported at once, without a second attempt.
  SetBuiltinHubForTests("127.0.0.1", std::to_string(dead).c_str(), std::to_string(dead).c_str());
  link.SendRequest127();
  ASSERT_TRUE(PumpUntil([&] { return link.keys.size() == 2; }));
  EXPECT_EQ(link.keys[1], (Result{-1, kKeyFailure, "(null)"}));
  HubRequest* reported = Ping(nullptr);
  reported->reportFailure = 1;
  link.QueueRequest(reported);
  ASSERT_TRUE(PumpUntil([&] { return !link.prints.empty(); }));
  EXPECT_EQ(link.prints[0], kGenericFailure);
}

// A request cut off after it was sent goes out again at the alternate address.
TEST_F(HubLinkTest, RequestCutOffAfterSendingIsSentAgainAtTheAlternate) {
  SetBuiltinHubForTests("127.0.0.1", std::to_string(hub.port()).c_str(),
                        std::to_string(hub.port()).c_str());
  DeleteConfig("hub-address", kConfigQorva);
  int seen = 0;
  hub.service().requestHook = [&](HubServiceLink& served, const HubRequestFields&, HubReply& r) {
    if (++seen > 1) return false;
    r.send = false;
    served.Close();
    return true;
  };
  RecLink link;
  LogInAlice(link, "wonder");
  link.SendRequest127();
  ASSERT_TRUE(PumpUntil([&] { return !link.keys.empty(); }));
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(link.keys[0].result, 1);
}

TEST_F(HubLinkTest, ReconnectionOwnerMarksTheHubUnreachableOnceAndReachableAgain) {
  PointAt(dead);
  RecLink link;
  link.QueueRequest(Ping(nullptr));
  ASSERT_TRUE(PumpUntil([&] { return link.Idle() && !link.HasPendingRequests(); }));
  ASSERT_EQ(HubRetryOwner(), &link);
  ASSERT_TRUE(link.reconnectTimer.IsRunning());
  EXPECT_EQ(TimerTable::Entry(link.reconnectTimer.Id())->interval.sec, 300);
  EXPECT_TRUE(link.reachability.empty());

  // The timer's own attempts: run them as the one-shot timer would (its entry gone first).
  auto fire = [&] {
    link.reconnectTimer.Stop();
    link.OnReconnectTimer();
    PumpUntil([&] { return link.Idle() || link.ready; });
  };
  for (int attempt = 0; attempt < 2; ++attempt) {
    fire();
    EXPECT_TRUE(IsHubMarkedUnreachable());
    EXPECT_EQ(TimerTable::Entry(link.reconnectTimer.Id())->interval.sec, 900);
  }
  EXPECT_EQ(link.reachability, (std::vector<int>{1}));
  EXPECT_TRUE(link.IsHubUnavailable());

  // Another link's timer does nothing while this one owns the retries.
  RecLink other;
  other.OnReconnectTimer();
  EXPECT_TRUE(other.Idle());

  PointAt(hub.port());
  fire();
  ASSERT_TRUE(PumpUntil([&] { return link.ready; }));
  EXPECT_EQ(link.reachability, (std::vector<int>{1, 0}));
  EXPECT_FALSE(IsHubMarkedUnreachable());
  EXPECT_EQ(HubRetryOwner(), nullptr);
  EXPECT_FALSE(link.reconnectTimer.IsRunning());
  link.Close();
}

// ---- Logout ----

TEST_F(HubLinkTest, LogoutWaitsTenTicksForAQueueThatNeverDrains) {
  hub.service().requestHook = [](HubServiceLink&, const HubRequestFields&, HubReply& r) {
    r.send = false;
    return true;
  };
  for (bool dropOnLogout : {false, true}) {
    SCOPED_TRACE(dropOnLogout);
    RecLink link;
    LogInAlice(link, "wonder");
    Completions done;
    link.QueueRequest(Ping(&done));
    link.QueueRequest(Ping(&done));
    ASSERT_TRUE(PumpUntil([&] { return hub.service().requests.size() >= 1; }));
    hub.service().requests.clear();
    link.dropOnLogout = dropOnLogout;
    link.GoOffline();
    ASSERT_TRUE(link.logoutTimer.IsRunning());
    int ticks = 0;
    while (link.logouts == 0 && ticks < 20) {
      link.OnLogoutTick();
      ++ticks;
    }
    // Dropping the head each tick empties the two requests by the second tick.
    EXPECT_EQ(ticks, dropOnLogout ? 2 : 10);
    EXPECT_EQ(link.logouts, 1);
    EXPECT_EQ(link.userId, -1);
    EXPECT_FALSE(link.logoutTimer.IsRunning());
    EXPECT_EQ(done.got.size(), dropOnLogout ? 2u : 0u);
    link.Close();
  }
}

// ---- Shown texts and queue tools ----

TEST_F(HubLinkTest, HubMessagesAndAlertsShownOnce) {
  RecLink link;
  link.ShowHubMessage(-1, "<HTML><b>news</b>", 0);
  link.ShowHubMessage(3, "<html>", 1);
  link.ShowHubMessage(-1, "Plain words", 0);
  link.ShowHubMessage(-1, "<htm", 0);
  EXPECT_EQ(link.prints, (std::vector<std::string>{"<b>news</b>\n", "\n"}));
  EXPECT_EQ(link.alerts, (std::vector<std::string>{"QORVA Hub|Plain words", "QORVA Hub|<htm"}));
  link.alerts.clear();
  for (const char* text : {"Once", "Twice", "Once", "", static_cast<const char*>(nullptr), "Twice"})
    link.ShowHubAlertOnce(text);
  EXPECT_EQ(link.alerts, (std::vector<std::string>{"QORVA Hub|Once", "QORVA Hub|Twice"}));
}

TEST_F(HubLinkTest, CancelDumpAndCallbackCancellation) {
  PointAt(dead);
  hub.service().requestHook = nullptr;
  RecLink link;
  Completions a, b;
  // Queue behind an unsent head while the connection is still being made.
  link.QueueRequest(Ping(&a));
  link.QueueRequest(new HubRequest(kHubReqNews, &Completions::Record, &b, 0));
  link.QueueRequest(Ping(&b));
  debug.Clear();
  link.DumpQueue();
  EXPECT_EQ(debug.Joined(), "tessik msg queue: 22 163 22 \n");
  EXPECT_TRUE(link.CancelPendingRequest(kHubReqNews));
  EXPECT_FALSE(link.CancelPendingRequest(kHubReqNews));
  EXPECT_EQ(b.got, (std::vector<Result>{{-1, "", ""}}));
  link.CancelCallbacks(&Completions::Record, &a);
  ASSERT_TRUE(PumpUntil([&] { return !link.HasPendingRequests(); }));
  EXPECT_TRUE(a.got.empty());
  EXPECT_EQ(b.got.size(), 2u);
}

TEST_F(HubLinkTest, SessionFieldsAndKeyNames) {
  RecLink link;
  link.SetKeyName("Al.Ice@Home!", "KEYTEXT");
  EXPECT_STREQ(link.keyName, "alice@home");
  const struct {
    const char* name;
    bool match;
  } cases[] = {{"alice@home", true}, {"ALICE @ HOME", true}, {"alice", false}, {"", false},
               {nullptr, false}};
  for (const auto& c : cases) EXPECT_EQ(link.IsLoggedInAs(c.name), c.match) << (c.name ? c.name : "null");
  link.loggedIn = 1;
  link.userId = 5;
  link.ResetSession();
  EXPECT_EQ(link.userId, -1);
  EXPECT_EQ(link.keyName, nullptr);
  EXPECT_FALSE(link.IsLoggedInAs("alice@home"));
  EXPECT_EQ(link.location.number1, -1);
  EXPECT_EQ(link.location.number4, 3);
}

}  // namespace
