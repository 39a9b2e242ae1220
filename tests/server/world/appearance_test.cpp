/*
 * Interns appearances in a small world and checks their ids, reference counts, extents and bounds.
 * A test fills an Appearance on the stack, interns it and goes on with the id. Interning takes no
 * reference; the first reference counts the name and overlays and registers the extents in the
 * world context, and the last release takes them back out. Icon sizes come from a table in this
 * file through a replaced query function, which the fixture puts back at the end.
 */
#include "libvorn/server/world/appearance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "libvorn/icons/icon.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/recording_debugio.h"

namespace {

// At namespace scope because the query is a free function that cannot see the fixture; the fixture
// empties it before each test.
std::map<uint32_t, std::pair<uint16_t, uint16_t>> iconSizes;

bool TestIconSize(uint32_t icon, uint16_t* w, uint16_t* h) {
  auto it = iconSizes.find(icon);
  if (it == iconSizes.end()) {
    *w = *h = 0;
    return false;
  }
  *w = it->second.first;
  *h = it->second.second;
  return true;
}

class AppearanceTest : public ::testing::Test {
protected:
  AppearanceTest() {
    iconSizes.clear();
    AppearanceIconSize = TestIconSize;
  }
  ~AppearanceTest() override { AppearanceIconSize = saved; }

  uint32_t Named(const char* name) {
    Appearance a;
    a.name = world.Text(name);
    return InternAppearance(&a);
  }
  // spare tells apart appearances that would otherwise be equal and share an id. The offsets are
  // computed before interning, so the stored copy already has them.
  uint32_t WithOverlays(std::vector<uint32_t> ids, uint32_t spare = 0xFFFF) {
    Appearance a;
    a.overlays = InternIdWords(ids.data(), (uint32_t)ids.size());
    a.spare = spare;
    ComputeAppearanceOffsets(&a);
    return InternAppearance(&a);
  }

  MiniWorld world;
  // Initialized before the constructor body runs, so it holds the former query and not
  // TestIconSize.
  IconSizeQuery saved = AppearanceIconSize;
};

TEST_F(AppearanceTest, EqualStatesShareOneIdWhateverTheirDerivedFields) {
  Appearance a;
  a.name = world.Text("rock");
  a.layer = NAN;
  uint32_t id = InternAppearance(&a);
  ASSERT_NE(0xFFFFu, id);
  Appearance b(&a);
  // reach and extents are derived from other fields and do not count in the comparison, unlike dir
  // below.
  b.reach[0] = 40;
  b.extents = 3;
  b.layer = NAN;
  EXPECT_EQ(id, InternAppearance(&b));
  b.layer = 2.0f;   // NaN against a number is unordered too: still equal
  EXPECT_EQ(id, InternAppearance(&b));
  b.dir = 4;
  EXPECT_NE(id, InternAppearance(&b));
  EXPECT_EQ(0, GetAppearanceById(id)->refs);
  EXPECT_EQ(2u, world.context->appearances.count);
}

TEST_F(AppearanceTest, Slot0xFFFFIsNeverHandedOut) {
  Appearance a;
  // 0x10001 distinct states are enough to run past slot 0xFFFF, which stands for no appearance. A
  // placeholder occupies that slot, and a lookup by id still gives null.
  for (uint32_t i = 0; i < 0x10001; ++i) {
    a.spare = i;
    uint32_t id = InternAppearance(&a);
    ASSERT_NE(0xFFFFu, id) << i;
  }
  Appearance* placeholder = Appearance::Of(world.context->appearances.ItemAtSlot(0xFFFF));
  ASSERT_NE(nullptr, placeholder);
  EXPECT_EQ(255, placeholder->dir);
  EXPECT_EQ(nullptr, GetAppearanceById(0xFFFF));
}

TEST_F(AppearanceTest, FirstReferenceAndLastReleaseCascadeThroughOverlays) {
  RecordingDebugIO io;
  uint32_t inner = Named("inner");
  uint32_t text = GetAppearanceById(inner)->name;
  uint32_t twice = WithOverlays({inner, inner});
  IncAppearanceRef(twice);
  EXPECT_EQ(2, GetAppearanceById(inner)->refs);   // one per element
  // The name is counted once although inner has two references, since its first reference alone
  // passes the count on.
  EXPECT_EQ(1, GetString(text)->count);
  EXPECT_EQ(1, GetAppearanceById(twice)->refs);
  EXPECT_GT(world.clients.appearanceMarks, 0);
  DeallocateAppearance(twice);
  EXPECT_EQ(nullptr, GetAppearanceById(twice));
  EXPECT_EQ(nullptr, GetAppearanceById(inner));
  EXPECT_FALSE(IsLiveString(text));
  DeallocateAppearance(0xFFFF);
  DeallocateAppearance(twice);   // a free slot: nothing
  EXPECT_EQ("", io.Joined());
}

TEST_F(AppearanceTest, DeepOverlayChainsNeedNoStack) {
  uint32_t cur = Named("bottom");
  // A release that called itself for every level would need 200000 nested calls here.
  for (uint32_t i = 0; i < 200000; ++i) cur = WithOverlays({cur}, i);
  ASSERT_NE(0xFFFFu, cur);
  IncAppearanceRef(cur);
  // Interning the same state again finds the existing id, so there is no need to remember it from
  // the start of the chain.
  uint32_t bottom = Named("bottom");
  EXPECT_EQ(1, GetAppearanceById(bottom)->refs);
  DeallocateAppearance(cur);
  EXPECT_EQ(nullptr, GetAppearanceById(bottom));
  EXPECT_EQ(nullptr, GetAppearanceById(cur));
}

TEST_F(AppearanceTest, PixelOffsetsGiveReachAndRegisterOnFirstReference) {
  Appearance a;
  a.pixelX = 10;
  ComputeAppearanceOffsets(&a);
  EXPECT_EQ(10, a.reach[0]);
  EXPECT_EQ(-10, a.reach[1]);
  EXPECT_EQ(1u, a.extents & 1);
  uint32_t id = InternAppearance(&a);
  IncAppearanceRef(id);
  // The value enters the world's table with the first reference and leaves it with the last.
  EXPECT_EQ(10, world.context->extents[kReachPlusX].Highest());
  DeallocateAppearance(id);
  EXPECT_EQ(0, world.context->extents[kReachPlusX].Highest());
}

TEST_F(AppearanceTest, IconSizesAreRegisteredWhenKnown) {
  iconSizes[4] = {64, 96};
  Appearance a;
  a.icon = 4;
  uint32_t id = InternAppearance(&a);
  IncAppearanceRef(id);
  Appearance* r = GetAppearanceById(id);
  EXPECT_EQ(0x10u, r->extents & 0x10);
  EXPECT_EQ(4u, r->extents & 4);   // larger than the world's 32 x 32
  EXPECT_EQ(96, world.context->extents[kIconHeights].Highest());
  DeallocateAppearance(id);
  EXPECT_EQ(0, world.context->extents[kIconWidths].Highest());
}

// The margin beyond which an appearance draws past its tile, by map format, for a 32 x 64 world
// icon: the reach that just passes the limit sets bit 1, the one at the limit does not.
TEST_F(AppearanceTest, ExtentLimitsOfTheThreeMapFormats) {
  SetDefaultIconSize(32, 64);
  struct Case {
    int16_t format;
    int limit;
  } cases[] = {{0, 256}, {2, 128}, {1, 256}, {(int16_t)(0x8000 | 2), 128}};
  for (const Case& c : cases) {
    world.context->mapFormat = c.format;
    for (int over : {0, 1}) {
      Appearance a;
      a.reach[1] = (int16_t)(c.limit + over);   // reach -x alone: R = reach -x + S, S = 0
      a.extents = 1;
      ComputeAppearanceExtents(&a);
      EXPECT_EQ(over ? 2u : 0u, a.extents & 2) << c.format << " " << over;
    }
  }
  // Z reach counts twice under ISOMETRIC_MAP, once under SIDE_MAP.
  world.context->mapFormat = 1;
  Appearance iso;
  iso.reach[1] = 200;
  iso.reach[4] = 29;
  iso.extents = 1;
  ComputeAppearanceExtents(&iso);
  EXPECT_EQ(2u, iso.extents & 2);   // 200 + 58 > 256
  world.context->mapFormat = 2;
  // The copy brings along the Z reach of 29 and the bit set for iso, so extents is set back to 1
  // before the next computation.
  Appearance side = iso;
  side.reach[1] = 100;
  side.extents = 1;
  ComputeAppearanceExtents(&side);
  EXPECT_EQ(2u, side.extents & 2);   // 100 + 29 > 128
  Appearance none;
  none.reach[1] = 1000;
  ComputeAppearanceExtents(&none);   // bit 0 clear: no margin test
  EXPECT_EQ(0u, none.extents & 2);
  // Put back to 32 x 32 so that this size does not outlast the test.
  SetDefaultIconSize(32, 32);
}

TEST_F(AppearanceTest, BoundsOfASharedDagAreComputedOnce) {
  iconSizes[1] = {40, 50};
  Appearance leaf;
  leaf.icon = 1;
  leaf.pixelY = 3;
  uint32_t cur = InternAppearance(&leaf);
  // 40 levels, each holding the level below twice: 2^40 paths, 40 distinct appearances.
  for (uint32_t i = 0; i < 40; ++i) cur = WithOverlays({cur, cur}, i);
  AppearanceBounds b = ComputeAppearanceBounds(cur, nullptr, 0);
  EXPECT_EQ(3, b.up);
  EXPECT_EQ(0, b.down);   // raised to the leaf's -3 from 0
  EXPECT_EQ(40, b.width);
  EXPECT_EQ(50, b.height);
  // Extra ids are merged before the root's own offsets.
  Appearance top;
  top.pixelX = 5;
  uint32_t topId = InternAppearance(&top);
  uint32_t extra[1] = {cur};
  AppearanceBounds withExtra = ComputeAppearanceBounds(topId, extra, 1);
  EXPECT_EQ(5, withExtra.right);
  EXPECT_EQ(3, withExtra.up);
  EXPECT_EQ(40, withExtra.width);
  // A root without an appearance adds nothing of its own, but the extra ids are still merged.
  AppearanceBounds deadRoot = ComputeAppearanceBounds(0xFFFF, extra, 1);
  EXPECT_EQ(3, deadRoot.up);
}

TEST_F(AppearanceTest, AssignTakesTheNewBeforeDroppingTheOld) {
  uint32_t id = Named("held");
  uint32_t field = 0xFFFF;
  AssignAppearanceId(&field, id);
  // Assigning the id already held must leave one reference. If the old one were dropped first, the
  // count would reach 0 and the appearance would be gone before it was taken again.
  AssignAppearanceId(&field, id);
  EXPECT_EQ(1, GetAppearanceById(id)->refs);
  ReleaseAppearanceId(&field);
  EXPECT_EQ(0xFFFFu, field);
  EXPECT_EQ(nullptr, GetAppearanceById(id));
  EXPECT_FALSE(AppearanceExceedsTile(id));
}

}  // namespace
