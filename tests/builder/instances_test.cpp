// The builder's tree cursor and main instance queries: walking and selecting nodes, value texts
// and node information, the plain instance of a type, icons, type paths, and turf instances
// baked into turf types of their own.
#include "libvorn/builder/instances.h"

#include <gtest/gtest.h>

#include <string>

#include "libvorn/builder/compilediag.h"
#include "libvorn/builder/ctables.h"
#include "libvorn/builder/nodeflags.h"
#include "libvorn/builder/objtree.h"
#include "libvorn/builder/predef.h"
#include "libvorn/builder/symblocks.h"
#include "libvorn/builder/words.h"
#include "tests/testlib/test_builder.h"

using namespace vorntest;

namespace {

// Exercises the builder's tree and instance queries on small trees and tables made by hand, so no
// source text is compiled. The tree, the world tables and the cursor are shared global state,
// which is why they are reset both before and after each test. The fixture's helpers intern
// records and hand back 16-bit ids, and the tests pass those ids to the builder and compare what
// it answers. Interning comes first in each test, since a query can only answer for ids already in
// the tables.
class Instances : public ::testing::Test {
protected:
  void SetUp() override {
    ResetTreeAndPaths();
    ClearWorldTables();
    // Seeding follows the clearing of the tables, and Queries relies on it when it uses
    // kPredefIcon directly as a text id.
    SeedBuiltinStrings();
    ResetTreeCursor();
  }
  void TearDown() override {
    ResetTreeAndPaths();
    ClearWorldTables();
    ResetTreeCursor();
  }
  // Builds a temporary instance from a value and its settings, in the order given, and interns it.
  // The temporary is freed before returning, so callers hold only the id.
  uint16_t Pop(Value v, std::initializer_list<MapPopEntry> entries = {}) {
    MapPop p;
    InitMapPop(&p);
    p.value = v;
    for (const MapPopEntry& e : entries) MapPopAppend(&p, &e);
    uint16_t id = InternMapPop(&p);
    FreeMapPop(&p);
    return id;
  }
  // Fields other than path and icon keep what InitObjectTypeRecord gives them, so two types made
  // here differ only in those two.
  uint16_t TurfType(const char* path, uint16_t icon) {
    ObjectTypeRecord r;
    InitObjectTypeRecord(&r);
    r.path = InternPlainText(path);
    r.icon = icon;
    return InternObjectType(&r);
  }
  TestBuilder b;
};

TEST_F(Instances, TreeCursor) {
  ObjTreeNode* mob = EnsureChild(&ObjTreeRoot, qzw::kMob);
  ObjTreeNode* player = EnsureChild(mob, GlobalLexer->AddWord("player"));
  SetResolved(player, kNodeMobType, 0);
  ObjTreeNode* n = ObjTreeNode::AddNewChild(player, GlobalLexer->AddWord("speed"));
  ObjTreeNode::SetNumber(n, 2.5f);
  ObjTreeNode* t = ObjTreeNode::AddNewChild(player, GlobalLexer->AddWord("greeting"));
  ObjTreeNode::SetText(t, kValueText, "say \"hi\"");
  ObjTreeNode* f = ObjTreeNode::AddNewChild(player, GlobalLexer->AddWord("sound"));
  ObjTreeNode::SetText(f, kValueFile, "ding.wav");
  ObjTreeNode* p = ObjTreeNode::AddNewChild(player, GlobalLexer->AddWord("home"));
  ObjTreeNode::SetPathValue(p, ParsePathText("/mob"));

  EXPECT_EQ(b.TreeChildCount(), 0);  // no cursor yet
  EXPECT_EQ(b.TreeNodeInfo(), nullptr);
  ASSERT_TRUE(b.TreeRoot());
  EXPECT_STREQ(b.TreeRootName(), "/");
  EXPECT_EQ(b.TreeGetPosition(), b.TreeRootPosition());
  // A position is a node's path id, so the cursor can jump straight to a node without stepping
  // through its parents.
  ASSERT_TRUE(b.TreeSetPosition(ObjTreeNode::PathId(player)));
  EXPECT_STREQ(b.TreeNodeName(), "player");
  EXPECT_STREQ(b.TreeNodePath(), "/mob/player");
  EXPECT_EQ(b.TreeNodeInfo()->flags, 0xC4 | kNodeInfoHasChildren);
  ASSERT_EQ(b.TreeChildCount(), 4);
  EXPECT_FALSE(b.TreeSelectChild(4));  // past the end: the cursor stays
  EXPECT_STREQ(b.TreeNodeName(), "player");

  // Child indexes follow the order in which the nodes were added. Values read back as source
  // literals: the text say "hi" gains outer quotes and a backslash before each inner one, a file
  // gets single quotes, and numbers and paths stay bare.
  struct Case {
    uint16_t child;
    const char* value;
  } cases[] = {{0, "2.5"}, {1, "\"say \\\"hi\\\"\""}, {2, "'ding.wav'"}, {3, "/mob"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(b.TreeSelectChild(c.child));
    EXPECT_STREQ(b.TreeNodeValue(), c.value);
    EXPECT_EQ(b.TreeNodeInfo()->flags, 0);
    // Child selection is relative to the cursor, so each round must climb back to player before
    // the next index means anything.
    ASSERT_TRUE(b.TreeSelectParent());
  }
  ASSERT_TRUE(b.TreeSelectChild(3));
  EXPECT_EQ(b.TreeNodeValuePath(), ParsePathText("/mob"));
  ASSERT_TRUE(b.TreeSelectParent());
  // The first step up goes from home to player, this second one from player to /mob.
  ASSERT_TRUE(b.TreeSelectParent());
  EXPECT_EQ(b.TreeNodeValue(), nullptr);  // /mob has no value
  // A failed jump leaves the cursor where it was, which the next check confirms.
  EXPECT_FALSE(b.TreeSetPosition(ParsePathText("/nothing/here")));
  EXPECT_STREQ(b.TreeNodePath(), "/mob");

  b.ResetTree();
  EXPECT_FALSE(IsDefined(player));
}

TEST_F(Instances, Queries) {
  uint16_t floorType = TurfType("/turf/floor", 7);
  uint16_t plain = Pop(MakeValue(floorType, kValTurfType));
  uint16_t named = Pop(MakeValue(floorType, kValTurfType),
                       {{kPredefName, MakeValue(kPredefIcon, kValText)}});
  uint16_t iconSet = Pop(MakeValue(floorType, kValTurfType), {{kPredefIcon, MakeValue(3, kValResource)}});
  // A number is not a resource, so this setting yields 0xFFFF below instead of falling back to the
  // type's icon 7.
  uint16_t iconBad = Pop(MakeValue(floorType, kValTurfType), {{kPredefIcon, MakeFloatValue(1)}});
  uint16_t file = Pop(MakeValue(5, kValResource));

  EXPECT_EQ(b.GetInstanceKind(plain), kValTurfType);
  // 0xFFFE stands for an id that was never interned. The answer for it depends on the query: 0 for
  // kind and icon, 0xFFFF for the plain instance.
  EXPECT_EQ(b.GetInstanceKind(0xFFFE), 0);
  EXPECT_EQ(b.GetInstanceValue(file).data, 5u);
  EXPECT_EQ(b.GetPlainInstance(named), plain);
  EXPECT_EQ(b.GetPlainInstance(plain), plain);
  EXPECT_EQ(b.GetPlainInstance(0xFFFE), 0xFFFF);
  EXPECT_EQ(b.GetInstanceIcon(plain), 7);     // the type's icon
  EXPECT_EQ(b.GetInstanceIcon(iconSet), 3);   // the setting's resource
  EXPECT_EQ(b.GetInstanceIcon(iconBad), 0xFFFF);
  EXPECT_EQ(b.GetInstanceIcon(file), 5);
  EXPECT_EQ(b.GetInstanceIcon(0xFFFE), 0);
  EXPECT_STREQ(b.GetTypePathText(kValTurfType, floorType), "/turf/floor");
  EXPECT_EQ(b.GetTypePathText(kValResource, 0), nullptr);

  // The node has the same path as the type record, but that alone does not link them: the query
  // answers 0xFFFF until SetResolved stores the type's id on the node.
  ObjTreeNode* node =
      EnsureChild(EnsureChild(&ObjTreeRoot, qzw::kTurf), GlobalLexer->AddWord("floor"));
  EXPECT_EQ(b.GetTypeInstance(ObjTreeNode::PathId(node)), 0xFFFF);  // not resolved
  SetResolved(node, kNodeTurfType, floorType);
  EXPECT_EQ(b.GetTypeInstance(ObjTreeNode::PathId(node)), plain);
}

TEST_F(Instances, BakedTurfs) {
  uint16_t floorType = TurfType("/turf/floor", 7);
  uint16_t plain = Pop(MakeValue(floorType, kValTurfType));
  uint16_t open = InternPlainText("open");
  uint16_t shut = InternPlainText("shut");
  Value type = MakeValue(floorType, kValTurfType);
  // a and a2 share icon_state "open" but differ in name and dir, so their common baked type below
  // shows that neither of those two splits types.
  uint16_t a = Pop(type, {{kPredefIconState, MakeValue(open, kValText)},
                          {kPredefName, MakeValue(shut, kValText)}});
  uint16_t a2 = Pop(type, {{kPredefIconState, MakeValue(open, kValText)},
                           {kPredefDir, MakeFloatValue(2)}});
  uint16_t c = Pop(type, {{kPredefIconState, MakeValue(shut, kValText)}});
  SetInstanceInitProc(a, 42);

  // With no settings there is nothing to bake, and the same id comes back.
  EXPECT_EQ(b.BakeTurfInstance(plain), plain);
  uint16_t bakedA = b.BakeTurfInstance(a);
  uint16_t bakedA2 = b.BakeTurfInstance(a2);
  uint16_t bakedC = b.BakeTurfInstance(c);
  ASSERT_NE(bakedA, a);
  const MapPop* pa = GetCompiledMapPop(bakedA);
  const MapPop* pa2 = GetCompiledMapPop(bakedA2);
  const MapPop* pc = GetCompiledMapPop(bakedC);
  ASSERT_TRUE(pa && pa2 && pc);
  EXPECT_EQ(pa->value.type, kValTurfType);
  EXPECT_EQ(pa->value.data, pa2->value.data);  // equal visual settings: one baked type
  EXPECT_NE(pa->value.data, pc->value.data);   // another icon_state: another type
  EXPECT_EQ(pa->count, 2);                      // the settings stay
  EXPECT_EQ(pa->initProc, 42);                  // and so does their init proc
  const ObjectTypeRecord* r = GetCompiledObjectType(static_cast<uint16_t>(pa->value.data));
  ASSERT_TRUE(r);
  // The baked type takes icon_state from the setting, while icon 7 carries over from /turf/floor
  // because a sets no icon.
  EXPECT_EQ(r->icon_state, open);
  EXPECT_EQ(r->icon, 7);
  EXPECT_TRUE(r->flags & 0x10000);
}

}  // namespace
