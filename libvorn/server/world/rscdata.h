// A resource's stored bytes as a stream: the data of a cache entry read into memory (decoded when
// the cache stores it scrambled) and opened as a read-only FILE, for the image readers that take
// one. Entries over the bound are not read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

class ResourceCache;
class CacheEntry;

inline constexpr uint32_t kMaxResourceDataRead = 64u << 20;

// The stream over buffer (which must outlive it), or none when the entry is missing, empty, too
// large or cannot be read.
FILE* OpenEntryData(ResourceCache* cache, CacheEntry* entry, std::vector<uint8_t>& buffer);
