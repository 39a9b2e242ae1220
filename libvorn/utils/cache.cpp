/*
 * Keeps resources in one file, one heap block for each entry, and mirrors the block headers in a
 * sorted in-memory bag. Opening a cache loads the heap and then reads a header from every used
 * block; lookups search the bag and seek in the shared FILE only for data. Writers take the
 * exclusive lock, change heap, header and data, and then fall back to the shared lock unless the
 * cache is kept open. An entry's id is the hash of its unscrambled data, so a write can change its
 * place in the bag. Data of unknown length is appended between BeginEntry and FinishEntry, and
 * other entry writes are refused meanwhile.
 */
#include "libvorn/utils/cache.h"

#include <errno.h>
#include <string.h>
#include <time.h>

#include <string>

#include "libvorn/utils/byteorder.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/rscid.h"

// Where the notice about a damaged cache sends its copy; a build setting.
#ifndef VORN_SUPPORT_ADDRESS
#define VORN_SUPPORT_ADDRESS "https://support.vorn.example/"
#endif

namespace {

// 0 means the real clock is used, so the time 0 itself cannot be fixed.
uint32_t fixedClock = 0;

// One resource kind and its file name endings. Map and savefile kinds have no row, so their
// extensions can be given out by ExtensionOfResourceType but are not recognised by
// ResourceTypeOfExtension.
struct TypeRow {
  uint8_t type;
  const char* extensions;   // recognised, '|'-separated; the first is the one given
};

// In the order ResourceTypeOfExtension tests them.
const TypeRow kTypeRows[] = {
    {kResourceIcon, ".qzi"},
    {kResourceBmp, ".bmp"},
    {kResourcePng, ".png"},
    {kResourceGif, ".gif"},
    {kResourceJpg, ".jpg|.jpeg"},
    {kResourceDynIcon, ".dqzi"},
    {kResourceMusic, ".midi|.mid|.mod|.s3m|.xm|.it|.oxm"},
    {kResourceSound, ".wav|.ogg|.raw|.wma|.aiff"},
    {kResourceZip, ".zip"},
    {kResourceCacheFile, ".rsc"},
    {kResourceFont, ".ttf"},
};

// For messages only: gives an empty string for a null entry or a null name, so the result can go
// straight to a %s.
const char* EntryName(const CacheEntry* e) { return e && e->name ? e->name : ""; }

}  // namespace

bool ResourceCache::CopyRange(FILE* dst, FILE* src, uint64_t dstOffset, uint64_t srcOffset,
                              uint64_t length) {
  // CopyFileRange takes its length as an int, so the copy goes in pieces of at most 1 GiB: 2.5 GiB
  // is copied as 1, 1 and 0.5.
  for (uint64_t at = 0; at < length;) {
    uint64_t n = length - at > (1u << 30) ? (1u << 30) : length - at;
    if (!CopyFileRange(dst, src, static_cast<long>(dstOffset + at), static_cast<long>(srcOffset + at),
                       static_cast<int>(n)))
      return false;
    at += n;
  }
  // A write error may show only when the stdio buffer is flushed, so the flush decides the result.
  // A length of 0 skips the loop and succeeds if the flush does.
  return fflush(dst) == 0;
}

// ---- Types and clock ----

bool IsScrambledKind(int type) {
  // The mask drops flag bits such as kResourceScrambled, so a type gets the same answer with and
  // without them.
  switch (type & kResourceKindMask) {
    case kResourceIcon: case kResourceBmp: case kResourcePng: case kResourceJpg: case kResourceGif:
      return true;
    default:
      return false;
  }
}

// Gives one extension per kind, so a round trip can change it: "theme.mid" is recognised as music,
// and music gives ".midi". An unknown kind gives null, which callers must handle.
const char* ExtensionOfResourceType(int type) {
  switch (type & kResourceKindMask) {
    case kResourceMusic: return ".midi";
    case kResourceSound: return ".wav";
    case kResourceIcon: return ".qzi";
    case kResourceMap: return ".qzm";
    case kResourceBmp: return ".bmp";
    case kResourcePng: return ".png";
    case kResourceSavefile: return ".sav";
    case kResourceZip: return ".zip";
    case kResourceCacheFile: return ".rsc";
    case kResourceJpg: return ".jpg";
    case kResourceDynIcon: return ".dqzi";
    case kResourceGif: return ".gif";
    case kResourceFont: return ".ttf";
    default: return nullptr;
  }
}

// The first matching row wins. A null name and an unknown extension both give kResourceNone.
int ResourceTypeOfExtension(const char* name) {
  if (!name) return kResourceNone;
  for (const TypeRow& row : kTypeRows)
    if (HasExtension(name, row.extensions)) return row.type;
  return kResourceNone;
}

uint32_t CacheNow() {
  return fixedClock ? fixedClock : static_cast<uint32_t>(time(nullptr));
}
void SetCacheClock(uint32_t fixedNow) { fixedClock = fixedNow; }
void ResetCacheClock() { fixedClock = 0; }

// ---- CacheEntry ----

int CacheEntry::Compare(BagItem* other) {
  // Sorts by id, and among equal ids puts an entry in progress before a finished one. The state is
  // part of the key, so a search with the in-progress bit set does not match a finished entry with
  // the same id.
  CacheEntry* o = Of(other);
  if (id != o->id) return id < o->id ? -1 : 1;
  bool mine = (state & kEntryInProgress) != 0, theirs = (o->state & kEntryInProgress) != 0;
  if (mine != theirs) return mine ? -1 : 1;
  return 0;
}

// Copies the name pointer, not the text: both entries then share one string from the names pool,
// and only one of them may give it back. The slot is not copied, so a copy does not count as being
// in the bag.
void CacheEntry::Copy(BagItem* other) {
  CacheEntry* o = Of(other);
  type = o->type;
  id = o->id;
  time = o->time;
  sourceTime = o->sourceTime;
  length = o->length;
  name = o->name;
  fptr = o->fptr;
  dataOffset = o->dataOffset;
  state = o->state;
}

uint32_t CacheEntry::NameLength() const { return name ? static_cast<uint32_t>(strlen(name)) : 0; }

// Bytes the block must hold: fixed header, name, its NUL and the data. With the 17 header bytes
// that WriteEntryHeader packs, the name "a.png" and 100 data bytes it is 17 + 1 + 5 + 100 = 123.
// The sum is 64-bit so that a huge length cannot wrap round to a small block.
uint64_t CacheEntry::Need() const {
  return uint64_t{kEntryFixedHeader} + 1 + NameLength() + length;
}

// Copies entry->length bytes from the start of source to the entry's data area. The entry must
// already have its block and header, since dataOffset is set there, and the caller seeds the
// scrambler.
bool CopyEntryData(StreamScrambler* scrambler, FILE* source, FILE* cacheFile, CacheEntry* entry) {
  if (!scrambler || !source || !cacheFile || !entry) return false;
  rewind(source);
  if (fseeko(cacheFile, entry->dataOffset, SEEK_SET) != 0) return false;
  // CopyFile's result 0 counts as failure below, so an empty entry is answered before the call.
  if (entry->length == 0) return true;
  return scrambler->CopyFile(source, cacheFile, entry->length, 0) != 0 && fflush(cacheFile) == 0;
}

// ---- Opening and closing ----

ResourceCache::ResourceCache() = default;

ResourceCache::~ResourceCache() { Close(); }

// Sets the fields back without releasing anything: Close must first have closed the FILE, freed
// the path and cleared the containers.
void ResourceCache::Reset() {
  path = nullptr;
  file = nullptr;
  regionLength = regionBase = 0;
  flags = 0;
  loadTime = 0;
  removeOnClose = 0;
  begun_ = nullptr;
  lockRefused_ = false;
}

bool ResourceCache::Open(const char* p, uint32_t openFlags) {
  // Close resets flags, path and file, so it has to run before any of them is set for the new
  // cache.
  Close();
  flags = openFlags;
  // Nothing is opened yet. With no path, the first write makes OpenFile create a temporary file.
  if (flags & kCacheNoPath) return true;
  if (p) {
    path = AbsolutePath(p);
    if (!path) return false;
  }
  if (LoadEntries()) return true;
  // A file that is not there yet is an empty cache.
  return !file && path && !FileExists(path) && !(flags & kCacheDamaged);
}

// The FILE is used without taking the shared lock, since OpenFile locks only what it opens itself.
// Unless openFlags has kCacheBorrowed, the cache owns f from here on and Close closes it.
bool ResourceCache::OpenOnFile(FILE* f, uint32_t openFlags) {
  Close();
  flags = openFlags;
  file = f;
  return LoadEntries();
}

// Works on a cache embedded in a larger file. kCacheRegion makes LoadHeap read only the given
// range and keeps it from ever truncating the file.
bool ResourceCache::OpenRegion(FILE* f, uint32_t length, uint32_t base, uint32_t openFlags) {
  Close();
  flags = openFlags | kCacheRegion;
  regionLength = length;
  regionBase = base;
  file = f;
  return LoadEntries();
}

void ResourceCache::Close() {
  // A begun entry left open would leave a block of size 0 with data after it: a damaged file.
  if (begun_) RemoveEntry(begun_);
  entries.Clear();
  names.Clear();
  heap.Clear();
  // A borrowed FILE stays open and locked as it was; its owner closes it.
  if (file && !(flags & kCacheBorrowed)) {
    UnlockFile(file);
    fclose(file);
  }
  if (removeOnClose && path) RemoveFile(path);
  free(path);
  Reset();
}

ResourceCache* ResourceCache::KeepOpen() {
  flags |= kCacheKeepOpen;
  return this;
}

// Ends a KeepOpen period. The keep-open flag must be cleared first, because EndWrite returns at
// once while it is set.
void ResourceCache::Release() {
  if (!file) return;
  flags &= ~kCacheKeepOpen;
  if (flags & kCacheLocked) EndWrite();
}

const char* ResourceCache::ReportPath() const { return path ? path : "temporary cache"; }

// ---- Files and locks ----

// For reading: makes sure the FILE is open under a shared lock and the heap is loaded; false
// (silently) when the file does not exist. For writing: also takes the exclusive lock, creating
// the file when needed. The fallbacks follow the flags: a temporary cache when even the shared lock
// is refused (kCacheTempIfBusy), a private copy when another process holds the file
// (kCachePrivateCopy), obliteration of a damaged file (kCacheMayObliterate).
bool ResourceCache::OpenFile(bool forWriting) {
  // Set again below when the exclusive lock is refused, so after a failed call it tells a busy
  // file from other failures.
  lockRefused_ = false;
  if (!file) {
    // Without a path the cache lives in a temporary file. removeOnClose marks it for the unlinking
    // further down.
    if (!path) {
      const char* temp = TempFileName();
      path = temp ? StrDup(temp) : nullptr;
      if (!path) {
        BugPrintf("Could not open cache file: %s\n", ReportPath());
        return false;
      }
      removeOnClose = 1;
    }
    // Opened for update even when only reading, so that a later write can use the same FILE. The
    // file is created only for a writer; a reader of an absent file just gets false.
    file = fopen(path, "r+b");
    if (!file) {
      if (!forWriting) return false;
      file = fopen(path, "w+b");
      if (!file) {
        BugPrintf("Could not open cache file: %s\n", ReportPath());
        return false;
      }
    }
    if (!TryLockFileShared(file)) {
      if (flags & kCacheTempIfBusy) {
        DebugPrintf("Using temporary cache file for %s\n", ReportPath());
        fclose(file);
        file = nullptr;
        heap.Clear();
        free(path);
        const char* temp = TempFileName();
        path = temp ? StrDup(temp) : nullptr;
        removeOnClose = 1;
        if (!path || !(file = fopen(path, "r+b"))) return false;
        TryLockFileShared(file);   // a new file of our own: nobody else holds it
      } else if (!(flags & kCachePrivateCopy) || !MakeTemporaryCopy(false)) {
        BugPrintf("The file %s is locked up!\n", ReportPath());
        fclose(file);
        file = nullptr;
        return false;
      }
    }
    // A temporary file loses its name at once: its data lives only as long as the FILE.
    if (removeOnClose && path && RemoveFile(path)) {
      // A file without a name cannot be reopened. The two flags make EndWrite leave it open and
      // let writers skip the lock call.
      free(path);
      path = nullptr;
      flags |= kCacheKeepOpen | kCacheLocked;
    }
  }
  // heap.file names the FILE the heap was loaded from. After a reopening the two differ and the
  // heap is read anew; while they match, the loaded heap is reused.
  if (heap.file != file && !LoadHeap()) return false;

  if (!forWriting) return true;
  // Blocks written after the place where loading stopped would be out of every later load's
  // reach: a heap that loaded only in part is read, never written.
  if (heap.corrupt) {
    BugPrintf("Cache %s is damaged: nothing is written to it\n", ReportPath());
    return false;
  }
  // The lock is already held, from KeepOpen, a begun entry or an unlinked temporary file; only the
  // heap has to be told.
  if (flags & kCacheLocked) {
    heap.SetExclusive(true);
    return true;
  }
  if (TryLockFileExclusive(file)) {
    flags |= kCacheLocked;
    heap.SetExclusive(true);
    return true;
  }
  lockRefused_ = true;
  if (!(flags & kCacheQuiet)) {
    // The private copy replaces file and carries the loaded heap over, so the caller can write to
    // it as if the lock had been granted. With kCacheQuiet neither the copy nor the message is
    // tried.
    if ((flags & kCachePrivateCopy) && MakeTemporaryCopy(true)) {
      lockRefused_ = false;
      return true;
    }
    BugPrintf("The file %s is locked up!\n", ReportPath());
  }
  // The refused upgrade may have cost the shared lock as well; EndWrite takes it again or closes
  // the FILE.
  if (!(flags & kCacheKeepOpen)) EndWrite();
  return false;
}

// Loads the heap of the open FILE. A damaged heap is copied aside for a report (and the cache
// refused) or, with kCacheMayObliterate and nobody else holding the file, emptied.
bool ResourceCache::LoadHeap() {
  int ok = (flags & kCacheRegion) ? heap.LoadRegion(file, regionLength, regionBase) : heap.Load(file);
  if (ok) return true;
  BugPrintf("Failed to load %s\n", ReportPath());
  // A region lives inside someone else's file: it is never copied out or cut to nothing.
  if (!(flags & kCacheMayObliterate) || (flags & kCacheRegion)) {
    // kCacheDamaged is set right after this, so a cache already known to be damaged is not copied
    // out a second time.
    if (!(flags & (kCacheRegion | kCacheDamaged))) {
      if (FILE* copy = fopen("buggy.rsc", "w")) {
        BugPrintf("Copying corrupt data to buggy.rsc.  Please send it to %s so that the fault can "
                  "be found.\n", VORN_SUPPORT_ADDRESS);
        CopyRange(copy, file, 0, 0, FileSizeOf(file));
        fclose(copy);
      }
    }
    flags |= kCacheDamaged;
    return false;
  }
  if (!TryLockFileExclusive(file)) {
    // Another process holds the file: go on with the blocks that could be read.
    flags |= kCacheDamaged;
    return true;
  }
  // The block list describes data that is about to vanish, so it goes before the file is cut.
  heap.Clear();
  if (!TruncateFile(file, 0)) {
    BugPrintf("Failed to obliterate %s\n", ReportPath());
    TryLockFileShared(file);
    return false;
  }
  BugPrintf("Obliterated %s\n", ReportPath());
  // Loading the now empty file gives the heap a valid empty state tied to this FILE. The lock goes
  // back to shared because OpenFile takes the exclusive one itself when the caller is a writer.
  if (!TryLockFileShared(file) || !heap.Load(file)) {
    BugPrintf("Uh oh ... obliteration failed!\n");
    flags |= kCacheDamaged;
    return false;
  }
  return true;
}

// Continues on a private copy of the whole file. With kCacheCopyBeside the copy is a numbered
// file beside the cache ("name.N.rsc") that stays after Close; otherwise a temporary file that is
// unlinked at once. exclusive: the caller is about to write.
bool ResourceCache::MakeTemporaryCopy(bool exclusive) {
  std::string copyPath;
  FILE* copy = nullptr;
  bool beside = (flags & kCacheCopyBeside) && path;
  if (beside) {
    // The number goes before the last dot of the file name: "/w/icons.rsc" gives "/w/", "icons"
    // and ".rsc", so the first try is "/w/icons.1.rsc". A name without a dot, "icons", becomes
    // "icons.1".
    const char* fileName = PathFileName(path);
    const char* dot = strrchr(fileName, '.');
    std::string dir(path, static_cast<size_t>(fileName - path));
    std::string stem = dot ? std::string(fileName, static_cast<size_t>(dot - fileName)) : fileName;
    std::string ext = dot ? dot : "";
    for (int n = 1; n <= 100 && !copy; n++) {
      copyPath = dir + stem + "." + std::to_string(n) + ext;
      // "x": never take over a name another process has just chosen.
      copy = fopen(copyPath.c_str(), "w+bx");
      // Only a name already taken is worth another number. Any other error, such as a directory
      // that cannot be written, would repeat, so the loop ends and a temporary file is used.
      if (!copy && errno != EEXIST) break;
    }
    if (!copy) beside = false;
  }
  if (!copy) {
    const char* temp = TempFileName();
    if (!temp) return false;
    copyPath = temp;
    copy = fopen(copyPath.c_str(), "w+b");
    if (!copy) return false;
  }
  DebugPrintf("Making temporary copy of %s\n", ReportPath());
  if (!file) {
    BugPrintf("Failed to open cache for copying: %s.\n", ReportPath());
    fclose(copy);
    RemoveFile(copyPath.c_str());
    return false;
  }
  // Until the copy is complete the original file, heap and flags stay untouched, so a failure here
  // leaves the cache as it was.
  if (!CopyRange(copy, file, 0, 0, FileSizeOf(file))) {
    fclose(copy);
    RemoveFile(copyPath.c_str());
    return false;
  }
  FILE* old = file;
  if (!(flags & kCacheBorrowed)) {
    UnlockFile(old);
    fclose(old);
  }
  // Both flags described the old FILE. The copy is not locked yet, and it belongs to the cache
  // even if the original was borrowed.
  flags &= ~(kCacheLocked | kCacheBorrowed);
  file = copy;
  // The copy is byte for byte the same, so the loaded block offsets hold for it too. Without this
  // line OpenFile would see a foreign heap and load it again.
  if (heap.file == old) heap.file = copy;
  free(path);
  path = StrDup(copyPath.c_str());
  removeOnClose = beside ? 0 : 1;
  if (removeOnClose && path && RemoveFile(path)) {
    free(path);
    path = nullptr;
    flags |= kCacheKeepOpen | kCacheLocked;
  } else if (exclusive ? TryLockFileExclusive(file) : TryLockFileShared(file)) {
    if (exclusive) flags |= kCacheLocked;
  }
  if (flags & kCacheLocked) heap.SetExclusive(true);
  return true;
}

// After a write: back to the shared lock, unless the cache is kept open or an entry is begun.
// When the shared lock is refused (flock converts by releasing first) the FILE is closed and the
// next operation reopens it.
void ResourceCache::EndWrite() {
  // A begun entry needs the exclusive lock until it is finished or removed, so callers ending one
  // clear begun_ before calling here.
  if ((flags & kCacheKeepOpen) || begun_) return;
  flags &= ~kCacheLocked;
  heap.SetExclusive(false);
  if (!file || TryLockFileShared(file)) return;
  if (!(flags & kCacheBorrowed)) {
    UnlockFile(file);
    fclose(file);
  }
  file = nullptr;
  // Forgets heap.file too, so that the next OpenFile loads the heap of the reopened file.
  heap.Clear();
}

// Lets through only the begun entry itself. A null entry never equals begun_, so AddNewEntry
// passes null to be refused whenever any entry is begun.
bool ResourceCache::RefuseWhileBegun(CacheEntry* entry) {
  if (!begun_ || entry == begun_) return false;
  BugPrintf("Cache %s: an entry is still being written\n", ReportPath());
  return true;
}

// ---- Entries ----

bool ResourceCache::InBag(CacheEntry* entry) {
  // Tests identity, not equality: a key on the stack with the same id is not in the bag.
  return entry && !entry->IsFree() && entries.ItemAtSlot(entry->slot) == entry;
}

// The bag keeps an entry of its own, so callers must go on with the returned pointer and not with
// the key. On success the key's name belongs to that entry.
CacheEntry* ResourceCache::InsertEntry(CacheEntry* key) {
  CacheEntry* e = CacheEntry::Of(entries.Insert(key));
  if (!e) ReportOutOfMemory();
  return e;
}

char* ResourceCache::CopyName(const char* name) {
  // Null comes back both for a null name and for a failure, so callers test "name && !key.name" to
  // tell them apart.
  if (!name) return nullptr;
  if (strlen(name) > kMaxEntryName) {
    BugPrintf("Cache entry name too long: %.64s...\n", name);
    return nullptr;
  }
  return names.StrDup(name);
}

void ResourceCache::GiveBackName(char* name) {
  // The pool is told the size, computed from the text, so a name must not be altered after
  // CopyName.
  if (name) names.Free(static_cast<int>(strlen(name)) + 1, name);
}

void ResourceCache::DropEntry(CacheEntry* entry, bool freeBlock, bool giveName) {
  if (freeBlock && entry->fptr) heap.Free(entry->fptr);
  // The name pointer is read before RemoveSlot, because the entry must not be used after it.
  char* name = entry->name;
  entries.RemoveSlot(entry);
  if (giveName) GiveBackName(name);
}

// Notes in wasHeld whether the lock was already held before this call. ReleaseWrite then gives up
// only a lock taken here, so an operation inside a longer write does not end it.
bool ResourceCache::AcquireWrite(bool* wasHeld) {
  *wasHeld = (flags & kCacheLocked) != 0 && file;
  return OpenFile(true);
}

void ResourceCache::ReleaseWrite(bool wasHeld) {
  if (!wasHeld) EndWrite();
}

// Reads the header of the entry in the block at the FILE's position, never past the block: a
// header or name that does not fit, or data that would run past the block, marks the entry
// corrupt (cut to what the block holds) and the cache damaged. The entry is taken all the same.
bool ResourceCache::ReadEntryHeader(CacheEntry* entry, uint32_t fptr, uint32_t blockSize) {
  entry->fptr = fptr;
  entry->state = 0;
  uint8_t head[kEntryFixedHeader];
  // A block smaller than the fixed header is not read at all, since the read would run into the
  // next block.
  size_t got = blockSize >= kEntryFixedHeader ? fread(head, 1, sizeof head, file) : 0;
  if (got < sizeof head) {
    BugPrintf("Cache entry header could not be read\n");
    entry->type = 0;
    entry->id = kEmptyResourceId;
    entry->length = 0;
    // Points at the end of the block, which together with length 0 makes the entry's data empty.
    entry->dataOffset = fptr + blockSize;
    entry->state = kEntryCorrupt;
    flags |= kCacheDamaged;
    return false;
  }
  int pos = 0;
  entry->type = head[pos++];
  entry->id = UnpackU32LE(head, &pos);
  entry->time = UnpackU32LE(head, &pos);
  entry->sourceTime = UnpackU32LE(head, &pos);
  entry->length = UnpackU32LE(head, &pos);
  if ((flags & kCacheScrambling) && (entry->type & kResourceScrambled))
    entry->id = UnscrambleResourceId(entry->id);

  // Cannot wrap below zero: smaller blocks have returned above. The name search stops at the end
  // of the block or after kMaxEntryName + 1 characters, whichever comes first.
  uint32_t room = blockSize - kEntryFixedHeader;   // for the name, its NUL and the data
  uint32_t limit = room < kMaxEntryName + 1 ? room : kMaxEntryName + 1;
  nameBuf_.clear();
  bool terminated = false;
  while (nameBuf_.size() < limit) {
    int c = getc(file);
    if (c == EOF) break;
    if (c == 0) {
      terminated = true;
      break;
    }
    nameBuf_.push_back(static_cast<char>(c));
  }
  bool ok = true;
  if (!terminated) {
    BugPrintf("Cache entry name not terminated: %s\n", nameBuf_.c_str());
    ok = false;
  }
  entry->name = names.StrDup(nameBuf_.c_str());
  // The bytes before the data. The NUL counts only if it was found, so used never exceeds
  // blockSize and the subtraction below cannot wrap.
  uint32_t used = kEntryFixedHeader + static_cast<uint32_t>(nameBuf_.size()) + (terminated ? 1 : 0);
  entry->dataOffset = fptr + used;
  if (ok && uint64_t{used} + entry->length > blockSize) {
    BugPrintf("Cache entry %s runs past its block (%lu of %lu bytes)\n", EntryName(entry),
              static_cast<unsigned long>(uint64_t{used} + entry->length),
              static_cast<unsigned long>(blockSize));
    ok = false;
  }
  if (!ok) {
    // For a block of 60 bytes and the name "a.png", used is 17 + 5 + 1 = 23. A stored length of 50
    // would need 73 bytes, so it is cut to 37.
    if (entry->length > blockSize - used) entry->length = blockSize - used;
    entry->state |= kEntryCorrupt;
    flags |= kCacheDamaged;
  }
  return ok;
}

// Writes header and name at the start of the block and derives dataOffset from them; the FILE is
// then at the first data byte, where WriteEntryLocked goes on writing. The field order must match
// ReadEntryHeader, and RewriteId relies on the id following the one type byte.
bool ResourceCache::WriteEntryHeader(CacheEntry* entry) {
  uint8_t head[kEntryFixedHeader];
  int pos = 0;
  head[pos++] = entry->type;
  bool scrambled = StoredScrambled(entry);
  PackU32LE(scrambled ? ScrambleResourceId(entry->id) : entry->id, head, &pos);
  PackU32LE(entry->time, head, &pos);
  PackU32LE(entry->sourceTime, head, &pos);
  PackU32LE(entry->length, head, &pos);
  const char* name = entry->name ? entry->name : "";
  size_t nameBytes = strlen(name) + 1;
  errno = 0;
  if (fseeko(file, entry->fptr, SEEK_SET) != 0 || fwrite(head, 1, sizeof head, file) != sizeof head ||
      fwrite(name, 1, nameBytes, file) != nameBytes) {
    BugPrintf("%s: %s\n", ReportPath(), strerror(errno ? errno : EIO));
    return false;
  }
  entry->dataOffset = entry->fptr + kEntryFixedHeader + static_cast<uint32_t>(nameBytes);
  return true;
}

bool ResourceCache::LoadEntries() {
  clock_t start = clock();
  entries.Clear();
  names.Clear();
  heap.Clear();
  begun_ = nullptr;
  bool ok = OpenFile(false);
  // Tested apart from ok: a damaged heap can make OpenFile fail and still have usable blocks,
  // whose entries are read here.
  if (file && heap.file == file) {
    FMemBlock* it = nullptr;
    uint32_t fptr = 0, size = 0;
    while (heap.NextUsedBlock(&it, &fptr, &size)) {
      if (it->type != kFmemUsed) continue;   // the block a damaged load stopped at
      CacheEntry key;
      ReadEntryHeader(&key, fptr, size);
      if (!InsertEntry(&key)) {
        ok = false;
        break;
      }
    }
  }
  // Processor time in whole seconds, so a load that takes less than one second gives 0.
  loadTime = static_cast<uint32_t>((clock() - start) / CLOCKS_PER_SEC);
  return ok;
}

// ---- Looking up ----

CacheEntry* ResourceCache::FindEntry(uint32_t id) {
  CacheEntry key;
  key.id = id;
  return CacheEntry::Of(entries.FindFirst(&key));
}

// Prefers the entry still being written, and falls back to the plain lookup when there is none
// with this id.
CacheEntry* ResourceCache::FirstEntryWithId(uint32_t id) {
  CacheEntry key;
  key.id = id;
  key.state = kEntryInProgress;
  if (CacheEntry* e = CacheEntry::Of(entries.FindFirst(&key))) return e;
  return FindEntry(id);
}

// The bag is sorted by id, so a name needs a walk over the entries; of several with the same name
// the first one met is returned.
CacheEntry* ResourceCache::FindEntryByName(const char* name) {
  for (CacheEntry* e = FirstEntry(); e; e = NextEntry(e))
    if (StrCmpNull(e->name, name) == 0) return e;
  return nullptr;
}

bool ResourceCache::ReadEntryData(CacheEntry* entry, void* buffer, uint32_t length, uint32_t offset) {
  // The sum is 64-bit on purpose: offset 0xFFFFFFF0 plus length 0x20 would wrap to 0x10 in 32 bits
  // and pass the test.
  if (!entry || !file || uint64_t{offset} + length > entry->length) return false;
  if (length == 0) return true;
  if (fseeko(file, static_cast<off_t>(uint64_t{entry->dataOffset} + offset), SEEK_SET) != 0) return false;
  return fread(buffer, 1, length, file) == length;
}

// Copies the stored bytes from offset to the end of the entry, without unscrambling. An offset
// equal to the length copies nothing and succeeds; after a failure, out may already hold the first
// pieces.
bool ResourceCache::DumpEntry(CacheEntry* entry, FILE* out, uint32_t offset) {
  if (!entry || !file || !out || offset > entry->length) return false;
  if (fseeko(file, static_cast<off_t>(uint64_t{entry->dataOffset} + offset), SEEK_SET) != 0) {
    BugPrintf("Failed to read %s from cache %s (%lu/%lu at %lu/%lu)\n", EntryName(entry), ReportPath(),
              0ul, static_cast<unsigned long>(entry->length - offset),
              static_cast<unsigned long>(offset), static_cast<unsigned long>(entry->length));
    return false;
  }
  char piece[512];
  for (uint32_t at = offset; at < entry->length;) {
    size_t want = entry->length - at < sizeof piece ? entry->length - at : sizeof piece;
    size_t got = fread(piece, 1, want, file);
    if (got != want) {
      BugPrintf("Failed to read %s from cache %s (%lu/%lu at %lu/%lu)\n", EntryName(entry),
                ReportPath(), static_cast<unsigned long>(got), static_cast<unsigned long>(want),
                static_cast<unsigned long>(at), static_cast<unsigned long>(entry->length));
      return false;
    }
    if (fwrite(piece, 1, got, out) != got) {
      BugPrintf("Failed to dump cache %s\n", EntryName(entry));
      return false;
    }
    at += static_cast<uint32_t>(got);
  }
  return true;
}

bool ResourceCache::CrcOfRange(uint64_t offset, uint32_t length, StreamScrambler* decoder,
                               uint32_t* crc) {
  *crc = kEmptyResourceId;
  if (!file || fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  uint8_t piece[1024];
  for (uint32_t done = 0; done < length;) {
    size_t want = length - done < sizeof piece ? length - done : sizeof piece;
    size_t got = fread(piece, 1, want, file);
    // An early end of the file is not reported: the hash then covers only the bytes that were
    // read. An empty range gives kEmptyResourceId.
    if (got == 0) break;
    if (decoder) decoder->Decode(piece, static_cast<int>(got));
    *crc = ResourceCrc(*crc, piece, static_cast<int>(got));
    done += static_cast<uint32_t>(got);
  }
  return true;
}

// ---- Writing ----

bool ResourceCache::RewriteId(CacheEntry* entry) {
  uint8_t bytes[4];
  int pos = 0;
  bool scrambled = StoredScrambled(entry);
  PackU32LE(scrambled ? ScrambleResourceId(entry->id) : entry->id, bytes, &pos);
  // The id comes right after the type byte, hence fptr + 1.
  if (fseeko(file, static_cast<off_t>(entry->fptr) + 1, SEEK_SET) != 0 ||
      fwrite(bytes, 1, sizeof bytes, file) != sizeof bytes) {
    BugPrintf("fseek(%lu) to crc failed in WriteCache %s\n",
              static_cast<unsigned long>(entry->fptr + 1), ReportPath());
    return false;
  }
  return true;
}

// Does the work for WriteEntry, AddNewEntry, WriteEntryPart and FinishEntry, under the exclusive
// lock. With a source it stores entry->length bytes from it and sets time and id; without one it
// only sizes the block and writes the header. touched tells the caller that a block was allocated,
// even if a later step failed.
bool ResourceCache::WriteEntryLocked(FILE* source, CacheEntry* entry, bool* touched) {
  *touched = false;
  if (source) entry->time = CacheNow();
  uint64_t need = entry->Need();
  // The heap adds its own header to the block, and the total must fit in 32 bits.
  if (need > 0xFFFFFFFFull - kFmemHeaderSize) {
    BugPrintf("Cache entry %s is too large (%llu bytes)\n", EntryName(entry),
              static_cast<unsigned long long>(need));
    return false;
  }
  uint32_t fptr = heap.Realloc(entry->fptr, static_cast<uint32_t>(need));
  if (!fptr) return false;
  *touched = true;
  entry->fptr = fptr;
  if (!WriteEntryHeader(entry)) return false;
  if (source) {
    rewind(source);
    bool scrambled = StoredScrambled(entry);
    StreamScrambler plain;
    // Decoding starts from the id the entry came with, so a scrambled source must be passed with
    // the id its data was scrambled under.
    plain.Seed(entry->id);
    uint32_t crc = kEmptyResourceId;
    uint8_t piece[1024];
    for (uint32_t done = 0; done < entry->length;) {
      size_t want = entry->length - done < sizeof piece ? entry->length - done : sizeof piece;
      size_t got = fread(piece, 1, want, source);
      if (got == 0) {
        BugPrintf("Error reading cache data for %s (%lu/%lu)\n", EntryName(entry),
                  static_cast<unsigned long>(done), static_cast<unsigned long>(entry->length));
        return false;
      }
      // The bytes are stored as they come from source. Decode changes the buffer in place, so it
      // must follow the write; the hash then sees the plain data.
      if (fwrite(piece, 1, got, file) != got) {
        BugPrintf("Error writing cache data to %s.\n", ReportPath());
        return false;
      }
      if (scrambled) plain.Decode(piece, static_cast<int>(got));
      crc = ResourceCrc(crc, piece, static_cast<int>(got));
      done += static_cast<uint32_t>(got);
    }
    // The header went out before the hash was known, so a differing id is now patched in place.
    if (crc != entry->id) {
      entry->id = crc;
      if (!RewriteId(entry)) return false;
    }
  }
  fflush(file);
  return true;
}

bool ResourceCache::WriteEntry(FILE* source, CacheEntry* entry, CacheEntry** current) {
  if (current) *current = entry;
  if (!entry || entry->InProgress() || RefuseWhileBegun(entry)) return false;
  bool held;
  if (!AcquireWrite(&held)) return false;
  // The id may change with the data: an entry of the bag is taken out and put back in order.
  bool reinsert = source && InBag(entry);
  CacheEntry key;
  CacheEntry* target = entry;
  if (reinsert) {
    // RemoveSlot ends the old entry, so the work goes on with a copy. It is put back even when the
    // write failed; callers must use *current afterwards, not entry.
    key.Copy(entry);
    entries.RemoveSlot(entry);
    target = &key;
  }
  bool touched;
  bool ok = WriteEntryLocked(source, target, &touched);
  if (reinsert) {
    CacheEntry* again = InsertEntry(&key);
    if (current) *current = again;
    ok = ok && again;
  }
  ReleaseWrite(held);
  return ok;
}

// Until InsertEntry succeeds, the name and the block belong to the local key, so each failure
// gives back both. With a null source the block and header are made, but the data area is left for
// the caller to fill.
CacheEntry* ResourceCache::AddNewEntry(FILE* source, const char* name, int type, uint32_t id,
                                       uint32_t length) {
  if (RefuseWhileBegun(nullptr)) return nullptr;
  CacheEntry key;
  key.name = CopyName(name);
  if (name && !key.name) return nullptr;
  key.type = static_cast<uint8_t>(type);
  key.id = id;
  key.length = length;
  bool held;
  CacheEntry* e = nullptr;
  if (AcquireWrite(&held)) {
    bool touched;
    e = WriteEntryLocked(source, &key, &touched) ? InsertEntry(&key) : nullptr;
    if (!e && touched) heap.Free(key.fptr);
    ReleaseWrite(held);
  }
  if (!e) GiveBackName(key.name);
  return e;
}

bool ResourceCache::CreateEntry(const char* name, int type, uint32_t length, uint32_t id,
                                CacheEntry** created) {
  CacheEntry* e = AddNewEntry(nullptr, name, type, id, length);
  if (created) *created = e;
  return e != nullptr;
}

bool ResourceCache::WriteEntryPart(CacheEntry* entry, const void* bytes, uint32_t count,
                                   uint32_t offset) {
  if (!entry || entry->InProgress() || RefuseWhileBegun(entry)) return false;
  bool held;
  bool locked = AcquireWrite(&held);
  errno = 0;
  // A part that does not fit counts as a failure and costs the entry: with length 100, writing 20
  // bytes at offset 90 drops it from the bag.
  bool ok = locked && file && uint64_t{offset} + count <= entry->length &&
            fseeko(file, static_cast<off_t>(uint64_t{entry->dataOffset} + offset), SEEK_SET) == 0 &&
            (count == 0 || fwrite(bytes, 1, count, file) == count);
  if (ok) {
    // A part that ends before the entry does is taken without a check. The part reaching the end
    // triggers the hash over the whole entry, so it has to be written last.
    if (uint64_t{offset} + count < entry->length) {
      ReleaseWrite(held);
      return true;
    }
    fflush(file);
    // The whole data is there: it must hash to the id. A mismatch removes or marks the entry.
    if (!CheckEntryCrc(entry)) {
      ReleaseWrite(held);
      return false;
    }
    // Writes the header again, without a source, to store the new time.
    entry->time = CacheNow();
    bool touched;
    ok = WriteEntryLocked(nullptr, entry, &touched);
    ReleaseWrite(held);
    return ok;
  }
  BugPrintf("Removed corrupted file '%s' from cache (%s)\n", EntryName(entry),
            strerror(errno ? errno : EINVAL));
  // Without the lock the block cannot be freed; it stays allocated until the next load.
  DropEntry(entry, locked, false);
  if (locked) ReleaseWrite(held);
  return false;
}

CacheEntry* ResourceCache::BeginEntry(const char* name, int type) {
  if (begun_) {
    BugPrintf("Cache %s: an entry is still being written\n", ReportPath());
    return nullptr;
  }
  CacheEntry key;
  key.name = CopyName(name);
  if (name && !key.name) return nullptr;
  // Masking off the scrambled flag means the data is stored plain, which is why FinishEntry hashes
  // it without a decoder.
  key.type = static_cast<uint8_t>(type & kResourceKindMask);
  key.id = kEmptyResourceId;
  key.state = kEntryInProgress;
  bool held;
  if (!AcquireWrite(&held)) {
    GiveBackName(key.name);
    return nullptr;
  }
  CacheEntry* e = nullptr;
  key.fptr = heap.AppendEmptyBlock();
  if (key.fptr) {
    if (WriteEntryHeader(&key)) e = InsertEntry(&key);
    if (!e) heap.DropLastBlock(key.fptr);
  }
  if (!e) {
    GiveBackName(key.name);
    ReleaseWrite(held);
    return nullptr;
  }
  // The data goes to the end of the file: nobody else may append until FinishEntry.
  begun_ = e;
  // Leaves the FILE at the first data byte, so the caller can simply write on from there.
  fflush(file);
  fseeko(file, e->dataOffset, SEEK_SET);
  return e;
}

bool ResourceCache::FinishEntry(CacheEntry* entry, uint32_t* id) {
  if (!entry || entry != begun_ || !file) {
    BugPrintf("Cache %s: no such entry is being written\n", ReportPath());
    return false;
  }
  uint64_t size = FileSizeOf(file);
  // The block is the last one, so everything from dataOffset to the end of the file is its data:
  // offset 1000 in a file of 1500 bytes gives length 500.
  entry->length = size > entry->dataOffset ? static_cast<uint32_t>(size - entry->dataOffset) : 0;
  entry->time = CacheNow();
  uint32_t crc = kEmptyResourceId;
  if (!CrcOfRange(entry->dataOffset, entry->length, nullptr, &crc)) {
    BugPrintf("fseek() failed while terminating unknown cache entry\n");
    crc = kEmptyResourceId;
  }
  if (id) *id = crc;
  // The new copy is dropped and the call still succeeds. The entry pointer is dead after this, and
  // the caller finds the stored data through *id.
  if (FindEntry(crc)) return RemoveEntry(entry);   // the data is there already

  CacheEntry key;
  key.Copy(entry);
  // The id and the in-progress bit are both sort keys, so the entry leaves the bag, changes as a
  // copy and is inserted again.
  key.state &= static_cast<uint8_t>(~kEntryInProgress);
  key.id = crc;
  entries.RemoveSlot(entry);
  begun_ = nullptr;
  uint64_t need = key.Need();
  bool touched;
  CacheEntry* e = nullptr;
  // BeginEntry appended the block empty, so the heap must learn its real size before the header is
  // written again.
  if (need <= 0xFFFFFFFFull - kFmemHeaderSize &&
      heap.SetLastBlockSize(key.fptr, static_cast<uint32_t>(need)) &&
      WriteEntryLocked(nullptr, &key, &touched))
    e = InsertEntry(&key);
  if (!e) {
    BugPrintf("Cache %s: could not finish entry %s\n", ReportPath(), EntryName(&key));
    heap.DropLastBlock(key.fptr);
    GiveBackName(key.name);
  }
  EndWrite();
  return e != nullptr;
}

// Frees the entry's block for reuse wherever it lies in the file, unlike RemoveEntry. A begun
// entry goes to RemoveEntry, which also ends the begun state.
bool ResourceCache::DeleteEntry(CacheEntry* entry) {
  if (!entry || RefuseWhileBegun(entry)) return false;
  if (entry == begun_) return RemoveEntry(entry);
  bool held;
  if (!AcquireWrite(&held)) return false;
  DropEntry(entry, true, true);
  ReleaseWrite(held);
  return true;
}

// Takes the entry out of the bag, but cuts its block off the file only if it is the last one. Any
// other block stays allocated, so the next load would find its entry again.
bool ResourceCache::RemoveEntry(CacheEntry* entry) {
  if (!entry) return false;
  bool wasBegun = entry == begun_;
  uint32_t fptr = entry->fptr;
  FMemBlock* last = FMemBlock::Of(heap.blocks.Last());
  if (fptr && (wasBegun || (last && last->fptr == fptr))) {
    bool held;
    if (AcquireWrite(&held)) {
      heap.DropLastBlock(fptr);
      if (!wasBegun) ReleaseWrite(held);
    }
  }
  DropEntry(entry, false, true);
  if (wasBegun) {
    // Cleared before EndWrite, which would otherwise keep the exclusive lock for the begun entry.
    begun_ = nullptr;
    EndWrite();
  }
  return true;
}
