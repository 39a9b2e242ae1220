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

// Blocks of a few sizes, each a multiple of 8 bytes, carved one after another from one shared
// stream of 64 kB chunks, so that blocks taken together lie together whatever their size (a
// tree node and the small arrays made beside it). Each size class has its own free list, and
// a block given back is handed out again before new room is carved. Blocks are aligned to 8
// bytes. Tag tells pools apart. As BlockPool: chunks are kept for the life of the process, not
// for several threads at once, and a sanitizer build takes every block from the ordinary heap.
template <typename Tag, int Classes>
class SharedBlockPool {
  static constexpr size_t kChunk = 65536;
  static constexpr size_t kAhead = 512;

public:
  // A block of size bytes (a multiple of 8, at most a few hundred) of size class cls (every
  // block of a class has the same size); null when no memory can be had.
  static void* Take(int cls, size_t size) {
#if defined(__SANITIZE_ADDRESS__)
    (void)cls;
    return ::operator new(size, std::nothrow);
#else
    State& s = state;
    if (void* block = s.free[cls]) {
      s.free[cls] = *static_cast<void**>(block);
      return block;
    }
    if (static_cast<size_t>(s.end - s.next) >= size) {
      void* block = s.next;
      s.next += size;
      // The room a few blocks on is asked for ahead of its first writes (it is fresh memory,
      // mostly in no cache yet).
      __builtin_prefetch(s.next + kAhead, 1);
      return block;
    }
    return TakeFromNewChunk(size);
#endif
  }
  // Gives a block of Take back to its class; null is ignored.
  static void Give(int cls, void* block) {
    if (!block) return;
#if defined(__SANITIZE_ADDRESS__)
    (void)cls;
    ::operator delete(block);
#else
    State& s = state;
    *static_cast<void**>(block) = s.free[cls];
    s.free[cls] = block;
#endif
  }

private:
  struct State {
    void* free[Classes] = {};  // blocks given back, each holding the next one's address
    char* next = nullptr;      // the rest of the newest chunk, from next to end
    char* end = nullptr;
  };
  // The first block of a new chunk (the rest of the old one is smaller than the block).
  [[gnu::noinline]] static void* TakeFromNewChunk(size_t size) {
    char* chunk = static_cast<char*>(malloc(kChunk));
    if (!chunk) return nullptr;
    state.next = chunk + size;
    state.end = chunk + kChunk;
    return chunk;
  }
  static inline State state;  // constant-initialised
};
