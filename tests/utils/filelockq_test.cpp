#include "libvorn/utils/filelockq.h"

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "libvorn/net/sockloop.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/timelib.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/testlib.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::pair<int, int>> g_results;  // (mode, id) in callback order

void LockDone(int mode, int id) { g_results.emplace_back(mode, id); }

// Locks belong to the open file description, so three FILEs opened separately on one file
// compete with each other as three processes would.
class FileLockQueueTest : public ::testing::Test {
protected:
  void SetUp() override {
    ResetFileLocks();
    TimerTable::ResetForTests();
    SocketLib::ResetForTests();
    g_results.clear();
    std::string path = dir_.Write("locked.dat", "data");
    for (FILE*& f : files_) {
      f = fopen(path.c_str(), "r+");
      ASSERT_NE(f, nullptr);
    }
  }
  void TearDown() override {
    ResetFileLocks();
    for (FILE* f : files_) {
      if (!f) continue;
      UnlockFile(f);
      fclose(f);
    }
    TimerTable::ResetForTests();
  }
  FILE* f(int i) { return files_[i]; }

  vorntest::TempDir dir_;
  FILE* files_[3] = {};
};

TEST_F(FileLockQueueTest, LocksThatCanBeTakenAtOnceNeedNoQueue) {
  struct Case {
    int mode;
    bool result;
  } cases[] = {{kFileLockNone, true}, {kFileLockShared, true}, {kFileLockExclusive, true}, {3, false}};
  for (const Case& c : cases) {
    int id = 99;
    EXPECT_EQ(RequestFileLock(f(0), "x", c.mode, 1.0f, LockDone, &id), c.result) << c.mode;
    EXPECT_EQ(id, -1);
    UnlockFile(f(0));
  }
  int id = 99;
  EXPECT_FALSE(RequestFileLock(nullptr, kFileLockShared, 1.0f, LockDone, &id));
  EXPECT_EQ(id, -1);
  EXPECT_EQ(QueuedFileLockCount(), 0);
  EXPECT_EQ(TimerTable::First(), nullptr);  // no poll timer without a waiting request
}

TEST_F(FileLockQueueTest, AFailedRequestReleasesOnlyTheSharedLockItTookToWait) {
  ASSERT_TRUE(TryLockFileShared(f(1)));
  int id = 99;
  // Timeout 0: no waiting. The shared lock taken for the attempt must not stay behind.
  EXPECT_FALSE(RequestFileLock(f(0), kFileLockExclusive, 0.0f, LockDone, &id));
  EXPECT_EQ(id, -1);
  EXPECT_FALSE(HoldsSharedLock(f(0)));
  EXPECT_TRUE(TryLockFileExclusive(f(1)));  // nobody else holds anything now
  ASSERT_TRUE(TryLockFileShared(f(1)));

  // A file that held its shared lock before the request keeps it.
  ASSERT_TRUE(TryLockFileShared(f(0)));
  EXPECT_FALSE(RequestFileLock(f(0), kFileLockExclusive, 0.0f, LockDone, &id));
  EXPECT_TRUE(HoldsSharedLock(f(0)));
  EXPECT_FALSE(TryLockFileExclusive(f(1)));
  EXPECT_TRUE(g_results.empty());
}

TEST_F(FileLockQueueTest, AWaitingRequestTimesOut) {
  ASSERT_TRUE(TryLockFileExclusive(f(1)));
  int id = -1;
  auto start = Clock::now();
  EXPECT_FALSE(RequestFileLock(f(0), kFileLockShared, 0.3f, LockDone, &id));
  ASSERT_GE(id, 0);
  EXPECT_EQ(QueuedFileLockCount(), 1);
  ASSERT_TRUE(PumpLoop(3000, [] { return !g_results.empty(); }));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_GE(ms, 290);
  EXPECT_LT(ms, 1500);
  EXPECT_EQ(g_results, (std::vector<std::pair<int, int>>{{kFileLockNone, id}}));
  EXPECT_EQ(QueuedFileLockCount(), 0);
  EXPECT_EQ(TimerTable::First(), nullptr);  // the poll timer stops with the queue empty

  // A timed-out exclusive request gives back the shared lock it waited with.
  g_results.clear();
  UnlockFile(f(1));
  ASSERT_TRUE(TryLockFileShared(f(1)));
  ASSERT_FALSE(RequestFileLock(f(0), kFileLockExclusive, 0.15f, LockDone, &id));
  EXPECT_TRUE(HoldsSharedLock(f(0)));
  ASSERT_TRUE(PumpLoop(3000, [] { return !g_results.empty(); }));
  EXPECT_EQ(g_results[0].first, kFileLockNone);
  EXPECT_FALSE(HoldsSharedLock(f(0)));
  EXPECT_TRUE(TryLockFileExclusive(f(1)));
}

void UnlockSecond(GlobalTimer* t) { UnlockFile(static_cast<FILE*>(t->context)); }

TEST_F(FileLockQueueTest, AnExclusiveRequestWaitsWithoutLimitAndIsGranted) {
  ASSERT_TRUE(TryLockFileShared(f(1)));
  int id = -1;
  ASSERT_FALSE(RequestFileLock(f(0), kFileLockExclusive, -1.0f, LockDone, &id));
  ASSERT_GE(id, 0);
  // While it waits it holds a shared lock: readers still get in, writers do not.
  EXPECT_TRUE(TryLockFileShared(f(2)));
  EXPECT_FALSE(TryLockFileExclusive(f(2)));
  UnlockFile(f(2));
  PumpLoop(250);
  EXPECT_TRUE(g_results.empty());  // no deadline: still waiting

  GlobalTimer release;
  ASSERT_TRUE(release.Start(0, 20000, kTimerOneShot, UnlockSecond, f(1)));
  ASSERT_TRUE(PumpLoop(3000, [] { return !g_results.empty(); }));
  EXPECT_EQ(g_results, (std::vector<std::pair<int, int>>{{kFileLockExclusive, id}}));
  EXPECT_FALSE(TryLockFileShared(f(1)));  // the exclusive lock is really held
}

TEST_F(FileLockQueueTest, RequestsReadyInOnePollAreServedNewestFirst) {
  ASSERT_TRUE(TryLockFileExclusive(f(2)));
  int older = -1, newer = -1;
  ASSERT_FALSE(RequestFileLock(f(0), kFileLockShared, 5.0f, LockDone, &older));
  ASSERT_FALSE(RequestFileLock(f(1), kFileLockShared, 5.0f, LockDone, &newer));
  EXPECT_EQ(newer, older + 1);
  EXPECT_EQ(QueuedFileLockCount(), 2);
  UnlockFile(f(2));
  ASSERT_TRUE(PumpLoop(3000, [] { return g_results.size() == 2; }));
  EXPECT_EQ(g_results, (std::vector<std::pair<int, int>>{{kFileLockShared, newer}, {kFileLockShared, older}}));
}

TEST_F(FileLockQueueTest, CancelDropsARequestWithoutItsCallback) {
  ASSERT_TRUE(TryLockFileShared(f(1)));
  int id = -1;
  ASSERT_FALSE(RequestFileLock(f(0), kFileLockExclusive, -1.0f, LockDone, &id));
  CancelFileLock(id + 1000);  // not queued: nothing happens
  EXPECT_EQ(QueuedFileLockCount(), 1);
  CancelFileLock(id);
  EXPECT_EQ(QueuedFileLockCount(), 0);
  EXPECT_FALSE(HoldsSharedLock(f(0)));  // its waiting lock went with it
  EXPECT_EQ(TimerTable::First(), nullptr);
  UnlockFile(f(1));
  PumpLoop(150);
  EXPECT_TRUE(g_results.empty());
}

}  // namespace
