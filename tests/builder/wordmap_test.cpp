#include "libvorn/builder/wordmap.h"

#include <gtest/gtest.h>

#include <map>

// Every word, from 0 to the largest, keeps its own value through the table's growth and a reset,
// against an ordered map of the same words.
TEST(WordMapTest, ValuesFollowTheirWordsThroughGrowthAndReset) {
  WordMap<uint32_t> map;
  std::map<uint16_t, uint32_t> want;
  EXPECT_EQ(map.Find(7), nullptr);
  for (uint32_t i = 0; i < 3000; i++) {
    const uint16_t word = static_cast<uint16_t>(i % 3 == 0 ? 0xFFFF - i : i * 37);
    bool fresh;
    uint32_t* v = map.Place(word, &fresh);
    EXPECT_EQ(fresh, want.count(word) == 0) << word;
    ++*v;
    ++want[word];
  }
  for (const auto& [word, count] : want) {
    const uint32_t* v = map.Find(word);
    ASSERT_NE(v, nullptr) << word;
    EXPECT_EQ(*v, count) << word;
  }
  EXPECT_EQ(map.Find(1), nullptr);
  map.Reset(4);
  EXPECT_EQ(map.Find(0), nullptr);
  EXPECT_EQ(map.Find(0xFFFF), nullptr);
  bool fresh;
  EXPECT_EQ(*map.Place(0, &fresh), 0u);
  EXPECT_TRUE(fresh);
}
