// Server links in one process: the goodbye notice reaches a listener on this machine as message
// 128 with its token; at the port's close a transmission that has its answer goes at once, one
// still waiting is looked at again every 2 seconds (the retry timer fired by hand) and ended at
// the 15th retry; an export of a datum sends the file its RscFile names, to the players named
// by a list of mobs and clients.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/net/clisock.h"
#include "libvorn/net/filexfer.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/net/srvsock.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/srvlinks.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/timelib.h"
#include "tests/testlib/intempdir.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/testlib.h"

namespace {

using Received = std::vector<std::pair<uint16_t, std::string>>;

// The links of a listener: each records the messages it gets.
class Recorder : public ClientSocket {
public:
  explicit Recorder(Received* into) : got(into) {}
  ClientSocket* New(uint16_t, ServerSocket*) override { return new Recorder(got); }
  void HandleMsg(NetMsg* m) override { got->emplace_back(m->type, std::string((const char*)m->body, m->length)); }
  Received* got;
};

class ServerLinksTest : public vorntest::InTempDirTest {
protected:
  void TearDown() override {
    FinishAllServerLinks();
    SocketLib::ResetForTests();
    InTempDirTest::TearDown();
  }
  // Runs the pending retry's callback as the timer table would when its 2 seconds are up.
  static void FireRetry() {
    const TimerEntry* e = TimerTable::Entry(FinishLinksRetryTimer());
    ASSERT_NE(e, nullptr);
    e->callback(e->id, e->data);
  }

  vorntest::QorvaHome home;
  MiniWorld world;
};

TEST_F(ServerLinksTest, TheGoodbyeReachesTheWaitingServerAsItsToken) {
  Received got;
  auto* prototype = new Recorder(&got);
  ServerSocket listener(prototype);
  int port = listener.Listen(0, "127.0.0.1");
  ASSERT_GT(port, 0);
  StartGoodbye(0x01020304, "127.0.0.1", (uint16_t)port);
  EXPECT_TRUE(ServerLinksBusy());
  ASSERT_TRUE(PumpLoop(3000, [&] { return !got.empty(); }));
  EXPECT_EQ(got[0].first, 128);
  EXPECT_EQ(got[0].second, std::string("\x04\x03\x02\x01", 4));
  // Its work done, the notice's link goes.
  EXPECT_TRUE(PumpLoop(3000, [] { return !ServerLinksBusy(); }));
  listener.CloseAll();
  prototype->Destroy();
}

TEST_F(ServerLinksTest, WaitingTransmissionsAreRetriedEveryTwoSecondsAndEndedAtTheFifteenth) {
  // A server that takes the connection and never answers the hello.
  int port = 0;
  int silent = SocketLib::ListenTcp(&port, "127.0.0.1");
  ASSERT_GE(silent, 0);
  std::string address = "127.0.0.1:" + std::to_string(port) + "?x";
  ASSERT_TRUE(ExportToAddress(AddString(address.c_str()), kNullValue, 0xFFFFFFFF, 0, kNullValue));
  PumpLoop(100);
  auto* answered = new ServerToServerSocket;   // a link with its answer, kept open
  answered->replied = 1;

  EXPECT_FALSE(FinishServerLinks(false));
  EXPECT_TRUE(ServerLinksBusy());   // the waiting one stays; the answered one went
  const TimerEntry* retry = TimerTable::Entry(FinishLinksRetryTimer());
  ASSERT_NE(retry, nullptr);
  EXPECT_EQ(retry->interval.sec, 2);
  EXPECT_EQ(retry->interval.usec, 0);
  for (int i = 1; i <= 14; ++i) {
    FireRetry();
    EXPECT_EQ(FinishLinksRetries(), i);
    EXPECT_NE(FinishLinksRetryTimer(), -1) << i;
    EXPECT_TRUE(ServerLinksBusy()) << i;
  }
  FireRetry();   // the 15th ends it anyway
  EXPECT_FALSE(ServerLinksBusy());
  EXPECT_EQ(FinishLinksRetryTimer(), -1);
  EXPECT_EQ(FinishLinksRetries(), 0);
  EXPECT_TRUE(FinishServerLinks(false));
  close(silent);
}

TEST_F(ServerLinksTest, ADatumGoesAsTheFileOfItsRscFileToTheNamedPlayers) {
  int port = 0;
  int silent = SocketLib::ListenTcp(&port, "127.0.0.1");
  ASSERT_GE(silent, 0);
  // A file the safety rules allow.
  dir.Write("card.txt", "a card of twelve");
  std::string path = "card.txt";
  bool (*savedAccess)(const char*, int) = FileAccessAnswer;
  FileAccessAnswer = [](const char*, int) { return true; };
  world.procs.byName[kPredefRscFile] = [&](const ProcHooks::Call&) {
    return MakeValue(AddString(path.c_str()), kValText);
  };
  uint32_t datum = world.NewDatum();
  GetDatum(datum)->flags |= 0x02;
  // Alice through her mob, Bob as a client, a mob nobody plays and Alice again.
  uint16_t alice = world.clients.Connect("Alice"), bob = world.clients.Connect("Bob");
  uint32_t hers = world.NewMob(), nobodys = world.NewMob();
  GetMob(hers)->clientIndex = alice;
  uint32_t list = AllocateList(0);
  Value players = MakeValue(list, kValList);
  for (Value v : {MakeValue(hers, kValMob), MakeValue(bob, kValClient), MakeValue(nobodys, kValMob),
                  MakeValue(hers, kValMob)})
    ListAppend(players, v);

  std::string address = "127.0.0.1:" + std::to_string(port) + "?card";
  ASSERT_TRUE(ExportToAddress(AddString(address.c_str()), MakeValue(datum, kValDatum), 0xFFFFFFFF, 0, players));
  EXPECT_EQ(world.procs.CallsOf(kPredefRscFile).size(), 1u);
  ASSERT_EQ(OpenTransmissions().size(), 1u);
  ServerToServerSocket* sent = OpenTransmissions()[0];
  ASSERT_NE(sent->file, nullptr);
  EXPECT_EQ(sent->file->length, 16u);
  EXPECT_EQ(sent->players, (std::vector<uint16_t>{alice, bob}));

  // A datum without the file flag sends no file and asks nothing.
  uint32_t plain = world.NewDatum();
  ASSERT_TRUE(ExportToAddress(AddString(address.c_str()), MakeValue(plain, kValDatum), 0xFFFFFFFF, 0, kNullValue));
  ASSERT_EQ(OpenTransmissions().size(), 2u);
  EXPECT_EQ(OpenTransmissions()[1]->file, nullptr);
  EXPECT_TRUE(OpenTransmissions()[1]->players.empty());
  EXPECT_EQ(world.procs.CallsOf(kPredefRscFile).size(), 1u);
  FileAccessAnswer = savedAccess;
  close(silent);
}

}  // namespace
