// The world model's small containers: the small Value array, the counted value table, the
// number-range set, the value set and the value tree.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>

#include "libvorn/builder/value.h"
#include "libvorn/server/world/valuetree.h"
#include "libvorn/server/world/idreftable.h"
#include "libvorn/server/world/rangeset.h"
#include "libvorn/server/world/smallarray.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/valueset.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/wtables.h"
#include "tests/testlib/miniworld.h"

namespace {

// Builds a value from a raw kind code and data without taking a reference, so the counts checked
// below change only through the containers and explicit calls.
Value V(uint8_t code, uint32_t data) { return Value{code, {0, 0, 0}, data}; }

// ---- ValueSmallArray ----

TEST(ValueSmallArrayTest, TenPushesStayInlineTheEleventhMoves) {
  MiniWorld world;
  uint32_t d = world.NewDatum();
  ValueSmallArray a;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(a.Push(V(kValDatum, d)));
  EXPECT_TRUE(a.IsInline(a.values));
  EXPECT_EQ(10, a.inlineUsed);
  // One reference from the creation and one for each of the ten pushes.
  EXPECT_EQ(11, GetDatum(d)->refs);
  ASSERT_TRUE(a.Push(V(kValDatum, d)));
  EXPECT_FALSE(a.IsInline(a.values));
  // Ten inline places cannot hold the eleventh value, so the array moves to a heap block of 16,
  // the size BlockPlaces gives for 11. The move must carry the references over without counting
  // them twice; the single reference left after Clear confirms it.
  EXPECT_EQ(16u, a.heapCapacity);
  EXPECT_EQ(11u, a.count);
  for (uint32_t i = 0; i < a.count; ++i) EXPECT_EQ(d, a.values[i].data);
  a.Clear();
  EXPECT_EQ(1, GetDatum(d)->refs);
  EXPECT_EQ(0u, a.count);
}

TEST(ValueSmallArrayTest, ReservationsCarveTheInlinePlacesInOrder) {
  ValueSmallArray a;
  Value* first = a.Reserve(4);
  Value* second = a.Reserve(4);
  EXPECT_EQ(a.inlinePlaces, first);
  EXPECT_EQ(a.inlinePlaces + 4, second);
  EXPECT_EQ(8, a.inlineUsed);
  // Eight of the ten places are taken, and a reservation is never split, so three more go to the
  // heap in a block of eight.
  Value* third = a.Reserve(3);
  EXPECT_FALSE(a.IsInline(third));
  EXPECT_EQ(8u, a.heapCapacity);
  // Nothing was written to this buffer, so the count is 0: it frees the memory without dropping
  // references from unset values.
  a.FreeBuffer(third, 0);
  EXPECT_EQ(a.inlinePlaces + 8, a.Reserve(0));   // takes no place
  EXPECT_EQ(8, a.inlineUsed);
  EXPECT_TRUE(a.IsInline(a.inlinePlaces + 10));   // a buffer that ends at the tenth place
  // Blocks are multiples of eight that leave at least one place over: 7 fits in 8, but 8 already
  // needs 16, and 16 needs 24.
  struct Case {
    uint32_t n, places;
  } cases[] = {{0, 8}, {7, 8}, {8, 16}, {11, 16}, {16, 24}};
  for (const Case& c : cases) EXPECT_EQ(c.places, ValueSmallArray::BlockPlaces(c.n)) << c.n;
}

TEST(ValueSmallArrayTest, FreeingAnInlineBufferDropsItsReferencesOnly) {
  MiniWorld world;
  uint32_t d = world.NewDatum();
  ValueSmallArray a;
  Value src[3] = {V(kValDatum, d), V(kValDatum, d), kNullValue};
  // The copy adds a reference for each of the two datum values, 1 + 2 = 3; the null adds none.
  Value* b = a.ReserveCopyRefs(src, 3);
  EXPECT_EQ(3, GetDatum(d)->refs);
  // The buffer lies inside the array object, so no memory is returned. Its places are set to null,
  // which keeps a later pass over them from dropping the same references again.
  a.FreeBuffer(b, 3);
  EXPECT_EQ(1, GetDatum(d)->refs);
  EXPECT_TRUE(IsNullValue(b[0]));
  // An earlier array that has to grow moves to the heap rather than over a later one.
  ValueSmallArray c;
  c.Assign(src, 2);
  // The first array holds places 0 and 1 and this one 2 and 3, so a third value in the first would
  // land on later[0].
  Value* later = c.Reserve(2);
  later[0] = later[1] = kNullValue;
  ASSERT_TRUE(c.Push(V(kValDatum, d)));
  EXPECT_FALSE(c.IsInline(c.values));
  EXPECT_EQ(3u, c.count);
  EXPECT_TRUE(IsNullValue(later[0]));
  c.Free();
  EXPECT_EQ(1, GetDatum(d)->refs);
}

// ---- IdRefTable ----

TEST(IdRefTableTest, HighestFollowsTheLiveValues) {
  IdRefTable t;
  t.AddRef(5);
  t.AddRef(9);
  t.AddRef(9);
  // Two references were taken on 9, so after one release it is still the highest.
  t.Release(9);
  EXPECT_EQ(9, t.Highest());
  t.Release(9);
  EXPECT_EQ(5, t.Highest());
  t.AddRef(7);   // takes over the free entry of 9
  // The free entry still counts in used, which is why the number stays at 2 after 7 moves in.
  EXPECT_EQ(2u, t.used);
  EXPECT_EQ(7, t.Highest());
  t.Release(7);
  t.Release(5);
  // An empty table reports 0, yet 0 is no lower limit: with -3 as its one value the next table
  // reports -3.
  EXPECT_EQ(0, t.Highest());
  t.Release(123);   // no entry: nothing
  IdRefTable n;
  n.AddRef(-3);
  EXPECT_EQ(-3, n.Highest());
  IdRefTable g;
  for (int16_t v = 0; v < 9; ++v) g.AddRef((int16_t)(v * 10));
  EXPECT_EQ(16u, g.capacity);
  EXPECT_EQ(80, g.Highest());
}

TEST(IdRefTableTest, RandomUseAgreesWithAMultiset) {
  IdRefTable t;
  std::multiset<int16_t> live;
  // The fixed seed makes a failing step repeat exactly.
  std::mt19937 rng(11);
  for (int step = 0; step < 50000; ++step) {
    // Gives values from -30 to 30. The cast to int comes before the subtraction, which would
    // otherwise be unsigned and wrap below zero.
    int16_t v = (int16_t)((int)(rng() % 61) - 30);
    if (rng() % 2 || live.empty()) {
      ASSERT_TRUE(t.AddRef(v));
      live.insert(v);
    } else {
      // Erasing by iterator removes one copy, as Release drops one reference; erasing by value
      // would remove every copy. Values that are not live are released too, to check that this
      // changes nothing.
      auto it = live.find(v);
      t.Release(v);
      if (it != live.end()) live.erase(it);
    }
    ASSERT_EQ(live.empty() ? 0 : *live.rbegin(), t.Highest()) << step;
    // Entries must stay in strictly rising order, with free ones included, because the loop runs
    // over everything up to used.
    for (uint32_t i = 1; i < t.used; ++i) ASSERT_LT(t.entries[i - 1].value, t.entries[i].value);
  }
}

// ---- RangeSet ----

TEST(RangeSetTest, ParseAndPrint) {
  // Single numbers print before ranges, so "1-3,7" comes out as "7,1-3". A range without an end
  // parses but holds nothing, words match in either case, hexadecimal is accepted, and 4000000000
  // shows that numbers are not held as signed 32-bit values.
  struct Case {
    const char* text;
    bool ok;
    const char* printed;
  } cases[] = {
      {"1-3,7", true, "7,1-3"},   {"5-", true, "none"},  {"5-x", false, nullptr}, {"5x", false, nullptr},
      {"7-5", false, nullptr},    {"ANY", true, "any"},  {"none", true, "none"},  {"0x10", true, "16"},
      {"", true, "none"},         {"3,", true, "3"},     {"4000000000", true, "4000000000"},
  };
  for (const Case& c : cases) {
    RangeSet s;
    EXPECT_EQ(c.ok, s.Parse(c.text)) << c.text;
    if (!c.printed) continue;
    std::string out;
    s.Print(&out);
    EXPECT_EQ(c.printed, out) << c.text;
  }
  RangeSet s;
  EXPECT_TRUE(s.Parse(nullptr));
  EXPECT_TRUE(s.Contains(12345));   // a new set holds every number
}

TEST(RangeSetTest, MergeAndIntersect) {
  RangeSet ports;
  RangeSet first, second;
  ASSERT_TRUE(first.Parse("1000-2000"));
  ASSERT_TRUE(second.Parse("1500-3000"));
  // A new set holds every number, but the first merge replaces that instead of adding to it.
  // Otherwise the intersection below would leave 1500-3000, not 1500-2000.
  ports.Merge(first);
  ports.Intersect(second);
  std::string out;
  ports.Print(&out);
  EXPECT_EQ("1500-2000", out);

  RangeSet merged, ranges;
  ASSERT_TRUE(ranges.Parse("10-12,1-2"));
  merged.Merge(ranges);
  for (uint32_t n : {1u, 2u, 10u, 11u, 12u}) EXPECT_TRUE(merged.Contains(n)) << n;
  EXPECT_FALSE(merged.Contains(5));

  RangeSet zero, zeroOnly;
  ASSERT_TRUE(zero.Parse("0-5"));
  ASSERT_TRUE(zeroOnly.Parse("0-0"));
  // The overlap here consists of 0 alone, and such a set prints as none.
  zero.Intersect(zeroOnly);
  out.clear();
  zero.Print(&out);
  EXPECT_EQ("none", out);

  RangeSet empty, all;
  ASSERT_TRUE(empty.Parse(""));
  all.Merge(empty);
  EXPECT_FALSE(all.Contains(80));   // an empty setting allows no number
  all.Reset();
  EXPECT_TRUE(all.Contains(80));
}

// ---- ValueSet ----

TEST(ValueSetTest, PutGetRemoveTakeAndClear) {
  MiniWorld world;
  uint32_t a = world.NewDatum(), b = world.NewDatum(), c = world.NewDatum();
  uint32_t text = world.Text("key");
  // Gives the text a reference of the test's own, so the set's key makes the count 2.
  IncStringRef(text);
  ValueSet set;
  Value key = V(kValText, text);
  EXPECT_EQ(1, ValueSetPut(&set, key, V(kValDatum, a)));
  EXPECT_EQ(2, GetString(text)->count);
  // Put returns 1 for a new key and 2 when it replaces the value of an existing one, in which case
  // the key is not counted again.
  EXPECT_EQ(2, ValueSetPut(&set, key, V(kValDatum, b)));
  EXPECT_EQ(1, GetDatum(a)->refs);   // the old value was dropped
  EXPECT_EQ(2, GetDatum(b)->refs);
  EXPECT_EQ(b, ValueSetGet(&set, key).data);

  // Numbers order by value; a number never equals a text with the same bits.
  EXPECT_EQ(1, ValueSetAdd(&set, MakeFloatValue(2.0f)));
  EXPECT_EQ(1, ValueSetAdd(&set, MakeFloatValue(1.5f)));
  EXPECT_FALSE(ValueSetContains(&set, V(kValText, MakeFloatValue(1.5f).data)));
  BagItem* firstNumber = set.entries.Next(set.entries.First());   // after the text key (code 6)
  EXPECT_EQ(1.5f, ValueNumber(QZListItem::Of(firstNumber)->key));

  // A removed slot is reused by the next insertion.
  uint32_t slot = firstNumber->slot;
  EXPECT_TRUE(ValueSetRemove(&set, MakeFloatValue(1.5f)));
  EXPECT_FALSE(ValueSetRemove(&set, MakeFloatValue(1.5f)));
  EXPECT_EQ(1, ValueSetPut(&set, V(kValDatum, c), kNullValue));
  // An item with just its key filled in is enough for Find, which orders by key.
  QZListItem probe;
  probe.key = V(kValDatum, c);
  EXPECT_EQ(slot, set.entries.Find(&probe)->slot);

  // Take hands the value's reference over and keeps the key's count.
  Value out;
  // After Take the key stays in the set, so the text's count is still 2, and the caller owns the
  // datum reference that DecRefCount then drops.
  ASSERT_TRUE(ValueSetTake(&set, key, &out));
  EXPECT_EQ(b, out.data);
  EXPECT_EQ(2, GetDatum(b)->refs);
  EXPECT_EQ(2, GetString(text)->count);
  DecRefCount(out);

  ValueSetClear(&set);
  // This datum was held as a key, so clearing must drop key references as well as those of values.
  EXPECT_EQ(1, GetDatum(c)->refs);
  EXPECT_EQ(0u, set.entries.count);
}

// ---- value tree ----

TEST(ValueTreeTest, RandomUseAgreesWithAMapAndStaysBalanced) {
  MiniWorld world;
  ValueTreeNode* root = nullptr;
  std::map<float, int> model;
  std::mt19937 rng(5);
  // Walks the tree with an explicit stack, carrying the number of black nodes above each place,
  // and also checks that parent links agree with child links.
  auto check = [](ValueTreeNode* n, int* blackHeight) {
    // Red-black rules: a red node has black children; every path has the same black count.
    std::vector<std::pair<ValueTreeNode*, int>> stack{{n, 0}};
    // Stays -1 until the first empty child is reached; the count found there becomes the one that
    // other paths must match.
    int height = -1;
    while (!stack.empty()) {
      auto [node, blacks] = stack.back();
      stack.pop_back();
      if (!node) {
        if (height < 0) height = blacks;
        if (height != blacks) return false;
        continue;
      }
      // Colour 0 is red and 1 is black; a missing child counts as black.
      if (node->colour == 0 && ((node->left && node->left->colour == 0) || (node->right && node->right->colour == 0)))
        return false;
      if (node->left && node->left->parent != node) return false;
      if (node->right && node->right->parent != node) return false;
      int b = blacks + (node->colour == 1);
      stack.push_back({node->left, b});
      stack.push_back({node->right, b});
    }
    *blackHeight = height;
    return true;
  };
  for (int step = 0; step < 20000; ++step) {
    float k = (float)(rng() % 500);
    Value key = MakeFloatValue(k);
    // About two steps in three add a key and the rest remove one, from just 500 keys, so adding an
    // existing key and removing an absent one both occur often.
    if (rng() % 3) {
      ValueTreeNode* n = ValueTreeFindOrAdd(&root, key);
      // A node is returned only when the key was added; for a key already present the result is
      // null and its value is left alone.
      EXPECT_EQ(model.count(k) == 0, n != nullptr);
      if (n) {
        n->value = MakeFloatValue(k * 2);
        model[k] = 1;
      }
    } else {
      ValueTreeRemove(&root, key);
      model.erase(k);
    }
    // The check visits the whole tree, so it runs once in 500 steps.
    if (step % 500 == 0) {
      int h;
      ASSERT_TRUE(check(root, &h)) << step;
      ASSERT_EQ(model.size(), ValueTreeSize(root));
      ASSERT_TRUE(root == nullptr || root->colour == 1);
    }
  }
  // Removals and rotations must keep each key with its own value, twice the key.
  for (auto& [k, unused] : model) {
    ValueTreeNode* n = ValueTreeFind(root, MakeFloatValue(k));
    ASSERT_NE(nullptr, n);
    EXPECT_EQ(k * 2, ValueNumber(n->value));
  }
  // Freeing drops each associated value's reference.
  uint32_t d = world.NewDatum();
  ValueTreeNode* held = ValueTreeFindOrAdd(&root, V(kValDatum, 77));
  held->value = V(kValDatum, d);   // the creation reference passes to the tree
  ValueTreeFree(&root);
  EXPECT_EQ(nullptr, root);
  // The tree held the last reference, so freeing it deletes the datum and runs one proc.
  ASSERT_EQ(1u, world.procs.calls.size());   // its Del
  EXPECT_EQ(d, world.procs.calls[0].src.data);
}

}  // namespace
