// The routines through which anything starts a world proc: by id, by name on a value (with the
// built-in procs as fallback) and by name with the arguments copied first; and the call
// instructions that name a proc value, a global proc, the parent proc or the running proc.
#pragma once

#include <cstdint>
#include <string>

#include "libvorn/server/interp/exec.h"
#include "libvorn/utils/arena.h"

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

// Binds the items of a list to a fixed parameter table: positional items in order, then items
// that are texts with an associated value by name (names: string ids). out receives n plain
// copies (no references; the caller keeps the list alive), null where nothing was bound;
// *firstNamed the lowest slot bound by name (n when none). Binding errors are runtime errors.
void BindProcArgs(Value list, Value* out, const uint32_t* names, uint32_t n, uint32_t* firstNamed);
// The call's single argument, a list of arguments, becomes the proc's arguments (by position and
// by parameter name) for the instance's first run; the flag is cleared. A binding error is left
// in *error for the run to report.
struct ProcRecord;
void ExpandArgumentList(ProcInstance* instance, const ProcRecord* rec, std::string* error);

// Counted copies of a call's arguments in an arena block, for callers whose own array may change
// while the proc runs (the references go with the call; the block goes back when the copy does).
// Without memory: "Out of memory!" as a runtime error, and ok false.
class CountedArgCopy {
public:
  CountedArgCopy(Arena& arena, const Value* args, uint16_t argc);
  ~CountedArgCopy();
  CountedArgCopy(const CountedArgCopy&) = delete;
  CountedArgCopy& operator=(const CountedArgCopy&) = delete;

  Value* values = nullptr;
  bool ok = true;

private:
  Arena& arena_;
  int bytes_;
};

