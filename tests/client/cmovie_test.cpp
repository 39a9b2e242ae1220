// Icon-state movies, state tables, frame selection and the resource registry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmovie.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/cresource.h"
#include "libvorn/client/ctick.h"
#include "libvorn/icons/icon.h"
#include "libvorn/net/netmsg.h"
#include "tests/testlib/recording_debugio.h"

namespace {

// Filled through ClientSendCapture, so a test can compare the types of the messages the client
// sends, in order.
std::vector<uint16_t> sentTypes;
void Capture(NetMsg* msg) { sentTypes.push_back(msg->type); }

class MovieTest : public ::testing::Test {
protected:
  // The movie tables, the clock and the resource registry are globals, so the engine is reset both
  // before and after each test.
  void SetUp() override {
    ClientEngineReset();
    sentTypes.clear();
    ClientSendCapture = Capture;
  }
  void TearDown() override {
    ClientSendCapture = nullptr;
    ClientEngineReset();
  }

  // A state of dirs x frames cells with the given per-frame delays.
  static IconState* MakeState(const char* name, int dirs, const std::vector<float>& delays, uint8_t flags,
                              int loop = 0) {
    IconState* s = new IconState(dirs, (int)delays.size(), flags, loop);
    // Cells lie frame by frame, with the directions side by side inside a frame: with 4
    // directions, frame 1 in direction 2 is cell 1 * 4 + 2 = 6.
    for (int f = 0; f < (int)delays.size(); f++)
      for (int d = 0; d < dirs; d++) s->cells[(size_t)(f * dirs + d)]->Set(d, f, delays[(size_t)f]);
    s->SetName(name);
    return s;
  }
  // The returned pointer is the entry in ClientIconMovieTable, not a copy owned by the caller. It
  // is nullptr if no movie was made.
  static IconMovie* Build(uint32_t icon, const IconState& s) {
    uint32_t movie, image;
    uint8_t dirs = 0;
    ClientBuildMovie(icon, &s, 0, &movie, &image, &dirs);
    return movie == kClientNone ? nullptr : ClientIconMovieTable[movie];
  }
  // 0x1234 is the fallback id that SelectMovieFrame returns when it finds no frame, and the
  // notFound check keeps it from passing as an ordinal. Use this helper for one-direction movies
  // only.
  static uint32_t FrameAt(IconMovie* m, float t) {
    uint8_t notFound = 0;
    uint32_t id = SelectMovieFrame(m->index, 0x1234, 2, 2, t, false, -1, false, &notFound);
    EXPECT_EQ(0, notFound);
    return id & 0xFFFF;   // the ordinal: with one direction, the frame
  }
};

TEST_F(MovieTest, TimeWalkPicksFramesByDelay) {
  std::unique_ptr<IconState> plain(MakeState("", 1, {1, 2, 3}, 0));
  IconMovie* m = Build(7, *plain);
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(6u, m->totalTicks);
  EXPECT_EQ(7u << 16, m->frames[0].images[0]) << "image ids carry the icon's index";
  // With delays 1, 2, 3 the frames cover 0 to 1, 1 to 3 and 3 to 6. A time on a boundary belongs
  // to the later frame, and 6.0 wraps round to frame 0.
  struct { float t; uint32_t frame; } cases[] = {{0.5f, 0}, {1.0f, 1}, {2.9f, 1}, {3.0f, 2}, {6.0f, 0}};
  for (auto& c : cases) EXPECT_EQ(c.frame, FrameAt(m, c.t)) << "t=" << c.t;

  std::unique_ptr<IconState> back(MakeState("", 1, {1, 2, 3}, kIconStateRewind));
  IconMovie* r = Build(7, *back);
  // Rewind plays frames 0, 1, 2, 1, so the length is 1 + 2 + 3 + 2 = 8. Frame 0 is not repeated on
  // the way back, and 6.5 falls in the second showing of frame 1, from 6 to 8.
  EXPECT_EQ(8u, r->totalTicks);
  EXPECT_FLOAT_EQ(8.0f, r->totalDuration);
  EXPECT_EQ(1u, FrameAt(r, 6.5f)) << "turns back after the last frame";

  // Two loops end at 2 * 6 = 12 without rewind and at 2 * 8 = 16 with it. The times below are
  // exactly those ends, where the movie must already rest on its final frame.
  std::unique_ptr<IconState> twice(MakeState("", 1, {1, 2, 3}, 0, 2));
  std::unique_ptr<IconState> twiceBack(MakeState("", 1, {1, 2, 3}, kIconStateRewind, 2));
  EXPECT_EQ(2u, FrameAt(Build(7, *twice), 12.0f)) << "ended: the last frame";
  EXPECT_EQ(0u, FrameAt(Build(7, *twiceBack), 16.0f)) << "ended with rewind: frame 0";
}

TEST_F(MovieTest, DirectionsMovementAndMissingMovies) {
  std::unique_ptr<IconState> four(MakeState("", 4, {1, 1}, 0));
  std::unique_ptr<IconState> eight(MakeState("", 8, {1}, kIconStateMovement));
  IconMovie* m4 = Build(1, *four);
  IconMovie* m8 = Build(1, *eight);
  ASSERT_TRUE(m4 && m8);
  uint8_t nf = 0;
  // North-east: a 4-direction movie uses the cardinal direction (east, column 2).
  EXPECT_EQ(m4->frames[1].images[2], SelectMovieFrame(m4->index, 0, 4, 5, 0, false, 1, false, &nf));
  // Both calls pass the cardinal direction 4 and the full direction 5. The eight-direction movie
  // goes by the full one, which is column 6.
  EXPECT_EQ(m8->frames[0].images[6], SelectMovieFrame(m8->index, 0, 4, 5, 0, true, 0, false, &nf));
  EXPECT_EQ(0, nf);
  std::unique_ptr<IconState> walk(MakeState("", 1, {1, 1, 1}, kIconStateMovement));
  IconMovie* mw = Build(1, *walk);
  // Frame 2 is asked for and exists, but the atom is not moving, and that outranks the requested
  // frame.
  EXPECT_EQ(mw->frames[0].images[0], SelectMovieFrame(mw->index, 0, 2, 2, 0, false, 2, false, &nf))
      << "a movement state of a still atom shows its first frame";
  // No movie has index 9999, so the fallback id 0x55 comes back and the flag is raised.
  EXPECT_EQ(0x55u, SelectMovieFrame(9999, 0x55, 2, 2, 0, false, -1, false, &nf));
  EXPECT_EQ(1, nf);
  // Cleared so that the 1 expected below can only come from the next call.
  nf = 0;
  EXPECT_EQ(0x55u, SelectMovieFrame(m4->index, 0x55, 2, 2, 0, false, 5, false, &nf)) << "frame past the count";
  EXPECT_EQ(1, nf);
}

TEST_F(MovieTest, BadGeometryAndHostileDelays) {
  RecordingDebugIO io;
  std::unique_ptr<IconState> bad(MakeState("", 4, {1, 1, 1}, 0));
  // The vector holds raw pointers, so pop_back alone would leak the cell.
  delete bad->cells.back();   // 11 cells for 4 x 3
  bad->cells.pop_back();
  IconMovie* m = Build(1, *bad);
  ASSERT_NE(nullptr, m);
  // A cell count that does not match still yields a movie, but one with zero frames. The message
  // gives directions, frames and the actual cell count.
  EXPECT_EQ(0u, m->frameCount);
  EXPECT_TRUE(io.Saw("BUG: Invalid directionality depth in graphic (4,3,11)\n"));

  std::unique_ptr<IconState> odd(MakeState("", 1, {1, 1, 1}, kIconStateRewind));
  odd->cells[1]->delay = -5;
  odd->cells[2]->delay = std::numeric_limits<float>::quiet_NaN();
  IconMovie* h = Build(1, *odd);
  // Times that are huge, negative or infinite must still end the frame walk and give a frame that
  // exists.
  for (float t : {0.0f, 1e30f, -3.0f, std::numeric_limits<float>::infinity(), 2.5f}) {
    uint8_t nf = 0;
    SelectMovieFrame(h->index, 0, 2, 2, t, false, -1, false, &nf);
    EXPECT_EQ(0, nf) << t;
  }
  // The negative and the NaN delay each count as 1, so frames 0, 1, 2, 1 last 1 + 1 + 1 + 1 = 4.
  EXPECT_FLOAT_EQ(4.0f, h->totalDuration) << "bad delays play as 1";
}

TEST_F(MovieTest, SharedFramesAdvanceWithTheClock) {
  std::unique_ptr<IconState> s(MakeState("", 1, {1, 1, 1}, 0));
  IconMovie* m = Build(1, *s);
  effectiveFlags = 0x03;
  ClientAnimClock = 1.5f;
  // Cleared first, so the 1 seen below was set by the tick that changed the frame.
  ClientRedrawFlag = 0;
  ClientAnimateTick();
  EXPECT_EQ(1u, m->currentFrame);
  EXPECT_EQ(1, ClientRedrawFlag);
  effectiveFlags = 0x01;
  // At 2.5 the movie would be on frame 2. With bit 0x02 gone from effectiveFlags the tick leaves
  // it on frame 1.
  ClientAnimClock = 2.5f;
  ClientAnimateTick();
  EXPECT_EQ(1u, m->currentFrame) << "no graphics: the frame stays";
}

// The parameter is the number of filler states placed between the default state and the three
// "walk" states.
class StateLookupTest : public MovieTest, public ::testing::WithParamInterface<int> {};

TEST_P(StateLookupTest, FindsTheBestStateBelowAndAboveTheSortedSize) {
  int extra = GetParam();
  Icon icon;
  icon.AddState(MakeState("", 1, {1}, 0), -1);
  for (int i = 0; i < extra; i++) icon.AddState(MakeState(("s" + std::to_string(i)).c_str(), 1, {1}, 0), -1);
  // The "walk" states share one name and only the last carries the movement flag, so a lookup has
  // to choose within a run of duplicates.
  for (int i = 0; i < 3; i++) icon.AddState(MakeState("walk", 1, {1, 1}, i == 2 ? kIconStateMovement : 0), -1);
  uint32_t table, movie, image;
  uint8_t dirs;
  ClientBuildIconStates(3, &icon, &table, &movie, &image, &dirs);
  ASSERT_NE(kClientNone, table);
  IconStateTable* t = ClientIconStateTableAt(table);
  // 5 fillers make 9 states and no order array, while 98 and 200 make 102 and 204 and do get one.
  // The lookups below must answer alike in both cases.
  EXPECT_EQ(extra > 97, t->order != nullptr);
  // The default state is at 0 and the fillers at 1 to extra, so the run of "walk" starts at extra
  // + 1.
  uint32_t first = (uint32_t)extra + 1;
  uint32_t mv = 0, im = 0;
  uint8_t missing = 0;
  // The result tells how the search ended: 4 for a match by name, 2 for the default state, 1 for
  // nothing found.
  EXPECT_EQ(4, ClientFindIconState(table, "walk", false, &mv, &im, false, &missing));
  EXPECT_EQ(t->movies[first], mv) << "the first of the run, still states matching";
  EXPECT_EQ(4, ClientFindIconState(table, "walk", true, &mv, &im, false, &missing));
  EXPECT_EQ(t->movies[first + 2], mv) << "the matching movement flag wins";
  EXPECT_EQ(1, ClientFindIconState(table, "gone", false, &mv, &im, false, &missing));
  EXPECT_EQ(kClientNone, mv);
  // Filled with junk so that the check on im proves the lookup wrote it.
  mv = im = 77;
  EXPECT_EQ(2, ClientFindIconState(table, "gone", false, &mv, &im, true, &missing)) << "the default state";
  EXPECT_EQ(t->images[0], im);
  // An unknown name does not raise missing; an unknown table, as in the next call, does.
  EXPECT_EQ(0, missing);
  EXPECT_EQ(1, ClientFindIconState(12345, "walk", false, &mv, &im, false, &missing));
  EXPECT_EQ(1, missing);
  ClientFreeIconMovies();
  EXPECT_EQ(nullptr, ClientIconStateTableAt(table));
}
INSTANTIATE_TEST_SUITE_P(Sizes, StateLookupTest, ::testing::Values(5, 98, 200));

TEST_F(MovieTest, RegistryKeepsEntriesAndAnnouncesOnce) {
  RecordingDebugIO io;
  ClientServerVersion = 402;
  ClientResource* e = ClientRegisterResource(4, 0xABCD, 3);
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(e, ClientRegisterResource(4, 0x9999, 1)) << "a taken index stays";
  EXPECT_EQ(0xABCDu, e->id);
  EXPECT_EQ(kIconEntryDownloading | kIconEntryRequested, e->flags) << "in no cache";
  EXPECT_EQ(1u, ClientRequired.missing.size);
  // Both flags are set, but resource 4 is still on the missing list, so the text must not appear
  // yet.
  ClientRequired.waiting = ClientRequired.announce = 1;
  ClientResourcesReceived();
  EXPECT_FALSE(io.Saw("Required resources received."));
  ClientDropRequired(4);
  ClientResourcesReceived();
  // Only waiting is set again, not announce. After all three calls there must be one text and one
  // message 183 in total.
  ClientRequired.waiting = 1;
  ClientResourcesReceived();
  int said = 0;
  for (auto& l : io.lines) said += l == "Required resources received.\n";
  EXPECT_EQ(1, said);
  EXPECT_EQ(std::vector<uint16_t>{183}, sentTypes);
  ClientRegisterSound(4);
  EXPECT_TRUE(e->flags & kIconEntrySound);
  // Nothing is registered at index 5, so there is no entry to mark and the call is reported
  // instead.
  ClientRegisterSound(5);
  EXPECT_TRUE(io.Saw("BUG: Failed to register sound 5\n"));
  EXPECT_EQ(255, ClientIconDirCount(4)) << "not loaded";
  ClientClearResources();
  EXPECT_EQ(nullptr, ClientResourceEntry(4));
}

}  // namespace
