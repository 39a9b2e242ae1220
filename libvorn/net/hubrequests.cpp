// The hub link's requests: one builder per request type, the completion of the head request
// (FinishRequest) with the generic reply, downloads, the proxy relays, and the reply callbacks
// the link itself installs. The hub information cache (requests 117 and 147) is in hubinfo.cpp.
//
// Request bodies (numbers little-endian; text = bytes and a NUL, a null text sent as empty):
//
//   | type | builder                  | body                                                     |
//   |------|--------------------------|----------------------------------------------------------|
//   | 22   | SendPing                 | empty                                                    |
//   | 28   | SendRequest28            | number u32, text                                         |
//   | 72   | CheckCertificate         | a u32, b u32, text                                       |
//   | 74   | RequestCertificate       | text 1, text 2                                           |
//   | 142  | SendPage                 | message, second text, count u16, count x recipient,      |
//   |      |                          | sender's pager flag u8, flag u8, extra text              |
//   | 148  | RequestDownload          | a file transfer of the sender's type                     |
//   | 150  | EditKeyList              | name, action u8                                          |
//   | 165  | SendGuildRequest         | value u8, the configured guild u32                       |
//   | 166  | EditGameList             | name, action u8                                          |
//   | 171  | SendWorldExit            | pager port u32, world id u32                             |
//   | 184  | SendWorldStatus          | pager port u32, world id u32, [text]                     |
//   | 186  | RequestGuildsInfo        | empty                                                    |
//   | 188  | AskIsFriend              | text 1, number u16, text 2                               |
//   | 191  | SendWorldConnectionTest  | the world's open port u32                                |
//   | 193  | SendListCommand          | text, value u8                                           |
//   | 195  | SendInfoExchange         | text 1, text 2, flag u8, text 3, text 4                  |
//   | 197  | SendMedalAction          | text 1, text 2, flag u8, text 3, text 4                  |
//   | 218  | RequestPagerSessionInfo  | empty                                                    |
//   | 230  | SendRequest230           | 0 u8, text 1, text 2                                     |
//
// The relays to a local proxy pager (proxypager.h) go in the proxy's own messages.
//
// Generic reply, message 67, scrambled under the link key: result i8, text.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "libvorn/net/filexfer.h"
#include "libvorn/net/hubrequests_internal.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/hubstate.h"
#include "libvorn/net/proxypager.h"
#include "libvorn/net/serverhubhost.h"
#include "libvorn/net/tkclink.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paramlist.h"
#include "libvorn/utils/streditor.h"

namespace {

const char kGarbledText[] = "QORVA Hub: garbled message received!\n";
const char kDownloadAbortedText[] = "Download aborted.\n";

void NoReply(int8_t, const char*, void*) {}

// A new request; when it cannot be made the callback gets its one completion (-1) at once.
HubRequest* MakeRequest(uint16_t type, HubReplyFn callback, void* data) {
  HubRequest* request = new (std::nothrow) HubRequest(type, callback, data, 0);
  if (!request) {
    ReportOutOfMemory();
    if (callback) callback(-1, nullptr, data);
  }
  return request;
}

// Queues a built request; a body that could not be written completes it with -1 instead.
void Submit(TessikClient& link, HubRequest* request) {
  if (!request) return;
  if (request->msg.error) {
    if (request->callback) request->callback(-1, nullptr, request->data);
    delete request;
    return;
  }
  link.QueueRequest(request);
}

// A request that travels as the sender's transfer (of the sender's type), holding a reference on
// it. Without a sender the callback gets its completion (-1) at once.
HubRequest* MakeTransferRequest(FileSender* sender, bool upload, HubReplyFn callback, void* data) {
  if (!sender) {
    if (callback) callback(-1, nullptr, data);
    return nullptr;
  }
  HubRequest* request = MakeRequest(sender->type, callback, data);
  if (!request) return nullptr;
  sender->Retain();
  (upload ? request->upload : request->download) = sender;
  return request;
}

// The record that addresses a request's reply (and any hub message 82 that comes while it
// waits) to its owner; the request owns it and hands it to the callback as its data.
HubRequest* MakeOwnedRequest(TessikClient& link, uint16_t type, HubReplyFn callback,
                             int ownerTag, int32_t data, uint8_t flag) {
  HubOwnerRef* owner = new (std::nothrow) HubOwnerRef;
  if (!owner) {
    ReportOutOfMemory();
    return nullptr;
  }
  owner->link = &link;
  owner->ownerTag = ownerTag;
  owner->data = data;
  owner->flag = flag;
  HubRequest* request = new (std::nothrow) HubRequest(type, callback, owner, 0);
  if (!request) {
    ReportOutOfMemory();
    callback(-1, nullptr, owner);
    delete owner;
    return nullptr;
  }
  request->owner = owner;
  return request;
}

// ---- Reply callbacks of the link ----

void LiveUpdateReply(int8_t result, const char* text, void* data) {
  auto* link = static_cast<TessikClient*>(data);
  if (result > 0) link->ParseLiveUpdate(text);
  else if (text) link->PrintText(text);
}

// Requests 150, 166 and 193: a text and a byte, answered with a live update.
void QueueListEdit(TessikClient& link, uint16_t type, const char* text, uint8_t value) {
  HubRequest* request = MakeRequest(type, LiveUpdateReply, &link);
  if (!request) return;
  request->msg.PutString(text);
  request->msg.PutByte(value);
  Submit(link, request);
}

void GuildsReply(int8_t result, const char* text, void* data) {
  if (result <= 0) return;
  SetHubInfoText(text);
  static_cast<TessikClient*>(data)->Event_GuildsInfo(text);
}

void PagerSessionReply(int8_t result, const char* text, void* data) {
  if (result <= 0) return;
  SetHubInfoText(text);
  static_cast<TessikClient*>(data)->Event_LeavePagerSessionOpen(text);
}

void IsFriendReply(int8_t result, const char* text, void* data) {
  auto* owner = static_cast<HubOwnerRef*>(data);
  owner->link->Event_IsFriend(owner->ownerTag, text, result > 1);
}

void InfoExchangeReply(int8_t result, const char* text, void* data) {
  auto* owner = static_cast<HubOwnerRef*>(data);
  owner->link->Event_InfoExchange(owner->ownerTag, owner->data, text, result > 0, owner->flag);
}

void MedalActionReply(int8_t result, const char* text, void* data) {
  auto* owner = static_cast<HubOwnerRef*>(data);
  owner->link->Event_MedalAction(owner->ownerTag, owner->data, text, result);
}

// The five fields of requests 195 and 197.
struct ExchangeFields {
  const char* text1;
  const char* text2;
  uint8_t flag;
  const char* text3;
  const char* text4;
};

void PutExchangeFields(NetMsg& msg, const ExchangeFields& f) {
  msg.PutString(f.text1);
  msg.PutString(f.text2);
  msg.PutByte(f.flag);
  msg.PutString(f.text3);
  msg.PutString(f.text4);
}

// Request 195 or 197; the hub wants the session id before either.
void QueueExchange(TessikClient& link, uint16_t type, HubReplyFn reply, int ownerTag,
                   int32_t data, const ExchangeFields& f) {
  HubRequest* request = MakeOwnedRequest(link, type, reply, ownerTag, data, f.flag);
  if (!request) return;
  request->needsSessionId = 1;
  PutExchangeFields(request->msg, f);
  Submit(link, request);
}

// As in FinishRequest's reports, the trace gets a reply text's size only.
void TraceReply(const TessikClient& link, int8_t result, const char* text) {
  if (!TraceEnabled) return;
  TracePrintf("Hub Reply: %hu, %d, '<%lu bytes>'\n",
              static_cast<unsigned short>(link.queue ? link.queue->replyType : 65535),
              static_cast<int>(result), static_cast<unsigned long>(text ? strlen(text) : 0));
}

}  // namespace

// ---- Requests with the caller's callback ----

void TessikClient::SendPing(HubReplyFn callback, void* data) {
  Submit(*this, MakeRequest(kHubReqPing, callback, data));
}

void TessikClient::SendRequest28(uint32_t number, const char* text, HubReplyFn callback,
                                 void* data) {
  HubRequest* request = MakeRequest(kHubReqNumberText, callback, data);
  if (!request) return;
  request->msg.PutLong(number);
  request->msg.PutString(text);
  Submit(*this, request);
}

void TessikClient::CheckCertificate(uint32_t a, uint32_t b, const char* text, HubReplyFn callback,
                                    void* data) {
  HubRequest* request = MakeRequest(kHubReqCheckCert, callback, data);
  if (!request) return;
  request->msg.PutLong(a);
  request->msg.PutLong(b);
  request->msg.PutString(text);
  Submit(*this, request);
}

void TessikClient::RequestCertificate(const char* text1, const char* text2, HubReplyFn callback,
                                      void* data) {
  HubRequest* request = MakeRequest(kHubReqCert, callback, data);
  if (!request) return;
  request->msg.PutString(text1);
  request->msg.PutString(text2);
  Submit(*this, request);
}

void TessikClient::SendPage(const char* message, const char* secondText,
                            const char* const* recipients, uint16_t count, uint8_t flag,
                            const char* extraText, HubReplyFn callback, void* data) {
  HubRequest* request = MakeRequest(kHubReqPage, callback, data);
  if (!request) return;
  if (!recipients) count = 0;
  uint8_t pagerFlag = proxyPager ? static_cast<uint8_t>(GetPagerState())
                                 : (pagerListener && announcedMode ? 1 : 0);
  NetMsg& msg = request->msg;
  msg.PutString(message);
  msg.PutString(secondText);
  msg.PutShort(count);
  for (uint16_t i = 0; i < count; ++i) msg.PutString(recipients[i]);
  msg.PutByte(pagerFlag);
  msg.PutByte(flag);
  msg.PutString(extraText);
  Submit(*this, request);
}

void TessikClient::SendRequest230(const char* text1, const char* text2, HubReplyFn callback,
                                  void* data) {
  HubRequest* request = MakeRequest(kHubReqTexts230, callback, data);
  if (!request) return;
  request->msg.PutByte(0);
  request->msg.PutString(text1);
  request->msg.PutString(text2);
  Submit(*this, request);
}

bool TessikClient::QueueMessage(const NetMsg* prepared, HubReplyFn callback, void* data, bool force,
                                bool needsSessionId) {
  if (!prepared) return false;
  if (!force && queue && queue->msg.type == prepared->type) return false;
  HubRequest* request = MakeRequest(prepared->type, callback, data);
  if (!request) return false;
  request->msg.CopyFrom(*prepared);
  request->needsSessionId = needsSessionId ? 1 : 0;
  Submit(*this, request);
  return true;
}

// ---- File transfers ----

void TessikClient::RequestDownload(FileSender* download, HubReplyFn callback, void* data) {
  Submit(*this, MakeTransferRequest(download, false, callback, data));
}

void TessikClient::RequestDownload148(FileSender* download, HubReplyFn callback, void* data) {
  if (download) download->type = kHubReqDownload;
  RequestDownload(download, callback, data);
}

void TessikClient::RequestUpload(FileSender* upload, HubReplyFn callback, void* data) {
  Submit(*this, MakeTransferRequest(upload, true, callback, data));
}

// The transfer of a download request has ended. Its header named the archive's hub information
// as the file's name; a refused transfer names in its text where the archive is instead.
void TessikClient::Event_FileReceived(FileSender* download) {
  SocketPin pin(this);
  downloadComplete = download && download->done ? 1 : 0;
  Event_DownloadFinished();
  if (!download || download->type != kHubReqDownload) return;
  // Only the download the head request asked for completes it.
  if (!queue || queue->msg.type != download->type) return;
  const char* fileName = download->path ? download->path : "";
  if (download->done) {
    FinishRequest(1, fileName);
    return;
  }
  ParamList params;
  if (params.ParseUrlParams(download->text) == 0) {
    FinishRequest(0, kDownloadAbortedText);
    return;
  }
  const char* url = params.Get("url", nullptr);
  if (!url) return;   // waits for the stale-request rule or the connection's end
  StringEditor moved;
  moved.Append("url=");
  moved.AppendFormEncoded(url);
  moved.Append(";version_info=");
  moved.AppendFormEncoded(fileName);
  const char* text = moved.Terminate();
  FinishRequest(3, text ? text : "");
}

// ---- Requests whose replies the link handles itself ----

void TessikClient::EditKeyList(const char* name, uint8_t action) {
  QueueListEdit(*this, kHubReqEditKeyList, name, action);
}

void TessikClient::SendGuildRequest(uint8_t value) {
  HubRequest* request = MakeRequest(kHubReqGuild, LiveUpdateReply, this);
  if (!request) return;
  const char* guild = GetConfigValue("guild", "0", kConfigPager);
  request->msg.PutByte(value);
  request->msg.PutLong(static_cast<uint32_t>(strtoul(guild ? guild : "0", nullptr, 10)));
  Submit(*this, request);
}

void TessikClient::EditGameList(const char* name, uint8_t action) {
  QueueListEdit(*this, kHubReqEditGameList, name, action);
}

void TessikClient::SendListCommand(const char* text, uint8_t value) {
  QueueListEdit(*this, kHubReqListCommand, text, value);
}

// Requests 171 and 184 expect nothing back; they carry a callback that does nothing, so that a
// hub acknowledging them with a generic reply is not reported as an unexpected answer.
void TessikClient::SendWorldExit(int32_t worldId) {
  uint32_t port = GetPagerPort();
  if (!port) return;
  HubRequest* request = MakeRequest(kHubReqWorldExit, NoReply, nullptr);
  if (!request) return;
  request->msg.PutLong(GetPagerState() ? port : 0);
  request->msg.PutLong(static_cast<uint32_t>(worldId));
  Submit(*this, request);
}

void TessikClient::SendWorldStatus(int32_t worldId, const char* text) {
  uint32_t port = GetPagerPort();
  if (!port) return;
  HubRequest* request = MakeRequest(kHubReqWorldStatus, NoReply, nullptr);
  if (!request) return;
  request->msg.PutLong(GetPagerState() ? port : 0);
  request->msg.PutLong(static_cast<uint32_t>(worldId));
  if (text) request->msg.PutString(text);
  Submit(*this, request);
}

void TessikClient::RequestGuildsInfo() {
  Submit(*this, MakeRequest(kHubReqGuilds, GuildsReply, this));
}

void TessikClient::RequestPagerSessionInfo() {
  Submit(*this, MakeRequest(kHubReqPagerSession, PagerSessionReply, this));
}

void TessikClient::AskIsFriend(int ownerTag, const char* text1, uint16_t number,
                               const char* text2) {
  HubRequest* request = MakeOwnedRequest(*this, kHubReqIsFriend, IsFriendReply, ownerTag, 0, 0);
  if (!request) return;
  request->msg.PutString(text1);
  request->msg.PutShort(number);
  request->msg.PutString(text2);
  Submit(*this, request);
}

void TessikClient::SendWorldConnectionTest() {
  if (pendingTestPort) return;
  HubRequest* request = MakeRequest(kHubReqConnTest, nullptr, nullptr);
  if (!request) return;
  uint32_t port = WorldOpenPort();
  request->reportFailure = 1;
  request->msg.PutLong(port);
  if (request->msg.error) {
    delete request;
    return;
  }
  pendingTestPort = port;
  QueueRequest(request);
}

void TessikClient::SendInfoExchange(int ownerTag, int32_t data, const char* text1,
                                    const char* text2, uint8_t flag, const char* text3,
                                    const char* text4) {
  QueueExchange(*this, kHubReqInfoExchange, InfoExchangeReply, ownerTag, data,
                {text1, text2, flag, text3, text4});
}

void TessikClient::SendMedalAction(int ownerTag, int32_t data, const char* text1,
                                   const char* text2, uint8_t flag, const char* text3,
                                   const char* text4) {
  QueueExchange(*this, kHubReqMedalAction, MedalActionReply, ownerTag, data,
                {text1, text2, flag, text3, text4});
}

// ---- Through the proxy pager ----

int TessikClient::SendMedalActionVia(bool allowDirect, int32_t data, const char* text1,
                                     const char* text2, uint8_t flag, const char* text3,
                                     const char* text4) {
  if (proxyPager &&
      proxyPager->RelayMedalAction(static_cast<uint32_t>(data), text1, text2, flag, text3, text4))
    return 1;
  if (!allowDirect) return 0;
  SendMedalAction(-1, data, text1, text2, flag, text3, text4);
  return 1;
}

int TessikClient::SendInfoExchangeVia(bool allowDirect, int32_t data, const char* text1,
                                      const char* text2, uint8_t flag, const char* text3,
                                      const char* text4) {
  if (proxyPager &&
      proxyPager->RelayInfoExchange(static_cast<uint32_t>(data), text1, text2, flag, text3, text4))
    return 1;
  if (!allowDirect) return 0;
  SendInfoExchange(-1, data, text1, text2, flag, text3, text4);
  return 1;
}

int TessikClient::AskAccessViaProxy(const char* keyName, uint16_t number, const char* text) {
  if (!proxyPager) return 0;
  if (IsGuestKey(keyName)) HubHost().ReviewClientAccess(keyName, false);
  else proxyPager->AskAccess(keyName, number, text);
  return 1;
}

void TessikClient::SendProxyNotice(uint32_t a, uint32_t b, const char* text) {
  if (proxyPager) proxyPager->SendNotice(a, b, text);
}

void TessikClient::CancelLoginRequest() { CancelPendingRequest(kHubReqLogin); }

// ---- Completion ----

void TessikClient::FinishRequest(int8_t result, const char* text) {
  SocketPin pin(this);
  HubRequest* head = queue;
  // Reply texts may be certificates, keys or login addresses: reports name their size only.
  unsigned long size = static_cast<unsigned long>(text ? strlen(text) : 0);
  if (!head) {
    BugPrintf("Unexpected reply received: <%lu bytes>\n", size);
  } else if (!head->callback) {
    BugPrintf("Unexpected reply from QORVA hub: (%hu,%hu) '<%lu bytes>'\n",
              static_cast<unsigned short>(result), static_cast<unsigned short>(head->msg.type),
              size);
  } else {
    // Cleared first: whatever the callback sets off cannot complete this request again.
    HubReplyFn callback = head->callback;
    head->callback = nullptr;
    if (head->msg.type == kHubReqWorldInfo) ApplyWorldInfoReply(*this, result, text);
    if (head->msg.type == kHubReqLogin && result > 0) StoreLoginReply(text);
    callback(result, text, head->data);
  }
  // The callback may have changed the queue: the finished request goes wherever it is now.
  RemoveRequest(head);
  ContinueQueue();
}

void HandleGenericReply(TessikClient& link, NetMsg* msg) {
  SocketPin pin(&link);
  if (!msg->Unscramble(link.linkKey)) {
    link.Shutdown();
    link.FinishRequest(0, kGarbledText);
    return;
  }
  uint32_t pos = 0;
  uint8_t result = 0;
  msg->GetByte(result, pos);
  const char* text = msg->GetString(pos);
  TraceReply(link, static_cast<int8_t>(result), text);
  link.FinishRequest(static_cast<int8_t>(result), text);
}
