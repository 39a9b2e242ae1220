// World lookup and the choice of action: VornPager::OpenUrl classifies an address and handles its
// markers, VornPagerEngine::HandleWorldInfo reads the hub's answer together with any installed
// copy and opens, installs, plays or shows the world; ListInstallations lists what is installed.
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "libvorn/net/hubinstall.h"
#include "libvorn/utils/callback.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/configpaths.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/paramlist.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/streditor.h"
#include "libvorn/utils/url.h"
#include "libvorn/utils/version.h"
#include "testpager/pager/vornpager.h"
#include "testpager/pager/vornpagerengine.h"
#include "testpager/pager/worldlookup.h"

namespace {

const char kNotAccessible[] = "QORVA Central is not accessible.";

// Compares without regard to case. A null matches nothing, not even another null, so a missing
// field fails each test made with it.
bool Same(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

// A std::string must not be built from null. The conversion loses the difference between a missing
// and an empty field, which is why callers keep flags such as hasType and hasInfo beside the
// string.
std::string Text(const char* t) { return t ? t : ""; }

// The install's completion carries the address to look up once the world is in place.
class InstallFollowUp : public ClassyCallback {
public:
  // The next address is copied into the callback, because the install finishes after the method
  // that started it has returned and its strings are gone.
  InstallFollowUp(ClassyCallbackFunction f, VornPagerEngine* engine, const std::string& next)
      : ClassyCallback(f, engine, engine), followUp(next) {}
  std::string followUp;
};

// Result 1 goes on to the next address, 0 reports the message as a failure, and 3 ends without a
// reason. Other results are ignored.
void OnInstallCompleted(ClassyCallback* cb) {
  auto* engine = static_cast<VornPagerEngine*>(cb->userData);
  VornPager* host = engine->host;
  if (!host) return;
  const std::string next = static_cast<InstallFollowUp*>(cb)->followUp;
  const std::string message = Text(cb->text);
  if (cb->result == 1) {
    // The follow-up goes through the hub lookup again, and this time FindInstalledCopy can find
    // the new copy. With no follow-up, the callback's text is itself the address and is opened
    // without a lookup.
    if (!next.empty()) host->OpenUrl(next.c_str(), true, nullptr);
    else host->OpenUrl(message.c_str(), false, nullptr);
  } else if (cb->result == 0) {
    host->Print_PIO(message.c_str());
    host->ConnectionAborted_PIO(message.c_str());
  } else if (cb->result == 3) {
    // The install was dropped before it could finish.
    host->ConnectionAborted_PIO(nullptr);
  }
}

// The address is detached from the pager before the answer is handled. Handling may call OpenUrl,
// which frees and replaces pendingAddress; the local pointer keeps this address valid until
// HandleWorldInfo returns.
void OnWorldInfo(int8_t result, const char* text, void* data) {
  auto* pager = static_cast<VornPager*>(data);
  char* address = pager->pendingAddress;
  pager->pendingAddress = nullptr;
  pager->engine->HandleWorldInfo(result, text, address);
  free(address);
}

// The display name a world is opened under: its title, else its hub path, else none.
const char* DisplayName(const std::string& title, const std::string& hubPath) {
  // The returned pointer points into the caller's string, so it is good only while that string
  // lives unchanged.
  if (!title.empty()) return title.c_str();
  if (!hubPath.empty()) return hubPath.c_str();
  return nullptr;
}

}  // namespace

// An occurrence that runs on into other letters is skipped and the search continues behind it. In
// "##hostess##host" the marker "##host" is found at 9, not at 0, where an 'e' follows.
size_t FindCompleteMarker(const std::string& text, const char* marker) {
  size_t length = strlen(marker);
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + length)) {
    size_t end = at + length;
    if (end == text.size() || text[end] == '#') return at;
  }
  return std::string::npos;
}

bool RemoveCompleteMarker(std::string* text, const char* marker) {
  size_t at = FindCompleteMarker(*text, marker);
  if (at == std::string::npos) return false;
  text->erase(at, strlen(marker));
  return true;
}

// The characters of the id are not examined, only their number: with 47 or 49 of them up to the
// next '#', the search moves on to a later marker. *at is written only when an id is found, so
// callers must test the result first.
std::string FindWebId(const std::string& rest, size_t* at) {
  static const char kMarker[] = "##webid=";
  const size_t markerLength = sizeof(kMarker) - 1;
  for (size_t p = rest.find(kMarker); p != std::string::npos; p = rest.find(kMarker, p + markerLength)) {
    size_t start = p + markerLength;
    size_t end = rest.find('#', start);
    if (end == std::string::npos) end = rest.size();
    if (end - start == kWebIdLength) {
      *at = p;
      return rest.substr(start, kWebIdLength);
    }
  }
  return "";
}

// Web ids are dealt with first, then the markers, then the kind of address. Only a world without a
// port, opened with lookup on, gets past the switch to the hub request; the other kinds end in a
// hook or do nothing. An address that cannot be parsed is dropped silently.
void VornPager::OpenUrl(const char* address, bool lookup, const char* displayName) {
  Url url;
  if (!address || !url.Parse(address)) return;
  std::string copy = address;
  const std::string rest = Text(url.path);
  const bool hasPort = url.port && *url.port;
  if (url.type != kUrlOther && !rest.empty()) {
    size_t at = 0;
    std::string id = FindWebId(rest, &at);
    if (!id.empty()) {
      engine->RequestWebIdLogin(id.c_str());
      std::string cut = rest;
      // 8 is the length of "##webid=", so 56 characters go with the id. The queued address no
      // longer carries this id and does not request the same login again when it comes back; a
      // second web id would be handled on that next pass.
      cut.erase(at, 8 + kWebIdLength);
      free(url.path);
      url.path = StrDup(cut.c_str());
      char* next = url.Compose();
      QueueURL_PIO(next ? next : "");
      free(next);
      return;
    }
    // Markers are searched for in the path part but removed from the copy of the whole address,
    // which is what the hooks and the pending lookup receive.
    if (FindCompleteMarker(rest, "##guest") != std::string::npos) RemoveCompleteMarker(&copy, "##guest");
    if (!hasPort && FindCompleteMarker(rest, "##host") != std::string::npos) PrepareNextUrl_PIO(1);
  }
  switch (url.type) {
    case kUrlOther:
      PrepareNextUrl_PIO(0);
      OpenUnknown_PIO(copy.c_str());
      return;
    case kUrlWorld:
      // A port, or lookup turned off, means the address is opened as it stands. HandleWorldInfo
      // relies on this when it opens a login address, which would otherwise lead to another hub
      // request.
      if (lookup && !hasPort) break;
      RemoveCompleteMarker(&copy, "##host");
      OpenMirrowen_PIO(copy.c_str(), displayName);
      return;
    case kUrlFile: {
      // A path handed over with its address comes back as it was given.
      std::string path = Text(url.host);
      if (openingPath && copy == std::string("file://") + openingPath) path = openingPath;
      OpenFile_PIO(path.c_str());
      return;
    }
    case kUrlWorldFile:
    case kUrlTelnet:
    case kUrlIrc:
    case kUrlScriptFile:
    case kUrlResourceFile:
      RemoveCompleteMarker(&copy, "##host");
      OpenMirrowen_PIO(copy.c_str(), displayName);
      return;
    default:
      return;
  }

  // A world on the hub: ask about it.
  free(pendingAddress);
  // One lookup address is held at a time, and a newer lookup replaces it. It has to be stored
  // before SendLogin, because OnWorldInfo takes it from here when the answer arrives.
  pendingAddress = StrDup(copy.c_str());
  const std::string hubPath = Text(url.host);
  bool force = true;
  if (!rest.empty()) {
    // Other anchors, such as "##live" or "##install", leave force on.
    for (const char* m : {"##local", "##host", "##hub", "##info", "##installed"})
      if (FindCompleteMarker(rest, m) != std::string::npos) force = false;
  } else if (ConfigEntry* e = GetConfig(hubPath.c_str(), kConfigHub, kConfigAny)) {
    ParamList p;
    p.ParseUrlParams(e->value);
    const char* type = p.Get("type", "game");
    // Missing fields count as "game" and "both", so an entry without them keeps force on. An entry
    // with type "demo", or a game with play mode "single", turns it off.
    if ((!Same(type, "game") && !Same(type, "host")) || Same(p.Get("play_mode", "both"), "single"))
      force = false;
  }
  engine->SendLogin(hubPath.c_str(), rest.empty() ? nullptr : rest.c_str(), force, OnWorldInfo, this);
}

// The entry id is used only when there is no hub path. The caller frees the returned text.
char* VornPagerEngine::HubPage(const char* hubPath, long entryId, bool live) {
  StringEditor page;
  if (hubPath && *hubPath) {
    page.Append(GetConfigValue(kSiteAddressSetting, kDefaultSiteAddress, kConfigQorva));
    page.Append("games/");
    page.Append(hubPath);
  } else {
    char buffer[300];
    page.Append(HubPageUrl(static_cast<int32_t>(entryId), -1, buffer, sizeof buffer));
  }
  if (live) page.Append("?tab=live");
  return page.TakeBuffer();
}

namespace {

enum class WorldCase { kPlain, kInfo, kInstalled, kOpenInstalled, kInstall, kLive, kWebPage, kBroken };

// What the hub said about a world, with its installed copy.
struct WorldAnswer {
  ParamList fields;
  std::string address, anchor;
  std::string hubPath, title, type, login, info, download, playMode;
  // hasType is true even for an empty type field, while hasHubPath needs a path that is not empty.
  bool hasHubPath = false, hasType = false, installed = false;
  std::string installedPath;
  long installedVersion = 0;
  unsigned long zipLength = 0;
  long id = 0;

  // Bit 1 means a copy is installed or can be fetched, and 2 adds that it is not single-only. Bits
  // 4 and 8 exclude each other: a login address, or a "worlds" field without one. The two high
  // bits tell which play modes are possible. An installed world with mode "both" and neither login
  // nor worlds gives 0x30003.
  uint32_t Options() const {
    uint32_t bits = 0;
    if (installed || zipLength > 0 || !download.empty()) bits |= 1;
    if ((bits & 1) && !Same(playMode.c_str(), "single")) bits |= 2;
    if (!login.empty()) bits |= 4;
    if (login.empty() && fields.Get("worlds", nullptr)) bits |= 8;
    if (!Same(playMode.c_str(), "multi")) bits |= 0x10000;
    if (!Same(playMode.c_str(), "single")) bits |= 0x20000;
    return bits;
  }
};

// The config entry alone is not enough: one still marked as installing, or whose file no longer
// exists, leaves the world as not installed.
void FindInstalledCopy(WorldAnswer& w) {
  if (!w.hasHubPath) return;
  ConfigEntry* e = GetConfig(w.hubPath.c_str(), kConfigMyHub, kConfigAny);
  ParamList p;
  if (!e || !p.ParseUrlParams(e->value) || strtol(p.Get("installing", "0"), nullptr, 10) != 0) return;
  const char* file = p.Get("file", nullptr);
  StringEditor path;
  if (!file || !InstalledWorldPath(p.Get("type", ""), w.hubPath.c_str(), file, path)) return;
  const char* t = path.Terminate();
  if (!t || !FileExists(t)) return;
  w.installed = true;
  w.installedPath = t;
  w.installedVersion = strtol(p.Get("version", "0"), nullptr, 10);
  // Only a type the hub left out is filled in. For a ".qzb" file it stays missing, which
  // HandleWorldInfo treats like a game.
  if (!w.hasType && !StrEndsWith(file, ".qzb")) {
    w.type = "demo";
    w.hasType = true;
  }
}

WorldCase CaseOfAnchor(const WorldAnswer& w) {
  const char* a = w.anchor.c_str();
  if (w.anchor.empty()) return WorldCase::kPlain;
  if (Same(a, "info")) return WorldCase::kInfo;
  if (Same(a, "installed")) return WorldCase::kInstalled;
  if (Same(a, "local") || Same(a, "host")) {
    // Without a copy, a package length of 0 means there is nothing to install, so the hub page is
    // shown instead.
    if (w.installed) return WorldCase::kOpenInstalled;
    return w.zipLength == 0 ? WorldCase::kWebPage : WorldCase::kInstall;
  }
  if (Same(a, "hub")) return WorldCase::kWebPage;
  if (Same(a, "remote") || Same(a, "live"))
    return Same(w.playMode.c_str(), "single") ? WorldCase::kWebPage : WorldCase::kLive;
  if (Same(a, "upgrade") || Same(a, "download") || Same(a, "install")) return WorldCase::kInstall;
  if (strncasecmp(a, "version=", 8) == 0 && a[8]) {
    char* end = nullptr;
    long wanted = strtol(a + 8, &end, 10);
    // The number must reach the end of the anchor. With version 5 installed, "version=7" installs,
    // while "version=5" and "version=7x" are treated as a plain address. Without an installed
    // copy, any well-formed number installs.
    if (end && end != a + 8 && !*end)
      return !w.installed || wanted > w.installedVersion ? WorldCase::kInstall : WorldCase::kPlain;
  }
  return WorldCase::kPlain;
}

bool IsGameOrHost(const WorldAnswer& w) {
  return Same(w.type.c_str(), "game") || Same(w.type.c_str(), "host");
}

}  // namespace

// A negative result means the hub could not be reached, 0 a refusal whose text is printed, and a
// positive one an answer made of fields. The fields, the anchor and the installed copy are
// gathered first; the switch then picks one action from them.
void VornPagerEngine::HandleWorldInfo(int8_t result, const char* answer, const char* address) {
  if (!host) return;
  VornPager* pager = host;
  if (result < 0) {
    pager->LookupFailed_PIO(address, kNotAccessible);
    pager->Print_PIO("QORVA Central is not accessible.\n");
    return;
  }
  if (result == 0) {
    pager->LookupFailed_PIO(address, nullptr);
    pager->Print_PIO(answer && *answer ? answer : "Connection failed.\n");
    return;
  }
  WorldAnswer w;
  w.address = Text(address);
  w.fields.ParseUrlParams(answer);
  const ParamList& p = w.fields;
  const char* hubPath = p.Get("hubpath", nullptr);
  w.hasHubPath = hubPath && *hubPath;
  w.hubPath = Text(hubPath);
  const char* type = p.Get("type", nullptr);
  w.hasType = type != nullptr;
  w.type = Text(type);
  w.title = Text(p.Get("title", nullptr));
  w.login = Text(p.Get("login", nullptr));
  w.info = Text(p.Get("info", nullptr));
  w.download = Text(p.Get("download", nullptr));
  w.playMode = Text(p.Get("play_mode", "both"));
  w.zipLength = strtoul(p.Get("ziplen", "0"), nullptr, 10);
  w.id = strtol(p.Get("id", "0"), nullptr, 10);
  if (address) {
    Url url;
    if (url.Parse(address) && url.path && url.ParsePath()) w.anchor = Text(url.fragment);
  }

  auto broken = [&] {
    pager->LookupFailed_PIO(address, "Broken URL");
    pager->Print_PIO("Broken URL.\n");
  };
  // A hub path names the world's directory under MyHub: one that cannot name a directory of its
  // own is no usable answer.
  if (hubPath && !IsInstallableHubPath(hubPath)) {
    broken();
    return;
  }
  // This must come before CaseOfAnchor and the lambdas run, since they read the installed state,
  // the version and perhaps the type it fills in.
  FindInstalledCopy(w);

  auto webPage = [&](bool live) {
    char* page = HubPage(w.hubPath.c_str(), w.id, live);
    pager->OpenUrl(page, false, DisplayName(w.title, w.hubPath));
    free(page);
  };
  auto live = [&] {
    if (!w.login.empty()) pager->OpenUrl(w.login.c_str(), false, DisplayName(w.title, w.hubPath));
    else webPage(true);
  };
  auto install = [&] {
    // Each hub path is installed once. If the follow-up lookup still found no copy, it would come
    // back here through openInstalled; the set ends that loop as a broken address.
    if (w.zipLength == 0 || !w.hasHubPath || installedPaths.count(w.hubPath)) {
      broken();
      return;
    }
    installedPaths.insert(w.hubPath);
    std::string next = "qorva://" + w.hubPath;
    // "local" and "host" are kept for the follow-up; "install", "upgrade" and the like become
    // "##installed", so that the next lookup opens the copy rather than asking for another
    // install.
    next += Same(w.anchor.c_str(), "local") || Same(w.anchor.c_str(), "host") ? "##" + w.anchor
                                                                            : "##installed";
    InstallWorld(w.hubPath.c_str(), new InstallFollowUp(OnInstallCompleted, this, next));
  };
  // Tries the copy on disk, then the hub's package, then a download address. When none exists it
  // names the package and reports the failure.
  auto openInstalled = [&] {
    if (w.installed) {
      free(pager->openingPath);
      pager->openingPath = StrDup(w.installedPath.c_str());
      std::string file = "file://" + w.installedPath;
      pager->OpenUrl(file.c_str(), false, DisplayName(w.title, w.hubPath));
    } else if (w.zipLength > 0) {
      install();
    } else if (!w.download.empty()) {
      pager->OpenUrl(w.download.c_str(), false, nullptr);
    } else {
      StringEditor m;
      m.Format("No installation package exists for required package '%s'\n", w.title.c_str());
      const char* t = m.Terminate();
      pager->Print_PIO(t ? t : "");
      broken();
    }
  };

  switch (CaseOfAnchor(w)) {
    case WorldCase::kInstalled:
      if (!w.hasType || IsGameOrHost(w)) {
        // The live-world bits are masked out because the anchor asked for the installed copy:
        // 0x30007 becomes 0x30003.
        uint32_t bits = w.Options() & ~uint32_t{4 | 8};
        if (bits & 1) pager->PresentPlayOptions_PIO(w.title.c_str(), w.hubPath.c_str(), bits);
        else pager->LookupFailed_PIO(address, "This entry is not available.\n");
      } else {
        openInstalled();
      }
      return;
    case WorldCase::kPlain: {
      if (w.hasType && w.type == "person") return;
      // 12 is the length of the compared prefix. These worlds skip the play options and go
      // straight to their login address.
      if (!w.login.empty() && w.hasHubPath && strncasecmp(w.hubPath.c_str(), "QORVA.world.", 12) == 0) {
        live();
        return;
      }
      if (!w.hasHubPath) {
        broken();
        return;
      }
      if (w.hasType && !IsGameOrHost(w)) {
        openInstalled();
        return;
      }
      uint32_t bits = w.Options();
      // Bit 2 and the play-mode bits offer nothing by themselves: 0x30000 leads to the hub page.
      if (bits & (1 | 4 | 8)) pager->PresentPlayOptions_PIO(w.title.c_str(), w.hubPath.c_str(), bits);
      else webPage(false);
      return;
    }
    case WorldCase::kOpenInstalled:
      openInstalled();
      return;
    case WorldCase::kInstall:
      install();
      return;
    case WorldCase::kLive:
      live();
      return;
    case WorldCase::kInfo:
      if (!w.info.empty()) {
        pager->OpenUrl(w.info.c_str(), false, nullptr);
      } else {
        char* page = HubPage(w.hubPath.c_str(), w.id, false);
        pager->OpenUrl(page, false, w.hasHubPath ? DisplayName(w.title, w.hubPath) : nullptr);
        free(page);
      }
      return;
    case WorldCase::kWebPage:
      webPage(false);
      return;
    case WorldCase::kBroken:
      broken();
      return;
  }
}

// The entries are walked twice, first to size the array and then to fill it. Deleted entries are
// left out both times.
void VornPagerEngine::ListInstallations(PagerInstallationList* list) {
  if (!list) return;
  ClearInstallations(list);
  int count = 0;
  for (ConfigEntry* e = TheConfig().NextEntry(nullptr, kConfigMyHub, kConfigUser); e;
       e = TheConfig().NextEntry(e, kConfigMyHub, kConfigUser))
    if (!e->deleted) ++count;
  // The extra slot is for the platform's own item. Zeroed memory lets items leave out fields:
  // offeredVersion stays 0 and description null unless set below.
  list->items = static_cast<PagerInstallation*>(calloc(static_cast<size_t>(count) + 1, sizeof(PagerInstallation)));
  if (!list->items) {
    ReportOutOfMemory();
    return;
  }
  // The platform itself comes first, as an upgrade of the system.
  {
    PagerInstallation& self = list->items[list->count++];
    ParamList p;
    char value[64];
    snprintf(value, sizeof value, "version=%ld;title=QORVA+System+Upgrade", 493L);
    p.ParseUrlParams(value);
    self.hubPath = StrDup(kSystemAppHubPath);
    self.title = StrDup(p.Get("title", ""));
    self.type = StrDup("");
    self.installedVersion = strtol(p.Get("version", "0"), nullptr, 10);
  }
  for (ConfigEntry* e = TheConfig().NextEntry(nullptr, kConfigMyHub, kConfigUser);
       e && list->count < count + 1; e = TheConfig().NextEntry(e, kConfigMyHub, kConfigUser)) {
    ParamList p;
    // An entry skipped here was still counted, so the array may end in unused slots; list->count
    // covers just the filled ones.
    if (e->deleted || !e->name || !p.ParseUrlParams(e->value)) continue;
    const char* file = p.Get("file", nullptr);
    std::string type = Text(p.Get("type", nullptr));
    std::string title = Text(p.Get("title", ""));
    std::string info;
    bool hasInfo = false;
    ParamList hub;
    ConfigEntry* h = GetConfig(e->name, kConfigHub, kConfigUser);
    bool hubParsed = h && hub.ParseUrlParams(h->value);
    if (hubParsed) {
      if (title.empty()) title = Text(hub.Get("title", ""));
      const char* i = hub.Get("info", nullptr);
      hasInfo = i != nullptr;
      info = Text(i);
    }
    if (title.empty()) {
      const char* dot = strrchr(e->name, '.');
      // The last resort is the end of the hub path: "a.b.maze" gives "maze", and a name without a
      // dot is used whole.
      title = dot ? dot + 1 : e->name;
    }
    if (file && !p.Get("type", nullptr)) type = StrEndsWith(file, ".qzb") ? "game" : "demo";
    PagerInstallation& item = list->items[list->count++];
    item.hubPath = StrDup(e->name);
    item.title = StrDup(title.c_str());
    item.type = StrDup(type.c_str());
    item.infoAddress = hasInfo ? StrDup(info.c_str()) : nullptr;
    item.installedVersion = strtol(p.Get("version", "0"), nullptr, 10);
    // A version is offered only together with a package, so a hub entry with length 0 adds neither
    // version nor description.
    if (hubParsed && strtoul(hub.Get("ziplen", "0"), nullptr, 10) > 0) {
      item.offeredVersion = strtol(hub.Get("version", "0"), nullptr, 10);
      const char* desc = hub.Get("desc", nullptr);
      item.description = desc ? StrDup(desc) : nullptr;
    }
  }
}
