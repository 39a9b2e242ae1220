// What the timer table and other low-level users need of the select loop's signal handling,
// declared here so that utils never includes net: the loop's signal set and the escape by which
// a handler hands work to the loop. The bodies live with the loop (libvorn/net/sockloop.cpp).
#pragma once

#include <csignal>

typedef void (*DeferredFn)(void* pointer, int value);

// The loop's signal set (SocketLib::GetSignalSet); handlers use it as their sa_mask.
sigset_t LoopSignalSet();
// SocketLib::SignalEscape: async-signal-safe; records function(pointer, value) to run from the
// loop in normal context and ends the loop's current wait.
void LoopSignalEscape(DeferredFn function, void* pointer, int value);
