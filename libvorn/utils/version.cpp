// The identity object, its address checks and the exit-time cleanup.

#include "libvorn/utils/version.h"

#include <cstdlib>
#include <initializer_list>

#include "libvorn/utils/cacheupkeep.h"
#include "libvorn/utils/colors.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configpaths.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/paramlist.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/streditor.h"
#include "libvorn/utils/url.h"

namespace {

// Built while the library loads, so it is destroyed at exit after everything made later.
ProgramInfo g_programInfo;

// Hosts of this form name one running instance of a world.
bool IsRunningWorldHost(const char* host) { return StrNCaseCmpNull(host, "QORVA.world.", 12) == 0; }

bool FragmentIs(const Url& url, const char* selector) {
  return url.fragment && StrCaseCmpNull(url.fragment, selector) == 0;
}

bool IsHubPageSelector(const Url& url) {
  return FragmentIs(url, "info") || FragmentIs(url, "hub") || FragmentIs(url, "live");
}

// Copies the text because the Url that owns it frees it on leaving scope; a null out skips a part
// the caller does not want.
void Hand(char** out, const char* value) {
  if (out) *out = StrDup(value);
}

}  // namespace

ProgramInfo& TheProgramInfo() { return g_programInfo; }

ProgramInfo::ProgramInfo() : role(kRoleGeneric) { TheConfig(); }

ProgramInfo::~ProgramInfo() {
  RemoveTemporaryCaches();
  FreeRegisteredBlocks();
  TheConfig().Reset();
}

bool ProgramInfo::SetProgramRole(int32_t newRole) {
  // The role is stored first, so it stays set even when the directories fail and the answer is
  // false.
  role = newRole;
  return InitSystemDirs() && UserDirText() != nullptr;
}

// The leading :: reaches the free function; without it the name would find this method and
// recurse.
const char* ProgramInfo::ColorToHex(int r, int g, int b) const { return ::ColorToHex(r, g, b); }

bool ProgramInfo::ParseColor(const char* text, int* r, int* g, int* b) const {
  return ParseColorInts(text, r, g, b);
}

bool ProgramInfo::SplitUrl(const char* address, char** scheme, char** host, char** port,
                           char** pathPart, char** query, char** fragment) const {
  // Cleared before parsing, so a caller can free every part even after a false answer.
  for (char** out : {scheme, host, port, pathPart, query, fragment})
    if (out) *out = nullptr;
  Url url;
  if (!url.Parse(address)) return false;
  // Parse leaves pathPart, query and fragment alone, so they carry nothing until this call splits
  // path.
  url.ParsePath();
  Hand(scheme, url.scheme);
  Hand(host, url.host);
  Hand(port, url.port);
  Hand(pathPart, url.pathPart);
  Hand(query, url.query);
  Hand(fragment, url.fragment);
  return true;
}

bool ProgramInfo::IsHubPageAddress(const char* address) const {
  Url url;
  if (!url.Parse(address)) return false;
  url.ParsePath();
  // Decided before the port test, so a port cannot turn a web address into a running server.
  if (url.type == kUrlOther) return true;
  // A running server is reached directly, whatever its selector asks for.
  if (url.port || IsRunningWorldHost(url.host)) return false;
  return url.type == kUrlWorld && IsHubPageSelector(url);
}

bool ProgramInfo::IsWorldAddress(const char* address) const {
  Url url;
  if (!url.Parse(address)) return false;
  if (url.type == kUrlWorldFile) return true;
  if (url.type != kUrlWorld) return false;
  if (url.port || IsRunningWorldHost(url.host)) return true;
  url.ParsePath();
  return !IsHubPageSelector(url);
}

bool ProgramInfo::IsRunningServerAddress(const char* address) const {
  Url url;
  url.Parse(address);
  return url.port || IsRunningWorldHost(url.host);
}

bool ProgramInfo::ResolveInstalledWorld(const char* address, char** path) const {
  if (path) *path = nullptr;
  Url url;
  if (!url.Parse(address) || url.port) return false;
  bool local = false;
  // The selector is part of path, so any path must carry "local". Without a path, local stays
  // false, which is enough for a file but not for a hub entry.
  if (url.path) {
    url.ParsePath();
    if (!FragmentIs(url, "local")) return false;
    local = true;
  }
  if (url.type == kUrlWorldFile || url.type == kUrlFile) {
    Hand(path, address);
    return true;
  }
  if (url.type != kUrlWorld || !local || !url.host) return false;

  const char* entry = GetConfigValue(url.host, nullptr, kConfigMyHub);
  if (!entry) return false;
  ParamList params;
  // An entry without "installing" reads as 0 and so counts as finished.
  if (params.ParseUrlParams(entry) == 0 || params.GetInt("installing", 0) != 0) return false;
  StringEditor where;
  // The order matters: the path is built, then terminated, and only then read as a C string by
  // FileExists.
  if (!InstalledWorldPath(params.Get("type", ""), params.Get("hubpath", ""),
                          params.Get("file", ""), where) ||
      !where.Terminate() || !FileExists(where.buffer))
    return false;
  if (path) *path = where.TakeBuffer();
  return true;
}

bool ProgramInfo::NeedsRemoteWorld(const char* address) const {
  Url url;
  if (!url.Parse(address) || url.type != kUrlWorld || url.port || !url.path) return false;
  url.ParsePath();
  // The null path asks for the answer alone. An entry still being installed does not resolve, so
  // it counts as remote.
  if (FragmentIs(url, "local")) return !ResolveInstalledWorld(address, nullptr);
  // "live" is not excluded, unlike in IsHubPageSelector, so such an address can be both a hub page
  // and a remote world.
  return !(FragmentIs(url, "info") || FragmentIs(url, "hub"));
}

bool ProgramInfo::IsOpenableAddress(const char* address) const {
  Url url;
  if (!url.Parse(address) || url.port) return false;
  switch (url.type) {
    case kUrlOther:
    case kUrlClient:
      return true;
    case kUrlWorld:
    case kUrlWorldFile:
    case kUrlTelnet:
    case kUrlIrc:
    case kUrlScriptFile:
      // False only when a path is set and the host is null.
      return url.host || !url.path;
    case kUrlFile:
      // For file targets host holds the disk path, so the extension is looked for there.
      return HasExtension(url.host, ".qze|.qzb|.qzs");
    default:
      return false;
  }
}
