// A fixture base for the icon tests: the default icon size is 32 x 32 and untiled before each
// test and again after it, whatever the test set.
#pragma once

#include <gtest/gtest.h>

#include "libvorn/icons/icon.h"

namespace vorntest {

class IconDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDefaultIconSize(32, 32);
    SetDefaultIconUntiled(true);
  }
  void TearDown() override {
    SetDefaultIconSize(32, 32);
    SetDefaultIconUntiled(true);
  }
};

}  // namespace vorntest
