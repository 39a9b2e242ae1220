// The world connection's hub part: looking a hub path up, choosing what to do with the hub's
// answer (play, an installed copy, install, download, the hub page, join a person), the world
// information it keeps for the location report, and addresses a world offers.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clink.h"
#include "libvorn/client/facade_services.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/frontend.h"
#include "libvorn/client/hublink.h"
#include "libvorn/client/mwconn.h"
#include "libvorn/client/mwglobalcon.h"
#include "libvorn/utils/callback.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configpaths.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paramlist.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/streditor.h"
#include "libvorn/utils/url.h"

namespace {

// The games page of the hub's web site, to which a hub path is appended.
constexpr const char* kGamesPageSetting = "hub-games-page";
// The trailing slash matters: ParseHubReply joins the hub path straight onto this text, so a
// configured page has to end in one too.
constexpr const char* kGamesPageDefault = "http://www.qorva.example/games/";

// The copy is made before the old text goes: value may be the field's own text.
void SetText(char** field, const char* value) {
  // RefreshTitle depends on this order: it hands infoText3 itself to SetWorldInfo, which stores it
  // into the same field. A null value leaves the field null.
  char* copy = value ? strdup(value) : nullptr;
  free(*field);
  *field = copy;
}

bool Empty(const char* s) { return !s || !*s; }

void HubLookupAnswered(int8_t result, const char* text, void* data) {
  MWConnection* c = static_cast<MWConnection*>(data);
  // Only the connection that still waits hears the answer.
  if (!c || c != ActiveLookup) return;
  // The cast keeps the failure bit visible: a result of -1 arrives as 255, which has 0x80 set, and
  // ParseHubReply closes the connection on that bit.
  c->ParseHubReply((int)(uint8_t)result, text);
}

// The id lookup of SetWorldInfo: answered for this connection and the same hub path.
struct WorldIdLookup {
  // Not owned; it is compared with ActiveLookup before it is followed.
  MWConnection* connection;
  char* hubPath;
};

void WorldIdAnswered(int8_t result, const char* text, void* data) {
  WorldIdLookup* lookup = static_cast<WorldIdLookup*>(data);
  MWConnection* c = lookup->connection;
  // The test against ActiveLookup comes before c->hubPath is read. The path comparison drops an
  // answer that arrives after SetWorldInfo has given the same connection another hub path. A
  // dropped or failed answer leaves worldId as it was.
  if (c && c == ActiveLookup && c->hubPath && lookup->hubPath && !strcmp(c->hubPath, lookup->hubPath) &&
      result > 0 && text) {
    ParamList p;
    p.ParseUrlParams(text);
    // A reply without an id gives 0, which HubWorldIdUsable rejects even though hubIdPath is set.
    c->worldId = (uint32_t)p.GetInt("id", 0);
    c->hubIdPath = 1;
    c->LocationChanged();
  }
  // The record is this function's to free whether or not the answer was used.
  free(lookup->hubPath);
  free(lookup);
}

// The install's completion: code 1 carries the installed world's address.
void InstallFinished(ClassyCallback* callback) {
  MWConnection* c = CurrentConnection;
  // The owner is compared so that an install begun by an earlier connection does not steer the
  // current one.
  if (!c || callback->owner != static_cast<ClassyCallbackCleanup*>(c)) return;
  const char* text = callback->text ? callback->text : "";
  if (callback->result == 1) {
    Url url;
    if (url.Parse(text)) {
      c->Connect(&url);
      return;
    }
    // An address that does not parse is not shown as the closing message; the close below goes on
    // with an empty text.
    text = "";
  }
  if (c->connecting) {
    c->connected = 1;
    HubLinkDropDownload();
    c->Close(text);
  }
}

// The anchor of the link address: the text after its '#' (a doubled '#' counts as one).
std::string AnchorOf(const Url* link) {
  if (!link || !link->path) return "";
  const char* hash = strchr(link->path, '#');
  if (!hash) return "";
  ++hash;
  if (*hash == '#') ++hash;
  return hash;
}

// What ParseHubReply settles on. Some actions turn into others in its loop, but only along chains
// that end: info to live to hub page, and play, include or download to install.
enum Action { kPlayInstalled, kInstall, kInclude, kLive, kInfo, kDownload, kUninstall, kJoinPerson, kHubPage };

}  // namespace

void MWConnection::ConnectTo(const char* text) {
  Url url;
  if (!text || !url.Parse(text)) {
    Close("Broken URL.\n");
    return;
  }
  Connect(&url);
}

// Asks the hub about a world address that has no port. An address with a port needs no lookup and
// returns with awaitingHub 0; one of another type closes the connection.
void MWConnection::LookupHubPath(Url* url) {
  retryAllowed = 0;
  awaitingHub = 0;
  if (!url) return;
  if (url->type != kUrlWorld) {
    char* text = url->Compose();
    ClientPrintf("Invalid URL: %s\n", text ? text : "");
    free(text);
    Close(nullptr);
    return;
  }
  if (!Empty(url->port)) return;
  // Both marks are set before the request goes out, because HubLookupAnswered checks ActiveLookup
  // and ParseHubReply checks awaitingHub.
  awaitingHub = 1;
  ActiveLookup = this;
  if (url->path) url->ParsePath();
  std::string anchor = AnchorOf(url);
  // An anchor of "install" sets directTried, while "local", "host" or no anchor leaves it alone.
  // The flag goes out with the request, and OfferLink reads it too.
  if (!anchor.empty() && strcasecmp(anchor.c_str(), "local") && strcasecmp(anchor.c_str(), "host")) directTried = 1;
  const char* pathText = url->path ? url->PathText() : "";
  HubLinkSendLogin(url->host ? url->host : "", pathText ? pathText : "", directTried != 0, HubLookupAnswered, this);
}

void MWConnection::ParseHubReply(int code, const char* text) {
  // Failure (0x80) and refusal (0) are handled before the awaitingHub test, so they close the
  // connection even when no answer is being waited for.
  if (code & 0x80) {
    Close("QORVA Central is not accessible.");
    return;
  }
  if (code == 0) {
    Close(text ? text : "");
    return;
  }
  // Lets one successful answer through for each lookup; a repeated one stops here.
  if (!awaitingHub) return;
  awaitingHub = 0;
  if (code == 2) retryAllowed = 1;
  ParamList p;
  p.ParseUrlParams(text ? text : "");
  // These three default to null rather than to an empty text, since the choices below test whether
  // the hub gave them at all.
  const char* login = p.Get("login", nullptr);
  const char* info = p.Get("info", nullptr);
  const char* download = p.Get("download", nullptr);
  std::string titleText = p.Get("title", "");
  const char* type = p.Get("type", "");
  int zipLength = p.GetInt("ziplen", 0);
  int id = p.GetInt("id", 0);
  std::string path = p.Get("hubpath", "");
  if (!path.empty()) SetText(&hubPathResolved, path.c_str());
  // A reply without a login clears the old one, so HubWorldIdUsable cannot match against an
  // earlier reply's address.
  SetText(&hubLogin, login);
  hubLoginWorldId = (uint32_t)id;

  // An installed copy of the hub path.
  std::string installed;
  long installedVersion = -1;
  if (!path.empty()) {
    ParamList mine;
    if (ConfigEntry* e = GetConfig(path.c_str(), kConfigMyHub, kConfigAny)) {
      mine.ParseUrlParams(e->value ? e->value : "");
      // An entry still marked as installing does not count as an installed copy.
      if (mine.GetInt("installing", 0) == 0) {
        StringEditor file;
        if (InstalledWorldPath(mine.Get("type", ""), path.c_str(), mine.Get("file", ""), file) && file.length) {
          installed = file.Terminate();
          installedVersion = mine.GetInt("version", 0);
          // The configuration entry can outlive the file; without the file the world counts as not
          // installed, with version -1.
          if (!FileExists(installed.c_str())) {
            installed.clear();
            installedVersion = -1;
          }
        }
      }
    }
  }

  Action action = kHubPage;
  if (!strcmp(type, "person")) {
    action = kJoinPerson;
  } else if (login && !strncasecmp(path.c_str(), "QORVA.world.", 12)) {
    // A path beginning with the 12 characters "QORVA.world.", in either case, goes straight to its
    // login address, before any anchor is looked at.
    ConnectTo(login);
    return;
  }
  std::string anchor = AnchorOf(linkUrl);
  const char* a = anchor.c_str();
  // A known anchor overrides the choice made from the type; an unknown one leaves it standing.
  // With "version=5", an installed version 7 is played, while version 3 or no copy leads to an
  // install.
  if (!anchor.empty()) {
    if (!strcasecmp(a, "upgrade") || !strcasecmp(a, "install")) action = kInstall;
    else if (!strncasecmp(a, "version=", 8))
      action = !installed.empty() && installedVersion >= atol(a + 8) ? kPlayInstalled : kInstall;
    else if (!strcasecmp(a, "include")) action = kInclude;
    else if (!strcasecmp(a, "info")) action = kInfo;
    else if (!strcasecmp(a, "download")) action = kDownload;
    else if (!strcasecmp(a, "remote") || !strcasecmp(a, "live")) action = kLive;
    else if (!strcasecmp(a, "local")) action = !installed.empty() ? kPlayInstalled : zipLength ? kInstall : kHubPage;
    else if (!strcasecmp(a, "hub")) action = kHubPage;
    else if (!strcasecmp(a, "uninstall")) action = kUninstall;
    else if (!strcasecmp(a, "join")) action = kJoinPerson;
  }

  bool online = false;
  for (;;) {
    switch (action) {
      case kPlayInstalled:
        // With installedTried set, the copy is not opened again and the package is installed
        // instead.
        if (installedTried || installed.empty()) {
          action = kInstall;
          continue;
        }
        ConnectTo(("file://" + installed).c_str());
        return;
      case kInstall:
        if (zipLength) {
          SetText(&installPath, path.c_str());
          // The callback names this connection as its owner, which InstallFinished compares with
          // the current one.
          HubLinkInstallWorld(path.c_str(), new ClassyCallback(InstallFinished, this, nullptr));
          return;
        }
        Close("Broken URL.\n");
        return;
      case kInclude:
        // A required package prefers installation and falls back to the download address;
        // kDownload takes the two in the opposite order.
        if (zipLength) {
          action = kInstall;
          continue;
        }
        if (download) {
          ConnectTo(download);
          return;
        }
        ClientPrintf("No installation package exists for required package '%s'\n", titleText.c_str());
        Close("Broken URL.\n");
        return;
      case kLive:
        if (login) {
          ConnectTo(login);
          return;
        }
        // Remembers that a live game was wanted but no login was given, so that the hub page is
        // opened at its "#online" anchor.
        online = true;
        action = kHubPage;
        continue;
      case kInfo:
        if (!Empty(info)) {
          ConnectTo(info);
          return;
        }
        action = kLive;
        continue;
      case kDownload:
        if (download) {
          ConnectTo(download);
          return;
        }
        if (zipLength) {
          action = kInstall;
          continue;
        }
        ClientPrintf("No installation package exists for '%s'\n", titleText.c_str());
        Close("Broken URL.\n");
        return;
      case kUninstall:
        if (connecting) {
          connected = 1;
          HubLinkDropDownload();
          Close(nullptr);
        }
        // path is a local copy of the reply's text, so it still holds after the Close above.
        HubLinkUninstallWorld(path.c_str());
        return;
      case kJoinPerson: HubLinkJoin(path.c_str()); return;
      case kHubPage: {
        std::string page;
        if (!path.empty()) {
          page = GetConfigValue(kGamesPageSetting, kGamesPageDefault, kConfigQorva);
          page += path;
        } else {
          char buffer[300];
          // Without a hub path the page is found by the world's id. The result is copied into page
          // because buffer ends with this block.
          page = HubPageUrl(id, -1, buffer, sizeof buffer);
        }
        if (page.empty()) {
          Close("Broken URL.\n");
          return;
        }
        if (online) page += "#online";
        ConnectTo(page.c_str());
        return;
      }
    }
  }
}

void MWConnection::OfferLink(const char* text, Url* url) {
  std::string offered = text ? text : "";
  // Only before input has been sent, and while offers are allowed, can an offer count towards the
  // connecting phase or an empty offer stand for the connection's own address.
  if (!sentInput && linkOffersAllowed) {
    uint32_t kind = url ? url->type : kUrlOther;
    if (offered.empty() || kind == kUrlWorld || kind == kUrlTelnet || kind == kUrlIrc) offerDuringConnect = 1;
    if (offered.empty()) {
      // The address the user asked for, once.
      if (directTried || !address) return;
      // Set before composing, so a second empty offer returns above instead of offering the same
      // address again.
      directTried = 1;
      char* composed = address->Compose();
      offered = composed ? composed : "";
      free(composed);
    }
  }
  if (offered.empty()) return;
  Url parsed;
  Url* target = url;
  // The caller's url is used only when it came with a text; an offer filled in from address is
  // parsed afresh, and one that does not parse is dropped.
  if (!target || !text || !*text) {
    if (!parsed.Parse(offered.c_str())) return;
    target = &parsed;
  }
  LinkOffered(offered.c_str(), target);
}

void MWConnection::SetWorldInfo(const char* newTitle, const char* text1, const char* newChannel, const char* text2,
                                uint32_t newWorldId, const char* newHubPath, uint32_t number1, uint32_t newHubWorldId,
                                uint32_t number2, uint32_t number3, uint32_t number4, uint32_t number5,
                                const char* text3, uint32_t newInfoVersion, uint32_t number6) {
  SetText(&title, newTitle);
  SetText(&infoText1, text1);
  SetText(&channel, Empty(newChannel) ? "default" : newChannel);
  SetText(&infoText2, text2);
  SetText(&hubPath, Empty(newHubPath) ? nullptr : newHubPath);
  infoNumber1 = number1;
  hubWorldId = newHubWorldId;
  infoNumber2 = number2;
  infoNumber3 = number3;
  infoNumber4 = number4;
  infoNumber5 = number5;
  SetText(&infoText3, text3);
  infoVersion = newInfoVersion;
  infoNumber6 = number6;
  // Cleared on each change, so an id fetched for the former hub path stops being usable at once.
  hubIdPath = 0;
  if (hubPath) {
    // With a hub path newWorldId is ignored: the id stays at this unknown mark, and
    // LocationChanged waits until WorldIdAnswered has the hub's id.
    worldId = 0xFFFFFFFFu;
    ActiveLookup = this;
    FrontEndNewConnection(title, infoVersion);
    WorldIdLookup* lookup = static_cast<WorldIdLookup*>(calloc(1, sizeof(WorldIdLookup)));
    if (!lookup || !(lookup->hubPath = strdup(hubPath))) {
      free(lookup);
      ReportOutOfMemory();
      return;
    }
    lookup->connection = this;
    HubLinkSendLogin(hubPath, "", false, WorldIdAnswered, lookup);
    return;
  }
  worldId = newWorldId;
  LocationChanged();
}

void MWConnection::RefreshTitle() {
  // A world address with a host and no port is a hub path held in host. If its hub entry has no
  // title, the path itself becomes the title.
  if (location && location->type == kUrlWorld && !Empty(location->host) && Empty(location->port)) {
    if (ConfigEntry* e = GetConfig(location->host, kConfigHub, kConfigAny)) {
      ParamList p;
      if (e->value && p.ParseUrlParams(e->value) > 0) {
        const char* t = p.Get("title", "");
        std::string host = location->host;
        SetWorldInfo(*t ? t : host.c_str(), "", "default", "", 0, host.c_str(), 1, 0, 1, infoNumber3, infoNumber4,
                     infoNumber5, infoText3, infoVersion, infoNumber6);
        return;
      }
    }
  }
  // Copies are taken because SetWorldInfo replaces fields of this connection while it still reads
  // its arguments. The empty hub path makes it report the location at once, without a lookup.
  std::string text = LocationText() ? LocationText() : "";
  std::string keep3 = infoText3 ? infoText3 : "";
  SetWorldInfo(text.c_str(), "", "", "", 0, "", 0, 0, 1, infoNumber3, infoNumber4, infoNumber5, keep3.c_str(),
               infoVersion, infoNumber6);
}

bool MWConnection::HubWorldIdUsable() const {
  // The id is the hub's for the hub path through which this connection was resolved, and the
  // link went to the address the hub gave for it.
  if (!hubIdPath || worldId == 0 || worldId == 0xFFFFFFFFu) return false;
  if (!hubPath || !hubPathResolved || strcmp(hubPath, hubPathResolved)) return false;
  if (!hubLogin || !linkUrl) return false;
  Url given;
  if (!given.Parse(hubLogin)) return false;
  // A missing host or port compares as an empty text, so two addresses that both lack a port
  // agree, while one with a port and one without do not.
  auto same = [](const char* a, const char* b) { return !strcasecmp(a ? a : "", b ? b : ""); };
  return same(given.host, linkUrl->host) && same(given.port, linkUrl->port);
}
