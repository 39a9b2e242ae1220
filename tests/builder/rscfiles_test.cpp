// Resource files named in code: the search order on disk, the fallback to the world's cache with
// its limited notes, and the FILE_DIR list.
#include "libvorn/builder/rscfiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "libvorn/builder/ctables.h"
#include "libvorn/builder/project.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/worldrsc.h"
#include "libvorn/utils/paths.h"
#include "tests/testlib/intempdir.h"
#include "tests/testlib/test_builder.h"
#include "tests/testlib/testlib.h"

using namespace vorntest;

namespace {

// Runs each test in a temporary directory with a cache opened there as game.rsc. The FILE_DIR list
// and the project state outlive a single test, so they are cleared on both sides of it;
// directories left by one test would otherwise take part in the search of the next.
class ResourceFiles : public InTempDirTest {
protected:
  void SetUp() override {
    // A fatal failure inside the base set-up returns only from that function. The macro makes this
    // one return too, so game.rsc is not opened when there is no directory for it.
    ASSERT_NO_FATAL_FAILURE(InTempDirTest::SetUp());
    ClearResourceDirs();
    ResetProjectState();
    ASSERT_TRUE(OpenWorldCache("game.rsc"));
  }
  void TearDown() override {
    ClearResourceDirs();
    ResetProjectState();
    CreateWorldResources();
    InTempDirTest::TearDown();
  }
  void Dirs(std::initializer_list<const char*> list) {
    // Holds at most 16 names, without a check. The array and its strings are heap blocks that this
    // helper does not free after passing them on.
    char** dirs = static_cast<char**>(malloc(sizeof(char*) * 16));
    uint16_t n = 0;
    for (const char* d : list) dirs[n++] = StrDup(d);
    SetResourceDirs(dirs, n);
  }
  // The cache name of the resource a value names.
  std::string NameOf(Value v) {
    CacheEntry* e = CompilerWorld()->EntryAt(v.data);
    return e && e->name ? e->name : "";
  }
  // The data of the resource a value names.
  std::string DataOf(Value v) {
    CacheEntry* e = CompilerWorld()->EntryAt(v.data);
    if (!e) return "";
    // The buffer gets its full length first because the read fills it in place. A failed read
    // gives an empty string, which cannot match the non-empty contents the tests expect.
    std::string data(e->length, '\0');
    if (!CompilerWorld()->mainCache.ReadEntryData(e, data.data(), e->length, 0)) return "";
    return data;
  }

  TestBuilder builder;
};

TEST_F(ResourceFiles, SearchOrderOnDisk) {
  dir.Write("door.qzi", "cased");
  dir.Write("first/a.qzi", "first");
  dir.Write("second/a.qzi", "second");
  dir.Write("second/b.qzi", "only in second");
  dir.Write("src/c.qzi", "beside the source");
  Dirs({"first", "second"});
  bool isNew = false;
  // The lexer supplies the id that stands for the source file. main.qz itself is never written,
  // since the search needs only its directory, src.
  uint16_t srcFile = GlobalLexer->AddFileName((dir.path() + "/src/main.qz").c_str(), &isNew);

  struct Case {
    const char* name;
    uint16_t fileId;
    const char* data;
  } cases[] = {
      {"Door.qzi", 0xFFFF, "cased"},           // the case step comes before FILE_DIR
      {"a.qzi", 0xFFFF, "first"},              // the first FILE_DIR that holds it
      {"B.qzi", 0xFFFF, "only in second"},     // FILE_DIR entries are case-resolved too
      {"c.qzi", srcFile, "beside the source"}, // the source's directory comes last
  };
  for (const Case& c : cases) {
    // Starts as a non-null text, so the null check below proves that a successful lookup writes
    // the pointer and does not just leave it alone.
    const char* message = "unset";
    Value v = ResolveResourceFile(c.name, &message, c.fileId);
    EXPECT_EQ(v.type, kValResource) << c.name;
    EXPECT_EQ(message, nullptr) << c.name;
    EXPECT_EQ(DataOf(v), c.data) << c.name;
    // The resource keeps the name as it was asked for: Door.qzi stays Door.qzi although the file
    // read was door.qzi.
    EXPECT_EQ(NameOf(v), c.name);
  }
  // Found files join the resource-file list of the project, newest first.
  char** list = nullptr;
  uint32_t count = 0;
  builder.GetSourceFiles(&list, &count);
  std::vector<std::string> files;
  for (uint32_t i = 0; i < count; i++) {
    files.push_back(list[i]);
    // The caller owns both the strings and the array that held them, so each string is freed here
    // and the array after the loop.
    free(list[i]);
  }
  free(list);
  ASSERT_GE(files.size(), 4u);
  // Newest first puts the first case at the back. The list has the name found on disk, door.qzi,
  // unlike the cache entry, which has Door.qzi.
  EXPECT_EQ(files.back(), "door.qzi");

  // The same name again is the same resource index.
  EXPECT_EQ(ResolveResourceFile("a.qzi", nullptr, 0xFFFF).data,
            ResolveResourceFile("a.qzi", nullptr, 0xFFFF).data);
}

TEST_F(ResourceFiles, AbsoluteNamesSkipTheDirectoriesAndMissingFilesFail) {
  // x.qzi does exist in a listed directory, so the first lookup would succeed if the search tried
  // the last part of an absolute name there.
  dir.Write("first/x.qzi", "x");
  Dirs({"first"});
  const char* message = nullptr;
  Value v = ResolveResourceFile("/nonexistent-dir/x.qzi", &message, 0xFFFF);
  EXPECT_TRUE(IsNullValue(v));
  EXPECT_STREQ(message, "cannot find file");
  v = ResolveResourceFile("nothere.qzi", &message, 0xFFFF);
  EXPECT_TRUE(IsNullValue(v));
  EXPECT_STREQ(message, "cannot find file");
  std::string absolute = dir.Sub("first/x.qzi");
  v = ResolveResourceFile(absolute.c_str(), &message, 0xFFFF);
  EXPECT_EQ(v.type, kValResource);
  // message still held the error of the lookup before, so null here shows that success clears it.
  EXPECT_EQ(message, nullptr);
}

TEST_F(ResourceFiles, DeletedFilesComeFromTheCacheWithFiveNotes) {
  for (int i = 0; i < 7; i++) dir.Write("f" + std::to_string(i) + ".qzi", "data" + std::to_string(i));
  // The first pass, with the files on disk, is what puts their data into the cache. Without it the
  // second pass would have nothing to fall back on.
  for (int i = 0; i < 7; i++)
    ASSERT_EQ(ResolveResourceFile(("f" + std::to_string(i) + ".qzi").c_str(), nullptr, 0xFFFF).type,
              kValResource);
  for (int i = 0; i < 7; i++) unlink(dir.Sub("f" + std::to_string(i) + ".qzi").c_str());
  // A rebuild starts a new count of notes.
  ClearResourceDirs();
  for (int i = 0; i < 7; i++) {
    const char* message = nullptr;
    Value v = ResolveResourceFile(("f" + std::to_string(i) + ".qzi").c_str(), &message, 0xFFFF);
    EXPECT_EQ(v.type, kValResource) << i;
    EXPECT_EQ(DataOf(v), "data" + std::to_string(i));
    // The limit silences the note, not the lookup: files 0 to 4 come with a message, 5 and 6
    // without one, and all seven still give their data.
    if (i < 5)
      EXPECT_STREQ(message, "file found only in .rsc") << i;
    else
      EXPECT_EQ(message, nullptr) << i;
  }
}

TEST_F(ResourceFiles, FileDirsComeTrimmedWithForwardSlashesAndFreeClean) {
  GlobalLexer->PushTextPlain("#define FILE_DIR icons\\big \n#define FILE_DIR sounds\n");
  // The defines take effect as the lexer reads them, so the text is scanned to its end before the
  // directories are collected.
  while (GlobalLexer->ScanToken().kind != kEof) {
  }
  char** dirs = nullptr;
  uint16_t n = CollectFileDirs(&dirs);
  // Other FILE_DIR entries may be present, so the test asks for at least two and looks for its own
  // by substring.
  ASSERT_GE(n, 2u);
  bool sawIcons = false, sawSounds = false;
  for (uint16_t i = 0; i < n; i++) {
    if (std::string(dirs[i]).find("icons/big") != std::string::npos) sawIcons = true;
    if (std::string(dirs[i]).find("sounds") != std::string::npos) sawSounds = true;
    EXPECT_EQ(std::string(dirs[i]).find('\\'), std::string::npos);
    EXPECT_NE(dirs[i][0], ' ');
    EXPECT_NE(dirs[i][strlen(dirs[i]) - 1], ' ');
  }
  EXPECT_TRUE(sawIcons);
  EXPECT_TRUE(sawSounds);
  FreeTextArray(&dirs, &n);
  EXPECT_EQ(dirs, nullptr);
  EXPECT_EQ(n, 0u);
}

}  // namespace
