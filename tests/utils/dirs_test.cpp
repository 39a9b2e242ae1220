#include "libvorn/utils/dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "tests/testlib/testlib.h"

using vorntest::EnvGuard;
using vorntest::TempDir;

namespace {

std::string Show(const char* s) { return s ? s : "(null)"; }

class DirsTest : public ::testing::Test {
protected:
  void SetUp() override {
    ResetSystemDirs();
    ResetPathState();
    env.Set("HOME", home.path().c_str());
    env.Set("QORVA_SYSTEM", sys.path().c_str());
  }
  void TearDown() override {
    ResetSystemDirs();
    ResetPathState();
  }
  std::string User() const { return home.path() + "/.qorva/"; }
  TempDir home, sys;
  EnvGuard env;
};

TEST_F(DirsTest, UserAndSystemPaths) {
  // Each call overwrites the shared buffer, so every result is copied at once (a braced list is
  // evaluated in order).
  std::string s = sys.path() + "/";
  struct Case {
    const char* what;
    std::string got, expect;
  } cases[] = {
      {"cfg", Show(UserConfigPath("pager.txt")), User() + "cfg/pager.txt"},
      {"lib", Show(UserLibPath("x.qzb")), User() + "lib/x.qzb"},
      {"cache", Show(UserCachePath("")), User() + "cache/"},
      {"bin", Show(UserBinPath("tool")), User() + "bin/tool"},
      {"dir", Show(UserDirPath("key.txt")), User() + "key.txt"},
      {"system", Show(SystemDirPath("cfg", "hub.txt")), s + "cfg/hub.txt"},
      {"system no sub", Show(SystemDirPath(nullptr, "trace.txt")), s + "trace.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expect) << c.what;

  // The first call made the user directory.
  struct stat st;
  EXPECT_EQ(stat((User() + "cfg").c_str(), &st), 0);
}

TEST_F(DirsTest, BuildPathJoinsWithSingleSeparators) {
  struct Case {
    const char* base;
    const char* sub;
    const char* name;
    const char* path;
  } cases[] = {
      {"/b", "s", "n", "/b/s/n"},     {"/b/", "s/", "n", "/b/s/n"}, {"/b", nullptr, "n", "/b/n"},
      {"/b", "s", "", "/b/s/"},       {nullptr, "s", "n", "s/n"},   {"/b", "", "n", "/b/n"},
      {"/b", "s", nullptr, "/b/s/"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Show(BuildPath(c.base, c.sub, c.name)), c.path)
        << Show(c.base) << " " << Show(c.sub) << " " << Show(c.name);

  // The buffer grows for long paths and keeps serving short ones.
  std::string longName(3000, 'n');
  EXPECT_EQ(Show(BuildPath("/b", "s", longName.c_str())), "/b/s/" + longName);
  EXPECT_EQ(Show(BuildPath("/b", "s", "n")), "/b/s/n");
}

TEST_F(DirsTest, NamesTakeTheLetterCaseFoundOnDisk) {
  ASSERT_TRUE(InitSystemDirs());
  std::string onDisk = User() + "cfg/Pager.TXT";
  FILE* f = fopen(onDisk.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  ASSERT_EQ(mkdir((User() + "lib/Sub").c_str(), 0700), 0);

  EXPECT_EQ(Show(UserConfigPath("pager.txt")), onDisk);
  EXPECT_EQ(Show(UserConfigPath("Pager.TXT")), onDisk);
  EXPECT_EQ(Show(UserLibPath("sub/new.txt")), User() + "lib/sub/new.txt");  // not found: as built
  EXPECT_EQ(Show(UserLibPath("sub/")), User() + "lib/Sub/");
  // The base and sub-directory are taken as given, only the name is matched.
  EXPECT_EQ(Show(BuildPath(User().c_str(), "CFG", "pager.txt")), User() + "CFG/pager.txt");
}

TEST_F(DirsTest, UnsetDirectoriesGiveNull) {
  std::string blocker = home.Write("file", "");
  env.Set("HOME", (blocker + "/sub").c_str());
  env.Set("QORVA_SYSTEM", nullptr);
  EXPECT_EQ(UserConfigPath("pager.txt"), nullptr);
  EXPECT_EQ(UserDirPath("key.txt"), nullptr);
  struct stat st;
  if (stat("/usr/local/qorva", &st) != 0) {
    EXPECT_EQ(SystemDirPath("cfg", "hub.txt"), nullptr);
  }
}

}  // namespace
