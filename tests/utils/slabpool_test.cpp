// The pool of equal-sized blocks: blocks stay distinct, aligned and writable across chunks, freed
// blocks are reused, and chunks whose blocks are all free go back to the system but one.
#include "libvorn/utils/slabpool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace {

TEST(SlabPool, BlocksAcrossChunksAreDistinctAlignedAndGoBack) {
  constexpr size_t kSize = 392;   // rounded up to 400
  SlabPool pool(kSize);
  // Enough blocks for several chunks.
  const size_t n = 3 * SlabPool::kChunkBytes / 400 + 7;
  std::vector<unsigned char*> blocks;
  for (size_t i = 0; i < n; ++i) {
    auto* b = static_cast<unsigned char*>(pool.Alloc());
    ASSERT_NE(b, nullptr);
    ASSERT_EQ((uintptr_t)b % 16, 0u);
    memset(b, (int)(i & 0xFF), kSize);
    blocks.push_back(b);
  }
  std::set<unsigned char*> distinct(blocks.begin(), blocks.end());
  EXPECT_EQ(distinct.size(), n);
  for (size_t i = 0; i < n; ++i) ASSERT_EQ(blocks[i][kSize - 1], (unsigned char)(i & 0xFF)) << i;
  // A sanitizer build hands out malloc'ed blocks: the chunk counts are not checked there.
  const bool chunked = pool.ChunkCount() != 0;
  if (chunked) {
    EXPECT_EQ(pool.ChunkCount(), 4u);
  }

  // A freed block is the next one handed out.
  unsigned char* freed = blocks[5];
  pool.Free(freed);
  blocks[5] = static_cast<unsigned char*>(pool.Alloc());
  if (chunked) {
    EXPECT_EQ(blocks[5], freed);
  }

  // Every block back: one chunk is kept, and it serves the next blocks.
  for (unsigned char* b : blocks) pool.Free(b);
  if (chunked) {
    EXPECT_EQ(pool.ChunkCount(), 1u);
  }
  pool.Free(nullptr);
  std::vector<void*> again;
  for (size_t i = 0; i < 10; ++i) again.push_back(pool.Alloc());
  if (chunked) {
    EXPECT_EQ(pool.ChunkCount(), 1u);
  }
  for (void* b : again) pool.Free(b);
  if (chunked) {
    EXPECT_EQ(pool.ChunkCount(), 1u);
  }
}

}  // namespace
