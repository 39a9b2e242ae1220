// Definition trees applied to the object tree: lookup flags by parse state, values moved in,
// texts with embedded expressions, the depth limit, empty slots, and definition lists.
#include "libvorn/builder/deftree.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "libvorn/builder/objtree.h"
#include "libvorn/builder/qzexpr.h"
#include "libvorn/builder/qzparse.h"
#include "libvorn/builder/words.h"
#include "tests/testlib/test_builder.h"

using namespace vorntest;

namespace {

class DefTree : public ::testing::Test {
protected:
  void SetUp() override {
    ResetTreeAndPaths();
    ResetFrontEndState();
    ResetParserState();
    x = GlobalLexer->AddWord("x");
    y = GlobalLexer->AddWord("y");
  }
  void TearDown() override {
    ResetFrontEndState();
    ResetParserState();
    ResetTreeAndPaths();
  }

  // A node with a path and optionally a number value, at line 7 of file 0.
  Expression* Node(std::initializer_list<uint16_t> path) {
    Expression* e = new Expression;
    for (uint16_t i : path) e->path.Append(i);
    e->line = 7;
    e->file_id = 0;
    return e;
  }
  Expression* Number(std::initializer_list<uint16_t> path, float n) {
    Expression* e = Node(path);
    e->SetNumber(n);
    return e;
  }
  Expression* Text(std::initializer_list<uint16_t> path, const char* text) {
    Expression* e = Node(path);
    e->AdoptText(kValueText, strdup(text));
    return e;
  }
  // Applies a tree under the root (or parent) and deletes it.
  ObjTreeNode* Apply(Expression* e, ObjTreeNode* parent = &ObjTreeRoot) {
    ObjTreeNode* r = ApplyDefinitionTree(e, parent, 0);
    delete e;
    return r;
  }
  std::string Tree() { return DumpObjTree(&ObjTreeRoot); }

  TestBuilder builder;
  uint16_t x = 0, y = 0;
};

TEST_F(DefTree, PathsAreFoundOrMadeAndValuesMovedIn) {
  Expression* e = Number({qzw::kObj, 2, x}, 1);
  e->Append(Number({y}, 2));
  ObjTreeNode* r = ApplyDefinitionTree(e, &ObjTreeRoot, 0);
  EXPECT_EQ(e->value_kind, kValueNone) << "the value is moved out";
  delete e;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Tree(), "obj\n\tx = 1\n\t\ty = 2\n");
  EXPECT_EQ(r->line, 7u) << "made at the applied node's position";
  EXPECT_FALSE(FrontEnd.fixedPosition);

  // The same path again finds the node; its value is replaced with a warning.
  FrontEnd.positionPrefixes = false;
  EXPECT_EQ(Apply(Number({qzw::kObj, 2, x}, 5)), r);
  EXPECT_EQ(Tree(), "obj\n\tx = 5\n\t\ty = 2\n");
  EXPECT_EQ(builder.err, "warning: /obj/x: value changed\n\n");
  EXPECT_FALSE(builder.errFlag);

  // An absolute path starts at the root whatever the parent; a path value is interned.
  Expression* p = Node({2, qzw::kObj, 2, y});
  p->value_path.Append(2);
  p->value_path.Append(qzw::kDatum);
  p->value_kind = kValuePath;
  ObjTreeNode* abs = Apply(p, r);
  ASSERT_NE(abs, nullptr);
  EXPECT_EQ(abs->parent, ObjTreeRoot.Child(0));
  EXPECT_STREQ(PathTextById(abs->value_path_id), "/datum");

  // A text is handed over, not copied; a node without path makes a nameless child.
  Expression* t = Text({}, "plain");
  const char* text = t->value.text;
  ObjTreeNode* leaf = Apply(t, abs);
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->word, 0);
  EXPECT_EQ(leaf->value.text, text);
  EXPECT_EQ(Tree(), "obj\n\tx = 5\n\t\ty = 2\n\ty = /datum\n\t\t- = \"plain\"\n");
}

TEST_F(DefTree, LookupFlagsFollowTheParseState) {
  struct Case {
    const char* what;
    int headDepth;
    bool insideProc;
    bool belowVar;
    std::initializer_list<uint16_t> path;
    const char* tree;  // after applying the path twice
  };
  const Case cases[] = {
      {"definitions find their nodes", 0, false, false, {x, 2, y}, "x\n\ty\n"},
      {"a definition head makes its last step anew", 1, false, false, {x, 2, y},
       "x\n\ty\n\ty\n"},
      {"statements always make new nodes", 0, true, false, {x, 2, y}, "x\n\ty\nx\n\ty\n"},
      {"a var path makes its last step anew", 0, false, false, {qzw::kVar, 2, x},
       "var\n\tx\n\tx\n"},
      {"below a var node the last step is new", 0, false, true, {x}, "var\n\tx\n\tx\n"},
      {"in a body below var an absolute path's last step is new", 0, true, true, {2, x, 2, y},
       "var\nx\n\ty\n\ty\n"},
  };
  for (const Case& c : cases) {
    ResetTree();
    ObjTreeNode* parent = &ObjTreeRoot;
    if (c.belowVar) {
      parent = EnsureChild(&ObjTreeRoot, qzw::kVar);
      FrontEnd.currentNode = parent;
    }
    FrontEnd.definitionHeadDepth = c.headDepth;
    FrontEnd.insideProc = c.insideProc;
    EXPECT_NE(Apply(Node(c.path), parent), nullptr) << c.what;
    EXPECT_NE(Apply(Node(c.path), parent), nullptr) << c.what;
    EXPECT_EQ(Tree(), c.tree) << c.what;
    ResetFrontEndState();
  }

  // A body's one-word step is made anew without asking; its absolute child still learns that
  // the tree lies below var.
  ResetTree();
  FrontEnd.currentNode = EnsureChild(&ObjTreeRoot, qzw::kVar);
  FrontEnd.insideProc = true;
  for (int i = 0; i < 2; i++) {
    Expression* step = Node({y});
    step->Append(Node({2, x}));
    EXPECT_NE(Apply(step, FrontEnd.currentNode), nullptr);
  }
  EXPECT_EQ(Tree(), "var\n\ty\n\ty\nx\nx\n");
  ResetFrontEndState();

  // `.arg` makes every argument a node of its own, also outside proc bodies.
  ResetTree();
  Expression* args = Node({qzw::kArgNode});
  args->Append(Node({x}));
  args->Append(Node({x}));
  EXPECT_NE(Apply(args), nullptr);
  EXPECT_EQ(Tree(), ".arg\n\tx\n\tx\n");

  // Declarations only: nothing inside a proc body is applied, the head still is.
  ResetTree();
  FrontEnd.declarationsOnly = true;
  FrontEnd.insideProc = true;
  EXPECT_EQ(Apply(Node({x})), &ObjTreeRoot);
  FrontEnd.definitionHeadDepth = 1;
  EXPECT_NE(Apply(Node({y})), &ObjTreeRoot);
  EXPECT_EQ(Tree(), "y\n");
}

TEST_F(DefTree, FailuresAndLimits) {
  // A path that does not resolve.
  EXPECT_EQ(Apply(Node({x, 4, 3})), nullptr);
  EXPECT_EQ(builder.err, "error: No such node: x3\n");
  EXPECT_TRUE(builder.errFlag);

  // A null child is an empty slot: a warning and a nameless node.
  builder.ClearCapture();
  ResetTree();
  Expression* holder = Node({y});
  holder->Append(nullptr);
  holder->Append(Number({}, 4));
  EXPECT_NE(Apply(holder), nullptr);
  EXPECT_EQ(Tree(), "y\n\t-\n\t- = 4\n");
  EXPECT_EQ(builder.err, "warning: empty expression\n");
  EXPECT_FALSE(builder.errFlag);

  // 51 levels: the error comes once, at the 51st, and nothing deeper is applied.
  builder.ClearCapture();
  ResetTree();
  Expression* top = Node({x});
  Expression* at = top;
  for (int i = 1; i < 52; i++) {
    Expression* next = Node({x});
    at->Append(next);
    at = next;
  }
  EXPECT_NE(Apply(top), nullptr);
  EXPECT_EQ(builder.err, "error: infinite macro recursion suspected\n");
  int depth = 0;
  for (ObjTreeNode* n = ObjTreeRoot.Child(0); n; n = n->Child(0)) depth++;
  EXPECT_EQ(depth, 51);
  EXPECT_EQ(FrontEnd.applyDepth, 0);
}

TEST_F(DefTree, TheDepthLimitHoldsThroughGroupsOfOneAndLeaves) {
  // Chains of n nodes, named and nameless in turn, each holding the next, and a number leaf at
  // the end: the leaf at level 51, or a node with a child there, is reported once, and nothing
  // below level 51 is made.
  for (int n : {48, 49, 50, 51, 52}) {
    SCOPED_TRACE(n);
    builder.ClearCapture();
    ResetTree();
    Expression* top = Node({x});
    Expression* at = top;
    for (int i = 2; i <= n; i++) {
      Expression* next = i % 2 ? Node({x}) : Node({});
      at->Append(next);
      at = next;
    }
    at->Append(Number({}, 5));
    EXPECT_NE(Apply(top), nullptr);
    EXPECT_EQ(builder.err, n + 1 > kMaxApplyDepth ? "error: infinite macro recursion suspected\n" : "");
    int depth = 0;
    ObjTreeNode* last = nullptr;
    for (ObjTreeNode* node = ObjTreeRoot.Child(0); node; node = node->Child(0)) {
      depth++;
      last = node;
    }
    EXPECT_EQ(depth, n + 1 < kMaxApplyDepth + 1 ? n + 1 : kMaxApplyDepth + 1);
    if (n <= kMaxApplyDepth) {
      EXPECT_EQ(last->value_kind, kValueNumber);
    }
    EXPECT_EQ(FrontEnd.applyDepth, 0);
  }
}

TEST_F(DefTree, TextsWithEmbeddedExpressionsGetATextNode) {
  GlobalLexer->PushBuffer("", true, false, 1, 0);
  ObjTreeNode* plain = Apply(Text({x}, "no brackets"));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(DumpObjNode(plain), "x = \"no brackets\"");

  ObjTreeNode* r = Apply(Text({y}, "total: [x + 1]!"));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->word, qzw::kText);
  EXPECT_EQ(r->parent->word, y);
  EXPECT_EQ(DumpObjTree(r->parent), "text = \"total: []!\"\n\t-\n\t\t+\n\t\t\t- = x\n\t\t\t- = 1\n");
  EXPECT_EQ(builder.err, "");
}

TEST_F(DefTree, DefinitionListsApplyEachItemUnderTheCurrentNode) {
  GlobalLexer->PushBuffer("a = 1, b = \"t\", c) next", true, false, 1, 0);
  ScanNext();
  ObjTreeNode* type = EnsureChild(&ObjTreeRoot, qzw::kObj);
  FrontEnd.currentNode = type;
  EXPECT_EQ(ParseDefinitionList(), 0);
  EXPECT_EQ(FrontEnd.token.kind, kRParen);
  // An assignment item is applied as a nameless node holding its "=" node.
  EXPECT_EQ(DumpObjTree(type),
            "-\n\t=\n\t\t- = a\n\t\t- = 1\n"
            "-\n\t=\n\t\t- = b\n\t\t- = \"t\"\n"
            "- = c\n");
  EXPECT_EQ(builder.err, "");
}

}  // namespace
