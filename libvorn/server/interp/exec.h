// The execution records of world procs and the interpreter that runs them. A run is a
// ProcInstance (what runs and the memory of the run) and an ExecContext (where the run stands).
// Both live on the C stack while the run is there; a proc calling a proc recurses into
// ExecuteProc, so the chain of contexts (linked by caller) mirrors the C stack. DetachProcFrame
// copies a run to the heap when it must outlive the C stack.
//
// Ownership: a ProcInstance holds references on usr, src and its arguments; a context holds
// references on its locals, stack values, container, chainKey, dot and iteration values. The
// result of ExecuteProc is counted and belongs to the caller.
#pragma once

#include <cstdint>
#include <ctime>
#include <exception>
#include <vector>

#include "libvorn/builder/opcodes.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/interp/interp_versions.h"
#include "libvorn/server/world/smallarray.h"
#include "libvorn/server/world/values.h"
#include "libvorn/utils/value.h"

struct ExecContext;

inline bool IsCountedValue(const Value& v) { return IsCountedCode(v.type); }
inline void TakeValueRef(const Value& v) { IncRefCount(v); }
inline void DropValueRef(const Value& v) { DecRefCount(v); }

// ProcInstance flags.
enum ProcCallFlag : uint8_t {
  kCallAsVerb = 0x01,
  kCallAsProc = 0x02,
  kCallNoResult = 0x04,
  kCallArgList = 0x08,
  kCallDetached = 0x10,
  kCallPassOnMask = 0xEB,   // what a nested call keeps of its caller's flags
};

// Fields are ordered by size, so a detached copy wastes no room on padding.
struct ProcInstance {
  Value usr = kNullValue;
  Value src = kNullValue;
  ExecContext* context = nullptr;
  ProcResultCallback callback = nullptr;
  void* callbackData = nullptr;
  Value* args = nullptr;
  ProcInstance* next = nullptr;
  ValueSmallArray pool;
  uint32_t serial = 0;
  uint32_t argCount = 0;
  int32_t ticks = 0;
  uint16_t procId = 0xFFFF;
  uint8_t flags = 0;
  uint8_t superLevel = 0;
  bool withContext = false;   // made by DetachProcFrame: its context shares the instance's block
};

struct TimeStamp {
  int64_t sec = 0;
  int64_t usec = 0;
};

struct SavedIteration {
  Value* iterValues = nullptr;
  uint32_t iterCapacity = 0;
  uint32_t iterCount = 0;
  int32_t iterPos = 0;
  Value iterSubject = kNullValue;
  uint8_t iterKind = 0;
  uint16_t iterFlags = 0;
  SavedIteration* next = nullptr;
};

// What a list loop runs through (ExecContext::iterKind).
enum IterKind : uint8_t {
  kIterNone = 0, kIterMobs = 1, kIterObjs = 2, kIterTurfs = 3, kIterAreas = 4, kIterList = 5, kIterBlock = 6,
  kIterContents = 7, kIterView = 8, kIterWorld = 9, kIterInstances = 10, kIterCount = 11,
};
// The type filter bits of a list loop's as clause (ExecContext::iterFlags).
enum IterFilter : uint16_t {
  kFilterMob = 0x1, kFilterObj = 0x2, kFilterText = 0x4, kFilterNumber = 0x8, kFilterResource = 0x10,
  kFilterTurf = 0x20, kFilterNull = 0x80, kFilterArea = 0x100, kFilterAnything = 0x1000, kFilterSubject = 0x4000,
};

// Every default is zero but fileId and line (a run's context is set up by zeroing it). Fields are
// ordered by size, so a detached copy wastes no room on padding; the span from wallStart to
// chainDepth holds only fields whose default is zero, so one sweep sets it back.
struct ExecContext {
  ProcInstance* proc = nullptr;
  ExecContext* caller = nullptr;
  const uint16_t* code = nullptr;
  Value container = kNullValue;
  Value chainKey = kNullValue;
  Value* result = nullptr;
  Value* scratch = nullptr;
  Value dot = kNullValue;
  Value* locals = nullptr;
  Value* stack = nullptr;
  SavedIteration* savedIters = nullptr;
  Value* iterValues = nullptr;
  Value iterSubject = kNullValue;
  uint32_t loopBudget = 0;
  uint32_t codeLength = 0;      // words of code (the halt code has 1)
  uint16_t fileId = 0xFFFF;
  uint16_t line = 0xFFFF;
  uint16_t localCount = 0;
  uint16_t stackCapacity = 0;   // places of stack the pool gave (pushes beyond grow it)
  TimeStamp wallStart, cpuStart, cpuResume;
  TimeStamp deadline;
  uint32_t iterCapacity = 0;
  uint32_t iterCount = 0;
  int32_t iterPos = 0;
  uint16_t pc = 0;
  uint16_t stackTop = 0;
  uint16_t iterFlags = 0;
  uint8_t iterKind = 0;
  uint8_t testFlag = 0;
  uint8_t waitDepth = 0;
  uint8_t background = 0;
  uint8_t inCall = 0;
  uint8_t abortState = 0;
  bool onHeap = false;          // made by DetachProcFrame
  uint8_t chainDepth = 0;       // inside a chain step of the reference being read
  uint8_t profiling = 0;
  bool loopFrame = false;       // a frame of the dispatch loop's own stack
};

// What the open call bracket of a context (inCall) does with the callee's result when a detached
// chain resumes: an instruction's own call takes it (pushed), a built-in's inner call drops it.
enum CallBracket : uint8_t {
  kBracketNone = 0,
  kBracketResult = 1,
  kBracketBuiltin = 2,
};

// The interpreter's exception: -1 a runtime error, 1 an arithmetic fault, 2 the run leaves the C
// stack now (a call inside a variable write detached it with its waiting callee).
struct QZException : std::exception {
  explicit QZException(int p) : payload(p) {}
  const char* what() const noexcept override { return "QZException"; }
  int payload;
};

struct InterpreterState {
  ExecContext* currentContext = nullptr;
  uint16_t depthBudget = 1000;
  uint32_t foregroundLoopBudget = 0xFFFFF;
  TimeStamp backgroundSlice{0, 50000};
  int32_t recursionOverflows = 0;
  int32_t pendingUnwinds = 0;
  int32_t errorCount = 0;
  uint32_t instanceSerial = 0;
};
extern InterpreterState Interp;
// A code array of zero words: a context pointed here ends at its next instruction.
extern const uint16_t HaltCode[4];

void InitProcPool(ValueSmallArray* pool);
// The heap copy of the context's run (see the ownership rules above); none when it cannot be had.
ProcInstance* DetachProcFrame(ExecContext* context);
// Releases what the context holds; the record itself stays.
void FreeProcContext(ExecContext* context);
// Frees a heap ProcInstance whose context was released or never made.
void FreeDetachedInstance(ProcInstance* instance);
// The raw block of DetachProcFrame's copies (its instance first, withContext set; its context
// in the same block), for a store that moves runs between blocks; nothing is released or taken.
void* AllocDetachedBlock();
void FreeDetachedBlock(void* block);
inline constexpr size_t kDetachedBlockBytes = sizeof(ProcInstance) + sizeof(ExecContext);
// At world start: the counters back to 0, the background slice 50 ms, the depth budget full.
void ResetInterpreterState();
// Pushes v (its reference moves in) onto the context's stack; dropped when the stack cannot grow.
void GrowAndPushContextValue(ExecContext* context, Value v);
inline void PushContextValue(ExecContext* context, Value v) {
  if (context->stackTop < context->stackCapacity) context->stack[context->stackTop++] = v;
  else GrowAndPushContextValue(context, v);
}

// Runs the instance (a first run when its context is null, else the resumption of a detached
// chain) until it ends or leaves the C stack; the result is counted.
Value ExecuteProc(ProcInstance* instance);
// The variable reference after pc of the current context: read into its result slot, or write
// the value in its result slot (moved) into it. pc ends on the reference's last word.
void ReadProcVar();
void WriteProcVar();
// The loop check of the back jumps; true when the proc left the C stack (sleep of delay 0).
bool LoopCheck(ExecContext* context);
// Sends a handler's proc to the jump target read at the opcode word at: pc stops one short, as
// the loop advances it. A target at or before at counts against the loop budget like the back
// jumps, so no code runs unbounded; kOpLeft when that check put the proc to sleep.
int JumpTo(ExecContext* context, uint16_t at, uint16_t target);
// The binary operator instruction op on the stack's top two (the handler of op at pc, whatever
// word the code holds there).
int OpBinaryAs(ExecContext* context, uint16_t op);

// Handlers of the opcodes outside the interpreter's own loop, filled by the units that build
// them: kOpNext goes on, kOpEnds ends the proc, kOpLeft leaves the C stack (the proc was
// detached). An opcode without a handler is a bad instruction.
enum OpResult { kOpNext, kOpEnds, kOpLeft };
using OpHandler = int (*)(ExecContext* context);
extern OpHandler OpHandlers[kQZOpCount];
// a % b of two numbers as the modulo instructions take it (both sides integers, saturated); false
// when b is 0 as an integer (the instruction's division by zero).
inline bool NumberModulo(float a, float b, float* out) {
  // Saturated to +-2147483647, so INT_MIN % -1 never arises. A float strictly inside the range
  // truncates as it is; NaN and the rest take the clamp.
  auto operand = [](float f) {
    if (f > -2147483648.0f && f < 2147483648.0f) return static_cast<int32_t>(f);
    int32_t i = ClampToInt(f);
    return i == INT32_MIN ? -INT32_MAX : i;
  };
  int32_t divisor = operand(b);
  if (divisor == 0) return false;
  *out = (float)(operand(a) % divisor);
  return true;
}

// The bracket after an instruction that called world code: true when the proc ends now.
inline bool AfterCall(ExecContext* context) {
  context->inCall = 0;
  if (Interp.pendingUnwinds > 0) {
    --Interp.pendingUnwinds;
    return true;
  }
  return context->proc->src.type == kValErased;
}

// The SIGFPE callback of the server: while a proc runs (not being aborted) the whole chain ends
// by a jump to the outermost interpreter entry, which reports "illegal numerical operation" and
// resets the process state; otherwise it returns.
void FpeHandler(int signal);

// The report text of a value, appended; printed on the server log.
class StringEditor;
void ValueToMessageText(Value v, StringEditor* out);
void PrintValueForReport(Value v);
// "prefix <a> word <b>" in one shared buffer that the next call replaces.
const char* MismatchErrorText(const char* prefix, Value a, const char* word, Value b);

// The proc report of the current proc (header only: name and source position).
void ReportProcError(bool headerOnly);

// Profiler stamps of a run (no-ops while the profiler is off).
void ProfileEnter(ExecContext* context);
void ProfileResume(ExecContext* context);
void ProfileExit(ExecContext* context);

// Time helpers (microsecond resolution).
TimeStamp NowStamp();
bool StampPassed(const TimeStamp& t);

// The parameters of a proc record (by the loaded world's argument descriptor size).
struct ProcRecord;
uint32_t ProcParamCount(const ProcRecord* rec);

// The path text of a proc record ("" without one).
const char* ProcPathText(uint16_t procId);
const char* ProcNameText(uint16_t procId);
