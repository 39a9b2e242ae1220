// Connections over real loopback sockets and in-process pairs: deletion deferred past the code
// on the stack, one down event per connection, the hold of the delay mode, orderly shutdown and
// a peer's half-close with output still queued, batch compression suspended by a backlog, write
// requests without nesting, failed connects, and resets seen by reads and writes.
#include "libvorn/net/clisock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "libvorn/net/sockloop.h"
#include "tests/net/linkfixture.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/recording_debugio.h"

namespace {

using namespace linktest;

class ClientSocketTest : public ::testing::Test {
protected:
  void TearDown() override { ResetClientSocketGlobals(); }
  RecordingDebugIO sink;
};

// Writes frames of `size` bytes until the kernel stops taking them, so that output is pending.
std::string FillUntilPending(TestLink* link, size_t size) {
  std::string expected;
  for (int i = 0; i < 10000 && link->PendingOutputLength() == 0; ++i) {
    std::string body(size, static_cast<char>('a' + i % 26));
    EXPECT_TRUE(WriteOne(link, 3, body));
    expected += Frame(3, body);
  }
  EXPECT_GT(link->PendingOutputLength(), 0u);
  return expected;
}

TEST_F(ClientSocketTest, DestroyInsideHandleMsgDefersTheDeleteAndStopsTheReadLoop) {
  int deleted = 0;
  auto* link = new TestLink;
  link->deleted = &deleted;
  RawPeer peer(link);
  int downsInside = -1, deletedInside = -1;
  link->onMsg = [&](TestLink* l, NetMsg*) {
    l->Destroy();
    downsInside = l->downs;   // closed at once ...
    deletedInside = deleted;  // ... deleted only when the reader lets go
    EXPECT_EQ(l->descriptor, -1);
  };
  peer.Send(Frame(1, "first") + Frame(2, "second"));
  PumpLoop(2000, [&] { return deleted == 1; }, 1);
  EXPECT_EQ(downsInside, 1);
  EXPECT_EQ(deletedInside, 0);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(CurrentReadSocket(), nullptr);
  bool ended = false;
  peer.ReadToEnd(&ended, 2000);   // closed with "second" unread: the peer sees a reset

  // The same on an in-process pair, and from inside Event_NetDown.
  deleted = 0;
  auto* a = new TestLink;
  auto* b = new TestLink;
  a->deleted = b->deleted = &deleted;
  a->ConnectLocal(b);
  b->ConnectLocal(a);
  b->onMsg = [](TestLink* l, NetMsg*) { l->Destroy(); };
  a->onDown = [](TestLink* l) { l->Destroy(); };
  WriteOne(a, 1, "x");
  WriteOne(a, 2, "y");
  PumpLoop(2000, [&] { return deleted == 2; }, 1);
  EXPECT_EQ(deleted, 2);
}

TEST_F(ClientSocketTest, CloseRaisesNetDownOnceAndDownSocketsNeitherWriteNorRead) {
  TestLink link;
  RawPeer peer(&link);
  EXPECT_EQ(link.ups, 1);
  EXPECT_STREQ(link.GetAddressText(), "127.0.0.1");
  link.scrambleKey = 42;
  link.Close();
  link.Close();
  link.Kill();
  EXPECT_EQ(link.downs, 1);
  EXPECT_EQ(link.state, kSockDown);
  EXPECT_EQ(link.scrambleKey, 0u);
  EXPECT_EQ(link.GetAddressText(), nullptr);
  EXPECT_FALSE(WriteOne(&link, 1, "late"));
  EXPECT_FALSE(link.ReadMsg());
  bool eof = false;
  peer.ReadToEnd(&eof, 2000);
  EXPECT_TRUE(eof);
}

TEST_F(ClientSocketTest, DelayModeHoldsSmallWritesAndLetsLargeOnesGo) {
  TestLink link;
  RawPeer peer(&link);
  link.delayMode = 1;
  std::string ten;
  for (int i = 0; i < 10; ++i) {
    std::string body(96, static_cast<char>('0' + i));
    WriteOne(&link, 1, body);
    ten += Frame(1, body);
  }
  EXPECT_EQ(peer.Available(), "");   // held: nothing written yet
  EXPECT_EQ(link.PendingOutputLength(), 1000u);
  EXPECT_FALSE(link.HasUnsentOutput());
  EXPECT_EQ(peer.Read(ten.size()), ten);   // one write when the hold timer fires
  EXPECT_EQ(link.PendingOutputLength(), 0u);

  std::string large(5000, 'L');
  WriteOne(&link, 2, large);
  EXPECT_EQ(peer.Available(), Frame(2, large));   // at once, no timer

  // Held output that reaches the threshold leaves at once as well.
  std::string four;
  for (int i = 0; i < 4; ++i) {
    WriteOne(&link, 3, std::string(1100, 'h'));
    four += Frame(3, std::string(1100, 'h'));
  }
  EXPECT_EQ(peer.Available(), four);
  link.Close();
}

// The holding sockets, oldest hold first.
std::vector<ClientSocket*> Holding() {
  std::vector<ClientSocket*> held;
  for (ClientSocket* s = ClientSocket::FirstHeld(); s; s = s->NextHeld()) held.push_back(s);
  return held;
}

TEST_F(ClientSocketTest, HeldOutputOfEveryHoldingLinkLeavesInOneWriteEachThroughTheHoldList) {
  int deleted = 0;
  TestLink a, b;
  auto* c = new TestLink;   // deleted while it holds
  c->deleted = &deleted;
  RawPeer pa(&a), pb(&b), pc(c);
  TestLink idle;
  RawPeer pidle(&idle);
  for (TestLink* l : {&a, &b, c}) l->delayMode = 1;
  EXPECT_TRUE(Holding().empty());
  std::string toA, toB;
  for (int i = 0; i < 3; ++i) {
    std::string line = "line " + std::to_string(i);
    WriteOne(&b, 1, line);
    toB += Frame(1, line);
    WriteOne(&a, 1, line);
    toA += Frame(1, line);
  }
  WriteOne(c, 1, "never sent");
  EXPECT_EQ(Holding(), (std::vector<ClientSocket*>{&b, &a, c}));
  c->Destroy();
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(Holding(), (std::vector<ClientSocket*>{&b, &a}));

  // A link's down event that writes to another link starts a hold there, which the next flush
  // sends.
  TestLink d;
  RawPeer pd(&d);
  d.delayMode = 1;
  b.onDown = [&](TestLink*) { WriteOne(&d, 2, "b left"); };
  WriteOne(&a, 1, "last");
  toA += Frame(1, "last");
  ClientSocket::FlushAllHeld();
  EXPECT_EQ(pa.Read(toA.size()), toA);   // in order, once
  EXPECT_EQ(pb.Read(toB.size()), toB);
  EXPECT_TRUE(Holding().empty());
  b.Kill();
  EXPECT_EQ(Holding(), std::vector<ClientSocket*>{&d});
  ClientSocket::FlushAllHeld();
  EXPECT_EQ(pd.Read(Frame(2, "b left").size()), Frame(2, "b left"));
  EXPECT_TRUE(Holding().empty());
  EXPECT_EQ(pidle.Available(), "");
  // A closed link's hold is over: it leaves the list with its output.
  WriteOne(&a, 1, "gone with the close");
  EXPECT_EQ(Holding(), std::vector<ClientSocket*>{&a});
  a.Close();
  EXPECT_TRUE(Holding().empty());
  for (TestLink* l : {&b, &d, &idle}) l->Close();
}

TEST_F(ClientSocketTest, ShutdownDrainsThenHalfClosesThenClosesAtThePeersEnd) {
  TestLink link;
  RawPeer peer(&link);
  std::string expected = FillUntilPending(&link, 60000);
  link.Shutdown();
  EXPECT_EQ(link.state, kSockClosing);
  EXPECT_FALSE(WriteOne(&link, 4, "refused while closing"));
  bool eof = false;
  std::string got = peer.ReadToEnd(&eof);
  EXPECT_TRUE(eof);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(link.downs, 0);   // the peer has not finished yet
  shutdown(peer.fd, SHUT_WR);
  EXPECT_TRUE(PumpLoop(2000, [&] { return link.downs == 1; }, 1));
}

TEST_F(ClientSocketTest, PeerHalfCloseStillGetsTheQueuedOutput) {
  {
    TestLink link;
    RawPeer peer(&link);
      std::string expected = FillUntilPending(&link, 60000);
    shutdown(peer.fd, SHUT_WR);
    PumpLoop(50, [&] { return link.endOfInput != 0; }, 1);
    EXPECT_TRUE(link.endOfInput);
    EXPECT_EQ(link.downs, 0);   // still writing
    bool eof = false;
    std::string got = peer.ReadToEnd(&eof);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_TRUE(eof);
    EXPECT_EQ(link.downs, 1);   // closed once drained
  }
  {
    // Output the hold is keeping back is written too.
    TestLink link;
    RawPeer peer(&link);
    link.delayMode = 1;
    link.onMsg = [](TestLink* l, NetMsg*) { WriteOne(l, 9, "bye"); };
    peer.Send(Frame(1, "last words"));
    shutdown(peer.fd, SHUT_WR);
    bool eof = false;
    EXPECT_EQ(peer.ReadToEnd(&eof), Frame(9, "bye"));
    EXPECT_TRUE(eof);
    EXPECT_EQ(link.downs, 1);
  }
}

TEST_F(ClientSocketTest, InProcessPairDeliversBeforeTheNextWaitAndPropagatesClose) {
  TestLink a, b;
  a.ConnectLocal(&b);
  b.ConnectLocal(&a);
  EXPECT_LT(a.descriptor, -1);
  EXPECT_LT(b.descriptor, -1);
  EXPECT_EQ(a.ups + b.ups, 2);
  a.scrambleKey = 7;   // not applied: nothing goes over a wire
  EXPECT_TRUE(WriteOne(&a, 1, "one"));
  EXPECT_TRUE(WriteOne(&a, 2, std::string(100000, 'z')));
  EXPECT_TRUE(WriteOne(&b, 3, "back"));
  SocketLib::WaitForIO(0, false);   // the pseudo links are served before the poll
  EXPECT_EQ(b.got, (std::vector<Got>{{1, "one"}, {2, std::string(100000, 'z')}}));
  EXPECT_EQ(a.got, (std::vector<Got>{{3, "back"}}));
  EXPECT_TRUE(a.IsWriteClear());

  a.Close();
  SocketLib::WaitForIO(0, false);
  EXPECT_EQ(a.downs, 1);
  EXPECT_TRUE(b.endOfInput);
  EXPECT_EQ(b.downs, 1);
  EXPECT_FALSE(WriteOne(&b, 4, "gone"));

  // An orderly shutdown on one side ends both, with queued messages still delivered.
  TestLink c, d;
  c.ConnectLocal(&d);
  d.ConnectLocal(&c);
  WriteOne(&c, 5, "queued");
  c.Shutdown();
  PumpLoop(200, [&] { return c.downs == 1 && d.downs == 1; }, 1);
  EXPECT_EQ(d.got, (std::vector<Got>{{5, "queued"}}));
  EXPECT_EQ(c.downs, 1);
  EXPECT_EQ(d.downs, 1);
}

TEST_F(ClientSocketTest, WritableEventsDoNotNestAndStopWhenCleared) {
  for (bool local : {false, true}) {
    SCOPED_TRACE(local ? "in-process" : "socket");
    TestLink link, other;
    std::unique_ptr<RawPeer> peer;
    if (local) {
      link.ConnectLocal(&other);
      other.ConnectLocal(&link);
    } else {
      peer = std::make_unique<RawPeer>(&link);
    }
    int sent = 0;
    link.onWritable = [&](TestLink* l) {
      WriteOne(l, 1, std::to_string(sent));
      if (++sent == 50) l->ClearWritable();
    };
    link.RequestWritable();
    PumpLoop(2000, [&] { return sent == 50 && (local ? other.got.size() == 50 : true); }, 1);
    EXPECT_EQ(sent, 50);
    EXPECT_EQ(link.maxDepth, 1);
    EXPECT_EQ(link.writables, 50);
    if (peer) {
      std::string want;
      for (int i = 0; i < 50; ++i) want += Frame(1, std::to_string(i));
      EXPECT_EQ(peer->Read(want.size()), want);
    } else {
      EXPECT_EQ(other.got.size(), 50u);
    }
    link.Close();
    other.Close();
  }
}

TEST_F(ClientSocketTest, ShortWriteSuspendsBatchCompressionUntilDrained) {
  TestLink link;
  RawPeer peer(&link);
  link.batchEnabled = link.batchAllowed = 1;
  FillUntilPending(&link, 30000);
  // Loopback delivery can lag behind the writes on a busy machine and free room later: a backlog
  // far larger than the peer's receive buffer outlasts that.
  while (link.PendingOutputLength() < (1u << 20)) ASSERT_TRUE(WriteOne(&link, 3, std::string(30000, 'x')));
  EXPECT_EQ(link.batchAllowed, 0);
  // Compressible output queued behind the backlog stays plain.
  WriteOne(&link, 8, std::string(5000, 'c'));
  EXPECT_EQ(link.batchAllowed, 0);
  // The bound only matters on a machine too busy to drain 30 kB in time (sanitizer builds).
  PumpLoop(20000, [&] {
    peer.Available();
    return link.PendingOutputLength() == 0;
  }, 1);
  EXPECT_EQ(link.PendingOutputLength(), 0u);
  EXPECT_EQ(link.batchAllowed, 1);
  EXPECT_EQ(link.traffic.sent.compressed, 0u);
  link.Close();
}

TEST_F(ClientSocketTest, FailedConnectsRaiseNetDown) {
  int port = 0;
  int closed = SocketLib::ListenTcp(&port, "127.0.0.1");
  close(closed);   // nothing listens there now
  std::string refused = std::to_string(port);
  struct Case {
    const char* name;
    const char* host;
    const char* port;
    bool beforeReturn;
  } cases[] = {
      {"no host", "", "80", true},
      {"no port", "127.0.0.1", nullptr, true},
      {"port is not a number", "127.0.0.1", "http", true},
      {"port out of range", "127.0.0.1", "70000", true},
      {"nothing listening", "127.0.0.1", refused.c_str(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestLink link;
    link.ConnectTo(c.host, c.port);
    if (c.beforeReturn) {
      EXPECT_EQ(link.downs, 1);
    }
    PumpLoop(2000, [&] { return link.downs == 1; }, 1);
    EXPECT_EQ(link.downs, 1);
    EXPECT_EQ(link.ups, 0);
    EXPECT_EQ(link.descriptor, -1);
    EXPECT_EQ(link.connectingDescriptor, -1);
    EXPECT_EQ(link.pendingSetups, 0);
  }
  // A good connect labels itself "host:port" unless told otherwise.
  int listener = SocketLib::ListenTcp(&port, "127.0.0.1");
  TestLink link;
  link.ConnectTo("127.0.0.1", std::to_string(port).c_str());
  EXPECT_EQ(std::string(link.label), "127.0.0.1:" + std::to_string(port));
  PumpLoop(2000, [&] { return link.ups == 1; }, 1);
  EXPECT_EQ(link.ups, 1);
  EXPECT_STREQ(link.GetAddressText(), "127.0.0.1");
  link.ConnectTo("127.0.0.1", std::to_string(port).c_str(), nullptr);
  EXPECT_EQ(link.label, nullptr);
  link.Close();
  close(listener);
}

TEST_F(ClientSocketTest, AResetPeerEndsTheLinkWhetherReadingOrWriting) {
  for (bool writing : {false, true}) {
    SCOPED_TRACE(writing ? "writing" : "reading");
    TestLink link;
    RawPeer peer(&link);
    if (writing) peer.Send(Frame(1, "unread"));   // unread data makes close send a reset
    struct linger hard = {1, 0};
    setsockopt(peer.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    if (writing) {
      link.watchSuspended = 1;   // the link does not read the message before the reset
    }
    close(peer.fd);
    peer.fd = -1;
    if (writing) {
      for (int i = 0; i < 100 && link.state != kSockDown; ++i) WriteOne(&link, 2, "into the void");
      link.watchSuspended = 0;
    }
    PumpLoop(2000, [&] { return link.downs == 1; }, 1);
    EXPECT_EQ(link.downs, 1);
    EXPECT_EQ(link.state, kSockDown);
  }
}

}  // namespace
