// The client's hub link as the console and the world connection call it: the login the key store
// hands over, key lookups for roving keys, world lookups by hub path, the pager relay and the
// reports of the world the user is on. Every call does nothing (or answers "not sent") while the
// client has no hub link.
#pragma once

#include <cstdint>

#include "libvorn/net/tkclink.h"

// The login of an unlocked key: hub user id (-1 none), password key, key version, key name, the
// stored password in its level, and the key's certificate section (text, may be null).
void HubLinkSetLogin(int32_t userId, uint32_t passwordKey, uint8_t keyVersion, const char* keyName,
                     const char* password, int32_t level, const char* section1);
// Asks the hub for a key not stored here (download-key, roving-key); the pending password goes to
// the key store first.
void HubLinkRovingLogin(const char* keyName, const char* domain, const char* password,
                        uint32_t level);
// Text, prefix and flag to the pager that started the client; 1 when sent.
int32_t PagerRelayText(const char* text, const char* prefix, uint8_t flag);
// The name to join (none clears it).
void HubLinkJoin(const char* name);
// Removes the queued world lookup and answers it with -1.
void HubLinkCancelLogin();
void HubLinkRequest127();
// World information for a hub path; the answer reaches callback(result, text, data).
void HubLinkSendLogin(const char* hubPath, const char* rest, bool force, HubReplyFn callback,
                      void* data);
void HubLinkDropDownload();
// Installs the world of a hub path; completion fires with 1 and the installed world's address,
// or 0/3 and a message.
class ClassyCallback;
void HubLinkInstallWorld(const char* hubPath, ClassyCallback* completion);
void HubLinkSetCurrentWorld();
void HubLinkReportWorldExit();
// A certificate of the client auth key from the hub (message 28 mode 0): the callback gets the
// hub's result and the certificate number, then fires.
class LoginCertCallback;
void HubLinkRequest28(uint32_t key, const char* password, LoginCertCallback* waiting);
// The watch list of games: kind 0 adds the game, 1 removes it (all games for an empty text).
void HubLinkEditGameList(const char* game, uint8_t kind);
// The pager's lists of people and of watched worlds, printed to the console.
void PrintPagerPeople();
void PrintPagerWorlds();
// Tests the connection to the hub.
void HubLinkPing();
// Whether the pager is switched on.
bool HubLinkIsPagerEnabled();
// One page through the hub (recipient, compiled text).
void HubLinkPage(const char* name, const char* text);

// A page, summon or e-mail the world asked to send. Every text is owned (malloc'ed).
struct PageRecord {
  char* text;
  char** recipients;
  uint16_t count;
  uint8_t summon;
  uint8_t email;
  char* subject;
  char* location;
  int32_t request;   // -1 none
};
void InitPageRecord(PageRecord* record, const char* text, const char* const* recipients,
                    uint16_t count, bool summon, bool email, const char* subject,
                    const char* location);
void FreePageRecord(PageRecord* record);
// Sends the record through the hub link; false when it could not be sent.
bool HubLinkSendPageRecord(PageRecord* record);
