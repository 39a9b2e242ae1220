// The queue of runs waiting for a later tick: sleeping procs, spawned copies and delayed calls.
// Runs are ordered by (absolute due tick, arrival): the tick counter is 64 bits wide, so a huge
// delay never wraps into "due now", and a countdown only advances the counter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libvorn/server/interp/exec.h"

// Ticks per tenth of a second (1 / the tick lag in tenths).
float TickFactor();

// Detaches the running proc (its callback moves to the copy) and queues the copy after the delay
// in ticks (saturated; 0 ticks: 1 for a positive delay, else 1 up to version 317, 0 from 318);
// its waiting callers are detached with it. False when nothing was queued: the run's src was
// deleted, or the copy could not be made.
bool SleepProc(ExecContext* context, float delay);
// The heap copy of a run that leaves the C stack to wait (a sleep, an outside answer), with the
// callers that wait for it detached along (each adds one to the pending unwinds); the answer is
// the outermost of them, the one to queue. Null when the copy cannot be made.
ProcInstance* DetachSuspendedRun(ExecContext* context);
// Detaches the caller a of the heap context k, and its callers while each waits for the one it
// called; each copy's caller link points at the context it waits on (a's copy at k, which may be
// null: a is the innermost). The outermost copy; null when a copy cannot be made (the copies go,
// k's chain with them, and the pending unwinds are as before).
ProcInstance* DetachWaitingCallers(ExecContext* a, ExecContext* k);
// The queued run that comes first (tests).
ProcInstance* SleepQueueFront();
// Queues a heap instance (taken over) ticks from now.
void QueueSleeper(ProcInstance* instance, uint32_t ticks);
// Queues a first run of the proc with the arguments (references taken over), null src, flags 7.
void ScheduleDelayedCall(uint16_t proc, uint8_t flags, Value usr, Value* args, uint32_t argc, uint32_t ticks);
// CountDownSleepers (declared with the services) advances the tick counter by ticks (none when
// negative), then runs what is due.
// Runs every queued run that is due and was queued before this call began (a run queued while
// they run waits for the next call even with no delay). Each run is freed after it ends or leaves.
void RunSleepingProcs();
// NextScheduledTicks (declared with the services): the ticks until the first run is due, at
// least 1 while anything waits; 0 when nothing does.
// Releases every queued run without running it; the counter starts again at 0 (world unload).
void ReleaseSleepQueue();
size_t SleepQueueSize();
// The zero-tick timer's callback: RunSleepingProcs.
void SleepTimerCallback(int id, void* data);
// Whether the zero-tick timer is armed.
bool ZeroTickTimerArmed();
// The lateness test of the runner and of negative sleeps (TimerTable::IsLate; tests fake it).
extern bool (*SleepRunnerIsLate)();
// Every queued instance (and the instances of its chain) whose src is erased gets replacement as
// src; a run that had one becomes due now, after the runs already due. The count replaced.
uint32_t EraseSrcInSleepQueue(Value erased, Value replacement);
// Calls visit with each queued run, in no particular order.
void VisitSleepQueueRuns(void (*visit)(ProcInstance* run));
// Calls visit with each queued run in the order the runs will run (due tick, then arrival).
// The queue must not change during the walk.
void VisitSleepQueueInOrder(void (*visit)(ProcInstance* run, void* data), void* data);
