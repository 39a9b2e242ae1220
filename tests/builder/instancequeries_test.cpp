// The builder's instance queries over a small hand-made world: an obj type with a name, an icon
// state, a direction, flags, luminosity, text and settings of built-in vars, and instances of it
// with and without settings of their own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "libvorn/builder/ctables.h"
#include "libvorn/builder/instances.h"
#include "libvorn/builder/predef.h"
#include "libvorn/builder/project.h"
#include "libvorn/builder/rscfiles.h"
#include "libvorn/builder/textmacros.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/worldrsc.h"
#include "tests/builder/tables_testhelp.h"
#include "tests/testlib/test_builder.h"
#include "tests/testlib/testlib.h"

using namespace vorntest;

namespace {

// Checks what the builder answers about map instances when a setting may come from the instance,
// from its type, or from neither. SetUp builds two types, a lamp with many values and a bare one
// with just a path; each test then makes instances of them through Pop and compares the query
// results. Id 4000 stands in the tests for an instance that does not exist. A derived fixture
// further down adds a temporary working directory with a resource cache, for the queries that deal
// with files.
class InstanceQueries : public TablesTestBase {
protected:
  void SetUp() override {
    TablesTestBase::SetUp();
    ObjectTypeRecord r;
    InitObjectTypeRecord(&r);
    r.path = Str("/obj/lamp");
    r.name = Str("lamp");
    r.icon_state = Str("lit");
    r.dir = EAST;
    r.layer = 3;
    // Flags and luminosity share one field: density is a flag bit, and the luminosity 5 sits above
    // it, shifted left by 3. The queries are expected to take both apart again, giving density
    // true and luminosity 5.
    r.flags = kObjFlagDensity | (5u << 3);
    r.text = Str("L");
    // PixelX appears twice to show that a later entry replaces an earlier one: the result is 40000
    // limited to the int16_t maximum 32767, not 4.
    r.builtinSettings = Settings({{kPredefPixelX, Num(4)},
                                  {kPredefPixelY, Num(-3)},
                                  {kPredefPixelX, Num(40000)},   // the last one wins, clamped
                                  {kPredefBounds, Text("1,1 to 32,16")},
                                  {kPredefStepX, Num(2)}});
    lamp = MakeValue(InternObjectType(&r), kValObjType);
    ObjectTypeRecord bare;
    // Only the path is set, so whatever the queries report for this type comes from
    // InitObjectTypeRecord or from the queries' own defaults, such as layer -1 and direction
    // SOUTH.
    InitObjectTypeRecord(&bare);
    bare.path = Str("/obj/bare");
    bareType = MakeValue(InternObjectType(&bare), kValObjType);
  }
  static Value Num(float f) { return MakeFloatValue(f); }
  Value Text(const char* t) { return MakeValue(Str(t), kValText); }
  // Flattens the pairs into one id list: each name is followed by the one to three words
  // SplitValueWords produces for its value. Entry order is kept, which matters because the last
  // entry for a name wins. The total must fit the 16-bit count.
  uint16_t Settings(std::vector<std::pair<uint16_t, Value>> entries) {
    std::vector<uint16_t> ids;
    for (auto& [name, v] : entries) {
      uint16_t w[3];
      int n = SplitValueWords(v.type, v.data, &w[0], &w[1], &w[2]);
      ids.push_back(name);
      ids.insert(ids.end(), w, w + n);
    }
    IdArray a;
    InitIdArray(&a);
    a.count = static_cast<uint16_t>(ids.size());
    a.ids = ids.data();
    return InternIdList(&a);
  }

  Value lamp, bareType;
};

TEST_F(InstanceQueries, TextsAndNumbersWithAndWithoutSettings) {
  uint16_t plain = Pop(lamp, {});
  // Well-typed settings replace the type's values, and numbers are limited to a byte: direction
  // 300 becomes 255 and luminosity -4 becomes 0. Density and opacity go by truth, so an empty text
  // is false and 0.5 is true, not rounded down to 0.
  uint16_t set = Pop(lamp, {{kPredefName, Text("red lamp")},
                            {kPredefTag, Text("t1")},
                            {kPredefIconState, Text("off")},
                            {kPredefLayer, Num(5.5f)},
                            {kPredefDir, Num(300)},
                            {kPredefLuminosity, Num(-4)},
                            {kPredefDensity, Text("")},
                            {kPredefOpacity, Num(0.5f)}});
  // Settings of the wrong kind do not all behave alike. A number as name or tag gives an empty
  // text, hiding the type's "lamp", while a number as icon state falls back to the type's "lit". A
  // text layer reads as 0, not the type's 3. A null density is false although the type is dense,
  // and the text "yes" makes opacity true.
  uint16_t odd = Pop(lamp, {{kPredefName, Num(1)},
                            {kPredefTag, Num(2)},
                            {kPredefIconState, Num(3)},
                            {kPredefLayer, Text("x")},
                            {kPredefLuminosity, Num(900)},
                            {kPredefDensity, kNullValue},
                            {kPredefOpacity, Text("yes")}});
  uint16_t bare = Pop(bareType, {});
  uint16_t missing = 4000;

  struct Case {
    uint16_t id;
    const char *name, *tag, *state;
    float layer;
    int dir, luminosity;
    bool density, opacity;
  } cases[] = {
      {plain, "lamp", "", "lit", 3, EAST, 5, true, false},
      {set, "red lamp", "t1", "off", 5.5f, 255, 0, false, true},
      {odd, "", "", "lit", 0, EAST, 255, false, true},
      {bare, "", "", "", -1, SOUTH, 0, false, false},
      {missing, "", "", "", 0, SOUTH, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_STREQ(builder.GetInstanceName(c.id), c.name);
    EXPECT_STREQ(builder.GetInstanceTag(c.id), c.tag);
    EXPECT_STREQ(builder.GetInstanceIconStateName(c.id), c.state);
    EXPECT_EQ(builder.GetInstanceLayer(c.id), c.layer);
    EXPECT_EQ(builder.GetInstanceDir(c.id), c.dir);
    EXPECT_EQ(builder.GetInstanceLuminosity(c.id), c.luminosity);
    EXPECT_EQ(builder.GetInstanceDensity(c.id), c.density);
    EXPECT_EQ(builder.GetInstanceOpacity(c.id), c.opacity);
  }
  EXPECT_STREQ(builder.GetInstanceTypePath(set), "/obj/lamp");
  // Unlike the name, tag and state queries, which answer an unknown id with an empty text, the
  // type path is null, so callers have to check for it.
  EXPECT_EQ(builder.GetInstanceTypePath(missing), nullptr);
}

TEST_F(InstanceQueries, DirectionIndexes) {
  // Pairs of direction bits and expected index. Diagonals are sums of two bits: 6 is 2 + 4 and
  // gives index 4. Values that are no single direction or diagonal, such as 0, 3 (opposite bits 1
  // and 2) and 16, share index 0 with direction 2.
  const int map[][2] = {{1, 1}, {4, 2}, {8, 3}, {6, 4}, {10, 5}, {5, 6}, {9, 7}, {2, 0}, {0, 0}, {3, 0}, {16, 0}};
  for (auto [dir, index] : map) {
    uint16_t id = Pop(lamp, {{kPredefDir, Num(static_cast<float>(dir))}});
    EXPECT_EQ(builder.GetInstanceDirIndex(id), index) << dir;
  }
  EXPECT_EQ(builder.GetInstanceDirIndex(Pop(lamp, {})), 2);   // the type's east
}

TEST_F(InstanceQueries, PixelOffsetsAndBounds) {
  // Starting at 1 makes the expected z of 0 prove that the query writes an output even when
  // nothing sets it.
  int16_t x = 1, y = 1, z = 1;
  builder.GetInstancePixelOffset(Pop(lamp, {}), &x, &y, &z);
  EXPECT_EQ(x, 32767);
  EXPECT_EQ(y, -3);
  EXPECT_EQ(z, 0);
  // An instance setting replaces the type's offset and is not added to it: y becomes 7, not 4,
  // while x still comes from the type. The lower limit is symmetric, so -40000 gives -32767, not
  // -32768.
  builder.GetInstancePixelOffset(Pop(lamp, {{kPredefPixelY, Num(7)}, {kPredefPixelZ, Num(-40000)}}),
                                 &x, &y, &z);
  EXPECT_EQ(x, 32767);
  EXPECT_EQ(y, 7);
  EXPECT_EQ(z, -32767);

  struct Case {
    uint16_t id;
    int16_t stepX, stepY, boundX, boundY, width, height;
  } cases[] = {
      {Pop(lamp, {}), 2, 0, 0, 0, 32, 16},
      {Pop(lamp, {{kPredefBoundX, Num(3)}, {kPredefBoundHeight, Num(-5)}, {kPredefStepY, Num(9)}}),
       2, 9, 3, 0, 32, 0},
      {Pop(bareType, {}), 0, 0, 0, 0, 32, 32},
      {4000, 0, 0, 0, 0, 32, 32},
  };
  for (const Case& c : cases) {
    int16_t v[6];
    builder.GetInstanceBounds(c.id, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    EXPECT_EQ(std::vector<int16_t>(v, v + 6),
              (std::vector<int16_t>{c.stepX, c.stepY, c.boundX, c.boundY, c.width, c.height}))
        << c.id;
  }
  // A number bounds and a single position on types of their own.
  const std::pair<Value, std::vector<int16_t>> kinds[] = {
      {Num(20), {0, 0, 20, 20}}, {Text("24,8"), {0, 0, 24, 8}}, {Text("3,5 to 2,9"), {1, 4, 2, 5}},
      {Text("nowhere"), {0, 0, 32, 32}}};
  // The records share one path and differ in their settings alone, so the expected boxes also
  // require interning to tell such records apart.
  for (const auto& [bounds, expected] : kinds) {
    ObjectTypeRecord r;
    InitObjectTypeRecord(&r);
    r.path = Str("/obj/boxed");
    r.builtinSettings = Settings({{kPredefBounds, bounds}});
    uint16_t id = Pop(MakeValue(InternObjectType(&r), kValObjType), {});
    int16_t bx, by, w, h;
    builder.GetInstanceBounds(id, nullptr, nullptr, &bx, &by, &w, &h);
    EXPECT_EQ((std::vector<int16_t>{bx, by, w, h}), expected);
  }
}

TEST_F(InstanceQueries, TextGlyphs) {
  uint16_t plain = Pop(lamp, {});
  // Filled with 9 so that each expected 0 shows the output was really written. The first three
  // outputs are the default foreground, 192 each.
  uint8_t c[7] = {9, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(builder.GetInstanceTextGlyph(plain, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6]), 'L');
  EXPECT_EQ(std::vector<uint8_t>(c, c + 7), (std::vector<uint8_t>{192, 192, 192, 0, 0, 0, 0}));

  char* red = nullptr;
  char* error = nullptr;
  bool copy = true;
  CompileTextMacrosCopy("\\bold\\red#", &red, &error, false, &copy);
  ASSERT_EQ(error, nullptr);
  uint16_t coloured = Pop(lamp, {{kPredefText, Text(red)}});
  // The compiled text is released only when the call left copy false, and only after Text and Pop
  // have used it.
  if (!copy) free(red);
  EXPECT_EQ(builder.GetInstanceTextGlyph(coloured, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6]), '#');
  EXPECT_EQ(c[0], 255);
  EXPECT_EQ(c[1], 0);
  EXPECT_NE(c[6], 0);

  // 255 is the answer for no glyph. An empty text on the instance still counts as a setting and
  // hides the type's "L", whereas the number further down is ignored and lets the "L" through.
  for (uint16_t id : {Pop(bareType, {}), Pop(lamp, {{kPredefText, Text("")}}), uint16_t{4000}}) {
    uint8_t fg = 1, attr = 1;
    EXPECT_EQ(builder.GetInstanceTextGlyph(id, &fg, nullptr, nullptr, nullptr, nullptr, nullptr, &attr), 255);
    EXPECT_EQ(fg, 192);
    EXPECT_EQ(attr, 0);
  }
  // Settings that are not texts fall back to the type's text.
  EXPECT_EQ(builder.GetInstanceTextGlyph(Pop(lamp, {{kPredefText, Num(1)}}), nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr),
            'L');
}

TEST_F(InstanceQueries, InstancesOfAType) {
  uint16_t a = Pop(lamp, {{kPredefDir, Num(1)}});
  uint16_t b = Pop(bareType, {});
  uint16_t c = Pop(lamp, {});
  uint16_t d = Pop(lamp, {{kPredefDir, Num(4)}});
  uint16_t* list = nullptr;
  uint16_t count = 0;
  // The query takes an instance id, not a type: it finds the instances sharing that instance's
  // type, itself included, in the order they were made here. The caller frees the list.
  builder.FindInstancesOfType(d, &list, &count);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(std::vector<uint16_t>(list, list + count), (std::vector<uint16_t>{a, c, d}));
  free(list);
  builder.FindInstancesOfType(b, &list, &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(list[0], b);
  free(list);
  list = reinterpret_cast<uint16_t*>(&count);   // overwritten, never freed
  builder.FindInstancesOfType(4000, &list, &count);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0);
}

// Runs the file-related queries inside a temporary directory, because the cache and the icon are
// opened by relative names.
class InstanceResources : public InstanceQueries {
protected:
  void SetUp() override {
    InstanceQueries::SetUp();
    // The old directory has to be recorded before the change, since TearDown returns to it.
    ASSERT_TRUE(getcwd(oldCwd, sizeof oldCwd));
    ASSERT_TRUE(ChangeDirectory(dir.path().c_str()));   // through the path cache
    ResetProjectState();
    ASSERT_TRUE(OpenWorldCache("game.rsc"));
    dir.Write("lamp.qzi", "pixels");
    const char* message = nullptr;
    icon = ResolveResourceFile("lamp.qzi", &message, 0xFFFF);
    ASSERT_EQ(icon.type, kValResource);
  }
  // Undoes SetUp in reverse, with the base fixture last. Members are destroyed after TearDown, so
  // the process has already left the temporary directory when dir goes away.
  void TearDown() override {
    ClearResourceDirs();
    ResetProjectState();
    CreateWorldResources();
    ASSERT_TRUE(ChangeDirectory(oldCwd));
    InstanceQueries::TearDown();
  }
  TempDir dir;
  char oldCwd[4096];
  Value icon;
};

TEST_F(InstanceResources, IconInstancesParsedInstancesAndOpenedResources) {
  uint16_t iconId = static_cast<uint16_t>(icon.data);
  uint16_t withIcon = Pop(lamp, {{kPredefIcon, icon}});
  // The icon instance is an instance whose value is the resource itself, without the lamp type. An
  // icon setting that is not a resource gives kNoTableId.
  uint16_t iconInstance = builder.GetIconInstance(withIcon);
  EXPECT_TRUE(ValuesEqual(builder.GetInstanceValue(iconInstance), icon));
  EXPECT_EQ(builder.GetIconInstance(withIcon), iconInstance);   // interned once
  EXPECT_EQ(builder.GetIconInstance(Pop(lamp, {{kPredefIcon, Num(1)}})), kNoTableId);

  // Parsing the quoted file name has to reach the same interned instance as the icon query, not a
  // second one.
  EXPECT_EQ(builder.ParseInstance("'lamp.qzi'"), iconInstance);
  EXPECT_EQ(builder.ParseInstance("'lamp.qzi'{dir = 4}"), kNoTableId);   // the file has no vars
  builder.ClearCapture();
  // Covers empty text, a missing path before a brace or an assignment, trailing text after a
  // complete instance, and an unknown type path.
  for (const char* bad : {"", "{", "= 3", "'lamp.qzi' 5", "/obj/nothing"}) {
    EXPECT_EQ(builder.ParseInstance(bad), kNoTableId) << bad;
  }
  EXPECT_EQ(builder.ParseInstance(nullptr), kNoTableId);

  uint32_t cacheId = 0;
  FILE* f = builder.OpenResource(iconId, &cacheId);
  ASSERT_NE(f, nullptr);
  char data[7] = {};
  ASSERT_EQ(fread(data, 1, 6, f), 6u);
  CacheEntry* e = CompilerWorld()->EntryAt(iconId);
  // The resource is opened by its id in the world, but the id handed back is that of its cache
  // entry.
  EXPECT_EQ(cacheId, e->id);
  // The parse failures above may have left messages, and the comparison below is against the whole
  // captured text.
  builder.ClearCapture();
  EXPECT_EQ(builder.OpenResource(77, &cacheId), nullptr);
  EXPECT_EQ(builder.err, "error: failed to read from cache\n");
  EXPECT_TRUE(builder.errFlag);
}

TEST_F(InstanceResources, ResourceDirectories) {
  char** list = nullptr;
  uint32_t count = 5;
  builder.GetResourceDirs(&list, &count);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0u);
  GlobalLexer->PushTextPlain("#define FILE_DIR icons\\lamps \n#define FILE_DIR sounds\n");
  // The definitions take effect as the lexer scans over them, so the text is read to its end
  // before asking for the list. The second FILE_DIR adds a directory instead of replacing the
  // first; backslashes become slashes and the trailing space is dropped.
  while (GlobalLexer->ScanToken().kind != kEof) {
  }
  builder.GetResourceDirs(&list, &count);
  ASSERT_EQ(count, 2u);
  // The newest definition first, as the resolver searches them.
  EXPECT_TRUE(StrEndsWith(list[0], "sounds")) << list[0];
  EXPECT_TRUE(StrEndsWith(list[1], "icons/lamps")) << list[1];
  VornBuilder::FreeStringList(&list, &count);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0u);
}

}  // namespace
