// The appearance walk: layers, fallbacks, inherited icons, nesting, and the depth key.
#include <gtest/gtest.h>

#include <cstdlib>

#include "libvorn/client/cappear.h"
#include "libvorn/client/cdraw.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmovie.h"
#include "libvorn/client/cresource.h"
#include "libvorn/client/ctick.h"
#include "libvorn/icons/icon.h"
#include "tests/testlib/recording_debugio.h"

namespace {

// Runs the appearance walk on hand-made appearances that share one registered icon, then checks
// the image id it returns and the items it pushes. Each test builds its appearances after the
// fixture has reset the engine and registered icon 2, then draws by id into the shared list. The
// list keeps its items from one draw to the next, so a test that counts twice empties it in
// between. The last test calls the depth key function directly and needs only the map's globals.
class DrawTest : public ::testing::Test {
protected:
  void SetUp() override {
    ClientEngineReset();
    list.Init();
    // Icon 2: states "a" (ordinal 0) and "b" (ordinal 1), both single images.
    ClientResource* e = ClientRegisterResource(2, 0x2222, 3);
    Icon icon;
    for (const char* n : {"a", "b"}) {
      IconState* s = new IconState(1, 1, 0, 0);
      s->SetName(n);
      icon.AddState(s, -1);
    }
    ClientBuildIconStates(2, &icon, &e->stateTable, &e->movie, &e->image, &e->dirCount);
    e->flags |= kIconEntryLoaded;
  }
  void TearDown() override {
    list.Release();
    ClientEngineReset();
  }
  static ClientAppearance* Ap(uint32_t id, uint32_t icon, const char* state) {
    ClientAppearance* a = ClientNewAppearance(id);
    // An appearance with the pending bit set draws its fallback instead of itself, so the bit has
    // to go before the icon can show.
    a->state &= (uint8_t)~kAppearancePending;
    a->icon = icon;
    if (state) a->iconState = strdup(state);
    return a;
  }
  static void Layers(uint32_t** ids, uint16_t* count, std::initializer_list<uint32_t> v) {
    *ids = (uint32_t*)malloc(v.size() * sizeof(uint32_t));
    uint16_t i = 0;
    for (uint32_t x : v) (*ids)[i++] = x;
    *count = i;
  }
  uint32_t Draw(uint32_t id, uint32_t fallback = kClientNone) {
    DrawState s = DrawStateFor(id);
    s.fallback = fallback;
    s.list = &list;
    return DrawAppearance(s);
  }
  WideInlineArray<DrawItem> list;
};

TEST_F(DrawTest, UnderlaysOwnImageAndOverlaysInOrder) {
  ClientAppearance* a = Ap(10, 2, "a");
  Ap(11, 2, "b");
  Ap(12, 2, "a");
  Ap(13, kClientNone, nullptr);   // no icon: draws with its parent's icon and state
  Layers(&a->underlays, &a->underlayCount, {11, 12});
  Layers(&a->overlays, &a->overlayCount, {13});
  EXPECT_EQ(2u << 16, Draw(10));
  ASSERT_EQ(4u, list.size);
  // The id returned is the appearance's own image, not that of the last layer drawn. Flag 4 marks
  // items that came from a layer; the own image has 0.
  uint32_t expect[] = {(2u << 16) | 1, 2u << 16, 2u << 16, 2u << 16};
  int flags[] = {4, 4, 0, 4};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(expect[i], (uint32_t)list.data[i].imageId) << i;
    EXPECT_EQ(flags[i], list.data[i].flags) << i;
  }
}

TEST_F(DrawTest, PendingAndUnloadedAppearancesFallBack) {
  ClientAppearance* p = Ap(20, 2, "a");
  p->state |= kAppearancePending;
  Ap(21, 2, "b");
  EXPECT_EQ((2u << 16) | 1, Draw(20, 21));
  EXPECT_EQ(1u, list.size);
  list.size = 0;
  EXPECT_EQ(kClientNone, Draw(20));
  EXPECT_EQ(0u, list.size) << "no fallback: nothing";
  Ap(22, 9, "a");   // an icon the client does not have
  EXPECT_EQ((2u << 16) | 1, Draw(22, 21));
  list.size = 0;
  Ap(23, 2, "nothing");
  // The id is the same as for a pending appearance without a fallback, so only the list's size
  // tells the two cases apart.
  EXPECT_EQ(kClientNone, Draw(23));
  EXPECT_EQ(1u, list.size) << "an unknown state still gives its item";
}

TEST_F(DrawTest, SelfOverlayingAppearanceStops) {
  RecordingDebugIO io;
  ClientAppearance* a = Ap(30, 2, "a");
  // Eight self-references would branch eightfold at each level, so a depth limit alone could still
  // give a huge list. The test therefore checks the item cap too, and that the many branches make
  // one report.
  Layers(&a->overlays, &a->overlayCount, {30, 30, 30, 30, 30, 30, 30, 30});
  Draw(30);
  EXPECT_EQ(1, io.BugCount());
  EXPECT_TRUE(io.Saw("BUG: Appearance nesting too deep (30)\n"));
  EXPECT_LE(list.size, kMaxItemsPerValue);
}

TEST_F(DrawTest, DepthKeys) {
  ClientMap.mapFormat = 0;
  ClientMap.viewCenterX = ClientMap.viewCenterY = 5;
  EXPECT_LT(ClientDepthKey(5, 10, 0, 0, false), ClientDepthKey(5, 9, 0, 0, false)) << "further up: smaller";
  EXPECT_LT(ClientDepthKey(6, 9, 0, 0, false), ClientDepthKey(5, 9, 0, 0, false)) << "further right: smaller";
  // An x offset of -1 counts as a whole cell: column 5 with -1 gets the key of column 4.
  EXPECT_EQ(ClientDepthKey(4, 9, 0, 0, false), ClientDepthKey(5, 9, -1, 0, false)) << "a negative offset moves it";
  EXPECT_FLOAT_EQ(ClientDepthKey(5, 9, 0, 0, false) + 0.000001f, ClientDepthKey(5, 9, 0, 0, true));
  EXPECT_EQ(0.0f, ClientDepthKey(0xFFFF, 9, 0, 0, false));
  ClientMap.mapFormat = 1;
  EXPECT_EQ(0.0f, ClientDepthKey(5, 9, 0, 0, false));
}

}  // namespace
