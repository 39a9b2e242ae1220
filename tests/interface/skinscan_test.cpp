#include "libvorn/interface/skinscan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "libvorn/builder/ctables.h"
#include "libvorn/builder/project.h"
#include "libvorn/builder/rscfiles.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/worldrsc.h"
#include "tests/testlib/test_builder.h"
#include "tests/testlib/testlib.h"

namespace {

// A lookup that finds only the names it is given, with a note of its own for every miss.
struct FakeLookup {
  std::vector<std::string> present;
  std::vector<std::string> asked;
  std::vector<std::string> notes;   // keeps the notes' texts alive

  SkinResourceResolver Resolver() {
    notes.reserve(16);
    return [this](const char* name, const char*& message, uint16_t sourceFileId) -> Value {
      EXPECT_EQ(0xFFFF, sourceFileId);
      asked.push_back(name);
      for (const std::string& p : present)
        if (p == name) return Value{12, {0, 0, 0}, static_cast<uint32_t>(asked.size())};
      notes.push_back(std::string("cannot find ") + name);
      message = notes.back().c_str();
      return kNullValue;
    };
  }
};

TEST(SkinScan, ResolvesEverySingleQuotedValue) {
  vorntest::TempDir dir;
  std::string path = dir.Write("ui.qzf",
                               "window 'w.qzf'\n"
                               "\telem \"a\"\n\t\ttype = MAIN\n\t\timage = 'a.png'\n"
                               "\t\ticon = \"c.png\"\n"
                               "\telem b\n\t\ttype = LABEL\n\t\timage = 'b.png'\n"
                               "// 'commented.png'\n"
                               "\t\tnosuch = ''\n");
  FakeLookup lookup;
  lookup.present = {"b.png", "w.qzf"};
  const char* message = nullptr;
  LoadSkinResourcesWith(path.c_str(), message, lookup.Resolver());
  EXPECT_EQ((std::vector<std::string>{"w.qzf", "a.png", "b.png", ""}), lookup.asked);
  // The last failure's note stays: a.png's was overwritten by the empty name's.
  ASSERT_NE(nullptr, message);
  EXPECT_STREQ("cannot find ", message);

  lookup.asked.clear();
  lookup.present = {"b.png", "w.qzf", ""};
  message = "before";
  LoadSkinResourcesWith(path.c_str(), message, lookup.Resolver());
  EXPECT_STREQ("cannot find a.png", message);
  EXPECT_EQ(4u, lookup.asked.size());

  // A file that cannot be opened does nothing.
  lookup.asked.clear();
  message = "untouched";
  LoadSkinResourcesWith(dir.Sub("missing.qzf").c_str(), message, lookup.Resolver());
  LoadSkinResourcesWith(dir.path().c_str(), message, lookup.Resolver());
  LoadSkinResourcesWith(nullptr, message, lookup.Resolver());
  EXPECT_TRUE(lookup.asked.empty());
  EXPECT_STREQ("untouched", message);
}

// The back end's lookup in a project folder: the single-quoted files on disk join the world's
// resources, a missing one leaves its message. The builder lives and dies inside the folder, so
// the world's cache stays there.
TEST(SkinScan, RealLookupFillsTheWorldCache) {
  vorntest::TempDir dir;
  char oldCwd[4096];
  ASSERT_TRUE(getcwd(oldCwd, sizeof oldCwd));
  ASSERT_TRUE(ChangeDirectory(dir.path().c_str()));   // through the path cache
  {
    vorntest::TestBuilder builder;
    ClearResourceDirs();
    ResetProjectState();
    ASSERT_TRUE(OpenWorldCache("game.rsc"));
    dir.Write("b.png", "b data");
    dir.Write("c.png", "c data");
    std::string skin = dir.Write("ui.qzf",
                                 "window main\n\telem a\n\t\ttype = MAIN\n\t\timage = 'a.png'\n"
                                 "\t\ticon = 'b.png'\n\t\ttitle = \"c.png\"\n");
    const char* message = nullptr;
    LoadSkinResources(skin.c_str(), message);
    EXPECT_STREQ(kResourceNotFound, message);
    std::vector<std::string> names;
    WorldResources* world = CompilerWorld();
    for (uint32_t i = 0; i < world->Count(); ++i)
      if (CacheEntry* e = world->EntryAt(i)) names.push_back(e->name ? e->name : "");
    EXPECT_EQ(std::vector<std::string>{"b.png"}, names);
    ClearResourceDirs();
    ResetProjectState();
    CreateWorldResources();
  }
  ASSERT_TRUE(ChangeDirectory(oldCwd));
}

}  // namespace
