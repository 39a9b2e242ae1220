// The flat id set against a std::set over long random runs of inserts and erases (dense ids,
// ids that share their low bits, ids next to the empty mark), and its edges: the empty mark is
// never a member, a reserved table does not grow, Clear gives the table back, a move leaves the
// source empty.
#include "libvorn/utils/idset.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

std::set<uint32_t> Members(const IdSet& s) {
  std::set<uint32_t> out;
  size_t visits = 0;
  s.ForEach([&](uint32_t id) {
    ++visits;
    out.insert(id);
  });
  EXPECT_EQ(visits, out.size());   // each member once
  return out;
}

TEST(IdSet, MatchesAnOrderedSetThroughRandomInsertsAndErases) {
  struct Case {
    const char* name;
    uint32_t base, stride, range;
  };
  const Case cases[] = {
      {"dense", 0, 1, 300},
      {"same low bits", 7, 1024, 200},
      {"next to the empty mark", 0xFFFFFFFF - 150, 1, 150},
      {"spread", 12345, 7919, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(42);
    IdSet set;
    std::set<uint32_t> mirror;
    size_t largest = 0;
    for (int step = 0; step < 40000; ++step) {
      uint32_t id = c.base + (uint32_t)(random() % c.range) * c.stride;
      // Phases that mostly insert and phases that mostly erase, so the set grows through
      // several tables and empties again.
      bool inserting = (step / 2500) % 2 == 0 ? random() % 4 != 0 : random() % 4 == 0;
      if (inserting) {
        int added = set.Insert(id);
        ASSERT_EQ(added, mirror.insert(id).second ? 1 : 0) << id;
      } else {
        ASSERT_EQ(set.Erase(id), mirror.erase(id) == 1) << id;
      }
      ASSERT_EQ(set.Size(), mirror.size());
      ASSERT_EQ(set.Contains(id), mirror.count(id) == 1) << id;
      ASSERT_LE(set.Size() * 4, set.Capacity() * 3);
      largest = std::max(largest, mirror.size());
      if (step % 997 == 0) {
        ASSERT_EQ(Members(set), mirror) << "step " << step;
      }
    }
    EXPECT_EQ(Members(set), mirror);
    EXPECT_GT(largest, c.range / 2);
    for (uint32_t id : std::vector<uint32_t>(mirror.begin(), mirror.end())) ASSERT_TRUE(set.Erase(id));
    EXPECT_EQ(set.Size(), 0u);
    EXPECT_TRUE(Members(set).empty());
  }
}

TEST(IdSet, EdgesOfTheTable) {
  IdSet set;
  EXPECT_FALSE(set.Contains(5));
  EXPECT_FALSE(set.Erase(5));
  EXPECT_EQ(set.Capacity(), 0u);
  // The empty mark is refused, and asking for it finds nothing.
  EXPECT_EQ(set.Insert(IdSet::kNoId), -1);
  EXPECT_FALSE(set.Contains(IdSet::kNoId));
  EXPECT_FALSE(set.Erase(IdSet::kNoId));
  EXPECT_EQ(set.Size(), 0u);

  // Reserved room holds that many ids without a larger table.
  ASSERT_TRUE(set.Reserve(700));
  size_t capacity = set.Capacity();
  EXPECT_GE(capacity * 3, 700u * 4);
  for (uint32_t id = 0; id < 700; ++id) ASSERT_EQ(set.Insert(id * 3), 1);
  EXPECT_EQ(set.Capacity(), capacity);
  EXPECT_EQ(set.Insert(0), 0);
  ASSERT_TRUE(set.Reserve(10));   // never shrinks
  EXPECT_EQ(set.Capacity(), capacity);

  IdSet moved(std::move(set));
  EXPECT_EQ(moved.Size(), 700u);
  EXPECT_TRUE(moved.Contains(699 * 3));
  EXPECT_EQ(set.Size(), 0u);
  EXPECT_EQ(set.Capacity(), 0u);
  EXPECT_FALSE(set.Contains(3));
  set = std::move(moved);
  EXPECT_EQ(set.Size(), 700u);

  set.Clear();
  EXPECT_EQ(set.Size(), 0u);
  EXPECT_EQ(set.Capacity(), 0u);
  EXPECT_FALSE(set.Contains(3));
  EXPECT_EQ(set.Insert(3), 1);
  EXPECT_TRUE(set.Contains(3));
}

}  // namespace
