// The timer table: a list sorted by due time (equal due times in insertion order), linked both
// ways so that a new entry due last (the common case: a delay from now) goes in at the tail and
// any entry comes out without a walk, and an array of slots indexed by id. The real-time interval timer is always set for the first
// entry only; a timer already due is raised with kill() instead of a zero setitimer. SIGALRM is
// blocked except inside the loop's wait, so the handler runs only there and merely records that
// a run is owed; RunDue then runs in normal context, one timer per alarm.
#include "libvorn/utils/timelib.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <sys/time.h>
#include <unistd.h>

#include "libvorn/utils/debugio.h"
#include "libvorn/utils/loopsignals.h"

namespace {

// The two alarm flags: armed (an alarm is set for the first entry) and fired (the alarm went
// off and a run of the table is owed). Written by the handler, hence sig_atomic_t.
volatile sig_atomic_t g_armed = 0;
volatile sig_atomic_t g_fired = 0;

bool g_tableGone = false;
uint64_t g_nextSerial = 1;

void BlockAlarmSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGALRM);
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void UnblockAlarmSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGALRM);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void Trace(int line) {
  if (TraceEnabled) TraceMark(0, "timelib.cpp", line);
}

// Takes a pending (blocked) SIGALRM off the process without running any handler.
void ConsumePendingAlarm() {
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  struct timespec zero = {0, 0};
  for (;;) {
    sigset_t pending;
    sigpending(&pending);
    if (!sigismember(&pending, SIGALRM)) return;
    if (sigtimedwait(&alarm, nullptr, &zero) < 0 && errno != EINTR) return;
  }
}

// Step one of arming and of stopping: cancel the interval timer and swallow an alarm that it
// or kill() already raised, after clearing armed so that such an alarm cannot run a timer.
void DisarmAlarm() {
  if (!g_armed) return;
  struct itimerval zero;
  memset(&zero, 0, sizeof zero);
  setitimer(ITIMER_REAL, &zero, nullptr);
  g_armed = 0;
  ConsumePendingAlarm();
}

void ArmAlarm(TimeVal32 due) {
  DisarmAlarm();
  g_fired = 0;
  g_armed = 1;
  TimeVal32 remaining = TimeUntil(due);
  if (!TimevalIsZero(remaining)) {
    struct itimerval value;
    memset(&value, 0, sizeof value);
    value.it_value.tv_sec = remaining.sec;
    value.it_value.tv_usec = remaining.usec;
    if (setitimer(ITIMER_REAL, &value, nullptr) != 0) BugPrintf("setitimer() failed\n");
  } else if (kill(getpid(), SIGALRM) != 0) {
    BugPrintf("kill(SIGALARM) failed\n");
  }
}

void StopAlarm() {
  DisarmAlarm();
  g_fired = 0;
  signal(SIGALRM, SIG_DFL);
}

void RunDueTimersDeferred(void* /*signal*/, int /*unused*/) {
  if (!g_fired) return;
  g_fired = 0;
  TimerTable::RunDue();
}

void OnAlarmSignal(int sig) {
  if (!g_armed) return;
  g_armed = 0;
  g_fired = 1;
  LoopSignalEscape(RunDueTimersDeferred, reinterpret_cast<void*>(static_cast<intptr_t>(sig)), 0);
}

void InstallAlarmHandler() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnAlarmSignal;
  action.sa_mask = LoopSignalSet();
  action.sa_flags = 0;
  if (sigaction(SIGALRM, &action, nullptr) != 0) BugPrintf("sigaction(SIGALRM) failed\n");
}

// An entry with its link to the one before it in due order (the public entry has only next).
struct LinkedEntry : TimerEntry {
  TimerEntry* prev = nullptr;
};

TimerEntry*& PrevOf(TimerEntry* e) { return static_cast<LinkedEntry*>(e)->prev; }

struct TableState {
  bool handlerInstalled = false;
  bool paused = false;
  TimerEntry* first = nullptr;
  TimerEntry* last = nullptr;
  TimerEntry** slots = nullptr;
  int32_t slotCount = 0;
  int32_t lowestFree = 0;   // every slot below it is in use
  int32_t runningId = -1;

  TableState() { BlockAlarmSignal(); }
  ~TableState() {
    Trace(__LINE__);
    Clear();
    Trace(__LINE__);
    UnblockAlarmSignal();
    g_tableGone = true;
  }
  void Clear() {
    if (handlerInstalled) {
      handlerInstalled = false;
      StopAlarm();
    }
    for (int32_t i = slotCount - 1; i >= 0; --i) delete static_cast<LinkedEntry*>(slots[i]);
    free(slots);
    slots = nullptr;
    slotCount = 0;
    lowestFree = 0;
    first = nullptr;
    last = nullptr;
    runningId = -1;
    paused = false;
  }
  TimerEntry* Live(int id) const {
    return (id >= 0 && id < slotCount) ? slots[id] : nullptr;
  }
};

// Built on first use, so that no static object of another unit can reach it before it exists.
TableState* Table() {
  if (g_tableGone) return nullptr;
  static TableState table;
  return &table;
}

// Goes behind the last entry due no later (walking back from the tail), so equal due times keep
// their insertion order.
void Insert(TableState* t, TimerEntry* e) {
  TimerEntry* before = t->last;
  while (before && CompareTimeval(before->due, e->due) > 0) before = PrevOf(before);
  TimerEntry*& link = before ? before->next : t->first;
  e->next = link;
  PrevOf(e) = before;
  if (link)
    PrevOf(link) = e;
  else
    t->last = e;
  link = e;
}

void Unlink(TableState* t, TimerEntry* e) {
  TimerEntry* before = PrevOf(e);
  if (!before && t->first != e) return;   // not in the list
  (before ? before->next : t->first) = e->next;
  (e->next ? PrevOf(e->next) : t->last) = before;
  e->next = nullptr;
  PrevOf(e) = nullptr;
}

// Moves an entry to its place and re-arms when it is first now or was first before.
void Reinsert(TableState* t, TimerEntry* e) {
  bool wasFirst = t->first == e;
  Unlink(t, e);
  Insert(t, e);
  if (!t->paused && (wasFirst || t->first == e)) ArmAlarm(t->first->due);
}

// The lowest free slot, else one more slot; -1 when memory runs out.
int32_t NewEntry(TableState* t) {
  int32_t id = t->lowestFree;
  while (id < t->slotCount && t->slots[id]) ++id;
  if (id == t->slotCount) {
    auto* grown = static_cast<TimerEntry**>(realloc(t->slots, sizeof(TimerEntry*) * (t->slotCount + 1)));
    if (!grown) return -1;
    t->slots = grown;
    t->slots[t->slotCount++] = nullptr;
  }
  TimerEntry* e = new (std::nothrow) LinkedEntry();
  if (!e) return -1;
  e->id = id;
  e->serial = g_nextSerial++;
  t->slots[id] = e;
  t->lowestFree = id + 1;
  return id;
}

}  // namespace

bool TimerDueIsLate(TimeVal32 due, TimeVal32 now) {
  if (now.sec < due.sec) return false;
  if (now.sec > due.sec) return true;
  return now.usec - due.usec > 500000;
}

bool TimerTable::Add(int* id, int seconds, int microseconds, uint8_t flags,
                     TimerCallbackFn callback, void* data) {
  if (id) *id = -1;
  TableState* t = Table();
  if (!t) return false;
  int32_t newId = NewEntry(t);
  if (id) *id = newId;
  if (newId < 0) return false;
  TimerEntry* e = t->slots[newId];
  e->callback = callback;
  e->data = data;
  e->interval = NormalizeTimeval(seconds, microseconds);
  e->flags = flags;
  e->due = t->paused ? e->interval : TimeFromNow(e->interval);
  if (TimevalIsZero(e->interval)) e->flags |= kTimerRearmFromNow;
  if (!t->handlerInstalled) {
    t->handlerInstalled = true;
    InstallAlarmHandler();
  }
  Insert(t, e);
  if (!t->paused && t->first == e) ArmAlarm(e->due);
  return true;
}

void TimerTable::Remove(int id) {
  TableState* t = Table();
  if (!t) return;
  TimerEntry* e = t->Live(id);
  if (!e) return;
  if (id == t->runningId) t->runningId = -1;
  bool wasFirst = t->first == e;
  Unlink(t, e);
  if (wasFirst) {
    if (TimerEntry* next = t->first) {
      // The new first goes behind any others due at the same moment.
      Unlink(t, next);
      Insert(t, next);
      if (!t->paused) ArmAlarm(t->first->due);
    } else if (!t->paused) {
      DisarmAlarm();
    }
  }
  t->slots[id] = nullptr;
  if (id < t->lowestFree) t->lowestFree = id;
  delete static_cast<LinkedEntry*>(e);
}

void TimerTable::Restart(int id) {
  TableState* t = Table();
  if (!t) return;
  TimerEntry* e = t->Live(id);
  if (!e) {
    BugPrintf("TimerTable::Restart of a stopped timer %d\n", id);
    return;
  }
  e->due = t->paused ? e->interval : TimeFromNow(e->interval);
  Reinsert(t, e);
}

void TimerTable::SetInterval(int id, int seconds, int microseconds) {
  TableState* t = Table();
  if (!t) return;
  TimerEntry* e = t->Live(id);
  if (!e) {
    BugPrintf("TimerTable::SetInterval of a stopped timer %d\n", id);
    return;
  }
  TimeVal32 interval = NormalizeTimeval(seconds, microseconds);
  if (t->paused) {
    // due holds the time remaining: what has elapsed of the period stays elapsed.
    int64_t us = (static_cast<int64_t>(e->due.sec) - e->interval.sec + interval.sec) * 1000000 +
                 e->due.usec - e->interval.usec + interval.usec;
    e->due = NormalizeTimeval(0, us < 0 ? 0 : us);
  } else {
    TimeVal32 start = TimevalDiff(e->due, e->interval);
    e->due = TimevalAdd(start, interval);
  }
  e->interval = interval;
  Reinsert(t, e);
}

void TimerTable::Pause() {
  TableState* t = Table();
  if (!t || t->paused) return;
  t->paused = true;
  TimeVal32 now = CurrentTimeval();
  for (TimerEntry* e = t->first; e; e = e->next) e->due = TimeUntilFrom(e->due, now);
  if (t->handlerInstalled) {
    StopAlarm();
    t->handlerInstalled = false;
  }
}

void TimerTable::Resume() {
  TableState* t = Table();
  if (!t || !t->paused) return;
  t->paused = false;
  TimeVal32 now = CurrentTimeval();
  for (TimerEntry* e = t->first; e; e = e->next) e->due = TimevalAdd(now, e->due);
  if (!t->handlerInstalled) {
    t->handlerInstalled = true;
    InstallAlarmHandler();
  }
  if (TimerEntry* head = t->first) {
    Unlink(t, head);
    Insert(t, head);
    ArmAlarm(t->first->due);
  }
}

bool TimerTable::IsLate() { return IsLateAt(CurrentTimeval()); }

bool TimerTable::IsLateAt(TimeVal32 now) {
  TableState* t = Table();
  if (!t || t->paused) return false;
  for (TimerEntry* e = t->first; e; e = e->next) {
    if (e->id == t->runningId || (e->flags & kTimerRearmFromNow)) continue;
    return TimerDueIsLate(e->due, now);
  }
  return false;
}

void TimerTable::RunDue() {
  TableState* t = Table();
  if (!t) return;
  Trace(__LINE__);
  TimerEntry* e = t->first;
  if (!e) {
    Trace(__LINE__);
    return;
  }
  if ((e->flags & (kTimerOneShot | kTimerRearmFromNow)) == 0) {
    // A periodic timer moves on before its callback runs; one that fell behind restarts its
    // phase from now instead of running once for every missed period.
    TimeVal32 now = CurrentTimeval();
    e->due = TimevalAdd(e->due, e->interval);
    if (CompareTimeval(now, e->due) > 0) e->due = now;
    Reinsert(t, e);
  }
  int32_t id = e->id;
  uint64_t serial = e->serial;
  int32_t outerRunning = t->runningId;  // RunDue may run again from a loop nested in a callback
  t->runningId = id;
  e->Fire();
  // The callback may have removed its entry, or removed it and added another under the same id.
  TimerEntry* still = t->Live(id);
  bool alive = still && still->serial == serial;
  t->runningId = outerRunning;
  if (alive) {
    if (e->flags & kTimerOneShot) {
      Remove(id);
    } else if (e->flags & kTimerRearmFromNow) {
      // A callback that paused the table leaves it holding remaining times.
      e->due = t->paused ? e->interval : TimeFromNow(e->interval);
      Reinsert(t, e);
    }
  }
  Trace(__LINE__);
}

const TimerEntry* TimerTable::Entry(int id) {
  TableState* t = Table();
  return t ? t->Live(id) : nullptr;
}

const TimerEntry* TimerTable::First() {
  TableState* t = Table();
  return t ? t->first : nullptr;
}

int TimerTable::RunningId() {
  TableState* t = Table();
  return t ? t->runningId : -1;
}

bool TimerTable::IsPaused() {
  TableState* t = Table();
  return t && t->paused;
}

void TimerTable::ResetForTests() {
  TableState* t = Table();
  if (!t) return;
  t->Clear();
}

// ---- GlobalTimer ----

GlobalTimer::GlobalTimer() : context(nullptr), id(-1), callback(nullptr), flags(0) {}

GlobalTimer::~GlobalTimer() { Stop(); }

bool GlobalTimer::Start(int seconds, int microseconds, uint8_t startFlags, Callback cb, void* ctx) {
  Stop();
  callback = cb;
  context = ctx;
  flags = startFlags;
  int newId = -1;
  bool ok = TimerTable::Add(&newId, seconds, microseconds, startFlags, GlobalTimerFired, this);
  id = ok ? newId : -1;
  return ok;
}

bool GlobalTimer::StartNow(Callback cb, void* ctx) { return Start(0, 0, kTimerOneShot, cb, ctx); }

void GlobalTimer::Stop() {
  if (id == -1) return;
  TimerTable::Remove(id);
  id = -1;
}

void GlobalTimer::SetInterval(int seconds, int microseconds) {
  if (id != -1) TimerTable::SetInterval(id, seconds, microseconds);
}

void GlobalTimerFired(int id, void* data) {
  auto* timer = static_cast<GlobalTimer*>(data);
  if (timer->flags & kTimerOneShot) {
    TimerTable::Remove(id);
    if (timer->id == id) timer->id = -1;
  }
  if (timer->callback)
    timer->callback(timer);
  else
    timer->TimerFired();
}

void TimerHook() {}

// ---- Local time and calendar ----

TimeVal32 LocalTimeval() {
  TimeVal32 now = CurrentTimeval();
  time_t secs = now.sec;
  struct tm local;
  if (!localtime_r(&secs, &local)) return now;
  return NormalizeTimeval(static_cast<int64_t>(now.sec) + local.tm_gmtoff, now.usec);
}

int64_t MakeTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm t;
  memset(&t, 0, sizeof t);
  t.tm_year = year >= 100 ? year - 1900 : year;
  t.tm_mon = month;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t));
}

void SplitTime(int64_t time, int* year, int* month, int* day, int* hour, int* minute, int* second,
               int* last) {
  time_t secs = static_cast<time_t>(time);
  struct tm t;
  if (!localtime_r(&secs, &t)) return;
  if (year) *year = t.tm_year + 1900;
  if (month) *month = t.tm_mon;
  if (day) *day = t.tm_mday;
  if (hour) *hour = t.tm_hour;
  if (minute) *minute = t.tm_min;
  if (second) *second = t.tm_sec;
  if (last) *last = 0;
}

namespace {
int64_t PositiveModulo(int64_t a, int64_t m) {
  int64_t r = a % m;
  return r < 0 ? r + m : r;
}
}  // namespace

TimeVal32 SecondsUntilTimeOfDayFrom(int64_t localSeconds, int hour, int minute) {
  int64_t s = (static_cast<int64_t>(hour) * 60 + minute) * 60 - PositiveModulo(localSeconds, 86400);
  if (s <= 0) s += 86400;
  return TimeVal32{static_cast<int32_t>(s), 0};
}

TimeVal32 SecondsUntilTimeOfDay(int hour, int minute) {
  return SecondsUntilTimeOfDayFrom(LocalTimeval().sec, hour, minute);
}

TimeVal32 SecondsUntilMinuteFrom(int64_t localSeconds, int minute) {
  int64_t s = static_cast<int64_t>(minute) * 60 - PositiveModulo(localSeconds, 3600);
  if (s <= 0) s += 3600;
  return TimeVal32{static_cast<int32_t>(s), 0};
}

TimeVal32 SecondsUntilMinute(int minute) {
  return SecondsUntilMinuteFrom(LocalTimeval().sec, minute);
}
