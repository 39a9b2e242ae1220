// The process-wide select loop. It waits in ppoll(): the loop's signal set is blocked everywhere
// else and unblocked only for the duration of that one system call, so a signal of the set is
// delivered only while the loop waits (or at the instant the wait starts). Handlers do no work
// of their own: SocketLib::SignalEscape records the call they want and the loop runs it after
// the wait, in normal context. No jump ever crosses C++ frames, and there is no limit on the
// number or the value of the watched descriptors. Every real descriptor is also kept in an epoll
// set with the interest its watch has; a loop with many descriptors waits in ppoll() on that
// set alone and takes the ready ones from it, so a pass costs what is ready, not what is
// watched. A small loop polls its descriptors directly, which also catches a descriptor closed
// behind the loop's back.
#include "libvorn/net/sockloop.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "libvorn/utils/debugio.h"
#include "libvorn/utils/timepair.h"

namespace {

constexpr int kKeptLogLines = 50;
constexpr int kMaxDeferred = 64;
// The TCP listen queue: a crowd of connections arriving at once waits in it for the accepts
// rather than being dropped and retried seconds later (the system caps it at its own limit).
constexpr int kTcpBacklog = SOMAXCONN;
// Above this many real descriptors a pass waits on the epoll set; at most kEpollBatch ready
// descriptors are served per pass (the rest stay ready for the next).
constexpr size_t kEpollAbove = 256;
constexpr int kEpollBatch = 1024;
constexpr uint32_t kDefaultSignalBits = (1u << (SIGALRM - 1)) | (1u << (SIGTERM - 1)) |
                                        (1u << (SIGCHLD - 1)) | (1u << (SIGUSR1 - 1)) |
                                        (1u << (SIGUSR2 - 1));

const char kNonReadingText[] =
    "Non-reading socket has reading select(); possible terminated connection, killing socket\n";
const char kRunawayText[] =
    "Unexpected I/O not handled after select(); killing socket to avoid runaway loop\n";

// The loop's signal set, signal n at bit n - 1. Read by handlers' installers, never by handlers.
uint32_t g_signalBits = kDefaultSignalBits;

// The address Connect binds before connecting (network order), 0 for none; set by tests only.
in_addr_t g_connectSource = 0;

// Deferred calls recorded by signal handlers. A handler claims a slot with one lock-free
// increment, so handlers that interrupt each other still get distinct slots; the loop drains the
// queue with every signal blocked.
struct DeferredCall {
  DeferredFn function;
  void* pointer;
  int value;
};
DeferredCall g_deferred[kMaxDeferred];
std::atomic<int> g_deferredCount{0};
static_assert(std::atomic<int>::is_always_lock_free, "signal handlers need a lock-free counter");
volatile sig_atomic_t g_inWait = 0;

bool g_loopGone = false;  // set when the loop has been destroyed at exit

sigset_t SetFromBits(uint32_t bits) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig = 1; sig <= 32; ++sig)
    if (bits & (1u << (sig - 1))) sigaddset(&set, sig);
  return set;
}

void BlockBits(uint32_t bits) {
  sigset_t set = SetFromBits(bits);
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

// A real descriptor's slot in the table and the events it is registered with in the epoll set.
struct RealWatch {
  int slot;
  uint32_t events;
};

struct LoopState {
  SocketWatch** table = nullptr;
  int count = 0;
  std::unordered_map<int, RealWatch> real;   // descriptor >= 0 -> its watch
  int pseudoCount = 0;                       // watches of pseudo descriptors
  int firstFree = 0;                         // no empty slot lies below it
  std::unordered_map<void*, int> owned;      // userData -> the watches that carry it
  int epoll = -1;                            // made on first use
  int64_t remaining = 0;
  char* localAddress = nullptr;
  int nextPseudo = -2;
  FILE* logFile = nullptr;
  char* kept[kKeptLogLines] = {};
  int keptCount = 0;
  StatusTextFn status = nullptr;
  int dispatchDepth = 0;                     // Dispatch calls on the stack
  std::vector<void (*)()> afterPass;         // AfterPass calls of the running pass, each once

  LoopState() { BlockBits(g_signalBits); }
  ~LoopState() {
    FreeAll();
    g_loopGone = true;
  }
  void FreeAll() {
    for (int i = 0; i < count; ++i) {
      if (table[i]) {
        free(table[i]->name);
        free(table[i]);
      }
    }
    free(table);
    table = nullptr;
    count = 0;
    real.clear();
    pseudoCount = 0;
    firstFree = 0;
    owned.clear();
    if (epoll >= 0) close(epoll);
    epoll = -1;
    free(localAddress);
    localAddress = nullptr;
    if (logFile) fclose(logFile);
    logFile = nullptr;
    for (int i = 0; i < keptCount; ++i) free(kept[i]);
    keptCount = 0;
    status = nullptr;
    afterPass.clear();
  }
};

// Built on first use, so that no static object of another unit can reach it before it exists.
LoopState* State() {
  if (g_loopGone) return nullptr;
  static LoopState state;
  return &state;
}

SocketWatch* SlotAt(LoopState* st, int index) {
  return (index >= 0 && index < st->count) ? st->table[index] : nullptr;
}

int FindSlot(LoopState* st, int descriptor) {
  if (descriptor >= 0) {
    auto it = st->real.find(descriptor);
    return it == st->real.end() ? -1 : it->second.slot;
  }
  for (int i = 0; i < st->count; ++i)
    if (st->table[i] && st->table[i]->descriptor == descriptor) return i;
  return -1;
}

// The poll events of a watch: reading unless kWatchNoRead, writing for write and connect.
short PollEvents(uint8_t mask) {
  short events = (mask & kWatchNoRead) ? 0 : POLLIN;
  if (mask & (kWatchWrite | kWatchConnect)) events |= POLLOUT;
  return events;
}

// Brings the epoll set's entry of a real descriptor to its watch's interest. A descriptor that
// was closed behind the loop's back (which drops it from the set) and opened again under its
// number is added afresh.
void Register(LoopState* st, int descriptor, RealWatch& r, uint8_t mask, bool fresh) {
  short p = PollEvents(mask);
  uint32_t events = ((p & POLLIN) ? EPOLLIN : 0u) | ((p & POLLOUT) ? EPOLLOUT : 0u);
  r.events = events;
  if (st->epoll < 0) st->epoll = epoll_create1(EPOLL_CLOEXEC);
  if (st->epoll < 0) return;
  epoll_event e{};
  e.events = events;
  e.data.fd = descriptor;
  int first = fresh ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  if (epoll_ctl(st->epoll, first, descriptor, &e) != 0)
    epoll_ctl(st->epoll, fresh ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, descriptor, &e);
}

// The watch still in the slot for the same descriptor after a callback, or null: a watch that
// went away (or whose slot now holds another descriptor) counts as handled.
SocketWatch* StillWatched(LoopState* st, int index, int descriptor) {
  SocketWatch* w = SlotAt(st, index);
  return (w && w->descriptor == descriptor) ? w : nullptr;
}

bool DeferredPending() { return g_deferredCount.load() > 0; }

// Runs the recorded calls in the order they were recorded. Answers whether there were any.
bool RunDeferred() {
  if (!DeferredPending()) return false;
  DeferredCall calls[kMaxDeferred];
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  int n = g_deferredCount.exchange(0);
  int kept = n < kMaxDeferred ? n : kMaxDeferred;
  for (int i = 0; i < kept; ++i) calls[i] = g_deferred[i];
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (n > kMaxDeferred) BugPrintf("%d deferred signal calls were dropped\n", n - kMaxDeferred);
  for (int i = 0; i < kept; ++i)
    if (calls[i].function) calls[i].function(calls[i].pointer, calls[i].value);
  return n > 0;
}

// Serves every in-process link with interest, in table order, until none has any left.
void ServePseudo(LoopState* st) {
  bool any = st->pseudoCount > 0;
  while (any) {
    any = false;
    for (int i = 0; i < st->count; ++i) {
      SocketWatch* w = st->table[i];
      if (!w || w->descriptor >= -1 || !(w->mask & (kWatchRead | kWatchWrite)) || !w->callback)
        continue;
      any = true;
      w->callback(w->descriptor, w->mask & (kWatchRead | kWatchWrite), w->userData);
    }
  }
}

// One pollfd per real watch; slots[k] is the table index of fds[k]. Every real descriptor is
// polled for reading unless kWatchNoRead is set; write and connect interest add writing.
void BuildPollSet(LoopState* st, std::vector<pollfd>& fds, std::vector<int>& slots,
                  uint8_t* allMasks) {
  fds.clear();
  slots.clear();
  *allMasks = 0;
  for (int i = 0; i < st->count; ++i) {
    SocketWatch* w = st->table[i];
    if (!w || w->descriptor < 0) continue;
    fds.push_back(pollfd{w->descriptor, PollEvents(w->mask), 0});
    slots.push_back(i);
    *allMasks |= w->mask;
  }
}

// The descriptors the epoll set holds ready now (up to kEpollBatch), as a poll set with its
// results, for Dispatch.
void TakeReady(LoopState* st, std::vector<pollfd>& fds, std::vector<int>& slots) {
  fds.clear();
  slots.clear();
  epoll_event ready[kEpollBatch];
  int n = epoll_wait(st->epoll, ready, kEpollBatch, 0);
  for (int i = 0; i < n; ++i) {
    auto it = st->real.find(ready[i].data.fd);
    if (it == st->real.end()) continue;
    uint32_t e = ready[i].events;
    short revents = (short)(((e & EPOLLIN) ? POLLIN : 0) | ((e & EPOLLOUT) ? POLLOUT : 0) |
                            ((e & EPOLLHUP) ? POLLHUP : 0) | ((e & EPOLLERR) ? POLLERR : 0));
    short events = (short)(((it->second.events & EPOLLIN) ? POLLIN : 0) |
                           ((it->second.events & EPOLLOUT) ? POLLOUT : 0));
    fds.push_back(pollfd{ready[i].data.fd, events, revents});
    slots.push_back(it->second.slot);
  }
}

// Readiness as select() reports it: the read set takes hang-ups and errors, the write set errors.
bool IsReadable(const pollfd& p) {
  return p.revents & (POLLIN | POLLRDNORM | POLLRDBAND | POLLHUP | POLLERR);
}
bool IsWritable(const pollfd& p) {
  return (p.events & POLLOUT) && (p.revents & (POLLOUT | POLLWRNORM | POLLWRBAND | POLLERR));
}

// Calls the callbacks of the ready watches in table order: write, connect, read, accept. With
// runawayCheck, a watch left readable that no callback served is killed: reading readiness that
// nobody consumes would otherwise wake every later wait at once. The kill of a non-reading watch
// waits until its write and connect callbacks have had their turn, so output queued before a
// peer's half-close still goes out and a connect that completes together with the peer's first
// bytes is not mistaken for a dead socket.
void DispatchReady(LoopState* st, const std::vector<pollfd>& fds, const std::vector<int>& slots,
                   bool runawayCheck);

// Runs the callbacks of the pass, then the calls they asked for at its end (AfterPass), in the
// order they were asked; a nested pass runs those asked so far at its own end.
void Dispatch(LoopState* st, const std::vector<pollfd>& fds, const std::vector<int>& slots,
              bool runawayCheck) {
  ++st->dispatchDepth;
  DispatchReady(st, fds, slots, runawayCheck);
  --st->dispatchDepth;
  std::vector<void (*)()> calls;
  calls.swap(st->afterPass);
  for (void (*fn)() : calls) fn();
}

void DispatchReady(LoopState* st, const std::vector<pollfd>& fds, const std::vector<int>& slots,
                   bool runawayCheck) {
  for (size_t k = 0; k < fds.size(); ++k) {
    const pollfd& p = fds[k];
    if (!p.revents) continue;
    int index = slots[k];
    int fd = p.fd;
    SocketWatch* w = StillWatched(st, index, fd);
    if (!w) continue;
    if (p.revents & POLLNVAL) {
      // A watch of a descriptor that was closed without being unwatched.
      if (runawayCheck) {
        SocketLib::LogPrintf("%s", kRunawayText);
        SocketLib::Unwatch(fd);
      }
      continue;
    }
    bool readable = IsReadable(p);
    bool writable = IsWritable(p);
    bool ran = false;
    if ((w->mask & kWatchWrite) && writable && w->callback) {
      ran = true;
      w->callback(fd, kWatchWrite, w->userData);
      if (!(w = StillWatched(st, index, fd))) continue;
    }
    if ((w->mask & kWatchConnect) && writable && w->callback) {
      ran = true;
      w->callback(fd, kWatchConnect, w->userData);
      if (!(w = StillWatched(st, index, fd))) continue;
    }
    if ((w->mask & kWatchRead) && readable && w->callback) {
      ran = true;
      w->callback(fd, kWatchRead, w->userData);
      if (!(w = StillWatched(st, index, fd))) continue;
    }
    if ((w->mask & kWatchAccept) && readable && w->callback) {
      w->callback(fd, kWatchAccept, w->userData);
      continue;
    }
    if (ran || !runawayCheck || !readable) continue;
    SocketLib::LogPrintf("%s", (w->mask & (kWatchRead | kWatchAccept)) ? kRunawayText
                                                                         : kNonReadingText);
    SocketLib::KillDescriptor(fd);
  }
}

bool LoopSignalPending() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  for (int sig = 1; sig <= 32; ++sig)
    if ((g_signalBits & (1u << (sig - 1))) && sigismember(&pending, sig)) return true;
  return false;
}

sigset_t WaitMask() {
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  for (int sig = 1; sig <= 32; ++sig)
    if (g_signalBits & (1u << (sig - 1))) sigdelset(&mask, sig);
  return mask;
}

void LingerOff(int fd) {
  struct linger l = {0, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

void IgnoreSigpipe() { signal(SIGPIPE, SIG_IGN); }

bool SetNonBlocking(int fd, bool on) {
  int fl = fcntl(fd, F_GETFL);
  if (fl == -1) return false;
  int want = on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
  return want == fl || fcntl(fd, F_SETFL, want) == 0;
}

bool FillLocalAddress(const char* path, sockaddr_un* a) {
  if (!path || !*path) return false;
  size_t len = strlen(path);
  if (len >= sizeof a->sun_path) return false;
  memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  memcpy(a->sun_path, path, len + 1);
  return true;
}

// The completion of a pending connect: the watch goes, SO_ERROR decides, the caller learns.
void ConnectReady(int fd, int /*event*/, void* userData) {
  SocketWatch* w = SocketLib::FindWatch(fd);
  ConnectDoneFn done = w ? w->connectDone : nullptr;
  SocketLib::Unwatch(fd);
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
    close(fd);
    fd = -1;
  }
  if (done) done(fd, userData);
  SocketLib::ReportConnecting();
}

void AppendKept(LoopState* st, char* line) {
  if (st->keptCount == kKeptLogLines) {
    free(st->kept[0]);
    memmove(st->kept, st->kept + 1, sizeof(char*) * (kKeptLogLines - 1));
    --st->keptCount;
  }
  st->kept[st->keptCount++] = line;
}

}  // namespace

// ---- Watch table ----

namespace {

void CountOwner(LoopState* st, void* userData, int step) {
  if (!userData) return;
  int& n = st->owned[userData];
  n += step;
  if (n <= 0) st->owned.erase(userData);
}

}  // namespace

bool SocketLib::Watch(int descriptor, uint8_t mask, const char* name, WatchCallback callback,
                      void* userData) {
  LoopState* st = State();
  if (!st || descriptor == -1) return false;
  if (descriptor >= 0 && mask == 0) {
    Unwatch(descriptor);
    return true;
  }
  int slot = FindSlot(st, descriptor);
  if (slot >= 0) {
    SocketWatch* w = st->table[slot];
    // A watcher renewing its own watch unchanged (a connection does after every write) needs no
    // system call; another watcher of the number (the number may have been reused) is
    // registered again.
    bool unchanged = w->mask == mask && w->callback == callback && w->userData == userData;
    w->mask = mask;
    w->callback = callback;
    if (w->userData != userData) {
      CountOwner(st, w->userData, -1);
      CountOwner(st, userData, 1);
    }
    w->userData = userData;
    if (descriptor >= 0 && !unchanged) Register(st, descriptor, st->real[descriptor], mask, false);
    return true;
  }
  auto* w = static_cast<SocketWatch*>(calloc(1, sizeof(SocketWatch)));
  if (!w) return false;
  if (name && !(w->name = strdup(name))) {
    free(w);
    return false;
  }
  w->descriptor = descriptor;
  w->callback = callback;
  w->userData = userData;
  w->mask = mask;
  for (slot = st->firstFree; slot < st->count && st->table[slot]; ++slot) {
  }
  if (slot == st->count) {
    auto* grown = static_cast<SocketWatch**>(realloc(st->table, sizeof(SocketWatch*) * (st->count + 1)));
    if (!grown) {
      free(w->name);
      free(w);
      return false;
    }
    st->table = grown;
    st->table[st->count++] = nullptr;
  }
  st->table[slot] = w;
  st->firstFree = slot + 1;
  CountOwner(st, userData, 1);
  if (descriptor >= 0) {
    RealWatch& r = st->real[descriptor];
    r.slot = slot;
    Register(st, descriptor, r, mask, true);
  } else {
    ++st->pseudoCount;
  }
  return true;
}

void SocketLib::Unwatch(int descriptor) {
  LoopState* st = State();
  if (!st) return;
  int slot = FindSlot(st, descriptor);
  if (slot < 0) return;
  if (descriptor >= 0) {
    int fl = fcntl(descriptor, F_GETFL);
    if (fl != -1 && (fl & O_ASYNC)) fcntl(descriptor, F_SETFL, fl & ~O_ASYNC);
  }
  FreeWatchAt(slot);
}

int SocketLib::WatchesOwnedBy(void* userData) {
  LoopState* st = State();
  if (!st || !userData) return 0;
  auto it = st->owned.find(userData);
  return it == st->owned.end() ? 0 : it->second;
}

void SocketLib::UnwatchOwner(void* userData) {
  LoopState* st = State();
  if (!st || !WatchesOwnedBy(userData)) return;
  for (int i = 0; i < st->count; ++i) {
    if (st->table[i] && st->table[i]->userData == userData) {
      Unwatch(st->table[i]->descriptor);
      return;
    }
  }
}

void SocketLib::CloseDescriptor(int descriptor) {
  if (descriptor == -1) return;
  Unwatch(descriptor);
  if (descriptor >= 0) close(descriptor);
}

void SocketLib::KillDescriptor(int descriptor) {
  if (descriptor == -1) return;
  if (descriptor < -1) {
    Unwatch(descriptor);
    return;
  }
  tcflush(descriptor, TCIOFLUSH);
  struct linger l = {1, 0};
  setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  Unwatch(descriptor);
  close(descriptor);
}

int SocketLib::NewPseudoDescriptor() {
  LoopState* st = State();
  if (!st) return -1;
  return st->nextPseudo--;
}

int SocketLib::WatchCount() {
  LoopState* st = State();
  return st ? st->count : 0;
}

SocketWatch* SocketLib::WatchAt(int index) {
  LoopState* st = State();
  return st ? SlotAt(st, index) : nullptr;
}

void SocketLib::FreeWatchAt(int index) {
  LoopState* st = State();
  if (!st) return;
  SocketWatch* w = SlotAt(st, index);
  if (!w) return;
  st->table[index] = nullptr;
  if (index < st->firstFree) st->firstFree = index;
  CountOwner(st, w->userData, -1);
  if (w->descriptor >= 0) {
    auto it = st->real.find(w->descriptor);
    if (it != st->real.end() && it->second.slot == index) {
      st->real.erase(it);
      if (st->epoll >= 0) epoll_ctl(st->epoll, EPOLL_CTL_DEL, w->descriptor, nullptr);
    }
  } else {
    --st->pseudoCount;
  }
  free(w->name);
  free(w);
}

SocketWatch* SocketLib::FindWatch(int descriptor) {
  LoopState* st = State();
  if (!st) return nullptr;
  int slot = FindSlot(st, descriptor);
  return slot >= 0 ? st->table[slot] : nullptr;
}

void SocketLib::CancelResolve(int /*id*/) {}

// ---- Waiting ----

void SocketLib::WaitForIO(int budget, bool wait) {
  LoopState* st = State();
  if (!st) return;
  int64_t outerRemaining = st->remaining;  // a nested wait gives the outer one its budget back
  st->remaining = budget < 0 ? -1 : budget;
  std::vector<pollfd> fds;
  std::vector<int> slots;
  TimeVal32 passStart = CurrentTimeval();
  for (;;) {
    ServePseudo(st);
    uint8_t allMasks = 0;
    // A large loop waits on its epoll set alone and then takes what is ready from it.
    bool onEpoll = st->real.size() > kEpollAbove && st->epoll >= 0;
    if (onEpoll) {
      fds.assign(1, pollfd{st->epoll, POLLIN, 0});
      slots.clear();
      allMasks = kWatchRead;
    } else {
      BuildPollSet(st, fds, slots, &allMasks);
    }

    struct timespec timeout;
    struct timespec* tsp = nullptr;
    if (st->remaining >= 0) {
      timeout.tv_sec = static_cast<time_t>(st->remaining / 1000000);
      timeout.tv_nsec = static_cast<long>(st->remaining % 1000000) * 1000;
      tsp = &timeout;
    }
    if (wait && st->remaining != 0 && !(allMasks & (kWatchRead | kWatchWrite))) tsp = nullptr;
    if (DeferredPending()) {  // recorded outside a wait: do not block before running it
      timeout.tv_sec = 0;
      timeout.tv_nsec = 0;
      tsp = &timeout;
    }

    sigset_t mask = WaitMask();
    g_inWait = 1;
    int result = ppoll(fds.data(), fds.size(), tsp, &mask);
    int err = errno;
    if (result > 0 && LoopSignalPending()) {
      // ppoll restores the blocked mask without delivering a signal that arrived while it found
      // descriptors ready; a second, empty wait lets the handlers run, so that a descriptor that
      // is always ready cannot starve the timers and the other signals.
      struct timespec zero = {0, 0};
      ppoll(nullptr, 0, &zero, &mask);
    }
    g_inWait = 0;

    if (DeferredPending()) {
      // What the wait reported is dropped: readiness is level-triggered, so PollOnce sees it again.
      RunDeferred();
      PollOnce();
    } else if (result == 0) {
      break;
    } else if (result > 0 && onEpoll) {
      TakeReady(st, fds, slots);
      Dispatch(st, fds, slots, true);
    } else if (result > 0) {
      Dispatch(st, fds, slots, true);
    } else if (err != EINTR) {
      BugPrintf("ppoll() failed: %s\n", strerror(err));
    }

    TimeVal32 now = CurrentTimeval();
    TimeVal32 elapsed = TimevalDiff(now, passStart);
    passStart = now;
    if (elapsed.sec > 2146) break;
    int64_t us = static_cast<int64_t>(elapsed.sec) * 1000000 + elapsed.usec;
    if (us < 0) us = 0;
    if (st->remaining <= 0) break;
    st->remaining -= us;
    if (st->remaining <= 0) break;
  }
  st->remaining = outerRemaining;
}

void SocketLib::PollOnce() {
  LoopState* st = State();
  if (!st) return;
  std::vector<pollfd> fds;
  std::vector<int> slots;
  uint8_t allMasks = 0;
  if (st->real.size() > kEpollAbove && st->epoll >= 0) {
    TakeReady(st, fds, slots);
    if (!fds.empty()) Dispatch(st, fds, slots, false);
  } else {
    BuildPollSet(st, fds, slots, &allMasks);
    if (!fds.empty() && poll(fds.data(), fds.size(), 0) > 0) Dispatch(st, fds, slots, false);
  }
  ServePseudo(st);
}

void SocketLib::AfterPass(void (*fn)()) {
  LoopState* st = State();
  if (!st || st->dispatchDepth == 0) {
    fn();
    return;
  }
  for (void (*queued)() : st->afterPass)
    if (queued == fn) return;
  st->afterPass.push_back(fn);
}

void SocketLib::StopWaiting() {
  LoopState* st = State();
  if (st) st->remaining = 0;
}

// ---- Signals ----

void SocketLib::BlockSignal(int signal) {
  State();
  if (signal < 1 || signal > 32) return;
  g_signalBits |= 1u << (signal - 1);
  BlockBits(g_signalBits);
}

void SocketLib::UnblockSignal(int signal) {
  State();
  if (signal < 1 || signal > 32) return;
  g_signalBits &= ~(1u << (signal - 1));
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  sigprocmask(SIG_UNBLOCK, &one, nullptr);
}

sigset_t SocketLib::GetSignalSet() {
  State();
  return SetFromBits(g_signalBits);
}

void SocketLib::SignalEscape(DeferredFn function, void* pointer, int value) {
  int i = g_deferredCount.fetch_add(1);
  if (i < kMaxDeferred) g_deferred[i] = DeferredCall{function, pointer, value};
  std::atomic_signal_fence(std::memory_order_seq_cst);
  // A wait in progress returns with EINTR once this handler ends; nothing else is needed.
}

sigset_t LoopSignalSet() { return SocketLib::GetSignalSet(); }

void LoopSignalEscape(DeferredFn function, void* pointer, int value) {
  SocketLib::SignalEscape(function, pointer, value);
}

// ---- Socket primitives ----

int SocketLib::ListenTcp(int* port, const char* bindAddress) {
  int want = port ? *port : 0;
  if (want < 0 || want > 65535) return -1;
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(want));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bindAddress && inet_aton(bindAddress, &a.sin_addr) == 0) return -1;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  IgnoreSigpipe();
  if (want) {
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  LingerOff(fd);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, kTcpBacklog) != 0) {
    close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  if (port && getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) *port = ntohs(a.sin_port);
  return fd;
}

int SocketLib::ListenLocal(const char* path) {
  sockaddr_un a;
  if (!FillLocalAddress(path, &a)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  IgnoreSigpipe();
  LingerOff(fd);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 128) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int SocketLib::Accept(int listener, const char** addressText) {
  static char text[INET_ADDRSTRLEN];
  sockaddr_storage peer;
  socklen_t len = sizeof peer;
  int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return -1;
  LingerOff(fd);
  strcpy(text, "0.0.0.0");
  if (peer.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
  if (addressText) *addressText = text;
  return fd;
}

int SocketLib::ResolveAddress(const char* host, const char* port, ResolveDoneFn done,
                              void* userData) {
  static sockaddr_in address;
  bool ok = host && *host && port && *port;
  long portNumber = 0;
  for (const char* p = port; ok && *p; ++p) {
    if (*p < '0' || *p > '9') ok = false;
    else if ((portNumber = portNumber * 10 + (*p - '0')) > 65535) ok = false;
  }
  if (ok) {
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(portNumber));
    if (inet_aton(host, &address.sin_addr) == 0) {
      addrinfo hints;
      memset(&hints, 0, sizeof hints);
      hints.ai_family = AF_INET;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* found = nullptr;
      if (getaddrinfo(host, nullptr, &hints, &found) == 0 && found) {
        address.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
      } else {
        ok = false;
      }
      if (found) freeaddrinfo(found);
    }
  }
  if (done) done(ok ? &address : nullptr, userData);
  return -1;
}

int SocketLib::Connect(const sockaddr_in* address, const char* name, ConnectDoneFn done,
                       void* userData) {
  int fd = address ? socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0) : -1;
  if (fd < 0) {
    if (done) done(-1, userData);
    return -1;
  }
  IgnoreSigpipe();
  LingerOff(fd);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (g_connectSource) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = g_connectSource;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
      close(fd);
      if (done) done(-1, userData);
      return -1;
    }
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(address), sizeof *address) == 0) {
    if (done) done(fd, userData);
    return -1;
  }
  if (errno != EINPROGRESS || !Watch(fd, kWatchConnect, name, ConnectReady, userData)) {
    close(fd);
    if (done) done(-1, userData);
    return -1;
  }
  FindWatch(fd)->connectDone = done;
  ReportConnecting();
  return fd;
}

int SocketLib::ConnectLocalPath(const char* path) {
  sockaddr_un a;
  if (!FillLocalAddress(path, &a)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  IgnoreSigpipe();
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || !SetNonBlocking(fd, true)) {
    close(fd);
    return -1;
  }
  LingerOff(fd);
  return fd;
}

int SocketLib::Read(int descriptor, void* buffer, int size) {
  if (size < 0) return -1;
  return static_cast<int>(read(descriptor, buffer, static_cast<size_t>(size)));
}

int SocketLib::Write(int descriptor, const void* bytes, int size, bool* wouldBlock) {
  if (wouldBlock) *wouldBlock = false;
  if (size < 0) return -1;
  ssize_t n = send(descriptor, bytes, static_cast<size_t>(size), MSG_NOSIGNAL);
  if (n < 0 && errno == ENOTSOCK) n = write(descriptor, bytes, static_cast<size_t>(size));
  if (n < 0 && wouldBlock) *wouldBlock = (errno == EAGAIN || errno == EWOULDBLOCK);
  return static_cast<int>(n);
}

bool SocketLib::ShutdownWrite(int descriptor) { return shutdown(descriptor, SHUT_WR) == 0; }

bool SocketLib::SetDelay(int descriptor, bool delay) {
  int noDelay = delay ? 0 : 1;
  return setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay) == 0;
}

bool SocketLib::SetBlocking(int descriptor, bool blocking) {
  struct linger l = {blocking ? 1 : 0, blocking ? 3000 : 0};
  bool ok = SetNonBlocking(descriptor, !blocking);
  setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  return ok;
}

bool SocketLib::SetCloseOnExec(int descriptor, bool closeOnExec) {
  int fl = fcntl(descriptor, F_GETFD);
  if (fl == -1) return false;
  fl = closeOnExec ? (fl | FD_CLOEXEC) : (fl & ~FD_CLOEXEC);
  return fcntl(descriptor, F_SETFD, fl) == 0;
}

const char* SocketLib::SocketAddressText(int descriptor) {
  static char text[INET_ADDRSTRLEN];
  sockaddr_storage a;
  socklen_t len = sizeof a;
  if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.ss_family != AF_INET)
    return nullptr;
  if (!inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&a)->sin_addr, text, sizeof text))
    return nullptr;
  return text;
}

const char* SocketLib::GetLocalAddress() {
  static char text[INET_ADDRSTRLEN];
  LoopState* st = State();
  if (st && st->localAddress) return st->localAddress;
  char host[256];
  if (gethostname(host, sizeof host) != 0) return nullptr;
  host[sizeof host - 1] = '\0';
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  const char* result = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) == 0 && found &&
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text))
    result = text;
  if (found) freeaddrinfo(found);
  return result;
}

void SocketLib::SetLocalAddress(const char* text) {
  LoopState* st = State();
  if (!st) return;
  char* copy = text ? strdup(text) : nullptr;
  free(st->localAddress);
  st->localAddress = copy;
}

void SocketLib::WithLocalAddress(LocalAddressFn function, void* userData) {
  if (function) function(GetLocalAddress(), userData);
}

// ---- Status and log ----

void SocketLib::SetStatusCallback(StatusTextFn function) {
  LoopState* st = State();
  if (st) st->status = function;
}

void SocketLib::ReportConnecting() {
  LoopState* st = State();
  if (!st || !st->status) return;
  for (int i = 0; i < st->count; ++i) {
    SocketWatch* w = st->table[i];
    if (w && (w->mask & kWatchConnect) && w->name) {
      char text[96];
      snprintf(text, sizeof text, "Connecting to %.80s", w->name);
      st->status(text);
      return;
    }
  }
  st->status(nullptr);
}

void SocketLib::LogPrintf(const char* format, ...) {
  LoopState* st = State();
  if (!st || !format) return;
  time_t now = time(nullptr);
  struct tm local;
  memset(&local, 0, sizeof local);
  localtime_r(&now, &local);
  char prefix[32];
  int prefixLength = snprintf(prefix, sizeof prefix, "(%02d:%02d:%02d) ", local.tm_hour,
                              local.tm_min, local.tm_sec);
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int bodyLength = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (bodyLength < 0 || prefixLength < 0) {
    va_end(again);
    return;
  }
  char* line = static_cast<char*>(malloc(static_cast<size_t>(prefixLength) + bodyLength + 1));
  if (!line) {
    va_end(again);
    ReportOutOfMemory();
    return;
  }
  memcpy(line, prefix, static_cast<size_t>(prefixLength));
  vsnprintf(line + prefixLength, static_cast<size_t>(bodyLength) + 1, format, again);
  va_end(again);
  if (st->logFile) {
    fputs(line, st->logFile);
    fflush(st->logFile);
    free(line);
  } else {
    AppendKept(st, line);
  }
}

void SocketLib::SetLogFile(FILE* file) {
  LoopState* st = State();
  if (!st) return;
  if (st->logFile && st->logFile != file) fclose(st->logFile);
  st->logFile = file;
}

int SocketLib::KeptLogLineCount() {
  LoopState* st = State();
  return st ? st->keptCount : 0;
}

const char* SocketLib::KeptLogLine(int index) {
  LoopState* st = State();
  return (st && index >= 0 && index < st->keptCount) ? st->kept[index] : nullptr;
}

bool SocketLib::SetConnectSourceForTests(const char* address) {
  g_connectSource = 0;
  if (!address || !*address) return true;
  in_addr a{};
  if (inet_pton(AF_INET, address, &a) != 1) return false;
  g_connectSource = a.s_addr;
  return true;
}

void SocketLib::ResetForTests() {
  g_connectSource = 0;
  LoopState* st = State();
  if (!st) return;
  st->FreeAll();
  st->remaining = 0;
  g_deferredCount.store(0);
  g_signalBits = kDefaultSignalBits;
  BlockBits(g_signalBits);
}
