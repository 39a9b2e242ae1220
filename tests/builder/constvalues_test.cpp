// Constant values of value texts and map instances: numbers, texts, files, type paths, list()
// with and without associations, newlist() and new T(arglist(...)), texts with something left
// over, and the override blocks of map instances.
#include "libvorn/builder/constvalues.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "libvorn/builder/compilediag.h"
#include "libvorn/builder/nodeflags.h"
#include "libvorn/builder/objtree.h"
#include "libvorn/builder/qzparse.h"
#include "libvorn/builder/words.h"
#include "libvorn/utils/worldrsc.h"
#include "libvorn/utils/paths.h"
#include "tests/builder/worldcache_testhelp.h"
#include "tests/testlib/intempdir.h"
#include "tests/testlib/test_builder.h"
#include "tests/testlib/testlib.h"

using namespace vorntest;

namespace {

// Parses short value texts and map instances against a world that holds one object type,
// /obj/chair, and checks the values and table entries they give. SetUp registers the type and its
// map population, and the tests compare results with those two ids. Items fetches the array a
// value names and SameValues compares it item by item; the last item of each array is a marker
// that differs with the form of the expression. Errors are read from the text captured in b.err,
// which tests clear between cases so that one case can't satisfy the next.
class ConstValues : public WorldCacheTest {
protected:
  void SetUp() override {
    // A fatal failure in the base SetUp returns from that function alone; without this check the
    // code below would go on with a half-built fixture.
    ASSERT_NO_FATAL_FAILURE(WorldCacheTest::SetUp());
    ObjTreeNode* node =
        EnsureChild(EnsureChild(&ObjTreeRoot, qzw::kObj), GlobalLexer->AddWord("chair"));
    ObjectTypeRecord r;
    InitObjectTypeRecord(&r);
    r.path = InternPlainText("/obj/chair");
    chairType = InternObjectType(&r);
    // Ties the tree node to the record, so that the path /obj/chair leads to chairType.
    SetResolved(node, kNodeObjType, chairType);
    MapPop p;
    InitMapPop(&p);
    p.value = MakeValue(chairType, kValObjType);
    chair = InternMapPop(&p);
  }
  // The items of the value array a (62, id) value names, or empty.
  std::vector<Value> Items(Value v) {
    // Both a value that is no array and an id without an array give an empty vector, which then
    // fails the comparison instead of reading through a null pointer.
    if (v.type != kValValueArray) return {};
    const ValueArray* a = GetValueArray(static_cast<uint16_t>(v.data));
    return a ? std::vector<Value>(a->items, a->items + a->count) : std::vector<Value>{};
  }
  static Value Num(float f) { return MakeFloatValue(f); }
  // Has the type of an array value, but its data is the marker number and no array id, so it must
  // not go to Items.
  static Value Marker(uint32_t m) { return MakeValue(m, kValValueArray); }

  uint16_t chairType = 0, chair = 0;
};

MATCHER_P(SameValues, expected, "") {
  // The sizes must agree first, since the loop reads expected at the indexes of arg.
  if (arg.size() != expected.size()) return false;
  for (size_t i = 0; i < arg.size(); i++)
    if (!ValuesEqual(arg[i], expected[i])) return false;
  return true;
}

TEST_F(ConstValues, ValueTexts) {
  Value v;
  ASSERT_TRUE(ParseValueText("list()", &v));
  EXPECT_THAT(Items(v), SameValues(std::vector<Value>{Marker(26)}));

  ASSERT_TRUE(ParseValueText("list(1, \"k\" = 2)", &v));
  uint16_t k = FindCompiledString("k");
  ASSERT_NE(k, 0xFFFF);
  // One association turns the whole list into pairs: the plain entry 1 becomes 1, 1 and the other
  // "k", 2, so two entries give 2 * 2 + 1 = 5 items.
  EXPECT_THAT(Items(v), SameValues(std::vector<Value>{Num(1), Num(1), MakeValue(k, kValText),
                                                      Num(2), Marker(200)}));

  ASSERT_TRUE(ParseValueText("list(1,2)", &v));
  EXPECT_THAT(Items(v), SameValues(std::vector<Value>{Num(1), Num(2), Marker(26)}));
  EXPECT_FALSE(ParseValueText("1 2", &v));  // something is left after the expression

  ASSERT_TRUE(ParseValueText("newlist(/obj/chair)", &v));
  // newlist holds the population of the path and not its type: the item is chair, not chairType.
  EXPECT_THAT(Items(v), SameValues(std::vector<Value>{MakeValue(chair, kValMapInstance), Marker(216)}));

  // An only argument arglist(...) passes its list whole.
  ASSERT_TRUE(ParseValueText("new /obj/chair(arglist(list(3)))", &v));
  std::vector<Value> items = Items(v);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(ValuesEqual(items[0], MakeValue(chairType, kValObjType)));
  EXPECT_THAT(Items(items[1]), SameValues(std::vector<Value>{Num(3), Marker(26)}));
  EXPECT_TRUE(ValuesEqual(items[2], Marker(207)));
  ASSERT_TRUE(ParseValueText("new /obj/chair(3, 4)", &v));
  // Without arglist the arguments lie one by one between the type and the marker, and the marker
  // is another one.
  EXPECT_THAT(Items(v), SameValues(std::vector<Value>{MakeValue(chairType, kValObjType), Num(3),
                                                      Num(4), Marker(1)}));

  ASSERT_TRUE(ParseValueText("\"hello\"", &v));
  EXPECT_EQ(v.type, kValText);
  EXPECT_EQ(v.data, FindCompiledString("hello"));
  // The capture was not cleared in this test, so this also shows that the refused "1 2" reported
  // nothing.
  EXPECT_EQ(b.err, "");
}

TEST_F(ConstValues, Failures) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"'missing.qzi'", "cannot find file"},
      {"newlist(3)", "list must contain type values"},
      {"/obj/table", "bad type or variable: /obj/table"},
  };
  for (const Case& c : cases) {
    b.ClearCapture();
    Value v;
    EXPECT_FALSE(ParseValueText(c.text, &v)) << c.text;
    EXPECT_NE(b.err.find(c.message), std::string::npos) << c.text << " -> " << b.err;
  }
  EXPECT_EQ(b.undefinedNames, std::vector<std::string>{"/obj/table"});
  dir.Write("door.qzi", "icon");
  Value v;
  ASSERT_TRUE(ParseValueText("'door.qzi'", &v));
  EXPECT_EQ(v.type, kValResource);
}

TEST_F(ConstValues, MapInstances) {
  // Map mode goes on before the text is pushed, and ScanNext reads the first token, which
  // ParseMapInstance starts from. Afterwards the input is popped by the same pointer and the mode
  // reset, so that calls don't affect each other.
  auto instance = [&](const char* text) {
    GlobalLexer->SetMapMode(true);
    GlobalLexer->PushTextPlain(text);
    ScanNext();
    uint16_t id = ParseMapInstance();
    GlobalLexer->PopInputsTo(text);
    GlobalLexer->SetMapMode(false);
    return id;
  };
  EXPECT_EQ(instance("/obj/chair"), chair);
  // An unknown type still gives a population; an unknown var is reported and reading goes on.
  b.ClearCapture();
  uint16_t unknown = instance("/obj/sofa");
  EXPECT_NE(unknown, 0xFFFF);
  EXPECT_NE(b.err.find("undefined type: /obj/sofa"), std::string::npos);
  b.ClearCapture();
  EXPECT_NE(instance("/obj/chair{colour = 3; size = 2;}"), 0xFFFF);
  // Both names being reported shows that reading went on past the first, and the lack of an
  // "expected" message that the parser kept its place.
  EXPECT_NE(b.err.find("invalid variable name: colour"), std::string::npos) << b.err;
  EXPECT_NE(b.err.find("invalid variable name: size"), std::string::npos) << b.err;
  EXPECT_EQ(b.err.find("expected"), std::string::npos) << b.err;
  b.ClearCapture();
  // A number where a name belongs is a syntax error and gives no population, unlike an unknown
  // name.
  EXPECT_EQ(instance("/obj/chair{3 = 4}"), 0xFFFF);
  EXPECT_NE(b.err.find("expected variable name"), std::string::npos);
  dir.Write("door.qzi", "icon");
  uint16_t file = instance("'door.qzi'");
  ASSERT_NE(file, 0xFFFF);
  EXPECT_EQ(GetCompiledMapPop(file)->value.type, kValResource);
}

}  // namespace
