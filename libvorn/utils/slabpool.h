// A pool of equal-sized blocks for records that come and go by the hundred thousand (the
// interpreter's detached runs): blocks are carved in order from 2 MiB chunks and freed blocks are
// reused first, without malloc's per-block header and bookkeeping; a chunk whose blocks are all
// free goes back to the system (one is kept for the next run of allocations).
#pragma once

#include <cstddef>
#include <cstdint>

class SlabPool {
public:
  // Blocks of at least blockSize bytes (at most a chunk less its header), aligned to 16. In a
  // build with the address sanitizer every block is a malloc'ed one, so misuse is still caught.
  // constexpr, so a pool at namespace scope is ready before any static constructor runs.
  explicit constexpr SlabPool(size_t blockSize)
      : blockSize_(RoundUp(blockSize)),
        perChunk_(RoundUp(blockSize) <= kChunkBytes - kHeader ? (kChunkBytes - kHeader) / RoundUp(blockSize) : 0) {}
  // The chunks stay: a pool lives as long as the process, and blocks may still be in use when
  // static objects are destroyed.
  ~SlabPool() = default;
  SlabPool(const SlabPool&) = delete;
  SlabPool& operator=(const SlabPool&) = delete;

  // An uninitialised block; null when no memory can be had (nothing is reported).
  void* Alloc();
  // Gives back a block of this pool (null is ignored). A chunk left without blocks goes back to
  // the system, unless it is the only free one kept for the next run of allocations.
  void Free(void* block);

  // The chunks held (tests).
  size_t ChunkCount() const { return chunks_; }

  static constexpr size_t kChunkBytes = size_t(2) << 20;

private:
  struct Chunk;
  // The room of a chunk's header, a multiple of 16 (checked where the header is complete).
  static constexpr size_t kHeader = 48;
  static constexpr size_t RoundUp(size_t n) { return ((n < sizeof(void*) ? sizeof(void*) : n) + 15) & ~size_t(15); }
  void Unlink(Chunk* chunk);
  void LinkFront(Chunk* chunk);

  size_t blockSize_;
  size_t perChunk_;   // 0: the block is too large for a chunk
  size_t chunks_ = 0;
  Chunk* open_ = nullptr;    // chunks with a free block, the one in use first
  [[maybe_unused]] Chunk* spare_ = nullptr;   // an empty chunk kept (also on the open list)
};
