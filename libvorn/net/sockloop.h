// The one event loop of a process: a table of watched descriptors (real ones and the pseudo
// descriptors of in-process links), SocketLib::WaitForIO that waits on them within a time budget
// and calls their callbacks, the loop's signal set with its deferred calls, and the socket
// primitives every connection uses. The server, the pager tool and a client run all their work
// from this loop's callbacks and from timers; connections, listeners, the hub link and HTTP use
// the primitives.
#pragma once

#include <cstdint>
#include <cstdio>
#include <csignal>

#include "libvorn/utils/loopsignals.h"

struct sockaddr_in;

// Interest bits of a watch. Every real descriptor is also polled for reading, so that a peer's
// close is seen whatever the interest, unless kWatchNoRead says its owner has read the end of
// the stream already: a half-closed socket that still has output to write then waits for
// writability without its lasting readability waking (or killing) it. Hang-ups and errors are
// reported all the same.
enum : uint8_t {
  kWatchRead = 1,     // event 1 when readable
  kWatchWrite = 2,    // event 2 when writable
  kWatchAccept = 4,   // a listening socket: event 4 when readable
  kWatchConnect = 8,  // a pending connect: event 8 when writable
  kWatchNoRead = 16,  // not polled for reading (no event of its own)
};

// Called with (descriptor, event, user data); a pseudo descriptor gets its whole read/write mask
// as the event. The callback may watch, unwatch or close any descriptor, its own included.
typedef void (*WatchCallback)(int descriptor, int event, void* userData);
typedef void (*ConnectDoneFn)(int descriptor, void* userData);      // -1 when the connect failed
typedef void (*ResolveDoneFn)(const sockaddr_in* address, void* userData);  // null when unresolved
typedef void (*LocalAddressFn)(const char* address, void* userData);
typedef void (*StatusTextFn)(const char* text);                      // null clears the status

struct SocketWatch {
  int descriptor;          // below -1: a pseudo descriptor
  WatchCallback callback;
  char* name;              // malloc'ed or null; the text of a pending connect
  void* userData;
  uint8_t mask;            // kWatch* bits
  ConnectDoneFn connectDone;  // the caller's function while a connect is pending
};

// All operations work on the one process-wide loop, which is built on first use: its
// construction blocks the signal set {SIGALRM, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2}; those signals
// are then delivered only while WaitForIO waits. Destruction at exit frees every watch and the
// kept log lines and closes the log file; calls made after it do nothing.
class SocketLib {
public:
  // ---- Watch table ----

  // Sets the interest of a descriptor. On a real descriptor a zero mask removes its watch. An
  // existing watch gets the new mask, callback and user data (its name stays); otherwise a new
  // watch takes the first empty slot with a copy of name. A pseudo descriptor with a zero mask
  // keeps a watch that the loop ignores. False for descriptor -1 or when memory runs out.
  static bool Watch(int descriptor, uint8_t mask, const char* name, WatchCallback callback,
                    void* userData);
  // Removes and frees the watch of the descriptor (clearing O_ASYNC on a real one); no watch, no
  // effect. The descriptor stays open.
  static void Unwatch(int descriptor);
  // Removes the first watch whose user data is the pointer (a dying connection's pending watch).
  static void UnwatchOwner(void* userData);
  static int WatchesOwnedBy(void* userData);   // the watches whose userData it is
  // -1 does nothing; otherwise unwatches, and closes real descriptors.
  static void CloseDescriptor(int descriptor);
  // -1 does nothing; a pseudo descriptor is unwatched; a real one is flushed, set to reset the
  // connection on close (SO_LINGER on, 0 s), unwatched and closed.
  static void KillDescriptor(int descriptor);
  // The next pseudo descriptor for an in-process link: -2, -3, ...; never reused.
  static int NewPseudoDescriptor();
  static int WatchCount();                  // slots in the table, used and empty
  static SocketWatch* WatchAt(int index);   // null for an empty slot or an index out of range
  static void FreeWatchAt(int index);       // frees the watch and its name; the slot is emptied
  static SocketWatch* FindWatch(int descriptor);
  // No resolution ever stays pending, so there is nothing to cancel.
  static void CancelResolve(int id);

  // ---- Waiting ----

  // Waits for the watched descriptors and calls their callbacks, for up to budget microseconds
  // (-1: one pass that waits without limit; 0: one pass that only polls). In-process links are
  // served before each wait. With wait set and a non-zero budget, a pass with no real read or
  // write interest waits until a descriptor is ready or a signal of the set arrives. A ready
  // descriptor that no callback serves is killed (see the log lines in sockloop.cpp), so the
  // loop cannot spin. Deferred calls recorded by signal handlers run here, in normal context
  // with the signal set blocked. May be entered again from a callback.
  static void WaitForIO(int budget, bool wait);
  // One zero-timeout poll with the same dispatch (no runaway kills), then the in-process links.
  static void PollOnce();
  // Makes the running WaitForIO return after its current pass.
  static void StopWaiting();
  // Called from a descriptor's callback: fn runs once when every callback of the current pass
  // has run (asked again within the pass, it still runs once), so that work which many ready
  // descriptors each ask for is done once for all of them. Outside a pass fn runs at once.
  static void AfterPass(void (*fn)());

  // ---- Signals ----
  // The loop's signal set stays blocked everywhere except inside the wait. A child process
  // inherits that blocked mask across fork and exec: after fork and before exec it must unblock
  // GetSignalSet() (and restore default dispositions), or the program it runs starts with
  // SIGTERM, SIGCHLD and the rest blocked.

  // Adds a signal numbered 1..32 to the set (others are ignored) and blocks the set.
  static void BlockSignal(int signal);
  // Removes the signal from the set and unblocks that one signal; the rest stay blocked.
  static void UnblockSignal(int signal);
  // The current set; handlers of the set's signals use it as their sa_mask.
  static sigset_t GetSignalSet();
  // Async-signal-safe; for handlers. Records function(pointer, value) to run in normal context
  // and makes a waiting WaitForIO return from its wait; the call runs at the end of that wait,
  // followed by a PollOnce. Calls recorded outside the wait run after the next one, which then
  // does not block. Nothing is lost when several signals arrive in one wait (up to 64 calls).
  static void SignalEscape(DeferredFn function, void* pointer, int value);

  // ---- Socket primitives ----
  // Every socket made here is close-on-exec and non-blocking; "linger off" is SO_LINGER {0, 0}.
  // Creating a socket for listening or connecting sets SIGPIPE to be ignored.

  // IPv4 TCP listener on *port (0: the system chooses; the bound port is written back), bound to
  // all addresses or to the dotted bindAddress. SO_REUSEADDR only when a port was given; backlog
  // 128. The descriptor, or -1 with nothing left open.
  static int ListenTcp(int* port, const char* bindAddress = nullptr);
  // Unix-domain stream listener bound to path; -1 with nothing left open.
  static int ListenLocal(const char* path);
  // accept(); the new descriptor is close-on-exec, non-blocking, linger off. *addressText (when
  // the pointer is set) is the peer's dotted IPv4 address ("0.0.0.0" for a Unix-domain peer),
  // valid until the next call. -1 when accept fails.
  static int Accept(int listener, const char** addressText);
  // Resolves at once and calls done before returning with the IPv4 address (storage shared by
  // all calls) or null when host or port is missing, the port is not a decimal number 0..65535
  // or the name does not resolve. Always returns -1: nothing stays pending.
  static int ResolveAddress(const char* host, const char* port, ResolveDoneFn done, void* userData);
  // Non-blocking IPv4 TCP connect, linger off, TCP_NODELAY on. An immediate success calls
  // done(descriptor) and answers -1; an immediate failure closes the socket, calls done(-1) and
  // answers -1; otherwise the descriptor is watched for connect under name and returned, and
  // done runs from the loop when the connect completes (-1 and the socket closed on failure).
  static int Connect(const sockaddr_in* address, const char* name, ConnectDoneFn done,
                     void* userData);
  // Blocking connect of a Unix-domain stream socket, then non-blocking with linger off;
  // -1 with nothing left open.
  static int ConnectLocalPath(const char* path);
  static int Read(int descriptor, void* buffer, int size);   // read(): bytes, 0 at end, -1
  // write() (send without SIGPIPE on sockets); on -1, *wouldBlock tells whether it was EAGAIN.
  static int Write(int descriptor, const void* bytes, int size, bool* wouldBlock);
  static bool ShutdownWrite(int descriptor);
  static bool SetDelay(int descriptor, bool delay);          // true allows Nagle delays
  // true: blocking with SO_LINGER on for 3000 s; false: non-blocking with linger off.
  static bool SetBlocking(int descriptor, bool blocking);
  static bool SetCloseOnExec(int descriptor, bool closeOnExec);
  // The dotted local address of a socket in a static buffer valid until the next call, or null.
  static const char* SocketAddressText(int descriptor);
  // The configured local address, else the first IPv4 address of the host's own name (static
  // buffer), else null.
  static const char* GetLocalAddress();
  static void SetLocalAddress(const char* text);             // a copy; null forgets it
  static void WithLocalAddress(LocalAddressFn function, void* userData);

  // ---- Status and log ----

  static void SetStatusCallback(StatusTextFn function);
  // Tells the status callback "Connecting to NAME" for the first pending connect with a name,
  // else null.
  static void ReportConnecting();
  // "(hh:mm:ss) " in local time, then the text: to the log file (flushed) when one is attached,
  // else kept in memory, the oldest of 50 kept lines dropped first.
  static void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
  // Attaches the log file, which the loop owns from now on and closes at exit (null detaches
  // and closes the old one).
  static void SetLogFile(FILE* file);
  static int KeptLogLineCount();
  static const char* KeptLogLine(int index);  // oldest first; null out of range

  // Tests only: frees every watch, the kept lines, the local address text and the status
  // callback, forgets pending deferred calls and the connect source address. Descriptors are not
  // closed.
  static void ResetForTests();
  // Tests only: every later Connect binds its socket to this dotted IPv4 address before it
  // connects, so a test process can play a player on another loopback address (127.0.0.2).
  // Null or "" goes back to the default, no bind. False for a text that is no IPv4 address.
  static bool SetConnectSourceForTests(const char* address);
};
