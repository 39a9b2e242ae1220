// The sleep queue as arrival-ordered buckets of one due tick each under a heap, and the sleep and
// spawn instructions.
#include "libvorn/server/interp/sleepqueue.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/slabpool.h"
#include "libvorn/utils/timelib.h"

namespace {

// ---- packed runs ----

// A detached run waits packed: the words of its record that are not zero, after a mask of which
// they are, in a block of one of a few sizes (a spawned run keeps about 100 of its 400 bytes).
// The pool's value places past the last one in use, and past the stack's top when the stack is
// the pool's last buffer, hold nothing and are left out, and so are the pointers that stand
// where DetachProcFrame puts them, its count of places and the flags it sets. A packed run is
// unpacked to run, and seen unpacked in a buffer by the walks that want its record; its
// references stay with it.
struct PackedRun {
  uintptr_t base;   // the record's address when packed (the pointers into it move with it) | kAt bits
  uint64_t mask;    // bit i: word i of the record follows, in order
  uint64_t* Words() { return reinterpret_cast<uint64_t*>(this + 1); }
};

// The low bits of base: the arguments at the pool's first place, the locals after them, the
// stack after those, and the pool's places in use exactly those (each left out).
enum : uintptr_t { kArgsAt = 1, kLocalsAt = 2, kStackAt = 4, kPlacesUsed = 8, kAtBits = 15 };

constexpr size_t kPackedClasses = 17;   // blocks of 64, 80, ... 320 bytes
constinit SlabPool PackedPools[kPackedClasses] = {
    SlabPool(64),  SlabPool(80),  SlabPool(96),  SlabPool(112), SlabPool(128), SlabPool(144),
    SlabPool(160), SlabPool(176), SlabPool(192), SlabPool(208), SlabPool(224), SlabPool(240),
    SlabPool(256), SlabPool(272), SlabPool(288), SlabPool(304), SlabPool(320)};

size_t PackedClass(size_t words) {
  size_t bytes = sizeof(PackedRun) + words * sizeof(uint64_t);
  return bytes <= 64 ? 0 : (bytes - 49) / 16;
}

// The record's words, the first of its pool's inline places and the first past them, and the
// words of the pointers a packed run may leave out.
constexpr size_t kRecordWords = kDetachedBlockBytes / sizeof(uint64_t);
constexpr size_t kPlacesWord = (offsetof(ProcInstance, pool) + offsetof(ValueSmallArray, inlinePlaces)) / sizeof(uint64_t);
constexpr size_t kPastPlacesWord = kPlacesWord + ValueSmallArray::kInlinePlaces;
constexpr size_t WordOfContext(size_t offset) { return (sizeof(ProcInstance) + offset) / sizeof(uint64_t); }
constexpr uint64_t Bit(size_t word) { return (uint64_t)1 << word; }
constexpr uint64_t kContextBits = Bit(offsetof(ProcInstance, context) / 8) | Bit(WordOfContext(offsetof(ExecContext, proc)));
constexpr uint64_t kArgsBit = Bit(offsetof(ProcInstance, args) / 8);
constexpr uint64_t kLocalsBit = Bit(WordOfContext(offsetof(ExecContext, locals)));
constexpr uint64_t kStackBit = Bit(WordOfContext(offsetof(ExecContext, stack)));
// The flags every detached copy has set (their words are left out when nothing else is in them).
constexpr size_t kWithContextAt = offsetof(ProcInstance, withContext);
constexpr size_t kOnHeapAt = sizeof(ProcInstance) + offsetof(ExecContext, onHeap);
static_assert(sizeof(bool) == 1);

// The pool's count of inline places in use and of heap places, which share a word.
constexpr size_t kUsedAt = offsetof(ProcInstance, pool) + offsetof(ValueSmallArray, inlineUsed);
constexpr size_t kHeapAt = offsetof(ProcInstance, pool) + offsetof(ValueSmallArray, heapCapacity);
static_assert(kUsedAt / 8 == kHeapAt / 8 && (kUsedAt + 1) / 8 == kUsedAt / 8 && (kHeapAt + 3) / 8 == kHeapAt / 8);

// Whether the record's word that holds the fields at byte offsets first and second (of sizes
// firstSize, secondSize; 0: none) is zero but for them.
inline bool ZeroBut(const ProcInstance* run, size_t first, size_t firstSize, size_t second = 0, size_t secondSize = 0) {
  unsigned char bytes[sizeof(uint64_t)];
  memcpy(bytes, reinterpret_cast<const char*>(run) + first / sizeof(uint64_t) * sizeof(uint64_t), sizeof bytes);
  memset(bytes + first % sizeof(uint64_t), 0, firstSize);
  if (secondSize) memset(bytes + second % sizeof(uint64_t), 0, secondSize);
  uint64_t rest;
  memcpy(&rest, bytes, sizeof rest);
  return rest == 0;
}
static_assert(kRecordWords <= 64 && kDetachedBlockBytes % sizeof(uint64_t) == 0 && sizeof(Value) == sizeof(uint64_t));
static_assert(sizeof(ProcInstance) % sizeof(uint64_t) == 0);

#if defined(__SSE2__)
// Of the four halves of two words compared with zero (bit k: half k is zero), the words that
// are not zero.
constexpr auto kPairBits = [] {
  std::array<uint8_t, 16> bits{};
  for (unsigned z = 0; z < 16; ++z) bits[z] = (uint8_t)(((z & 3) != 3) | (((z & 12) != 12) << 1));
  return bits;
}();
#endif

// Bit i set for each word i in [from, to) of the record that is not zero.
template <size_t From, size_t To>
inline uint64_t NonZeroWords(const uint64_t* w) {
  uint64_t m = 0;
  size_t i = From;
#if defined(__SSE2__)
  if constexpr (From % 2 != 0) {
    m |= (uint64_t)(w[i] != 0) << i;
    ++i;
  }
  const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 32
  for (; i + 2 <= To; i += 2) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
    unsigned z = (unsigned)_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(v, zero)));
    m |= (uint64_t)kPairBits[z] << i;
  }
#endif
#pragma GCC unroll 64
  for (; i < To; ++i) m |= (uint64_t)(w[i] != 0) << i;
  return m;
}

// A queued run: a heap instance, or a packed one with the low bit set.
using Entry = uintptr_t;
bool IsPacked(Entry e) { return e & 1; }
PackedRun* PackedOf(Entry e) { return reinterpret_cast<PackedRun*>(e & ~(Entry)1); }

// The words of a record Pack keeps (mask) and the pointers it leaves out (at); false when the
// record cannot be packed.
bool Scan(const ProcInstance* run, uint64_t* mask, uintptr_t* at) {
  const ExecContext* c = run->context;
  if (!run->withContext || (const void*)c != run + 1 || c->proc != run || !c->onHeap || ((uintptr_t)run & kAtBits))
    return false;
  const ValueSmallArray& pool = run->pool;
  const Value* places = pool.inlinePlaces;
  const Value* used = places + pool.inlineUsed;
  if (c->stack && c->stack + c->stackCapacity == used && pool.IsInline(c->stack)) used = c->stack + c->stackTop;
  const uint64_t* w = reinterpret_cast<const uint64_t*>(run);
  uint64_t m = NonZeroWords<0, kPlacesWord>(w) | NonZeroWords<kPastPlacesWord, kRecordWords>(w);
  for (size_t i = kPlacesWord, end = (size_t)(used - places) + kPlacesWord; i < end; ++i)
    m |= (uint64_t)(w[i] != 0) << i;
  uintptr_t a = 0;
  if (run->args == places) a |= kArgsAt;
  if (c->locals == places + run->argCount) a |= kLocalsAt;
  if (c->stack == places + run->argCount + c->localCount) a |= kStackAt;
  if (ZeroBut(run, kWithContextAt, 1)) m &= ~Bit(kWithContextAt / sizeof(uint64_t));
  if (ZeroBut(run, kOnHeapAt, 1)) m &= ~Bit(kOnHeapAt / sizeof(uint64_t));
  if (a == (kArgsAt | kLocalsAt | kStackAt) && pool.heapCapacity == 0 &&
      pool.inlineUsed == run->argCount + c->localCount + c->stackCapacity &&
      ZeroBut(run, kUsedAt, sizeof pool.inlineUsed, kHeapAt, sizeof pool.heapCapacity)) {
    m &= ~Bit(kUsedAt / sizeof(uint64_t));
    a |= kPlacesUsed;
  }
  *mask = m & ~(kContextBits | (a & kArgsAt ? kArgsBit : 0) | (a & kLocalsAt ? kLocalsBit : 0) |
                (a & kStackAt ? kStackBit : 0));
  *at = a;
  return true;
}

// The bits set in x, counted in registers (the library's count is a call on a plain x86-64 build).
inline size_t CountBits(uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555u;
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return (size_t)((x * 0x0101010101010101u) >> 56);
}

size_t ClassOfMask(uint64_t mask) { return PackedClass(CountBits(mask)); }

void WriteWords(PackedRun* p, const ProcInstance* run, uint64_t mask, uintptr_t at) {
  const uint64_t* w = reinterpret_cast<const uint64_t*>(run);
  p->base = (uintptr_t)run | at;
  p->mask = mask;
  uint64_t* to = p->Words();
  for (uint64_t m = mask; m; m &= m - 1) *to++ = w[std::countr_zero(m)];
}

// The entry of a run (taken over): packed when its record packs small enough, else itself.
Entry Pack(ProcInstance* run) {
  uint64_t mask;
  uintptr_t at;
  if (!Scan(run, &mask, &at)) return (Entry)run;
  size_t cls = ClassOfMask(mask);
  if (cls >= kPackedClasses) return (Entry)run;
  auto* p = static_cast<PackedRun*>(PackedPools[cls].Alloc());
  if (!p) return (Entry)run;
  WriteWords(p, run, mask, at);
  FreeDetachedBlock(run);
  return (Entry)p | 1;
}

// Moves every pointer of a record that points into the record's old place at from.
inline __attribute__((always_inline)) void Relocate(ProcInstance* run, uintptr_t from) {
  constexpr size_t bytes = kDetachedBlockBytes;
  uintptr_t delta = (uintptr_t)run - from;
  auto move = [&](auto*& ptr) {
    if ((uintptr_t)ptr - from < bytes) ptr = reinterpret_cast<std::remove_reference_t<decltype(ptr)>>((uintptr_t)ptr + delta);
  };
  move(run->context);
  move(run->args);
  move(run->pool.values);
  ExecContext* c = std::launder(reinterpret_cast<ExecContext*>(run + 1));
  move(c->proc);
  move(c->locals);
  move(c->stack);
  move(c->result);
  move(c->scratch);
}

// Sets a record's block (aligned to 16) to zero in wide stores.
inline void ZeroRecord(void* block) {
#if defined(__SSE2__)
  static_assert(kDetachedBlockBytes % 16 == 0);
  const __m128i zero = _mm_setzero_si128();
  auto* to = static_cast<__m128i*>(block);
#pragma GCC unroll 32
  for (size_t i = 0; i < kDetachedBlockBytes / 16; ++i) _mm_store_si128(to + i, zero);
#else
  memset(block, 0, kDetachedBlockBytes);
#endif
}

// The record of a packed run rebuilt in block (of kDetachedBlockBytes, aligned to 16).
ProcInstance* UnpackInto(const PackedRun* p, void* block) {
  ZeroRecord(block);
  auto* w = static_cast<uint64_t*>(block);
  const uint64_t* from = reinterpret_cast<const uint64_t*>(p + 1);
  for (uint64_t m = p->mask; m; m &= m - 1) w[std::countr_zero(m)] = *from++;
  ProcInstance* run = std::launder(static_cast<ProcInstance*>(block));
  ExecContext* c = std::launder(reinterpret_cast<ExecContext*>(run + 1));
  // The pointers left out, as they stood at the old place; then every pointer moves.
  uintptr_t base = p->base & ~kAtBits;
  uintptr_t at = p->base & kAtBits;
  uintptr_t places = base + offsetof(ProcInstance, pool) + offsetof(ValueSmallArray, inlinePlaces);
  run->withContext = true;
  c->onHeap = true;
  run->context = reinterpret_cast<ExecContext*>(base + sizeof(ProcInstance));
  c->proc = reinterpret_cast<ProcInstance*>(base);
  if (at & kArgsAt) run->args = reinterpret_cast<Value*>(places);
  if (at & kLocalsAt) c->locals = reinterpret_cast<Value*>(places) + run->argCount;
  if (at & kStackAt) c->stack = reinterpret_cast<Value*>(places) + run->argCount + c->localCount;
  if (at & kPlacesUsed) run->pool.inlineUsed = (uint16_t)(run->argCount + c->localCount + c->stackCapacity);
  Relocate(run, base);
  return run;
}

// The record of a packed run in a block of its own (the packed block goes); null when no block
// can be had (the entry stays as it was).
ProcInstance* Unpack(PackedRun* p) {
  void* block = AllocDetachedBlock();
  if (!block) {
    ReportOutOfMemory();
    return nullptr;
  }
  ProcInstance* run = UnpackInto(p, block);
  PackedPools[ClassOfMask(p->mask)].Free(p);
  return run;
}

// Calls visit with the record of a packed entry's run, seen in a buffer; the record goes back
// in place, or to a block of another size when its kept words changed in number.
template <typename Visit>
void VisitPacked(Entry& e, Visit visit) {
  alignas(16) unsigned char buffer[kDetachedBlockBytes];
  PackedRun* p = PackedOf(e);
  ProcInstance* run = UnpackInto(p, buffer);
  visit(run);
  uint64_t mask;
  uintptr_t at;
  bool packs = Scan(run, &mask, &at);
  size_t cls = packs ? ClassOfMask(mask) : kPackedClasses;
  if (cls == ClassOfMask(p->mask)) return WriteWords(p, run, mask, at);
  void* block = cls < kPackedClasses ? PackedPools[cls].Alloc() : nullptr;
  if (block) {
    WriteWords(static_cast<PackedRun*>(block), run, mask, at);
    e = (Entry)block | 1;
  } else {
    block = AllocDetachedBlock();
    if (!block) return ReportOutOfMemory();
    memcpy(block, buffer, kDetachedBlockBytes);
    ProcInstance* moved = std::launder(static_cast<ProcInstance*>(block));
    Relocate(moved, (uintptr_t)buffer);
    e = (Entry)moved;
  }
  PackedPools[ClassOfMask(p->mask)].Free(p);
}

// The entry's run as a record, unpacking it in place; null when no block can be had.
ProcInstance* Open(Entry& e) {
  if (!IsPacked(e)) return reinterpret_cast<ProcInstance*>(e);
  ProcInstance* run = Unpack(PackedOf(e));
  if (run) e = (Entry)run;
  return run;
}

// The word of a packed run's record at byte offset at; null when it is not kept (zero).
uint64_t* PackedWord(PackedRun* p, size_t at) {
  size_t i = at / sizeof(uint64_t);
  if (!(p->mask >> i & 1)) return nullptr;
  return p->Words() + CountBits(p->mask & (((uint64_t)1 << i) - 1));
}

struct Sleeper {
  uint64_t arrival;
  Entry run;
};

// The runs of one due tick in arrival order; those before head have left.
struct Bucket {
  uint64_t due = 0;
  uint64_t seq = 0;     // order of creation: of two buckets of one tick the older runs first
  bool live = false;
  size_t head = 0;
  std::vector<Sleeper> runs;
  bool Empty() const { return head == runs.size(); }
  Sleeper& Front() { return runs[head]; }
};

// The buckets live in one table and are reused. A heap of the live ones, earliest (due, seq)
// first, orders them; a sleep finds the open bucket of its tick through a slot chosen by the low
// bits of the tick. When the slot holds another tick's bucket, a new bucket opens for the tick and
// takes the slot; the tick's older bucket gets no more runs and, created first, runs first, so the
// order stays (due tick, arrival). A sleep costs a slot look-up and an append, plus a heap push
// when its bucket is new; the countdown only advances the counter.
std::vector<Bucket> Buckets;
std::vector<uint32_t> FreeBuckets;
std::vector<uint32_t> Heap;
constexpr uint32_t kSlots = 4096;
constexpr uint32_t kNoBucket = UINT32_MAX;
uint32_t Slots[kSlots];
bool SlotsClear = false;
size_t QueuedRuns = 0;
uint64_t Tick = 0;
uint64_t Arrivals = 0;
uint64_t BucketSeq = 0;
// A freed bucket keeps the room of its runs for the next one, up to this many places.
constexpr size_t kKeptPlaces = 4096;

// Whether bucket a runs after bucket b (the heap's order: the earliest on top).
bool Later(uint32_t a, uint32_t b) {
  const Bucket& x = Buckets[a];
  const Bucket& y = Buckets[b];
  return x.due != y.due ? x.due > y.due : x.seq > y.seq;
}

void ClearSlots() {
  std::fill(std::begin(Slots), std::end(Slots), kNoBucket);
  SlotsClear = true;
}

uint32_t OpenBucket(uint64_t due) {
  uint32_t b;
  if (!FreeBuckets.empty()) {
    b = FreeBuckets.back();
    FreeBuckets.pop_back();
  } else {
    b = (uint32_t)Buckets.size();
    Buckets.emplace_back();
  }
  Bucket& bucket = Buckets[b];
  bucket.due = due;
  bucket.seq = BucketSeq++;
  bucket.live = true;
  bucket.head = 0;
  Heap.push_back(b);
  std::push_heap(Heap.begin(), Heap.end(), Later);
  Slots[due & (kSlots - 1)] = b;
  return b;
}

// The bucket leaves the heap's order by the caller; its room is kept for reuse.
void CloseBucket(uint32_t b) {
  Bucket& bucket = Buckets[b];
  bucket.live = false;
  bucket.head = 0;
  if (bucket.runs.capacity() > kKeptPlaces) std::vector<Sleeper>().swap(bucket.runs);
  else bucket.runs.clear();
  FreeBuckets.push_back(b);
}

void Append(uint64_t due, Entry run) {
  if (!SlotsClear) ClearSlots();
  uint32_t b = Slots[due & (kSlots - 1)];
  if (b == kNoBucket || !Buckets[b].live || Buckets[b].due != due) b = OpenBucket(due);
  Buckets[b].runs.push_back(Sleeper{Arrivals++, run});
  ++QueuedRuns;
}

Bucket* FrontBucket() { return Heap.empty() ? nullptr : &Buckets[Heap.front()]; }

bool FrontDue() { return !Heap.empty() && Buckets[Heap.front()].due <= Tick; }

constexpr size_t kFetchAhead = 4;

// Takes the first run off the front bucket (which must have one), closing the bucket when it is
// left empty; null (the run stays) when it cannot be unpacked.
ProcInstance* TakeFront() {
  uint32_t b = Heap.front();
  Bucket& bucket = Buckets[b];
  ProcInstance* inst = Open(bucket.Front().run);
  if (!inst) return nullptr;
  // The runs of a bucket lie far apart (in the order they were queued among all ticks): the
  // memory of one a few places on is fetched while this one runs.
  if (bucket.head + kFetchAhead < bucket.runs.size()) {
    const char* next = reinterpret_cast<const char*>(bucket.runs[bucket.head + kFetchAhead].run & ~(Entry)1);
    __builtin_prefetch(next);
    __builtin_prefetch(next + 64);
  }
  if (++bucket.head == bucket.runs.size()) {
    std::pop_heap(Heap.begin(), Heap.end(), Later);
    Heap.pop_back();
    CloseBucket(b);
  }
  --QueuedRuns;
  return inst;
}

// Calls visit with the record of each run of the bucket from its head.
template <typename Visit>
void VisitBucket(Bucket& bucket, Visit visit) {
  for (size_t i = bucket.head; i < bucket.runs.size(); ++i) {
    Entry& e = bucket.runs[i].run;
    if (IsPacked(e)) VisitPacked(e, visit);
    else visit(reinterpret_cast<ProcInstance*>(e));
  }
}

// The live buckets in the order they run.
std::vector<uint32_t> BucketsInOrder() {
  std::vector<uint32_t> order(Heap);
  std::sort(order.begin(), order.end(), [](uint32_t a, uint32_t b) { return Later(b, a); });
  return order;
}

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
  Entry run = Pack(inst);
  Append(Tick + ticks, run);
  Bucket& front = *FrontBucket();
  if (front.runs.size() - front.head != 1 || front.Front().run != run) return;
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
    q->context->caller = k;
    if (!CallerWaits(a)) {
      q->flags |= kCallDetached;   // the outermost: nothing waits for it
      return q;
    }
    ++Interp.pendingUnwinds;
    k = q->context;
    a = a->caller;
  }
}

ProcInstance* DetachSuspendedRun(ExecContext* c) {
  ProcInstance* p = DetachWithCallback(c);
  if (!p) return nullptr;
  // Only the outermost copy is a detached run: a copy whose caller waits is resumed by it, and
  // a sleep of its own later detaches that caller again.
  if (!CallerWaits(c)) p->flags |= kCallDetached;
  else {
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
  while (FrontDue() && FrontBucket()->Front().arrival < before) {
    // A late server serves its other timers and the network between runs; the rest of the due
    // runs go at the next turn of the loop.
    if (!first && SleepRunnerIsLate()) break;
    first = false;
    // The run leaves the queue before it runs: what it queues may change the buckets.
    ProcInstance* inst = TakeFront();
    if (!inst) break;
    DropValueRef(ExecuteProc(inst));
    FreeDetachedInstance(inst);
  }
  if (FrontDue() || WorldWalkers()->minimum == 0) ArmZeroTickTimer();
  else RemoveZeroTickTimer();
}

int NextScheduledTicks() {
  int next = 0;
  if (const Bucket* front = FrontBucket()) {
    uint64_t due = front->due;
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
  // The runs leave the queue before they are freed: freeing may reach the queue.
  std::vector<Entry> all;
  all.reserve(QueuedRuns);
  for (uint32_t b : Heap) {
    Bucket& bucket = Buckets[b];
    for (size_t i = bucket.head; i < bucket.runs.size(); ++i) all.push_back(bucket.runs[i].run);
  }
  Buckets.clear();
  Buckets.shrink_to_fit();
  FreeBuckets.clear();
  Heap.clear();
  ClearSlots();
  QueuedRuns = 0;
  for (Entry& e : all) FreeDetachedInstance(Open(e));
  RemoveZeroTickTimer();
  Tick = 0;
  Arrivals = 0;
}

size_t SleepQueueSize() { return QueuedRuns; }

namespace {

// The src test of EraseSrcInSleepQueue on a packed run that waits for no callee, without
// unpacking it (found counts the src replaced); false when the run must be unpacked for it.
bool ErasePackedSrc(PackedRun* p, Value erased, Value replacement, uint32_t* found) {
  if (PackedWord(p, sizeof(ProcInstance) + offsetof(ExecContext, caller))) return false;
  uint64_t* src = PackedWord(p, offsetof(ProcInstance, src));
  Value v = kNullValue;
  if (src) memcpy(&v, src, sizeof v);
  if (!ValuesEqual(v, erased)) return true;
  if (!src) return false;
  memcpy(src, &replacement, sizeof replacement);
  ++*found;
  return true;
}

}  // namespace

uint32_t EraseSrcInSleepQueue(Value erased, Value replacement) {
  uint32_t found = 0;
  // The chains that had one run at once, after the runs already due now, and end there: they
  // leave their buckets (in queue order) and join the end of the current tick's.
  struct Moved {
    uint64_t due, arrival;
    Entry run;
  };
  std::vector<Moved> moved;
  bool emptied = false;
  for (uint32_t index : Heap) {
    Bucket& b = Buckets[index];
    size_t kept = b.head;
    for (size_t i = b.head; i < b.runs.size(); ++i) {
      Entry& e = b.runs[i].run;
      uint32_t before = found;
      if (IsPacked(e) && ErasePackedSrc(PackedOf(e), erased, replacement, &found)) {
        if (found != before) moved.push_back(Moved{b.due, b.runs[i].arrival, e});
        else b.runs[kept++] = b.runs[i];
        continue;
      }
      bool packed = IsPacked(e);
      ProcInstance* inst = Open(e);
      if (!inst) {
        b.runs[kept++] = b.runs[i];
        continue;
      }
      for (ExecContext* c = inst->context; c; c = c->caller)
        if (ValuesEqual(c->proc->src, erased)) {
          c->proc->src = replacement;
          ++found;
        }
      if (inst->context == nullptr && ValuesEqual(inst->src, erased)) {
        inst->src = replacement;
        ++found;
      }
      if (packed) e = Pack(inst);
      if (found != before) moved.push_back(Moved{b.due, b.runs[i].arrival, e});
      else b.runs[kept++] = b.runs[i];
    }
    b.runs.resize(kept);
    if (b.Empty()) {
      CloseBucket(index);
      emptied = true;
    }
  }
  if (emptied) {
    Heap.erase(std::remove_if(Heap.begin(), Heap.end(), [](uint32_t b) { return !Buckets[b].live; }), Heap.end());
    std::make_heap(Heap.begin(), Heap.end(), Later);
  }
  if (!moved.empty()) {
    // Queue order is (due tick, arrival).
    std::sort(moved.begin(), moved.end(),
              [](const Moved& a, const Moved& b) { return a.due != b.due ? a.due < b.due : a.arrival < b.arrival; });
    QueuedRuns -= moved.size();
    for (const Moved& m : moved) Append(Tick, m.run);
    ArmZeroTickTimer();
    EnsureTickRunning();
  }
  return found;
}

void VisitSleepQueueRuns(void (*visit)(ProcInstance* run)) {
  for (uint32_t b : Heap) VisitBucket(Buckets[b], visit);
}

void VisitSleepQueueInOrder(void (*visit)(ProcInstance* run, void* data), void* data) {
  // Each bucket is in arrival order.
  for (uint32_t b : BucketsInOrder()) VisitBucket(Buckets[b], [&](ProcInstance* run) { visit(run, data); });
}

ProcInstance* SleepQueueFront() { return Heap.empty() ? nullptr : Open(Buckets[Heap.front()].Front().run); }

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
