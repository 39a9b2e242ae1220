#include "libvorn/server/session/login.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/net/keytext.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/net/protocol.h"
#include "libvorn/net/serverhub.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/interp/interp_versions.h"
#include "libvorn/server/builtins/builtinvars.h"
#include "libvorn/server/session/clienthandlers.h"
#include "libvorn/server/session/appearancemsgs.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/clientstart.h"
#include "libvorn/server/session/hostbans.h"
#include "libvorn/server/session/hubstatus.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/output.h"
#include "libvorn/server/session/serverstate.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/slink.h"
#include "libvorn/server/session/viewgeometry.h"
#include "libvorn/server/session/vornserver.h"
#include "libvorn/server/world/loader.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/builder/worldflags.h"
#include "libvorn/server/worldhubstate.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paramlist.h"
#include "libvorn/utils/rscid.h"
#include "libvorn/utils/timelib.h"

namespace {

struct LoginState {
  bool skewReported = false;
  uint32_t certFailures = 0;
  bool swept = false;
  std::set<std::string> denied;
  int reservedTimer = -1;
};

LoginState& State() {
  static LoginState s;
  return s;
}

void SetString(uint32_t* field, uint32_t id) {
  if (id != 0xFFFF) IncStringRef(id);
  if (*field != 0xFFFF) DecStringRef(*field);
  *field = id;
}

const char* KeyTextOf(Link* r) { return r->keyText ? r->keyText : ""; }

bool HasAddress(Link* r) { return r->address != 0xFFFF && r->address != 0; }

// The peer is this machine's 127.0.0.1 over TCP (not an in-process link).
bool IsLoopbackTcp(Link* r) {
  return HasAddress(r) && !strcmp(GetStringText(r->address), "127.0.0.1") && r->linkSlot != 0xFFFF;
}

void Refuse(uint16_t index, const char* text, int event) {
  Link* r = GetLink(index);
  if (!r) return;
  PlayerConnection(KeyTextOf(r), event);
  if (text) {
    NetMsg m(kMsgRefusal);
    m.PutString(text);
    SendMsgToClient(&m, index);
  }
  KickClient(index, 10);
}

constexpr uint32_t kInternName = 0xFFFFFFFFu;

// Stores key text, key, display key and canonical key of a name, and for a login also the login
// key; the identity check follows. The key is the name interned, unless world code gave its own
// string (keyId; 0xFFFF, none, keeps an empty key text).
void StoreKey(Link* r, const char* name, bool login, uint32_t keyId = kInternName) {
  bool verified = LinkIdentityHash(r, false);
  free(r->keyText);
  r->keyText = strdup(name);
  uint32_t key = keyId == kInternName ? AddMacroString(name) : keyId;
  SetString(&r->key, key);
  SetString(&r->displayKey, key);
  SetString(&r->ckey, CanonicalKeyString(key));
  NoteClientCKey(r);
  // The key the player logged in with makes the record a player's (counted: the tick runs for
  // it); world code changing the key leaves it.
  if (login) SetString(&r->loginKey, key);
  NotePlayerKind(r);
  if (verified) LinkIdentityHash(r, true);
}

// "Guest" alone or "Guest-" with digits only (the first five letters in any case).
bool IsGuestName(const char* name) { return IsGuestKey(name); }

void CertificationFailed(uint16_t index) {
  Link* r = GetLink(index);
  if (!r) return;
  // Every failure is kicked; only the first of each ten is logged.
  if (State().certFailures++ % 10 == 0) ServerPrintf("QORVA Error: failed to certify %s\n", KeyTextOf(r));
  KickClient(index, 9);
}

void OnHubCertificate(int8_t result, const char* text, void* data) {
  auto packed = (uintptr_t)data;
  uint16_t index = (uint16_t)(packed & 0xFFFF);
  if (!GetLinkOfGeneration(index, (uint32_t)(packed >> 16))) return;
  ParseHubCertificate(result, text, index, true);
}

void SweepServerAuth() {
  uint32_t now = (uint32_t)time(nullptr);
  std::set<std::string> old;
  for (const char* name = NextConfigName(nullptr, kConfigSauth); name; name = NextConfigName(name, kConfigSauth)) {
    ParamList p;
    p.ParseSemicolonParams(GetConfigValue(name, "", kConfigSauth));
    unsigned long ctime = strtoul(p.Get("ctime", "0"), nullptr, 16);
    if (now - ctime > 5184000u) old.insert(name);
  }
  for (const std::string& name : old) DeleteConfig(name.c_str(), kConfigSauth);
}

void CopyHubExtras(Link* r, const ParamList& p) {
  const char* pp = p.Get("pp", "");
  const char* medals = p.Get("medals", "");
  if (*pp) {
    free(r->pp);
    r->pp = strdup(pp);
  }
  // The player's medals by hub path: the hub parameter text the medal procs consult.
  if (*medals) {
    free(r->hubParams);
    r->hubParams = strdup(medals);
  }
}

std::string ServerAuthName(Link* r) {
  char name[300];
  snprintf(name, sizeof name, "%s.%lx", r->ckey != 0xFFFF ? GetStringText(r->ckey) : "", (unsigned long)r->clientId);
  return name;
}

void OnBanResult(Value result, void* data) {
  auto packed = (uintptr_t)data;
  uint16_t index = (uint16_t)(packed & 0xFFFF);
  if (!GetLinkOfGeneration(index, (uint32_t)(packed >> 16))) return;
  IncRefCount(result);
  FinishBanCheck(result, index);
  DecRefCount(result);
}

void* ClientToken(uint16_t index) {
  Link* r = GetLink(index);
  return (void*)(((uintptr_t)(r ? r->generation : 0) << 16) | index);
}

// Duplicate keys: the first rule of admission. False when the newcomer was kicked.
bool SettleDuplicateKeys(uint16_t index) {
  Link* r = GetLink(index);
  if (!r || r->ckey == 0xFFFF) return true;
  uint32_t generation = r->generation;
  for (uint16_t i : ClientsWithCKey(r->ckey)) {
    r = GetLinkOfGeneration(index, generation);
    if (!r) return false;
    Link* other = GetLink(i);
    if (i == index || !other || other->removing || other->ckey != r->ckey) continue;
    // An unverified newcomer never displaces a verified session; it waits for its certificate
    // (and loses then if it stays unverified).
    if (other->verified && !r->verified) {
      if (r->certDone || r->state == kClientInWorld) {
        KickClient(index, 3);
        return false;
      }
      continue;
    }
    if (r->verified && !other->verified) {
      KickClient(i, 3);
      continue;
    }
    bool newLoses;
    if (other->issueDay != r->issueDay)
      newLoses = r->issueDay < other->issueDay;
    else
      newLoses = !((other->lastActivity - other->inactivityCarry) < (r->lastActivity - r->inactivityCarry));
    if (newLoses) {
      KickClient(index, 3);
      return false;
    }
    KickClient(i, 3);
  }
  return GetLinkOfGeneration(index, generation) != nullptr;
}

void JoinRestrictions(std::string* out) {
  std::string items[3];
  int n = 0;
  if (IsInvitationRestricted()) items[n++] = "invited guests";
  if (GetHostAccessFlags() & 1) items[n++] = "friends";
  if (*GetRestrictionIds()) items[n++] = std::string("members of ") + GetRestrictionNames();
  *out = "This server is restricted to ";
  for (int i = 0; i < n; ++i) {
    if (i) *out += n == 2 ? " and " : ", ";
    if (n == 3 && i == 2) *out += "and ";
    *out += items[i];
  }
  *out += ".\n";
}

}  // namespace

void ResetLoginState() {
  LoginState& s = State();
  if (s.reservedTimer != -1) TimerTable::Remove(s.reservedTimer);
  s = LoginState();
}

UnverifiedKeys UnverifiedKeyPolicy() {
  const char* v = GetConfigValueAtLevels("accept-unverified-keys", "local", kConfigWendrake, kConfigOwnerLevels);
  if (!strcasecmp(v, "none")) return kUnverifiedNone;
  if (!strcasecmp(v, "all")) return kUnverifiedAll;
  return kUnverifiedLocal;
}

bool HubCanVerifyKeys() {
  const char* host = GetHostKeyName();
  return *host && !IsGuestKey(host) && !ServerHubLink().IsHubUnavailable();
}

void RestrictionText(char* out, size_t cap) {
  std::string text;
  JoinRestrictions(&text);
  snprintf(out, cap, "%s", text.c_str());
}

void ClientLogin(NetMsg* msg, uint16_t index) {
  Link* r = GetLink(index);
  if (!r) return;
  uint32_t cur = 0;
  const char* path = msg->GetString(cur);
  if (*path) {
    if (*path == '#' || *path == '?') ++path;
    SetString(&r->loginPath, AddString(path));
  }
  uint8_t marker = 0;
  msg->GetByte(marker, cur);
  if (marker || msg->length < cur + 8) {
    KickClient(index, 6);
    return;
  }
  uint8_t x = msg->body[msg->length - 6];
  uint32_t trailer = x == 0 ? 6 : x <= 5 ? 12 : x + 6u;
  if (trailer > msg->length - cur || msg->length - cur - trailer < 8) {
    KickClient(index, 6);
    return;
  }
  uint32_t length = msg->length - cur - trailer;
  uint8_t* t = msg->body + cur;
  KeyUnscrambleTicket(t, (int16_t)length, SystemTicketKey(), sizeof kDefaultTicketKey);
  WorldLoaderState& loader = Loader();
  if (loader.worldKey && loader.worldKeyLength > 0)
    KeyUnscrambleTicket(t, (int16_t)length, (const uint8_t*)loader.worldKey, (uint8_t)loader.worldKeyLength);
  uint32_t n = t[0];
  if (length - n != 7 || n < 2 || t[n] != 0 || t[length - 2] != KeyCheck1(t, (int32_t)length - 2) ||
      t[length - 1] != KeyCheck2(t, (int32_t)length - 1)) {
    KickClient(index, 6);
    return;
  }
  uint16_t issue = (uint16_t)(t[n + 1] | t[n + 2] << 8);
  uint16_t expiry = (uint16_t)(t[n + 3] | t[n + 4] << 8);
  if (expiry && HasAddress(r) && !(WorldFlags & kWorldNoAuthenticate) && !ServerHubLink().IsHubUnavailable()) {
    uint16_t today = (uint16_t)(time(nullptr) / 86400);
    if (issue > today + 5) {
      if (!State().skewReported)
        BugPrintf("Clock skew suspected.  Make sure your system clock is set to the correct date.\n");
      State().skewReported = true;
      KickClient(index, 7);
      return;
    }
    if (expiry < today) {
      KickClient(index, 7);
      return;
    }
  }
  r->issueDay = issue;
  std::string name((const char*)t + 1, strnlen((const char*)t + 1, n - 1));
  cur += length;
  uint8_t ignored = 0;
  msg->GetByte(ignored, cur);
  msg->GetLong(r->clientId, cur);
  msg->GetByte(r->clientFlags, cur);
  std::string bare = name.substr(0, name.find('|'));
  // What follows a bar is no part of the key: a name that is nothing before its bar is the
  // empty name, refused as such.
  if (bare.empty()) {
    KickClient(index, 6);
    return;
  }
  if (trailer < 22) {
    if (IsGuestName(bare.c_str())) {
      KickClient(index, 6);
      return;
    }
  } else {
    uint8_t id[16] = {};
    msg->GetBytes(id, 16, cur);
    int last = 15;
    while (last >= 0 && id[last] == 0) --last;
    char hex[33] = "";
    for (int i = 0; i <= last; ++i) snprintf(hex + 2 * i, 3, "%02x", id[i]);
    uint32_t hash = ResourceCrc(0xFFFFFFFFu, hex, (int)strlen(hex));
    char decimal[16];
    snprintf(decimal, sizeof decimal, "%lu", (unsigned long)hash);
    r->computerIdHash = hash;
    SetString(&r->computerId, AddString(decimal));
    if (IsGuestName(bare.c_str())) {
      uint32_t proof = 0;
      if (trailer < 32 || !msg->GetLong(proof, cur)) {
        KickClient(index, 6);
        return;
      }
      std::string guest = std::string("Guest") + hex;
      if (proof != ResourceCrc(0xFFFFFFFFu, guest.data(), (int)guest.size())) {
        KickClient(index, 6);
        return;
      }
      char renamed[32];
      snprintf(renamed, sizeof renamed, "Guest-%lu", (unsigned long)hash);
      size_t bar = name.find('|');
      name = renamed + (bar == std::string::npos ? std::string() : name.substr(bar));
    }
  }
  std::string text = name;
  r->gender = GenderFromLoginText(text.data());
  StoreKey(r, text.c_str(), true);
  uint32_t generation = r->generation;
  std::string key = text;
  PlayerConnection(key.c_str(), 1);
  AdmitClient(index);
  if (GetLinkOfGeneration(index, generation)) PlayerConnection(key.c_str(), 3);
}

void LoginNamedClient(uint16_t index, const char* name, const char* gender) {
  Link* r = GetLink(index);
  if (!r) {
    ScheduleShutdown();
    return;
  }
  std::string key = name && *name ? name : "guest";
  StoreKey(r, key.c_str(), true);
  r->state = kClientNamedLogin;
  r->gender = gender && *gender ? AddString(gender) : (uint32_t)kPredefNeuter;
  uint32_t generation = r->generation;
  PlayerConnection(key.c_str(), 1);
  // The client starts from the admission's completion (FinishLogin), never before it.
  AdmitClient(index);
  if (GetLinkOfGeneration(index, generation)) {
    PlayerConnection(key.c_str(), 3);
    SendHubStatus(false);
  }
}

void TelnetLogin(uint16_t index) {
  Link* r = GetLink(index);
  if (!r) return;
  r->isTelnet = 1;
  NotePlayerKind(r);
  NoteTelnetAddress(r);
  char address[64] = "";
  const char* text = HasAddress(r) ? GetStringText(r->address) : "";
  int parts[4];
  if (sscanf(text, "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]) == 4)
    snprintf(address, sizeof address, "%03d.%03d.%03d.%03d", parts[0], parts[1], parts[2], parts[3]);
  else
    snprintf(address, sizeof address, "%s", text);
  char name[128];
  for (int counter = 0;; ++counter) {
    if (counter)
      snprintf(name, sizeof name, "Telnet %d @%s", counter, address);
    else
      snprintf(name, sizeof name, "Telnet @%s", address);
    uint32_t id = FindString(name);
    uint32_t ckey = id != 0xFFFF ? FindCanonicalKeyString(id) : 0xFFFF;
    if (ckey == 0xFFFF || FindClientByCKey(ckey) == 0xFFFF || !*GetStringText(ckey)) break;
    if (counter > 0xFFFF) break;
  }
  StoreKey(r, name, true);
  r->state = kClientInWorld;
  r->gender = kPredefNeuter;
  uint32_t generation = r->generation;
  std::string key = name;
  PlayerConnection(key.c_str(), 1);
  AdmitClient(index);
  if (GetLinkOfGeneration(index, generation)) PlayerConnection(key.c_str(), 3);
}

void AdmitClient(uint16_t index) {
  if (!SettleDuplicateKeys(index)) return;
  Link* r = GetLink(index);
  if (!r) return;
  uint32_t ip = ParseIPv4(HasAddress(r) ? GetStringText(r->address) : "");
  const char* key = KeyTextOf(r);
  if (ip == 0) {
    PlayerConnection(key, 16);
    FinishBanCheck(kNullValue, index);
    return;
  }
  bool guest = IsGuestKey(key) || r->isTelnet;
  const char* ckey = r->ckey != 0xFFFF ? GetStringText(r->ckey) : "";
  bool restricted = IsInvitationRestricted();
  bool guilds = *GetRestrictionIds() != 0;
  std::string refusal;
  const char* message = GetInvitationMessage();
  if (restricted) {
    if (IsInvited(ckey)) {
      PlayerConnection(key, 9);
      FinishBanCheck(kNullValue, index);
      return;
    }
    if (!guilds || guest) {
      refusal = "This server is restricted to invited guests";
      if (guilds) refusal += std::string(" and members of ") + GetRestrictionNames();
      refusal += ".\n";
    }
  } else if (!guilds) {
    if (IsInvited(ckey)) {
      PlayerConnection(key, 9);
      FinishBanCheck(kNullValue, index);
      return;
    }
    if (guest && (GetHostAccessFlags() & 1)) refusal = "This server is restricted to invited guests.\n";
  } else if (guest) {
    refusal = std::string("This server is restricted to members of ") + GetRestrictionNames() + ".\n";
  }
  if (!refusal.empty()) {
    if (*message) refusal += std::string(message) + "\n";
    Refuse(index, refusal.c_str(), 8);
    return;
  }
  const char* banMessage = nullptr;
  if (HostBanMatch(ckey, ip, r->computerIdHash, r->verified, &banMessage)) {
    std::string text = "Banned by host:\n";
    if (banMessage && *banMessage) text += std::string(banMessage) + "\n";
    Refuse(index, text.c_str(), 4);
    return;
  }
  PlayerConnection(key, 8);
  if (!WorldAtLeast(310)) {
    ConfigEntry* entry = GetConfig(ckey, kConfigKeyban, kConfigAny);
    // Old worlds: a keyban entry bans (its parameters are the ban's description).
    Value result = kNullValue;
    if (entry) {
      ParamList p;
      p.ParseUrlParams(entry->value);
      const char* desc = p.Get("desc", nullptr);
      result = MakeValue(AddString(desc ? desc : "1"), kValText);
    }
    FinishBanCheck(result, index);
    return;
  }
  Value args[3] = {MakeValue(AddString(key), kValText), MakeValue(AddString(GetStringText(r->address)), kValText),
                   MakeValue(r->computerId != 0xFFFF ? r->computerId : AddString(""), kValText)};
  for (Value& v : args) IncRefCount(v);
  Value none = CallProcByName(kNullValue, 0x12, kPredefIsBanned, MakeValue(0, kValWorld), args, 3, OnBanResult,
                              ClientToken(index));
  ClearValue(&none);
  for (Value& v : args) ClearValue(&v);
}

void FinishBanCheck(Value result, uint16_t index) {
  Link* r = GetLink(index);
  if (!r) return;
  bool banned = ValueIsTrue(result);
  const char* desc = nullptr;
  if (banned && result.type == kValList) {
    Value login = ReadListElement(result, MakeValue(AddString("Login"), kValText));
    banned = !ValueIsTrue(login);
    ClearValue(&login);
    Value d = ReadListElement(result, MakeValue(AddString("desc"), kValText));
    if (d.type == kValText && *GetStringText(d.data)) desc = GetStringText(d.data);
    ClearValue(&d);
  }
  if (banned) {
    const char* key = KeyTextOf(r);
    PlayerConnection(key, 4);
    if (State().denied.insert(key).second)
      ServerPrintf("Denied access to '%s' connecting from %s\n", key, HasAddress(r) ? GetStringText(r->address) : "");
    if (desc) {
      NetMsg m(kMsgRefusal);
      m.PutString((std::string("Banned by host: ") + desc + "\n").c_str());
      SendMsgToClient(&m, index);
    }
    KickClient(index, 10);
    return;
  }
  if (r->state != kClientVersionDone) {
    if (r->state != kClientCertWait) FinishLogin(index);
    return;
  }
  char*& reserved = ReservedKeyText();
  if (reserved) {
    const char* ckey = r->ckey != 0xFFFF ? GetStringText(r->ckey) : "";
    if (strcmp(reserved, ckey) != 0) {
      if (State().reservedTimer == -1)
        TimerTable::Add(&State().reservedTimer, 30, 0, kTimerOneShot, ReservedKeyTimeout, nullptr);
      return;
    }
    free(reserved);
    reserved = nullptr;
    if (State().reservedTimer != -1) TimerTable::SetInterval(State().reservedTimer, 1, 0);
  }
  bool needsCertificate = HasAddress(r) && !(WorldFlags & kWorldNoAuthenticate) && !IsGuestKey(KeyTextOf(r));
  if (needsCertificate) {
    if (r->certDone)
      FinishLogin(index);
    else
      CheckClientCertificates(index, true);
    return;
  }
  if (!r->certDone) CheckClientCertificates(index, false);
  if (GetLink(index)) FinishLogin(index);
}

void CheckClientCertificates(uint16_t index, bool request) {
  Link* r = GetLink(index);
  if (!r) return;
  // While the hub answers the status reports every login asks it afresh; the certificates it
  // confirmed before serve when it does not.
  bool live = request && HubAnsweredLastReport();
  std::string cached;
  if (ConfigEntry* e = live ? nullptr : GetConfig(ServerAuthName(r).c_str(), kConfigSauth, kConfigUser)) {
    ParamList p;
    p.ParseSemicolonParams(e->value);
    CopyHubExtras(r, p);
    cached = p.Get("pwd", "");
  }
  if (!request) return;
  r->state = kClientCertWait;
  if (!cached.empty()) {
    // A certificate the hub confirmed before: the key advance proves the client holds it.
    r->state = kClientCertCheck;
    r->verified = 1;
    uint32_t generation = r->generation;
    SendCertificateAck(index, cached.c_str());
    if (GetLinkOfGeneration(index, generation)) FinishLogin(index);
    return;
  }
  uint8_t own;
  if (HubCanVerifyKeys()) {
    own = 0;
  } else {
    UnverifiedKeys policy = UnverifiedKeyPolicy();
    bool allowed = policy == kUnverifiedAll || (policy == kUnverifiedLocal && IsLoopbackTcp(r));
    if (!allowed) {
      r->state = kClientCertCheck;
      CertificationFailed(index);
      return;
    }
    own = 1;
  }
  NetMsg m(kMsgKeyCheck);
  m.PutByte(own);
  SendMsgToClient(&m, index);
}

void HandleClientCertificate(NetMsg* msg, uint16_t index) {
  Link* r = GetLink(index);
  if (!r) return;
  uint32_t cur = 0;
  uint8_t kind = 0;
  msg->GetByte(kind, cur);
  if (kind) {
    if (HubCanVerifyKeys()) {
      ParseHubCertificate(0, "Certification denied.", index, false);
      return;
    }
    std::string certificate = msg->GetString(cur);
    if (cur < msg->length) {
      const char* pp = msg->GetString(cur);
      free(r->pp);
      r->pp = *pp ? strdup(pp) : nullptr;
    }
    ParseHubCertificate(1, certificate.c_str(), index, false);
    return;
  }
  uint32_t number = 0;
  msg->GetLong(number, cur);
  ServerHubLink().CheckCertificate(r->clientId, number, r->ckey != 0xFFFF ? GetStringText(r->ckey) : "",
                                   OnHubCertificate, ClientToken(index));
}

void ParseHubCertificate(int success, const char* text, uint16_t index, bool fromHub) {
  Link* r = GetLink(index);
  if (!r || r->state != kClientCertCheck) {
    BugPrintf("Unexpected hub certificate (%hu)\n", (unsigned short)(r ? r->state : 0xFFFF));
    return;
  }
  if (success <= 0 || !text) {
    CertificationFailed(index);
    return;
  }
  std::string certificate = text;
  if (const char* semi = strchr(text, ';')) {
    certificate.assign(text, (size_t)(semi - text));
    ParamList p;
    p.ParseSemicolonParams(text);
    CopyHubExtras(r, p);
  }
  if (fromHub) {
    r->verified = 1;
    if (!State().swept) {
      State().swept = true;
      SweepServerAuth();
    }
    ParamList entry;
    entry.Set("pwd", certificate.c_str());
    char* value = entry.ToQueryText();
    char ctime[64];
    snprintf(ctime, sizeof ctime, ";ctime=%lx", (unsigned long)time(nullptr));
    std::string stored = std::string(value ? value : "") + ctime;
    free(value);
    if (r->pp) {
      ParamList pp;
      pp.Set("pp", r->pp);
      char* ppText = pp.ToQueryText();
      stored += std::string(";") + (ppText ? ppText : "");
      free(ppText);
    }
    SetConfigEntry(ServerAuthName(r).c_str(), stored.c_str(), kConfigSauth, kConfigUser);
    SaveConfig();
  }
  uint32_t generation = r->generation;
  SendCertificateAck(index, certificate.c_str());
  if (GetLinkOfGeneration(index, generation)) FinishLogin(index);
}

void SendCertificateAck(uint16_t index, const char* certificate) {
  Link* r = GetLink(index);
  if (!r || Life().loading) return;
  NetMsg m(kMsgCertificate);
  SendMsgToClient(&m, index);
  r = GetLink(index);
  if (!r) return;
  r->certDone = 1;
  if (ClientSocket* link = ClientLinkOf(index)) {
    uint32_t key = link->scrambleKey + ParseHubCert(certificate, link->scrambleKey);
    link->scrambleKey = key ? key : kRekeyFallbackKey;
  }
}

void FinishLogin(uint16_t index) {
  Link* r = GetLink(index);
  if (!r) return;
  // A duplicate key settled for the verified now.
  if (!SettleDuplicateKeys(index)) return;
  r = GetLink(index);
  const char* key = KeyTextOf(r);
  bool guest = IsGuestKey(key) || r->isTelnet;
  const char* ckey = r->ckey != 0xFFFF ? GetStringText(r->ckey) : "";
  bool invited = IsInvitationRestricted() && IsInvited(ckey);
  if (HasAddress(r) && ParseIPv4(GetStringText(r->address)) != 0 && !invited &&
      ((GetHostAccessFlags() & 1) || *GetRestrictionIds())) {
    // The hub decides; a key it cannot know (a guest, telnet, no hub) is refused now.
    if (guest || ServerHubLink().IsHubUnavailable() ||
        HubAskAccess(ckey, (uint16_t)GetHostAccessFlags(), GetRestrictionIds()) < 0) {
      std::string text;
      JoinRestrictions(&text);
      Refuse(index, text.c_str(), 8);
    }
    return;
  }
  if (r->state == kClientVersionDone || r->state == kClientCertCheck || r->state == kClientInWorld ||
      r->state == kClientNamedLogin)
    StartClient(index);
}

void ReviewClientAccess(const char* keyName, bool allowed) {
  if (!(GetHostAccessFlags() & 1) && !*GetRestrictionIds()) allowed = true;
  for (uint16_t i = 0, n = ClientSlotCount(); i < n; ++i) {
    Link* r = GetLink(i);
    if (!r || r->ckey == 0xFFFF || strcmp(GetStringText(r->ckey), keyName ? keyName : "") != 0) continue;
    if (allowed) {
      if (r->state == kClientVersionDone || r->state == kClientCertCheck) StartClient(i);
    } else {
      std::string text;
      JoinRestrictions(&text);
      Refuse(i, text.c_str(), 8);
    }
    return;
  }
}

void RecheckAllClients() {
  // The rules may have changed under us: read them again.
  ReloadHostBans();
  ReloadInvitationLists();
  for (uint16_t i = 0, n = ClientSlotCount(); i < n; ++i) {
    if (!GetLink(i)) continue;
    if (auto* link = static_cast<ServerSideLink*>(ClientLinkOf(i))) {
      link->addressChecked = 0;
      if (link->addressCheckOn && link->CheckAddressBan()) continue;
    }
    Link* r = GetLink(i);
    if (r && r->state == kClientInWorld) AdmitClient(i);
  }
}

void ReservedKeyTimeout(int id, void*) {
  LoginState& s = State();
  if (s.reservedTimer == id || id == -1) {
    if (s.reservedTimer != -1) TimerTable::Remove(s.reservedTimer);
    s.reservedTimer = -1;
  }
  free(ReservedKeyText());
  ReservedKeyText() = nullptr;
  for (uint16_t i = 0, n = ClientSlotCount(); i < n; ++i)
    if (Link* r = GetLink(i); r && r->state == kClientVersionDone) AdmitClient(i);
}

void ClientNewCompleted(Value result, void* data) {
  (void)result;
  uint16_t index = (uint16_t)(uintptr_t)data;
  Link* r = GetLink(index);
  if (!r) return;
  if (r->state == kClientNamedLogin) {
    RemoveClient(index);
    return;
  }
  uint32_t mob = FindMobByCkey(r->ckey);
  if (mob == 0xFFFF) {
    KickClient(index, 0);
    return;
  }
  MobRecord* m = GetMob(mob);
  if (m && m->clientIndex == 0xFFFF) {
    AssignMobKey(mob, r->key, r->ckey);
    if (!GetLink(index)) return;
    m = GetMob(mob);
    if (!m || m->clientIndex != index) {
      KickClient(index, 2);
      return;
    }
    SendMobInfo(index, mob);
  }
  if (!GetLink(index)) return;
  SendMousePointer(index);
  r = GetLink(index);
  if (!r) return;
  // A statobj the New proc left unset (or set to nothing) falls back to the mob.
  if (!ValueIsTrue(r->statObj)) {
    Value own = r->mob;
    SetClientStatObj(index, own);
  }
  if (!(r = GetLink(index))) return;
  if (r->lazyBoxW || r->lazyBoxH) {
    Value lazy = r->lazyEye;
    IncRefCount(lazy);
    SetClientLazyEye(index, lazy);
    DecRefCount(lazy);
  }
  if ((r = GetLink(index)) && r->dir != 1) SendClientDir(index, r->dir);
}

void SetClientKey(uint16_t index, uint32_t key) {
  Link* r = GetLink(index);
  if (!r) return;
  StoreKey(r, key != 0xFFFF ? GetStringText(key) : "", false, key);
  uint32_t mob = FindMobByCkey(r->ckey);
  if (mob == 0xFFFF) {
    // No mob answers to the key yet: the client's own mob takes it.
    if (MobRecord* m = r->mob.type == kValMob ? GetMob(r->mob.data) : nullptr) {
      AssignStringId(&m->key, r->key);
      AssignStringId(&m->ckey, r->ckey);
      NoteMobCkey(r->mob.data);
    }
    return;
  }
  AssignMobKey(mob, r->key, r->ckey);
  r = GetLink(index);
  MobRecord* m = GetMob(mob);
  if (r && (!m || m->clientIndex != index)) KickClient(index, 2);
}
