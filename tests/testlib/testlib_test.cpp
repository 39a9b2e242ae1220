// The fixtures themselves: a temporary directory vanishes with its files, EnvGuard restores.
#include "tests/testlib/testlib.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace vorntest;

TEST(TestLib, TempDirAndEnvGuardCleanUp) {
  std::string dir;
  {
    TempDir t;
    dir = t.path();
    std::string f = t.Write("a/b.txt", "hello");
    EXPECT_EQ(ReadFile(f), "hello");
  }
  EXPECT_FALSE(FileExists(dir));

  setenv("VORN_TESTLIB_X", "one", 1);
  {
    EnvGuard g;
    g.Set("VORN_TESTLIB_X", "two");
    g.Set("VORN_TESTLIB_Y", nullptr);
    EXPECT_STREQ(getenv("VORN_TESTLIB_X"), "two");
  }
  EXPECT_STREQ(getenv("VORN_TESTLIB_X"), "one");
}
