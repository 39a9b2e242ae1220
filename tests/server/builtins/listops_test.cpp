/*
 * Checks the list builtins in a small test world, first on ordinary lists and then on list values
 * that stand for contents, verbs, vars, groups and the world. The fixture turns short strings into
 * values, builds lists from them and renders lists back to text such as [1,2,a], so tests mostly
 * compare strings. Runtime errors pile up in the world's proc hooks; Errors joins and clears them,
 * so a check sees what was raised since its previous call. Lists put into made stay referenced
 * until the fixture goes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/world/mapcells.h"
#include "libvorn/server/world/placement.h"
#include "libvorn/server/world/world_services.h"
#include "tests/testlib/miniworld.h"

using namespace vorntest;

namespace {

Value Num(float f) { return MakeFloatValue(f); }

class ListOpsTest : public ::testing::Test {
protected:
  ListOpsTest() { AllocateList(0); }
  // A destructor's body runs before the members are destroyed, so w still exists while these
  // references are released. A list belongs in made once for each reference to drop here.
  ~ListOpsTest() override {
    for (Value v : made) DecRefCount(v);
  }
  // A list of the items "1", "2", "a" (numbers and texts), held until the test ends.
  Value L(std::initializer_list<const char*> items) {
    Value list = MakeValue(AllocateList(0), kValList);
    made.push_back(list);
    for (const char* s : items) ListAppend(list, V(s));
    return list;
  }
  // The first character picks the type: a digit goes through atof, so "2" becomes the number 2,
  // and so would "2x". "-1" becomes a text, so a negative number has to be made with Num.
  Value V(const char* s) {
    if (std::string(s) == "null") return kNullValue;
    if (s[0] >= '0' && s[0] <= '9') return Num((float)atof(s));
    return MakeValue(w.Text(s), kValText);
  }
  // %g drops trailing zeros, so 2.0f prints as 2 and matches the tables. The number 1 and the text
  // "1" print alike; where the type matters, compare the values themselves.
  std::string S(const Value& v) {
    if (v.type == kValNumber) {
      char b[32];
      snprintf(b, sizeof b, "%g", ValueNumber(v));
      return b;
    }
    if (v.type == kValText) return GetStringText(v.data);
    if (v.type == kValNull) return "null";
    return "<" + std::to_string(v.type) + ":" + std::to_string(v.data) + ">";
  }
  // "[1,2,a]" of any list-like value.
  std::string Items(const Value& list) {
    std::string out = "[";
    for (uint32_t i = 1, n = ListValueLength(list); i <= n; ++i) out += (i > 1 ? "," : "") + S(ListGetItem(list, i));
    return out + "]";
  }
  std::string Errors() {
    std::string e;
    // Two errors come out as "first|second", so a check for a single message also fails when that
    // error is raised twice.
    for (const std::string& s : w.procs.runtimeErrors) e += (e.empty() ? "" : "|") + s;
    w.procs.runtimeErrors.clear();
    return e;
  }

  // Built before the constructor's body runs, so the first AllocateList already has a world.
  MiniWorld w;
  std::vector<Value> made;
};

TEST_F(ListOpsTest, IndexCopyCutFindBoundsOfOrdinaryLists) {
  Value l = L({"1", "2", "3"});
  // Indexes start at 1: with three items 1 and 3 are the edges that work, 0 and 4 the first that
  // fail. A negative index passes through ClampToUInt and must still end up out of bounds.
  struct Read {
    uint32_t index;
    const char* want;
    const char* error;
  } reads[] = {{1, "1", ""}, {3, "3", ""}, {0, "null", "list index out of bounds"},
               {4, "null", "list index out of bounds"}, {ClampToUInt(-1.0f), "null", "list index out of bounds"}};
  for (const Read& r : reads) {
    EXPECT_EQ(r.want, S(ListGetItem(l, r.index))) << r.index;
    EXPECT_EQ(r.error, Errors()) << r.index;
  }
  // The end is exclusive and 0 stands for the end of the list, so 2,3 copies one item and 1,0
  // copies all. With three items a start of 4 is still legal and gives an empty list, while a
  // start or end of 5 is an error. A start past the end, as in 3,2, is empty without an error.
  struct Range {
    uint32_t start, end;
    const char* copy;
    const char* error;
  } ranges[] = {{1, 0, "[1,2,3]", ""}, {0, 0, "[1,2,3]", ""}, {2, 3, "[2]", ""}, {4, 0, "[]", ""},
                {3, 2, "[]", ""}, {5, 0, "null", "list index out of bounds"},
                {1, 5, "null", "list index out of bounds"}};
  for (const Range& r : ranges) {
    Value c = ListCopy(l, r.start, r.end);
    // A failed copy is null and not a list, so it is printed with S and matched against "null".
    EXPECT_EQ(r.copy, c.type == kValList ? Items(c) : S(c)) << r.start << "," << r.end;
    EXPECT_EQ(r.error, Errors());
    // The copy is not in made, so its reference is dropped here.
    DecRefCount(c);
  }
  struct Cut {
    uint32_t start, end;
    const char* left;
  } cuts[] = {{2, 3, "[1,3]"}, {3, 2, "[1,2,3]"}, {1, 0, "[]"}, {2, 0, "[1]"}};
  // Cutting changes the list in place, so each range gets a fresh one.
  for (const Cut& c : cuts) {
    Value m = L({"1", "2", "3"});
    ListCut(m, c.start, c.end);
    EXPECT_EQ(c.left, Items(m)) << c.start << "," << c.end;
  }
  Value f = L({"0", "5", "0"});
  EXPECT_EQ(1u, ListFind(f, kNullValue, 0, 0));   // null finds 0
  // Starting at 2 skips the 0 at index 1 and finds the one at 3.
  EXPECT_EQ(3u, ListFind(f, Num(0), 2, 0));
  // The 5 sits at index 2, which an exclusive end of 2 leaves out.
  EXPECT_EQ(0u, ListFind(f, Num(5), 1, 2));
  // A bad range answers 0 just like a failed search; only the error tells them apart. The check
  // below also proves that the three searches before it raised nothing.
  EXPECT_EQ(0u, ListFind(f, Num(5), 1, 5));
  EXPECT_EQ("list index out of bounds", Errors());
}

TEST_F(ListOpsTest, RemovesAndSetOperators) {
  // The right side counts duplicates. For &= each right item keeps one equal left item, so x,x,y
  // with a single x leaves one x, and x,z,x keeps both. For |= both c's are added, so the second
  // is not dropped because of the first.
  struct Case {
    const char* what;
    std::vector<const char*> left, right;
    const char* want;
  } cases[] = {
      {"-=", {"a", "b", "a", "c"}, {"a"}, "[a,b,c]"},          // the last equal item goes
      {"-=", {"0", "b"}, {"null"}, "[0,b]"},                   // null does not remove 0
      {"&=", {"x", "x", "y"}, {"x"}, "[x]"},
      {"&=", {"x", "y", "x", "z"}, {"x", "z", "x"}, "[x,x,z]"},
      {"|=", {"a", "b"}, {"b", "c", "c"}, "[a,b,c,c]"},
      {"^=", {"a", "b"}, {"b", "c"}, "[a,c]"},
      {"+=", {"a"}, {"a", "b"}, "[a,a,b]"},
  };
  for (const Case& c : cases) {
    Value l = MakeValue(AllocateList(0), kValList), r = MakeValue(AllocateList(0), kValList);
    made.push_back(l), made.push_back(r);
    for (const char* s : c.left) ListAppend(l, V(s));
    for (const char* s : c.right) ListAppend(r, V(s));
    // A std::string makes the comparisons below compare characters, not pointers.
    std::string op = c.what;
    if (op == "-=") ListRemoveList(l, r);
    if (op == "&=") ListIntersectList(l, r);
    if (op == "|=") ListUnionList(l, r);
    if (op == "^=") ListXorList(l, r);
    if (op == "+=") ListAddList(l, r);
    EXPECT_EQ(c.want, Items(l)) << op;
  }
  Value self = L({"a", "b"});
  ListAddList(self, self);   // the right side is copied first
  EXPECT_EQ("[a,b,a,b]", Items(self));
  Value v = L({"p", "q", "p"});
  // A plain value acts like a list of one item: one p survives of two.
  ListIntersectValue(v, V("p"));
  EXPECT_EQ("[p]", Items(v));
  ListIntersectValue(v, V("z"));
  EXPECT_EQ("[]", Items(v));
  EXPECT_EQ("", Errors());
}

TEST_F(ListOpsTest, ListProcsInsertSwapAndTheirErrors) {
  Value result;
  // Insert answers the index after the last inserted item: two items at 2 give 4. Index 0 appends
  // and answers 0, and length + 1 appends too. Remove answers 1 if at least one argument was
  // found, so p and the missing z still give 1. A failing call leaves the list as it was.
  struct Case {
    std::vector<const char*> list;
    uint32_t proc;
    std::vector<Value> args;
    const char* want;
    const char* result;
    const char* error;
  } cases[] = {
      {{"p", "q"}, kPredefInsert, {Num(0), V("x")}, "[p,q,x]", "0", ""},
      {{"p", "q"}, kPredefInsert, {Num(2), V("a"), V("b")}, "[p,a,b,q]", "4", ""},
      {{"p", "q"}, kPredefInsert, {Num(3), V("a")}, "[p,q,a]", "4", ""},
      {{"p", "q"}, kPredefInsert, {Num(4), V("a")}, "[p,q]", "null", "list index out of bounds"},
      {{"p", "q"}, kPredefSwap, {Num(1), Num(2)}, "[q,p]", "null", ""},
      {{"p", "q"}, kPredefSwap, {Num(1), Num(3)}, "[p,q]", "null", "list index out of bounds"},
      {{"p", "q", "p"}, kPredefRemove, {V("p"), V("z")}, "[p,q]", "1", ""},
      {{"p", "q"}, kPredefRemove, {V("z")}, "[p,q]", "0", ""},
      {{"p", "q"}, kPredefFind, {V("q")}, "[p,q]", "2", ""},
      {{"p"}, kPredefAdd, {V("q"), V("r")}, "[p,q,r]", "null", ""},
      {{"p", "q", "r"}, kPredefCut, {Num(2), Num(3)}, "[p,r]", "null", ""},
  };
  for (const Case& c : cases) {
    Value l = MakeValue(AllocateList(0), kValList);
    made.push_back(l);
    for (const char* s : c.list) ListAppend(l, V(s));
    // True means that the call was handled, not that it succeeded: the out of bounds rows return
    // true as well, with a null result.
    ASSERT_TRUE(CallListProc(c.proc, l, c.args.data(), (uint32_t)c.args.size(), &result));
    EXPECT_EQ(c.want, Items(l)) << c.proc;
    EXPECT_EQ(c.result, S(result)) << c.proc;
    EXPECT_EQ(c.error, Errors()) << c.proc;
  }
  // Insert of a list inserts its elements.
  Value l = L({"p", "q"}), add = L({"a", "b"});
  Value args[] = {Num(2), add};
  ASSERT_TRUE(CallListProc(kPredefInsert, l, args, 2, &result));
  EXPECT_EQ("[p,a,b,q]", Items(l));
  // A value that is no list is the false case.
  EXPECT_FALSE(CallListProc(kPredefAdd, Num(1), nullptr, 0, &result));
}

TEST_F(ListOpsTest, Associations) {
  Value l = L({});
  Value key = V("k");
  // The first write appends the missing key as an item; the second replaces the value and leaves
  // the items alone.
  ListSetAssoc(l, key, Num(1));
  ListSetAssoc(l, key, Num(2));
  EXPECT_EQ("[k]", Items(l));
  Value got = ListReadIndexed(l, key);
  EXPECT_EQ("2", S(got));
  // Different codes are different keys: the number 1 and text id 1, null and 0.
  ListSetAssoc(l, Num(1), V("one"));
  ListSetAssoc(l, MakeValue(1, kValText), V("text1"));
  ListSetAssoc(l, kNullValue, V("nothing"));
  ListSetAssoc(l, Num(0), V("zero"));
  ListRecord* r = GetList(l.data);
  ASSERT_NE(nullptr, r);
  // The five keys are k, the number 1, text id 1, null and the number 0. The count holds only
  // while "k" has a text id other than 1.
  EXPECT_EQ(5u, r->count);
  EXPECT_EQ(5u, ValueTreeSize(r->assoc));
  // list[1] reads the item at 1, not the number key's association.
  Value item = ListReadIndexed(l, Num(1));
  EXPECT_EQ("k", S(item));
  DecRefCount(item);
  // Cutting one of two equal items removes the key's association; cutting everything the tree.
  Value twice = L({"k", "m", "k"});
  ListSetAssoc(twice, V("k"), Num(7));
  // The key is already an item, twice even, so writing its association appends nothing.
  EXPECT_EQ(3u, GetList(twice.data)->count);
  // The range 3,4 takes only the last k; the first one stays in the list but has lost its value.
  ListCut(twice, 3, 4);
  Value gone = ListReadIndexed(twice, V("k"));
  EXPECT_EQ("null", S(gone));
  // Puts an association back, so that the full cut has a tree to remove.
  ListSetAssoc(twice, V("m"), Num(8));
  ListCut(twice, 1, 0);
  EXPECT_EQ(nullptr, GetList(twice.data)->assoc);
  // Accumulating 1, 2 and 3 gives list(1, 2, 3); a list value first gets the next one appended.
  Value acc = L({});
  for (float f : {1.0f, 2.0f, 3.0f}) ListAssocAccumulate(acc.data, V("p"), Num(f));
  Value p = ListReadIndexed(acc, V("p"));
  EXPECT_EQ("[1,2,3]", Items(p));
  DecRefCount(p);
  Value inner = L({"x"});
  IncRefCount(inner);
  ListAssocAccumulate(acc.data, V("q"), inner);
  ListAssocAccumulate(acc.data, V("q"), Num(2));
  // Read through inner itself: the 2 was appended to the stored list, not to a copy of it.
  EXPECT_EQ("[x,2]", Items(inner));
  // Writing an item by index drops its association; associations on a view are refused.
  ListSetItem(l, 1, V("other"));
  Value k = ListReadIndexed(l, key);
  EXPECT_EQ("null", S(k));
  StoreIndexed(MakeValue(0, kValWorldContents), key, Num(1));
  EXPECT_EQ("bad index", Errors());
  ListSetAssoc(Num(3), key, Num(1));
  EXPECT_EQ("bad list", Errors());
  DecRefCount(got);
}

TEST_F(ListOpsTest, ViewsOfContentsVerbsAndTheWorld) {
  Value mob = MakeValue(w.NewMob(), kValMob);
  Value obj = MakeValue(w.NewObj(), kValObj), other = MakeValue(w.NewObj(), kValObj);
  // A view is the owner's id under another type, so appending to it moves the obj: its loc becomes
  // the mob.
  Value contents = MakeValue(mob.data, kValMobContents);
  ListAppend(contents, obj);
  EXPECT_TRUE(ValuesEqual(mob, GetObj(obj.data)->loc));
  EXPECT_EQ(1u, ListValueLength(contents));
  // A turf cannot go into a mob; an area takes it.
  ListAppend(contents, TurfAt(1, 1, 0));
  EXPECT_EQ("cannot append to list", Errors());
  MapCellRecord cell;
  cell.turfType = kTypeTurf;
  cell.area = w.NewArea();
  // Points all cells at one record with a turf type and an area, so the turf has an area to leave
  // when the next append moves it.
  World().cellIndex.assign(World().cells, FindOrAddCellRecord(cell));
  Value area = MakeValue(w.NewArea(), kValArea);
  ListAppend(MakeValue(area.data, kValAreaContents), TurfAt(1, 1, 0));
  EXPECT_EQ(area.data, AreaOfLoc(kValTurf, TurfAt(1, 1, 0).data));
  // Remove answers 0 for contents even when the obj left; an obj elsewhere stays where it is.
  ASSERT_TRUE(SetObjLoc(other.data, TurfAt(2, 2, 0)));
  EXPECT_FALSE(ListRemove(contents, other));
  EXPECT_TRUE(ValuesEqual(TurfAt(2, 2, 0), GetObj(other.data)->loc));
  EXPECT_FALSE(ListRemove(contents, obj));
  EXPECT_TRUE(IsNullValue(GetObj(obj.data)->loc));
  // Contents can be cut (element by element from the last); the world's contents, vars lists and
  // a mob's group cannot.
  ListAppend(contents, obj);
  // Both objs lie elsewhere by now, so they are put back to give the cut two elements.
  ListAppend(contents, other);
  ListCut(contents, 1, 0);
  EXPECT_EQ(0u, ListValueLength(contents));
  EXPECT_EQ("", Errors());
  for (Value special : {MakeValue(0, kValWorldContents), MakeValue(obj.data, kValObjVars), MakeValue(mob.data, kValMobGroup)}) {
    ListCut(special, 1, 0);
    EXPECT_EQ("special list may not be cut", Errors()) << (int)special.type;
  }
  // The world's contents: mobs, objs, areas, then every turf.
  EXPECT_EQ(1u + 2u + 2u + 100u, ListValueLength(MakeValue(0, kValWorldContents)));
  // Swap on a contents list does nothing.
  Value result, args[] = {Num(1), Num(2)};
  // The cut above left contents empty, so indexes 1 and 2 hold nothing; an ordinary list would
  // raise an error here.
  EXPECT_TRUE(CallListProc(kPredefSwap, contents, args, 2, &result));
  EXPECT_EQ("", Errors());
  // Verbs take procs only; a verb is added once and removed by value.
  World().procs.push_back(new ProcRecord{w.Text("/mob/verb/wave"), w.Text("wave"), 0xFFFF, 0xFFFF, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF});
  Value wave = MakeValue((uint32_t)World().procs.size() - 1, kValProc);
  Value verbs = MakeValue(mob.data, kValMobVerbs);
  ListAppend(verbs, wave);
  ListAppend(verbs, wave);
  EXPECT_EQ(1u, ListValueLength(verbs));
  ListAppend(verbs, Num(3));
  EXPECT_EQ("wrong type of value for list", Errors());
  Value typesList = L({});
  Value path = V("/mob/verb");
  // The matches go into the list given by its id, so starting from an empty one makes its length
  // their number.
  TypesOf(&path, 1, typesList.data);
  EXPECT_EQ(1u, ListValueLength(typesList));
  EXPECT_TRUE(ListRemove(verbs, wave));
  EXPECT_EQ(0u, ListValueLength(verbs));
  // Reads of kinds that hold nothing readable.
  ListGetItem(MakeValue(obj.data, kValImageContents), 1);
  EXPECT_EQ("list index out of bounds", Errors());
  ListAppend(MakeValue(0, kValWorldContents), obj);
  EXPECT_EQ("cannot append to list", Errors());
  // The vector holds raw pointers and pop_back frees nothing, so the record is deleted first. The
  // mob's verbs were emptied above and no longer hold its index.
  delete World().procs.back();
  World().procs.pop_back();
}

}  // namespace
