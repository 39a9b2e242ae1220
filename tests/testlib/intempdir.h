// A fixture base for tests that work inside their own fresh directory: SetUp makes it the
// working directory through ChangeDirectory (so the path cache follows), TearDown goes back.
// Fixtures that derive call InTempDirTest::SetUp first and InTempDirTest::TearDown last.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include "libvorn/utils/paths.h"
#include "tests/testlib/testlib.h"

namespace vorntest {

class InTempDirTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(getcwd(oldCwd, sizeof oldCwd));
    ASSERT_TRUE(ChangeDirectory(dir.path().c_str()));
  }
  void TearDown() override { ASSERT_TRUE(ChangeDirectory(oldCwd)); }

  TempDir dir;
  char oldCwd[4096];
};

}  // namespace vorntest
