#include "libvorn/utils/memahead.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr size_t kStep = 4u << 20;    // expectations gathered before the heap grows by them
constexpr size_t kPiece = 16u << 20;  // the heap grows in blocks of at most this (under the
                                      // mapping threshold set below, so they come from the heap)
constexpr int kPieces = 16;           // at most this many blocks a step
constexpr uintptr_t kHugePage = 2u << 20;

bool started = false;
size_t pending = 0;

// Asks for huge pages over the whole huge pages inside [from, from + size). A system without
// them refuses, and the block keeps its small pages.
void BackWithHugePages(char* from, size_t size) {
  uintptr_t first = (reinterpret_cast<uintptr_t>(from) + kHugePage - 1) & ~(kHugePage - 1);
  uintptr_t last = (reinterpret_cast<uintptr_t>(from) + size) & ~(kHugePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

void StartMemoryAhead() {
#if !defined(__SANITIZE_ADDRESS__)
  if (started) return;
  // Large blocks come from the heap too rather than each from a mapping of its own, and memory
  // freed at the heap's top stays mapped for what comes next.
  if (!mallopt(M_MMAP_THRESHOLD, static_cast<int>(kPiece * 2))) return;
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  started = true;
#endif
}

void ExpectMemory(size_t bytes) {
  if (!started) return;
  pending += bytes;
  if (pending < kStep) return;
  size_t grow = pending;
  pending = 0;
  // Taking the blocks grows the heap's top by them (or finds them free in it); given back, they
  // are the room the program's next blocks are carved from, in the same order.
  char* blocks[kPieces];
  size_t sizes[kPieces];
  int count = 0;
  while (grow > 0 && count < kPieces) {
    size_t size = std::min(grow, kPiece);
    blocks[count] = static_cast<char*>(malloc(size));
    if (!blocks[count]) break;
    sizes[count++] = size;
    grow -= size;
  }
  // Blocks taken one after the other from the heap's top lie end to end, a chunk header apart:
  // they are advised as one run, so that no huge page is lost at the seams between them.
  char* from = nullptr;
  char* to = nullptr;
  for (int i = 0; i < count; i++) {
    if (from && blocks[i] >= to && blocks[i] <= to + 64) {
      to = blocks[i] + sizes[i];
      continue;
    }
    if (from) BackWithHugePages(from, static_cast<size_t>(to - from));
    from = blocks[i];
    to = blocks[i] + sizes[i];
  }
  if (from) BackWithHugePages(from, static_cast<size_t>(to - from));
  for (int i = 0; i < count; i++) free(blocks[i]);
}

void ExpectMemoryForFile(int fd, size_t perByte) {
  if (!started) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return;
  ExpectMemory(static_cast<size_t>(st.st_size) * perByte);
}
