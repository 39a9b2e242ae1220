#include "libvorn/utils/filereplace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/testlib/testlib.h"

using vorntest::ReadFile;
using vorntest::RunCommand;
using vorntest::TempDir;

namespace {

// What the directory holds but the named files: a temporary file left behind shows here.
std::string Others(const TempDir& dir, const std::string& keep) {
  std::string out;
  RunCommand("ls -A '" + dir.path() + "' | grep -v -x -e '" + keep + "'", &out);
  return out;
}

struct Failure {
  ReplaceStep step;
  int nth;
};
const Failure kFailures[] = {{ReplaceStep::kWrite, 1}, {ReplaceStep::kSync, 1}, {ReplaceStep::kRename, 1}};

class FileReplace : public ::testing::Test {
protected:
  void TearDown() override {
    for (const Failure& f : kFailures) FailReplaceStep(f.step, 0);
  }
  TempDir dir;
};

// Both ways of replacing a file: a failure at any step leaves the old text and no other file; a
// replacement that succeeds keeps the old file's bits and leaves nothing beside it.
TEST_F(FileReplace, AFailureAtAnyStepKeepsTheOldFile) {
  std::string path = dir.Write("kept.txt", "old text");
  chmod(path.c_str(), 0640);
  for (const Failure& f : kFailures) {
    SCOPED_TRACE(static_cast<int>(f.step));
    FailReplaceStep(f.step, f.nth);
    SafeFileWriter out;
    FILE* file = out.Open(path.c_str(), "wb", true);
    ASSERT_TRUE(file);
    fputs("new text", file);
    EXPECT_FALSE(out.Commit());
    EXPECT_EQ("old text", ReadFile(path));
    EXPECT_EQ("", Others(dir, "kept.txt"));

    FailReplaceStep(f.step, f.nth);
    EXPECT_FALSE(ReplaceFileContents(path.c_str(), "new text", 8, 07777));
    EXPECT_EQ("old text", ReadFile(path));
    EXPECT_EQ("", Others(dir, "kept.txt"));
    FailReplaceStep(f.step, 0);
  }

  SafeFileWriter out;
  FILE* file = out.Open(path.c_str(), "wb", true);
  ASSERT_TRUE(file);
  fputs("new text", file);
  EXPECT_TRUE(out.Commit());
  EXPECT_EQ("new text", ReadFile(path));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  EXPECT_TRUE(ReplaceFileContents(path.c_str(), "newer", 5, 07777));
  EXPECT_EQ("newer", ReadFile(path));
  EXPECT_EQ("", Others(dir, "kept.txt"));
}

// The countdown names the nth step: the first write passes, the second fails.
TEST_F(FileReplace, TheCountdownFailsTheNamedStep) {
  std::string a = dir.Write("a", "A"), b = dir.Write("b", "B");
  FailReplaceStep(ReplaceStep::kRename, 2);
  EXPECT_TRUE(ReplaceFileContents(a.c_str(), "a2", 2, 0644));
  EXPECT_FALSE(ReplaceFileContents(b.c_str(), "b2", 2, 0644));
  EXPECT_TRUE(ReplaceFileContents(b.c_str(), "b3", 2, 0644));
  EXPECT_EQ("a2", ReadFile(a));
  EXPECT_EQ("b3", ReadFile(b));
}

// A link keeps pointing at the file it led to, which takes the new text; the two halves of a
// commit hand over a stream still open on the new file.
TEST_F(FileReplace, ALinkIsFollowedAndTheStreamCanStayOpen) {
  std::string target = dir.Write("real.txt", "old");
  ASSERT_EQ(0, symlink(target.c_str(), dir.Sub("link.txt").c_str()));
  SafeFileWriter out;
  FILE* file = out.Open(dir.Sub("link.txt").c_str(), "w+b");
  ASSERT_TRUE(file);
  fputs("fresh", file);
  ASSERT_TRUE(out.Finish());
  FILE* kept = nullptr;
  ASSERT_TRUE(out.RenameOver(&kept));
  ASSERT_TRUE(kept);
  rewind(kept);
  char buf[16] = {};
  EXPECT_EQ(5u, fread(buf, 1, sizeof buf, kept));
  EXPECT_STREQ("fresh", buf);
  fclose(kept);
  EXPECT_EQ("fresh", ReadFile(dir.Sub("link.txt")));
  struct stat st;
  ASSERT_EQ(0, lstat(dir.Sub("link.txt").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

}  // namespace
