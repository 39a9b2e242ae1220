// The hub link's pager registration: the pager settings, the pager port's opening and closing,
// the state reply with its retries and the reachability level that sets the refresh interval.
#include <cstdlib>
#include <cstring>

#include "libvorn/net/msgids.h"
#include "libvorn/net/pagerport.h"
#include "libvorn/net/proxypager.h"
#include "libvorn/net/srvsock.h"
#include "libvorn/net/tkclink.h"
#include "libvorn/utils/callback.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/cstr.h"

namespace {

const char* const kLevelNames[] = {"low", "medium-low", "medium", "medium-high", "high"};

void SetLevel(int level) {
  SetConfigValue("pager-unreachable", kLevelNames[level], kConfigPager);
  SaveConfig();
}

// Request 94's callback: data is the link. A state the hub refused (0) is retried like one
// that never reached it: either way the hub does not know the pager is on.
void PagerStateReply(int8_t result, const char* text, void* data) {
  TessikClient* link = static_cast<TessikClient*>(data);
  if (result <= 0) {
    if (link->pagerMode && !link->pagerRetryTimer.IsRunning())
      link->pagerRetryTimer.Start(30, 0, kTimerOneShot);
    return;
  }
  if (!text) text = "";
  const char* newline = strchr(text, '\n');
  size_t statusLength = newline ? static_cast<size_t>(newline - text) : strlen(text);
  char* status = static_cast<char*>(malloc(statusLength + 1));
  if (!status) return;
  memcpy(status, text, statusLength);
  status[statusLength] = 0;
  char* rest = newline && newline[1] ? strdup(newline + 1) : nullptr;
  if (!link->logoutRequested) {
    link->PagerStateAccepted(result);
    link->Event_PagerOnline(static_cast<PagerStateEnum>(link->GetPagerState()), status);
  }
  if (rest) link->ParseLiveUpdate(rest);
  free(rest);
  free(status);
}

TessikClient* WatchingLink(ClassyCallback* callback) {
  return static_cast<TessikClient*>(callback->userData);
}

void OnPortSetting(ClassyCallback* callback) {
  TessikClient* link = WatchingLink(callback);
  if (!link->pagerListener) return;
  link->SendPagerState(kPagerOff, static_cast<uint8_t>(TessikClient::GetPagerUnreachableLevel()));
  link->ApplyPagerSettings();
}
void OnLevelSetting(ClassyCallback* callback) { WatchingLink(callback)->UpdateRefreshInterval(); }
void OnPagerSetting(ClassyCallback* callback) { WatchingLink(callback)->ApplyPagerSettings(); }
void OnReportSetting(ClassyCallback* callback) {
  TessikClient* link = WatchingLink(callback);
  link->locationDirty = 1;
  link->ReportLocation();
}

}  // namespace

int TessikClient::GetPagerUnreachableLevel() {
  const char* value = GetConfigValue("pager-unreachable", "medium-high", kConfigPager);
  for (int i = 0; i < 5; i++)
    if (value && strcmp(value, kLevelNames[i]) == 0) return i;
  return 3;
}

void TessikClient::UpdateRefreshInterval() {
  static const uint32_t kSeconds[] = {600, 120, 60, 30, 30};
  refreshSeconds = kSeconds[GetPagerUnreachableLevel()];
  refreshMicros = 0;
  if (pagerRefreshTimer.IsRunning())
    pagerRefreshTimer.SetInterval(static_cast<int>(refreshSeconds), 0);
}

void TessikClient::SetPagerEnabled(bool on) {
  bool was = pagerEnabled != 0;
  pagerEnabled = on ? 1 : 0;
  if (on && !was) ApplyPagerSettings();
  if (!on) SendPagerState(kPagerOff, static_cast<uint8_t>(GetPagerUnreachableLevel()));
}

void TessikClient::ApplyPagerSettings() {
  if (userId < 0) return;
  if (!watchersRegistered) {
    watchersRegistered = 1;
    // The callbacks are owned by this link: they go quiet when it is destroyed.
    const struct {
      const char* name;
      ClassyCallbackFunction function;
    } watched[] = {{"pager-port", &OnPortSetting},   {"pager-unreachable", &OnLevelSetting},
                   {"pager", &OnPagerSetting},        {"report-location", &OnReportSetting},
                   {"guild", &OnPagerSetting}};
    for (const auto& w : watched)
      TheConfig().AddWatcher(w.name, kConfigPager, new ClassyCallback(w.function, this, this));
  }
  if (proxyPager) {
    NetMsg msg(87);
    SendToProxy(&msg);
    return;
  }
  if (!pagerEnabled) return;
  int level = GetPagerUnreachableLevel();
  const char* value = GetConfigValue("pager", "on", kConfigPager);
  uint32_t mode = 2;
  if (value && strcmp(value, "off") == 0) mode = 0;
  else if (value && strcmp(value, "on") == 0) mode = 1;
  pagerMode = mode;
  SendPagerState(mode, static_cast<uint8_t>(level));
}

void TessikClient::SendPagerState(uint32_t mode, uint8_t level) {
  uint32_t port = 0;
  if (mode) {
    if (pagerListener) {
      port = pagerListener->port;
    } else {
      const char* value = GetConfigValue("pager-port", "0", kConfigPager);
      int wanted = 0;
      if (value && strcasecmp(value, "any") != 0) {
        long parsed = strtol(value, nullptr, 10);
        wanted = parsed > 0 && parsed < 65536 ? static_cast<int>(parsed) : 0;
      }
      pagerFactory = new TessikPager(this);
      pagerListener = new ServerSocket(pagerFactory);
      // Only this machine may push to the port; the accepted peer's user is checked as well.
      int bound = pagerListener->Listen(wanted, "127.0.0.1");
      if (bound <= 0) {
        ClosePagerPort();
        announcedMode = 0;
        return;
      }
      port = static_cast<uint32_t>(bound);
    }
    announcedMode = mode;
  } else {
    if (!pagerListener) return;
    port = pagerListener->port;
    announcedMode = 0;
    ClosePagerPort();
    if (!ready) {
      bool dropped = false;
      while (CancelPendingRequest(kHubReqPagerState)) dropped = true;
      if (dropped) {
        while (CancelPendingRequest(kHubReqLocation)) {}
        PagerStateReply(1, "", this);
        return;
      }
    }
  }
  HubRequest* request = new HubRequest(kHubReqPagerState, &PagerStateReply, this, 0);
  request->msg.PutByte(static_cast<uint8_t>(mode));
  request->msg.PutLong(port);
  request->msg.PutByte(level);
  request->msg.PutString(awayText ? awayText : "");
  const char* guild = GetConfigValue("guild", "0", kConfigPager);
  request->msg.PutLong(static_cast<uint32_t>(strtoul(guild ? guild : "0", nullptr, 10)));
  for (int32_t i = 0; i < visitedCount && visitedWorlds; i++)
    if (visitedWorlds[i].worldId > 0) request->msg.PutLong(visitedWorlds[i].worldId);
  QueueRequest(request);
}

void TessikClient::PagerStateAccepted(int8_t result) {
  pagerRetryCount = 0;
  pagerRetryTimer.Stop();
  if (!pagerRefreshTimer.IsRunning()) {
    pagerRefreshTimer.Start(static_cast<int>(refreshSeconds), static_cast<int>(refreshMicros),
                            kTimerOneShot);
    UpdateRefreshInterval();
  }
  if (result == 1) {
    if (proxyPager) locationDirty = 1;
    int level = GetPagerUnreachableLevel();
    int32_t now = HubLinkNow();
    if (refreshDue) {
      refreshDue = 0;
      firstAcceptedTime = 0;
      if (level != 4) SetLevel(4);
      if (pagerMode) ApplyPagerSettings();
    } else if (firstAcceptedTime && now - firstAcceptedTime > 1800) {
      if (pagerPortMessages && level > 0 && !levelLowered) {
        SetLevel(level - 1);
        levelLowered = 1;
      }
    } else {
      firstAcceptedTime = now;
    }
  }
  ReportLocation();
}

void TessikClient::SetPagerAwayText(const char* text) {
  if (text && !*text) text = nullptr;
  if ((!text && !awayText) || (text && awayText && strcmp(text, awayText) == 0)) return;
  free(awayText);
  awayText = text ? strdup(text) : nullptr;
  if (GetPagerState()) ApplyPagerSettings();
}

uint32_t TessikClient::GetPagerState() const {
  if (proxyPager) return proxyPager->announcedMode;
  return pagerListener ? announcedMode : 0;
}

uint32_t TessikClient::IsPagerOnline() const {
  if (proxyPager) return proxyPager->pagerMode;
  return pagerRefreshTimer.IsRunning() ? pagerMode : 0;
}

uint32_t TessikClient::GetPagerPort() const { return pagerListener ? pagerListener->port : 0; }

void TessikClient::OnPagerRetryTimer() {
  if (!pagerMode) return;
  if (++pagerRetryCount > 3) {
    const char* host = nullptr;
    const char* port = nullptr;
    ToggleAlternateHub(&host, &port);
    pagerRetryCount = 0;
  }
  ApplyPagerSettings();
}

void TessikClient::OnPagerRefreshTimer() {
  if (!pagerMode || pagerRetryTimer.IsRunning()) return;
  refreshDue = 1;
  ApplyPagerSettings();
}

void TessikClient::ClosePagerPort() {
  delete pagerListener;
  pagerListener = nullptr;
  delete pagerFactory;
  pagerFactory = nullptr;
}
