// Connections to the pager port: the three pushed message types reach the hub link, anything
// else closes the one connection, and another user's programs are refused.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "libvorn/net/msgids.h"
#include "libvorn/net/tkclink.h"
#include "tests/net/hubreqlink.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/testhub.h"

namespace {
using linktest::Frame;
using linktest::U32LE;

// Takes the port in host order, narrows it to 16 bits and connects over loopback. On success the
// caller owns the descriptor and must close it; a failed connect closes it here and gives -1.
int ConnectTo(uint32_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// True once the peer has closed the connection (reads drained without blocking).
bool PeerClosed(int fd) {
  char buf[256];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return true;
    // An empty receive queue (EAGAIN) lands here as well as a real error, so a negative result
    // means not closed yet and PumpLoop asks again.
    if (n < 0) return false;
  }
}

class PagerPortTest : public ::testing::Test {
protected:
  void SetUp() override {
    ResetHubLinkGlobals();
    hub.PointConfigHere();
    // Opens the port without a login, since these tests need the listener and not a registered
    // pager.
    link.SendPagerState(kPagerOn, 3);
    ASSERT_NE(link.GetPagerPort(), 0u);
  }
  void TearDown() override {
    link.ClosePagerPort();
    ResetHubLinkGlobals();
  }
  const std::string page = Frame(kHubPage, hubtest::Text("Alice") + hubtest::Text("hi") +
                                               hubtest::Text("qorva://x") + U32LE(5));

  vorntest::QorvaHome home;
  vorntest::TestHub hub;
  hubtest::EventLink link;
};

TEST_F(PagerPortTest, PagesReachTheLinkAndOtherTypesCloseTheConnection) {
  int fd = ConnectTo(link.GetPagerPort());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(send(fd, page.data(), page.size(), 0), static_cast<ssize_t>(page.size()));
  ASSERT_TRUE(PumpLoop(3000, [&] { return !link.Events("page ").empty(); }));
  // The 24 characters are 5 for the event name and its space, 5+1 for Alice, 2+1 for hi and 9+1
  // for the third text; what is logged after that last bar is not compared.
  EXPECT_EQ(link.Events("page ")[0].substr(0, 24), "page Alice|hi|qorva://x|");
  EXPECT_EQ(link.pagerPortMessages, 1u);
  std::string reply = Frame(kHubReply, std::string("\x01", 1) + hubtest::Text("x"));
  ASSERT_EQ(send(fd, reply.data(), reply.size(), 0), static_cast<ssize_t>(reply.size()));
  EXPECT_TRUE(PumpLoop(3000, [&] { return PeerClosed(fd); }));
  EXPECT_EQ(link.pagerPortMessages, 2u);   // the refused message still counts
  close(fd);
  // The listener is unharmed: a new connection is served.
  fd = ConnectTo(link.GetPagerPort());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(send(fd, page.data(), page.size(), 0), static_cast<ssize_t>(page.size()));
  EXPECT_TRUE(PumpLoop(3000, [&] { return link.Events("page ").size() == 2; }));
  close(fd);
}

TEST_F(PagerPortTest, AnotherUsersPeerIsClosedUnheard) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  uint32_t port = link.GetPagerPort();
  pid_t child = fork();
  // The child leaves only through _exit, so the fixture's teardown and gtest's own shutdown do not
  // run a second time.
  if (child == 0) {
    // The group goes first, because after setuid the process no longer has the right to change it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = ConnectTo(port);
    if (fd < 0) _exit(3);
    (void)!send(fd, page.data(), page.size(), MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 3000) != 1) _exit(4);
    char c;
    // A close gives 0 and a reset gives -1, and both mean that no byte came back; one received
    // byte makes the exit status 5.
    _exit(recv(fd, &c, 1, 0) <= 0 ? 0 : 5);
  }
  int status = -1;
  // The port is served by this process's loop, so a blocking waitpid would leave the child
  // unanswered. The 4000 ms outlast the child's 3000 ms poll, which lets its status 4 arrive.
  EXPECT_TRUE(PumpLoop(4000, [&] { return waitpid(child, &status, WNOHANG) == child; }));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(link.Events("page ").empty());
  EXPECT_EQ(link.pagerPortMessages, 0u);
}

}  // namespace
