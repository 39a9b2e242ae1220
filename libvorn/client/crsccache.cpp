// The user's resource cache, its side caches, merging, awaited downloads, reading resources
// through the pool of unscrambled copies, and the evaluated-icon CRC map.
#include "libvorn/client/crsccache.h"
#include "libvorn/client/csoundmsg.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/client/cicons.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/cresource.h"
#include "libvorn/client/cstat.h"
#include "libvorn/client/cweb.h"
#include "libvorn/client/facade_services.h"
#include "libvorn/client/hostedworld.h"
#include "libvorn/icons/icon.h"
#include "libvorn/net/filexfer.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/dirs.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/rscid.h"
#include "libvorn/utils/worldrsc.h"

uint32_t ClientEvaluationsRunning = 0;

namespace {

void Mark(int line) {
  if (TraceEnabled) TraceMark(0, "../libvorn/client/crsccache.cpp", line);
}

// A pooled unscrambled copy: the FILE is kept and reused; in use while a reader holds it.
struct TempSlot {
  FILE* file;
  bool inUse;
};
TempSlot Pool[kClientTempPoolSize];
uint32_t PoolCount = 0;
// Copies made while every pool slot was held: each has one holder and is closed on release, so
// no pool FILE is ever handed to two readers.
std::vector<FILE*> OwnFiles;

FILE* TakeTempFile() {
  uint32_t slot = PoolCount;
  for (uint32_t i = 0; i < PoolCount; i++)
    if (!Pool[i].inUse) {
      slot = i;
      break;
    }
  if (slot == PoolCount) {
    if (PoolCount == kClientTempPoolSize) {
      FILE* own = OpenTempFile();
      if (own) OwnFiles.push_back(own);
      return own;
    }
    Pool[PoolCount++] = TempSlot{nullptr, false};
  }
  TempSlot& s = Pool[slot];
  if (s.file) rewind(s.file);
  else s.file = OpenTempFile();
  if (!s.file) return nullptr;
  s.inUse = true;
  return s.file;
}

// ".rsc" side caches of other client processes: "qorva." then digits then ".rsc", any case.
bool IsSideCacheName(const char* name) {
  size_t n = strlen(name);
  if (n < 11 || strncasecmp(name, "qorva.", 6) != 0 || strcasecmp(name + n - 4, ".rsc") != 0) return false;
  if (!isdigit((unsigned char)name[6])) return false;
  for (size_t i = 6; i < n - 4; i++)
    if (!isdigit((unsigned char)name[i])) return false;
  return true;
}

// True when the entry's plain data hashes to its id; read in pieces, never trusting its length
// beyond what the file holds.
bool DataMatchesId(ResourceCache& cache, CacheEntry* e) {
  StreamScrambler plain;
  plain.Seed(e->id);
  bool scrambled = cache.StoredScrambled(e);
  uint32_t crc = kEmptyResourceId;
  uint8_t piece[1024];
  for (uint32_t done = 0; done < e->length;) {
    uint32_t n = e->length - done < sizeof piece ? e->length - done : (uint32_t)sizeof piece;
    if (!cache.ReadEntryData(e, piece, n, done)) return false;
    if (scrambled) plain.Decode(piece, (int)n);
    crc = ResourceCrc(crc, piece, (int)n);
    done += n;
  }
  return crc == e->id;
}

Bag* CrcMap() { return CurrentClientState ? &CurrentClientState->crcMap : nullptr; }

void RecordEvaluated(uint32_t source, uint32_t result) {
  Bag* map = CrcMap();
  if (!map) return;
  CRCMap key(source, result);
  if (BagItem* have = map->Find(&key)) CRCMap::Of(have)->value = result;
  else if (!map->Insert(&key)) ReportOutOfMemory();
}

// Writes the open FILE's whole contents into a new entry of the user's cache, scrambled when the
// cache stores that type scrambled; the entry checks its CRC when the last piece lands.
bool CopyIntoNewEntry(ResourceCache& cache, FILE* from, uint32_t length, uint32_t crc, uint8_t type) {
  CacheEntry* created = nullptr;
  if (!cache.CreateEntry(nullptr, type, length, crc, &created) || !created) return false;
  StreamScrambler out;
  out.Seed(crc);
  bool scramble = cache.StoredScrambled(created);
  rewind(from);
  uint8_t piece[1024];
  for (uint32_t done = 0; done < length;) {
    uint32_t n = length - done < sizeof piece ? length - done : (uint32_t)sizeof piece;
    if (fread(piece, 1, n, from) != n) {
      cache.DeleteEntry(created);
      return false;
    }
    if (scramble) out.Encode(piece, (int)n);
    if (!cache.WriteEntryPart(created, piece, n, done)) return false;   // removed by the cache
    done += n;
  }
  return true;
}

// Where a resource id is read from: the supplementary caches first, then the caches of a world
// this process runs, then the user's cache.
CacheEntry* FindResource(uint32_t id, ResourceCache** from, bool* supplement = nullptr) {
  *from = nullptr;
  if (supplement) *supplement = false;
  CacheEntry* e = nullptr;
  if (FindSupplementalResource(id, &e, from, nullptr) && e) {
    if (supplement) *supplement = true;
    return e;
  }
  if ((e = FindHostedWorldResource(id, from))) return e;
  ResourceCache& cache = ClientCache();
  if (!cache.IsOpen() || !(e = cache.FindEntry(id))) return nullptr;
  *from = &cache;
  return e;
}

// Whether the cache now holds the id: the user's cache as it is (an arrival is checked when it is
// used), another cache only for an entry the lookup would hand out.
bool Holds(ResourceCache* cache, uint32_t id) {
  if (!cache->FindEntry(id)) return false;
  if (cache == &ClientCache()) return true;
  ResourceCache* from = nullptr;
  return FindResource(id, &from) && from == cache;
}

// Copies every entry of a cache file into the user's cache; the number of entries the user's
// cache gained, -1 when the file is no cache. Always opened as a region of the whole file: a
// damaged heap is refused without a copy of it written aside. With check, an entry whose data
// does not hash to its id is dropped with a report naming where the file came from. Mode as
// ResourceCache::CopyEntries (1 skips ids the user's cache holds already).
int MergeInto(FILE* file, bool check, int mode, const char* source = "the server") {
  ResourceCache& cache = ClientCache();
  if (!file || !cache.IsOpen()) return -1;
  ResourceCache merged;
  Mark(__LINE__);
  uint32_t size = FileSizeOf(file);
  if (!merged.OpenRegion(file, size, 0, kClientMergeFlags)) {
    merged.Close();
    return -1;
  }
  for (CacheEntry* e = merged.FirstEntry(); check && e; e = merged.NextEntry(e)) {
    if (e->InProgress() || DataMatchesId(merged, e)) continue;
    BugPrintf("Resource '%s' from %s does not match its id %08X: dropped\n", e->name ? e->name : "", source, e->id);
    e->state |= kEntryCorrupt;   // CopyEntries passes over it
  }
  uint32_t before = cache.EntryCount();
  Mark(__LINE__);
  cache.CopyEntries(&merged, true, mode);
  merged.Close();
  uint32_t after = cache.EntryCount();
  return after > before ? (int)(after - before) : 0;
}

}  // namespace

ResourceCache& ClientCache() {
  static ResourceCache* cache = new ResourceCache;   // lives to exit: no static destructor order
  return *cache;
}

ResourceCache* ClientResourceCacheObject() { return ClientCache().IsOpen() ? &ClientCache() : nullptr; }

uint32_t ClientTempFilesInUse() {
  uint32_t n = (uint32_t)OwnFiles.size();
  for (uint32_t i = 0; i < PoolCount; i++) n += Pool[i].inUse;
  return n;
}

// ---- opening and closing ----

void ClientOpenResourceCache() {
  const char* p = UserCachePath("qorva.rsc");
  if (!p) return;
  std::string mainPath = p;
  ClientRequired.missing.Release();
  ClientResetResourceLists();
  ResourceCache& cache = ClientCache();
  MakeDirs(mainPath.c_str());
  cache.Open(mainPath.c_str(), kClientCacheFlags);
  std::string dir = mainPath.substr(0, mainPath.rfind('/') + 1);
  char** names = nullptr;
  int count = ListDirectory(dir.c_str(), &names, 0);
  for (int i = 0; i < count; i++) {
    const char* name = names[i];
    std::string path = dir + name;
    if (IsSideCacheName(name) && strcasecmp(path.c_str(), mainPath.c_str()) != 0) {
      if (FILE* f = fopen(path.c_str(), "rb")) {
        if (TryLockFileExclusive(f)) {
          ClientMergeCacheFile(f, false);   // the user's own
          UnlockFile(f);
          fclose(f);
          RemoveFile(path.c_str());
        } else {
          // Another client uses it: merged, and left for it.
          ClientMergeCacheFile(f, false);
          fclose(f);
        }
      }
    }
    free(names[i]);
  }
  free(names);
  cache.AutoCompact(false);
}

void ClientCheckUnfinishedDownloads() {
  ResourceCache& cache = ClientCache();
  if (!cache.IsOpen()) return;
  for (uint32_t i = 0; i < ClientResourceTable.count; i++) {
    ClientResource* e = ClientResourceTable[i];
    if (!e || (e->flags & (kIconEntryDownloading | kIconEntryRequested)) != kIconEntryDownloading) continue;
    if (CacheEntry* ce = cache.FindEntry(e->id)) cache.CheckEntryIfOpen(ce);
  }
}

void ClientCloseResourceCache() {
  // Before the cache closes: what a transfer left half written must not stay under its id.
  ClientCheckUnfinishedDownloads();
  ClientCache().Close();
  ClientFreeResourceTable();
  ClientRequired.missing.Release();
  ClientRequired.waiting = ClientRequired.announce = 0;
  ClientResetResourceLists();
  ClearSupplementalCaches();
}

// ---- merging and arrivals ----

bool ClientMergeCacheFile(FILE* file, bool fromServer) {
  // Ids the user's cache holds already are passed over: a side cache another client keeps is
  // merged at every start, and a copy of each of its entries would pile up each time.
  if (MergeInto(file, fromServer, 1) < 0) return false;
  Mark(__LINE__);
  ClientCheckDownloads(&ClientCache(), true);
  ClientMarkStateDirtyFlag();
  Mark(__LINE__);
  return true;
}

uint32_t ClientImportResourceFile(const char* path) {
  FILE* f = path ? fopen(path, "rb") : nullptr;
  if (!f) return 0;
  // A file from anywhere on the machine: its entries must be what their ids say. Only ids the
  // user's cache lacks are copied, so the count is of resources it did not have.
  int gained = MergeInto(f, true, 1, path);
  fclose(f);
  return gained > 0 ? (uint32_t)gained : 0;
}

void ClientCheckDownloads(ResourceCache* cache, bool final) {
  bool reported = false;
  for (uint32_t i = 0; cache && i < ClientResourceTable.count; i++) {
    ClientResource* e = ClientResourceTable[i];
    if (!e || !(e->flags & (kIconEntryDownloading | kIconEntryRequested))) continue;
    if (Holds(cache, e->id)) {
      e->flags &= ~(kIconEntryDownloading | kIconEntryRequested);
      ClientResourceReady(i, e);
    } else if (final && !(e->flags & kIconEntryRequested)) {
      if (!reported) BugPrintf("Error downloading resource file");
      reported = true;
      e->flags &= ~kIconEntryDownloading;
      ClientDropRequired(i);
    }
  }
  ClientResourcesReceived();
}

void ClientResourceReady(uint32_t index, ClientResource* entry) {
  if (!entry) return;
  // A file downloaded into the user's cache is outside input: it must hash to the id it came
  // under (the supplementary caches check their entries themselves).
  ResourceCache* from = nullptr;
  CacheEntry* have = FindResource(entry->id, &from);
  if (have && from == &ClientCache() && !DataMatchesId(*from, have)) {
    from->DeleteEntry(have);
    have = nullptr;
  }
  if (!have) {
    BugPrintf("Error downloading resource file");
    entry->flags &= ~kIconEntryDownloading;
    ClientDropRequired(index);
    ClientResourcesReceived();
    return;
  }
  switch (entry->type & kResourceKindMask) {
    case kResourceIcon:
    case kResourceBmp:
    case kResourcePng:
    case kResourceJpg:
    case kResourceDynIcon:
    case kResourceGif:
      if (entry->flags & kIconEntryWanted) {
        ClientRegisterIcon(index);
        if (CurrentStatPanels) CurrentStatPanels->MarkStatIconChanged(index);
        ClientAddRefreshFlags(0x08);
      }
      ClientRedrawFlag = 1;
      break;
    case kResourceFont: ClientDeliverFont(index); break;
    case kResourceMusic:
    case kResourceSound: ClientAddRefreshFlags(0x10); break;
    default: break;
  }
  // The requests that waited for this resource (icon streams naming it, files asked for by URL).
  DeliverServerResource(index);
  ClientDropRequired(index);
  ClientResourcesReceived();
  uint8_t kind = entry->type & kResourceKindMask;
  if (kind == kResourceMusic || kind == kResourceSound) ReplayPendingSounds();
}

void ClientResourceArrived(FileSender* d) {
  if (!d) return;
  bool any = false;
  for (uint32_t i = 0; i < ClientResourceTable.count; i++) {
    ClientResource* e = ClientResourceTable[i];
    if (!e || e->id != d->id) continue;
    any = true;
    e->flags &= ~(kIconEntryDownloading | kIconEntryRequested);
    if (d->done) ClientResourceReady(i, e);
    else ClientDropRequired(i);
  }
  if (any) ClientMarkStateDirtyFlag();
}

// ---- reading resources ----

bool ClientOpenResource(uint32_t id, CacheEntry** entry, ResourceCache** cacheOut, FILE** file, bool verify) {
  if (entry) *entry = nullptr;
  if (cacheOut) *cacheOut = nullptr;
  if (file) *file = nullptr;
  ResourceCache* from = nullptr;
  bool supplement = false;
  CacheEntry* e = FindResource(id, &from, &supplement);
  if (!e) return false;
  ResourceCache& cache = *from;
  // A supplementary cache checked the entry's data when it was first found.
  if (verify && !supplement) {
    if (!cache.VerifyEntry(id, false) || !(e = cache.FindEntry(id))) return false;
  }
  if (file) {
    if (!cache.file || fseeko(cache.file, (off_t)e->dataOffset, SEEK_SET) != 0) return false;
    FILE* out = cache.file;
    if (cache.StoredScrambled(e)) {
      if (FILE* copy = TakeTempFile()) {
        StreamScrambler plain;
        plain.Seed(e->id);
        bool ok = e->length == 0 || plain.DecodeFile(cache.file, copy, e->length);
        fflush(copy);
        rewind(copy);
        if (!ok) {
          ClientReleaseResourceFile(copy);
          return false;
        }
        out = copy;
      }
      // Without a temporary file the reader gets the stored data as it is.
    }
    *file = out;
  }
  if (entry) *entry = e;
  if (cacheOut) *cacheOut = &cache;
  return true;
}

void ClientReleaseResourceFile(FILE* file) {
  if (!file) return;
  for (uint32_t i = 0; i < PoolCount; i++)
    if (Pool[i].file == file && Pool[i].inUse) {
      Pool[i].inUse = false;
      TruncateFile(file, 0);
      rewind(file);
    }
  for (size_t i = 0; i < OwnFiles.size(); i++)
    if (OwnFiles[i] == file) {
      fclose(file);
      OwnFiles.erase(OwnFiles.begin() + (long)i);
      return;
    }
  // The cache's own FILE stays open.
}

bool ClientWriteCacheEntry(ResourceCache* cache, CacheEntry* entry, const char* path) {
  if (!cache || !entry || !path) return false;
  FILE* f = fopen(path, "w+b");
  if (!f) return false;
  bool ok = entry->length == 0 || cache->DumpEntry(entry, f, 0);
  if (ok && cache->StoredScrambled(entry)) {
    StreamScrambler plain;
    plain.Seed(entry->id);
    ok = fflush(f) == 0 && fseeko(f, 0, SEEK_SET) == 0 && plain.CopyFile(f, f, entry->length, 1) != 0;
  }
  if (fclose(f) != 0) ok = false;
  return ok;
}

bool ClientWriteCacheEntry(uint32_t id, const char* path) {
  ResourceCache& cache = ClientCache();
  CacheEntry* entry = cache.IsOpen() ? cache.FindEntry(id) : nullptr;
  return entry && ClientWriteCacheEntry(&cache, entry, path);
}

// ---- evaluated icons ----

uint32_t ClientEvaluatedIconId(uint32_t source) {
  Bag* map = CrcMap();
  if (!map) return source;
  CRCMap key(source, 0);
  BagItem* found = map->Find(&key);
  return found ? CRCMap::Of(found)->value : source;
}

bool ClientSaveEvaluatedIcon(uint32_t source, Icon* icon, uint32_t* result) {
  uint32_t known = ClientEvaluatedIconId(source);
  if (known != source) {
    if (result) *result = known;
    return true;
  }
  ResourceCache& cache = ClientCache();
  if (!icon || !cache.IsOpen()) return false;
  FILE* tmp = OpenTempFile();
  if (!tmp) return false;
  bool ok = Icon::SaveToFile(tmp, kImageIconFile, icon) && fflush(tmp) == 0;
  uint32_t length = ok ? FileSizeOf(tmp) : 0;
  uint32_t crc = ok ? ResourceCrcFile(kEmptyResourceId, tmp) : 0;
  if (ok && length == 0) ok = false;
  if (ok && !cache.FindEntry(crc)) ok = CopyIntoNewEntry(cache, tmp, length, crc, kResourceIcon | kResourceScrambled);
  fclose(tmp);
  if (!ok) return false;
  for (uint32_t i = ClientResourceTable.count; i-- > 0;) {
    ClientResource* e = ClientResourceTable[i];
    if (e && e->id == source) {
      e->type = kResourceIcon | kResourceScrambled;
      e->id = crc;
      break;
    }
  }
  RecordEvaluated(source, crc);
  cache.CheckCrcClash(cache.FindEntry(crc));
  if (result) *result = crc;
  return true;
}

bool ClientStoreEvaluatedIcon(uint32_t index, Icon* icon) {
  ClientResource* e = ClientResourceTable[index];
  ResourceCache& cache = ClientCache();
  if (!e || !icon || !cache.IsOpen()) return false;
  uint32_t old = e->id, result = 0;
  if (e->type & kResourceScrambled) {
    if (!ClientSaveEvaluatedIcon(old, icon, &result)) return false;
  } else {
    CacheEntry* begun = cache.BeginEntry(nullptr, kResourceIcon);
    if (!begun) return false;
    bool ok = cache.file && fseeko(cache.file, (off_t)begun->dataOffset, SEEK_SET) == 0 &&
              Icon::SaveToFile(cache.file, kImageIconFile, icon) && fflush(cache.file) == 0;
    if (!ok) {
      cache.RemoveEntry(begun);
      return false;
    }
    if (!cache.FinishEntry(begun, &result)) return false;
  }
  RecordEvaluated(old, result);
  e->id = result;
  return true;
}
