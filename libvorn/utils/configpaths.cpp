/*
 * Builds the paths of configuration, library, help and program files and of installed hub items
 * from a base directory, fixed subdirectory names and a caller's name. Most results come from the
 * shared path buffer, so the lookups below finish with one path before asking for the next. The
 * three directories in keptDirs are malloc'ed here instead and made again when the user directory
 * text changes. Hub paths and relative file names are checked before anything is joined from them.
 */
#include "libvorn/utils/configpaths.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/utils/config.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/dirs.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/streditor.h"

const char* SystemConfigPath(const char* name) { return SystemDirPath("cfg", name); }
const char* SystemLibPath(const char* name) { return SystemDirPath("lib", name); }
const char* SystemHelpPath(const char* name) { return SystemDirPath("help", name); }
const char* SystemBinPath(const char* name) { return SystemDirPath("bin", name); }

const char* WorldConfigPath(const char* name) {
  const char* world = TheConfig().worldDir;
  return world ? BuildPath(world, "cfg", name) : nullptr;
}

const char* ConfigFilePath(const char* name) {
  // The user path is tested and returned before SystemConfigPath runs, because that call writes
  // into the same buffer and would replace the text.
  const char* user = UserConfigPath(name);
  if (user && FileExists(user)) return user;
  return SystemConfigPath(name);
}

const char* LibFilePath(const char* name) {
  const char* user = UserLibPath(name);
  if (user && FileExists(user)) return user;
  return SystemLibPath(name);
}

const char* UserDir() {
  InitSystemDirs();
  return UserDirText();
}

const char* SystemDir() {
  InitSystemDirs();
  return SystemDirText();
}

namespace {

// A directory below the user directory, kept together with the user directory it was made from,
// so that a test that moves HOME gets the new one.
struct KeptDir {
  const char* sub;
  std::string base;
  char* path = nullptr;
};

KeptDir keptDirs[] = {{"MyHub", {}}, {"Skins", {}}, {"KeyInfo", {}}};

const char* KeptUserDir(KeptDir& kept) {
  const char* user = UserDir();
  if (!user) return nullptr;
  if (!kept.path || kept.base != user) {
    // Joined before the old text is freed: when this fails, path and base stay as they were and
    // the next call tries again. A successful rebuild frees the text handed out earlier.
    char* joined = PathJoin(user, kept.sub);
    if (!joined) return nullptr;
    free(kept.path);
    kept.path = joined;
    kept.base = user;
  }
  return kept.path;
}

// A hub path ("Author.Item") as the directory "author/item", or false when it could name
// something other than one item's own directory.
bool AppendHubPathDir(const char* hubPath, std::string& out) {
  if (!hubPath || !*hubPath) return false;
  const char* previous = ".";  // a leading '.' leaves an empty part
  for (const char* c = hubPath; *c; ++c) {
    if (*c == '/' || *c == '\\') return false;
    if (*c == '.' && *previous == '.') return false;
    previous = c;
  }
  // A trailing '.' would leave an empty last part; "Author..Item" has already failed in the loop.
  // Appending starts after these checks, so a refused path leaves out unchanged.
  if (*previous == '.') return false;
  for (const char* c = hubPath; *c; ++c) out += static_cast<char>(*c == '.' ? '/' : AsciiToLower(*c));
  return true;
}

}  // namespace

const char* MyHubDir() { return KeptUserDir(keptDirs[0]); }
const char* SkinsDir() { return KeptUserDir(keptDirs[1]); }
const char* KeyInfoDir() { return KeptUserDir(keptDirs[2]); }

void ResetConfigPaths() {
  for (KeptDir& kept : keptDirs) {
    free(kept.path);
    kept.path = nullptr;
    kept.base.clear();
  }
}

bool InstalledWorldPath(const char* type, const char* hubPath, const char* file, StringEditor& out) {
  if (!type || !hubPath || !file) return false;
  if (IsAbsolutePath(file)) {
    out.Append(file);
    return true;
  }
  if (!IsSafeRelativePath(file)) return false;
  std::string hubDir;
  if (!AppendHubPathDir(hubPath, hubDir)) return false;
  const char* base = strcmp(type, "lib") == 0 ? UserLibPath("") : MyHubDir();
  if (!base) return false;
  std::string dir = base;  // the lib path lives in the shared buffer
  if (dir.empty() || dir.back() != '/') dir += '/';
  out.Append(dir.c_str());
  out.Append(hubDir.c_str());
  out.AppendChar('/');
  out.Append(file);
  return true;
}

const char* InstalledSkinPath(const char* hubPath, const char* name) {
  if (!name || !IsSafeRelativePath(name)) return nullptr;
  std::string hubDir;
  // Null alone selects this fixed name; an empty hub path goes to AppendHubPathDir and is refused.
  if (!hubPath) hubDir = "QORVA";
  else if (!AppendHubPathDir(hubPath, hubDir)) return nullptr;
  const char* skins = SkinsDir();
  if (!skins) return nullptr;
  return BuildPath(skins, hubDir.c_str(), name);
}
