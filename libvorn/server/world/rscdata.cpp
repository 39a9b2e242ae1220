/*
 * Reads a cache entry into the caller's buffer, decodes it in place with the entry's id as seed
 * when it is stored scrambled, and opens a stream over that memory.
 */
#include "libvorn/server/world/rscdata.h"

#include "libvorn/utils/cache.h"
#include "libvorn/utils/rscid.h"

FILE* OpenEntryData(ResourceCache* cache, CacheEntry* entry, std::vector<uint8_t>& buffer) {
  if (!cache || !entry || entry->length == 0 || entry->length > kMaxResourceDataRead) return nullptr;
  buffer.resize(entry->length);
  if (!cache->ReadEntryData(entry, buffer.data(), entry->length, 0)) return nullptr;
  if (cache->StoredScrambled(entry)) {
    StreamScrambler plain;
    plain.Seed(entry->id);
    plain.Decode(buffer.data(), (int)buffer.size());
  }
  return fmemopen(buffer.data(), buffer.size(), "rb");
}
