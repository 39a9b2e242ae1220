#include "libvorn/utils/bag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// An item with an int key and a payload id, counting its AfterRemoval calls and destructions.
struct TestItem : BagItemT<TestItem> {
  int key = 0;
  int uid = 0;
  static int afterRemovals;
  static int destroyedWithPayload;

  TestItem() = default;
  TestItem(int k, int u) : key(k), uid(u) {}
  ~TestItem() override {
    if (uid) destroyedWithPayload++;
  }
  int Compare(BagItem* other) override {
    int k = Of(other)->key;
    return key < k ? -1 : key > k ? 1 : 0;
  }
  void Copy(BagItem* other) override {
    key = Of(other)->key;
    uid = Of(other)->uid;
  }
  void AfterRemoval() override {
    afterRemovals++;
    uid = 0;
  }
};
int TestItem::afterRemovals = 0;
int TestItem::destroyedWithPayload = 0;

TestItem* T(BagItem* item) { return static_cast<TestItem*>(item); }

// Checks every structural invariant of the bag; returns "" when all hold.
struct Checker {
  Bag& bag;
  std::string error;
  std::vector<BagItem*> inorder;
  std::vector<char> inTree;   // by slot index

  bool Fail(const std::string& what) {
    if (error.empty()) error = what;
    return false;
  }
  bool Owned(BagItem* item) {
    uint32_t b = item->slot >> bag.shift;
    return b < bag.blockCount && bag.blocks[b].block->IndexArray(item->slot & bag.mask) == item;
  }
  // Black height of the subtree, -1 on a violation.
  int Walk(BagItem* node, BagItem* parent) {
    if (!node) return 1;
    if (node->parent != parent) return Fail("parent link"), -1;
    if (node->colour != 0 && node->colour != 1) return Fail("free or bad colour in tree"), -1;
    if (!Owned(node)) return Fail("tree node not in the bag's blocks"), -1;
    if (inTree[node->slot]++) return Fail("tree cycle"), -1;
    if (node->colour == 0 && ((node->left && node->left->colour == 0) || (node->right && node->right->colour == 0)))
      return Fail("red node with red child"), -1;
    int lh = Walk(node->left, node);
    if (lh < 0) return -1;
    inorder.push_back(node);
    int rh = Walk(node->right, node);
    if (rh < 0) return -1;
    if (lh != rh) return Fail("black heights differ"), -1;
    return lh + (node->colour == 1);
  }
  std::string Run() {
    inTree.assign((size_t)bag.blockCount << bag.shift, 0);
    if (bag.root && (bag.root->colour != 1 || bag.root->parent)) Fail("root not black or has a parent");
    if (Walk(bag.root, nullptr) < 0) return error;
    if (inorder.size() != bag.count) Fail("tree size != count");
    for (size_t i = 1; i < inorder.size(); i++)
      if (inorder[i - 1]->Compare(inorder[i]) > 0) Fail("tree out of order");
    // Key-order list, both directions, and TreeNext.
    size_t i = 0;
    BagItem* prev = nullptr;
    for (BagItem* it = bag.First(); it; it = bag.Next(it), i++) {
      if (i >= inorder.size() || it != inorder[i]) return Fail("list differs from tree"), error;
      if (it->prev != prev) Fail("prev link");
      prev = it;
    }
    if (i != inorder.size()) Fail("list shorter than tree");
    if (bag.Last() != prev) Fail("last");
    i = 0;
    for (BagItem* it = bag.First(); it; it = bag.TreeNext(it), i++)
      if (i >= inorder.size() || it != inorder[i]) return Fail("TreeNext differs"), error;
    // Blocks, slot numbers and live counts.
    uint64_t live = 0, freeSlots = 0;
    for (uint32_t b = 0; b < bag.blockCount; b++) {
      uint32_t n = 0;
      for (uint32_t s = 0; s < bag.blockSize; s++) {
        BagItem* it = bag.blocks[b].block->IndexArray(s);
        if (it->slot != (b << bag.shift) + s) Fail("slot number");
        if (it->colour == -1) freeSlots++;
        else n++;
      }
      if (n != bag.blocks[b].live) Fail("block live count");
      live += n;
    }
    if (live != bag.count) Fail("live items != count");
    // Free list: every free slot exactly once, back links consistent.
    std::vector<char> seen((size_t)bag.blockCount << bag.shift, 0);
    uint64_t onList = 0;
    BagItem* back = nullptr;
    for (BagItem* it = bag.freeList; it; it = it->right, onList++) {
      if (it->colour != -1) return Fail("live item on free list"), error;
      if (!Owned(it)) return Fail("free list item not in the bag"), error;
      if (seen[it->slot]++) return Fail("free list cycle"), error;
      if (it->left != back) Fail("free list back link");
      back = it;
    }
    if (onList != freeSlots) Fail("free list size != free slots");
    return error;
  }
};

std::string Check(Bag& bag) { return Checker{bag, {}, {}, {}}.Run(); }

std::vector<int> KeyOrderUids(Bag& bag) {
  std::vector<int> out;
  for (BagItem* it = bag.First(); it; it = bag.Next(it)) out.push_back(T(it)->uid);
  return out;
}

std::vector<uint32_t> SlotOrder(Bag& bag) {
  std::vector<uint32_t> out;
  for (BagItem* it = bag.FirstSlot(); it; it = bag.NextSlot(it)) out.push_back(it->slot);
  return out;
}

BagItem* Add(Bag& bag, int key, int uid) {
  TestItem k(key, uid);
  return bag.Insert(&k);
}

TEST(Bag, SlotsFillInInsertionOrderAcrossBlocksAndAreReused) {
  Bag bag;
  for (int i = 0; i < 257; i++) ASSERT_EQ((uint32_t)i, Add(bag, 1000 - i, i + 1)->slot);
  EXPECT_EQ(2u, bag.blockCount);
  EXPECT_EQ(257u, bag.count);
  ASSERT_EQ("", Check(bag));

  // The free list is a stack: the last slot freed is the first reused.
  ASSERT_TRUE(bag.RemoveAt(10));
  ASSERT_TRUE(bag.RemoveAt(20));
  EXPECT_EQ(20u, Add(bag, 5, 900)->slot);
  EXPECT_EQ(10u, Add(bag, 5, 901)->slot);
  EXPECT_EQ(257u, Add(bag, 5, 902)->slot);
  ASSERT_EQ("", Check(bag));
}

TEST(Bag, TrailingBlocksReleasedKeepingOneReserve) {
  Bag bag;
  ASSERT_TRUE(bag.SetBlockSize(4));
  for (int i = 0; i < 12; i++) Add(bag, i, i + 1);   // blocks 0, 1, 2
  ASSERT_EQ(3u, bag.blockCount);
  for (uint32_t s = 4; s < 8; s++) ASSERT_TRUE(bag.RemoveAt(s));   // block 1 empty: nothing released
  EXPECT_EQ(3u, bag.blockCount);
  int destroyedBefore = TestItem::destroyedWithPayload;
  int afterBefore = TestItem::afterRemovals;
  for (uint32_t s = 8; s < 12; s++) ASSERT_TRUE(bag.RemoveAt(s));
  EXPECT_EQ(2u, bag.blockCount) << "block 2 released, block 1 stays as reserve";
  // The item whose removal released its block was destroyed instead of getting AfterRemoval.
  EXPECT_EQ(3, TestItem::afterRemovals - afterBefore);
  EXPECT_EQ(1, TestItem::destroyedWithPayload - destroyedBefore);
  ASSERT_EQ("", Check(bag));
  for (uint32_t s = 0; s < 4; s++) ASSERT_TRUE(bag.RemoveAt(s));
  EXPECT_EQ(1u, bag.blockCount) << "block 0 is never released";
  EXPECT_EQ(0u, bag.count);
  ASSERT_EQ("", Check(bag));
}

TEST(Bag, EqualKeysNewestFirstAndFindGivesTheFirst) {
  Bag bag;
  Add(bag, 7, 1);
  Add(bag, 5, 10);   // a
  Add(bag, 9, 2);
  Add(bag, 5, 11);   // b
  Add(bag, 5, 12);   // c
  EXPECT_EQ((std::vector<int>{12, 11, 10, 1, 2}), KeyOrderUids(bag));
  TestItem key(5, 0);
  EXPECT_EQ(12, T(bag.FindFirst(&key))->uid);
  EXPECT_EQ(12, T(bag.Find(&key))->uid);
  ASSERT_TRUE(bag.Remove(&key));   // removes c, the one Find gives
  EXPECT_EQ(11, T(bag.Find(&key))->uid);
  TestItem missing(6, 0);
  EXPECT_EQ(nullptr, bag.Find(&missing));
  EXPECT_FALSE(bag.Remove(&missing));
  ASSERT_EQ("", Check(bag));
}

TEST(Bag, SetBlockSize) {
  struct Case { unsigned expected; bool ok; uint32_t size, shift; };
  const Case cases[] = {{1000, true, 512, 9}, {1, true, 1, 0}, {256, true, 256, 8}, {0, false, 256, 8},
                        {0x80000001u, true, 0x80000000u, 31}};
  for (const Case& c : cases) {
    Bag bag;
    EXPECT_EQ(c.ok, bag.SetBlockSize(c.expected)) << c.expected;
    EXPECT_EQ(c.size, bag.blockSize) << c.expected;
    EXPECT_EQ(c.shift, bag.shift) << c.expected;
    EXPECT_EQ(c.size - 1, bag.mask) << c.expected;
  }
  Bag bag;
  Add(bag, 1, 1);
  EXPECT_FALSE(bag.SetBlockSize(16));
  EXPECT_EQ(256u, bag.blockSize);
  bag.Clear();
  EXPECT_TRUE(bag.SetBlockSize(16));
}

TEST(Bag, RemovalsOfWhatIsNotThereFailAndChangeNothing) {
  Bag bag, other;
  ASSERT_TRUE(bag.SetBlockSize(4));
  for (int i = 0; i < 3; i++) Add(bag, i, i + 1);
  BagItem* freeSlot = bag.NextFreeSlot(nullptr);
  ASSERT_NE(nullptr, freeSlot);
  EXPECT_EQ(3u, freeSlot->slot);
  BagItem* foreign = Add(other, 1, 99);
  int removals = TestItem::afterRemovals;
  EXPECT_FALSE(bag.RemoveAt(3));        // free slot
  EXPECT_FALSE(bag.RemoveAt(4));        // past the last block
  EXPECT_FALSE(bag.RemoveAt(0xFFFFFFFFu));
  EXPECT_FALSE(bag.RemoveSlot(freeSlot));
  EXPECT_FALSE(bag.RemoveSlot(nullptr));
  EXPECT_FALSE(bag.RemoveSlot(foreign));   // reports a BUG line
  EXPECT_EQ(removals, TestItem::afterRemovals);
  EXPECT_EQ(3u, bag.count);
  EXPECT_EQ(nullptr, bag.ItemAtSlot(3));
  EXPECT_EQ(nullptr, bag.ItemAtSlot(400));
  EXPECT_EQ(2, T(bag.ItemAtSlot(1))->uid);
  ASSERT_EQ("", Check(bag));
  ASSERT_EQ("", Check(other));
}

TEST(Bag, CompactRenumbersAndKeepsOrders) {
  Bag bag;
  for (int i = 0; i < 10; i++) Add(bag, (i * 7) % 10, 100 + i);   // slot i holds uid 100 + i
  ASSERT_TRUE(bag.RemoveAt(3));
  ASSERT_TRUE(bag.RemoveAt(7));
  std::vector<int> keyOrder = KeyOrderUids(bag);
  bag.Compact();
  ASSERT_EQ("", Check(bag));
  EXPECT_EQ(keyOrder, KeyOrderUids(bag));
  const int expect[] = {100, 101, 102, 104, 105, 106, 108, 109};
  for (uint32_t s = 0; s < 8; s++) EXPECT_EQ(expect[s], T(bag.ItemAtSlot(s))->uid) << s;
  EXPECT_EQ(8u, bag.freeList->slot);
  EXPECT_EQ(9u, bag.freeList->right->slot);
  EXPECT_EQ(8u, Add(bag, 3, 200)->slot);
  EXPECT_EQ(9u, Add(bag, 3, 201)->slot);
}

TEST(Bag, CompactDropsEmptyMiddleBlocks) {
  Bag bag;
  ASSERT_TRUE(bag.SetBlockSize(4));
  for (int i = 0; i < 20; i++) Add(bag, i % 3, i + 1);   // blocks 0-4
  for (uint32_t s = 2; s < 14; s++) ASSERT_TRUE(bag.RemoveAt(s));   // slots 2..13 free: blocks 1, 2 empty
  ASSERT_EQ(5u, bag.blockCount);
  std::vector<int> keyOrder = KeyOrderUids(bag);
  bag.Compact();
  ASSERT_EQ("", Check(bag));
  EXPECT_EQ(keyOrder, KeyOrderUids(bag));
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}), SlotOrder(bag));
  const int expect[] = {1, 2, 15, 16, 17, 18, 19, 20};
  for (uint32_t s = 0; s < 8; s++) EXPECT_EQ(expect[s], T(bag.ItemAtSlot(s))->uid) << s;
  EXPECT_LT(bag.blockCount, 5u);
}

TEST(Bag, SpineSearchesStopOnTheSpine) {
  Bag bag;
  for (int k : {10, 20, 30, 40, 50, 60, 70}) Add(bag, k, k);
  struct Case { int key; bool notLessNull, notGreaterNull; };
  const Case cases[] = {{5, false, true}, {35, false, false}, {70, false, false}, {75, true, false}, {10, false, false}};
  for (const Case& c : cases) {
    TestItem key(c.key, 0);
    BagItem* nl = bag.SpineFindNotLess(&key);
    BagItem* ng = bag.SpineFindNotGreater(&key);
    EXPECT_EQ(c.notLessNull, nl == nullptr) << c.key;
    EXPECT_EQ(c.notGreaterNull, ng == nullptr) << c.key;
    if (nl) { EXPECT_GE(T(nl)->key, c.key); }
    if (ng) { EXPECT_LE(T(ng)->key, c.key); }
  }
  Bag empty;
  TestItem key(1, 0);
  EXPECT_EQ(nullptr, empty.SpineFindNotLess(&key));
  EXPECT_EQ(nullptr, empty.Find(&key));
  EXPECT_EQ(nullptr, empty.FirstSlot());
  EXPECT_EQ(nullptr, empty.NextFreeSlot(nullptr));
}

TEST(Bag, CopyFromAndClear) {
  Bag a, b;
  for (int i = 0; i < 300; i++) Add(a, i % 17, i + 1);
  for (uint32_t s = 0; s < 300; s += 3) a.RemoveAt(s);
  b.CopyFrom(a);
  ASSERT_EQ("", Check(b));
  EXPECT_EQ(a.count, b.count);
  // Same key multiset; b got a's items in a's slot order, so its slots are 0..n-1.
  std::vector<int> ka, kb;
  for (BagItem* it = a.First(); it; it = a.Next(it)) ka.push_back(T(it)->key);
  for (BagItem* it = b.First(); it; it = b.Next(it)) kb.push_back(T(it)->key);
  EXPECT_EQ(ka, kb);
  std::vector<int> slotUidsA, slotUidsB;
  for (BagItem* it = a.FirstSlot(); it; it = a.NextSlot(it)) slotUidsA.push_back(T(it)->uid);
  for (BagItem* it = b.FirstSlot(); it; it = b.NextSlot(it)) slotUidsB.push_back(T(it)->uid);
  EXPECT_EQ(slotUidsA, slotUidsB);

  std::vector<int> before = KeyOrderUids(a);
  a.CopyFrom(a);
  EXPECT_EQ(before, KeyOrderUids(a));

  b.Clear();
  EXPECT_EQ(0u, b.count);
  EXPECT_EQ(nullptr, b.First());
  EXPECT_EQ(0u, b.blockCount);
  EXPECT_EQ(256u, b.blockSize);
  ASSERT_EQ("", Check(b));
}

TEST(Bag, RebuildFreeListAfterDirectFill) {
  Bag bag;
  ASSERT_TRUE(bag.SetBlockSize(8));
  for (int i = 0; i < 8; i++) Add(bag, i, i + 1);
  for (uint32_t s : {6u, 1u, 4u}) bag.RemoveAt(s);
  bag.RebuildFreeList();
  ASSERT_EQ("", Check(bag));
  EXPECT_EQ(1u, Add(bag, 9, 20)->slot);
  EXPECT_EQ(4u, Add(bag, 9, 21)->slot);
  EXPECT_EQ(6u, Add(bag, 9, 22)->slot);
}

// A randomized run of mixed operations against a model kept in key order (newest equal key first),
// with every invariant checked after every step.
class BagDifferential : public ::testing::TestWithParam<std::pair<unsigned, unsigned>> {};

TEST_P(BagDifferential, MatchesModel) {
  const unsigned seed = GetParam().first;
  const unsigned blockSize = GetParam().second;
  std::mt19937 rng(seed);
  Bag bag;
  ASSERT_TRUE(bag.SetBlockSize(blockSize));
  struct Entry { int key, uid; };
  std::vector<Entry> model;              // key order
  const int steps = 6000;
  std::vector<BagItem*> where(steps + 1);   // uid -> item (address and slot stable until Compact)
  std::vector<uint32_t> slotOf(steps + 1);
  int nextUid = 1;
  int64_t reuseSlot = -1;                // the slot a removal just freed, which the next insert takes
  auto rand = [&](int n) { return (int)(rng() % (unsigned)n); };
  auto lower = [&](int key) {
    return std::lower_bound(model.begin(), model.end(), key, [](const Entry& e, int k) { return e.key < k; });
  };
  auto erase = [&](int uid) {
    for (auto it = model.begin(); it != model.end(); ++it)
      if (it->uid == uid) { model.erase(it); break; }
    where[uid] = nullptr;
  };
  auto afterRemoval = [&](uint32_t slot) {
    reuseSlot = (slot >> bag.shift) < bag.blockCount ? (int64_t)slot : -1;
  };

  for (int step = 0; step < steps; step++) {
    // Grow for a while, then shrink, so that blocks are added and released repeatedly.
    bool growing = (step / 700) % 2 == 0;
    int op = rand(100);
    int keyRange = 1 + (step / 300) % 40;   // small ranges give many equal keys
    std::string what;
    if (op < (growing ? 45 : 20)) {
      int key = rand(keyRange), uid = nextUid++;
      BagItem* item = Add(bag, key, uid);
      ASSERT_NE(nullptr, item);
      if (reuseSlot >= 0) { ASSERT_EQ((uint32_t)reuseSlot, item->slot) << "step " << step; }
      reuseSlot = -1;
      model.insert(lower(key), Entry{key, uid});
      where[uid] = item;
      slotOf[uid] = item->slot;
      what = "insert";
    } else if (op < 60) {
      int key = rand(keyRange + 2);
      TestItem k(key, 0);
      BagItem* found = bag.Find(&k);
      auto it = lower(key);
      bool present = it != model.end() && it->key == key;
      ASSERT_EQ(present, found != nullptr) << "step " << step;
      if (present) { ASSERT_EQ(it->uid, T(found)->uid) << "step " << step; }
      BagItem* nl = bag.SpineFindNotLess(&k);
      if (nl) { ASSERT_GE(T(nl)->key, key); }
      else ASSERT_TRUE(model.empty() || model.back().key < key);
      BagItem* ng = bag.SpineFindNotGreater(&k);
      if (ng) { ASSERT_LE(T(ng)->key, key); }
      else ASSERT_TRUE(model.empty() || model.front().key > key);
      what = "find";
    } else if (op < 72) {
      int key = rand(keyRange);
      TestItem k(key, 0);
      auto it = lower(key);
      bool present = it != model.end() && it->key == key;
      uint32_t slot = present ? slotOf[it->uid] : 0;
      ASSERT_EQ(present, bag.Remove(&k)) << "step " << step;
      if (present) {
        erase(it->uid);
        afterRemoval(slot);
      }
      what = "remove by key";
    } else if (op < 84 && !model.empty()) {
      int uid = model[rand((int)model.size())].uid;
      uint32_t slot = slotOf[uid];
      if (rand(2)) { ASSERT_TRUE(bag.RemoveAt(slot)); }
      else ASSERT_TRUE(bag.RemoveSlot(where[uid]));
      erase(uid);
      afterRemoval(slot);
      what = "remove at";
    } else if (op < 90) {
      BagItem* freeSlot = bag.NextFreeSlot(nullptr);
      if (freeSlot) { ASSERT_FALSE(bag.RemoveAt(freeSlot->slot)); }
      ASSERT_FALSE(bag.RemoveAt(bag.blockCount << bag.shift));
      what = "remove free";
    } else if (op < 92) {
      std::vector<int> slotUids;
      for (BagItem* it = bag.FirstSlot(); it; it = bag.NextSlot(it)) slotUids.push_back(T(it)->uid);
      bag.Compact();
      uint32_t s = 0;
      for (BagItem* it = bag.FirstSlot(); it; it = bag.NextSlot(it), s++) {
        ASSERT_LT(s, slotUids.size());
        ASSERT_EQ(s, it->slot) << "live items packed into the lowest slots";
        ASSERT_EQ(slotUids[s], T(it)->uid) << "slot order kept";
        where[T(it)->uid] = it;
        slotOf[T(it)->uid] = s;
      }
      ASSERT_EQ(slotUids.size(), s);
      if (bag.freeList) { ASSERT_EQ(s, bag.freeList->slot) << "next insertion right after the last live item"; }
      reuseSlot = bag.freeList ? (int64_t)s : -1;
      what = "compact";
    } else if (op < 93) {
      Bag copy;
      copy.CopyFrom(bag);
      ASSERT_EQ("", Check(copy));
      std::vector<int> keys;
      for (BagItem* it = copy.First(); it; it = copy.Next(it)) keys.push_back(T(it)->key);
      ASSERT_EQ(model.size(), keys.size());
      for (size_t i = 0; i < keys.size(); i++) ASSERT_EQ(model[i].key, keys[i]);
      what = "copy";
    } else {
      what = "iterate";
    }

    std::string err = Check(bag);
    ASSERT_EQ("", err) << "after " << what << " at step " << step;
    ASSERT_EQ(model.size(), bag.count);
    // Both directions of key order against the model; addresses and slots stable.
    size_t i = 0;
    for (BagItem* it = bag.First(); it; it = bag.Next(it), i++) {
      ASSERT_EQ(model[i].uid, T(it)->uid) << "step " << step;
      ASSERT_EQ(where[model[i].uid], it);
      ASSERT_EQ(slotOf[model[i].uid], it->slot);
    }
    i = model.size();
    for (BagItem* it = bag.Last(); it; it = it->prev) ASSERT_EQ(model[--i].uid, T(it)->uid);
    ASSERT_EQ(0u, i);
    // Slot order: ascending, and the same set of items.
    uint32_t prevSlot = 0;
    size_t n = 0;
    for (BagItem* it = bag.FirstSlot(); it; it = bag.NextSlot(it), n++) {
      if (n) { ASSERT_GT(it->slot, prevSlot); }
      prevSlot = it->slot;
      ASSERT_EQ(it, bag.ItemAtSlot(it->slot));
    }
    ASSERT_EQ(model.size(), n);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, BagDifferential,
                         ::testing::Values(std::make_pair(1u, 4u), std::make_pair(2u, 1u), std::make_pair(3u, 16u),
                                           std::make_pair(4u, 256u), std::make_pair(5u, 2u)));

}  // namespace
