// (seconds, microseconds) time pairs and their arithmetic. Timers, the select loop, sleeping
// procs, the server tick and the profiler all keep times in this form; both halves are signed
// 32-bit, so pairs are the same width everywhere whatever the platform's struct timeval is.
#pragma once

#include <cstdint>
#include <ctime>
#include <sys/time.h>

struct TimeVal32 {
  int32_t sec;
  int32_t usec;  // 0..999,999 in every normalised pair; a negative difference may carry a sign here
};

// Builds a pair from 64-bit seconds and microseconds, carrying whole seconds out of (or borrowing
// them into) the microseconds until they lie in 0..999,999. Seconds beyond 32 bits wrap.
inline TimeVal32 NormalizeTimeval(int64_t sec, int64_t usec) {
  sec += usec / 1000000;
  usec %= 1000000;
  if (usec < 0) {
    usec += 1000000;
    --sec;
  }
  return TimeVal32{static_cast<int32_t>(sec), static_cast<int32_t>(usec)};
}

// Seconds first, then microseconds.
inline int CompareTimeval(TimeVal32 a, TimeVal32 b) {
  if (a.sec != b.sec) return a.sec < b.sec ? -1 : 1;
  if (a.usec != b.usec) return a.usec < b.usec ? -1 : 1;
  return 0;
}

inline bool TimevalIsZero(TimeVal32 t) { return t.sec == 0 && t.usec == 0; }

// The wall clock (gettimeofday).
inline TimeVal32 CurrentTimeval() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return TimeVal32{static_cast<int32_t>(tv.tv_sec), static_cast<int32_t>(tv.tv_usec)};
}

// Processor time used by the process, normalised. clock() counts CLOCKS_PER_SEC ticks a second,
// so it is scaled to microseconds in 64 bits; a failing clock() gives (0, 0).
inline TimeVal32 CpuTimeval() {
  clock_t c = clock();
  if (c == static_cast<clock_t>(-1)) return TimeVal32{0, 0};
  int64_t us = static_cast<int64_t>(c) * 1000000 / static_cast<int64_t>(CLOCKS_PER_SEC);
  return NormalizeTimeval(0, us);
}

// a + b, normalised.
inline TimeVal32 TimevalAdd(TimeVal32 a, TimeVal32 b) {
  return NormalizeTimeval(static_cast<int64_t>(a.sec) + b.sec, static_cast<int64_t>(a.usec) + b.usec);
}

// a - b. While the microseconds are negative and the seconds positive one second is borrowed,
// so a later a gives a normalised pair and an earlier a a negative one whose value is still
// sec + usec / 1e6 (for example (0, -500000) or (-1, -500000)).
inline TimeVal32 TimevalDiff(TimeVal32 a, TimeVal32 b) {
  int64_t sec = static_cast<int64_t>(a.sec) - b.sec;
  int64_t usec = static_cast<int64_t>(a.usec) - b.usec;
  while (usec < 0 && sec > 0) {
    usec += 1000000;
    --sec;
  }
  return TimeVal32{static_cast<int32_t>(sec), static_cast<int32_t>(usec)};
}

// now + delay, normalised.
inline TimeVal32 TimeFromNow(TimeVal32 delay) { return TimevalAdd(CurrentTimeval(), delay); }

// due - now, or (0, 0) when due is not later than now.
inline TimeVal32 TimeUntilFrom(TimeVal32 due, TimeVal32 now) {
  if (CompareTimeval(due, now) <= 0) return TimeVal32{0, 0};
  return NormalizeTimeval(static_cast<int64_t>(due.sec) - now.sec,
                          static_cast<int64_t>(due.usec) - now.usec);
}
inline TimeVal32 TimeUntil(TimeVal32 due) { return TimeUntilFrom(due, CurrentTimeval()); }

// The clock has passed due: later seconds, or the same second and more microseconds.
inline bool TimeReachedAt(TimeVal32 due, TimeVal32 now) {
  return now.sec > due.sec || (now.sec == due.sec && due.usec < now.usec);
}
inline bool TimeReached(TimeVal32 due) { return TimeReachedAt(due, CurrentTimeval()); }

// sec * 1,000,000 + usec as 32 bits, for spans of up to about 35 minutes; longer spans saturate
// at the int32 limits instead of wrapping.
inline int32_t TimevalToMicroseconds(TimeVal32 t) {
  int64_t us = static_cast<int64_t>(t.sec) * 1000000 + t.usec;
  if (us > INT32_MAX) return INT32_MAX;
  if (us < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(us);
}

inline double TimevalToSeconds(TimeVal32 t) { return t.sec + t.usec / 1000000.0; }

// Seconds truncated toward zero, microseconds from the fraction, truncated. Values beyond
// +-2,147,483,647 are clamped there and NaN gives (0, 0).
inline TimeVal32 SecondsToTimeval(double x) {
  if (!(x == x)) return TimeVal32{0, 0};
  if (x > 2147483647.0) x = 2147483647.0;
  if (x < -2147483647.0) x = -2147483647.0;
  int32_t s = static_cast<int32_t>(x);
  int32_t us = static_cast<int32_t>((x - s) * 1000000.0);
  return TimeVal32{s, us};
}
