// Provisional bodies of hub-link operations whose owners have not landed yet: the message
// dispatch and the reply completion (the requests unit), the pager settings and pager port, the
// proxy pager link and world installs. Each body does what its operation does while its own
// unit cannot have created anything yet (no pager port, no proxy link, no install), and the
// dispatch covers only the login messages and the generic reply. When a unit lands, its owner
// deletes the functions it defines from this file (the file goes with the last of them).
#include <cstdlib>
#include <initializer_list>

#include "libvorn/net/msgids.h"
#include "libvorn/net/tkclink.h"
#include "libvorn/utils/debugio.h"

// ---- Requests unit ----

void TessikClient::HandleMsg(NetMsg* msg) {
  switch (msg->type) {
    case kHubHello: HandleHello(msg); return;
    case kHubPasswordResult: HandlePasswordResult(msg); return;
    case kHubSessionId: HandleSessionIdMsg(msg); return;
    case kHubRovingReply: HandleRovingLoginReply(msg); return;
    case kHubWebLoginReply: HandleWebIdLoginReply(msg); return;
    case kHubKeyReply: HandleKeyReply(msg); return;
    case kHubReply: {
      if (!msg->Unscramble(linkKey)) {
        Shutdown();
        FinishRequest(0, "QORVA Hub: garbled message received!\n");
        return;
      }
      uint32_t pos = 0;
      uint8_t result = 0;
      msg->GetByte(result, pos);
      const char* text = msg->GetString(pos);
      FinishRequest(static_cast<int8_t>(result), text);
      return;
    }
    default:
      BugPrintf("Unknown message received (%hu,queue=%hu)\n", static_cast<unsigned short>(msg->type),
                static_cast<unsigned short>(queue ? queue->msg.type : 65535));
      Close();
      return;
  }
}

void TessikClient::FinishRequest(int8_t result, const char* text) {
  SocketPin pin(this);
  HubRequest* head = queue;
  if (!head) {
    BugPrintf("Unexpected reply received: %s\n", text ? text : "");
  } else if (!head->callback) {
    BugPrintf("Unexpected reply from QORVA hub: (%hu,%hu) '%s'\n",
              static_cast<unsigned short>(result), static_cast<unsigned short>(head->msg.type),
              text ? text : "");
  } else {
    HubReplyFn callback = head->callback;
    head->callback = nullptr;
    callback(result, text, head->data);
  }
  if (head) {
    for (HubRequest** at = &queue; *at; at = &(*at)->next) {
      if (*at != head) continue;
      *at = head->next;
      head->next = nullptr;
      delete head;
      break;
    }
  }
  ContinueQueue();
}

void TessikClient::Event_FileReceived(FileSender* download) { (void)download; }
void TessikClient::RequestHubInfo() {}
void TessikClient::SendWorldExit(int32_t worldId) { (void)worldId; }

void TessikClient::HandleNews(NetMsg* msg, uint32_t& pos) {
  msg->GetLong(newsTime1, pos);
  msg->GetLong(newsTime2, pos);
}

void TessikClient::ClearAllLists() {
  for (PagerEntry** list : {&friendsList, &worldsList, &gamesList}) {
    while (PagerEntry* entry = *list) {
      *list = entry->next;
      for (char* text : {entry->name, entry->canonicalName, entry->description, entry->at,
                         entry->world, entry->status, entry->host, entry->play})
        free(text);
      delete entry;
    }
  }
  friendNames.Clear();
  coFriendNames.Clear();
  foeNames.Clear();
}

// ---- Pager settings and pager port ----

int TessikClient::GetPagerUnreachableLevel() { return 3; }
void TessikClient::ApplyPagerSettings() {}
// The pager port cannot be opened yet, so a non-zero mode stays unannounced and mode 0 finds
// nothing to close.
void TessikClient::SendPagerState(uint32_t mode, uint8_t level) {
  (void)mode, (void)level;
  announcedMode = 0;
}
void TessikClient::ReportLocation() { locationDirty = 0; }
void TessikClient::SetCurrentWorld(const char*, const char*, const char*, const char*, const char*,
                                   const char*, int32_t, intptr_t, int32_t, int32_t, int32_t,
                                   const char*, int32_t, int32_t, int32_t, const char*, int32_t,
                                   int32_t) {}
void TessikClient::OnPagerRetryTimer() {}
void TessikClient::OnPagerRefreshTimer() {}
void TessikClient::ClosePagerPort() {
  pagerFactory = nullptr;
  pagerListener = nullptr;
}

// ---- Proxy pager link ----

void TessikClient::ConnectProxyPager(bool flag) { (void)flag; }
void TessikClient::ReconnectProxyPager() {}
void TessikClient::ProxyLinkUp() {}
bool TessikClient::SendToProxy(NetMsg* msg) {
  (void)msg;
  return false;
}
void TessikClient::GiveLoginToProxy(const char*, const char*, PwordCryptLevel) {}
void TessikClient::DestroyProxyPager() { proxyPager = nullptr; }

// ---- World installs ----

bool TessikClient::IsInstallPending(HubInstall* install) const {
  return install && install == pendingInstalls;
}
void TessikClient::StartPendingDownload() {}
