// The execution records, the interpreter entry and exit, the dispatch loop and the variable
// references of compiled procs.
#include "libvorn/server/interp/exec.h"

#include <sys/resource.h>
#include <sys/time.h>

#include <algorithm>
#include <cassert>
#include <csetjmp>
#include <csignal>

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>

#include "libvorn/builder/codewords.h"
#include "libvorn/builder/opcodes.h"
#include "libvorn/builder/predef.h"
#include "libvorn/builder/records.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/builtins/builtinvars.h"
#include "libvorn/server/builtins/memberprocs.h"
#include "libvorn/server/interp/calls.h"
#include "libvorn/server/interp/dispatchops.h"
#include "libvorn/server/interp/interp_versions.h"
#include "libvorn/server/interp/output.h"
#include "libvorn/server/interp/sleepqueue.h"
#include "libvorn/server/interp/verifier.h"
#include "libvorn/server/world/changestamp.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/typequeries.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/builder/worldflags.h"
#include "libvorn/utils/arena.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/slabpool.h"

InterpreterState Interp;
const uint16_t HaltCode[4] = {0, 0, 0, 0};

namespace {

bool LoopChecksOn() { return !(WorldFlags & kWorldNoLoopChecks); }

// The small steps of the dispatch loop's hot paths, forced inline where the build optimizes; a
// build without optimization keeps them out of line, as inlined copies would each keep their own
// places in the loop's frame (which is on the C stack once per nested run).
#ifdef __OPTIMIZE__
#define VORN_HOT_INLINE __attribute__((always_inline)) inline
#else
#define VORN_HOT_INLINE inline
#endif

inline bool Counted(const Value& v) { return IsCountedCode(v.type); }
// The count of a datum or plain list a value names, the things world code passes about most;
// none for other codes or a dead id (the out-of-line forms report those).
inline int32_t* DatumOrListRefs(const Value& v) {
  if (v.type == kValDatum) {
    DatumRecord* d = GetDatum(v.data);
    return d ? &d->refs : nullptr;
  }
  if (v.type == kValList) {
    ListRecord* l = GetList(v.data);
    return l ? &l->refs : nullptr;
  }
  return nullptr;
}
// A counted value's reference taken or dropped; a text's goes to the string table at once, and a
// datum's or list's count is stepped here unless the drop may delete it. Out of line: the loop's
// many takes and releases test the code inline and call only for counted values (by value, so
// the callers' values stay in registers).
VORN_HOT_INLINE void DropCounted(Value v) {
  if (v.type == kValText) return DecStringRef(v.data);
  if (int32_t* refs = DatumOrListRefs(v); refs && *refs > 1) {
    --*refs;
    return;
  }
  DecCountedRef(v);
}
VORN_HOT_INLINE void TakeCounted(Value v) {
  if (v.type == kValText) return IncStringRef(v.data);
  if (int32_t* refs = DatumOrListRefs(v)) {
    ++*refs;
    return;
  }
  IncCountedRef(v);
}
VORN_HOT_INLINE void DropRef(Value v) {
  if (Counted(v)) DropCounted(v);
}
VORN_HOT_INLINE void TakeRef(Value v) {
  if (Counted(v)) TakeCounted(v);
}
// The null value written as one word (a Value's padding is zero, so null is all zero bits).
inline void StoreNull(Value* v) {
  static_assert(sizeof(Value) == sizeof(uint64_t));
  const uint64_t zero = 0;
  memcpy((void*)v, &zero, sizeof zero);
}
// The value of a place taken out of it (its reference moves out); the place is left null.
inline Value TakePlace(Value* place) {
  Value v = *place;
  StoreNull(place);
  return v;
}
inline void ClearCounted(Value* v) {
  if (Counted(*v)) ClearValue(v);
  else StoreNull(v);
}
// The list a list value names and the item slot that a number index in its range names (a
// fraction truncated, as the list's own read and store take it); null for any other list, index
// or position, which the instruction's handler then takes with its errors.
inline ListRecord* ListSlotOf(const Value& list, const Value& index, uint32_t* slot) {
  if (list.type != kValList || index.type != kValNumber) return nullptr;
  float at = ValueNumber(index);
  ListRecord* l = at >= 1.0f && at < 4294967296.0f ? GetList(list.data) : nullptr;
  *slot = l ? (uint32_t)at - 1u : 0;
  return l && *slot < l->count ? l : nullptr;
}
// Whether v is true, as ValueIsTrue answers, with the values conditions test most (numbers, datums
// and lists) answered inline.
VORN_HOT_INLINE bool Truth(const Value& v) {
  if (v.type == kValNumber) return ValueNumber(v) != 0.0f;   // true for a NaN
  if (v.type == kValDatum || v.type == kValList) return true;
  return ValueIsTrue(v);
}
// Whether dropping a reference to v runs nothing: v is not counted, or a datum or list keeps
// other references.
inline bool QuietDrop(const Value& v) {
  if (!Counted(v)) return true;
  int32_t* refs = DatumOrListRefs(v);
  return refs && *refs > 1;
}
// Releases the n Values of a pool buffer (the counted ones, last first), then gives the buffer back.
inline void FreeSlots(ValueSmallArray& pool, Value* buffer, uint32_t n) {
  if (!buffer) return;
  for (uint32_t i = n; i-- > 0;) ClearCounted(&buffer[i]);
  if (!pool.IsInline(buffer)) pool.FreeBuffer(buffer, 0);
}
// n places of the pool, inline while they fit.
inline Value* PoolPlaces(ValueSmallArray& pool, uint32_t n) {
  if (pool.inlineUsed + n <= ValueSmallArray::kInlinePlaces) {
    Value* at = pool.inlinePlaces + pool.inlineUsed;
    pool.inlineUsed = (uint16_t)(pool.inlineUsed + n);
    pool.heapCapacity = 0;
    return at;
  }
  return pool.Alloc(n);
}

// The C stack below the outermost interpreter entry that recursion may use: the soft stack
// limit less a margin for the built-ins and the handlers that run at the deepest frame.
uintptr_t StackBase = 0;
uintptr_t StackAllowance = 0;

void MarkStackBase(const void* here) {
  if (StackBase) return;
  StackBase = (uintptr_t)here;
  if (!StackAllowance) {
    struct rlimit rl;
    uintptr_t limit = 8u << 20;
    if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) limit = (uintptr_t)rl.rlim_cur;
    uintptr_t margin = 512u << 10;
    StackAllowance = limit > 2 * margin ? limit - margin : limit / 2;
  }
}

bool StackNearlyOut(const void* here) {
  uintptr_t at = (uintptr_t)here;
  return StackBase > at && StackBase - at > StackAllowance;
}

uint32_t ChainCallers(const ExecContext* c) {
  uint32_t n = 0;
  for (const ExecContext* p = c ? c->caller : nullptr; p; p = p->caller) ++n;
  return n;
}

}  // namespace

TimeStamp NowStamp() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return TimeStamp{tv.tv_sec, tv.tv_usec};
}

bool StampPassed(const TimeStamp& t) {
  TimeStamp now = NowStamp();
  return now.sec > t.sec || (now.sec == t.sec && now.usec >= t.usec);
}

static TimeStamp AddStamp(TimeStamp a, TimeStamp b) {
  a.sec += b.sec;
  a.usec += b.usec;
  if (a.usec >= 1000000) {
    a.sec += a.usec / 1000000;
    a.usec %= 1000000;
  }
  return a;
}

static const char* StringOrEmpty(uint32_t id) {
  if (id == 0xFFFF || !IsLiveString(id)) return "";
  const char* s = GetStringText(id);
  return s ? s : "";
}

const char* ProcPathText(uint16_t procId) {
  ProcRecord* rec = procId == 0xFFFF ? nullptr : GetProc(procId);
  return rec ? StringOrEmpty(rec->path) : "";
}

const char* ProcNameText(uint16_t procId) {
  ProcRecord* rec = procId == 0xFFFF ? nullptr : GetProc(procId);
  return rec ? StringOrEmpty(rec->name) : "";
}

// ---- execution state ----

void InitProcPool(ValueSmallArray* pool) {
  pool->inlineUsed = 0;
  pool->heapCapacity = 0;
}

void ResetInterpreterState() {
  Interp.errorCount = 0;
  Interp.recursionOverflows = 0;
  Interp.pendingUnwinds = 0;
  Interp.backgroundSlice = TimeStamp{0, 50000};
  Interp.depthBudget = 1000;
  ApplyWorldLoopChecks();
  ResetCodeVerifier();
}

void ApplyWorldLoopChecks() { Interp.foregroundLoopBudget = LoopChecksOn() ? 0xFFFFF : 0xFFFFFFFF; }

void GrowAndPushContextValue(ExecContext* c, Value v) {
  // The stack is the pool's last buffer: it grows in place while inline places are left, then
  // moves to a heap block whose whole size it uses.
  ValueSmallArray& pool = c->proc->pool;
  Value* stack = c->stackTop < 0xFFFF ? pool.Grow(c->stack, c->stackTop + 1u) : nullptr;
  if (!stack) {
    DropRef(v);
    return;
  }
  uint32_t capacity = pool.IsInline(stack) ? c->stackTop + 1u : pool.heapCapacity;
  c->stack = stack;
  c->stackCapacity = (uint16_t)(capacity > 0xFFFF ? 0xFFFF : capacity);
  stack[c->stackTop++] = v;
}

static Value* CopyIterValues(const Value* values, uint32_t capacity, uint32_t count) {
  if (!capacity) return nullptr;
  Value* copy = (Value*)calloc(capacity, sizeof(Value));
  if (!copy) {
    ReportOutOfMemory();
    return nullptr;
  }
  if (count) {
    memcpy(copy, values, (size_t)count * sizeof(Value));
    IncRefValues(copy, count);
  }
  return copy;
}

namespace {

// A detached run in one allocation: the instance and its context. Sleeping and spawned runs can
// number a million at once, so the blocks come from a pool of their own.
struct DetachedFrame {
  ProcInstance instance;
  ExecContext context;
};
static_assert(std::is_trivially_destructible_v<DetachedFrame>);

constinit SlabPool DetachedFramePool(sizeof(DetachedFrame));
inline SlabPool& DetachedFrames() { return DetachedFramePool; }

bool SharesBlock(const ProcInstance* inst, const ExecContext* c) {
  return inst->withContext && c == &reinterpret_cast<const DetachedFrame*>(inst)->context;
}

void DeleteContext(ProcInstance* inst, ExecContext* c) {
  if (!SharesBlock(inst, c)) delete c;
}

void DeleteInstance(ProcInstance* inst) {
  if (inst->withContext) DetachedFrames().Free(inst);
  else delete inst;
}

}  // namespace

void* AllocDetachedBlock() { return DetachedFrames().Alloc(); }
void FreeDetachedBlock(void* block) { DetachedFrames().Free(block); }
static_assert(sizeof(DetachedFrame) == kDetachedBlockBytes && offsetof(DetachedFrame, context) == sizeof(ProcInstance));

namespace {

// Counted copies of n Values in places of the pool (its inline ones while they fit, as AllocCopy).
inline Value* CopyIntoPool(ValueSmallArray& pool, const Value* from, uint32_t n) {
  if (pool.inlineUsed + n > ValueSmallArray::kInlinePlaces) return pool.AllocCopy(from, n);
  Value* to = PoolPlaces(pool, n);
  for (uint32_t i = 0; i < n; ++i) {
    to[i] = from[i];
    TakeRef(to[i]);
  }
  return to;
}

}  // namespace

ProcInstance* DetachProcFrame(ExecContext* context) {
  ProcInstance* from = context->proc;
  void* block = DetachedFrames().Alloc();
  if (!block) {
    ReportOutOfMemory();
    return nullptr;
  }
  // The instance starts from its defaults; the context is the run's copied whole (an aggregate,
  // so its bytes are it) and then mended below.
  static_assert(offsetof(DetachedFrame, instance) == 0);
  ProcInstance* inst = new (block) ProcInstance;
  void* place = static_cast<char*>(block) + offsetof(DetachedFrame, context);
  memcpy(place, context, sizeof(ExecContext));
  ExecContext* c = std::launder(static_cast<ExecContext*>(place));
  inst->withContext = true;
  inst->procId = from->procId;
  inst->flags = from->flags;
  inst->superLevel = from->superLevel;
  inst->usr = from->usr;
  inst->src = from->src;
  TakeRef(inst->usr);
  TakeRef(inst->src);
  inst->serial = from->serial;
  InitProcPool(&inst->pool);
  inst->argCount = from->argCount;
  inst->args = CopyIntoPool(inst->pool, from->args, from->argCount);
  if (!inst->args) inst->argCount = 0;

  c->result = nullptr;
  c->scratch = nullptr;
  c->proc = inst;
  c->onHeap = true;
  c->loopFrame = false;
  c->locals = CopyIntoPool(inst->pool, context->locals, context->localCount);
  if (!c->locals) c->localCount = 0;
  c->iterValues = CopyIterValues(context->iterValues, context->iterCapacity, context->iterCount);
  if (!c->iterValues) c->iterCapacity = c->iterCount = 0;
  TakeRef(c->container);
  TakeRef(c->iterSubject);
  TakeRef(c->chainKey);
  TakeRef(c->dot);
  // The copy's stack has the room the run had, so the pushes after its resumption do not grow it.
  uint32_t places = context->stackCapacity > context->stackTop ? context->stackCapacity : context->stackTop;
  c->stack = PoolPlaces(inst->pool, places);
  if (c->stack) {
    for (uint32_t i = 0; i < context->stackTop; ++i) {
      c->stack[i] = context->stack[i];
      TakeRef(c->stack[i]);
    }
    c->stackCapacity = (uint16_t)places;
  } else {
    c->stackTop = 0;
    c->stackCapacity = 0;
  }
  SavedIteration** tail = &c->savedIters;
  *tail = nullptr;
  for (SavedIteration* n = context->savedIters; n; n = n->next) {
    auto* copy = new (std::nothrow) SavedIteration(*n);
    if (!copy) {
      ReportOutOfMemory();
      break;
    }
    copy->iterValues = CopyIterValues(n->iterValues, n->iterCapacity, n->iterCount);
    if (!copy->iterValues) copy->iterCapacity = copy->iterCount = 0;
    TakeRef(copy->iterSubject);
    copy->next = nullptr;
    *tail = copy;
    tail = &copy->next;
  }
  inst->context = c;
  c->caller = nullptr;
  c->loopBudget = Interp.foregroundLoopBudget;
  c->profiling = 0;
  inst->ticks = 0;
  inst->callback = nullptr;
  inst->callbackData = nullptr;
  return inst;
}

namespace {

void FreeIterations(ExecContext* c) {
  while (SavedIteration* n = c->savedIters) {
    c->savedIters = n->next;
    ReleaseValues(n->iterValues, n->iterCount);
    free(n->iterValues);
    ClearValue(&n->iterSubject);
    delete n;
  }
  if (c->iterValues) {
    ReleaseValues(c->iterValues, c->iterCount);
    free(c->iterValues);
    c->iterValues = nullptr;
  }
  c->iterCount = 0;
  c->iterCapacity = 0;
}

__attribute__((always_inline)) inline void ReleaseContext(ExecContext* c) {
  if (c->savedIters || c->iterValues) FreeIterations(c);
  ValueSmallArray& pool = c->proc->pool;
  FreeSlots(pool, c->locals, c->localCount);
  c->locals = nullptr;
  c->localCount = 0;
  FreeSlots(pool, c->stack, c->stackTop);
  c->stack = nullptr;
  c->stackTop = 0;
  c->stackCapacity = 0;
  ClearCounted(&c->container);
  ClearCounted(&c->chainKey);
  ClearCounted(&c->iterSubject);
  ClearCounted(&c->dot);
}

}  // namespace

void FreeProcContext(ExecContext* c) { ReleaseContext(c); }

void FreeDetachedInstance(ProcInstance* inst) {
  if (!inst) return;
  if (ExecContext* c = inst->context) {
    // A waiting chain: the contexts it waits on go with it.
    ProcInstance* callee = c->caller ? c->caller->proc : nullptr;
    FreeProcContext(c);
    DeleteContext(inst, c);
    inst->context = nullptr;
    FreeDetachedInstance(callee);
  }
  ClearCounted(&inst->usr);
  ClearCounted(&inst->src);
  inst->pool.FreeBuffer(inst->args, inst->argCount);
  inst->args = nullptr;
  inst->argCount = 0;
  DeleteInstance(inst);
}

// ---- variable references ----

namespace {

inline uint16_t NextWord(ExecContext* c) {
  if ((uint32_t)c->pc + 1 >= c->codeLength) {
    RuntimeErrorF("QORVA Error: bad instruction: %hu", (unsigned short)c->code[c->pc]);
    return 0xFFE6;   // null; the proc is aborted
  }
  return c->code[++c->pc];
}

inline void SetResult(ExecContext* c, Value v) {   // v's reference moves in
  Value old = *c->result;
  *c->result = v;
  DropRef(old);
}

// What the result slot held goes, as a read into it would replace it.
VORN_HOT_INLINE void DropResult(ExecContext* c) {
  Value left = *c->result;
  *c->result = kNullValue;
  DropRef(left);
}

// The container takes v, whose reference moves in; the one it held goes.
VORN_HOT_INLINE void SetContainer(ExecContext* c, Value v) {
  Value old = c->container;
  c->container = v;
  DropRef(old);
}

inline void CopyResult(ExecContext* c, Value v) {
  TakeRef(v);
  SetResult(c, v);
}

// The owner of a variable named on a vars list, or the container itself.
Value VarOwnerOf(Value container) {
  switch (container.type) {
    case kValMobVars: return Value{kValMob, {0, 0, 0}, container.data};
    case kValObjVars: return Value{kValObj, {0, 0, 0}, container.data};
    case kValTurfVars: return Value{kValTurf, {0, 0, 0}, container.data};
    case kValAreaVars: return Value{kValArea, {0, 0, 0}, container.data};
    case kValClientVars: return Value{kValClient, {0, 0, 0}, container.data};
    case kValDatumVars: return Value{kValDatum, {0, 0, 0}, container.data};
    case kValImageVars: return Value{kValImage, {0, 0, 0}, container.data};
    case kValSavefileVars: return Value{kValSavefile, {0, 0, 0}, container.data};
    case kValTextVars: {
      unsigned long code = 0, id = 0;
      const char* key = StringOrEmpty(container.data);
      if (sscanf(key, "%2lx:%lx", &code, &id) == 2 && code < 256) return Value{(uint8_t)code, {0, 0, 0}, (uint32_t)id};
      return kNullValue;
    }
    default: return container;
  }
}

// A place in range is never null: the callers' tests for none fold into the range test.
inline Value* NonNull(Value* v) {
  if (!v) __builtin_unreachable();
  return v;
}
Value* ArgSlot(ExecContext* c, uint16_t n) { return n < c->proc->argCount ? NonNull(&c->proc->args[n]) : nullptr; }
Value* LocalSlot(ExecContext* c, uint16_t n) { return n < c->localCount ? NonNull(&c->locals[n]) : nullptr; }
Value* GlobalSlot(uint16_t n) { return n < WorldGlobals.size() ? &WorldGlobals[n] : nullptr; }

// The slot a chain's first element names when it is a plain one (usr, src, ".", or an argument,
// local or global in range), the element's words starting at at; *words is how many it takes.
// None for any other element, or one that runs past the code.
inline Value* ChainSlot(ExecContext* c, uint32_t at, uint32_t* words) {
  if (at >= c->codeLength) return nullptr;
  uint16_t ref = c->code[at];
  *words = 1;
  switch (ref) {
    case qzref::kUsr: return &c->proc->usr;
    case qzref::kSrc: return &c->proc->src;
    case qzref::kDot: return &c->dot;
    default: break;
  }
  if (at + 1 >= c->codeLength) return nullptr;
  *words = 2;
  uint16_t n = c->code[at + 1];
  return ref == qzref::kArgument ? ArgSlot(c, n) : ref == qzref::kLocal ? LocalSlot(c, n)
       : ref == qzref::kGlobal ? GlobalSlot(n) : nullptr;
}

// The proc a call element of kind ref (a proc by name or by proc id, with word) reaches on the
// datum v, as the call by name finds it (the type's method table, the first of its name); 0xFFFF
// when it finds none (the built-ins and the errors are the call by name's).
uint16_t DatumProcNamed(Value v, uint16_t ref, uint16_t word) {
  DatumRecord* d = GetDatum(v.data);
  if (!d) return 0xFFFF;
  uint32_t name = word;
  if (ref == qzref::kCallProcId) {
    ProcRecord* rec = GetProc(word);
    if (!rec) return 0xFFFF;
    name = rec->name;
  }
  const auto& tables = World().typeProcs;
  if (d->type >= tables.size()) return 0xFFFF;
  const std::vector<TypeProcEntry>& entries = tables[d->type].entries;
  // The entry found last for the type and name, by its place in the type's table: a table holds
  // each name once, so the place still holding the name is still its entry.
  struct Seen {
    uint32_t type, name, at;
  };
  static Seen seen[256];
  Seen& s = seen[(d->type * 31u + name) & 255u];
  if (s.type == d->type && s.name == name && s.at < entries.size() && entries[s.at].name == name)
    return entries[s.at].procs.empty() ? (uint16_t)0xFFFF : entries[s.at].procs[0];
  auto at = std::lower_bound(entries.begin(), entries.end(), name,
                             [](const TypeProcEntry& e, uint32_t n) { return e.name < n; });
  if (at == entries.end() || at->name != name)   // the lookup's other rules
    return FindTypeProc(entries.data(), (uint32_t)entries.size(), name, 0, false);
  s = Seen{d->type, name, (uint32_t)(at - entries.begin())};
  return at->procs.empty() ? (uint16_t)0xFFFF : at->procs[0];
}

// A member of a datum named by a chain's element at at (a user var, read as the element's own
// read would read it, which then runs nothing); false for any other element or container.
inline bool ChainMember(ExecContext* c, uint32_t at, const Value& container, Value* out) {
  if (at >= c->codeLength) return false;
  uint16_t w = c->code[at];
  if ((w >= kQZRefBase && w <= 0xFFEC) || container.type != kValDatum) return false;
  // A var the datum was given is found here; a built-in name, a declared value and a dead datum
  // take the read's own rules.
  if (w >= kPredefinedNameCount && !BuiltinVarReader)
    if (DatumRecord* d = GetDatum(container.data); d && FindAssignedVar(d->vars, w, out)) return true;
  return PeekDatumVar(container, w, out);
}

// Past the chain steps from at on that are user vars of datums, *container taking each member
// (not counted); answers where the first other element starts.
VORN_HOT_INLINE uint32_t PlainChainSteps(ExecContext* c, uint32_t at, Value* container) {
  while (at < c->codeLength && c->code[at] == qzref::kChain && ChainMember(c, at + 1, *container, container)) at += 2;
  return at;
}

// The end of a chain's steps taken in place: the context's container becomes v and what the
// result slot held goes, as the reference's own steps would leave them; false, with nothing
// changed, when a release could run world code.
VORN_HOT_INLINE bool TakeChainContainer(ExecContext* c, Value v) {
  if (Counted(*c->result)) return false;   // rarely: a read's leftover
  if (v.type == c->container.type && v.data == c->container.data) {
    StoreNull(c->result);
    return true;
  }
  int32_t* old = nullptr;
  if (Counted(c->container) && (!(old = DatumOrListRefs(c->container)) || *old <= 1)) return false;
  TakeRef(v);
  if (old) --*old;
  c->container = v;
  StoreNull(c->result);
  return true;
}

// The place of a user var a datum was given, named by a chain's last element at at, which a
// write of a value that releases nothing may change in place (as the write would store it); none
// for any other element, container or var (the datum's own built-in vars, declared values not yet
// assigned, a dead datum, a reader or writer in place of the built-in ones), which take the
// write's own rules.
inline Value* AssignedMemberPlace(ExecContext* c, uint32_t at, const Value& container) {
  if (at >= c->codeLength || container.type != kValDatum || BuiltinVarReader || BuiltinVarWriter) return nullptr;
  uint16_t w = c->code[at];
  if (w >= kQZRefBase && w <= 0xFFEC) return nullptr;
  switch (w) {   // a datum's own built-in vars; any other name is a var of its record
    case kPredefType: case kPredefPublic: case kPredefTag: case kPredefVars: case kPredefParentType: return nullptr;
    default: break;
  }
  DatumRecord* d = GetDatum(container.data);
  VarNode* n = d ? AssignedVarNode(d->vars, w) : nullptr;
  return n ? &n->value : nullptr;
}

// Whether a reference's first word w may name a member: a chain, or a var name (read and written
// on the container).
inline bool MemberRefWord(uint16_t w) { return w == qzref::kChain || w < kQZRefBase || w > 0xFFEC; }

// The member place a whole reference from the word at at names, when it is a var name the
// container was given, or a chain from a plain slot through user vars of datums to a var the last
// datum was given; a chain's container taken as the reference's steps would leave it, and *last
// the reference's last word. None, with nothing changed, for any other reference or when taking
// the container could run world code.
__attribute__((noinline)) Value* MemberPlace(ExecContext* c, uint32_t at, uint32_t* last) {
  if (at >= c->codeLength) return nullptr;
  if (c->code[at] != qzref::kChain) {
    if (Counted(*c->result)) return nullptr;   // rarely: a read's leftover
    Value* place = AssignedMemberPlace(c, at, c->container);
    if (place) StoreNull(c->result);
    *last = at;
    return place;
  }
  uint32_t words;
  const Value* from = ChainSlot(c, at + 1, &words);
  if (!from) return nullptr;
  Value owner = *from;
  uint32_t end = PlainChainSteps(c, at + 1 + words, &owner);
  Value* place = AssignedMemberPlace(c, end, owner);
  if (!place || !TakeChainContainer(c, owner)) return nullptr;
  *last = end;
  return place;
}

void BadIndex(uint16_t word) { RuntimeErrorF("QORVA Error: bad instruction: %hu", (unsigned short)word); }

// A call element of a chain: the name and count words, the arguments from the stack.
void CallElement(ExecContext* c, uint16_t k, uint16_t word) {
  uint16_t name = NextWord(c);
  uint16_t count = NextWord(c);
  uint8_t flags = (k == 16 || k == 18) ? kCallAsProc : kCallAsVerb;
  uint32_t n = count;
  if (count == kQZArgList) {
    n = 1;
    flags |= kCallArgList;
  }
  if (n > c->stackTop) {
    BadIndex(word);
    return;
  }
  uint32_t nameId = name;
  if (k == 18 || k == 19) {
    ProcRecord* rec = GetProc(name);
    if (!rec) {
      BadIndex(word);
      return;
    }
    nameId = rec->name;
  }
  // The call takes the arguments' references off the stack (into a block of its own, as the
  // stack may move while the callee runs) and hands them to the callee.
  constexpr uint32_t kInlineArgs = 8;
  Value inlineArgs[kInlineArgs];
  std::vector<Value> moreArgs;
  Value* args = inlineArgs;
  if (n > kInlineArgs) {
    moreArgs.resize(n);
    args = moreArgs.data();
  }
  c->stackTop = (uint16_t)(c->stackTop - n);
  for (uint32_t i = 0; i < n; i++) args[i] = TakePlace(&c->stack[c->stackTop + i]);
  // The container is src of the call; it stays held (a reference the erasure counts) while
  // the callee runs, as the callee may replace it.
  CountedProcState hold;
  hold.held[0] = c->container;
  TakeRef(hold.held[0]);
  // A run resumes past the instruction it was detached on, so only a call that ends the
  // reference of a call instruction can be waited for; elsewhere the callee runs on by itself.
  uint8_t bracket = c->inCall;
  bool waitable = bracket == kBracketResult && c->chainDepth == 0;
  if (!waitable) c->inCall = 0;
  Value r = CallByNameWithCallback(c->proc->usr, flags, nameId, c->container, args, n, nullptr, nullptr);
  if (!waitable) c->inCall = bracket;
  // The caller's context may have been replaced while the call ran.
  ExecContext* now = Interp.currentContext ? Interp.currentContext : c;
  Value old = *now->result;
  *now->result = r;
  DropRef(old);
}

// Reads the reference that starts after pc into the result slot.
void ReadRef(ExecContext* c) {
  for (;;) {
    uint16_t w = NextWord(c);
    if (w < kQZRefBase || w > 0xFFEC) {
      // A var a datum was given is read from its node; anything else by the built-in reader.
      const Value* place = AssignedMemberPlace(c, c->pc, c->container);
      CopyResult(c, place ? *place : ReadBuiltinVar(c->container, w));
      return;
    }
    uint16_t k = (uint16_t)(w - kQZRefBase);
    switch (k) {
      case 0: CopyResult(c, c->proc->usr); return;
      case 1: CopyResult(c, c->proc->src); return;
      case 2: SetResult(c, Value{kValArgs, {0, 0, 0}, c->proc->serial}); return;
      case 3: CopyResult(c, c->dot); return;
      case 9: case 10: case 29: case 30:
        CopyResult(c, ReadBuiltinVar(c->container, w));
        return;
      case 11: CopyResult(c, c->container); return;
      case 12: case 13: case 14: {
        uint16_t n = NextWord(c);
        Value* slot = k == 12 ? ArgSlot(c, n) : k == 13 ? LocalSlot(c, n) : GlobalSlot(n);
        if (!slot) return BadIndex(w);
        CopyResult(c, *slot);
        return;
      }
      case 15: {
        // A chain from a plain slot: the container takes the slot's value at once, and one that
        // equals it is already held.
        uint32_t words;
        if (Value* slot = ChainSlot(c, (uint32_t)c->pc + 1, &words)) {
          c->pc = (uint16_t)(c->pc + words);
          Value v = *slot;
          bool same = v.type == c->container.type && v.data == c->container.data;
          if (!same) TakeRef(v);
          DropResult(c);
          if (!same) SetContainer(c, v);
          continue;
        }
        // A user var of a datum: the container takes it as the element's read would give it.
        Value v;
        if (ChainMember(c, (uint32_t)c->pc + 1, c->container, &v)) {
          ++c->pc;
          TakeRef(v);
          DropResult(c);
        } else {
          ++c->chainDepth;
          ReadRef(c);
          --c->chainDepth;
          v = *c->result;
          *c->result = kNullValue;
        }
        SetContainer(c, v);
        continue;
      }
      case 16: case 17: case 18: case 19: CallElement(c, k, w); return;
      case 20: SetResult(c, MakeFloatValue(c->testFlag ? 1.0f : 0.0f)); return;
      case 21: {
        uint16_t w0 = NextWord(c);
        uint16_t w1 = NextWord(c);
        uint16_t w2 = (w0 & 0xFF) == kValNumber ? NextWord(c) : 0;
        CopyResult(c, ValueFromWords(w0, w1, w2));
        return;
      }
      case 22: CopyResult(c, c->chainKey); return;
      case 23: CopyResult(c, ReadListElement(c->container, c->chainKey)); return;
      case 24: SetResult(c, Value{kValWorld, {0, 0, 0}, 0}); return;
      case 25: SetResult(c, kNullValue); return;
      case 26: case 27: {
        uint16_t next = NextWord(c);
        Value owner;
        uint32_t name;
        if (next == qzref::kListElement && c->chainKey.type == kValText) {
          owner = VarOwnerOf(c->container);
          name = c->chainKey.data;
        } else if (next < kQZRefBase || next > 0xFFEC) {
          owner = VarOwnerOf(c->container);
          name = next;
        } else {
          --c->pc;
          ReadRef(c);
          SetResult(c, kNullValue);
          return;
        }
        if (k == 26) CopyResult(c, GetTypeVarInitial(owner, name));
        else SetResult(c, MakeFloatValue(IsSavedVar(owner, name) ? 1.0f : 0.0f));
        return;
      }
      case 28: SetResult(c, MakeFloatValue(verbArgCompletionMode)); return;   // 1 while completions are listed
      default: RuntimeError("reading from non-readable variable"); return;
    }
  }
}

// The last step of a write, which may run world code (client.mob runs Login and Logout): with no
// bracket of the instruction's own open, a built-in's bracket (the callee's result is not the
// instruction's) lets this run wait for a callee that sleeps; then it leaves the C stack at once.
// The value written: its reference goes when the write ends, also when the run leaves.
struct ReleasedAtEnd {
  Value v;
  ~ReleasedAtEnd() { DropRef(v); }
};

template <typename Write>
void FinalWrite(ExecContext* c, Write write) {
  if (c->inCall || c->chainDepth) {
    write();
    return;
  }
  c->inCall = kBracketBuiltin;
  write();
  c->inCall = 0;
  if (Interp.pendingUnwinds > 0) throw QZException(2);
}

void StoreSlot(Value* slot, Value v) {   // v's reference moves in
  Value old = *slot;
  *slot = v;
  DropRef(old);
}

// Writes the value in the result slot (moved out) into the reference that starts after pc.
void WriteRef(ExecContext* c) {
  for (;;) {
    uint16_t w = NextWord(c);
    Value v = *c->result;
    if (w < kQZRefBase || w > 0xFFEC) {
      *c->result = kNullValue;
      ReleasedAtEnd held{v};
      FinalWrite(c, [&] { WriteBuiltinVar(c->container, w, v); });
      return;
    }
    uint16_t k = (uint16_t)(w - kQZRefBase);
    switch (k) {
      case 0: case 1: case 3: case 11: case 22: {
        *c->result = kNullValue;
        Value* slot = k == 0 ? &c->proc->usr : k == 1 ? &c->proc->src : k == 3 ? &c->dot
                    : k == 11 ? &c->container : &c->chainKey;
        StoreSlot(slot, v);
        return;
      }
      case 9: case 10: case 29: case 30: {
        *c->result = kNullValue;
        ReleasedAtEnd held{v};
        FinalWrite(c, [&] { WriteBuiltinVar(c->container, w, v); });
        return;
      }
      case 12: case 13: case 14: {
        uint16_t n = NextWord(c);
        Value* slot = k == 12 ? ArgSlot(c, n) : k == 13 ? LocalSlot(c, n) : GlobalSlot(n);
        if (!slot) return BadIndex(w);
        *c->result = kNullValue;
        StoreSlot(slot, v);
        return;
      }
      case 15: {
        // A chain from a plain slot: the container takes the slot's value at once (reading it runs
        // nothing, so the value to store stays in the result slot, where an erasure sees it).
        uint32_t words;
        if (Value* slot = ChainSlot(c, (uint32_t)c->pc + 1, &words)) {
          c->pc = (uint16_t)(c->pc + words);
          Value next = *slot;
          if (next.type != c->container.type || next.data != c->container.data) {
            TakeRef(next);
            SetContainer(c, next);
          }
          continue;
        }
        // So does a user var of a datum.
        Value member;
        if (ChainMember(c, (uint32_t)c->pc + 1, c->container, &member)) {
          ++c->pc;
          TakeRef(member);
          SetContainer(c, member);
          continue;
        }
        // Otherwise the value to store waits aside while the chain's next step is read.
        *c->result = kNullValue;
        CountedProcState keep;
        keep.held[0] = v;
        ++c->chainDepth;
        ReadRef(c);
        --c->chainDepth;
        Value next = *c->result;
        *c->result = kNullValue;
        SetContainer(c, next);
        *c->result = keep.held[0];
        keep.held[0] = kNullValue;
        continue;
      }
      case 16: case 17: case 18: case 19: case 26: case 27:
        NextWord(c);
        if (k < 26) NextWord(c);
        *c->result = kNullValue;
        WriteBuiltinVar(c->container, w, v);
        DropRef(v);
        return;
      case 20:
        c->testFlag = ValueIsTrue(v) ? 1 : 0;
        *c->result = kNullValue;
        DropRef(v);
        return;
      case 23: {
        *c->result = kNullValue;
        ReleasedAtEnd held{v};
        FinalWrite(c, [&] { WriteListElement(c->container, c->chainKey, v); });
        return;
      }
      default:
        if (k == 21) {   // the constant's words belong to the reference
          uint16_t w0 = NextWord(c);
          NextWord(c);
          if ((w0 & 0xFF) == kValNumber) NextWord(c);
        }
        RuntimeError("writing to read-only variable");
        return;
    }
  }
}

}  // namespace

void ReadProcVar() { ReadRef(Interp.currentContext); }
void WriteProcVar() { WriteRef(Interp.currentContext); }

// ---- loop check ----

bool LoopCheck(ExecContext* c) {
  if (--c->loopBudget != 0) return false;
  if (!c->background) {
    ServerPrintf("Infinite loop suspected--switching proc to background.\nIf it is not an infinite loop, either do "
                 "'set background=1' or set world.loop_checks=0.\n");
    ReportProcError(false);
    c->background = 1;
  } else if (!StampPassed(c->deadline)) {
    c->loopBudget = 10;
    return false;
  }
  ++c->pc;
  if (!SleepProc(c, 0)) {
    --c->pc;
    c->loopBudget = 10;
    return false;
  }
  return true;
}

int JumpTo(ExecContext* c, uint16_t at, uint16_t target) {
  c->pc = (uint16_t)(target - 1);
  if (target > at) return kOpNext;
  return LoopCheck(c) ? kOpLeft : kOpNext;
}

uint32_t ProcParamCount(const ProcRecord* rec) {
  IdArrayRecord* argIds = !rec || rec->arguments == 0xFFFF ? nullptr : GetIdArrayIds(rec->arguments);
  return argIds ? argIds->count / ProcArgWordsForWorld() : 0;
}

// ---- quickened code ----

namespace {

// The short forms written here, and the sequences they stand for, are listed in quickops.def.

// The quickened copies, kept while any run may still be in them (until the entries are reset).
std::vector<std::unique_ptr<uint16_t[]>> QuickCopies;

}  // namespace

const uint16_t* QuickenProcCode(const uint16_t* code, uint32_t length) {
  struct Step {
    uint32_t at;
    uint16_t op;
  };
  std::vector<Step> steps;
  QZInstr in;
  std::string error;
  for (uint32_t at = 0; at < length;) {
    if (!QZDecodeInstr(code, length, at, &in, &error) || !in.size) return code;
    steps.push_back(Step{at, in.op});
    at += in.size;
  }
  auto isOrder = [](uint16_t op) {
    return op == qzop::kLess || op == qzop::kGreater || op == qzop::kLessEqual || op == qzop::kGreaterEqual;
  };
  uint16_t* copy = nullptr;
  auto mark = [&](uint32_t at, uint16_t quick) {
    if (!copy) {
      copy = new uint16_t[length];
      memcpy(copy, code, (size_t)length * sizeof(uint16_t));
      QuickCopies.emplace_back(copy);
    }
    copy[at] = quick;
  };
  // An indexed argument, local or global reference of two words at a word.
  auto indexedRef = [&](uint32_t at) {
    return code[at] == qzref::kArgument || code[at] == qzref::kLocal || code[at] == qzref::kGlobal;
  };
  auto isAddTo = [](uint16_t op) { return op == qzop::kAddTo || op == qzop::kSubtractFrom; };
  // The words a short form reads as its operands keep their instructions: the end of the last
  // such sequence.
  uint32_t readTo = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    uint32_t at = steps[i].at;
    if (steps[i].op == qzop::kNextRangeNumber && at >= readTo && i + 1 < steps.size() && steps[i + 1].at == at + 4 &&
        code[at + 2] == qzref::kLocal && code[at + 1] > at) {
      mark(at, qzquick::kRangeLocal);
      continue;
    }
    if (steps[i].op == qzop::kNextItem && at >= readTo && i + 2 < steps.size() && steps[i + 1].op == qzop::kAssign &&
        steps[i + 1].at == at + 1 && steps[i + 2].at == at + 4 && code[at + 2] == qzref::kLocal &&
        steps[i + 2].op == qzop::kJumpIfFalse && code[at + 5] > at + 4) {
      mark(at, qzquick::kNextItemLocal);
      readTo = at + 6;
      continue;
    }
    if (steps[i].op == qzop::kAdd && at >= readTo && i + 1 < steps.size() && steps[i + 1].op == qzop::kReturn &&
        steps[i + 1].at == at + 1) {
      mark(at, qzquick::kAddReturn);
      continue;
    }
    if (steps[i].op == qzop::kPushVar && at >= readTo && at + 2 < length && (code[at + 1] < kQZRefBase || code[at + 1] > 0xFFEC) &&
        i + 1 < steps.size() && steps[i + 1].at == at + 2) {
      mark(at, qzquick::kNamePush);
      continue;
    }
    if (steps[i].op != qzop::kPushVar || i + 1 >= steps.size() || steps[i + 1].at != at + 3 ||
        (code[at + 1] != qzref::kArgument && code[at + 1] != qzref::kLocal))
      continue;
    uint16_t quick = 0;
    uint32_t reads = 0;
    const Step& next = steps[i + 1];
    if (next.op == qzop::kReturn) {
      quick = qzquick::kSlotReturn;
      reads = 3;
    } else if (next.op == qzop::kTest) {
      quick = qzquick::kSlotTest;
      reads = 3;
    } else if (next.op == qzop::kNot && i + 2 < steps.size() && steps[i + 2].op == qzop::kTest &&
               steps[i + 2].at == at + 4) {
      quick = qzquick::kSlotNotTest;
      reads = 4;
    } else if (isAddTo(next.op) && i + 2 < steps.size() && steps[i + 2].at == at + 6 && indexedRef(at + 4)) {
      quick = qzquick::kSlotAddTo;
      reads = 6;
    } else if (next.op == qzop::kPushNumber && i + 2 < steps.size() && steps[i + 2].at == at + 5) {
      uint16_t op = steps[i + 2].op;
      bool arith = op == qzop::kAdd || op == qzop::kSubtract || op == qzop::kModulo;
      if (arith && i + 3 < steps.size() && steps[i + 3].op == qzop::kCallGlobal && steps[i + 3].at == at + 6 &&
          code[at + 7] == 1) {
        quick = qzquick::kSlotArithCall;
        reads = 9;
      } else if ((op == qzop::kAdd || op == qzop::kSubtract || op == qzop::kModulo) && i + 3 < steps.size() &&
          isAddTo(steps[i + 3].op) && steps[i + 3].at == at + 6 && i + 4 < steps.size() && steps[i + 4].at == at + 9 &&
          indexedRef(at + 7)) {
        quick = op == qzop::kAdd ? qzquick::kSlotArithInto
              : op == qzop::kSubtract ? qzquick::kSlotSubtractInto : qzquick::kSlotModuloInto;
        if (op == qzop::kModulo && code[at + 4] == 0) quick = qzquick::kSlotArith;   // the division's error
        reads = quick == qzquick::kSlotArith ? 6 : 9;
      } else if (op == qzop::kAdd || op == qzop::kSubtract || op == qzop::kModulo) {
        quick = qzquick::kSlotArith;
        reads = 6;
      } else if (isOrder(op) && i + 4 < steps.size() && steps[i + 3].op == qzop::kTest &&
                 steps[i + 4].op == qzop::kJumpIfFalse && steps[i + 4].at == at + 7 && code[at + 8] > at + 7) {
        quick = qzquick::kSlotCompareJump;
        reads = 9;
      }
    }
    if (quick) readTo = at + reads;
    if (quick) mark(at, code[at + 1] == qzref::kLocal ? (uint16_t)(quick + qzquick::kLocalForm) : quick);
  }
  // The loop jumps back to a range step or a list step that has its short form.
  for (const Step& s : steps) {
    if (s.op != qzop::kLoopJump || !copy) continue;
    uint16_t target = code[s.at + 1];
    if (target < s.at && copy[target] == qzquick::kRangeLocal) {
      copy[s.at] = qzquick::kLoopRange;
    }
    if (target < s.at && copy[target] == qzquick::kNextItemLocal) copy[s.at] = qzquick::kLoopNextItem;
  }
  return copy ? copy : code;
}

void ForgetQuickenedCode() { QuickCopies.clear(); }

// ---- the dispatch loop ----

OpHandler OpHandlers[kQZOpCount];

namespace {

enum RunEnd { kRunEnded, kRunLeft };

Value RunInstance(ProcInstance* inst) __attribute__((noinline));
Value CallGlobalProc(ExecContext* caller, uint16_t proc, Value* from, uint32_t n) __attribute__((noinline));

// The runs of plain global procs called by the dispatch loop's own call instruction: the loop
// goes on in the callee instead of recursing on the C stack, and the callee's end goes back to
// the caller. Their records sit on a stack of their own, used in C-stack order: a run of the loop
// owns the frames above the top it found; world code it starts otherwise (handlers, built-ins)
// runs in a nested loop above them. A call that finds the stack full recurses as before.
//
// A free frame that is ready holds its run's defaults (ReadyLoopFrame) but for the fields each
// entry writes, so an entry writes only those and an end sets back only what a run changes.
struct LoopFrame {
  ProcInstance instance;
  ExecContext context;
  Value temps[2];
  // The entry (its stamp) and the count of arguments brought whose run last set the fields that
  // follow from them alone (stamp 0: none); an exit through the frame's defaults forgets it.
  uint32_t entryStamp;
  uint16_t argsBrought;
  uint16_t placesUsed;   // the pool's inline places that run took at its entry
  uint16_t filledTo;     // the end of its parameters and locals
};
constexpr uint32_t kLoopFrames = 1024;
// The frames; the first free one; the end of those made ready (frames are readied as the stack
// first reaches them, so untouched pages stay untouched).
LoopFrame* LoopFrames = nullptr;
LoopFrame* LoopNext = nullptr;
LoopFrame* LoopReady = nullptr;

// The fields of a free frame that its entry does not write, set to what a run starts with.
void ReadyLoopFrame(LoopFrame* f);
// More frames made ready (the block allocated first); false when the stack is full or the block
// cannot be had.
bool ReadyMoreLoopFrames() __attribute__((noinline));
// The entry of a proc whose run with n arguments can go into a loop frame now (its places inline,
// nothing traced or profiled, depth to spare, a frame ready); none for any other.
__attribute__((always_inline)) inline const ProcEntry* PlainCallEntry(uint16_t proc, uint32_t n);
// The same when the entry is made and a frame is ready; none otherwise (nothing is made or readied).
__attribute__((always_inline)) inline const ProcEntry* ReadyPlainCallEntry(uint16_t proc, uint32_t n);
// The callee's frame (the first free one, ready) made current, its n arguments taken from the
// places at from (left null).
__attribute__((always_inline)) inline ExecContext* EnterLoopFrame(ExecContext* caller, const ProcEntry* e, uint16_t proc,
                                                                  Value* from, uint32_t n);
// The exit of the top loop frame, whose context is c: its result (counted) in *result (taken from
// its "." when fromDot, else already there), its caller current and answered.
__attribute__((always_inline)) inline ExecContext* LeaveLoopFrame(ExecContext* c, Value* result, bool fromDot);
void CaughtInRun(ExecContext* c, const QZException& e);

// The argument, local or global slot a reference of two words names; none for another reference
// or an index out of range.
inline Value* IndexedSlot(ExecContext* c, uint16_t ref, uint16_t n) {
  switch (ref) {
    case qzref::kArgument: return n < c->proc->argCount ? &c->proc->args[n] : nullptr;
    case qzref::kLocal: return n < c->localCount ? &c->locals[n] : nullptr;
    case qzref::kGlobal: return n < WorldGlobals.size() ? &WorldGlobals[n] : nullptr;
    default: return nullptr;
  }
}

// A number written as one word.
inline void StoreNumber(Value* v, float f) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const uint64_t word = (uint64_t)kValNumber | ((uint64_t)std::bit_cast<uint32_t>(f) << 32);
  memcpy((void*)v, &word, sizeof word);
#else
  *v = MakeFloatValue(f);
#endif
}

bool Exists(const Value& v, uint8_t only) {
  if (only && v.type != only) return false;
  switch (v.type) {
    case kValTurf: return TurfIndexValid(v);
    case kValObj: return GetObj(v.data) != nullptr;
    case kValMob: return GetMob(v.data) != nullptr;
    case kValArea: return GetArea(v.data) != nullptr;
    default: return false;
  }
}

bool CaseEqual(const Value& a, const Value& b) {
  if (a.type == kValNumber && WorldAtLeast(qzver::kFloatEquality))
    return b.type == kValNumber && ValueNumber(a) == ValueNumber(b);
  return ValuesEqual(a, b);
}

// The dispatch loop. pc and the stack's top live in locals while the loop runs and are written
// back to the context (SYNC) before anything that may read them or run other code: the variable
// references, handlers, calls, the loop check, runtime errors and the release of a counted value;
// afterwards they are read back (RELOAD) with the code, which an abort may have replaced by the
// halt code, and the stack, which a push past its room may have moved. Each instruction leaves pc
// on its last word. With GCC the loop threads its dispatch through a table of labels; elsewhere
// (or with VORN_NO_COMPUTED_GOTO, as the sanitizer build has it) a switch jumps to the same labels.
// Both are made from the lists of dispatchops.h.
#if defined(__GNUC__) && !defined(VORN_NO_COMPUTED_GOTO)
#define VORN_THREADED_DISPATCH 1
#endif

#if defined(VORN_THREADED_DISPATCH) && !defined(__clang__)
// Each instruction keeps its own dispatch: merging their tails would undo the threading.
__attribute__((optimize("no-gcse", "no-crossjumping")))
#endif
RunEnd Dispatch(ExecContext* c, LoopFrame* floor, bool returning, Value ret) {
  const uint16_t* code = c->code;
  // pc is wider than the context's but wraps as it does: a jump to 0 passes through the place
  // before 0, and the context's 0xFFFF there reads back as that place.
  uint32_t pc = c->pc;
  Value* base = c->stack;
  Value* sp = base + c->stackTop;   // the first free place
  Value* limit = base + c->stackCapacity;
#define SYNC() (c->pc = (uint16_t)pc, c->stackTop = (uint16_t)(sp - base))
#define RELOAD_STACK() (base = c->stack, sp = base + c->stackTop, limit = base + c->stackCapacity)
#define RELOAD() (code = c->code, pc = (uint32_t)(uint16_t)(c->pc + 1) - 1u, RELOAD_STACK())
#define TOP(i) (sp[-1 - (i)])
#define DEPTH() ((uint32_t)(sp - base))
// Pushes a value whose reference moves in; past the room the stack grows (or drops it). The
// value is taken in one branch or the other, once (no place of its own: the macro is expanded at
// every push, and a build without optimization would give each its own place in the frame).
#define PUSH(value)                        \
  do {                                     \
    if (sp < limit) {                      \
      *sp = (value);                       \
      ++sp;                                \
    } else {                               \
      SYNC();                              \
      GrowAndPushContextValue(c, (value)); \
      RELOAD_STACK();                      \
    }                                      \
  } while (0)
// The top taken off (its reference moves out); the place left null.
#define POP() (--sp, TakePlace(sp))
// Drops the reference of a value held in a variable: releasing a counted value may run world
// code, so the state is written first.
#define DROP(value)                 \
  do {                              \
    if (Counted(value)) {           \
      SYNC();                       \
      DropCounted(value);           \
      RELOAD_STACK();               \
    }                               \
  } while (0)

  // The places the short forms into a slot work with: one set for all of them, so that a build
  // without optimization keeps one place each in the frame (the frame is on the C stack once per
  // nested run).
  const Value* qSlot;
  Value* qInto;
  float qX, qK, qR, qY;
  Value qV, qOld;
  uint32_t qN;

  // A loop frame that ended (by an exception) hands its result to its caller here.
  if (returning) goto call_returned;

#ifdef VORN_THREADED_DISPATCH
  // Verified code holds only opcodes below kQZOpCount, and its quickened copy the short forms;
  // the table's rest sends any other word that the mask keeps inside it to the handlers' check.
  static void* table[kDispatchSlots];
  static bool filled = false;
  if (!filled) {
    for (void*& t : table) t = &&op_other;
#define QZ_FAST_OP(id, label, rest) table[qzop::k##id] = &&label;
#include "libvorn/server/interp/fastops.def"
#undef QZ_FAST_OP
#define QZ_QUICK_OP(number, id, first, label) table[number] = &&label;
#include "libvorn/server/interp/quickops.def"
#undef QZ_QUICK_OP
    filled = true;
  }
#define DISPATCH()                                                  \
  do {                                                              \
    uint16_t op_ = code[pc];                                        \
    goto* table[op_ & (kDispatchSlots - 1)];                        \
  } while (0)
#else
#define DISPATCH() goto dispatch
dispatch:
  switch (code[pc]) {
#define QZ_FAST_OP(id, label, rest) \
  case qzop::k##id: goto label;
#include "libvorn/server/interp/fastops.def"
#undef QZ_FAST_OP
#define QZ_QUICK_OP(number, id, first, label) \
  case number: goto label;
#include "libvorn/server/interp/quickops.def"
#undef QZ_QUICK_OP
    default: goto op_other;
  }
#endif
#define NEXT()  \
  do {          \
    ++pc;       \
    DISPATCH(); \
  } while (0)
// The end of the running frame: a loop frame goes back to its caller, the loop's first returns.
#define END_RUN(how)                                                    \
  do {                                                                  \
    if (c->loopFrame && LoopNext > floor) goto loop_frame_end;         \
    return how;                                                         \
  } while (0)
// The run's end with a value returned: a loop frame (above this loop's floor) whose "." holds
// nothing counted hands the value to its caller as it is; any other run takes it as its "." and
// ends.
#define RETURN_VALUE(value)                                   \
  do {                                                        \
    Value returned_ = (value);                                \
    Value old_ = c->dot;                                      \
    SYNC();                                                   \
    if (!Counted(old_) && c->loopFrame && LoopNext > floor) { \
      StoreNull(&c->dot);                                     \
      ret = returned_;                                        \
      goto loop_frame_return;                                 \
    }                                                         \
    c->dot = returned_;                                       \
    DropRef(old_);                                            \
    END_RUN(kRunEnded);                                       \
  } while (0)

  DISPATCH();

op_end:
  SYNC();
  END_RUN(kRunEnded);

op_return:
  RETURN_VALUE(POP());

op_test: {
  Value a = POP();
  if (a.type == kValNumber) {
    c->testFlag = ValueNumber(a) != 0.0f ? 1 : 0;
  } else {
    c->testFlag = ValueIsTrue(a) ? 1 : 0;
    DROP(a);
  }
}
tested:
  // A forward jump on the flag just set is taken here; any other goes on as usual.
  if (code[pc + 1] == qzop::kJumpIfFalse && code[pc + 2] > pc + 1) {
    if (c->testFlag) pc += 2;
    else pc = (uint32_t)code[pc + 2] - 1u;
  }
  NEXT();

op_not: {
  Value a = TOP(0);
  TOP(0) = MakeFloatValue(ValueIsFalse(a) ? 1.0f : 0.0f);
  DROP(a);
  NEXT();
}

// The compiler jumps back only with the loop jumps; a plain jump back in code from elsewhere
// counts against the loop budget all the same, so no code runs unbounded.
op_jump: {
  uint16_t op = code[pc];
  bool take = op == qzop::kJump || (op == qzop::kJumpIfTrue) == (c->testFlag != 0);
  if (!take) {
    ++pc;
    NEXT();
  }
}
jump_taken: {
  uint32_t at = pc;
  pc = (uint32_t)code[at + 1] - 1u;
  if (code[at + 1] <= at) {
    SYNC();
    if (LoopCheck(c)) END_RUN(kRunLeft);
    RELOAD();
  }
  NEXT();
}

// || and &&: on at the target keeping the operand when it decides the whole (true for ||, false
// for &&), else the operand dropped and on with the right side.
op_short_circuit: {
  Value a = TOP(0);
  bool truth = Truth(a);
  if ((code[pc] == qzop::kOrJump) == truth) goto jump_taken;
  StoreNull(--sp);
  ++pc;
  DROP(a);
  NEXT();
}

op_is: {
  static constexpr uint8_t kOnly[] = {0, kValMob, kValObj, kValArea, kValTurf};
  Value a = POP();
  c->testFlag = Exists(a, kOnly[code[pc] - qzop::kIsLoc]) ? 1 : 0;
  DROP(a);
  NEXT();
}

op_push_test:
  PUSH(MakeFloatValue(c->testFlag ? 1.0f : 0.0f));
  NEXT();

op_case_test: {
  Value b = POP();
  c->testFlag = CaseEqual(TOP(0), b) ? 1 : 0;
  DROP(b);
  NEXT();
}

op_invert_test:
  c->testFlag = c->testFlag ? 0 : 1;
  NEXT();

op_push_number:
  PUSH(MakeFloatValue((float)code[++pc]));
  NEXT();

op_pop: {
  Value v = POP();
  DROP(v);
  NEXT();
}

op_push_constant: {
  uint16_t w0 = code[++pc];
  uint16_t w1 = code[++pc];
  uint16_t w2 = (w0 & 0xFF) == kValNumber ? code[++pc] : 0;
  Value v = ValueFromWords(w0, w1, w2);
  TakeRef(v);
  PUSH(v);
  NEXT();
}

op_push_var: {
  // The one-word references and the indexed slots; everything else takes the general path.
  uint16_t w = code[pc + 1];
  if (w == qzref::kArgument && code[pc + 2] < c->proc->argCount) {   // the commonest
    Value v = c->proc->args[code[pc + 2]];
    TakeRef(v);
    PUSH(v);
    pc += 2;
    NEXT();
  }
  if (w == qzref::kLocal && code[pc + 2] < c->localCount) {
    Value v = c->locals[code[pc + 2]];
    TakeRef(v);
    PUSH(v);
    pc += 2;
    NEXT();
  }
  const Value* slot = nullptr;
  uint32_t words = 1;
  switch (w) {
    case qzref::kUsr: slot = &c->proc->usr; break;
    case qzref::kSrc: slot = &c->proc->src; break;
    case qzref::kDot: slot = &c->dot; break;
    case qzref::kArgument: slot = code[pc + 2] < c->proc->argCount ? &c->proc->args[code[pc + 2]] : nullptr; words = 2; break;
    case qzref::kLocal: slot = code[pc + 2] < c->localCount ? &c->locals[code[pc + 2]] : nullptr; words = 2; break;
    case qzref::kGlobal: slot = code[pc + 2] < WorldGlobals.size() ? &WorldGlobals[code[pc + 2]] : nullptr; words = 2; break;
    default: break;
  }
  if (slot) {
    Value v = *slot;
    TakeRef(v);
    PUSH(v);
    pc += words;
    NEXT();
  }
  // A user var of a datum through a chain from a plain slot and user vars of datums (d.x, src.a.b):
  // read in place when the reference's releases run nothing, with the container it leaves.
  if (w == qzref::kChain) {
    uint32_t words;
    if (const Value* from = ChainSlot(c, pc + 2, &words)) {
      Value owner = *from, member;
      uint32_t at = PlainChainSteps(c, pc + 2 + words, &owner);
      if (ChainMember(c, at, owner, &member) && TakeChainContainer(c, owner)) {
        TakeRef(member);
        PUSH(member);
        pc = at;
        NEXT();
      }
    }
  }
  SYNC();
  ReadRef(c);
  Value v = *c->result;
  *c->result = kNullValue;
  RELOAD();
  PUSH(v);
  NEXT();
}

op_call: {
  // A proc of a datum called through a chain from a plain slot and user vars of datums
  // (src.Proc(), d.Proc(a, b), src.next.Proc()) runs in a loop frame as a global proc does, found
  // as the call element finds it; the chain takes its container first, as the reference would
  // (which runs nothing here: the releases it makes do not delete). A call in a statement pushes
  // its result for the pop that follows it.
  if (code[pc + 1] == qzref::kChain) {
    uint32_t words;
    const Value* slot = ChainSlot(c, pc + 2, &words);
    Value v = slot ? *slot : kNullValue;
    uint32_t at = slot ? PlainChainSteps(c, pc + 2 + words, &v) : 0;   // the call element
    if (slot && v.type == kValDatum && at + 2 < c->codeLength &&
        (code[at] == qzref::kCallProc || code[at] == qzref::kCallProcId) && code[at + 2] <= DEPTH()) {
      uint32_t n = code[at + 2];
      uint16_t proc = DatumProcNamed(v, code[at], code[at + 1]);
      const ProcEntry* e = proc != 0xFFFF ? PlainCallEntry(proc, n) : nullptr;
      if (e && TakeChainContainer(c, v)) {
        pc = at + 2;   // the reference's last word
        c->inCall = kBracketResult;
        sp -= n;
        SYNC();
        c = EnterLoopFrame(c, e, proc, sp, n);
        c->proc->src = v;
        TakeRef(v);
        code = c->code;
        pc = 0;
        base = sp = c->stack;
        limit = base + c->stackCapacity;
        DISPATCH();
      }
    }
  }
  uint16_t op = code[pc];
  c->inCall = kBracketResult;
  SYNC();
  ReadRef(c);
  if (Interp.currentContext != c) END_RUN(kRunLeft);
  RELOAD();
  Value v = *c->result;
  *c->result = kNullValue;
  if (op == qzop::kCall) PUSH(v);
  else DROP(v);
  if (op == qzop::kCallStatement) ++pc;
  SYNC();
  if (AfterCall(c)) END_RUN(kRunEnded);
  NEXT();
}

op_assign: {
  uint16_t w = code[pc + 1];
  uint32_t words = w == qzref::kDot ? 1 : 2;
  Value* slot = w == qzref::kDot ? &c->dot : IndexedSlot(c, w, code[pc + 2]);
  if (slot) {
    Value old = *slot;
    *slot = POP();
    pc += words;
    DROP(old);
    NEXT();
  }
  // A var a datum was given, by its name (x = v in its proc) or through a chain (d.x = v), whose old
  // value goes without running anything.
  uint32_t last;
  if (MemberRefWord(w) && (slot = MemberPlace(c, pc + 1, &last)) && QuietDrop(*slot)) {
    Value old = *slot;
    *slot = POP();
    pc = last;
    DROP(old);
    NEXT();
  }
  Value v = POP();
  SYNC();
  SetResult(c, v);
  WriteRef(c);
  RELOAD();
  NEXT();
}

op_assign_keep:
  SYNC();
  CopyResult(c, TOP(0));
  WriteRef(c);
  RELOAD();
  NEXT();

// The loop check's budget counts down here; its last step takes the check's own path.
#define LOOP_CHECK()                    \
  do {                                  \
    if (c->loopBudget != 1) {           \
      --c->loopBudget;                  \
    } else {                            \
      SYNC();                           \
      if (LoopCheck(c)) END_RUN(kRunLeft); \
      RELOAD();                         \
    }                                   \
  } while (0)
op_loop_jump:
  pc = (uint32_t)code[pc + 1] - 1u;
  LOOP_CHECK();
  NEXT();

op_loop_jump_if: {
  bool take = (code[pc] == qzop::kLoopJumpIfTrue) == (c->testFlag != 0);
  if (take) pc = (uint32_t)code[pc + 1] - 1u;
  else ++pc;
  LOOP_CHECK();
  NEXT();
}
#undef LOOP_CHECK

// Two numbers: the operation in place; anything else goes to the operators' handlers.
#define NUMBER_OPERANDS() (sp >= base + 2 && TOP(0).type == kValNumber && TOP(1).type == kValNumber)
#define NUMBER_RESULT(f)         \
  do {                           \
    StoreNumber(&TOP(1), f);     \
    StoreNull(--sp);             \
  } while (0)
op_add:
  if (NUMBER_OPERANDS()) {
    NUMBER_RESULT(ValueNumber(TOP(1)) + ValueNumber(TOP(0)));
    NEXT();
  }
  goto op_other;

op_subtract:
  if (NUMBER_OPERANDS()) {
    NUMBER_RESULT(ValueNumber(TOP(1)) - ValueNumber(TOP(0)));
    NEXT();
  }
  goto op_other;

op_multiply:
  if (NUMBER_OPERANDS()) {
    NUMBER_RESULT(ValueNumber(TOP(1)) * ValueNumber(TOP(0)));
    NEXT();
  }
  goto op_other;

op_modulo:
  if (NUMBER_OPERANDS()) {
    float r;
    if (NumberModulo(ValueNumber(TOP(1)), ValueNumber(TOP(0)), &r)) {
      NUMBER_RESULT(r);
      NEXT();
    }
  }
  goto op_other;

op_compare:
  if (NUMBER_OPERANDS()) {
    // A NaN on either side compares as nothing: every order is false.
    float x = ValueNumber(TOP(1)), y = ValueNumber(TOP(0));
    uint16_t op = code[pc];
    bool r = op == qzop::kLess ? x < y : op == qzop::kGreater ? x > y : op == qzop::kLessEqual ? x <= y : x >= y;
    if (code[pc + 1] != qzop::kTest) {
      NUMBER_RESULT(r ? 1.0f : 0.0f);
      NEXT();
    }
    // The test that follows takes the order as the flag at once (nothing is pushed and popped).
    StoreNull(--sp);
    StoreNull(--sp);
    c->testFlag = r ? 1 : 0;
    ++pc;
    goto tested;
  }
  goto op_other;
#undef NUMBER_OPERANDS
#undef NUMBER_RESULT

// x += n and x -= n on an argument, local or global holding a number, n a number: in place; and
// L += n of a list and a number or text: the item appended in place.
op_add_to: {
  Value* slot = DEPTH() >= 1 ? IndexedSlot(c, code[pc + 1], code[pc + 2]) : nullptr;
  if (slot && slot->type == kValList && code[pc] == qzop::kAddTo &&
      (TOP(0).type == kValNumber || TOP(0).type == kValText)) {
    // A number or text appended to a list in place.
    Value list = *slot;
    SYNC();
    ListAppend(list, TOP(0));
    RELOAD();
    Value v = POP();
    pc += 2;
    DROP(v);
    NEXT();
  }
  uint32_t last = pc + 2;
  if (!slot && MemberRefWord(code[pc + 1]) && DEPTH() >= 1 && TOP(0).type == kValNumber) {
    // A number member of a datum (x += n in its proc, d.x += n): read and written in one step.
    slot = MemberPlace(c, pc + 1, &last);
  }
  if (!slot || slot->type != kValNumber || TOP(0).type != kValNumber) goto op_other;
  float n = ValueNumber(TOP(0));
  *slot = MakeFloatValue(code[pc] == qzop::kAddTo ? ValueNumber(*slot) + n : ValueNumber(*slot) - n);
  StoreNull(--sp);
  pc = last;
  NEXT();
}

// x++, --x and the rest on an argument, local or global that holds nothing counted (a
// non-number counts as 0): read and written in place, the prefix forms pushing the new number and
// the postfix forms the old value; any other reference or value takes the handler.
op_step: {
  Value* slot = IndexedSlot(c, code[pc + 1], code[pc + 2]);
  uint32_t last = pc + 2;
  if (!slot && MemberRefWord(code[pc + 1])) slot = MemberPlace(c, pc + 1, &last);   // a datum's member (n++, d.n++)
  if (!slot || Counted(*slot)) goto op_other;
  uint16_t op = code[pc];
  Value old = *slot;
  bool up = op == qzop::kPreIncrement || op == qzop::kPostIncrement || op == qzop::kIncrement;
  float n = (old.type == kValNumber ? ValueNumber(old) : 0.0f) + (up ? 1.0f : -1.0f);
  StoreNumber(slot, n);
  pc = last;
  if (op == qzop::kPreIncrement || op == qzop::kPreDecrement) PUSH(MakeFloatValue(n));
  else if (op == qzop::kPostIncrement || op == qzop::kPostDecrement) PUSH(old);
  NEXT();
}

// A global proc with its arguments from the stack: the call path without the handler's detour.
op_call_global: {
  uint32_t n = code[pc + 1];
  uint16_t proc = code[pc + 2];
  if (n > DEPTH()) goto op_other;
  if (const ProcEntry* e = PlainCallEntry(proc, n)) {
    pc += 2;
    c->inCall = kBracketResult;
    sp -= n;
    SYNC();
    // The callee starts at its first word with an empty stack.
    c = EnterLoopFrame(c, e, proc, sp, n);
    code = c->code;
    pc = 0;
    base = sp = c->stack;
    limit = base + c->stackCapacity;
    DISPATCH();
  }
  if (n > ValueSmallArray::kInlinePlaces || proc == 0xFFFF) goto op_other;
  pc += 2;
  c->inCall = kBracketResult;
  sp -= n;
  SYNC();
  ret = CallGlobalProc(c, proc, sp, n);
  goto call_returned;
}

// An argument or local with a constant's arithmetic as the one argument of a global proc: the
// callee takes the result without a push and a pop. A slot that is not a number and a call the
// loop frames do not take, or not yet (an entry to make, frames to ready), run the arithmetic's own
// short form, then the call instruction.
#define QUICK_ARITH_CALL(slotOf, arithForm)                               \
  do {                                                                    \
    const Value* slot = slotOf(c, code[pc + 2]);                          \
    if (!slot || slot->type != kValNumber) goto arithForm;                \
    float x = ValueNumber(*slot), k = (float)code[pc + 4], r;             \
    uint16_t op = code[pc + 5];                                           \
    if (op == qzop::kAdd) r = x + k;                                      \
    else if (op == qzop::kSubtract) r = x - k;                            \
    else if (!NumberModulo(x, k, &r)) goto arithForm;                     \
    uint16_t proc = code[pc + 8];                                         \
    const ProcEntry* e = ReadyPlainCallEntry(proc, 1);                    \
    if (!e) goto arithForm; /* the call instruction makes what it needs */ \
    Value arg;                                                            \
    StoreNumber(&arg, r);                                                 \
    pc += 8;                                                              \
    c->inCall = kBracketResult;                                           \
    SYNC();                                                               \
    c = EnterLoopFrame(c, e, proc, &arg, 1);                              \
    code = c->code;                                                       \
    pc = 0;                                                               \
    base = sp = c->stack;                                                 \
    limit = base + c->stackCapacity;                                      \
    DISPATCH();                                                           \
  } while (0)
op_q_arg_arith_call:
  QUICK_ARITH_CALL(ArgSlot, op_q_arg_arith);
op_q_local_arith_call:
  QUICK_ARITH_CALL(LocalSlot, op_q_local_arith);
#undef QUICK_ARITH_CALL

// The callee's end: its result (counted) goes to the caller (current again) as the call
// instruction's.
loop_frame_end:
  c = LeaveLoopFrame(c, &ret, true);   // the caller
  goto frame_result;
// A loop frame's end with its result in ret (its "." null).
loop_frame_return:
  c = LeaveLoopFrame(c, &ret, false);
frame_result:
  RELOAD();
  // The caller's verified depth counts the result of an expression's call, which has room (as the
  // arguments had); a statement's call pushes it for its pop, which may need a place more.
  PUSH(ret);
  if (AfterCall(c)) {
    SYNC();
    END_RUN(kRunEnded);
  }
  NEXT();
call_returned:
  if (Interp.currentContext != c) {
    DropRef(ret);
    END_RUN(kRunLeft);
  }
  RELOAD();
  PUSH(ret);
  if (AfterCall(c)) {
    SYNC();
    END_RUN(kRunEnded);
  }
  NEXT();

// A range loop over a local with numbers for the counter and the limit (the handler's steps in
// place): the local takes the counter's value, the counter advances by 1; past the limit, on to the
// exit (a jump back takes the handler's path and its loop check).
op_next_range: {
  uint16_t exit = code[pc + 1];
  if (DEPTH() < 2 || code[pc + 2] != qzref::kLocal || code[pc + 3] >= c->localCount ||
      TOP(1).type != kValNumber || TOP(0).type != kValNumber || exit <= pc)
    goto op_other;
  Value left = *c->result;
  *c->result = kNullValue;
  DROP(left);
  Value* counter = &TOP(1);
  float now = ValueNumber(*counter);
  if (!(ValueNumber(TOP(0)) >= now)) {
    *c->result = *counter;   // as the handler leaves it
    pc = (uint32_t)exit - 1u;
    NEXT();
  }
  Value* slot = &c->locals[code[pc + 3]];
  Value old = *slot;
  *slot = *counter;
  *counter = MakeFloatValue(now + 1.0f);
  pc += 3;
  DROP(old);
  NEXT();
}

// A text built from the format and the values on the stack, pushed (the handler's steps).
op_format_text: {
  uint32_t format = code[pc + 1], n = code[pc + 2];
  pc += 2;
  SYNC();
  uint32_t id = FormatStackText(c, format, n);
  RELOAD();
  Value t = id == 0xFFFF ? kNullValue : MakeValue(id, kValText);
  PUSH(t);
  if (Interp.currentContext != c) {
    SYNC();
    c = Interp.currentContext;
    RELOAD();
  }
  NEXT();
}

// The length of a text in place; any other value takes the handler.
op_lentext: {
  if (DEPTH() < 1 || TOP(0).type != kValText) goto op_other;
  Value t = TOP(0);
  const char* text = GetStringText(t.data);
  StoreNumber(&TOP(0), (float)strlen(text ? text : ""));
  DROP(t);
  NEXT();
}

// An item of a list read by a number in its range (a fraction truncated, as the list's read
// takes it): the item replaces the two operands in place; any other list, index or position
// takes the handler (and its errors).
op_index: {
  uint32_t i;
  ListRecord* l = DEPTH() >= 2 ? ListSlotOf(TOP(1), TOP(0), &i) : nullptr;
  if (!l) goto op_other;
  Value item = l->items[i];
  TakeRef(item);
  Value list = TOP(1);
  TOP(1) = item;
  StoreNull(--sp);   // the index: a number
  DROP(list);
  NEXT();
}

// A value stored into an item of a list without associations by a number in its range (a
// fraction truncated, as the list's store takes it): the item takes it in place and the operands
// are dropped as the handler drops them (index, list, value), the old item first; any other
// list, index or position takes the handler (and its errors).
op_store_index: {
  uint32_t i;
  ListRecord* l = DEPTH() >= 3 ? ListSlotOf(TOP(1), TOP(0), &i) : nullptr;
  if (!l || l->assoc) goto op_other;
  Value v = TOP(2);
  TakeRef(v);
  Value old = l->items[i];
  l->items[i] = v;
  DROP(old);
  StoreNull(--sp);   // the index: a number
  Value list = POP();
  v = POP();
  DROP(list);
  DROP(v);
  NEXT();
}

// The quickened sequences: an argument or local (a number for the first two) and the
// instructions after it in one step; each has a form per kind of slot.
#define QUICK_ARITH(slotOf)                                               \
  do {                                                                    \
    const Value* slot = slotOf(c, code[pc + 2]);                          \
    if (!slot || slot->type != kValNumber) goto op_push_var;              \
    float x = ValueNumber(*slot), k = (float)code[pc + 4], r;             \
    uint16_t op = code[pc + 5];                                           \
    if (op == qzop::kAdd) r = x + k;                                      \
    else if (op == qzop::kSubtract) r = x - k;                            \
    else if (!NumberModulo(x, k, &r)) goto op_push_var; /* by zero: the instruction's error */ \
    Value v;                                                              \
    StoreNumber(&v, r);                                                   \
    PUSH(v);                                                              \
    pc += 5;                                                              \
    NEXT();                                                               \
  } while (0)
#define QUICK_COMPARE_JUMP(slotOf)                                        \
  do {                                                                    \
    const Value* slot = slotOf(c, code[pc + 2]);                          \
    if (!slot || slot->type != kValNumber) goto op_push_var;              \
    float x = ValueNumber(*slot), y = (float)code[pc + 4];                \
    uint16_t op = code[pc + 5];                                           \
    bool r = op == qzop::kLess ? x < y : op == qzop::kGreater ? x > y : op == qzop::kLessEqual ? x <= y : x >= y; \
    c->testFlag = r ? 1 : 0;                                              \
    if (r) pc += 8;                                                       \
    else pc = (uint32_t)code[pc + 8] - 1u;                                \
    NEXT();                                                               \
  } while (0)
#define QUICK_RETURN(slotOf)                                              \
  do {                                                                    \
    const Value* slot = slotOf(c, code[pc + 2]);                          \
    if (!slot) goto op_push_var;                                          \
    Value v = *slot;                                                      \
    TakeRef(v);                                                           \
    pc += 3;                                                              \
    RETURN_VALUE(v);                                                      \
  } while (0)
op_q_arg_arith:
  QUICK_ARITH(ArgSlot);
op_q_local_arith:
  QUICK_ARITH(LocalSlot);
op_q_arg_compare_jump:
  QUICK_COMPARE_JUMP(ArgSlot);
op_q_local_compare_jump:
  QUICK_COMPARE_JUMP(LocalSlot);
// The truth of an argument or local (or of its negation) as the test's flag, without a push and a
// pop; the test's word is where the tested path goes on.
#define QUICK_TEST(slotOf, words, invert)                                  \
  do {                                                                    \
    const Value* slot = slotOf(c, code[pc + 2]);                          \
    if (!slot) goto op_push_var;                                          \
    Value v = *slot;                                                      \
    c->testFlag = Truth(v) != (invert) ? 1 : 0;                           \
    pc += words;                                                          \
    goto tested;                                                          \
  } while (0)
op_q_arg_test:
  QUICK_TEST(ArgSlot, 3, false);
op_q_local_test:
  QUICK_TEST(LocalSlot, 3, false);
op_q_arg_not_test:
  QUICK_TEST(ArgSlot, 4, true);
op_q_local_not_test:
  QUICK_TEST(LocalSlot, 4, true);
#undef QUICK_TEST
// A var the container was given, read by its name (x in a datum's proc): pushed from its node;
// any other var takes the reference's read.
op_q_name_push: {
  const Value* place = Counted(*c->result) ? nullptr : AssignedMemberPlace(c, pc + 1, c->container);
  if (!place) goto op_push_var;
  StoreNull(c->result);
  Value v = *place;
  TakeRef(v);
  PUSH(v);
  pc += 1;
  NEXT();
}
op_q_arg_return:
  QUICK_RETURN(ArgSlot);
op_q_local_return:
  QUICK_RETURN(LocalSlot);
#undef QUICK_ARITH
#undef QUICK_COMPARE_JUMP
#undef QUICK_RETURN

// Two numbers added and returned; any other operands take the add's handler, then the return.
op_q_add_return: {
  if (DEPTH() >= 2 && TOP(0).type == kValNumber && TOP(1).type == kValNumber) {
    float r = ValueNumber(TOP(1)) + ValueNumber(TOP(0));
    StoreNull(--sp);
    StoreNull(--sp);
    pc += 1;
    Value v;
    StoreNumber(&v, r);
    RETURN_VALUE(v);
  }
  SYNC();
  OpBinaryAs(c, qzop::kAdd);
  c = Interp.currentContext;
  RELOAD();
  NEXT();
}

// The arithmetic short form whose result goes straight into an add_to or subtract_from on a
// number; on any other target the result is pushed and the add_to runs as usual.
#define QUICK_ARITH_INTO(slotOf, ARITH)                                   \
  do {                                                                    \
    qSlot = slotOf(c, code[pc + 2]);                                      \
    if (!qSlot || qSlot->type != kValNumber) goto op_push_var;            \
    qX = ValueNumber(*qSlot);                                             \
    qK = (float)code[pc + 4];                                             \
    ARITH;                                                                \
    qInto = IndexedSlot(c, code[pc + 7], code[pc + 8]);                   \
    if (qInto && qInto->type == kValNumber) {                             \
      qY = ValueNumber(*qInto);                                           \
      StoreNumber(qInto, code[pc + 6] == qzop::kAddTo ? qY + qR : qY - qR); \
      pc += 8;                                                            \
      NEXT();                                                             \
    }                                                                     \
    StoreNumber(&qV, qR);                                                 \
    if (qInto && qInto->type == kValList && code[pc + 6] == qzop::kAddTo) { \
      /* The number appended to the list in place. */                     \
      pc += 8;                                                            \
      SYNC();                                                             \
      ListAppend(*qInto, qV);                                             \
      RELOAD();                                                           \
      NEXT();                                                             \
    }                                                                     \
    PUSH(qV);                                                             \
    pc += 6;                                                              \
    goto op_add_to;                                                       \
  } while (0)
// An argument or local added to (or subtracted from) a number in place; any other operands push
// the value and run the add_to as usual.
#define QUICK_ADD_TO(slotOf)                                              \
  do {                                                                    \
    qSlot = slotOf(c, code[pc + 2]);                                      \
    if (!qSlot) goto op_push_var;                                         \
    qInto = IndexedSlot(c, code[pc + 4], code[pc + 5]);                   \
    if (qInto && qInto->type == kValNumber && qSlot->type == kValNumber) { \
      qY = ValueNumber(*qInto);                                           \
      qX = ValueNumber(*qSlot);                                           \
      StoreNumber(qInto, code[pc + 3] == qzop::kAddTo ? qY + qX : qY - qX); \
      pc += 5;                                                            \
      NEXT();                                                             \
    }                                                                     \
    qV = *qSlot;                                                          \
    TakeRef(qV);                                                          \
    PUSH(qV);                                                             \
    pc += 3;                                                              \
    goto op_add_to;                                                       \
  } while (0)
#define ADD_K (qR = qX + qK)
#define SUBTRACT_K (qR = qX - qK)
#define MODULO_K \
  if (!NumberModulo(qX, qK, &qR)) goto op_push_var   // k is not 0: never taken
op_q_arg_add_into:
  QUICK_ARITH_INTO(ArgSlot, ADD_K);
op_q_local_add_into:
  QUICK_ARITH_INTO(LocalSlot, ADD_K);
op_q_arg_subtract_into:
  QUICK_ARITH_INTO(ArgSlot, SUBTRACT_K);
op_q_local_subtract_into:
  QUICK_ARITH_INTO(LocalSlot, SUBTRACT_K);
op_q_arg_modulo_into:
  QUICK_ARITH_INTO(ArgSlot, MODULO_K);
op_q_local_modulo_into:
  QUICK_ARITH_INTO(LocalSlot, MODULO_K);
#undef ADD_K
#undef SUBTRACT_K
#undef MODULO_K
op_q_arg_add_to:
  QUICK_ADD_TO(ArgSlot);
op_q_local_add_to:
  QUICK_ADD_TO(LocalSlot);
#undef QUICK_ARITH_INTO
#undef QUICK_ADD_TO

// The range step over a local whose exit lies ahead, with numbers for the counter and the limit
// and nothing counted in the result slot or the local: the step in place; anything else takes the
// range step's usual path.
op_q_range_local:
  qN = code[pc + 3];
  qInto = c->result;
  if (sp < base + 2 || qN >= c->localCount || TOP(1).type != kValNumber || TOP(0).type != kValNumber ||
      Counted(c->locals[qN]))
    goto op_next_range;
  if (qInto->type != kValNull) {
    if (Counted(*qInto)) goto op_next_range;
    StoreNull(qInto);   // a number the last exit left
  }
  qX = ValueNumber(TOP(1));   // the counter
  if (!(ValueNumber(TOP(0)) >= qX)) {
    *c->result = TOP(1);   // as the handler leaves it
    pc = (uint32_t)code[pc + 1] - 1u;
    NEXT();
  }
  c->locals[qN] = TOP(1);
  StoreNumber(&TOP(1), qX + 1.0f);
  pc += 3;
  NEXT();

// The loop jumps back to a range step or a next item: the budget counts down and the step
// follows at once.
#define LOOP_JUMP_INTO(step)           \
  pc = (uint32_t)code[pc + 1] - 1u;    \
  if (c->loopBudget != 1) {            \
    --c->loopBudget;                   \
    ++pc;                              \
    goto step;                         \
  }                                    \
  SYNC();                              \
  if (LoopCheck(c)) END_RUN(kRunLeft); \
  RELOAD();                            \
  NEXT()
op_q_loop_range:
  LOOP_JUMP_INTO(op_q_range_local);

op_q_loop_next_item:
  LOOP_JUMP_INTO(op_q_next_item_local);
#undef LOOP_JUMP_INTO

// The next item of a list loop into a local, and the jump out when there is none: an item of a
// list-like loop with no type filter is taken in place; anything else takes the handler and then
// the assign and the jump as usual.
op_q_next_item_local:
  qN = code[pc + 3];
  if ((c->iterKind != kIterList && c->iterKind != kIterContents && c->iterKind != kIterView) ||
      (c->iterFlags != 0 && !(c->iterFlags & kFilterAnything)) || qN >= c->localCount)
    goto op_other;
  qInto = &c->locals[qN];
  qOld = *qInto;
  if ((uint32_t)c->iterPos < c->iterCount) {
    qV = c->iterValues[c->iterPos++];
    TakeRef(qV);
    *qInto = qV;
    c->testFlag = 1;
    pc += 5;
  } else {
    c->iterPos = 0;
    StoreNull(qInto);
    c->testFlag = 0;
    pc = (uint32_t)code[pc + 5] - 1u;
  }
  DROP(qOld);
  NEXT();

op_other: {
  // A short form that hands its first instruction to that instruction's handler.
  uint16_t op = QuickFirstOp(code[pc]);
  SYNC();
  OpHandler h = op < kQZOpCount && op != kQZOpBad ? OpHandlers[op] : nullptr;
  if (!h) {
    RuntimeErrorF("QORVA Error: bad instruction: %hu", (unsigned short)op);
    RELOAD();
    NEXT();
  }
  int r = h(c);
  if (r == kOpEnds) END_RUN(kRunEnded);
  if (r == kOpLeft) END_RUN(kRunLeft);
  c = Interp.currentContext;
  RELOAD();
  NEXT();
}
#undef SYNC
#undef RELOAD
#undef RELOAD_STACK
#undef TOP
#undef DEPTH
#undef PUSH
#undef POP
#undef DROP
#undef DISPATCH
#undef NEXT
#undef END_RUN
#undef RETURN_VALUE
}

// The dispatch loop from the context's pc, with the loop frames it calls into. A runtime error
// (or a detaching write) inside a loop frame ends that frame as it would end a run of its own,
// and its caller goes on with the result.
RunEnd Run(ExecContext* c) {
  NoteWorldChange();
  LoopFrame* floor = LoopNext;
  bool returning = false;
  Value ret = kNullValue;
  for (;;) {
    try {
      try {
        return Dispatch(c, floor, returning, ret);
      } catch (const std::bad_alloc&) {
        // An allocation that failed below an instruction is the running proc's runtime error.
        RuntimeError("Out of memory!");
        throw QZException(-1);   // reported already while the proc was being aborted
      }
    } catch (QZException& e) {
      ExecContext* t = Interp.currentContext;
      if (LoopNext <= floor || t != &LoopNext[-1].context) throw;
      CaughtInRun(t, e);
      c = LeaveLoopFrame(t, &ret, true);
      returning = true;
    }
  }
}

}  // namespace

namespace {

// The one jump point of numerical faults: armed while the outermost run is on the C stack.
jmp_buf OuterJump;
volatile sig_atomic_t JumpArmed = 0;

}  // namespace

void FpeHandler(int signal) {
  (void)signal;
  // Only a proc that is not already being aborted leaves by the jump; otherwise the handler
  // returns (a fault the processor raised then ends the process).
  ExecContext* c = Interp.currentContext;
  if (JumpArmed && c && c->abortState == 0) _longjmp(OuterJump, 1);
}

Value ExecuteProc(ProcInstance* inst) {
  if (Interp.currentContext || JumpArmed) return RunInstance(inst);
  HardCodedProcState* mark = LiveProcStates();
  if (_setjmp(OuterJump) != 0) {
    // The chain's frames are gone without their clean-up: the process state starts again.
    JumpArmed = 0;
    CutProcStatesTo(mark);
    Interp.currentContext = nullptr;
    // The frames that were in use are made ready again as the stack reaches them.
    LoopNext = LoopReady = LoopFrames;
    Interp.depthBudget = 1000;
    Interp.pendingUnwinds = 0;
    StackBase = 0;
    ++Interp.errorCount;
    if (Interp.errorCount <= 99) ServerPrintf("runtime error: %s\n", FpeErrorText());
    BugPrintf("A numerical fault ended the running procs; their clean-up was skipped\n");
    return kNullValue;
  }
  JumpArmed = 1;
  Value result = RunInstance(inst);
  JumpArmed = 0;
  return result;
}

namespace {

// n bytes (a constant, at least 16) set to zero by wide stores, the last one overlapping.
template <size_t n>
inline void ZeroWide(unsigned char* bytes) {
  static_assert(n >= 16);
#if defined(__GNUC__)
  typedef long long Wide __attribute__((vector_size(16)));
  const Wide zero = {0, 0};
#pragma GCC unroll 32
  for (size_t i = 0; i + sizeof(Wide) <= n; i += sizeof(Wide)) memcpy(bytes + i, &zero, sizeof(Wide));
  if (n % sizeof(Wide)) memcpy(bytes + n - sizeof(Wide), &zero, sizeof(Wide));
#else
  memset(bytes, 0, n);
#endif
}

// A run's context set to the defaults in one sweep of wide stores: every field is zero but the
// source position.
inline ExecContext& FreshContext(void* place) {
  unsigned char* bytes = static_cast<unsigned char*>(place);
  ZeroWide<sizeof(ExecContext)>(bytes);
  ExecContext* context = std::launder(reinterpret_cast<ExecContext*>(place));   // an aggregate: the bytes are it
  context->fileId = 0xFFFF;
  context->line = 0xFFFF;
  return *context;
}

// The room of a run's context on the C stack.
union ContextPlace {
  ContextPlace() {}
  ExecContext context;
  unsigned char bytes[sizeof(ExecContext)];

  ExecContext& Fresh() { return FreshContext(bytes); }
};

// A first run's context on the chain: the code, the arguments filled up to the parameters with
// nulls, nulled locals and the stack, all from the instance's pool.
__attribute__((always_inline)) inline void EnterFirstRun(ExecContext* c, ProcInstance* inst, const uint16_t* code, uint32_t length, uint32_t params,
                          uint32_t nLocals, uint32_t stackPlaces) {
  c->caller = Interp.currentContext;
  Interp.currentContext = c;
  c->proc = inst;
  inst->context = c;
  c->code = code;
  c->codeLength = length;
  if (inst->argCount < params) {
    Value* grown = inst->pool.Grow(inst->args, params);
    if (grown) {
      for (uint32_t i = inst->argCount; i < params; i++) grown[i] = kNullValue;
      inst->args = grown;
      inst->argCount = params;
    }
  }
  if (nLocals) {
    c->locals = inst->pool.Alloc(nLocals);
    if (c->locals) {
      for (uint32_t i = 0; i < nLocals; i++) c->locals[i] = kNullValue;
      c->localCount = (uint16_t)nLocals;
    }
  }
  // The stack is sized once from the deepest the code builds; it is the pool's last buffer.
  if (stackPlaces > 0xFFFF) stackPlaces = 0xFFFF;
  c->stack = PoolPlaces(inst->pool, stackPlaces);
  c->stackCapacity = c->stack ? (uint16_t)stackPlaces : 0;
}

// What a run does with the interpreter's exception that ended it.
void CaughtInRun(ExecContext* c, const QZException& e) {
  if (e.payload == 1) {
    c->abortState = 1;
    RuntimeError("illegal numerical operation");
  } else if (e.payload == 2 && Interp.pendingUnwinds > 0) {
    --Interp.pendingUnwinds;   // the bracket's own unwind
  }
}

// The end of a run's stay on the chain: what the context and the instance hold is released and
// the caller is current again (the instance forgets a context that lived on the C stack).
__attribute__((always_inline)) inline void LeaveRun(ExecContext* c, ProcInstance* inst, bool onStack, Value* temps) {
  ReleaseContext(c);
  if (onStack) inst->context = nullptr;
  ClearCounted(&temps[0]);
  ClearCounted(&temps[1]);
  Interp.currentContext = c->caller;
  ClearCounted(&inst->usr);
  ClearCounted(&inst->src);
  FreeSlots(inst->pool, inst->args, inst->argCount);
  inst->args = nullptr;
  inst->argCount = 0;
}

Value RunInstance(ProcInstance* inst) {
  Value temps[2] = {kNullValue, kNullValue};
  // The room of a first run's context (set to its defaults there; a resumption has its own).
  ContextPlace place;
  ExecContext& local = place.context;
  ExecContext* c = nullptr;
  ProcInstance* callee = nullptr;
  bool tookDepth = false;
  MarkStackBase(&local);
  bool outermost = Interp.currentContext == nullptr;
  std::optional<std::string> argError;

  bool codeOk = true;
  uint16_t badWord = 0;
  if (!inst->context) {
    const ProcEntry* e = ProcEntryOf(inst->procId);
    if (!e) {
      // Nothing to run: the instance's references go as at the exit.
      ClearValue(&inst->usr);
      ClearValue(&inst->src);
      inst->pool.FreeBuffer(inst->args, inst->argCount);
      inst->args = nullptr;
      inst->argCount = 0;
      if (inst->callback) inst->callback(kNullValue, inst->callbackData);
      if (outermost) StackBase = 0;
      return kNullValue;
    }
    // The entry is read here once: a call made by the run may move the table.
    const uint16_t* code = e->code;
    uint32_t length = e->length, params = e->params, nLocals = e->locals, flags = e->flags;
    uint32_t stackPlaces = e->maxDepth + 2;
    codeOk = e->ok;
    badWord = e->badWord;
    if (inst->flags & kCallArgList) {
      argError.emplace();
      ExpandArgumentList(inst, const_cast<ProcRecord*>(e->rec), &*argError);
    }
    c = &place.Fresh();
    EnterFirstRun(c, inst, code, length, params, nLocals, stackPlaces);
    c->background = (flags & 0x100) ? 1 : 0;
    c->loopBudget = c->background ? 10 : Interp.foregroundLoopBudget;
    if (c->background) c->deadline = AddStamp(NowStamp(), Interp.backgroundSlice);
    c->profiling = 1;
    if (WorldFlags & kWorldProfiler) ProfileEnter(c);
  } else {
    c = inst->context;
    callee = c->caller ? c->caller->proc : nullptr;
    c->caller = Interp.currentContext;
    Interp.currentContext = c;
    if (c->background) {
      c->loopBudget = 10;
      c->deadline = AddStamp(NowStamp(), Interp.backgroundSlice);
    }
    ProfileResume(c);
  }

  c->result = &temps[0];
  c->scratch = &temps[1];
  try {
    if (TraceEnabled) TracePrintf("calling %s()\n", ProcPathText(inst->procId));
    // Argument errors end the run before it takes from the depth budget.
    if (argError && !argError->empty()) RuntimeError(argError->c_str());
    --Interp.depthBudget;
    tookDepth = true;
    if ((Interp.depthBudget == 0 && LoopChecksOn()) || StackNearlyOut(&local)) {
      ++Interp.recursionOverflows;
      Interp.pendingUnwinds += (int32_t)ChainCallers(c);
      RuntimeError("Maximum recursion level reached (perhaps there is an infinite loop)\nTo avoid this safety "
                   "check, set world.loop_checks=0.");
    } else if (!codeOk) {
      // Code the verifier refuses never runs: each call reports its first bad word.
      RuntimeErrorF("QORVA Error: bad instruction: %hu", (unsigned short)badWord);
    } else if (callee) {
      // The bracket the run was detached in: only an instruction's own call takes the result.
      uint8_t bracket = c->inCall;
      c->inCall = kBracketResult;
      Value r = ExecuteProc(callee);
      if (bracket == kBracketResult && !(callee->flags & kCallNoResult)) PushContextValue(c, r);
      else DropRef(r);
      FreeDetachedInstance(callee);
      callee = nullptr;
      c->inCall = 0;
      if (Interp.pendingUnwinds > 0) --Interp.pendingUnwinds;
      else if (inst->src.type != kValErased) {
        ++c->pc;
        Run(c);
      }
    } else if (inst->src.type != kValErased) {
      Run(c);
    }
  } catch (QZException& e) {
    CaughtInRun(c, e);
  }
  if (callee) FreeDetachedInstance(callee);

  // The exit.
  if (TraceEnabled) TracePrintf("exiting %s()\n", ProcPathText(inst->procId));
  if (tookDepth) ++Interp.depthBudget;
  Value result = c->dot;
  c->dot = kNullValue;
  ProcResultCallback callback = inst->callback;
  void* callbackData = inst->callbackData;
  uint8_t flags = inst->flags;
  if (WorldFlags & kWorldProfiler) ProfileExit(c);
  LeaveRun(c, inst, c == &local, temps);
  if (c != &local) {
    DeleteContext(inst, c);
    inst->context = nullptr;
  }
  if (outermost) StackBase = 0;
  if (callback) {
    callback(result, callbackData);
    DropRef(result);
    return kNullValue;
  }
  if (flags & kCallNoResult) {
    DropRef(result);
    return kNullValue;
  }
  return result;
}

// A global proc called by the interpreter's own call instruction, its n arguments taken from
// the places at from (left null). A plain run (verified code in the foreground, nothing traced or
// profiled, its places inline, depth and C stack to spare) is entered here in short; any other
// goes through RunInstance.
Value CallGlobalProc(ExecContext* caller, uint16_t proc, Value* from, uint32_t n) {
  ProcInstance inst;
  inst.procId = proc;
  inst.flags = kCallAsProc;
  inst.usr = caller->proc->usr;
  TakeRef(inst.usr);
  inst.serial = ++Interp.instanceSerial;
  if (n) {
    for (uint32_t i = 0; i < n; ++i) inst.pool.inlinePlaces[i] = TakePlace(&from[i]);
    inst.pool.inlineUsed = (uint16_t)n;
    inst.args = inst.pool.inlinePlaces;
    inst.argCount = n;
  }
  const ProcEntry* e = ProcEntryOf(proc);
  if (!e || !e->ok || (e->flags & 0x100) || TraceEnabled || (WorldFlags & kWorldProfiler) || Interp.depthBudget <= 1)
    return RunInstance(&inst);
  const uint16_t* code = e->code;
  uint32_t length = e->length, params = e->params, nLocals = e->locals, stackPlaces = e->maxDepth + 2;
  if ((n > params ? n : params) + nLocals + stackPlaces > ValueSmallArray::kInlinePlaces) return RunInstance(&inst);
  Value temps[2] = {kNullValue, kNullValue};
  ContextPlace place;
  if (StackNearlyOut(&place)) return RunInstance(&inst);
  ExecContext* c = &place.Fresh();
  EnterFirstRun(c, &inst, code, length, params, nLocals, stackPlaces);
  c->loopBudget = Interp.foregroundLoopBudget;
  c->profiling = 1;
  c->result = &temps[0];
  c->scratch = &temps[1];
  --Interp.depthBudget;
  try {
    Run(c);
  } catch (QZException& ex) {
    CaughtInRun(c, ex);
  }
  ++Interp.depthBudget;
  Value result = c->dot;
  c->dot = kNullValue;
  LeaveRun(c, &inst, true, temps);
  return result;
}

void ReadyLoopFrame(LoopFrame* f) {
  ProcInstance* inst = new (&f->instance) ProcInstance;
  ExecContext* c = new (&f->context) ExecContext;
  inst->context = c;
  inst->flags = kCallAsProc;
  inst->args = inst->pool.inlinePlaces;   // also when there are none (argCount says how many)
  c->proc = inst;
  c->result = &f->temps[0];
  c->scratch = &f->temps[1];
  c->profiling = 1;
  c->loopFrame = true;
  f->temps[0] = kNullValue;
  f->temps[1] = kNullValue;
  f->entryStamp = 0;
  f->argsBrought = 0;
  f->placesUsed = 0;
  f->filledTo = 0;
}

bool ReadyMoreLoopFrames() {
  if (!LoopFrames) {
    // Untouched pages until the frames are used.
    LoopFrames = static_cast<LoopFrame*>(calloc(kLoopFrames, sizeof(LoopFrame)));
    if (!LoopFrames) return false;
    LoopNext = LoopReady = LoopFrames;
  }
  for (uint32_t i = 0; i < 16 && LoopReady < LoopFrames + kLoopFrames; ++i) ReadyLoopFrame(LoopReady++);
  return LoopNext < LoopReady;
}

// The span of a context that is all zero in a ready frame (every field of it defaults to zero).
constexpr size_t kZeroSpanAt = offsetof(ExecContext, wallStart);
constexpr size_t kZeroSpanBytes = offsetof(ExecContext, profiling) - kZeroSpanAt;
static_assert(offsetof(ExecContext, chainDepth) + 1 == offsetof(ExecContext, profiling));

#ifndef NDEBUG
bool ZeroBytes(const void* at, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(at);
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// Whether a free frame holds what ReadyLoopFrame left in every field its entry does not write.
bool LoopFrameIsReady(const LoopFrame* f) {
  const ProcInstance& inst = f->instance;
  const ExecContext& c = f->context;
  auto null = [](const Value& v) { return ZeroBytes(&v, sizeof v); };
  return null(inst.usr) && null(inst.src) && inst.context == &c && !inst.callback && !inst.callbackData &&
         inst.args == inst.pool.inlinePlaces && !inst.next && inst.pool.heapCapacity == 0 && !inst.pool.values && inst.pool.count == 0 && inst.ticks == 0 &&
         inst.flags == kCallAsProc && inst.superLevel == 0 && !inst.withContext && c.proc == &inst &&
         null(c.container) && null(c.chainKey) && c.result == &f->temps[0] && c.scratch == &f->temps[1] && null(c.dot) &&
         !c.savedIters && !c.iterValues && null(c.iterSubject) && c.fileId == 0xFFFF && c.line == 0xFFFF &&
         ZeroBytes(reinterpret_cast<const unsigned char*>(&c) + kZeroSpanAt, kZeroSpanBytes) && c.profiling == 1 &&
         c.loopFrame && null(f->temps[0]) && null(f->temps[1]);
}
#endif

// An entry not yet made, or made for other code: the entry as ProcEntryOf answers it, if it takes
// n arguments in a loop frame.
const ProcEntry* NewPlainEntry(uint16_t proc, uint32_t n) __attribute__((noinline));
const ProcEntry* NewPlainEntry(uint16_t proc, uint32_t n) {
  const ProcEntry* e = ProcEntryOf(proc);
  return e && n < e->plainArgs ? e : nullptr;
}

// Nothing traced or profiled, and depth to spare.
inline bool PlainCallsOpen() { return !(TraceEnabled || (WorldFlags & kWorldProfiler) || Interp.depthBudget <= 1); }

inline const ProcEntry* PlainCallEntry(uint16_t proc, uint32_t n) {
  // The entry table read inline (as ProcEntryOf does): an entry with plainArgs was verified, so it
  // has its record and code.
  const ProcEntry* e;
  if (proc < verifier_internal::entryCount && n < (e = &verifier_internal::entries.data()[proc])->plainArgs &&
      e->rec->code == e->codeId) {
  } else {
    e = NewPlainEntry(proc, n);
    if (!e) return nullptr;
  }
  if (!PlainCallsOpen()) return nullptr;
  return LoopNext < LoopReady || ReadyMoreLoopFrames() ? e : nullptr;
}

inline const ProcEntry* ReadyPlainCallEntry(uint16_t proc, uint32_t n) {
  if (proc >= verifier_internal::entryCount) return nullptr;
  const ProcEntry* e = &verifier_internal::entries.data()[proc];
  if (n >= e->plainArgs || e->rec->code != e->codeId || !PlainCallsOpen()) return nullptr;
  return LoopNext < LoopReady ? e : nullptr;
}

// The fields of a frame that follow from the entry and the argument count alone.
void SetLoopFrameEntry(LoopFrame* f, const ProcEntry* e, uint16_t proc, uint32_t n) __attribute__((noinline));
void SetLoopFrameEntry(LoopFrame* f, const ProcEntry* e, uint16_t proc, uint32_t n) {
  ProcInstance* inst = &f->instance;
  ExecContext* c = &f->context;
  uint32_t params = e->params, nLocals = e->locals, stackPlaces = e->maxDepth + 2;
  uint32_t argc = n > params ? n : params;
  Value* places = inst->pool.inlinePlaces;
  inst->argCount = argc;
  f->placesUsed = (uint16_t)(argc + nLocals + stackPlaces);
  inst->procId = proc;
  c->code = e->code;
  c->codeLength = e->length;
  c->locals = places + argc;
  c->localCount = (uint16_t)nLocals;
  c->stack = places + argc + nLocals;
  c->stackCapacity = (uint16_t)stackPlaces;
  f->entryStamp = e->stamp;
  f->argsBrought = (uint16_t)n;
  f->filledTo = (uint16_t)(argc + nLocals);
}

// A counted usr's reference taken, out of the entry's way.
void TakeUsrRef(Value usr) __attribute__((noinline));
void TakeUsrRef(Value usr) { TakeRef(usr); }

inline ExecContext* EnterLoopFrame(ExecContext* caller, const ProcEntry* e, uint16_t proc, Value* from, uint32_t n) {
  LoopFrame* f = LoopNext++;
  assert(LoopFrameIsReady(f));
  // The arguments (filled up to the parameters with nulls), the locals and the stack are inline
  // places, in that order (plainArgs saw that they fit).
  ProcInstance* inst = &f->instance;
  ExecContext* c = &f->context;
  // A frame that last ran the same entry with as many arguments (its code not replaced since)
  // still holds what follows from them.
  if (f->entryStamp != e->stamp || f->argsBrought != n || c->code != e->code) SetLoopFrameEntry(f, e, proc, n);
  Value* places = inst->pool.inlinePlaces;
  for (uint32_t i = 0; i < n; ++i) {
    memcpy((void*)&places[i], &from[i], sizeof(Value));   // the reference moves
    StoreNull(&from[i]);
  }
  for (uint32_t i = n, end = f->filledTo; i < end; ++i) StoreNull(&places[i]);
  Value usr = caller->proc->usr;
  inst->usr = usr;
  if (Counted(usr)) TakeUsrRef(usr);
  inst->pool.inlineUsed = f->placesUsed;
  inst->serial = ++Interp.instanceSerial;
  c->caller = caller;
  Interp.currentContext = c;
  c->loopBudget = Interp.foregroundLoopBudget;
  --Interp.depthBudget;
  NoteWorldChange();   // as each run of the loop does
  return c;
}

inline ExecContext* LeaveLoopFrame(ExecContext* c, Value* result, bool fromDot) {
  LoopFrame* f = LoopNext - 1;
  assert(c == &f->context);
  ProcInstance* inst = &f->instance;
  ExecContext* caller = c->caller;
  ++Interp.depthBudget;
  if (fromDot) {
    *result = c->dot;
    StoreNull(&c->dot);
  }
  // The stack stays in the inline places unless a push grew it onto the heap (which leaves the
  // heap capacity set: the places were all reserved at the entry).
  if (((uintptr_t)c->savedIters | (uintptr_t)c->iterValues | inst->pool.heapCapacity) != 0) {
    LeaveRun(c, inst, true, f->temps);
    ReadyLoopFrame(f);
    caller = Interp.currentContext;
  } else {
    // The releases of LeaveRun in its order, all places inline: the frame stays taken while
    // they run, as a release may run world code.
    // These are null or empty at most ends (null is type 0).
    if (c->localCount | c->stackTop | c->container.type | c->chainKey.type | c->iterSubject.type | f->temps[0].type |
        f->temps[1].type | inst->usr.type | inst->src.type) {
      for (uint32_t i = c->localCount; i-- > 0;) ClearCounted(&c->locals[i]);
      for (uint32_t i = c->stackTop; i-- > 0;) ClearCounted(&c->stack[i]);
      c->stackTop = 0;
      ClearCounted(&c->container);
      ClearCounted(&c->chainKey);
      ClearCounted(&c->iterSubject);
      ClearCounted(&f->temps[0]);
      ClearCounted(&f->temps[1]);
      Interp.currentContext = caller;
      ClearCounted(&inst->usr);
      ClearCounted(&inst->src);
    } else {
      Interp.currentContext = caller;
    }
    // The arguments are the first inline places.
    Value* args = inst->pool.inlinePlaces;
    if (inst->argCount == 1) ClearCounted(&args[0]);
    else
      for (Value* v = args + inst->argCount; v-- != args;) ClearCounted(v);
    // What the run changed of the rest goes back to the frame's defaults.
    ZeroWide<kZeroSpanBytes>(reinterpret_cast<unsigned char*>(c) + kZeroSpanAt);
    // fileId and line in one word.
    static_assert(offsetof(ExecContext, line) == offsetof(ExecContext, fileId) + 2);
    const uint32_t none = 0xFFFFFFFFu;
    memcpy(reinterpret_cast<unsigned char*>(c) + offsetof(ExecContext, fileId), &none, sizeof none);
    c->profiling = 1;
  }
  --LoopNext;
  return caller;
}

}  // namespace
