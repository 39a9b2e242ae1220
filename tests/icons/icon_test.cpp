#include "libvorn/icons/icon.h"

#include <gtest/gtest.h>

namespace {

// One test, so that the process-wide defaults are seen before anything sets them.
TEST(IconDefaultsTest, StartAt32By32UntiledAndReadBackWhatWasSet) {
  uint16_t w = 0, h = 0;
  GetDefaultIconSize(&w, &h);
  EXPECT_EQ(32, w);
  EXPECT_EQ(32, h);
  EXPECT_TRUE(GetDefaultIconUntiled());

  SetDefaultIconSize(64, 48);
  SetDefaultIconUntiled(false);
  GetDefaultIconSize(&w, &h);
  EXPECT_EQ(64, w);
  EXPECT_EQ(48, h);
  EXPECT_FALSE(GetDefaultIconUntiled());
  // Either output may be left out.
  uint16_t only = 0;
  GetDefaultIconSize(nullptr, &only);
  EXPECT_EQ(48, only);
  GetDefaultIconSize(&only, nullptr);
  EXPECT_EQ(64, only);

  SetDefaultIconSize(0xFFFF, 1);
  SetDefaultIconUntiled(true);
  GetDefaultIconSize(&w, &h);
  EXPECT_EQ(0xFFFF, w);
  EXPECT_EQ(1, h);
  EXPECT_TRUE(GetDefaultIconUntiled());
  SetDefaultIconSize(32, 32);
}

}  // namespace
