// The safety check of every file world code names, with the supervisor's grants of this run;
// opening a value's file, appending output text to a file or the server log, and delivering the
// output of the shared broadcast message to an output target.
//
// The check works on a canonical path: the real path of the longest prefix that exists (every
// symlink and "." or ".." in it resolved), followed by a remainder that does not exist yet and
// holds no "." or ".." component and no link. The caller opens, creates or deletes that path,
// never the text world code gave, so no link or ".." carries an access past the check.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/vornserver.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/worldrsc.h"

namespace {

// The grants of this run: canonical paths, "+w" appended for write and delete grants. They live
// in the server, out of reach of world code.
std::unordered_set<std::string>& Grants() {
  static std::unordered_set<std::string> grants;
  return grants;
}

std::string Real(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// The canonical form of an absolute path; false when its missing remainder holds ".", "..", a
// link or an empty name, or nothing of it exists.
bool Canonical(const std::string& absolute, std::string* out) {
  std::string prefix = absolute;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  std::vector<std::string> rest;
  for (;;) {
    std::string real = Real(prefix);
    if (!real.empty()) {
      std::string canonical = real;
      for (size_t i = rest.size(); i-- > 0;) canonical += (canonical == "/" ? "" : "/") + rest[i];
      *out = canonical;
      return true;
    }
    struct stat st;
    if (errno != ENOENT && errno != ENOTDIR) return false;
    if (lstat(prefix.c_str(), &st) == 0) return false;   // a dangling link, or a loop
    size_t slash = prefix.find_last_of('/');
    if (slash == std::string::npos) return false;
    std::string name = prefix.substr(slash + 1);
    if (name == "." || name == "..") return false;
    if (!name.empty()) rest.push_back(name);
    if (slash == 0) {
      if (prefix == "/") return false;
      prefix = "/";
    } else {
      prefix.resize(slash);
    }
  }
}

bool InsideDir(const std::string& canonical, const char* dir) {
  if (!dir || !*dir) return false;
  std::string real = Real(dir);
  return !real.empty() && PathIsWithin(canonical.c_str(), real.c_str());
}

// The path as the question shows it: its last 147 characters after "..." past 150.
std::string Shown(const std::string& path) { return path.size() <= 150 ? path : "..." + path.substr(path.size() - 147); }

}  // namespace

bool (*FileAccessAnswer)(const char* path, int kind) = nullptr;

void ClearFileGrants() { Grants().clear(); }

bool CheckFileAccess(const char* path, int kind, std::string* canonical) {
  if (!path) return false;
  if (FileAccessAnswer) {
    if (canonical) *canonical = path;
    return FileAccessAnswer(path, kind);
  }
  const char* full = MakeFullPath(path);
  std::string absolute = full ? full : "";
  std::string resolved;
  bool ok = !absolute.empty() && Canonical(absolute, &resolved);
  int mode = GetSafetyLevel();
  if (mode == kSafetyTrusted) {
    if (canonical) *canonical = ok ? resolved : absolute;
    return !absolute.empty();
  }
  if (!ok) {
    RuntimeErrorF("Safety violation: tried to access '%s' outside of current directory.", path);
    return false;
  }
  if (kind != kFileRead && kind != kFileWrite) kind = kFileDelete;
  bool allowed = false;
  if (mode == kSafetySafe)
    allowed = InsideDir(resolved, Life().workDir) || InsideDir(resolved, Life().homeDir);
  std::string key = resolved + (kind == kFileRead ? "" : "+w");
  if (!allowed) allowed = Grants().count(key) || (kind == kFileRead && Grants().count(resolved + "+w"));
  if (!allowed) {
    std::string shown = Shown(resolved);
    char question[256];
    snprintf(question, sizeof question,
             kind == kFileRead ? "Allow access to '%s' for reading?"
             : kind == kFileWrite ? "Allow access to '%s' for reading and writing?"
                                  : "Delete '%s'?  This operation cannot be undone!",
             shown.c_str());
    if (!QuerySupervisor(question, "Safety check")) {
      RuntimeErrorF("Safety violation: tried to access '%s' outside of current directory.", path);
      return false;
    }
    Grants().insert(key);
  }
  if (canonical) *canonical = resolved;
  return true;
}

FILE* OpenValueFile(const Value& v, const char* mode) {
  if (v.type == kValText || v.type == kValFile) {
    bool writes = mode && strpbrk(mode, "wa+");
    std::string path;
    if (!CheckFileAccess(GetStringText(v.data), writes ? kFileWrite : kFileRead, &path)) return nullptr;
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

bool AppendTextToFile(const char* text, uint32_t fileName, bool lineBreak) {
  static std::string copy;   // one buffer, reused
  copy.clear();
  for (const char* p = text ? text : ""; *p; ++p) {
    if ((unsigned char)*p != 0xFF) {
      copy += *p;
      continue;
    }
    if (!p[1]) break;
    if (p[1] == 18 && !p[2]) lineBreak = false;
    ++p;
  }
  if (lineBreak) copy += '\n';
  if (fileName == 0xFFFF) {
    ServerPrintf("%s", copy.c_str());
    return true;
  }
  std::string path;
  if (!CheckFileAccess(GetStringText(fileName), kFileWrite, &path)) return false;
  FILE* f = fopen(path.c_str(), "at");
  if (!f) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return false;
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0 || !MakeDirs(path.substr(0, slash + 1).c_str())) return false;
    if (!(f = fopen(path.c_str(), "at"))) return false;
  }
  bool ok = fputs(copy.c_str(), f) >= 0;
  ok = fclose(f) == 0 && ok;
  return ok;
}

void OutputToTarget(Value target) {
  if (target.type == kValList || target.type == kValArgs) {
    std::vector<Value> items;
    if (ListRecord* l = target.type == kValList ? GetList(target.data) : nullptr)
      items.assign(l->items, l->items + l->count);
    else
      for (uint32_t i = 1, n = ListValueLength(target); i <= n; ++i) items.push_back(ListGetItem(target, i));
    for (const Value& v : items)
      if (v.type == kValMob || v.type == kValClient || v.type == kValFile) OutputToTarget(v);
    return;
  }
  if (target.type == kValFile) {
    const char* first = nullptr;
    const char* second = nullptr;
    if (!GetBroadcastTexts(&first, &second)) return;
    uint32_t name = target.data == 0 ? 0xFFFF : target.data;   // the world log is file 0
    if (second) AppendTextToFile(second, name, false);
    if (first) AppendTextToFile(first, name, false);
    return;
  }
  SendBroadcastToTarget(target);
}
