/*
 * Checks the arithmetic on second and microsecond pairs, the calendar helpers, and the timer
 * table, first as a sorted list and then driven by the socket loop. The table and the loop are
 * static state, so the fixture resets both around every timer test. Callbacks append their tag and
 * the time to two shared vectors, and the tests compare those with the expected runs. Several
 * tests pause the table first, because a paused entry holds a delay instead of a clock time and
 * its order can then be predicted exactly.
 */
#include "libvorn/utils/timelib.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "libvorn/net/sockloop.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/recording_debugio.h"
#include "tests/testlib/testlib.h"

namespace {

using Clock = std::chrono::steady_clock;

// Compares the fields as they stand, without normalising, so 1,500000 and 0,1500000 count as
// different. That lets the tests check the form of a result as well as its value.
bool Same(TimeVal32 a, TimeVal32 b) { return a.sec == b.sec && a.usec == b.usec; }
std::string Text(TimeVal32 t) { return std::to_string(t.sec) + "," + std::to_string(t.usec); }

TEST(TimePairTest, SumsCarryAndDifferencesBorrow) {
  struct Case {
    TimeVal32 a, b, sum, diff;
  } cases[] = {
      {{1, 999999}, {0, 1}, {2, 0}, {1, 999998}},
      {{0, 500000}, {0, 500000}, {1, 0}, {0, 0}},         // exactly 1,000,000 is carried
      {{1, 0}, {0, 2500000}, {3, 500000}, {1, -2500000}},  // an unnormalised operand
      {{2, 0}, {1, 500000}, {3, 500000}, {0, 500000}},
      {{1, 0}, {1, 500000}, {2, 500000}, {0, -500000}},    // earlier a: negative, no borrow
      {{1, 0}, {2, 500000}, {3, 500000}, {-1, -500000}},
  };
  // The difference is compared only where b has less than a second of microseconds, so the row
  // with 0,2500000 checks the sum alone: 1,0 plus 2.5 s carries twice to 3,500000.
  for (const Case& c : cases) {
    SCOPED_TRACE(Text(c.a) + " and " + Text(c.b));
    EXPECT_TRUE(Same(TimevalAdd(c.a, c.b), c.sum)) << Text(TimevalAdd(c.a, c.b));
    if (c.b.usec < 1000000) {
      EXPECT_TRUE(Same(TimevalDiff(c.a, c.b), c.diff)) << Text(TimevalDiff(c.a, c.b));
    }
  }
  // A negative difference has the sign in both fields: 1,0 minus 2,500000 is -1,-500000, which
  // adds up to -1.5. With less than a second between them the seconds are 0 and only the
  // microseconds show the sign.
  EXPECT_DOUBLE_EQ(TimevalToSeconds(TimevalDiff({1, 0}, {2, 500000})), -1.5);
  EXPECT_DOUBLE_EQ(TimevalToSeconds(TimevalDiff({1, 0}, {1, 500000})), -0.5);
}

TEST(TimePairTest, ComparisonsAndConversions) {
  struct Reached {
    TimeVal32 due, now;
    bool reached;
  } reached[] = {
      {{5, 100}, {5, 101}, true}, {{5, 100}, {5, 100}, false}, {{5, 999999}, {6, 0}, true},
      {{6, 0}, {5, 999999}, false},
  };
  for (const Reached& r : reached) {
    EXPECT_EQ(TimeReachedAt(r.due, r.now), r.reached) << Text(r.due) << " at " << Text(r.now);
    TimeVal32 left = TimeUntilFrom(r.due, r.now);
    // When due equals now the two helpers part ways: TimeReachedAt is still false, but the time
    // left is already zero. The time left is never negative, so a past due time such as 5,100 seen
    // at 5,101 gives zero too.
    if (CompareTimeval(r.due, r.now) <= 0) {
      EXPECT_TRUE(TimevalIsZero(left));
    }
  }
  // Needs a borrow: 0 - 700000 is negative, so one second moves over, leaving 10 - 8 - 1 = 1 and
  // 300000.
  EXPECT_TRUE(Same(TimeUntilFrom({10, 0}, {8, 700000}), {1, 300000}));

  EXPECT_EQ(TimevalToMicroseconds({1, 5}), 1000005);
  EXPECT_EQ(TimevalToMicroseconds({-2, 0}), -2000000);
  // 3000 s would be 3,000,000,000 microseconds, more than a signed 32-bit result can hold.
  EXPECT_EQ(TimevalToMicroseconds({3000, 0}), INT32_MAX);  // saturates past ~35 minutes

  struct Seconds {
    double x;
    TimeVal32 t;
  } seconds[] = {
      {2.5, {2, 500000}}, {-1.25, {-1, -250000}}, {0.1, {0, 100000}},
      {1e12, {2147483647, 0}}, {NAN, {0, 0}},
  };
  // Microseconds may be off by one because fractions such as 0.1 have no exact binary form. The
  // seconds must match exactly: 1e12 is clamped to the largest 32-bit value, and NaN becomes zero.
  for (const Seconds& s : seconds) {
    TimeVal32 got = SecondsToTimeval(s.x);
    EXPECT_EQ(got.sec, s.t.sec) << s.x;
    EXPECT_NEAR(got.usec, s.t.usec, 1) << s.x;
  }

  TimeVal32 cpu = CpuTimeval();
  EXPECT_GE(cpu.usec, 0);
  EXPECT_LT(cpu.usec, 1000000);
  // Volatile keeps the compiler from dropping the loop, so processor time is really spent. The
  // check below accepts an equal reading, since a coarse clock may not have moved.
  volatile double sink = 0;
  for (int i = 0; i < 2000000; ++i) sink = sink + std::sqrt(static_cast<double>(i));
  EXPECT_GE(CompareTimeval(CpuTimeval(), cpu), 0);
}

TEST(TimePairTest, CalendarHelpersInUtc) {
  // Declared before env, so its destructor runs after env's and tzset reads TZ as env has left it.
  // In the other order the C library would keep UTC for later tests.
  struct TzRestore {
    ~TzRestore() { tzset(); }
  } restore;
  vorntest::EnvGuard env;
  env.Set("TZ", "UTC");
  tzset();
  // Midnight of 1 January 2020 in UTC. Months count from 0, so January is 0 and December 11.
  const int64_t newYear2020 = 1577836800;
  EXPECT_EQ(MakeTime(2020, 0, 1, 0, 0, 0), newYear2020);
  EXPECT_EQ(MakeTime(99, 11, 31, 0, 0, 0), MakeTime(1999, 11, 31, 0, 0, 0));  // below 100: from 1900
  int y = -1, mo = -1, d = -1, h = -1, mi = -1, s = -1, last = -1;
  // 86400 is one day and 3661 is 1 h, 1 min and 1 s, which gives 2 January, 01:01:01.
  SplitTime(newYear2020 + 86400 + 3661, &y, &mo, &d, &h, &mi, &s, &last);
  EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s, last}), std::vector<int>({2020, 0, 2, 1, 1, 1, 0}));

  struct Until {
    int64_t local;
    int hour, minute;
    int32_t seconds;
  } untilDay[] = {
      {newYear2020 + 3600 * 12, 12, 0, 86400},  // exactly 12:00:00
      {newYear2020 + 3600 * 12 - 1, 12, 0, 1},
      {newYear2020 + 3600 * 13, 12, 0, 86400 - 3600},
      {newYear2020, 0, 30, 1800},
  };
  // A time of day that is exactly now means tomorrow's, so the answer is a full day and not zero;
  // a timer set from it cannot fire twice for the same moment. At 13:00 the next 12:00 is 86400 -
  // 3600 s away.
  for (const Until& u : untilDay) {
    TimeVal32 t = SecondsUntilTimeOfDayFrom(u.local, u.hour, u.minute);
    EXPECT_EQ(t.sec, u.seconds) << u.local << " " << u.hour << ":" << u.minute;
    EXPECT_EQ(t.usec, 0);
  }
  // The same rule by the hour: 600 s past midnight is minute 10 itself, so the wait is 3600 s. One
  // second later it is 3599, and at minute 9 it is 60.
  EXPECT_EQ(SecondsUntilMinuteFrom(newYear2020 + 600, 10).sec, 3600);
  EXPECT_EQ(SecondsUntilMinuteFrom(newYear2020 + 601, 10).sec, 3599);
  EXPECT_EQ(SecondsUntilMinuteFrom(newYear2020 + 540, 10).sec, 60);
  TimeVal32 fromClock = SecondsUntilTimeOfDay(3, 0);
  EXPECT_GE(fromClock.sec, 1);
  EXPECT_LE(fromClock.sec, 86400);
  // Local and current time agree only because TZ is UTC here. One second of slack covers a tick
  // between the two readings.
  EXPECT_LE(std::abs(LocalTimeval().sec - CurrentTimeval().sec), 1);
}

TEST(TimePairTest, LateRule) {
  struct Case {
    TimeVal32 due, now;
    bool late;
  } cases[] = {
      {{5, 999999}, {6, 0}, true},     // another second
      {{5, 200000}, {5, 600000}, false},
      {{5, 200000}, {5, 800000}, true},
      {{5, 200000}, {5, 700000}, false},  // exactly half a second is not late
      {{6, 0}, {5, 999999}, false},
  };
  // Two rules make a timer late: the clock is in a later second than the due time, even by one
  // microsecond as in the first row, or it is more than 500000 microseconds past it within the
  // same second. 5,200000 seen at 5,800000 is 600000 past, so late.
  for (const Case& c : cases)
    EXPECT_EQ(TimerDueIsLate(c.due, c.now), c.late) << Text(c.due) << " at " << Text(c.now);
}

// ---- The table itself ----

std::vector<std::string> g_runs;
// Runs parallel to g_runs: entry i is the moment of run i. Both are filled by Record alone and
// must be cleared together.
std::vector<Clock::time_point> g_runTimes;

// The data must be a C string, since building a std::string from null is undefined. Entries added
// with nullptr must therefore never fire; the test that does so stays paused and never enters the
// loop.
void Record(int, void* data) {
  g_runs.push_back(static_cast<const char*>(data));
  g_runTimes.push_back(Clock::now());
}

// Ends the wait that called it, so a test can count the runs of one wait.
void RecordAndStop(int id, void* data) {
  Record(id, data);
  SocketLib::StopWaiting();
}

// Timers left in the static table by one test would fire in the next one's loop, so both
// singletons are reset before and after, even when an assertion ends a test early.
class TimerTest : public ::testing::Test {
protected:
  void SetUp() override {
    SocketLib::ResetForTests();
    TimerTable::ResetForTests();
    g_runs.clear();
    g_runTimes.clear();
  }
  void TearDown() override {
    TimerTable::ResetForTests();
    SocketLib::ResetForTests();
  }
};

// Returns a copy of the ids in list order, so a caller can remove entries while looping over the
// result without following links of removed entries.
std::vector<int> ListOrder() {
  std::vector<int> ids;
  for (const TimerEntry* e = TimerTable::First(); e; e = e->next) ids.push_back(e->id);
  return ids;
}

TEST_F(TimerTest, IdsAreReusedLowestFirstAndIntervalsNormalised) {
  int a, b, c, d;
  ASSERT_TRUE(TimerTable::Add(&a, 10, 0, kTimerOneShot, Record, (void*)"a"));
  ASSERT_TRUE(TimerTable::Add(&b, 10, 0, kTimerOneShot, Record, (void*)"b"));
  // 1500000 microseconds are stored as 1,500000, so the interval is compared in normalised form
  // below.
  ASSERT_TRUE(TimerTable::Add(&c, 0, 1500000, kTimerPeriodic, Record, (void*)"c"));
  EXPECT_EQ(std::vector<int>({a, b, c}), std::vector<int>({0, 1, 2}));
  EXPECT_TRUE(Same(TimerTable::Entry(c)->interval, {1, 500000}));
  TimerTable::Remove(b);
  TimerTable::Remove(b);   // a free id
  TimerTable::Remove(-1);
  TimerTable::Remove(99);  // beyond the slots
  ASSERT_TRUE(TimerTable::Add(&d, 0, 0, kTimerPeriodic, Record, (void*)"d"));
  EXPECT_EQ(d, 1);
  EXPECT_EQ(TimerTable::Entry(d)->flags, kTimerRearmFromNow);  // zero interval re-arms from now
  // Sorted by due time, not by id: d is due at once, c after 1.5 s and a after 10 s.
  EXPECT_EQ(ListOrder(), std::vector<int>({d, c, a}));
}

TEST_F(TimerTest, EqualDueTimesKeepInsertionOrderAndRemovingTheFirstRequeuesItsTwin) {
  // While paused a new entry's due field holds its delay, so equal delays become equal due
  // times on Resume.
  TimerTable::Pause();
  int a, b, c;
  TimerTable::Add(&a, 5, 0, kTimerOneShot, Record, (void*)"a");
  TimerTable::Add(&b, 5, 0, kTimerOneShot, Record, (void*)"b");
  TimerTable::Add(&c, 5, 0, kTimerOneShot, Record, (void*)"c");
  EXPECT_EQ(ListOrder(), std::vector<int>({a, b, c}));  // equal due times: insertion order
  TimerTable::Resume();
  // The order checked next means something only among ties, so the test stops here if the due
  // times differ.
  ASSERT_TRUE(Same(TimerTable::Entry(a)->due, TimerTable::Entry(c)->due));
  // Resuming re-queues the first entry, which then goes behind the others due with it.
  EXPECT_EQ(ListOrder(), std::vector<int>({b, c, a}));
  TimerTable::Remove(b);
  EXPECT_EQ(ListOrder(), std::vector<int>({a, c}));  // the new first, c, went behind a
}

TEST_F(TimerTest, MixedDueTimesSortStablyThroughAddsAndRemovalsAnywhere) {
  // Paused, an entry's due field is its delay: the list order is the delays sorted, equal ones
  // in insertion order, whichever end or middle entries come and go in between.
  TimerTable::Pause();
  // The table starts empty, so each id equals its index in this array.
  const int delays[] = {5, 3, 5, 1, 3, 7, 1, 7};
  int ids[8];
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(TimerTable::Add(&ids[i], delays[i], 0, kTimerOneShot, Record, nullptr));
  // Delay 1 has ids 3 and 6, delay 3 has 1 and 4, delay 5 has 0 and 2, and delay 7 has 5 and 7.
  EXPECT_EQ(ListOrder(), std::vector<int>({3, 6, 1, 4, 0, 2, 5, 7}));
  TimerTable::Remove(7);   // the last
  TimerTable::Remove(3);   // the first
  TimerTable::Remove(0);   // one in the middle
  EXPECT_EQ(ListOrder(), std::vector<int>({6, 1, 4, 2, 5}));
  int a, b, c, d;
  ASSERT_TRUE(TimerTable::Add(&a, 9, 0, kTimerOneShot, Record, nullptr));   // behind everything
  ASSERT_TRUE(TimerTable::Add(&b, 0, 0, kTimerOneShot, Record, nullptr));   // in front of everything
  ASSERT_TRUE(TimerTable::Add(&c, 3, 0, kTimerOneShot, Record, nullptr));   // behind the other 3s
  ASSERT_TRUE(TimerTable::Add(&d, 7, 0, kTimerOneShot, Record, nullptr));   // a slot past the old end
  EXPECT_EQ(std::vector<int>({a, b, c, d}), std::vector<int>({0, 3, 7, 8}));  // the lowest free ids
  // The delays in this order are 0, 1, 3, 3, 3, 5, 7, 7, 9. The reused ids 0, 3 and 7 show that
  // ties follow insertion and not the id.
  EXPECT_EQ(ListOrder(), std::vector<int>({b, 6, 1, 4, c, 2, 5, d, a}));
  for (int id : ListOrder()) TimerTable::Remove(id);
  EXPECT_EQ(TimerTable::First(), nullptr);
  ASSERT_TRUE(TimerTable::Add(&a, 1, 0, kTimerOneShot, Record, nullptr));
  EXPECT_EQ(a, 0);
  EXPECT_EQ(ListOrder(), std::vector<int>({a}));
}

TEST_F(TimerTest, SetIntervalKeepsThePhaseAndPauseKeepsTheRemainingTime) {
  int id;
  ASSERT_TRUE(TimerTable::Add(&id, 2, 0, kTimerPeriodic, Record, (void*)"x"));
  TimeVal32 due = TimerTable::Entry(id)->due;
  TimerTable::SetInterval(id, 3, 500000);
  // The due time moves by the change of interval, 3.5 - 2 = 1.5 s, instead of starting a new
  // period from now.
  EXPECT_TRUE(Same(TimerTable::Entry(id)->due, TimevalAdd(due, {1, 500000})));
  EXPECT_TRUE(Same(TimerTable::Entry(id)->interval, {3, 500000}));
  TimerTable::SetInterval(id, 2, 0);

  TimerTable::Pause();
  EXPECT_TRUE(TimerTable::IsPaused());
  // Pausing turns the due time into the time left. The lower bound of 1.8 s allows 0.2 s to have
  // passed since the timer was added.
  TimeVal32 left = TimerTable::Entry(id)->due;
  EXPECT_LE(CompareTimeval(left, {2, 0}), 0);
  EXPECT_GT(CompareTimeval(left, {1, 800000}), 0);
  TimerTable::Restart(id);  // paused: the whole interval remains
  EXPECT_TRUE(Same(TimerTable::Entry(id)->due, {2, 0}));
  // Resume reads the clock itself, so the new due time can only be bracketed by one reading before
  // it and one after.
  TimeVal32 before = CurrentTimeval();
  TimerTable::Resume();
  TimeVal32 resumed = TimerTable::Entry(id)->due;
  EXPECT_GE(CompareTimeval(resumed, TimevalAdd(before, {2, 0})), 0);
  EXPECT_LE(CompareTimeval(resumed, TimevalAdd(CurrentTimeval(), {2, 0})), 0);

  RecordingDebugIO bugs;
  TimerTable::Restart(42);  // a stopped id is a caller's fault: reported, nothing changes
  EXPECT_EQ(bugs.BugCount(), 1);
}

TEST_F(TimerTest, IsLateLooksAtTheFirstWaitingTimerOnly) {
  EXPECT_FALSE(TimerTable::IsLateAt(CurrentTimeval()));
  int busy, waiting;
  // Due at once, so it stands ahead of the waiting entry. IsLateAt has to step over it, or a timer
  // that is always due would make the table look late forever.
  TimerTable::Add(&busy, 0, 0, kTimerPeriodic, Record, (void*)"busy");  // re-arms from now: skipped
  TimerTable::Add(&waiting, 10, 0, kTimerPeriodic, Record, (void*)"waiting");
  TimeVal32 due = TimerTable::Entry(waiting)->due;
  EXPECT_FALSE(TimerTable::IsLateAt(TimevalAdd(due, {-1, 0})));
  EXPECT_TRUE(TimerTable::IsLateAt(TimevalAdd(due, {1, 0})));
  EXPECT_FALSE(TimerTable::IsLate());
  TimerTable::Pause();
  // The same moment counted as late just above; a paused table is never late.
  EXPECT_FALSE(TimerTable::IsLateAt(TimevalAdd(due, {1, 0})));
}

// ---- Through the loop ----

TEST_F(TimerTest, PeriodicAndOneShotTimersFireInDueOrderThroughTheLoop) {
  int periodic, once;
  ASSERT_TRUE(TimerTable::Add(&periodic, 0, 30000, kTimerPeriodic, Record, (void*)"P"));
  ASSERT_TRUE(TimerTable::Add(&once, 0, 75000, kTimerOneShot, Record, (void*)"O"));
  auto start = Clock::now();
  // Periods of 30 ms and a single run at 75 ms give P at 30 and 60, O at 75, then P at 90 and 120.
  ASSERT_TRUE(PumpLoop(2000, [] { return g_runs.size() >= 5; }));
  EXPECT_EQ(g_runs, (std::vector<std::string>{"P", "P", "O", "P", "P"}));
  EXPECT_EQ(TimerTable::Entry(once), nullptr);  // a one-shot is gone after its run
  ASSERT_NE(TimerTable::Entry(periodic), nullptr);
  // The periodic runs keep their phase: the k-th is never early.
  int k = 0;
  for (size_t i = 0; i < g_runs.size(); ++i) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(g_runTimes[i] - start).count();
    if (g_runs[i] == "P") {
      // The start is read after Add has set the due times, so a run may seem slightly early; 2 ms
      // absorb that and the rounding down to whole milliseconds.
      EXPECT_GE(ms, 30 * ++k - 2) << "run " << k;
    } else {
      EXPECT_GE(ms, 73);
    }
  }
}

TEST_F(TimerTest, TimersDueTogetherRunOnePerWaitInListOrder) {
  TimerTable::Pause();
  int a, b, c;
  TimerTable::Add(&a, 0, 10000, kTimerOneShot, RecordAndStop, (void*)"a");
  TimerTable::Add(&b, 0, 10000, kTimerOneShot, RecordAndStop, (void*)"b");
  TimerTable::Add(&c, 0, 10000, kTimerOneShot, RecordAndStop, (void*)"c");
  TimerTable::Resume();  // list order b, c, a (see above)
  // Removing b after its run puts c, the new first, behind a: the runs are b, a, c.
  std::vector<std::string> want;
  for (const char* tag : {"b", "a", "c"}) {
    SocketLib::WaitForIO(1000000, false);  // each callback ends its wait
    want.push_back(tag);
    // The whole list is compared after each wait, so a wait that ran two timers fails at once.
    EXPECT_EQ(g_runs, want);
  }
  EXPECT_EQ(TimerTable::First(), nullptr);
}

TEST_F(TimerTest, AZeroIntervalTimerRunsOncePerWait) {
  int id;
  ASSERT_TRUE(TimerTable::Add(&id, 0, 0, kTimerPeriodic, Record, (void*)"z"));
  // The entry is due again as soon as it has run. Running whatever is due until nothing is left
  // would never return, so one run per wait is the limit.
  for (int i = 0; i < 3; ++i) SocketLib::WaitForIO(0, false);
  EXPECT_EQ(g_runs.size(), 3u);
}

TEST_F(TimerTest, APeriodicTimerThatFellBehindDoesNotMakeUpMissedPeriods) {
  int id;
  ASSERT_TRUE(TimerTable::Add(&id, 0, 50000, kTimerPeriodic, Record, (void*)"p"));
  std::this_thread::sleep_for(std::chrono::milliseconds(130));  // the program was busy
  // The first run comes about 130 ms in, although it was due at 50. The next due time, 100, has
  // passed as well, so a second run follows at once. The third comes about 50 ms after the first;
  // keeping the old phase would put it at 150, only 20 ms after.
  ASSERT_TRUE(PumpLoop(2000, [] { return g_runs.size() >= 4; }));
  auto gap = [](int i) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(g_runTimes[i] - g_runTimes[0]).count();
  };
  EXPECT_LT(gap(1), 25);  // once more at the very next wait
  EXPECT_GE(gap(2), 48);  // then every interval counted from the first late run
  EXPECT_LT(gap(2), 150);
  EXPECT_GE(gap(3), 98);
}

// Global because a callback receives only its own id and tag. It starts as -1, an id that Remove
// ignores.
int g_otherId = -1;
void RemoveSelf(int id, void* data) {
  Record(id, data);
  TimerTable::Remove(id);
}
// Runs again after the other entry is gone and then removes a free id, which must do nothing. No
// timer is added meanwhile, so the id cannot have passed to a new entry.
void RemoveOther(int id, void* data) {
  Record(id, data);
  TimerTable::Remove(g_otherId);
}

TEST_F(TimerTest, CallbacksMayRemoveTheirOwnOrAnotherEntry) {
  int self, remover;
  ASSERT_TRUE(TimerTable::Add(&self, 0, 5000, kTimerPeriodic, RemoveSelf, (void*)"self"));
  ASSERT_TRUE(TimerTable::Add(&remover, 0, 10000, kTimerRearmFromNow, RemoveOther, (void*)"remover"));
  ASSERT_TRUE(TimerTable::Add(&g_otherId, 0, 40000, kTimerOneShot, Record, (void*)"other"));
  // Four runs are one of self and three of remover. Remover's first, at 10 ms, comes well before
  // the 40 ms at which the other would fire, and the extra pumping below goes past that point.
  ASSERT_TRUE(PumpLoop(2000, [] { return g_runs.size() >= 4; }));
  PumpLoop(60);
  EXPECT_EQ(std::count(g_runs.begin(), g_runs.end(), "self"), 1);
  EXPECT_EQ(std::count(g_runs.begin(), g_runs.end(), "other"), 0);
  EXPECT_GE(std::count(g_runs.begin(), g_runs.end(), "remover"), 3);  // unaffected by its removals
  EXPECT_EQ(TimerTable::Entry(self), nullptr);
}

// Started without a callback, so the run arrives through the virtual method.
struct CountingTimer : GlobalTimer {
  int fired = 0;
  void TimerFired() override { ++fired; }
};

void Restarting(GlobalTimer* t) {
  int* count = static_cast<int*>(t->context);
  // Calls 1 and 2 start the timer again and call 3 does not, so the count ends at 3. Clearing the
  // finished one-shot must not touch the entry that Start has just made.
  if (++*count < 3) {
    EXPECT_TRUE(t->Start(0, 5000, kTimerOneShot, Restarting, count));
  }
}

struct Owner {
  int calls = 0;
  void Tick() { ++calls; }
};

TEST_F(TimerTest, GlobalAndClassyTimers) {
  // A copy would carry the same id, and destroying it would stop the original's timer.
  static_assert(!std::is_copy_constructible_v<GlobalTimer>);
  static_assert(!std::is_copy_constructible_v<ClassyTimer<Owner>>);

  CountingTimer virtualOne;
  ASSERT_TRUE(virtualOne.StartNow());
  EXPECT_TRUE(virtualOne.IsRunning());
  ASSERT_TRUE(PumpLoop(1000, [&] { return virtualOne.fired == 1; }));
  EXPECT_FALSE(virtualOne.IsRunning());

  // A one-shot started again inside its own callback keeps the new entry.
  GlobalTimer again;
  int count = 0;
  ASSERT_TRUE(again.Start(0, 5000, kTimerOneShot, Restarting, &count));
  ASSERT_TRUE(PumpLoop(1000, [&] { return count == 3; }));
  PumpLoop(30);
  EXPECT_EQ(count, 3);
  EXPECT_FALSE(again.IsRunning());

  // Declared before the timer that points to it, so it is destroyed after that timer.
  Owner owner;
  ClassyTimer<Owner> classy(&owner, &Owner::Tick);
  ASSERT_TRUE(classy.Start(0, 5000, kTimerRearmFromNow));
  ASSERT_TRUE(PumpLoop(1000, [&] { return owner.calls >= 2; }));
  EXPECT_TRUE(classy.IsRunning());
  // Taken before Stop, so that the slot can still be looked up afterwards.
  int id = classy.Id();
  classy.Stop();
  EXPECT_EQ(TimerTable::Entry(id), nullptr);

  auto* doomed = new GlobalTimer;
  ASSERT_TRUE(doomed->Start(10, 0, kTimerPeriodic));
  id = doomed->id;
  delete doomed;  // destruction stops it
  EXPECT_EQ(TimerTable::Entry(id), nullptr);
}

TEST_F(TimerTest, APausedTableFiresNothingUntilResumed) {
  int id;
  ASSERT_TRUE(TimerTable::Add(&id, 0, 10000, kTimerOneShot, Record, (void*)"t"));
  TimerTable::Pause();
  // Four times the delay, so a timer that ignored the pause would have fired.
  PumpLoop(40);
  EXPECT_TRUE(g_runs.empty());
  TimerTable::Resume();
  EXPECT_TRUE(PumpLoop(1000, [] { return !g_runs.empty(); }));
}

void RecordAndPause(int id, void* data) {
  Record(id, data);
  TimerTable::Pause();
}

TEST_F(TimerTest, ARearmFromNowCallbackThatPausesKeepsItsIntervalAsTheRemainingTime) {
  int id;
  ASSERT_TRUE(TimerTable::Add(&id, 0, 20000, kTimerRearmFromNow, RecordAndPause, (void*)"r"));
  ASSERT_TRUE(PumpLoop(1000, [] { return !g_runs.empty(); }));
  ASSERT_TRUE(TimerTable::IsPaused());
  // The callback pauses before its entry is re-armed, so the due field must hold the bare
  // interval. An absolute time here would have the clock added a second time by Resume.
  EXPECT_TRUE(Same(TimerTable::Entry(id)->due, {0, 20000})) << Text(TimerTable::Entry(id)->due);
  TimeVal32 before = CurrentTimeval();
  TimerTable::Resume();
  TimeVal32 due = TimerTable::Entry(id)->due;
  EXPECT_GE(CompareTimeval(due, TimevalAdd(before, {0, 20000})), 0);
  EXPECT_LE(CompareTimeval(due, TimevalAdd(CurrentTimeval(), {0, 20000})), 0);
  EXPECT_TRUE(PumpLoop(1000, [] { return g_runs.size() >= 2; }));
}

}  // namespace
