// The object tree, path lists, the path table, path resolution and the front end's printers,
// driven through a real builder and its lexer.
#include "libvorn/builder/objtree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "libvorn/builder/words.h"
#include "tests/testlib/test_builder.h"
#include "tests/testlib/testlib.h"

using namespace vorntest;

namespace {

// A long path made in one allocation (tens of thousands of Appends are slow to repeat).
void FillLong(TypePath& path, uint32_t count, uint16_t (*item)(uint32_t)) {
  // The old items have to go before the pointer is overwritten, or they would leak.
  path.Free();
  path.items = static_cast<uint16_t*>(malloc(count * sizeof(uint16_t)));
  path.capacity = static_cast<uint16_t>(count);
  path.count = static_cast<uint16_t>(count);
  for (uint32_t i = 0; i < count; i++) path.items[i] = item(i);
}

// Some item values are not words. As PathTexts shows, 1 is written as a dot, 2 as a slash and 3 as
// a colon, and 4 makes the item after it a child index. The path {2, 4, 1} therefore means the
// root's second child.
void Fill(TypePath& path, std::initializer_list<uint16_t> items) {
  path.Free();
  for (uint16_t i : items) ASSERT_TRUE(path.Append(i));
}

// The tree root and the path table are global, so they are emptied before and after each test. The
// builder is a member and thus exists before SetUp runs, which needs the lexer for its words.
class ObjTreeTest : public ::testing::Test {
protected:
  void SetUp() override {
    ResetTreeAndPaths();
    w = GlobalLexer->AddWord("w");
    v = GlobalLexer->AddWord("v");
    u = GlobalLexer->AddWord("u");
  }
  void TearDown() override { ResetTreeAndPaths(); }

  ObjTreeNode* Add(ObjTreeNode* parent, uint16_t word) {
    return ObjTreeNode::AddNewChild(parent, word);
  }
  // The path is built afresh for each call and dies with it, so the search must not keep a pointer
  // into it.
  ObjTreeNode* Find(ObjTreeNode* from, std::initializer_list<uint16_t> items, uint8_t flags = 0) {
    TypePath p;
    Fill(p, items);
    return ObjTreeNode::FindPath(from, &p, 0, flags);
  }
  // The local path is gone when this returns, while tests read the items back by id later. The
  // table has to hold its own copy.
  uint16_t Intern(std::initializer_list<uint16_t> items) {
    TypePath p;
    Fill(p, items);
    return InternPath(&p);
  }

  TestBuilder builder;
  ObjTreeNode* root = &ObjTreeRoot;
  uint16_t w = 0, v = 0, u = 0;
};

TEST_F(ObjTreeTest, InternGivesOneIdPerDistinctPathInOrderOfFirstUse) {
  EXPECT_EQ(Intern({2}), 1);
  EXPECT_EQ(Intern({2}), 1);
  EXPECT_EQ(Intern({2, 5}), 2);
  EXPECT_EQ(Intern({5, 2}), 3);   // same items in another order is another path
  EXPECT_EQ(Intern({2, 5}), 2);
  EXPECT_EQ(Intern({}), 4);       // the empty path is a path too
  // A null path gives 0, which is never the id of a stored path. Ids start at 1, and the empty
  // path above has a real one.
  EXPECT_EQ(InternPath(nullptr), 0);
  // Enough paths to grow the entry array several times; each id gives its own items back.
  for (uint16_t i = 0; i < 300; i++) EXPECT_EQ(Intern({w, 2, static_cast<uint16_t>(i + 5)}), i + 5);
  for (uint16_t i = 0; i < 300; i++) {
    const TypePath* p = GetPathById(static_cast<uint16_t>(i + 5));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->count, 3);
    EXPECT_EQ(p->At(2), i + 5);
  }
  // Four paths from above and 300 from the loop make 304, so 1 to 304 are valid and both
  // neighbours of that range give null.
  EXPECT_EQ(PathTableCount(), 304u);
  EXPECT_EQ(GetPathById(0), nullptr);
  EXPECT_EQ(GetPathById(305), nullptr);
  EXPECT_EQ(PathTextById(305), nullptr);
  ResetTreeAndPaths();
  // The reset also starts the numbering again, so ids from before it must not be used afterwards.
  EXPECT_EQ(Intern({2, 5}), 1);
}

TEST_F(ObjTreeTest, PathTexts) {
  struct Case {
    std::initializer_list<uint16_t> items;
    const char* text;
  };
  const uint16_t obj = qzw::kObj;
  // The cases cover where a separator is written. Two neighbouring words need one, a child index
  // is written without one, and a dot needs none before the word that follows.
  const Case cases[] = {
      {{2}, "/"},
      {{2, 4, 3}, "/3"},
      {{1, w}, ".w"},
      {{w, v}, "w/v"},
      {{2, obj, 2, w}, "/obj/w"},
      {{w, 2, v}, "w/v"},
      {{1, 1, w}, "..w"},
      {{3, w}, ":/w"},  // ':' is written as word text, so the next word is separated
      {{w, 4, 12, v}, "w12v"},
      {{2, 4}, "/0"},   // a child index at the end reads as 0
  };
  for (const Case& c : cases) {
    TypePath p;
    Fill(p, c.items);
    EXPECT_STREQ(TypePath::Text(&p), c.text);
  }
  EXPECT_EQ(TypePath::Text(nullptr), nullptr);
}

// Node texts of every depth of a chain, across the length where they stop fitting the local
// room of the one-pass writer, match the text built step by step.
TEST_F(ObjTreeTest, NodeTextsOfDeepChains) {
  const uint16_t longWord = GlobalLexer->AddWord("abcdefghijklmnopqrstuvwxyz");
  std::string expected;
  ObjTreeNode* n = root;
  for (int depth = 1; depth <= 60; depth++) {
    // A nameless node is written as a dot and its position among its siblings. The extra w added
    // first makes that position 1, so a writer that printed 0 each time would be caught.
    if (depth % 7 == 0) {
      Add(n, w);  // the nameless child below is the second one
      n = Add(n, 0);
      expected += ".1";
    } else {
      const uint16_t word = depth % 3 ? longWord : u;
      n = Add(n, word);
      expected += depth % 3 ? "/abcdefghijklmnopqrstuvwxyz" : "/u";
    }
    EXPECT_EQ(ObjTreeNode::PathText(n), expected) << depth;
  }
  // This makes sure that the chain got long enough to matter. There are 34 long words of 27
  // characters with their slash, 18 short ones of 2 and 8 nameless steps of 2, which makes 970.
  EXPECT_GT(expected.size(), 900u);
}

TEST_F(ObjTreeTest, CanonicalPathIdsAndNodeTexts) {
  // A path id names a node by its word as long as no sibling has the same one. The second w makes
  // that ambiguous, so both nodes change to their index: {2, 4, 0} and {2, 4, 1}. An id taken
  // earlier is therefore not the node's id for good.
  ObjTreeNode* a = Add(root, w);
  EXPECT_EQ(ObjTreeNode::PathId(root), Intern({2}));
  EXPECT_EQ(ObjTreeNode::PathId(a), Intern({2, w}));
  ObjTreeNode* b = Add(root, w);
  EXPECT_EQ(ObjTreeNode::PathId(b), Intern({2, 4, 1}));
  EXPECT_EQ(ObjTreeNode::PathId(a), Intern({2, 4, 0}));  // a same-named sibling changes it

  ObjTreeNode* obj = Add(root, qzw::kObj);
  ObjTreeNode* item = Add(obj, v);
  Add(item, 0);
  Add(item, u);
  ObjTreeNode* nameless = Add(item, 0);
  ObjTreeNode* var = Add(nameless, qzw::kVar);
  // The nameless node comes after another nameless child and u, so its index is 2. It counts all
  // the siblings, not just the nameless ones.
  EXPECT_EQ(ObjTreeNode::PathId(nameless), Intern({2, qzw::kObj, 2, v, 2, 4, 2}));
  EXPECT_STREQ(ObjTreeNode::PathText(root), "/");
  EXPECT_STREQ(ObjTreeNode::PathText(nameless), "/obj/v.2");
  EXPECT_STREQ(ObjTreeNode::PathText(var), "/obj/v.2/var");
  // The text shows the word even where a sibling shares it, so two nodes can have the same text.
  // The path id is what tells them apart.
  EXPECT_STREQ(ObjTreeNode::PathText(b), "/w");
  // The text made from a path id has a slash before the index where the node's own text has a dot.
  EXPECT_STREQ(PathTextById(ObjTreeNode::PathId(nameless)), "/obj/v/2");

  // Texts of deep nodes, past the steps the text keeps from its first pass, at every depth.
  std::string expected = "/obj/v.2/var";
  ObjTreeNode* deep = var;
  for (int i = 0; i < 40; i++) {
    deep = Add(deep, i % 7 == 3 ? 0 : (i % 2 ? u : w));
    expected += i % 7 == 3 ? ".0" : (i % 2 ? "/u" : "/w");
    ASSERT_EQ(ObjTreeNode::PathText(deep), expected) << i;
  }
}

TEST_F(ObjTreeTest, FindPathSearchModes) {
  // root: w(a1) -> [x], w(a2) -> [v(target)], u -> [w -> [u(deep)]]
  ObjTreeNode* a1 = Add(root, w);
  ObjTreeNode* x = Add(a1, u);
  ObjTreeNode* a2 = Add(root, w);
  ObjTreeNode* target = Add(a2, v);
  ObjTreeNode* uu = Add(root, u);
  ObjTreeNode* inner = Add(uu, w);
  ObjTreeNode* deep = Add(inner, u);
  ObjTreeNode* leaf = Add(x, 0);

  // A leading 1 searches upward, and 3 searches downward. From leaf the upward search meets the
  // children of x, a1 and the root, but not those of a2, so v isn't found there. The downward
  // search for u gives uu, a child of the root, before x, which comes earlier in the tree but lies
  // one level deeper.
  struct Case {
    const char* what;
    ObjTreeNode* from;
    std::initializer_list<uint16_t> path;
    ObjTreeNode* expected;
  };
  const Case cases[] = {
      {"backtracking over same-named steps", root, {w, 2, v}, target},
      {"plain miss", root, {v}, nullptr},
      {"upward from the node's own children", a1, {1, u}, x},
      {"upward to the grandparent", leaf, {1, v}, nullptr},
      {"upward finds grandparent's child", leaf, {1, w}, a1},
      {"a run of dots starts at the parent", x, {1, 1, w}, a1},
      {"dots stop at the root", root, {1, 1, 1, w}, a1},
      {"child index", root, {4, 1}, a2},
      {"child index past the end", root, {4, 3}, nullptr},
      {"index then word", root, {4, 2, 2, w}, inner},
      {"deep search, children first", root, {3, u}, uu},
      {"deep search below a word", root, {u, 3, u}, deep},
      {"deep then backtrack", root, {3, w, 2, v}, target},
      {"root separator alone", root, {2}, root},
      {"empty path", a2, {}, a2},
  };
  for (const Case& c : cases) EXPECT_EQ(Find(c.from, c.path), c.expected) << c.what;

  TypePath abs;
  Fill(abs, {2, w, 2, v});
  EXPECT_EQ(LookupPathFrom(deep, &abs, kFindUpward), target) << "absolute ignores the node";
  EXPECT_EQ(LookupPathFrom(deep, nullptr, 0), nullptr);
  EXPECT_EQ(LookupPathById(deep, InternPath(&abs)), target);
  // No path has the id 999, and an unknown id must give null rather than the starting node.
  EXPECT_EQ(LookupPathById(deep, 999), nullptr);
  EXPECT_EQ(ObjTreeNode::FindPath(nullptr, &abs, 0, 0), nullptr);
}

TEST_F(ObjTreeTest, FindPathCreation) {
  // Nodes made while a fixed position is set carry it. It is cleared right after the call so that
  // later nodes don't.
  SetFixedSourcePosition(7, 42);
  ObjTreeNode* made = Find(root, {w, 2, v}, kFindCreate);
  ClearFixedSourcePosition();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->word, v);
  EXPECT_EQ(made->parent->word, w);
  EXPECT_EQ(made->file_id, 7);
  EXPECT_EQ(made->line, 42u);
  EXPECT_EQ(Find(root, {w, 2, v}, kFindCreate), made) << "an existing path is found, not made";

  // A later step that fails keeps what was created on the way.
  EXPECT_EQ(Find(root, {u, 2, 4, 5}, kFindCreate), nullptr);
  EXPECT_EQ(DumpObjTree(root), "w\n\tv\nu\n");

  // A child index equal to the count creates a nameless child.
  ObjTreeNode* indexed = Find(root, {u, 4, 0}, kFindCreate);
  ASSERT_NE(indexed, nullptr);
  EXPECT_EQ(indexed->word, 0);

  // Always-new and last-new.
  ObjTreeNode* fresh = Find(root, {w, 2, v}, kFindCreate | kFindAlwaysNew);
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, made);
  ObjTreeNode* lastNew = Find(root, {w, 2, v}, kFindCreate | kFindLastNew);
  ASSERT_NE(lastNew, nullptr);
  EXPECT_NE(lastNew, made);
  EXPECT_EQ(lastNew->parent, made->parent) << "only the last step is new";
  EXPECT_EQ(DumpObjTree(root), "w\n\tv\n\tv\nu\n\t-\nw\n\tv\n");

  // A dot removes always-new for what follows.
  ObjTreeNode* up = Find(made, {1, w}, kFindCreate | kFindAlwaysNew);
  EXPECT_EQ(up, root->Child(0));

  // EnsureChild returns an existing child and appends only when there is none. The root already
  // holds w, u and w, so the new word lands at index 3.
  EXPECT_EQ(EnsureChild(root, u), root->Child(1));
  ObjTreeNode* ensured = EnsureChild(root, qzw::kList);
  EXPECT_EQ(ensured, root->Child(3));
  EXPECT_EQ(EnsureChild(root, qzw::kList), ensured);
}

// A path of two words has a walk of its own; the same path with its separator doubled takes the
// general walk. Both must find, make and refuse the same nodes on every shape of tree.
TEST_F(ObjTreeTest, TwoWordPathsWalkAsLongerPathsDo) {
  const uint16_t d = qzw::kDotDot;
  // Each shape builds below `top`, a child of the root; the walk starts at `from`.
  struct Shape {
    const char* what;
    std::function<ObjTreeNode*(ObjTreeNode* top)> build;  // answers the node to start from
    uint16_t first, second;
  };
  const Shape shapes[] = {
      {"first step missing", [](ObjTreeNode* top) { return top; }, w, v},
      {"found at once", [this](ObjTreeNode* top) { Add(Add(top, w), v); return top; }, w, v},
      {"only a later same-named first step leads on",
       [this](ObjTreeNode* top) {
         Add(Add(top, w), u);
         Add(Add(top, w), v);
         Add(top, w);
         return top;
       },
       w, v},
      {"first step a parent link", [this](ObjTreeNode* top) { Add(Add(top, qzw::kDotDot), v); return top; }, d, v},
      {"second step a parent link", [this](ObjTreeNode* top) { Add(top, w); return top; }, w, d},
      {"first step found further up",
       [this](ObjTreeNode* top) {
         Add(Add(top, w), v);
         return Add(Add(top, u), u);
       },
       w, v},
      {"first step only deeper down",
       [this](ObjTreeNode* top) {
         Add(Add(Add(top, u), w), v);
         return top;
       },
       w, v},
      {"first candidate's list is full",
       [this](ObjTreeNode* top) {
         ObjTreeNode* full = Add(top, w);
         for (uint32_t i = 0; i < kMaxChildren; i++) ObjTreeNode::AddNewChild(full, u);
         // The second w is empty and comes after the full one. A creating walk can't add to the
         // first candidate, and both walks must deal with that in the same way.
         Add(top, w);
         return top;
       },
       w, v},
  };
  const uint8_t flagSets[] = {0,
                              kFindUpward,
                              kFindDeep,
                              kFindCreate,
                              kFindCreate | kFindUpward,
                              kFindCreate | kFindLastNew,
                              kFindCreate | kFindAlwaysNew,
                              kFindLastNew,
                              kFindAlwaysNew | kFindUpward};
  for (const Shape& shape : shapes) {
    for (uint8_t flags : flagSets) {
      SCOPED_TRACE(std::string(shape.what) + ", flags " + std::to_string(flags));
      std::string outcome[2];
      for (int general = 0; general < 2; general++) {
        // A creating search changes the tree, so the second walk needs a new one of the same
        // shape.
        ResetTree();
        builder.ClearCapture();
        ObjTreeNode* from = shape.build(Add(root, qzw::kObj));
        const ObjTreeNode* found =
            general ? Find(from, {shape.first, 2, 2, shape.second}, flags) : Find(from, {shape.first, 2, shape.second}, flags);
        // The full list is not dumped node by node: its count and its last child's word say enough.
        std::string tree;
        // The shape was built below the root's first child, so the listing starts there.
        const ObjTreeNode* top = root->Child(0);
        for (uint32_t i = 0; i < top->ChildCount(); i++) {
          const ObjTreeNode* c = top->Child(i);
          tree += std::to_string(c->word) + ":" + std::to_string(c->ChildCount()) + " ";
          if (c->ChildCount() < 8) tree += DumpObjTree(c);
        }
        // The two runs have different nodes, so pointers can't be compared. The text of the
        // result, the listed tree and the reported errors together stand for the outcome.
        outcome[general] = std::string(found ? ObjTreeNode::PathText(found) : "(none)") + "\n" + tree + builder.err;
      }
      EXPECT_EQ(outcome[0], outcome[1]);
    }
  }
}

TEST_F(ObjTreeTest, ValueTargetsAndParentTypes) {
  ObjTreeNode* datum = Add(root, qzw::kDatum);
  ObjTreeNode* atom = Add(root, qzw::kAtom);
  ObjTreeNode* movable = Add(atom, qzw::kMovable);
  // Without a ".." child, a type's parent is the node above it. The root has none.
  EXPECT_EQ(ObjTreeNode::GetParentType(movable), atom);
  EXPECT_EQ(ObjTreeNode::GetParentType(root), nullptr);

  ObjTreeNode* dotdot = Add(atom, qzw::kDotDot);
  // A ".." child takes over as soon as it exists. Until it has a path that resolves, the answer is
  // null and not the node above.
  EXPECT_EQ(ObjTreeNode::GetParentType(atom), nullptr) << "a '..' child without a path value";
  ObjTreeNode::SetPathValue(dotdot, Intern({2, qzw::kDatum}));
  EXPECT_EQ(ObjTreeNode::GetParentType(atom), datum);
  ObjTreeNode::SetPathValue(dotdot, 999);
  EXPECT_EQ(ObjTreeNode::GetParentType(atom), nullptr) << "unknown path id";
  ObjTreeNode* later = Add(atom, qzw::kDotDot);
  ObjTreeNode::SetPathValue(later, Intern({qzw::kMovable}));
  // The path has no leading separator, so it is searched from atom itself and finds its child
  // movable.
  EXPECT_EQ(ObjTreeNode::GetParentType(atom), movable) << "the last '..' child counts, relative to the type";

  // A relative path value is searched upward from the node itself.
  ObjTreeNode* holder = Add(movable, 0);
  ObjTreeNode::SetPathValue(holder, Intern({qzw::kDatum}));
  // The search starts at holder and climbs past movable and atom to the root, where datum is a
  // child.
  EXPECT_EQ(ObjTreeNode::ResolveValuePath(holder), datum);
  ObjTreeNode::SetNumber(holder, 3);
  // A number replaces the path, so there is nothing left to resolve.
  EXPECT_EQ(ObjTreeNode::ResolveValuePath(holder), nullptr);

  // ValueTarget goes through a nameless single-child chain, then resolves from the parent.
  ObjTreeNode* wrap = Add(atom, 0);
  ObjTreeNode* mid = Add(wrap, 0);
  ObjTreeNode* valued = Add(mid, 0);
  ObjTreeNode::SetPathValue(valued, Intern({2, qzw::kAtom, 2, qzw::kMovable}));
  // The chain runs from wrap through mid to valued, and the absolute path there leads to movable
  // wherever it starts.
  EXPECT_EQ(ObjTreeNode::ValueTarget(wrap), movable);
  ObjTreeNode::SetPathValue(valued, Intern({qzw::kAtom}));
  // Flags 0 means no upward search, so atom would have to be a child of mid. ResolveValuePath
  // above does climb.
  EXPECT_EQ(ObjTreeNode::ValueTarget(wrap), nullptr) << "relative from mid, flags 0";
  ObjTreeNode::SetPathValue(mid, Intern({qzw::kMovable}));
  EXPECT_EQ(ObjTreeNode::ValueTarget(wrap), nullptr) << "mid has a value now, and no path below wrap";
}

TEST_F(ObjTreeTest, ParentLinksAreFoundHoweverTheyAreAdded) {
  ObjTreeNode* datum = Add(root, qzw::kDatum);
  const uint16_t toDatum = Intern({2, qzw::kDatum});
  // Each way adds a ".." child below type (or below a node it makes there) and returns it.
  using Way = std::function<ObjTreeNode*(ObjTreeNode*)>;
  // The last way differs in its order: the link is already below its parent when that parent joins
  // the tree. Whatever marks a type as having a link has to work for that too.
  const std::pair<const char*, Way> ways[] = {
      {"AddNewChild", [](ObjTreeNode* t) { return ObjTreeNode::AddNewChild(t, qzw::kDotDot); }},
      {"AddChild", [](ObjTreeNode* t) {
         ObjTreeNode* c = new ObjTreeNode;
         c->word = qzw::kDotDot;
         return ObjTreeNode::AddChild(t, c) ? c : nullptr;
       }},
      {"EnsureChild", [](ObjTreeNode* t) { return EnsureChild(t, qzw::kDotDot); }},
      {"FindPath always new", [this](ObjTreeNode* t) { return Find(t, {qzw::kDotDot}, kFindAlwaysNew); }},
      {"FindPath creating a step", [this](ObjTreeNode* t) {
         return Find(t, {v, 2, qzw::kDotDot}, kFindCreate);
       }},
      {"a subtree moved in", [](ObjTreeNode* t) {
         ObjTreeNode* moved = new ObjTreeNode;
         ObjTreeNode* c = ObjTreeNode::AddNewChild(moved, qzw::kDotDot);
         return ObjTreeNode::AddChild(t, moved) ? c : nullptr;
       }},
  };
  // The counts put the link first, just after one or two children, and at the end of a long list.
  for (uint32_t before : {0u, 1u, 2u, 40u}) {
    for (const auto& [name, way] : ways) {
      SCOPED_TRACE(std::string(name) + " after " + std::to_string(before) + " children");
      ObjTreeNode* type = Add(root, w);
      for (uint32_t i = 0; i < before; i++) Add(type, i % 2 ? u : 0);
      ObjTreeNode* link = way(type);
      ASSERT_NE(link, nullptr);
      // Two of the ways put the link below a node other than type, so the parent to ask about is
      // taken from the link.
      ObjTreeNode* holder = link->parent;
      // Null instead of the root shows that the link was noticed. A missed one would fall back to
      // the tree parent.
      EXPECT_EQ(ObjTreeNode::GetParentType(holder), nullptr) << "no path value yet";
      ObjTreeNode::SetPathValue(link, toDatum);
      EXPECT_EQ(ObjTreeNode::GetParentType(holder), datum);
    }
  }

  // Cleared, a type falls back to its tree parent until a link is added again.
  ObjTreeNode* type = Add(root, w);
  ObjTreeNode::SetPathValue(Add(type, qzw::kDotDot), toDatum);
  // Clear takes the children away, the link among them, so whatever is remembered about it must go
  // too.
  ObjTreeNode::Clear(type);
  EXPECT_EQ(ObjTreeNode::GetParentType(type), root);
  ObjTreeNode::SetPathValue(Add(type, qzw::kDotDot), toDatum);
  EXPECT_EQ(ObjTreeNode::GetParentType(type), datum);
}

TEST_F(ObjTreeTest, TreeQueries) {
  ObjTreeNode* a = Add(root, w);
  ObjTreeNode* b = Add(root, v);
  ObjTreeNode* c = Add(root, w);
  ObjTreeNode* d = Add(a, u);
  ObjTreeNode* e = Add(d, w);
  ObjTreeNode* f = Add(b, w);

  EXPECT_EQ(ObjTreeNode::IndexInParent(c), 2);
  EXPECT_EQ(ObjTreeNode::IndexInParent(root), -1);
  EXPECT_EQ(ObjTreeNode::IndexInParent(nullptr), -1);
  EXPECT_EQ(ObjTreeNode::SameNameCount(a), 2);
  EXPECT_EQ(ObjTreeNode::SameNameCount(b), 1);
  EXPECT_EQ(ObjTreeNode::SameNameCount(root), 0);
  // With two children named w this gives the last, c, while a search with FindPath gives the
  // first.
  EXPECT_EQ(ObjTreeNode::FindChildById(root, w), c);
  EXPECT_EQ(ObjTreeNode::FindChildById(root, qzw::kObj), nullptr);
  EXPECT_EQ(ObjTreeNode::FindChildById(nullptr, w), nullptr);
  // The search starts with the node itself, so e matches its own word.
  EXPECT_EQ(ObjTreeNode::FindAncestorById(e, w), e);
  EXPECT_EQ(ObjTreeNode::FindAncestorById(e, u), d);
  EXPECT_EQ(ObjTreeNode::FindAncestorById(e, v), nullptr);
  EXPECT_TRUE(ObjTreeNode::Contains(root, e));
  EXPECT_TRUE(ObjTreeNode::Contains(a, e));
  // A node doesn't count as lying within itself.
  EXPECT_FALSE(ObjTreeNode::Contains(a, a));
  EXPECT_FALSE(ObjTreeNode::Contains(b, e));
  EXPECT_FALSE(ObjTreeNode::IsEmpty(a));
  EXPECT_TRUE(ObjTreeNode::IsEmpty(Add(c, 0)));

  // Matches among children come before any grandchild: a, c, then below a: e, then below b: f.
  const ObjTreeNode* order[] = {a, c, e, f, nullptr};
  for (int32_t n = 0; n < 5; n++) {
    // The function gets a pointer to the counter and may change it, so each call has its own copy
    // of n. The numbering starts at 0, and with four matches number 4 gives null.
    int32_t counter = n;
    EXPECT_EQ(FindNthDescendant(root, w, &counter), order[n]) << n;
  }

  // SkipEmptyChain stops at the first node with a word or a value.
  ObjTreeNode* chain = Add(root, 0);
  ObjTreeNode* link = Add(chain, 0);
  ObjTreeNode* stop = Add(link, 0);
  ObjTreeNode::SetNumber(stop, 1);
  Add(stop, 0);
  // The node stop is nameless and has a child of its own, so its value is what ends the walk.
  EXPECT_EQ(ObjTreeNode::SkipEmptyChain(chain), stop);
  EXPECT_EQ(ObjTreeNode::SkipEmptyChain(a), a);
  Add(link, 0);
  EXPECT_EQ(ObjTreeNode::SkipEmptyChain(chain), link) << "two children end the chain";
}

// A long child list answers through its index by word as a short one does by scanning:
// same-named steps in order with backtracking, positions in the parent, and a later child.
TEST_F(ObjTreeTest, LongChildListsFindLikeShortOnes) {
  std::vector<ObjTreeNode*> kids;
  // Children at multiples of 3 are u and the others w. Numbers 97 and 50 are therefore both w, and
  // the path w/v has to pass over many childless w nodes before it gets to 97.
  for (int i = 0; i < 100; i++) kids.push_back(Add(root, i % 3 ? w : u));
  ObjTreeNode* target = Add(kids[97], v);  // the last w with a v below it
  Add(kids[50], u);
  EXPECT_EQ(Find(root, {w, 2, v}), target);
  EXPECT_EQ(Find(root, {w}), kids[1]);
  EXPECT_EQ(Find(root, {u, 2, u}), nullptr) << "the u below kids[50] lies under a w";
  // Only kids[50] has a u below it, so the search must go on to a w in the middle of the list.
  EXPECT_EQ(Find(root, {w, 2, u}), kids[50]->Child(0));
  for (int i : {0, 31, 32, 99}) EXPECT_EQ(ObjTreeNode::IndexInParent(kids[i]), i);
  // The list has already been searched by now, so a child added late must still become known to
  // the index.
  ObjTreeNode* late = Add(root, v);
  EXPECT_EQ(Find(root, {v}), late);
  EXPECT_EQ(ObjTreeNode::IndexInParent(late), 100);
  EXPECT_TRUE(ObjTreeNode::Contains(root, target));
  EXPECT_FALSE(ObjTreeNode::Contains(kids[96], target));
}

// A long list of many different words, nameless children among them, answers from its word
// index what a scan of the list answers, also once the index has grown several times.
TEST_F(ObjTreeTest, WordIndexOfManyWordsAnswersAsAScan) {
  ObjTreeNode* parent = Add(root, w);
  std::vector<uint16_t> words;
  for (uint32_t i = 0; i < 1500; i++) {
    // The step 37 shares no factor with 400, so the values run through all of 5 to 404 in a
    // scattered order and then repeat. Every seventh child is nameless instead.
    const uint16_t word = i % 7 == 0 ? 0 : static_cast<uint16_t>(5 + (i * 37) % 400);
    words.push_back(word);
    Add(parent, word);
  }
  auto any = [](const ObjTreeNode*) { return true; };
  auto odd = [](const ObjTreeNode* n) { return ObjTreeNode::IndexInParent(n) % 2 == 1; };
  // Words 405 to 419 are never added, so their answer has to be -1.
  for (uint16_t word = 0; word < 420; word++) {
    int32_t first = -1;
    int32_t firstOdd = -1;
    // The scan goes backwards, so the last value written is the lowest index. Testing i before it
    // is lowered ends the loop at 0 without trouble from the unsigned type.
    for (size_t i = words.size(); i-- > 0;) {
      if (words[i] != word) continue;
      first = static_cast<int32_t>(i);
      if (i % 2 == 1) firstOdd = static_cast<int32_t>(i);
    }
    EXPECT_EQ(ObjTreeNode::FirstChildWith(parent, word, any), first) << word;
    EXPECT_EQ(ObjTreeNode::FirstChildWith(parent, word, odd), firstOdd) << word;
  }
  // The word 4000 is new to the list, and its child comes after the first 1500, at index 1500.
  ObjTreeNode* late = Add(parent, 4000);
  EXPECT_EQ(ObjTreeNode::FirstChildWith(parent, 4000, any), 1500);
  EXPECT_EQ(Find(parent, {4000}), late);
}

// Children move from the node itself to arrays of growing room as they are added; lists that
// grow in turn reuse each other's given-back arrays, and every child stays in place.
TEST_F(ObjTreeTest, ChildrenKeepTheirOrderAsTheirArraysGrow) {
  ObjTreeNode* a = Add(root, w);
  ObjTreeNode* b = Add(root, v);
  std::vector<ObjTreeNode*> kids[2];
  // The ASSERTs leave just this lambda, not the test. It checks the children by number and through
  // the raw array, the link back to the parent, and that reading one past the end gives null.
  auto check = [&](ObjTreeNode* n, const std::vector<ObjTreeNode*>& expected) {
    ASSERT_EQ(n->ChildCount(), expected.size());
    for (uint32_t i = 0; i < expected.size(); i++) {
      ASSERT_EQ(n->Child(i), expected[i]) << i;
      ASSERT_EQ(n->ChildItems()[i], expected[i]) << i;
      ASSERT_EQ(expected[i]->parent, n);
      ASSERT_EQ(ObjTreeNode::IndexInParent(expected[i]), static_cast<int32_t>(i));
    }
    EXPECT_EQ(n->Child(static_cast<uint32_t>(expected.size())), nullptr);
  };
  // In the second round a starts again from nothing, while b grows on from 70 to 140 children.
  // This is where given-back arrays can be used again, and b must not notice.
  for (int round = 0; round < 2; round++) {
    for (uint16_t i = 0; i < 70; i++) {
      for (int k = 0; k < 2; k++) {
        // The two lists take turns growing, so an array given up by one can go to the other at
        // once.
        ObjTreeNode* parent = k ? b : a;
        kids[k].push_back(Add(parent, static_cast<uint16_t>(i % 3 ? u : w)));
        Add(kids[k].back(), v);  // a child of its own, so that clearing walks two levels
        check(parent, kids[k]);
      }
    }
    // Child 69 is the last w, as 69 is a multiple of 3. A search by id has to give that one and
    // not child 0.
    EXPECT_EQ(ObjTreeNode::FindChildById(a, w), kids[0][69]);
    EXPECT_EQ(Find(a, {u, 2, v}), kids[0][1]->Child(0));
    ObjTreeNode::Clear(a);
    kids[0].clear();
    check(a, {});
    check(b, kids[1]);
    EXPECT_EQ(Find(b, {w}), kids[1][0]);
  }
}

TEST_F(ObjTreeTest, ValuesClearTheResolutionStateAndOwnTheirText) {
  ObjTreeNode* n = Add(root, w);
  // These bits include the resolution state and others that a new value must leave alone. The kind
  // of the value lies in the same field, which is why the check below masks it out.
  n->flags = 0x123F1234;
  ObjTreeNode::SetText(n, kValueText, "hello");
  EXPECT_EQ(n->flags & ~kValueKindMask, 0x123C1234u) << "only bits 16-17 are cleared";
  EXPECT_EQ(n->value_kind, kValueText);
  // The state is set again because the first SetText cleared it. A node counted as resolved would
  // otherwise keep a result that belongs to its old value.
  n->flags |= kResolveStateMask;
  ObjTreeNode::SetText(n, kValueFile, "a.png");
  EXPECT_EQ(n->flags & kResolveStateMask, 0u);
  EXPECT_EQ(DumpObjNode(n), "w = 'a.png'");
  ObjTreeNode::SetNumber(n, 2.5f);
  EXPECT_EQ(DumpObjNode(n), "w = 2.5");
  ObjTreeNode::SetPathValue(n, Intern({2, w}));
  EXPECT_EQ(DumpObjNode(n), "w = /w");

  builder.ClearCapture();
  ObjTreeNode::PrintValue(n);
  ObjTreeNode::SetText(n, kValueText, "t");
  ObjTreeNode::PrintValue(n);
  ObjTreeNode::SetText(n, kValueFile, "f");
  ObjTreeNode::PrintValue(n);
  ObjTreeNode::SetNumber(n, 0.25f);
  ObjTreeNode::PrintValue(n);
  ObjTreeNode::SetPathValue(n, 999);
  ObjTreeNode::PrintValue(n);
  ObjTreeNode::RemoveValue(n);
  ObjTreeNode::PrintValue(n);
  // Seven calls printed four values. A path id that isn't known prints nothing, and neither does a
  // node without a value. A path is written bare, a text in double quotes and a file in single
  // ones.
  EXPECT_EQ(builder.out, "/w\"t\"'f'0.25");

  // Clear keeps word, flags and position but drops value and children.
  ObjTreeNode::SetText(n, kValueText, "x");
  Add(Add(n, v), u);
  // The kind bits are kept as they are, so the node still holds its text when Clear comes to drop
  // it.
  n->flags = (n->flags & kValueKindMask) | 0x1000005;
  n->line = 9;
  ObjTreeNode::Clear(n);
  EXPECT_EQ(n->word, w);
  EXPECT_EQ(n->value_kind, kValueNone);
  EXPECT_EQ(n->ChildCount(), 0);
  EXPECT_EQ(n->flags, 0x1000005u);
  EXPECT_EQ(n->line, 9u);

  Add(Add(n, v), u);
  // The arguments are the line and then the file, while the dump writes the file first. The values
  // 0 and 65535 make a mix-up visible.
  ObjTreeNode::SetSourceTree(n, 0, 0xFFFF);
  EXPECT_EQ(DumpObjTree(n, true), "v [65535:0]\n\tu [65535:0]\n");
}

TEST_F(ObjTreeTest, ChildListIsCappedAndTheRefusedChildIsKeptSafe) {
  ObjTreeNode* big = Add(root, w);
  // Nameless children and v take turns, so the first v is child 1, and the index by word has to
  // hold two very long runs.
  for (uint32_t i = 0; i < kMaxChildren; i++) ASSERT_NE(ObjTreeNode::AddNewChild(big, i % 2 ? v : 0), nullptr);
  EXPECT_EQ(Find(big, {v}), big->Child(1));
  for (uint32_t i : {0u, 1u, 2u, 16u, 17u, 32768u, 65534u})
    ASSERT_EQ(ObjTreeNode::IndexInParent(big->Child(i)), static_cast<int32_t>(i));
  builder.ClearCapture();
  // After the refusal the tree keeps this node until it is reset, so the test must not delete it.
  // It has no parent and is not in any child list.
  ObjTreeNode* extra = new ObjTreeNode;
  EXPECT_FALSE(ObjTreeNode::AddChild(big, extra));
  EXPECT_EQ(builder.err, "error: Maximum number of child nodes exceeded!\n");
  EXPECT_TRUE(builder.errFlag);
  EXPECT_EQ(FrontEnd.errorCount, 1);
  EXPECT_EQ(extra->parent, nullptr);
  EXPECT_EQ(ObjTreeNode::IndexInParent(extra), -1);
  EXPECT_EQ(big->ChildCount(), kMaxChildren);
  EXPECT_EQ(Find(big, {4, 65534}), big->Child(65534));
  // Creating through a full list fails instead of leaving a dangling step.
  EXPECT_EQ(Find(big, {u}, kFindCreate), nullptr);
  ResetTree();  // frees the refused children (the sanitizer build checks)
  EXPECT_EQ(root->ChildCount(), 0);
}

TEST_F(ObjTreeTest, VeryDeepTreesAreWalkedWithoutRecursion) {
  // FillLong takes a plain function pointer, and its lambda can read statics but no captured
  // locals.
  static uint16_t sw, sv;
  sw = w;
  sv = v;
  TypePath p;
  // Even places hold words and odd ones separators, so 60001 items make 30001 words: 30000 times w
  // and then v. A walk that called itself once per level would need as many stack frames.
  FillLong(p, 60001, [](uint32_t i) -> uint16_t { return i == 60000 ? sv : i % 2 ? 2 : sw; });
  ObjTreeNode* bottom = ObjTreeNode::FindPath(root, &p, 0, kFindCreate);
  ASSERT_NE(bottom, nullptr);
  EXPECT_EQ(ObjTreeNode::FindPath(root, &p, 0, 0), bottom);
  EXPECT_TRUE(ObjTreeNode::Contains(root, bottom));
  ObjTreeNode::SetSourceTree(root, 3, 1);
  EXPECT_EQ(bottom->line, 3u);
  // Counting starts at 0, so 29999 asks for the last of the 30000 w nodes.
  int32_t counter = 29999;
  EXPECT_NE(FindNthDescendant(root, w, &counter), nullptr);
  // Each of the 30001 nodes gives a slash and one letter, 60002 characters in all.
  EXPECT_EQ(strlen(ObjTreeNode::PathText(bottom)), 30000u * 2 + 2);
  // Taking down the deep tree is part of the test and also has to manage without recursion.
  ResetTree();
}

TEST_F(ObjTreeTest, PathLengthIsCapped) {
  TypePath p;
  // The path starts one item short of the limit, so the first Append fills the last place. The
  // next is refused with an error and leaves the count as it was.
  FillLong(p, kMaxPathItems - 1, [](uint32_t) -> uint16_t { return 5; });
  EXPECT_TRUE(p.Append(6));
  EXPECT_EQ(p.At(kMaxPathItems - 1), 6);
  builder.ClearCapture();
  EXPECT_FALSE(p.Append(5));
  EXPECT_EQ(p.count, kMaxPathItems);
  EXPECT_EQ(builder.err, "error: Maximum path length exceeded!\n");
}

TEST(SourceNumbers, SixteenBitFieldsTakeTheLowBitsOfASaturatedNumber) {
  struct Case {
    double number;
    uint16_t expected;
  };
  // Fractions are cut off, so -2.5 becomes -2 and then 65534, and 70000 - 65536 gives 4464.
  // Numbers too large for an integer stop at its ends first: the highest has 16 low bits set and
  // the lowest has none. A value that is not a number counts as 0.
  const Case cases[] = {
      {0, 0},          {3.9, 3},        {65535, 65535}, {65536, 0},     {70000, 4464},
      {-1, 65535},     {-2.5, 65534},   {1e30, 0xFFFF}, {-1e30, 0},     {0.0 / 0.0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Low16Bits(c.number), c.expected) << c.number;
}

TEST(WordClasses, ReservedRangesAreNotUserNames) {
  struct Case {
    uint16_t word;
    bool user, notStatement;
  };
  // The words stand on both sides of each border: 174 and 175, 182 and 183, 191 and 192, 361 and
  // 362, 371 and 372. From 192 to 361 the two answers differ, as those words are neither user
  // names nor statements.
  const Case cases[] = {
      {0, false, false},     {5, true, true},       {174, true, true},
      {175, false, false},   {182, false, false},   {183, true, true},
      {191, true, true},     {192, false, true},    {361, false, true},
      {362, false, false},   {371, false, false},   {372, true, true},
      {466, true, true},     {467, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WordIsUserName(c.word), c.user) << c.word;
    EXPECT_EQ(WordIsNotStatement(c.word), c.notStatement) << c.word;
  }
}

TEST_F(ObjTreeTest, DiagnosticsCarryPositionsOnceTheProjectBegins) {
  TempDir dir;
  std::string file = dir.Write("game.qz", "a\nb\nc\nd\n");
  ASSERT_TRUE(GlobalLexer->OpenFile(file.c_str()));
  GlobalLexer->SetLine(4);
  std::string name = GlobalLexer->GetSourceName();
  uint16_t id = GlobalLexer->GetFileId();
  // Warnings are counted by the lexer and errors by the front end, so both are followed
  // separately.
  int32_t warningsBefore = GlobalLexer->warningCount;

  struct Case {
    bool prefixes;
    QZToken token;
    int (*report)();
    std::string expected;
    bool error;
  };
  const Case cases[] = {
      {false, MakeQZToken(kEof), [] { return ReportError("bad %s", "thing"); },
       "error: bad thing\n", true},
      {false, MakeQZToken(kEof), [] { return ReportWarning("odd %d", 3); },
       "warning: odd 3\n", false},
      {true, MakeQZToken(kEof), [] { return ReportError("%s", "x%sy"); },
       name + ":4:error: x%sy\n", true},
      {true, MakeQZToken(kEnd, 10), [] { return ReportError("after a line end"); },
       name + ":3:error: after a line end\n", true},
      {true, MakeQZToken(kEnd, 59), [] { return ReportError("after a semicolon"); },
       name + ":4:error: after a semicolon\n", true},
      {true, MakeQZToken(kEnd, 10), [] { return ReportWarning("w"); },
       name + ":4:warning: w\n", false},
      {true, MakeQZToken(kEnd, 10), [] { return ReportErrorAt(0, 17, "at %s", "there"); },
       name + ":17:error: at there\n", true},
      {true, MakeQZToken(kEof), [] { return ReportWarningAt(0, 2, "w2"); },
       name + ":2:warning: w2\n", false},
      {false, MakeQZToken(kEof), [] { return ReportErrorAt(0, 17, "no prefix"); },
       "error: no prefix\n", true},
  };
  // The lambdas can't capture id and have 0 written in them, so the opened file must really have
  // that id.
  ASSERT_EQ(id, 0);
  int warnings = 0;
  for (const Case& c : cases) {
    builder.ClearCapture();
    FrontEnd.positionPrefixes = c.prefixes;
    FrontEnd.token = c.token;
    int32_t errors = FrontEnd.errorCount;
    // Errors and warnings both return 1, so the result doesn't tell a caller which it was.
    EXPECT_EQ(c.report(), 1);
    EXPECT_EQ(builder.err, c.expected);
    EXPECT_EQ(builder.errFlag, c.error) << c.expected;
    EXPECT_EQ(FrontEnd.errorCount, errors + (c.error ? 1 : 0)) << c.expected;
    if (!c.error) warnings++;
  }
  EXPECT_EQ(GlobalLexer->warningCount, warningsBefore + warnings);
  // The prefixes and the token are global and would change the messages of later tests.
  ResetFrontEndState();
}

TEST(ObjTreeState, ResetTreeStampsTheRootAndResetsTheCount) {
  TestBuilder builder;
  ObjTreeNode::AddNewChild(&ObjTreeRoot, qzw::kObj);
  FrontEnd.errorCount = 3;
  // This node is about to go away with the tree, so the reset has to point currentNode back at the
  // root.
  FrontEnd.currentNode = ObjTreeRoot.Child(0);
  SetFixedSourcePosition(9, 99);
  ResetTree();
  ClearFixedSourcePosition();
  EXPECT_EQ(ObjTreeRoot.ChildCount(), 0);
  EXPECT_EQ(ObjTreeRoot.file_id, 9);
  EXPECT_EQ(ObjTreeRoot.line, 1u);
  EXPECT_EQ(FrontEnd.currentNode, &ObjTreeRoot);
  EXPECT_EQ(FrontEnd.errorCount, 0);

  FrontEnd.errorCount = 2;
  // Floats are switched off first, to show that BeginParse turns them on again and doesn't just
  // leave the setting alone.
  GlobalLexer->AllowFloats(false);
  BeginParse();
  EXPECT_TRUE(GlobalLexer->floatNumbers);
  EXPECT_EQ(FrontEnd.errorCount, 0);
}

}  // namespace
