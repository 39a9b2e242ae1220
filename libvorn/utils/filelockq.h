// The queue of file-lock requests that wait in the background: a request that cannot take its
// flock lock at once is polled every 0.1 s from a timer until it gets the lock or its time runs
// out, and its callback then tells the outcome. Savefiles and the interpreter's file locks use
// it; all other flock users take their locks without waiting (posixlayer.h).
#pragma once

#include <cstdio>

// (mode, id): mode 1 or 2 when the shared or exclusive lock was taken, 0 when the time ran out.
typedef void (*FileLockCallback)(int mode, int id);

enum { kFileLockNone = 0, kFileLockShared = 1, kFileLockExclusive = 2 };

// Takes the lock of mode (0 nothing, 1 shared, 2 exclusive) on file at once when it can and
// answers true (*id -1). Otherwise, unless timeout is 0, queues a request and answers false with
// *id the request's id: the callback comes later, exactly once, from the loop's timers, with
// (mode, id) when locked or (0, id) after timeout seconds (a negative timeout waits without
// limit). While an exclusive request waits the file holds a shared lock, so writers are kept
// out but readers are not; when the request fails (false with *id -1, or the callback with 0)
// or is cancelled, that shared lock is released again unless the file held it before the call.
// Two processes that both hold shared locks and both wait for an exclusive one without limit
// never progress. name is not used. A request whose FILE is closed must be cancelled first.
bool RequestFileLock(FILE* file, const char* name, int mode, float timeout,
                     FileLockCallback callback, int* id);
inline bool RequestFileLock(FILE* file, int mode, float timeout, FileLockCallback callback,
                            int* id) {
  return RequestFileLock(file, nullptr, mode, timeout, callback, id);
}
// The poll timer's work: serves every queued request that is ready, most recently queued first,
// and stops the timer when the queue is empty.
void PollFileLocks(int timerId);
// Drops the queued request with that id without calling it back; an unknown id does nothing.
void CancelFileLock(int id);

// Tests only: the number of queued requests, and forgetting them all (no callbacks, no unlocks).
int QueuedFileLockCount();
void ResetFileLocks();
