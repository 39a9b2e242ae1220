/*
 * Runs the thin layer over the operating system against real files, locks, processes and a real
 * shared library, and checks the defaults of the sound parameters. The user and system directories
 * are worked out once and then remembered, so their tests reset that state before changing the
 * environment. The lock tests open the same file several times to play competing holders, and one
 * uses a second process. Tests that end a process or change its user do so in a child.
 */
#include "libvorn/utils/posixlayer.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "libvorn/utils/paths.h"
#include "libvorn/utils/soundparams.h"
#include "tests/testlib/testlib.h"

using vorntest::EnvGuard;
using vorntest::TempDir;

namespace {

// Gives -1 when the file cannot be examined, which no masked mode can equal, so a missing file
// fails the comparison.
int ModeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class SystemDirsTest : public ::testing::Test {
protected:
  // Resetting first makes the next InitSystemDirs read the two variables set here and not reuse
  // the result of an earlier test.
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
  // Declared before env, so the environment is restored before these directories are destroyed.
  TempDir home, sys;
  EnvGuard env;
};

TEST_F(SystemDirsTest, CreatesUserDirectoryWithItsSubdirectories) {
  ASSERT_TRUE(InitSystemDirs());
  std::string user = home.path() + "/.qorva/";
  EXPECT_STREQ(UserDirText(), user.c_str());
  EXPECT_STREQ(SystemDirText(), (sys.path() + "/").c_str());
  EXPECT_EQ(ModeOf(user), 0700);
  for (const char* sub : {"cache", "cfg", "lib"}) {
    EXPECT_TRUE(IsDir(user + sub)) << sub;
    EXPECT_EQ(ModeOf(user + sub), 0700) << sub;
  }

  // Once per process: a changed environment is not looked at again.
  TempDir other;
  env.Set("HOME", other.path().c_str());
  EXPECT_TRUE(InitSystemDirs());
  EXPECT_STREQ(UserDirText(), user.c_str());
  EXPECT_FALSE(vorntest::FileExists(other.path() + "/.qorva"));
}

TEST_F(SystemDirsTest, RestoresMissingSubdirectoriesOfAnExistingUserDirectory) {
  std::string user = home.path() + "/.qorva/";
  ASSERT_EQ(mkdir(user.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((user + "lib").c_str(), 0755), 0);
  ASSERT_TRUE(InitSystemDirs());
  EXPECT_TRUE(IsDir(user + "cfg"));
  EXPECT_TRUE(IsDir(user + "cache"));
  EXPECT_EQ(ModeOf(user + "lib"), 0755);  // an existing one is left as it is
}

TEST_F(SystemDirsTest, UnusableHomeFailsAndKeepsFailing) {
  std::string file = home.Write("plain", "x");
  struct Case {
    const char* what;
    std::string homeDir;
  } cases[] = {
      {"home below a regular file", file + "/sub"},
      {".qorva is a regular file", ""},
  };
  // The second case needs a home that already contains this file, so its path is filled in
  // afterwards. The first case fails earlier, because its home cannot exist.
  home.Write(".qorva", "not a directory");
  cases[1].homeDir = home.path();
  for (const Case& c : cases) {
    ResetSystemDirs();
    env.Set("HOME", c.homeDir.c_str());
    EXPECT_FALSE(InitSystemDirs()) << c.what;
    EXPECT_EQ(UserDirText(), nullptr) << c.what;
    // Called again without a reset: the remembered failure must not turn into success.
    EXPECT_FALSE(InitSystemDirs()) << c.what;
  }
}

TEST_F(SystemDirsTest, SystemDirectoryFromTheEnvironment) {
  // A value gets a final '/' unless it has one. An empty value counts like an unset one, so both
  // lead to the fallback.
  struct Case {
    const char* value;  // null: unset
    const char* expect; // null: the fallback applies
  } cases[] = {
      {"/opt/qv", "/opt/qv/"},
      {"/opt/qv/", "/opt/qv/"},
      {"", nullptr},
      {nullptr, nullptr},
  };
  // Whether the fallback directory exists depends on the machine, so the expectation is chosen at
  // run time. InitSystemDirs succeeds in either case, and without a directory the text is null.
  bool fallback = IsDir("/usr/local/qorva");
  for (const Case& c : cases) {
    ResetSystemDirs();
    env.Set("QORVA_SYSTEM", c.value);
    ASSERT_TRUE(InitSystemDirs());
    if (c.expect)
      EXPECT_STREQ(SystemDirText(), c.expect);
    else if (fallback)
      EXPECT_STREQ(SystemDirText(), "/usr/local/qorva/");
    else
      EXPECT_EQ(SystemDirText(), nullptr);
  }
}

TEST(SystemDirsDeathTest, NoHomeAnywhereExitsWithOne) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to a user without a password entry";
  // With HOME unset and no password entry for the user, no source for a home directory is left.
  // The loop moves on until it finds a number without an entry.
  uid_t unused = 54321;
  while (getpwuid(unused)) ++unused;
  // The block runs in a child, so the change of user does not affect later tests. Status 99 marks
  // a failed switch and 0 a return from InitSystemDirs, so neither can pass for the expected 1.
  EXPECT_EXIT(
      {
        ResetSystemDirs();
        unsetenv("HOME");
        if (setuid(unused) != 0) _exit(99);
        InitSystemDirs();
        _exit(0);
      },
      ::testing::ExitedWithCode(1), "Cannot determine home directory\\.");
}

TEST(SeparatorTest, DirectoryForms) {
  struct Case {
    const char* in;
    const char* dir;
    bool trailing;
  } cases[] = {
      {nullptr, "/", false}, {"", "/", false}, {"a", "a/", false},
      {"a/", "a/", true},    {"/", "/", true}, {"a/b", "a/b/", false},
  };
  for (const Case& c : cases) {
    // Returns a new string for the caller to free; null and "" both become "/".
    char* d = DirWithSeparator(c.in);
    EXPECT_STREQ(d, c.dir) << (c.in ? c.in : "(null)");
    free(d);
    EXPECT_EQ(HasTrailingSeparator(c.in), c.trailing) << (c.in ? c.in : "(null)");
    // EnsureTrailingSeparator appends in place and needs a spare byte. The longest input, "a/b",
    // takes five with the '/' and the terminator.
    char buf[16] = {0};
    if (c.in) {
      strcpy(buf, c.in);
      EnsureTrailingSeparator(buf);
      EXPECT_STREQ(buf, c.dir);
    }
  }
  // Both searches return a pointer to the separator itself, not to the character after it.
  EXPECT_STREQ(PathLastSeparator("a/b/c"), "/c");
  EXPECT_STREQ(PathFirstSeparator("a/b/c"), "/b/c");
  EXPECT_EQ(PathFirstSeparator(static_cast<const char*>(nullptr)), nullptr);
}

TEST(FileStatusTest, StatSetTimeTruncateAndModes) {
  TempDir dir;
  std::string path = dir.Write("f", "0123456789");
  // A fixed time makes the value read back exactly predictable.
  ASSERT_TRUE(SetFileTime(path.c_str(), 1000000000));
  int mtime = 0;
  uint32_t size = 0;
  ASSERT_TRUE(StatFile(path.c_str(), &mtime, &size));
  EXPECT_EQ(mtime, 1000000000);
  EXPECT_EQ(size, 10u);

  // Values other than the expected ones, to prove that a failing call stores -1 and 0 and does not
  // leave the variables alone.
  mtime = 5;
  size = 5;
  EXPECT_FALSE(StatFile(dir.Sub("missing").c_str(), &mtime, &size));
  EXPECT_EQ(mtime, -1);
  EXPECT_EQ(size, 0u);
  EXPECT_FALSE(StatFile(nullptr, &mtime, &size));
  EXPECT_FALSE(FileExists(nullptr));

  FILE* f = fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  fseek(f, 7, SEEK_SET);
  fputc('x', f);  // buffered: the truncation flushes it first
  // Of ten bytes, 0 to 6 keep their digits, byte 7 is the new 'x', and the last two are cut off.
  // The position is back at the start afterwards, so a caller that wants to append has to seek
  // first.
  ASSERT_TRUE(TruncateFile(f, 8));
  EXPECT_EQ(ftell(f), 0);
  fclose(f);
  EXPECT_EQ(vorntest::ReadFile(path), "0123456x");

  std::string src = dir.Write("src", "");
  std::string dst = dir.Write("dst", "");
  // The setuid and setgid bits of 06751 must not be carried over, which leaves 0751. Both streams
  // are open for reading only, since changing a mode takes ownership of the file, not write
  // access.
  ASSERT_EQ(chmod(src.c_str(), 06751), 0);
  FILE* fs = fopen(src.c_str(), "rb");
  FILE* fd = fopen(dst.c_str(), "rb");
  ASSERT_TRUE(CopyFileMode(fd, fs));
  EXPECT_EQ(ModeOf(dst), 0751);
  ASSERT_EQ(chmod(dst.c_str(), 0640), 0);
  // Adds the owner's execute bit and keeps the rest: 0640 becomes 0740.
  ASSERT_TRUE(SetOwnerExecute(fd));
  EXPECT_EQ(ModeOf(dst), 0740);
  fclose(fs);
  fclose(fd);

  std::string moved = dir.Sub("moved");
  EXPECT_TRUE(RenameFile(dst.c_str(), moved.c_str()));
  EXPECT_TRUE(RemoveFile(moved.c_str()));
  EXPECT_FALSE(RemoveFile(moved.c_str()));
}

// Separate fopen's are separate open file descriptions, so their flock locks conflict just as
// those of two processes do.
class FileLockTest : public ::testing::Test {
protected:
  // Streams are collected so that TearDown can close them, which also drops their locks. Tests
  // must not close them on their own, or they would be closed twice.
  FILE* Open() {
    FILE* f = fopen(path.c_str(), "r+b");
    EXPECT_NE(f, nullptr);
    files.insert(f);
    return f;
  }
  void TearDown() override {
    for (FILE* f : files) fclose(f);
  }
  TempDir dir;
  // The initializer uses dir, so dir has to stay declared before it.
  std::string path = dir.Write("locked", "data");
  std::set<FILE*> files;
};

TEST_F(FileLockTest, FailedUpgradeKeepsTheSharedLock) {
  FILE* a = Open();
  FILE* b = Open();
  ASSERT_TRUE(TryLockFileShared(a));
  ASSERT_TRUE(TryLockFileShared(b));
  // On Linux, flock turns a shared lock into an exclusive one by dropping the old lock first, so a
  // refused upgrade can lose it. The shared lock has to be taken again before the call returns.
  EXPECT_FALSE(TryLockFileExclusive(a));
  EXPECT_FALSE(TryLockFileExclusive(b));

  // With b gone, a's shared lock is the only one left, and it must still shut writers out.
  ASSERT_TRUE(UnlockFile(b));
  FILE* c = Open();
  EXPECT_FALSE(TryLockFileExclusive(c));
  EXPECT_TRUE(TryLockFileShared(c));
  // A shared lock left on c would block the upgrade of a that follows.
  ASSERT_TRUE(UnlockFile(c));

  // Now a can upgrade, and then nobody else gets in.
  EXPECT_TRUE(TryLockFileExclusive(a));
  EXPECT_FALSE(TryLockFileShared(c));
  ASSERT_TRUE(UnlockFile(a));
  EXPECT_TRUE(TryLockFileExclusive(c));
}

TEST_F(FileLockTest, FailedExclusiveWithoutASharedLockTakesNothing) {
  FILE* a = Open();
  FILE* b = Open();
  ASSERT_TRUE(TryLockFileShared(a));
  // b held nothing before. Taking a shared lock after the failure, as an upgrade must, would be
  // wrong here.
  EXPECT_FALSE(TryLockFileExclusive(b));
  ASSERT_TRUE(UnlockFile(a));
  FILE* c = Open();
  EXPECT_TRUE(TryLockFileExclusive(c));  // b must not have been left holding a shared lock
}

TEST_F(FileLockTest, SharedLockHeldAcrossAFailedUpgradeShutsOutAnotherProcess) {
  FILE* a = Open();
  // The pipes fix the order: the child locks and reports, the parent locks and fails to upgrade,
  // then the child unlocks and tries for an exclusive lock.
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child opens the file anew, since a stream inherited through fork shares its open file
  // description, and with it the lock, with the parent.
  if (pid == 0) {
    // Child: hold a shared lock until told to go, then report whether an exclusive one is free.
    FILE* f = fopen(path.c_str(), "r+b");
    char go = TryLockFileShared(f) ? 'y' : 'n';
    if (write(toParent[1], &go, 1) != 1) _exit(2);
    if (read(toChild[0], &go, 1) != 1) _exit(2);
    UnlockFile(f);
    // Status 0 means the exclusive lock was granted, which is the failure the parent looks for.
    _exit(TryLockFileExclusive(f) ? 0 : 1);
  }
  char ready = 0;
  // Blocks until the child has tried its lock; without this the parent's upgrade might succeed
  // before the child holds anything.
  ASSERT_EQ(read(toParent[0], &ready, 1), 1);
  ASSERT_EQ(ready, 'y');
  ASSERT_TRUE(TryLockFileShared(a));
  EXPECT_FALSE(TryLockFileExclusive(a));  // the child holds shared
  ASSERT_EQ(write(toChild[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the child took an exclusive lock past our shared one";
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

TEST(DynamicLoadingTest, OpensResolvesAndReportsFailure) {
  // DlError hands over a string to free and forgets the error. That is why the null after a
  // successful lookup means something.
  free(DlError());  // forget anything earlier
  void* z = DlOpen("libz.so.1");
  ASSERT_NE(z, nullptr);
  EXPECT_NE(DlSym(z, "zlibVersion"), nullptr);
  EXPECT_EQ(DlError(), nullptr);
  EXPECT_EQ(DlSym(z, "no_such_symbol_here"), nullptr);
  // Fetched before the next loading call, which could change the pending error.
  char* err = DlError();
  ASSERT_NE(err, nullptr);
  EXPECT_NE(strstr(err, "no_such_symbol_here"), nullptr);
  free(err);
  EXPECT_EQ(DlClose(z), 0);

  EXPECT_EQ(DlOpen("/nonexistent/libnothing.so"), nullptr);
  err = DlError();
  EXPECT_NE(err, nullptr);
  free(err);
}

TEST(RandomTest, SeededSequencesRepeatAndStayInRange) {
  // The same seed must give the same sequence, so the second run is compared value by value with
  // the first.
  SeedRandom(1234);
  long first[8];
  for (long& v : first) v = RandomInt();
  SeedRandom(1234);
  for (long v : first) EXPECT_EQ(RandomInt(), v);

  ResetRandomSeed();
  for (int i = 0; i < 10000; ++i) {
    long v = RandomInt();
    // Values fill at most 31 bits. The fraction excludes 1.0, so that scaling it by a count is
    // meant to stay below that count.
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 0x7FFFFFFFL);
    double f = RandomFraction();
    ASSERT_GE(f, 0.0);
    ASSERT_LT(f, 1.0);
  }
}

TEST(RandomTest, SecureWordsDoNotRepeat) {
  std::set<uint32_t> seen;
  for (int i = 0; i < 64; ++i) seen.insert(SecureRandomU32());
  EXPECT_GT(seen.size(), 60u);  // a collision among 64 words has odds of about 1 in 10^6
  unsigned char block[300] = {0};
  ASSERT_TRUE(SecureRandomBytes(block, sizeof block));
  // About one byte in 256 is zero by chance, a little over one in 300. Twenty or more would
  // suggest that part of the block was left unfilled.
  int zeros = 0;
  for (unsigned char b : block) zeros += b == 0;
  EXPECT_LT(zeros, 20);
}

TEST(SoundParamsTest, DefaultsAndCopy) {
  SoundParams p;
  // Fills the struct with a pattern first, so that a field InitSoundParams leaves out shows up as
  // a wrong value.
  memset(&p, 0x5A, sizeof p);
  InitSoundParams(&p);
  EXPECT_EQ(p.file, 0u);
  EXPECT_EQ(p.repeat, 0);
  EXPECT_EQ(p.wait, 0);
  EXPECT_EQ(p.channel, 0);
  EXPECT_EQ(p.frequency, 0.0f);
  EXPECT_EQ(p.pan, 0xFFFF);
  EXPECT_EQ(p.volume, 255);
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.priority, 0);
  EXPECT_EQ(p.envPreset, 255);
  EXPECT_EQ(p.x + p.y + p.z, 0.0f);
  EXPECT_EQ(p.falloff, 1.0f);
  EXPECT_EQ(p.given, 0);
  const float echo[18] = {0, 0, 0, 0, 0, 0, 0, 0.25f, 1.5f, 1.0f, 0, 1.0f, 0, 0, 0, 0, 0, 15.0f};
  const float env[23] = {7.5f, 1.0f, -1000, -100, 0,     1.49f, 0.83f, 1.0f,
                         -2602, 0.007f, 200, 0.011f, 0.25f, 0,     0.25f, 0,
                         -5.0f, 5000,  250,   0,    100,   100,   831};
  for (int i = 0; i < 18; ++i) EXPECT_EQ(p.echo[i], echo[i]) << "echo " << i;
  for (int i = 0; i < 23; ++i) EXPECT_EQ(p.env[i], env[i]) << "env " << i;

  // The two changed values differ from the defaults q starts with, so finding them in q proves
  // that they were copied.
  p.env[5] = 3;
  p.given = kSoundGivenEnv;
  SoundParams q;
  InitSoundParams(&q);
  CopySoundParams(&q, &p);
  EXPECT_EQ(q.env[5], 3.0f);
  EXPECT_EQ(q.given, kSoundGivenEnv);
}

}  // namespace
