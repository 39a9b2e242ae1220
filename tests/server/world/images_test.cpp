#include "libvorn/server/world/images.h"

#include <gtest/gtest.h>

#include <vector>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/interp/procstate.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/movecache.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/wtables.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/recording_debugio.h"

using namespace vorntest;

namespace {

class ImagesTest : public ::testing::Test {
protected:
  // An image with an appearance that draws beyond its tile when large is set.
  uint32_t Image(bool large) {
    uint32_t id = w.NewImage();
    Appearance a;
    a.pixelX = large ? 200 : 0;   // beyond four tiles
    ComputeAppearanceOffsets(&a);
    ComputeAppearanceExtents(&a);
    AssignAppearanceId(&GetImage(id)->appearance, InternAppearance(&a));
    return id;
  }
  MiniWorld w;
};

TEST_F(ImagesTest, AttachingListsOnceAndKeepsTheLargeBit) {
  Value obj = MakeValue(w.NewObj(), kValObj);
  uint32_t big = Image(true), small = Image(false);
  ASSERT_TRUE(GetAppearanceById(GetImage(big)->appearance)->extents & 0xA);
  SetImageLoc(small, obj);
  SetImageLoc(small, obj);
  EXPECT_EQ(1u, IntListCount(GetObj(obj.data)->images));
  EXPECT_EQ(0u, GetObj(obj.data)->flags & 1);
  SetImageLoc(big, obj);
  EXPECT_EQ(1u, GetObj(obj.data)->flags & 1);
  ClearImageLoc(small);
  EXPECT_EQ(1u, GetObj(obj.data)->flags & 1);   // the large one is still listed
  ClearImageLoc(big);
  EXPECT_EQ(0u, GetObj(obj.data)->flags & 1);
  EXPECT_TRUE(IsNullValue(GetImage(big)->loc));
  Value mob = MakeValue(w.NewMob(), kValMob);
  SetImageLoc(big, mob);
  EXPECT_EQ(1u, GetMob(mob.data)->flags & 1);
  GetImage(big)->refs = 0;   // nothing names it any more
  DeleteImagesAt(mob);
  EXPECT_EQ(nullptr, GetImage(big));
  EXPECT_NE(nullptr, GetImage(small));
  EXPECT_EQ(0u, GetMob(mob.data)->flags & 1);
}

TEST_F(ImagesTest, DeletingHeldImagesErasesTheRemainingReferencesOnce) {
  RecordingDebugIO io;
  uint32_t image = Image(false);
  uint32_t appearance = GetImage(image)->appearance;
  AllocateList(0);   // list 0 is the temporary list
  uint32_t list = AllocateList(3);
  for (int i = 0; i < 3; ++i) AssignValue(&GetList(list)->items[i], MakeValue(image, kValImage));
  GetImage(image)->refs = 3;   // only the list's references remain
  DeleteImage(image);
  EXPECT_EQ(nullptr, GetImage(image));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(IsNullValue(GetList(list)->items[i]));
  EXPECT_EQ(0, io.BugCount()) << io.Joined();   // the erasure found exactly 3
  EXPECT_EQ(nullptr, GetAppearanceById(appearance));
}

TEST_F(ImagesTest, ADeleteDuringTheDeleteDoesNothing) {
  uint32_t image = Image(false);
  static uint32_t nested;
  static int delCalls;
  nested = image;
  delCalls = 0;
  // A datum held only by the image's var: freeing the vars runs its Del, which deletes the image
  // again while its first deletion runs.
  uint32_t datum = w.NewDatum();
  auto* node = new VarNode{0, kNullValue, nullptr};
  AssignValue(&node->value, MakeValue(datum, kValDatum));
  GetImage(image)->vars = node;
  DecRefCount(MakeValue(datum, kValDatum));
  w.procs.byName[kPredefDel] = [](const ProcHooks::Call&) {
    ++delCalls;
    DeleteImage(nested);
    return kNullValue;
  };
  GetImage(image)->refs = 0;
  DeleteImage(image);
  EXPECT_EQ(1, delCalls);
  EXPECT_EQ(nullptr, GetImage(image));
  DeleteImage(image);   // a dead id: nothing
  DeleteImage(0xFFFF);
}

TEST_F(ImagesTest, ImageCountZeroDeletesIt) {
  uint32_t image = Image(false);
  DecRefCount(MakeValue(image, kValImage));
  EXPECT_EQ(nullptr, GetImage(image));
}

TEST_F(ImagesTest, MoveCachesKeepBothKindsAndDropTheirReferences) {
  AllocateList(0);   // list 0 is the temporary list
  uint32_t list = AllocateList(0);
  Value l = MakeValue(list, kValList);
  uint32_t before = MoveCacheRegistryCount();
  {
    MoveCache a(l), b(l), c(l);
    for (uint32_t name : {kPredefEnter, kPredefExit})
      w.procs.byName[name] = [](const ProcHooks::Call&) { return MakeFloatValue(1); };
    EXPECT_EQ(4, GetList(list)->refs);
    EXPECT_TRUE(a.TestEnterCached(l));
    EXPECT_TRUE(a.TestExitCached(l));
    EXPECT_TRUE(a.TestEnterCached(l));
    EXPECT_FALSE(a.Seen(l));
    EXPECT_TRUE(a.Seen(l));
    EXPECT_EQ(3u, a.items.count);   // kinds 1, 2 and 3 for one Value
    EXPECT_EQ(7, GetList(list)->refs);
    MoveCacheItem item(l, 1);
    item = item;   // a self-copy keeps the count
    EXPECT_EQ(8, GetList(list)->refs);
    EXPECT_EQ(before + 3, MoveCacheRegistryCount());
  }
  EXPECT_EQ(1, GetList(list)->refs);
  {
    MoveCache first(l), second(l), third(l);
    EXPECT_EQ(before + 3, MoveCacheRegistryCount());
  }
  MoveCache* a = new MoveCache(l);
  MoveCache* b = new MoveCache(l);
  MoveCache* c = new MoveCache(l);
  delete a;
  MoveCache reused(l);   // takes the first slot again
  EXPECT_EQ(before + 3, MoveCacheRegistryCount());
  MoveCache copy(*b);
  EXPECT_EQ(before + 4, MoveCacheRegistryCount());
  delete b;
  delete c;
}

}  // namespace
