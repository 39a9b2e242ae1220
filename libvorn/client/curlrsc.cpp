// Resource files asked for by index in the client's resource table (files the world sends) and
// by a URL that the server maps to an index, answered through RscCallback like web files.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/cresource.h"
#include "libvorn/client/crsccache.h"
#include "libvorn/client/cweb.h"
#include "libvorn/client/facade_services.h"
#include "libvorn/net/msgids.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/rscid.h"

namespace {

constexpr uint32_t kResourceFileValueType = 12;

struct UrlResourceState {
  std::multimap<uint32_t, RscCallback*> byIndex;      // waiting for a resource to arrive
  std::multimap<std::string, RscCallback*> byUrl;     // waiting for the server's index
  std::map<std::string, uint32_t> indexOfUrl;
};

UrlResourceState& State() {
  static UrlResourceState* s = new UrlResourceState;
  return *s;
}

// A copy of length bytes of file from its position, positioned at its start; none on failure.
FILE* CopyData(FILE* file, uint32_t length) {
  FILE* copy = tmpfile();
  if (!copy) return nullptr;
  char buf[4096];
  uint32_t left = length;
  while (left > 0) {
    size_t n = fread(buf, 1, left < sizeof buf ? left : sizeof buf, file);
    if (n == 0 || fwrite(buf, 1, n, copy) != n) {
      fclose(copy);
      return nullptr;
    }
    left -= (uint32_t)n;
  }
  fflush(copy);
  rewind(copy);
  return copy;
}

// A file of the front end's local resource directory by the name the world uses; none without a
// directory, for a name that could leave it, or a file that cannot be read.
RscFileInfo* LocalResource(const char* name) {
  const char* dir = ClientResourcePrefix();
  if (!dir || !*dir || !name || !*name) return nullptr;
  std::string relative = name;
  NormalizePathSeparators(relative.data());
  if (!IsSafeRelativePath(relative.c_str())) return nullptr;
  char* path = PathJoin(dir, relative.c_str());
  FILE* f = path ? fopen(path, "rb") : nullptr;
  free(path);
  if (!f) return nullptr;
  RscFileInfo* info = static_cast<RscFileInfo*>(calloc(1, sizeof(RscFileInfo)));
  if (!info) {
    fclose(f);
    return nullptr;
  }
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  info->id = ResourceCrcFile(0xFFFFFFFFu, f);
  rewind(f);
  info->name = strdup(name);
  info->file = f;
  info->length = size > 0 ? (uint32_t)size : 0;
  info->index = 0xFFFF;
  return info;
}

}  // namespace

void DeliverServerResource(uint32_t index) {
  UrlResourceState& s = State();
  while (true) {
    auto it = s.byIndex.find(index);
    if (it == s.byIndex.end()) return;
    ClientResource* r = ClientResourceEntry(index);
    CacheEntry* entry = nullptr;
    ResourceCache* cache = nullptr;
    FILE* file = nullptr;
    // Not readable yet: the requests go on waiting.
    if (!r || !ClientOpenResource(r->id, &entry, &cache, &file, true) || !file || !entry) return;
    FILE* copy = CopyData(file, entry->length);
    RscFileInfo* info = copy ? static_cast<RscFileInfo*>(calloc(1, sizeof(RscFileInfo))) : nullptr;
    if (info) {
      info->name = strdup(entry->name ? entry->name : "");
      info->file = copy;
      info->length = entry->length;
      info->type = entry->type;
      info->id = entry->id;
      info->index = index;
    } else if (copy) {
      fclose(copy);
    }
    ClientReleaseResourceFile(file);
    RscCallback* callback = it->second;
    s.byIndex.erase(it);
    callback->info = info;
    callback->FireInt(info ? 1 : 0);
  }
}

void RequestResourceFile(uint32_t index, RscCallback* callback, const char* name) {
  if (!callback) return;
  ClientResource* r = ClientResourceEntry(index);
  if (!r) {
    callback->info = LocalResource(name);
    callback->FireInt(callback->info ? 1 : 0);
    return;
  }
  State().byIndex.emplace(index, callback);
  if (r->flags & kIconEntryDownloading) {
    // Wanted now: asked for before the others.
    r->flags |= kIconEntryReferenced;
    ClientMarkStateDirtyFlag();
    return;
  }
  DeliverServerResource(index);
}

void RequestUrlResource(const char* url, RscCallback* callback) {
  if (!callback) return;
  if (!url) {
    callback->FireInt(0);
    return;
  }
  if (!strncasecmp(url, "http:", 5)) {
    FetchWebResource(url, callback);
    return;
  }
  // A resource of the world may be a compiled icon stream: it is evaluated before the caller
  // gets it.
  callback = new RscCallback(ClientReadIconFile, nullptr, callback);
  if (url[0] == '[') {
    char* end = nullptr;
    unsigned long n = strtoul(url + 1, &end, 0);
    uint32_t low = (uint32_t)(n & 0xFFFFFF);
    if (n != 0 && n <= 0xFFFFFFFFul && (n >> 24) == kResourceFileValueType && low != 0xFFFF)
      RequestResourceFile(low, callback, url);
    else
      callback->FireInt(0);
    return;
  }
  UrlResourceState& s = State();
  auto known = s.indexOfUrl.find(url);
  if (known != s.indexOfUrl.end()) {
    RequestResourceFile(known->second, callback, url);
    return;
  }
  bool first = s.byUrl.find(url) == s.byUrl.end();
  s.byUrl.emplace(url, callback);
  if (first && CurrentClientState) {
    NetMsg& pending = CurrentClientState->pending;
    if (pending.length == 0) pending.Init(kMsgResourceLookup);
    pending.PutString(url);
    ClientMarkStateDirtyFlag();
  }
}

void SetUrlResourceIndex(const char* url, uint32_t index) {
  if (!url) return;
  UrlResourceState& s = State();
  s.indexOfUrl[url] = index;
  std::multimap<std::string, RscCallback*> waiting;
  auto range = s.byUrl.equal_range(url);
  for (auto it = range.first; it != range.second;) {
    waiting.insert(*it);
    it = s.byUrl.erase(it);
  }
  for (auto& [name, callback] : waiting) RequestResourceFile(index, callback, name.c_str());
}

void ResetUrlResources() {
  UrlResourceState& s = State();
  std::multimap<uint32_t, RscCallback*> a;
  std::multimap<std::string, RscCallback*> b;
  a.swap(s.byIndex);
  b.swap(s.byUrl);
  s.indexOfUrl.clear();
  for (auto& [i, c] : a) c->FireInt(0);
  for (auto& [u, c] : b) c->FireInt(0);
}
