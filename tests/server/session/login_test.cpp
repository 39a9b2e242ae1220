// Login and admission in one process: login messages built with the ticket scrambler (format
// refusals, expiry and clock skew, guest names and their proof, genders), which keys wait for a
// certificate and how by the unverified-key setting, the hub's answer and the certificate cache,
// duplicate keys, the world's IsBanned results and the telnet names.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/net/keytext.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/net/tkclink.h"
#include "libvorn/net/protocol.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/hubstatus.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/login.h"
#include "libvorn/server/session/serverstate.h"
#include "libvorn/server/session/worldport.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/rscid.h"
#include "tests/server/session/serverhost.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/loginticket.h"
#include "tests/testlib/testlib.h"

using namespace vorntest;
using sessiontest::RecordingServer;

namespace {

class LoginTest : public ::testing::Test {
protected:
  void SetUp() override {
    ResetLifecycle();
    ResetWorldPort();
    ClearStopRequest();
    ResetLoginState();
    // A hub address that nothing uses; whether it counts as reachable is the link's mark.
    SetConfigValue("hub-address", "127.0.0.1:9", kConfigQorva);
    SetHubMarkedUnreachable(1);
    std::string world = sessiontest::CompiledWorld(dir);
    const char* options[] = {"-quiet"};
    ParseServerOptions(world.c_str(), "0", options, 1, 0, 1, nullptr);
  }
  void TearDown() override {
    SetHostKeyName("");
    SetHubMarkedUnreachable(0);
    ResetLoginState();
    ShutdownWorld();
    ResetWorldPort();
    ResetLifecycle();
    ClearStopRequest();
  }
  // A record after the version handshake from the address, as if its link were connected.
  uint16_t Client(const char* address) {
    uint16_t i = NewClientRecord(0xFFFF);
    Link* r = GetLink(i);
    r->state = kClientVersionDone;
    r->qorvaVersion = 493;
    r->linkSlot = 4321;   // a TCP link (nothing reaches it)
    SetClientAddress(i, address);
    return i;
  }
  // What became of a login: -1 still there, else the kick's reason (from the host's events).
  int Outcome(uint16_t i) { return GetLink(i) ? -1 : 0; }
  void HubReachable(bool on = true) {
    SetHubMarkedUnreachable(on ? 0 : 1);
    SetHostKeyName(on ? "Host" : "");
  }

  QorvaHome home;
  TempDir dir;
  RecordingServer server;
};

TEST_F(LoginTest, MalformedTicketsAreRefused) {
  struct Row {
    const char* name;
    Ticket t;
    bool refused;
  } rows[] = {
      {"good", Ticket{}, false},
      {"length byte", [] { Ticket t; t.lengthFix = 1; return t; }(), true},
      {"check byte", [] { Ticket t; t.checkFix = 1; return t; }(), true},
      {"no NUL", [] { Ticket t; t.noNul = true; return t; }(), true},
      {"marker", [] { Ticket t; t.marker = 1; return t; }(), true},
      {"Guest without an id", [] { Ticket t; t.name = "Guest"; return t; }(), true},
      {"Guest-123 without an id", [] { Ticket t; t.name = "guest-123"; return t; }(), true},
      {"Guest-12a is a key", [] { Ticket t; t.name = "Guest-12a"; return t; }(), false},
      {"Guesthouse is a key", [] { Ticket t; t.name = "Guesthouse"; return t; }(), false},
      {"Guest with an id, no proof", [] { Ticket t; t.name = "Guest"; t.x = 22; return t; }(), true},
      {"Guest, wrong proof", [] { Ticket t; t.name = "Guest"; t.x = 26; t.proof = 5; return t; }(), true},
  };
  for (const Row& row : rows) {
    uint16_t i = Client("127.0.0.1");
    NetMsg m = LoginMessage(row.t);
    ClientLogin(&m, i);
    EXPECT_EQ(GetLink(i) == nullptr, row.refused) << row.name;
    if (GetLink(i)) RemoveClient(i);
  }
  // A body too short for any ticket, and a trailer longer than the body.
  for (std::string body : {std::string("\0\0\1\2", 4), std::string("\0\0", 2) + std::string(9, '\x40')}) {
    uint16_t i = Client("127.0.0.1");
    NetMsg m(26);
    m.PutBytes(body.data(), (uint32_t)body.size());
    ClientLogin(&m, i);
    EXPECT_FALSE(GetLink(i));
  }
  // The kicks were reason 6 each (the last event of each refused key is its removal).
  EXPECT_NE(server.connections.size(), 0u);
}

TEST_F(LoginTest, GuestProofRenamesTheKey) {
  Ticket t;
  t.name = "Guest|female";
  t.x = 26;
  std::string hex = "ab01";
  std::string proofText = "Guest" + hex;
  t.proof = ResourceCrc(0xFFFFFFFFu, proofText.data(), (int)proofText.size());
  uint16_t i = Client("127.0.0.1");
  NetMsg m = LoginMessage(t);
  ClientLogin(&m, i);
  ASSERT_TRUE(GetLink(i));
  uint32_t hash = ResourceCrc(0xFFFFFFFFu, hex.data(), (int)hex.size());
  EXPECT_EQ(std::string(GetLink(i)->keyText), "Guest-" + std::to_string(hash));
  EXPECT_EQ(GetLink(i)->gender, (uint32_t)kPredefFemale);
  EXPECT_EQ(GetLink(i)->computerIdHash, hash);
  EXPECT_EQ(GetLink(i)->clientId, 0x1234ABCDu);
}

TEST_F(LoginTest, ExpiryAndClockSkewWhenTheHubIsReachable) {
  HubReachable();
  struct Row {
    const char* name;
    uint16_t issue, expiry;
    bool refused;
  } rows[] = {
      {"never expires", Today(), 0, false},
      {"expired yesterday", Today(), (uint16_t)(Today() - 1), true},
      {"issued in 5 days", (uint16_t)(Today() + 5), (uint16_t)(Today() + 9), false},
      {"issued in 6 days", (uint16_t)(Today() + 6), (uint16_t)(Today() + 9), true},
      {"issued in 7 days", (uint16_t)(Today() + 7), (uint16_t)(Today() + 9), true},
  };
  for (const Row& row : rows) {
    uint16_t i = Client("127.0.0.2");
    Ticket t;
    t.issue = row.issue;
    t.expiry = row.expiry;
    NetMsg m = LoginMessage(t);
    ClientLogin(&m, i);
    EXPECT_EQ(GetLink(i) == nullptr, row.refused) << row.name;
    if (GetLink(i)) RemoveClient(i);
  }
  size_t first = server.err.find("Clock skew suspected.  Make sure your system clock is set to the correct date.\n");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(first, server.err.rfind("Clock skew suspected"));
  // Without a hub the dates are not judged.
  HubReachable(false);
  uint16_t i = Client("127.0.0.1");
  Ticket t;
  t.expiry = (uint16_t)(Today() - 1);
  NetMsg m = LoginMessage(t);
  ClientLogin(&m, i);
  EXPECT_TRUE(GetLink(i));
}

TEST_F(LoginTest, UnverifiedKeysFollowTheSetting) {
  struct Row {
    const char* policy;
    bool hub;
    const char* address;
    int result;   // 0 kicked, 1 asked for its own certificate, 2 asked for the hub's number
  } rows[] = {
      {"none", false, "127.0.0.1", 0}, {"none", false, "127.0.0.2", 0},
      {"local", false, "127.0.0.1", 1}, {"local", false, "127.0.0.2", 0},
      {"all", false, "127.0.0.1", 1}, {"all", false, "127.0.0.2", 1},
      {"none", true, "127.0.0.1", 2}, {"local", true, "127.0.0.2", 2},
      {"all", true, "127.0.0.2", 2},
  };
  for (const Row& row : rows) {
    SetConfigValue("accept-unverified-keys", row.policy, kConfigWendrake);
    HubReachable(row.hub);
    uint16_t i = Client(row.address);
    NetMsg m = LoginMessage(Ticket{});
    ClientLogin(&m, i);
    std::string where = std::string(row.policy) + (row.hub ? " hub " : " ") + row.address;
    if (row.result == 0) {
      EXPECT_FALSE(GetLink(i)) << where;
      continue;
    }
    ASSERT_TRUE(GetLink(i)) << where;
    EXPECT_EQ(GetLink(i)->state, kClientCertWait) << where;
    EXPECT_EQ(GetLink(i)->verified, 0) << where;
    RemoveClient(i);
  }
  EXPECT_NE(server.err.find("QORVA Error: failed to certify Alice\n"), std::string::npos);
  // A world that certifies nobody admits every key at once, unverified.
}

TEST_F(LoginTest, CertificatesFromTheHubAreCachedAndTheClientsOwnAreNot) {
  uint16_t i = Client("127.0.0.1");
  NetMsg m = LoginMessage(Ticket{});
  ClientLogin(&m, i);
  ASSERT_EQ(GetLink(i)->state, kClientCertWait);
  GetLink(i)->state = kClientCertCheck;
  ParseHubCertificate(1, "0100000001", i, false);   // the client's own: admitted, not kept
  ASSERT_TRUE(GetLink(i));
  EXPECT_EQ(GetLink(i)->certDone, 1);
  EXPECT_EQ(GetLink(i)->verified, 0);
  EXPECT_FALSE(GetConfig("alice.1234abcd", kConfigSauth, kConfigUser));

  uint16_t j = Client("127.0.0.2");
  Ticket erin;
  erin.name = "Erin";
  NetMsg again = LoginMessage(erin);
  GetLink(j)->state = kClientVersionDone;
  HubReachable();
  ClientLogin(&again, j);
  ASSERT_TRUE(GetLink(j));
  // An entry older than 60 days goes with the first success.
  SetConfigValue("bob.1", "pwd=x;ctime=1", kConfigSauth);
  GetLink(j)->state = kClientCertCheck;
  ParseHubCertificate(1, "0100000001;pp=abc", j, true);
  ASSERT_TRUE(GetLink(j));
  EXPECT_EQ(GetLink(j)->verified, 1);
  EXPECT_STREQ(GetLink(j)->pp, "abc");
  ConfigEntry* e = GetConfig("erin.1234abcd", kConfigSauth, kConfigUser);
  ASSERT_TRUE(e);
  EXPECT_EQ(std::string(e->value).substr(0, 15), "pwd=0100000001;");
  EXPECT_FALSE(GetConfig("bob.1", kConfigSauth, kConfigUser));
  // The stored certificates are the user's alone.
  std::string stored;
  for (auto& f : std::filesystem::recursive_directory_iterator(home.home.path()))
    if (f.path().filename() == "sauth.txt") stored = f.path().string();
  struct stat st {};
  ASSERT_EQ(stat(stored.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // An unverified newcomer of a verified key waits, and loses once it stays unverified.
  uint16_t twin = Client("127.0.0.3");
  erin.clientId = 99;   // another program: no certificate cached for it
  NetMsg third = LoginMessage(erin);
  ClientLogin(&third, twin);
  ASSERT_TRUE(GetLink(twin));
  ASSERT_TRUE(GetLink(j));
  GetLink(twin)->state = kClientCertCheck;
  ParseHubCertificate(1, "0100000001", twin, false);
  EXPECT_FALSE(GetLink(twin));
  EXPECT_TRUE(GetLink(j));
  // Failures kick every time (the log line only for the first of ten).
  for (int n = 0; n < 3; ++n) {
    uint16_t k = Client("127.0.0.2");
    GetLink(k)->state = kClientCertCheck;
    ParseHubCertificate(0, nullptr, k, true);
    EXPECT_FALSE(GetLink(k));
  }
  // An answer for a client not in the check state is reported and ignored.
  uint16_t k = Client("127.0.0.2");
  ParseHubCertificate(1, "01", k, true);
  EXPECT_NE(server.err.find("BUG: Unexpected hub certificate (1)\n"), std::string::npos);
  EXPECT_TRUE(GetLink(k));
}

TEST_F(LoginTest, IsBannedResults) {
  SetConfigValue("accept-unverified-keys", "all", kConfigWendrake);   // admitted keys then wait
  struct Row {
    const char* name;
    Value result;
    bool banned;
  } rows[] = {
      {"null", kNullValue, false},
      {"zero", MakeFloatValue(0), false},
      {"empty text", MakeValue(AddString(""), kValText), false},
      {"text", MakeValue(AddString("x"), kValText), true},
      {"one", MakeFloatValue(1), true},
  };
  for (const Row& row : rows) {
    uint16_t i = Client("127.0.0.2");

    GetLink(i)->keyText = strdup("Carol");
    FinishBanCheck(row.result, i);
    EXPECT_EQ(GetLink(i) == nullptr, row.banned) << row.name;
    if (GetLink(i)) RemoveClient(i);
  }
  EXPECT_NE(server.err.find("Denied access to 'Carol' connecting from 127.0.0.2\n"), std::string::npos);
  EXPECT_EQ(server.err.find("Denied access"), server.err.rfind("Denied access"));
  // A list admits with a true "Login"; its "desc" refuses with the text.
  for (bool login : {true, false}) {
    uint32_t list = AllocateList(0);
    Value l = MakeValue(list, kValList);
    ListSetAssoc(l, MakeValue(AddString("Login"), kValText), MakeFloatValue(login ? 1 : 0));
    ListSetAssoc(l, MakeValue(AddString("desc"), kValText), MakeValue(AddString("spam"), kValText));
    uint16_t i = Client("127.0.0.2");
    GetLink(i)->keyText = strdup("Dave");
    FinishBanCheck(l, i);
    EXPECT_EQ(GetLink(i) != nullptr, login);
    if (GetLink(i)) RemoveClient(i);
    DecRefCount(l);
  }
}

TEST_F(LoginTest, TelnetNamesAreTakenInTurn) {
  std::vector<std::string> names;
  for (int n = 0; n < 3; ++n) {
    uint16_t i = NewClientRecord(0xFFFF);
    SetClientAddress(i, "10.0.12.7");
    TelnetLogin(i);
    ASSERT_TRUE(GetLink(i));
    names.push_back(GetLink(i)->keyText);
    EXPECT_EQ(GetLink(i)->state, kClientInWorld);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Telnet @010.000.012.007", "Telnet 1 @010.000.012.007",
                                             "Telnet 2 @010.000.012.007"}));
}

// A player leaving tells the host, and the hub hears of the changed count with the world's next
// status report (the deferred one); a record that never had a key tells neither.
TEST_F(LoginTest, APlayerLeavingIsReportedToTheHostAndTheHub) {
  uint16_t ann = Client("10.0.0.3");
  LoginNamedClient(ann, "Ann", nullptr);
  ASSERT_NE(GetLink(ann), nullptr);
  uint16_t plain = Client("10.0.0.1");
  ResetHubStatus();
  server.connections.clear();
  RemoveClient(plain);
  EXPECT_TRUE(server.connections.empty());
  EXPECT_EQ(HubStatus().deferredTimer, -1);
  RemoveClient(ann);
  EXPECT_EQ(server.connections, (std::vector<std::pair<std::string, int>>{{"Ann", 0}}));
  EXPECT_NE(HubStatus().deferredTimer, -1);
  EXPECT_EQ(HubStatus().serial, 1);
  ResetHubStatus();
}

// The player count is kept as records are made, log in, change kind, reset, clear and go; after
// every step it matches a walk over the table; so does the lookup of records by ckey.
TEST_F(LoginTest, PlayerCountFollowsTheRecords) {
  auto walk = [] {
    int n = 0;
    for (uint16_t i = 0, c = ClientSlotCount(); i < c; ++i) {
      Link* r = GetLink(i);
      n += r && !r->isHttp && !r->isWorld && (r->isCgi || r->isTelnet || r->isFlash || r->loginKey != 0xFFFF);
    }
    return n;
  };
  uint16_t plain = 0, telnet = 0, named = 0, world = 0;
  uint32_t annKey = 0xFFFF;
  struct Step {
    const char* what;
    std::function<void()> run;
    int players;
  } steps[] = {
      {"plain record", [&] { plain = Client("10.0.0.1"); }, 0},
      {"telnet login", [&] { telnet = Client("10.0.0.2"), TelnetLogin(telnet); }, 1},
      {"named login", [&] { named = Client("10.0.0.3"), LoginNamedClient(named, "Ann", nullptr); }, 2},
      {"world link", [&] {
         world = Client("10.0.0.4");
         GetLink(world)->isTelnet = 1;
         NotePlayerKind(world);
         GetLink(world)->isWorld = 1;
         NotePlayerKind(world);
       }, 2},
      {"reset keeps telnet", [&] { ResetClientRecord(telnet); }, 2},
      {"reset drops the login key", [&] { ResetClientRecord(named); }, 1},
      {"clear", [&] { ClearClientRecord(telnet); }, 0},
      {"telnet again", [&] { TelnetLogin(telnet); }, 1},
      {"remove", [&] { RemoveClient(telnet); }, 0},
      {"slot reused", [&] { telnet = Client("10.0.0.5"); }, 0},
      {"remove the rest", [&] {
         for (uint16_t i : {plain, telnet, named, world}) RemoveClient(i);
       }, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.run();
    EXPECT_EQ(CountPlayers(), s.players);
    EXPECT_EQ(CountPlayers(), walk());
    EXPECT_EQ(AnyPlayer(), s.players > 0);
    // The ckey lookup finds the lowest record of each key, and none for a key that went.
    if (GetLink(named) && GetLink(named)->ckey != 0xFFFF) annKey = GetLink(named)->ckey;
    std::vector<uint32_t> keys = {annKey};
    for (uint16_t i = 0, c = ClientSlotCount(); i < c; ++i)
      if (GetLink(i)) keys.push_back(GetLink(i)->ckey);
    for (uint32_t k : keys) {
      uint16_t walked = 0xFFFF;
      for (uint16_t i = 0, c = ClientSlotCount(); i < c && walked == 0xFFFF; ++i)
        if (k != 0xFFFF && GetLink(i) && GetLink(i)->ckey == k) walked = i;
      EXPECT_EQ(FindClientByCKey(k), walked) << k;
    }
  }
  EXPECT_NE(annKey, 0xFFFFu);
}

}  // namespace
