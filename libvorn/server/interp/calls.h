// The routines through which anything starts a world proc: by id, by name on a value (with the
// built-in procs as fallback) and by name with the arguments copied first; and the call
// instructions that name a proc value, a global proc, the parent proc or the running proc.
#pragma once

#include <cstdint>

#include "libvorn/server/interp/exec.h"

// Runs the proc with the arguments, whose references it takes over (released at the run's exit,
// or at once when nothing runs). Proc 0xFFFF runs nothing: the callback gets null and the answer
// is null. The result is counted for the caller; with a callback it goes to the callback (which
// does not own it) when the proc really ends, and the call answers null.
Value CallProcById(Value usr, uint8_t flags, uint16_t proc, uint8_t superLevel, Value src, Value* args,
                   uint32_t argc, ProcResultCallback callback, void* data);
// Finds the proc of the name for src and runs it as CallProcById does (taking over the
// arguments); without one, a proc call (flag 0x2) on a thing falls back to the built-in procs.
Value CallByNameWithCallback(Value usr, uint8_t flags, uint32_t name, Value src, Value* args, uint32_t argc,
                             ProcResultCallback callback, void* data);
