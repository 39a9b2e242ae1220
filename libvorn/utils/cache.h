// Resource caches: one ".rsc" file holding resource files (icons, images, sounds, maps, fonts,
// zips) as entries found by their resource id. The compiler, the server, the client, savefiles,
// icons and the network's file transfer all read and write resources through ResourceCache.
// Several processes may share one cache file under flock; the upkeep half (verification, import,
// copying between caches, compaction) is in cacheupkeep.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "libvorn/utils/arena.h"
#include "libvorn/utils/bag.h"
#include "libvorn/utils/fmemheap.h"
#include "libvorn/utils/rscid.h"

// ---- Resource types ----
// The low 7 bits of an entry's type byte; bit 7 marks an entry stored scrambled. The codes are
// stored in cache files and compiled worlds: changing one breaks them.
enum ResourceType : uint8_t {
  kResourceNone = 0,
  kResourceMusic = 1,     // ".mid", ".midi", ".mod", ".s3m", ".xm", ".it", ".oxm"
  kResourceSound = 2,     // ".wav", ".ogg", ".raw", ".wma", ".aiff"
  kResourceIcon = 3,      // ".qzi"
  kResourceMap = 4,       // set by the compiler for maps
  kResourceBmp = 5,
  kResourcePng = 6,
  kResourceSavefile = 7,  // set by savefile code
  kResourceZip = 9,
  kResourceCacheFile = 10,  // ".rsc"
  kResourceJpg = 11,      // ".jpg", ".jpeg"
  kResourceDynIcon = 12,  // ".dqzi", an icon operation list
  kResourceGif = 13,
  kResourceFont = 14,     // ".ttf"
};
inline constexpr uint8_t kResourceScrambled = 0x80;
inline constexpr uint8_t kResourceKindMask = 0x7F;

// The image kinds (3, 5, 6, 11, 13) that a scrambling cache stores scrambled.
bool IsScrambledKind(int type);
// The extension (with its dot) of the low 7 bits of a type, or null for 0, 8 and 15 up.
const char* ExtensionOfResourceType(int type);
// The type of a file name by its extension, ignoring case; 0 for any other name.
int ResourceTypeOfExtension(const char* name);

// ---- Clock ----
// Seconds since 1970 as entries are stamped. Tests pin it with SetCacheClock; ResetCacheClock
// goes back to the system clock.
uint32_t CacheNow();
void SetCacheClock(uint32_t fixedNow);
void ResetCacheClock();

// ---- Flags of a ResourceCache (set by the opener, except the two state bits 0x010, 0x200) ----
inline constexpr uint32_t kCacheMayObliterate = 0x001;  // a damaged file is emptied, not refused
inline constexpr uint32_t kCachePrivateCopy = 0x002;    // busy: go on in a private copy
inline constexpr uint32_t kCacheTempIfBusy = 0x004;     // even shared lock refused: temporary cache
inline constexpr uint32_t kCacheKeepOpen = 0x008;       // the exclusive lock stays held until Release
inline constexpr uint32_t kCacheLocked = 0x010;         // state: the exclusive lock is held
inline constexpr uint32_t kCacheQuiet = 0x020;          // a refused lock is neither reported nor copied
inline constexpr uint32_t kCacheNoPath = 0x040;         // Open records the flags and opens nothing
inline constexpr uint32_t kCacheRegion = 0x080;         // the cache is a region of a FILE
inline constexpr uint32_t kCacheBorrowed = 0x100;       // closing leaves the FILE open
inline constexpr uint32_t kCacheDamaged = 0x200;        // state: damage was found (stays set)
inline constexpr uint32_t kCacheCopyBeside = 0x400;     // private copies go beside the file, named
inline constexpr uint32_t kCacheScrambling = 0x800;     // image entries stored scrambled

// CacheEntry::state.
inline constexpr uint8_t kEntryInUse = 0x01;       // the running world uses it: never expired
inline constexpr uint8_t kEntryCorrupt = 0x02;     // its data or header was found damaged
inline constexpr uint8_t kEntryInProgress = 0x80;  // begun by BeginEntry and not finished

// An entry lies in one used block of the cache's heap, from the block's fptr on (little-endian):
//
//   offset     size    field
//   0          1       type: ResourceType in the low 7 bits; bit 7 stored scrambled
//   1          4       id: the CRC of the data; ScrambleResourceId form when stored scrambled
//   5          4       time: last use or check, seconds since 1970
//   9          4       source time: modification time of the imported file, 0 for none
//   13         4       length: data bytes
//   17         n + 1   name (file name without directory) and its NUL; a nameless entry: NUL only
//   18 + n     length  data; stored scrambled: encoded by a StreamScrambler seeded with the id
//
// So an entry needs 18 + n + length bytes; its block may be larger. A cache with the scrambling
// flag honours bit 7; any other cache stores and reads the id and data as they are.
inline constexpr uint32_t kEntryFixedHeader = 17;   // type, id, time, source time, length
// No file name comes near this; a longer one marks a damaged header.
inline constexpr uint32_t kMaxEntryName = 4096;

// One resource of a cache, ordered by id; several entries may share an id, and among equal ids
// an entry in progress orders first. The name lives in the cache's name arena.
class CacheEntry : public BagItemT<CacheEntry> {
public:
  int Compare(BagItem* other) override;
  void Copy(BagItem* other) override;

  // Bytes the entry needs in its block: 18 + name length + length.
  uint64_t Need() const;
  uint32_t NameLength() const;
  // Where the entry's header starts (its block's fptr).
  uint32_t StartOffset() const { return fptr; }
  bool InProgress() const { return (state & kEntryInProgress) != 0; }

  uint8_t type = 0;
  uint32_t id = 0;
  uint32_t time = 0;
  uint32_t sourceTime = 0;
  uint32_t length = 0;
  char* name = nullptr;     // in the cache's names; never owned by the entry
  uint32_t fptr = 0;        // the block, 0 while the entry has none
  uint32_t dataOffset = 0;  // file offset of the first data byte
  uint8_t state = 0;        // kEntryInUse, kEntryCorrupt, kEntryInProgress
};

// Copies the whole of source (from its start) into the entry's data in cacheFile, scrambling it
// on the way with the scrambler (which restarts from its seed). It takes no lock: the caller
// keeps the cache's exclusive lock (KeepOpen) or has the file to itself. True when all of the
// entry's length bytes were copied.
bool CopyEntryData(StreamScrambler* scrambler, FILE* source, FILE* cacheFile, CacheEntry* entry);

class ResourceCache {
public:
  ResourceCache();
  ~ResourceCache();   // Close
  ResourceCache(const ResourceCache&) = delete;
  ResourceCache& operator=(const ResourceCache&) = delete;

  // ---- Opening and closing ----
  // Zeroes path, FILE, region, flags, load time and remove-on-close without closing anything.
  void Reset();
  // Closes what was open, stores the flags and, unless kCacheNoPath, the absolute path, and loads
  // the entries. A file that does not exist is an empty cache (true; it is created by the first
  // write). False when the file is busy or damaged beyond what the flags allow; kCacheDamaged
  // tells damage apart.
  bool Open(const char* path, uint32_t flags);
  // As Open on a FILE the caller opened; pass kCacheBorrowed to keep it open after Close.
  bool OpenOnFile(FILE* f, uint32_t flags);
  // As OpenOnFile for a cache stored in [base, base + length) of the FILE (kCacheRegion added).
  // The argument order is FILE, length, base, flags.
  bool OpenRegion(FILE* f, uint32_t regionLength, uint32_t regionBase, uint32_t flags);
  // Removes a begun entry, empties entries, names and heap; unless borrowed, unlocks and closes
  // the FILE and deletes a temporary file that still has a name; zeroes the fields.
  void Close();
  // The exclusive lock, once taken, stays held between operations until Release.
  ResourceCache* KeepOpen();
  // Gives up keep-open; a held exclusive lock becomes shared again (unless an entry is begun).
  void Release();
  bool IsOpen() const { return path != nullptr || file != nullptr; }

  // ---- Looking up (entries belong to the cache and stay valid until they are removed) ----
  // The finished entry with this id, or null.
  CacheEntry* FindEntry(uint32_t id);
  // The first entry in id order whose name equals name (null names compare equal), or null.
  CacheEntry* FindEntryByName(const char* name);
  uint32_t EntryCount() const { return entries.count; }
  CacheEntry* FirstEntry() { return CacheEntry::Of(entries.First()); }
  CacheEntry* NextEntry(CacheEntry* e) { return e ? CacheEntry::Of(e->next) : nullptr; }
  CacheEntry* PrevEntry(CacheEntry* e) { return e ? CacheEntry::Of(e->prev) : nullptr; }
  // The first entry (in progress or not) carrying the id, or null.
  CacheEntry* FirstEntryWithId(uint32_t id);
  // Whether the entry's data is stored scrambled (decoded by a StreamScrambler seeded with its id).
  bool StoredScrambled(const CacheEntry* entry) const {
    return (flags & kCacheScrambling) && (entry->type & kResourceScrambled);
  }
  // Reads length bytes of the entry's data from offset on (stored form: scrambled data stays
  // scrambled). False unless all of them lie in the data and were read.
  bool ReadEntryData(CacheEntry* entry, void* buffer, uint32_t length, uint32_t offset);
  // Copies the entry's data from offset to its end into out in pieces of 512 bytes. True also
  // when nothing is left; false for a missing FILE or entry, an offset past the end, or a failed
  // read or write (reported).
  bool DumpEntry(CacheEntry* entry, FILE* out, uint32_t offset);

  // ---- Writing: each takes the exclusive lock and gives it back afterwards, unless kept open ----
  // A heap that loaded only in part (kCacheDamaged after a failed load) is never written.
  // (Re)writes an entry: its header, and its data from source (rewound first) when given. A
  // scrambled entry's source holds the data already scrambled with the entry's id. The id becomes
  // the CRC of the (plain) data. An entry of this cache whose id changes is taken out and put back
  // in id order; *current then receives its new address (the old one is gone).
  bool WriteEntry(FILE* source, CacheEntry* entry, CacheEntry** current = nullptr);
  // Adds an entry with its header and room for length data bytes, to be filled with
  // WriteEntryPart; *created (when given) receives the new entry. False leaves the cache as it was.
  bool CreateEntry(const char* name, int type, uint32_t length, uint32_t id,
                   CacheEntry** created = nullptr);
  // Writes count bytes at offset into the entry's data. The part that ends the data checks the
  // CRC (a mismatch removes or marks the entry) and stamps the time. Any other failure removes the
  // entry (reported); its pointer is then gone.
  bool WriteEntryPart(CacheEntry* entry, const void* bytes, uint32_t count, uint32_t offset);
  // Starts an entry of unknown length in a new empty block at the end of the file; the caller
  // writes its data through `file` from the entry's data offset on, then calls FinishEntry (or
  // RemoveEntry). The exclusive lock stays held until then, and every other write of this cache is
  // refused meanwhile. The data is stored as written (never scrambled). Null on failure.
  CacheEntry* BeginEntry(const char* name, int type);
  // Ends the begun entry: its length runs to the end of the file and its id becomes the CRC of
  // the data (also stored in *id). When another entry already holds that data the begun one is
  // removed and the file cut back. The entry pointer is gone afterwards; look it up by id.
  bool FinishEntry(CacheEntry* entry, uint32_t* id);
  template <class Ref>
  bool FinishEntry(CacheEntry* entry, Ref* ref) {
    uint8_t kind = entry ? entry->type : 0;
    uint32_t id = kEmptyResourceId;
    bool ok = FinishEntry(entry, &id);
    if (ok && ref) {
      ref->id = id;
      ref->type = kind;
    }
    return ok;
  }
  // Frees the entry's block and drops it; takes the exclusive lock itself (false, nothing done,
  // when it is refused).
  bool DeleteEntry(CacheEntry* entry);
  // Drops an entry. A block that is the last one of the file (a begun entry's) is removed and
  // the file cut there; any other block stays allocated until the next load. Ends a begun entry.
  bool RemoveEntry(CacheEntry* entry);

  // ---- Upkeep (cacheupkeep.cpp) ----
  // True when the data's CRC equals the id. Otherwise an entry in use is marked corrupt and any
  // other entry is removed (its pointer is then gone); false.
  bool CheckEntryCrc(CacheEntry* entry);
  // CheckEntryCrc when the cache has a FILE and the entry a block, else false.
  bool CheckEntryIfOpen(CacheEntry* entry);
  // True when an entry with this id is valid: stamped less than two days ago, or its data checks
  // out (it is then stamped now). With markInUse every entry of the id is marked in use. A lock
  // refused by another process only skips the stamp.
  bool VerifyEntry(uint32_t id, bool markInUse);
  bool VerifyEntry(CacheEntry* entry, bool markInUse);
  // True when every other entry with the entry's id has the same length and bytes (or the entry
  // is null); else reports "Resource conflict: ..." and false.
  bool CheckCrcClash(CacheEntry* entry);
  // Adds the FILE's whole contents as an entry unless one with its CRC exists; *id (when given)
  // receives the CRC. True when present or added.
  bool AddFile(FILE* f, const char* name, int type, uint32_t* id);
  template <class Ref>
  bool AddFile(FILE* f, const char* name, int type, Ref* ref) {
    uint32_t id = kEmptyResourceId;
    bool ok = AddFile(f, name, type, &id);
    if (ref) {
      ref->id = id;
      ref->type = static_cast<uint8_t>(type);
    }
    return ok;
  }
  // Brings the entry of that name up to date with the file. A size of 0 asks only for the id of
  // the entry with that name; a negative source time only looks it up (false when it is missing).
  // True when the entry is current; false on a failed write or a clash of ids.
  bool ImportFile(const char* filePath, const char* name, int type, int64_t sourceTime,
                  uint32_t size, uint32_t* id);
  template <class Ref>
  bool ImportFile(const char* filePath, const char* name, int type, int64_t sourceTime,
                  uint32_t size, Ref* ref) {
    uint32_t id = kEmptyResourceId;
    bool ok = ImportFile(filePath, name, type, sourceTime, size, &id);
    if (ok && ref) {
      ref->id = id;
      CacheEntry* e = FindEntry(id);
      ref->type = e ? e->type : static_cast<uint8_t>(type);
    }
    return ok;
  }
  // Imports every file under the directory, recursively; true.
  bool ImportDirectory(const char* dir);
  // Copies the source's entries: mode 0 all, 1 those whose id this cache lacks, 2 those whose
  // name this cache lacks with the same id. With scramble and kCacheScrambling the image kinds
  // are stored scrambled. False only when the source is missing.
  bool CopyEntries(ResourceCache* source, bool scramble, int mode);
  // Expires entries not in use that were last used more than the expiry age ago (days, capped
  // for large or slow caches), and unnamed ones older than 5 minutes with pruneUnnamed; when less
  // than 80% of the file is live, moves the blocks down and cuts the file. The number dropped.
  int Compact(int days, bool pruneUnnamed);
  int AutoCompact(bool pruneUnnamed) { return Compact(30, pruneUnnamed); }

  // The path in reports: "temporary cache" when there is none.
  const char* ReportPath() const;

  char* path = nullptr;       // owned; null for a temporary cache whose file is unlinked
  FILE* file = nullptr;
  uint32_t regionLength = 0;
  uint32_t regionBase = 0;
  FmemHeap heap;
  uint32_t flags = 0;
  uint32_t loadTime = 0;      // seconds of processor time the last full load took
  uint8_t removeOnClose = 0;
  Bag entries;                // CacheEntry by id
  Arena names;

private:
  bool OpenFile(bool forWriting);
  bool LoadHeap();
  bool LoadEntries();
  bool ReadEntryHeader(CacheEntry* entry, uint32_t fptr, uint32_t blockSize);
  bool WriteEntryHeader(CacheEntry* entry);
  bool MakeTemporaryCopy(bool exclusive);
  void EndWrite();
  // OpenFile for writing that remembers whether the lock was held before, so that a nested
  // operation gives it back only when it took it.
  bool AcquireWrite(bool* wasHeld);
  void ReleaseWrite(bool wasHeld);
  bool RefuseWhileBegun(CacheEntry* entry);
  // WriteEntry without the lock handling; *touched tells whether the block was (re)allocated.
  bool WriteEntryLocked(FILE* source, CacheEntry* entry, bool* touched);
  bool RewriteId(CacheEntry* entry);
  // Writes a new entry from source, or its header only, and inserts it, under the write lock.
  // On failure nothing stays behind (block freed, name given back).
  CacheEntry* AddNewEntry(FILE* source, const char* name, int type, uint32_t id, uint32_t length);
  // Drops a bag entry, freeing its block first when asked (the lock is the caller's).
  void DropEntry(CacheEntry* entry, bool freeBlock, bool giveName);
  CacheEntry* InsertEntry(CacheEntry* key);
  bool InBag(CacheEntry* entry);
  char* CopyName(const char* name);
  void GiveBackName(char* name);
  // CRC (from 0xFFFFFFFF) of length bytes of the FILE from offset, decoded on the way when a
  // scrambler is given; a short read ends it with the value so far. False when the seek fails.
  bool CrcOfRange(uint64_t offset, uint32_t length, StreamScrambler* decoder, uint32_t* crc);
  // Copies length bytes between offsets of two FILEs (any length CopyFileRange cannot take whole).
  static bool CopyRange(FILE* dst, FILE* src, uint64_t dstOffset, uint64_t srcOffset, uint64_t length);
  // Upkeep helpers.
  bool SameData(CacheEntry* a, CacheEntry* b);
  int RewriteCompacted();

  CacheEntry* begun_ = nullptr;   // the entry between BeginEntry and FinishEntry
  bool lockRefused_ = false;      // the last OpenFile for writing was refused by another holder
  std::string nameBuf_;           // ReadEntryHeader's name, reused from entry to entry
};
