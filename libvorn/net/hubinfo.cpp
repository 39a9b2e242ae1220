// The hub information cache of the hub link: what the hub said about each hub path (a world's
// id, title, archive and so on), kept in the hub kind of the configuration store so that a world
// is looked up once, refreshed when the hub reports a change, and forgotten when unused.
//
// One entry per hub path, its value a parameter text of name=value pairs joined by ';' (values
// form-encoded). The cache reads:
//   id       the world id (what request 117 sends back to the hub)
//   hubpath  the entry's own hub path
//   expires  seconds since 1970 after which the entry is stale; absent: never
//   atime    seconds since 1970 of the last use; entries unused for 30 days are dropped (unless
//            the MyHub kind names them)
// The qorva kind's "hub_mtime" is the hub's update time of the last world information applied.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "libvorn/net/hubrequests_internal.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/tkclink.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paramlist.h"
#include "libvorn/utils/streditor.h"
#include "libvorn/utils/version.h"

namespace {

// An entry is used again after this long only when its "atime" is refreshed.
constexpr int64_t kAtimeRefreshSeconds = 3600;
constexpr int64_t kUnusedEntrySeconds = 30 * 86400;

void NoReply(int8_t, const char*, void*) {}

int64_t Now() { return static_cast<int64_t>(time(nullptr)); }

// A text parses when it yields at least one pair.
bool ParseInfo(const char* text, ParamList& params) {
  return text && params.ParseUrlParams(text) > 0;
}

// The number of a pair, read as ScanNumber reads it; false when absent.
bool InfoNumber(const ParamList& params, const char* name, uint64_t* out) {
  if (!params.Get(name, nullptr)) return false;
  unsigned long value = 0;
  params.ScanNumber(name, &value);
  *out = value;
  return true;
}

bool NotExpired(const ParamList& params) {
  uint64_t expires = 0;
  return !InfoNumber(params, "expires", &expires) || static_cast<int64_t>(expires) > Now();
}

// The pairs joined by ';' as the cache stores them.
std::string InfoText(const ParamList& params) {
  char* query = params.ToQueryText();
  std::string text = query ? query : "";
  free(query);
  // Names and values are form-encoded, so every '&' is a separator.
  for (char& c : text)
    if (c == '&') c = ';';
  return text;
}

bool StoreEntry(const char* hubPath, const std::string& text) {
  return SetConfig(hubPath, text.c_str(), kConfigHub, kConfigUser, false) != nullptr;
}

// The names of the visible hub entries at user level, taken before anything changes them (a
// change may re-read the kind under an iteration).
std::vector<std::string> UserHubEntryNames() {
  std::vector<std::string> names;
  Config& config = TheConfig();
  for (ConfigEntry* e = config.NextEntry(nullptr, kConfigHub, kConfigUser); e;
       e = config.NextEntry(e, kConfigHub, kConfigUser)) {
    if (!e->deleted && e->name && e->name[0]) names.emplace_back(e->name);
  }
  return names;
}

uint64_t EntryId(const char* value) {
  ParamList params;
  uint64_t id = 0;
  if (ParseInfo(value, params)) InfoNumber(params, "id", &id);
  return id;
}

// Marks every user-level hub entry with that id deleted; true when one was.
bool DeleteEntriesWithId(uint64_t id) {
  bool changed = false;
  for (const std::string& name : UserHubEntryNames()) {
    ConfigEntry* e = GetConfig(name.c_str(), kConfigHub, kConfigUser);
    if (e && EntryId(e->value) == id) {
      e->MarkDeleted();
      changed = true;
    }
  }
  return changed;
}

}  // namespace

// ---- Request 147 ----

void TessikClient::SendLogin(const char* hubPath, const char* text, bool force,
                             HubReplyFn callback, void* data) {
  if (!force && hubPath) {
    ConfigEntry* cached = GetConfig(hubPath, kConfigHub, kConfigAny);
    if (cached) {
      ParamList params;
      if (ParseInfo(cached->value, params) && NotExpired(params)) {
        std::string answer = cached->value ? cached->value : "";
        uint64_t atime = 0;
        if (!InfoNumber(params, "atime", &atime) ||
            Now() - static_cast<int64_t>(atime) > kAtimeRefreshSeconds) {
          params.SetInt("atime", static_cast<unsigned long>(Now()));
          answer = InfoText(params);
          StoreEntry(hubPath, answer);
          SaveConfig();
        }
        if (callback) callback(2, answer.c_str(), data);
        return;
      }
      TheConfig().Delete(hubPath, kConfigHub, kConfigUser);
      SaveConfig();
    }
    ConfigEntry* host = GetConfig(hubPath, kConfigHosts, kConfigAny);
    if (host) {
      StringEditor answer;
      answer.Append("login=");
      answer.AppendFormEncoded(host->value);
      answer.Append(";hubpath=");
      answer.AppendFormEncoded(hubPath);
      const char* answerText = answer.Terminate();
      if (callback) callback(2, answerText ? answerText : "", data);
      return;
    }
  }
  HubRequest* request = new (std::nothrow) HubRequest(kHubReqLogin, callback, data, 0);
  if (!request) {
    ReportOutOfMemory();
    if (callback) callback(-1, nullptr, data);
    return;
  }
  request->msg.PutString(hubPath);
  if (text) request->msg.PutString(text);
  if (request->msg.error) {
    delete request;
    if (callback) callback(-1, nullptr, data);
    return;
  }
  QueueRequest(request);
}

void StoreLoginReply(const char* text) {
  ParamList params;
  const char* hubPath = nullptr;
  if (!ParseInfo(text, params) || !(hubPath = params.Get("hubpath", nullptr)) || !*hubPath) {
    BugPrintf("Invalid hub info: %s\n", text ? text : "");
    return;
  }
  if (!NotExpired(params)) return;
  if (StoreEntry(hubPath, text)) SaveConfig();
}

// ---- Request 117 ----

void TessikClient::RequestHubInfo() {
  if (hubUpdateTime == 0) return;
  const char* storedText = GetConfigValue("hub_mtime", "0", kConfigQorva);
  uint32_t stored = static_cast<uint32_t>(strtoul(storedText ? storedText : "0", nullptr, 10));
  if (stored >= hubUpdateTime) {
    Event_CheckForUpgrades();
    return;
  }
  HubRequest* request = new (std::nothrow) HubRequest(kHubReqWorldInfo, NoReply, nullptr, 0);
  if (!request) {
    ReportOutOfMemory();
    return;
  }
  request->msg.PutLong(stored);
  bool changed = false;
  int64_t now = Now();
  for (const std::string& name : UserHubEntryNames()) {
    ConfigEntry* e = GetConfig(name.c_str(), kConfigHub, kConfigUser);
    if (!e) continue;
    ParamList params;
    ParseInfo(e->value, params);
    uint64_t atime = 0;
    if (!InfoNumber(params, "atime", &atime)) {
      params.SetInt("atime", static_cast<unsigned long>(now));
      StoreEntry(name.c_str(), InfoText(params));
      changed = true;
    } else if (now - static_cast<int64_t>(atime) > kUnusedEntrySeconds &&
               !GetConfig(name.c_str(), kConfigMyHub, kConfigAny)) {
      e->MarkDeleted();
      changed = true;
    }
    uint64_t id = 0;
    if (InfoNumber(params, "id", &id) && id != 0) request->msg.PutLong(static_cast<uint32_t>(id));
  }
  if (request->msg.error) delete request;
  else QueueRequest(request);
  if (!GetConfig(GetAppId(), kConfigHub, kConfigAny))
    SendLogin(GetAppId(), nullptr, true, NoReply, nullptr);
  if (changed) SaveConfig();
}

void ApplyWorldInfoReply(TessikClient& link, int8_t result, const char* text) {
  if (result < 1) return;
  char mtime[24];
  snprintf(mtime, sizeof mtime, "%ld", static_cast<long>(link.hubUpdateTime));
  SetConfigValue("hub_mtime", mtime, kConfigQorva);
  const char* cursor = text ? text : "";
  while (*cursor) {
    const char* end = strchr(cursor, '\n');
    std::string line = end ? std::string(cursor, end) : std::string(cursor);
    cursor = end ? end + 1 : cursor + line.size();
    // A reply with nothing new is empty; blank lines carry no information.
    if (line.empty()) continue;
    ParamList params;
    ParseInfo(line.c_str(), params);
    const char* hubPath = params.Get("hubpath", nullptr);
    uint64_t id = 0, deleted = 0;
    if (hubPath && *hubPath) {
      ConfigEntry* stored = GetConfig(hubPath, kConfigHub, kConfigAny);
      std::string value = line;
      if (stored) {
        ParamList old;
        if (ParseInfo(stored->value, old)) {
          uint64_t atime = static_cast<uint64_t>(Now());
          InfoNumber(old, "atime", &atime);
          if (atime != 0) {
            params.SetInt("atime", static_cast<unsigned long>(atime));
            value = InfoText(params);
          }
        }
      }
      StoreEntry(hubPath, value);
    } else if (InfoNumber(params, "id", &id) && id != 0 &&
               InfoNumber(params, "deleted", &deleted) && deleted != 0) {
      DeleteEntriesWithId(id);
    } else {
      BugPrintf("Invalid URL info: %s\n", line.c_str());
    }
  }
  SaveConfig();   // hub_mtime changed in any case
  link.Event_CheckForUpgrades();
}
