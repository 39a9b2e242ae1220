// The hub link's request queue and connection life: queueing and sending requests, connecting on
// demand, the connection-down rules (completion, reports, the alternate address, reconnection
// ownership), logout, and the shown-once alerts. The login exchanges are in hublogin.cpp.
#include "libvorn/net/tkclink.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "libvorn/net/filexfer.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"

namespace {

uint8_t g_hubUnreachable = 0;
TessikClient* g_retryOwner = nullptr;

// A head request that waited this long is taken as lost: when the next request is queued, or
// when its bound's timer fires.
constexpr int32_t kStaleRequestSeconds = 120;
constexpr int kRetrySeconds = 300;
constexpr int kUnreachableRetrySeconds = 900;
constexpr int kClosingRetrySeconds = 30;
// Logout ticks (one second each) spent waiting for the queue before the session is reset.
constexpr uint32_t kLogoutWaitTicks = 9;

// Pager traffic that a logout drops when it has not been sent yet, in this order.
constexpr uint16_t kLogoutDroppedTypes[] = {kHubReqLocation, kHubReqServerStatus,
                                            kHubReqPagerState, kHubReqNews, kHubReqConnTest};
// Proxy pager messages (the proxy link's own protocol).
constexpr uint16_t kProxyReachability = 224;
constexpr uint16_t kProxyWorldExit = 172;
constexpr uint16_t kProxyPagerText = 39;

#define HUB_CONNECTION_FAILED \
  "QORVA Hub: connection failed.\nYour network connection is not working or the hub server is down.\n"
const char kConnectionFailedText[] = HUB_CONNECTION_FAILED;
const char kKeyFailedText[] = HUB_CONNECTION_FAILED
    "You will not be able to create a new key at this time.";
const char kLoginFailedText[] = HUB_CONNECTION_FAILED
    "You will not be able to login over the network at this time.";
#undef HUB_CONNECTION_FAILED

void NoReply(int8_t, const char*, void*) {}

}  // namespace

bool IsHubMarkedUnreachable() { return g_hubUnreachable != 0; }
TessikClient* HubRetryOwner() { return g_retryOwner; }
void SetHubRetryOwner(TessikClient* link) { g_retryOwner = link; }
void SetHubMarkedUnreachable(uint8_t mark) { g_hubUnreachable = mark; }
void ResetHubLinkGlobals() {
  g_hubUnreachable = 0;
  g_retryOwner = nullptr;
}
int32_t HubLinkNow() { return static_cast<int32_t>(time(nullptr)); }

// ---- HubRequest ----

HubRequest::HubRequest(uint16_t type, HubReplyFn newCallback, void* newData, uint32_t newKeyOffset)
    : msg(type), keyOffset(newKeyOffset), callback(newCallback), data(newData), replyType(type) {}

HubRequest::~HubRequest() {
  if (upload) upload->Release();
  if (download) download->Release();
  delete owner;
  HubRequest* rest = next;
  next = nullptr;
  while (rest) {
    HubRequest* after = rest->next;
    rest->next = nullptr;
    delete rest;
    rest = after;
  }
}

// ---- Construction ----

TessikClient::TessikClient() {
  pagerRetryTimer.Bind(this, &TessikClient::OnPagerRetryTimer);
  pagerRefreshTimer.Bind(this, &TessikClient::OnPagerRefreshTimer);
  proxyCheckTimer.Bind(this, &TessikClient::ReconnectProxyPager);
  logoutTimer.Bind(this, &TessikClient::OnLogoutTick);
  downloadStartTimer.Bind(this, &TessikClient::OnDownloadStartTimer);
  reconnectTimer.Bind(this, &TessikClient::OnReconnectTimer);
  requestTimer.Bind(this, &TessikClient::OnRequestTimer);
}

TessikClient::~TessikClient() {
  if (g_retryOwner == this) {
    reconnectTimer.Stop();
    g_retryOwner = nullptr;
  }
  pagerRetryTimer.Stop();
  pagerRefreshTimer.Stop();
  proxyCheckTimer.Stop();
  logoutTimer.Stop();
  downloadStartTimer.Stop();
  reconnectTimer.Stop();
  requestTimer.Stop();
  ClearAllLists();
  free(newsText);
  free(keyName);
  free(keyText);
  free(awayText);
  free(visitedWorlds);
  ResetLocation();
  ClosePagerPort();
  DestroyProxyPager();
  DropPendingInstalls();
  delete queue;
  queue = nullptr;
}

void TessikClient::ResetLocation() {
  for (char*& text : location.texts) {
    free(text);
    text = nullptr;
  }
  location = HubLocation();
  locationDirty = 0;
}

void TessikClient::ResetSession() {
  userId = -1;
  passwordKey = 0;
  keyVersion = 0;
  loggedIn = 0;
  newsFetched = 0;
  free(keyName);
  keyName = nullptr;
  free(keyText);
  keyText = nullptr;
  free(newsText);
  newsText = nullptr;
  ResetLocation();
  refreshDue = 0;
  pagerEnabled = 0;
  dropOnLogout = 0;
  free(visitedWorlds);
  visitedWorlds = nullptr;
  visitedCount = 0;
}

// ---- Queue ----

void TessikClient::QueueRequest(HubRequest* request) {
  if (!request) return;
  SocketPin pin(this);
  int32_t now = HubLinkNow();
  request->queuedTime = now;
  request->next = nullptr;
  if (queue) {
    HubRequest* tail = queue;
    while (tail->next) tail = tail->next;
    tail->next = request;
    int32_t since = queue->notSent ? queue->queuedTime : queue->sentTime;
    if (since > 0 && now - since >= HubRequestSeconds()) ExpireQueue();
    return;
  }
  queue = request;
  ArmRequestBound();
  if (ready) {
    ContinueQueue();
  } else if (IsHubDisabled()) {
    Event_NetDown();
  } else if (connectingDescriptor >= 0 || pendingSetups > 0 ||
             (state == kSockOpen && descriptor != -1)) {
    // A connection is being set up or is waiting for the hub's handshake (which may itself
    // queue the first request): the handshake sends the queue, so starting over would only
    // drop it.
  } else {
    ConnectToHub();
  }
}

void TessikClient::ExpireQueue() {
  for (HubRequest* r = queue; r; r = r->next) {
    r->notSent = 1;
    r->sentTime = 0;
    r->queuedTime = 0;
  }
  Close();
}

int32_t TessikClient::HubRequestSeconds() {
  const char* value = GetConfigValue("hub-request-seconds", nullptr, kConfigQorva);
  long seconds = value ? strtol(value, nullptr, 10) : 0;
  return seconds > 0 && seconds <= kStaleRequestSeconds ? static_cast<int32_t>(seconds)
                                                        : kStaleRequestSeconds;
}

void TessikClient::ArmRequestBound() {
  if (queue) requestTimer.Start(HubRequestSeconds(), 0, kTimerOneShot);
  else requestTimer.Stop();
}

void TessikClient::OnRequestTimer() {
  if (!queue) return;
  SocketPin pin(this);
  // The connection may be down already (a connect that never completes): the down rules
  // then run at once.
  if (state == kSockDown) {
    for (HubRequest* r = queue; r; r = r->next) r->notSent = 1;
    Event_NetDown();
  } else {
    ExpireQueue();
  }
}

void TessikClient::ConnectToHub() {
  const char* host = nullptr;
  const char* port = nullptr;
  GetHubAddress(&host, &port);
  // The store may recompute its texts while the connect runs.
  std::string hostText = host ? host : "";
  std::string portText = port ? port : "";
  connecting = 1;
  ArmRequestBound();
  ConnectTo(hostText.c_str(), portText.c_str(), "");
}

void TessikClient::ContinueQueue() {
  SocketPin pin(this);
  if (queue) {
    if (!ready) Event_NetDown();
    else if (state == kSockClosing) reconnectWhenDown = 1;
    else SendQueuedRequest();
    return;
  }
  requestTimer.Stop();
  Shutdown();
  if (logoutRequested && !logoutTimer.IsRunning()) StartLogoutTimer();
}

void TessikClient::SendQueuedRequest() {
  HubRequest* head = queue;
  if (!head || !head->notSent) return;
  SocketPin pin(this);
  if (userId >= 0 && provedUserId != userId) {
    // The user logged in after this connection began (a roving login answered on it): the
    // password is proved here first, and the accepted result sends the queue.
    if (!proofSent) SendPasswordProof();
    return;
  }
  if (head->needsSessionId && !sessionIdSent) {
    NetMsg sid(kHubSessionId);
    sid.PutString(GetSessionId());
    sid.Scramble(linkKey);
    WriteMsg(&sid);
    sessionIdSent = 1;
    if (queue != head) return;
  }
  uint32_t key = linkKey + head->keyOffset;
  if (head->upload) {
    FileSender* sender = head->upload;
    head->upload = nullptr;
    sender->scrambledPackets = 1;
    sender->packetKey = key;
    QueueUpload(sender);
    sender->Release();
  } else if (head->download) {
    FileSender* sender = head->download;
    head->download = nullptr;
    sender->scrambledPackets = 1;
    sender->packetKey = key;
    QueueDownload(sender, true);
    sender->Release();
  } else {
    NetMsg copy(head->msg);
    copy.Scramble(key);
    head->sentTime = HubLinkNow();
    WriteMsg(&copy);
  }
  if (queue == head) {
    head->notSent = 0;
    ArmRequestBound();
  }
}

bool TessikClient::CancelPendingRequest(uint16_t type) {
  for (HubRequest** at = &queue; *at; at = &(*at)->next) {
    HubRequest* r = *at;
    if (r->msg.type != type || !r->notSent) continue;
    *at = r->next;
    r->next = nullptr;
    if (r->callback) r->callback(-1, "", r->data);
    delete r;
    return true;
  }
  return false;
}

void TessikClient::DropHeadRequest() { RemoveRequest(queue); }

void TessikClient::RemoveRequest(HubRequest* request) {
  if (!request) return;
  for (HubRequest** at = &queue; *at; at = &(*at)->next) {
    if (*at != request) continue;
    *at = request->next;
    request->next = nullptr;
    delete request;
    return;
  }
}

void TessikClient::CancelCallbacks(HubReplyFn callback, void* data) {
  for (HubRequest* r = queue; r; r = r->next) {
    if (r->callback == callback && r->data == data) {
      r->callback = NoReply;
      r->data = nullptr;
    }
  }
}

bool TessikClient::IsHubUnavailable() const { return g_hubUnreachable || IsHubDisabled(); }

void TessikClient::DumpQueue() {
  if (!queue) return;
  std::string line = "tessik msg queue: ";
  char number[16];
  for (HubRequest* r = queue; r; r = r->next) {
    snprintf(number, sizeof number, "%hu ", static_cast<unsigned short>(r->msg.type));
    line += number;
  }
  line += "\n";
  DebugPrintf("%s", line.c_str());
}

// ---- Hub messages shown to the user ----

void TessikClient::ShowHubMessage(int ownerTag, const char* text, uint8_t flag) {
  (void)ownerTag, (void)flag;
  if (text && StrNCaseCmpNull(text, "<html>", 6) == 0) {
    std::string rest = text + 6;
    rest += "\n";
    PrintText(rest.c_str());
    return;
  }
  AlertUser(text, "QORVA Hub", nullptr, 0, nullptr, nullptr);
}

void TessikClient::ShowHubAlertOnce(const char* text) {
  if (!text || !*text) return;
  if (StrBagSet(shownAlerts, text, nullptr)) AlertUser(text, "QORVA Hub", nullptr, 0, nullptr, nullptr);
}

// ---- Connection up and down ----

void TessikClient::Event_NetUp() {
  SocketPin pin(this);
  connecting = 0;
  if (g_hubUnreachable) {
    g_hubUnreachable = 0;
    Event_HubReachabilityChanged(0);
    if (proxyPager) {
      NetMsg reach(kProxyReachability);
      reach.PutByte(0);
      SendToProxy(&reach);
    }
  }
  reconnectTimer.Stop();
  g_retryOwner = nullptr;
  if (descriptor >= 0) SocketLib::SetDelay(descriptor, true);
  if (TheConfig().HubFellBack()) TheConfig().Delete("hub-address", kConfigQorva, kConfigAny);
}

// Each pass handles the head request; a pass that leaves requests behind (or a nested raise
// from a completion that continues the queue) runs another, so a long queue fails in a loop
// rather than one stack level per request.
void TessikClient::Event_NetDown() {
  if (failingQueue) {
    failAgain = 1;
    return;
  }
  SocketPin pin(this);
  failingQueue = 1;
  do {
    failAgain = 0;
    FailRequestsOnDown();
  } while (failAgain);
  failingQueue = 0;
}

void TessikClient::FailRequestsOnDown() {
  ready = 0;
  passwordPrompts = 0;
  sessionIdSent = 0;
  provedUserId = -1;
  proofSent = 0;
  if (connecting && !reconnectTimer.IsRunning()) {
    if (!g_retryOwner) {
      g_retryOwner = this;
      reconnectTimer.Start(g_hubUnreachable ? kUnreachableRetrySeconds : kRetrySeconds, 0,
                           kTimerOneShot);
    } else if (g_retryOwner == this) {
      bool wasMarked = g_hubUnreachable != 0;
      g_hubUnreachable = 1;
      if (!wasMarked) Event_HubReachabilityChanged(1);
      reconnectTimer.Start(g_hubUnreachable ? kUnreachableRetrySeconds : kRetrySeconds, 0,
                           kTimerOneShot);
    }
  }
  connecting = 0;
  if (!queue) return;
  if (reconnectWhenDown) {
    reconnectWhenDown = 0;
    if (!IsHubDisabled()) {
      ConnectToHub();
      return;
    }
  }
  HubRequest* head = queue;
  if (head->msg.type == kHubReqPagerState && pagerListener) ClosePagerPort();
  if (head->callback) {
    FinishRequest(-1, nullptr);
    return;
  }
  RetryOrReport(head);
}

void TessikClient::RetryOrReport(HubRequest* head) {
  if (head->keyRequest) {
    if (RetryAlternateOnce()) return;
    HandleKey(-1, kKeyFailedText, nullptr);
  } else if (head->reportFailure) {
    switch (head->replyType) {
      case kHubReqConnTest: {
        uint32_t port = pendingTestPort;
        pendingTestPort = 0;
        Event_WorldConnectionTest(false, port, 2);
        break;
      }
      case kHubReqRovingLogin:
      case kHubReqWebLogin:
        if (RetryAlternateOnce()) return;
        HandleRovingLogin(-1, kLoginFailedText, "");
        break;
      default:
        if (RetryAlternateOnce()) return;
        PrintText(kConnectionFailedText);
        break;
    }
  }
  // The report may have changed the queue; drop this request wherever it is now.
  RemoveRequest(head);
  if (queue) failAgain = 1;
}

bool TessikClient::RetryAlternateOnce() {
  if (IsHubDisabled() || alternateTried) return false;
  alternateTried = 1;
  // Whatever reached the old address never reached the hub behind the new one.
  if (queue) queue->notSent = 1;
  const char* host = nullptr;
  const char* port = nullptr;
  ToggleAlternateHub(&host, &port);
  std::string hostText = host ? host : "";
  std::string portText = port ? port : "";
  connecting = 1;
  ArmRequestBound();
  ConnectTo(hostText.c_str(), portText.c_str(), "");
  return true;
}

void TessikClient::OnReconnectTimer() {
  if (g_retryOwner != this) return;
  if (state == kSockClosing) {
    reconnectTimer.Start(kClosingRetrySeconds, 0, kTimerOneShot);
    return;
  }
  if (connectingDescriptor >= 0 || pendingSetups > 0 || (state == kSockOpen && descriptor != -1)) {
    g_retryOwner = nullptr;
    return;
  }
  // With the hub switched off there is nothing to reach (and "none" must not be looked up).
  if (IsHubDisabled()) {
    g_retryOwner = nullptr;
    return;
  }
  ConnectToHub();
}

// ---- Logout ----

void TessikClient::StartLogoutTimer() {
  logoutRequested = 0;
  logoutTicks = 0;
  logoutTimer.Start(1, 0, kTimerRearmFromNow);
}

void TessikClient::GoOffline() {
  SocketPin pin(this);
  logoutRequested = 1;
  for (uint16_t type : kLogoutDroppedTypes) {
    while (CancelPendingRequest(type)) {
      if (type == kHubReqConnTest) pendingTestPort = 0;
    }
  }
  pagerRefreshTimer.Stop();
  pagerRetryTimer.Stop();
  proxyCheckTimer.Stop();
  pagerMode = 0;
  SendPagerState(0, static_cast<uint8_t>(GetPagerUnreachableLevel()));
  if (proxyPager) {
    SetCurrentWorld("", "", "", "", "", "", 0, 0, location.worldId, 0, 3, "", location.number5,
                    location.number6, location.number7, "", location.number8, location.number9);
    if (proxyPager) {
      NetMsg exitMsg(kProxyWorldExit);
      exitMsg.PutLong(static_cast<uint32_t>(location.worldId));
      SendToProxy(&exitMsg);
    } else if (pagerListener && announcedMode) {
      SendWorldExit(location.worldId);
    }
    DestroyProxyPager();
  }
  if (!logoutTimer.IsRunning()) StartLogoutTimer();
}

void TessikClient::OnLogoutTick() {
  SocketPin pin(this);
  bool finish = false;
  if (dropOnLogout) {
    if (!queue) {
      finish = true;
    } else {
      // The refused login keeps this request from ever being answered; its caller still gets
      // its one completion.
      HubRequest* head = queue;
      if (head->callback) head->callback(-1, "", head->data);
      RemoveRequest(head);
    }
  }
  if (!finish && queue && ++logoutTicks <= kLogoutWaitTicks) return;
  logoutTimer.Stop();
  ResetSession();
  Event_LogoutComplete();
}

void TessikClient::FinishIfIdle() {
  if (queue) return;
  Shutdown();
  if (logoutRequested && !logoutTimer.IsRunning()) StartLogoutTimer();
}

// ---- Downloads ----

void TessikClient::StartDownloadSoon() {
  if (!downloadStartTimer.IsRunning() && pendingInstalls) downloadStartTimer.StartNow();
}

void TessikClient::OnDownloadStartTimer() { StartPendingDownload(); }

// ---- Proxy pager ----

int TessikClient::RelayPagerText(const char* text1, const char* text2, uint8_t flag) {
  if (!proxyPager) return 0;
  NetMsg relay(kProxyPagerText);
  relay.PutString(text1);
  relay.PutString(text2);
  relay.PutByte(flag);
  return SendToProxy(&relay) ? 1 : 0;
}
