#include "libvorn/client/cweb.h"

#include <strings.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>
#include <string>

#include "libvorn/client/crsccache.h"
#include "libvorn/client/frontend.h"
#include "libvorn/net/httpcli.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configpaths.h"
#include "libvorn/utils/paramlist.h"
#include "libvorn/utils/streditor.h"
#include "libvorn/utils/url.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/dirs.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/zipfile.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/rscid.h"

uint32_t WebDownloadsStarted = 0;
bool InstalledPackageTaken = false;

namespace {

constexpr uint32_t kHttpCacheFlags = 0x807;
constexpr const char* kHttpCacheName = "http_cache.rsc";
constexpr uint8_t kCacheFileType = 10;

struct WebState {
  ResourceCache cache;
  bool open = false;
  // The requests waiting for a download, by address.
  std::multimap<std::string, RscCallback*> waiting;
  HttpClient* client = nullptr;
};

WebState& Web() {
  static WebState* state = new WebState;
  return *state;
}

bool EnsureCache() {
  WebState& w = Web();
  if (w.open) return true;
  const char* path = UserCachePath(kHttpCacheName);
  if (!path || !w.cache.Open(path, kHttpCacheFlags)) return false;
  w.open = true;
  w.cache.AutoCompact(false);
  return true;
}

// An info record of the cache entry, with its own copy of the data.
RscFileInfo* InfoOf(CacheEntry* entry, FILE* copy) {
  RscFileInfo* info = static_cast<RscFileInfo*>(calloc(1, sizeof(RscFileInfo)));
  if (!info) {
    fclose(copy);
    return nullptr;
  }
  info->name = strdup(entry->name ? entry->name : "");
  info->file = copy;
  info->offset = 0;
  info->length = entry->length;
  info->type = entry->type;
  info->id = entry->id;
  info->index = 0xFFFF;
  return info;
}

// Fires one request from the cache, or with nothing.
void Serve(const std::string& url, RscCallback* callback) {
  FILE* copy = nullptr;
  CacheEntry* entry = nullptr;
  if (HttpCacheFind(url.c_str(), &copy, &entry)) callback->info = InfoOf(entry, copy);
  callback->FireInt(callback->info ? 1 : 0);
}

// The requests waiting for the address, taken out of the waiting list.
std::multimap<std::string, RscCallback*> TakeWaiting(const std::string& url) {
  WebState& w = Web();
  std::multimap<std::string, RscCallback*> mine;
  auto range = w.waiting.equal_range(url);
  for (auto it = range.first; it != range.second;) {
    mine.insert(*it);
    it = w.waiting.erase(it);
  }
  return mine;
}

// Every request of the address that waits is served (or, with served false, fired with nothing)
// and forgotten: a later request starts a new download.
void FinishWaiting(const std::string& url, bool served) {
  std::multimap<std::string, RscCallback*> mine = TakeWaiting(url);
  for (auto& [name, callback] : mine) {
    if (served)
      Serve(name, callback);
    else
      callback->FireInt(0);
  }
}

constexpr uint8_t kZipFileType = 9;

// A zip archive that arrived where a resource cache was wanted: unpacked into a private
// directory under "http_cache/", its ".rsc" (or a new cache of everything in it) is stored under
// the address; the directory goes afterwards. Deletes itself at the end.
class HttpZipFile : public ZipFile {
public:
  HttpZipFile(const std::string& address, FILE* archive) : url(address), body(archive) {}
  ~HttpZipFile() override {
    if (body) fclose(body);
  }
  void Start();
  void UnzipReturn(int ok, const char* message) override;
  void QueryOverwrite(const char* path) override {
    BugPrintf("Unexpected file conflict in HttpZipFile (%s).\n", path ? path : "");
    AnswerOverwrite(false, true);
  }
  std::string url;
  FILE* body;
  std::string dir;   // ends in '/'
};

void HttpZipFile::Start() {
  const char* base = UserCachePath("http_cache/");
  std::string pattern = std::string(base ? base : "") + "unpack.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  if (!base || !MakeDirs(base) || !mkdtemp(name.data())) {
    BugPrintf("Zip error: %s\n", "no directory to unpack into");
    FinishWaiting(url, false);
    delete this;
    return;
  }
  dir = std::string(name.data()) + "/";
  rewind(body);
  if (!OpenArchive(body)) {
    UnzipReturn(0, "not an archive");
    return;
  }
  StartUnzip(dir.c_str());
}

void HttpZipFile::UnzipReturn(int ok, const char* message) {
  bool stored = false;
  if (!ok) {
    BugPrintf("Zip error: %s\n", message ? message : "");
  } else {
    char* found = FindFile(dir.c_str(), "", ".rsc");
    if (found) {
      FILE* f = fopen(found, "rb");
      if (f) {
        stored = HttpCacheAdd(f, url.c_str(), "pack.rsc");
        fclose(f);
      }
      free(found);
    } else {
      // No cache inside: one is made of every file unpacked.
      FILE* f = tmpfile();
      ResourceCache made;
      if (f && made.OpenOnFile(f, kCacheBorrowed)) {
        made.ImportDirectory(dir.c_str());
        made.Close();
        fflush(f);
        stored = HttpCacheAdd(f, url.c_str(), "pack.rsc");
      }
      if (f) fclose(f);
    }
  }
  if (!dir.empty()) RemoveTree(dir.c_str());
  std::string address = url;
  delete this;
  FinishWaiting(address, stored);
}

class MWHttpRequest : public HttpRequest {
public:
  MWHttpRequest(const char* address, uint8_t wanted) : requested(address), wantedType(wanted) {}
  void Event_HttpRequestCompleted() override;
  void Event_DownloadProgress(const char* name, uint32_t total, uint32_t received) override {
    (void)name;
    FrontEndDownloadProgress(received, total, 0);
  }
  // The status line's reason text; for a status the HTTP client refused it is the end of its
  // error text ("... status: 404 Not Found").
  std::string ReasonText() {
    if (statusText && *statusText) return statusText;
    std::string e = errorText.length ? errorText.Terminate() : "";
    std::string code = std::to_string(statusCode) + " ";
    size_t at = e.rfind(code);
    if (at == std::string::npos) return "";
    e = e.substr(at + code.size());
    while (!e.empty() && (e.back() == '\n' || e.back() == '\r')) e.pop_back();
    return e;
  }
  std::string requested;
  uint8_t wantedType;
};

void MWHttpRequest::Event_HttpRequestCompleted() {
  FrontEndDownloadFinished();
  FILE* body = ReleaseOutputFile();
  bool served = false;
  // A status the HTTP client did not accept is told as that status, not as a protocol error.
  bool statusOnly = error == kHttpUnexpected && statusCode > 0;
  if (error == kHttpCancelled) {
    // Cancelled by the user or at the end: what came of the body is not the file.
  } else if (error != kHttpNoError && !statusOnly) {
    BugPrintf("Http error: %s\n", errorText.length ? errorText.Terminate() : "");
  } else if (statusCode != 200) {
    BugPrintf("Unexpected http status %ld (%s) from %s\n", (long)statusCode, ReasonText().c_str(),
              urlText ? urlText : "");
    if (urlText && firstUrlText && strcmp(urlText, firstUrlText)) BugPrintf("(Redirected from %s)\n", firstUrlText);
  } else if (body && bodyReceived > 0) {
    const char* name = fileName.Terminate();
    int type = ResourceTypeOfExtension(name);
    if (wantedType && type != wantedType) {
      if (type == kZipFileType) {
        fflush(body);
        HttpZipFile* zip = new HttpZipFile(requested, body);
        body = nullptr;
        zip->Start();
        return;
      }
      BugPrintf("Unexpected file type from %s\n", requested.c_str());
    }
    fflush(body);
    if (!HttpCacheAdd(body, requested.c_str(), name)) {
      BugPrintf("Failed to add to http cache: %s\n", requested.c_str());
    } else {
      FILE* check = nullptr;
      CacheEntry* entry = nullptr;
      if (HttpCacheFind(requested.c_str(), &check, &entry)) {
        fclose(check);
        served = true;
      } else {
        BugPrintf("Failed to load from http cache: %s\n", requested.c_str());
      }
    }
  }
  if (body) fclose(body);
  if (TraceEnabled) TracePrintf("web download done: %s\n", requested.c_str());
  // Whatever happened, nobody is left waiting for this address.
  FinishWaiting(requested, served);
}

// The resource cache of an installed world ("qorva://<hub path>/install"): the first ".rsc" file
// of its installed files, the plain one for a ".dyn.rsc"; empty when there is none.
std::string InstalledCacheFile(const std::string& address) {
  Url url;
  if (!url.Parse(address.c_str()) || !url.host || !*url.host || (url.port && *url.port) || !url.path) return "";
  std::string path = url.path;
  size_t start = path.find_first_not_of('/');
  if (start == std::string::npos) return "";
  std::string first = path.substr(start, path.find_first_of("/?#", start) - start);
  if (strcasecmp(first.c_str(), "install")) return "";
  ConfigEntry* e = GetConfig(url.host, kConfigMyHub, kConfigAny);
  if (!e) return "";
  ParamList p;
  p.ParseUrlParams(e->value ? e->value : "");
  StringEditor dir;
  if (!InstalledWorldPath(p.Get("type", ""), url.host, "", dir) || !dir.length) return "";
  char* found = FindFile(dir.Terminate(), "", ".rsc");
  std::string file = found ? found : "";
  free(found);
  const std::string dyn = ".dyn.rsc";
  if (file.size() > dyn.size() && !strcasecmp(file.c_str() + file.size() - dyn.size(), dyn.c_str()))
    file = file.substr(0, file.size() - dyn.size()) + ".rsc";
  return FileExists(file.c_str()) ? file : "";
}

// Each waiter of the address gets its own reading of the installed file.
void ServeInstalled(const std::string& url, const std::string& file) {
  std::multimap<std::string, RscCallback*> mine = TakeWaiting(url);
  for (auto& [name, callback] : mine) {
    FILE* f = fopen(file.c_str(), "rb");
    RscFileInfo* info = f ? static_cast<RscFileInfo*>(calloc(1, sizeof(RscFileInfo))) : nullptr;
    if (info) {
      fseek(f, 0, SEEK_END);
      long size = ftell(f);
      info->id = ResourceCrcFile(0xFFFFFFFFu, f);
      rewind(f);
      info->name = strdup(file.c_str());
      info->file = f;
      info->length = size > 0 ? (uint32_t)size : 0;
      info->type = kCacheFileType;
      info->index = 0xFFFF;
    } else if (f) {
      fclose(f);
    }
    callback->info = info;
    callback->FireInt(info ? 1 : 0);
  }
}

void StartWebDownload(const std::string& url, uint8_t wanted) {
  WebState& w = Web();
  if (!strncasecmp(url.c_str(), "qorva://", 8)) {
    std::string installed = wanted == kCacheFileType ? InstalledCacheFile(url) : "";
    if (installed.empty()) {
      FinishWaiting(url, false);
      return;
    }
    InstalledPackageTaken = true;
    ServeInstalled(url, installed);
    return;
  }
  if (!w.client) {
    w.client = new HttpClient;
    w.client->Retain();
  }
  MWHttpRequest* request = new MWHttpRequest(url.c_str(), wanted);
  if (!request->SetUrl(url.c_str(), true)) {
    delete request;
    FinishWaiting(url, false);
    return;
  }
  FILE* body = tmpfile();
  if (!body) {
    delete request;
    FinishWaiting(url, false);
    return;
  }
  request->SetOutputFile(body);
  request->SetConnection(w.client);
  ++WebDownloadsStarted;
  request->Start();
}

}  // namespace

void FreeRscFileInfo(RscFileInfo* info) {
  if (!info) return;
  if (info->file) fclose(info->file);
  free(info->name);
  free(info);
}

RscCallback::~RscCallback() { FreeRscFileInfo(info); }

bool HttpCacheFind(const char* url, FILE** file, CacheEntry** entry) {
  if (file) *file = nullptr;
  if (entry) *entry = nullptr;
  if (!url || !EnsureCache()) return false;
  ResourceCache& c = Web().cache;
  CacheEntry* e = c.FindEntryByName(url);
  if (!e) return false;
  if (file) {
    FILE* copy = tmpfile();
    if (!copy || !c.DumpEntry(e, copy, 0)) {
      if (copy) fclose(copy);
      return false;
    }
    fflush(copy);
    rewind(copy);
    *file = copy;
  }
  if (entry) *entry = e;
  return true;
}

bool HttpCacheAdd(FILE* file, const char* url, const char* typeName) {
  if (!file || !url || !EnsureCache()) return false;
  ResourceCache& c = Web().cache;
  if (CacheEntry* named = c.FindEntryByName(url)) {
    c.DeleteEntry(named);
  } else {
    rewind(file);
    uint32_t crc = ResourceCrcFile(0xFFFFFFFFu, file);
    CacheEntry* same = c.FindEntry(crc);
    if (same && (!same->name || strcmp(same->name, url))) c.DeleteEntry(same);
  }
  rewind(file);
  uint32_t id = 0;
  return c.AddFile(file, url, ResourceTypeOfExtension(typeName ? typeName : ""), &id);
}

void FetchWebFile(const char* url, RscCallback* callback, uint8_t wantedType) {
  if (!callback) return;
  if (!url) {
    callback->FireInt(0);
    return;
  }
  std::string address = url;
  FILE* copy = nullptr;
  CacheEntry* entry = nullptr;
  if (HttpCacheFind(url, &copy, &entry)) {
    callback->info = InfoOf(entry, copy);
    callback->FireInt(callback->info ? 1 : 0);
    return;
  }
  WebState& w = Web();
  bool first = w.waiting.find(address) == w.waiting.end();
  w.waiting.emplace(address, callback);
  if (first) StartWebDownload(address, wantedType);
}

void FetchWebResource(const char* url, RscCallback* callback) { FetchWebFile(url, callback, 0); }

// ---- supplementary caches ----

namespace {

struct SupplementalCache {
  std::string url;
  ResourceCache* cache;
  std::set<uint32_t> checked;   // ids whose data was checked against them
};

struct SupplementalState {
  std::vector<SupplementalCache> list;   // newest first
  std::set<std::string> fetching;
};

SupplementalState& Supplements() {
  static SupplementalState* s = new SupplementalState;
  return *s;
}

void SupplementArrived(ClassyCallback* callback) {
  RscCallback* c = static_cast<RscCallback*>(callback);
  std::string url = static_cast<const char*>(c->userData) ? static_cast<const char*>(c->userData) : "";
  free(c->userData);
  c->userData = nullptr;
  SupplementalState& s = Supplements();
  s.fetching.erase(url);
  RscFileInfo* info = c->info;
  if (!info || !info->file || (info->type & 0x7F) != kCacheFileType) return;
  // The cache reads its own copy of the entry's data.
  ResourceCache* cache = new ResourceCache;
  FILE* f = info->file;
  info->file = nullptr;
  if (!cache->OpenOnFile(f, kCacheScrambling) || (cache->flags & kCacheDamaged)) {
    delete cache;
    if (CacheEntry* e = Web().cache.FindEntryByName(url.c_str())) Web().cache.DeleteEntry(e);
    return;
  }
  s.list.insert(s.list.begin(), SupplementalCache{url, cache, {}});
  // Resources the client waits for may be in it.
  ClientCheckDownloads(cache, false);
}

void FreeSupplements() {
  SupplementalState& s = Supplements();
  for (SupplementalCache& sc : s.list) {
    sc.cache->Close();
    delete sc.cache;
  }
  s.list.clear();
}

}  // namespace

void FetchSupplementalCache(const char* url) {
  if (!url || !*url || InstalledPackageTaken) return;
  SupplementalState& s = Supplements();
  for (const SupplementalCache& sc : s.list)
    if (sc.url == url) return;
  if (s.fetching.count(url)) return;
  s.fetching.insert(url);
  FetchWebFile(url, new RscCallback(SupplementArrived, nullptr, strdup(url)), kCacheFileType);
}

bool FindSupplementalResource(uint32_t id, CacheEntry** entry, ResourceCache** cache, FILE** file) {
  for (SupplementalCache& sc : Supplements().list) {
    CacheEntry* e = sc.cache->FindEntry(id);
    if (!e) continue;
    // A fetched cache names its entries itself: the data must be what the id says, once per id.
    if (!sc.checked.count(id)) {
      if (!sc.cache->CheckEntryCrc(e)) {
        BugPrintf("Resource %08lx of %s does not match its data\n", (unsigned long)id, sc.url.c_str());
        continue;
      }
      sc.checked.insert(id);
    }
    if (entry) *entry = e;
    if (cache) *cache = sc.cache;
    if (file) *file = sc.cache->file;
    return true;
  }
  return false;
}

void ClearSupplementalCaches() {
  FreeSupplements();
  InstalledPackageTaken = false;
}

void CancelWebDownload() {
  WebState& w = Web();
  if (w.client && w.client->queue) w.client->CancelRequest(nullptr);
}

void CloseHttpCache() {
  FreeSupplements();
  InstalledPackageTaken = false;
  Supplements().fetching.clear();
  WebState& w = Web();
  // Nobody is left to wait for the downloads under way: they end, and the shared connection is
  // free for what is asked next.
  for (HttpRequest* head; w.client && (head = w.client->queue);) {
    w.client->CancelRequest(nullptr);
    if (w.client->queue == head) break;
  }
  std::multimap<std::string, RscCallback*> left;
  left.swap(w.waiting);
  for (auto& [name, callback] : left) callback->FireInt(0);
  if (w.open) w.cache.Close();
  w.open = false;
}
