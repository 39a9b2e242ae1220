/*
 * Checks how resources of the main cache are turned into forms for the flash client, and how long
 * the results live. Each test adds files through the fixture and asks for a flash resource by main
 * cache index. It then looks at the FlashCacheInfo kept under that index, which records the kind,
 * the converted resource and whether it is in use. Frame records build on this, so an icon is
 * converted before its frames are interned.
 */
#include "libvorn/server/world/flashitems.h"

#include <gtest/gtest.h>

#include <string>

#include "libvorn/icons/icon.h"
#include "libvorn/server/icons/iconbuild.h"
#include "libvorn/server/icons/iconcache.h"
#include "libvorn/server/icons/iconops.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/worldrsc.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/plainimages.h"
#include "tests/testlib/testlib.h"

using namespace vorntest;

namespace {

// Opens the main and flash caches in a temporary directory. A failed open ends the test before its
// body runs.
class FlashItemsTest : public ::testing::Test {
protected:
  void SetUp() override {
    rs = EnsureWorldResources();
    ASSERT_TRUE(rs->OpenMainCache(dir.Sub("world.rsc").c_str(), 0));
    ASSERT_TRUE(rs->flashCache.Open(dir.Sub("world.flash.rsc").c_str(), 0));
  }
  // Returns the cache index, which is not the entry's id: the flash calls mostly take the index,
  // while PrepareFlashResource takes the id. The handle is still the caller's to close after
  // AddFile.
  uint32_t Add(const std::string& name, const std::string& bytes) {
    std::string path = dir.Write(name, bytes);
    FILE* in = fopen(path.c_str(), "rb");
    uint32_t index = rs->AddFile(name.c_str(), in);
    fclose(in);
    return index;
  }
  uint32_t AddPng(const std::string& name) {
    PlainPng png;
    png.width = 2;
    png.height = 2;
    png.rows = RgbaRows({Rgba(255, 0, 0, 255), Rgba(0, 255, 0, 255), Rgba(0, 0, 255, 255), Rgba(9, 9, 9, 255)}, 2);
    return Add(name, PlainPngBytes(png));
  }
  TempDir dir;
  MiniWorld w;
  WorldResources* rs = nullptr;
};

// An ogg goes through unchanged, so the result is the id of its own main cache entry. The data is
// just a tag and filler, so passing cannot depend on decoding the sound. Refused forms give -1.
TEST_F(FlashItemsTest, SoundsPassOnlyInFormsTheClientPlays) {
  uint32_t ogg = Add("song.ogg", "OggS....");
  uint32_t wav = Add("bell.wav", "RIFF....");
  uint32_t mid = Add("tune.mid", "MThd....");
  int32_t id = FlashSoundResource(ogg);
  EXPECT_EQ((int32_t)rs->EntryAt(ogg)->id, id);
  ASSERT_NE(nullptr, FindFlashCacheInfo(ogg));
  EXPECT_EQ(2, FindFlashCacheInfo(ogg)->kind);
  EXPECT_EQ(id, FlashSoundResource(ogg));   // answered from the info
  EXPECT_EQ(-1, FlashSoundResource(wav));
  EXPECT_EQ(-1, FlashSoundResource(mid));
  EXPECT_EQ(nullptr, FindFlashCacheInfo(wav));
}

TEST_F(FlashItemsTest, IconsAreConvertedOnce) {
  uint32_t index = AddPng("dot.png");
  // Counts are compared with this starting value: the first request adds one entry to the flash
  // cache, the second adds none.
  uint32_t before = rs->flashCache.EntryCount();
  int32_t id = FlashIconResource(index);
  ASSERT_NE(-1, id);
  EXPECT_EQ(before + 1, rs->flashCache.EntryCount());
  EXPECT_EQ(id, FlashIconResource(index));
  EXPECT_EQ(before + 1, rs->flashCache.EntryCount());
  FlashCacheInfo* info = FindFlashCacheInfo(index);
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(1, info->kind);
  // Converting does not mark the icon as used; reading it with FlashResource does.
  EXPECT_EQ(0, info->inUse);

  Icon icon;
  EXPECT_TRUE(FlashResource(index, &icon));   // read back from the flash cache
  EXPECT_EQ(1, info->inUse);
  EXPECT_EQ(2, icon.width);
  EXPECT_EQ(-1, FlashIconResource(Add("noise.png", "not an image")));
}

TEST_F(FlashItemsTest, FramesInternOnceAndGroupsLiveByTheirCount) {
  uint32_t name = w.Text("walk");
  uint32_t index = AddPng("dot.png");
  ASSERT_NE(-1, FlashIconResource(index));
  // Set by hand so that the last check can see the mark fall back to 0 when the group is freed.
  FindFlashCacheInfo(index)->inUse = 1;
  FlashIcon first;
  first.resource = index;
  first.stateName = name;
  uint16_t head = InternFlashImage(WorldCtx(), first);
  ASSERT_NE(0xFFFF, head);
  EXPECT_EQ(head, InternFlashImage(WorldCtx(), first));
  FlashIcon second;
  second.resource = index;
  second.stateName = name;
  // Only the frame number differs from the first record, and that is enough for a separate one.
  second.frame = 1;
  uint16_t frame = InternFlashImage(WorldCtx(), second);
  ASSERT_NE(head, frame);
  // Links the two records by hand into one group. The head pointers send counts on the frame to
  // the head, and nextFrame lets freeing the head reach the frame.
  GetFlashIcon(head)->groupHead = GetFlashIcon(head)->directionHead = head;
  GetFlashIcon(head)->nextFrame = frame;
  GetFlashIcon(frame)->groupHead = GetFlashIcon(frame)->directionHead = head;

  IncFlashGroupRef(frame);   // counted on the head
  IncFlashGroupRef(head);
  EXPECT_EQ(2u, GetFlashIcon(head)->refs);
  DecFlashGroupRef(head);
  EXPECT_NE(nullptr, GetFlashIcon(frame));
  // The count goes from 1 to 0 through the frame, yet it frees the head and the frame together.
  DecFlashGroupRef(frame);
  EXPECT_EQ(nullptr, GetFlashIcon(head));
  EXPECT_EQ(nullptr, GetFlashIcon(frame));
  EXPECT_EQ(0, FindFlashCacheInfo(index)->inUse);
}

// Dynamic icons: one stored as an icon file has an info without a flat form and is evaluated
// from its node; one stored as a stream is rendered to an icon file first.
TEST_F(FlashItemsTest, DynamicIconsAreEvaluatedForTheirFlatForm) {
  uint32_t index = AddPng("dot.png");
  IconNodeTable& table = WorldCtx()->icons;
  Value scaled = IconScale(table, MakeValue(index, kValResource), 4, 4, false);
  IconOpNode* node = DynamicIconNode(scaled);
  // Flattening before asking for the resource id is what gets this icon stored as an icon file.
  // The second icon skips the step and is stored as a stream, entry type 12.
  FlattenIconNode(node);
  uint16_t stored = GetIconResourceId(table, scaled);
  ASSERT_NE(0xFFFF, stored);
  ASSERT_NE(nullptr, FindFlashCacheInfo(stored));
  // No converted copy exists yet, so FlashResource has to evaluate the node to get the 4 x 4 icon.
  EXPECT_EQ(-1, FindFlashCacheInfo(stored)->flashResource);
  Icon icon;
  ASSERT_TRUE(FlashResource(stored, &icon));
  EXPECT_EQ(4, icon.Width());
  EXPECT_EQ(1, FindFlashCacheInfo(stored)->inUse);

  Value stream = IconScale(table, MakeValue(index, kValResource), 6, 2, false);
  uint16_t streamIndex = GetIconResourceId(table, stream);
  ASSERT_EQ(12, rs->EntryAt(streamIndex)->type);
  uint32_t id = rs->EntryAt(streamIndex)->id;
  uint32_t rendered = PrepareFlashResource(id);
  EXPECT_NE(id, rendered);
  // Asking again with the stream's id gives the same rendered entry.
  EXPECT_EQ(rendered, PrepareFlashResource(id));
  Icon flat;
  ASSERT_TRUE(FlashResource(streamIndex, &flat));
  EXPECT_EQ(6, flat.Width());
  EXPECT_EQ(2, flat.Height());
  // Both values are released before the table is cleared, as the table belongs to the world
  // context and not to this test.
  DecRefCount(scaled);
  DecRefCount(stream);
  table.Clear();
}

}  // namespace
