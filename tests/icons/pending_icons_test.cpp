#include <gtest/gtest.h>

#include <cstdio>

#include "libvorn/icons/iconcache.h"
#include "libvorn/icons/iconops.h"

namespace {

int g_visits = 0;
void CountVisit(Value* value) {
  (void)value;
  ++g_visits;
}

Value TypedValue(uint8_t type, uint32_t data) { return Value{type, {0, 0, 0}, data}; }

TEST(PendingIconsTest, TheNodeTableIsEmpty) {
  IconNodeTable table;
  table.VisitValues(CountVisit);
  table.ClearSizeCache();
  table.Clear();
  table.VisitValues(CountVisit);
  EXPECT_EQ(0, g_visits);
}

TEST(PendingIconsTest, OnlyResourceFileValuesHaveAnIndex) {
  IconNodeTable table;
  struct Case {
    Value value;
    uint16_t index;
  } cases[] = {
      {TypedValue(12, 0), 0},           {TypedValue(12, 5), 5},
      {TypedValue(12, 0xFFFE), 0xFFFE}, {TypedValue(12, 0xFFFF), 0xFFFF},
      {TypedValue(12, 0x10005), 0xFFFF}, {TypedValue(0, 5), 0xFFFF},
      {TypedValue(69, 5), 0xFFFF},      {TypedValue(6, 5), 0xFFFF},
      {TypedValue(39, 5), 0xFFFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.index, GetIconResourceId(table, c.value))
        << int(c.value.type) << " " << c.value.data;
  }
}

TEST(PendingIconsTest, NoSizeIsCachedAndNoStreamIsReadable) {
  IconNodeTable table;
  int w = 7, h = 7;
  EXPECT_FALSE(GetCachedIconSize(table, 3, &w, &h));
  EXPECT_EQ(0, w);
  EXPECT_EQ(0, h);
  EXPECT_FALSE(ReadIconStream(nullptr, nullptr, nullptr));
}

}  // namespace
