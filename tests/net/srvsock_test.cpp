// ServerSocket over real loopback sockets: listening and the bound port, the bind address, accepted
// links in stable slots with reuse after a link goes down, the slot limit and a refusing factory
// (the connection is accepted and closed at once), local links, close-on-exec, and the table's
// teardown.
#include "libvorn/net/srvsock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "libvorn/net/clisock.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/paths.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/testlib.h"

namespace {

// What the links of one test saw.
struct Seen {
  int ups = 0;
  int downs = 0;
  int deleted = 0;
  bool refuse = false;   // the factory returns null
  std::vector<std::string> addresses;
};

class Link : public ClientSocket {
public:
  explicit Link(Seen* s, ServerSocket* owner = nullptr) : seen(s), server(owner) {}
  ~Link() override { seen->deleted++; }
  ClientSocket* New(uint16_t, ServerSocket* owner) override {
    return seen->refuse ? nullptr : new Link(seen, owner);
  }
  void HandleMsg(NetMsg*) override {}
  void Event_NetUp() override {
    seen->ups++;
    seen->addresses.push_back(GetAddressText() ? GetAddressText() : "");
  }
  void Event_NetDown() override { seen->downs++; }

  Seen* seen;
  ServerSocket* server;
};

// A blocking client socket connected to 127.x.y.z:port from outside the loop; -1 when refused.
int Dial(int port, const char* address = "127.0.0.1") {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons((uint16_t)port);
  inet_pton(AF_INET, address, &sa.sin_addr);
  if (connect(fd, (sockaddr*)&sa, sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// True when the server side closes the connection (end of stream or reset) while the loop runs,
// within a deadline.
bool ClosedByPeer(int fd) {
  auto readable = [fd] {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  };
  if (!PumpLoop(2000, readable)) return false;
  char c;
  return read(fd, &c, 1) <= 0;
}

class ServerSocketTest : public ::testing::Test {
protected:
  void TearDown() override { SocketLib::ResetForTests(); }
  Seen seen;
  Link prototype{&seen};
};

}  // namespace

TEST_F(ServerSocketTest, ListenReportsTheBoundPortOnce) {
  ServerSocket server(&prototype);
  int port = server.Listen(0, "127.0.0.1");
  ASSERT_GT(port, 0);
  EXPECT_EQ(server.port, port);
  EXPECT_GE(server.listenDescriptor, 0);
  int descriptor = server.listenDescriptor;
  EXPECT_EQ(server.Listen(0, "127.0.0.1"), 0);  // already listening: nothing changes
  EXPECT_EQ(server.port, port);
  EXPECT_EQ(server.listenDescriptor, descriptor);

  server.StopListening();
  EXPECT_EQ(server.listenDescriptor, -1);
  EXPECT_EQ(server.port, 0);
  EXPECT_EQ(Dial(port), -1);
  EXPECT_GT(server.Listen(0, "127.0.0.1"), 0);
}

TEST_F(ServerSocketTest, FailingListenLeavesPortZero) {
  ServerSocket first(&prototype), second(&prototype);
  int port = first.Listen(0, "127.0.0.1");
  ASSERT_GT(port, 0);
  EXPECT_EQ(second.Listen(port, "127.0.0.1"), 0);  // taken
  EXPECT_EQ(second.port, 0);
  EXPECT_EQ(second.listenDescriptor, -1);
  EXPECT_EQ(ServerSocket(&prototype).Listen(0, "not an address"), 0);
}

// Bound to 127.0.0.1 the listener is out of reach on 127.0.0.2; bound to every address it is not.
TEST_F(ServerSocketTest, BindAddressLimitsWhoCanConnect) {
  ServerSocket loopbackOnly(&prototype), everywhere(&prototype);
  int narrow = loopbackOnly.Listen(0, "127.0.0.1");
  int wide = everywhere.Listen(0);
  ASSERT_GT(narrow, 0);
  ASSERT_GT(wide, 0);
  EXPECT_EQ(Dial(narrow, "127.0.0.2"), -1);
  int fd = Dial(wide, "127.0.0.2");
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(PumpLoop(2000, [&] { return seen.ups == 1; }));
  close(fd);
}

TEST_F(ServerSocketTest, AcceptedLinksTakeSlotsAndReuseThoseOfDownLinks) {
  ServerSocket server(&prototype);
  int port = server.Listen(0, "127.0.0.1");
  int a = Dial(port), b = Dial(port);
  ASSERT_TRUE(PumpLoop(2000, [&] { return seen.ups == 2; }));
  ASSERT_EQ(server.slotCount, 2);
  for (uint16_t slot : {uint16_t(0), uint16_t(1)}) {
    ASSERT_NE(server.GetLink(slot), nullptr);
    EXPECT_EQ(server.GetLink(slot)->slot, slot);
    EXPECT_EQ(static_cast<Link*>(server.GetLink(slot))->server, &server);
  }
  EXPECT_EQ(seen.addresses, (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));
  for (uint16_t slot : {uint16_t(2), kNoLinkSlot}) EXPECT_EQ(server.GetLink(slot), nullptr);

  close(a);  // the link in slot 0 sees the end of stream and goes down
  ASSERT_TRUE(PumpLoop(2000, [&] { return seen.downs == 1; }));
  ClientSocket* survivor = server.GetLink(1);
  int c = Dial(port);
  ASSERT_TRUE(PumpLoop(2000, [&] { return seen.ups == 3; }));
  EXPECT_EQ(server.slotCount, 2);  // the down link was reaped and its slot reused
  EXPECT_EQ(seen.deleted, 1);
  ASSERT_NE(server.GetLink(0), nullptr);
  EXPECT_EQ(server.GetLink(0)->slot, 0);
  EXPECT_EQ(server.GetLink(1), survivor);
  close(b);
  close(c);
}

// A crowd already waiting is taken on one readiness of the listener, not a loop pass each; an
// empty queue ends the burst.
TEST_F(ServerSocketTest, OneReadinessTakesTheWaitingConnections) {
  ServerSocket server(&prototype);
  int port = server.Listen(0, "127.0.0.1");
  std::vector<int> fds;
  for (int i = 0; i < 3; ++i) fds.push_back(Dial(port));
  ServerSocket::AcceptCallback(server.listenDescriptor, 0, &server);
  EXPECT_EQ(seen.ups, 3);
  EXPECT_EQ(server.slotCount, 3);
  for (int fd : fds) close(fd);
}

// The full table and the refusing factory: the connection is accepted and closed at once, the
// listener stays up and the next connection is served normally.
TEST_F(ServerSocketTest, FullTableOrRefusingFactoryClosesTheNewConnection) {
  ServerSocket server(&prototype);
  server.slotLimit = 2;
  int port = server.Listen(0, "127.0.0.1");
  int a = Dial(port), b = Dial(port);
  ASSERT_TRUE(PumpLoop(2000, [&] { return seen.ups == 2; }));

  int extra = Dial(port);
  ASSERT_GE(extra, 0);
  EXPECT_TRUE(ClosedByPeer(extra));
  EXPECT_EQ(server.slotCount, 2);
  EXPECT_EQ(server.AddLocalLink(&prototype), kNoLinkSlot);

  server.CloseLink(1);
  EXPECT_EQ(server.GetLink(1), nullptr);
  seen.refuse = true;
  int refused = Dial(port);
  EXPECT_TRUE(ClosedByPeer(refused));
  EXPECT_EQ(server.GetLink(1), nullptr);
  EXPECT_EQ(server.AddLocalLink(&prototype), kNoLinkSlot);

  seen.refuse = false;
  int next = Dial(port);
  ASSERT_TRUE(PumpLoop(2000, [&] { return seen.ups == 3; }));
  EXPECT_NE(server.GetLink(1), nullptr);
  for (int fd : {a, b, extra, refused, next}) close(fd);
}

TEST_F(ServerSocketTest, LocalLinksShareTheTable) {
  ServerSocket server(&prototype);
  uint16_t first = server.AddLocalLink(&prototype);
  uint16_t second = server.AddLocalLink(&prototype);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  Link* link = static_cast<Link*>(server.GetLink(first));
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->slot, first);
  EXPECT_EQ(link->server, &server);

  Link other(&seen);
  link->ConnectLocal(&other);
  other.ConnectLocal(link);
  EXPECT_LT(link->descriptor, -1);
  EXPECT_EQ(link->state, kSockOpen);

  server.CloseLink(first);
  EXPECT_EQ(server.GetLink(first), nullptr);
  EXPECT_EQ(server.AddLocalLink(&prototype), first);  // the empty slot comes first
  other.Close();
}

TEST_F(ServerSocketTest, CloseOnExecFollowsTheFlag) {
  ServerSocket server(&prototype);
  int port = server.Listen(0, "127.0.0.1");
  int a = Dial(port);
  ASSERT_TRUE(PumpLoop(2000, [&] { return seen.ups == 1; }));
  server.AddLocalLink(&prototype);  // a pseudo descriptor is skipped
  int fd = server.GetLink(0)->descriptor;
  server.SetCloseOnExecAll(false);
  EXPECT_FALSE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  server.SetCloseOnExecAll(true);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  close(a);
}

// Destroying the server socket (or CloseAll) takes every link down and deletes it.
TEST_F(ServerSocketTest, TeardownDestroysEveryLink) {
  {
    ServerSocket server(&prototype);
    int port = server.Listen(0, "127.0.0.1");
    int a = Dial(port);
    ASSERT_TRUE(PumpLoop(2000, [&] { return seen.ups == 1; }));
    server.AddLocalLink(&prototype);
    server.CloseAll();
    EXPECT_EQ(seen.deleted, 2);
    EXPECT_EQ(server.GetLink(0), nullptr);
    EXPECT_TRUE(ClosedByPeer(a));
    int b = Dial(port);
    ASSERT_TRUE(PumpLoop(2000, [&] { return seen.ups == 2; }));
    server.AddLocalLink(&prototype);
    close(a);
    close(b);
  }
  EXPECT_EQ(seen.deleted, 4);
  EXPECT_EQ(seen.downs, 4);
}

// With the trace log on, an accept leaves its marks and the accepted descriptor in trace.txt.
TEST_F(ServerSocketTest, AcceptIsTraced) {
  vorntest::TempDir home, sys;
  vorntest::EnvGuard env;
  ResetDebugIOState();
  ResetSystemDirs();
  ResetPathState();
  env.Set("HOME", home.path().c_str());
  env.Set("QORVA_SYSTEM", sys.path().c_str());
  ASSERT_TRUE(InitSystemDirs());

  ServerSocket server(&prototype);
  int port = server.Listen(0, "127.0.0.1");
  TraceEnabled = 1;
  int a = Dial(port);
  ASSERT_TRUE(PumpLoop(2000, [&] { return seen.ups == 1; }));
  TraceEnabled = 0;
  std::string log = vorntest::ReadFile(home.path() + "/.qorva/cfg/trace.txt");
  std::string accepted = "accepted socket " + std::to_string(server.GetLink(0)->descriptor) + "\n";
  EXPECT_NE(log.find(accepted), std::string::npos) << log;
  EXPECT_EQ(log.rfind("net/srvsock:", 0), 0u) << log;   // the first mark opens the step
  close(a);
  ResetDebugIOState();
  ResetSystemDirs();
  ResetPathState();
}
