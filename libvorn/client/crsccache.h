// The client's resource cache: the user's "qorva.rsc" (with the side caches other client processes
// left beside it), the merge of a cache file into it, the check of awaited resources when files
// arrive, reading a resource's data (scrambled entries through a pool of unscrambled temporary
// copies), and the CRC map of evaluated icons. The registry (cresource.h) and the icon loader
// (cicons.h) read resources through here.
#pragma once

#include <cstdint>
#include <cstdio>

#include "libvorn/client/client_services.h"
#include "libvorn/utils/cache.h"

class Icon;

// The open flags of the user's cache and of a cache file being merged.
inline constexpr uint32_t kClientCacheFlags =
    kCacheMayObliterate | kCachePrivateCopy | kCacheTempIfBusy | kCacheCopyBeside | kCacheScrambling;
inline constexpr uint32_t kClientMergeFlags = kCacheBorrowed | kCacheScrambling;
// Unscrambled copies held at once in the pool; more get files of their own.
inline constexpr uint32_t kClientTempPoolSize = 20;

// The user's cache (open from client start-up to the end of the connection).
ResourceCache& ClientCache();

// Opens the user's cache, merges and (when no other process holds them) deletes the side caches
// "qorva.<digits>.rsc", then compacts. Nothing happens without a user cache directory.
void ClientOpenResourceCache();
void ClientCloseResourceCache();
// ClientMergeCacheFile (client_services.h): a cache file merged into the user's cache, the
// awaited resources checked after.
// For every entry being downloaded or requested: present now in the cache → ClientResourceReady;
// with final, one that is not requested any more is a failed download.
void ClientCheckDownloads(ResourceCache* cache, bool final);
// The entries of downloads that never finished are checked against their ids; a half-written one
// is removed from the user's cache.
void ClientCheckUnfinishedDownloads();
// One resource that arrived (index of the resource table).
void ClientResourceReady(uint32_t index, struct ClientResource* entry);

// Writes the entry's plain data into a new file at path; false on any failure. The form by id
// (client_services.h) writes the user's cache's entry of that id.
bool ClientWriteCacheEntry(ResourceCache* cache, CacheEntry* entry, const char* path);
// How many pool files and files of their own are handed out now (tests).
uint32_t ClientTempFilesInUse();

// ---- evaluated icons (operation-list streams turned into icon files) ----
// The result CRC recorded for the stream's CRC, else the source itself.
uint32_t ClientEvaluatedIconId(uint32_t source);
// Stores the icon as an icon file (scrambled) under its CRC and records {source, result}.
bool ClientSaveEvaluatedIcon(uint32_t source, Icon* icon, uint32_t* result);
// The loader's hook: stores the evaluated icon of resource index `index`; true on success.
bool ClientStoreEvaluatedIcon(uint32_t index, Icon* icon);
// The function of the callback RequestUrlResource puts before the caller's (its user data): a
// delivered operation-list icon stream is evaluated first and the caller gets the evaluated icon
// file (nothing when that fails); any other file goes to the caller as it came.
class ClassyCallback;
void ClientReadIconFile(ClassyCallback* wrapper);
// Evaluations running now.
extern uint32_t ClientEvaluationsRunning;
