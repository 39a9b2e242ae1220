#include "libvorn/utils/dirs.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"

const char* BuildPath(const char* base, const char* sub, const char* name) {
  // Grows to the longest path built so far and is never shrunk.
  static char* buffer = nullptr;
  static size_t capacity = 0;

  std::string path;
  if (base && *base) {
    path = base;
    if (path.back() != '/') path += '/';
  }
  if (sub && *sub) {
    path += sub;
    if (path.back() != '/') path += '/';
  }
  size_t nameStart = path.size();
  if (name) path += name;
  // Names are written in whatever case their callers spell them; the disk decides.
  if (name && *name && !FileExists(path.c_str())) {
    if (char* resolved = ResolvePathCase(path.c_str(), static_cast<int>(nameStart))) {
      path = resolved;
      free(resolved);
    }
  }

  if (path.size() + 1 > capacity) {
    char* grown = static_cast<char*>(realloc(buffer, path.size() + 1));
    if (!grown) return nullptr;
    buffer = grown;
    capacity = path.size() + 1;
  }
  memcpy(buffer, path.c_str(), path.size() + 1);
  return buffer;
}

namespace {
const char* UserSubPath(const char* sub, const char* name) {
  InitSystemDirs();
  const char* user = UserDirText();
  return user ? BuildPath(user, sub, name) : nullptr;
}
}  // namespace

const char* UserConfigPath(const char* name) { return UserSubPath("cfg", name); }
const char* UserLibPath(const char* name) { return UserSubPath("lib", name); }
const char* UserCachePath(const char* name) { return UserSubPath("cache", name); }
const char* UserBinPath(const char* name) { return UserSubPath("bin", name); }
const char* UserDirPath(const char* name) { return UserSubPath(nullptr, name); }

const char* SystemDirPath(const char* sub, const char* name) {
  InitSystemDirs();
  const char* sys = SystemDirText();
  return sys ? BuildPath(sys, sub, name) : nullptr;
}
