// The compiled world file, decoded back with the record readers: header lines and the scramble
// base, flags, map runs, table counts with default records in free slots, texts without
// references, the instance list with its skip pairs, the resource list, the key-file check, the
// limits on the map and the instances, and the replacement of the old file only by a whole one.
#include "libvorn/builder/worldfile.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "libvorn/builder/compilediag.h"
#include "libvorn/builder/compilestate.h"
#include "libvorn/builder/ctables.h"
#include "libvorn/builder/project.h"
#include "libvorn/builder/rscfiles.h"
#include "libvorn/builder/symfile.h"
#include "libvorn/builder/worldflags.h"
#include "libvorn/utils/filereplace.h"
#include "libvorn/utils/version.h"
#include "libvorn/utils/worldrsc.h"
#include "libvorn/utils/paths.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/qzbdump.h"
#include "tests/testlib/intempdir.h"
#include "tests/testlib/test_builder.h"
#include "tests/testlib/testlib.h"

using namespace vorntest;

namespace {

// Names come back in the order readdir gives them, unsorted, so callers test them one at a time.
// Names that begin with a dot are left out, which also drops the entries for the directory itself
// and its parent. A directory that can't be opened gives an empty list.
std::vector<std::string> DirEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// The builder's tables are global, so the fixture empties them both before and after a test. Write
// hands a bare file name to the writer but reads it back through dir.Sub, so the working directory
// must be the temporary one.
class WorldFile : public InTempDirTest {
protected:
  void SetUp() override {
    // A fatal failure inside a called function returns only from that function; the macro makes
    // this SetUp stop too, before it opens a cache file in the wrong directory.
    ASSERT_NO_FATAL_FAILURE(InTempDirTest::SetUp());
    ClearWorldTables();
    CreateWorldResources();
    // This leaves game.rsc in the temporary directory, which is why the checks for leftover files
    // accept that name beside w.qzb.
    ASSERT_TRUE(OpenWorldCache("game.rsc"));
    ResetCompileWorldState();
    ResetProjectState();
    ClearSymbolLists();
    // The built-in texts go in after the clears and before a test interns its own, so they keep
    // fixed indexes; one test relies on index 43 being "icon".
    SeedBuiltinStrings();
  }
  void TearDown() override {
    ClearWorldTables();
    CreateWorldResources();
    ResetCompileWorldState();
    ResetProjectState();
    InTempDirTest::TearDown();
  }
  // A type of the kind with its own path text, and its plain population.
  uint16_t Type(uint8_t code, const char* path, uint16_t* typeId = nullptr) {
    ObjectTypeRecord r;
    InitObjectTypeRecord(&r);
    // The path text makes this record differ from the default one and from types with other paths,
    // so tests can tell them apart by id.
    r.path = InternPlainText(path);
    uint16_t id = InternObjectType(&r);
    if (typeId) *typeId = id;
    // Cells refer to a map pop, not to the type itself. The returned id is what goes into a cell's
    // turf, area or contents, while typeId receives the id that the pop's value carries.
    MapPop p;
    InitMapPop(&p);
    p.value = MakeValue(id, code);
    return InternMapPop(&p);
  }
  // The checks are EXPECTs because an ASSERT can't be used in a function that returns a value.
  // After a failed decode the caller therefore still gets a record, perhaps partly filled. Compile
  // errors are not checked here; they stay in b.err for the test.
  DecodedWorld Write(const char* name = "w.qzb") {
    WriteWorldFile(name, nullptr);
    DecodedWorld w;
    std::string error;
    EXPECT_TRUE(DecodeWorldFile(dir.Sub(name), &w, &error)) << error;
    EXPECT_TRUE(w.atEnd);
    return w;
  }

  QorvaHome home;
  // The writer is never given this object, yet its messages arrive here and the map is read from
  // here. As a fixture member it exists before SetUp and until after TearDown, so it covers every
  // table call.
  TestBuilder b;
};

TEST_F(WorldFile, HeaderFlagsAndAnAllSameMap) {
  uint16_t turf = Type(kValTurfType, "/turf");
  uint16_t area = Type(kValAreaType, "/area");
  b.ResetMap(20, 30, 1);
  for (auto& c : b.cells) {
    c.turf = turf;
    c.area = area;
  }
  DecodedWorld w = Write();
  EXPECT_EQ(w.scrambleBase, 0);
  EXPECT_EQ(w.versionLine, "world bin v493");
  EXPECT_EQ(w.compatibilityLine, "min compatibility v468 468");
  EXPECT_EQ(w.flags, 0x340u);
  EXPECT_EQ(w.maxx, 20);
  EXPECT_EQ(w.maxy, 30);
  // Equal neighbouring cells share a run, and a run counts at most 255 cells: 20 x 30 = 600 = 255
  // + 255 + 90.
  ASSERT_EQ(w.runs.size(), 3u);
  EXPECT_EQ(w.runs[0].count, 255);
  EXPECT_EQ(w.runs[1].count, 255);
  EXPECT_EQ(w.runs[2].count, 90);
  EXPECT_EQ(w.runs[2].turf, turf);
  EXPECT_EQ(w.runs[2].area, area);
  EXPECT_EQ(w.runs[2].extra, 0xFFFF);
  EXPECT_EQ(w.record.minServerVersion, 468u);
  EXPECT_TRUE(b.err.empty()) << b.err;

  // Debug adds one bit and leaves the others as they were. The setting stays on for the later
  // writes in this test, which look only at the compatibility line.
  SetProjectDebug(true);
  EXPECT_EQ(Write().flags, 0x340u | 0x20000u);
  // A raise below the start changes nothing; override-era raises show in both numbers.
  RaiseCompatibility(455, true);
  EXPECT_EQ(Write().compatibilityLine, "min compatibility v468 468");
  RaiseCompatibility(482, true);
  EXPECT_EQ(Write().compatibilityLine, "min compatibility v482 482");
}

TEST_F(WorldFile, TablesTextsAndResources) {
  // Object types at 0-9 with 3 and 5 left free.
  for (uint16_t id = 0; id < 10; id++) {
    // SetObjectType stores at a given id, so skipping two ids leaves real holes. The highest id,
    // 9, still makes the table 10 entries long, and the holes must be written so that later ids
    // keep their places.
    if (id == 3 || id == 5) continue;
    ObjectTypeRecord r;
    InitObjectTypeRecord(&r);
    r.dir = static_cast<uint8_t>(id + 10);
    ASSERT_TRUE(SetObjectType(&r, id));
  }
  uint16_t gone = InternPlainText("no longer used");
  // A use count of 0 marks the text as unreferenced. Its slot is still written, as an empty text,
  // so the indexes of the texts after it don't shift.
  GetCompiledString(gone)->count = 0;
  dir.Write("door.qzi", "icon bytes");
  ASSERT_EQ(ResolveResourceFile("door.qzi", nullptr, 0xFFFF).type, kValResource);

  DecodedWorld w = Write();
  ASSERT_EQ(w.objectTypes.size(), 10u);
  ObjectTypeRecord defaults;
  InitObjectTypeRecord(&defaults);
  for (uint16_t id : {3, 5}) EXPECT_TRUE(ObjectTypeRecordsEqual(&w.objectTypes[id], &defaults)) << id;
  EXPECT_EQ(w.objectTypes[9].dir, 19);
  ASSERT_GT(w.strings.size(), gone);
  EXPECT_EQ(w.strings[gone], "");
  EXPECT_EQ(w.strings[43], "icon");
  // The memory figure counts one terminating byte per text, so a freed slot still adds 1 and
  // "icon" adds 5.
  uint32_t mem = 0;
  for (const std::string& s : w.strings) mem += static_cast<uint32_t>(s.size()) + 1;
  EXPECT_EQ(w.protoMem, mem);
  EXPECT_EQ(w.stringCrc, w.computedCrc);
  ASSERT_EQ(w.resources.size(), 1u);
  EXPECT_EQ(w.resources[0].type, 3);
}

TEST_F(WorldFile, InstancesSkipLongGaps) {
  uint16_t objType = 0;
  uint16_t obj = Type(kValObjType, "/obj/chair", &objType);
  // With rows of 1000 cells, row 70 starts at cell 70 x 1000 = 70000, further than one 16-bit
  // delta can reach.
  b.ResetMap(1000, 100, 1);
  b.At(0, 0, 0)->contents = {obj};
  b.At(0, 70, 0)->contents = {obj, obj};  // 70000 cells on
  DecodedWorld w = Write();
  ASSERT_EQ(w.instances.size(), 4u);
  EXPECT_EQ(w.instances[0].delta, 0);
  EXPECT_EQ(w.instances[0].mapPop, obj);
  // An instance stores its distance in cells from the one before. A gap of 70000 becomes a skip
  // pair of 65535 with map pop 0xFFFF, then the real instance with the remaining 4465. The second
  // chair in the same cell has delta 0.
  EXPECT_EQ(w.instances[1].delta, 0xFFFF);
  EXPECT_EQ(w.instances[1].mapPop, 0xFFFF);
  EXPECT_EQ(w.instances[2].delta, 4465);
  EXPECT_EQ(w.instances[2].mapPop, obj);
  EXPECT_EQ(w.instances[3].delta, 0);
  ASSERT_GT(w.mapPops.size(), obj);
  EXPECT_EQ(w.mapPops[obj].value.type, kValObjType);
  EXPECT_EQ(w.mapPops[obj].value.data, objType);
}

TEST_F(WorldFile, ExecutorLineKeepsTheFirstBlankAndMakesTheFileExecutable) {
  // Of the two blanks after "/p" the first is kept; the other one and both blanks before "-b" are
  // dropped, giving "/p -a-b".
  CompileWorld.executor = InternPlainText("/p  -a  -b");
  DecodedWorld w = Write();
  EXPECT_EQ(w.executor, "/p -a-b");
  // Scrambling is counted from the end of the executor line: 2 characters of "#!", 7 of text and
  // the line break make 10. Without such a line the base is 0.
  EXPECT_EQ(w.scrambleBase, static_cast<long>(strlen("#!/p -a-b\n")));
  EXPECT_EQ(w.versionLine, "world bin v493");
  struct stat st;
  ASSERT_EQ(stat(dir.Sub("w.qzb").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);

  // A line break would add header lines: no executor line is written.
  CompileWorld.executor = InternPlainText("/p\nworld bin v1");
  // A new file name is used so that the execute bit of the first file can't be mistaken for one
  // set by this write.
  w = Write("x.qzb");
  EXPECT_EQ(w.executor, "");
  EXPECT_NE(b.err.find("bad text"), std::string::npos);
  ASSERT_EQ(stat(dir.Sub("x.qzb").c_str(), &st), 0);
  EXPECT_FALSE(st.st_mode & S_IXUSR);
}

TEST_F(WorldFile, TheTiledMapAdviceIsGivenOnce) {
  SetProjectCompileOptions(kRecommendTiledMaps);
  Write();
  EXPECT_EQ(b.err, std::string("warning: world/map_format = TILED_ICON_MAP is recommended for projects "
                               "created before QORVA version 455. (See ") +
                       kReleaseNotes455Url + ")\n");
  EXPECT_FALSE(b.errFlag);
  // The capture is emptied so that the second comparison sees the second write alone. The project
  // state is not reset in between, so the advice has to be remembered from one write to the next.
  b.ClearCapture();
  Write();
  EXPECT_EQ(b.err, "");
}

TEST_F(WorldFile, TheKeyIsCheckedButNeverStored) {
  CompilerWorld()->keyName = InternPlainText("Tester");
  CompilerWorld()->password = InternPlainText("pw");
  // No key.txt exists yet, so the lookup by key name fails and the build is marked as failed.
  Write();
  EXPECT_NE(b.err.find("unable to find 'Tester' in key file."), std::string::npos) << b.err;
  EXPECT_TRUE(b.errFlag);

  b.ClearCapture();
  dir.Write("key.txt", "BEGIN KEY Tester\nSECRET-KEY-TEXT\nEND KEY\n");
  DecodedWorld w = Write();
  EXPECT_EQ(b.err, "");
  // The key's text must be in no string of the file, and the record's key field must read 0xFFFF,
  // the index that stands for no text.
  for (const std::string& s : w.strings) EXPECT_EQ(s.find("SECRET-KEY-TEXT"), std::string::npos);
  EXPECT_EQ(w.record.keyText, 0xFFFFu);
}

// A map whose size the host reports far beyond what a cell count can hold.
class HugeMapBuilder : public TestBuilder {
public:
  // 32767 is the largest int16_t, and 32767 x 32767 x 3 = 3221028867 is above 2147483647, the
  // largest signed 32-bit number. Only the size is overridden and no cells are prepared for it, so
  // the writer has to refuse before it reads cells.
  void GetMapSize(int16_t* x, int16_t* y, int16_t* z) override {
    *x = 32767;
    *y = 32767;
    *z = 3;
  }
};

// This test brings its own builder in place of the fixture's, so it sets up and clears the tables
// itself and passes a full path. The file is still written and must decode, with size 0 and no
// runs.
TEST(WorldFileLimits, AMapTooLargeIsWrittenEmpty) {
  TempDir dir;
  HugeMapBuilder huge;
  ClearWorldTables();
  CreateWorldResources();
  ResetCompileWorldState();
  SeedBuiltinStrings();
  std::string path = dir.Sub("w.qzb");
  WriteWorldFile(path.c_str(), nullptr);
  EXPECT_NE(huge.err.find("map too large (32767 x 32767 x 3)"), std::string::npos) << huge.err;
  EXPECT_TRUE(huge.errFlag);
  DecodedWorld w;
  std::string error;
  ASSERT_TRUE(DecodeWorldFile(path, &w, &error)) << error;
  EXPECT_EQ(w.maxx, 0);
  EXPECT_EQ(w.maxz, 0);
  EXPECT_TRUE(w.runs.empty());
  ClearWorldTables();
}

TEST_F(WorldFile, MoreThan65535InstancesFailTheBuild) {
  uint16_t obj = Type(kValObjType, "/obj/coin");
  b.ResetMap(300, 300, 1);
  // One coin in each of 300 x 300 = 90000 cells passes the limit of 65535. The error marks the
  // build as failed, but the file must still decode, which Write checks.
  for (auto& c : b.cells) c.contents = {obj};
  Write();
  EXPECT_NE(b.err.find("maximum number of map instances exceeded (65535)"), std::string::npos);
  EXPECT_TRUE(b.errFlag);
}

TEST_F(WorldFile, AFailedWriteKeepsTheOldFile) {
  std::string old = dir.Write("w.qzb", "the old world");
  b.ResetMap(10, 10, 1);
  // The limit holds for a child process only. What the child changes in b is not seen by the
  // parent, so the messages are checked inside the child and the outcome comes back as its exit
  // code.
  int rc = InChildWithFileLimit(600, [&] {
    WriteWorldFile("w.qzb", nullptr);
    EXPECT_NE(b.err.find("cannot write file w.qzb"), std::string::npos) << b.err;
    EXPECT_TRUE(b.errFlag);
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ReadFile(old), "the old world");
  std::vector<std::string> names = DirEntries(dir.path());
  for (const std::string& n : names) EXPECT_TRUE(n == "w.qzb" || n == "game.rsc") << n;
}

// A failed write, sync or rename of the compiled world keeps the old one whole, with nothing
// left beside it.
TEST_F(WorldFile, AFailureAtAnyStepOfTheReplacementKeepsTheOldFile) {
  std::string old = dir.Write("w.qzb", "the old world");
  b.ResetMap(10, 10, 1);
  for (ReplaceStep step : {ReplaceStep::kWrite, ReplaceStep::kSync, ReplaceStep::kRename}) {
    b.ClearCapture();
    // The failure is armed for one step and disarmed straight after the write, so it can't leak
    // into the next round or a later test.
    FailReplaceStep(step, 1);
    WriteWorldFile("w.qzb", nullptr);
    FailReplaceStep(step, 0);
    EXPECT_NE(b.err.find("cannot write file w.qzb"), std::string::npos) << b.err;
    EXPECT_EQ(ReadFile(old), "the old world");
    for (const std::string& n : DirEntries(dir.path())) EXPECT_TRUE(n == "w.qzb" || n == "game.rsc") << n;
  }
}

}  // namespace
