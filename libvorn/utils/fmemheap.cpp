#include "libvorn/utils/fmemheap.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "libvorn/utils/byteorder.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"

namespace {

// Offsets are 32-bit on disk and in the indexes; every sum that could pass that is made in 64 bits.
inline constexpr uint64_t kMaxOffset = 0xFFFFFFFFu;

// A free remainder is split off a claimed block only when at least this many bytes are left:
// smaller remainders would make blocks too small to be worth indexing.
inline constexpr uint32_t kMinSplitRest = 22;

inline uint32_t HeaderOf(const FMemBlock* b) { return b->fptr - kFmemHeaderSize; }

inline bool IsIndexedFree(const FMemBlock* b) { return b && b->type == kFmemFree && b->freeBlock; }

bool SeekTo(FILE* f, uint64_t offset) { return offset <= kMaxOffset && fseek(f, static_cast<long>(offset), SEEK_SET) == 0; }

// A seek for re-reading what another process may have written: stdio may otherwise answer from
// bytes it buffered before the change (flushing a stream drops its read buffer).
bool SeekFresh(FILE* f, uint64_t offset) { return fflush(f) == 0 && SeekTo(f, offset); }

}  // namespace

// ---- Headers ----

int FmemHeap::ReadBlockHeader(uint32_t* size, uint8_t* type, uint32_t* fptr) {
  clearerr(file);
  uint8_t h[kFmemHeaderSize];
  if (fread(h, 1, sizeof h, file) != sizeof h) return 0;
  int pos = 0;
  *size = UnpackU32LE(h, &pos);
  *type = h[4];
  if (*type >= kFmemBad) {
    BugPrintf("Corrupt block header\n");
    return -1;
  }
  long at = ftell(file);
  if (at < 0 || ferror(file)) return 0;
  *fptr = static_cast<uint32_t>(at);
  return 1;
}

int FmemHeap::WriteBlockHeader(uint32_t size, uint8_t type) {
  uint8_t h[kFmemHeaderSize];
  int pos = 0;
  PackU32LE(size, h, &pos);
  h[4] = type;
  clearerr(file);   // only this write's failure counts
  if (fwrite(h, 1, sizeof h, file) != sizeof h) return 0;
  // Other processes read the headers from the file, not from our stdio buffer.
  if (!(flags & kFmemExclusive)) fflush(file);
  return !ferror(file);
}

int FmemHeap::WriteHeaderAt(uint32_t fptr, uint32_t size, uint8_t type) {
  if (!SeekTo(file, fptr - kFmemHeaderSize)) return 0;
  return WriteBlockHeader(size, type);
}

// Writes the last data byte of a block of that size at fptr so that the file covers the whole
// block. A block of size 0 ends with its header, which is already on disk: writing there would
// clobber the type byte. The byte is flushed at once, exclusive or not: it is what grows the
// file, and a full disk must be seen here, not after the block was handed out.
int FmemHeap::PadBlockEnd(uint32_t fptr, uint32_t size) {
  if ((flags & kFmemDetached) || size == 0) return 1;
  uint64_t last = static_cast<uint64_t>(fptr) + size - 1;
  clearerr(file);
  if (!SeekTo(file, last) || fputc(0, file) == EOF || fflush(file) != 0) {
    BugPrintf("%s\n", strerror(errno));
    return 0;
  }
  return 1;
}

// After a failed write that may have grown the file: drops what stdio still holds of it and
// cuts the file back to the size it had before.
void FmemHeap::CutBack(uint32_t oldSize) {
  clearerr(file);
  fflush(file);   // fails again and discards the unwritten bytes
  clearerr(file);
  if (FileSizeOf(file) > oldSize) TruncateFile(file, oldSize);
  clearerr(file);
}

// ---- Indexes ----

FMemBlock* FmemHeap::Lookup(uint32_t fptr) {
  FMemBlock key;
  key.fptr = fptr;
  return FMemBlock::Of(blocks.Find(&key));
}

FMemBlock* FmemHeap::InsertBlock(uint32_t fptr, uint32_t size, uint8_t type) {
  FMemBlock key;
  key.fptr = fptr;
  key.size = size;
  key.type = type;
  return FMemBlock::Of(blocks.Insert(&key));
}

// Gives a free block a new run size. The new entry goes in before the old one leaves, so that
// when memory is short the block keeps its old entry.
static void ReplaceRun(Bag& freeRuns, FMemBlock* b, uint64_t run) {
  FreeBlock key;
  key.fptr = b->fptr;
  key.run = static_cast<uint32_t>(run > kMaxOffset ? kMaxOffset : run);
  FreeBlock* fresh = FreeBlock::Of(freeRuns.Insert(&key));
  if (!fresh) {
    ReportOutOfMemory();
    return;
  }
  freeRuns.RemoveSlot(b->freeBlock);
  b->freeBlock = fresh;
}

// A run stops at the first block that is not a free, indexed block: a free block dropped from
// the index as suspect is left out of every run, so no allocation counts on it.
int FmemHeap::IndexFree(FMemBlock* b) {
  if (b->type != kFmemFree || b->freeBlock) return 1;
  uint64_t run = b->size;
  FMemBlock* n = b->NextBlock();
  if (IsIndexedFree(n)) run += static_cast<uint64_t>(n->freeBlock->run) + kFmemHeaderSize;
  FreeBlock key;
  key.fptr = b->fptr;
  key.run = static_cast<uint32_t>(run > kMaxOffset ? kMaxOffset : run);
  b->freeBlock = FreeBlock::Of(freeRuns.Insert(&key));
  if (!b->freeBlock) {
    ReportOutOfMemory();
    return 0;
  }
  for (FMemBlock* p = b->PrevBlock(); IsIndexedFree(p); p = p->PrevBlock())
    ReplaceRun(freeRuns, p, static_cast<uint64_t>(p->freeBlock->run) + b->freeBlock->run + kFmemHeaderSize);
  return 1;
}

void FmemHeap::UnindexFree(FMemBlock* b) {
  if (!b->freeBlock) return;
  uint64_t cut = static_cast<uint64_t>(b->freeBlock->run) + kFmemHeaderSize;
  for (FMemBlock* p = b->PrevBlock(); IsIndexedFree(p); p = p->PrevBlock()) {
    uint32_t run = p->freeBlock->run;
    ReplaceRun(freeRuns, p, run >= cut ? run - cut : p->size);
  }
  freeRuns.RemoveSlot(b->freeBlock);
  b->freeBlock = nullptr;
}

void FmemHeap::ForgetBlock(FMemBlock* b) {
  UnindexFree(b);
  blocks.RemoveSlot(b);
}

// Whether a block may end at that offset: offsets stay 32-bit, and a region heap stays inside
// its region, whose neighbours in the file belong to someone else.
bool FmemHeap::Fits(uint64_t end) const {
  if (end > kMaxOffset) return false;
  return !fixed || end <= static_cast<uint64_t>(base) + length;
}

// ---- Loading ----

void FmemHeap::Clear() {
  blocks.Clear();
  freeRuns.Clear();
  file = nullptr;
  length = 0;
  base = 0;
  fixed = 0;
  flags = 0;
  corrupt = false;
  uncommitted = 0;
}

int FmemHeap::Load(FILE* f) {
  blocks.Clear();
  freeRuns.Clear();
  file = f;
  flags = 0;
  corrupt = false;
  uncommitted = 0;
  if (!f) {
    corrupt = true;
    return 0;
  }
  uint64_t heapLength;
  if (fixed) {
    heapLength = length;
  } else {
    uint32_t fileSize = FileSizeOf(f);
    heapLength = fileSize > base ? fileSize - base : 0;
  }
  if (base + heapLength > kMaxOffset) heapLength = kMaxOffset - base;

  uint64_t offset = base;
  const char* why = nullptr;
  for (;;) {
    if (!SeekTo(file, offset)) break;
    uint64_t pos = offset - base;
    if (pos >= heapLength) {
      if (pos == heapLength) return 1;
      break;
    }
    uint32_t size = 0, fptr = 0;
    uint8_t type = 0;
    int got = ReadBlockHeader(&size, &type, &fptr);
    if (got == 0) break;   // end of file (or an error) inside the heap
    // All in 64 bits: a header or a block that runs past the heap's end is corrupt, however
    // close to 4 GB the numbers are.
    bool bad = got < 0 || pos + kFmemHeaderSize + size > heapLength || (type == kFmemFree && size == 0);
    FMemBlock* b = InsertBlock(static_cast<uint32_t>(offset + kFmemHeaderSize), bad ? 0 : size,
                               bad ? kFmemBad : type);
    if (!b) {
      why = "Out of memory!\n";
    } else if (bad) {
      BugPrintf("Fmem block size at %ld is %ld/%ld with type %d.\n", static_cast<long>(offset),
                static_cast<long>(size), static_cast<long>(heapLength), static_cast<int>(type));
    } else if (!IndexFree(b)) {
      why = "Out of memory!\n";
    } else {
      offset += kFmemHeaderSize + static_cast<uint64_t>(size);
      continue;
    }
    break;
  }
  if (why) BugPrintf("%s", why);
  BugPrintf("Error reading file memory structure\n");
  DebugPrintf("File offset: %ld\n", static_cast<long>(offset));
  DebugPrintf("Real position: %ld/%ld\n", ftell(file), static_cast<long>(FileSizeOf(file)));
  corrupt = true;
  return 0;
}

int FmemHeap::LoadRegion(FILE* f, uint32_t regionLength, uint32_t regionBase) {
  length = regionLength;
  base = regionBase;
  fixed = 1;
  return Load(f);
}

int FmemHeap::Attach(FILE* f) {
  blocks.Clear();
  freeRuns.Clear();
  file = f;
  flags = kFmemDetached;
  corrupt = false;
  uncommitted = 0;
  return 1;
}

// Reads the headers that other processes appended after the block (from the base when there
// is none) into the indexes. Success means the end of the file was reached, so the indexes know
// every block on disk.
int FmemHeap::SyncTail(FMemBlock* b) {
  if ((flags & (kFmemDetached | kFmemExclusive)) || fixed) return 1;
  uint64_t offset = b ? static_cast<uint64_t>(b->fptr) + b->size : base;
  // A file shorter than the blocks we know was cut by another process: our indexes are stale,
  // and appending after them would leave a hole that reads as a corrupt header.
  if (offset > FileSizeOf(file)) return 0;
  for (;;) {
    if (!SeekFresh(file, offset)) return 0;
    uint32_t size = 0, fptr = 0;
    uint8_t type = 0;
    int got = ReadBlockHeader(&size, &type, &fptr);
    if (got == 0) return feof(file) ? 1 : 0;
    uint64_t end = offset + kFmemHeaderSize + size;
    if (got < 0 || end > kMaxOffset || (type == kFmemFree && size == 0)) return 0;
    FMemBlock* nb = InsertBlock(static_cast<uint32_t>(offset + kFmemHeaderSize), size, type);
    if (!nb || !IndexFree(nb)) return 0;
    offset = end;
  }
}

int FmemHeap::VerifyBlock(uint32_t headerOffset, FMemBlock* b) {
  if (flags & kFmemExclusive) return 1;
  if (!file || !SeekFresh(file, headerOffset)) return 0;
  uint32_t size = 0, fptr = 0;
  uint8_t type = 0;
  if (ReadBlockHeader(&size, &type, &fptr) <= 0) return 0;
  // The uncommitted block is used in the index and still free on disk.
  uint8_t expected = b->fptr == uncommitted ? kFmemFree : b->type;
  if (type == expected && size == b->size) return 1;
  BugPrintf("Failed to verify file block (fptr = %lu, type %d/%d, size %ld/%ld, block = %p)\n",
            static_cast<unsigned long>(headerOffset), static_cast<int>(type), static_cast<int>(b->type),
            static_cast<long>(size), static_cast<long>(b->size), static_cast<void*>(b));
  return 0;
}

// ---- Claiming, allocating, freeing ----

int FmemHeap::ClaimInPlace(uint32_t size, uint32_t headerOffset, FMemBlock* x) {
  if (x->type == kFmemBad) return 0;
  if (x->size >= size) {
    if (x->type == kFmemUsed) return 1;   // a block is never shrunk
    if (!VerifyBlock(headerOffset, x)) return 0;
    bool split = x->size - size >= kMinSplitRest;
    uint32_t restFptr = headerOffset + size + 2 * kFmemHeaderSize;
    uint32_t restSize = x->size - size - kFmemHeaderSize;
    if (split && !WriteHeaderAt(restFptr, restSize, kFmemFree)) return 0;
    // Without memory for the remainder's record the block is given whole: the remainder's
    // header on disk then lies inside the block's data, where no reader looks for it (as it
    // does when the block's own header cannot be written and the block stays free).
    FMemBlock* rest = split ? InsertBlock(restFptr, restSize, kFmemFree) : nullptr;
    uint32_t given = rest ? size : x->size;
    if (!WriteHeaderAt(x->fptr, given, claimType)) {
      if (rest) blocks.RemoveSlot(rest);
      return 0;
    }
    UnindexFree(x);
    x->type = kFmemUsed;
    x->size = given;
    if (rest) IndexFree(rest);
    return 1;
  }

  // Too small: gather the free blocks that follow, up to the size asked for.
  FMemBlock* first = x->NextBlock();
  if (first && first->type != kFmemFree) return 0;
  uint64_t total = x->size;
  FMemBlock* stop = first;
  while (total < size && stop && stop->type == kFmemFree) {
    total += static_cast<uint64_t>(stop->size) + kFmemHeaderSize;
    stop = stop->NextBlock();
  }
  if (total < size && stop) return 0;
  if (!VerifyBlock(headerOffset, x)) return 0;
  for (FMemBlock* b = first; b != stop; b = b->NextBlock())
    if (!VerifyBlock(HeaderOf(b), b)) return 0;
  if (total < size) {
    // The run reaches the end of the heap: the block grows the file, unless another process
    // appended behind it meanwhile.
    FMemBlock* last = FMemBlock::Of(blocks.Last());
    if (!SyncTail(last) || FMemBlock::Of(blocks.Last()) != last) return 0;
    if (!Fits(static_cast<uint64_t>(x->fptr) + size)) return 0;
    total = size;
  }
  // A run that ends the heap may grow the file: its end byte goes first, so that a file that
  // cannot grow leaves the disk and the indexes as they were.
  uint32_t oldSize = stop ? 0 : FileSizeOf(file);
  if (!stop && !PadBlockEnd(x->fptr, static_cast<uint32_t>(total))) {
    CutBack(oldSize);
    return 0;
  }
  if (!WriteHeaderAt(x->fptr, static_cast<uint32_t>(total), claimType)) {
    if (!stop) CutBack(oldSize);
    return 0;
  }
  UnindexFree(x);
  x->type = kFmemUsed;
  for (FMemBlock* b = first; b != stop;) {
    FMemBlock* n = b->NextBlock();
    ForgetBlock(b);
    b = n;
  }
  x->size = static_cast<uint32_t>(total);
  return 1;
}

int FmemHeap::WriteWholeBlock(uint32_t fptr, uint32_t size) {
  std::vector<uint8_t> bytes(kFmemHeaderSize + static_cast<size_t>(size), 0);
  int pos = 0;
  PackU32LE(size, bytes.data(), &pos);
  bytes[4] = claimType;
  if (fflush(file) != 0) return 0;
  ssize_t n = pwrite(fileno(file), bytes.data(), bytes.size(), static_cast<off_t>(fptr - kFmemHeaderSize));
  if (n != static_cast<ssize_t>(bytes.size())) {
    BugPrintf("%s\n", strerror(n < 0 ? errno : ENOSPC));
    return 0;
  }
  return 1;
}

uint32_t FmemHeap::AppendUsedBlock(uint32_t size) {
  FMemBlock* last = FMemBlock::Of(blocks.Last());
  if (!SyncTail(last)) return 0;
  last = FMemBlock::Of(blocks.Last());
  uint64_t fptr = last ? static_cast<uint64_t>(last->fptr) + last->size + kFmemHeaderSize
                       : static_cast<uint64_t>(base) + kFmemHeaderSize;
  if (!Fits(fptr + size)) return 0;
  uint32_t oldSize = FileSizeOf(file);
  FMemBlock* b = InsertBlock(static_cast<uint32_t>(fptr), size, kFmemUsed);
  if (!b) {
    ReportOutOfMemory();
    return 0;
  }
  // The header is flushed too (in exclusive mode it would wait in stdio): until both are on disk
  // the block is not the caller's. An uncommitted block goes out in one write, header and
  // zeroed data together, so that a writer killed between the two never leaves a header that
  // runs past the end of the file.
  bool written;
  if (claimType == kFmemFree && !(flags & kFmemDetached)) {
    written = WriteWholeBlock(b->fptr, size);
  } else {
    written = WriteHeaderAt(b->fptr, size, claimType) && PadBlockEnd(b->fptr, size) && fflush(file) == 0;
  }
  if (!written) {
    blocks.RemoveSlot(b);
    CutBack(oldSize);
    return 0;
  }
  return b->fptr;
}

uint32_t FmemHeap::Alloc(uint32_t size) {
  if (!file) return 0;
  // A free block of size 0 cannot be stored, so no used block is made that small: it could never
  // be given back.
  if (size == 0) size = 1;
  for (;;) {
    FreeBlock key;
    key.run = size;
    FreeBlock* fb = FreeBlock::Of(freeRuns.SpineFindNotLess(&key));
    if (!fb) break;
    FMemBlock* x = Lookup(fb->fptr);
    if (!x || x->type != kFmemFree || x->freeBlock != fb) {
      BugPrintf("Removing bad free block index (%d,fptr=%lu,size=%lu/%lu).\n", x ? 1 : 0,
                static_cast<unsigned long>(fb->fptr), static_cast<unsigned long>(fb->run),
                static_cast<unsigned long>(x ? x->size : 0));
      freeRuns.RemoveSlot(fb);
      continue;
    }
    if (ClaimInPlace(size, HeaderOf(x), x)) return x->fptr;
    UnindexFree(x);
    BugPrintf("Removing suspect free block index\n");
    break;
  }
  return AppendUsedBlock(size);
}

uint32_t FmemHeap::AllocUncommitted(uint32_t size) {
  if (uncommitted) return 0;
  claimType = kFmemFree;
  uint32_t fptr = Alloc(size);
  claimType = kFmemUsed;
  // The claim's header is flushed even in exclusive mode: the data written next must not reach
  // the file before it.
  if (fptr && fflush(file) != 0) {
    uncommitted = fptr;
    Free(fptr);
    return 0;
  }
  uncommitted = fptr;
  return fptr;
}

int FmemHeap::Commit(uint32_t fptr) {
  if (!fptr || fptr != uncommitted || !file) return 0;
  FMemBlock* b = Lookup(fptr);
  if (!b) return 0;
  if (fflush(file) != 0 || !SeekTo(file, static_cast<uint64_t>(fptr) - 1)) return 0;
  clearerr(file);
  if (fputc(kFmemUsed, file) == EOF || fflush(file) != 0) return 0;
  uncommitted = 0;
  return 1;
}

int FmemHeap::Free(uint32_t fptr) {
  if (!fptr) return 1;
  FMemBlock* b = Lookup(fptr);
  if (!b || b->type == kFmemFree) return 1;
  if (!file || !VerifyBlock(HeaderOf(b), b)) return 0;
  if (fptr == uncommitted) uncommitted = 0;

  // The last block: the file is cut back to the start of the free run that then ends the heap.
  if (b == FMemBlock::Of(blocks.Last()) && !fixed && SyncTail(b) && b == FMemBlock::Of(blocks.Last())) {
    FMemBlock* cut = b;
    for (FMemBlock* p = b->PrevBlock(); p && p->type == kFmemFree; p = p->PrevBlock()) {
      if (!VerifyBlock(HeaderOf(p), p)) return 0;
      cut = p;
    }
    if (!TruncateFile(file, HeaderOf(cut))) return 0;
    while (cut) {
      FMemBlock* n = cut->NextBlock();
      ForgetBlock(cut);
      cut = n;
    }
    return 1;
  }

  // Merge into the free blocks before it. Each is re-read first: another process may have
  // taken one since we indexed it, and rewriting its header would destroy that block.
  FMemBlock* m = b;
  uint64_t total = b->size;
  for (FMemBlock* p = b->PrevBlock(); p && p->type == kFmemFree; p = p->PrevBlock()) {
    if (!VerifyBlock(HeaderOf(p), p)) break;
    total += static_cast<uint64_t>(p->size) + kFmemHeaderSize;
    m = p;
  }
  if (total == 0) return 0;   // a free block of size 0 cannot be stored
  if (!WriteHeaderAt(m->fptr, static_cast<uint32_t>(total), kFmemFree)) return 0;
  UnindexFree(m);
  if (m != b) {
    for (FMemBlock* q = m->NextBlock(); q != b;) {
      FMemBlock* n = q->NextBlock();
      ForgetBlock(q);
      q = n;
    }
    blocks.RemoveSlot(b);
  }
  m->type = kFmemFree;
  m->size = static_cast<uint32_t>(total);
  IndexFree(m);
  return 1;
}

// Copies n bytes from one block to another in small pieces, so no reallocation needs memory in
// proportion to the block.
static bool CopyBlockData(FILE* f, uint32_t from, uint32_t to, uint32_t n) {
  uint8_t piece[256];
  for (uint32_t done = 0; done < n;) {
    uint32_t k = n - done < sizeof piece ? n - done : static_cast<uint32_t>(sizeof piece);
    if (!SeekTo(f, static_cast<uint64_t>(from) + done) || fread(piece, 1, k, f) != k) return false;
    if (!SeekTo(f, static_cast<uint64_t>(to) + done) || fwrite(piece, 1, k, f) != k) return false;
    done += k;
  }
  return fflush(f) == 0;
}

uint32_t FmemHeap::Realloc(uint32_t fptr, uint32_t size) {
  if (!fptr) return Alloc(size);
  FMemBlock* b = Lookup(fptr);
  if (!b || b->type != kFmemUsed || !file) return 0;
  if (ClaimInPlace(size, HeaderOf(b), b)) return fptr;
  uint32_t keep = b->size < size ? b->size : size;
  uint32_t moved = Alloc(size);
  if (!moved) return 0;
  // Any failure gives the new block back, so the caller keeps the old one and a failure
  // leaks nothing.
  if (!CopyBlockData(file, fptr, moved, keep) || !Free(fptr)) {
    Free(moved);
    return 0;
  }
  return moved;
}

uint32_t FmemHeap::ReallocNoCopy(uint32_t fptr, uint32_t size) {
  if (!fptr) return Alloc(size);
  FMemBlock* b = Lookup(fptr);
  if (!b || b->type != kFmemUsed || !file) return 0;
  if (ClaimInPlace(size, HeaderOf(b), b)) return fptr;
  if (!Free(fptr)) return 0;
  return Alloc(size);
}

// ---- Lookups and the end of the heap ----

FMemBlock* FmemHeap::FindBlock(uint32_t fptr) {
  FMemBlock* b = Lookup(fptr);
  if (!b) BugPrintf("Invalid fptr %lu.\n", static_cast<unsigned long>(fptr));
  return b;
}

uint32_t FmemHeap::BlockSize(uint32_t fptr) {
  FMemBlock* b = Lookup(fptr);
  return b ? b->size : 0;
}

int FmemHeap::NextUsedBlock(FMemBlock** iter, uint32_t* fptr, uint32_t* size) {
  FMemBlock* b = *iter ? (*iter)->NextBlock() : FMemBlock::Of(blocks.First());
  while (b && b->type == kFmemFree) b = b->NextBlock();
  *iter = b;
  if (!b || !file || !SeekTo(file, b->fptr)) return 0;
  if (fptr) *fptr = b->fptr;
  if (size) *size = b->size;
  return 1;
}

// A block of size 0 has no end byte to pad, so this is an ordinary append.
uint32_t FmemHeap::AppendEmptyBlock() {
  if (!file) return 0;
  return AppendUsedBlock(0);
}

int FmemHeap::SetLastBlockSize(uint32_t fptr, uint32_t size) {
  FMemBlock* b = Lookup(fptr);
  if (!b || b != FMemBlock::Of(blocks.Last()) || b->type == kFmemBad || !file) return 0;
  if (!Fits(static_cast<uint64_t>(fptr) + size)) return 0;
  if (b->type == kFmemFree && size == 0) return 0;
  if (!WriteHeaderAt(fptr, size, b->type)) return 0;
  UnindexFree(b);
  b->size = size;
  IndexFree(b);
  return 1;
}

int FmemHeap::DropLastBlock(uint32_t fptr) {
  FMemBlock* b = Lookup(fptr);
  if (!b || b != FMemBlock::Of(blocks.Last()) || fixed || !file) return 0;
  if (!TruncateFile(file, HeaderOf(b))) return 0;
  ForgetBlock(b);
  return 1;
}

int PackUsedBlockHeader(uint32_t size, uint8_t* buffer, int* pos, int room) {
  if (!buffer || !pos || room < static_cast<int>(kFmemHeaderSize)) return 0;
  PackU32LE(size, buffer, pos);
  buffer[(*pos)++] = kFmemUsed;
  return 1;
}
