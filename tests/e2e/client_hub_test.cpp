// The library's client engine in the example world with the real programs: the console of a
// headless front end opens examples/hello by typed address, logs in with a stored key, and a line
// typed in the world reaches the world's client/Command and its answer comes back as world text.
// Then the road through the hub: vornhub knows where the world is played (from its world record,
// or because the Wendrake serving it reported it), the console types its qorva:// address, the
// client's hub link asks vornhub, and the world link logs in to the Wendrake serving it. A player from another address logs in to a
// world served under a host key on the hub's word.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientverb.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/clink.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/debugio.h"
#include "tests/client/console_fixture.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/testhub.h"
#include "tests/testlib/testlib.h"
#include "tests/testlib/wendrakeproc.h"

using consoletest::ConsoleTest;
using consoletest::MakeKeyText;
using consoletest::StoreKey;

namespace {

class ClientThroughVornhub : public ConsoleTest {
protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    std::string src = std::string(VORN_SOURCE_DIR) + "/examples/hello";
    ASSERT_EQ(0, vorntest::RunCommand("cp -r '" + src + "/.' '" + dir.path() + "/'"));
    // The world names its hub path, under which its server reports to the hub.
    std::string source = vorntest::ReadFile(dir.Sub("hello.qze"));
    size_t at = source.find("\tname = \"Hello\"\n");
    ASSERT_NE(at, std::string::npos);
    source.insert(at, "\thub = \"Example.Hello\"\n");
    dir.Write("hello.qze", source);
    std::string out;
    ASSERT_EQ(0, vorntest::RunCommand("cd '" + dir.path() + "' && '" + vorntest::QzmakePath() + "' hello.qze 2>&1", &out))
        << out;
  }
  // Logged in: the world greets alice, and a line no verb takes goes as text (58) to the world's
  // client/Command, whose answer comes back.
  void GreetedAndHeard(vorntest::Server& server) {
    ASSERT_TRUE(PumpLoop(5000, [&] { return WorldSaid("Welcome to Hello, alice!"); })) << server.err << AllOutput();
    Type("say hello");
    ASSERT_TRUE(PumpLoop(5000, [&] { return WorldSaid("alice says: hello"); })) << server.err << AllOutput();
    EXPECT_EQ(server.err.find("BUG:"), std::string::npos) << server.err;
  }
  void LeaveAndStop(vorntest::Server& server) {
    CloseWorldLink();
    EXPECT_EQ(ConsoleState, kConsoleUrlPrompt);
    kill(server.pid, SIGTERM);
    EXPECT_EQ(server.Exit(), 0) << server.err;
  }
  vorntest::TempDir dir;
};

TEST_F(ClientThroughVornhub, WithoutTheHubATypedAddressLogsInAndSayReachesTheWorld) {
  vorntest::Server server(dir.path(), {"hello.qzb", "0"});
  int port = server.WaitForPort();
  ASSERT_GT(port, 0) << server.err;
  ASSERT_TRUE(OpenStoredKey("alice", "Hx7pKeyWord"));
  TypeLoopbackAddress(port);
  ASSERT_TRUE(PumpLoop(8000, [&] { return ConsoleState == kConsoleWorldInput; })) << server.err << AllOutput();
  GreetedAndHeard(server);
  LeaveAndStop(server);
}

TEST_F(ClientThroughVornhub, AQorvaAddressIsResolvedByTheHubAndTheWorldLogsIn) {
  // The world server sees this HOME's "hub-address none": it runs without the hub.
  vorntest::Server server(dir.path(), {"hello.qzb", "0"});
  int port = server.WaitForPort();
  ASSERT_GT(port, 0) << server.err;
  dir.Write("hub.txt", "hub version=493;expires=86400\n"
                       "world hubpath=QORVA.world.hello;id=17;title=Hello;type=world;login=127.0.0.1:" +
                           std::to_string(port) + "\n");
  vorntest::HubProgram hub(dir.path(), "hub.txt");
  ASSERT_GT(hub.port, 0) << hub.out << hub.err;
  // Only the client in this process is pointed at the hub.
  SetConfigValue("hub-address", hub.Address().c_str(), kConfigQorva);

  ASSERT_TRUE(OpenStoredKey("alice", "Hx7pKeyWord"));
  Type("qorva://QORVA.world.hello");
  con->linker.Ping();
  ASSERT_TRUE(PumpLoop(10000, [&] { return ConsoleState == kConsoleWorldInput; }))
      << AllOutput() << server.err << hub.err;
  ASSERT_NE(con->linkUrl, nullptr);
  EXPECT_STREQ(con->linkUrl->port, std::to_string(port).c_str());
  EXPECT_STREQ(con->hubLogin, ("127.0.0.1:" + std::to_string(port)).c_str());
  EXPECT_TRUE(PumpLoop(3000, [&] { return WorldSaid("Hello"); })) << server.err;
  // The hub's answer is cached for the next lookup.
  ConfigEntry* cached = GetConfig("QORVA.world.hello", kConfigHub, kConfigAny);
  ASSERT_NE(cached, nullptr);
  EXPECT_NE(std::string(cached->value).find("id=17"), std::string::npos);

  LeaveAndStop(server);
  kill(hub.pid, SIGTERM);
  EXPECT_EQ(hub.Exit(), 0) << hub.err;
  EXPECT_NE(hub.err.find("hub: link 1 from 127.0.0.1"), std::string::npos) << hub.err;
}

TEST_F(ClientThroughVornhub, AWorldItsServerReportedIsFoundByItsHubPathAndPlayed) {
  dir.Write("hub.txt", "hub version=493;gap=0;news=Welcome.;expires=86400\n");
  vorntest::HubProgram hub(dir.path(), "hub.txt");
  ASSERT_GT(hub.port, 0) << hub.out << hub.err;
  SetConfigValue("hub-address", hub.Address().c_str(), kConfigQorva);
  SaveConfig();

  // The server finds its port reachable through the hub and reports the world with it.
  vorntest::Server server(dir.path(), {"hello.qzb", "0"});
  int port = server.WaitForPort();
  ASSERT_GT(port, 0) << server.err;
  ASSERT_TRUE(hub.WaitFor("hub: Example.Hello runs at 127.0.0.1:" + std::to_string(port), 15000))
      << hub.err << server.err;

  ASSERT_TRUE(OpenStoredKey("alice", "Hx7pKeyWord"));
  Type("qorva://Example.Hello");
  ASSERT_TRUE(PumpLoop(10000, [&] { return ConsoleState == kConsoleWorldInput; })) << server.err << hub.err << AllOutput();
  GreetedAndHeard(server);
  LeaveAndStop(server);
  kill(hub.pid, SIGTERM);
  EXPECT_EQ(hub.Exit(), 0) << hub.err;
}

// What the console sends the world, recorded (type and body) and then sent.
std::vector<std::pair<uint16_t, std::string>>* sentToWorld = nullptr;

void RecordAndSend(NetMsg* msg) {
  sentToWorld->emplace_back(msg->type, std::string(reinterpret_cast<const char*>(msg->body), msg->length));
  ClientSendCapture = nullptr;
  ClientSendMsg(msg);
  ClientSendCapture = RecordAndSend;
}

// vornhub knows the accounts Host and Alice; the pager tool is logged in as Host and the world
// server started beside it takes over that login. The console opens Alice's key and connects
// from 127.0.0.2: the world asks for the hub's certificate (28 mode 0), the client's hub link
// gets a number from vornhub for the link's client id, the world has the hub confirm it, and
// Alice plays under the advanced key.
class ClientVouchedByVornhub : public ConsoleTest {
protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    dir.Write("world.qze",
              "client/New()\n"
              "\tsrc << \"welcome [key] from [address]\"\n"
              "\t. = ..()\n"
              "mob/verb/wave()\n"
              "\tusr << \"[usr] waves.\"\n");
    std::string out;
    ASSERT_EQ(0, vorntest::RunCommand("cd '" + dir.path() + "' && '" + vorntest::QzmakePath() + "' world.qze 2>&1", &out))
        << out;
    std::string form = vorntest::TestHub::PasswordForm(kPassword);
    dir.Write("accounts.txt", "hub version=493;gap=0\n"
                              "account name=Host;id=5;password=" + form + "\n"
                              "account name=Alice;id=17;password=" + form + "\n");
    hub = std::make_unique<vorntest::HubProgram>(dir.path(), "accounts.txt");
    ASSERT_GT(hub->port, 0) << hub->out << hub->err;
    SetConfigValue("hub-address", hub->Address().c_str(), kConfigQorva);
    SaveConfig();
    sentToWorld = &sent;
  }
  void TearDown() override {
    ClientSendCapture = nullptr;
    sentToWorld = nullptr;
    SocketLib::SetConnectSourceForTests(nullptr);
    ConsoleTest::TearDown();
    if (hub) {
      kill(hub->pid, SIGTERM);
      EXPECT_EQ(hub->Exit(), 0) << hub->err;
    }
  }

  static constexpr const char* kPassword = "open sesame";
  vorntest::TempDir dir;
  std::unique_ptr<vorntest::HubProgram> hub;
  std::vector<std::pair<uint16_t, std::string>> sent;
};

TEST_F(ClientVouchedByVornhub, TheClientsHubLinkGetsTheNumberAndThePlayerLogsInFromAnotherAddress) {
  vorntest::Server pager(dir.path(), {"-login", "qorva://No.Such##info"}, vorntest::TestpagerPath(), true);
  ASSERT_TRUE(pager.Type(std::string("Host\n") + kPassword + "\n"));
  ASSERT_TRUE(pager.WaitFor("Failed to lookup", 10000)) << pager.out << pager.err;
  vorntest::Server server(dir.path(), {"world.qzb", "0"});
  int port = server.WaitForPort();
  ASSERT_GT(port, 0) << server.err;
  ASSERT_TRUE(server.WaitFor("Logged in as Host.\n")) << server.err;

  // Alice's key carries her hub account and the key her hub link proves its password with.
  StoreKey("Alice", MakeKeyText("Alice", kPassword, kPwordPlain, 17, 0, vorntest::TestHub::PasswordKey(kPassword)));
  Type("Alice");
  Type(kPassword);
  ASSERT_EQ(ConsoleState, kConsoleUrlPrompt) << AllOutput();
  ASSERT_TRUE(SocketLib::SetConnectSourceForTests("127.0.0.2"));
  ClientSendCapture = RecordAndSend;
  TypeLoopbackAddress(port);
  ASSERT_TRUE(PumpLoop(10000, [&] { return WorldSaid("welcome Alice from 127.0.0.2"); }))
      << AllOutput() << server.err << hub->err;
  EXPECT_EQ(ConsoleState, kConsoleWorldInput);
  // The certificate went to the world as the hub's number (54 mode 0), not as the key itself.
  bool numbered = false, keySent = false;
  for (const auto& [type, body] : sent) {
    if (type == 54 && body.size() == 5 && body[0] == 0 && body.substr(1) != std::string(4, '\0')) numbered = true;
    if (type == 54 && (body.empty() || body[0] != 0)) keySent = true;
  }
  EXPECT_TRUE(numbered);
  EXPECT_FALSE(keySent);

  // Later messages decode on both ends: the verb list arrives, a typed verb runs and its answer
  // is shown.
  ASSERT_TRUE(PumpLoop(5000, [&] {
    for (uint32_t i = 0; i < ClientVerbTable.count; i++)
      if (ClientVerbTable[i] && ClientVerbTable[i]->name && std::string(ClientVerbTable[i]->name) == "wave") return true;
    return false;
  })) << AllOutput();
  Type("wave");
  EXPECT_TRUE(PumpLoop(5000, [&] { return WorldSaid("Alice waves."); })) << AllOutput() << server.err;
  EXPECT_EQ(server.err.find("BUG:"), std::string::npos) << server.err;
  EXPECT_EQ(AllOutput().find("read error"), std::string::npos) << AllOutput();

  CloseWorldLink();
  EXPECT_EQ(ConsoleState, kConsoleUrlPrompt);
  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.Exit(), 0) << server.err;
  EXPECT_TRUE(pager.Type("/quit\n"));
  EXPECT_EQ(pager.Exit(), 0) << pager.err;
  // The console's hub link, logged in as Alice, came from the other address too.
  kill(hub->pid, SIGTERM);
  EXPECT_EQ(hub->Exit(), 0) << hub->err;
  EXPECT_NE(hub->err.find("from 127.0.0.2\n"), std::string::npos) << hub->err;
  EXPECT_NE(hub->err.find("user 17 logged in"), std::string::npos) << hub->err;
  hub.reset();
}

}  // namespace
