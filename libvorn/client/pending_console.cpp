// Provisional bodies of the client console and links that the engine calls, and the state-only
// values of the world link and the console, real already (their owners move them to their own
// files). Each body does what its operation does while no link, hub link, key store or console
// command set exists. An owner deletes a body here when it defines the function.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clink.h"
#include "libvorn/client/console.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/frontend.h"
#include "libvorn/utils/url.h"
#include "libvorn/client/hublink.h"
#include "libvorn/client/keystore.h"
#include "libvorn/client/mwglobalcon.h"
#include "libvorn/client/prompts.h"
#include "libvorn/utils/cmdwords.h"
#include "libvorn/net/netmsg.h"

// ---- console ----
void ConsoleFreePendingPrompts() { VORN_PENDING(); }

// ---- hub link ----
void HubLinkGoOffline() { VORN_PENDING(); }
bool HubLinkBusy() {
  VORN_PENDING();
  return false;
}
void HubLinkPrintQueue() { VORN_PENDING(); }
void ClientHubLinkCreate() { VORN_PENDING(); }
void ClientHubLinkDrop() { VORN_PENDING(); }
int32_t PagerRelayText(const char*, const char*, uint8_t) {
  VORN_PENDING();
  return 0;
}
void HubLinkSetLogin(int32_t, uint32_t, uint8_t, const char*, const char*, int32_t, const char*) { VORN_PENDING(); }
// No hub: the roving login cannot be asked for; the password is forgotten at once.
void HubLinkRovingLogin(const char*, const char*, const char*, uint32_t) {
  VORN_PENDING();
  TheKeyStore().SetPendingPassword(nullptr, 0);
}
void HubLinkJoin(const char*) { VORN_PENDING(); }
void HubLinkEditGameList(const char*, uint8_t) { VORN_PENDING(); }
void PrintPagerPeople() { VORN_PENDING(); }
void PrintPagerWorlds() { VORN_PENDING(); }
void HubLinkPing() { VORN_PENDING(); }
void HubLinkCancelLogin() { VORN_PENDING(); }
void HubLinkRequest127() { VORN_PENDING(); }
void HubLinkSendLogin(const char*, const char*, bool, HubReplyFn callback, void* data) {
  VORN_PENDING();
  if (callback) callback(-1, "", data);
}
void HubLinkDropDownload() { VORN_PENDING(); }
// No hub: nothing can be installed.
void HubLinkInstallWorld(const char*, ClassyCallback* completion) {
  VORN_PENDING();
  if (completion) completion->FireIntText(0, "");
}
void HubLinkSetCurrentWorld() { VORN_PENDING(); }
void HubLinkReportWorldExit() { VORN_PENDING(); }
// No hub: the certificate cannot be had.
void HubLinkRequest28(uint32_t, const char*, LoginCertCallback* waiting) {
  VORN_PENDING();
  if (waiting) waiting->FireInt(-1);
}
bool HubLinkIsPagerEnabled() {
  VORN_PENDING();
  return false;
}
void HubLinkPage(const char*, const char*) { VORN_PENDING(); }
void InitPageRecord(PageRecord* record, const char* text, const char* const* recipients, uint16_t count,
                    bool summon, bool email, const char* subject, const char* location) {
  VORN_PENDING();
  *record = PageRecord{};
  record->text = strdup(text ? text : "");
  record->recipients = static_cast<char**>(calloc(count ? count : 1, sizeof(char*)));
  for (uint16_t i = 0; record->recipients && i < count; ++i) record->recipients[i] = strdup(recipients[i]);
  record->count = record->recipients ? count : 0;
  record->summon = summon;
  record->email = email;
  record->subject = strdup(subject ? subject : "");
  record->location = location ? strdup(location) : nullptr;
  record->request = -1;
}
void FreePageRecord(PageRecord* record) {
  VORN_PENDING();
  free(record->text);
  for (uint16_t i = 0; i < record->count; ++i) free(record->recipients[i]);
  free(record->recipients);
  free(record->subject);
  free(record->location);
  *record = PageRecord{};
}
bool (*HubLinkPageCapture)(PageRecord* record) = nullptr;
bool HubLinkSendPageRecord(PageRecord* record) {
  VORN_PENDING();
  return HubLinkPageCapture ? HubLinkPageCapture(record) : false;
}

// ---- console command sets, the address opener, the parser ----

// ---- connection events and hub lookups of the other link kinds ----

// ---- the facade's console, key, link, hub and transfer services ----
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "libvorn/client/facade_services.h"
#include "libvorn/utils/cstr.h"



bool ClientStartLocalServer(int32_t, int32_t) {
  VORN_PENDING();
  return false;
}

bool HubLinkConnectProxyPager() {
  VORN_PENDING();
  return false;
}
bool HubLinkHasProxyPager() {
  VORN_PENDING();
  return false;
}
void HubLinkEditKeyList(const char*, uint8_t) { VORN_PENDING(); }
void HubLinkRefreshPager() { VORN_PENDING(); }
void HubLinkUninstallWorld(const char*) { VORN_PENDING(); }
void HubLinkSetPagerEnabled(uint8_t) { VORN_PENDING(); }




// No web-resource requests wait for an index yet.
