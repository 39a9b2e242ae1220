// Flicks on atoms and cells, pending flicks and their end.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "libvorn/client/cappear.h"
#include "libvorn/client/centry.h"
#include "libvorn/client/cflick.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmap.h"
#include "libvorn/client/cmovie.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/cresource.h"
#include "libvorn/client/ctick.h"
#include "libvorn/icons/icon.h"
#include "tests/testlib/recording_debugio.h"

namespace {

// Starts flicks on objs, mobs and map cells and steps time by hand to see which frame shows and
// when the flick ends. LoadIcon puts icon 2 straight into the resource table, so its frames are
// there before a flick asks for them. A flick whose atom has no matching entry goes to the pending
// list, and ClientAdvanceFlicks later starts it, drops it or lets it wait. Flicks, atoms and the
// tick count are global, so the engine is reset around each test.
class FlickTest : public ::testing::Test {
protected:
  void SetUp() override {
    ClientEngineReset();
    // At 100 ms a tick, a frame with delay 1 lasts exactly one tick, which keeps the frame numbers
    // below easy to follow.
    ClientTickLag.lag_ms = 100;
    effectiveFlags = 0x03;
  }
  void TearDown() override { ClientEngineReset(); }

  // Icon 2, loaded, with a state "boom" of the given delays.
  static void LoadIcon(std::initializer_list<float> delays) {
    ClientResource* e = ClientRegisterResource(2, 0x2222, 3);
    ASSERT_NE(nullptr, e);
    Icon icon;
    // One direction and one cell per delay, so the length of the list is the number of frames.
    IconState* s = new IconState(1, (int)delays.size(), 0, 0);
    int f = 0;
    for (float d : delays) {
      s->cells[(size_t)f]->Set(0, f, 1);
      s->cells[(size_t)f]->delay = d;
      f++;
    }
    s->SetName("boom");
    icon.AddState(s, -1);
    icon.AddState(new IconState(1, 1, 0, 0), -1);
    ClientBuildIconStates(2, &icon, &e->stateTable, &e->movie, &e->image, &e->dirCount);
    // Set last, once the entry's state table and images have been filled in.
    e->flags |= kIconEntryLoaded;
  }
  static ClientAtom* PlacedObj(uint32_t id) {
    ClientAtom* a = ClientObjEntry(id, 1);
    // The entry has tag 1, a position and no unplaced bit, so a flick can start on it at once
    // instead of being queued.
    a->flags &= (uint8_t)~kAtomUnplaced;
    a->x = a->y = 1;
    return a;
  }
  static void Tick() {
    // The animation runs before the count goes up, so a pass works with the tick number the test
    // last set.
    ClientAnimateTick();
    ClientTickCount++;
  }
};

TEST_F(FlickTest, AFlickPlaysItsFramesOnceAndEnds) {
  LoadIcon({1, 1, 1});
  ClientAtom* obj = PlacedObj(5);
  ClientFlickOnObj(5, 0, 2, "boom");
  ASSERT_NE(kClientNone, obj->flick);
  ClientFlick* f = ClientFlickAt(obj->flick);
  EXPECT_FLOAT_EQ(-1.0f, f->elapsed) << "one tick before zero";
  int frames[3];
  // Elapsed time goes from -1 to 0, 1 and 2, which shows frames 0, 1 and 2. The fourth tick brings
  // it to 3, the sum of the delays, and the flick ends.
  for (int& fr : frames) {
    Tick();
    ASSERT_NE(kClientNone, obj->flick);
    fr = ClientFlickAt(obj->flick)->frame;
  }
  EXPECT_EQ(0, frames[0]);
  EXPECT_EQ(1, frames[1]);
  EXPECT_EQ(2, frames[2]);
  Tick();
  EXPECT_EQ(kClientNone, obj->flick) << "ends on the fourth tick";
}

TEST_F(FlickTest, PendingFlicksResumeAdvancedOrExpire) {
  LoadIcon({1, 1, 1, 1, 1, 1, 1, 1});
  ClientTickCount = 100;
  // Objs 7 and 8 have no entries yet, so both flicks are queued with tick 100.
  ClientFlickOnObj(7, 0, 2, "boom");
  ClientFlickOnObj(8, 0, 2, "boom");
  ASSERT_NE(nullptr, ClientPendingFlicks());
  ClientTickCount = 105;
  ClientAtom* obj = PlacedObj(7);
  ClientAdvanceFlicks();
  ASSERT_NE(kClientNone, obj->flick);
  // Queued 5 ticks ago, then advanced by this pass's tick: started as if at tick 100.
  EXPECT_FLOAT_EQ(5.0f, ClientFlickAt(obj->flick)->elapsed);
  EXPECT_EQ(5, ClientFlickAt(obj->flick)->frame);
  ClientTickCount = 120;
  ClientAdvanceFlicks();
  EXPECT_NE(nullptr, ClientPendingFlicks()) << "20 ticks still wait";
  // The flick for obj 8 was queued at 100, so at 121 it is 21 ticks old, one more than may wait.
  // Its obj turning up afterwards starts nothing.
  ClientTickCount = 121;
  ClientAdvanceFlicks();
  EXPECT_EQ(nullptr, ClientPendingFlicks());
  PlacedObj(8);
  ClientAdvanceFlicks();
  EXPECT_EQ(kClientNone, ClientObjByIndex(8)->flick);
}

TEST_F(FlickTest, PendingFlickForABusyAtomIsDroppedAndTheListIsBounded) {
  LoadIcon({1, 1});
  ClientFlickOnObj(3, 0, 2, "boom");
  ClientAtom* obj = PlacedObj(3);
  // Obj 3 exists now, so this flick starts at once while the earlier one is still queued. The pass
  // then finds the obj busy and discards the queued flick, leaving the running one in place.
  ClientFlickOnObj(3, 0, 2, "boom");
  uint32_t running = obj->flick;
  ClientAdvanceFlicks();
  EXPECT_EQ(running, obj->flick);
  EXPECT_EQ(nullptr, ClientPendingFlicks());
  // Five more than the list holds: mobs 1000 to 1004 are pushed out. New flicks go in at the head,
  // so the last one on the walk is the oldest left, 1005.
  for (uint32_t i = 0; i < kMaxPendingFlicks + 5; i++) ClientFlickOnMob(1000 + i, 0, 2, "boom");
  uint32_t n = 0;
  uint32_t oldest = 0;
  for (PendingFlick* p = ClientPendingFlicks(); p; p = p->next, n++) oldest = p->index;
  EXPECT_EQ(kMaxPendingFlicks, n);
  EXPECT_EQ(1005u, oldest) << "the oldest were dropped";
}

TEST_F(FlickTest, UnknownIconEndsAndTagMismatchWaits) {
  RecordingDebugIO io;
  ClientAtom* obj = PlacedObj(4);
  // Tag 0 fits any entry. The unknown icon is reported, yet the flick still starts: the first tick
  // takes its time from -1 to 0 and the second, finding no frame to show, ends it.
  ClientFlickOnObj(4, 0, 77, "boom");
  EXPECT_TRUE(io.Saw("BUG: Failed to register icon 77\n"));
  ASSERT_NE(kClientNone, obj->flick);
  Tick();
  EXPECT_NE(kClientNone, obj->flick) << "time in frame reaches 0 first";
  Tick();
  EXPECT_EQ(kClientNone, obj->flick);
  ClientFlickOnObj(4, 9, 77, "boom");
  EXPECT_EQ(kClientNone, obj->flick);
  EXPECT_NE(nullptr, ClientPendingFlicks()) << "another tag waits";
}

TEST_F(FlickTest, HostileDelaysTerminate) {
  // NaN fails every ordered comparison, a negative delay would turn time back, and adding 1e-30 to
  // a float near 1 changes nothing. The flick must still end within ten ticks.
  LoadIcon({std::numeric_limits<float>::quiet_NaN(), -4, 1e-30f});
  ClientAtom* obj = PlacedObj(5);
  ClientFlickOnObj(5, 0, 2, "boom");
  for (int i = 0; i < 10 && obj->flick != kClientNone; i++) Tick();
  EXPECT_EQ(kClientNone, obj->flick);
}

TEST_F(FlickTest, CellFlicksTakeTheTurfAppearanceAndEndOnTheCell) {
  LoadIcon({1});
  // The window needs a size before ClientCellAt can return a cell.
  ASSERT_TRUE(ClientSetMapWindowSize(4, 4));
  ClientShiftMapWindow(0, 0, 0, 0, 0, 0);
  ClientAppearance* ap = ClientNewAppearance(40);
  ASSERT_NE(nullptr, ap);
  ap->icon = 2;
  ap->overlays = (uint32_t*)malloc(sizeof(uint32_t));
  ap->overlays[0] = 41;
  ap->overlayCount = 1;
  ClientMapCell* cell = ClientCellAt(1, 2, 0);
  ASSERT_NE(nullptr, cell);
  cell->appearance = 40;
  // With no icon given, the flick takes icon 2 and the single overlay from the cell's appearance,
  // 40.
  ClientFlickOnCell(1, 2, kClientNone, "boom");
  ASSERT_NE(kClientNone, cell->flick);
  ClientFlick* f = ClientFlickAt(cell->flick);
  EXPECT_EQ(2u, f->icon);
  EXPECT_EQ(1, f->overlayCount);
  EXPECT_EQ(40u, f->appearance);
  // Kept because ending the flick clears cell->flick; both the cell's link and the flick's own
  // slot must be empty afterwards.
  uint32_t index = cell->flick;
  ClientEndFlick(index);
  EXPECT_EQ(kClientNone, cell->flick);
  EXPECT_EQ(nullptr, ClientFlickAt(index));
  ClientFlickOnCell(200, 200, 2, "boom");   // no such cell: nothing
}

}  // namespace
