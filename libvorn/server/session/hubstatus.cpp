// The world's status reports to the hub: a change is reported at most 30 seconds later (one
// deferred report, one serial step), a keep-alive timer (30 seconds at least, as the hub's short
// replies ask) sends a short report while the hub has acknowledged the current serial and a full
// one otherwise. Also the world information the clients get when the status changes.
#include "libvorn/server/session/hubstatus.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "libvorn/builder/worldflags.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/net/serverhub.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/hostbans.h"
#include "libvorn/server/session/serverstate.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/slink.h"
#include "libvorn/server/session/vornserver.h"
#include "libvorn/server/session/worldport.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/typequeries.h"
#include "libvorn/server/world/worldcheck.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/md5crypt.h"
#include "libvorn/utils/timelib.h"
#include "libvorn/utils/version.h"
#include "libvorn/utils/worldrsc.h"

namespace {

constexpr uint32_t kMinInterval = 30;      // seconds: the keep-alive's floor and the deferral
constexpr uint32_t kSlowInterval = 300;    // after a reply byte of 128 or more
constexpr time_t kFullReportAge = 60;      // a keep-alive after this long sends the full report

time_t SystemClock() { return time(nullptr); }

// The one state shared by the reports, the timers and the reply handlers; it is built at first
// use, so no order of static construction matters.
HubStatusState& State() {
  static HubStatusState state;
  return state;
}

WorldResources* Record() { return WorldCtx() ? WorldCtx()->resources : nullptr; }

// The id 0xFFFF stands for no string. An id whose string is gone also reads as empty, so a report
// never looks up a dead entry.
const char* TextOf(uint32_t id) { return id != 0xFFFF && IsLiveString(id) ? GetStringText(id) : ""; }

void OnDeferred(int id, void*);
void OnKeepAlive(int id, void*);

// A timer id of -1 means that no timer runs; a running keep-alive keeps its interval.
void EnsureKeepAlive() {
  HubStatusState& s = State();
  if (s.keepAliveTimer == -1)
    TimerTable::Add(&s.keepAliveTimer, (int)s.interval, 0, kTimerRearmFromNow, OnKeepAlive, nullptr);
}

// The status text rule of both replies: a new hub text replaces the server's and the host hears.
void TakeReplyText(const char* text) {
  if (!text || !*text || !strcmp(text, GetHubInfoText())) return;
  SetHubInfoText(text);
  PlayerConnection(text, 19);
}

// The signed result is read as an unsigned byte: -1 becomes 255, the mark for an unreachable hub,
// and -56 becomes 200, which asks for the slow interval.
void ShortReplyOf(int8_t result, const char* text, void*) { HandleShortStatusReply((uint8_t)result, text); }
void FullReplyOf(int8_t result, const char* text, void*) { HandleFullStatusReply((uint8_t)result, text); }

}  // namespace

void HandleShortStatusReply(uint8_t byte, const char* text) {
  State().hubReachable = State().answered = byte != 255;
  // A byte of 0 asks for a report now, 45 sets a keep-alive of 45 seconds, and 255 falls under the
  // slow interval, so an unreachable hub is still tried every 300 seconds.
  StartHubStatusTimer(byte < 128 ? byte : kSlowInterval);
  TakeReplyText(text);
}

void HandleFullStatusReply(uint8_t byte, const char* text) {
  HubStatusState& s = State();
  s.hubReachable = s.answered = byte != 255;
  if (s.hubReachable) {
    s.acknowledged = byte;
    // When the hub has the current serial, both numbers start again at 0. If a change raised the
    // serial from 3 to 4 while report 3 was on its way, the reply leaves 3 against 4, and a later
    // keep-alive sends the full report.
    if (s.acknowledged == s.serial) s.acknowledged = s.serial = 0;
  }
  TakeReplyText(text);
}

bool HubAnsweredLastReport() { return State().answered; }

namespace {

// Counts the links that have a mob and are not being removed; guests are part of that number. The
// guest count is set to 0 first, so callers may pass an uninitialised variable.
uint32_t CountPlayersWithMobs(uint32_t* guests) {
  uint32_t n = 0;
  *guests = 0;
  for (uint16_t i = 0, count = ClientSlotCount(); i < count; ++i) {
    Link* r = GetLink(i);
    if (!r || r->removing || IsNullValue(r->mob)) continue;
    ++n;
    if (r->keyText && IsGuestKey(r->keyText)) ++*guests;
  }
  return n;
}

// The hub password as the report carries it: the stored form, else the digest of the older
// password; nothing when the loaded world fails its integrity checks. Never logged.
std::string ReportedPassword(const WorldResources* w) {
  if (!CheckStringsCrc() || !CheckStringCrc(w->hubPassword) || !CheckWorldRecordCrc(false)) return "";
  const char* stored = TextOf(w->hubPassword);
  if (*stored) return stored;
  return w->password != 0xFFFF ? Md5Hex(TextOf(w->password)) : "";
}

// Sends the report now and takes the place of a waiting deferred one, whose timer is removed first
// so that the same change is not reported twice.
void Report() {
  HubStatusState& s = State();
  if (!WorldCtx()) return;
  if (s.deferredTimer != -1) TimerTable::Remove(s.deferredTimer);
  s.deferredTimer = -1;
  EnsureKeepAlive();
  uint32_t port = GetServerPort();
  if (port && IsPortReachable()) s.reachablePort = port;
  // The last port lets one more report go out after the port closes. That report stores 0 as the
  // last port, and later calls send nothing until a port is open again.
  if (port || s.lastPort) {
    s.lastReport = HubStatusClock();
    bool full = GetWorldVisibility() != kVisibilityInvisible && s.reachablePort && s.visibilitySetting;
    // The step from full to not full still uses the full report's message. When the world turns
    // invisible, the hub gets it once more, ending after the setting byte; the next report is the
    // short one.
    if (full || s.lastFull) {
      NetMsg m = BuildFullHubStatus();
      ServerHubLink().QueueMessage(&m, FullReplyOf, nullptr, true, false);
    } else {
      SendShortHubStatus();
    }
    s.lastPort = port;
    s.lastFull = full;
  }
  if (!port) s.reachablePort = 0;
}

void OnDeferred(int id, void*) {
  HubStatusState& s = State();
  // A timer that is no longer the recorded one only removes itself, so it cannot send a second
  // report.
  if (id != s.deferredTimer) {
    TimerTable::Remove(id);
    return;
  }
  Report();
}

void OnKeepAlive(int, void*) {
  HubStatusState& s = State();
  // With a change not yet acknowledged and a 30 second interval, the keep-alive 30 seconds after
  // the last Report is still short, and the one at 60 seconds calls Report again.
  if (s.serial == s.acknowledged || HubStatusClock() - s.lastReport < kFullReportAge)
    SendShortHubStatus();
  else
    Report();
}

}  // namespace

time_t (*HubStatusClock)() = SystemClock;

HubStatusState& HubStatus() { return State(); }

// With now set the report goes out at once and the serial stays. Otherwise calls made while a
// deferred report waits are merged into it, with a single serial step.
void SendHubStatus(bool now) {
  HubStatusState& s = State();
  if (!WorldCtx()) return;
  if (now) {
    Report();
    return;
  }
  if (s.deferredTimer != -1) return;
  TimerTable::Add(&s.deferredTimer, (int)kMinInterval, 0, kTimerOneShot, OnDeferred, nullptr);
  ++s.serial;
}

// Leaves lastReport alone, so short keep-alives do not put off the next full report.
void SendShortHubStatus() {
  uint32_t guests;
  NetMsg m(kHubReqShortStatus);
  m.PutLong(GetWorldUrlId());
  m.PutLong(CountPlayersWithMobs(&guests));
  ServerHubLink().QueueMessage(&m, ShortReplyOf, nullptr, false, false);
}

// The order and width of the fields are the message format listed in the header; a field moved
// here shifts all that follow it.
NetMsg BuildFullHubStatus() {
  HubStatusState& s = State();
  WorldResources* w = Record();
  NetMsg m(kHubReqServerStatus);
  m.PutLong(GetWorldUrlId());
  m.PutByte((uint8_t)GetWorldVisibility());
  m.PutByte(s.reachablePort ? (uint8_t)s.visibilitySetting : 0);
  // The same condition as in Report. When it fails, the message ends after the setting byte.
  bool full = GetWorldVisibility() != kVisibilityInvisible && s.reachablePort && s.visibilitySetting;
  if (!full || !w) return m;
  m.PutLong(s.reachablePort);
  m.PutString(TextOf(w->hub));
  m.PutString(ReportedPassword(w).c_str());
  m.PutString(TextOf(w->name));
  m.PutLong(w->hubNumber);
  m.PutLong(0);
  m.PutString(TextOf(w->status));
  m.PutString(WorldFileVersion() >= 305 ? TextOf(w->channel) : "default");
  m.PutLong(GetVersionNumber());
  m.PutLong(GetBuildNumber());
  m.PutLong(GetPlatformCode());
  char session[128] = "";
  GetSessionId(session, sizeof session);
  m.PutString(Md5Hex(session));
  m.PutLong(WorldFileVersion());
  uint32_t guests;
  // This call also fills guests, which is written further down, so it has to come before that
  // field.
  m.PutLong(CountPlayersWithMobs(&guests));
  m.PutByte(s.serial);
  m.PutString(GetHostKeyName());
  m.PutString(GetActiveInvitedKeys());
  m.PutString(GetRestrictionIds());
  m.PutLong(GetHostAccessFlags());
  m.PutLong(guests);
  return m;
}

void StartHubStatusTimer(uint32_t interval) {
  HubStatusState& s = State();
  // Noted before the floor is applied, which would turn 0 into 30 and lose the request for a
  // report now.
  bool now = interval == 0;
  if (interval < kMinInterval) interval = kMinInterval;
  s.interval = interval;
  if (s.keepAliveTimer == -1) {
    TimerTable::Add(&s.keepAliveTimer, (int)interval, 0, kTimerRearmFromNow, OnKeepAlive, nullptr);
  } else {
    TimerTable::SetInterval(s.keepAliveTimer, (int)interval, 0);
    TimerTable::Restart(s.keepAliveTimer);
  }
  // A hub that answers 0 again and again gets a report at most every 30 seconds.
  if (now && (s.lastReport == 0 || HubStatusClock() - s.lastReport >= (time_t)kMinInterval)) Report();
}

void StartHubStatusTimer() { StartHubStatusTimer(0); }

// Raises the serial without sending anything to the hub: the new serial no longer matches the
// acknowledged one, and that makes a later keep-alive send the full report. Clients in the world
// are told right here when asked.
void WorldStatusChanged(bool tellClients) {
  HubStatusState& s = State();
  ++s.serial;
  EnsureKeepAlive();
  if (!tellClients) return;
  NetMsg m = BuildWorldInfoBroadcast();
  for (uint16_t i = 0, n = ClientSlotCount(); i < n; ++i)
    if (Link* r = GetLink(i); r && r->state == kClientInWorld) SendMsgToClient(&m, i);
}

NetMsg BuildWorldInfoBroadcast() {
  WorldResources* w = Record();
  NetMsg m(kMsgWorldInfo);
  m.PutString(w ? TextOf(w->hub) : "");
  m.PutString("SR");
  m.PutString("SR");
  m.PutLong(0);
  m.PutLong(0);
  m.PutLong(GetWorldUrlId());
  m.PutByte(0);
  m.PutString(w ? TextOf(w->status) : "");
  m.PutByte(IsPortReachable() ? (uint8_t)GetWorldVisibility() : 0);
  return m;
}

void SetVisibilitySetting(WorldVisibilityEnum visibility) { State().visibilitySetting = (uint8_t)visibility; }

bool HubHasPendingRequests() { return ServerHubLink().HasPendingRequests(); }

void ResetHubStatus() {
  HubStatusState& s = State();
  // The timers go before the state is overwritten, because their ids are kept only there and they
  // would otherwise run on.
  if (s.deferredTimer != -1) TimerTable::Remove(s.deferredTimer);
  if (s.keepAliveTimer != -1) TimerTable::Remove(s.keepAliveTimer);
  s = HubStatusState{};
}
