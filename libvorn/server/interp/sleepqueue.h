// The queue of runs waiting for a later tick: sleeping procs, spawned copies and delayed calls.
// Runs are ordered by (absolute due tick, arrival): the tick counter is 64 bits wide, so a huge
// delay never wraps into "due now", and a countdown only advances the counter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libvorn/server/interp/exec.h"

// Ticks per tenth of a second (1 / the tick lag in tenths).
float TickFactor();

// Detaches the running proc (its callback moves to the copy) and queues the copy ticks from now;
// its waiting callers leave the C stack with it. False when the copy cannot be made.
bool SleepProc(ExecContext* context, uint32_t ticks);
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
