// Free lists of equal-sized blocks for the many small nodes a compile makes and drops (the object
// tree's nodes, the parse trees' nodes): a block given back is handed out again before a new one
// is carved from a 64 kB chunk, and chunks are kept for the life of the process. One pool per
// block size; not for use by several threads at once. A sanitizer build takes every block from
// the ordinary heap, so that its checks see each one.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

template <size_t Size>
class BlockPool {
  static_assert(Size >= sizeof(void*));
  static constexpr size_t kBlock = (Size + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
                                   alignof(std::max_align_t);
  static constexpr size_t kChunk = 65536;

public:
  // A block of Size bytes, aligned as malloc's memory; null when no memory can be had.
  static void* Take() {
#if defined(__SANITIZE_ADDRESS__)
    return ::operator new(Size, std::nothrow);
#else
    State& s = Pool();
    if (s.free) {
      void* block = s.free;
      s.free = *static_cast<void**>(block);
      return block;
    }
    if (s.next != s.end) {
      void* block = s.next;
      s.next += kBlock;
      return block;
    }
    return TakeFromNewChunk();
#endif
  }
  // Gives a block of Take back; null is ignored.
  static void Give(void* block) {
    if (!block) return;
#if defined(__SANITIZE_ADDRESS__)
    ::operator delete(block);
#else
    State& s = Pool();
    *static_cast<void**>(block) = s.free;
    s.free = block;
#endif
  }

private:
  struct State {
    void* free = nullptr;   // blocks given back, each holding the next one's address
    char* next = nullptr;   // the rest of the newest chunk: whole blocks from next to end
    char* end = nullptr;
  };
  // The first block of a new chunk (the rest of the old one is less than a block).
  [[gnu::noinline]] static void* TakeFromNewChunk() {
    State& s = Pool();
    char* chunk = static_cast<char*>(malloc(kChunk));
    if (!chunk) return nullptr;
    s.next = chunk + kBlock;
    s.end = chunk + kChunk / kBlock * kBlock;
    return chunk;
  }
  static State& Pool() {
    static State state;
    return state;
  }
};
