// Object tags and the lookups of things by tag text, and the world context around them.
#include "libvorn/server/world/tags.h"

#include "libvorn/server/preparedrsc.h"

#include <gtest/gtest.h>

#include "libvorn/builder/value.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "tests/testlib/miniworld.h"

namespace {

// The data field is taken as it is, so a test can name things that were never created, such as
// V(kValObj, 6) below.
Value V(uint8_t code, uint32_t data) { return Value{code, {0, 0, 0}, data}; }

TEST(TagTableTest, BothWaysAndByKind) {
  TagTable t;
  // Both things have id 5, so a table keyed on the id alone would let the second AddTag overwrite
  // the first or fail.
  Value obj = V(kValObj, 5), mob = V(kValMob, 5);
  ASSERT_TRUE(AddTag(&t, obj, 300));
  ASSERT_TRUE(AddTag(&t, mob, 301));
  EXPECT_EQ(300u, TagOfObject(&t, obj));
  EXPECT_EQ(301u, TagOfObject(&t, mob));   // the same id under another code is another thing
  EXPECT_TRUE(ValuesEqual(obj, FindTagged(&t, 300)));
  // RemoveTag returns the tag it took away, and 0xFFFF for a thing that had none. Since 0xFFFF
  // stands for "no tag", it can't serve as a tag id.
  EXPECT_EQ(0xFFFFu, RemoveTag(&t, V(kValObj, 6)));
  EXPECT_EQ(300u, RemoveTag(&t, obj));
  EXPECT_TRUE(IsNullValue(FindTagged(&t, 300)));
  EXPECT_EQ(0xFFFFu, TagOfObject(&t, obj));
  // The mob's entry is still in the table here, so the null answer for 301 comes from the clearing
  // and not from an earlier removal.
  ClearTags(&t);
  EXPECT_TRUE(IsNullValue(FindTagged(&t, 301)));
}

TEST(ObjectTagsTest, SettingReplacingAndClearingKeepTheCountsRight) {
  MiniWorld world;
  uint32_t o = world.NewObj();
  Value obj = V(kValObj, o);
  uint32_t first = world.Text("first"), second = world.Text("second");
  SetObjectTag(obj, V(kValText, first));
  // One reference is from the creation and one is held by the tag entry.
  EXPECT_EQ(2, GetObj(o)->refs);
  EXPECT_EQ(1, GetString(first)->count);
  SetObjectTag(obj, V(kValText, second));
  // Replacing a tag has to drop the old entry's reference as well as take a new one. If it only
  // took one, the count would be 3 here.
  EXPECT_EQ(2, GetObj(o)->refs);
  EXPECT_FALSE(IsLiveString(first));   // its last reference went with the old entry
  EXPECT_EQ(second, GetTagText(obj).data);
  EXPECT_EQ(1u, world.context->tags.tags.count);
  SetObjectTag(obj, V(kValText, 0));   // the empty text removes the tag
  EXPECT_EQ(1, GetObj(o)->refs);
  EXPECT_TRUE(IsNullValue(GetTagText(obj)));
  EXPECT_EQ(0u, world.context->tags.tags.count);
}

TEST(ObjectTagsTest, LocateByTagText) {
  MiniWorld world;
  uint32_t o = 0;
  while (o != 5) o = world.NewObj();   // ids come highest first: make obj 5 exist
  uint32_t tagged = world.NewMob();
  uint32_t abc = world.Text("abc");
  SetObjectTag(V(kValMob, tagged), V(kValText, abc));
  // Counted after all the test's own strings but the last exist, so any growth across the loop
  // could only come from the lookups.
  uint32_t strings = StringSlotCount();
  struct Case {
    const char* text;
    uint8_t code;
    uint32_t id;
  } cases[] = {
      {"[0x02000005]", kValObj, 5}, {"[0x02000005", kValNull, 0}, {"[0x02000099]", kValNull, 0},
      {"abc]", kValMob, tagged},    {"[abc]", kValMob, tagged},   {"abc", kValNull, 0},
      {"[[abc]", kValNull, 0},      {"unknown]", kValNull, 0},    {"[0x45000001]", kValNull, 0},
  };
  for (const Case& c : cases) {
    Value v = LocateByTagText(c.text);
    EXPECT_EQ(c.code, v.type) << c.text;
    if (c.code) {
      EXPECT_EQ(c.id, v.data) << c.text;
    }
  }
  EXPECT_EQ(strings, StringSlotCount());
  EXPECT_EQ(0xFFFFu, FindString("unknown"));   // a lookup adds no string
  EXPECT_EQ(tagged, LocateByText(V(kValText, abc)).data);
  // LocateByText takes a text value instead of a C string, and accepts the reference form as well
  // as a tag.
  uint32_t ref = world.Text("[0x02000005]");
  EXPECT_EQ(5u, LocateByText(V(kValText, ref)).data);
}

TEST(WorldContextTest, ResetEmptiesTheBagsAndKeepsTheObject) {
  MiniWorld world;
  WorldContext* ctx = world.context.get();
  Appearance a;
  a.spare = 1;
  ASSERT_NE(0xFFFFu, InternAppearance(&a));
  ctx->extents[kReachPlusX].AddRef(7);
  ASSERT_TRUE(AddTag(&ctx->tags, V(kValObj, 1), 300));
  // Reset works in place, so pointers to the context taken earlier stay valid, while ids handed
  // out by its tables do not.
  ctx->Reset();
  EXPECT_EQ(ctx, WorldCtx());
  EXPECT_EQ(0u, ctx->appearances.count);
  EXPECT_EQ(0u, ctx->tags.tags.count);
  EXPECT_EQ(0u, ctx->tags.objects.count);
  // Highest is 0 for an empty bag. A 7 left over from before the reset would show up here.
  EXPECT_EQ(0, ctx->extents[kReachPlusX].Highest());
  EXPECT_NE(nullptr, ctx->resources);
}

TEST(WorldContextTest, TileGeometryByMapFormat) {
  MiniWorld world;
  WorldContext* ctx = world.context.get();
  // Format 0 keeps the icon height of 48 for the tile and both views, with a step of 32 on each
  // axis. Formats 1 and 2 use the width of 32 there and move the 48 to stepZ. 0x8000, which is
  // negative as an int16_t, gives the same numbers as 0.
  struct Case {
    int16_t format;
    uint16_t tileHeight, viewA, viewB, stepXY, stepZ;
  } cases[] = {{0, 48, 48, 48, 32, 32}, {1, 32, 32, 32, 32, 48}, {2, 32, 32, 32, 32, 48},
               {(int16_t)0x8000, 48, 48, 48, 32, 32}};
  for (const Case& c : cases) {
    // Width and height differ on purpose in the arguments, so a swapped pair gives a wrong number
    // in some row.
    ctx->SetTileGeometry(32, 48, c.format);
    EXPECT_EQ(32, ctx->iconWidth) << c.format;
    EXPECT_EQ(c.tileHeight, ctx->mapTileHeight) << c.format;
    EXPECT_EQ(c.viewA, ctx->viewSizeA) << c.format;
    EXPECT_EQ(c.viewB, ctx->viewSizeB) << c.format;
    EXPECT_EQ(c.stepXY, ctx->tileStepXY) << c.format;
    EXPECT_EQ(c.stepZ, ctx->tileStepZ) << c.format;
  }
}

}  // namespace

#include "libvorn/server/builtins/builtins_services.h"
#include "tests/testlib/testlib.h"

namespace {

TEST(WorldContextTest, ResourcesKernelAndPreparedResources) {
  MiniWorld world;
  vorntest::TempDir dir;
  std::string file = dir.Write("a.qzi", "not much");
  EXPECT_EQ(0xFFFF, AddResourceFile(""));
  EXPECT_EQ(0xFFFF, AddResourceFile(file.c_str()));   // the safety check refuses it
  // With access always granted, the refusal on the next line can only come from the file not being
  // there. The hook is global, so it has to be put back to null before later tests run.
  FileAccessAnswer = [](const char*, int) { return true; };
  EXPECT_EQ(0xFFFF, AddResourceFile(dir.Sub("missing.qzi").c_str()));
  FileAccessAnswer = nullptr;

  EXPECT_EQ(77u, PrepareFlashResource(77));
  EXPECT_EQ(1u, PreparedResourceMap().count);
  EXPECT_EQ(77u, PrepareFlashResource(77));   // answered from the map
  EXPECT_EQ(1u, PreparedResourceMap().count);

  QZSKernelData* kernel = GetScriptKernel();
  ASSERT_NE(nullptr, kernel);
  // The kernel is kept in the context after the first call, so the second call returns the same
  // pointer.
  EXPECT_EQ(kernel, GetScriptKernel());
  // The reset drops both the cached kernel and the prepared-resource map, so a kernel pointer
  // taken before it must not be used afterwards.
  world.context->Reset();
  EXPECT_TRUE(world.context->scriptKernel.IsNull());
  EXPECT_EQ(0u, PreparedResourceMap().count);
  EXPECT_NE(nullptr, EnsureWorldResources());
}

}  // namespace
