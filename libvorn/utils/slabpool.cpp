#include "libvorn/utils/slabpool.h"

#include <sys/mman.h>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define VORN_SLAB_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_SLAB_MALLOC 1
#endif
#endif

// A chunk starts with this header; its blocks follow, carved in order on first use, then reused
// through the free list (each free block's first word links the next).
struct SlabPool::Chunk {
  Chunk* prev;
  Chunk* next;
  void* freeList;
  size_t live;
  size_t carved;
};

namespace {

#ifndef VORN_SLAB_MALLOC
// kChunkBytes of memory aligned to kChunkBytes (the owner of a block is found by masking its
// address); null when the system has none. It is not advised for huge pages: where the kernel
// compacts memory for them on demand, a fault can stall the process for a second.
void* MapChunk() {
  size_t bytes = SlabPool::kChunkBytes;
  void* wide = mmap(nullptr, 2 * bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (wide == MAP_FAILED) return nullptr;
  uintptr_t start = (uintptr_t)wide;
  uintptr_t aligned = (start + bytes - 1) & ~(uintptr_t)(bytes - 1);
  if (aligned > start) munmap(wide, aligned - start);
  uintptr_t end = start + 2 * bytes;
  if (end > aligned + bytes) munmap((void*)(aligned + bytes), end - (aligned + bytes));
  return (void*)aligned;
}
#endif

}  // namespace

static_assert(SlabPool::kChunkBytes % 4096 == 0, "chunks are whole pages");

void SlabPool::Unlink(Chunk* c) {
  static_assert(sizeof(Chunk) <= kHeader && kHeader % 16 == 0, "blocks follow the header, aligned");
  if (c->prev) c->prev->next = c->next;
  else open_ = c->next;
  if (c->next) c->next->prev = c->prev;
  c->prev = c->next = nullptr;
}

void SlabPool::LinkFront(Chunk* c) {
  c->prev = nullptr;
  c->next = open_;
  if (open_) open_->prev = c;
  open_ = c;
}

void* SlabPool::Alloc() {
#ifdef VORN_SLAB_MALLOC
  return malloc(blockSize_);
#else
  if (!perChunk_) return nullptr;
  Chunk* c = open_;
  if (!c) {
    c = static_cast<Chunk*>(MapChunk());
    if (!c) return nullptr;
    c->freeList = nullptr;
    c->live = 0;
    c->carved = 0;
    ++chunks_;
    LinkFront(c);
  }
  void* block;
  if (c->freeList) {
    block = c->freeList;
    c->freeList = *static_cast<void**>(block);
  } else {
    block = reinterpret_cast<char*>(c) + kHeader + c->carved++ * blockSize_;
  }
  if (c == spare_) spare_ = nullptr;
  if (++c->live == perChunk_) Unlink(c);
  return block;
#endif
}

void SlabPool::Free(void* block) {
  if (!block) return;
#ifdef VORN_SLAB_MALLOC
  free(block);
#else
  Chunk* c = reinterpret_cast<Chunk*>((uintptr_t)block & ~(uintptr_t)(kChunkBytes - 1));
  if (c->live == perChunk_) LinkFront(c);
  *static_cast<void**>(block) = c->freeList;
  c->freeList = block;
  if (--c->live) return;
  if (!spare_) {
    spare_ = c;
    return;
  }
  Unlink(c);
  munmap(c, kChunkBytes);
  --chunks_;
#endif
}
