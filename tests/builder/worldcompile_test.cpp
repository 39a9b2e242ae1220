// A whole world compiled from source through the project loader: types with vars and settings,
// procs and verbs, public types, the world's settings and a map that places type instances with
// overrides; the decoded world file, byte-identical rebuilds, and the public-symbol file kept
// from one build to the next.
#include <gtest/gtest.h>

#include <string>

#include "libvorn/builder/ctables.h"
#include "libvorn/builder/nodeflags.h"
#include "libvorn/builder/predef.h"
#include "libvorn/builder/project.h"
#include "libvorn/builder/symfile.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/worldrsc.h"
#include "tests/testlib/intempdir.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/qzbdump.h"
#include "tests/testlib/test_builder.h"
#include "tests/testlib/testlib.h"

using namespace vorntest;

namespace {

// The tests write sources into a temporary directory, load them with LoadProject, write the result
// with SaveWorld, and then decode the world file or read the symbol file beside it. Decoded
// records refer to each other by index into the string, id array and type tables, so the helpers
// turn a path into a record and an index into text. Project, symbol and world tables are global
// and outlive a builder, so the fixture resets them around the tests. A project loaded again with
// its map needs the old map cleared first.
const char* const kSource =
    "#include \"game.qzm\"\n"
    "world\n"
    "\tname = \"Door World\"\n"
    "\tfps = 20\n"
    "\tview = \"11x9\"\n"
    "\tmob = /mob/player\n"
    "\tturf = /turf/floor\n"
    "obj/door\n"
    "\tname = \"door\"\n"
    "\tdensity = 1\n"
    "\tpublic = 1\n"
    "\tvar/locked = 0\n"
    "\tverb/knock()\n"
    "\tproc/open()\n"
    "obj/door/iron\n"
    "\tlocked = 1\n"
    "turf/floor\n"
    "\tlayer = 2.5\n"
    "area/house\n"
    "\tluminosity = 1\n"
    "mob/player\n"
    "\tsee_in_dark = 300\n"
    "\tNew()\n";

// Each letter in the grid is a key for one cell, so the two rows "ab" and "aa" make a 2 by 2 map
// with the door in a single cell.
const char* const kMap =
    "\"a\" = (/turf/floor,/area/house)\n"
    "\"b\" = (/obj/door{name = \"front\"; density = 0},/turf/floor,/area/house)\n"
    "(1,1,1) = {\"\nab\naa\n\"}\n";

// Equal files, or the first offset where they differ.
::testing::AssertionResult SameBytes(const std::string& a, const std::string& b) {
  if (a == b) return ::testing::AssertionSuccess();
  // The scan stops at the end of the shorter text, so when one file is a prefix of the other the
  // offset reported is the shorter size.
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
  return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size() << ", first difference at "
                                       << i;
}

// Every test gets the same two source files, which it may overwrite, and refers to them by bare
// name because the base class works inside its own directory.
class WorldCompile : public InTempDirTest {
protected:
  void SetUp() override {
    // A fatal failure in the base returns only from the base, so without this wrapper the files
    // would be written wherever the process happens to be.
    ASSERT_NO_FATAL_FAILURE(InTempDirTest::SetUp());
    ResetProjectState();
    dir.Write("game.qze", kSource);
    dir.Write("game.qzm", kMap);
  }
  void TearDown() override {
    // The global tables are emptied and the resources renewed while the directory still exists;
    // the base, which ends its use, comes last.
    ResetProjectState();
    ClearSymbolLists();
    ClearWorldTables();
    CreateWorldResources();
    InTempDirTest::TearDown();
  }
  DecodedWorld Decode() {
    DecodedWorld w;
    // Failure is an EXPECT because the function returns a value, so a test may go on with an
    // incomplete world; that is why indexes are bounds-checked before use.
    std::string error;
    EXPECT_TRUE(DecodeWorldFile(dir.Sub("game.qzb"), &w, &error)) << error;
    return w;
  }
  // The object record whose path text is path.
  const ObjectTypeRecord* Type(const DecodedWorld& w, const char* path) {
    // The pointer leads into w.objectTypes, so it is valid only while w lives unchanged, and
    // subtracting the start of the table gives the type's index.
    for (const ObjectTypeRecord& r : w.objectTypes)
      if (r.path < w.strings.size() && w.strings[r.path] == path) return &r;
    return nullptr;
  }
  // An index outside the table means no string was set, which the tests see as "(none)".
  std::string Text(const DecodedWorld& w, uint32_t id) { return id < w.strings.size() ? w.strings[id] : "(none)"; }

  // Declared before the builder, so it is set up first and still there when the builder is
  // destroyed.
  QorvaHome home;
  TestBuilder b;
};

TEST_F(WorldCompile, AWorldOfTypesSettingsProcsAndAMapCompilesAndDecodes) {
  ASSERT_TRUE(b.LoadProject("game.qze")) << b.err;
  EXPECT_EQ(b.err, "");
  ASSERT_TRUE(b.SaveWorld("game.qze")) << b.err;
  DecodedWorld w = Decode();

  const ObjectTypeRecord* door = Type(w, "/obj/door");
  ASSERT_NE(door, nullptr);
  EXPECT_EQ(Text(w, door->name), "door");
  // No text is set in the source, so it is the first letter of the name.
  EXPECT_EQ(Text(w, door->text), "d");
  // Density comes from the source, while visible is on by default. Masking keeps other flags from
  // affecting the check.
  EXPECT_EQ(door->flags & (kObjFlagDensity | kObjFlagVisible), kObjFlagDensity | kObjFlagVisible);
  EXPECT_EQ(door->layer, 3.0f);
  ASSERT_LT(door->verbs, w.idArrays.size());
  // One verb, knock, and below it one proc, open: each goes into its own array.
  EXPECT_EQ(w.idArrays[door->verbs].size(), 1u);
  ASSERT_LT(door->procs, w.idArrays.size());
  EXPECT_EQ(w.idArrays[door->procs].size(), 1u);
  const ObjectTypeRecord* iron = Type(w, "/obj/door/iron");
  ASSERT_NE(iron, nullptr);
  EXPECT_EQ(Text(w, iron->name), "door");  // the parent's settings come first
  EXPECT_EQ(iron->parent, (uint16_t)(door - w.objectTypes.data()));
  ASSERT_LT(iron->varSettings, w.idArrays.size());
  EXPECT_EQ(w.idArrays[iron->varSettings].size(), 4u);
  const ObjectTypeRecord* floor = Type(w, "/turf/floor");
  ASSERT_NE(floor, nullptr);
  EXPECT_EQ(floor->layer, 2.5f);
  const ObjectTypeRecord* house = Type(w, "/area/house");
  ASSERT_NE(house, nullptr);
  // Luminosity is packed into the flags from bit 3 up, so a setting of 1 is stored as 1 << 3 = 8.
  EXPECT_EQ(house->flags & kObjFlagLuminosity, 1u << 3);
  EXPECT_EQ(house->layer, 1.0f);
  const ObjectTypeRecord* player = Type(w, "/mob/player");
  ASSERT_NE(player, nullptr);
  // Without a name setting, the last part of the path is used.
  EXPECT_EQ(Text(w, player->name), "player");
  bool seesInDark = false;
  // Mob vars live in a table of their own that points back to the object record. The source's 300
  // is capped at 255, and the flag starts false so that a missing mob record fails as well.
  for (const MobTypeRecord& m : w.mobTypes)
    if (&w.objectTypes[m.objectType] == player) seesInDark = m.see_in_dark == 255;
  EXPECT_TRUE(seesInDark);

  EXPECT_EQ(Text(w, w.record.name), "Door World");
  // The tick is the length of a frame in milliseconds: 1000 / 20 fps = 50.
  EXPECT_EQ(w.record.tick, 50u);
  EXPECT_EQ(w.record.viewWidth, 11);
  EXPECT_EQ(w.record.viewHeight, 9);
  // The world's turf is an index into the object types, but its mob is an index into the mob
  // types, which takes one more step to reach the object record.
  EXPECT_EQ(&w.objectTypes[w.record.turf], floor);
  ASSERT_LT(w.record.mob, w.mobTypes.size());
  EXPECT_EQ(&w.objectTypes[w.mobTypes[w.record.mob].objectType], player);

  // Every map type has its plain instance; the map's door carries its two overrides.
  auto plain = [&](uint8_t code, uint16_t id) {
    for (const ReducedMapPop& p : w.mapPops)
      if (p.value.type == code && p.value.data == id) return true;
    return false;
  };
  EXPECT_TRUE(plain(kValObjType, (uint16_t)(door - w.objectTypes.data())));
  EXPECT_TRUE(plain(kValTurfType, (uint16_t)(floor - w.objectTypes.data())));
  EXPECT_TRUE(plain(kValAreaType, (uint16_t)(house - w.objectTypes.data())));
  EXPECT_EQ(w.maxx, 2);
  EXPECT_EQ(w.maxy, 2);
}

TEST_F(WorldCompile, RebuildsAreByteIdenticalAndKeepTheirPublicIds) {
  // The same parsed tree compiled again (a project without a map, whose instances a compile
  // alone would not read again).
  std::string source = kSource;
  // Cuts the first line, the #include of the map.
  dir.Write("game.qze", source.substr(source.find('\n') + 1));
  ASSERT_TRUE(b.LoadProject("game.qze")) << b.err;
  ASSERT_TRUE(b.SaveWorld("game.qze")) << b.err;
  std::string first = ReadFile(dir.Sub("game.qzb"));
  // Compiles from the tree already parsed, without reading the files again, so anything the first
  // compile left changed in the tree would show as a difference.
  b.ResetTree();
  ASSERT_TRUE(b.Compile("game.qze")) << b.err;
  ASSERT_TRUE(b.SaveWorld("game.qze")) << b.err;
  EXPECT_TRUE(SameBytes(ReadFile(dir.Sub("game.qzb")), first));

  // A fresh parse of the files with their map, built twice: the second build reads the symbol
  // file, pins the public ids and has no new symbols to write.
  dir.Write("game.qze", kSource);
  // Without the symbol file the next build has no earlier ids to follow and must write a new one.
  ASSERT_TRUE(RemoveFile(dir.Sub("game.sym").c_str()));
  b.ResetMap(0, 0, 0);
  ASSERT_TRUE(b.LoadProject("game.qze")) << b.err;
  ASSERT_TRUE(b.SaveWorld("game.qze")) << b.err;
  first = ReadFile(dir.Sub("game.qzb"));
  std::string sym = ReadFile(dir.Sub("game.sym"));
  // The space after the path keeps /obj/door/iron from matching.
  EXPECT_NE(sym.find("/obj/door "), std::string::npos) << sym;
  // Forgets the first build's output, which may report saving the symbols, so the last check
  // covers the second build alone.
  b.ClearCapture();
  b.ResetMap(0, 0, 0);
  ASSERT_TRUE(b.LoadProject("game.qze")) << b.err;
  ASSERT_TRUE(b.SaveWorld("game.qze")) << b.err;
  EXPECT_TRUE(SameBytes(ReadFile(dir.Sub("game.qzb")), first));
  EXPECT_EQ(ReadFile(dir.Sub("game.sym")), sym);
  EXPECT_EQ(b.out.find("saving game.sym"), std::string::npos) << b.out;

  // A type that is no longer public is warned about.
  source.erase(source.find("\tpublic = 1\n"), 12);
  dir.Write("game.qze", source);
  b.ClearCapture();
  b.ResetMap(0, 0, 0);
  ASSERT_TRUE(b.LoadProject("game.qze")) << b.err;
  ASSERT_TRUE(b.SaveWorld("game.qze")) << b.err;
  // Both streams are joined, so the test does not depend on which one carries the warning.
  EXPECT_NE((b.out + b.err).find("warning: undefined public symbol /obj/door\n"), std::string::npos)
      << b.out << b.err;
}

// Each type takes its ancestors' settings, the most distant first, then its own: along the tree,
// along parent_type (to a type whose own parent is set so), and for siblings that share their
// parent's walk.
TEST_F(WorldCompile, SettingsComeFromEveryAncestorInOrder) {
  dir.Write("chain.qze",
            "obj/a\n\tname = \"A\"\n\tdesc = \"from a\"\n"
            "obj/a/b\n\tdesc = \"from b\"\n"
            "obj/a/b/c\n\ticon_state = \"c\"\n"
            "obj/a/b/d\n"
            "obj/a/e\n\tname = \"E\"\n"
            "obj/x\n\tparent_type = /obj/a/b\n"
            "obj/y\n\tparent_type = /obj/x\n\tname = \"Y\"\n"
            "obj/z\n\tparent_type = /obj/a/b/c\n\tdesc = \"Z\"\n"
            "mob/m\n\tsee_in_dark = 3\n\tname = \"M\"\n"
            "mob/m/n\n\tdesc = \"N\"\n");
  ASSERT_TRUE(b.LoadProject("chain.qze")) << b.err;
  EXPECT_EQ(b.err, "");
  ASSERT_TRUE(b.SaveWorld("chain.qze")) << b.err;
  DecodedWorld w;
  std::string error;
  ASSERT_TRUE(DecodeWorldFile(dir.Sub("chain.qzb"), &w, &error)) << error;
  struct Expected {
    const char* path;
    const char* name;
    const char* desc;
    const char* iconState;
  };
  // Take /obj/y: its parent_type leads to /obj/x, then /obj/a/b, then /obj/a. From the far end,
  // name is "A" and desc "from a"; b changes desc to "from b"; y's own name "Y" comes last.
  // Likewise /obj/z gets icon_state "c" through /obj/a/b/c and replaces desc with its own.
  const Expected expected[] = {
    {"/obj/a", "A", "from a", "(none)"},       {"/obj/a/b", "A", "from b", "(none)"},
    {"/obj/a/b/c", "A", "from b", "c"},        {"/obj/a/b/d", "A", "from b", "(none)"},
    {"/obj/a/e", "E", "from a", "(none)"},     {"/obj/x", "A", "from b", "(none)"},
    {"/obj/y", "Y", "from b", "(none)"},       {"/obj/z", "A", "Z", "c"},
    {"/mob/m", "M", "(none)", "(none)"},       {"/mob/m/n", "M", "N", "(none)"},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.path);
    const ObjectTypeRecord* r = Type(w, e.path);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Text(w, r->name), e.name);
    EXPECT_EQ(Text(w, r->desc), e.desc);
    EXPECT_EQ(Text(w, r->icon_state), e.iconState);
  }
  // see_in_dark is kept in the mob record, not the object record, so its inheritance is checked
  // separately.
  bool nSeesInDark = false;
  for (const MobTypeRecord& m : w.mobTypes)
    if (&w.objectTypes[m.objectType] == Type(w, "/mob/m/n")) nSeesInDark = m.see_in_dark == 3;
  EXPECT_TRUE(nSeesInDark);
}

TEST_F(WorldCompile, MapsResolveTypePathsAndTheirSettings) {
  // The map is included before its types are declared, so its paths can be resolved only once the
  // whole source has been read.
  dir.Write("game.qze", "#include \"game.qzm\"\nturf/x\narea/a\n");
  dir.Write("game.qzm",
            "\"a\" = (/turf/x{name = \"a\"; density = 1},/area/a)\n\"b\" = (/turf/x,/area/a)\n"
            "(1,1,1) = {\"\nab\n\"}\n");
  ASSERT_TRUE(b.LoadProject("game.qze")) << b.err;
  EXPECT_EQ(b.err, "");
  // The builder counts cells from 0 and map files from 1, so (0,0,0) is the cell with key "a" and
  // (1,0,0) the one with key "b".
  const MapPop* withSettings = GetCompiledMapPop(b.GetTurf(0, 0, 0));
  ASSERT_NE(withSettings, nullptr);
  EXPECT_EQ(withSettings->value.type, kValTurfType);
  ASSERT_EQ(withSettings->count, 2);
  EXPECT_EQ(withSettings->entries[0].varName, kPredefName);
  EXPECT_EQ(withSettings->entries[1].varName, kPredefDensity);
  EXPECT_EQ(ValueNumber(withSettings->entries[1].value), 1.0f);
  const MapPop* plain = GetCompiledMapPop(b.GetTurf(1, 0, 0));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->value.type, kValTurfType);
  EXPECT_EQ(plain->count, 0);
  // Both keys name the same area without overrides, so they share one interned instance.
  EXPECT_EQ(b.GetArea(0, 0, 0), b.GetArea(1, 0, 0));

  // A map of plain instances writes and reads back the same cells.
  ASSERT_TRUE(b.SaveMap("copy.qzm")) << b.err;
  // The ids are kept and the map emptied before loading the copy, so equal ids afterwards must
  // come from the file: the same instance text, overrides included, interns to the same id.
  uint16_t turf0 = b.GetTurf(0, 0, 0), turf1 = b.GetTurf(1, 0, 0);
  b.ResetMap(0, 0, 0);
  ASSERT_TRUE(b.LoadMap("copy.qzm")) << b.err;
  EXPECT_EQ(b.GetTurf(0, 0, 0), turf0);
  EXPECT_EQ(b.GetTurf(1, 0, 0), turf1);

  // An unknown variable in a map is named.
  dir.Write("bad.qzm", "\"a\" = (/turf/x{nosuch = 1})\n(1,1,1) = {\"\na\n\"}\n");
  b.ClearCapture();
  b.ResetMap(0, 0, 0);
  EXPECT_FALSE(b.LoadMap("bad.qzm"));
  EXPECT_NE(b.err.find("invalid variable name: nosuch"), std::string::npos) << b.err;
}

TEST_F(WorldCompile, APublicTypeUnderANewPathIsANewSymbol) {
  dir.Write("game.qze", "obj/door\n\tpublic = 1\n");
  ASSERT_TRUE(b.LoadProject("game.qze")) << b.err;
  ASSERT_TRUE(b.SaveWorld("game.qze")) << b.err;
  EXPECT_NE(ReadFile(dir.Sub("game.sym")).find("/obj/door "), std::string::npos);
  dir.Write("game.qze", "obj/gate\n\tpublic = 1\n");
  b.ClearCapture();
  // The results of the second build are not asserted; the message and the new symbol file are what
  // matter. The first build recorded /obj/door in game.sym, so its absence from the new source is
  // reported, while /obj/gate gets an entry of its own.
  b.LoadProject("game.qze");
  b.SaveWorld("game.qze");
  EXPECT_NE((b.out + b.err).find("/obj/door undefinied\n"), std::string::npos) << b.out << b.err;
  std::string sym = ReadFile(dir.Sub("game.sym"));
  EXPECT_NE(sym.find("/obj/gate "), std::string::npos) << sym;
}

TEST_F(WorldCompile, TheHubPasswordStaysOutOfTheWorldFile) {
  dir.Write("game.qze", "world\n\thub_password = \"hub sesame\"\n");
  ASSERT_TRUE(b.LoadProject("game.qze")) << b.err;
  ASSERT_TRUE(b.SaveWorld("game.qze")) << b.err;
  DecodedWorld w = Decode();
  // Every string is searched, not just the one the record points to, since a copy could also
  // remain elsewhere in the table.
  for (const std::string& text : w.strings) EXPECT_EQ(text.find("hub sesame"), std::string::npos);
  ASSERT_LT(w.record.hubPassword, w.strings.size());
  // What is stored is an X followed by 32 more characters, not the ten-character text from the
  // source.
  EXPECT_EQ(w.strings[w.record.hubPassword][0], 'X');
  EXPECT_EQ(w.strings[w.record.hubPassword].size(), 33u);
}

}  // namespace
