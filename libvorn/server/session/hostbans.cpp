#include "libvorn/server/session/hostbans.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "libvorn/server/session/serverstate.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/vornserver.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/paramlist.h"
#include "libvorn/utils/rscid.h"

namespace {

enum : uint8_t { kBanSession = 1, kBanTimed = 2, kBanSticky = 4, kBanNoAddress = 8 };

struct Ban {
  std::string entry;          // the configuration entry's own name
  std::string message;
  std::vector<std::string> rawKeys;
  std::set<std::string> keys;   // canonical
  uint32_t value = 0, mask = 0;
  std::set<uint32_t> ips, computerIds;
  uint8_t flags = 0, kind = 0;
  uint32_t endTime = 0, pid = 0;
};

struct AllBans {
  std::map<std::string, Ban> bans;
  std::map<std::string, std::set<std::string>> byKey;
  std::map<uint32_t, std::set<std::string>> byIp, byComputer;
  bool loaded = false;
};

AllBans& Table() {
  static AllBans t;
  return t;
}

std::string Normalised(const char* name) {
  std::string out;
  for (const char* p = name ? name : ""; *p; ++p)
    if ((unsigned char)*p >= '!') out += (char)tolower((unsigned char)*p);
  return out;
}

// The name after its "!...!" groups.
const char* AfterGroups(const char* name, bool* grouped) {
  *grouped = false;
  while (*name == '!') {
    const char* end = strchr(name + 1, '!');
    if (!end) break;
    *grouped = true;
    name = end + 1;
    while (*name == '!' && strchr(name + 1, '!') == nullptr) ++name;
  }
  return name;
}

std::string KeyPart(const std::string& name) {
  bool grouped;
  const char* rest = AfterGroups(name.c_str(), &grouped);
  return *rest == '$' ? std::string() : std::string(rest);
}

std::string CanonicalText(const std::string& key) {
  uint32_t id = CanonicalKeyString(AddString(key.c_str()));
  return id != 0xFFFF ? GetStringText(id) : key;
}

std::vector<std::string> Items(const char* text) {
  std::vector<std::string> out;
  std::string cur;
  for (const char* p = text ? text : ""; ; ++p) {
    if (!*p || *p == ',') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
      if (!*p) break;
    } else {
      cur += *p;
    }
  }
  return out;
}

void Unregister(const std::string& name, const Ban& b) {
  AllBans& t = Table();
  auto drop = [&](auto& index, const auto& key) {
    auto it = index.find(key);
    if (it == index.end()) return;
    it->second.erase(name);
    if (it->second.empty()) index.erase(it);
  };
  std::string part = KeyPart(name);
  if (!part.empty()) drop(t.byKey, part);
  for (const std::string& k : b.keys) drop(t.byKey, k);
  for (uint32_t ip : b.ips) drop(t.byIp, ip);
  for (uint32_t c : b.computerIds) drop(t.byComputer, c);
}

void Register(const std::string& name, const Ban& b) {
  AllBans& t = Table();
  std::string part = KeyPart(name);
  if (!part.empty()) t.byKey[part].insert(name);
  for (const std::string& k : b.keys) t.byKey[k].insert(name);
  for (uint32_t ip : b.ips) t.byIp[ip].insert(name);
  for (uint32_t c : b.computerIds) t.byComputer[c].insert(name);
}

void RemoveBan(const std::string& name) {
  AllBans& t = Table();
  auto it = t.bans.find(name);
  if (it == t.bans.end()) return;
  Unregister(name, it->second);
  t.bans.erase(it);
}

// The entry in normal form: keys, dotted IPs and decimal computer ids; SID goes.
void RewriteEntry(const Ban& b) {
  ParamList p;
  p.ParseUrlParams(GetConfigValue(b.entry.c_str(), "", kConfigHostban));
  auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += (s.empty() ? "" : ",") + x;
    return s;
  };
  std::vector<std::string> ips, ids;
  for (uint32_t ip : b.ips) {
    char t[20];
    snprintf(t, sizeof t, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
    ips.push_back(t);
  }
  for (uint32_t c : b.computerIds) ids.push_back(std::to_string((unsigned long)c));
  p.Set("keys", b.rawKeys.empty() ? nullptr : join(b.rawKeys).c_str());
  p.Set("IP", ips.empty() ? nullptr : join(ips).c_str());
  p.Set("computer_id", ids.empty() ? nullptr : join(ids).c_str());
  p.Set("SID", nullptr);
  char* text = p.ToQueryText();
  SetConfigEntry(b.entry.c_str(), text ? text : "", kConfigHostban, kConfigUser);
  free(text);
  SaveConfig();
}

void ParseBan(const char* entryName) {
  AllBans& t = Table();
  std::string name = Normalised(entryName);
  RemoveBan(name);
  Ban b;
  b.entry = entryName;
  ParamList p;
  p.ParseUrlParams(GetConfigValue(entryName, "", kConfigHostban));
  bool rewrite = false;
  for (const std::string& k : Items(p.Get("keys", ""))) {
    b.rawKeys.push_back(k);
    b.keys.insert(CanonicalText(k));
  }
  for (const std::string& item : Items(p.Get("IP", ""))) {
    in_addr a{};
    if (inet_pton(AF_INET, item.c_str(), &a) == 1) {
      uint32_t ip = ntohl(a.s_addr);
      if (ip != 0 && ip != 0x7F000001u) b.ips.insert(ip);
    } else {
      b.ips.insert((uint32_t)strtoul(item.c_str(), nullptr, 16));
      rewrite = true;
    }
  }
  for (const std::string& item : Items(p.Get("computer_id", "")))
    b.computerIds.insert((uint32_t)strtoul(item.c_str(), nullptr, 10));
  for (const std::string& item : Items(p.Get("SID", ""))) {
    b.computerIds.insert(ResourceCrc(0xFFFFFFFFu, item.data(), (int)item.size()));
    rewrite = true;
  }
  b.flags = (uint8_t)p.GetInt("flags", 0);
  if (b.flags & kBanSticky) b.flags &= (uint8_t)~kBanNoAddress;
  b.endTime = (uint32_t)strtoul(p.Get("time", "0"), nullptr, 10);
  b.message = p.Get("message", "");
  b.pid = (uint32_t)strtoul(p.Get("pid", "0"), nullptr, 10);
  if (name == "guest") {
    b.ips.clear();
    b.computerIds.clear();
    b.flags = (uint8_t)((b.flags & ~12) | kBanNoAddress);
  }
  bool grouped;
  const char* rest = AfterGroups(name.c_str(), &grouped);
  b.kind = (uint8_t)((grouped ? 1 : 0) | (*rest == '$' ? 2 : 0));
  if (b.kind & 2) {
    const char* pat = rest + 1;
    if (!*pat) {
      b.value = 0;
      b.mask = 0xFFFFFFFFu;
    } else {
      for (int shift = 24; shift >= 0 && *pat && *pat != '*'; shift -= 8) {
        char* end = nullptr;
        unsigned long start = strtoul(pat, &end, 10);
        if (end == pat) break;
        b.value |= (uint32_t)(start & 255) << shift;
        b.mask |= 0xFFu << shift;
        pat = end;
        if (*pat == '-') {
          unsigned long last = strtoul(pat + 1, nullptr, 10);
          uint32_t agree = ~((uint32_t)start ^ (uint32_t)last) & 255;
          b.mask = (b.mask & ~(0xFFu << shift)) | (agree << shift);
          break;
        }
        if (*pat == '.') ++pat;
      }
      uint32_t cut = 0;
      for (int bit = 31; bit >= 0 && (b.mask >> bit & 1); --bit) cut |= 1u << bit;
      b.mask = cut;
      b.value &= b.mask;
    }
  }
  if (rewrite) RewriteEntry(b);
  Register(name, b);
  t.bans[name] = std::move(b);
}

void Load() {
  AllBans& t = Table();
  t = AllBans();
  t.loaded = true;
  std::vector<std::string> names;
  for (const char* n = NextConfigName(nullptr, kConfigHostban); n; n = NextConfigName(n, kConfigHostban))
    if (GetConfig(n, kConfigHostban, kConfigUser)) names.push_back(n);
  for (const std::string& n : names) ParseBan(n.c_str());
  // A session-only ban of an earlier run is over.
  std::vector<std::string> old;
  for (auto& [name, b] : t.bans)
    if ((b.flags & kBanSession) && b.pid != (uint32_t)HostSessionId()) old.push_back(name);
  for (const std::string& name : old) {
    std::string entry = t.bans[name].entry;
    RemoveBan(name);
    DeleteConfig(entry.c_str(), kConfigHostban);
  }
  if (!old.empty()) SaveConfig();
}

void RemoveWithEntry(const std::string& name) {
  AllBans& t = Table();
  auto it = t.bans.find(name);
  if (it == t.bans.end()) return;
  std::string entry = it->second.entry;
  RemoveBan(name);
  DeleteConfig(entry.c_str(), kConfigHostban);
  SaveConfig();
}

bool Expired(const Ban& b) { return (b.flags & 3) == kBanTimed && b.endTime <= (uint32_t)time(nullptr); }

// ---- invitation lists ----

struct Invitations {
  std::map<std::string, std::set<std::string>> lists;
  std::set<std::string> all, activeKeys;
  std::vector<std::string> active;
  std::string activeText, message, invitedText;
  bool loaded = false;
};

Invitations& Lists() {
  static Invitations l;
  return l;
}

void RebuildActive() {
  Invitations& l = Lists();
  l.activeKeys.clear();
  l.activeText.clear();
  std::vector<std::string> kept;
  for (const std::string& name : l.active) {
    auto it = l.lists.find(name);
    if (it == l.lists.end()) continue;
    kept.push_back(name);
    l.activeKeys.insert(it->second.begin(), it->second.end());
    l.activeText += (l.activeText.empty() ? "" : ",") + name;
  }
  l.active = kept;
}

void LoadLists() {
  Invitations& l = Lists();
  if (l.loaded) return;
  ReloadInvitationLists();
}

uint32_t AccessFlags = 0;

}  // namespace

uint32_t ParseIPv4(const char* text) {
  in_addr a{};
  if (!text || !*text || inet_pton(AF_INET, text, &a) != 1) return 0;
  uint32_t ip = ntohl(a.s_addr);
  return ip == 0x7F000001u ? 0 : ip;
}

bool HostBanMatch(const char* ckey, uint32_t ip, uint32_t computerId, bool keyVerified, const char** message) {
  AllBans& t = Table();
  if (!t.loaded || t.bans.empty()) Load();
  *message = nullptr;
  static std::string kept;
  bool banned = false, messageSet = false;
  auto visit = [&](const std::set<std::string>* names, bool byAddress) {
    if (!names) return;
    std::vector<std::string> copy(names->begin(), names->end());
    for (const std::string& name : copy) {
      auto it = t.bans.find(name);
      if (it == t.bans.end()) continue;
      Ban& b = it->second;
      if (Expired(b)) {
        RemoveWithEntry(name);
        continue;
      }
      if ((b.flags & kBanSession) && b.pid != (uint32_t)HostSessionId()) continue;
      if (byAddress && (b.flags & kBanNoAddress)) continue;
      if (!messageSet) {
        kept = b.message;
        messageSet = true;
      }
      banned = true;
      if (!(b.flags & kBanSticky)) continue;
      bool learned = false;
      Unregister(name, b);
      if (ip && b.ips.insert(ip).second) learned = true;
      if (computerId && b.computerIds.insert(computerId).second) learned = true;
      // A key is learned only when proved: a forged ticket must not put a victim's key here.
      if (byAddress && keyVerified && ckey && *ckey && strcmp(ckey, "guest") != 0 && KeyPart(name) != ckey &&
          !b.keys.count(ckey)) {
        b.keys.insert(ckey);
        b.rawKeys.push_back(ckey);
        learned = true;
      }
      Register(name, b);
      if (learned) RewriteEntry(b);
    }
  };
  auto find = [&](auto& index, const auto& key) -> const std::set<std::string>* {
    auto it = index.find(key);
    return it == index.end() ? nullptr : &it->second;
  };
  if (ckey && *ckey) visit(find(t.byKey, std::string(ckey)), false);
  if (ip) visit(find(t.byIp, ip), true);
  if (computerId) visit(find(t.byComputer, computerId), true);
  for (bool again = true; again;) {
    again = false;
    for (auto& [name, b] : t.bans) {
      if (!(b.kind & 2)) continue;
      if ((b.flags & kBanSession) && b.pid != (uint32_t)HostSessionId()) continue;
      if ((ip & b.mask) != b.value) continue;
      if (Expired(b)) {
        RemoveWithEntry(std::string(name));
        again = true;
        break;
      }
      if (!messageSet) {
        kept = b.message;
        messageSet = true;
      }
      banned = true;
    }
  }
  if (messageSet && !kept.empty()) *message = kept.c_str();
  return banned;
}

void ReloadHostBans() { Load(); }

void HostBanParseEntry(const char* name, const char* value) {
  (void)value;
  if (!Table().loaded) {
    Load();
    return;
  }
  ParseBan(name);
}

bool HostBanMatchesAddress(uint32_t address) {
  const char* message = nullptr;
  return HostBanMatch(nullptr, address, 0, false, &message);
}

bool IsInvitationRestricted() {
  LoadLists();
  return !Lists().active.empty();
}

bool IsInvited(const char* ckey) {
  LoadLists();
  Invitations& l = Lists();
  std::string key = ckey ? ckey : "";
  return l.active.empty() ? l.all.count(key) > 0 : l.activeKeys.count(key) > 0;
}

const char* GetInvitationMessage() {
  LoadLists();
  return Lists().message.c_str();
}

const char* GetActiveInvitationListNames() {
  LoadLists();
  return Lists().activeText.c_str();
}

const char* GetActiveInvitedKeys() {
  LoadLists();
  Invitations& l = Lists();
  if (l.active.empty()) return "";
  l.invitedText.clear();
  for (const std::string& k : l.activeKeys) l.invitedText += (l.invitedText.empty() ? "" : ",") + k;
  if (l.invitedText.empty()) l.invitedText = " ";
  return l.invitedText.c_str();
}

void SetActiveInvitationLists(const char* names) {
  LoadLists();
  Invitations& l = Lists();
  l.active.clear();
  for (const std::string& n : Items(names))
    if (n != "settings" && l.lists.count(n)) l.active.push_back(n);
  RebuildActive();
}

void ReloadInvitationLists() {
  Invitations& l = Lists();
  std::vector<std::string> active = l.active;
  l.lists.clear();
  l.all.clear();
  l.loaded = true;
  for (const char* n = NextConfigName(nullptr, kConfigFriends); n; n = NextConfigName(n, kConfigFriends)) {
    if (!strcmp(n, "settings") || !GetConfig(n, kConfigFriends, kConfigUser)) continue;
    ParamList p;
    p.ParseUrlParams(GetConfigValue(n, "", kConfigFriends));
    std::set<std::string> keys;
    for (const std::string& k : Items(p.Get("keys", ""))) keys.insert(CanonicalText(k));
    if (keys.empty()) continue;
    l.all.insert(keys.begin(), keys.end());
    l.lists[n] = std::move(keys);
  }
  ParamList settings;
  settings.ParseUrlParams(GetConfigValue("settings", "", kConfigFriends));
  l.message = settings.Get("message", "");
  l.active = active;
  RebuildActive();
}

uint32_t GetHostAccessFlags() { return AccessFlags; }
void SetHostAccessFlags(uint32_t flags, bool notify) {
  if (flags == AccessFlags) return;
  uint32_t changed = flags ^ AccessFlags;
  AccessFlags = flags;
  if (!notify) return;
  if (changed & 1) RecheckAllClients();
  SendHubStatus(false);
}

void SetHostingGameState(bool on, bool notify) {
  if (InstalledSessionHooks) {
    InstalledSessionHooks->SetHostingGameState(on, notify);
    return;
  }
  SetHostAccessFlags((AccessFlags & ~2u) | (on ? 2u : 0u), notify);
}

void ResetHostBansForTests() {
  Table() = AllBans();
  Lists() = Invitations();
  AccessFlags = 0;
}
