// The hub link's location reports (where the user is playing), world exits and status, and the
// friend and foe lines of the live pager data applied to the hosted games' ban list.
//
// Request 96 (location):
//   | pager port u32 (0 unless the pager state is non-zero) | text 1 | text 2 | text 3 | text 5 |
//   | number 1 u32 | number 2 u32 | world id u32 | report level u8 | text 4 | number 4 u8 |
//   | number 5 u32 | number 6 u32 | number 7 u32 | text 8 ("" when null) | number 8 u32 |
#include <cstdlib>
#include <cstring>

#include "libvorn/net/msgids.h"
#include "libvorn/net/proxypager.h"
#include "libvorn/net/tkclink.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/strbag.h"
#include "libvorn/utils/streditor.h"

namespace {

bool Same(const char* a, const char* b) { return StrCmpNull(a, b) == 0; }

// Replaces a stored text by a copy (an empty text as null when emptyAsNull).
void Store(char*& slot, const char* text, bool emptyAsNull) {
  if (emptyAsNull && text && !*text) text = nullptr;
  // The copy is made before the old text is freed, so text may point at the slot's own contents.
  char* copy = text ? StrDup(text) : nullptr;
  free(slot);
  slot = copy;
}

void LocationReply(int8_t result, const char* text, void* data) {
  (void)text;
  // A result of 0 or below raises the flag again but resends nothing itself; the next
  // SetCurrentWorld call sends the report even if nothing changed. The data pointer must be the
  // TessikClient that ReportLocation passed.
  if (result <= 0) static_cast<TessikClient*>(data)->locationDirty = 1;
}

// The ban key of a name; malloc'ed, null when memory is short.
char* BanKey(const char* name) {
  // Unban and AddFoe both build their key here, so an entry set by one is found by the other.
  StringEditor key;
  key.AppendKeyChars(name);
  return key.TakeBuffer();
}

}  // namespace

// Stores the new location and reports it if the dirty flag is up. A number1 of -1 means no world:
// texts 1 to 3 are then stored as null and the world id as 0, whatever was passed.
void TessikClient::SetCurrentWorld(const char* text1, const char* text2, const char* text3,
                                   const char* text4, const char* text5, const char* text6,
                                   int32_t number1, intptr_t number2, int32_t worldId,
                                   int32_t number3, int32_t number4, const char* text7,
                                   int32_t number5, int32_t number6, int32_t number7,
                                   const char* text8, int32_t number8, int32_t number9) {
  HubLocation& l = location;
  // Must run before the two Store calls below, which overwrite the values compared. Texts 6 and 7
  // are not part of request 96, so a change in them counts only with a proxy pager.
  if (proxyPager && (!Same(text7, l.texts[6]) || !Same(text6, l.texts[5]))) locationDirty = 1;
  Store(l.texts[6], text7, true);
  Store(l.texts[5], text6, true);
  bool inWorld = number1 != -1;
  const char* newText1 = inWorld ? text1 : nullptr;
  if (newText1 && !*newText1) newText1 = nullptr;
  int32_t newWorld = inWorld ? worldId : 0;
  bool worldChanged = newWorld != l.worldId || !Same(newText1, l.texts[0]);
  // Store keeps these texts as null when empty, so the incoming ones are folded the same way
  // before comparing. Texts 4 and 8 are stored unfolded and therefore compared as they come.
  auto norm = [](const char* t) { return t && *t ? t : nullptr; };
  bool changed = worldChanged || !Same(norm(text2), l.texts[1]) || !Same(norm(text3), l.texts[2]) ||
                 !Same(text4, l.texts[3]) || !Same(norm(text5), l.texts[4]) ||
                 !Same(text8, l.texts[7]) || number1 != l.number1 || number2 != l.number2 ||
                 number3 != l.number3 || number4 != l.number4 || number5 != l.number5 ||
                 number6 != l.number6 || number7 != l.number7 || number8 != l.number8 ||
                 number9 != l.number9;
  if (changed) {
    Store(l.texts[0], newText1, true);
    Store(l.texts[1], inWorld ? text2 : nullptr, true);
    Store(l.texts[2], inWorld ? text3 : nullptr, true);
    Store(l.texts[3], text4, false);
    Store(l.texts[4], text5, true);
    Store(l.texts[7], text8, false);
    l.number1 = number1;
    l.number2 = number2;
    l.worldId = newWorld;
    l.number3 = number3;
    l.number4 = number4;
    l.number5 = number5;
    l.number6 = number6;
    l.number7 = number7;
    l.number8 = number8;
    l.number9 = number9;
    // Tested on the values just stored. With "SR" in both texts, a change that leaves world id and
    // text 1 alone, say number3 going from 10 to 20, is stored but does not raise the flag; a flag
    // already up stays up.
    bool sr = Same(l.texts[1], "SR") && Same(l.texts[4], "SR");
    if (!(sr && !worldChanged)) locationDirty = 1;
  }
  // Outside the block above because the flag may also come from the proxy check or an earlier
  // failed report.
  if (locationDirty) ReportLocation();
}

// The smaller of number3 and number4, clamped to a byte: 300 and 40 give 40, -5 and 40 give 0.
// Only the exact setting "off" forces 0.
uint8_t LocationReportLevel(const HubLocation& l) {
  const char* report = GetConfigValue("report-location", "on", kConfigPager);
  if (report && strcmp(report, "off") == 0) return 0;
  return LocationByte(l.number3 < l.number4 ? l.number3 : l.number4);
}

// Clamps instead of letting the cast wrap: 256 gives 255, where a bare cast would give 0.
uint8_t LocationByte(int32_t number) { return static_cast<uint8_t>(number < 0 ? 0 : number > 255 ? 255 : number); }

void TessikClient::ReportLocation() {
  if (!locationDirty) return;
  // Lowered before the checks, so a location they hold back is not tried again until something
  // raises the flag anew.
  locationDirty = 0;
  const HubLocation& l = location;
  // The proxy gets the whole location, and the listener, mode and level checks below do not apply
  // to it.
  if (proxyPager) {
    proxyPager->RelayLocation(l);
    return;
  }
  if (!pagerListener || !announcedMode || !l.texts[0] || !*l.texts[0]) return;
  uint8_t level = LocationReportLevel(l);
  // Level 0 keeps the location private, except for the "SR" pair, which is sent with level 0.
  if (level == 0 && !(Same(l.texts[1], "SR") && Same(l.texts[4], "SR"))) return;
  SendLocation(l.texts[0], l.texts[1], l.texts[2], l.texts[4], l.number1, l.number2, l.worldId,
               level, l.number4, l.texts[3], &LocationReply, this);
}

// Numbers 5 to 8 and text 8 are read from the stored location, not from parameters, so it must be
// up to date before the call. With no pager port nothing is queued and the callback is not called.
void TessikClient::SendLocation(const char* text1, const char* text2, const char* text3,
                                const char* text5, int32_t number1, intptr_t number2,
                                int32_t worldId, uint8_t reportLevel, int32_t number4,
                                const char* text4, HubReplyFn callback, void* data) {
  uint32_t port = GetPagerPort();
  if (!port) return;
  HubRequest* request = new HubRequest(kHubReqLocation, callback, data, 0);
  NetMsg& m = request->msg;
  // The order of the puts is the wire layout given at the top; moving one shifts every field after
  // it.
  m.PutLong(GetPagerState() ? port : 0);
  m.PutString(text1 ? text1 : "");
  m.PutString(text2 ? text2 : "");
  m.PutString(text3 ? text3 : "");
  m.PutString(text5 ? text5 : "");
  m.PutLong(static_cast<uint32_t>(number1));
  m.PutLong(static_cast<uint32_t>(number2));
  m.PutLong(static_cast<uint32_t>(worldId));
  m.PutByte(reportLevel);
  m.PutString(text4 ? text4 : "");
  m.PutByte(LocationByte(number4));
  m.PutLong(static_cast<uint32_t>(location.number5));
  m.PutLong(static_cast<uint32_t>(location.number6));
  m.PutLong(static_cast<uint32_t>(location.number7));
  m.PutString(location.texts[7] ? location.texts[7] : "");
  m.PutLong(static_cast<uint32_t>(location.number8));
  QueueRequest(request);
}

void TessikClient::ReportWorldExit(int32_t worldId) {
  if (!worldId) return;
  // The id is lent to ReportCurrentWorldExit through the stored location and then zeroed, so
  // entering the same world again counts as a world change.
  location.worldId = worldId;
  ReportCurrentWorldExit();
  location.worldId = 0;
}

void TessikClient::ReportCurrentWorldExit() {
  int32_t id = location.worldId;
  if (!id) return;
  // The direct path needs the same listener and announced mode as ReportLocation. The stored id is
  // left as it is.
  if (proxyPager) proxyPager->SendExitWorld(static_cast<uint32_t>(id));
  else if (pagerListener && announcedMode) SendWorldExit(id);
}

void TessikClient::SetWorldStatus(const char* text) {
  if (proxyPager) proxyPager->SendWorldStatusText(text);
  // Not an alternative to the proxy: with both present the status goes out on both.
  if (GetPagerState()) SendWorldStatus(location.worldId, text);
}

// Deletes the name's ban entry; tells the user and marks the lists changed when one went.
static void Unban(TessikClient& link, const char* name) {
  char* key = BanKey(name);
  if (key && DeleteConfig(key, kConfigKeyban)) {
    StringEditor text;
    text.Format("Removed '%s' from the list of users banned from logging in to games you host.\n",
                name);
    link.PrintText(text.Terminate());
    // ParseLiveUpdate checks this after the whole text, so many friend and foe lines cost one
    // SaveConfig.
    link.banListsChanged = 1;
  }
  free(key);
}

// Takes over the malloc'ed name, which is freed last because Unban still reads it. A co-friend is
// entered in both friend bags, and becoming a friend ends being a foe.
void TessikClient::AddFriend(char* name, bool coFriend) {
  if (!name) return;
  StrBagRemove(foeNames, name);
  StrBagSet(friendNames, name, nullptr);
  if (coFriend) StrBagSet(coFriendNames, name, nullptr);
  Unban(*this, name);
  free(name);
}

void TessikClient::AddFoe(char* name) {
  if (!name) return;
  StrBagRemove(friendNames, name);
  StrBagRemove(coFriendNames, name);
  StrBagSet(foeNames, name, nullptr);
  char* key = BanKey(name);
  // A ban entry already there keeps its value and does not mark the lists changed. A null or empty
  // key sets nothing.
  if (key && *key && !GetConfigValue(key, nullptr, kConfigKeyban)) {
    SetConfigValue(key, "reason=pager+ban", kConfigKeyban);
    banListsChanged = 1;
  }
  free(key);
  free(name);
}

// The name ends up in no bag through this call, since AddFoe had already taken it out of the
// friend bags. Its ban entry goes whatever reason it holds.
void TessikClient::RemoveFoe(char* name) {
  if (!name) return;
  StrBagRemove(foeNames, name);
  Unban(*this, name);
  free(name);
}
