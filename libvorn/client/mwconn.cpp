#include "libvorn/client/mwconn.h"

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/frontend.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clink.h"
#include "libvorn/client/mwglobalcon.h"
#include "libvorn/client/hublink.h"
#include "libvorn/client/keystore.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paramlist.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/streditor.h"
#include "libvorn/utils/url.h"

MWConnection* ActiveLookup = nullptr;
uint16_t setupVersion = 0;
uint32_t infoVersion = 0;
uint8_t HubLoginWait = 0;

namespace {

bool cauthSwept = false;

constexpr int32_t kMaxHops = 128;            // links opened after the first: 129 in all
constexpr long kCauthMaxAge = 2592000;       // 30 days in seconds

bool HostHasDot(const Url* u) { return u && u->host && strchr(u->host, '.'); }
bool HasPort(const Url* u) { return u && u->port && *u->port; }

// A nonzero random 31-bit word from the kernel's source: auth keys are login credentials.
uint32_t NonzeroSecureWord() {
  uint32_t w;
  do w = SecureRandomU32() & 0x7FFFFFFFu;
  while (w == 0);
  return w;
}

// Once per process: drops the user's client auth keys older than 30 days.
void SweepOldCauth() {
  if (cauthSwept) return;
  cauthSwept = true;
  long now = (long)time(nullptr);
  Config& config = TheConfig();
  for (ConfigEntry* e = config.NextEntry(nullptr, kConfigCauth, kConfigUser); e;
       e = config.NextEntry(e, kConfigCauth, kConfigUser)) {
    if (e->deleted) continue;
    ParamList p;
    if (!p.ParseUrlParams(e->value ? e->value : "")) continue;
    long ctime = strtol(p.Get("ctime", "0"), nullptr, 16);
    if (now - ctime > kCauthMaxAge) config.Delete(e->name, kConfigCauth, kConfigUser);
  }
}

}  // namespace

void ResetCauthSweep() { cauthSwept = false; }

MWConnection::MWConnection()
    : address(nullptr), location(nullptr), linkUrl(nullptr), installPath(nullptr), title(nullptr),
      infoText1(nullptr), channel(nullptr), infoText2(nullptr), hubPath(nullptr),
      infoText3(nullptr), locationCache(nullptr), addressCache(nullptr), hubPathResolved(nullptr),
      hubLogin(nullptr), authPassword(nullptr) {
  Clear();
  if (ActiveLookup == this) ActiveLookup = nullptr;
  closingByRequest = 0;
  reconnectWanted = 0;
  linkWorked = 0;
}

MWConnection::~MWConnection() {
  if (ActiveLookup == this) ActiveLookup = nullptr;
  Clear();
}

void MWConnection::Clear() {
  delete address;
  delete location;
  delete linkUrl;
  address = location = linkUrl = nullptr;
  awaitingHub = retryAllowed = connecting = connected = directTried = installedTried = 0;
  hopCount = 0;
  char** texts[] = {&installPath, &title, &infoText1, &channel, &infoText2, &hubPath, &infoText3,
                    &locationCache, &addressCache, &hubPathResolved, &hubLogin};
  for (char** t : texts) {
    free(*t);
    *t = nullptr;
  }
  worldId = 0;
  hubLoginWorldId = 0;
  hubIdPath = 0;
  infoNumber1 = 0;
  hubWorldId = 0;
  infoNumber2 = 1;
  infoNumber3 = infoNumber4 = infoNumber5 = 0;
  infoNumber6 = 0;
  publicity = 3;
  setupVersion = 0;
  infoVersion = 0;
  worldFlags[0] = worldFlags[1] = 0;
  authKeysEnabled = linkOffersAllowed = 0;
  offerDuringConnect = sentInput = 0;
  authKeyId = 0;
  FreeSecret(authPassword);
  authPassword = nullptr;
  authKeyNew = 0;
}

void MWConnection::Connect(Url* url) {
  if (!url) return;
  if (address) {
    bool keep = (address->type == kUrlWorld && HostHasDot(address) &&
                 (HasPort(address) || GetConfig(address->host, kConfigHub, kConfigAny))) ||
                (address->type != kUrlWorld && address->type != kUrlScriptFile);
    if (!keep) {
      delete address;
      address = nullptr;
    }
  }
  if (location) {
    bool drop = (location->type == kUrlWorld && (url->type == kUrlWorldFile || !HostHasDot(url))) ||
                location->type == kUrlScriptFile || location->type == kUrlClient;
    if (drop) {
      delete location;
      location = nullptr;
    }
  }
  if (!address) address = url->Clone();
  if (!location) location = url->Clone();
  Url* next = url->Clone();
  if (!next) return;
  if (linkUrl) {
    char* joined = JoinUrlPaths(linkUrl->path, next->path);
    free(next->path);
    next->path = joined;
  }
  if (next->path) next->ParsePath();
  delete linkUrl;
  linkUrl = next;
  connected = 0;
  awaitingHub = 0;
  connecting = 1;
  if (HubLoginWait) return;
  UserKeyStore& keys = TheKeyStore();
  if (linkUrl->type == kUrlWorld && HasPort(linkUrl) && keys.currentKey != 0xFFFF &&
      keys.keyText.userId != 0xFFFFFFFFu && keys.keyText.expiryDay != 0 &&
      keys.keyText.daysLeft <= 5) {
    // A key about to expire is renewed through the hub before the world sees its ticket.
    HubLoginWait = 1;
    HubLinkRequest127();
    return;
  }
  if (hopCount++ <= kMaxHops) {
    OpenClientLink(linkUrl);
    return;
  }
  if (connecting) {
    connected = 1;
    HubLinkDropDownload();
    Close("Maximum hop count exceeded.");
  }
}

void MWConnection::ResumeAfterHubLogin() {
  if (!HubLoginWait) return;
  HubLoginWait = 0;
  if (connecting && linkUrl) OpenClientLink(linkUrl);
}

void MWConnection::Close(const char* message) {
  bool wasUp = connected != 0;
  connected = 0;
  connecting = 0;
  if (!wasUp && retryAllowed && linkUrl && address && !directTried && !installedTried) {
    // A cached hub answer that led nowhere: once more from the address as typed, asking the hub.
    uint32_t kind = linkUrl->type;
    bool retry = false;
    if (kind == kUrlWorldFile) {
      installedTried = 1;
      retry = true;
    } else if ((kind == kUrlWorld || kind == kUrlTelnet || kind == kUrlIrc) && HasPort(linkUrl) && linkUrl->host &&
               *linkUrl->host) {
      directTried = 1;
      retry = true;
    }
    if (retry) {
      delete linkUrl;
      linkUrl = nullptr;
      Url* again = address->Clone();
      if (again) {
        Connect(again);
        delete again;
        return;
      }
    }
  }
  if (linkWorked && !closingByRequest && (setupVersion == 0 || setupVersion > 480))
    reconnectWanted = 1;
  bool keepAddresses = offerDuringConnect != 0;
  Url* keptAddress = keepAddresses ? address : nullptr;
  Url* keptLocation = keepAddresses ? location : nullptr;
  uint8_t keptDirect = keepAddresses ? directTried : 0;
  uint32_t keptHubWorld = hubWorldId;
  if (keepAddresses) address = location = nullptr;
  Clear();
  address = keptAddress;
  location = keptLocation;
  directTried = keptDirect;
  hubWorldId = keptHubWorld;
  ConnectFailed(message);
  hubWorldId = 0;
}

void MWConnection::Abort(const char* message) {
  if (!connecting) return;
  connected = 1;
  HubLinkDropDownload();
  Close(message ? message : "");
}

void MWConnection::Connected() {
  connected = 1;
  connecting = 0;
  offerDuringConnect = 0;
  switch (linkUrl ? linkUrl->type : 0xFFFFFFFFu) {
    case kUrlWorld:
    case kUrlWorldFile:
    case kUrlFile: WorldConnected(); break;
    case kUrlTelnet: TelnetConnected(); break;
    case kUrlIrc: IrcConnected(); break;
    default: BugPrintf("Unexpected URL type in MWConnection::Connected()\n"); break;
  }
}

const char* MWConnection::LocationText() {
  free(locationCache);
  locationCache = nullptr;
  if (!location) return nullptr;
  switch (location->type) {
    case kUrlWorld:
      if (location->port && !strcasecmp(location->port, "local")) return nullptr;
      if (location->host && (!strcmp(location->host, "localhost") || !strcmp(location->host, "127.0.0.1")))
        locationCache = location->port ? strdup(location->port) : nullptr;
      else
        locationCache = location->Compose();
      break;
    case kUrlWorldFile: {
      long port = ClientLocalServerPort();
      if (port > 0) {
        char text[24];
        snprintf(text, sizeof text, "%ld", port);
        locationCache = strdup(text);
      }
      break;
    }
    case kUrlTelnet:
    case kUrlIrc: locationCache = location->Compose(); break;
    default: break;
  }
  return locationCache;
}

const char* MWConnection::ComposedAddress() {
  free(addressCache);
  addressCache = address ? address->Compose() : nullptr;
  return addressCache;
}

bool MWConnection::HasPrivateLocation() {
  if (!LocationText()) return false;
  return publicity == 0 || !strcasecmp(GetConfigValue("report-location", "on", kConfigPager), "off");
}

bool GenCauthKey(MWConnection* connection, StringEditor* text) {
  if (!connection || !connection->address) {
    BugPrintf("Unexpected call to GenCauthKey()\n");
    return false;
  }
  UserKeyStore& keys = TheKeyStore();
  text->AppendCanonicalKey(keys.KeyName(keys.currentKey));
  text->Append("@");
  text->AppendFormEncoded(connection->address->host ? connection->address->host : "");
  if (HasPort(connection->address)) {
    text->Append(":");
    text->AppendFormEncoded(connection->address->port);
  }
  return true;
}

bool MWConnection::StoreAuthKey(uint32_t* id, char** password, bool keepId) {
  StringEditor name;
  if (!GenCauthKey(this, &name)) return false;
  if (!keepId || authKeyId == 0) {
    authKeyId = NonzeroSecureWord();
    authKeyNew = 1;
  }
  char text[32];
  uint32_t a = NonzeroSecureWord(), b = NonzeroSecureWord(), c = NonzeroSecureWord();
  snprintf(text, sizeof text, "03%.8lx%.8lx%.8lx", (unsigned long)a, (unsigned long)b,
           (unsigned long)c);
  FreeSecret(authPassword);
  authPassword = strdup(text);
  explicit_bzero(text, sizeof text);
  SweepOldCauth();
  StringEditor entry;
  entry.Format("key=%lx;pwd=%s;ctime=%lx", (unsigned long)authKeyId, authPassword,
               (unsigned long)time(nullptr));
  SetConfigEntry(name.Terminate(), entry.Terminate(), kConfigCauth, kConfigUser);
  // The same entry under the open key's name and the id serves a world run in this process.
  int32_t sectionLength = 0;
  const uint8_t* section = TheKeyStore().Section1(&sectionLength);
  entry.Append(";pp=");
  entry.AppendFormEncoded(section ? (const char*)section : "");
  UserKeyStore& keys = TheKeyStore();
  StringEditor serverName;
  serverName.AppendCanonicalKey(keys.KeyName(keys.currentKey));
  serverName.Format(".%lx", (unsigned long)authKeyId);
  SetConfigEntry(serverName.Terminate(), entry.Terminate(), kConfigSauth, kConfigUser);
  explicit_bzero(entry.buffer, entry.length);
  SaveConfig();
  if (id) *id = authKeyId;
  if (password) *password = authPassword;
  return true;
}

bool MWConnection::ReadAuthKey(uint32_t* id, const char** password, bool create) {
  StringEditor name;
  if (!GenCauthKey(this, &name)) return false;
  if (password) {
    if (create && !authKeyNew) {
      char* made = nullptr;
      if (!StoreAuthKey(id, &made, true)) return false;
      *password = made;
      return true;
    }
    if (id) *id = authKeyId;
    *password = authPassword;
    return true;
  }
  if (!authKeysEnabled) {
    if (id) *id = 0;
    return true;
  }
  ParamList p;
  ConfigEntry* e = GetConfig(name.Terminate(), kConfigCauth, kConfigUser);
  if (e && e->value) p.ParseUrlParams(e->value);
  const char* key = p.Get("key", nullptr);
  if (!key) return StoreAuthKey(id, nullptr, false);
  FreeSecret(authPassword);
  const char* pwd = p.Get("pwd", nullptr);
  authPassword = pwd ? strdup(pwd) : nullptr;
  authKeyId = (uint32_t)strtoul(key, nullptr, 16);
  if (id) *id = authKeyId;
  return true;
}

void ClientNoteLinkWorked() {
  if (CurrentConnection) CurrentConnection->linkWorked = 1;
}

void ClientNoteInputSent() {
  if (CurrentConnection) CurrentConnection->sentInput = 1;
}
