// Project loading and the build driver under a private HOME: which files a load reads, the
// outputs and progress lines of a build, the project file list, maps stacked along z, the
// include file of installed libraries, and the diagnostic counts; a built-ins-only project
// compiled into a world file that decodes.
#include "libvorn/builder/project.h"

#include <gtest/gtest.h>

#include <string>

#include "libvorn/builder/compilepass.h"
#include "libvorn/builder/ctables.h"
#include "libvorn/builder/mapfile.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configpaths.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/streditor.h"
#include "libvorn/utils/worldrsc.h"
#include "tests/testlib/intempdir.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/qzbdump.h"
#include "tests/testlib/test_builder.h"
#include "tests/testlib/testlib.h"

using namespace vorntest;

namespace {

class Project : public InTempDirTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(InTempDirTest::SetUp());
    ResetProjectState();
  }
  void TearDown() override {
    ResetProjectState();
    ClearWorldTables();
    CreateWorldResources();
    InTempDirTest::TearDown();
  }
  QorvaHome home;
  TestBuilder b;
};

TEST_F(Project, BuiltinsOnlyProjectCompilesIntoAWorld) {
  dir.Write("game.qze", "// nothing but the built-ins\n");
  ASSERT_TRUE(b.LoadProject("game.qze")) << b.err;
  EXPECT_EQ(b.err, "");
  EXPECT_EQ(b.out, "loading game.qze\n");
  ASSERT_TRUE(b.SaveWorld("game.qze")) << b.err;
  EXPECT_NE(b.out.find("saving game.qzb\n"), std::string::npos);
  DecodedWorld w;
  std::string error;
  ASSERT_TRUE(DecodeWorldFile(dir.Sub("game.qzb"), &w, &error)) << error;
  ASSERT_LT(w.record.name, w.strings.size());
  EXPECT_EQ(w.strings[w.record.name], "game");
  EXPECT_EQ(w.strings[1], "Exit");
  EXPECT_FALSE(FileExists(dir.Sub("game.sym")));  // no public symbols: no file
  ASSERT_TRUE(CompilerWorld()->mainCache.path);
  EXPECT_EQ(std::string(CompilerWorld()->mainCache.path), dir.Sub("game.rsc"));
  int32_t errors = -1, warnings = -1;
  b.GetDiagnosticCounts(&errors, &warnings);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(warnings, 0);
  // Compiling the same parsed tree again, its resolution state reset, gives the same world byte
  // for byte.
  std::string first = ReadFile(dir.Sub("game.qzb"));
  b.ResetTree();
  ASSERT_TRUE(b.Compile("game.qze"));
  ASSERT_TRUE(b.SaveWorld("game.qze"));
  EXPECT_EQ(ReadFile(dir.Sub("game.qzb")), first);

  // The built-in texts parse on their own without a word of complaint.
  char* source = b.GetBuiltinSource();
  ASSERT_TRUE(source);
  EXPECT_NE(std::string(source).find("#define NORTH 1\n"), std::string::npos);
  EXPECT_NE(std::string(source).find("icon\n"), std::string::npos);
  free(source);
}

TEST_F(Project, WhichFilesALoadReads) {
  b.ClearCapture();
  EXPECT_FALSE(b.LoadProject("a"));
  EXPECT_EQ(b.err, "a does not exist.\n");

  // A lone map names its project file; one that cannot be opened fails the load.
  dir.Write("lone.qzm", "\"a\" = ()\n(1,1,1) = {\"\na\n\"}\n");
  b.ClearCapture();
  EXPECT_FALSE(b.LoadProject("lone.qzm"));
  EXPECT_NE(b.err.find("error: cannot open file lone.qze"), std::string::npos) << b.err;

  dir.Write("b.qze", "\n");
  b.ClearCapture();
  EXPECT_TRUE(b.LoadProject("b.qzm"));
  EXPECT_EQ(b.out, "loading b.qze\n");
}

TEST_F(Project, OutputsBesideTheProjectAndTheDebugMark) {
  dir.Write("sub/a.qze", "#define DEBUG\n");
  ASSERT_TRUE(b.ParseFile("sub/a.qze", false)) << b.err;
  ASSERT_TRUE(b.Compile("sub/a.qze"));
  EXPECT_TRUE(ProjectIsDebug());
  EXPECT_EQ(std::string(CompilerWorld()->mainCache.path), dir.Sub("a.rsc"));  // the name a, here
  b.ClearCapture();
  ASSERT_TRUE(b.SaveWorld("sub/a.qze"));
  EXPECT_EQ(b.out, "saving a.qzb (DEBUG mode)\n");
  EXPECT_TRUE(FileExists(dir.Sub("sub/a.qzb")));
  DecodedWorld w;
  std::string error;
  ASSERT_TRUE(DecodeWorldFile(dir.Sub("sub/a.qzb"), &w, &error)) << error;
  EXPECT_EQ(w.flags, 0x340u | 0x20000u);
}

TEST_F(Project, MapsAreListedOnceAndStackAlongZ) {
  dir.Write("m1.qzm", "\"a\" = ()\n(1,1,1) = {\"\naa\n\"}\n");
  dir.Write("maps/m2.qzm", "\"a\" = ()\n(1,1,1) = {\"\naa\naa\n\"}\n");
  dir.Write("p.qze", "#include \"m1.qzm\"\n#include \"./m1.qzm\"\n#include \"maps/m2.qzm\"\n");
  ASSERT_TRUE(b.LoadProject("p.qze")) << b.err;
  EXPECT_EQ(ProjectFileCount(), 2u);
  EXPECT_STREQ(ProjectFileRelative(1), "maps/m2.qzm");
  EXPECT_EQ(b.out, "loading p.qze\nloading m1.qzm\nloading maps/m2.qzm\n");
  EXPECT_EQ(b.mapX, 2);
  EXPECT_EQ(b.mapY, 2);
  EXPECT_EQ(b.mapZ, 2);

  char** list = nullptr;
  uint32_t count = 0;
  b.GetSourceFiles(&list, &count);
  // The source files the lexer read, then the project files (the map reader reads through the
  // lexer too; its maps are listed once).
  ASSERT_EQ(count, 3u);
  EXPECT_NE(std::string(list[0]).find("p.qze"), std::string::npos);
  EXPECT_EQ(std::string(list[1]), RealPath(dir.Sub("m1.qzm").c_str()));
  EXPECT_EQ(std::string(list[2]), RealPath(dir.Sub("maps/m2.qzm").c_str()));
  for (uint32_t i = 0; i < count; i++) free(list[i]);
  free(list);

  // Loading again starts from an empty map: the maps are not stacked on the first load's.
  ASSERT_TRUE(b.LoadProject("p.qze")) << b.err;
  EXPECT_EQ(b.mapZ, 2);
  // The first map starts at level 0 even when the world's settings gave an empty map a size.
  dir.Write("q.qze", "world\n\tmaxx = 9\n\tmaxz = 3\n#include \"m1.qzm\"\n");
  ASSERT_TRUE(b.LoadProject("q.qze")) << b.err;
  EXPECT_EQ(b.mapX, 2);
  EXPECT_EQ(b.mapY, 1);
  EXPECT_EQ(b.mapZ, 1);

  // A map that fails stops the load there.
  dir.Write("maps/m2.qzm", "\"a\" = ()\n(0,1,1) = {\"\na\n\"}\n");
  b.ClearCapture();
  EXPECT_FALSE(b.LoadProject("p.qze"));
  EXPECT_NE(b.err.find("Failed to load map file " + std::string(RealPath(dir.Sub("maps/m2.qzm").c_str())) + ".\n"),
            std::string::npos)
      << b.err;
}

// A new parse begins without the last build's tables: its instances and procs are gone.
TEST_F(Project, AParseDropsTheLastBuildsTables) {
  dir.Write("m1.qzm", "\"a\" = (/obj/lamp)\n(1,1,1) = {\"\naa\n\"}\n");
  dir.Write("p.qze", "obj/lamp\n\tproc/shine()\n\t\treturn 1\n#include \"m1.qzm\"\n");
  ASSERT_TRUE(b.LoadProject("p.qze")) << b.err;
  EXPECT_GT(CompiledMapPopCount(), 0u);
  EXPECT_GT(CompiledProcCount(), 0u);
  ASSERT_TRUE(b.ParseFile("p.qze", true)) << b.err;
  EXPECT_EQ(CompiledMapPopCount(), 0u);
  EXPECT_EQ(CompiledProcCount(), 0u);
  ASSERT_NE(CompilerWorld(), nullptr);
}

TEST_F(Project, IncludeFileListsInstalledLibraries) {
  StringEditor lib;
  ASSERT_TRUE(InstalledWorldPath("lib", "Tester.Lib", "", lib));
  std::string libDir = lib.Terminate();
  ASSERT_TRUE(MakeDirs(libDir.c_str()));
  TempDir unused;
  std::string a = libDir + "/a.qz", c = libDir + "/c.qz";
  FILE* f = fopen(a.c_str(), "w");
  fputs("\n", f);
  fclose(f);
  f = fopen(c.c_str(), "w");
  fputs("\n", f);
  fclose(f);
  ASSERT_TRUE(SetConfig("Tester.Lib", "type=lib&hubpath=Tester.Lib&version=5", kConfigMyHub,
                        kConfigUser, false));
  dir.Write("p.qze", "#include \"" + a + "\"\n#include \"" + c + "\"\n");
  ASSERT_TRUE(b.ParseFile("p.qze", true)) << b.err;
  int32_t version = 0;
  char* hub = b.FindLibraryHubPath(a.c_str(), &version);
  ASSERT_TRUE(hub);
  EXPECT_STREQ(hub, "Tester.Lib");
  EXPECT_EQ(version, 5);
  free(hub);
  EXPECT_EQ(b.FindLibraryHubPath(dir.Sub("p.qze").c_str(), nullptr), nullptr);
  ASSERT_TRUE(b.WriteIncludeFile());
  EXPECT_EQ(ReadFile(dir.Sub("include.txt")), "Tester.Lib version=5\n");

  // A project that uses no library removes the old file.
  dir.Write("q.qze", "\n");
  ASSERT_TRUE(b.ParseFile("q.qze", true));
  ASSERT_TRUE(b.WriteIncludeFile());
  EXPECT_FALSE(FileExists(dir.Sub("include.txt")));
}

TEST_F(Project, TheWorldsMapSizeFillsOnlyAnEmptyMap) {
  struct Case {
    const char* source;
    int16_t x, y, z;
  } cases[] = {
      {"world\n\tmaxx = 10\n", 10, 1, 1},
      {"world\n\tmaxy = 3\n\tmaxz = 2\n", 1, 3, 2},
      {"\n", 0, 0, 0},
  };
  for (const Case& c : cases) {
    dir.Write("w.qze", c.source);
    b.ResetMap(0, 0, 0);
    ASSERT_TRUE(b.LoadProject("w.qze")) << c.source << b.err;
    EXPECT_EQ(b.mapX, c.x) << c.source;
    EXPECT_EQ(b.mapY, c.y) << c.source;
    EXPECT_EQ(b.mapZ, c.z) << c.source;
  }
  // A map loaded before the compile keeps its size.
  dir.Write("w.qze", "world\n\tmaxx = 10\n");
  ASSERT_TRUE(b.ParseFile("w.qze", false));
  b.ResetMap(2, 2, 2);
  ASSERT_TRUE(b.Compile("w.qze"));
  EXPECT_EQ(b.mapX, 2);
}

TEST_F(Project, ADiscardedCacheIsRemovedBeforeTheNextCompile) {
  dir.Write("game.qze", "\n");
  std::string stale = dir.Write("game.rsc", "not a cache at all");
  b.DiscardResourceCache();
  EXPECT_TRUE(ResourceCacheDiscardPending());
  ASSERT_TRUE(b.LoadProject("game.qze")) << b.err;
  EXPECT_FALSE(ResourceCacheDiscardPending());
  EXPECT_NE(ReadFile(stale), "not a cache at all");
}

TEST_F(Project, ErrorCountsIncludeTheLexersAndThePreprocessors) {
  dir.Write("bad.qze", "#if\n#endif\n#bogus\n");
  EXPECT_FALSE(b.ParseFile("bad.qze", false));
  int32_t errors = 0, warnings = 0;
  b.GetDiagnosticCounts(&errors, &warnings);
  // One line per error, each counted once.
  int lines = 0;
  for (size_t at = b.err.find(":error: "); at != std::string::npos; at = b.err.find(":error: ", at + 1))
    lines++;
  EXPECT_EQ(errors, lines) << b.err;
  EXPECT_GE(errors, 2) << b.err;
}

}  // namespace
