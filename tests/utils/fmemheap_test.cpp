#include "libvorn/utils/fmemheap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "libvorn/utils/paths.h"
#include "tests/testlib/recording_debugio.h"
#include "tests/testlib/testlib.h"

namespace {

using vorntest::TempDir;

struct Blk {
  uint32_t size;
  uint8_t type;
  bool operator==(const Blk& o) const { return size == o.size && type == o.type; }
};

void PrintTo(const Blk& b, std::ostream* os) { *os << "{" << b.size << "," << int(b.type) << "}"; }

void PutHeader(std::string& s, uint32_t size, uint8_t type) {
  for (int i = 0; i < 4; i++) s.push_back(static_cast<char>(size >> (8 * i)));
  s.push_back(static_cast<char>(type));
}

// A heap image: each block's header, then its data filled with a letter of its own.
std::string Image(const std::vector<Blk>& blocks) {
  std::string s;
  char fill = 'a';
  for (const Blk& b : blocks) {
    PutHeader(s, b.size, b.type);
    s.append(b.size, fill++);
  }
  return s;
}

// A heap file in its own directory, opened "r+b".
struct HeapFile {
  TempDir dir;
  std::string path;
  FILE* f = nullptr;
  explicit HeapFile(const std::string& content) {
    path = dir.Write("heap.bin", content);
    f = fopen(path.c_str(), "r+b");
  }
  ~HeapFile() {
    if (f) fclose(f);
  }
  uint32_t Size() { return FileSizeOf(f); }
  std::string Bytes() {
    fflush(f);
    return vorntest::ReadFile(path);
  }
};

// The blocks as they lie on disk from offset `from` up to `to`; "" or what went wrong.
std::string ReadDisk(FILE* f, uint64_t from, uint64_t to, std::vector<std::pair<uint32_t, Blk>>* out) {
  fflush(f);
  uint64_t at = from;
  while (at < to) {
    if (at + kFmemHeaderSize > to) return "header past the end at " + std::to_string(at);
    uint8_t h[5];
    fseek(f, static_cast<long>(at), SEEK_SET);
    if (fread(h, 1, 5, f) != 5) return "short header at " + std::to_string(at);
    uint32_t size = h[0] | h[1] << 8 | h[2] << 16 | static_cast<uint32_t>(h[3]) << 24;
    if (h[4] > 1) return "bad type at " + std::to_string(at);
    if (h[4] == kFmemFree && size == 0) return "free block of size 0 at " + std::to_string(at);
    if (at + 5 + size > to) return "block past the end at " + std::to_string(at);
    out->push_back({static_cast<uint32_t>(at + 5), Blk{size, h[4]}});
    at += 5 + static_cast<uint64_t>(size);
  }
  return "";
}

// Compares the headers on disk with the block index, and every free block's run in the run index
// with the run recomputed from the blocks; "" when all agree.
std::string CheckHeap(FmemHeap& heap) {
  uint64_t end = heap.fixed ? static_cast<uint64_t>(heap.base) + heap.length : FileSizeOf(heap.file);
  std::vector<std::pair<uint32_t, Blk>> disk;
  std::string err = ReadDisk(heap.file, heap.base, end, &disk);
  if (!err.empty()) return "disk: " + err;
  std::vector<FMemBlock*> mem;
  for (BagItem* it = heap.blocks.First(); it; it = heap.blocks.Next(it)) mem.push_back(FMemBlock::Of(it));
  if (mem.size() != disk.size())
    return "disk has " + std::to_string(disk.size()) + " blocks, index " + std::to_string(mem.size());
  uint32_t freeCount = 0;
  for (size_t i = 0; i < mem.size(); i++) {
    FMemBlock* b = mem[i];
    if (b->fptr != disk[i].first || !(Blk{b->size, b->type} == disk[i].second))
      return "block " + std::to_string(i) + " at " + std::to_string(b->fptr) + " differs from disk";
    if (b->type != kFmemFree) {
      if (b->freeBlock) return "used block with a run entry at " + std::to_string(b->fptr);
      continue;
    }
    freeCount++;
    if (!b->freeBlock) return "free block without a run entry at " + std::to_string(b->fptr);
    uint64_t run = b->size;
    for (size_t j = i + 1; j < mem.size() && mem[j]->type == kFmemFree; j++) run += mem[j]->size + 5;
    if (b->freeBlock->fptr != b->fptr || b->freeBlock->run != run)
      return "run at " + std::to_string(b->fptr) + " is " + std::to_string(b->freeBlock->run) + ", should be " +
             std::to_string(run);
  }
  if (heap.freeRuns.count != freeCount)
    return std::to_string(heap.freeRuns.count) + " run entries for " + std::to_string(freeCount) + " free blocks";
  return "";
}

std::vector<Blk> IndexBlocks(FmemHeap& heap) {
  std::vector<Blk> v;
  for (BagItem* it = heap.blocks.First(); it; it = heap.blocks.Next(it))
    v.push_back(Blk{FMemBlock::Of(it)->size, FMemBlock::Of(it)->type});
  return v;
}

uint32_t FptrAt(FmemHeap& heap, size_t index) {
  BagItem* it = heap.blocks.First();
  for (size_t i = 0; i < index && it; i++) it = heap.blocks.Next(it);
  return it ? FMemBlock::Of(it)->fptr : 0;
}

void WriteAt(FILE* f, uint32_t at, const std::string& data) {
  fseek(f, at, SEEK_SET);
  fwrite(data.data(), 1, data.size(), f);
}

std::string ReadAt(FILE* f, uint32_t at, size_t n) {
  std::string s(n, '\0');
  fseek(f, at, SEEK_SET);
  s.resize(fread(s.data(), 1, n, f));
  return s;
}

TEST(FmemHeap, EmptyFileTakesItsFirstBlockAfterTheBase) {
  for (uint32_t base : {0u, 40u}) {
    HeapFile hf(std::string(base, 'P'));
    FmemHeap heap;
    heap.base = base;
    ASSERT_EQ(heap.Load(hf.f), 1) << base;
    EXPECT_EQ(heap.blocks.count, 0u);
    EXPECT_EQ(heap.Alloc(100), base + 5);
    EXPECT_EQ(hf.Size(), base + 105) << "the block's end byte is written";
    EXPECT_EQ(CheckHeap(heap), "");
    EXPECT_EQ(hf.Bytes().substr(0, base), std::string(base, 'P'));
  }
}

// A heap rebuilt from scratch on a bound FILE is the only writer: blocks are not padded, so the
// owner's data extends the file, and Clear forgets everything.
TEST(FmemHeap, AttachedHeapWritesHeadersOnly) {
  HeapFile hf(Image({{30, 1}}));
  FmemHeap heap;
  ASSERT_EQ(heap.Attach(hf.f), 1);
  EXPECT_EQ(heap.flags, kFmemDetached);
  EXPECT_EQ(heap.Alloc(100), 5u);
  EXPECT_EQ(hf.Size(), 35u) << "the old contents past the new header stay until overwritten";
  WriteAt(hf.f, 5, std::string(100, 'n'));
  EXPECT_EQ(heap.Alloc(8), 110u);
  EXPECT_EQ(hf.Size(), 110u);
  heap.Clear();
  EXPECT_EQ(heap.file, nullptr);
  EXPECT_EQ(heap.blocks.count, 0u);
  EXPECT_EQ(heap.Alloc(8), 0u);
}

TEST(FmemHeap, ClaimSplitsOnlyWhenTwentyTwoBytesRemain) {
  struct Case {
    uint32_t request;
    std::vector<Blk> after;
  };
  const Case cases[] = {
      {100, {{100, 1}, {17, 0}, {8, 1}}},
      {101, {{122, 1}, {8, 1}}},
      {122, {{122, 1}, {8, 1}}},
      {0, {{1, 1}, {116, 0}, {8, 1}}},   // no used block is smaller than one byte
  };
  for (uint8_t exclusive : {0, 1})
    for (const Case& c : cases) {
      HeapFile hf(Image({{122, 0}, {8, 1}}));
      FmemHeap heap;
      ASSERT_EQ(heap.Load(hf.f), 1);
      heap.SetExclusive(exclusive);
      EXPECT_EQ(heap.Alloc(c.request), 5u) << c.request;
      EXPECT_EQ(IndexBlocks(heap), c.after) << c.request;
      EXPECT_EQ(CheckHeap(heap), "") << c.request;
      EXPECT_EQ(hf.Size(), 140u);
    }
}

TEST(FmemHeap, AdjacentFreeBlocksFormOneRun) {
  HeapFile hf(Image({{10, 0}, {20, 0}, {5, 1}}));
  FmemHeap heap;
  ASSERT_EQ(heap.Load(hf.f), 1);
  ASSERT_EQ(CheckHeap(heap), "");
  FMemBlock* first = heap.FindBlock(5);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->freeBlock->run, 35u);
  EXPECT_EQ(heap.Alloc(30), 5u);
  EXPECT_EQ(IndexBlocks(heap), (std::vector<Blk>{{35, 1}, {5, 1}})) << "the run is used whole";
  EXPECT_EQ(CheckHeap(heap), "");
}

TEST(FmemHeap, FreeMergesBackwardsAndTruncatesTheTail) {
  // Freeing a block between two free ones merges it into the one before; the run then covers
  // all three, and an allocation of that run takes them all.
  {
    HeapFile hf(Image({{4, 1}, {10, 0}, {20, 1}, {30, 0}, {6, 1}}));
    FmemHeap heap;
    ASSERT_EQ(heap.Load(hf.f), 1);
    uint32_t mid = FptrAt(heap, 2);
    EXPECT_EQ(heap.Free(mid), 1);
    EXPECT_EQ(IndexBlocks(heap), (std::vector<Blk>{{4, 1}, {35, 0}, {30, 0}, {6, 1}}));
    EXPECT_EQ(CheckHeap(heap), "");
    EXPECT_EQ(heap.FindBlock(14)->freeBlock->run, 70u);
    EXPECT_EQ(heap.Alloc(70), 14u);
    EXPECT_EQ(IndexBlocks(heap), (std::vector<Blk>{{4, 1}, {70, 1}, {6, 1}}));
    EXPECT_EQ(CheckHeap(heap), "");
  }
  // Freeing the last block cuts the file at the start of the free run before it.
  {
    HeapFile hf(Image({{10, 1}, {20, 0}, {30, 0}, {40, 1}}));
    FmemHeap heap;
    ASSERT_EQ(heap.Load(hf.f), 1);
    EXPECT_EQ(heap.Free(FptrAt(heap, 3)), 1);
    EXPECT_EQ(hf.Size(), 15u);
    EXPECT_EQ(IndexBlocks(heap), (std::vector<Blk>{{10, 1}}));
    EXPECT_EQ(CheckHeap(heap), "");
    EXPECT_EQ(heap.Free(5), 1);
    EXPECT_EQ(hf.Size(), 0u);
    EXPECT_EQ(heap.blocks.count, 0u);
    EXPECT_EQ(heap.freeRuns.count, 0u);
  }
  // Free of nothing, of an unknown fptr and of a free block succeeds and changes nothing.
  {
    HeapFile hf(Image({{10, 0}, {20, 1}}));
    FmemHeap heap;
    ASSERT_EQ(heap.Load(hf.f), 1);
    std::string before = hf.Bytes();
    for (uint32_t fptr : {0u, 7u, 5u}) EXPECT_EQ(heap.Free(fptr), 1) << fptr;
    EXPECT_EQ(hf.Bytes(), before);
    EXPECT_EQ(CheckHeap(heap), "");
  }
}

TEST(FmemHeap, CorruptHeapsLoadAsCorrupt) {
  std::string prefix = Image({{3, 1}, {4, 0}});   // 17 bytes that load fine
  std::string bigHeader;
  PutHeader(bigHeader, 0xFFFFFFF0u, 1);           // would wrap a 32-bit end computation
  std::string longUsed;
  PutHeader(longUsed, 50, 1);
  longUsed += std::string(20, 'x');
  std::string freeZero;
  PutHeader(freeZero, 0, 0);
  freeZero += "tail";
  std::string typeTwo;
  PutHeader(typeTwo, 1, 2);
  typeTwo += "z";
  struct Case {
    const char* name;
    std::string tail;
    bool sizeReport;
  };
  const Case cases[] = {
      {"block past the end", longUsed, true},
      {"huge size", bigHeader, true},
      {"free block of size 0", freeZero, true},
      {"type byte 2", typeTwo, true},
      {"header cut short", std::string("\x05\x00\x00", 3), false},
  };
  for (const Case& c : cases) {
    RecordingDebugIO rec;
    HeapFile hf(prefix + c.tail);
    FmemHeap heap;
    EXPECT_EQ(heap.Load(hf.f), 0) << c.name;
    EXPECT_TRUE(heap.corrupt) << c.name;
    EXPECT_TRUE(rec.Saw("Error reading file memory structure")) << c.name;
    EXPECT_TRUE(rec.Saw("File offset: 17\n")) << c.name << rec.Joined();
    EXPECT_EQ(rec.Saw("Fmem block size at 17 is "), c.sizeReport) << c.name << rec.Joined();
    std::vector<Blk> expect = {{3, 1}, {4, 0}};
    if (c.sizeReport) expect.push_back({0, kFmemBad});
    EXPECT_EQ(IndexBlocks(heap), expect) << c.name;
    // What was read stays walkable for recovery; the bad block shows up with no data.
    FMemBlock* it = nullptr;
    uint32_t fptr = 0, size = 0;
    std::vector<std::pair<uint32_t, uint32_t>> walked;
    while (heap.NextUsedBlock(&it, &fptr, &size)) walked.push_back({fptr, size});
    std::vector<std::pair<uint32_t, uint32_t>> expectWalk = {{5, 3}};
    if (c.sizeReport) expectWalk.push_back({22, 0});
    EXPECT_EQ(walked, expectWalk) << c.name;
    EXPECT_EQ(ReadAt(hf.f, 5, 3), "aaa");
  }
}

TEST(FmemHeap, RegionHeapStaysInsideItsRegion) {
  std::string heapBytes = Image({{6, 1}, {10, 0}, {4, 1}});   // 35 bytes
  std::string outside = "OUTSIDE-THE-REGION";
  HeapFile hf(std::string(17, '#') + heapBytes + outside);
  FmemHeap heap;
  ASSERT_EQ(heap.LoadRegion(hf.f, 35, 17), 1);
  EXPECT_EQ(IndexBlocks(heap), (std::vector<Blk>{{6, 1}, {10, 0}, {4, 1}}));
  EXPECT_EQ(CheckHeap(heap), "");
  EXPECT_EQ(heap.Alloc(11), 0u) << "no room in the region and no growing past it";
  EXPECT_EQ(heap.Alloc(10), 33u);
  EXPECT_EQ(heap.Free(FptrAt(heap, 2)), 1) << "the last block is freed, not cut off";
  EXPECT_EQ(heap.DropLastBlock(FptrAt(heap, 2)), 0);
  EXPECT_EQ(CheckHeap(heap), "");
  std::string bytes = hf.Bytes();
  EXPECT_EQ(bytes.size(), 17 + 35 + outside.size());
  EXPECT_EQ(bytes.substr(0, 17), std::string(17, '#'));
  EXPECT_EQ(bytes.substr(52), outside);

  // A region whose last block, or last header, would run past the region's end is corrupt even
  // though the file goes on.
  for (uint32_t len : {34u, 31u, 28u, 27u}) {
    RecordingDebugIO rec;
    FmemHeap cut;
    EXPECT_EQ(cut.LoadRegion(hf.f, len, 17), 0) << len;
  }
}

TEST(FmemHeap, EndOfHeapOperations) {
  HeapFile hf(Image({{6, 1}, {10, 1}}));
  FmemHeap heap;
  ASSERT_EQ(heap.Load(hf.f), 1);
  // Not the last block: nothing changes.
  std::string before = hf.Bytes();
  EXPECT_EQ(heap.SetLastBlockSize(5, 99), 0);
  EXPECT_EQ(heap.DropLastBlock(5), 0);
  EXPECT_EQ(heap.DropLastBlock(77), 0);
  EXPECT_EQ(hf.Bytes(), before);

  // An empty block appended, its data written at the end of the file, then its size fixed.
  uint32_t fptr = heap.AppendEmptyBlock();
  EXPECT_EQ(fptr, 31u);
  EXPECT_EQ(hf.Size(), 31u);
  WriteAt(hf.f, fptr, "payload");
  EXPECT_EQ(heap.SetLastBlockSize(fptr, 7), 1);
  EXPECT_EQ(CheckHeap(heap), "");
  FmemHeap again;
  ASSERT_EQ(again.Load(hf.f), 1);
  EXPECT_EQ(IndexBlocks(again), (std::vector<Blk>{{6, 1}, {10, 1}, {7, 1}}));

  EXPECT_EQ(heap.DropLastBlock(fptr), 1);
  EXPECT_EQ(hf.Size(), 26u);
  EXPECT_EQ(CheckHeap(heap), "");

  // Used blocks in file order, the file at each one's data.
  ASSERT_EQ(heap.Free(5), 1);
  FMemBlock* it = nullptr;
  uint32_t at = 0, size = 0;
  ASSERT_EQ(heap.NextUsedBlock(&it, &at, &size), 1);
  EXPECT_EQ(at, 16u);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(ftell(hf.f), 16);
  EXPECT_EQ(heap.NextUsedBlock(&it, &at, &size), 0);

  RecordingDebugIO rec;
  EXPECT_EQ(heap.FindBlock(12), nullptr);
  EXPECT_TRUE(rec.Saw("BUG: Invalid fptr 12.\n"));
  EXPECT_EQ(heap.BlockSize(16), 10u);
  EXPECT_EQ(heap.BlockSize(12), 0u);
}

// A file that cannot grow (a full disk): whatever would extend the heap fails, whether the limit
// falls inside a new header or at a block's end byte, and the file and both indexes stay as they
// were, shared or exclusive (whose header writes are not flushed one by one).
TEST(FmemHeap, AFileThatCannotGrowRefusesAndKeepsTheHeapWhole) {
  for (bool exclusive : {false, true}) {
    for (uint32_t room : {3u, 20u}) {
      SCOPED_TRACE(std::string(exclusive ? "exclusive" : "shared") + ", room " + std::to_string(room));
      HeapFile hf("");
      FmemHeap heap;
      ASSERT_EQ(heap.Load(hf.f), 1);
      heap.SetExclusive(exclusive);
      uint32_t a = heap.Alloc(40);
      uint32_t b = heap.Alloc(30);
      const std::string before = hf.Bytes();
      ASSERT_EQ(before.size(), 80u);
      int status = vorntest::InChildWithFileLimit(before.size() + room, [&] {
        RecordingDebugIO rec;
        EXPECT_EQ(heap.Alloc(100), 0u);
        EXPECT_EQ(heap.Realloc(b, 60), 0u) << "the last block can neither grow nor move";
        if (room < kFmemHeaderSize) {
          EXPECT_EQ(heap.AppendEmptyBlock(), 0u);
        }
        EXPECT_EQ(hf.Bytes(), before);
        EXPECT_EQ(CheckHeap(heap), "");
        EXPECT_EQ(heap.BlockSize(b), 30u);
        // What stays inside the file still works.
        ASSERT_EQ(heap.Free(a), 1);
        EXPECT_EQ(heap.Alloc(40), a);
        EXPECT_EQ(CheckHeap(heap), "");
      });
      EXPECT_EQ(status, 0);
      FmemHeap again;
      ASSERT_EQ(again.Load(hf.f), 1);
      EXPECT_EQ(IndexBlocks(again), (std::vector<Blk>{{40, 1}, {30, 1}}));
      EXPECT_EQ(hf.Size(), 80u);
    }
  }
}

TEST(FmemHeap, PackUsedBlockHeader) {
  uint8_t buf[8];
  memset(buf, 0xEE, sizeof buf);
  int pos = 2;
  EXPECT_EQ(PackUsedBlockHeader(0x01020304u, buf, &pos, 4), 0);
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(buf[2], 0xEE);
  EXPECT_EQ(PackUsedBlockHeader(0x01020304u, buf, &pos, 5), 1);
  EXPECT_EQ(pos, 7);
  const uint8_t expect[8] = {0xEE, 0xEE, 0x04, 0x03, 0x02, 0x01, 0x01, 0xEE};
  EXPECT_EQ(memcmp(buf, expect, 8), 0);
}

TEST(FmemHeap, ReallocKeepsDataAndLeavesTheOldBlockOnFailure) {
  HeapFile hf("");
  FmemHeap heap;
  ASSERT_EQ(heap.Load(hf.f), 1);
  uint32_t a = heap.Alloc(10);
  uint32_t b = heap.Alloc(20);
  uint32_t c = heap.Alloc(30);
  WriteAt(hf.f, a, "0123456789");
  WriteAt(hf.f, c, std::string(30, 'c'));
  ASSERT_EQ(heap.Free(b), 1);
  // Grows into the free block after it: same fptr, data in place.
  EXPECT_EQ(heap.Realloc(a, 30), a);
  EXPECT_EQ(heap.BlockSize(a), 35u);
  EXPECT_EQ(ReadAt(hf.f, a, 10), "0123456789");
  EXPECT_EQ(CheckHeap(heap), "");
  // No room after it: moves, carrying the data; the old place becomes free.
  uint32_t moved = heap.Realloc(a, 300);
  ASSERT_NE(moved, 0u);
  EXPECT_NE(moved, a);
  EXPECT_EQ(ReadAt(hf.f, moved, 10), "0123456789");
  EXPECT_EQ(heap.FindBlock(a)->type, kFmemFree);
  EXPECT_EQ(CheckHeap(heap), "");
  // The last block grows in place.
  EXPECT_EQ(heap.Realloc(moved, 400), moved);
  EXPECT_EQ(CheckHeap(heap), "");
  EXPECT_EQ(heap.Realloc(77, 5), 0u);
  EXPECT_EQ(heap.ReallocNoCopy(0, 12), a) << "a new block in the freed space";
  EXPECT_EQ(CheckHeap(heap), "");

  // In a region that cannot hold the new size the move fails and the old block is untouched.
  std::string img = Image({{8, 1}, {4, 1}});
  HeapFile rf(img);
  FmemHeap region;
  ASSERT_EQ(region.LoadRegion(rf.f, static_cast<uint32_t>(img.size()), 0), 1);
  EXPECT_EQ(region.Realloc(5, 20), 0u);
  EXPECT_EQ(region.ReallocNoCopy(5, 20), 0u) << "freed, but no room for the new size";
  EXPECT_EQ(rf.Bytes().substr(5, 8), std::string(8, 'a'));
}

// Another process shares the file: a second FILE and heap on the same path play its part.
TEST(FmemHeap, SharedFileIsReReadBeforeItIsTrusted) {
  HeapFile hf(Image({{6, 1}, {40, 0}, {8, 1}}));
  FILE* other = fopen(hf.path.c_str(), "r+b");
  ASSERT_NE(other, nullptr);
  FmemHeap mine, theirs;
  ASSERT_EQ(mine.Load(hf.f), 1);
  ASSERT_EQ(theirs.Load(other), 1);

  // They take the free block and append one; we must neither reuse the first nor overwrite the second.
  uint32_t taken = theirs.Alloc(40);
  uint32_t appended = theirs.Alloc(12);
  ASSERT_EQ(taken, 16u);
  ASSERT_EQ(appended, 74u);
  fflush(other);
  RecordingDebugIO rec;
  uint32_t got = mine.Alloc(30);
  EXPECT_TRUE(rec.Saw("Failed to verify file block")) << rec.Joined();
  EXPECT_TRUE(rec.Saw("Removing suspect free block index")) << rec.Joined();
  EXPECT_EQ(got, appended + 12 + 5);
  EXPECT_NE(mine.FindBlock(appended), nullptr) << "the tail was re-read";

  // Freeing our block after theirs must not merge it into theirs, which we still think free.
  ASSERT_EQ(mine.Free(FptrAt(mine, 2)), 1);
  FmemHeap fresh;
  ASSERT_EQ(fresh.Load(hf.f), 1);
  EXPECT_EQ(IndexBlocks(fresh), (std::vector<Blk>{{6, 1}, {40, 1}, {8, 0}, {12, 1}, {30, 1}}));

  // They cut the file back; appending after our stale end would leave a hole, so we refuse.
  ASSERT_EQ(theirs.Load(other), 1);
  ASSERT_EQ(theirs.Free(got), 1);
  ASSERT_EQ(theirs.Free(appended), 1);
  fflush(other);
  EXPECT_EQ(mine.Alloc(100), 0u);
  fclose(other);
}

// A random sequence of allocations, frees and reallocations, checked after every step: headers
// on disk against the indexes, every run, and every live block's contents.
TEST(FmemHeap, RandomSequenceKeepsDiskAndIndexesInStep) {
  for (uint8_t exclusive : {0, 1}) {
    HeapFile hf("");
    FmemHeap heap;
    ASSERT_EQ(heap.Load(hf.f), 1);
    heap.SetExclusive(exclusive);
    std::mt19937 rng(11 + exclusive);
    std::map<uint32_t, std::string> live;   // fptr -> the bytes written there
    auto fill = [&](uint32_t fptr, uint32_t n) {
      std::string data(n, '\0');
      for (auto& ch : data) ch = static_cast<char>('A' + rng() % 26);
      WriteAt(hf.f, fptr, data);
      live[fptr] = data;
    };
    auto pick = [&]() {
      auto it = live.begin();
      std::advance(it, rng() % live.size());
      return it;
    };
    for (int step = 0; step < 600; step++) {
      int op = live.empty() ? 0 : static_cast<int>(rng() % 4);
      uint32_t size = rng() % 4 == 0 ? rng() % 8 : rng() % 200;
      std::string what;
      if (op == 0) {
        uint32_t fptr = heap.Alloc(size);
        ASSERT_NE(fptr, 0u);
        ASSERT_EQ(live.count(fptr), 0u);
        fill(fptr, size);
        what = "alloc " + std::to_string(size);
      } else if (op == 1) {
        auto it = pick();
        ASSERT_EQ(heap.Free(it->first), 1);
        live.erase(it);
        what = "free";
      } else {
        auto it = pick();
        std::string old = it->second;
        uint32_t fptr = op == 2 ? heap.Realloc(it->first, size) : heap.ReallocNoCopy(it->first, size);
        ASSERT_NE(fptr, 0u);
        live.erase(it);
        if (op == 2) {
          std::string kept = old.substr(0, size);
          ASSERT_EQ(ReadAt(hf.f, fptr, kept.size()), kept) << "step " << step;
          live[fptr] = kept;
        }
        fill(fptr, size);
        what = (op == 2 ? "realloc " : "resize ") + std::to_string(size);
      }
      ASSERT_EQ(CheckHeap(heap), "") << "step " << step << ": " << what;
      for (auto& [fptr, data] : live) {
        FMemBlock* b = heap.FindBlock(fptr);
        ASSERT_TRUE(b && b->type == kFmemUsed && b->size >= data.size()) << "step " << step;
        ASSERT_EQ(ReadAt(hf.f, fptr, data.size()), data) << "step " << step << ": " << what;
      }
    }
    // The file reloads to the same blocks.
    FmemHeap again;
    ASSERT_EQ(again.Load(hf.f), 1);
    EXPECT_EQ(IndexBlocks(again), IndexBlocks(heap));
    EXPECT_EQ(CheckHeap(again), "");
  }
}

// Cutting a valid heap file anywhere loads cleanly exactly at block boundaries and as corrupt
// elsewhere; random garbage never crashes the loader.
TEST(FmemHeap, TruncatedAndGarbledFilesLoadAsCorrupt) {
  std::string img = Image({{7, 1}, {30, 0}, {0, 1}, {12, 1}, {25, 0}, {3, 1}});
  std::vector<size_t> bounds = {0};
  for (uint32_t s : {7u, 30u, 0u, 12u, 25u, 3u}) bounds.push_back(bounds.back() + 5 + s);
  RecordingDebugIO rec;
  for (size_t cut = 0; cut <= img.size(); cut++) {
    HeapFile hf(img.substr(0, cut));
    FmemHeap heap;
    bool boundary = std::find(bounds.begin(), bounds.end(), cut) != bounds.end();
    EXPECT_EQ(heap.Load(hf.f), boundary ? 1 : 0) << cut;
    EXPECT_EQ(heap.corrupt, !boundary) << cut;
    if (boundary) {
      EXPECT_EQ(CheckHeap(heap), "") << cut;
    }
  }
  std::mt19937 rng(3);
  for (int round = 0; round < 200; round++) {
    std::string junk = img;
    for (int k = 0; k < 3; k++) junk[rng() % junk.size()] = static_cast<char>(rng());
    if (round % 2) junk = std::string(rng() % 64, '\0');
    for (auto& ch : junk)
      if (round % 4 == 3) ch = static_cast<char>(rng());
    HeapFile hf(junk);
    FmemHeap heap;
    if (heap.Load(hf.f)) {
      EXPECT_EQ(CheckHeap(heap), "") << round;
    } else {
      EXPECT_TRUE(heap.corrupt);
    }
  }
}

}  // namespace

namespace {

// An uncommitted block reads as free on disk until Commit, from a free block (split or merged)
// and from an append; a second heap loading the file meanwhile skips it. Free gives it back.
TEST(FmemHeap, UncommittedBlockTurnsUsedOnlyAtCommit) {
  struct Case {
    std::vector<Blk> image;
    uint32_t size;
    uint32_t fptr;
  } cases[] = {
      {{{4, 1}, {60, 0}, {6, 1}}, 10, 14},          // split off a large free block
      {{{4, 1}, {8, 0}, {8, 0}, {6, 1}}, 15, 14},   // a run of two free blocks
      {{{4, 1}}, 10, 14},                           // appended
  };
  for (const Case& c : cases) {
    HeapFile hf(Image(c.image));
    FmemHeap heap;
    ASSERT_EQ(heap.Load(hf.f), 1);
    heap.SetExclusive(true);
    uint32_t fptr = heap.AllocUncommitted(c.size);
    ASSERT_EQ(fptr, c.fptr);
    EXPECT_EQ(heap.AllocUncommitted(4), 0u) << "one uncommitted block at a time";
    WriteAt(hf.f, fptr, std::string(c.size, 'N'));
    {
      FILE* other = fopen(hf.path.c_str(), "rb");
      FmemHeap reader;
      ASSERT_EQ(reader.Load(other), 1);
      EXPECT_EQ(reader.FindBlock(fptr)->type, kFmemFree);
      fclose(other);
    }
    EXPECT_EQ(heap.Commit(fptr + 1), 0);
    ASSERT_EQ(heap.Commit(fptr), 1);
    EXPECT_EQ(heap.uncommitted, 0u);
    heap.SetExclusive(false);
    EXPECT_EQ(CheckHeap(heap), "");
    EXPECT_EQ(ReadAt(hf.f, fptr, c.size), std::string(c.size, 'N'));
  }
  HeapFile hf(Image({{4, 1}, {60, 0}, {6, 1}}));
  FmemHeap heap;
  ASSERT_EQ(heap.Load(hf.f), 1);
  uint32_t fptr = heap.AllocUncommitted(10);
  ASSERT_NE(fptr, 0u);
  EXPECT_EQ(heap.Free(fptr), 1);
  EXPECT_EQ(heap.uncommitted, 0u);
  EXPECT_EQ(CheckHeap(heap), "");
  EXPECT_EQ(heap.FindBlock(fptr)->type, kFmemFree);
}

}  // namespace
