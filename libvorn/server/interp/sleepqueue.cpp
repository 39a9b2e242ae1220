// The sleep queue as one arrival-ordered bucket per due tick, and the sleep and spawn instructions.
#include "libvorn/server/interp/sleepqueue.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <map>
#include <vector>

#include "libvorn/builder/opcodes.h"
#include "libvorn/builder/procsettings.h"
#include "libvorn/builder/records.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/walkers.h"
#include "libvorn/server/interp/interp_versions.h"
#include "libvorn/server/interp/waits.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/world/typepaths.h"
#include "libvorn/server/world/typequeries.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/timelib.h"

namespace {

struct Sleeper {
  uint64_t arrival;
  ProcInstance* inst;
};
// The runs due at one tick in arrival order; those before head have left.
struct Bucket {
  std::vector<Sleeper> runs;
  size_t head = 0;
  bool Empty() const { return head == runs.size(); }
  Sleeper& Front() { return runs[head]; }
};

// One bucket per distinct due tick, earliest first: a sleep finds its bucket among the distinct
// ticks and appends, the countdown only advances the counter.
std::map<uint64_t, Bucket> Queue;
size_t QueuedRuns = 0;
uint64_t Tick = 0;
uint64_t Arrivals = 0;

void Append(uint64_t due, ProcInstance* inst) {
  Queue[due].runs.push_back(Sleeper{Arrivals++, inst});
  ++QueuedRuns;
}

bool FrontDue() { return !Queue.empty() && Queue.begin()->first <= Tick; }

}  // namespace

float TickFactor() {
  uint32_t lag = WorldTickLagMs();
  return lag ? 100.0f / (float)lag : 1.0f;
}

bool (*SleepRunnerIsLate)() = TimerTable::IsLate;

namespace {

// The zero-tick timer: while a run is due (or the walkers' pass was cut short) it runs the
// queue at every turn of the loop, whose wait is then zero.
int ZeroTickTimer = -1;

void ArmZeroTickTimer() {
  if (ZeroTickTimer == -1) TimerTable::Add(&ZeroTickTimer, 0, 0, kTimerRearmFromNow, SleepTimerCallback, nullptr);
}

void RemoveZeroTickTimer() {
  if (ZeroTickTimer == -1) return;
  TimerTable::Remove(ZeroTickTimer);
  ZeroTickTimer = -1;
}

}  // namespace

bool ZeroTickTimerArmed() { return ZeroTickTimer != -1; }

void SleepTimerCallback(int id, void* data) {
  (void)id, (void)data;
  RunSleepingProcs();
}

void QueueSleeper(ProcInstance* inst, uint32_t ticks) {
  inst->flags |= kCallNoResult;
  Append(Tick + ticks, inst);
  Bucket& front = Queue.begin()->second;
  if (front.runs.size() - front.head != 1 || front.Front().inst != inst) return;
  if (ticks == 0) ArmZeroTickTimer();
  EnsureTickRunning();
}

namespace {

// Whether the caller of a sleeping or waiting run waits for it: a call bracket is open and the
// caller is inside waitfor brackets or the callee's proc has its waitfor setting.
bool CallerWaits(const ExecContext* callee) {
  const ExecContext* caller = callee->caller;
  if (!caller || !caller->inCall || (callee->proc->flags & kCallDetached)) return false;
  if (caller->waitDepth > 0) return true;
  ProcRecord* rec = GetProc(callee->proc->procId);
  return rec && (rec->flags & kProcWaitfor);
}

// The heap copy of a run, with its callback and profile stamp moved from the C-stack records.
ProcInstance* DetachWithCallback(ExecContext* c) {
  ProcInstance* copy = DetachProcFrame(c);
  if (!copy) return nullptr;
  copy->callback = c->proc->callback;
  copy->callbackData = c->proc->callbackData;
  c->proc->callback = nullptr;
  c->proc->callbackData = nullptr;
  copy->context->profiling = c->profiling;
  c->profiling = 0;
  return copy;
}

}  // namespace

ProcInstance* DetachWaitingCallers(ExecContext* a, ExecContext* k) {
  int32_t unwinds = Interp.pendingUnwinds;
  for (;;) {
    ProcInstance* q = DetachWithCallback(a);
    if (!q) {
      // Nothing is detached: the copies made so far go and every frame runs on by itself.
      if (k) FreeDetachedInstance(k->proc);
      Interp.pendingUnwinds = unwinds;
      return nullptr;
    }
    q->flags |= kCallDetached;
    q->context->caller = k;
    if (!CallerWaits(a)) return q;
    ++Interp.pendingUnwinds;
    k = q->context;
    a = a->caller;
  }
}

ProcInstance* DetachSuspendedRun(ExecContext* c) {
  ProcInstance* p = DetachWithCallback(c);
  if (!p) return nullptr;
  p->flags |= kCallDetached;
  if (CallerWaits(c)) {
    ++Interp.pendingUnwinds;
    ProcInstance* outer = DetachWaitingCallers(c->caller, p->context);
    if (!outer) {
      --Interp.pendingUnwinds;   // the copy p went with the failed chain
      return nullptr;
    }
    p = outer;
  }
  return p;
}

bool SleepProc(ExecContext* c, float delay) {
  uint32_t ticks = ClampToUInt(delay);
  if (ticks == 0) ticks = delay > 0 || WorldAtMost(qzver::kSpawnZeroSameTurn - 1) ? 1 : 0;
  if (c->proc->src.type == kValErased) return false;
  ProcInstance* p = DetachSuspendedRun(c);
  if (!p) return false;
  QueueSleeper(p, ticks);
  return true;
}

void ScheduleDelayedCall(uint16_t proc, uint8_t flags, Value usr, Value* args, uint32_t argc, uint32_t ticks) {
  auto* inst = new ProcInstance;
  inst->procId = proc;
  inst->flags = (uint8_t)(flags | 0x07);
  inst->usr = usr;
  TakeValueRef(usr);
  inst->serial = ++Interp.instanceSerial;
  inst->args = argc ? inst->pool.ReserveCopy(args, argc) : nullptr;
  if (inst->args) inst->argCount = argc;
  else DecRefValues(args, argc);
  QueueSleeper(inst, ticks);
}

void CountDownSleepers(int ticks) {
  PollChildWaits();
  // The counter moves first: what the walkers' steps queue waits its full delay.
  if (ticks > 0) Tick += (uint64_t)ticks;
  AdvanceWalkers(WorldWalkers(), ticks > 0 ? ticks : 0);
  RunSleepingProcs();
}

void RunSleepingProcs() {
  Walker::StepAll(WorldWalkers());
  uint64_t before = Arrivals;
  bool first = true;
  while (FrontDue() && Queue.begin()->second.Front().arrival < before) {
    // A late server serves its other timers and the network between runs; the rest of the due
    // runs go at the next turn of the loop.
    if (!first && SleepRunnerIsLate()) break;
    first = false;
    // The run leaves the queue before it runs: what it queues may change the buckets.
    auto front = Queue.begin();
    ProcInstance* inst = front->second.Front().inst;
    if (++front->second.head == front->second.runs.size()) Queue.erase(front);
    --QueuedRuns;
    DropValueRef(ExecuteProc(inst));
    FreeDetachedInstance(inst);
  }
  if (FrontDue() || WorldWalkers()->minimum == 0) ArmZeroTickTimer();
  else RemoveZeroTickTimer();
}

int NextScheduledTicks() {
  int next = 0;
  if (!Queue.empty()) {
    uint64_t due = Queue.begin()->first;
    next = due <= Tick ? 1 : due - Tick >= 0x7FFFFFFF ? 0x7FFFFFFF : (int)(due - Tick);
  }
  // Walkers step only while someone can see them move.
  WalkerTable* walkers = WorldWalkers();
  if (walkers && walkers->minimum != INT_MAX && CountPlayers() > 0) {
    int walk = walkers->minimum < 1 ? 1 : walkers->minimum;
    if (next == 0 || walk < next) next = walk;
  }
  return next;
}

void ReleaseSleepQueue() {
  std::map<uint64_t, Bucket> all;
  all.swap(Queue);
  QueuedRuns = 0;
  for (auto& [due, bucket] : all)
    for (size_t i = bucket.head; i < bucket.runs.size(); ++i) FreeDetachedInstance(bucket.runs[i].inst);
  RemoveZeroTickTimer();
  Tick = 0;
  Arrivals = 0;
}

size_t SleepQueueSize() { return QueuedRuns; }

uint32_t EraseSrcInSleepQueue(Value erased, Value replacement) {
  uint32_t found = 0;
  // The chains that had one run at once, after the runs already due now, and end there: they
  // leave their buckets (in queue order) and join the end of the current tick's.
  std::vector<ProcInstance*> moved;
  for (auto it = Queue.begin(); it != Queue.end();) {
    Bucket& b = it->second;
    size_t kept = b.head;
    for (size_t i = b.head; i < b.runs.size(); ++i) {
      ProcInstance* inst = b.runs[i].inst;
      uint32_t before = found;
      for (ExecContext* c = inst->context; c; c = c->caller)
        if (ValuesEqual(c->proc->src, erased)) {
          c->proc->src = replacement;
          ++found;
        }
      if (inst->context == nullptr && ValuesEqual(inst->src, erased)) {
        inst->src = replacement;
        ++found;
      }
      if (found != before) moved.push_back(inst);
      else b.runs[kept++] = b.runs[i];
    }
    b.runs.resize(kept);
    it = b.Empty() ? Queue.erase(it) : std::next(it);
  }
  if (!moved.empty()) {
    QueuedRuns -= moved.size();
    for (ProcInstance* inst : moved) Append(Tick, inst);
    ArmZeroTickTimer();
    EnsureTickRunning();
  }
  return found;
}

void VisitSleepQueueRuns(void (*visit)(ProcInstance* run)) {
  for (auto& [due, bucket] : Queue)
    for (size_t i = bucket.head; i < bucket.runs.size(); ++i) visit(bucket.runs[i].inst);
}

void VisitSleepQueueInOrder(void (*visit)(ProcInstance* run, void* data), void* data) {
  // The buckets are in due order and each in arrival order: the queue's own order.
  for (auto& [due, bucket] : Queue)
    for (size_t i = bucket.head; i < bucket.runs.size(); ++i) visit(bucket.runs[i].inst, data);
}

ProcInstance* SleepQueueFront() { return Queue.empty() ? nullptr : Queue.begin()->second.Front().inst; }

// ---- the instructions ----

namespace {

float PopDelay(ExecContext* c) {
  Value d = c->stack[--c->stackTop];
  c->stack[c->stackTop] = kNullValue;
  float f = d.type == kValNumber ? ValueNumber(d) : 0.0f;
  DropValueRef(d);
  return f * TickFactor();
}

bool StackHas(ExecContext* c, uint32_t n) {
  if (c->stackTop >= n) return true;
  RuntimeErrorF("QORVA Error: bad instruction: %hu", (unsigned short)c->code[c->pc]);
  return false;
}

// 36: D -> ; the proc waits D tenths of a second.
int OpSleep(ExecContext* c) {
  if (!StackHas(c, 1)) return kOpNext;
  float ticks = PopDelay(c);
  if (ticks < 0 && !SleepRunnerIsLate()) return kOpNext;
  if (c->proc->src.type == kValErased) return kOpEnds;
  // The copy goes on after this instruction.
  ++c->pc;
  if (!SleepProc(c, ticks < 0 ? 0.0f : ticks)) {
    --c->pc;
    return kOpNext;
  }
  return kOpLeft;
}

// 37 target: D -> ; a copy runs the block after the operand, the proc goes on at the target.
int OpSpawn(ExecContext* c) {
  uint16_t at = c->pc;
  uint16_t target = c->code[c->pc + 1];
  if (!StackHas(c, 1)) return kOpNext;
  c->pc = (uint16_t)(c->pc + 2);
  float product = PopDelay(c);
  int32_t ticks = ClampToInt(product);
  if (ticks == 0) ticks = product > 0 || WorldAtMost(qzver::kSpawnZeroSameTurn - 1) ? 1 : 0;
  if (c->proc->src.type != kValErased) {
    if (ProcInstance* copy = DetachProcFrame(c)) {
      copy->flags |= kCallDetached;
      if (ticks < 0) {
        copy->flags |= kCallNoResult;
        DropValueRef(ExecuteProc(copy));
        FreeDetachedInstance(copy);
      } else {
        QueueSleeper(copy, (uint32_t)ticks);
      }
    }
  }
  ExecContext* now = Interp.currentContext ? Interp.currentContext : c;
  return JumpTo(now, at, target);
}

// 38 n: P D a1 ... an -> ; a first run of P after D.
int OpSpawnCall(ExecContext* c) {
  uint16_t n = c->code[++c->pc];
  if (!StackHas(c, n + 2u)) return kOpNext;
  Value* base = c->stack + c->stackTop - n - 2;
  Value p = base[0];
  Value d = base[1];
  uint16_t proc = 0xFFFF;
  if (p.type == kValText) {
    Value named = TextToPath(p.data);
    if (named.type == kValProc) proc = TypeIdOfData(named.data);
  } else if (p.type == kValProc) {
    proc = TypeIdOfData(p.data);
  }
  float product = (d.type == kValNumber ? ValueNumber(d) : 0.0f) * TickFactor();
  std::vector<Value> args(base + 2, base + 2 + n);
  for (uint32_t i = 0; i < n + 2u; ++i) base[i] = kNullValue;
  c->stackTop = (uint16_t)(c->stackTop - n - 2);
  DropValueRef(p);
  DropValueRef(d);
  if (proc == 0xFFFF || !GetProc(proc)) {
    DecRefValues(args.data(), n);
    RuntimeError("bad proc");
    return kOpNext;
  }
  ScheduleDelayedCall(proc, 0, c->proc->usr, args.data(), n, ClampToUInt(product));
  return kOpNext;
}

const bool kSleepHandlersSet = [] {
  OpHandlers[qzop::kSleep] = OpSleep;
  OpHandlers[qzop::kSpawn] = OpSpawn;
  OpHandlers[qzop::kSpawnCall] = OpSpawnCall;
  return true;
}();

}  // namespace
