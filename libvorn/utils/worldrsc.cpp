#include "libvorn/utils/worldrsc.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "libvorn/utils/byteorder.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/limitreport.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"

// ---- CacheFile ----

int CacheFile::Compare(BagItem* other) {
  const CacheFile* o = Of(other);
  if (id != o->id) return id < o->id ? -1 : 1;
  if (IsPlaceholder()) return 1;
  return o->IsPlaceholder() ? -1 : 0;
}

void CacheFile::Copy(BagItem* other) {
  const CacheFile* o = Of(other);
  id = o->id;
  type = o->type;
  dirs = o->dirs;
}

bool CacheFile::Write(FILE* f) {
  WriteU32LE(id, f);
  fputc(type, f);
  return !ferror(f);
}

bool CacheFile::Read(FILE* f) {
  id = ReadU32LE(f);
  type = static_cast<uint8_t>(fgetc(f));
  dirs = -1;
  return !feof(f) && !ferror(f);
}

// ---- WorldResources ----

namespace {

// Open flags of the caches beside a world.
constexpr uint32_t kListedMainFlags = kCachePrivateCopy;
constexpr uint32_t kEmptyMainFlags = kCacheMayObliterate | kCachePrivateCopy | kCacheTempIfBusy;
constexpr uint32_t kBesideFlags = kCachePrivateCopy;

std::string BesidePath(const char* worldPath, const char* suffix) {
  char* p = ReplaceExtension(worldPath, ".qzb", suffix);
  std::string s = p ? p : "";
  free(p);
  return s;
}

// Opens a cache that the running world writes. A damaged file is deleted and the cache starts
// empty; the cache may still be damaged when the file could not be replaced.
void OpenWritableBeside(ResourceCache& cache, const char* path) {
  cache.Open(path, kBesideFlags);
  if (cache.path && (cache.flags & kCacheDamaged)) {
    cache.removeOnClose = 1;
    cache.Close();
    cache.Open(path, kBesideFlags);
  }
}

// The cache's data lasts only as long as this process holds it: its file loses its name now, or
// as soon as it is created.
void MakeTemporary(ResourceCache& cache) {
  cache.removeOnClose = 1;
  if (cache.path && RemoveFile(cache.path)) {
    free(cache.path);
    cache.path = nullptr;
    // Nobody else can open a file without a name, so its writes need no lock.
    cache.flags |= kCacheKeepOpen | kCacheLocked;
  }
}

// Replaces the list's item by a placeholder in the same slot (the bag gives the slot it just freed
// to the next insert); false when no placeholder could be had.
bool HoldSlot(Bag& list, BagItem* item) {
  uint32_t slot = item->slot;
  list.RemoveSlot(item);
  CacheFile hole(kEmptyResourceId, kPlaceholderType);
  BagItem* held = list.Insert(&hole);
  if (held && held->slot != slot)
    BugPrintf("WorldResources: slot %u skipped instead of %u\n", static_cast<unsigned>(held->slot),
              static_cast<unsigned>(slot));
  return held != nullptr;
}

}  // namespace

WorldResources::WorldResources() { InitWorldRecord(this); }

WorldResources::~WorldResources() {
  mainCache.Close();
  dynamicCache.Close();
  flashCache.Close();
  mainList.Clear();
  dynamicList.Clear();
}

bool WorldResources::OpenMainCache(const char* path, uint32_t flags) { return mainCache.Open(path, flags); }

bool WorldResources::Write(FILE* f) {
  uint16_t count = mainList.count < 0xFFFF ? static_cast<uint16_t>(mainList.count) : 0xFFFF;
  WriteU16LE(count, f);
  for (uint32_t i = 0; i < count; i++) {
    CacheFile none;
    CacheFile* ref = ItemAt(i);
    (ref ? ref : &none)->Write(f);
  }
  return !ferror(f);
}

int WorldResources::CheckMainList(const CacheFile* listed, uint32_t count) {
  mainList.Clear();
  mainCache.KeepOpen();
  int missing = 0;
  for (uint32_t i = 0; i < count; i++) {
    CacheFile key(listed[i].id, listed[i].type);
    mainCache.VerifyEntry(key.id, true);
    CacheEntry* e = mainCache.FindEntry(key.id);
    if (!e || (e->state & kEntryCorrupt)) {
      // Compiled data names resources by index: the missing one keeps its slot so that every
      // later resource keeps its own.
      key = CacheFile(kEmptyResourceId, kPlaceholderType);
      missing++;
    }
    if (!mainList.Insert(&key)) return -1;
  }
  mainCount = mainList.count;
  return missing;
}

bool WorldResources::Load(FILE* f, const char* worldPath) {
  // 1. The list, whole, before any cache is touched.
  uint32_t count = ReadU16LE(f);
  if (feof(f) || ferror(f)) return false;
  std::unique_ptr<CacheFile[]> listed(new (std::nothrow) CacheFile[count ? count : 1]);
  if (!listed) {
    ReportOutOfMemory();
    return false;
  }
  for (uint32_t i = 0; i < count; i++)
    if (!listed[i].Read(f)) return false;

  uint32_t mainFlags = kListedMainFlags;
  if (count == 0) mainFlags = cache_lifespan < 1 ? (kEmptyMainFlags | kCacheNoPath) : kEmptyMainFlags;

  // 2. The main cache.
  std::string mainPath;
  if (!mainCache.IsOpen()) {
    if (!(mainFlags & kCacheNoPath)) mainPath = BesidePath(worldPath, ".rsc");
    mainCache.Open(mainPath.empty() ? nullptr : mainPath.c_str(), mainFlags);
  } else if (mainCache.path) {
    mainPath = mainCache.path;
  }

  // 3 and 4. Check every listed resource; a cache file whose name differs only in case is given
  // the expected name and checked again.
  int missing = CheckMainList(listed.get(), count);
  if (missing > 0 && mainCache.path && !FileExists(mainCache.path)) {
    std::string expected = mainCache.path;
    char* onDisk = ResolvePathCase(expected.c_str());
    if (onDisk && FileExists(onDisk)) {
      mainCache.Close();
      RenameFile(onDisk, expected.c_str());
      mainCache.Open(expected.c_str(), mainFlags);
      missing = CheckMainList(listed.get(), count);
    }
    free(onDisk);
  }
  if (missing < 0) {
    mainList.Clear();
    mainCount = 0;
    mainCache.Release();
    ReportOutOfMemory();
    return false;
  }
  if (missing > 0) {
    const char* name = mainPath.empty() ? mainCache.ReportPath() : PathFileName(mainPath.c_str());
    BugPrintf("Missing or invalid %s file (%hu/%hu resource files found)\n", name,
              static_cast<unsigned short>(count - static_cast<uint32_t>(missing)),
              static_cast<unsigned short>(count));
    if (static_cast<uint32_t>(missing) == count) MarkWorldWithoutResources();
  }

  // 5. From here on new references go to the dynamic list.
  mainCache.Release();
  hasDynamic = 1;

  // 6. The dynamic cache keeps what the world makes for cache_lifespan days.
  if (!dynamicCache.IsOpen()) {
    std::string dynPath;
    if (!(mainFlags & kCacheNoPath)) dynPath = BesidePath(worldPath, ".dyn.rsc");
    OpenWritableBeside(dynamicCache, dynPath.empty() ? nullptr : dynPath.c_str());
    if (cache_lifespan == 0 || (dynamicCache.flags & kCacheDamaged))
      MakeTemporary(dynamicCache);
    else
      dynamicCache.Compact(cache_lifespan, true);
    PreparedResourceMap().Clear();
  }

  // 7. The forms prepared for browser clients last only as long as this run.
  if (!flashCache.IsOpen()) {
    std::string flashPath = BesidePath(worldPath, ".flash.rsc");
    OpenWritableBeside(flashCache, flashPath.empty() ? nullptr : flashPath.c_str());
    MakeTemporary(flashCache);
  }
  return true;
}

uint32_t WorldResources::Count() const { return hasDynamic ? mainCount + dynamicList.count : mainList.count; }

CacheFile* WorldResources::ItemAndCacheAt(uint32_t index, ResourceCache** cache) {
  CacheFile* item = nullptr;
  ResourceCache* holder = nullptr;
  if (index != kNoResourceIndex) {
    if (!hasDynamic || index < mainCount) {
      item = CacheFile::Of(mainList.ItemAtSlot(index));
      holder = &mainCache;
    } else {
      item = CacheFile::Of(dynamicList.ItemAtSlot(index - mainCount));
      holder = &dynamicCache;
    }
    if (item && item->IsPlaceholder()) item = nullptr;
  }
  if (cache) *cache = item ? holder : nullptr;
  return item;
}

CacheEntry* WorldResources::EntryAndCacheAt(uint32_t index, ResourceCache** cache) {
  ResourceCache* holder = nullptr;
  CacheFile* item = ItemAndCacheAt(index, &holder);
  CacheEntry* e = item ? holder->FindEntry(item->id) : nullptr;
  if (cache) *cache = e ? holder : nullptr;
  return e;
}

CacheFile* WorldResources::DynamicItemAt(uint32_t slot) {
  CacheFile* item = CacheFile::Of(dynamicList.ItemAtSlot(slot));
  return item && !item->IsPlaceholder() ? item : nullptr;
}

CacheEntry* WorldResources::DynamicEntryAt(uint32_t slot) {
  CacheFile* item = DynamicItemAt(slot);
  return item ? dynamicCache.FindEntry(item->id) : nullptr;
}

CacheEntry* WorldResources::FindEntry(uint32_t id, ResourceCache** cache) {
  ResourceCache* holder = &mainCache;
  CacheEntry* e = mainCache.FindEntry(id);
  if (!e && hasDynamic) {
    holder = &dynamicCache;
    e = dynamicCache.FindEntry(id);
  }
  if (cache) *cache = e ? holder : nullptr;
  return e;
}

uint32_t WorldResources::FindIndexAndCache(uint32_t id, ResourceCache** cache) {
  CacheFile key(id, 0);
  uint32_t index = kNoResourceIndex;
  ResourceCache* holder = nullptr;
  if (BagItem* item = mainList.Find(&key)) {
    index = item->slot;
    holder = &mainCache;
  } else if (hasDynamic) {
    if ((item = dynamicList.Find(&key))) {
      index = item->slot + mainCount;
      holder = &dynamicCache;
    }
  }
  if (cache) *cache = holder;
  return index;
}

uint32_t WorldResources::FindIndexByName(const char* name) {
  ResourceCache* caches[2] = {&mainCache, hasDynamic ? &dynamicCache : nullptr};
  for (ResourceCache* c : caches) {
    if (!c) continue;
    // Several entries may carry one name (older versions of a file): any listed one will do.
    for (CacheEntry* e = c->FirstEntry(); e; e = c->NextEntry(e)) {
      if (e->InProgress() || StrCmpNull(e->name, name) != 0) continue;
      uint32_t index = FindIndex(e->id);
      if (index != kNoResourceIndex) return index;
    }
  }
  return kNoResourceIndex;
}

uint32_t WorldResources::IndexOf(const CacheFile& ref) {
  uint32_t index = FindIndex(ref.id);
  return index != kNoResourceIndex ? index : AddReference(ref);
}

uint32_t WorldResources::AddReference(const CacheFile& ref) {
  if (ref.IsPlaceholder()) return kNoResourceIndex;
  CacheFile key(ref.id, ref.type);
  key.dirs = ref.dirs;
  if (hasDynamic) {
    CacheFile* item = CacheFile::Of(dynamicList.Insert(&key));
    if (!item) return kNoResourceIndex;
    compactDynamic = 1;
    if (item->slot + mainCount != kNoResourceIndex) return item->slot + mainCount;
    // Index 0xFFFF means no resource: a placeholder takes the slot.
    bool held = HoldSlot(dynamicList, item);
    item = CacheFile::Of(dynamicList.Insert(&key));
    if (!held || !item || item->slot + mainCount == kNoResourceIndex) return kNoResourceIndex;
    return item->slot + mainCount;
  }
  if (mainList.count > 0xFFFE) {
    ReportLimitOnce("rsc entries", kLimitRscEntries, 0xFFFF);
    return kNoResourceIndex;
  }
  CacheFile* item = CacheFile::Of(mainList.Insert(&key));
  if (!item) return kNoResourceIndex;
  return item->slot < kNoResourceIndex ? item->slot : kNoResourceIndex;
}

uint32_t WorldResources::AddFile(const char* path, FILE* f) {
  if (!path || !f) return kNoResourceIndex;
  int type = ResourceTypeOfExtension(path);
  ResourceCache& cache = hasDynamic ? dynamicCache : mainCache;
  CacheFile ref;
  // Entries carry the file's name without its directory.
  if (!cache.AddFile(f, PathFileName(path), type, &ref)) return kNoResourceIndex;
  return IndexOf(ref);
}

uint32_t WorldResources::MarkMissingReferences() {
  uint32_t marked = 0;
  for (uint32_t index = Count(); index-- > 0;) {
    CacheFile* item = ItemAt(index);
    if (!item || FindEntry(item->id, nullptr)) continue;
    Bag& list = !hasDynamic || index < mainCount ? mainList : dynamicList;
    HoldSlot(list, item);
    marked++;
  }
  return marked;
}
