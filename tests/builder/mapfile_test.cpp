// Map files: the writer's text byte for byte (dictionary, symbols by size, blocks, empty ranges),
// the reader's placement, default entries and sorting of items, its errors, hostile coordinates
// and sizes, a written map read back, and saves that replace the old file only when whole.
#include "libvorn/builder/mapfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "libvorn/builder/compilediag.h"
#include "libvorn/builder/ctables.h"
#include "libvorn/builder/nodeflags.h"
#include "libvorn/builder/objtree.h"
#include "libvorn/builder/words.h"
#include "libvorn/utils/worldrsc.h"
#include "libvorn/utils/paths.h"
#include "tests/builder/worldcache_testhelp.h"
#include "tests/testlib/intempdir.h"
#include "tests/testlib/test_builder.h"
#include "tests/testlib/testlib.h"

using namespace vorntest;

namespace {

// Each test starts with four type populations and with the map b and directory dir, which come
// from the base fixture. The four ids are what cells store, so a test can compare a cell with
// floor or chair directly.
class MapFile : public WorldCacheTest {
protected:
  void SetUp() override {
    // A failed ASSERT in the base SetUp leaves just that function. This wrapper stops here as
    // well, so the Type calls below don't run on a half-prepared builder.
    ASSERT_NO_FATAL_FAILURE(WorldCacheTest::SetUp());
    floor = Type(qzw::kTurf, "floor", kNodeTurfType, kValTurfType);
    grass = Type(qzw::kTurf, "grass", kNodeTurfType, kValTurfType);
    house = Type(qzw::kArea, "house", kNodeAreaType, kValAreaType);
    chair = Type(qzw::kObj, "chair", kNodeObjType, kValObjType);
  }
  // A resolved type node /base/name with its record and plain population.
  uint16_t Type(uint16_t base, const char* name, uint8_t kind, uint8_t code) {
    // EnsureChild finds the node or makes it, so floor and grass share one /turf node.
    ObjTreeNode* node = EnsureChild(EnsureChild(&ObjTreeRoot, base), GlobalLexer->AddWord(name));
    ObjectTypeRecord r;
    InitObjectTypeRecord(&r);
    std::string path = std::string("/") + GlobalLexer->GetWord(base) + "/" + name;
    r.path = InternPlainText(path.c_str());
    uint16_t id = InternObjectType(&r);
    // The node must carry its object type id, because the reader gets from a path in the text to a
    // population through the resolved node.
    SetResolved(node, kind, id);
    MapPop p;
    InitMapPop(&p);
    p.value = MakeValue(id, code);
    // The result is the id of the population, not of the object type made above. Cells hold
    // population ids, so mixing the two up would still compile but compare wrongly.
    return InternMapPop(&p);
  }
  std::string Saved() {
    // This has to be an EXPECT: ASSERT macros return without a value and don't compile in a
    // function that returns a string.
    EXPECT_TRUE(SaveMapFile("m.qzm"));
    return ReadFile(dir.Sub("m.qzm"));
  }
  // The file is placed at x and y offset 0, and oz is the number of levels it is raised by.
  bool Load(const std::string& text, int oz = 0) {
    dir.Write("in.qzm", text);
    return LoadMapFileAt("in.qzm", 0, 0, oz);
  }

  uint16_t floor = 0, grass = 0, house = 0, chair = 0;
};

TEST(MapSymbols, Base52ByLength) {
  // The symbol is n in base 52 with a to z as digits 0 to 25 and A to Z as 26 to 51, padded with
  // a. For example 2500 is 48 * 52 + 4, so three letters give a, W (48) and e (4).
  struct Case {
    uint32_t n;
    uint16_t length;
    const char* symbol;
  } cases[] = {{0, 1, "a"},   {25, 1, "z"},    {26, 1, "A"},    {51, 1, "Z"},
               {0, 2, "aa"},  {50, 2, "aY"},   {52, 2, "ba"},   {2703, 2, "ZZ"},
               {0, 3, "aaa"}, {2500, 3, "aWe"}};
  for (const Case& c : cases) {
    // Three letters and the closing zero fill this buffer, which is why length 4 has to be refused
    // below.
    char out[4];
    ASSERT_TRUE(MapSymbolOf(c.n, c.length, out)) << c.n;
    EXPECT_STREQ(out, c.symbol) << c.n;
  }
  char out[4];
  // One letter covers 0 to 51, so 52 doesn't fit and must fail rather than wrap round to a.
  EXPECT_FALSE(MapSymbolOf(52, 1, out));
  EXPECT_FALSE(MapSymbolOf(0, 4, out));
}

TEST_F(MapFile, WriterText) {
  b.ResetMap(3, 2, 1);
  for (auto& c : b.cells) {
    c.turf = floor;
    c.area = house;
  }
  // All six cells are alike and share one dictionary entry. The block has one line per row, so a 3
  // by 2 level gives two lines of three symbols.
  EXPECT_EQ(Saved(), "\"a\" = (/turf/floor,/area/house)\n\n(1,1,1) = {\"\naaa\naaa\n\"}\n");

  // Only the lowest of three levels holds something: the levels above are one empty range.
  b.ResetMap(2, 1, 3);
  b.At(0, 0, 0)->turf = floor;
  b.At(1, 0, 0)->contents = {chair};
  // Symbols follow the order in which the cells are met, so the empty cell comes third here. It
  // gets its entry "()" although the empty levels are written as a range without symbols. Cell
  // indexes start at 0 and the text's coordinates at 1.
  EXPECT_EQ(Saved(),
            "\"a\" = /turf/floor\n\"b\" = /obj/chair\n\"c\" = ()\n"
            "\n(1,1,1) = {\"\nab\n\"}\n"
            "\n(1,1,2, 2,1,3) = {\"\"}\n");

  // Only the top level: the empty range comes first.
  b.ResetMap(1, 1, 3);
  b.At(0, 0, 2)->turf = grass;
  // The empty level is met first this time, so "()" takes a and the turf takes b.
  EXPECT_EQ(Saved(), "\"a\" = ()\n\"b\" = /turf/grass\n\n(1,1,1, 1,1,2) = {\"\"}\n\n(1,1,3) = {\"\nb\n\"}\n");

  // An entirely empty map.
  b.ResetMap(2, 2, 1);
  EXPECT_EQ(Saved(), "\"a\" = ()\n\n(1,1,1, 2,2,1) = {\"\"}\n");
}

// Fifty-one entries already get two letters, although they would fit into the 52 single ones. Each
// cell holds a different type, so no empty entry joins them: the last symbol is number 50, "aY",
// and "aZ" must not appear.
TEST_F(MapFile, SymbolLengthFollowsTheDictionarySize) {
  std::vector<uint16_t> types;
  for (int i = 0; i < 51; i++)
    types.push_back(Type(qzw::kObj, ("t" + std::to_string(i)).c_str(), kNodeObjType, kValObjType));
  b.ResetMap(51, 1, 1);
  for (int i = 0; i < 51; i++) b.At(i, 0, 0)->contents = {types[i]};
  std::string text = Saved();
  EXPECT_EQ(text.rfind("\"aa\" = /obj/t0\n", 0), 0u);
  EXPECT_NE(text.find("\"aY\" = /obj/t50\n"), std::string::npos);
  EXPECT_EQ(text.find("\"aZ\""), std::string::npos);
}

TEST_F(MapFile, WrittenMapsReadBack) {
  b.ResetMap(4, 3, 2);
  for (int z = 0; z < 2; z++)
    for (int y = 0; y < 3; y++)
      for (int x = 0; x < 4; x++) {
        auto* c = b.At(x, y, z);
        c->turf = (x + y) % 2 ? floor : grass;
        c->area = house;
        // The same population twice in one cell checks that duplicates survive the trip.
        if (x == y) c->contents = {chair, chair};
      }
  // This has to be a copy, since the reset and the load below overwrite b.cells.
  std::vector<TestBuilder::Cell> before = b.cells;
  ASSERT_TRUE(SaveMapFile("m.qzm"));
  b.ResetMap(0, 0, 0);
  MarkMapFresh();
  ASSERT_TRUE(LoadMapFileAt("m.qzm", 0, 0, 0));
  EXPECT_EQ(b.err, "");
  ASSERT_EQ(b.mapX, 4);
  ASSERT_EQ(b.mapY, 3);
  ASSERT_EQ(b.mapZ, 2);
  for (size_t i = 0; i < before.size(); i++) {
    EXPECT_EQ(b.cells[i].turf, before[i].turf) << i;
    EXPECT_EQ(b.cells[i].area, before[i].area) << i;
    EXPECT_EQ(b.cells[i].contents, before[i].contents) << i;
  }
  // A second file goes above the first.
  ASSERT_TRUE(LoadMapFileAt("m.qzm", 0, 0, 2));
  EXPECT_EQ(b.mapZ, 4);
  // The index is x + 4 * (y + 3 * z), so this is cell (1,1,1) of the saved map. Loaded two levels
  // up, it is found at z 3.
  EXPECT_EQ(b.At(1, 1, 3)->contents, before[1 + 4 * (1 + 3 * 1)].contents);
}

TEST_F(MapFile, ReaderEntriesAndBlocks) {
  b.ResetMap(0, 0, 0);
  MarkMapFresh();
  // A default entry lends its turf; two turfs keep the second, the first joins the contents.
  ASSERT_TRUE(Load("\"\" = /turf/floor\n\"a\" = /obj/chair\n\"b\" = (/turf/floor,/turf/grass)\n"
                   "(1,1,1) = {\"\nab\na\n\"}\n"));
  EXPECT_EQ(b.err, "");
  ASSERT_EQ(b.mapX, 2);
  ASSERT_EQ(b.mapY, 2);
  EXPECT_EQ(b.At(0, 1, 0)->turf, floor);   // the first row is the top one
  EXPECT_EQ(b.At(0, 1, 0)->contents, std::vector<uint16_t>{chair});
  EXPECT_EQ(b.At(1, 1, 0)->turf, grass);
  EXPECT_EQ(b.At(1, 1, 0)->contents, std::vector<uint16_t>{floor});
  EXPECT_EQ(b.At(1, 0, 0)->turf, 0xFFFF);  // a short row leaves the rest alone

  // Coordinates a block leaves out carry over from the one before.
  b.ResetMap(0, 0, 0);
  MarkMapFresh();
  ASSERT_TRUE(Load("\"a\" = /turf/grass\n(3,4,1) = {\"\na\n\"}\n(,,2) = {\"\na\n\"}\n"));
  ASSERT_EQ(b.mapZ, 2);
  // Rows count down from the top in the text, so y 4 in a map four rows high is index 0, while x 3
  // is index 2. The second block gives just its z and takes x 3 and y 4 from the first.
  EXPECT_EQ(b.At(2, 0, 0)->turf, grass);
  EXPECT_EQ(b.At(2, 0, 1)->turf, grass);

  // Errors that let the read go on.
  b.ClearCapture();
  MarkMapFresh();
  EXPECT_TRUE(Load("\"a\" = (/area/house,/area/house)\n\"b\" = /no/such\n(1,1,1) = {\"\nab\n\"}\n"));
  EXPECT_NE(b.err.find("multiple areas"), std::string::npos);
  EXPECT_NE(b.err.find("undefined type: /no/such"), std::string::npos);
  EXPECT_NE(b.err.find("unknown type"), std::string::npos);
  // The comparison is with the whole list, so the missing type has to be noted exactly once.
  EXPECT_EQ(b.undefinedNames, std::vector<std::string>{"/no/such"});
}

TEST_F(MapFile, ReaderFailures) {
  // Zero has a message of its own, while 40000 and -5 aren't taken as coordinates at all. In the
  // "map too large" case each coordinate is acceptable and just the volume is refused. With
  // two-letter symbols the row "aaa" ends in half a symbol.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"\"a\" = /turf/floor\n(0,1,1) = {\"\na\n\"}\n", "minimum coordinate value is 1"},
      {"\"a\" = /turf/floor\n(40000,1,1) = {\"\na\n\"}\n", "expected coordinate"},
      {"\"a\" = /turf/floor\n(-5,1,1) = {\"\na\n\"}\n", "expected coordinate"},
      {"\"a\" = /turf/floor\n(1,1,1, 32767,32767,32767) = {\"\"}\n", "map too large"},
      {"(1,1,1) = {\"\na\n\"}\n", "no map symbols defined"},
      {"\"a\" = /turf/floor\n(1,1,1) = {\"\nax\n\"}\n", "undefined map symbol: \"x\""},
      {"\"aa\" = /turf/floor\n(1,1,1) = {\"\naaa\"}\n", "incomplete map data"},
      {"\"a\" /turf/floor\n", "expected ="},
      {"\"a\" = (/turf/floor\n", "expected )"},
      {"\"a\" = /turf/floor\n(1,1,1) = 5\n", "expected map text"},
      {"}\n", "unexpected input"},
  };
  for (const Case& c : cases) {
    // The map gets a size before it is marked fresh, so that the zero size checked below can come
    // from nothing but the failed load.
    b.ResetMap(5, 5, 5);
    b.ClearCapture();
    MarkMapFresh();
    EXPECT_FALSE(Load(c.text)) << c.text;
    EXPECT_NE(b.err.find(c.message), std::string::npos) << c.text << " -> " << b.err;
    // The map was still fresh: it is reset.
    EXPECT_EQ(b.mapX, 0) << c.text;
    EXPECT_EQ(b.badCells, 0) << c.text;
    // A failed load uses up the fresh mark too. The missing file after the loop relies on this, as
    // it expects its 2 by 2 by 2 map to be kept.
    EXPECT_FALSE(MapIsFresh());
  }
  b.ResetMap(2, 2, 2);
  EXPECT_FALSE(LoadMapFileAt("missing.qzm", 0, 0, 0));
  EXPECT_EQ(b.mapX, 2);  // not fresh: kept
}

TEST_F(MapFile, SavesReplaceTheFileWholeAndKeepItsMode) {
  b.ResetMap(10, 10, 1);
  for (auto& c : b.cells) c.turf = floor;
  std::string old = dir.Write("m.qzm", "old map");
  chmod(old.c_str(), 0640);
  // The file limit applies in a child process, so the same save can succeed in this process
  // further down.
  int rc = InChildWithFileLimit(40, [&] { EXPECT_FALSE(SaveMapFile("m.qzm")); });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ReadFile(old), "old map");
  // grep -v exits with 1 when no line is left, so 1 means the failed save left no temporary file
  // beside the two expected names.
  EXPECT_EQ(RunCommand("ls -A " + dir.path() + " | grep -v -e '^m.qzm$' -e '^game.rsc$'"), 1);
  ASSERT_TRUE(SaveMapFile("m.qzm"));
  struct stat st;
  ASSERT_EQ(stat(old.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_NE(ReadFile(old), "old map");
}

}  // namespace
