/*
 * Checks the per-cell map records of a small test world: a cell holds a 16-bit index into a shared
 * record table, and the appearance, area and dir setters move a cell to another record, so cells
 * sharing its old one keep theirs. The first fixture puts one record under every cell and logs
 * turf refreshes, so a test can compare the index a cell ends on with the refreshes it caused. The
 * second fixture reloads the world's names as compiled strings, and its test turns texts into type
 * and proc values under several world file versions.
 */
#include "libvorn/server/world/mapcells.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvorn/builder/compilestate.h"
#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/typepaths.h"
#include "libvorn/server/world/typequeries.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/limitreport.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/recording_debugio.h"

using namespace vorntest;

namespace {

// Cells passed to the refresh hook, in call order. It stands outside the fixture because the
// hook's lambda captures nothing and so cannot reach members.
std::vector<uint32_t> refreshed;

class MapCellsTest : public ::testing::Test {
protected:
  MapCellsTest() {
    refreshed.clear();
    TurfRefreshHook = [](uint32_t cell) { refreshed.push_back(cell); };
    Appearance a;
    a.name = w.Text("grass");
    grass = InternAppearance(&a);
    area = w.NewArea();
    MapCellRecord key;
    key.turfType = kTypeTurf;
    key.appearance = grass;
    key.area = area;
    // Marks the record as loaded; the records that SetTurfAppearance makes have 0 here.
    key.mapLoad = 1;
    base = FindOrAddCellRecord(key);
    World().cellIndex.assign(World().cells, base);
  }
  // The hook is global and would otherwise stay installed after the test.
  ~MapCellsTest() override { TurfRefreshHook = nullptr; }
  uint32_t Appear(const char* name) {
    Appearance a;
    a.name = w.Text(name);
    return InternAppearance(&a);
  }

  // 32 cells numbered x + 4 * (y + 4 * z), so cell 16 is the first one on z 1.
  MiniWorld w{4, 4, 2};
  uint32_t grass = 0, area = 0;
  uint16_t base = 0;
};

TEST_F(MapCellsTest, CellsWithEqualFieldsShareARecord) {
  // All 32 cells use the record, yet the count is 1: references are counted per record, not per
  // cell.
  EXPECT_EQ(1, GetAppearanceById(grass)->refs);   // the record's reference
  uint32_t rock = Appear("rock");
  SetTurfAppearance(rock, 3);
  SetTurfAppearance(rock, 5);
  uint16_t r3 = World().cellIndex[3];
  EXPECT_NE(base, r3);
  EXPECT_EQ(r3, World().cellIndex[5]);
  EXPECT_EQ(base, World().cellIndex[4]);
  EXPECT_EQ(grass, GetMapCell(4)->appearance);
  EXPECT_EQ(0, GetMapCell(3)->mapLoad);
  EXPECT_EQ(2u, World().cellRecords.size());
  // Cell 3 now has a record with mapLoad 0 and the loaded one has 1, so that difference must not
  // keep the search from finding it.
  SetTurfAppearance(grass, 3);   // back to the loaded record's fields: the loaded record
  EXPECT_EQ(base, World().cellIndex[3]);
  EXPECT_EQ((std::vector<uint32_t>{3, 5, 3}), refreshed);
}

TEST_F(MapCellsTest, AreaChangesClearTheCachedTurfsAndTheSameAreaDoesNothing) {
  uint32_t other = w.NewArea();
  // Fakes a filled turf cache, so that both the untouched and the cleared state can be seen below.
  GetArea(area)->flags = 1;
  GetArea(area)->firstTurf = MakeTurfValue(0);
  SetTurfArea(MakeTurfValue(2), area);
  EXPECT_TRUE(refreshed.empty());
  EXPECT_EQ(1, GetArea(area)->flags);
  SetTurfArea(MakeTurfValue(2), other);
  EXPECT_EQ(other, GetMapCell(2)->area);
  EXPECT_EQ(0, GetArea(area)->flags & 1);
  EXPECT_TRUE(IsNullValue(GetArea(area)->firstTurf));
  EXPECT_EQ((std::vector<uint32_t>{2}), refreshed);
  SetTurfArea(MakeTurfValue(999), other);   // outside the map: nothing
  EXPECT_EQ(1u, refreshed.size());
}

TEST_F(MapCellsTest, BadTurfsRaiseAndDirsGoThroughTheAppearance) {
  // The cell count is one past the last valid index. The next line gives cell 1 the index that
  // means no record, so each of the two calls raises one error.
  SetTurfAppearance(grass, World().cells);
  World().cellIndex[1] = 0xFFFF;
  SetTurfDir(1, 4);
  ASSERT_EQ(2u, w.procs.runtimeErrors.size());
  EXPECT_EQ("bad turf", w.procs.runtimeErrors[0]);
  // The dir is part of the appearance, so cell 6 switches to an appearance with dir 4 and its
  // neighbours keep theirs.
  SetTurfDir(6, 4);
  EXPECT_EQ(4, GetAppearanceById(GetMapCell(6)->appearance)->dir);
  size_t before = refreshed.size();
  SetTurfDir(6, 4);   // the same appearance: no switch
  EXPECT_EQ(before, refreshed.size());
}

TEST_F(MapCellsTest, AFullTableKeepsTheCellsRecordAndReportsOnce) {
  RecordingDebugIO io;
  // The limit is reported once until reset; a report from an earlier test would silence the one
  // expected here.
  ResetReportedLimits();
  // Slots 0 to 65534. Null slots count as free, so the loop below fills them; otherwise the new
  // record would find room.
  World().cellRecords.resize(0xFFFF, nullptr);
  for (auto& r : World().cellRecords)
    if (!r) r = new MapCellRecord;   // every slot used
  SetTurfAppearance(Appear("a"), 2);
  SetTurfAppearance(Appear("b"), 2);
  EXPECT_EQ(base, World().cellIndex[2]);
  EXPECT_EQ("BUG: Maximum number of map cells exceeded (65535)!\n", io.Joined());
}

TEST_F(MapCellsTest, FreedSlotsAreReusedAndUnderlaysCounted) {
  uint32_t under = Appear("flower");
  uint32_t array = InternIdWords(&under, 1);
  // A copy, so it stays usable after the record in slot 0 is deleted below.
  MapCellRecord key = *GetMapCell(0);
  key.idArray = array;
  uint16_t index = FindOrAddCellRecord(key);
  EXPECT_EQ(1, GetIdArray(array)->references);
  EXPECT_EQ(1, GetAppearanceById(under)->refs);
  MapCellRecord* r = World().cellRecords[0];
  // Frees slot 0 by hand: empty the slot, delete the record, then tell the allocator. The cells
  // still hold index 0, so they have no record until the slot is filled again.
  World().cellRecords[0] = nullptr;
  delete r;
  NoteFreedCellRecord();
  key.idArray = 0xFFFF;
  key.appearance = Appear("sand");
  EXPECT_EQ(0, AllocateCellRecord(key));
  EXPECT_NE(index, 0);
}

TEST_F(MapCellsTest, RemapKeepsCoordinatesInsideTheNewGrid) {
  struct Case {
    // In the old 4-wide grid cell 9 is (1, 2, 0); with width 2 it becomes 1 + 2 * 2 = 5. The last
    // case is an obj, whose data is no cell number and must stay 3.
    Value in, out;
  } cases[] = {{MakeTurfValue(1 + 4 * 2), MakeTurfValue(1 + 2 * 2)},   // (1, 2, 0) in a 2 x 3 x 1 grid
               {MakeTurfValue(3), kNullValue},                           // x 3 is beyond the edge
               {MakeTurfValue(16), kNullValue},                          // z 1 is beyond the edge
               {MakeTurfValue(999), kNullValue},                         // outside the old map too
               {MakeValue(3, kValObj), MakeValue(3, kValObj)}};
  SetMapResizeTarget(2, 3, 1);
  for (const Case& c : cases) {
    Value v = c.in;
    RemapTurfValue(&v);
    EXPECT_TRUE(ValuesEqual(c.out, v)) << c.in.data;
  }
}

// A world whose type paths and the extra texts are texts of the compiled world, as a loaded world's
// are (the test world interns them at run time).
class TypePathTest : public ::testing::Test {
protected:
  ~TypePathTest() override { SetWorldFileVersion(kCompiledWorldVersion); }
  // Rebuilds the string table with the predefined names first, each at its own index, then the
  // type paths and the extra texts. Paths are copied out beforehand because ids change with the
  // reload, and are looked up again at the end.
  void CompileTexts(const std::vector<std::string>& extra) {
    std::vector<std::string> typePaths;
    for (auto& t : World().objectTypes) typePaths.push_back(GetStringText(t.path));
    for (uint32_t i = 0; i < kPredefinedNameCount; ++i) texts.push_back(kPredefinedNames[i]);
    for (const auto& t : typePaths) texts.push_back(t);
    for (const auto& t : extra) texts.push_back(t);
    // Taken only once texts is complete, since a growing vector may move its strings and leave the
    // pointers dangling.
    for (auto& t : texts) pointers.push_back(t.data());
    LoadCompiledStrings(pointers.data(), (uint32_t)pointers.size());
    for (size_t i = 0; i < World().objectTypes.size(); ++i) World().objectTypes[i].path = (uint16_t)FindString(typePaths[i].c_str());
  }
  uint32_t Id(const char* text) { return FindString(text); }

  MiniWorld w;
  std::vector<std::string> texts;
  std::vector<char*> pointers;
};

TEST_F(TypePathTest, PathsByVersionKindAndCache) {
  for (auto& t : World().objectTypes) t.kind = 0;
  uint16_t sword = w.AddType("/obj/sword", kTypeObj);
  uint16_t objects = w.AddType("/objects/x", kTypeDatum);
  uint16_t player = w.AddType("/mob/player", kTypeMob);
  MobTypeRecord mt;
  InitMobTypeRecord(&mt);
  // This becomes entry 0 of the mob types, which is why the path yields 0 and not the object
  // type's index.
  mt.objectType = player;
  World().mobTypes.push_back(mt);
  CompileTexts({"/mob/proc/Hit", "/obj/nothing", "obj/sword"});
  auto* hit = new ProcRecord;
  InitProcRecord(hit);
  hit->path = Id("/mob/proc/Hit");
  World().procs.push_back(hit);
  uint32_t missing = Id("/obj/nothing"), relative = Id("obj/sword");
  struct Case {
    uint32_t version;
    uint32_t text;
    Value want;
  } cases[] = {{300, Id("/obj/sword"), MakeValue(sword, kValObjType)},
               {300, Id("/objects/x"), MakeValue(objects, kValDatumType)},
               {300, Id("/mob/player"), MakeValue(0, kValMobType)},
               {300, Id("/mob/proc/Hit"), MakeValue(0, kValProc)},
               {307, kPredefClientPath, MakeValue(kTypeClient, kValDatumType)},
               {308, kPredefClientPath, MakeValue(kTypeClient, kValClientType)},
               {300, missing, kNullValue},
               {300, relative, kNullValue}};
  for (const Case& c : cases) {
    // The cache and the kinds are cleared before each case, so no answer can come from the version
    // tried before.
    FreeTypePathCache();
    SetWorldFileVersion(c.version);
    for (auto& t : World().objectTypes) t.kind = 0;
    Value got = TextToPath(c.text);
    EXPECT_TRUE(ValuesEqual(c.want, got)) << c.text << " -> " << (int)got.type << "/" << got.data;
  }
  FreeTypePathCache();
  SetWorldFileVersion(200);
  for (auto& t : World().objectTypes) t.kind = 0;
  EXPECT_TRUE(ValuesEqual(MakeValue(sword, kValObjType), TextToPath(Id("/obj/sword"))));
  EXPECT_TRUE(ValuesEqual(MakeValue(objects, kValDatumType), TextToPath(Id("/objects/x"))));
  EXPECT_TRUE(IsNullValue(TextToPath(relative)));
  EXPECT_EQ(2u, TypePathCacheSize());   // the relative text is not cached
  EXPECT_TRUE(IsNullValue(TextToPath(missing)));
  EXPECT_EQ(3u, TypePathCacheSize());   // a miss is
  // Sword now bears the missing path, so a fresh search could find it; null proves the stored miss
  // was used.
  World().objectTypes[sword].path = (uint16_t)missing;
  EXPECT_TRUE(IsNullValue(TextToPath(missing)));   // answered from the cache
  // Interned after the compiled texts were loaded: such a text gives null and adds no cache entry.
  uint32_t runtime = w.Text("/obj/runtime");
  EXPECT_TRUE(IsNullValue(TextToPath(runtime)));
  EXPECT_EQ(3u, TypePathCacheSize());
  FreeTypePathCache();
  EXPECT_EQ(0u, TypePathCacheSize());
}

}  // namespace
