/*
 * Checks stored resource data against its CRC, imports files, copies entries between caches and
 * compacts the cache file. Importing, dropping damaged entries and compacting remember whether the
 * exclusive lock was already held, so that work nested in a kept lock does not give it away. Entry
 * pointers are short-lived here: a failed check or a partial write may remove the entry, so loops
 * fetch the next one beforehand or look the entry up again by slot. Compaction first drops old
 * entries, then slides the surviving blocks down, and rereads the entries when any were dropped or
 * the rewrite failed.
 */
#include "libvorn/utils/cacheupkeep.h"

#include <string.h>

#include <unordered_map>
#include <vector>

#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/rscid.h"

namespace {

const char* EntryName(const CacheEntry* e) { return e && e->name ? e->name : ""; }

// Compaction's failure codes, reported with this source location.
constexpr const char* kCompactSource = "../libvorn/utils/cache";
// Codes 916, 917 and 922 come from planning, before a byte is written. Codes 921, 930 and 939 come
// from the writing pass and lead to the gap repair; 921 covers a failed data copy as well as a
// failed header write.
constexpr int kNoEntryForBlock = 916;
constexpr int kBlockTooSmall = 917;
constexpr int kHeaderWriteFailed = 921;
constexpr int kMovedUp = 922;
constexpr int kFileTooShort = 930;
constexpr int kTruncateFailed = 939;

}  // namespace

// Returns seconds. The first matching row wins, and the capped rows apply only when days is above
// their cap, so they shorten an age and never lengthen it. A 400 MB file that loads quickly gives
// 15 days (1296000) for days = 30, but 12 days (1036800) for days = 12. An age of 0 expires
// whatever is not in use and was stamped before this second.
int64_t CompactExpiryAge(uint64_t fileSize, uint32_t entryCount, uint32_t loadSeconds, int days) {
  if (fileSize > 1000000000ull || entryCount > 40000) return 0;
  if ((fileSize > 750000000ull || loadSeconds > 10) && days > 1) return 86400;
  if ((fileSize > 600000000ull || loadSeconds > 5) && days > 5) return 432000;
  if ((fileSize > 500000000ull || loadSeconds > 3) && days > 10) return 864000;
  if (fileSize > 350000000ull && days > 15) return 1296000;
  if (fileSize > 250000000ull && days > 20) return 1728000;
  return int64_t{days} * 86400;
}

void RemoveTemporaryCaches() { RemoveRegisteredTempFiles(); }

// ---- Checking entries ----

bool ResourceCache::CheckEntryCrc(CacheEntry* entry) {
  if (!entry || (entry->state & kEntryCorrupt) || entry->InProgress()) return false;
  StreamScrambler plain;
  plain.Seed(entry->id);
  uint32_t crc;
  // A failed seek proves nothing about the data, so the entry stays as it is. A short read still
  // yields a CRC, which then normally mismatches and is treated as damage below.
  if (!CrcOfRange(entry->dataOffset, entry->length, StoredScrambled(entry) ? &plain : nullptr, &crc))
    return false;
  if (crc == entry->id) return true;
  // An entry in use is only marked, so pointers held to it stay good. The mark also makes later
  // checks fail at once without reading the data again.
  if (entry->state & kEntryInUse) {
    entry->state |= kEntryCorrupt;
    BugPrintf("rsc entry '%s' is corrupt.  A clean compile is necessary.\n", EntryName(entry));
    return false;
  }
  BugPrintf("Removing corrupt rsc entry '%s'\n", EntryName(entry));
  // Without the lock the block stays allocated; the entry is gone from this view either way.
  bool held;
  bool locked = AcquireWrite(&held);
  DropEntry(entry, locked, false);
  if (locked) ReleaseWrite(held);
  return false;
}

bool ResourceCache::CheckEntryIfOpen(CacheEntry* entry) {
  return file && entry && entry->fptr && CheckEntryCrc(entry);
}

bool ResourceCache::VerifyEntry(uint32_t id, bool markInUse) {
  // Quiet mode keeps a refused lock from being reported or answered with a private copy just to
  // store a time stamp. The caller's own setting of the bit is put back at the end, which is why
  // the loop leaves by break and not by return.
  uint32_t quiet = flags & kCacheQuiet;
  flags |= kCacheQuiet;
  // Signed 64-bit arithmetic: a stamp later than the clock gives a negative age and counts as
  // recent instead of wrapping to a huge one.
  int64_t now = CacheNow();
  bool valid = false, failed = false;
  for (CacheEntry* e = FirstEntryWithId(id); e && e->id == id;) {
    CacheEntry* next = NextEntry(e);   // CheckEntryCrc may remove e
    if (!e->InProgress()) {
      if (markInUse) e->state |= kEntryInUse;
      if (e->state & kEntryCorrupt) {
        // never valid
      } else if (now - int64_t{e->time} < kCacheRecheckAge) {
        valid = true;
      } else if (CheckEntryCrc(e)) {
        // With no source, WriteEntry stores just the header with the new time. begun_ is tested
        // first because writes are refused while an entry is begun, and lockRefused_ last because
        // the WriteEntry call sets it.
        e->time = static_cast<uint32_t>(now);
        // A file held by another process (or an entry being begun) only skips the stamp.
        if (begun_ || WriteEntry(nullptr, e) || lockRefused_) {
          valid = true;
        } else {
          // A real write failure outweighs duplicates of the id already found valid.
          failed = true;
          break;
        }
      }
    }
    e = next;
  }
  flags = (flags & ~kCacheQuiet) | quiet;
  return valid && !failed;
}

bool ResourceCache::VerifyEntry(CacheEntry* entry, bool markInUse) {
  return entry && VerifyEntry(entry->id, markInUse);
}

// Compares the plain bytes of two entries of equal length.
bool ResourceCache::SameData(CacheEntry* a, CacheEntry* b) {
  if (!file) return false;
  // Two decoders, because either entry may be scrambled while the other is plain. Both run on from
  // piece to piece, so the data has to be read in order from its start.
  StreamScrambler plainA, plainB;
  plainA.Seed(a->id);
  plainB.Seed(b->id);
  uint8_t pieceA[1024], pieceB[1024];
  for (uint32_t done = 0; done < a->length;) {
    size_t n = a->length - done < sizeof pieceA ? a->length - done : sizeof pieceA;
    if (fseeko(file, static_cast<off_t>(uint64_t{a->dataOffset} + done), SEEK_SET) != 0 ||
        fread(pieceA, 1, n, file) != n ||
        fseeko(file, static_cast<off_t>(uint64_t{b->dataOffset} + done), SEEK_SET) != 0 ||
        fread(pieceB, 1, n, file) != n)
      return false;
    if (StoredScrambled(a)) plainA.Decode(pieceA, static_cast<int>(n));
    if (StoredScrambled(b)) plainB.Decode(pieceB, static_cast<int>(n));
    if (memcmp(pieceA, pieceB, n) != 0) return false;
    done += static_cast<uint32_t>(n);
  }
  return true;
}

bool ResourceCache::CheckCrcClash(CacheEntry* entry) {
  if (!entry) return true;
  // Entries are ordered by id, so those sharing one are neighbours and the walk ends at the first
  // different id.
  for (CacheEntry* o = FirstEntryWithId(entry->id); o && o->id == entry->id; o = NextEntry(o)) {
    if (o == entry || o->InProgress()) continue;
    if (o->length != entry->length || !SameData(entry, o)) {
      BugPrintf("Resource conflict: files %s and %s have the same CRC!\n", EntryName(entry),
                EntryName(o));
      return false;
    }
  }
  return true;
}

// ---- Adding and importing ----

bool ResourceCache::AddFile(FILE* f, const char* name, int type, uint32_t* id) {
  if (!f) return false;
  uint32_t crc = ResourceCrcFile(kEmptyResourceId, f);
  // Set before anything is stored, so the caller learns the CRC even when adding the entry fails.
  if (id) *id = crc;
  if (FindEntry(crc)) return true;
  CacheEntry* e = AddNewEntry(f, name, type, crc, FileSizeOf(f));
  if (e && id) *id = e->id;
  return e != nullptr;
}

bool ResourceCache::ImportFile(const char* filePath, const char* name, int type, int64_t sourceTime,
                               uint32_t size, uint32_t* id) {
  CacheEntry* old = nullptr;
  for (CacheEntry* e = FirstEntry(); e && !old; e = NextEntry(e))
    if (!e->InProgress() && StrCmpNull(e->name, name) == 0) old = e;

  CacheEntry key;
  if (old) {
    if (size == 0 || (int64_t{old->sourceTime} == sourceTime && old->length == size)) {
      if (id) *id = old->id;
      return true;
    }
    // The work is done on a copy, so a failure before the block is touched leaves the old entry
    // intact. The copy shares the old entry's name, so GiveBackName is called only when there was
    // no old entry.
    key.Copy(old);   // name, id, time, block and state carry over
  } else {
    if (sourceTime < 0) return false;
    key.name = CopyName(name);
    if (name && !key.name) return false;
  }
  key.type = static_cast<uint8_t>(type);
  key.sourceTime = static_cast<uint32_t>(sourceTime);
  key.length = size;

  FILE* f = (filePath && !RefuseWhileBegun(nullptr)) ? fopen(filePath, "rb") : nullptr;
  bool held = false;
  // The source is opened before the lock is asked for, so an unreadable file never disturbs other
  // users of the cache.
  if (!f || !AcquireWrite(&held)) {
    if (f) fclose(f);
    if (!old) GiveBackName(key.name);
    return false;
  }
  bool touched;
  bool ok = WriteEntryLocked(f, &key, &touched);
  fclose(f);
  if (id) *id = key.id;
  if (!ok) {
    // The block was taken over (and perhaps moved) before the write failed: the old data is gone.
    if (touched) {
      // The old entry and the key may refer to the same block. The entry is dropped without
      // freeing, and the block is freed once, through the key.
      if (old) DropEntry(old, false, false);
      heap.Free(key.fptr);
    }
    if (!old) GiveBackName(key.name);
    ReleaseWrite(held);
    return false;
  }
  // The changed data may have a new id that sorts elsewhere, so the old entry is taken out and the
  // key inserted afresh. The key now has the block, hence no freeing here.
  if (old) DropEntry(old, false, false);
  CacheEntry* e = InsertEntry(&key);
  ReleaseWrite(held);
  // On a clash the result is false, yet the imported entry stays in the cache.
  return e && CheckCrcClash(e);
}

void CacheImportWalkFileTree::FoundFile(const char* path) {
  int modTime = 0;
  uint32_t size = 0;
  if (!cache || !StatFile(path, &modTime, &size)) return;
  uint32_t id;
  // Entries are matched by bare file name: a/x.png and b/x.png share one entry, and the later file
  // replaces the earlier unless time and size agree. The result is ignored, so one bad file does
  // not stop the walk.
  cache->ImportFile(path, PathFileName(path), ResourceTypeOfExtension(path), modTime, size, &id);
}

bool ResourceCache::ImportDirectory(const char* dir) {
  char* root = DirWithSeparator(dir);
  if (!root) return false;
  CacheImportWalkFileTree walker(this);
  walker.Walk(root, nullptr, nullptr);
  free(root);
  return true;
}

// ---- Copying between caches ----

bool ResourceCache::CopyEntries(ResourceCache* source, bool scramble, int mode) {
  if (!source) return false;
  if (source == this) return true;
  bool scrambleHere = scramble && (flags & kCacheScrambling);
  for (CacheEntry* s = source->FirstEntry(); s; s = source->NextEntry(s)) {
    if (s->InProgress() || (s->state & kEntryCorrupt)) continue;
    if (mode == 1 && FindEntry(s->id)) continue;
    if (mode == 2) {
      uint32_t have = 0;
      // A pure lookup by name: size 0 and time -1 make ImportFile return before it opens a file or
      // takes a lock.
      if (ImportFile(nullptr, s->name, 0, -1, 0, &have) && have == s->id) continue;
    }
    // The data travels plain between the two stored forms: unscrambled when the source stores it
    // scrambled, scrambled again when this cache does.
    uint8_t type = s->type & kResourceKindMask;
    bool storeScrambled = scrambleHere && IsScrambledKind(type);
    if (storeScrambled) type |= kResourceScrambled;
    bool sourceScrambled = source->StoredScrambled(s);

    CacheEntry* t = nullptr;
    if (!CreateEntry(s->name, type, s->length, s->id, &t)) continue;
    uint32_t slot = t->slot;   // WriteEntryPart may remove t; nothing is inserted meanwhile
    StreamScrambler in, out;
    in.Seed(s->id);
    out.Seed(s->id);
    uint8_t piece[1000];
    bool written = true, shortRead = false;
    // The loop below does not run for empty data, so an empty part is written to trigger the
    // closing CRC check and time stamp.
    if (s->length == 0) written = WriteEntryPart(t, piece, 0, 0);
    for (uint32_t done = 0; done < s->length;) {
      size_t n = s->length - done < sizeof piece ? s->length - done : sizeof piece;
      if (!source->file ||
          fseeko(source->file, static_cast<off_t>(uint64_t{s->dataOffset} + done), SEEK_SET) != 0 ||
          fread(piece, 1, n, source->file) != n) {
        BugPrintf("Failed to read '%s' from %s\n", EntryName(s), source->ReportPath());
        shortRead = true;
        break;
      }
      if (sourceScrambled) in.Decode(piece, static_cast<int>(n));
      if (storeScrambled) out.Encode(piece, static_cast<int>(n));
      // The part that reaches the end of the data triggers the CRC check: 2500 bytes go as 1000,
      // 1000 and 500, and the third is checked.
      if (!WriteEntryPart(t, piece, static_cast<uint32_t>(n), done)) {
        written = false;
        break;
      }
      done += static_cast<uint32_t>(n);
    }
    CacheEntry* still = CacheEntry::Of(entries.ItemAtSlot(slot));
    if (!still || !written) continue;
    // Half-copied data would sit under an id it does not hash to.
    if (shortRead) {
      DeleteEntry(still);
      continue;
    }
    CheckCrcClash(still);
  }
  return true;
}

// ---- Compaction ----

int ResourceCache::Compact(int days, bool pruneUnnamed) {
  if (!file || heap.corrupt) return 0;   // a heap read only in part is never written
  if (RefuseWhileBegun(nullptr)) return 0;
  uint64_t fileSize = (flags & kCacheRegion) ? regionLength : FileSizeOf(file);
  uint32_t count = entries.count;
  bool held = (flags & kCacheLocked) != 0;
  int dropped = 0;
  if (held || TryLockFileExclusive(file)) {
    flags |= kCacheLocked;
    heap.SetExclusive(true);
    int64_t now = CacheNow();
    // For 30 uncapped days the cutoff lies 2592000 seconds back.
    int64_t cutoff = now - CompactExpiryAge(fileSize, count, loadTime, days);
    uint64_t live = 0;
    for (BagItem* it = entries.FirstSlot(); it;) {
      // Taken before the drop, which removes the current item from the bag.
      BagItem* nextSlot = entries.NextSlot(it);
      CacheEntry* e = CacheEntry::Of(it);
      bool keep = (e->state & kEntryInUse) || e->InProgress();
      bool expired = int64_t{e->time} < cutoff;
      bool unnamed = pruneUnnamed && (!e->name || !*e->name) && now - int64_t{e->time} > kCacheUnnamedAge;
      if (!keep && (expired || unnamed)) {
        DropEntry(e, true, false);
        dropped++;
      } else {
        live += e->Need();
      }
      it = nextSlot;
    }
    // A successful rewrite alone needs no reload, since it updates the offsets in the entries it
    // moves. After a failed one the entries may no longer match the file.
    bool reload = dropped > 0;
    // The size was measured before the drops, so freed blocks count as dead space: 70 MB live in a
    // 100 MB file is 0.7, below the 80% limit, and is rewritten.
    if (fileSize > 0 && static_cast<double>(live) / static_cast<double>(fileSize) < kCacheLiveShare &&
        RewriteCompacted() != 0)
      reload = true;
    if (reload) {
      LoadEntries();
      heap.SetExclusive(true);
    }
  }
  if (!held) {
    flags &= ~kCacheLocked;
    heap.SetExclusive(false);
    // Turning an exclusive flock into a shared one is not atomic, so another process can get in
    // between. The cache then lets go of its FILE and heap and does not read on unlocked.
    if (file && !(flags & kCacheKeepOpen) && !TryLockFileShared(file)) {
      if (!(flags & kCacheBorrowed)) {
        UnlockFile(file);
        fclose(file);
      }
      file = nullptr;
      heap.Clear();
    }
  }
  return dropped;
}

// Moves every used block down over the dead space before it, in file order, through a second
// FILE on the path, and cuts the file after the last one. Every move is planned (and checked)
// before anything is written. Should a write fail halfway, the space between the blocks moved
// so far and the first block left in place becomes one free block, so that the file stays a valid
// heap. 0 on success (or when there is nothing it can do), else the code it reported.
int ResourceCache::RewriteCompacted() {
  // Without a path no second FILE can be opened, and cutting a region's file would destroy what
  // follows the region.
  if (!path || (flags & kCacheRegion)) return 0;
  // The second FILE has its own buffer, so writes pending in this one must reach the file first.
  fflush(file);
  uint64_t oldEnd = FileSizeOf(file);
  FILE* second = fopen(path, "r+b");
  if (!second) return 0;

  std::unordered_map<uint32_t, CacheEntry*> byBlock;
  for (CacheEntry* e = FirstEntry(); e; e = NextEntry(e))
    if (e->fptr) byBlock[e->fptr] = e;
  struct Move {
    CacheEntry* entry;
    uint32_t from, to, need, blockSize;
  };
  std::vector<Move> plan;
  int code = 0;
  uint64_t end = heap.base;
  FMemBlock* it = nullptr;
  uint32_t fptr = 0, size = 0;
  while (!code && heap.NextUsedBlock(&it, &fptr, &size)) {
    auto found = byBlock.find(fptr);
    uint64_t need = found == byBlock.end() ? 0 : found->second->Need();
    // Entries start after their block header. With header size H, base 0 and needs of 100 and 50,
    // they go to H and 2H + 100, and the file ends at 2H + 150.
    uint64_t to = end + kFmemHeaderSize;
    if (found == byBlock.end() || it->type != kFmemUsed) code = kNoEntryForBlock;
    else if (need > size) code = kBlockTooSmall;
    else if (to > fptr) code = kMovedUp;
    else plan.push_back({found->second, fptr, static_cast<uint32_t>(to), static_cast<uint32_t>(need), size});
    // Advancing by need and not by block size also squeezes out slack inside blocks. As need fits
    // the block and to never exceeds from, a move cannot reach the next block's header.
    end = to + need;
  }

  size_t moved = 0;
  if (!code) {
    // From here on, end tracks what has really been written, which the repair below relies on.
    end = heap.base;
    for (; moved < plan.size(); moved++) {
      const Move& m = plan[moved];
      if (m.to != m.from && !CopyRange(second, file, m.to, m.from, m.need)) {
        code = kHeaderWriteFailed;
        break;
      }
      // Written even for a block that stays in place, because its size may shrink to what the
      // entry needs.
      uint8_t head[kFmemHeaderSize];
      int pos = 0;
      PackUsedBlockHeader(m.need, head, &pos, sizeof head);
      if (fseeko(second, m.to - kFmemHeaderSize, SEEK_SET) != 0 ||
          fwrite(head, 1, sizeof head, second) != sizeof head) {
        code = kHeaderWriteFailed;
        break;
      }
      // The data moves with its entry: from 500 to 380, a data offset of 525 becomes 405.
      m.entry->dataOffset = m.entry->dataOffset - m.from + m.to;
      m.entry->fptr = m.to;
      end = uint64_t{m.to} + m.need;
    }
    // Buffered bytes must be out before the cut, or a later flush could write past the new end.
    if (!code && (fflush(second) != 0 || FileSizeOf(second) < end)) code = kFileTooShort;
    if (!code) {
      rewind(second);
      rewind(file);
      if (!TruncateFile(file, static_cast<long>(end))) code = kTruncateFailed;
    }
    if (code) {
      // The blocks not moved start after the one that failed (or the heap ends).
      uint64_t resume = moved < plan.size() ? uint64_t{plan[moved].from} + plan[moved].blockSize : oldEnd;
      if (resume >= end + kFmemHeaderSize + 1) {
        uint8_t head[kFmemHeaderSize];
        int pos = 0;
        PackUsedBlockHeader(static_cast<uint32_t>(resume - end - kFmemHeaderSize), head, &pos, sizeof head);
        head[4] = kFmemFree;
        if (fseeko(second, static_cast<off_t>(end), SEEK_SET) == 0) fwrite(head, 1, sizeof head, second);
      } else if (resume > end && moved > 0) {
        // Too little room for a free block: the last moved block takes it.
        const Move& last = plan[moved - 1];
        uint8_t head[kFmemHeaderSize];
        int pos = 0;
        PackUsedBlockHeader(static_cast<uint32_t>(resume - last.to), head, &pos, sizeof head);
        if (fseeko(second, last.to - kFmemHeaderSize, SEEK_SET) == 0) fwrite(head, 1, sizeof head, second);
      }
      fflush(second);
    }
  }
  fclose(second);
  if (code)
    BugPrintf("%s:%lu: exception compacting cache %s\n", kCompactSource,
              static_cast<unsigned long>(code), ReportPath());
  // Block sizes and positions have changed on disk, so the heap is read again after success and
  // failure alike.
  heap.Clear();
  if (LoadHeap()) heap.SetExclusive(true);
  return code;
}
