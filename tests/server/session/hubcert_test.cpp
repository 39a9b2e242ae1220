// A player from another address whose key the hub vouches for, in one process: the hub service
// issues the player's program a certificate for its account, the server (under a host key, with
// the hub reachable) asks the player for the certificate's number (28 with byte 0), checks it
// with the hub (72), acknowledges it with an empty 54, and both ends go on under the advanced
// key. A number issued to another account is refused with kick 9.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "libvorn/net/hubservice.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/serverhub.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/net/tkclink.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/hubstatus.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/login.h"
#include "libvorn/server/session/serverstate.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/worldport.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "tests/server/session/serverhost.h"
#include "tests/testlib/loginticket.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/testhub.h"
#include "tests/testlib/testlib.h"
#include "tests/testlib/worldhandshake.h"

using namespace vorntest;

namespace {

class HubCertificate : public ::testing::Test {
protected:
  void SetUp() override {
    ResetLifecycle();
    ResetWorldPort();
    ClearStopRequest();
    ResetLoginState();
    ResetHubStatus();
    hub.AddAccount("Alice", 17, "wonder");
    hub.AddAccount("Bob", 18, "builder");
    SetConfigValue("hub-address", ("127.0.0.1:" + std::to_string(hub.port())).c_str(), kConfigQorva);
    SaveConfig();
    SetHubMarkedUnreachable(0);
    std::string world = sessiontest::CompiledWorld(dir);
    const char* options[] = {"-quiet"};
    ParseServerOptions(world.c_str(), "0", options, 1, 0, 1, nullptr);
    SetHostKeyName("Host");
  }
  void TearDown() override {
    SetHostKeyName("");
    ResetHubStatus();
    ResetServerHubLink();
    ResetLoginState();
    ShutdownWorld();
    ResetWorldPort();
    ResetLifecycle();
    ClearStopRequest();
    SocketLib::ResetForTests();
  }
  // What the hub issues the account for the client id and text: the certificate's number.
  uint32_t Issue(uint32_t userId, uint32_t clientId, const std::string& text) {
    auto* link = new HubServiceLink(&hub.service());
    link->Retain();
    link->userId = (int32_t)userId;
    HubRequestFields q;
    q.type = kHubReqNumberText;
    q.numbers = {clientId};
    q.texts = {text};
    HubReply reply;
    hub.service().AnswerRequest(*link, q, &reply);
    link->Destroy();
    link->Release();
    return reply.result > 0 ? (uint32_t)strtoul(reply.text.c_str(), nullptr, 16) : 0;
  }
  // A player's program connected from 127.0.0.2, past the handshake, its login sent.
  WorldHandshakeClient* LogIn(uint32_t number, const std::string& certificate) {
    auto* peer = new WorldHandshakeClient;
    peer->Retain();
    peer->ownCertificate = certificate;
    peer->hubCertificate = number;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{}, to{};
    local.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &local.sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons((uint16_t)WorldOpenPort());
    if (bind(fd, (sockaddr*)&local, sizeof local) != 0 || connect(fd, (sockaddr*)&to, sizeof to) != 0) {
      close(fd);
      return peer;
    }
    fcntl(fd, F_SETFL, O_NONBLOCK);
    peer->Attach(fd, "127.0.0.1");
    peer->up = true;
    peer->SendHello(493, 493, 0x2468ACEu, 777);
    PumpLoop(3000, [&] { return peer->replies > 0 || peer->down; });
    NetMsg login = LoginMessage(Ticket{});
    peer->WriteMsg(&login);
    return peer;
  }
  static bool Has(WorldHandshakeClient* peer, uint16_t type) {
    return std::find(peer->types.begin(), peer->types.end(), type) != peer->types.end();
  }

  QorvaHome home;
  TempDir dir;
  sessiontest::RecordingServer server;
  TestHub hub;
};

TEST_F(HubCertificate, TheHubVouchesForTheKeyAndBothEndsGoOnUnderTheAdvancedKey) {
  ASSERT_NE(WorldOpenPort(), 0u) << server.err;
  const std::string text = "03aabbccdd0011223344556677";
  uint32_t number = Issue(17, 0x1234ABCD, text);
  ASSERT_NE(number, 0u);
  hub.service().recordRequests = true;
  WorldHandshakeClient* peer = LogIn(number, text);
  ASSERT_TRUE(peer->up);
  ASSERT_TRUE(PumpLoop(5000, [&] { return Has(peer, 14) || peer->down; })) << server.err;
  // 28 asks for the number (byte 0); the hub confirmed it; the empty 54 came before the rest.
  auto at = [&](uint16_t type) { return std::find(peer->types.begin(), peer->types.end(), type) - peer->types.begin(); };
  ASSERT_TRUE(Has(peer, 28));
  EXPECT_EQ(peer->bodies[at(28)], std::string("\0", 1));
  ASSERT_TRUE(Has(peer, 54));
  EXPECT_TRUE(peer->bodies[at(54)].empty());
  EXPECT_LT(at(54), at(59));
  EXPECT_FALSE(peer->decodeFailed);
  EXPECT_EQ(peer->kickReason, -1);
  bool asked = false;
  for (const HubRequestFields& q : hub.service().requests)
    if (q.type == kHubReqCheckCert)
      asked = q.numbers == std::vector<uint32_t>{0x1234ABCD, number} && q.texts == std::vector<std::string>{"alice"};
  EXPECT_TRUE(asked);
  // Later messages still decode both ways: the server reads 183 and sends the world's setup.
  NetMsg ready(183);
  peer->WriteMsg(&ready);
  EXPECT_TRUE(PumpLoop(3000, [&] { return Has(peer, 55) || peer->down; })) << server.err;
  EXPECT_FALSE(peer->decodeFailed);
  // The confirmed certificate is kept for the key and client.
  EXPECT_TRUE(GetConfig("alice.1234abcd", kConfigSauth, kConfigUser));
  peer->Destroy();
  peer->Release();
}

TEST_F(HubCertificate, ANumberIssuedToAnotherAccountIsRefusedWith9) {
  ASSERT_NE(WorldOpenPort(), 0u) << server.err;
  uint32_t bobs = Issue(18, 0x1234ABCD, "0311111111");
  ASSERT_NE(bobs, 0u);
  WorldHandshakeClient* peer = LogIn(bobs, "0311111111");
  ASSERT_TRUE(peer->up);
  ASSERT_TRUE(PumpLoop(5000, [&] { return peer->kickReason != -1 || peer->down; })) << server.err;
  EXPECT_EQ(peer->kickReason, 9);
  EXPECT_FALSE(Has(peer, 14));
  EXPECT_FALSE(GetConfig("alice.1234abcd", kConfigSauth, kConfigUser));
  peer->Destroy();
  peer->Release();
}

// While the hub answers the server's status reports every login asks it afresh; when it does
// not, the certificate it confirmed before lets the client in at once.
TEST_F(HubCertificate, ACachedCertificateServesOnlyWhileTheHubLeavesTheReportsUnanswered) {
  ASSERT_NE(WorldOpenPort(), 0u) << server.err;
  const std::string text = "03aabbccdd0011223344556677";
  auto enter = [&](uint32_t number) {
    WorldHandshakeClient* peer = LogIn(number, text);
    EXPECT_TRUE(PumpLoop(5000, [&] { return Has(peer, 14) || peer->down; })) << server.err;
    return peer;
  };
  auto leave = [&](WorldHandshakeClient* peer) {
    peer->Destroy();
    peer->Release();
    PumpLoop(2000, [&] { return LiveClientCount() == 0; });
  };
  WorldHandshakeClient* first = enter(Issue(17, 0x1234ABCD, text));
  ASSERT_TRUE(Has(first, 14));
  ASSERT_TRUE(GetConfig("alice.1234abcd", kConfigSauth, kConfigUser));
  leave(first);

  HandleShortStatusReply(255, "");    // the report went unanswered
  hub.service().requests.clear();
  WorldHandshakeClient* cached = enter(0);
  EXPECT_FALSE(Has(cached, 28));
  EXPECT_TRUE(Has(cached, 14));
  EXPECT_FALSE(cached->decodeFailed);
  auto checks = [&] {
    int n = 0;
    for (const HubRequestFields& q : hub.service().requests) n += q.type == kHubReqCheckCert;
    return n;
  };
  EXPECT_EQ(checks(), 0);
  leave(cached);

  HandleShortStatusReply(30, "");     // the hub answers again
  WorldHandshakeClient* asked = enter(Issue(17, 0x1234ABCD, text));
  ASSERT_TRUE(Has(asked, 28));
  EXPECT_EQ(asked->bodies[std::find(asked->types.begin(), asked->types.end(), 28) - asked->types.begin()],
            std::string("\0", 1));
  EXPECT_TRUE(Has(asked, 14));
  EXPECT_EQ(checks(), 1);
  leave(asked);
}

}  // namespace
