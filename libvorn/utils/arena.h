// A chunked bump allocator for many small, short-lived blocks and strings (resource names of the
// caches, the compiler's and interpreter's scratch strings and argument blocks), and the process's
// numeric-fault (SIGFPE) handler that the world server installs.
#pragma once

#include <cstdint>

// One malloc'ed chunk: this header, then `capacity` bytes of data. The header is 16 bytes, so
// the data area starts as aligned as malloc's memory.
struct ArenaChunk {
  int32_t capacity;    // bytes in the data area
  int32_t used;        // bytes handed out from the start of the data area
  ArenaChunk* next;    // the next older chunk
  uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
};
static_assert(sizeof(ArenaChunk) == 16, "chunk data must start 16-byte aligned");

// Blocks are carved from the newest chunk only, every size rounded up to even; a new chunk holds
// the request plus a quarter of all chunk capacity so far. Blocks carry no header and are aligned
// to 2 bytes only, unless every block of the arena has a size that is a multiple of the alignment
// its users need. Only the most recent block can be given back; Clear releases everything.
class Arena {
public:
  Arena() = default;
  ~Arena() { Clear(); }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // n bytes (rounded up to even) owned by the arena, valid until they are given back or the
  // arena is cleared. Null for n <= 0, or when no chunk can be had ("Out of memory." reported once).
  void* Alloc(int n);
  // Copy of s with its NUL (the block is strlen + 1 rounded up to even); null as Alloc.
  char* StrDup(const char* s);
  // Copy of n bytes; null for n <= 0 or as Alloc.
  void* CopyBytes(int n, const void* src);
  // Gives back p, n bytes, when it is the most recent block; anything else is ignored. A chunk
  // left empty is freed at once.
  void Free(int n, const void* p);
  // Frees every chunk. total becomes the capacity just freed (kept when there was none): later
  // chunks are sized from the last fill.
  void Clear();

  int32_t total = 0;              // capacity of the chunks allocated so far, less those freed
  ArenaChunk* newest = nullptr;   // newest first
};

// The numeric-fault handler. The callback runs inside the signal handler with the signal number;
// the world server's leaves the failing operation with siglongjmp. SIGFPE stays deliverable
// while and after the callback runs, so a handler left by a jump still catches the next fault.
// A fault raised by the processor that the callback returns from would only repeat, so after such
// a return the default action is restored and the process ends with the signal.
typedef void (*FpeCallback)(int signal);
// Stores the callback and installs OnFpeSignal for SIGFPE; "Failed to set SIGFPE\n" is reported
// through BugPrintf when that fails (the callback stays stored).
void SetFpeHandler(FpeCallback callback);
// The handler: records whether the signal was SIGFPE and calls the callback, if any.
void OnFpeSignal(int signal);
// "illegal numerical operation" after a SIGFPE, else "illegal operation".
const char* FpeErrorText();
// For tests: forgets the last fault and the callback, and gives SIGFPE its default action.
void ResetFpeState();
