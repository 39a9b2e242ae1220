// The built-in type tree: the twelve types in their order, their parent_type settings in the
// shape of parsed assignments, reuse of types that already exist, and repeat runs.
#include "libvorn/builder/builtintypes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvorn/builder/objtree.h"
#include "libvorn/builder/qzdefs.h"
#include "libvorn/builder/words.h"
#include "tests/testlib/test_builder.h"

using namespace vorntest;

namespace {

// Expected dump of the finished tree, one tab per level. Each "=" node has two "-" children, the
// variable's path and then its value. The setting of atom comes before movable, so atom->Child(0)
// is the setting and Child(1) the type; the child indexes used in the tests depend on this order.
const char* const kBuiltTree =
    "world\n"
    "datum\n"
    "atom\n"
    "\t=\n"
    "\t\t- = parent_type\n"
    "\t\t- = /datum\n"
    "\tmovable\n"
    "mob\n"
    "\t=\n"
    "\t\t- = parent_type\n"
    "\t\t- = /atom/movable\n"
    "obj\n"
    "\t=\n"
    "\t\t- = parent_type\n"
    "\t\t- = /atom/movable\n"
    "image\n"
    "\t=\n"
    "\t\t- = parent_type\n"
    "\t\t- = /datum\n"
    "\t=\n"
    "\t\t- = _qz_interface\n"
    "\t\t- = 65\n"
    "turf\n"
    "\t=\n"
    "\t\t- = parent_type\n"
    "\t\t- = /atom\n"
    "area\n"
    "\t=\n"
    "\t\t- = parent_type\n"
    "\t\t- = /atom\n"
    "client\n"
    "savefile\n"
    "list\n";

// The object tree, the path table and BuiltinTypes are globals that outlive a test, so they are
// cleared on both sides of each one. Without that, leftover types would be reused and child counts
// and path ids would depend on the order the tests run in.
class BuiltinTypesTest : public ::testing::Test {
protected:
  void SetUp() override {
    ResetTreeAndPaths();
    ResetBuiltinTypeNodes();
  }
  // Drops the node pointers in BuiltinTypes before resetting the tree they point into.
  void TearDown() override {
    ResetBuiltinTypeNodes();
    ResetTreeAndPaths();
  }
  // Constructed before SetUp runs and destroyed after TearDown. Its err collects the messages the
  // tests expect to stay empty.
  TestBuilder builder;
};

TEST_F(BuiltinTypesTest, AnEmptyTreeGetsTheTypesInOrder) {
  // Pins the position that new nodes take, so that file_id and line can be checked exactly at the
  // end; it is released right after the build.
  SetFixedSourcePosition(0xFFFF, 0);
  ObjTreeNode* list = BuildBuiltinTypes();
  ClearFixedSourcePosition();
  EXPECT_EQ(DumpObjTree(&ObjTreeRoot), kBuiltTree);
  EXPECT_EQ(builder.err, "");

  const BuiltinTypeNodes& t = BuiltinTypes;
  ObjTreeNode* const inOrder[] = {t.world, t.datum, t.atom,   t.mob,      t.obj, t.image,
                                  t.turf,  t.area,  t.client, t.savefile, t.list};
  // Eleven children for twelve types, because movable hangs below atom. The assertion stops the
  // test before the loop indexes a shorter list.
  ASSERT_EQ(ObjTreeRoot.ChildCount(), 11);
  for (uint32_t i = 0; i < 11; i++) EXPECT_EQ(ObjTreeRoot.Child(i), inOrder[i]) << i;
  EXPECT_EQ(list, t.list);
  EXPECT_EQ(t.movable->parent, t.atom);

  // The settings are parsed assignments: the variable's path and the value's.
  ObjTreeNode* setting = t.image->Child(1);
  // The second setting of image, _qz_interface = 65; Child(0) is its parent_type.
  EXPECT_EQ(setting->Child(0)->value_kind, kValuePath);
  const TypePath* var = GetPathById(setting->Child(0)->value_path_id);
  ASSERT_NE(var, nullptr);
  ASSERT_EQ(var->count, 1);
  EXPECT_EQ(var->At(0), qzw::kQzInterface);
  EXPECT_EQ(setting->Child(1)->value_kind, kValueNumber);
  EXPECT_EQ(setting->Child(1)->value.number, 65.0f);
  // The value of parent_type = /datum carries the same path id as the datum node itself, so
  // comparing ids is enough to match a setting to its type.
  EXPECT_EQ(ObjTreeNode::PathId(t.datum), t.image->Child(0)->Child(1)->value_path_id);
  // Every made node takes the current source position.
  EXPECT_EQ(setting->Child(1)->file_id, 0xFFFF);
  EXPECT_EQ(setting->Child(1)->line, 0u);
}

TEST_F(BuiltinTypesTest, TypesThatExistAreReused) {
  // Only datum and mob exist beforehand, which tells reuse apart from creation in the same build.
  ObjTreeNode* datum = EnsureChild(&ObjTreeRoot, qzw::kDatum);
  ObjTreeNode* own = ObjTreeNode::AddNewChild(datum, GlobalLexer->AddWord("mine"));
  ObjTreeNode* mob = EnsureChild(&ObjTreeRoot, qzw::kMob);
  BuildBuiltinTypes();
  EXPECT_EQ(BuiltinTypes.datum, datum);
  EXPECT_EQ(BuiltinTypes.mob, mob);
  EXPECT_EQ(datum->Child(0), own);
  // The pre-existing types keep their places; the rest follow in the built-in order.
  std::vector<std::string> names;
  for (uint32_t i = 0; i < ObjTreeRoot.ChildCount(); i++)
    names.push_back(GlobalLexer->GetWord(ObjTreeRoot.Child(i)->word));
  const std::vector<std::string> expected = {"datum", "mob",    "world",    "atom",
                                             "obj",   "image",  "turf",     "area",
                                             "client", "savefile", "list"};
  EXPECT_EQ(names, expected);
  // mob had no children, so the one it has now is parent_type; a second would mean the setting was
  // added twice.
  EXPECT_EQ(mob->ChildCount(), 1) << "one setting";
}

TEST_F(BuiltinTypesTest, TypesMadeByParsedSourceAreReused) {
  const char* source = "datum\n\tvar/level = 1\nmob/player\n";
  GlobalLexer->PushTextPlain(source);
  BeginParse();
  EXPECT_EQ(ParseTopLevel(), 0);
  // Removes the pushed text from the lexer again, identified by the same pointer that was pushed.
  GlobalLexer->PopInputsTo(source);
  ObjTreeNode* datum = ObjTreeNode::FindChildById(&ObjTreeRoot, qzw::kDatum);
  ObjTreeNode* mob = ObjTreeNode::FindChildById(&ObjTreeRoot, qzw::kMob);
  ASSERT_NE(datum, nullptr);
  ASSERT_NE(mob, nullptr);
  BuildBuiltinTypes();
  EXPECT_EQ(BuiltinTypes.datum, datum);
  EXPECT_EQ(BuiltinTypes.mob, mob);
  // A count of 1 means that no second root child with that name was made beside the parsed one.
  EXPECT_EQ(ObjTreeNode::SameNameCount(datum), 1);
  EXPECT_EQ(ObjTreeNode::SameNameCount(mob), 1);
  // The parsed child keeps index 0 and the new setting is appended after it.
  EXPECT_EQ(ObjTreeNode::PathText(mob->Child(0)), std::string("/mob/player"));
  EXPECT_EQ(ObjTreeNode::PathText(mob->Child(1)), std::string("/mob/="));
  EXPECT_EQ(builder.err, "");
}

TEST_F(BuiltinTypesTest, ASecondCompileGivesTheSameTreeAndIds) {
  BuildBuiltinTypes();
  std::string first = DumpObjTree(&ObjTreeRoot, true);
  uint16_t atomSetting = BuiltinTypes.atom->Child(0)->Child(1)->value_path_id;
  uint32_t paths = PathTableCount();

  // ResetBuiltinTypeNodes is not called here, so the second build has to fill the tree anew even
  // though the first run already set the node pointers.
  ResetTreeAndPaths();
  BuildBuiltinTypes();
  EXPECT_EQ(DumpObjTree(&ObjTreeRoot, true), first);
  EXPECT_EQ(BuiltinTypes.atom->Child(0)->Child(1)->value_path_id, atomSetting);
  EXPECT_EQ(PathTableCount(), paths);

  // On the same tree the types stay the same nodes; each setting is added once more, equal to
  // the first, and no path is new.
  ObjTreeNode* atom = BuiltinTypes.atom;
  BuildBuiltinTypes();
  EXPECT_EQ(BuiltinTypes.atom, atom);
  EXPECT_EQ(ObjTreeRoot.ChildCount(), 11);
  // The children are now setting, movable, setting, hence the comparison of Child(0) with
  // Child(2). In the same way the two settings of image become four.
  ASSERT_EQ(atom->ChildCount(), 3);
  EXPECT_EQ(DumpObjNode(atom->Child(2)->Child(1)), DumpObjNode(atom->Child(0)->Child(1)));
  EXPECT_EQ(BuiltinTypes.image->ChildCount(), 4);
  EXPECT_EQ(PathTableCount(), paths);
  EXPECT_EQ(builder.err, "");
}

}  // namespace
