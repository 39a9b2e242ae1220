// The lock-request queue: a singly linked list with the newest request at its head, served by
// one timer that runs every 0.1 s (re-armed from each run) while any request waits.
#include "libvorn/utils/filelockq.h"

#include <cstdint>
#include <new>

#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/timelib.h"

namespace {

struct LockRequest {
  int mode;             // 1 shared, 2 exclusive; 0 once timed out
  int id;
  FILE* file;
  TimeVal32 deadline;   // (0, 0): none
  FileLockCallback callback;
  bool heldShared;      // the file held a shared lock before the request: never release it
  LockRequest* next;
};

// Timeouts beyond this many seconds wait without limit: the deadline would not fit the 32-bit
// seconds of a time pair.
constexpr double kLongestTimeout = 100000000.0;

LockRequest* g_queue = nullptr;
int g_nextId = 0;
int g_pollTimer = -1;

int NextRequestId() {
  int id = g_nextId;
  g_nextId = g_nextId == INT32_MAX ? 0 : g_nextId + 1;
  return id;
}

// Drops the shared lock that an exclusive request took to wait with.
void ReleaseWaitingLock(FILE* file, int requestedMode, bool heldShared) {
  if (requestedMode == kFileLockExclusive && !heldShared) UnlockFile(file);
}

void StopPollTimerWhenIdle() {
  if (!g_queue && g_pollTimer != -1) {
    TimerTable::Remove(g_pollTimer);
    g_pollTimer = -1;
  }
}

void PollTimerFired(int timerId, void* /*data*/) { PollFileLocks(timerId); }

bool TryTake(LockRequest* r) {
  if (r->mode == kFileLockShared) return TryLockFileShared(r->file);
  if (TryLockFileExclusive(r->file)) return true;
  TryLockFileShared(r->file);  // keep readers' footing while waiting
  return false;
}

}  // namespace

bool RequestFileLock(FILE* file, const char* /*name*/, int mode, float timeout,
                     FileLockCallback callback, int* id) {
  if (id) *id = -1;
  if (mode == kFileLockNone) return true;
  if (!file || (mode != kFileLockShared && mode != kFileLockExclusive)) return false;
  bool heldShared = HoldsSharedLock(file);
  if (mode == kFileLockShared) {
    if (TryLockFileShared(file)) return true;
  } else {
    if (TryLockFileExclusive(file)) return true;
    TryLockFileShared(file);
  }
  if (timeout == 0.0f) {
    ReleaseWaitingLock(file, mode, heldShared);
    return false;
  }
  bool pollStarted = false;
  if (g_pollTimer == -1) {
    if (!TimerTable::Add(&g_pollTimer, 0, 100000, kTimerRearmFromNow, PollTimerFired, nullptr)) {
      g_pollTimer = -1;
      ReleaseWaitingLock(file, mode, heldShared);
      return false;
    }
    pollStarted = true;
  }
  auto* r = new (std::nothrow) LockRequest();
  if (!r) {
    if (pollStarted) StopPollTimerWhenIdle();
    ReleaseWaitingLock(file, mode, heldShared);
    return false;
  }
  r->mode = mode;
  r->id = NextRequestId();
  r->file = file;
  r->callback = callback;
  r->heldShared = heldShared;
  r->deadline = TimeVal32{0, 0};
  double seconds = timeout;
  if (seconds > 0 && seconds <= kLongestTimeout) r->deadline = TimeFromNow(SecondsToTimeval(seconds));
  r->next = g_queue;
  g_queue = r;
  if (id) *id = r->id;
  return false;
}

void PollFileLocks(int /*timerId*/) {
  TimeVal32 now = CurrentTimeval();
  for (;;) {
    LockRequest** link = &g_queue;
    LockRequest* ready = nullptr;
    for (; *link; link = &(*link)->next) {
      LockRequest* r = *link;
      if (TryTake(r)) {
        ready = r;
        break;
      }
      if (!TimevalIsZero(r->deadline) && TimevalToSeconds(TimevalDiff(r->deadline, now)) < 0) {
        ReleaseWaitingLock(r->file, r->mode, r->heldShared);
        r->mode = kFileLockNone;
        ready = r;
        break;
      }
    }
    if (!ready) break;
    *link = ready->next;
    // The callback may queue or cancel requests: the walk starts again from the head.
    FileLockCallback callback = ready->callback;
    int mode = ready->mode;
    int id = ready->id;
    delete ready;
    if (callback) callback(mode, id);
  }
  StopPollTimerWhenIdle();
}

void CancelFileLock(int id) {
  for (LockRequest** link = &g_queue; *link; link = &(*link)->next) {
    LockRequest* r = *link;
    if (r->id != id) continue;
    *link = r->next;
    ReleaseWaitingLock(r->file, r->mode, r->heldShared);
    delete r;
    StopPollTimerWhenIdle();
    return;
  }
}

int QueuedFileLockCount() {
  int n = 0;
  for (LockRequest* r = g_queue; r; r = r->next) ++n;
  return n;
}

void ResetFileLocks() {
  while (LockRequest* r = g_queue) {
    g_queue = r->next;
    delete r;
  }
  StopPollTimerWhenIdle();
  g_nextId = 0;
}
