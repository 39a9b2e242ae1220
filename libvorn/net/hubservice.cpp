// The hub service's connections: the handshake, password proofs, the request queue of each
// link and the hub's answers. Pager pushes and port probes are small connections of their own
// (hubpager.cpp).
#include "libvorn/net/hubservice.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ctime>

#include "libvorn/net/filexfer.h"
#include "libvorn/net/keytext.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/streditor.h"

// ---- Request layouts ----
// One letter per field, in body order (numbers little-endian, texts NUL-terminated):
//   b u8   w u16   l u32   s text
//   n      a u16 count, then that many texts
//   *      u32 repeated to the end of the body
//   ?      the fields after it are optional (all or none)
// A request whose type needs a user is refused unless the link's password proof was accepted.
namespace {

struct RequestLayout {
  uint16_t type;
  const char* fields;
  bool needsUser;
};

constexpr RequestLayout kLayouts[] = {
    {kHubReqPing, "", false},
    {kHubReqNumberText, "ls", true},
    {kHubReqCheckCert, "lls", false},
    {kHubReqCert, "ss", false},
    {kHubReqPagerState, "blbsl*", true},
    // port, texts 1, 2, 3, 5, numbers 1, 2, world id, report level, text 4, number 4,
    // numbers 5-7, text 8, number 8
    {kHubReqLocation, "lsssslllbsblllsl", true},
    {kHubReqWorldInfo, "l*", false},
    {kHubReqKey, "", true},
    {kHubReqRovingLogin, "sssls", false},
    // message, second text, recipients, sender's pager flag, flag, extra text
    {kHubReqPage, "ssnbbs", true},
    {kHubReqLogin, "s?s", false},
    {kHubReqEditKeyList, "sb", true},
    {kHubReqNews, "", false},
    {kHubReqGuild, "bl", true},
    {kHubReqEditGameList, "sb", true},
    {kHubReqWorldExit, "ll", true},
    {kHubReqShortStatus, "ll", false},
    // status id, visibility, visibility setting; with a reachable port: port, hub path, hub
    // password form, name, hub number, 0, status, channel, version, build, platform, session
    // digest, file version, players, serial, host key, invited keys, restrictions, access
    // flags, guests
    {kHubReqServerStatus, "lbb?lsssllsslllsllbsssll", false},
    {kHubReqWorldStatus, "ll?s", true},
    {kHubReqGuilds, "", false},
    {kHubReqIsFriend, "sws", false},
    {kHubReqConnTest, "l", false},
    {kHubReqWebLogin, "s", false},
    {kHubReqListCommand, "sb", true},
    {kHubReqInfoExchange, "ssbss", false},
    {kHubReqMedalAction, "ssbss", false},
    {kHubReqPagerSession, "", false},
    {kHubReqTexts230, "bss", false},
};

const RequestLayout* FindLayout(uint16_t type) {
  for (const auto& l : kLayouts)
    if (l.type == type) return &l;
  return nullptr;
}

// The wire form of a text field is its bytes and a NUL inside the body.
bool TakeText(NetMsg& m, uint32_t& cur, std::string* out) {
  if (cur >= m.length) return false;
  const void* nul = memchr(m.body + cur, 0, m.length - cur);
  if (!nul) return false;
  size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (m.body + cur));
  out->assign(reinterpret_cast<const char*>(m.body + cur), n);
  cur += static_cast<uint32_t>(n + 1);
  return true;
}

bool PasswordFormsEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned diff = 0;   // no early exit: the time does not tell how much matched
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

const char kNotLoggedIn[] = "You are not logged in to the hub.\n";
const char kLoginRefused[] = "Unknown account or wrong password.\n";

// A peer's text as it may stand in a log line (CopyForLog), for one argument of a log call.
struct LogText {
  explicit LogText(const std::string& s) { CopyForLog(text, sizeof text, s.c_str()); }
  char text[64];
};

std::string AccountKey(const HubAccount& a) { return "user " + std::to_string(a.userId); }
// The key of a peer address. Every account of this machine comes from the loopback address, so
// there a hold is kept for each account (and one for tries that name none): one local user's
// wrong passwords do not lock the others out. Any other address is held as a whole.
bool IsLoopbackPeer(const std::string& peer) { return peer == "127.0.0.1" || peer == "::1"; }
std::string AddressKey(const std::string& peer, const HubAccount* account) {
  std::string key = "address " + peer;
  if (IsLoopbackPeer(peer)) key += account ? " " + AccountKey(*account) : " no account";
  return key;
}
std::string AddressText(const std::string& peer, const HubAccount* account) {
  std::string text = LogText(peer).text;
  if (IsLoopbackPeer(peer)) text += account ? " (" + AccountKey(*account) + ")" : " (no account)";
  return text;
}

void StartMs(ClassyTimer<HubServiceLink>& timer, uint32_t ms) {
  timer.Start(static_cast<int>(ms / 1000), static_cast<int>(ms % 1000) * 1000, kTimerOneShot);
}

}  // namespace

bool DecodeHubRequest(uint16_t type, const uint8_t* body, uint32_t length, HubRequestFields* out) {
  out->type = type;
  out->malformed = false;
  out->numbers.clear();
  out->texts.clear();
  const RequestLayout* layout = FindLayout(type);
  if (!layout) return true;
  if (length > kHubMaxRequestBody) return false;
  NetMsg m(type);
  if (length && !m.PutBytes(body, length)) return false;
  uint32_t cur = 0;
  for (const char* f = layout->fields; *f; ++f) {
    if (*f == '?') {
      if (cur == m.length) return true;
      continue;
    }
    if (*f == '*') {
      if ((m.length - cur) % 4 != 0) return false;
      while (cur < m.length) {
        uint32_t v = 0;
        m.GetLong(v, cur);
        out->numbers.push_back(v);
      }
      continue;
    }
    if (*f == 's') {
      std::string t;
      if (!TakeText(m, cur, &t)) return false;
      out->texts.push_back(std::move(t));
      continue;
    }
    if (*f == 'n') {
      uint16_t count = 0;
      if (m.length - cur < 2) return false;
      m.GetShort(count, cur);
      out->numbers.push_back(count);
      // Each text takes at least its NUL: a count beyond the bytes left cannot be right.
      if (count > m.length - cur) return false;
      for (uint16_t i = 0; i < count; ++i) {
        std::string t;
        if (!TakeText(m, cur, &t)) return false;
        out->texts.push_back(std::move(t));
      }
      continue;
    }
    uint32_t size = *f == 'b' ? 1 : *f == 'w' ? 2 : 4;
    if (m.length - cur < size) return false;
    uint32_t v = 0;
    if (size == 1) {
      uint8_t b = 0;
      m.GetByte(b, cur);
      v = b;
    } else if (size == 2) {
      uint16_t w = 0;
      m.GetShort(w, cur);
      v = w;
    } else {
      m.GetLong(v, cur);
    }
    out->numbers.push_back(v);
  }
  return cur == m.length;
}

uint16_t HubReplyType(uint16_t requestType) {
  switch (requestType) {
    case kHubReqKey: return kHubKeyReply;
    case kHubReqRovingLogin: return kHubRovingReply;
    case kHubReqConnTest: return kHubConnTestReply;
    case kHubReqWebLogin: return kHubWebLoginReply;
    default: return kHubReply;
  }
}

// ---- Links ----

HubServiceLink::HubServiceLink(HubService* owner) : service(owner) {
  idleTimer.Bind(this, &HubServiceLink::IdleTimeout);
  introTimer.Bind(this, &HubServiceLink::IntroductionTimeout);
}

HubServiceLink::~HubServiceLink() {
  idleTimer.Stop();
  introTimer.Stop();
  if (serial) service->RemoveLink(this);
}

ClientSocket* HubServiceLink::New(uint16_t, ServerSocket*) {
  auto* link = new (std::nothrow) HubServiceLink(service);
  if (!link) return nullptr;
  service->MakeRoomForNewcomer();
  service->AddLink(link);
  return link;
}

void HubServiceLink::Event_NetUp() {
  peer = GetAddressText() ? GetAddressText() : "";
  SocketLib::LogPrintf("hub: link %u from %s\n", static_cast<unsigned>(serial), peer.c_str());
  idleTimer.Start(kHubIdleSeconds, 0, kTimerOneShot);
  StartMs(introTimer, service->introductionMs);
  SendHello();
}

void HubServiceLink::Event_NetDown() {
  idleTimer.Stop();
  introTimer.Stop();
  waiting.clear();
  SocketLib::LogPrintf("hub: link %u closed\n", static_cast<unsigned>(serial));
}

void HubServiceLink::IdleTimeout() {
  SocketLib::LogPrintf("hub: link %u idle, closing\n", static_cast<unsigned>(serial));
  Close();
}

void HubServiceLink::IntroductionTimeout() {
  if (introduced) return;
  SocketLib::LogPrintf("hub: link %u did not introduce itself, closing\n",
                       static_cast<unsigned>(serial));
  Close();
}

bool HubServiceLink::Send(const NetMsg& msg, bool scrambled) {
  NetMsg copy(msg);
  if (scrambled && !copy.Scramble(linkKey)) return false;
  return WriteMsg(&copy);
}

// Message 66, hub to link:
//   hub version u32, version gap i32, update time u32, link key u32, clock u32,
//   refusal flag u8, [refusal text], [news time 1 u32, news time 2 u32]
// The clock is left out (and so is everything after it) when sendClock is off.
void HubServiceLink::SendHello() {
  const HubSettings& s = service->directory.settings;
  do linkKey = SecureRandomU32();
  while (linkKey == 0);
  NetMsg m(kHubHello);
  m.PutLong(s.hubVersion);
  m.PutLong(static_cast<uint32_t>(s.versionGap));
  m.PutLong(service->directory.UpdateTime());
  m.PutLong(linkKey);
  if (service->sendClock) {
    m.PutLong(service->Now());
    bool refusing = !s.refusal.empty();
    m.PutByte(refusing ? 1 : 0);
    if (refusing) m.PutString(s.refusal.c_str());
    if (s.news1 || s.news2) {
      m.PutLong(s.news1);
      m.PutLong(s.news2);
    }
  }
  Send(m, false);
}

void HubServiceLink::HandleMsg(NetMsg* msg) {
  if (state != kSockOpen) return;
  idleTimer.Start(kHubIdleSeconds, 0, kTimerOneShot);
  if (!service->directory.settings.refusal.empty()) return;   // refused links get no service
  if (msg->length > kHubMaxRequestBody) {
    SocketLib::LogPrintf("hub: link %u sent an oversized message %u\n",
                         static_cast<unsigned>(serial), static_cast<unsigned>(msg->type));
    Kill();
    return;
  }
  switch (msg->type) {
    case kHubHello: HandleProof(msg); return;
    case kHubPasswordResult: HandleVersionReport(msg); return;
    case kHubSessionId: HandleSessionId(msg); return;
    case kHubResend:
    case kHubResendAlt: return;   // the link's acknowledgement of the handshake or a resend
    default: QueueIncoming(msg); return;
  }
}

// Message 123, link to hub: build u32, platform u32.
void HubServiceLink::HandleVersionReport(NetMsg* msg) {
  uint32_t cur = 0;
  if (msg->length != 8) {
    Kill();
    return;
  }
  msg->GetLong(build, cur);
  msg->GetLong(platform, cur);
  introduced = true;
  introTimer.Stop();
  ProcessQueue();
}

// Message 88, link to hub, scrambled: session id text.
void HubServiceLink::HandleSessionId(NetMsg* msg) {
  NetMsg m(*msg);
  std::string sid;
  uint32_t cur = 0;
  if (!m.Unscramble(linkKey) || !TakeText(m, cur, &sid) || cur != m.length || sid.size() > 99) {
    Kill();
    return;
  }
  sessionId = sid;
}

// Message 66, link to hub (the password proof), scrambled under the link key:
//   | bytes          | content                                                     |
//   |----------------|-------------------------------------------------------------|
//   | 4n + 1         | n random u32 (2 <= n <= 11) scrambled under the password key |
//   | sid length + 1 | session id text                                             |
//   | 4              | sid length + 1                                              |
//   | 4              | platform code                                               |
//   | 4              | user id                                                     |
//   | 4              | build number                                                |
// It is read from the end. Accepted, the link key becomes the link key plus the words' sum.
void HubServiceLink::HandleProof(NetMsg* msg) {
  NetMsg m(*msg);
  if (!m.Unscramble(linkKey) || m.length < 16 + 1 + 9) {
    SocketLib::LogPrintf("hub: link %u sent a garbled proof\n", static_cast<unsigned>(serial));
    Kill();
    return;
  }
  uint32_t cur = m.length - 16, sidRoom = 0, user = 0;
  m.GetLong(sidRoom, cur);
  m.GetLong(platform, cur);
  m.GetLong(user, cur);
  m.GetLong(build, cur);
  uint32_t before = m.length - 16;
  if (sidRoom < 1 || sidRoom > before - 9 || sidRoom > 100 || m.body[before - 1] != 0) {
    Kill();
    return;
  }
  uint32_t sidStart = before - sidRoom;
  std::string sid(reinterpret_cast<const char*>(m.body + sidStart), sidRoom - 1);
  uint32_t innerLength = sidStart;
  uint32_t words = (innerLength - 1) / 4;
  if (sid.find('\0') != std::string::npos || (innerLength - 1) % 4 != 0 || words < 2 ||
      words > 11) {
    Kill();
    return;
  }
  HubAccount* account = service->directory.FindAccountById(user);
  NetMsg inner(kHubHello);
  inner.PutBytes(m.body, innerLength);
  // A held try is refused as it stands, whatever it holds: the answer never tells why.
  bool held = service->LoginHeld(account, peer);
  bool ok = !held && account && inner.Unscramble(account->passwordKey);
  // The scrambler's check is one byte, so one wrong key in 256 passes it; the words themselves
  // are 31-bit numbers, which a wrong key turns into 32-bit ones half the time for each word.
  uint32_t sum = 0;
  cur = 0;
  for (uint32_t i = 0; ok && i < words; ++i) {
    uint32_t w = 0;
    inner.GetLong(w, cur);
    ok = (w & 0x80000000u) == 0;
    sum += w;
  }
  if (!ok) {
    if (!held) service->LoginRefused(account, peer, "password proof", std::string());
    RefuseProof();
    return;
  }
  service->LoginAccepted(*account);
  NetMsg r(kHubPasswordResult);
  ++service->proofsAccepted;
  refused = false;
  introduced = true;
  introTimer.Stop();
  userId = static_cast<int32_t>(user);
  SocketLib::LogPrintf("hub: link %u: user %u logged in\n", static_cast<unsigned>(serial),
                       static_cast<unsigned>(user));
  // accepted, key version, password level, prove-again flag, notice flag
  r.PutByte(1);
  r.PutByte(account->keyVersion);
  r.PutLong(kPwordMd5);
  r.PutByte(0);
  r.PutByte(0);
  Send(r, false);
  linkKey += sum;
  // A program without a session id of the hub's length gets one: 24 hex digits.
  if (sid.size() == 24) {
    sessionId = sid;
  } else {
    char fresh[25];
    snprintf(fresh, sizeof fresh, "%08x%08x%08x", static_cast<unsigned>(SecureRandomU32()),
             static_cast<unsigned>(SecureRandomU32()), static_cast<unsigned>(SecureRandomU32()));
    sessionId = fresh;
    NetMsg s(kHubSessionId);
    s.PutString(fresh);
    s.PutByte(0);
    Send(s, false);
  }
  ProcessQueue();
}

// A refused proof ends the connection: each guess costs a new connection and a new link key,
// and the guard counts it. The refusal is written first; a peer that keeps its end open is
// closed when the introduction time has passed again.
void HubServiceLink::RefuseProof() {
  ++service->proofsRefused;
  refused = true;
  introduced = false;
  userId = -1;
  waiting.clear();
  NetMsg r(kHubPasswordResult);
  r.PutByte(0);
  Send(r, false);
  StartMs(introTimer, service->introductionMs);
  if (service->closeAfterRefusedProof) Shutdown();
}

void HubServiceLink::QueueIncoming(NetMsg* msg) {
  NetMsg m(*msg);
  HubRequestFields request;
  if (msg->type == kHubReqDownload) {
    // Transfer packets carry their own layout; the download unit reads them.
    if (!m.Unscramble(linkKey)) {
      Kill();
      return;
    }
    if (!introduced) {
      Kill();
      return;
    }
    HandleFileAck(&m, 0);
    return;
  }
  if (!m.Unscramble(linkKey)) {
    SocketLib::LogPrintf("hub: link %u sent a garbled request %u\n", static_cast<unsigned>(serial),
                         static_cast<unsigned>(msg->type));
    Kill();
    return;
  }
  if (!introduced) {
    // Requests before the version report or an accepted proof: access denied (flags 0).
    NetMsg denied(kHubAccessDenied);
    denied.PutByte(0);
    Send(denied, true);
    return;
  }
  if (waiting.size() >= kHubMaxQueuedRequests) {
    SocketLib::LogPrintf("hub: link %u floods requests, closing\n", static_cast<unsigned>(serial));
    Kill();
    return;
  }
  if (!DecodeHubRequest(msg->type, m.body, m.length, &request)) {
    // A body that does not decode gets a refusal in its reply's form, in its turn.
    request.type = msg->type;
    request.malformed = true;
  }
  waiting.push_back(std::move(request));
  ProcessQueue();
}

void HubServiceLink::ProcessQueue() {
  if (inProcess) return;
  SocketPin pin(this);
  inProcess = true;
  while (!busyType && !waiting.empty() && state == kSockOpen) {
    HubRequestFields request = std::move(waiting.front());
    waiting.pop_front();
    // Set first: an answer that comes later may also come at once (ProbeDone clears it).
    busyType = request.type;
    if (Answer(request)) busyType = 0;
  }
  inProcess = false;
}

bool HubServiceLink::Answer(const HubRequestFields& request) {
  HubReply reply;
  if (request.malformed) {
    SocketLib::LogPrintf("hub: link %u: malformed request %u\n", static_cast<unsigned>(serial),
                         static_cast<unsigned>(request.type));
    reply.result = 0;
    reply.text = "Malformed request.\n";
    reply.keyPart = false;
    WriteReply(request.type, reply);
    return true;
  }
  if (service->recordRequests) service->requests.push_back(request);
  if (service->requestHook && service->requestHook(*this, request, reply)) {
    WriteReply(request.type, reply);
    return true;
  }
  const RequestLayout* layout = FindLayout(request.type);
  if (layout && layout->needsUser && userId < 0) {
    reply.result = 0;
    reply.text = kNotLoggedIn;
    WriteReply(request.type, reply);
    return true;
  }
  if (!service->AnswerRequest(*this, request, &reply)) return false;
  WriteReply(request.type, reply);
  return true;
}

// Reply bodies (all scrambled under the link key):
//   67  result i8, text          83  result i8, text, key text
//   136 result i8, text, key text, u32 0
//   192 result i8, text, [key text, level u8]
//   191 result u8, port u32
void HubServiceLink::WriteReply(uint16_t requestType, const HubReply& reply) {
  if (!reply.send) return;
  uint16_t type = HubReplyType(requestType);
  NetMsg m(type);
  if (type == kHubConnTestReply) {
    m.PutByte(static_cast<uint8_t>(reply.result > 0 ? 1 : 0));
    m.PutLong(reply.port);
  } else {
    m.PutByte(static_cast<uint8_t>(reply.result));
    m.PutString(reply.text.c_str());
    if (type == kHubKeyReply || type == kHubRovingReply) m.PutString(reply.keyText.c_str());
    if (type == kHubRovingReply) m.PutLong(0);
    if (type == kHubWebLoginReply && reply.keyPart) {
      m.PutString(reply.keyText.c_str());
      m.PutByte(reply.level);
    }
  }
  Send(m, true);
}

void HubServiceLink::ProbeDone(uint32_t port, bool reachable) {
  if (busyType != kHubReqConnTest) return;
  busyType = 0;
  HubReply reply;
  reply.result = reachable ? 1 : 0;
  reply.port = port;
  WriteReply(kHubReqConnTest, reply);
  ProcessQueue();
}

void HubServiceLink::Event_RequestForFile(uint16_t type, uint32_t id, int32_t part, uint8_t) {
  // One transfer at a time: a peer that asks for more would hold a file open for each.
  if (type != kHubReqDownload || HasFileTransfers()) return;
  service->StartWorldUpload(*this, id, static_cast<uint32_t>(part));
}

void HubServiceLink::Event_FileSent(FileSender* sender) {
  SocketLib::LogPrintf("hub: link %u: transfer of world %u %s\n", static_cast<unsigned>(serial),
                       static_cast<unsigned>(sender->id), sender->done ? "done" : "ended");
}

// ---- The service ----

HubService::HubService() : prototype(this), server(&prototype) {
  // select() cannot watch descriptors past 1024: the table stays well below that.
  server.slotLimit = kHubSlotLimit;
  pushTimer.Bind(this, &HubService::StartQueuedPushes);
}

HubService::~HubService() {
  pushQueue.clear();
  server.StopListening();
  server.CloseAll();
  std::set<ClientSocket*> left;
  left.swap(helpers);
  for (ClientSocket* h : left) h->Destroy();
  pushTimer.Stop();
}

int HubService::Listen(const char* address, int port) {
  return server.Listen(port, address ? address : "127.0.0.1");
}

void HubService::StopListening() { server.StopListening(); }

uint32_t HubService::Now() const {
  return static_cast<uint32_t>(static_cast<int64_t>(time(nullptr)) + clockOffset);
}

int64_t HubService::GuardClock() const {
  if (guardClockBase >= 0) return guardClockBase + guardClockShift;
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(since).count() + guardClockShift;
}

bool HubService::LoginHeld(const HubAccount* account, const std::string& peer) const {
  int64_t now = GuardClock();
  return guard.Held(AddressKey(peer, account), now) ||
         (account && guard.Held(AccountKey(*account), now));
}

void HubService::LoginRefused(const HubAccount* account, const std::string& peer,
                              const char* what, const std::string& named) {
  int64_t now = GuardClock();
  HubLoginGuard::Verdict byAddress = guard.Refused(AddressKey(peer, account), now);
  HubLoginGuard::Verdict byAccount;
  if (account) byAccount = guard.Refused(AccountKey(*account), now);
  if (byAddress.log || byAccount.log) {
    std::string whose = account ? "user " + std::to_string(account->userId) : "no account";
    if (!named.empty()) whose = "\"" + std::string(LogText(named).text) + "\" (" + whose + ")";
    SocketLib::LogPrintf("hub: %s for %s from %s refused\n", what, whose.c_str(),
                         LogText(peer).text);
  }
  if (byAddress.heldFor)
    SocketLib::LogPrintf("hub: logins from %s held for %ld s\n",
                         AddressText(peer, account).c_str(), static_cast<long>(byAddress.heldFor));
  if (byAccount.heldFor)
    SocketLib::LogPrintf("hub: logins for user %u held for %ld s\n",
                         static_cast<unsigned>(account->userId),
                         static_cast<long>(byAccount.heldFor));
}

void HubService::LoginAccepted(const HubAccount& account) { guard.Forget(AccountKey(account)); }

// Only a link that proved an account holds its slot against newcomers: a version report alone
// is sent by anyone, so a peer that gave no more is a stranger too (the ones that gave nothing
// go first).
void HubService::MakeRoomForNewcomer() {
  size_t open = 0, strangers = 0;
  HubServiceLink* oldest = nullptr;
  HubServiceLink* oldestGuest = nullptr;
  for (HubServiceLink* l : links) {
    if (l->state == kSockDown) continue;
    ++open;
    if (l->introduced && l->userId >= 0) continue;
    ++strangers;
    if (!l->introduced && !oldest) oldest = l;
    if (l->introduced && !oldestGuest) oldestGuest = l;
  }
  if (!oldest) oldest = oldestGuest;
  size_t limit = server.slotLimit;
  size_t kept = limit / 8 ? limit / 8 : 1;
  if (!oldest || (strangers + kept < limit && open + 1 < limit)) return;
  SocketLib::LogPrintf("hub: link %u makes room for a new connection\n",
                       static_cast<unsigned>(oldest->serial));
  oldest->Close();
}

void HubService::AddLink(HubServiceLink* link) {
  link->serial = nextSerial++;
  if (nextSerial == 0) nextSerial = 1;
  links.push_back(link);
}

void HubService::RemoveLink(HubServiceLink* link) {
  for (size_t i = 0; i < links.size(); ++i)
    if (links[i] == link) {
      links.erase(links.begin() + static_cast<long>(i));
      return;
    }
}

HubServiceLink* HubService::FindLink(uint32_t serial) {
  for (HubServiceLink* l : links)
    if (l->serial == serial) return l;
  return nullptr;
}

int HubService::PushToUser(uint32_t userId, const NetMsg& msg, bool scrambled) {
  int sent = 0;
  std::vector<HubServiceLink*> targets;
  for (HubServiceLink* l : links)
    if (l->userId == static_cast<int32_t>(userId) && l->state == kSockOpen) targets.push_back(l);
  for (HubServiceLink* l : targets)
    if (l->Send(msg, scrambled)) ++sent;
  return sent;
}

bool HubService::PushToPager(uint32_t userId, const NetMsg& msg) {
  HubAccount* a = directory.FindAccountById(userId);
  if (!a || !a->pagerMode || !a->pagerPort || a->pagerHost.empty()) return false;
  return PushToAddress(a->pagerHost.c_str(), a->pagerPort, msg);
}

bool HubService::AnswerRequest(HubServiceLink& link, const HubRequestFields& q, HubReply* reply) {
  HubAccount* me = link.userId >= 0 ? directory.FindAccountById(static_cast<uint32_t>(link.userId))
                                    : nullptr;
  reply->result = 1;
  switch (q.type) {
    case kHubReqKey:
      if (!me || !directory.MintKeyText(*me, &reply->keyText)) {
        reply->result = 0;
        reply->text = "Your key cannot be made now.\n";
      }
      return true;
    case kHubReqRovingLogin: return AnswerRovingLogin(link, q, reply);
    case kHubReqWebLogin: {
      // A web id stands for the account's password: its tries are counted and held back like
      // logins. A guess carries no account, so the address's own hold decides first.
      HubAccount* a = directory.FindAccountByWebId(q.texts[0].c_str());
      bool held = LoginHeld(nullptr, link.peer) || (a && LoginHeld(a, link.peer));
      if (!a || held) {
        if (!held) LoginRefused(nullptr, link.peer, "web login", std::string());
        reply->result = 0;
        reply->text = "Unknown web login.\n";
        reply->keyPart = false;
        return true;
      }
      LoginAccepted(*a);
      reply->text = a->name;
      reply->keyText = a->passwordForm;
      reply->level = kPwordMd5;
      return true;
    }
    case kHubReqWorldInfo: return AnswerWorldInfo(q, reply);
    case kHubReqLogin: AnswerWorldLookup(q, reply); return true;
    case kHubReqServerStatus: TakeServerStatus(link, q, reply); return true;
    case kHubReqShortStatus: TakeShortStatus(link, q); return true;
    case kHubReqNews: reply->text = directory.settings.newsText; return true;
    case kHubReqIsFriend:
      // text 1 is the key asking to be let in: 2 when the logged-in user lists it as a friend.
      reply->result = me && ListsFriend(*me, q.texts[0].c_str()) ? 2 : 1;
      return true;
    case kHubReqPagerState: return AnswerPagerState(link, q, reply);
    case kHubReqPage: return AnswerPage(link, q, reply);
    case kHubReqConnTest:
      StartProbe(link, q.numbers[0]);
      return false;
    case kHubReqInfoExchange: AnswerScores(q, reply); return true;
    case kHubReqMedalAction: AnswerMedal(q, reply); return true;
    case kHubReqNumberText: IssueCertificate(*me, q, reply); return true;
    case kHubReqCheckCert: CheckCertificate(q, reply); return true;
    case kHubReqCert:
    case kHubReqTexts230:
      // Nothing of this hub vouches for certificates or knows these requests: refused.
      reply->result = 0;
      reply->text = "This hub does not offer that.\n";
      return true;
    default:
      if (!FindLayout(q.type)) {
        reply->result = 0;
        reply->text = "Unknown request.\n";
      }
      return true;   // accepted with an empty text
  }
}

// ---- Running worlds ----
// A world server reports its status to the hub; once its port is reachable the full report
// names the port and the world's hub path. The hub then gives players the server's address
// (the reporting connection's peer address and that port) when they look the hub path up. A
// registered world with a hub password form is live only for a report whose form matches; any
// other hub path stays with the server that reported it first until its reports go stale.

namespace {

bool LivePathId(const std::string& hubPath, uint32_t* id) {
  size_t n = sizeof kHubLivePathPrefix - 1;
  if (hubPath.size() <= n || strncasecmp(hubPath.c_str(), kHubLivePathPrefix, n) != 0) return false;
  const char* digits = hubPath.c_str() + n;
  if (strspn(digits, "0123456789") != strlen(digits) || strlen(digits) > 9) return false;
  *id = static_cast<uint32_t>(strtoul(digits, nullptr, 10));
  return true;
}

std::string FormEncoded(const std::string& text) {
  StringEditor e;
  e.AppendFormEncoded(text.c_str());
  const char* t = e.Terminate();
  return t ? std::string(t) : std::string();
}

}  // namespace

const HubService::LiveWorld* HubService::FindLiveWorld(const std::string& hubPath) const {
  uint32_t now = Now(), id = 0;
  bool byId = LivePathId(hubPath, &id);
  for (const LiveWorld& w : liveWorlds) {
    if (now - w.reported > kHubLiveWorldSeconds) continue;
    if (byId ? w.id == id : strcasecmp(w.hubPath.c_str(), hubPath.c_str()) == 0) return &w;
  }
  return nullptr;
}

void HubService::AnswerWorldLookup(const HubRequestFields& q, HubReply* reply) {
  const std::string& path = q.texts[0];
  const LiveWorld* live = FindLiveWorld(path);
  HubWorld* w = directory.FindWorld(path.c_str());
  if (w) {
    // A running server's address goes before the one its record names.
    HubWorld shown = *w;
    if (live) shown.login = live->address + ":" + std::to_string(live->port);
    reply->text = directory.WorldInfo(shown, Now());
    return;
  }
  if (!live) {
    reply->result = 0;
    reply->text = "No world is registered as " + path + ".\n";
    return;
  }
  std::string livePath = kHubLivePathPrefix + std::to_string(live->id);
  std::string login = FormEncoded(live->address + ":" + std::to_string(live->port));
  reply->text = "login=" + login + ";hubpath=" + FormEncoded(livePath) + ";title=" +
                FormEncoded(live->title.empty() ? live->hubPath : live->title) + ";id=" +
                std::to_string(live->id);
}

void HubService::TakeServerStatus(HubServiceLink& link, const HubRequestFields& q, HubReply* reply) {
  reply->result = 0;
  if (q.texts.size() < 9 || q.numbers.size() < 14) return;   // no reachable port: nothing to give out
  reply->result = static_cast<int8_t>(q.numbers[11]);       // the report's serial, acknowledged
  const std::string& path = q.texts[0];
  uint32_t port = q.numbers[3], now = Now(), id = 0;
  if (path.empty() || port == 0 || port > 65535 || link.peer.empty() || LivePathId(path, &id)) return;
  HubWorld* registered = directory.FindWorld(path.c_str());
  bool proven = registered && !registered->hubPassword.empty() &&
                strcasecmp(registered->hubPassword.c_str(), q.texts[1].c_str()) == 0;
  if (registered && !registered->hubPassword.empty() && !proven) {
    SocketLib::LogPrintf("hub: link %u: status of %s refused: not the world's hub password\n",
                         static_cast<unsigned>(link.serial), LogText(path).text);
    return;
  }
  LiveWorld* entry = nullptr;
  for (LiveWorld& w : liveWorlds)
    if (strcasecmp(w.hubPath.c_str(), path.c_str()) == 0) entry = &w;
  if (entry && !proven && now - entry->reported <= kHubLiveWorldSeconds &&
      (entry->address != link.peer || entry->port != port)) {
    SocketLib::LogPrintf("hub: link %u: status of %s refused: another server runs it\n",
                         static_cast<unsigned>(link.serial), LogText(path).text);
    return;
  }
  if (!entry) {
    if (liveWorlds.size() >= kHubMaxLiveWorlds) {
      auto stalest = std::min_element(liveWorlds.begin(), liveWorlds.end(),
                                      [](const LiveWorld& a, const LiveWorld& b) { return a.reported < b.reported; });
      liveWorlds.erase(stalest);
    }
    liveWorlds.emplace_back();
    entry = &liveWorlds.back();
    entry->hubPath = path;
    entry->id = registered ? registered->id : nextLiveId++;
  }
  entry->title = q.texts[2];
  if (entry->address != link.peer || entry->port != port)
    SocketLib::LogPrintf("hub: %s runs at %s:%u (link %u)\n", LogText(path).text, LogText(link.peer).text,
                         static_cast<unsigned>(port), static_cast<unsigned>(link.serial));
  entry->address = link.peer;
  entry->port = port;
  entry->statusId = q.numbers[0];
  entry->reported = now;
}

void HubService::TakeShortStatus(HubServiceLink& link, const HubRequestFields& q) {
  uint32_t now = Now();
  for (LiveWorld& w : liveWorlds)
    if (w.address == link.peer && w.statusId == q.numbers[0] && now - w.reported <= kHubLiveWorldSeconds)
      w.reported = now;
}

// ---- Login certificates ----
// A program logged in to an account registers the secret text a world will key its link with
// (request 28: the program's client id and the text); the hub keeps it under a fresh random
// number, which the program hands to the world. The world asks the hub (request 72: client id,
// number, canonical key) and learns the text only when the number was issued to that key's
// account for that client id. A number is good for one confirmation and kHubCertificateSeconds.

namespace {

// The text travels as a certificate: printable, without the ';' that starts its extras.
bool CertificateTextFits(const std::string& text) {
  if (text.empty() || text.size() > kHubMaxCertificateText) return false;
  for (unsigned char c : text)
    if (c <= ' ' || c > '~' || c == ';') return false;
  return true;
}

}  // namespace

void HubService::DropStaleCertificates() {
  uint32_t now = Now();
  for (auto it = certificates.begin(); it != certificates.end();)
    if (now - it->second.issued > kHubCertificateSeconds) it = certificates.erase(it);
    else ++it;
}

void HubService::IssueCertificate(const HubAccount& account, const HubRequestFields& q,
                                  HubReply* reply) {
  if (!CertificateTextFits(q.texts[0])) {
    reply->result = 0;
    reply->text = "That certificate cannot be issued.\n";
    return;
  }
  DropStaleCertificates();
  // Bounded: an account's oldest certificate makes room for its newest, and so does the
  // oldest of all when the table is full.
  auto oldest = [&](bool sameAccount) {
    auto found = certificates.end();
    for (auto it = certificates.begin(); it != certificates.end(); ++it)
      if ((!sameAccount || it->second.userId == account.userId) &&
          (found == certificates.end() || it->second.issued < found->second.issued))
        found = it;
    return found;
  };
  size_t mine = 0;
  for (auto& c : certificates) mine += c.second.userId == account.userId;
  if (mine >= kHubCertificatesPerAccount) certificates.erase(oldest(true));
  if (certificates.size() >= kHubMaxCertificates) certificates.erase(oldest(false));
  uint32_t number;
  do number = SecureRandomU32();
  while (number == 0 || certificates.count(number));
  certificates[number] = {account.userId, q.numbers[0], q.texts[0], Now()};
  char hex[16];
  snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(number));
  reply->text = hex;
}

void HubService::CheckCertificate(const HubRequestFields& q, HubReply* reply) {
  DropStaleCertificates();
  auto it = certificates.find(q.numbers[1]);
  const HubAccount* account =
      it != certificates.end() ? directory.FindAccountById(it->second.userId) : nullptr;
  if (!account || it->second.clientId != q.numbers[0] ||
      account->canonical != HubCanonicalName(q.texts[0].c_str())) {
    reply->result = 0;
    reply->text = "Certificate refused.\n";
    return;
  }
  reply->text = it->second.text;
  certificates.erase(it);
}

void HubService::StartWorldUpload(HubServiceLink& link, uint32_t id, uint32_t part) {
  auto* s = new (std::nothrow) FileSender;
  if (!s) {
    ReportOutOfMemory();
    return;
  }
  FileSenderPin pin(s);
  s->type = kHubReqDownload;
  s->id = id;
  s->part = part;
  s->scrambledPackets = 1;
  s->packetKey = link.linkKey;
  HubWorld* w = directory.FindWorldById(id);
  if (w && !w->url.empty()) {
    // The program fetches the archive itself; version_info is the information to install with.
    StringEditor e;
    e.Append("url=");
    e.AppendFormEncoded(w->url.c_str());
    e.Append(";version_info=");
    e.AppendFormEncoded(directory.WorldInfo(*w, Now()).c_str());
    s->text = e.TakeBuffer();
  } else if (w && !w->archive.empty()) {
    FILE* f = fopen(w->archive.c_str(), "rb");
    uint32_t size = f ? FileSizeOf(f) : 0;
    if (f && size <= kMaxTransferLength) {
      s->file = f;
      s->ownsFile = 1;
      s->length = size;
      // The header names the archive by the world's hub information, which the install reads.
      s->SetName(directory.WorldInfo(*w, Now()).c_str());
    } else if (f) {
      fclose(f);
    }
  }
  SocketLib::LogPrintf("hub: link %u asks for world %u\n", static_cast<unsigned>(link.serial),
                       static_cast<unsigned>(id));
  link.StartUpload(s);
}

// Request 136: account, client name, password form, flags (the form's level), session id. The
// stored form is level 2; a plain password is brought to it, a level-1 form cannot be. A held
// try gets the answer of a wrong password.
bool HubService::AnswerRovingLogin(HubServiceLink& link, const HubRequestFields& q,
                                   HubReply* reply) {
  HubAccount* a = directory.FindAccount(q.texts[0].c_str());
  std::string given = q.texts[2];
  uint32_t level = q.numbers[0];
  bool held = LoginHeld(a, link.peer);
  bool ok = false;
  if (held) {
    ok = false;
  } else if (a && level == kPwordMd5) {
    ok = PasswordFormsEqual(given, a->passwordForm);
  } else if (a && level == kPwordPlain) {
    char* converted = nullptr;
    if (ConvertPasswordCrypt(given.c_str(), kPwordPlain, kPwordMd5, &converted))
      ok = PasswordFormsEqual(converted, a->passwordForm);
    if (converted) {
      memset(converted, 0, strlen(converted));
      free(converted);
    }
  }
  std::fill(given.begin(), given.end(), '\0');
  if (ok) {
    LoginAccepted(*a);
    SocketLib::LogPrintf("hub: roving login for user %u accepted\n",
                         static_cast<unsigned>(a->userId));
  } else if (!held) {
    LoginRefused(a, link.peer, "roving login", q.texts[0]);
  }
  if (!ok || !directory.MintKeyText(*a, &reply->keyText)) {
    reply->result = 0;
    reply->keyText.clear();
    reply->text = kLoginRefused;
  }
  return true;
}

// Request 117: the program's stored update time and the ids of the worlds it caches. Each id
// gets a line: the world's information when it changed after the stored time, "id=N;deleted=1"
// when the hub no longer has it.
bool HubService::ProofFits(const HubRequestFields& q) {
  const HubWorld* w = directory.FindWorld(q.texts[0].c_str());
  return !w || w->hubPassword.empty() || strcasecmp(w->hubPassword.c_str(), q.texts[1].c_str()) == 0;
}

void HubService::AnswerScores(const HubRequestFields& q, HubReply* reply) {
  reply->text.clear();
  if (!ProofFits(q)) {
    reply->result = 0;
    return;
  }
  auto& table = scores[q.texts[0]];
  const std::string& query = q.texts[2];
  switch (q.numbers[0]) {
    case 0: {   // one key's data
      auto it = table.find(HubCanonicalName(query.c_str()));
      if (it != table.end()) reply->text = it->second;
      return;
    }
    case 1:     // a key's data replaced
      if (!query.empty()) table[HubCanonicalName(query.c_str())] = q.texts[3];
      return;
    default: {  // "n" or "n,start": n entries from the start-th (1 first), a line "key;data" each
      long n = strtol(query.c_str(), nullptr, 10);
      const char* comma = strchr(query.c_str(), ',');
      long start = comma ? strtol(comma + 1, nullptr, 10) : 1;
      if (start < 1) start = 1;
      long at = 0;
      for (const auto& [key, data] : table) {
        if (++at < start) continue;
        if (n-- <= 0) break;
        reply->text += key + ";" + data + "\n";
      }
      return;
    }
  }
}

void HubService::AnswerMedal(const HubRequestFields& q, HubReply* reply) {
  reply->text.clear();
  if (!ProofFits(q)) {
    reply->result = 0;
    return;
  }
  const std::string& medal = q.texts[2];
  std::set<std::string>& held = medals[q.texts[0]][HubCanonicalName(q.texts[3].c_str())];
  switch (q.numbers[0]) {
    case 0:
      // A medal's name asks whether it is held ("1" or ""); none asks for the list (result 3).
      if (!medal.empty()) {
        reply->text = held.count(medal) ? "1" : "";
      } else {
        reply->result = 3;
        for (const std::string& m : held) reply->text += (reply->text.empty() ? "" : ";") + m;
      }
      return;
    case 1: reply->text = held.insert(medal).second ? "1" : ""; return;   // "1": newly awarded
    default: reply->text = held.erase(medal) ? "1" : ""; return;          // "1": taken away
  }
}

bool HubService::AnswerWorldInfo(const HubRequestFields& q, HubReply* reply) {
  uint32_t since = q.numbers[0];
  std::string lines;
  for (size_t i = 1; i < q.numbers.size(); ++i) {
    uint32_t id = q.numbers[i];
    if (id == 0) continue;
    HubWorld* w = directory.FindWorldById(id);
    std::string line;
    if (!w) {
      line = "id=" + std::to_string(id) + ";deleted=1";
    } else {
      unsigned long mtime = strtoul(w->mtime.c_str(), nullptr, 10);
      if (mtime <= since) continue;
      line = directory.WorldInfo(*w, Now());
    }
    if (!lines.empty()) lines += "\n";
    lines += line;
  }
  reply->text = lines;
  return true;
}
