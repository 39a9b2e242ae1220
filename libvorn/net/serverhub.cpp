/*
 * Ties the server's hub link to the installed ServerHubHost: events arriving on the link become
 * calls on the host, and requests from the server go out through the link. The host keeps the two
 * port-test marks, reachable and known, while the pending retest is held here as a single timer
 * id. A test request sets both marks and sends the test if a world port is open; the answer
 * updates them and may schedule a retest, which sends the test again. Medal and information
 * requests try several routes in turn, and their answers come back through the link's events.
 */
#include "libvorn/net/serverhub.h"

#include <cstdio>
#include <cstring>

#include "libvorn/net/hubstate.h"
#include "libvorn/net/serverhubhost.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/rscid.h"
#include "libvorn/utils/timelib.h"

namespace {

int g_retestTimer = -1;

// Seconds to the next port test after an answer that left the port unreachable.
constexpr int kRetestAfterAnswer = 5;
// Used for every unreachable answer whose source is neither 0 nor 1.
constexpr int kRetestAfterFailure = 300;

void OnRetestTimer(int id, void* data) {
  (void)id, (void)data;
  WorldConnectionRetest();
}

// The -1 also covers the terminating NUL, which is how the caller's loop stops at the end of a
// short id.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The proxy pager link exists; whether it is up or still connecting is its own business, and
// either way the login will come through it.
bool ProxyLinkActive(const TessikClient& link) { return link.proxyPager != nullptr; }

}  // namespace

// ---- The link ----

STessikClient& ServerHubLink() {
  // The loop is built first so that it is destroyed after the link, whose destructor unwatches.
  (void)SocketLib::WatchCount();
  static STessikClient link;
  return link;
}

// Digits fill bytes from the high half down, so an odd count leaves a zero low half: "0A1" gives
// bytes 0a 10 and the text "0a10", while "ab00" is cut to "ab". A null id, or one with no leading
// hex digit, hashes the empty text.
char* GuestNameForSessionId(const char* sessionId, char* out, size_t cap) {
  uint8_t bytes[16] = {};
  const char* p = sessionId ? sessionId : "";
  for (int i = 0; i < 32; ++i) {
    int v = HexDigitValue(p[i]);
    if (v < 0) break;
    bytes[i / 2] |= static_cast<uint8_t>((i & 1) ? v : v << 4);
  }
  // Ends at -1 when all bytes are zero; the loop below then writes nothing and text stays empty.
  int last = 15;
  while (last >= 0 && bytes[last] == 0) --last;
  char text[33] = {};
  for (int i = 0; i <= last; ++i) snprintf(text + 2 * i, 3, "%02x", bytes[i]);
  uint32_t crc = ResourceCrc(0xFFFFFFFFu, text, static_cast<int>(strlen(text)));
  if (cap) snprintf(out, cap, "Guest-%lu", static_cast<unsigned long>(crc));
  return out;
}

const char* ServerGuestName() {
  static char name[32];
  char sid[100];
  GetSessionId(sid, static_cast<int>(sizeof sid));
  return GuestNameForSessionId(sid, name, sizeof name);
}

// ---- The port test ----

void STessikClient::Event_WorldConnectionTest(bool reachable, uint32_t port, uint8_t source) {
  ServerHubHost& host = HubHost();
  bool wasReachable = host.PortReachable();
  host.SetPortReachable(reachable);
  // A verdict is passed on when the port becomes reachable or when none was known. With known set,
  // a change from reachable to unreachable only updates the mark and reports nothing.
  if ((reachable && !wasReachable) || !host.ReachabilityKnown()) {
    host.SetReachabilityKnown(true);
    host.ReportPortReachability(reachable, static_cast<int>(port));
    host.SendHubStatus(true);
    host.WorldStatusChanged(true);
  }
  if (reachable) return;
  // Clearing the known mark makes the next answer count as news whatever it says. No retest is
  // scheduled here, and one already pending stays.
  if (source == 0) {
    host.SetReachabilityKnown(false);
    return;
  }
  // One retest at a time: a newer answer replaces the retest an older one scheduled.
  TimerTable::Remove(g_retestTimer);
  g_retestTimer = -1;
  int seconds = source == 1 ? kRetestAfterAnswer : kRetestAfterFailure;
  TimerTable::Add(&g_retestTimer, seconds, 0, kTimerOneShot, OnRetestTimer, nullptr);
}

void WorldConnectionRetest() {
  TimerTable::Remove(g_retestTimer);
  g_retestTimer = -1;
  ServerHubHost& host = HubHost();
  if (host.PortReachable() && host.ReachabilityKnown()) return;
  // With known true and reachable false, a repeated unreachable answer stays quiet and only a
  // reachable one is reported.
  host.SetReachabilityKnown(true);
  host.SetPortReachable(false);
  if (WorldOpenPort()) ServerHubLink().SendWorldConnectionTest();
}

int ServerRetestTimerId() { return g_retestTimer; }

// With flag false the next answer is reported either way; with true only a reachable one is. A
// pending retest is not cancelled.
void RequestWorldConnectionTest(bool flag) {
  HubHost().SetReachabilityKnown(flag);
  HubHost().SetPortReachable(false);
  if (WorldOpenPort()) ServerHubLink().SendWorldConnectionTest();
}

// ---- Answers for world code ----

void STessikClient::Event_InfoExchange(int ownerTag, int32_t data, const char* text, bool ok,
                                       uint8_t flag) {
  (void)ownerTag, (void)flag;
  // Null means failure, so a successful answer without text goes on as "" to keep the two apart.
  HubHost().InfoExchangeAnswer(ok ? (text ? text : "") : nullptr, data);
}

void STessikClient::Event_MedalAction(int ownerTag, int32_t data, const char* text,
                                      int8_t result) {
  (void)ownerTag;
  // Text accompanies only a positive result; for zero or below the host gets null and the result
  // itself.
  HubHost().MedalAnswer(result, result > 0 ? (text ? text : "") : nullptr, data);
}

// ---- Login ----

bool STessikClient::Event_NoLoginInfo() {
  HubHost().SetHostKeyName(ServerGuestName());
  return HubHost().PagerLogin(false, ProxyLinkActive(*this));
}

void STessikClient::Event_GotLoginInfo(const char* name, const char* password,
                                       PwordCryptLevel level) {
  (void)password, (void)level;
  // A null name also takes the guest branch.
  if (name && StrCaseCmpNull(name, "Guest") != 0)
    HubHost().SetHostKeyName(name);
  else
    HubHost().SetHostKeyName(ServerGuestName());
  HubHost().PagerLogin(true, true);
}

// ---- Entry points of the server ----

bool HubMedalAction(int32_t key, const char* text1, const char* text2, uint8_t flag,
                    const char* text3, const char* text4) {
  STessikClient& link = ServerHubLink();
  // Each step runs only if the one before it declined, so a request that was taken is not offered
  // again.
  if (link.SendMedalActionVia(false, key, text1, text2, flag, text3, text4)) return true;
  if (HubHost().HostMedalAction(key, text1, text2, flag, text3, text4)) return true;
  return link.SendMedalActionVia(true, key, text1, text2, flag, text3, text4) != 0;
}

bool HubInfoExchange(int32_t key, const char* text1, const char* text2, uint8_t flag,
                     const char* text3, const char* text4) {
  STessikClient& link = ServerHubLink();
  if (link.SendInfoExchangeVia(false, key, text1, text2, flag, text3, text4)) return true;
  if (HubHost().HostInfoExchange(key, text1, text2, flag, text3, text4)) return true;
  return link.SendInfoExchangeVia(true, key, text1, text2, flag, text3, text4) != 0;
}

void HubLookupWorld(const char* hubPath, const char* text, bool force, HubReplyFn callback,
                    void* data) {
  ServerHubLink().SendLogin(hubPath, text, force, callback, data);
}

void HubProxyNotice(uint32_t a, uint32_t b, const char* text) {
  ServerHubLink().SendProxyNotice(a, b, text);
}

int HubAskAccess(const char* keyName, uint16_t number, const char* text) {
  return ServerHubLink().AskAccessViaProxy(keyName, number, text);
}

void HubWorldStatus(const char* text) {
  // Null keeps the earlier text, whereas an empty string is passed on as a new status.
  if (!text) return;
  ServerHubLink().SetWorldStatus(text);
  HubHost().SendHubStatus(false);
}

void HubUseProxyPager() { ServerHubLink().ConnectProxyPager(true); }

void ResetServerHubLink() {
  TimerTable::Remove(g_retestTimer);
  g_retestTimer = -1;
  // The queue is emptied before the link closes, and the loop rereads its head each time, so a
  // request added during a drop is dropped too.
  STessikClient& link = ServerHubLink();
  while (link.queue) link.DropHeadRequest();
  link.pendingTestPort = 0;
  link.Close();
  link.ResetSession();
}
