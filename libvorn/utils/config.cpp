#include "libvorn/utils/config.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "libvorn/utils/bag.h"
#include "libvorn/utils/callback.h"
#include "libvorn/utils/configpaths.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/dirs.h"
#include "libvorn/utils/filereplace.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/strbag.h"
#include "libvorn/utils/timelib.h"
#include "libvorn/utils/url.h"

// The central hub's well-known host, used when no "hub-address" is configured.
#ifndef VORN_HUB_HOST
#define VORN_HUB_HOST "hub.qorva.example"
#endif

namespace {

// Differs from every change count, so that the first hub lookup computes the address.
constexpr int32_t kHubStampUnset = INT32_MIN;

int32_t NowSeconds() { return static_cast<int32_t>(time(nullptr)); }

void Trace(int line) {
  if (TraceEnabled) TraceMark(0, "utils/config.cpp", line);
}

const char* NullText(const char* s) { return s ? s : "NULL"; }

// The hub session id and the client and server auth keys are login secrets: the trace log shows
// that they changed, never their text.
const char* TraceValue(int kind, const char* name, const char* value) {
  bool secret = StrCaseCmpNull(name, "sid") == 0 || kind == kConfigCauth || kind == kConfigSauth;
  return value && secret ? "*" : NullText(value);
}

bool ValidKind(int kind) { return kind >= 0 && kind < kConfigKindCount; }

// A file line ends at a line break and its name at the first blank: such a name would read back
// as another name (and value).
bool IsStorableName(const char* s) { return !strpbrk(s, "\n\r \t"); }

// fileTime of a file the store has not met since the kind was loaded.
constexpr int32_t kNoFileTime = INT32_MIN;

std::string LowerKey(const char* s) {
  std::string key(s);
  for (char& c : key) c = static_cast<char>(AsciiToLower(c));
  return key;
}

ConfigEntry* NewEntry(const char* name, const char* value, int kind, uint32_t level) {
  ConfigEntry* e = new ConfigEntry();
  e->name = StrDup(name);
  e->value = StrDup(value);
  if (!e->name || !e->value) {
    free(e->name);
    free(e->value);
    delete e;
    ReportOutOfMemory();
    return nullptr;
  }
  e->level = level;
  e->kind = kind;
  e->isNew = 1;
  return e;
}

void FreeEntry(ConfigEntry* e) {
  free(e->name);
  free(e->value);
  delete e;
}

// value replaces the entry's value, or with a leading '+' the rest is appended as a new line.
// False (value unchanged) when memory runs out.
bool ApplyValue(ConfigEntry* e, const char* value) {
  char* updated;
  if (value[0] == '+') {
    size_t had = strlen(e->value), more = strlen(value + 1);
    updated = static_cast<char*>(realloc(e->value, had + 1 + more + 1));
    if (updated) {
      updated[had] = '\n';
      memcpy(updated + had + 1, value + 1, more + 1);
    }
  } else {
    updated = StrDup(value);
    if (updated) free(e->value);
  }
  if (!updated) {
    ReportOutOfMemory();
    return false;
  }
  e->value = updated;
  e->modified = 1;
  return true;
}

}  // namespace

void ConfigNotifyTimerFired(int id, void* data);

Config& TheConfig() {
  static Config store;
  return store;
}

Config::Config()
    : entries(nullptr),
      loadTime{},
      changeCount{},
      watchers{},
      hubStamp(kHubStampUnset),
      hubIsDefault(1),
      hubFellBack(0),
      hubHost(nullptr),
      hubPort(nullptr),
      worldDir(nullptr),
      notifyTimerId(-1),
      timeSource(&NowSeconds),
      tail(nullptr),
      resets(0) {
  for (auto& times : fileTime)
    for (int32_t& t : times) t = kNoFileTime;
}

Config::~Config() { Reset(); }

void Config::Reset() {
  while (entries) {
    ConfigEntry* e = entries;
    Unlink(e);
    FreeEntry(e);
  }
  for (int kind = 0; kind < kConfigKindCount; ++kind) {
    while (ConfigWatcher* w = watchers[kind]) {
      watchers[kind] = w->next;
      delete w->callback;
      free(w->name);
      delete w;
    }
    loadTime[kind] = 0;
    changeCount[kind] = 0;
    for (int32_t& t : fileTime[kind]) t = kNoFileTime;
  }
  // The timer table ignores calls once it is gone at exit.
  if (notifyTimerId != -1) TimerTable::Remove(notifyTimerId);
  notifyTimerId = -1;
  free(hubHost);
  free(hubPort);
  free(worldDir);
  hubHost = hubPort = worldDir = nullptr;
  hubStamp = kHubStampUnset;
  hubIsDefault = 1;
  hubFellBack = 0;
  timeSource = &NowSeconds;
  ++resets;
}

uint32_t Config::LevelMask(uint32_t level) const {
  if (level >= kConfigAny) return kConfigAllLevels;
  if (level == kConfigWorld && !worldDir) level = kConfigUser;
  return ConfigLevelBit(level);
}

// The search every operation shares: the first live entry of the kind, within the levels, whose
// name equals ignoring case. Loading prepends, so files are met local, world, user, system.
ConfigEntry* Config::Find(const char* name, int kind, uint32_t levelMask) {
  if (!name) return nullptr;
  for (ConfigEntry* e = entries; e; e = e->next)
    if (e->kind == kind && !e->deleted && (levelMask & ConfigLevelBit(e->level)) &&
        StrCaseCmpNull(e->name, name) == 0)
      return e;
  return nullptr;
}

void Config::Unlink(ConfigEntry* e) {
  if (e->prev) e->prev->next = e->next;
  else entries = e->next;
  if (e->next) e->next->prev = e->prev;
  else tail = e->prev;
  e->next = e->prev = nullptr;
}

ConfigEntry* Config::Get(const char* name, int kind, uint32_t level) {
  Trace(__LINE__);
  if (TraceEnabled) TracePrintf("GetConfig(%s)\n", NullText(name));
  return GetAtLevels(name, kind, LevelMask(level));
}

ConfigEntry* Config::GetAtLevels(const char* name, int kind, uint32_t levelMask) {
  if (!ValidKind(kind)) {
    BugPrintf("configuration kind %d out of range\n", kind);
    return nullptr;
  }
  CheckKindFreshness(kind);
  if (!worldDir && (levelMask & ConfigLevelBit(kConfigWorld)))
    levelMask = (levelMask & ~ConfigLevelBit(kConfigWorld)) | ConfigLevelBit(kConfigUser);
  ConfigEntry* e = Find(name, kind, levelMask);
  // A name missing from a loaded kind is not looked for on disk again.
  if (!e && name && loadTime[kind] == 0) {
    LoadKind(kind);
    e = Find(name, kind, levelMask);
  }
  return e;
}

ConfigEntry* Config::Set(const char* name, const char* value, int kind, uint32_t level,
                         bool listOnly) {
  Trace(__LINE__);
  if (TraceEnabled) TracePrintf("SetConfig(%s,%s)\n", NullText(name), TraceValue(kind, name, value));
  if (!ValidKind(kind) || level > kConfigAny) {
    BugPrintf("configuration kind %d or level %u out of range\n", kind, static_cast<unsigned>(level));
    return nullptr;
  }
  if (!name || !IsStorableName(name)) return nullptr;
  if (level == kConfigWorld && !worldDir) level = kConfigUser;
  if (!value) value = "";
  ConfigEntry* e = listOnly ? Find(name, kind, LevelMask(level)) : Get(name, kind, level);
  if (e) return ApplyValue(e, value) ? e : nullptr;
  e = NewEntry(name, value[0] == '+' ? value + 1 : value, kind, level);
  if (!e) return nullptr;
  e->next = entries;
  if (entries) entries->prev = e;
  else tail = e;
  entries = e;
  return e;
}

bool Config::Delete(const char* name, int kind, uint32_t level) {
  Trace(__LINE__);
  ConfigEntry* e = Find(name, kind, LevelMask(level));
  if (!e) return false;
  e->MarkDeleted();
  return true;
}

ConfigEntry* Config::NextEntry(ConfigEntry* after, int kind, uint32_t level) {
  if (!ValidKind(kind)) return nullptr;
  if (!after) CheckKindFreshness(kind);
  uint32_t mask = LevelMask(level);
  if (loadTime[kind] == 0) LoadKind(kind);
  for (ConfigEntry* e = after ? after->next : entries; e; e = e->next)
    if (e->kind == kind && (mask & ConfigLevelBit(e->level))) return e;
  return nullptr;
}

void Config::LoadKind(int kind) {
  for (uint32_t level = kConfigSystem; level <= kConfigLocal; ++level) LoadFile("", kind, level);
}

const char* Config::KindFilePath(int kind, uint32_t level) {
  const char* kindName = ConfigKindName(kind);
  if (!kindName) return nullptr;
  char file[32];
  snprintf(file, sizeof file, "%s.txt", kindName);
  switch (level) {
    case kConfigSystem: return SystemConfigPath(file);
    case kConfigUser: return UserConfigPath(file);
    case kConfigWorld: return WorldConfigPath(file);
    case kConfigLocal: return BuildPath(nullptr, "cfg", file);
    default: return nullptr;
  }
}

ConfigEntry* Config::LoadFile(const char* name, int kind, uint32_t level) {
  Trace(__LINE__);
  if (!name || !ValidKind(kind)) return nullptr;
  if (loadTime[kind] == 0) loadTime[kind] = timeSource();
  const char* path = KindFilePath(kind, level);
  FILE* file = path ? fopen(path, "r") : nullptr;
  if (!file) return nullptr;
  int32_t modTime = static_cast<int32_t>(FileModTimeOf(file));
  if (modTime > loadTime[kind]) loadTime[kind] = modTime;
  fileTime[kind][level] = modTime;

  // Lines of one file find their entry through an index, so a long file loads in linear time;
  // it starts with what the store already holds at this kind and level (first one wins).
  std::unordered_map<std::string, ConfigEntry*> index;
  for (ConfigEntry* e = tail; e; e = e->prev)
    if (e->kind == kind && e->level == level && !e->deleted) index[LowerKey(e->name)] = e;

  ConfigEntry* sought = nullptr;
  char* line = nullptr;
  int capacity = 0;
  while (ReadLine(&line, &capacity, file)) {
    char* value = strchr(line, ' ');
    if (value) {
      *value++ = 0;
      while (*value == ' ') ++value;
    } else {
      value = line + strlen(line);
    }
    if (TraceEnabled) TracePrintf("SetConfig(%s,%s)\n", line, TraceValue(kind, line, value));
    std::string key = LowerKey(line);
    auto found = index.find(key);
    ConfigEntry* e = nullptr;
    if (found != index.end()) {
      e = found->second;
      if (!ApplyValue(e, value)) continue;
    } else {
      e = NewEntry(line, value[0] == '+' ? value + 1 : value, kind, level);
      if (!e) continue;
      e->next = entries;
      if (entries) entries->prev = e;
      else tail = e;
      entries = e;
      index.emplace(std::move(key), e);
    }
    e->isNew = 0;
    e->modified = 0;
    if (StrCaseCmpNull(e->name, name) == 0) sought = e;
  }
  free(line);
  fclose(file);
  return sought;
}

bool Config::SaveFile(int kind, uint32_t level) {
  Trace(__LINE__);
  const char* kindPath = KindFilePath(kind, level);
  if (!kindPath) return false;
  std::string path = kindPath;

  std::vector<ConfigEntry*> written;
  std::string text;
  for (ConfigEntry* e = tail; e; e = e->prev) {
    if (e->kind != kind || e->level != level) continue;
    written.push_back(e);
    if (e->deleted) continue;
    const char* lineStart = e->value;
    for (bool first = true;; first = false) {
      const char* lineEnd = strchr(lineStart, '\n');
      text += e->name;
      text += first ? " " : " +";
      text.append(lineStart, lineEnd ? static_cast<size_t>(lineEnd - lineStart) : strlen(lineStart));
      text += '\n';
      if (!lineEnd) break;
      lineStart = lineEnd + 1;
    }
  }

  // The user's files hold the hub session id and the user's lists: no one else reads them.
  // Elsewhere an existing file keeps its mode.
  mode_t mode = 0644;
  struct stat st;
  if (level == kConfigUser) mode = 0600;
  else if (stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  if (!ReplaceFileContents(path.c_str(), text.data(), text.size(), mode) &&
      !(MakeDirs(path.c_str()) && ReplaceFileContents(path.c_str(), text.data(), text.size(), mode)))
    return false;

  for (ConfigEntry* e : written) {
    if (e->isNew || e->modified || e->notify) e->notify = 1;
    e->isNew = 0;
    e->modified = 0;
  }
  // The store's own write is not a change from outside.
  int modTime;
  if (StatFile(path.c_str(), &modTime, nullptr)) {
    fileTime[kind][level] = modTime;
    if (loadTime[kind] != 0 && modTime > loadTime[kind]) loadTime[kind] = modTime;
  }
  return true;
}

void Config::SaveAll() {
  Trace(__LINE__);
  // Each changed kind and level is written once, however many of its entries changed.
  bool saved[kConfigKindCount][kConfigLevelCount] = {};
  for (ConfigEntry* e = tail; e; e = e->prev) {
    if (!(e->isNew || e->modified || e->notify) || saved[e->kind][e->level]) continue;
    saved[e->kind][e->level] = true;
    SaveFile(e->kind, e->level);
  }
  for (ConfigEntry* e = entries; e; e = e->next) {
    if (!e->notify) continue;
    e->notify = 0;
    Modified(e);
  }
  for (ConfigEntry* e = entries; e;) {
    ConfigEntry* next = e->next;
    if (e->deleted) {
      Unlink(e);
      FreeEntry(e);
    }
    e = next;
  }
}

void Config::CheckKindFreshness(int kind) {
  if (!ValidKind(kind) || loadTime[kind] == 0) return;
  int32_t now = timeSource();
  if (loadTime[kind] == now) return;
  for (uint32_t level = kConfigSystem; level <= kConfigLocal && loadTime[kind] != 0; ++level)
    CheckFreshness(kind, level);
  if (loadTime[kind] != 0) loadTime[kind] = now;
}

void Config::CheckFreshness(int kind, uint32_t level) {
  const char* path = KindFilePath(kind, level);
  if (TraceEnabled) TracePrintf("CheckFreshness(%s)\n", NullText(path));
  // Newer than the last look, and not the file as the store last met it: a file dated ahead of
  // the clock stays newer than every look until the clock reaches it, yet nothing changed.
  int modTime;
  if (path && StatFile(path, &modTime, nullptr) && modTime > loadTime[kind] &&
      modTime != fileTime[kind][level])
    DropKind(kind);
}

void Config::ReloadKinds(int kind, bool force) {
  for (int k = 0; k < kConfigKindCount; ++k) {
    if (kind >= 0 && k != kind) continue;
    if (force) DropKind(k);
    else CheckKindFreshness(k);
  }
}

void Config::DropKind(int kind) {
  Trace(__LINE__);
  if (!ValidKind(kind)) return;
  for (ConfigEntry* e = entries; e;) {
    ConfigEntry* next = e->next;
    if (e->kind == kind) {
      Unlink(e);
      FreeEntry(e);
    }
    e = next;
  }
  loadTime[kind] = 0;
  changeCount[kind] = 0;
  for (int32_t& t : fileTime[kind]) t = kNoFileTime;
  // The count starts again from 0 and could meet the stamp of the old contents.
  if (kind == kConfigQorva) hubStamp = kHubStampUnset;
}

void Config::SetWorldDir(const char* path) {
  char* copy = path && *path ? StrDup(path) : nullptr;
  free(worldDir);
  worldDir = copy;
}

void Config::AddWatcher(const char* name, int kind, ClassyCallback* callback) {
  if (!callback) return;
  if (!ValidKind(kind)) {
    BugPrintf("configuration watcher for kind %d out of range\n", kind);
    delete callback;
    return;
  }
  ConfigWatcher* w = new ConfigWatcher();
  w->callback = callback;
  w->name = name ? StrDup(name) : nullptr;
  w->next = watchers[kind];
  watchers[kind] = w;
  callback->keep = 1;
}

void Config::Modified(ConfigEntry* entry) {
  Trace(__LINE__);
  if (TraceEnabled)
    TracePrintf("Config::Modified(%s,%s)\n", NullText(entry->name),
                TraceValue(entry->kind, entry->name, entry->value));
  ++changeCount[entry->kind];
  for (ConfigWatcher* w = watchers[entry->kind]; w; w = w->next) {
    if (w->name && StrCaseCmpNull(w->name, entry->name) != 0) continue;
    w->callback->result = entry->deleted ? 0 : 1;
    w->pending = 1;
  }
  if (notifyTimerId == -1)
    TimerTable::Add(&notifyTimerId, 0, 0, kTimerOneShot, &ConfigNotifyTimerFired, this);
}

void ConfigNotifyTimerFired(int id, void* data) {
  Config* config = static_cast<Config*>(data);
  if (id == config->notifyTimerId) config->notifyTimerId = -1;
  config->FireWatchers();
}

void Config::FireWatchers() {
  // The pending set is taken first: a callback may save again (its changes start a new timer),
  // add watchers, or end its own registration.
  std::vector<std::pair<int, ConfigWatcher*>> due;
  for (int kind = 0; kind < kConfigKindCount; ++kind)
    for (ConfigWatcher* w = watchers[kind]; w; w = w->next)
      if (w->pending) {
        w->pending = 0;
        due.emplace_back(kind, w);
      }
  uint32_t resetsBefore = resets;
  for (auto& [kind, w] : due) {
    if (resets != resetsBefore) return;
    if (w->callback->Fire()) continue;
    // The callback is gone (its owner died, or it ended itself): so is the registration.
    for (ConfigWatcher** link = &watchers[kind]; *link; link = &(*link)->next)
      if (*link == w) {
        *link = w->next;
        free(w->name);
        delete w;
        break;
      }
  }
}

// ---- Free functions on the one store ----

ConfigEntry* GetConfig(const char* name, int kind, uint32_t level) {
  return TheConfig().Get(name, kind, level);
}

const char* GetConfigValue(const char* name, const char* def, int kind) {
  ConfigEntry* e = GetConfig(name, kind, kConfigAny);
  return e ? e->value : def;
}

const char* GetSystemConfigValue(const char* name, const char* def, int kind) {
  ConfigEntry* e = GetConfig(name, kind, kConfigSystem);
  return e ? e->value : def;
}

const char* GetConfigValueAtLevels(const char* name, const char* def, int kind, uint32_t levelMask) {
  ConfigEntry* e = TheConfig().GetAtLevels(name, kind, levelMask);
  return e ? e->value : def;
}

ConfigEntry* SetConfig(const char* name, const char* value, int kind, uint32_t level, bool listOnly) {
  return TheConfig().Set(name, value, kind, level, listOnly);
}

ConfigEntry* SetConfigEntry(const char* name, const char* value, int kind, uint32_t level) {
  return SetConfig(name, value, kind, level, false);
}

bool SetConfigValue(const char* name, const char* value, int kind) {
  return SetConfig(name, value, kind, kConfigUser, false) != nullptr;
}

bool SetSystemConfigValue(const char* name, const char* value, int kind) {
  return SetConfig(name, value, kind, kConfigSystem, false) != nullptr;
}

bool DeleteConfig(const char* name, int kind) { return TheConfig().Delete(name, kind, kConfigUser); }

void SaveConfig() { TheConfig().SaveAll(); }

namespace {

bool InScope(const ConfigEntry* e, int kind, uint32_t level) {
  return e->kind == kind && (level == kConfigAny || e->level == level);
}

// The first entry of the name in the scope, deleted ones included: the place a name holds in
// the iteration order, which stays put while entries of it are deleted.
ConfigEntry* FirstOccurrence(ConfigEntry* list, const char* name, int kind, uint32_t level) {
  for (ConfigEntry* e = list; e; e = e->next)
    if (InScope(e, kind, level) && StrCaseCmpNull(e->name, name) == 0) return e;
  return nullptr;
}

// A name met at several levels must come once, or a walk that resumes after it from its first
// entry would meet the later entry and come back to it for ever.
const char* NextName(const char* name, int kind, uint32_t level) {
  Config& c = TheConfig();
  if (!ValidKind(kind)) return nullptr;
  if (level == kConfigWorld && !c.worldDir) level = kConfigUser;
  ConfigEntry* e;
  if (!name) {
    e = c.NextEntry(nullptr, kind, level);
  } else {
    ConfigEntry* at = FirstOccurrence(c.entries, name, kind, level);
    if (!at) return nullptr;
    e = c.NextEntry(at, kind, level);
  }
  for (; e; e = c.NextEntry(e, kind, level)) {
    if (!e->name[0] || FirstOccurrence(c.entries, e->name, kind, level) != e) continue;
    if (!e->deleted) return e->name;
    // The first entry is deleted; a live one further on still makes the name visible.
    for (ConfigEntry* live = e->next; live; live = live->next)
      if (InScope(live, kind, level) && !live->deleted && StrCaseCmpNull(live->name, e->name) == 0)
        return live->name;
  }
  return nullptr;
}

}  // namespace

const char* NextConfigName(const char* name, int kind) { return NextName(name, kind, kConfigAny); }

const char* NextSystemConfigName(const char* name, int kind) {
  return NextName(name, kind, kConfigSystem);
}

int ListConfigNames(char*** out, int kind) {
  *out = nullptr;
  Bag names;
  Config& c = TheConfig();
  for (ConfigEntry* e = c.NextEntry(nullptr, kind, kConfigAny); e; e = c.NextEntry(e, kind, kConfigAny))
    if (!e->deleted && e->name[0]) StrBagSet(names, e->name, nullptr);
  int count = 0;
  for (BagItem* item = names.First(); item; item = names.Next(item)) {
    char* copy = StrDup(StrBagItem::Of(item)->name);
    if (!copy || !AppendToStringArray(out, &count, copy)) {
      free(copy);
      break;
    }
  }
  return count;
}

bool SplitConfigLines(const char* text, char*** array, int* count) {
  if (!text) return true;
  for (const char* start = text; *start;) {
    const char* end = strchr(start, '\n');
    size_t length = end ? static_cast<size_t>(end - start) : strlen(start);
    if (length > 0) {
      char* line = StrNDup(start, static_cast<int>(length));
      char** grown = line ? static_cast<char**>(realloc(*array, (*count + 1) * sizeof(char*))) : nullptr;
      if (!grown) {
        free(line);
        for (int i = 0; i < *count; ++i) free((*array)[i]);
        free(*array);
        *array = nullptr;
        *count = 0;
        ReportOutOfMemory();
        return false;
      }
      *array = grown;
      (*array)[(*count)++] = line;
    }
    if (!end) break;
    start = end + 1;
  }
  return true;
}

// ---- Hub address and session id ----

namespace {

// Test replacements of the built-in hub address; empty: the build's own.
std::string g_builtinHost, g_builtinPort, g_builtinAlternatePort;

}  // namespace

const char* BuiltinHubHost() { return g_builtinHost.empty() ? VORN_HUB_HOST : g_builtinHost.c_str(); }

const char* HubDefaultPort() {
  bool alternate = TheConfig().GetAtLevels("alternate-hub", kConfigQorva, kConfigOwnerLevels);
  if (alternate) return g_builtinAlternatePort.empty() ? "20002" : g_builtinAlternatePort.c_str();
  return g_builtinPort.empty() ? "6001" : g_builtinPort.c_str();
}

void SetBuiltinHubForTests(const char* host, const char* port, const char* alternatePort) {
  g_builtinHost = host ? host : "";
  g_builtinPort = port ? port : "";
  g_builtinAlternatePort = alternatePort ? alternatePort : "";
  Config& c = TheConfig();
  free(c.hubHost);
  c.hubHost = nullptr;
}

namespace {

void SetHubAddress(Config& c, const char* host, const char* port) {
  char* newHost = StrDup(host);
  char* newPort = StrDup(port);
  if (!newHost || !newPort) {
    free(newHost);
    free(newPort);
    ReportOutOfMemory();
    return;
  }
  free(c.hubHost);
  free(c.hubPort);
  c.hubHost = newHost;
  c.hubPort = newPort;
}

}  // namespace

void GetHubAddress(const char** host, const char** port) {
  Config& c = TheConfig();
  if (c.hubStamp != c.changeCount[kConfigQorva] || !c.hubHost) {
    // A world's own files must not send the user's hub login elsewhere.
    c.hubIsDefault = 1;
    ConfigEntry* e = c.GetAtLevels("hub-address", kConfigQorva, kConfigOwnerLevels);
    Url url;
    bool parsed = e && url.Parse(e->value);
    std::string newHost = BuiltinHubHost();
    if (parsed && url.host && *url.host) {
      newHost = url.host;
      c.hubIsDefault = c.hubFellBack = 0;
    }
    std::string newPort;
    if (parsed && url.port && *url.port) {
      newPort = url.port;
      c.hubIsDefault = c.hubFellBack = 0;
    } else {
      newPort = HubDefaultPort();
    }
    SetHubAddress(c, newHost.c_str(), newPort.c_str());
    c.hubStamp = c.changeCount[kConfigQorva];
  }
  if (host) *host = c.hubHost;
  if (port) *port = c.hubPort;
}

bool IsHubDisabled() {
  const char* host = nullptr;
  GetHubAddress(&host, nullptr);
  return StrCaseCmpNull(host, "none") == 0;
}

void ToggleAlternateHub(const char** host, const char** port) {
  Config& c = TheConfig();
  if (c.hubIsDefault) {
    ConfigEntry* e = c.GetAtLevels("alternate-hub", kConfigQorva, kConfigOwnerLevels);
    if (e) e->MarkDeleted();
    else c.Set("alternate-hub", "1", kConfigQorva, kConfigUser, false);
  } else {
    c.hubIsDefault = 1;
    c.hubFellBack = 1;
  }
  SetHubAddress(c, BuiltinHubHost(), HubDefaultPort());
  if (host) *host = c.hubHost;
  if (port) *port = c.hubPort;
}

void GetSessionId(char* buffer, int capacity) {
  if (!buffer || capacity <= 0) return;
  buffer[0] = 0;
  ConfigEntry* e = GetConfig("sid", kConfigQorva, kConfigUser);
  size_t length = e ? strlen(e->value) : 0;
  if (length == 24 && static_cast<int>(length) < capacity - 1) memcpy(buffer, e->value, length + 1);
}

void SetSessionId(const char* text) {
  if (text && strlen(text) == 24) SetConfig("sid", text, kConfigQorva, kConfigUser, false);
  TheConfig().SaveAll();
}
