// A world's resource list between the compiler and the server: the list written beside a compiled
// world, loaded against the caches on disk (missing and corrupt files, a cache named in another
// case, the dynamic cache's lifetime and damage), index lookups, the limits of both lists, and the
// references marked missing after the dynamic cache lost entries.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "libvorn/builder/worldflags.h"
#include "libvorn/server/preparedrsc.h"
#include "libvorn/utils/limitreport.h"
#include "libvorn/utils/worldrsc.h"
#include "tests/utils/cache_testhelp.h"

using namespace cachetest;

namespace {

// What the world file holds before its resource list; Load starts after it.
const std::string kHeader = "QZB";

struct Ref {
  uint32_t id;
  uint8_t type;
};

class WorldRscTest : public CacheFixture {
protected:
  void SetUp() override {
    CacheFixture::SetUp();
    ResetWorldFlags();
    ResetReportedLimits();
    PreparedResourceMap().Clear();
  }
  void TearDown() override {
    PreparedResourceMap().Clear();
    ResetWorldFlags();
    ResetReportedLimits();
    CacheFixture::TearDown();
  }

  std::string World() const { return Path("world.qzb"); }

  // The compiler's side: every file goes into the main cache at rscPath, and the list is written
  // after the header of the world file. The indexes the files got, in order.
  std::vector<uint32_t> Compile(const std::string& rscPath,
                                const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<uint32_t> indexes;
    WorldResources c;
    EXPECT_TRUE(c.OpenMainCache(rscPath.c_str(), 0));
    for (const auto& [name, data] : files) {
      std::string src = dir.Write("src/" + name, data);
      FILE* f = fopen(src.c_str(), "rb");
      indexes.push_back(c.AddFile(src.c_str(), f));
      fclose(f);
    }
    FILE* w = fopen(World().c_str(), "wb");
    fputs(kHeader.c_str(), w);
    EXPECT_TRUE(c.Write(w));
    fclose(w);
    return indexes;
  }

  // A world file whose list is written byte by byte; `cut` bytes are left off its end.
  void WriteRawWorld(const std::vector<Ref>& refs, size_t cut = 0) {
    std::string bytes = kHeader;
    bytes += static_cast<char>(refs.size() & 0xFF);
    bytes += static_cast<char>(refs.size() >> 8);
    for (const Ref& r : refs) {
      for (int i = 0; i < 4; i++) bytes += static_cast<char>(r.id >> (8 * i));
      bytes += static_cast<char>(r.type);
    }
    dir.Write("world.qzb", bytes.substr(0, bytes.size() - cut));
  }

  // The server's side.
  bool Load(WorldResources& s) {
    FILE* f = fopen(World().c_str(), "rb");
    fseek(f, static_cast<long>(kHeader.size()), SEEK_SET);
    bool ok = s.Load(f, World().c_str());
    fclose(f);
    return ok;
  }

  uint32_t AddRuntimeFile(WorldResources& s, const std::string& name, const std::string& data) {
    std::string src = dir.Write("run/" + name, data);
    FILE* f = fopen(src.c_str(), "rb");
    uint32_t index = s.AddFile(src.c_str(), f);
    fclose(f);
    return index;
  }

  static std::string NameAt(WorldResources& s, uint32_t index) {
    CacheEntry* e = s.EntryAt(index);
    return e && e->name ? e->name : "<none>";
  }
};

TEST(CacheFile, FileFormAndOrder) {
  CacheFile ref(0x04030201, 6);
  ref.dirs = 4;
  FILE* f = tmpfile();
  ASSERT_TRUE(ref.Write(f));
  EXPECT_EQ(ftell(f), 5);
  rewind(f);
  unsigned char bytes[5] = {};
  ASSERT_EQ(fread(bytes, 1, 5, f), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 5), std::string("\x01\x02\x03\x04\x06", 5));
  rewind(f);
  CacheFile back;
  back.dirs = 2;
  EXPECT_TRUE(back.Read(f));
  EXPECT_EQ(back.id, 0x04030201u);
  EXPECT_EQ(back.type, 6);
  EXPECT_EQ(back.dirs, -1);
  EXPECT_FALSE(back.Read(f));   // nothing left
  fclose(f);

  // Equal ids: references match each other, a placeholder matches nothing and orders last.
  Bag bag;
  CacheFile hole(7, kPlaceholderType), a(7, 3), b(7, 6), other(2, 3);
  ASSERT_NE(bag.Insert(&hole), nullptr);
  EXPECT_EQ(bag.Find(&a), nullptr);
  ASSERT_NE(bag.Insert(&a), nullptr);
  ASSERT_NE(bag.Insert(&other), nullptr);
  BagItem* found = bag.Find(&b);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(CacheFile::Of(found)->type, 3);
  EXPECT_TRUE(CacheFile::Of(bag.Last())->IsPlaceholder());
  EXPECT_EQ(bag.Find(&hole), nullptr);
}

TEST_F(WorldRscTest, WriteGivesCountAndFiveBytesPerReference) {
  WorldResources c;
  EXPECT_EQ(c.AddReference(CacheFile(0x11223344, 6)), 0u);
  EXPECT_EQ(c.AddReference(CacheFile(0xAABBCCDD, 2)), 1u);
  EXPECT_EQ(c.AddReference(CacheFile(0x00000005, 3)), 2u);
  EXPECT_EQ(c.Count(), 3u);
  FILE* f = tmpfile();
  ASSERT_TRUE(c.Write(f));
  ASSERT_EQ(ftell(f), 17);
  rewind(f);
  std::string got(17, '\0');
  ASSERT_EQ(fread(got.data(), 1, 17, f), 17u);
  fclose(f);
  EXPECT_EQ(got, std::string("\x03\x00"
                             "\x44\x33\x22\x11\x06"
                             "\xDD\xCC\xBB\xAA\x02"
                             "\x05\x00\x00\x00\x03",
                             17));
}

// A resource that is gone from the cache, or whose data no longer matches its id, keeps its
// index: every later resource is still found at the index the compiler gave it.
TEST_F(WorldRscTest, MissingResourceKeepsEveryLaterIndex) {
  struct {
    const char* how;
    bool corrupt;   // else the entry is deleted
  } cases[] = {{"deleted", false}, {"corrupt", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    RemoveFile(World().c_str());
    RemoveFile(Path("world.rsc").c_str());
    RemoveFile(Path("world.dyn.rsc").c_str());
    ResetWorldFlags();
    log.Clear();
    SetCacheClock(kNow);

    std::vector<uint32_t> idx = Compile(Path("world.rsc"), {{"a.png", "first image"},
                                                            {"b.wav", "the sound in the middle"},
                                                            {"c.qzi", "an icon file"},
                                                            {"d.mid", "music"}});
    ASSERT_EQ(idx, (std::vector<uint32_t>{0, 1, 2, 3}));
    {
      ResourceCache rc;
      ASSERT_TRUE(rc.Open(Path("world.rsc").c_str(), 0));
      CacheEntry* b = rc.FindEntryByName("b.wav");
      ASSERT_NE(b, nullptr);
      if (c.corrupt) {
        FILE* raw = fopen(Path("world.rsc").c_str(), "r+b");
        fseek(raw, static_cast<long>(b->dataOffset), SEEK_SET);
        fputc('X', raw);
        fclose(raw);
      } else {
        ASSERT_TRUE(rc.DeleteEntry(b));
      }
    }
    // Past the two days within which entries are trusted, so the data is checked.
    SetCacheClock(kNow + 3 * kDay);
    CRCMap prepared(1, 2);
    PreparedResourceMap().Insert(&prepared);

    WorldResources s;
    ASSERT_TRUE(Load(s));
    EXPECT_EQ(s.mainCount, 4u);
    EXPECT_EQ(s.Count(), 4u);
    EXPECT_EQ(NameAt(s, 0), "a.png");
    EXPECT_EQ(s.ItemAt(1), nullptr);
    EXPECT_EQ(s.EntryAt(1), nullptr);
    EXPECT_EQ(NameAt(s, 2), "c.qzi");
    EXPECT_EQ(NameAt(s, 3), "d.mid");
    ResourceCache* holder = nullptr;
    CacheEntry* icon = s.EntryAndCacheAt(2, &holder);
    ASSERT_EQ(holder, &s.mainCache);
    EXPECT_EQ(Data(*holder, icon), "an icon file");
    EXPECT_TRUE(log.Saw("BUG: Missing or invalid world.rsc file (3/4 resource files found)\n"));
    EXPECT_EQ(WorldFlags & kWorldNoIcons, 0u);
    EXPECT_EQ(PreparedResourceMap().count, 0u);

    // Lookups see the listed resources and never the hole.
    EXPECT_EQ(s.FindIndex(Crc("music")), 3u);
    EXPECT_EQ(s.FindIndexByName("c.qzi"), 2u);
    EXPECT_EQ(s.FindIndexByName("b.wav"), kNoResourceIndex);
    EXPECT_EQ(s.FindIndex(kEmptyResourceId), kNoResourceIndex);

    // New resources go to the dynamic cache, after the listed ones.
    EXPECT_EQ(AddRuntimeFile(s, "e.ogg", "made while running"), 4u);
    EXPECT_EQ(AddRuntimeFile(s, "again.png", "first image"), 0u);   // already listed
    ASSERT_NE(s.EntryAndCacheAt(4, &holder), nullptr);
    EXPECT_EQ(holder, &s.dynamicCache);
    EXPECT_EQ(s.FindIndexByName("e.ogg"), 4u);
    EXPECT_EQ(s.IndexOf(CacheFile(Crc("made while running"), 2)), 4u);
    EXPECT_EQ(NameAt(s, 4), "e.ogg");
    EXPECT_EQ(s.Count(), 5u);
  }
}

TEST_F(WorldRscTest, AllResourcesMissingMarksTheWorld) {
  WriteRawWorld({{0x1234, 6}, {0x5678, 2}});
  WorldResources s;
  ASSERT_TRUE(Load(s));
  EXPECT_TRUE(log.Saw("BUG: Missing or invalid world.rsc file (0/2 resource files found)\n"));
  EXPECT_NE(WorldFlags & kWorldNoIcons, 0u);
  EXPECT_EQ(s.Count(), 2u);
  EXPECT_EQ(s.ItemAt(0), nullptr);
  EXPECT_EQ(s.ItemAt(1), nullptr);
  EXPECT_EQ(s.FindIndex(0x1234), kNoResourceIndex);
  // Asking for such a resource again gives it a new index rather than the hole.
  EXPECT_EQ(s.IndexOf(CacheFile(0x1234, 6)), 2u);
  EXPECT_FALSE(vorntest::FileExists(Path("world.rsc")));
}

TEST_F(WorldRscTest, EmptyListOpensNoMainCacheFile) {
  struct {
    uint16_t lifespan;
    bool mainHasPath;
    int filesBesideWorld;   // after a resource was added at run time
  } cases[] = {{0, false, 1}, {30, true, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lifespan);
    RemoveFile(Path("world.dyn.rsc").c_str());
    log.Clear();
    ResetWorldFlags();
    WriteRawWorld({});
    WorldResources s;
    s.cache_lifespan = c.lifespan;
    ASSERT_TRUE(Load(s));
    EXPECT_EQ(s.mainCache.path != nullptr, c.mainHasPath);
    EXPECT_EQ((s.mainCache.flags & kCacheNoPath) != 0, !c.mainHasPath);
    EXPECT_EQ(s.Count(), 0u);
    EXPECT_EQ(AddRuntimeFile(s, "x.png", "runtime"), 0u);
    EXPECT_NE(s.EntryAt(0), nullptr);
    EXPECT_FALSE(vorntest::FileExists(Path("world.rsc")));
    EXPECT_FALSE(log.Saw("Missing"));
    // The loader itself marks a world that lists nothing.
    EXPECT_EQ(WorldFlags, 0u);
    int beside = 0;
    for (const char* name : {"world.qzb", "world.rsc", "world.dyn.rsc", "world.flash.rsc"})
      beside += vorntest::FileExists(Path(name)) ? 1 : 0;
    EXPECT_EQ(beside, c.filesBesideWorld);
  }
}

TEST_F(WorldRscTest, CacheNamedInAnotherCaseIsRenamed) {
  Compile(Path("World.RSC"), {{"a.png", "image"}, {"b.wav", "sound"}});
  WorldResources s;
  ASSERT_TRUE(Load(s));
  EXPECT_TRUE(vorntest::FileExists(Path("world.rsc")));
  EXPECT_FALSE(vorntest::FileExists(Path("World.RSC")));
  EXPECT_FALSE(log.Saw("Missing"));
  EXPECT_EQ(NameAt(s, 0), "a.png");
  EXPECT_EQ(NameAt(s, 1), "b.wav");
}

TEST_F(WorldRscTest, DynamicCacheLifetime) {
  // A dynamic cache from an earlier run: one entry unused for 40 days, one from today.
  {
    ResourceCache old;
    ASSERT_TRUE(old.Open(Path("world.dyn.rsc").c_str(), 0));
    ASSERT_NE(Put(old, "stale.png", kResourcePng, std::string(600, 's'), kNow - 40 * kDay), nullptr);
    ASSERT_NE(Put(old, "fresh.png", kResourcePng, std::string(600, 'f'), kNow), nullptr);
  }
  Compile(Path("world.rsc"), {{"a.png", "image"}});

  {
    WorldResources s;   // 30 days: compacted, kept
    ASSERT_TRUE(Load(s));
    EXPECT_EQ(s.dynamicCache.FindEntryByName("stale.png"), nullptr);
    EXPECT_NE(s.dynamicCache.FindEntryByName("fresh.png"), nullptr);
    EXPECT_TRUE(vorntest::FileExists(Path("world.dyn.rsc")));
  }
  {
    WorldResources s;   // 0 days: the file goes while the world runs; its data stays usable
    s.cache_lifespan = 0;
    ASSERT_TRUE(Load(s));
    EXPECT_FALSE(vorntest::FileExists(Path("world.dyn.rsc")));
    uint32_t index = AddRuntimeFile(s, "new.wav", "a sound made now");
    ResourceCache* holder = nullptr;
    CacheEntry* e = s.EntryAndCacheAt(index, &holder);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Data(*holder, e), "a sound made now");
    EXPECT_FALSE(vorntest::FileExists(Path("world.dyn.rsc")));
  }
}

TEST_F(WorldRscTest, DamagedDynamicCacheStartsEmpty) {
  Compile(Path("world.rsc"), {{"a.png", "image"}});
  dir.Write("world.dyn.rsc", std::string("\x50\x00\x00\x00\x07garbage", 12));
  WorldResources s;
  ASSERT_TRUE(Load(s));
  EXPECT_TRUE(log.Saw("Failed to load"));
  EXPECT_EQ(s.dynamicCache.flags & kCacheDamaged, 0u);
  EXPECT_EQ(s.dynamicCache.EntryCount(), 0u);
  uint32_t index = AddRuntimeFile(s, "n.png", "after the damage");
  EXPECT_EQ(index, 1u);
  EXPECT_NE(s.EntryAt(index), nullptr);
  ResourceCache check;
  ASSERT_TRUE(check.Open(Path("world.dyn.rsc").c_str(), 0));
  EXPECT_NE(check.FindEntryByName("n.png"), nullptr);
  EXPECT_EQ(NameAt(s, 0), "a.png");
}

TEST_F(WorldRscTest, ShortListLoadsNothing) {
  WriteRawWorld({{1, 6}, {2, 6}}, 3);
  WorldResources s;
  EXPECT_FALSE(Load(s));
  EXPECT_FALSE(s.mainCache.IsOpen());
  EXPECT_EQ(s.hasDynamic, 0);
  EXPECT_EQ(s.Count(), 0u);
  EXPECT_FALSE(vorntest::FileExists(Path("world.dyn.rsc")));
}

// Index 0xFFFF means "no resource": the dynamic list steps over it, wherever the main list ends.
TEST_F(WorldRscTest, DynamicIndexesSkipNoResource) {
  struct {
    uint32_t listed;
    std::vector<uint32_t> want;
  } cases[] = {{65533, {65533, 65534, 65536, 65537}}, {65535, {65536, 65537, 65538, 65539}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listed);
    std::vector<Ref> refs;
    for (uint32_t i = 0; i < c.listed; i++) refs.push_back({0x10000000u + i, 6});
    WriteRawWorld(refs);
    WorldResources s;
    ASSERT_TRUE(Load(s));
    std::vector<uint32_t> got;
    for (uint32_t i = 0; i < 4; i++) got.push_back(s.AddReference(CacheFile(0x20000000u + i, 3)));
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(s.ItemAt(kNoResourceIndex), nullptr);
    EXPECT_EQ(s.Count(), c.want.back() + 1);
    for (uint32_t i = 0; i < 4; i++) {
      CacheFile* item = s.ItemAt(c.want[i]);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->id, 0x20000000u + i);
      EXPECT_EQ(s.FindIndex(0x20000000u + i), c.want[i]);
    }
  }
}

TEST_F(WorldRscTest, CompilerListStopsAtItsLimit) {
  WorldResources c;
  for (uint32_t i = 0; i < 0xFFFF; i++) ASSERT_EQ(c.AddReference(CacheFile(i + 1, 6)), i);
  EXPECT_EQ(log.BugCount(), 0);
  EXPECT_EQ(c.AddReference(CacheFile(0x7FFFFFFF, 6)), kNoResourceIndex);
  EXPECT_EQ(c.AddReference(CacheFile(0x7FFFFFFE, 6)), kNoResourceIndex);
  EXPECT_EQ(log.Joined(), "BUG: Maximum number of rsc entries exceeded (65535)!\n");
  EXPECT_EQ(c.Count(), 0xFFFFu);
}

// After the dynamic cache lost entries, a reference whose data no cache holds keeps its index but
// names nothing, a dynamic reference whose data the main cache holds stays, every other index
// names what it did, and a new reference takes a new index.
TEST_F(WorldRscTest, ReferencesWhoseDataWentAreMarkedMissingInPlace) {
  std::vector<uint32_t> compiled = Compile(Path("world.rsc"), {{"a.png", "image"}});
  {
    ResourceCache main;   // an entry the compiled list does not name
    ASSERT_TRUE(main.Open(Path("world.rsc").c_str(), 0));
    ASSERT_NE(Put(main, "extra.png", kResourcePng, "extra data"), nullptr);
  }
  WorldResources s;
  ASSERT_TRUE(Load(s));
  uint32_t first = AddRuntimeFile(s, "first.wav", "first"), gone = AddRuntimeFile(s, "gone.wav", "gone"),
           last = AddRuntimeFile(s, "last.wav", "last");
  uint32_t extraId = s.mainCache.FindEntryByName("extra.png")->id;
  uint32_t extra = s.IndexOf(CacheFile(extraId, kResourcePng));
  ASSERT_GE(extra, s.mainCount);
  uint32_t goneId = s.ItemAt(gone)->id;
  EXPECT_EQ(s.MarkMissingReferences(), 0u);
  ASSERT_TRUE(s.dynamicCache.DeleteEntry(s.dynamicCache.FindEntry(goneId)));

  EXPECT_EQ(s.MarkMissingReferences(), 1u);
  EXPECT_EQ(s.ItemAt(gone), nullptr);
  EXPECT_EQ(s.FindIndex(goneId), kNoResourceIndex);
  EXPECT_EQ(NameAt(s, compiled[0]), "a.png");
  EXPECT_EQ(NameAt(s, first), "first.wav");
  EXPECT_EQ(NameAt(s, last), "last.wav");
  EXPECT_EQ(s.FindIndex(extraId), extra);
  uint32_t count = s.Count();
  EXPECT_EQ(AddRuntimeFile(s, "gone.wav", "gone"), count);
  EXPECT_EQ(s.ItemAt(gone), nullptr);
  EXPECT_EQ(log.BugCount(), 0);
}

}  // namespace
