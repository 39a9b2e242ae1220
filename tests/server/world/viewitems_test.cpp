/*
 * Tests the bag of map objects and the mirror of a screen list, both of which remember what they
 * last saw and report what differs from it. Updates to the bag answer with change bits, which the
 * first test clears between updates as a sender would. A pass over the bag clears the marks,
 * refreshes some entries and then removes the ones left unmarked. The mirror is synced against
 * freshly built lists, and a further test checks that held appearances reach the value visitor.
 */
#include "libvorn/server/world/viewitems.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/worldrsc.h"
#include "tests/testlib/miniworld.h"

using namespace vorntest;

namespace {

class ViewItemsTest : public ::testing::Test {
protected:
  uint32_t Look(uint32_t icon, bool overlays = false) {
    Appearance a;
    a.flags = 4;
    a.icon = icon;
    if (overlays) {
      uint32_t word = 0;
      a.overlays = InternIdWords(&word, 1);
    }
    return InternAppearance(&a);
  }
  MapObjectUpdate At(uint32_t key, uint16_t identity, uint32_t appearance = 0xFFFF) {
    return MapObjectUpdate{key, identity, kNullValue, 0xFFFF, 2, 0, appearance, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  }
  // What the caller does after sending.
  static void Sent(Bag& bag, uint32_t key) { FindMapObject(bag, key)->flags &= ~kMapObjectChanges; }
  // Declared before the bag and so destroyed after it: the bag's entries go while the world still
  // exists.
  MiniWorld w;
  Bag bag;
};

TEST_F(ViewItemsTest, UpdatesReportTheGroupsThatChanged) {
  uint32_t look = Look(0xFFFF);
  EXPECT_EQ(0x4F, UpdateMapObject(bag, At(1, 7, look)));   // a new thing: everything but box and step
  Sent(bag, 1);
  EXPECT_EQ(0, UpdateMapObject(bag, At(1, 7, look)));
  Sent(bag, 1);
  EXPECT_EQ(0x4F, UpdateMapObject(bag, At(1, 8, look)));   // another thing under the same id
  Sent(bag, 1);

  // Identity 0 reports only what differs from a fresh entry.
  EXPECT_EQ(0, UpdateMapObject(bag, At(2, 0)));
  Sent(bag, 2);
  MapObjectUpdate moved = At(2, 0);
  moved.loc = MakeValue(3, kValObj);
  moved.dir = 4;
  moved.boundWidth = 16;
  moved.stepX = 2;
  EXPECT_EQ(kMapObjLoc | kMapObjDir | kMapObjBox | kMapObjStep, UpdateMapObject(bag, moved));
  Sent(bag, 2);
  moved.boundWidth = 0;   // the world's icon width again
  EXPECT_EQ(kMapObjBox, UpdateMapObject(bag, moved));
  Sent(bag, 2);
  // The entry was left with stepX 2 and this update goes back to the default, yet under a new
  // identity the step bit stays out of the mask.
  EXPECT_EQ(0x4F, UpdateMapObject(bag, At(2, 5)));   // box and step compare against the defaults again

  // The entry holds its appearance until it leaves the bag.
  int32_t refs = GetAppearanceById(look)->refs;
  bag.Clear();
  // Only entry 1 of this bag held look, so clearing gives back one reference. If that was the last
  // one the appearance may be gone, which counts as 0.
  EXPECT_EQ(refs - 1, GetAppearanceById(look) ? GetAppearanceById(look)->refs : 0);
}

TEST_F(ViewItemsTest, DirectionsToDrawComeFromTheIconOnce) {
  WorldResources* r = EnsureWorldResources();
  ASSERT_NE(nullptr, r);
  uint32_t four = r->AddReference(CacheFile(0x1111, 3));
  uint32_t eight = r->AddReference(CacheFile(0x2222, 3));
  uint32_t unread = r->AddReference(CacheFile(0x3333, 3));   // in no cache: can't be read
  r->ItemAt(four)->dirs = 4;
  r->ItemAt(eight)->dirs = 8;
  // An icon with 4 directions gives 4, but 8 once overlays are present; an unreadable icon gives 0
  // alone and 8 with overlays.
  struct Case {
    uint32_t icon;
    bool overlays;
    uint8_t dirs;
  } cases[] = {{four, false, 4}, {four, true, 8}, {eight, false, 8}, {unread, false, 0}, {unread, true, 8}, {0xFFFF, false, 0}};
  uint32_t key = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.icon);
    UpdateMapObject(bag, At(key, 1, Look(c.icon, c.overlays)));
    EXPECT_EQ(c.dirs, FindMapObject(bag, key)->dirs);
    ++key;
  }
  EXPECT_EQ(0, r->ItemAt(unread)->dirs);   // kept: the cache is not searched again
}

TEST_F(ViewItemsTest, APassRemovesWhatItDidNotRefresh) {
  for (uint32_t key = 1; key <= 5; ++key) UpdateMapObject(bag, At(key, 1));
  EXPECT_FALSE(HasUnmarkedMapObjects(bag));
  // New entries start out marked, so the marks are cleared first; the updates then mark 2 and 4
  // again.
  ClearMapObjectMarks(bag);
  UpdateMapObject(bag, At(2, 1));
  UpdateMapObject(bag, At(4, 1));
  EXPECT_TRUE(HasUnmarkedMapObjects(bag));
  RemoveUnmarkedMapObjects(bag);
  std::set<uint32_t> kept;
  for (BagItem* i = bag.First(); i; i = bag.Next(i)) kept.insert(MapObject::Of(i)->key);
  EXPECT_EQ((std::set<uint32_t>{2, 4}), kept);
  EXPECT_FALSE(RemoveUnkeyedMapObject(bag));
}

TEST_F(ViewItemsTest, TheValueWalkSeesEveryHeldAppearance) {
  uint32_t a = Look(1), b = Look(2);
  UpdateMapObject(bag, At(1, 1, a));
  struct Sent {
    uint32_t appearance;
    Sent* next;
  } second{b, nullptr}, first{a, &second};
  // Static because the visitor lambda below captures nothing.
  static std::vector<Value> seen;
  seen.clear();
  ValueVisitor saved = CurrentValueVisitor;
  CurrentValueVisitor = [](Value* v) { seen.push_back(*v); };
  VisitMapObjectAppearances(bag);
  VisitAppearanceChain(&first);
  CurrentValueVisitor = saved;
  ASSERT_EQ(3u, seen.size());
  for (const Value& v : seen) EXPECT_EQ(kValAppearance, v.type);
  // a comes once from the bag and once from the chain: the walks report each holder and do not
  // merge equal ids.
  EXPECT_EQ((std::vector<uint32_t>{a, a, b}), (std::vector<uint32_t>{seen[0].data, seen[1].data, seen[2].data}));
}

TEST_F(ViewItemsTest, ScreenMirrorFollowsTheScreenList) {
  uint32_t a = w.NewObj(), b = w.NewObj(), c = w.NewObj();
  uint32_t lookA = Look(1), lookB = Look(2);
  AssignAppearanceId(&GetObj(a)->appearance, lookA);
  AssignAppearanceId(&GetObj(b)->appearance, lookB);
  AssignAppearanceId(&GetObj(c)->appearance, lookB);
  auto screen = [&](const std::vector<Value>& items) {
    uint32_t id = AllocateList((uint32_t)items.size());
    for (size_t i = 0; i < items.size(); ++i) GetList(id)->items[i] = items[i];
    return MakeValue(id, kValList);
  };
  // Drops the bits 2 and 4 from each node, so that the next sync reports only new differences.
  auto settle = [](ScreenMirror& m) {
    for (ScreenMirrorNode* n = m.head; n; n = n->next) n->flags &= ~6u;
  };
  Value A = MakeValue(a, kValObj), B = MakeValue(b, kValObj), C = MakeValue(c, kValObj);
  ScreenMirror mirror;
  EXPECT_TRUE(SyncScreenMirror(mirror, screen({A, kNullValue, B, MakeFloatValue(0)})));
  settle(mirror);
  EXPECT_FALSE(SyncScreenMirror(mirror, screen({A, B})));
  // Nulls and the number 0 are not mirrored, so moving them about changes nothing; only the order
  // of the objs counts.
  EXPECT_FALSE(SyncScreenMirror(mirror, screen({kNullValue, A, MakeFloatValue(0), B})));
  EXPECT_TRUE(SyncScreenMirror(mirror, screen({B, A})));   // reordered
  mirror.Clear();
  SyncScreenMirror(mirror, screen({A, B}));
  settle(mirror);
  EXPECT_TRUE(SyncScreenMirror(mirror, screen({A})));      // B left
  EXPECT_TRUE(SyncScreenMirror(mirror, screen({A, B, C}))); // C added
  settle(mirror);
  // The items stay the same here; only a's appearance id differs from the one its node remembers.
  AssignAppearanceId(&GetObj(a)->appearance, lookB);       // re-skinned
  EXPECT_TRUE(SyncScreenMirror(mirror, screen({A, B, C})));
  EXPECT_EQ(lookB, mirror.head->appearance);
  EXPECT_TRUE(mirror.head->flags & 4);
}

}  // namespace
