// Running a received file: the front end's run, browse and output operations for resources of the
// user's cache, and operation-list streams evaluated once into icon files (the CRC map keeps the
// result for the next run of the same stream).
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/client/cicons.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/crsccache.h"
#include "libvorn/client/facade_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/cweb.h"
#include "libvorn/client/vornclient.h"
#include "libvorn/icons/icon.h"
#include "libvorn/icons/imageload.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/rscid.h"

namespace {

// An evaluation started by RunCacheFile, completed by ClientRunEvaluatedIcon. The loader may
// fire the completion inside Icon::LoadFromFile, which still works on the icon afterwards: then
// the completion only notes it (fired) and RunCacheFile finishes the run once the load returns.
struct PendingRun {
  uint32_t id;
  uint8_t action;
  std::string path;
  bool hasPath;
  bool inCall;
  bool fired;
  Icon icon;
};

void FinishRun(PendingRun* run) {
  uint32_t result = 0;
  if (ClientSaveEvaluatedIcon(run->id, &run->icon, &result))
    RunCacheFile(result, run->action, run->hasPath ? run->path.c_str() : nullptr);
  delete run;
  if (ClientEvaluationsRunning) ClientEvaluationsRunning--;
}

void ClientRunEvaluatedIcon(ClassyCallback* cb) {
  PendingRun* run = (PendingRun*)cb->userData;
  run->fired = true;
  if (!run->inCall) FinishRun(run);
}

void Deliver(uint32_t id, uint8_t action, const char* path, FILE* f, const CacheEntry* ce) {
  uint8_t type = ce ? (uint8_t)(ce->type & kResourceKindMask) : 0;
  uint32_t length = ce ? ce->length : 0;
  const char* display = ClientResourceFileName(ce, type);
  std::string name;
  if (action == 1 || action == 4) {
    if (path && *path && IsSafeRelativePath(path)) {
      name = path;
    } else if (ce && ce->name && *ce->name) {
      name = display;
    } else {
      const char* ext = ExtensionOfResourceType(type);
      name = std::string("file") + (ext ? ext : "");
    }
  }
  VornClient* fe = CurrentFrontEnd();
  if (fe) {
    switch (action) {
      case 1: fe->RunFile_CIO(f, length, id, type, name.c_str()); break;
      case 3: fe->BrowseFile_CIO(f, length, id, type, display, path); break;
      case 4: fe->BrowseResource_CIO(f, length, id, type, name.c_str()); break;
      case 9: fe->OutputFile_CIO(f, length, id, type, display, path); break;
      default: break;
    }
  }
  ClientReleaseResourceFile(f);
}

// Overwrites the file with the result's data, in pieces, and cuts it at the data's end (the
// evaluated icon may be shorter than the stream it replaces).
void ReplaceWithResult(FILE* target, FILE* from, uint32_t length) {
  rewind(target);
  uint8_t piece[1024];
  uint32_t done = 0;
  while (done < length) {
    uint32_t n = length - done < sizeof piece ? length - done : (uint32_t)sizeof piece;
    if (fread(piece, 1, n, from) != n || fwrite(piece, 1, n, target) != n) break;
    done += n;
  }
  fflush(target);
  TruncateFile(target, (long)done);
}

// A compiled icon stream a URL request delivered, being evaluated for the caller's callback.
// As with PendingRun, a completion fired inside Icon::LoadFromFile is finished after it returns.
struct UrlIconLoad {
  RscCallback* caller;
  RscFileInfo* info;
  bool inCall;
  bool fired;
  Icon icon;
};

// A copy of length bytes of the file from its position; none on failure.
FILE* CopyOut(FILE* from, uint32_t length) {
  FILE* copy = OpenTempFile();
  if (!copy) return nullptr;
  long at = ftell(from);
  if (at < 0 || (length && !CopyFileRange(copy, from, 0, at, (int)length)) || fflush(copy) != 0) {
    fclose(copy);
    return nullptr;
  }
  rewind(copy);
  return copy;
}

void FinishUrlIcon(UrlIconLoad* load) {
  RscFileInfo* info = load->info;
  load->info = nullptr;
  uint32_t result = 0;
  if (info && ClientSaveEvaluatedIcon(info->id, &load->icon, &result)) {
    CacheEntry* ce = nullptr;
    FILE* rf = nullptr;
    FILE* copy = nullptr;
    if (ClientOpenResource(result, &ce, nullptr, &rf, false) && rf && ce) copy = CopyOut(rf, ce->length);
    if (copy) {
      // The caller gets the evaluated icon file in place of the stream.
      fclose(info->file);
      info->file = copy;
      info->offset = 0;
      info->id = result;
      info->length = ce->length;
      free(info->name);
      info->name = strdup(ce->name ? ce->name : "");
      info->type = ce->type;
    } else {
      BugPrintf("Failed to find cache entry in LookupUrlResourceDQZICallback(%ld)\n", (long)result);
      FreeRscFileInfo(info);
      info = nullptr;
    }
    ClientReleaseResourceFile(rf);
  } else {
    // Not stored: the evaluation leaves nothing to deliver.
    FreeRscFileInfo(info);
    info = nullptr;
  }
  RscCallback* caller = load->caller;
  delete load;
  if (ClientOutputHoldCount) ClientOutputHoldCount--;
  if (ClientEvaluationsRunning) ClientEvaluationsRunning--;
  caller->info = info;
  caller->FireInt(info ? 1 : 0);
}

void LookupUrlResourceDQZICallback(ClassyCallback* cb) {
  UrlIconLoad* load = (UrlIconLoad*)cb->userData;
  load->fired = true;
  if (!load->inCall) FinishUrlIcon(load);
}

}  // namespace

void ClientReadIconFile(ClassyCallback* cb) {
  RscCallback* wrapper = static_cast<RscCallback*>(cb);
  RscCallback* caller = static_cast<RscCallback*>(wrapper->userData);
  RscFileInfo* info = wrapper->info;
  wrapper->info = nullptr;
  if (!caller) {
    FreeRscFileInfo(info);
    return;
  }
  uint32_t type = kImageEmpty;
  if (info && info->file && (info->type & kResourceKindMask) == kResourceDynIcon &&
      fseek(info->file, info->offset, SEEK_SET) == 0)
    DetectImageType(info->file, &type);
  if (type != kImageIconStream) {
    caller->info = info;
    caller->FireInt(info ? 1 : 0);
    return;
  }
  // Output waits until the icon it may show is there.
  ClientOutputHoldCount++;
  ClientEvaluationsRunning++;
  UrlIconLoad* load = new UrlIconLoad;
  load->caller = caller;
  load->info = info;
  load->inCall = true;
  load->fired = false;
  IconResourceHooks hooks;
  ClientInitIconHooks(&hooks);
  LoadRequest request;
  request.file = info->file;
  request.target = &load->icon;
  request.worldVersion = hooks.worldVersion;
  request.delayPercent = hooks.delayPercent;
  request.callback = new IconContextCallback(LookupUrlResourceDQZICallback, nullptr, load, &hooks);
  Icon::LoadFromFile(request);
  load->inCall = false;
  if (request.callback) {   // neither taken nor fired: the stream is unreadable
    BugPrintf("Failed to read icon file with CRC %X from cache\n", info->id);
    delete request.callback;
    FreeRscFileInfo(info);
    delete load;
    if (ClientOutputHoldCount) ClientOutputHoldCount--;
    if (ClientEvaluationsRunning) ClientEvaluationsRunning--;
    caller->FireInt(0);
    return;
  }
  if (load->fired) FinishUrlIcon(load);
}

void RunCacheFile(uint32_t id, uint8_t action, const char* path) {
  FILE* f = nullptr;
  CacheEntry* ce = nullptr;
  if (action == 0) {
    if (!path) return;
    if (!(f = fopen(path, "rb+"))) {
      BugPrintf("Failed to find FTP file %s\n", path);
      return;
    }
  } else if (!ClientOpenResource(id, &ce, nullptr, &f, false) || !f) {
    BugPrintf("Failed to find cache entry in RunCacheFile(%ld)\n", (long)id);
    return;
  }
  uint32_t type = kImageEmpty;
  DetectImageType(f, &type);
  if (type != kImageIconStream) {
    if (action == 0) fclose(f);
    else Deliver(id, action, path, f, ce);
    return;
  }
  if (action == 0) {
    id = ResourceCrcFile(kEmptyResourceId, f);
    rewind(f);
  }
  uint32_t result = ClientEvaluatedIconId(id);
  if (result == id || result == kEmptyResourceId) {
    ClientEvaluationsRunning++;
    PendingRun* run = new PendingRun;
    run->id = id;
    run->action = action;
    run->hasPath = path != nullptr;
    run->inCall = true;
    run->fired = false;
    if (path) run->path = path;
    IconResourceHooks hooks;
    ClientInitIconHooks(&hooks);
    LoadRequest request;
    request.file = f;
    request.target = &run->icon;
    request.worldVersion = hooks.worldVersion;
    request.delayPercent = hooks.delayPercent;
    request.callback = new IconContextCallback(ClientRunEvaluatedIcon, nullptr, run, &hooks);
    Icon::LoadFromFile(request);
    run->inCall = false;
    bool failed = request.callback != nullptr;   // neither taken nor fired: the stream is unreadable
    if (failed) {
      BugPrintf("Failed to read icon file with CRC %X from cache\n", id);
      delete request.callback;
      delete run;
      if (ClientEvaluationsRunning) ClientEvaluationsRunning--;
    }
    // The stream's file goes back before the result is delivered (which may rewrite it).
    if (action == 0) fclose(f);
    else ClientReleaseResourceFile(f);
    if (!failed && run->fired) FinishRun(run);
    return;
  }
  if (action != 0) ClientReleaseResourceFile(f);
  FILE* rf = nullptr;
  CacheEntry* rce = nullptr;
  if (!ClientOpenResource(result, &rce, nullptr, &rf, false) || !rf) {
    BugPrintf("Failed to find cache entry in RunCacheFile(%ld)\n", (long)result);
    if (action == 0) fclose(f);
    return;
  }
  if (action == 0) {
    ReplaceWithResult(f, rf, rce->length);
    ClientReleaseResourceFile(rf);
    fclose(f);
    return;
  }
  Deliver(result, action, path, rf, rce);
}
