// Name lookup over resolved sources: reference chains of dotted names, shared indexes for equal
// chains, the derived-type search after ':', global and ".", members of src searched up the
// parent types, forward uses with their warning pair, and the constants of resolved nodes.
#include "libvorn/builder/lookup.h"

#include <gtest/gtest.h>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "tests/builder/resolve_testhelp.h"

using namespace vorntest;

namespace {

class LookupTest : public ResolveFixture {
protected:
  // The first node below from whose value is the path text.
  ObjTreeNode* ValueNode(ObjTreeNode* from, const char* pathText) {
    for (uint32_t i = 0; i < from->ChildCount(); i++) {
      ObjTreeNode* c = from->Child(i);
      if (c->value_kind == kValuePath && std::string(PathTextById(c->value_path_id)) == pathText) return c;
      if (ObjTreeNode* found = ValueNode(c, pathText)) return found;
    }
    return nullptr;
  }
  const ReferenceChain* ChainOf(const char* pathText) {
    ObjTreeNode* n = ValueNode(&ObjTreeRoot, pathText);
    if (!n || NodeKind(n) != kNodeReference) return nullptr;
    return ReferenceAt(NodeId(n));
  }
  uint16_t Word(const char* text) { return GlobalLexer->AddWord(text); }
  // Every node of the tree, the root first.
  static std::vector<ObjTreeNode*> TreeNodes() {
    std::vector<ObjTreeNode*> all, stack{&ObjTreeRoot};
    while (!stack.empty()) {
      ObjTreeNode* n = stack.back();
      stack.pop_back();
      all.push_back(n);
      for (uint32_t i = 0; i < n->ChildCount(); i++) stack.push_back(n->Child(i));
    }
    return all;
  }
  static bool SameAnswer(const NameLookup& a, const NameLookup& b) {
    return a.found == b.found && a.definition == b.definition && a.scope == b.scope && a.id == b.id &&
           a.flags == b.flags;
  }
};

TEST_F(LookupTest, DottedNamesBecomeChainsOfItems) {
  Resolve("mob/proc/f()\n\tvar/v = usr.client.view\n\tv = .\n\tglobal.g = v\nvar/g = 1\n");
  EXPECT_EQ(builder.err, "");
  const ReferenceChain* chain = ChainOf("usr.client.view");
  ASSERT_NE(chain, nullptr);
  ASSERT_EQ(chain->count, 3);
  EXPECT_EQ(chain->items[0].id, kRefIdUsr);
  EXPECT_EQ(chain->items[0].flags, kRefMob | kRefBuiltin);
  EXPECT_EQ(chain->items[1].id, kPredefClient);
  EXPECT_EQ(chain->items[1].flags, kRefClient | kRefBuiltin);
  EXPECT_EQ(chain->items[1].type, Node("/client"));
  EXPECT_EQ(chain->items[2].id, kPredefView);
  const ReferenceChain* dot = ChainOf(".");
  ASSERT_TRUE(dot && dot->count == 1);
  EXPECT_EQ(dot->items[0].id, kRefIdDot);
  const ReferenceChain* global = ChainOf("global.g");
  ASSERT_TRUE(global && global->count == 1);
  EXPECT_EQ(global->items[0].id, NodeId(Node("/var/g")));
  EXPECT_EQ(global->items[0].flags & kRefGlobal, kRefGlobal);
}

TEST_F(LookupTest, EqualPathsShareOneIndex) {
  Resolve("obj/proc/a()\n\treturn src.name\nobj/proc/b()\n\treturn src.name\n");
  ObjTreeNode* a = ValueNode(Node("/obj/proc"), "src.name");
  ASSERT_NE(a, nullptr);
  ObjTreeNode* b = ValueNode(FindProcDefinitionByName(Node("/obj"), Word("b")), "src.name");
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(NodeKind(a), kNodeReference);
  EXPECT_EQ(NodeId(a), NodeId(b));
}

TEST_F(LookupTest, MembersOfSrcAreSearchedUpTheParentTypes) {
  Resolve("obj/thing\n\tvar/hp = 3\n\tproc/f()\n\t\treturn src.x + src.hp + src.name\n");
  EXPECT_EQ(builder.err, "");
  // x is the movable set's own writable coordinate, name is found on through /atom.
  const ReferenceChain* x = ChainOf("src.x");
  ASSERT_TRUE(x && x->count == 2);
  EXPECT_EQ(x->items[1].id, kPredefX);
  EXPECT_EQ(x->items[1].flags, kRefBuiltin);
  const ReferenceChain* name = ChainOf("src.name");
  ASSERT_TRUE(name && name->count == 2);
  EXPECT_EQ(name->items[1].id, kPredefName);
  const ReferenceChain* hp = ChainOf("src.hp");
  ASSERT_TRUE(hp && hp->count == 2);
  EXPECT_EQ(hp->items[1].id, NodeId(ObjTreeNode::SkipEmptyChain(Node("/obj/thing/var/hp"))));
  EXPECT_FALSE(hp->items[1].flags & kRefBuiltin);
}

TEST_F(LookupTest, AColonFindsAProcOfADerivedType) {
  Resolve("obj/door/proc/open()\nmob/proc/f()\n\tvar/obj/o\n\to:open()\n");
  EXPECT_EQ(builder.err, "");
  const ReferenceChain* chain = ChainOf("o/:/open");
  ASSERT_NE(chain, nullptr);
  ASSERT_EQ(chain->count, 2);
  EXPECT_EQ(chain->items[0].type, Node("/obj"));
  EXPECT_EQ(chain->items[0].flags & kRefObj, kRefObj);
  EXPECT_EQ(chain->items[1].id, NodeId(FindProcDefinitionByName(Node("/obj/door"), Word("open"))));
  EXPECT_EQ(chain->items[1].flags & kRefDerivedSearch, kRefDerivedSearch);
}

// The walk goes on to a type's parent type; when its ".." link is set to another type, the next
// walk follows the new link.
TEST_F(LookupTest, TheWalkFollowsAChangedParentLink) {
  Resolve("obj/a\n\tvar/hp = 1\nobj/b\n\tvar/mp = 2\nobj/c\n\tparent_type = /obj/a\n");
  EXPECT_EQ(builder.err, "");
  ObjTreeNode* c = Node("/obj/c");
  ObjTreeNode* hp = FindNameInScope(c, Word("hp"), false, true).definition;
  ASSERT_NE(hp, nullptr);
  EXPECT_EQ(hp->parent->parent, Node("/obj/a"));
  EXPECT_FALSE(FindNameInScope(c, Word("mp"), false, true).found);
  ObjTreeNode* link = ObjTreeNode::FindChildById(c, qzw::kDotDot);
  ASSERT_NE(link, nullptr);
  ObjTreeNode::SetPathValue(link, ObjTreeNode::PathId(Node("/obj/b")));
  EXPECT_FALSE(FindNameInScope(c, Word("hp"), false, true).found);
  ObjTreeNode* mp = FindNameInScope(c, Word("mp"), false, true).definition;
  ASSERT_NE(mp, nullptr);
  EXPECT_EQ(mp->parent->parent, Node("/obj/b"));
}

TEST_F(LookupTest, AForwardUseWarnsAndTakesTheLaterVar) {
  Resolve("obj/a\n\tvar/const/first = second\n\tvar/const/second = 4\n");
  EXPECT_EQ(builder.err,
            ":2:warning: : use of second precedes its definition\n"
            ":3:warning: second: definition is here\n");
  EXPECT_FALSE(builder.errFlag);
  EXPECT_EQ(ValueNumber(VarValueValue(NodeId(Node("/obj/a/var/const/first")))), 4.0f);
}

// A use and a later definition that branch inside a nameless node at type level: no order of
// definitions holds there. The builder hears of the unexpected tree, and the use counts as not
// forward (no warning pair; the match is taken). The report goes through the builder's error sink.
TEST_F(LookupTest, ANamelessScopeAtTypeLevelIsReportedAndNotForward) {
  Resolve("obj/a\n");
  ObjTreeNode* nameless = ObjTreeNode::AddNewChild(Node("/obj/a"));
  ASSERT_NE(nameless, nullptr);
  ObjTreeNode* user = ObjTreeNode::AddNewChild(nameless);
  ObjTreeNode* vars = ObjTreeNode::AddNewChild(nameless, qzw::kVar);
  ObjTreeNode* x = ObjTreeNode::AddNewChild(vars, Word("x"));
  ASSERT_TRUE(user && vars && x);
  builder.ClearCapture();
  NameLookup found = FindNameInScope(user, Word("x"), false, false);
  EXPECT_TRUE(found.found);
  EXPECT_EQ(found.definition, x);
  EXPECT_EQ(builder.out, "BUG: Unexpected condition in IsForwardReference(" +
                             std::string(ObjTreeNode::PathText(user)) + ")\n");
  EXPECT_EQ(builder.err, "");
}

// Names used inside procs are answered from the proc's own vars where that is plain; every one-word
// use must still name what the full scope walk names, and the uses the short answer leaves to the
// walk keep their reports.
// A proc hidden for the search of an earlier one of its name may pass over its own children;
// the walk that does not (forced by a second hidden node outside the tree) finds the same.
TEST_F(LookupTest, EarlierProcsOfANameAreWhatTheFullWalkFinds) {
  const char* sources[] = {
      "obj/t\n\tproc/f()\n\t\treturn 1\n\tproc/f()\n\t\treturn 2\n\tverb/f()\n\t\treturn 3\n"
      "obj/t/f()\n\treturn 4\nobj/t/u\n\tf()\n\t\treturn 5\n\tproc/g()\n\t\treturn f()\n",
      "obj/t\n\tg()\n\t\treturn 0\n\tproc/g()\n\t\treturn 1\nproc/h()\n\treturn 2\nproc/h()\n\treturn 3\n"
      "mob/Move()\n\treturn ..()\nmob/proc/usr()\n\treturn 4\nmob/proc/src()\n\treturn 5\n",
      "obj/t\n\tproc/f()\n\t\tproc/f()\n\t\t\treturn 1\n\t\treturn f()\n\tproc/k()\n\t\tverb/k()\n"
      "\t\treturn 2\nobj/t/proc/f()\n\treturn 3\n",
  };
  int checked = 0;
  for (const char* src : sources) {
    SCOPED_TRACE(src);
    TearDown();
    SetUp();
    Resolve(src);
    ObjTreeNode* outside = new ObjTreeNode;
    outside->word = GlobalLexer->AddWord("outside");
    for (ObjTreeNode* n : TreeNodes()) {
      if (!IsProcDefinition(n) || !n->word) continue;
      const uint16_t word = n->word;
      // A lookup from inside the proc keeps its table.
      FindNameInScope(n->Child(0), word, false, true, false);
      for (bool acceptForward : {false, true}) {
        NameLookup quick, full;
        {
          HiddenDefinitions hidden;
          hidden.Hide(n);
          quick = FindNameInScope(n, word, true, acceptForward, false);
        }
        {
          HiddenDefinitions hidden;
          hidden.Hide(n);
          hidden.Hide(outside);
          full = FindNameInScope(n, word, true, acceptForward, false);
        }
        EXPECT_TRUE(SameAnswer(quick, full)) << GlobalLexer->GetWord(word) << " at line " << n->line << (acceptForward ? " taking forward ones" : "");
        checked += full.found;
      }
    }
    delete outside;
  }
  EXPECT_GE(checked, 6);
}

TEST_F(LookupTest, UsesInsideProcsNameWhatTheScopeWalkNames) {
  const struct {
    const char* src;
    const char* err;  // null: not compared
    int uses;         // the fewest uses that name a var
  } cases[] = {
      {"obj/t\n\tvar/c = 1\n\tproc/f(n)\n\t\tvar/x = n\n\t\tfor (var/k = 1, k < n, k++)\n\t\t\tx += k + c\n"
       "\t\treturn x\n",
       "", 6},
      // shadowed in a block, and the same name in two sibling blocks
      {"obj/t\n\tproc/f()\n\t\tvar/x = 1\n\t\tif (x)\n\t\t\tvar/x = 2\n\t\t\tx++\n\t\telse\n\t\t\tvar/y = x\n"
       "\t\t\ty++\n\t\tif (x > 1)\n\t\t\tvar/y = 3\n\t\t\ty--\n\t\treturn x\n",
       ":5:error: x: duplicate definition\n:3:error: x: previous definition\n"
       ":8:warning: y: variable defined but not used\n:11:warning: y: variable defined but not used\n",
       7},
      // a use before the definition, one inside its own initialiser, one in a sibling block
      {"obj/t\n\tproc/f()\n\t\tx = 2\n\t\tvar/x = 1\n\t\tvar/z = z + 1\n\t\tif (1)\n\t\t\tvar/w = 1\n\t\tw = x\n",
       ":3:warning: : use of x precedes its definition\n:4:warning: x: definition is here\n"
       ":8:error: : undefined var\n:5:error: :  compile failed (possible infinite cross-reference loop)\n",
       1},
      // a proc's var named like a var, a proc and an argument of its type
      {"obj/t\n\tvar/v = 1\n\tproc/v2()\n\tproc/f(a)\n\t\tvar/v = a\n\t\tvar/v2 = v\n\t\treturn v + v2 + a\n", "", 5},
      // a var group holding a proc, a proc in a proc
      // names of the type, its parent types, the globals and the built-in sets, from deep blocks
      {"var/g = 1\nproc/gp(a)\n\treturn a\nobj/b\n\tvar/bv = 2\n\tproc/bp()\nobj/b/t\n\tvar/tv = 3\n\tproc/tp(n)\n"
       "\t\tif (n)\n\t\t\tfor (var/i = 1, i < n, i++)\n\t\t\t\tif (i > tv)\n\t\t\t\t\ttv = gp(bv) + g + tp(i) + bp()\n"
       "\t\t\t\t\tname = usr.name + src.name + world.name\n\t\treturn tv\n",
       "", 4},
      // built-in members, special names and names defined nowhere, from procs of types below the
      // built-in types and from a global proc
      {"var/g = 1\nproc/gp()\n\treturn world + null + g + name\nmob/proc/f()\n\tif (name)\n\t\tMove(loc)\n"
       "\treturn key + gp() + g\nobj/o/proc/f()\n\treturn Move() + icon + world\n"
       "turf/t/proc/f()\n\treturn density + nothing\nobj/o/var/loc = 1\n",
       ":3:error: : undefined var\n:12:error: loc: duplicate definition (conflicts with built-in variable)\n"
       ":11:error: : undefined var\n",
       2},
      // vars named like the last step of their type paths (a global, a type's var, an argument,
      // a proc's var and a loop's): no step of the path is a var, every use names the var, and a
      // second one of the name is a duplicate
      {"var/a/a = 1\nobj/t\n\tvar/b/b\n\tproc/f(t/t)\n\t\tvar/x/x = a + b + t\n\t\tfor (var/y/y in x)\n"
       "\t\t\tx += y\n\t\tvar/x/x\n\t\treturn x\n",
       ":8:error: x: duplicate definition\n:5:error: x: previous definition\n", 6},
      // one name at the type, in two procs, as an argument, in a block used first before and then
      // after its definition, and defined twice in one proc
      {"obj/t\n\tvar/c = 1\n\tproc/f(c)\n\t\tif (c)\n\t\t\tc = x\n\t\t\tvar/x = c\n\t\t\tx++\n"
       "\t\t\tc += x\n\t\treturn c\n\tproc/g()\n\t\tvar/x = c\n\t\tfor (var/k = x, k < 3, k++)\n"
       "\t\t\tvar/c = k\n\t\t\tx += c\n\t\tvar/k = x\n\t\treturn x + k + c\n",
       ":5:warning: : use of x precedes its definition\n:6:warning: x: definition is here\n", 8},
      {"obj/t\n\tvar\n\t\tproc/f()\n\t\t\tvar/x = 1\n\t\t\treturn x\n\tproc/g()\n\t\tvar/y = 1\n\t\tproc/h()\n"
       "\t\t\treturn y\n\t\treturn h() + y\n",
       "error: proc definition not allowed inside another proc\n:5:error: return: missing =\n"
       ":7:warning: y: variable defined but not used\n",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    TearDown();
    SetUp();
    builder.err.clear();
    Resolve(c.src);
    EXPECT_EQ(builder.err, c.err);
    int checked = 0;
    ObjTreeNode* outside = new ObjTreeNode;
    outside->word = GlobalLexer->AddWord("outside");
    std::vector<ObjTreeNode*> procs;
    for (ObjTreeNode* n : TreeNodes())
      if (IsProcDefinition(n)) procs.push_back(n);
    for (ObjTreeNode* n : TreeNodes()) {
      const TypePath* path = n->value_kind == kValuePath ? GetPathById(n->value_path_id) : nullptr;
      if (!path || path->count != 1 || path->At(0) < 5 || !n->line || NodeKind(n) != kNodeReference) continue;
      // The full walk: a hidden definition outside the tree, and a walk end that is never
      // reached, turn the short answers off.
      const uint16_t word = path->At(0);
      NameLookup walk, walkProc;
      {
        HiddenDefinitions hidden;
        hidden.Hide(outside);
        walk = FindNameInScope(n, word, false, true, false, outside);
        walkProc = FindNameInScope(n, word, true, true, false, outside);
      }
      for (bool wantProc : {false, true}) {
        const NameLookup& full = wantProc ? walkProc : walk;
        NameLookup quick = FindNameInScope(n, word, wantProc, true, false);
        EXPECT_TRUE(SameAnswer(quick, full)) << GlobalLexer->GetWord(word) << (wantProc ? " as a proc" : "") << " at line " << n->line;
        // The answer stays whichever proc the resolver says it walks, whether it holds the use
        // or not.
        for (ObjTreeNode* p : procs) {
          ObjTreeNode* before = NoteResolvingProc(p);
          EXPECT_TRUE(SameAnswer(FindNameInScope(n, word, wantProc, true, false), full))
              << GlobalLexer->GetWord(word) << " at line " << n->line << " resolving proc of line " << p->line;
          // The chain made again is the one the resolution made.
          EXPECT_EQ(ResolveVarPath(n, n->value_path_id), NodeId(n))
              << GlobalLexer->GetWord(word) << " at line " << n->line << " resolving proc of line " << p->line;
          NoteResolvingProc(before);
        }
      }
      if (!walk.definition || NodeKind(walk.definition) != kNodeVarDefinition) continue;
      const ReferenceChain* chain = ReferenceAt(NodeId(n));
      ASSERT_NE(chain, nullptr);
      EXPECT_EQ(chain->items[chain->count - 1].id, NodeId(walk.definition))
          << GlobalLexer->GetWord(path->At(0)) << " at line " << n->line;
      checked++;
    }
    delete outside;
    EXPECT_GE(checked, c.uses);
  }
}

TEST_F(LookupTest, UnknownNamesAreReported) {
  Resolve("obj/a\n\tproc/f()\n\t\treturn nothing\n\t\tundefined_proc()\n");
  EXPECT_EQ(builder.err,
            ":3:error: return: undefined var\n"
            ":4:error: : undefined proc\n");
}

TEST_F(LookupTest, ConstantsOfResolvedNodes) {
  Resolve("obj/door\nobj/proc/open()\nvar/const/a = 3\nvar/const/b = 2.5\nvar/const/c = /obj/door\n"
          "var/const/d = /obj/proc/open\nvar/const/e = a\nvar/f = 5\nvar/const/w = world\n"
          "var/const/n = null\n");
  EXPECT_EQ(builder.err, "");
  auto value = [&](const char* path) { return VarValueValue(NodeId(Node(path))); };
  EXPECT_EQ(ValueNumber(value("/var/const/a")), 3.0f);
  EXPECT_EQ(ValueNumber(value("/var/const/b")), 2.5f);
  EXPECT_EQ(value("/var/const/c").type, kValObjType);
  EXPECT_EQ(value("/var/const/c").data, NodeId(Node("/obj/door")));
  EXPECT_EQ(value("/var/const/d").type, kValProc);
  EXPECT_EQ(ValueNumber(value("/var/const/e")), 3.0f);
  EXPECT_EQ(value("/var/const/w").type, kValWorld);
  EXPECT_EQ(value("/var/const/n").type, kValNull);
  // A global that is not const does not fold.
  ObjTreeNode* f = Node("/var/f");
  ReferenceItem item{NodeId(f), VarDeclFlags(f, nullptr), nullptr};
  Value v;
  EXPECT_FALSE(ConstantOfReference(InternReferenceChain(&item, 1), &v));
}

TEST_F(LookupTest, ConstantsThatCannotBe) {
  Resolve("var/f = 5\nvar/const/g = f\nvar/const/k = /client\n");
  EXPECT_EQ(builder.err,
            ":2:error: =: constant initializer required\n"
            ":3:error: : bad constant\n");
}

TEST_F(LookupTest, QueriesOfResolvedReferences) {
  Resolve("mob/proc/f()\n\treturn usr.key\n\treturn usr.client.view\n\treturn world.cpu\n"
          "obj/var/tmp/t\nobj/var/u\n");
  ObjTreeNode* key = ValueNode(&ObjTreeRoot, "usr.key");
  ObjTreeNode* view = ValueNode(&ObjTreeRoot, "usr.client.view");
  ObjTreeNode* cpu = ValueNode(&ObjTreeRoot, "world.cpu");
  ASSERT_TRUE(key && view && cpu);
  EXPECT_EQ(UsrMemberId(key), kPredefKey);
  EXPECT_EQ(UsrMemberId(view), 0xFFFF);
  EXPECT_EQ(UsrClientMemberId(view), kPredefView);
  EXPECT_EQ(WorldMemberId(cpu), kPredefCpu);
  EXPECT_EQ(WorldMemberId(key), 0xFFFF);
  EXPECT_EQ(BuiltinIdOfReference(view), kPredefView);
  // A declared var with modifiers gets src with those modifiers first.
  const ReferenceChain* t = ReferenceAt(DeclaredVarReference(Node("/obj/var/tmp/t")));
  ASSERT_TRUE(t && t->count == 2);
  EXPECT_EQ(t->items[0].id, kRefIdSrc);
  EXPECT_EQ(t->items[0].flags, kRefTmp | kRefBuiltin);
  const ReferenceChain* u = ReferenceAt(DeclaredVarReference(Node("/obj/var/u")));
  ASSERT_TRUE(u && u->count == 1);
  EXPECT_EQ(u->items[0].id, NodeId(Node("/obj/var/u")));
}

TEST_F(LookupTest, SetStatementsNameProcSettings) {
  Resolve("obj/verb/look()\n\tset name = \"Look\"\n\tset category = null\n\tset public = 1\n");
  EXPECT_EQ(builder.err, "");
  struct Case {
    const char* path;
    uint16_t id;
  } cases[] = {{"name", 0xFFD1}, {"category", 0xFFD7}, {"public", 0xFFD3}};
  for (const Case& c : cases) {
    const ReferenceChain* chain = ChainOf(c.path);
    ASSERT_TRUE(chain && chain->count == 1) << c.path;
    EXPECT_EQ(chain->items[0].id, c.id) << c.path;
  }
}

}  // namespace

TEST_F(LookupTest, AListVarAnswersTheBuiltinListMembers) {
  Resolve("var/g = 1\nmob/proc/f()\n\tvar/list/L = list()\n\tvar/S[3]\n\tL.Add(1)\n\tL:Remove(1)\n"
          "\tS.Find(2)\n\targs.Copy()\n\t. = L.len\n\tL.g = 2\n\tL.Nothing()\n");
  EXPECT_EQ(builder.err,
            ":10:error: : undefined var\n"
            ":11:error: : undefined proc\n");
  struct Case { const char* path; uint16_t id; bool proc; } cases[] = {
      {"L.Add", kPredefAdd, true}, {"L/:/Remove", kPredefRemove, true}, {"S.Find", kPredefFind, true},
      {"args.Copy", kPredefCopy, true}, {"L.len", kPredefLen, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ReferenceChain* chain = ChainOf(c.path);
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(chain->count, 2);
    EXPECT_EQ(chain->items[0].flags & kRefList, kRefList);
    EXPECT_EQ(chain->items[1].id, c.id);
    EXPECT_EQ(chain->items[1].flags & (kRefBuiltin | kRefProc), c.proc ? kRefBuiltin | kRefProc : kRefBuiltin);
  }
}

TEST_F(LookupTest, DeclaredFlagsKeptForAShapeAreTheFlagsFoundAfresh) {
  Resolve("var/global/g = 1\nvar/h\nobj/t\n\tvar/const/c = 1\n\tvar/tmp/x\n\tvar/list/L\n\tvar/S[3]\n"
          "\tvar/obj/t/o\n\tproc/f(a, mob/m)\n\t\tvar/k = a\n\t\tvar/static/s = 2\n\t\treturn k + s + c\n");
  ObjTreeNode* outside = new ObjTreeNode;
  outside->word = GlobalLexer->AddWord("outside");
  // Hiding a node outside the tree turns the kept answers off.
  auto fresh = [&](ObjTreeNode* n, ObjTreeNode** type) {
    HiddenDefinitions hidden;
    hidden.Hide(outside);
    return VarDeclFlags(n, type);
  };
  std::vector<ObjTreeNode*> definitions;
  for (ObjTreeNode* n : TreeNodes())
    if (IsDefined(n) && NodeKind(n) == kNodeVarDefinition) definitions.push_back(n);
  EXPECT_GE(definitions.size(), 11u);
  for (int pass = 0; pass < 2; pass++)
    for (ObjTreeNode* n : definitions) {
      ObjTreeNode *type = nullptr, *freshType = nullptr;
      EXPECT_EQ(VarDeclFlags(n, &type), fresh(n, &freshType)) << GlobalLexer->GetWord(n->word);
      EXPECT_EQ(type, freshType) << GlobalLexer->GetWord(n->word);
    }
  // A size given to a var after its flags were asked for makes it a list.
  ObjTreeNode* x = FindVarDefinitionByName(ObjTreeNode::FindChildById(ObjTreeNode::FindChildById(&ObjTreeRoot, qzw::kObj), Word("t")), Word("x"));
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(VarDeclFlags(x, nullptr) & kRefList, 0u);
  ObjTreeNode::AddNewChild(ObjTreeNode::AddNewChild(x), qzw::kIndexNode);
  EXPECT_EQ(VarDeclFlags(x, nullptr) & kRefList, kRefList);
  EXPECT_EQ(VarDeclFlags(x, nullptr), fresh(x, nullptr));
  delete outside;
}

// The first proc definition named word below node, depth first, by plain recursion.
static ObjTreeNode* FirstProcBelow(ObjTreeNode* node, uint16_t word) {
  for (uint32_t i = 0; i < node->ChildCount(); i++) {
    ObjTreeNode* c = node->Child(i);
    if (IsProcDefinition(c)) {
      if (c->word == word) return c;
      continue;
    }
    if (!c->word) continue;
    if (ObjTreeNode* found = FirstProcBelow(c, word)) return found;
  }
  return nullptr;
}

TEST_F(LookupTest, ProcsOfLongAndShortGroupsAreTheFirstOnesDepthFirst) {
  // One letter per child of the group: p a proc of its own name, f a proc named f, n a nameless
  // node, x a named node without children that is no proc but is named f, s a named node that
  // is no proc and holds a proc named f. Around the length from which lists index their words.
  const std::string p10(10, 'p'), p29(29, 'p'), p30(30, 'p'), p40(40, 'p');
  const std::string groups[] = {
      "pfppf" + p10,  p29 + "ff",      p30 + "ff",         p30 + "fxf",      "f" + p40 + "f",
      p10 + "s" + p30 + "f",           p30 + "xf",         "n" + p40 + "nf", p40 + "x",
      p29 + "sf",     p40 + "sfs",     "x" + p40 + "f",
  };
  const uint16_t f = Word("f"), s = Word("s");
  auto addProc = [](ObjTreeNode* parent, uint16_t word) {
    ObjTreeNode* proc = ObjTreeNode::AddNewChild(parent, word);
    ObjTreeNode::AddNewChild(ObjTreeNode::AddNewChild(proc, qzw::kVar), qzw::kArgNode);
    return proc;
  };
  for (const std::string& layout : groups) {
    SCOPED_TRACE(layout);
    ObjTreeNode* group = ObjTreeNode::AddNewChild(&ObjTreeRoot, qzw::kProc);
    std::vector<uint16_t> words{f, Word("missing")};
    for (size_t i = 0; i < layout.size(); i++) {
      switch (layout[i]) {
        case 'p': words.push_back(Word(("p" + std::to_string(i)).c_str())); addProc(group, words.back()); break;
        case 'f': addProc(group, f); break;
        case 'n': ObjTreeNode::AddNewChild(group, 0); break;
        case 'x': ObjTreeNode::AddNewChild(group, f); break;
        case 's': addProc(ObjTreeNode::AddNewChild(group, s), f); break;
      }
    }
    for (uint16_t word : words)
      EXPECT_EQ(FindProcDefinitionByName(group, word), FirstProcBelow(group, word)) << GlobalLexer->GetWord(word);
    // With a child hidden for the lookup, as a definition's earlier namesake is looked for, both
    // with what was kept for the tree before and with a tree changed since (the last answers
    // below then use what was kept while a child was hidden).
    for (uint32_t i = 0; i < group->ChildCount(); i++) {
      ObjTreeNode* hiddenChild = group->Child(i);
      const uint16_t word = hiddenChild->word;
      if (!word) continue;
      HiddenDefinitions hidden;
      hidden.Hide(hiddenChild);
      for (uint16_t w : {word, f})
        EXPECT_EQ(FindProcDefinitionByName(group, w), FirstProcBelow(group, w))
            << GlobalLexer->GetWord(w) << " with child " << i << " hidden";
      ObjTreeNode::AddNewChild(&ObjTreeRoot, 0);
      for (uint16_t w : {word, f})
        EXPECT_EQ(FindProcDefinitionByName(group, w), FirstProcBelow(group, w))
            << GlobalLexer->GetWord(w) << " with child " << i << " hidden";
    }
    for (uint16_t word : words) EXPECT_EQ(FindProcDefinitionByName(group, word), FirstProcBelow(group, word));
  }
}

// The search for a definition's earlier namesake, its own word hidden, may take answers kept
// for the tree while nothing was hidden (passes through long scopes, parent types, proc tables)
// and shortcuts for a definition hidden alone. For every definition it must find what a walk
// finds on a changed tree, where nothing is kept, with a second node hidden outside the tree.
TEST_F(LookupTest, AnEarlierNamesakeIsFoundAlikeWithKeptAnswersAndWithout) {
  std::string longType = "obj/many\n\tvar/x = 1\n\tproc/f()\n\t\treturn 1\n\tverb/v()\n";
  for (int i = 0; i < 20; i++) {
    const std::string k = "obj/many/k" + std::to_string(i);
    longType += k + "\n\tvar/x = 2\n\tvar/y = 3\n\tproc/f()\n\t\treturn 2\n\tverb/v()\n";
    if (i % 4 == 1) longType += "\tproc/f()\n\tvar/y\n";
    if (i % 5 == 2) longType += "\tf()\n\t\treturn ..()\n";
    if (i % 6 == 3) longType += "\tvar/x/x = 1\n";
  }
  const std::string sources[] = {
      longType,
      longType + "obj/many\n\tparent_type = /mob\nmob/proc/f()\nmob/var/y = 1\n",
      // Procs alone in their groups: below a type, its parent type, /atom and the root.
      "obj/a\n\tproc/f()\n\t\treturn 1\n\tf()\n\t\treturn 2\nobj/a/b\n\tproc/f()\n\t\treturn 3\n"
      "atom/proc/g()\n\treturn 4\natom/verb/g()\nproc/h()\n\treturn 5\nobj/a/b/c\n\tverb/h()\n"
      "obj/d\n\tparent_type = /obj/a\n\tproc/f()\nobj/d/e\n\tverb/g()\n\tproc/Move()\n",
      // Vars of one name in a type, its subtype, a linked type and the root.
      "var/x = 1\nobj/a\n\tvar/x = 2\n\tvar/list/x\nobj/a/b\n\tvar/x\n\tvar/const/y = 1\n"
      "obj/c\n\tparent_type = /obj/a/b\n\tvar/y = 2\n\tvar/name\n",
  };
  ObjTreeNode* outside = new ObjTreeNode;
  outside->word = Word("outside");
  int found = 0;
  for (const std::string& src : sources) {
    SCOPED_TRACE(src);
    TearDown();
    SetUp();
    Resolve(src);
    std::vector<ObjTreeNode*> definitions;
    for (ObjTreeNode* n : TreeNodes())
      if (n->word && (IsProcDefinition(n) || (IsVarDeclarationLeaf(n) && !(VarDeclFlags(n, nullptr) & kRefInProc))))
        definitions.push_back(n);
    for (ObjTreeNode* d : definitions) {
      const uint16_t word = d->word;
      const bool proc = IsProcDefinition(d);
      for (bool acceptForward : {false, true}) {
        // Answers kept first: lookups of the name from the definition and from its type.
        FindNameInScope(d, word, proc, acceptForward, false);
        FindNameInScope(d->parent, word, proc, acceptForward, false);
        NameLookup kept, fresh;
        {
          HiddenDefinitions hidden;
          hidden.Hide(d);
          kept = FindNameInScope(d, word, proc, acceptForward, false);
        }
        ObjTreeNode::AddNewChild(&ObjTreeRoot, 0);  // a new shape of the tree: nothing kept
        {
          HiddenDefinitions hidden;
          hidden.Hide(d);
          hidden.Hide(outside);
          fresh = FindNameInScope(d, word, proc, acceptForward, false);
        }
        EXPECT_TRUE(SameAnswer(kept, fresh))
            << GlobalLexer->GetWord(word) << " at line " << d->line << (acceptForward ? " taking forward ones" : "");
        found += fresh.definition != nullptr;
      }
    }
  }
  delete outside;
  EXPECT_GE(found, 20);
}

TEST_F(LookupTest, AWalkThroughALongScopeFollowsItsParentLinkAndWhatIsHidden) {
  // A type with more subtypes than a scope scanned child by child, linked to a built-in type:
  // walks from a subtype pass the long type on to the built-in type's members.
  std::string src = "/base\n\tvar/hp = 1\n/kind\n\tparent_type = /atom/movable\n";
  for (int i = 0; i < 20; i++) src += "/kind/k" + std::to_string(i) + "\n\tvar/own = " + std::to_string(i) + "\n";
  Resolve(src);
  EXPECT_EQ(builder.err, "");
  ObjTreeNode* kind = Node("/kind");
  ObjTreeNode* k3 = Node("/kind/k3");
  ASSERT_TRUE(kind && k3);
  const uint16_t name = Word("name"), hp = Word("hp");
  for (int pass = 0; pass < 2; pass++) {  // the second one from what the first kept
    const NameLookup n = FindNameInScope(k3, name, false, true);
    EXPECT_TRUE(n.found && !n.definition && n.builtinScope != kScopeNone);
    EXPECT_FALSE(FindNameInScope(k3, hp, false, true).found);
  }
  // Hiding the built-in type takes away the parent type the pass was kept with.
  ObjTreeNode* movable = Node("/atom/movable");
  ASSERT_NE(movable, nullptr);
  NameLookup keptWhileHidden, freshWhileHidden;
  {
    HiddenDefinitions hidden;
    hidden.Hide(movable);
    keptWhileHidden = FindNameInScope(k3, name, false, true);
  }
  ObjTreeNode::AddNewChild(&ObjTreeRoot, 0);  // a new shape of the tree: nothing kept
  {
    HiddenDefinitions hidden;
    hidden.Hide(movable);
    freshWhileHidden = FindNameInScope(k3, name, false, true);
  }
  EXPECT_TRUE(SameAnswer(keptWhileHidden, freshWhileHidden));
  // A link changed to a type of the project: the walk goes there.
  for (int pass = 0; pass < 2; pass++) FindNameInScope(k3, hp, false, true);
  ObjTreeNode* link = ObjTreeNode::FindChildById(kind, qzw::kDotDot);
  ASSERT_NE(link, nullptr);
  ObjTreeNode::SetPathValue(link, ObjTreeNode::PathId(Node("/base")));
  const NameLookup found = FindNameInScope(k3, hp, false, true);
  ASSERT_NE(found.definition, nullptr);
  EXPECT_EQ(found.definition->parent->parent, Node("/base"));
  // A definition added to the long type itself is found there.
  ObjTreeNode* var = ObjTreeNode::AddNewChild(kind, qzw::kVar);
  ObjTreeNode* own = ObjTreeNode::AddNewChild(var, Word("late"));
  EXPECT_EQ(FindNameInScope(k3, Word("late"), false, true).definition, own);
}
