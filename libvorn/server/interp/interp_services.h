// What the rest of the library calls on the bytecode interpreter: world procs by name or id, the
// runtime error of the running proc, the place of the current execution context, the erasure of a
// deleted thing's references and the walk over every Value the world holds; and answers for world
// procs that wait on the hub (score/information exchanges and medal requests).
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

// Resumes the proc waiting for a medal answer under key: 1 for result > 0 with a non-empty
// text, 0 for result > 0 with an empty one, the text itself for result 3, null for result <= 0;
// result 2 also stores the text after "<key name> " in every connected player of that key.
// Without a waiting proc nothing happens. text may be null; it stays the caller's.
void MedalActionReturn(int8_t result, const char* text, int32_t key);
// Resumes the proc waiting for an information exchange under key with the text (null: null).
// Without a waiting proc nothing happens.
void HubInfoExchangeReturn(const char* text, int32_t key);

// The loop budget of foreground runs from the world flags (loop checks on or off); the world
// loader calls it once it has read a world's flags.
void ApplyWorldLoopChecks();

// ---- the scheduler and the waits as the server's tick and lifecycle use them ----

// Runs the sleeping and walking procs whose time has come after ticks more ticks.
void CountDownSleepers(int ticks);
// Ticks until the next scheduled event (0 when none; negative values are possible).
int NextScheduledTicks();
// Resumes the proc waiting on the child process with its exit code (null for -1, a signal).
void DeliverChildExit(int32_t pid, int32_t exitCode);
// The answers of a player: an input prompt (message 98), an alert's button (146) and an
// interface query; each reaches only the wait that asked that client (index and record
// generation), else it is dropped. The value is borrowed.
void DeliverInputAnswer(Value value, uint32_t key, uint16_t client, uint32_t generation);
void DeliverClientAnswer(Value value, uint32_t key, uint16_t client, uint32_t generation);
void DeliverWaitKind7(Value value, uint32_t key, uint16_t client, uint32_t generation);
// The candidate list (not counted) of the first prompt (wait kind 2) under key with a waiting
// proc that asked that client; null when there is none.
Value ClientPromptCandidates(uint32_t key, uint16_t client, uint32_t generation);
// A request's reply (borrowed); one that comes before its run has parked is kept for it.
void DeliverRequestReply(Value value, uint32_t key);
// A player's reply to a request (message 95, a transfer's answer): it reaches only a request
// that was sent to that client (index and record generation); false when there is none.
bool DeliverClientRequestReply(Value value, uint32_t key, uint16_t client, uint32_t generation);
// A child server's address text (string id) under its key.
void StartupReturn(uint32_t text, uint32_t key);
// The end of a queued file-lock wait: status 2 obtained, else not.
void DeliverFileLockResult(int status, uint32_t key);

// Called with a proc's result (counted; the callback owns it) and the caller's data.
using ProcResultCallback = void (*)(Value result, void* data);

// Runs the proc named by the predefined name or string id nameId on src, with usr and the
// arguments (borrowed). Flags: 0x2 falls back to the built-in proc of that name when the world
// defines none, 0x10 discards the result. The result is counted (the caller drops it), null
// when nothing ran. May run world code: anything may be deleted under the caller.
Value CallProcByName(Value usr, uint8_t flags, uint32_t nameId, Value src, const Value* args, uint16_t argc,
                     ProcResultCallback callback, void* data);
// The same for a proc given by id; 0xFFFF runs nothing (the callback gets null) and gives null.
Value CallProcByNameCopied(Value usr, uint8_t flags, uint16_t proc, Value src, const Value* args, uint16_t argc,
                           ProcResultCallback callback, void* data);

// The resource value of a file (a resource, a file name or a path text, a dynamic icon, an icon
// datum): the file is added to the world's resources (after the write check of its path). Null
// when it cannot be had; the value itself when only the cache refused it. The result is counted.
Value ToResourceValue(Value v);

// Reports a runtime error of the running proc ("runtime error: %s" when message is given) and
// aborts it by throwing; returns only when no proc runs.
void RuntimeError(const char* message);
void RuntimeErrorF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The place of the current execution context: "" / "" / 0 without one.
const char* CurrentProcName();
const char* CurrentSourceFile();
uint16_t CurrentSourceLine();

// Clears every reference to thing that the world still holds; expected counts the references
// that should be found and is counted down for the matches of codes counted on the thing.
void EraseObject(Value thing, uint32_t expected);
// The reference-scan step: nulls a Value field that names the thing being erased.
void ClearErasedRef(Value* v);

using ValueVisitor = void (*)(Value* v);
using IdVisitor = void (*)(uint32_t* id);
// The visitors of the running walk (none outside a walk); the world model's visit operations
// call the Value visitor on every Value they hold.
extern ValueVisitor CurrentValueVisitor;
extern IdVisitor CurrentIdVisitor;
// The flags of a walk. kWalkErasing: the erasure's scan (an association keyed by the erased
// thing is taken out of its tree, freed when the outermost erasure ends). kWalkSkipLists: list
// items and associations are not visited (ignored while erasing); the erasure's scan also takes the
// thing out of every client's view items. kWalkViewItems: the Values of the clients' view items
// are visited too. kWalkAppearances: the appearance references (code 58) are visited too.
enum : int { kWalkViewItems = 0x1, kWalkSkipLists = 0x2, kWalkAppearances = 0x4, kWalkErasing = 0x8 };
// Visits every place of the world that holds a Value with the two visitors installed.
void WalkAllValues(ValueVisitor values, IdVisitor ids, int flag);

// ---- test seams ----

struct ProcCall {
  Value usr;
  uint8_t flags;
  bool byName;      // nameId names the proc, else a proc id
  uint32_t proc;
  Value src;
  const Value* args;
  uint16_t argc;
};

// A test installs its own: it sees every call of a proc the world does not define and may stand
// for it, and names the place and takes the runtime errors reported outside any proc.
class InterpHooks {
public:
  virtual ~InterpHooks() = default;
  // The result is counted.
  virtual Value CallProc(const ProcCall& call) { (void)call; return kNullValue; }
  // Whether CallProc stands for a built-in proc of that name (a call the world does not define).
  virtual bool HandlesProc(const ProcCall& call) { (void)call; return false; }
  virtual const char* ProcName() { return ""; }
  virtual const char* SourceFile() { return ""; }
  virtual uint16_t SourceLine() { return 0; }
  // A runtime error while a proc "runs"; the default only prints it.
  virtual void OnRuntimeError(const char* message) { (void)message; }
};
extern InterpHooks* InstalledInterpHooks;
