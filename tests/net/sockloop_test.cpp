/*
 * Runs the SocketLib event loop against real pipes, loopback TCP sockets, local sockets, pseudo
 * descriptors and signals, then checks what its callbacks recorded. The usual path is to watch a
 * descriptor, make it ready, call WaitForIO or PumpLoop, and compare g_events or a state struct
 * that the callback reached through its user data pointer. Callbacks that get no such pointer
 * report through file-level variables instead. The loop is driven by static calls, so its state
 * would outlive a test; the fixtures reset it before and after.
 */
#include "libvorn/net/sockloop.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/testlib/pumploop.h"
#include "tests/testlib/testlib.h"

namespace {

using Clock = std::chrono::steady_clock;

// The cast truncates, so 24.9 ms reads as 24. Lower bounds in the tests have to leave room for
// that.
long long MillisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Asks about the number, not about a particular file: once a closed number has been handed out
// again, this is true again.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Owns both ends and closes those that are still set. A test that lets the loop close an end must
// set that field to -1, or the destructor would close the number a second time, possibly after
// another pipe has received it. Both ends are non-blocking, so a callback that reads an empty pipe
// returns instead of hanging the test.
struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int f[2];
    if (pipe2(f, O_CLOEXEC | O_NONBLOCK) == 0) {
      r = f[0];
      w = f[1];
    }
  }
  ~Pipe() {
    if (r >= 0) close(r);
    if (w >= 0) close(w);
  }
  // The terminating zero is not sent. A failed ASSERT here leaves just Put, not the test that
  // called it.
  void Put(const char* text) { ASSERT_EQ(write(w, text, strlen(text)), (ssize_t)strlen(text)); }
};

// A connected loopback TCP pair: `ours` is the loop's side, `peer` a plain blocking socket.
struct TcpPair {
  int ours = -1, peer = -1;
  TcpPair() {
    int port = 0;
    int listener = SocketLib::ListenTcp(&port, "127.0.0.1");
    peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes a loopback connect through the listener's backlog, so one thread can
    // connect first and accept afterwards. If the connect fails, `ours` stays -1, which the tests
    // check before going on.
    if (connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      pollfd p{listener, POLLIN, 0};
      poll(&p, 1, 2000);
      ours = SocketLib::Accept(listener, nullptr);
    }
    // The accepted connection does not depend on the listener, so the pair stays connected after
    // this.
    close(listener);
  }
  ~TcpPair() {
    if (ours >= 0) close(ours);
    if (peer >= 0) close(peer);
  }
};

// Joins the kept lines for failure messages, so that a failed "nothing was logged" check shows
// what was logged.
std::string KeptLines() {
  std::string all;
  for (int i = 0; i < SocketLib::KeptLogLineCount(); ++i) all += SocketLib::KeptLogLine(i);
  return all;
}

// Reads what a blocking peer receives within a short deadline, until end of stream.
std::string ReadAll(int fd, int ms) {
  std::string got;
  auto start = Clock::now();
  char buf[256];
  while (MillisSince(start) < ms) {
    pollfd p{fd, POLLIN, 0};
    // Waiting in slices of 20 ms lets the loop look at the deadline again. If the peer keeps its
    // side open, the function returns what has arrived once `ms` is over.
    if (poll(&p, 1, 20) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Callbacks append here in the order they run, so comparing the vector checks order as well as
// count.
std::vector<std::string> g_events;

// `data` must point to a C string by the time the callback runs. The read empties a small pipe so
// that it is not ready again on the next pass; a write event must not read, because its descriptor
// may be a write end.
void RecordRead(int fd, int event, void* data) {
  char buf[64];
  if (event == kWatchRead) (void)!read(fd, buf, sizeof buf);
  g_events.push_back(static_cast<const char*>(data));
}

// A test's local pipes are closed when its body ends, before TearDown runs. Watches may therefore
// still name closed numbers at that point, and the reset keeps them from reaching the next test.
class SockLoopTest : public ::testing::Test {
protected:
  void SetUp() override {
    SocketLib::ResetForTests();
    g_events.clear();
  }
  void TearDown() override { SocketLib::ResetForTests(); }
};

TEST_F(SockLoopTest, WatchTableKeepsOneWatchPerDescriptorAndReusesSlots) {
  Pipe p, q;
  // The two integers serve purely as distinct owner addresses. This test never runs the loop, so
  // RecordRead does not get to treat them as text.
  int x = 0, y = 0;
  ASSERT_TRUE(SocketLib::Watch(p.r, kWatchRead, "first", RecordRead, &x));
  ASSERT_TRUE(SocketLib::Watch(p.r, kWatchWrite, "second", RecordRead, &y));
  ASSERT_EQ(SocketLib::WatchCount(), 1);
  SocketWatch* w = SocketLib::WatchAt(0);
  EXPECT_EQ(w->mask, kWatchWrite);
  EXPECT_STREQ(w->name, "first");  // an update keeps the name
  EXPECT_EQ(w->userData, &y);
  // The owners' counts follow the update.
  EXPECT_EQ(SocketLib::WatchesOwnedBy(&x), 0);
  EXPECT_EQ(SocketLib::WatchesOwnedBy(&y), 1);

  // p.r holds slot 0 and p.w takes slot 1. Removing p.r empties slot 0 without shifting p.w, and
  // q.r then fills the gap, leaving two watches that both belong to &x.
  ASSERT_TRUE(SocketLib::Watch(p.w, kWatchWrite, nullptr, RecordRead, &x));
  SocketLib::Unwatch(p.r);
  EXPECT_EQ(SocketLib::WatchAt(0), nullptr);
  ASSERT_TRUE(SocketLib::Watch(q.r, kWatchRead, nullptr, RecordRead, &x));
  EXPECT_EQ(SocketLib::WatchAt(0)->descriptor, q.r);  // first empty slot
  EXPECT_EQ(SocketLib::WatchCount(), 2);
  EXPECT_EQ(SocketLib::WatchesOwnedBy(&x), 2);
  EXPECT_EQ(SocketLib::WatchesOwnedBy(&y), 0);

  EXPECT_TRUE(SocketLib::Watch(p.w, 0, nullptr, nullptr, nullptr));  // zero mask removes
  EXPECT_EQ(SocketLib::FindWatch(p.w), nullptr);
  EXPECT_FALSE(SocketLib::Watch(-1, kWatchRead, nullptr, RecordRead, nullptr));

  // Pseudo descriptors count downwards from below -1, so they clash neither with real descriptors
  // nor with -1 as the invalid value. They also differ in what a zero mask does: it removes a real
  // watch but leaves a pseudo watch in place, idle.
  int a = SocketLib::NewPseudoDescriptor(), b = SocketLib::NewPseudoDescriptor();
  EXPECT_LT(a, -1);
  EXPECT_EQ(b, a - 1);
  ASSERT_TRUE(SocketLib::Watch(a, 0, nullptr, RecordRead, &y));  // a pseudo watch may idle
  ASSERT_NE(SocketLib::FindWatch(a), nullptr);
  SocketLib::UnwatchOwner(&y);
  EXPECT_EQ(SocketLib::FindWatch(a), nullptr);
  EXPECT_EQ(SocketLib::WatchesOwnedBy(&y), 0);
  // Emptied slots are taken again lowest first; the table grows only when none is left.
  ASSERT_TRUE(SocketLib::Watch(a, 0, nullptr, RecordRead, &y));
  ASSERT_TRUE(SocketLib::Watch(b, 0, nullptr, RecordRead, &y));
  EXPECT_EQ(SocketLib::WatchCount(), 3);
  // Slot 0 holds q.r and slot 1 was emptied earlier, so a lands in 1 and b has to extend the table
  // to 2.
  EXPECT_EQ(SocketLib::WatchAt(1)->descriptor, a);
  EXPECT_EQ(SocketLib::WatchAt(2)->descriptor, b);
  SocketLib::Unwatch(q.r);
  ASSERT_TRUE(SocketLib::Watch(q.r, kWatchRead, nullptr, RecordRead, &x));
  EXPECT_EQ(SocketLib::WatchAt(0)->descriptor, q.r);
  EXPECT_EQ(SocketLib::WatchesOwnedBy(&y), 2);
  SocketLib::CloseDescriptor(-1);
  SocketLib::KillDescriptor(-1);
  EXPECT_TRUE(IsOpen(q.r));
}

// Pipes 0 to 2 are watched from the start; pipe 3 is readable too but gets its watch during the
// first pass.
struct RemovingFixture {
  Pipe pipes[4];
};
// The user data pointer already carries the tag, so RemoverCallback reaches the pipes through this
// one. It must point at a live fixture while the loop runs.
RemovingFixture* g_rm;

// Changes the watch table while the loop is walking it. The tag is a string literal, so it stays
// valid after the watch that carried it is gone.
void RemoverCallback(int fd, int, void* data) {
  char buf[8];
  (void)!read(fd, buf, sizeof buf);
  std::string tag = static_cast<const char*>(data);
  g_events.push_back(tag);
  if (tag == "0") {
    SocketLib::Unwatch(fd);               // its own watch
    SocketLib::Unwatch(g_rm->pipes[2].r);  // and a later one of the same pass
  } else if (tag == "1") {
    // Takes the slot that watch 0 left; it was not part of this pass.
    SocketLib::Watch(g_rm->pipes[3].r, kWatchRead, nullptr, RemoverCallback, (void*)"3");
  }
}

TEST_F(SockLoopTest, CallbacksThatRemoveWatchesDoNotDisturbThePass) {
  RemovingFixture f;
  g_rm = &f;
  const char* tags[] = {"0", "1", "2"};
  for (int i = 0; i < 4; ++i) f.pipes[i].Put("x");
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(SocketLib::Watch(f.pipes[i].r, kWatchRead, nullptr, RemoverCallback, (void*)tags[i]));
  SocketLib::WaitForIO(0, false);
  // In the first pass, 0 removes itself and 2, so 2 is not called although its byte is waiting. 1
  // then adds 3, which has to wait for the second pass even though it sits in the earlier slot 0.
  // By then 1 has been drained, so "3" is the single new entry.
  EXPECT_EQ(g_events, (std::vector<std::string>{"0", "1"}));
  SocketLib::WaitForIO(0, false);
  EXPECT_EQ(g_events, (std::vector<std::string>{"0", "1", "3"}));
  EXPECT_EQ(SocketLib::KeptLogLineCount(), 0);  // nothing was taken for a runaway
  EXPECT_TRUE(IsOpen(f.pipes[2].r));            // unwatching closes nothing
}

// AfterPass takes a function without arguments, so the count and the order are kept in globals,
// which the test clears itself.
int g_afterPassRuns = 0;
std::vector<std::string> g_afterPassSeen;
void CountAfterPass() {
  ++g_afterPassRuns;
  g_afterPassSeen.push_back("after");
}
void AskAfterPass(int fd, int, void* tag) {
  char c;
  // The read end is non-blocking, so this stops with an error once the pipe is empty.
  while (read(fd, &c, 1) == 1) {
  }
  g_afterPassSeen.push_back(static_cast<const char*>(tag));
  // Asking twice is deliberate: three callbacks make six requests for the same function, and the
  // test expects a single run after the last callback.
  SocketLib::AfterPass(CountAfterPass);
  SocketLib::AfterPass(CountAfterPass);
}

TEST_F(SockLoopTest, WorkAskedForByThePassesCallbacksRunsOnceAfterThemAll) {
  g_afterPassRuns = 0;
  g_afterPassSeen.clear();
  Pipe pipes[3];
  const char* tags[] = {"0", "1", "2"};
  for (int i = 0; i < 3; ++i) {
    pipes[i].Put("x");
    ASSERT_TRUE(SocketLib::Watch(pipes[i].r, kWatchRead, nullptr, AskAfterPass, (void*)tags[i]));
  }
  SocketLib::WaitForIO(0, false);
  EXPECT_EQ(g_afterPassSeen, (std::vector<std::string>{"0", "1", "2", "after"}));
  EXPECT_EQ(g_afterPassRuns, 1);
  // A pass with nothing ready asks for nothing; outside a pass the call runs at once.
  SocketLib::WaitForIO(0, false);
  EXPECT_EQ(g_afterPassRuns, 1);
  SocketLib::AfterPass(CountAfterPass);
  EXPECT_EQ(g_afterPassRuns, 2);
  for (int i = 0; i < 3; ++i) SocketLib::Unwatch(pipes[i].r);
}

TEST_F(SockLoopTest, RunawayDescriptorsAreKilledWithTheirLogLines) {
  const std::string nonReading =
      "Non-reading socket has reading select(); possible terminated connection, killing socket\n";
  const std::string runaway =
      "Unexpected I/O not handled after select(); killing socket to avoid runaway loop\n";

  // Watched for writing only, then readable: nobody would ever read it.
  Pipe a;
  // The read end of a pipe does not become writable, so the readability caused by Put is the one
  // event the loop can see, and the watch has no interest in it.
  ASSERT_TRUE(SocketLib::Watch(a.r, kWatchWrite, nullptr, RecordRead, (void*)"a"));
  a.Put("data");
  SocketLib::WaitForIO(0, false);
  ASSERT_EQ(SocketLib::KeptLogLineCount(), 1);
  std::string line = SocketLib::KeptLogLine(0);
  // Each line starts with an 11-character time prefix such as "(12:34:56) ". The colons are at 3
  // and 6, the bracket and space at 9 and 10, and the message starts at 11, hence the substr(11)
  // calls in this file.
  ASSERT_GE(line.size(), 11u);
  EXPECT_EQ(line[0], '(');
  EXPECT_EQ(line.substr(3, 1) + line.substr(6, 1) + line.substr(9, 2), "::) ");
  EXPECT_EQ(line.substr(11), nonReading);
  EXPECT_FALSE(IsOpen(a.r));
  EXPECT_EQ(SocketLib::FindWatch(a.r), nullptr);
  // The loop has closed this descriptor, and the next Pipe may well get the same number. Clearing
  // the field keeps the destructor of `a` from closing it there.
  a.r = -1;
  EXPECT_TRUE(g_events.empty());

  // Readable with read interest but nothing to serve it.
  Pipe b;
  ASSERT_TRUE(SocketLib::Watch(b.r, kWatchRead, nullptr, nullptr, nullptr));
  b.Put("x");
  SocketLib::WaitForIO(0, false);
  ASSERT_EQ(SocketLib::KeptLogLineCount(), 2);
  EXPECT_EQ(std::string(SocketLib::KeptLogLine(1)).substr(11), runaway);
  EXPECT_FALSE(IsOpen(b.r));
  b.r = -1;

  // A descriptor closed behind the loop's back loses its watch instead of failing every wait.
  Pipe c;
  ASSERT_TRUE(SocketLib::Watch(c.r, kWatchRead, nullptr, RecordRead, (void*)"c"));
  close(c.r);
  // The number is saved because the field must be cleared for the destructor, while FindWatch
  // still needs it after the wait. Nothing may be opened in between, or the number could become
  // valid again.
  int stale = c.r;
  c.r = -1;
  SocketLib::WaitForIO(0, false);
  ASSERT_EQ(SocketLib::KeptLogLineCount(), 3);
  EXPECT_EQ(std::string(SocketLib::KeptLogLine(2)).substr(11), runaway);
  EXPECT_EQ(SocketLib::FindWatch(stale), nullptr);

  // With the runaways gone an idle wait really waits instead of spinning.
  auto start = Clock::now();
  SocketLib::WaitForIO(30000, false);
  // Budgets are in microseconds, so 30000 is 30 ms; the check leaves 5 ms for rounding and timers.
  // A watch left on a ready or closed descriptor would end the wait early.
  EXPECT_GE(MillisSince(start), 25);
  EXPECT_TRUE(g_events.empty());
}

// `fd` turns to -1 once end of stream has been read and the descriptor closed; the test pumps the
// loop until then.
struct HalfCloseState {
  int fd;
  bool wrote = false;
};

// The first event is the write: it sends the reply and changes the same watch to reading. The
// following reads take the 7 bytes of "request", which are ignored, and then get 0 for the peer's
// shutdown, which closes the descriptor.
void ReplyThenRead(int fd, int event, void* data) {
  auto* s = static_cast<HalfCloseState*>(data);
  if (event == kWatchWrite) {
    bool wouldBlock = false;
    EXPECT_EQ(SocketLib::Write(fd, "reply", 5, &wouldBlock), 5);
    s->wrote = true;
    SocketLib::Watch(fd, kWatchRead, nullptr, ReplyThenRead, s);
    return;
  }
  char buf[64];
  int n = SocketLib::Read(fd, buf, sizeof buf);
  if (n == 0) {
    SocketLib::CloseDescriptor(fd);
    s->fd = -1;
  }
}

TEST_F(SockLoopTest, OutputQueuedBeforeAPeersHalfCloseStillGoesOut) {
  TcpPair t;
  ASSERT_GE(t.ours, 0);
  HalfCloseState s{t.ours};
  // The peer sends its request and shuts its sending side while our side only wants to write.
  ASSERT_EQ(write(t.peer, "request", 7), 7);
  shutdown(t.peer, SHUT_WR);
  // Waiting here makes sure the input has arrived before the watch exists. The first pass then
  // finds the socket readable under a write-only mask, much like the killed pipe in the runaway
  // test, except that it is writable too and so must be served.
  pollfd p{t.ours, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  ASSERT_TRUE(SocketLib::Watch(t.ours, kWatchWrite, nullptr, ReplyThenRead, &s));
  EXPECT_TRUE(PumpLoop(2000, [&] { return s.fd == -1; }));
  // CloseDescriptor has already closed it in the callback, so the pair must not do so again.
  t.ours = -1;
  EXPECT_TRUE(s.wrote);
  EXPECT_EQ(ReadAll(t.peer, 2000), "reply");
  EXPECT_EQ(SocketLib::KeptLogLineCount(), 0) << KeptLines();
}

// `fd` starts at -2 so that an untouched state differs from a failed connect, which reports -1.
struct ConnectState {
  bool done = false;
  int fd = -2;
  std::vector<std::string> statuses;
};
// The status callback gets text but no user data, so it finds its state here. This must be set
// before the callback is installed.
ConnectState* g_connect;

void ConnectDone(int fd, void* data) {
  auto* s = static_cast<ConnectState*>(data);
  s->done = true;
  s->fd = fd;
}

// A null text is recorded as "(none)", which lets the test see that the status was cleared at the
// end of a connect.
void StatusSeen(const char* text) { g_connect->statuses.push_back(text ? text : "(none)"); }

TEST_F(SockLoopTest, ConnectCompletingTogetherWithThePeersFirstBytesIsNotKilled) {
  int port = 0;
  int listener = SocketLib::ListenTcp(&port);
  ASSERT_GE(listener, 0);
  ASSERT_GT(port, 0);  // port 0 asks the system for one and reports it
  ConnectState s;
  g_connect = &s;
  SocketLib::SetStatusCallback(StatusSeen);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A result of 0 or more is a connect still in progress, for which the loop calls ConnectDone
  // later. A loopback connect may also finish at once, so the checks on `pending` are conditional.
  int pending = SocketLib::Connect(&a, "test-peer", ConnectDone, &s);
  // The peer speaks first, before the loop has seen the connect complete.
  pollfd p{listener, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  const char* peerAddress = nullptr;
  int accepted = SocketLib::Accept(listener, &peerAddress);
  ASSERT_GE(accepted, 0);
  EXPECT_STREQ(peerAddress, "127.0.0.1");
  EXPECT_EQ(fcntl(accepted, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_TRUE(fcntl(accepted, F_GETFL) & O_NONBLOCK);
  ASSERT_EQ(write(accepted, "hello", 5), 5);
  if (pending >= 0) {
    // Waits until "hello" has reached the connecting side, so that the loop sees the completed
    // connect and readable data in the same pass. Without this the test could pass without meeting
    // that case.
    pollfd c{pending, POLLIN, 0};
    ASSERT_EQ(poll(&c, 1, 2000), 1);  // connected and readable at once
    EXPECT_EQ(s.statuses, std::vector<std::string>{"Connecting to test-peer"});
  }
  EXPECT_TRUE(PumpLoop(2000, [&] { return s.done; }));
  ASSERT_GE(s.fd, 0);
  if (pending >= 0) {
    EXPECT_EQ(s.fd, pending);
    EXPECT_EQ(s.statuses.back(), "(none)");
  }
  EXPECT_EQ(SocketLib::FindWatch(s.fd), nullptr);  // the connect watch is gone
  // `accepted` is still open, so there is no end of stream and ReadAll runs to its 200 ms
  // deadline.
  EXPECT_EQ(ReadAll(s.fd, 200).substr(0, 5), "hello");
  EXPECT_EQ(SocketLib::KeptLogLineCount(), 0) << KeptLines();
  close(s.fd);
  close(accepted);
  close(listener);

  // A refused connect reaches the caller as -1, whether at once or from the loop.
  ConnectState refused;
  int closedPort = 0;
  // Listening and closing again yields a port number that was just free, where a connect should be
  // refused.
  int gone = SocketLib::ListenTcp(&closedPort);
  close(gone);
  a.sin_port = htons(static_cast<uint16_t>(closedPort));
  // g_connect still points at `s`, so status texts from this attempt land there, while the result
  // goes to `refused`.
  SocketLib::Connect(&a, "nobody", ConnectDone, &refused);
  EXPECT_TRUE(PumpLoop(2000, [&] { return refused.done; }));
  EXPECT_EQ(refused.fd, -1);
}

// Shared by both ends of the connection and passed as user data along the whole chain of
// callbacks. A descriptor field of -1 means that side is not open.
struct Echo {
  int listener = -1, server = -1, client = -1;
  std::string serverGot, clientGot;
  std::string peer;
};

// Serves both ends and tells them apart by descriptor. The server side records and sends back what
// it reads, while the client side just records; if both echoed, the message would circulate for
// ever.
void EchoRead(int fd, int, void* data) {
  auto* e = static_cast<Echo*>(data);
  char buf[256];
  int n = SocketLib::Read(fd, buf, sizeof buf);
  // End of stream or an error closes this side and sets its field to -1, the change the test waits
  // for after closing the client.
  if (n <= 0) {
    SocketLib::CloseDescriptor(fd);
    (fd == e->server ? e->server : e->client) = -1;
    return;
  }
  if (fd == e->server) {
    e->serverGot.append(buf, n);
    bool wb;
    SocketLib::Write(fd, buf, n, &wb);
  } else {
    e->clientGot.append(buf, n);
  }
}

void EchoAccept(int fd, int event, void* data) {
  auto* e = static_cast<Echo*>(data);
  EXPECT_EQ(event, kWatchAccept);
  const char* address = nullptr;
  e->server = SocketLib::Accept(fd, &address);
  e->peer = address ? address : "";
  SocketLib::Watch(e->server, kWatchRead, nullptr, EchoRead, e);
}

// The last step of the client's chain: ResolvedThenConnect starts the connect and this sends
// "ping" when it completes. After that the client needs read interest alone, to receive the echo.
void EchoConnected(int fd, void* data) {
  auto* e = static_cast<Echo*>(data);
  e->client = fd;
  if (fd < 0) return;
  bool wb;
  SocketLib::Write(fd, "ping", 4, &wb);
  SocketLib::Watch(fd, kWatchRead, nullptr, EchoRead, e);
}

void ResolvedThenConnect(const sockaddr_in* address, void* data) {
  ASSERT_NE(address, nullptr);
  SocketLib::Connect(address, "echo", EchoConnected, data);
}

TEST_F(SockLoopTest, LoopbackEchoThroughListenAcceptResolveAndConnect) {
  Echo e;
  int port = 0;
  e.listener = SocketLib::ListenTcp(&port);
  ASSERT_GE(e.listener, 0);
  ASSERT_TRUE(SocketLib::Watch(e.listener, kWatchAccept, nullptr, EchoAccept, &e));
  std::string portText = std::to_string(port);
  // The -1 is no sign of failure: ResolveAddress has already called back by the time it returns,
  // and it gives the same value for good and bad input.
  EXPECT_EQ(SocketLib::ResolveAddress("127.0.0.1", portText.c_str(), ResolvedThenConnect, &e), -1);
  EXPECT_TRUE(PumpLoop(3000, [&] { return e.clientGot == "ping"; }));
  EXPECT_EQ(e.serverGot, "ping");
  EXPECT_EQ(e.peer, "127.0.0.1");
  EXPECT_STREQ(SocketLib::SocketAddressText(e.client), "127.0.0.1");

  // The peer's close reaches the server's read callback, which closes its side.
  SocketLib::CloseDescriptor(e.client);
  e.client = -1;
  EXPECT_TRUE(PumpLoop(2000, [&] { return e.server == -1; }));
  SocketLib::CloseDescriptor(e.listener);
  EXPECT_EQ(SocketLib::KeptLogLineCount(), 0) << KeptLines();
}

// `called` separates "answered, but not found" from "no answer came", which `found` alone could
// not show.
struct Resolved {
  bool called = false;
  bool found = false;
  uint16_t port = 0;
  uint32_t address = 0;
};

void NoteResolved(const sockaddr_in* a, void* data) {
  auto* r = static_cast<Resolved*>(data);
  r->called = true;
  r->found = a != nullptr;
  if (a) {
    r->port = ntohs(a->sin_port);
    r->address = ntohl(a->sin_addr.s_addr);
  }
}

TEST_F(SockLoopTest, ResolveAddressAnswersBeforeReturning) {
  // The cases meet the edges of the port range: 65535 is the highest value 16 bits can hold and
  // 65536 must be refused, not wrapped to 0. Trailing text, empty strings and null pointers must
  // also come back as "not found".
  struct Case {
    const char* host;
    const char* port;
    bool found;
    uint16_t wantPort;
  } cases[] = {
      {"127.0.0.1", "6001", true, 6001}, {"localhost", "20002", true, 20002},
      {"127.0.0.1", "65535", true, 65535}, {"127.0.0.1", "65536", false, 0},
      {"127.0.0.1", "80x", false, 0},    {"127.0.0.1", "", false, 0},
      {"127.0.0.1", nullptr, false, 0},  {nullptr, "80", false, 0},
      {"", "80", false, 0},
  };
  for (const Case& c : cases) {
    Resolved r;
    EXPECT_EQ(SocketLib::ResolveAddress(c.host, c.port, NoteResolved, &r), -1);
    SCOPED_TRACE(std::string(c.host ? c.host : "(null)") + ":" + (c.port ? c.port : "(null)"));
    EXPECT_TRUE(r.called);
    EXPECT_EQ(r.found, c.found);
    if (c.found) {
      EXPECT_EQ(r.port, c.wantPort);
      EXPECT_EQ(r.address, 0x7f000001u);
    }
  }
}

// Two in-process links: each turn sends one queued message to the other, which echoes it when
// it is the echoing side; a link drops its interest once its queue is empty.
struct PseudoLink {
  int fd;
  int toSend;
  bool echo;
  PseudoLink* other;
  int received = 0;
};

// Moves one message per turn by changing the other link's fields directly. If the receiver echoes,
// it now has something to send and gets its write interest back, since it may have gone idle.
void PseudoServe(int fd, int event, void* data) {
  auto* l = static_cast<PseudoLink*>(data);
  EXPECT_EQ(event, kWatchWrite);
  g_events.push_back("pseudo");
  if (l->toSend > 0) {
    --l->toSend;
    ++l->other->received;
    if (l->other->echo) {
      ++l->other->toSend;
      SocketLib::Watch(l->other->fd, kWatchWrite, nullptr, PseudoServe, l->other);
    }
  }
  // A zero mask idles the pseudo watch without removing it. A link that kept its interest with an
  // empty queue would go on being served, and the loop would not become quiet.
  if (l->toSend == 0) SocketLib::Watch(fd, 0, nullptr, PseudoServe, l);
}

TEST_F(SockLoopTest, PseudoDescriptorsAreServedBeforeTheWaitUntilQuiet) {
  PseudoLink a{SocketLib::NewPseudoDescriptor(), 3, false, nullptr};
  // a sends three messages and b echoes each, while a does not echo in turn, so the exchange ends.
  // Every turn moves one message and a link with an empty queue is idle, which gives 3 + 3 = 6
  // turns.
  PseudoLink b{SocketLib::NewPseudoDescriptor(), 0, true, &a};
  a.other = &b;
  Pipe p;
  p.Put("x");
  ASSERT_TRUE(SocketLib::Watch(p.r, kWatchRead, nullptr, RecordRead, (void*)"pipe"));
  ASSERT_TRUE(SocketLib::Watch(a.fd, kWatchWrite, nullptr, PseudoServe, &a));
  ASSERT_TRUE(SocketLib::Watch(b.fd, 0, nullptr, PseudoServe, &b));  // idle: never called
  SocketLib::WaitForIO(0, false);
  EXPECT_EQ(a.toSend, 0);
  EXPECT_EQ(b.toSend, 0);
  EXPECT_EQ(b.received, 3);
  EXPECT_EQ(a.received, 3);
  ASSERT_FALSE(g_events.empty());
  EXPECT_EQ(g_events.back(), "pipe");  // every pseudo turn came before the wait
  EXPECT_EQ(std::count(g_events.begin(), g_events.end(), "pseudo"), 6);
}

void StopFromCallback(int fd, int, void*) {
  char buf[8];
  (void)!read(fd, buf, sizeof buf);
  g_events.push_back("stop");
  SocketLib::StopWaiting();
}

TEST_F(SockLoopTest, BudgetsBoundTheWait) {
  Pipe p;
  ASSERT_TRUE(SocketLib::Watch(p.r, kWatchRead, nullptr, StopFromCallback, nullptr));
  auto start = Clock::now();
  SocketLib::WaitForIO(0, true);  // 0 polls once even with the wait flag
  EXPECT_LT(MillisSince(start), 50);

  start = Clock::now();
  SocketLib::WaitForIO(40000, false);
  long long took = MillisSince(start);
  // 40000 microseconds are 40 ms, checked with 5 ms of slack; the upper bound is wide to allow for
  // a busy machine.
  EXPECT_GE(took, 35);
  EXPECT_LT(took, 1000);

  p.Put("x");
  start = Clock::now();
  SocketLib::WaitForIO(2000000, false);  // StopWaiting ends it after the pass
  // The budget was 2 s, so returning within 500 ms shows that the stop request ended the wait and
  // not the budget.
  EXPECT_LT(MillisSince(start), 500);
  EXPECT_EQ(g_events, std::vector<std::string>{"stop"});
}

// ---- Signals ----

volatile sig_atomic_t g_inHandler = 0;
struct DeferredSeen {
  int runs = 0;
  bool inHandler = false;
  bool usr1Blocked = false;
  std::vector<int> values;
};
DeferredSeen g_deferred;

// Records the context it runs in: whether the handler is still active, and whether SIGUSR1 is
// blocked. Passing a null set makes sigprocmask report the mask without changing it.
void Deferred(void* pointer, int value) {
  ++g_deferred.runs;
  g_deferred.inHandler = g_inHandler != 0;
  sigset_t now;
  sigprocmask(SIG_SETMASK, nullptr, &now);
  g_deferred.usr1Blocked = sigismember(&now, SIGUSR1);
  g_deferred.values.push_back(value);
  EXPECT_EQ(pointer, &g_deferred);
}

// The flag surrounds SignalEscape, so a deferred call made directly from inside it would see 1.
// The signal number travels as the value, which lets a test read off the order of delivery.
void OnUserSignal(int sig) {
  g_inHandler = 1;
  SocketLib::SignalEscape(Deferred, &g_deferred, sig);
  g_inHandler = 0;
}

// The base SetUp comes first because its reset restores the loop's signal set and blocks it; the
// handlers are then installed with that set as their mask, so one of these signals cannot
// interrupt the handler of another.
class SignalTest : public SockLoopTest {
protected:
  void SetUp() override {
    SockLoopTest::SetUp();
    g_deferred = DeferredSeen();
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnUserSignal;
    action.sa_mask = SocketLib::GetSignalSet();
    sigaction(SIGUSR1, &action, &oldUsr1_);
    sigaction(SIGUSR2, &action, &oldUsr2_);
  }
  void TearDown() override {
    sigaction(SIGUSR1, &oldUsr1_, nullptr);
    sigaction(SIGUSR2, &oldUsr2_, nullptr);
    SockLoopTest::TearDown();
  }
  struct sigaction oldUsr1_, oldUsr2_;
};

TEST_F(SignalTest, ASignalEscapesAnEndlessWaitAndRunsItsCallInNormalContext) {
  // Nothing is watched and the budget is unlimited: only the signal can end this wait.
  Pipe safety;  // written only if the signal never arrives, so the test cannot hang
  ASSERT_TRUE(SocketLib::Watch(safety.r, kWatchRead, nullptr, RecordRead, (void*)"safety"));
  std::atomic<bool> stop{false};
  // The new thread inherits the signal mask, in which SIGUSR1 is blocked. The signal sent to the
  // process therefore stays pending until the main thread's wait lets it in, and is not handled on
  // this thread.
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(getpid(), SIGUSR1);
    // Gives the wait up to 3 s (300 times 10 ms) before the safety write, which would leave
    // "safety" in g_events and fail the test.
    for (int i = 0; i < 300 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!stop) (void)!write(safety.w, "x", 1);
  });
  auto start = Clock::now();
  SocketLib::WaitForIO(-1, true);
  stop = true;
  sender.join();
  EXPECT_LT(MillisSince(start), 2000);
  EXPECT_TRUE(g_events.empty());
  EXPECT_EQ(g_deferred.runs, 1);
  EXPECT_FALSE(g_deferred.inHandler);
  EXPECT_TRUE(g_deferred.usr1Blocked);
  EXPECT_EQ(g_deferred.values, std::vector<int>{SIGUSR1});
}

// Raises the signal in the middle of a pass and notes whether the deferred call has already run.
// "held" means that it has not.
void RaiseFromCallback(int fd, int, void*) {
  char buf[8];
  (void)!read(fd, buf, sizeof buf);
  kill(getpid(), SIGUSR1);
  g_events.push_back(g_deferred.runs == 0 ? "held" : "ran-inside");
}

TEST_F(SignalTest, SignalsOutsideTheWaitAreHeldAndNoneIsLost) {
  // Raised while a callback runs: blocked there, delivered at the next wait.
  Pipe p;
  p.Put("x");
  ASSERT_TRUE(SocketLib::Watch(p.r, kWatchRead, nullptr, RaiseFromCallback, nullptr));
  SocketLib::WaitForIO(0, false);
  EXPECT_EQ(g_events, std::vector<std::string>{"held"});
  EXPECT_EQ(g_deferred.runs, 0);
  // The pipe is empty by now and the budget is zero, yet the pending signal must still be taken
  // in.
  SocketLib::WaitForIO(0, false);
  EXPECT_EQ(g_deferred.runs, 1);

  // Two signals pending when a wait begins: the handler's mask holds the other back, so one
  // escapes this wait and the other the next one.
  SocketLib::Unwatch(p.r);
  kill(getpid(), SIGUSR1);
  kill(getpid(), SIGUSR2);
  // With an unlimited budget and no watch left, each of these two waits can end through a signal
  // alone. If the first had consumed both, the second would hang.
  SocketLib::WaitForIO(-1, true);
  EXPECT_EQ(g_deferred.runs, 2);
  SocketLib::WaitForIO(-1, true);
  ASSERT_EQ(g_deferred.runs, 3);
  // The first SIGUSR1 is the one raised in the callback; the other two values come from the pair
  // that was pending together.
  EXPECT_EQ(g_deferred.values, (std::vector<int>{SIGUSR1, SIGUSR1, SIGUSR2}));
}

// Leaves the data unread on purpose, so the descriptor is ready again on every pass.
void KeepReadable(int, int, void*) { g_events.push_back("busy"); }

TEST_F(SignalTest, AnAlwaysReadyDescriptorDoesNotStarveSignals) {
  Pipe p;
  p.Put("never read");
  ASSERT_TRUE(SocketLib::Watch(p.r, kWatchRead, nullptr, KeepReadable, nullptr));
  kill(getpid(), SIGUSR1);
  SocketLib::WaitForIO(0, false);
  EXPECT_EQ(g_deferred.runs, 1);
  EXPECT_FALSE(g_events.empty());
}

TEST_F(SockLoopTest, SignalSetBlocksAndUnblocks) {
  sigset_t set = SocketLib::GetSignalSet();
  for (int sig : {SIGALRM, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2}) EXPECT_TRUE(sigismember(&set, sig));
  EXPECT_FALSE(sigismember(&set, SIGHUP));

  SocketLib::BlockSignal(SIGHUP);
  SocketLib::BlockSignal(0);
  SocketLib::BlockSignal(33);
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  set = SocketLib::GetSignalSet();
  EXPECT_TRUE(sigismember(&set, SIGHUP));
  EXPECT_TRUE(sigismember(&mask, SIGHUP));

  SocketLib::UnblockSignal(SIGUSR2);
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  set = SocketLib::GetSignalSet();
  EXPECT_FALSE(sigismember(&set, SIGUSR2));
  EXPECT_FALSE(sigismember(&mask, SIGUSR2));
  EXPECT_TRUE(sigismember(&mask, SIGTERM));  // the rest stays blocked

  SocketLib::UnblockSignal(SIGHUP);
  // SIGUSR2 was unblocked above, and the reset must put it back into the mask; later tests rely on
  // it being blocked outside a wait.
  SocketLib::ResetForTests();
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_TRUE(sigismember(&mask, SIGUSR2));
}

// ---- Size and log ----

int g_highestSeen = -1;
void NoteHighest(int fd, int, void*) {
  char buf[8];
  (void)!read(fd, buf, sizeof buf);
  if (fd > g_highestSeen) g_highestSeen = fd;
}

TEST_F(SockLoopTest, WatchesWellPastOneThousandTwentyFourDescriptors) {
  // 1024 is the usual fd_set limit of select(), so the numbers used here must go well beyond it.
  const int kPipes = 570;  // 1,140 descriptors
  rlimit lim;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  rlimit saved = lim;
  if (lim.rlim_cur < 4096) {
    lim.rlim_cur = 4096;
    // Raising the hard limit needs privilege, so without it the test is skipped, not failed.
    if (lim.rlim_max < lim.rlim_cur) lim.rlim_max = lim.rlim_cur;
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) GTEST_SKIP() << "cannot raise RLIMIT_NOFILE";
  }
  // The vector is built at its final size. Growing it would copy Pipes, and the destroyed
  // originals would close descriptors that the copies still hold.
  std::vector<Pipe> pipes(kPipes);
  for (const Pipe& p : pipes) {
    ASSERT_GE(p.r, 0);
    ASSERT_TRUE(SocketLib::Watch(p.r, kWatchRead, nullptr, NoteHighest, nullptr));
  }
  // New descriptors take the lowest free number, so the last pipe has the highest read end. It is
  // the one written to, and NoteHighest must report exactly this number.
  int highest = pipes.back().r;
  ASSERT_GT(highest, 1100);
  ASSERT_EQ(SocketLib::WatchCount(), kPipes);
  g_highestSeen = -1;
  (void)!write(pipes.back().w, "x", 1);
  SocketLib::WaitForIO(0, false);
  EXPECT_EQ(g_highestSeen, highest);
  EXPECT_EQ(SocketLib::KeptLogLineCount(), 0);

  // A loop this large takes the ready descriptors from its epoll set: an unwatched descriptor
  // stays quiet, new write interest is served, and a descriptor closed behind the loop's back
  // and opened again under its number is served under its new watch.
  SocketLib::Unwatch(pipes.back().r);
  (void)!write(pipes.back().w, "x", 1);
  g_highestSeen = -1;
  SocketLib::WaitForIO(0, false);
  EXPECT_EQ(g_highestSeen, -1);
  // An empty pipe is writable at once, so the write end is ready without further setup. Its watch
  // has to be removed after the check, or it would be recorded again in the next pass.
  ASSERT_TRUE(SocketLib::Watch(pipes[1].w, kWatchWrite, nullptr, RecordRead, (void*)"writable"));
  SocketLib::WaitForIO(0, false);
  EXPECT_EQ(g_events, std::vector<std::string>{"writable"});
  SocketLib::Unwatch(pipes[1].w);
  int reused = pipes[2].r;
  // Closing makes this the lowest free number, so the next pipe2 hands it out again as its read
  // end. The old watch is still in place then, which is the case being tested.
  close(reused);
  int again[2];
  ASSERT_EQ(pipe2(again, O_CLOEXEC | O_NONBLOCK), 0);
  ASSERT_EQ(again[0], reused);
  pipes[2].r = again[0];
  ASSERT_TRUE(SocketLib::Watch(again[0], kWatchRead, nullptr, RecordRead, (void*)"reused"));
  (void)!write(again[1], "x", 1);
  close(again[1]);
  SocketLib::WaitForIO(0, false);
  EXPECT_EQ(g_events, (std::vector<std::string>{"writable", "reused"}));
  EXPECT_EQ(SocketLib::KeptLogLineCount(), 0);
  // The watches go before the pipes close, and the descriptors are closed before the old limit
  // returns.
  SocketLib::ResetForTests();
  pipes.clear();
  setrlimit(RLIMIT_NOFILE, &saved);
}

TEST_F(SockLoopTest, LogKeepsTheLastFiftyLinesUntilAFileIsAttached) {
  for (int i = 0; i < 51; ++i) SocketLib::LogPrintf("line %d\n", i);
  ASSERT_EQ(SocketLib::KeptLogLineCount(), 50);
  EXPECT_EQ(std::string(SocketLib::KeptLogLine(0)).substr(11), "line 1\n");
  EXPECT_EQ(std::string(SocketLib::KeptLogLine(49)).substr(11), "line 50\n");
  EXPECT_EQ(SocketLib::KeptLogLine(50), nullptr);

  vorntest::TempDir dir;
  std::string path = dir.Sub("loop.log");
  SocketLib::SetLogFile(fopen(path.c_str(), "w"));
  SocketLib::LogPrintf("%s %d\n", "to file", 7);
  std::string text = vorntest::ReadFile(path);
  // 11 characters of time prefix plus the 10 of "to file 7\n". The file is read while still
  // attached, so the line must have been flushed without a close.
  ASSERT_EQ(text.size(), 11u + 10u);
  EXPECT_EQ(text.substr(11), "to file 7\n");
  EXPECT_EQ(SocketLib::KeptLogLineCount(), 50);
}

TEST_F(SockLoopTest, LocalAddressAndSocketOptions) {
  SocketLib::SetLocalAddress("10.1.2.3");
  EXPECT_STREQ(SocketLib::GetLocalAddress(), "10.1.2.3");
  std::string seen;
  // A lambda without captures converts to a plain function pointer, so the result string has to
  // travel through the data argument.
  SocketLib::WithLocalAddress([](const char* a, void* d) { *static_cast<std::string*>(d) = a; }, &seen);
  EXPECT_EQ(seen, "10.1.2.3");
  SocketLib::SetLocalAddress(nullptr);

  TcpPair t;
  ASSERT_GE(t.ours, 0);
  EXPECT_TRUE(SocketLib::SetBlocking(t.ours, true));
  EXPECT_FALSE(fcntl(t.ours, F_GETFL) & O_NONBLOCK);
  // Switching to blocking mode also turns on SO_LINGER, which is checked here along with the
  // cleared O_NONBLOCK.
  linger l{};
  socklen_t len = sizeof l;
  getsockopt(t.ours, SOL_SOCKET, SO_LINGER, &l, &len);
  EXPECT_EQ(l.l_onoff, 1);
  EXPECT_EQ(l.l_linger, 3000);
  EXPECT_TRUE(SocketLib::SetBlocking(t.ours, false));
  EXPECT_TRUE(fcntl(t.ours, F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(SocketLib::SetCloseOnExec(t.ours, false));
  EXPECT_EQ(fcntl(t.ours, F_GETFD) & FD_CLOEXEC, 0);

  // Killing resets the connection instead of closing it gracefully.
  int fd = t.ours;
  // Ownership passes to KillDescriptor, so the pair must forget the number before it is closed.
  t.ours = -1;
  SocketLib::KillDescriptor(fd);
  EXPECT_FALSE(IsOpen(fd));
  char buf[8];
  pollfd p{t.peer, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  // A graceful close would make this read return 0. The reset makes it fail with ECONNRESET
  // instead.
  EXPECT_EQ(read(t.peer, buf, sizeof buf), -1);
  EXPECT_EQ(errno, ECONNRESET);
}

TEST_F(SockLoopTest, LocalSocketsListenAndConnect) {
  vorntest::TempDir dir;
  std::string path = dir.Sub("s");
  int listener = SocketLib::ListenLocal(path.c_str());
  ASSERT_GE(listener, 0);
  // A local connect completes through the listener's backlog, so it can come before the accept.
  int client = SocketLib::ConnectLocalPath(path.c_str());
  ASSERT_GE(client, 0);
  EXPECT_TRUE(fcntl(client, F_GETFL) & O_NONBLOCK);
  const char* address = nullptr;
  int server = SocketLib::Accept(listener, &address);
  ASSERT_GE(server, 0);
  // A local socket has no IP address, and Accept reports the zero address as text for it.
  EXPECT_STREQ(address, "0.0.0.0");
  // Starts as true so that the check below proves Write sets it to false.
  bool wouldBlock = true;
  EXPECT_EQ(SocketLib::Write(client, "abc", 3, &wouldBlock), 3);
  EXPECT_FALSE(wouldBlock);
  EXPECT_EQ(ReadAll(server, 100), "abc");
  EXPECT_EQ(SocketLib::ListenLocal(std::string(200, 'x').c_str()), -1);  // longer than sun_path
  EXPECT_EQ(SocketLib::ConnectLocalPath(dir.Sub("missing").c_str()), -1);
  close(server);
  close(client);
  close(listener);
}

}  // namespace
