// The hub link's login: the hub's handshake (message 66), the version report, the password proof
// and its result, the session id, and the three ways of obtaining a login (account and password,
// web login id, key request) with their replies.
//
// Message bodies (numbers little-endian; text = bytes and a NUL; [..] present only while the body
// has bytes left, a number only when all its bytes are there):
//
//   | message              | dir  | body                                                              |
//   |----------------------|------|-------------------------------------------------------------------|
//   | 66 handshake         | in   | hub version u32, version gap i32, hub update time u32, link key   |
//   |                      |      | u32, [hub clock u32], [refusal flag u8, [refusal text]], [news:   |
//   |                      |      | news time 1 u32, news time 2 u32]                                 |
//   | 219                  | out  | empty (after an accepted handshake)                               |
//   | 123 version report   | out  | version 493 u32, platform code 9 u32                              |
//   | 66 password proof    | out  | n = 2..11 random words u32, scrambled under the password key (one |
//   |                      |      | check byte added); session id text, session id length + 1 u32,    |
//   |                      |      | platform code u32, user id u32, version u32; the whole body then  |
//   |                      |      | scrambled under the link key                                      |
//   | 123 password result  | in   | accepted u8, [key version u8], [password level u32], [prove-again |
//   |                      |      | u8], [notice flag u8, [notice text]]                              |
//   | 88 session id        | in   | session id text, [resend flag u8]                                 |
//   | 88 session id        | out  | session id text; scrambled under the link key                     |
//   | 136 roving login     | out  | account, client name, password (never plain), flags u32, sid      |
//   | 136 reply            | in   | scrambled: result i8, text, key text, [u32 unused]                |
//   | 192 web login id     | out  | web login id text                                                 |
//   | 192 reply            | in   | scrambled: result i8, text, [key text, password level u8]         |
//   | 127 key request      | out  | empty                                                             |
//   | 83 key reply         | in   | scrambled: result i8, text, key text                              |
//
// An accepted proof moves both ends to the link key plus the 32-bit sum of the proof's words.
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/net/msgids.h"
#include "libvorn/net/tkclink.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/streditor.h"
#include "libvorn/utils/version.h"

namespace {

constexpr uint32_t kProofMinWords = 2;
constexpr uint32_t kProofWordSpread = 10;   // 2 .. 11 words
constexpr uint32_t kSecondsPerDay = 86400;

const char kNewPasswordText[] =
    "Enter your new QORVA password.  (This is necessary to synchronize your local QORVA key with "
    "your new password.)\n";
const char kIncorrectPasswordText[] = "Incorrect password.  Try again.\n";
const char kUnconvertedPasswordText[] =
    "QORVA Hub: your password could not be prepared for the hub; nothing was sent.\n";

// Optional trailing fields: present only when the whole field is in the body.
bool HasBytes(const NetMsg* msg, uint32_t pos, uint32_t size) {
  return static_cast<uint64_t>(pos) + size <= msg->length;
}

std::string ReadText(NetMsg* msg, uint32_t& pos) {
  const char* text = msg->GetString(pos);
  return text ? text : "";
}

// The start every login reply shares: its result byte and its text.
struct LoginReplyHead {
  uint32_t pos = 0;  // where the fields after the text begin
  uint8_t result = 0;
  std::string text;
};

// Unscrambles a login reply with the link's key and reads its start; false when the body does
// not unscramble.
bool ReadLoginReplyHead(NetMsg* msg, uint32_t key, LoginReplyHead* head) {
  if (!msg->Unscramble(key)) return false;
  msg->GetByte(head->result, head->pos);
  head->text = ReadText(msg, head->pos);
  return true;
}

// A proof word: a non-negative 31-bit value from the secure source.
uint32_t ProofWord() { return SecureRandomU32() & 0x7fffffffu; }

void WipeAndFree(char* text) {
  if (!text) return;
  volatile char* p = text;
  while (*p) *p++ = 0;
  free(text);
}

}  // namespace

// ---- Session fields ----

void TessikClient::SetKeyName(const char* name, const char* newKeyText) {
  StringEditor canonical;
  canonical.AppendCanonicalKey(name ? name : "");
  free(keyName);
  keyName = canonical.TakeBuffer();
  free(keyText);
  keyText = StrDup(newKeyText);
}

bool TessikClient::IsLoggedInAs(const char* name) const {
  if (!keyName || !name || !*name) return false;
  StringEditor canonical;
  canonical.AppendCanonicalKey(name);
  const char* text = canonical.Terminate();
  return text && strcmp(text, keyName) == 0;
}

const char* TessikClient::GetSessionId() {
  ::GetSessionId(sessionIdBuffer, static_cast<int>(sizeof sessionIdBuffer));
  return sessionIdBuffer;
}

void TessikClient::SetSessionId(const char* text) {
  if (text && strlen(text) == 24) ::SetSessionId(text);
}

void TessikClient::SetLogin(int32_t newUserId, uint32_t newPasswordKey, uint8_t newKeyVersion,
                            const char* newKeyName, const char* passwordText,
                            PwordCryptLevel level, const char* newKeyText) {
  SocketPin pin(this);
  SetKeyName(newKeyName, newKeyText);
  bool userChanged = newUserId != userId;
  if (userChanged) SendPagerState(kPagerOff, 0);
  userId = newUserId;
  passwordKey = newPasswordKey;
  keyVersion = newKeyVersion;
  loggedIn = 1;
  if (proxyPager) GiveLoginToProxy(keyName, passwordText, level);
  else if (!pagerRefreshTimer.IsRunning() || userChanged) ApplyPagerSettings();
  ReportLocation();
}

void TessikClient::SubmitPassword(uint32_t newPasswordKey) {
  passwordKey = newPasswordKey;
  SendPasswordProof();
}

// ---- Outgoing login messages ----

void TessikClient::SendVersionReport() {
  NetMsg report(kHubPasswordResult);
  report.PutLong(ProgramInfo::GetVersionNumber());
  report.PutLong(ProgramInfo::GetPlatformCode());
  WriteMsg(&report);
}

void TessikClient::SendPasswordProof() {
  NetMsg proof(kHubHello);
  uint32_t words = ProofWord() % kProofWordSpread + kProofMinWords;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < words; ++i) {
    uint32_t word = ProofWord();
    sum += word;
    proof.PutLong(word);
  }
  proof.Scramble(passwordKey);
  const char* sid = GetSessionId();
  proof.PutString(sid);
  proof.PutLong(static_cast<uint32_t>(strlen(sid) + 1));
  proof.PutLong(ProgramInfo::GetPlatformCode());
  proof.PutLong(static_cast<uint32_t>(userId));
  proof.PutLong(ProgramInfo::GetVersionNumber());
  proof.Scramble(linkKey);
  nextLinkKey = linkKey + sum;
  proofSent = 1;
  WriteMsg(&proof);
}

void TessikClient::RequestRovingLogin(const char* account, const char* clientName,
                                      const char* password, uint32_t flags) {
  char* converted = nullptr;
  const char* sent = password ? password : "";
  if (flags == kPwordPlain) {
    // The request is only scrambled under a key the hub sent in the clear: a typed password
    // travels in its digest form.
    if (!ConvertPasswordCrypt(sent, kPwordPlain, kPwordMd5, &converted) || !converted) {
      HandleRovingLogin(0, kUnconvertedPasswordText, "");
      return;
    }
    sent = converted;
    flags = kPwordMd5;
  }
  HubRequest* request = new HubRequest(kHubReqRovingLogin, nullptr, nullptr, 0);
  request->reportFailure = 1;
  request->msg.PutString(account);
  request->msg.PutString(clientName);
  request->msg.PutString(sent);
  request->msg.PutLong(flags);
  request->msg.PutString(GetSessionId());
  WipeAndFree(converted);
  QueueRequest(request);
}

void TessikClient::RequestWebIdLogin(const char* webId) {
  HubRequest* request = new HubRequest(kHubReqWebLogin, nullptr, nullptr, 0);
  request->reportFailure = 1;
  request->msg.PutString(webId);
  QueueRequest(request);
}

void TessikClient::SendRequest127() {
  HubRequest* request = new HubRequest(kHubReqKey, nullptr, nullptr, 0);
  request->keyRequest = 1;
  QueueRequest(request);
}

// ---- Incoming login messages ----

void TessikClient::HandleHello(NetMsg* msg) {
  SocketPin pin(this);
  uint32_t pos = 0;
  uint32_t version = 0, gapBits = 0, updateTime = 0, key = 0;
  msg->GetLong(version, pos);
  msg->GetLong(gapBits, pos);
  msg->GetLong(updateTime, pos);
  if (msg->error) {
    Close();   // the underflow has been reported
    return;
  }
  hubVersion = version;
  hubUpdateTime = updateTime;
  int64_t gap = static_cast<int32_t>(gapBits);
  if (gap <= -2 || gap >= 2) {
    const char* page = GetConfigValueAtLevels(kDownloadPageSetting, kDefaultDownloadPage,
                                              kConfigQorva, kConfigOwnerLevels);
    BugPrintf("Your version of QORVA is too far out of date!  (Get the latest and greatest at "
              "<a href=\"%s\">%s</a>)\n", page, page);
    Close();
    return;
  }
  if (!msg->GetLong(key, pos)) {
    Close();
    return;
  }
  linkKey = key;
  if (HasBytes(msg, pos, 4)) {
    uint32_t clock = 0;
    msg->GetLong(clock, pos);
    int64_t offBy = static_cast<int64_t>(HubLinkNow()) - static_cast<int64_t>(clock);
    if (offBy < 0) offBy = -offBy;
    long days = static_cast<long>(offBy / kSecondsPerDay);
    if (days > 1) {
      char warning[160];
      snprintf(warning, sizeof warning,
               "WARNING: your system clock is %ld day%s off!  This may interfere with user "
               "authentication.", days, "s");
      ShowHubAlertOnce(warning);
    }
  }
  uint8_t refused = 0;
  std::string refusal;
  if (HasBytes(msg, pos, 1)) {
    msg->GetByte(refused, pos);
    if (refused && HasBytes(msg, pos, 1)) refusal = ReadText(msg, pos);
  }
  if (HasBytes(msg, pos, 1)) HandleNews(msg, pos);
  if (refused) {
    // The link stays connected but not ready; its queue waits for the stale-request rule or
    // the connection's end.
    ShowHubAlertOnce(refusal.c_str());
    return;
  }
  if (state != kSockOpen) return;
  ready = 1;
  NetMsg done(kHubResendAlt);
  if (!WriteMsg(&done)) return;
  if (userId < 0) {
    SendVersionReport();
    RequestHubInfo();
    SendQueuedRequest();
  } else {
    SendPasswordProof();
  }
}

void TessikClient::HandlePasswordResult(NetMsg* msg) {
  SocketPin pin(this);
  uint32_t pos = 0;
  uint8_t accepted = 0;
  if (!msg->GetByte(accepted, pos)) {
    Close();   // no result at all: the underflow has been reported
    return;
  }
  uint8_t newKeyVersion = keyVersion;
  uint32_t level = kPwordPlain;
  uint8_t proveAgain = 0, notice = 0;
  std::string noticeText;
  if (HasBytes(msg, pos, 1)) msg->GetByte(newKeyVersion, pos);
  if (HasBytes(msg, pos, 4)) msg->GetLong(level, pos);
  if (HasBytes(msg, pos, 1)) msg->GetByte(proveAgain, pos);
  if (HasBytes(msg, pos, 1)) msg->GetByte(notice, pos);
  if (notice) {
    if (HasBytes(msg, pos, 1)) noticeText = ReadText(msg, pos);
    ShowHubAlertOnce(noticeText.c_str());
    return;
  }
  if (accepted) {
    linkKey = nextLinkKey;
    proofSent = 0;
    if (proveAgain) {
      SendPasswordProof();
      return;
    }
    if (newKeyVersion != keyVersion && loggedIn) {
      keyVersion = newKeyVersion;
      SendRequest127();
    }
    provedUserId = userId;
    Event_LoginSuccess();
    RequestHubInfo();
    SendQueuedRequest();
    return;
  }
  dropOnLogout = 1;
  bool first = passwordPrompts == 0;
  if (passwordPrompts < 0xff) ++passwordPrompts;
  PasswordPrompt(first ? kNewPasswordText : kIncorrectPasswordText,
                 static_cast<PwordCryptLevel>(static_cast<int32_t>(level)));
}

void TessikClient::HandleSessionIdMsg(NetMsg* msg) {
  SocketPin pin(this);
  uint32_t pos = 0;
  std::string sid = ReadText(msg, pos);
  uint8_t resend = 0;
  if (HasBytes(msg, pos, 1)) msg->GetByte(resend, pos);
  if (!sid.empty()) SetSessionId(sid.c_str());
  if (!resend) return;
  NetMsg reply(kHubSessionId);
  reply.PutString(GetSessionId());
  reply.Scramble(linkKey);
  WriteMsg(&reply);
  sessionIdSent = 1;
  if (queue && !queue->notSent) {
    queue->notSent = 1;
    ContinueQueue();
  }
}

void TessikClient::HandleRovingLoginReply(NetMsg* msg) {
  SocketPin pin(this);
  LoginReplyHead reply;
  if (!queue || !ReadLoginReplyHead(msg, linkKey, &reply)) {
    Close();
    return;
  }
  HubRequest* head = queue;
  std::string key = ReadText(msg, reply.pos);
  HandleRovingLogin(static_cast<int8_t>(reply.result), reply.text.c_str(), key.c_str());
  RemoveRequest(head);
  ContinueQueue();
}

void TessikClient::HandleWebIdLoginReply(NetMsg* msg) {
  SocketPin pin(this);
  LoginReplyHead reply;
  if (!queue || !ReadLoginReplyHead(msg, linkKey, &reply)) {
    Close();
    return;
  }
  HubRequest* head = queue;
  bool hasKey = HasBytes(msg, reply.pos, 1);
  std::string key;
  uint8_t level = kPwordCrypt;
  if (hasKey) {
    key = ReadText(msg, reply.pos);
    if (HasBytes(msg, reply.pos, 1)) msg->GetByte(level, reply.pos);
  }
  HandleWebIdLogin(static_cast<int8_t>(reply.result), reply.text.c_str(),
                   hasKey ? key.c_str() : nullptr, static_cast<PwordCryptLevel>(level));
  RemoveRequest(head);
  ContinueQueue();
}

void TessikClient::HandleKeyReply(NetMsg* msg) {
  SocketPin pin(this);
  LoginReplyHead reply;
  if (!ReadLoginReplyHead(msg, linkKey, &reply)) {
    Shutdown();
    return;
  }
  HubRequest* head = queue;
  std::string key = ReadText(msg, reply.pos);
  HandleKey(static_cast<int8_t>(reply.result), reply.text.c_str(), key.c_str());
  RemoveRequest(head);
  ContinueQueue();
}
