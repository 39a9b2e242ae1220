/*
 * Checks the value tree by running it next to a std::map with the same key order, so that the two
 * must agree over many random adds, removals and lookups. After every step a recursive walk checks
 * the red-black rules, the parent links and the key order. The reference counts of the list values
 * are compared with the test's own tally, which shows whether removal and the final free release
 * what the nodes hold. A second test pins down how NaN and zero keys are ordered.
 */
#include "libvorn/server/world/valuetree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "libvorn/builder/value.h"
#include "libvorn/server/world/world_services.h"
#include "tests/testlib/miniworld.h"

namespace {

// The model must order keys exactly as the tree does; with plain float comparison a NaN key would
// break the strict weak ordering std::map needs.
struct KeyLess {
  bool operator()(const Value& a, const Value& b) const { return CompareValueKeys(a, b) < 0; }
};

// Black height of the subtree; -1 when a red-black rule, a parent link or the order is broken.
int Check(const ValueTreeNode* n, const ValueTreeNode* parent, const Value* lo, const Value* hi, uint32_t* count) {
  if (!n) return 1;
  ++*count;
  if (n->parent != parent) return -1;
  // lo and hi are exclusive bounds, narrowed on the way down, so a key is checked against every
  // ancestor that limits it and not just its parent.
  if ((lo && CompareValueKeys(n->key, *lo) <= 0) || (hi && CompareValueKeys(n->key, *hi) >= 0)) return -1;
  if (n->colour == 0 && ((n->left && n->left->colour == 0) || (n->right && n->right->colour == 0))) return -1;
  int l = Check(n->left, n, lo, &n->key, count), r = Check(n->right, n, &n->key, hi, count);
  if (l < 0 || r < 0 || l != r) return -1;
  // A null child has height 1, so a lone black node gives 1 + 1 = 2 and a lone red one gives 1.
  return l + (n->colour == 1 ? 1 : 0);
}

TEST(ValueTreeTest, RandomOperationsAgreeWithAnOrderedMapAndKeepTheInvariants) {
  vorntest::MiniWorld w;
  // Values are lists, so that each release is seen on the list's count; keys are numbers (NaNs,
  // both zeros and large values among them), texts and objs by id.
  std::vector<uint32_t> lists;
  for (int i = 0; i < 64; ++i) lists.push_back(AllocateList(0));
  std::mt19937 rng(12345);
  auto key = [&]() -> Value {
    switch (rng() % 4) {
      case 0: return MakeFloatValue((float)(int)(rng() % 200) - 100.0f);
      case 1: {
        static const float special[] = {NAN, -NAN, 0.0f, -0.0f, INFINITY, -INFINITY, 1e30f};
        return MakeFloatValue(special[rng() % 7]);
      }
      case 2: return Value{kValText, {0, 0, 0}, (uint32_t)(rng() % 150)};
      default: return Value{kValObj, {0, 0, 0}, (uint32_t)(rng() % 150)};
    }
  };
  std::map<Value, uint32_t, KeyLess> model;
  ValueTreeNode* root = nullptr;
  std::vector<int32_t> held(lists.size(), 0);
  for (int step = 0; step < 100000; ++step) {
    Value k = key();
    int op = (int)(rng() % 3);
    if (op == 0) {
      uint32_t li = rng() % lists.size();
      ValueTreeNode* n = ValueTreeFindOrAdd(&root, k);
      ASSERT_EQ(model.count(k) == 0, n != nullptr);
      if (n) {
        // The tree releases a node's value on removal, so the node needs a reference of its own;
        // held counts it.
        n->value = MakeValue(lists[li], kValList);
        IncRefCount(n->value);
        ++held[li];
        model[k] = li;
      }
    } else if (op == 1) {
      auto it = model.find(k);
      // Called for absent keys too, where the tree must stay as it is.
      ValueTreeRemove(&root, k);
      if (it != model.end()) {
        --held[it->second];
        model.erase(it);
      }
    } else {
      ValueTreeNode* n = ValueTreeFind(root, k);
      auto it = model.find(k);
      ASSERT_EQ(it != model.end(), n != nullptr);
      if (n) {
        EXPECT_EQ(lists[it->second], n->value.data);
      }
    }
    uint32_t count = 0;
    ASSERT_GE(Check(root, nullptr, nullptr, nullptr, &count), 0) << "step " << step;
    ASSERT_EQ(model.size(), count);
    ASSERT_EQ(model.size(), ValueTreeSize(root));
    // Check accepts a red root, so the root's colour is tested separately.
    if (root) {
      ASSERT_EQ(1, root->colour);
    }
  }
  // Each value was released once per removal: the counts are the creation's plus what is held.
  for (size_t i = 0; i < lists.size(); ++i) EXPECT_EQ(1 + held[i], GetRefCount(kValList, lists[i])) << i;
  ValueTreeFree(&root);
  EXPECT_EQ(nullptr, root);
  for (size_t i = 0; i < lists.size(); ++i) EXPECT_EQ(1, GetRefCount(kValList, lists[i])) << i;
}

TEST(ValueTreeTest, NanKeysAreOneKeyAfterEveryNumberAndZerosAreOne) {
  Value nan = MakeFloatValue(NAN), otherNan = MakeFloatValue(-NAN);
  EXPECT_EQ(0, CompareValueKeys(nan, otherNan));
  EXPECT_EQ(1, CompareValueKeys(nan, MakeFloatValue(INFINITY)));
  EXPECT_EQ(-1, CompareValueKeys(MakeFloatValue(1e30f), nan));
  EXPECT_EQ(0, CompareValueKeys(MakeFloatValue(0.0f), MakeFloatValue(-0.0f)));
  EXPECT_EQ(-1, CompareValueKeys(nan, Value{kValMobVars, {0, 0, 0}, 0}));   // codes first
  ValueTreeNode* root = nullptr;
  ASSERT_NE(nullptr, ValueTreeFindOrAdd(&root, MakeFloatValue(1)));
  ASSERT_NE(nullptr, ValueTreeFindOrAdd(&root, nan));
  EXPECT_EQ(nullptr, ValueTreeFindOrAdd(&root, otherNan));
  // The second NaN did not replace the key: the node still has the bits of the first.
  EXPECT_EQ(nan.data, ValueTreeFind(root, otherNan)->key.data);
  EXPECT_EQ(1.0f, ValueNumber(ValueTreeFind(root, MakeFloatValue(1))->key));
  ValueTreeFree(&root);
}

}  // namespace
