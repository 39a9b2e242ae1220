// The hub link's message dispatch: every message of the hub connection and every message the hub
// pushes through the local pager port comes to HandleMsg, which hands login messages and replies
// to their handlers and acts on what the hub sends by itself: pages, hub messages, access
// refusals, key-version and resend hints, pager hints, live updates and news.
//
// Pushed messages (numbers little-endian; text = bytes and a NUL; [..] only while bytes remain):
//
//   | type     | form      | body                                          |
//   |----------|-----------|-----------------------------------------------|
//   | 0        | scrambled | [flags u8]; bit 0: log out                    |
//   | 43       | plain     | text (unused), key version in decimal          |
//   | 75       | plain     | not read                                      |
//   | 82       | scrambled | text, [flag u8]                               |
//   | 95       | plain     | sender, message, link, [stamp u32]            |
//   | 148      | scrambled | a file-transfer packet                        |
//   | 149      | plain     | text (unused), live-update text               |
//   | 162      | scrambled | refresh interval u16 (seconds)                |
//   | 164      | scrambled | news time 1 u32, news time 2 u32              |
//   | 191      | scrambled | result u8, port u32 (reply to request 191)    |
//   | 217, 219 | plain     | [flag u8]; non-zero: answer and resend        |
//
// "scrambled" bodies come under the link key; a failed check means bytes that cannot be trusted.
#include <cstdlib>
#include <cstring>
#include <new>

#include "libvorn/net/hubrequests_internal.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/tkclink.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"

namespace {

const char kAccessDeniedText[] = "QORVA Hub: Access denied!\n";
// The reachability level at which a hint from the hub changes nothing.
constexpr int kHighestUnreachableLevel = 4;

bool HasBytes(const NetMsg* msg, uint32_t pos, uint32_t size) {
  return static_cast<uint64_t>(pos) + size <= msg->length;
}

// A key version sent as decimal text, taken as one byte.
uint8_t KeyVersionValue(const char* text) {
  uint32_t value = 0;
  for (; text && AsciiIsDigit(*text); ++text) value = value * 10u + static_cast<uint32_t>(*text - '0');
  return static_cast<uint8_t>(value);
}

void NewsReply(int8_t result, const char* text, void* data) {
  if (result <= 0) return;
  auto* link = static_cast<TessikClient*>(data);
  free(link->newsText);
  link->newsText = StrDup(text ? text : "");
  link->Event_RefreshHubNews();
  link->newsFetched = 1;
}

void HandleAccessDenied(TessikClient& link, NetMsg* msg) {
  bool trusted = msg->Unscramble(link.linkKey);
  if (link.queue) link.FinishRequest(-2, kAccessDeniedText);
  uint8_t flags = 0;
  if (trusted && msg->length > 0) {
    uint32_t pos = 0;
    msg->GetByte(flags, pos);
  }
  if (flags & 1) link.GoOffline();
  else link.Close();
}

void HandleKeyVersion(TessikClient& link, NetMsg* msg) {
  uint32_t pos = 0;
  msg->GetString(pos);
  uint8_t version = KeyVersionValue(msg->GetString(pos));
  if (version != link.keyVersion && link.loggedIn) {
    link.keyVersion = version;
    link.SendRequest127();
  }
}

// The hub thinks the pager port cannot be reached: the refresh goes to the highest level.
void HandleReachabilityHint(TessikClient& link) {
  if (TessikClient::GetPagerUnreachableLevel() == kHighestUnreachableLevel) return;
  SetConfigValue("pager-unreachable", "high", kConfigPager);
  SaveConfig();
  if (link.pagerMode) link.ApplyPagerSettings();
}

void HandleHubNotice(TessikClient& link, NetMsg* msg) {
  if (!msg->Unscramble(link.linkKey)) {
    link.Shutdown();
    return;
  }
  uint32_t pos = 0;
  const char* text = msg->GetString(pos);
  uint8_t flag = 0;
  if (HasBytes(msg, pos, 1)) msg->GetByte(flag, pos);
  HubRequest* head = link.queue;
  if (head && !head->notSent && head->owner)
    head->owner->link->ShowHubMessage(head->owner->ownerTag, text, flag);
  else
    link.ShowHubMessage(-1, text, flag);
}

void HandlePageMsg(TessikClient& link, NetMsg* msg) {
  uint32_t pos = 0;
  const char* sender = msg->GetString(pos);
  const char* message = msg->GetString(pos);
  const char* address = msg->GetString(pos);
  uint32_t stamp = 0;
  if (HasBytes(msg, pos, 4)) msg->GetLong(stamp, pos);
  link.HandlePage(sender, message, address, stamp);
}

void HandleRefreshInterval(TessikClient& link, NetMsg* msg) {
  if (!msg->Unscramble(link.linkKey)) {
    link.Shutdown();
    return;
  }
  uint32_t pos = 0;
  uint16_t seconds = 0;
  msg->GetShort(seconds, pos);
  link.refreshSeconds = seconds;
  link.refreshMicros = 0;
  if (link.pagerRefreshTimer.IsRunning()) link.pagerRefreshTimer.SetInterval(seconds, 0);
  else link.pagerRefreshTimer.Start(seconds, 0, kTimerOneShot);
}

void HandleConnectionTestReply(TessikClient& link, NetMsg* msg) {
  uint8_t result = 0;
  uint32_t port = 0;
  if (msg->Unscramble(link.linkKey) && msg->length > 0) {
    uint32_t pos = 0;
    msg->GetByte(result, pos);
    if (HasBytes(msg, pos, 4)) msg->GetLong(port, pos);
  }
  link.pendingTestPort = 0;
  link.Event_WorldConnectionTest(result > 0, port, 1);
  // A head request with a callback is owed its one completion; the test itself has none.
  if (link.queue && link.queue->callback) {
    link.FinishRequest(0, nullptr);
    return;
  }
  link.DropHeadRequest();
  link.ContinueQueue();
}

void HandleResendRequest(TessikClient& link, NetMsg* msg) {
  uint8_t flag = 0;
  if (msg->length > 0) {
    uint32_t pos = 0;
    msg->GetByte(flag, pos);
  }
  if (!flag) return;
  NetMsg answer(msg->type);
  link.WriteMsg(&answer);
  if (link.queue && !link.queue->notSent) {
    link.queue->notSent = 1;
    link.ContinueQueue();
  }
}

}  // namespace

void TessikClient::HandleMsg(NetMsg* msg) {
  if (!msg) return;
  SocketPin pin(this);
  if (TraceEnabled)
    TracePrintf("hub msg type=%hu, length=%lu\n", static_cast<unsigned short>(msg->type),
                static_cast<unsigned long>(msg->length));
  switch (msg->type) {
    case kHubAccessDenied: HandleAccessDenied(*this, msg); break;
    case kHubKeyVersion: HandleKeyVersion(*this, msg); break;
    case kHubHello: HandleHello(msg); break;
    case kHubReply: HandleGenericReply(*this, msg); break;
    case kHubReachHint: HandleReachabilityHint(*this); break;
    case kHubNotice: HandleHubNotice(*this, msg); break;
    case kHubKeyReply: HandleKeyReply(msg); break;
    case kHubSessionId: HandleSessionIdMsg(msg); break;
    case kHubPage: HandlePageMsg(*this, msg); break;
    case kHubPasswordResult: HandlePasswordResult(msg); break;
    case kHubRovingReply: HandleRovingLoginReply(msg); break;
    // A packet that fails its check ends its download as failed rather than being written.
    case kHubFilePacket:
      // A transfer that moves is not a request gone unanswered.
      ArmRequestBound();
      ReceiveScrambledFilePacket(msg, linkKey);
      break;
    case kHubLiveUpdate: {
      uint32_t pos = 0;
      msg->GetString(pos);
      ParseLiveUpdate(msg->GetString(pos));
      break;
    }
    case kHubPagerInterval: HandleRefreshInterval(*this, msg); break;
    case kHubNews:
      if (msg->Unscramble(linkKey)) {
        uint32_t pos = 0;
        HandleNews(msg, pos);
      }
      break;
    case kHubConnTestReply: HandleConnectionTestReply(*this, msg); break;
    case kHubWebLoginReply: HandleWebIdLoginReply(msg); break;
    case kHubResend:
    case kHubResendAlt: HandleResendRequest(*this, msg); break;
    default:
      BugPrintf("Unknown message received (%hu,queue=%hu)\n", static_cast<unsigned short>(msg->type),
                static_cast<unsigned short>(queue ? queue->msg.type : 65535));
      Close();
      break;
  }
  if (TraceEnabled) TraceMark(0, "net/hubdispatch", __LINE__);
}

// ---- News ----

void TessikClient::HandleNews(NetMsg* msg, uint32_t& pos) {
  msg->GetLong(newsTime1, pos);
  msg->GetLong(newsTime2, pos);
  if (userId <= 0) return;
  const char* storedText = GetConfigValue("mnews_time", "0", kConfigQorva);
  uint32_t stored = static_cast<uint32_t>(strtoul(storedText ? storedText : "0", nullptr, 10));
  if (stored != newsTime2) {
    newsFetched = 0;
    RequestNews();
    char text[16];
    snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(newsTime2));
    SetConfigValue("mnews_time", text, kConfigQorva);
    SaveConfig();
  } else if (!newsFetched) {
    newsFetched = 1;
    RequestNews();
  }
}

void TessikClient::RequestNews() {
  HubRequest* request = new (std::nothrow) HubRequest(kHubReqNews, NewsReply, this, 0);
  if (!request) {
    ReportOutOfMemory();
    return;
  }
  QueueRequest(request);
}
