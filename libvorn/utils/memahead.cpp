#include "libvorn/utils/memahead.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <thread>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

namespace {

constexpr size_t kStep = 4u << 20;    // expectations gathered before the heap grows by them
constexpr size_t kPiece = 16u << 20;  // the heap grows in blocks of at most this (under the
                                      // mapping threshold set below, so they come from the heap)
constexpr int kPieces = 16;           // at most this many blocks a step
constexpr size_t kBite = 256u << 10;  // one madvise call: short, so that a growth of the heap
                                      // by the program never waits long behind it

bool started = false;
size_t pending = 0;

struct Range {
  char* from;
  size_t size;
};

void MapIn(const Range* ranges, int count) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  for (int i = 0; i < count; i++) {
    // Whole pages: the first and last may hold other blocks too, which mapping leaves as they are.
    uintptr_t from = reinterpret_cast<uintptr_t>(ranges[i].from) & ~(page - 1);
    uintptr_t to = reinterpret_cast<uintptr_t>(ranges[i].from) + ranges[i].size;
    for (uintptr_t at = from; at < to; at += kBite) {
      size_t n = std::min<uintptr_t>(kBite, to - at);
      // Fails on a kernel without the call, or on memory no longer mapped: the program then
      // faults the rest in itself.
      if (madvise(reinterpret_cast<void*>(at), n, MADV_POPULATE_WRITE) != 0) return;
    }
  }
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
  Range ranges[kPieces];
  int count = 0;
  while (grow > 0 && count < kPieces) {
    size_t size = std::min(grow, kPiece);
    char* block = static_cast<char*>(malloc(size));
    if (!block) break;
    ranges[count++] = {block, size};
    grow -= size;
  }
  for (int i = 0; i < count; i++) free(ranges[i].from);
  if (count == 0) return;
  // The mapping runs beside the program; if no thread can be had, it is left undone.
  try {
    std::thread([ranges, count] { MapIn(ranges, count); }).detach();
  } catch (...) {
  }
}

void ExpectMemoryForFile(int fd, size_t perByte) {
  if (!started) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return;
  ExpectMemory(static_cast<size_t>(st.st_size) * perByte);
}
