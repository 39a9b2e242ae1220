// A heap of variable-sized blocks kept inside a file ("file memory"): resource caches keep one
// entry per used block, savefiles one node per used block on a whole file from offset 0. The heap
// covers a whole file or a fixed region of a larger one, and may share its file with other
// processes, in which case it re-reads the disk before trusting what it remembers.
#pragma once

#include <cstdint>
#include <cstdio>

#include "libvorn/utils/bag.h"

// On disk, from the base offset to the heap's end, blocks lie end to end (little-endian):
//
//   offset  size  field
//   0       4     u32 size: data bytes of the block, header not included
//   4       1     u8 type: 0 free, 1 used; anything else is corrupt
//   5       size  data (used: the owner's bytes; free: stale bytes)
//
// A block is named by its fptr, the offset of its first data byte (header offset + 5), so no
// block has fptr 0. The next header starts at fptr + size. A free block of size 0 is corrupt; a
// used block of size 0 is valid. An empty heap is valid.
inline constexpr uint32_t kFmemHeaderSize = 5;

// Block types. kFmemBad never reaches the disk: it marks the block a failed load stopped at.
inline constexpr uint8_t kFmemFree = 0;
inline constexpr uint8_t kFmemUsed = 1;
inline constexpr uint8_t kFmemBad = 2;

// FmemHeap::flags.
inline constexpr uint8_t kFmemDetached = 0x01;   // the only writer: no end padding, no tail re-reads
inline constexpr uint8_t kFmemExclusive = 0x02;  // the owner holds the file exclusively: headers
                                                 // are trusted and header writes not flushed

class FreeBlock;

// One block of the heap, ordered by fptr; the bag's in-order links give the neighbours on disk.
class FMemBlock : public BagItemT<FMemBlock> {
public:
  int Compare(BagItem* other) override {
    uint32_t k = Of(other)->fptr;
    return fptr < k ? -1 : fptr > k ? 1 : 0;
  }
  // Takes size, type and fptr; the run index pointer stays null.
  void Copy(BagItem* other) override {
    size = Of(other)->size;
    type = Of(other)->type;
    fptr = Of(other)->fptr;
    freeBlock = nullptr;
  }
  FMemBlock* NextBlock() { return Of(next); }
  FMemBlock* PrevBlock() { return Of(prev); }

  uint32_t size = 0;
  uint8_t type = kFmemFree;
  uint32_t fptr = 0;
  FreeBlock* freeBlock = nullptr;   // its entry in the free-run index; null unless free and indexed
};

// One free run in the index, ordered by run size only (equal runs compare equal). The run of a
// free block is its size plus size + 5 of every indexed free block that follows it without a
// used block between: the blocks stay separate on disk until an allocation or a free merges them.
class FreeBlock : public BagItemT<FreeBlock> {
public:
  int Compare(BagItem* other) override {
    uint32_t k = Of(other)->run;
    return run < k ? -1 : run > k ? 1 : 0;
  }
  void Copy(BagItem* other) override {
    fptr = Of(other)->fptr;
    run = Of(other)->run;
  }

  uint32_t fptr = 0;
  uint32_t run = 0;
};

// Every operation seeks for itself; the caller positions nothing. After Alloc or a reallocation
// the caller writes the block's data at its fptr. A failing operation returns 0 and leaves the
// indexes as they were, except where its line says otherwise.
class FmemHeap {
public:
  FmemHeap() = default;
  ~FmemHeap() = default;
  FmemHeap(const FmemHeap&) = delete;
  FmemHeap& operator=(const FmemHeap&) = delete;
  void Init() { Clear(); }
  void Destroy() { Clear(); }

  // Empties both indexes and zeroes file, length, base, fixed, flags and corrupt.
  void Clear();
  // Reads every header from base (0 unless set before) to the heap's end and builds the indexes;
  // flags become 0. 1 on success. 0 on a corrupt heap: corrupt is set, the blocks read so far stay
  // indexed and the bad one is kept as a kFmemBad block of size 0; the owner clears or reloads.
  int Load(FILE* f);
  // Marks the heap fixed to the region [base, base + length) of the file, then Load. Nothing
  // outside the region is read, and the heap never writes or truncates outside it.
  int LoadRegion(FILE* f, uint32_t regionLength, uint32_t regionBase);
  // Binds the FILE with empty indexes, flags = detached, without reading (to rebuild a heap
  // from scratch); 1.
  int Attach(FILE* f);

  // fptr of a used block of at least size data bytes, 0 on failure. A block is handed out only
  // once the file covers it: an append or growth the file cannot take (a full disk) is cut back,
  // leaving the file and the indexes as they were.
  uint32_t Alloc(uint32_t size);
  // 1 on success, also for fptr 0, an fptr that names no block and a block already free. 0 when
  // the header on disk does not match, and for a block of size 0 that has no free block before it
  // and is not the last (a free block of size 0 cannot be stored); the block then stays used.
  int Free(uint32_t fptr);
  // fptr (0 = none) of a block of at least size bytes holding the old data up to the smaller size;
  // 0 on failure, the old block then unchanged.
  uint32_t Realloc(uint32_t fptr, uint32_t size);
  // As Realloc without carrying the data: grows in place when the free space after the block
  // allows, else frees the old block and allocates. On 0 the old block may already be freed.
  uint32_t ReallocNoCopy(uint32_t fptr, uint32_t size);
  uint32_t Resize(uint32_t fptr, uint32_t size) { return ReallocNoCopy(fptr, size); }

  // As Alloc, but the block's header on disk keeps the type free until Commit: a reader that
  // comes upon the file before then skips the block, whatever part of its data is written. The
  // heap hands the block to no one else meanwhile. One block is uncommitted at a time; Free
  // gives it back uncommitted.
  uint32_t AllocUncommitted(uint32_t size);
  // Flushes the FILE (the data goes before the type byte), turns the uncommitted block's type
  // byte to used and flushes again; 1 when both reached the file, 0 (the block still
  // uncommitted) otherwise and for any other fptr.
  int Commit(uint32_t fptr);

  // The block of that fptr, or null with the report "Invalid fptr %lu.\n".
  FMemBlock* FindBlock(uint32_t fptr);
  // The block's size; 0 when the fptr names no block.
  uint32_t BlockSize(uint32_t fptr);
  // 1 when the header on disk at headerOffset matches the block (always 1 in exclusive mode).
  int VerifyBlock(uint32_t headerOffset, FMemBlock* block);
  // Advances *iter (null to start) to the next non-free block in file order, seeks the FILE to
  // its fptr and fills the outputs; 0 at the end or when the seek fails.
  int NextUsedBlock(FMemBlock** iter, uint32_t* fptr, uint32_t* size);

  // Appends a used block of size 0 after the last block and writes its header; its fptr, or 0.
  // The owner then appends the data at the file's end and fixes the size with SetLastBlockSize.
  uint32_t AppendEmptyBlock();
  // When fptr names the last block: sets its size and rewrites its header; 1 when written.
  // A block that is not the last is left alone (0).
  int SetLastBlockSize(uint32_t fptr, uint32_t size);
  // When fptr names the last block: truncates the file at its header and forgets it; 1 on
  // success, 0 otherwise (also for an fptr that names no block, and always for a region heap).
  int DropLastBlock(uint32_t fptr);

  void SetExclusive(bool on) {
    if (on) flags |= kFmemExclusive;
    else flags &= static_cast<uint8_t>(~kFmemExclusive);
  }

  FILE* file = nullptr;   // not owned
  uint32_t length = 0;    // region length, used only when fixed
  uint32_t base = 0;      // offset of the first header
  int fixed = 0;          // nonzero: the heap covers length bytes from base, not the whole file
  uint8_t flags = 0;      // kFmemDetached, kFmemExclusive
  bool corrupt = false;   // the last Load found a damaged heap
  uint32_t uncommitted = 0;   // fptr of the block AllocUncommitted handed out, 0 for none
  Bag blocks;             // FMemBlock by fptr
  Bag freeRuns;           // FreeBlock by run size

private:
  // Header at the FILE's position: 1 read (fptr = position after it), 0 at end of file or on a
  // FILE error, -1 for a type byte of 2 or more (reported; size and type are filled).
  int ReadBlockHeader(uint32_t* size, uint8_t* type, uint32_t* fptr);
  int WriteBlockHeader(uint32_t size, uint8_t type);
  int PadBlockEnd(uint32_t fptr, uint32_t size);
  void CutBack(uint32_t oldSize);
  int IndexFree(FMemBlock* block);
  void UnindexFree(FMemBlock* block);
  int SyncTail(FMemBlock* block);
  int ClaimInPlace(uint32_t size, uint32_t headerOffset, FMemBlock* block);
  uint8_t claimType = kFmemUsed;   // the type byte a claim writes (free while uncommitted)

  FMemBlock* Lookup(uint32_t fptr);
  FMemBlock* InsertBlock(uint32_t fptr, uint32_t size, uint8_t type);
  void ForgetBlock(FMemBlock* block);
  bool Fits(uint64_t end) const;
  uint32_t AppendUsedBlock(uint32_t size);
  int WriteWholeBlock(uint32_t fptr, uint32_t size);
  int WriteHeaderAt(uint32_t fptr, uint32_t size, uint8_t type);
};

// Stores the 5 header bytes of a used block of that size at buffer + *pos and advances *pos by 5;
// 0 without writing when room (the bytes left from *pos) is below 5.
int PackUsedBlockHeader(uint32_t size, uint8_t* buffer, int* pos, int room);
