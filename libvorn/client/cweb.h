// Web resources of the client: files named by a web address, fetched through one shared HTTP
// connection and kept in the user's HTTP cache ("http_cache.rsc" in the user cache directory).
// Every request is answered through its callback, with the file or with nothing; requests of one
// address wait together on one download.
#pragma once

#include <cstdint>
#include <cstdio>

#include "libvorn/utils/callback.h"

class CacheEntry;

// What a request's callback receives: a FILE positioned at the data (a copy the record owns and
// closes), the data's length, the resource type byte and id, and the resource index (0xffff for
// files that do not come from the resource table).
struct RscFileInfo {
  char* name;
  FILE* file;
  long offset;
  uint32_t length;
  uint8_t type;
  uint32_t id;
  uint32_t index;
};
void FreeRscFileInfo(RscFileInfo* info);

// A request's callback: fired with result 1 and info set, or result 0 and no info. The function
// may take info (set the field to null); what it leaves is freed with the callback.
class RscCallback : public ClassyCallback {
public:
  RscCallback(ClassyCallbackFunction function, ClassyCallbackCleanup* owner, void* data)
      : ClassyCallback(function, owner, data) {}
  ~RscCallback() override;
  RscFileInfo* info = nullptr;
};

// A web file through the HTTP cache: served from the cache when it holds the address, else
// fetched (one download for every request of the address that waits).
void FetchWebResource(const char* url, RscCallback* callback);
// As FetchWebResource, wanting a type: a zip archive that comes for a wanted resource cache (10)
// is unpacked and its cache (or a cache of its files) stored under the address.
void FetchWebFile(const char* url, RscCallback* callback, uint8_t wantedType);
// The cache entry named by the address; *file gets a copy of its data (caller closes). False when
// the cache does not hold it.
bool HttpCacheFind(const char* url, FILE** file, CacheEntry** entry);
// Adds the whole FILE under the address (an older entry of that name, or of the same data under
// another name, goes first), with the type of the type name's extension.
bool HttpCacheAdd(FILE* file, const char* url, const char* typeName);
// Cancels the web download under way (the first of the shared connection's queue): its waiting
// requests are answered with nothing and nothing of it is stored.
void CancelWebDownload();
// Closes the HTTP cache (it opens again at its next use), cancels the web downloads under way and
// ends every waiting web request.
void CloseHttpCache();
// Resource files of the resource table: served now when the entry is readable, else when it
// arrives (DeliverServerResource); an index without an entry answers nothing.
void RequestResourceFile(uint32_t index, RscCallback* callback, const char* name);
void DeliverServerResource(uint32_t index);
// A resource named by URL: "http:" addresses are web files; "[" + a number whose top byte is 12
// names an index; a URL whose index the server told is served by it; any other waits for the
// server's answer, asked once per URL (message 119 in the state report's pending message).
void RequestUrlResource(const char* url, RscCallback* callback);
// Ends every request of the resource table and forgets the URL indexes (a new session).
void ResetUrlResources();
// Supplementary resource caches, looked up before the client's own: a whole cache fetched from
// the web (once per address) is added to the list when it arrives. "qorva://<hub path>/install"
// names the resource cache of that installed world instead; once one was taken no other
// supplementary cache is fetched until the list is cleared. An entry is used only when
// its data matches its id (checked at its first use; a mismatch is skipped with a report).
class ResourceCache;
void FetchSupplementalCache(const char* url);
bool FindSupplementalResource(uint32_t id, CacheEntry** entry, ResourceCache** cache, FILE** file);
void ClearSupplementalCaches();
// Tests: the number of web downloads started since the process began.
extern uint32_t WebDownloadsStarted;
// Set while a supplementary cache was taken from an installed world.
extern bool InstalledPackageTaken;
