// What the world model calls on the built-in procs and world operations before (or beside) their
// own units: the safety check of file accesses by world code.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

#ifndef VORN_PENDING
#define VORN_PENDING() ((void)0)
#endif

// Whether world code may access the file at path (mode 1 read, 2 write), by the server's safety
// rules; false when refused.
bool CheckFileAccess(const char* path, int mode);

// The provisional check's answer: it refuses every access (as a host that asks and is told no)
// unless a test installs its own answer.
extern bool (*FileAccessAnswer)(const char* path, int mode);

// A built-in var of a thing (not counted for the caller); null for a var the thing lacks.
Value ReadBuiltinVar(const Value& thing, uint32_t var);
// Writes a built-in var of a thing (value borrowed). May run world code.
void WriteBuiltinVar(const Value& thing, uint32_t var, const Value& value);
// The provisional reader and writer call these when a test installs them; else the reader
// answers null and the writer does nothing.
extern Value (*BuiltinVarReader)(const Value& thing, uint32_t var);
extern void (*BuiltinVarWriter)(const Value& thing, uint32_t var, const Value& value);

// Redraws the turf of the cell for every client whose view holds it.
void RefreshClientsSeeingTurf(uint32_t cell);
// The provisional body calls this when a test installs it; else nothing happens.
extern void (*TurfRefreshHook)(uint32_t cell);

// Stops the walker of a thing (a walk started by world code); nothing when it has none.
void StopWalking(const Value& thing);
// Whether mover may enter turf: true for a false turf, else the truth of the turf's Enter(mover,
// from). Runs world code.
bool TestEnter(const Value& usr, const Value& mover, const Value& turf, const Value& from);
// Whether mover may leave turf (towards to): true for a false turf, else the truth of the turf's
// Exit(mover, to). Runs world code.
bool TestExit(const Value& usr, const Value& mover, const Value& turf, const Value& to);
// The provisional tests ask these when a test installs them; else every turf is entered and left.
extern bool (*EnterAnswer)(const Value& mover, const Value& turf);
extern bool (*ExitAnswer)(const Value& mover, const Value& turf);

// Runs the built-in member proc of the name on src with the arguments (borrowed): 0 not handled,
// 1 handled, 2 handled and it takes an argument list. *result receives the counted result.
int CallBuiltinProc(Value usr, uint8_t flags, uint32_t name, Value src, const Value* args, uint32_t argc,
                    Value* result);
// Calls the next definition of the running proc's name above it in src's type chain (the
// built-in proc when there is none and it was called as a proc). Arguments borrowed; the result
// is counted.
struct ProcInstance;
Value CallMethod(ProcInstance* running, uint8_t flags, const Value* args, uint32_t argc);
