// Upkeep of resource caches: the directory importer, the expiry rule of compaction and the
// process-exit removal of temporary files. The ResourceCache operations that verify, import, copy
// and compact entries are declared with the class in cache.h and defined in cacheupkeep.cpp;
// their users are the compiler, the server's world resources, the client and the pager.
#pragma once

#include <cstdint>

#include "libvorn/utils/cache.h"
#include "libvorn/utils/zipfile.h"

// An entry stamped less than this many seconds ago is trusted without reading its data.
inline constexpr int64_t kCacheRecheckAge = 172800;
// Unnamed entries that compaction may prune are older than this many seconds.
inline constexpr int64_t kCacheUnnamedAge = 300;
// Compaction rewrites the file when the live bytes are under this share of it.
inline constexpr double kCacheLiveShare = 0.8;

// Imports every file that the walk finds into the target cache (name: the file-name part, type:
// by extension, source time and size: from the file system).
class CacheImportWalkFileTree : public WalkFileTree {
public:
  explicit CacheImportWalkFileTree(ResourceCache* target) : cache(target) {}
  void FoundFile(const char* path) override;

  ResourceCache* cache;
};

// The expiry age in seconds that compaction applies: the caller's days, shortened for caches
// that are large (bytes), hold many entries or load slowly (seconds of processor time). 0 makes
// every entry that is not in use expire.
int64_t CompactExpiryAge(uint64_t fileSize, uint32_t entryCount, uint32_t loadSeconds, int days);

// Deletes the temporary files OpenTempFile made in the user's cache directory that still have
// names; called when the program exits.
void RemoveTemporaryCaches();

// -1, 0 or 1 by the sign.
inline int SignOf(int n) { return (n > 0) - (n < 0); }
inline int Sign(int n) { return SignOf(n); }
