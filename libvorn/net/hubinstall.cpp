// World installs: looking up the hub information, fetching the archive (hub transfer or web),
// checking it against the hub's CRC, unpacking it and recording the "MyHub" entry.
#include "libvorn/net/hubinstall.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "libvorn/net/filexfer.h"
#include "libvorn/net/tkclink.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/configpaths.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paramlist.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/rscid.h"
#include "libvorn/utils/streditor.h"
#include "libvorn/utils/url.h"

namespace {

std::string Formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Formatted(const char* format, ...) {
  StringEditor e;
  va_list args;
  va_start(args, format);
  e.FormatV(format, args);
  va_end(args);
  const char* t = e.Terminate();
  return t ? t : "";
}

std::string InstalledPath(const char* type, const char* hubPath, const char* file) {
  StringEditor e;
  if (!InstalledWorldPath(type, hubPath, file, e)) return "";
  const char* t = e.Terminate();
  return t ? t : "";
}

bool InChain(HubInstall* in) { return in->owner && in->owner->IsInstallPending(in); }

// Forgets every user-level "MyHub" entry still marked as being installed.
void ForgetUnfinishedInstalls() {
  char** names = nullptr;
  int count = ListConfigNames(&names, kConfigMyHub);
  bool changed = false;
  for (int i = 0; i < count; ++i) {
    ConfigEntry* e = GetConfig(names[i], kConfigMyHub, kConfigUser);
    ParamList p;
    if (e && p.ParseUrlParams(e->value) && atoi(p.Get("installing", "0")) != 0) {
      DeleteConfig(names[i], kConfigMyHub);
      changed = true;
    }
    free(names[i]);
  }
  free(names);
  if (changed) SaveConfig();
}

// Drops the "installing" mark from every user-level "MyHub" entry that has one.
void ClearInstallingMarks() {
  static const char kMark[] = ";installing=1";
  char** names = nullptr;
  int count = ListConfigNames(&names, kConfigMyHub);
  bool changed = false;
  for (int i = 0; i < count; ++i) {
    ConfigEntry* e = GetConfig(names[i], kConfigMyHub, kConfigUser);
    if (e && e->value) {
      std::string v = e->value;
      size_t at = v.find(kMark);
      if (at != std::string::npos) {
        v.erase(at, sizeof(kMark) - 1);
        SetConfigEntry(names[i], v.c_str(), kConfigMyHub, kConfigUser);
        changed = true;
      }
    }
    free(names[i]);
  }
  free(names);
  if (changed) SaveConfig();
}

void OnInstallHubInfo(int8_t result, const char* text, void* data) {
  auto* in = static_cast<HubInstall*>(data);
  if (InChain(in)) {
    ParamList p;
    if (result < 0) {
      InstallFailed(in, "QORVA Central is not accessible.");
    } else if (result > 0) {
      if (text && p.ParseUrlParams(text)) {
        std::string path = p.Get("hubpath", "");
        // The hub may answer for the world under its own spelling of the path.
        if (in->hubPath && in->current == in->hubPath && !path.empty()) {
          free(in->hubPath);
          in->hubPath = strdup(path.c_str());
        }
        LookUpInstall(in, path.c_str());
      } else {
        InstallFailed(in, Formatted("Invalid hub info: %s\n", text ? text : "").c_str());
      }
    } else {
      InstallFailed(in, text ? text : "");
    }
  }
  in->Release();
}

void OnInstallDownload(int8_t result, const char* text, void* data) {
  auto* in = static_cast<HubInstall*>(data);
  if (InChain(in)) {
    if (result < 0 || !text) {
      InstallFailed(in, result == -1 ? "QORVA Hub: connection failed.\nYour network connection "
                                       "is not working or the hub server is down."
                                     : "QORVA hub cannot be accessed at this time.");
    } else if (result == 3) {
      ParamList p;
      Url url;
      const char* address = p.ParseUrlParams(text) ? p.Get("url", nullptr) : nullptr;
      if (address && url.Parse(address))
        StartHttpDownload(in, address, p.Get("version_info", ""));
      else
        InstallFailed(in, "Download URL is not in a valid format");
    } else if (result > 0) {
      InstallHubZipFile(in, text);
    } else {
      InstallFailed(in, text);
    }
  }
  in->Release();
}

// Finishing: out of the chain, the next install's download may start, the callback fires once.
void FinishInstall(HubInstall* in, int32_t result, const char* text) {
  TessikClient* link = in->owner;
  if (link) {
    for (HubInstall** p = &link->pendingInstalls; *p; p = &(*p)->next) {
      if (*p == in) {
        *p = in->next;
        break;
      }
    }
    in->next = nullptr;
    in->owner = nullptr;
    if (link->pendingInstalls) link->StartDownloadSoon();
  }
  ClassyCallback* cb = in->completion;
  in->completion = nullptr;
  if (cb) cb->FireIntText(result, text);
  if (link) in->Release();   // the chain's reference
}

// The installed version of a library: its entry's "version", -1 without an entry or when the
// recorded start file is gone (the entry is then forgotten).
long InstalledVersion(const char* hubPath) {
  ConfigEntry* e = GetConfig(hubPath, kConfigMyHub, kConfigAny);
  if (!e) return -1;
  ParamList p;
  if (!p.ParseUrlParams(e->value)) return -1;
  const char* file = p.Get("file", nullptr);
  if (file && *file) {
    std::string path = InstalledPath(p.Get("type", ""), hubPath, file);
    if (path.empty() || !FileExists(path.c_str())) {
      DeleteConfig(hubPath, kConfigMyHub);
      SaveConfig();
      return -1;
    }
  }
  return strtol(p.Get("version", "0"), nullptr, 10);
}

void OnOverwriteAnswer(ClassyCallback* cb) {
  auto* in = static_cast<HubInstall*>(cb->userData);
  if (!InChain(in)) return;
  const char* answer = cb->text ? cb->text : "";
  bool all = strcasecmp(answer, "Yes to All") == 0;
  in->zip.AnswerOverwrite(all || strcasecmp(answer, "Yes") == 0, all);
}

// The uninstall question's answer keeps its own copy of the hub path.
class UninstallAnswer : public ClassyCallback {
public:
  UninstallAnswer(ClassyCallbackFunction f, const char* path)
      : ClassyCallback(f, nullptr, nullptr), hubPath(path) {}
  std::string hubPath;
};

void OnUninstallAnswer(ClassyCallback* cb) {
  auto* answer = static_cast<UninstallAnswer*>(cb);
  if (!cb->text || strcasecmp(cb->text, "Yes") != 0) return;
  const char* path = answer->hubPath.c_str();
  ConfigEntry* e = GetConfig(path, kConfigMyHub, kConfigAny);
  ParamList p;
  if (!e || !p.ParseUrlParams(e->value) || !IsInstallableHubPath(path)) return;
  std::string dir = InstalledPath(p.Get("type", ""), path, "");
  if (!dir.empty()) RemoveTree(dir.c_str());
  DeleteConfig(path, kConfigMyHub);
  SaveConfig();
}

}  // namespace

bool IsInstallableHubPath(const char* hubPath) {
  if (!hubPath || !*hubPath) return false;
  bool other = false;
  for (const char* p = hubPath; *p; ++p) {
    if (*p == '/' || *p == '\\') return false;
    if (*p != '.') other = true;
  }
  return other;
}

bool ParseIncludeLine(const char* line, std::string* hubPath, long* version) {
  const char* s = line ? line : "";
  while (AsciiIsSpace(static_cast<unsigned char>(*s))) ++s;
  const char* end = s;
  while (*end && !AsciiIsSpace(static_cast<unsigned char>(*end))) ++end;
  hubPath->assign(s, static_cast<size_t>(end - s));
  *version = 0;
  ParamList p;
  if (*end == ' ' && p.ParseUrlParams(end + 1))
    *version = strtol(p.Get("version", "0"), nullptr, 10);
  return IsInstallableHubPath(hubPath->c_str());
}

// ---- HubInstall ----

HubInstall::HubInstall() = default;

HubInstall::~HubInstall() {
  if (owner) {
    TessikClient* link = owner;
    for (HubInstall** p = &link->pendingInstalls; *p; p = &(*p)->next) {
      if (*p == this) {
        *p = next;
        break;
      }
    }
    owner = nullptr;
    if (link->pendingInstalls) link->StartDownloadSoon();
  }
  if (completion) {
    ClassyCallback* cb = completion;
    completion = nullptr;
    cb->FireInt(3);
  }
  zip.install = nullptr;
  zip.Close();
  if (archive) fclose(archive);
  if (unpacking) fclose(unpacking);
  free(hubPath);
  if (download) download->Release();
}

void HubInstall::Release() {
  if (--refCount <= 0) delete this;
}

// ---- Steps ----

void LookUpInstall(HubInstall* in, const char* hubPath) {
  TessikClient* link = in->owner;
  in->current = hubPath ? hubPath : "";
  if (!IsInstallableHubPath(hubPath)) {
    InstallFailed(in, Formatted("Invalid hub info for %s: %s\n", hubPath ? hubPath : "", "").c_str());
    return;
  }
  ConfigEntry* cached = GetConfig(hubPath, kConfigHub, kConfigAny);
  if (!cached) {
    in->Retain();
    link->SendLogin(hubPath, nullptr, false, OnInstallHubInfo, in);
    return;
  }
  ParamList p;
  if (!p.ParseUrlParams(cached->value)) {
    InstallFailed(in, Formatted("Invalid hub info for %s: %s\n", hubPath, cached->value).c_str());
    return;
  }
  if (!in->archive) in->archive = OpenTempFile();
  auto* d = new (std::nothrow) FileSender;
  if (!in->archive || !d) {
    delete d;
    InstallFailed(in, "");
    return;
  }
  d->Retain();
  in->worldId = static_cast<int32_t>(strtol(p.Get("id", "0"), nullptr, 10));
  in->expectedCrc = strtoll(p.Get("zipcrc", "-1"), nullptr, 10);
  d->id = static_cast<uint32_t>(in->worldId);
  d->part = 0;
  d->file = in->archive;
  d->ownsFile = 0;
  if (in->download) in->download->Release();
  in->download = d;
  in->downloadQueued = 0;
  link->StartDownloadSoon();
  link->Event_DownloadStarted(p.Get("title", hubPath),
                              static_cast<uint32_t>(strtoul(p.Get("ziplen", "0"), nullptr, 10)));
}

void TessikClient::StartPendingDownload() {
  for (HubInstall* in = pendingInstalls; in; in = in->next) {
    if (!in->download || in->downloadQueued) continue;
    in->downloadQueued = 1;
    in->Retain();
    RequestDownload148(in->download, OnInstallDownload, in);
    return;   // one download at a time; the next starts when this install moves on
  }
}

bool TessikClient::IsInstallPending(HubInstall* install) const {
  for (HubInstall* in = pendingInstalls; in; in = in->next)
    if (in == install) return true;
  return false;
}

void StartHttpDownload(HubInstall* in, const char* address, const char* hubInfo) {
  in->Retain();
  auto* d = new (std::nothrow) HttpDownloader(address, hubInfo, in->archive, in);
  if (!d || !d->usable) {
    if (d) {
      d->ReleaseOutputFile();
      delete d;
    } else {
      in->Release();
    }
    InstallFailed(in, "Download URL is not in a valid format");
    return;
  }
  in->web = d;
  d->Start();
}

void InstallHubZipFile(HubInstall* in, const char* hubInfo) {
  const char* failure = "Failed to load data in InstallHubZipFile()\n";
  if (!in->archive || in->worldId <= 0 || !MyHubDir() || !MakeDirs(MyHubDir())) {
    ContinueInstall(in, false, failure);
    return;
  }
  // The information arrives with the archive; a hub that sends none (or names the archive by
  // something else) leaves the information looked up before.
  ParamList p;
  ConfigEntry* cached = GetConfig(in->current.c_str(), kConfigHub, kConfigAny);
  if (cached && (!hubInfo || !p.ParseUrlParams(hubInfo) || !p.Get("hubpath", nullptr)))
    hubInfo = cached->value;
  if (!hubInfo || !p.ParseUrlParams(hubInfo)) {
    DebugPrintf("Invalid hub info: %s\n", hubInfo ? hubInfo : "");
    ContinueInstall(in, false, failure);
    return;
  }
  std::string hubPath = p.Get("hubpath", "");
  std::string type = p.Get("type", "");
  // The archive must be the one the hub described before anything of it is unpacked.
  int64_t crc = strtoll(p.Get("zipcrc", "-1"), nullptr, 10);
  if (crc == -1) crc = in->expectedCrc;
  if (crc != -1 && ResourceCrcFile(0xFFFFFFFFu, in->archive) != static_cast<uint32_t>(crc)) {
    ContinueInstall(in, false,
                    Formatted("The archive of %s is damaged (checksum mismatch).\n",
                              hubPath.empty() ? in->current.c_str() : hubPath.c_str())
                        .c_str());
    return;
  }
  std::string target =
      IsInstallableHubPath(hubPath.c_str()) ? InstalledPath(type.c_str(), hubPath.c_str(), "") : "";
  if (target.empty() || !MakeDirs(target.c_str())) {
    ContinueInstall(in, false, failure);
    return;
  }
  if (strcasecmp(hubPath.c_str(), kSystemAppHubPath) == 0) {
    RemoveTree(target.c_str());
    type = "qorvasys";
    if (!MakeDirs(target.c_str())) {
      ContinueInstall(in, false, failure);
      return;
    }
  }
  HubZipFile& zip = in->zip;
  zip.Close();
  if (in->unpacking) fclose(in->unpacking);
  in->unpacking = in->archive;
  in->archive = nullptr;
  rewind(in->unpacking);
  zip.overwriteAnswer = ZipFile::kOverwriteAll;
  if (!zip.OpenArchive(in->unpacking)) {
    ContinueInstall(in, false, failure);
    return;
  }
  in->Retain();
  zip.install = in;
  zip.id = p.Get("id", "");
  zip.hubPath = hubPath;
  zip.version = p.Get("version", "");
  zip.type = type;
  zip.rtime = p.Get("rtime", "");
  zip.mtime = p.Get("mtime", "");
  if (target.size() > 1 && target.back() == '/') {
    size_t start = target.find_last_of('/', target.size() - 2);
    std::string last = target.substr(start == std::string::npos ? 0 : start + 1);
    zip.StripPrefix(last.c_str());
  }
  zip.StartUnzip(target.c_str());
}

void ContinueInstall(HubInstall* in, bool ok, const char* message) {
  if (!ok) {
    InstallFailed(in, message ? message : "");
    return;
  }
  for (const std::string& lib : in->libraries) {
    if (!GetConfig(lib.c_str(), kConfigMyHub, kConfigAny)) {
      LookUpInstall(in, lib.c_str());
      return;
    }
  }
  ClearInstallingMarks();
  ConfigEntry* e = GetConfig(in->hubPath, kConfigMyHub, kConfigAny);
  ParamList p;
  if (!e || !p.ParseUrlParams(e->value)) {
    InstallFailed(in, Formatted("Invalid hub info for %s: %s\n", in->hubPath,
                                e && e->value ? e->value : "").c_str());
    return;
  }
  std::string type = p.Get("type", "");
  std::string dir = InstalledPath(type.c_str(), in->hubPath, "");
  if (strcasecmp(in->hubPath, kSystemAppHubPath) == 0) {
    DeleteConfig(in->hubPath, kConfigMyHub);
    SaveConfig();
    std::string path = in->hubPath;
    std::string text = in->owner->Event_UpgradeQORVA(dir.c_str(), path.c_str()) ? "" : "file://" + dir;
    if (InChain(in)) InstallSucceeded(in, text.c_str());
    return;
  }
  const char* file = p.Get("file", nullptr);
  std::string start = file && *file ? InstalledPath(type.c_str(), in->hubPath, file) : dir;
  InstallSucceeded(in, ("file://" + start).c_str());
}

void InstallSucceeded(HubInstall* in, const char* text) { FinishInstall(in, 1, text); }

void InstallFailed(HubInstall* in, const char* message) {
  ForgetUnfinishedInstalls();
  FinishInstall(in, 0, message);
}

// ---- HubZipFile ----

HubZipFile::~HubZipFile() = default;

void HubZipFile::FinishInstall(int ok, const char* message) {
  HubInstall* in = install;
  if (!in) return;
  install = nullptr;
  std::string text = message ? message : "";
  if (!InChain(in)) {
    Close();
    in->Release();
    return;
  }
  if (ok) {
    OpenForReading();
    char* html = FindShallowestEntry("index.", ".html|.htm");
    char* world = FindShallowestEntry(nullptr, ".qzb|.qze|.qzs");
    char* include = FindShallowestEntry("include.", ".txt");
    char* readme = FindShallowestEntry("readme.", ".html|.txt");
    // Names as unpacked: without the dropped folder and never absolute.
    auto local = [this](const char* name) {
      std::string s = name ? name : "";
      if (prefixLength > 0 && s.size() >= static_cast<size_t>(prefixLength))
        s.erase(0, static_cast<size_t>(prefixLength));
      for (char& c : s)
        if (c == '\\') c = '/';
      while (!s.empty() && s[0] == '/') s.erase(0, 1);
      return s;
    };
    auto dirLength = [](const std::string& s) {
      size_t slash = s.rfind('/');
      return slash == std::string::npos ? 0 : slash;
    };
    std::string start;
    if (html && world) {
      std::string h = local(html), w = local(world);
      start = dirLength(w) < dirLength(h) ? w : h;
    } else if (html || world) {
      start = local(html ? html : world);
    }
    StringEditor entry;
    entry.Append("id=");
    entry.AppendFormEncoded(id.c_str());
    const std::pair<const char*, const std::string*> fields[] = {
        {";hubpath=", &hubPath}, {";version=", &version}, {";type=", &type},
        {";rtime=", &rtime},     {";mtime=", &mtime}};
    for (const auto& f : fields) {
      entry.Append(f.first);
      entry.AppendFormEncoded(f.second->c_str());
    }
    entry.Append(";installing=1");
    if (!start.empty()) {
      entry.Append(";file=");
      entry.AppendFormEncoded(start.c_str());
    } else if (type != "lib") {
      text = "No start file found.";
    }
    const char* value = entry.Terminate();
    SetConfigEntry(hubPath.c_str(), value ? value : "", kConfigMyHub, kConfigUser);
    SaveConfig();
    if (readme && in->owner) {
      StringEditor line;
      line.Format("%s: <a href='file://", hubPath.c_str());
      line.AppendFullPath(InstalledPath(type.c_str(), hubPath.c_str(), local(readme).c_str()).c_str());
      line.Append("'>read me</a>!\n");
      const char* t = line.Terminate();
      in->owner->PrintText(t ? t : "");
    }
    if (include) {
      std::string listPath = InstalledPath(type.c_str(), hubPath.c_str(), local(include).c_str());
      FILE* f = listPath.empty() ? nullptr : fopen(listPath.c_str(), "rb");
      char buf[1024];
      while (f && fgets(buf, sizeof buf, f)) {
        std::string lib;
        long needed = 0;
        if (ParseIncludeLine(buf, &lib, &needed) && InstalledVersion(lib.c_str()) < needed)
          in->libraries.insert(lib);
      }
      if (f) fclose(f);
    }
    free(html);
    free(world);
    free(include);
    free(readme);
  }
  Close();
  if (in->unpacking) {
    fclose(in->unpacking);
    in->unpacking = nullptr;
  }
  ContinueInstall(in, ok != 0, text.c_str());
  in->Release();
}

void HubZipFile::QueryOverwrite(const char* path) {
  if (!install || !install->owner) {
    AnswerOverwrite(false, false);
    return;
  }
  static const char* const kButtons[] = {"Yes", "No", "Yes to All"};
  auto* cb = new ClassyCallback(OnOverwriteAnswer, install, install);
  StringEditor q;
  q.Format("Do you wish to replace %.100s?", path ? path : "");
  const char* t = q.Terminate();
  install->owner->AlertUser(t ? t : "", "Replace File?", kButtons, 3, "Yes", cb);
}

// ---- HttpDownloader ----

HttpDownloader::HttpDownloader(const char* address, const char* info, FILE* output,
                               HubInstall* in)
    : install(in) {
  usable = SetUrl(address, true) && url.host && *url.host;
  hubInfo.Append(info ? info : "");
  if (output) SetOutputFile(output);
}

HttpDownloader::~HttpDownloader() {
  if (install) install->Release();
}

void HttpDownloader::Event_DownloadProgress(const char* name, uint32_t total, uint32_t received) {
  if (install && install->owner) install->owner->Event_DownloadProgress(name, total, received);
}

void HttpDownloader::Event_HttpRequestCompleted() {
  ReleaseOutputFile();
  HubInstall* in = install;
  if (!in) return;
  in->web = nullptr;
  bool failed = error || statusCode < 200 || statusCode > 299;
  if (in->owner) {
    in->owner->downloadComplete = failed ? 0 : 1;
    in->owner->Event_DownloadFinished();
  }
  if (InChain(in)) {
    if (failed) {
      StringEditor m;
      m.Append("Failed to download data");
      const char* et = errorText.Terminate();
      if (et && *et) {
        m.Format(" (%s)", et);
      } else if (!error) {
        m.Format(" (HTTP %d)", static_cast<int>(statusCode));
      }
      m.Append(".\n");
      const char* t = m.Terminate();
      InstallFailed(in, t ? t : "");
    } else {
      const char* info = hubInfo.Terminate();
      InstallHubZipFile(in, info ? info : "");
    }
  }
  // The reference goes with the request (its destructor).
}

// ---- The link's entry points ----

void TessikClient::InstallWorld(const char* hubPath, ClassyCallback* completion) {
  for (HubInstall* in = pendingInstalls; in; in = in->next) {
    if (in->hubPath && hubPath && strcmp(in->hubPath, hubPath) == 0) {
      delete completion;
      return;
    }
  }
  if (!IsInstallableHubPath(hubPath)) {
    if (completion)
      completion->FireIntText(0, Formatted("Invalid hub info for %s: %s\n", hubPath ? hubPath : "", "").c_str());
    return;
  }
  auto* in = new (std::nothrow) HubInstall;
  if (!in) {
    ReportOutOfMemory();
    if (completion) completion->FireIntText(0, "");
    return;
  }
  if (!pendingInstalls) ForgetUnfinishedInstalls();
  HubInstall** tail = &pendingInstalls;
  while (*tail) tail = &(*tail)->next;
  *tail = in;
  in->owner = this;
  in->completion = completion;
  in->hubPath = strdup(hubPath);
  LookUpInstall(in, hubPath);
}

void TessikClient::DropPendingInstalls() {
  downloadStartTimer.Stop();
  while (HubInstall* in = pendingInstalls) {
    pendingInstalls = in->next;
    in->next = nullptr;
    in->owner = nullptr;
    ClassyCallback* cb = in->completion;
    in->completion = nullptr;
    if (cb) cb->FireInt(3);
    // Queued requests go with the link without calling back: drop the references they hold.
    for (HubRequest* r = queue; r; r = r->next) {
      if (r->data != in || (r->callback != OnInstallHubInfo && r->callback != OnInstallDownload))
        continue;
      r->callback = nullptr;
      r->data = nullptr;
      in->Release();
    }
    in->Release();
  }
}

void TessikClient::UninstallWorld(const char* hubPath) {
  const char* path = hubPath ? hubPath : "";
  StringEditor title;
  title.Format("Uninstalling %.80s", path);
  const char* t = title.Terminate();
  std::string titleText = t ? t : "";
  if (!IsInstallableHubPath(path) || !GetConfig(path, kConfigMyHub, kConfigAny)) {
    StringEditor m;
    m.Format("%.80s is not installed.", path);
    const char* mt = m.Terminate();
    AlertUser(mt ? mt : "", titleText.c_str(), nullptr, 0, nullptr, nullptr);
    return;
  }
  std::string name = path;
  ConfigEntry* info = GetConfig(path, kConfigHub, kConfigAny);
  ParamList p;
  if (info && p.ParseUrlParams(info->value)) name = p.Get("title", path);
  StringEditor q;
  q.Format("Are you sure you want to remove %.80s from your computer?", name.c_str());
  const char* qt = q.Terminate();
  static const char* const kButtons[] = {"Yes", "No"};
  auto* answer = new UninstallAnswer(OnUninstallAnswer, path);
  AlertUser(qt ? qt : "", titleText.c_str(), kButtons, 2, "Yes", answer);
}
