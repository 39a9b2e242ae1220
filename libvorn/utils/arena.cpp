#include "libvorn/utils/arena.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "libvorn/utils/debugio.h"

static inline int64_t RoundEven(int64_t n) { return (n + 1) & ~static_cast<int64_t>(1); }

// A block of `size` (even, > 0) bytes from the newest chunk or from a new one.
static void* Carve(Arena& arena, int64_t size) {
  ArenaChunk* c = arena.newest;
  if (c && c->capacity - c->used >= size) {
    void* p = c->Data() + c->used;
    c->used += static_cast<int32_t>(size);
    return p;
  }
  // Capacities and their sum are 32-bit; a request that cannot be counted is refused.
  int64_t capacity = size + arena.total / 4;
  if (capacity > INT32_MAX) capacity = size;
  if (capacity > INT32_MAX || static_cast<int64_t>(arena.total) + capacity > INT32_MAX) return nullptr;
  ArenaChunk* fresh = static_cast<ArenaChunk*>(malloc(sizeof(ArenaChunk) + static_cast<size_t>(capacity)));
  if (!fresh) {
    ReportOutOfMemory();
    return nullptr;
  }
  fresh->capacity = static_cast<int32_t>(capacity);
  fresh->used = static_cast<int32_t>(size);
  fresh->next = arena.newest;
  arena.newest = fresh;
  arena.total += fresh->capacity;
  return fresh->Data();
}

void* Arena::Alloc(int n) {
  if (n <= 0) return nullptr;
  return Carve(*this, RoundEven(n));
}

char* Arena::StrDup(const char* s) {
  if (!s) return nullptr;
  size_t len = strlen(s) + 1;
  if (len > static_cast<size_t>(INT32_MAX)) return nullptr;
  char* p = static_cast<char*>(Carve(*this, RoundEven(static_cast<int64_t>(len))));
  if (p) memcpy(p, s, len);
  return p;
}

void* Arena::CopyBytes(int n, const void* src) {
  void* p = Alloc(n);
  if (p) memcpy(p, src, static_cast<size_t>(n));
  return p;
}

void Arena::Free(int n, const void* p) {
  if (n <= 0 || !newest) return;
  int64_t size = RoundEven(n);
  uintptr_t end = reinterpret_cast<uintptr_t>(newest->Data()) + static_cast<uintptr_t>(newest->used);
  if (reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(size) != end) return;
  if (size > newest->used) {
    BugPrintf("Failed to deallocate heap block.\n");
    return;
  }
  newest->used -= static_cast<int32_t>(size);
  if (newest->used == 0) {
    ArenaChunk* empty = newest;
    newest = empty->next;
    total -= empty->capacity;
    free(empty);
  }
}

void Arena::Clear() {
  // Chunks made after the clear are sized from what this fill needed, not from every fill the
  // arena ever held: a total summed over all clears grows by a quarter per chunk, so an arena
  // filled and cleared often would soon make huge chunks and then refuse every request.
  int64_t freed = 0;
  while (newest) {
    ArenaChunk* next = newest->next;
    freed += newest->capacity;
    free(newest);
    newest = next;
  }
  if (freed > 0) total = static_cast<int32_t>(freed);
}

// ---- Numeric faults ----

static volatile sig_atomic_t lastSignalWasFpe = 0;
static volatile FpeCallback fpeCallback = nullptr;

void OnFpeSignal(int signal) {
  lastSignalWasFpe = (signal == SIGFPE);
  FpeCallback cb = fpeCallback;
  if (cb) cb(signal);
}

// Entry from the kernel. Returning from a fault the processor raised re-runs the faulting
// instruction, so when the callback came back (or there is none) the default action takes over
// and the repeated fault ends the process instead of spinning. A signal sent with kill or raise
// (si_code <= 0) simply returns.
static void FpeEntry(int signal, siginfo_t* info, void*) {
  OnFpeSignal(signal);
  if (info && info->si_code > 0) {
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGFPE, &dfl, nullptr);
  }
}

void SetFpeHandler(FpeCallback callback) {
  fpeCallback = callback;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = FpeEntry;
  sigemptyset(&sa.sa_mask);
  // SA_NODEFER: the callback may leave by a jump that does not restore the signal mask; SIGFPE
  // must not stay blocked then, or the next integer fault would kill the process outright.
  sa.sa_flags = SA_SIGINFO | SA_NODEFER;
  if (sigaction(SIGFPE, &sa, nullptr) != 0) BugPrintf("Failed to set SIGFPE\n");
}

const char* FpeErrorText() {
  return lastSignalWasFpe ? "illegal numerical operation" : "illegal operation";
}

void ResetFpeState() {
  lastSignalWasFpe = 0;
  fpeCallback = nullptr;
  signal(SIGFPE, SIG_DFL);
}
