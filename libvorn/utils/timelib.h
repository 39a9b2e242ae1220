// The process-wide timer table and the timer objects built on it, plus the calendar helpers of
// the time unit. Timers are driven by SIGALRM: the alarm's handler only hands a deferred call to
// the select loop, which then runs one due timer per alarm in normal context. Connections, the
// hub link, the configuration watchers, the lock queue, the server tick and sleeping procs all
// schedule their work here.
#pragma once

#include <cstdint>

#include "libvorn/utils/timepair.h"

// Timer flags.
enum : uint8_t {
  kTimerPeriodic = 0,      // runs every interval, keeping its phase; missed periods are not made up
  kTimerOneShot = 1,       // removed after its callback has run
  kTimerRearmFromNow = 2,  // after each run the next due time is now + interval
};

typedef void (*TimerCallbackFn)(int id, void* data);

// One timer of the table. While the table is paused, due holds the time remaining instead.
struct TimerEntry {
  int32_t id;            // its slot in the table; the handle callers keep
  TimerEntry* next;      // next in due order
  TimerCallbackFn callback;
  void* data;
  TimeVal32 interval;    // the period, or the delay of a one-shot timer
  TimeVal32 due;
  uint8_t flags;         // kTimerOneShot, kTimerRearmFromNow
  uint64_t serial;       // tells a reused id from the entry that had it before
  void Fire() { callback(id, data); }
};

// The one timer table of the process, built on first use. Its construction blocks SIGALRM;
// its destruction at exit stops the alarm, frees every entry and unblocks SIGALRM, and calls
// made after that do nothing. The alarm is delivered only while the select loop waits, so the
// table is never touched from a signal handler.
class TimerTable {
public:
  // Creates a timer due after (seconds, microseconds) and writes its id to *id before anything
  // else can run. An interval of (0, 0) always re-arms from now, so it runs once per wait of
  // the loop. The callback may add, remove or restart any timer, its own included. False (and
  // *id -1) when memory runs out.
  static bool Add(int* id, int seconds, int microseconds, uint8_t flags, TimerCallbackFn callback,
                  void* data);
  // Removes and frees the entry; -1, ids out of range and free ids are ignored.
  static void Remove(int id);
  // Due time becomes now + interval (while paused: the whole interval remains).
  static void Restart(int id);
  // A new interval that keeps the start of the current period.
  static void SetInterval(int id, int seconds, int microseconds);
  // Freezes every timer as its remaining time and stops the alarm; Resume thaws them.
  static void Pause();
  static void Resume();
  // Whether a waiting timer (not the running one, not one that re-arms from now) is overdue by
  // more than half a second within the same second, or is due in an earlier second.
  static bool IsLate();
  static bool IsLateAt(TimeVal32 now);
  // Runs the first timer once; the loop calls it once per alarm.
  static void RunDue();

  // Inspection: the live entry with that id (null when free), the first entry in due order,
  // the id of the entry whose callback runs now (-1 none), and whether the table is paused.
  static const TimerEntry* Entry(int id);
  static const TimerEntry* First();
  static int RunningId();
  static bool IsPaused();
  // Tests only: removes every entry, stops the alarm and clears the paused state. Timer objects
  // must be stopped first: their ids would otherwise name entries added later.
  static void ResetForTests();
};

// The rule of IsLate for one entry: due in an earlier second, or more than 500,000 us ago
// within the same second.
bool TimerDueIsLate(TimeVal32 due, TimeVal32 now);

// An object bound to at most one table entry, which calls a static callback or, when none is
// set, its virtual TimerFired. Not copyable: the table points at the object.
class GlobalTimer {
public:
  typedef void (*Callback)(GlobalTimer* timer);

  GlobalTimer();
  virtual ~GlobalTimer();  // stops the timer
  GlobalTimer(const GlobalTimer&) = delete;
  GlobalTimer& operator=(const GlobalTimer&) = delete;

  // Stops a running entry first, then adds a new one; false (stopped) when it cannot be added.
  // A one-shot timer's entry is gone before its callback runs, so the callback may start it
  // again.
  bool Start(int seconds, int microseconds, uint8_t flags, Callback callback = nullptr,
             void* context = nullptr);
  // A one-shot timer due at once: it fires at the next wait of the loop.
  bool StartNow(Callback callback = nullptr, void* context = nullptr);
  void Stop();
  // Only while running; keeps the start of the current period.
  void SetInterval(int seconds, int microseconds);
  bool IsRunning() const { return id != -1; }
  virtual void TimerFired() {}

  void* context;
  int32_t id;          // the table entry it owns, -1 when stopped
  Callback callback;
  uint8_t flags;
};

// The table callback of every GlobalTimer (data is the timer).
void GlobalTimerFired(int id, void* timer);

// A timer that calls a member function of its owner. Not copyable: the entry points at the
// (member, object) pair inside it.
template <class T>
class ClassyTimer {
public:
  typedef void (T::*Member)();

  ClassyTimer() : pair_{nullptr, nullptr} {}
  ClassyTimer(T* object, Member member) : pair_{member, object} {}
  ClassyTimer(const ClassyTimer&) = delete;
  ClassyTimer& operator=(const ClassyTimer&) = delete;

  void Bind(T* object, Member member) { pair_ = Pair{member, object}; }
  bool Start(int seconds, int microseconds, uint8_t flags) {
    return timer_.Start(seconds, microseconds, flags, &TimerCallback, &pair_);
  }
  bool StartNow() { return Start(0, 0, kTimerOneShot); }
  void Stop() { timer_.Stop(); }
  void SetInterval(int seconds, int microseconds) { timer_.SetInterval(seconds, microseconds); }
  bool IsRunning() const { return timer_.IsRunning(); }
  int Id() const { return timer_.id; }
  GlobalTimer& Timer() { return timer_; }

  static void TimerCallback(GlobalTimer* timer) {
    Pair* p = static_cast<Pair*>(timer->context);
    if (p->object && p->member) (p->object->*(p->member))();
  }

private:
  struct Pair {
    Member member;
    T* object;
  };
  Pair pair_;
  GlobalTimer timer_;
};

// Called by the server's tick scheduling when it arms or checks its tick timer; does nothing.
void TimerHook();

// ---- Local time and calendar ----

// The wall clock shifted into local time (seconds plus the zone's offset, daylight saving
// included).
TimeVal32 LocalTimeval();
// Seconds since the epoch of a local date (month 0-11); daylight saving is left to the C
// library. A year of 100 or more is a calendar year, a smaller one counts from 1900.
int64_t MakeTime(int year, int month, int day, int hour, int minute, int second);
// The local date of a time: the full year, month 0-11, and so on; *last is always 0. Nothing is
// written when the time cannot be converted.
void SplitTime(int64_t time, int* year, int* month, int* day, int* hour, int* minute, int* second,
               int* last);
// Seconds from now until the next local hour:minute (86,400 when it is that minute's start), and
// until the next minute of the hour (3,600 likewise); microseconds 0. The "From" forms take the
// local seconds since the epoch instead of reading the clock.
TimeVal32 SecondsUntilTimeOfDay(int hour, int minute);
TimeVal32 SecondsUntilTimeOfDayFrom(int64_t localSeconds, int hour, int minute);
TimeVal32 SecondsUntilMinute(int minute);
TimeVal32 SecondsUntilMinuteFrom(int64_t localSeconds, int minute);
