#include "libvorn/utils/idhash.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

// Few distinct hashes make long probe runs, so erasing from their middles and ends (which turns
// erased entries back into empty ones) is tested against a set; ids keep their hash.
TEST(IdHashIndexTest, InsertEraseAndFindAgreeWithASetUnderCollisions) {
  IdHashIndex index;
  std::mt19937 rng(11);
  std::set<uint32_t> live;
  auto hashOf = [](uint32_t id) { return (id % 5) * 64 + (id % 3); };
  for (int step = 0; step < 40000; ++step) {
    uint32_t id = rng() % 200;
    if (rng() % 2 && !live.count(id)) {
      ASSERT_TRUE(index.Insert(hashOf(id), id));
      live.insert(id);
    } else if (live.count(id)) {
      index.Erase(hashOf(id), id);
      live.erase(id);
    }
    if (step % 97 == 0) {
      for (uint32_t k = 0; k < 200; ++k) {
        uint32_t want = live.count(k) ? k : 0xFFFFFFFF;
        ASSERT_EQ(want, index.Find(hashOf(k), [&](uint32_t i) { return i == k; })) << step << " " << k;
      }
    }
  }
}

}  // namespace
