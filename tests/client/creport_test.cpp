// The state report as the messages it sends: when it runs, the preference flags, the pending
// message, resource downloads by priority and layout version, the id lists in their order; the
// far-atom check; the world's resource list and its count line.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "libvorn/client/catommsg.h"
#include "libvorn/client/cappear.h"
#include "libvorn/client/centry.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmap.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/creport.h"
#include "libvorn/client/cresource.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/cview.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/utils/debugio.h"
#include "tests/testlib/headless_frontend.h"
#include "tests/testlib/recording_debugio.h"
#include "tests/testlib/servermsgwriter.h"

namespace {

using vorntest::HeadlessFrontEnd;

// Builds client state by hand, runs the state report or the far-atom check, and reads the result
// from sent, where Capture stores a copy of each outgoing message. Types gives the order of the
// messages and Longs the ids inside one type, so a test can compare both as plain lists. The
// report runs while ClientStateDirty is set and either a mob or a resource list exists. For
// resources the flag kIconEntryRequested carries the state: set while an entry still waits to be
// asked for, cleared once the request has gone out.
std::vector<NetMsg> sent;
void Capture(NetMsg* m) { sent.push_back(*m); }

class ReportTest : public ::testing::Test {
protected:
  void SetUp() override {
    fe = new HeadlessFrontEnd;
    ClientSendCapture = Capture;
    sent.clear();
    ClientWideIds = 1;
    ClientServerVersion = 493;
    setupVersion = 493;
    // The two flag values start equal, so no report carries the flags message (type 105) unless a
    // test changes one of them.
    effectiveFlags = ClientFlagsLastSent = 0x0E;
    ClientDownloadFromServer = 1;
    ClientAllResources = 1;
  }
  // The client state is global and would leak into the next test, so each value SetUp or a test
  // changes goes back here. The front end is deleted only after the resources are cleared.
  void TearDown() override {
    ClientSendCapture = nullptr;
    ClientClearResources();
    delete fe;
    ClientEngineReset();
    ClientPlayerMob = kClientNone;
    ClientFlagsLastSent = 0;
    ClientWideIds = 0;
    ClientServerVersion = 0;
    setupVersion = 0;
    ResetDebugIOState();
  }
  static std::vector<uint16_t> Types() {
    std::vector<uint16_t> t;
    for (const NetMsg& m : sent) t.push_back(m.type);
    return t;
  }
  static std::vector<uint32_t> Longs(uint16_t type) {
    std::vector<uint32_t> out;
    for (NetMsg& m : sent)
      if (m.type == type)
        for (uint32_t cur = 0; cur + 4 <= m.length;) {
          // GetLong moves cur on by four, which is what ends this loop. A tail shorter than four
          // bytes is skipped, so this suits only messages made of 32-bit values.
          uint32_t v;
          m.GetLong(v, cur);
          out.push_back(v);
        }
    return out;
  }
  // A wanted resource entry of that type at index.
  static ClientResource* Wanted(uint32_t index, uint8_t type) {
    // Ids start at 1000 so that an id cannot be mistaken for an index: requests name the entry's
    // index, not its id.
    ClientResource* e = ClientRegisterResource(index, 1000 + index, type);
    EXPECT_NE(nullptr, e);
    EXPECT_NE(0u, e->flags & kIconEntryRequested);
    return e;
  }
  void Report() {
    sent.clear();
    // Marked dirty each time, so an empty sent means there was nothing to tell, not that the
    // report was skipped.
    ClientStateDirty = 1;
    ClientSendStateReport();
  }
  HeadlessFrontEnd* fe = nullptr;
};

TEST_F(ReportTest, RunsOnlyOnceLoggedInOrWithAResourceList) {
  effectiveFlags = 0x02;
  Report();
  EXPECT_TRUE(sent.empty()) << "no mob and no resource list";
  EXPECT_EQ(1, ClientStateDirty);
  ClientResourceListCount = 1;
  // Called directly rather than through Report: the refused report left the dirty mark set, and
  // this shows that it alone is enough for the next call.
  ClientSendStateReport();
  EXPECT_EQ(std::vector<uint16_t>{105}, Types()) << "changed flags go out even with nothing else to tell";
  EXPECT_EQ(0x02, sent[0].body[0]);
  sent.clear();
  ClientSendStateReport();
  EXPECT_TRUE(sent.empty()) << "sent once";
}

TEST_F(ReportTest, PendingMessageThenIdListsInTheirOrder) {
  ClientPlayerMob = 1;
  CurrentClientState->pending.Init(59);
  CurrentClientState->pending.PutShort(7);
  // The items are created in another order than they are reported: verb 4 comes first here, but
  // its message, type 16, goes out last.
  ClientNewVerb(4);
  ClientEnsureArea(6);
  ClientEnsureObj(5, 0, false);
  ClientEnsureMob(3);
  ClientWantAppearance(2);
  ClientRefAppearanceList(8);
  Report();
  EXPECT_EQ((std::vector<uint16_t>{59, 103, 12, 11, 61, 133, 16}), Types());
  EXPECT_EQ(0u, CurrentClientState->pending.length) << "the pending message is emptied";
  EXPECT_EQ(std::vector<uint32_t>{2}, Longs(12));
  EXPECT_EQ(std::vector<uint32_t>{3}, Longs(11));
  EXPECT_EQ(6u, sent.back().body[0] == 4 ? 6u : 0u) << "verb ids as u16";
  Report();
  EXPECT_TRUE(sent.empty()) << "each wanted bit is taken once";
  // With narrow ids an appearance id takes two bytes; 300 is used because it would not fit in one.
  ClientWideIds = 0;
  ClientWantAppearance(300);
  Report();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(2u, sent[0].length) << "ids at the hello's width";
}

// Entries are listed by index, and requested holds the indexes expected in the type 60 messages.
// In "all of the highest priority" the types 3, 5 and 1 sit at 0, 1 and 2: the first two rank
// equal and go out in one report, and the third waits. With setup 302 the same pair yields index 0
// alone.
TEST_F(ReportTest, ResourceDownloadsByPriority) {
  ClientPlayerMob = 1;
  struct Case {
    const char* what;
    uint8_t media;          // effectiveFlags
    uint8_t download;       // downloading from the server
    uint16_t setup;
    std::vector<std::pair<uint8_t, uint32_t>> entries;   // type, extra flags
    std::vector<uint32_t> requested;
  } cases[] = {
      {"no graphics: an icon needed now is not asked for", 0x0C, 1, 493, {{3, kIconEntryWanted}}, {}},
      {"an icon before a sound", 0x0E, 1, 493, {{2, 0}, {3, 0}}, {1}},
      {"a sound after an icon waits too", 0x0E, 1, 493, {{3, 0}, {2, 0}}, {0}},
      {"a font even without downloads", 0x00, 0, 493, {{14, 0}}, {0}},
      {"no downloads: only what is needed now", 0x0E, 0, 493, {{3, 0}, {3, kIconEntryWanted}}, {1}},
      {"all of the highest priority", 0x0E, 1, 493, {{3, 0}, {5, 0}, {1, 0}}, {0, 1}},
      {"one per report below 303", 0x0E, 1, 302, {{3, 0}, {5, 0}}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    effectiveFlags = ClientFlagsLastSent = c.media;
    ClientDownloadFromServer = c.download;
    setupVersion = c.setup;
    for (uint32_t i = 0; i < c.entries.size(); i++) Wanted(i, c.entries[i].first)->flags |= c.entries[i].second;
    Report();
    EXPECT_EQ(c.requested, Longs(60));
    for (uint32_t i = 0; i < c.entries.size(); i++) {
      bool asked = std::find(c.requested.begin(), c.requested.end(), i) != c.requested.end();
      // An entry that was asked for has lost its flag, and the others must keep it, or no later
      // report would ask for them.
      EXPECT_EQ(!asked, (ClientResourceEntry(i)->flags & kIconEntryRequested) != 0) << i;
    }
    // Emptied after each case, so the next one registers from index 0 again.
    ClientClearResources();
  }
}

// Entry 1 has its flag cleared but has not arrived, which counts as a running transfer and holds
// back entries 0 and 2, although both are otherwise due.
TEST_F(ReportTest, NoResourceIsAskedForWhileATransferRuns) {
  ClientPlayerMob = 1;
  Wanted(0, 3);
  Wanted(1, 3)->flags &= ~kIconEntryRequested;   // asked already, its file still coming
  Wanted(2, 3);
  Report();
  EXPECT_TRUE(Longs(60).empty());
  EXPECT_NE(0u, ClientResourceEntry(0)->flags & kIconEntryRequested);
}

TEST_F(ReportTest, ResourceListCountsWhatIsAvailable) {
  vorntest::RecordingDebugIO log;
  effectiveFlags = 0x08;   // sounds, no graphics
  // The first is in a cache already (the registry finds it there).
  ClientRegisterResource(0, 500, 2)->flags = 0;
  ClientDropRequired(0);
  vorntest::ServerMsgWriter w;
  // Three pairs of id and type. With graphics off the icon 501 is left out of the count, so the
  // log speaks of 2 resources, the sounds 500 and 502, of which 500 is already there. All three
  // are still listed, and the missing list holds index 2, not id 502.
  w.Begin(14).Long(500).Byte(2).Long(501).Byte(3).Long(502).Byte(2);
  ClientMessageDispatch(&w.msg);
  EXPECT_TRUE(log.Saw("Resource list received: 1 of 2 are already available.\n")) << log.Joined();
  EXPECT_EQ(3u, ClientResourcesListed);
  EXPECT_EQ(502u, ClientResourceEntry(2)->id);
  EXPECT_EQ(1u, ClientResourceListCount);
  EXPECT_EQ((std::vector<int>{2}), std::vector<int>(ClientRequired.missing.data, ClientRequired.missing.data + ClientRequired.missing.size))
      << "the icon is not required without graphics";
}

TEST_F(ReportTest, FarAtomsOnACrowdedCellAreAskedForAgain) {
  ClientPlayerMob = 1;
  ClientMap.mobGridWidth = ClientMap.mobGridHeight = 3;
  ClientMap.mobGridX = ClientMap.mobGridY = 0;
  // Mobs 2 and 3 share cell (1, 1); 4 is alone; 5 shares it too but 2 names it as its next.
  for (uint32_t id : {2u, 3u, 4u, 5u}) {
    ClientEnsureMob(id);
    ClientAtom* a = ClientMobByIndex(id);
    a->x = a->y = id == 4 ? 2 : 1;
    a->flags = 0;
  }
  // The chain on cell (1, 1) runs from 2 to 5, which leaves 3 linked to nobody although the cell
  // counts three mobs.
  ClientMobByIndex(2)->nextInCell = 5;
  ClientCountMobsInView();
  ASSERT_EQ(3u, ClientMobCountAt(1, 1));
  sent.clear();
  ClientCheckFarAtoms();
  EXPECT_TRUE(sent.empty()) << "idle";
  // A countdown of zero means idle. Started at 1, it lets four calls pass in silence; the fifth
  // sends the request and sets it back to zero.
  ClientFarAtomCountdown = 1;
  for (int tick = 0; tick < 4; tick++) ClientCheckFarAtoms();
  EXPECT_TRUE(sent.empty()) << "four ticks pass first";
  ClientCheckFarAtoms();
  EXPECT_EQ(0, ClientFarAtomCountdown);
  EXPECT_EQ(std::vector<uint32_t>{3}, Longs(11)) << "the one that no chain holds";
  ClientDeleteMob(4);
  EXPECT_EQ(1, ClientFarAtomCountdown) << "a deletion starts the countdown";
}

// Both refusals are covered: no entry at the index, then an entry whose file has not come. In
// neither case is the front end told that a resource is ready.
TEST_F(ReportTest, LoadResourceNeedsAnEntryThatArrived) {
  EXPECT_FALSE(ClientLoadResource(0));
  Wanted(0, 3);
  EXPECT_FALSE(ClientLoadResource(0)) << "still in transfer";
  EXPECT_EQ(0, fe->Count("ResourceReady"));
}

}  // namespace
