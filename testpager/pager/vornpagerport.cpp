// The pager port's owner hooks: local programs' hub requests go out over the engine's hub link,
// their world reports update the pager's current world, their texts and actions go to the host.
#include "testpager/pager/vornpagerport.h"

#include <cstdlib>
#include <cstring>

#include "libvorn/utils/cstr.h"
#include "libvorn/utils/streditor.h"
#include "testpager/pager/vornpager.h"
#include "testpager/pager/vornpagerengine.h"

// The prefix is added only when it is not empty and the text holds something besides blanks, tabs
// and line ends. With prefix "Ann", the text "hi" becomes "Ann: hi", while " \n" stays " \n" with
// no prefix; a null text counts as empty.
char* RelayedTextOf(const char* text, const char* prefix) {
  const char* t = text ? text : "";
  bool showsSomething = t[strspn(t, " \t\n\r")] != 0;
  StringEditor shown;
  if (prefix && *prefix && showsSomething) {
    shown.Append(prefix);
    shown.Append(": ");
  }
  shown.Append(t);
  return shown.TakeBuffer();
}

void VornPagerServerSocket::Event_LoginChanged() {
  if (engine) engine->RequestGuildsInfo();
}

void VornPagerServerSocket::Event_AccessQuestion(ProxyPagerSClient* client, const char* keyName,
                                                 uint16_t number, const char* text) {
  // The slot is read from the client, so a missing client has to stop the call here.
  if (engine && client) engine->AskIsFriend(client->slot, keyName, number, text);
}

void VornPagerServerSocket::Event_Notice(ProxyPagerSClient* client, uint32_t a, uint32_t b,
                                         const char* text) {
  if (engine && engine->host && client) engine->host->UIAction_PIO(client->slot, a, b, text);
}

void VornPagerServerSocket::Event_InfoExchangeRequest(ProxyPagerSClient* client,
                                                      uint32_t requestKey, const char* text1,
                                                      const char* text2, uint8_t flag,
                                                      const char* text3, const char* text4) {
  // The key is passed on as a signed number with the same 32 bits: 4294967295 goes out as -1.
  if (engine && engine->host && client)
    engine->SendInfoExchange(client->slot, static_cast<int32_t>(requestKey), text1, text2, flag,
                             text3, text4);
}

void VornPagerServerSocket::Event_MedalActionRequest(ProxyPagerSClient* client,
                                                     uint32_t requestKey, const char* text1,
                                                     const char* text2, uint8_t flag,
                                                     const char* text3, const char* text4) {
  if (engine && engine->host && client)
    engine->SendMedalAction(client->slot, static_cast<int32_t>(requestKey), text1, text2, flag,
                            text3, text4);
}

void VornPagerServerSocket::Event_WorldExit(ProxyPagerSClient* client) {
  if (!engine || !client) return;
  // The id is copied first because both engine calls below need it and the client's own field is
  // about to be cleared.
  uint32_t worldId = static_cast<uint32_t>(client->location.worldId);
  engine->ForgetWorldId(worldId);
  engine->ReportWorldExit(static_cast<int32_t>(worldId));
  // Cleared before the refresh, so that RefreshConnections runs when this client no longer names
  // the world it left.
  client->location.worldId = 0;
  engine->RefreshConnections();
}

void VornPagerServerSocket::Event_WorldStatus(ProxyPagerSClient* client, const char* text) {
  if (engine && client) engine->SendWorldStatus(client->location.worldId, text);
}

void VornPagerServerSocket::Event_Location(ProxyPagerSClient* client) {
  if (!engine || !client) return;
  const HubLocation& l = client->location;
  // A null name and an empty one both become "No Name"; the other texts are handed on as the
  // client's location holds them.
  const char* name = l.texts[0] && *l.texts[0] ? l.texts[0] : "No Name";
  engine->SetCurrentWorld(name, l.texts[1], l.texts[2], l.texts[3], l.texts[4], l.texts[5],
                          l.number1, l.number2, l.worldId, l.number3, l.number4, l.texts[6],
                          l.number5, l.number6, l.number7, l.texts[7], l.number8, l.number9);
  engine->RefreshConnections();
}

bool VornPagerServerSocket::IsLoginPending() {
  // Without an engine or a host there is nothing to wait for, and the answer is false.
  return engine && engine->host && engine->host->DeferLoginHandover_PIO();
}

void VornPagerServerSocket::Event_CurrentWorld(uint32_t worldId) {
  if (engine) engine->LocalWorldAnnounced(worldId);
}

void VornPagerServerSocket::Event_HubReachabilityReport(uint8_t unreachable) {
  if (engine) engine->Event_HubReachabilityChanged(unreachable);
}

void VornPagerServerSocket::Event_PagerText(uint16_t slot, const char* text1, const char* text2,
                                            uint8_t flag) {
  if (!engine || !engine->host) return;
  char* shown = RelayedTextOf(text1, text2);
  // The buffer from RelayedTextOf belongs to this method until the free below. Should it be null,
  // the host gets an empty text, and free accepts the null.
  engine->host->PutsGame_PIO(shown ? shown : "", slot);
  free(shown);
  // The text is put out first, so it is already there when the flag brings up the pager.
  if (flag) engine->host->ShowPager_PIO(true);
}
