// Provisional bodies of built-in services until their units define them. The built-ins' unit
// deletes each body here when it defines the function (the file goes with the last of them).
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/proclookup.h"
#include "libvorn/builder/predef.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/deletion.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/vornserver.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/worldrsc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/utils/posixlayer.h"

bool (*FileAccessAnswer)(const char* path, int kind) = nullptr;

bool CheckFileAccess(const char* path, int mode, std::string* canonical) {
  VORN_PENDING();
  if (canonical && path) *canonical = path;
  if (FileAccessAnswer) return FileAccessAnswer(path, mode);
  if (!path) return false;
  if (GetSafetyLevel() == kSafetyTrusted) return true;
  char question[220];
  snprintf(question, sizeof question, mode == 2 ? "Delete '%.150s'?  This operation cannot be undone!"
                                      : mode == 1 ? "Allow access to '%.150s' for reading and writing?"
                                                  : "Allow access to '%.150s' for reading?", path);
  return QuerySupervisor(question, "Safety check");
}

void ClearFileGrants() { VORN_PENDING(); }

bool AppendTextToFile(const char* text, uint32_t fileName, bool lineBreak) {
  VORN_PENDING();
  // The text without its macro codes; the no-line-break code at the very end cancels the break.
  std::string out;
  const char* t = text ? text : "";
  size_t n = strlen(t);
  for (size_t i = 0; i < n; ++i) {
    if ((unsigned char)t[i] != 0xFF) {
      out += t[i];
      continue;
    }
    if (i + 1 >= n) break;
    if ((unsigned char)t[i + 1] == 18 && i + 2 == n) lineBreak = false;
    ++i;
  }
  if (lineBreak) out += '\n';
  if (fileName == 0xFFFF) {
    ServerPrintf("%s", out.c_str());
    return true;
  }
  std::string path;
  if (!CheckFileAccess(MakeFullPath(GetStringText(fileName)), 1, &path)) return false;
  FILE* f = fopen(path.c_str(), "at");
  if (!f && !FileExists(path.c_str()) && MakeDirs(path.c_str())) f = fopen(path.c_str(), "at");
  if (!f) return false;
  bool ok = fputs(out.c_str(), f) >= 0;
  return fclose(f) == 0 && ok;
}

FILE* OpenValueFile(const Value& v, const char* mode) {
  VORN_PENDING();
  if (v.type == kValText || v.type == kValFile) {
    const char* full = MakeFullPath(GetStringText(v.data));
    std::string path = full ? full : "";
    if (!full || !CheckFileAccess(path.c_str(), 0)) return nullptr;
    return fopen(path.c_str(), mode);
  }
  if (v.type != kValResource) return nullptr;
  WorldResources* rs = WorldCtx() ? WorldCtx()->resources : nullptr;
  ResourceCache* cache = nullptr;
  CacheEntry* entry = rs ? rs->EntryAndCacheAt(v.data, &cache) : nullptr;
  if (!entry || !cache) return nullptr;
  FILE* f = OpenTempFile();
  if (!f) return nullptr;
  if (!cache->DumpEntry(entry, f, 0)) {
    fclose(f);
    return nullptr;
  }
  rewind(f);
  return f;
}

void (*TurfRefreshHook)(uint32_t cell) = nullptr;

void RefreshClientsSeeingTurf(const Value& turf) {
  VORN_PENDING();
  if (TurfRefreshHook && turf.type == kValTurf) TurfRefreshHook(turf.data);
}

void StopWalking(const Value& thing) {
  VORN_PENDING();
  (void)thing;
}

// Until the recipients walk exists: a mob's client, a client, and every slot for the world or its
// contents; other targets reach nobody.
void ForEachRecipient(Value target, void (*fn)(uint16_t client, void* data), void* data) {
  VORN_PENDING();
  switch (target.type) {
    case kValMob:
      if (MobRecord* m = GetMob(target.data); m && m->clientIndex != 0xFFFF) fn(m->clientIndex, data);
      break;
    case kValClient: fn((uint16_t)target.data, data); break;
    case kValWorld: case kValWorldContents:
      for (uint16_t i = 0, n = ClientSlotCount(); i < n; ++i) fn(i, data);
      break;
    default: break;
  }
}

void SendBroadcastToTarget(Value target) {
  VORN_PENDING();
  ForEachRecipient(target, [](uint16_t client, void*) { BroadcastToClient(client); }, nullptr);
}

void OutputToTarget(Value target) {
  VORN_PENDING();
  SendBroadcastToTarget(target);
}

Value CallOutsideBuiltinProc(Value usr, uint32_t name, Value src, const Value* args, uint32_t argc,
                             ProcResultCallback callback, void* data, bool* callbackTaken) {
  VORN_PENDING();
  (void)usr, (void)name, (void)src, (void)args, (void)argc, (void)callback, (void)data;
  *callbackTaken = false;
  return kNullValue;
}
