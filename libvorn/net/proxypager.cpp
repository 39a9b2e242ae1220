#include "libvorn/net/proxypager.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "libvorn/net/hubstate.h"
#include "libvorn/net/serverhubhost.h"
#include "libvorn/net/tkclink.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"

namespace {

// Announced connects so far in this process: the first shows "Logging in...", later ones ".".
uint32_t g_announcedConnects = 0;

constexpr int kProxyRetrySeconds = 1;
constexpr int kProxyCheckSeconds = 15;
constexpr int kHubTransferRetrySeconds = 30;

// "AAAAAAAA:PPPP" as /proc/net/tcp prints an IPv4 endpoint: the address word as stored, the port
// in host order, both upper-case hex.
void FormatProcEndpoint(const sockaddr_in& a, char out[16]) {
  snprintf(out, 16, "%08X:%04X", static_cast<unsigned>(a.sin_addr.s_addr),
           static_cast<unsigned>(ntohs(a.sin_port)));
}

}  // namespace

int64_t LoopbackPeerUid(int descriptor) {
  if (descriptor < 0) return -1;
  sockaddr_in self{}, peer{};
  socklen_t n = sizeof self;
  if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&self), &n) != 0 ||
      self.sin_family != AF_INET)
    return -1;
  n = sizeof peer;
  if (getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &n) != 0 ||
      peer.sin_family != AF_INET || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
    return -1;
  // The other end's socket has our peer address as its local one and ours as its remote one.
  char wantLocal[16], wantRemote[16];
  FormatProcEndpoint(peer, wantLocal);
  FormatProcEndpoint(self, wantRemote);
  FILE* f = fopen("/proc/net/tcp", "r");
  if (!f) return -1;
  char line[512];
  int64_t uid = -1;
  while (fgets(line, sizeof line, f)) {
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
    char local[64], remote[64];
    long long lineUid = -1;
    if (sscanf(line, " %*s %63s %63s %*s %*s %*s %*s %lld", local, remote, &lineUid) != 3) continue;
    if (strcmp(local, wantLocal) == 0 && strcmp(remote, wantRemote) == 0) {
      uid = lineUid;
      break;
    }
  }
  fclose(f);
  return uid;
}

bool IsSameUserPeer(int descriptor) {
  int64_t uid = LoopbackPeerUid(descriptor);
  return uid >= 0 && uid == static_cast<int64_t>(geteuid());
}

void ResetProxyPagerGlobals() { g_announcedConnects = 0; }

// ---- ProxyPagerCClient ----

ProxyPagerCClient::ProxyPagerCClient() { retryTimer.Bind(this, &ProxyPagerCClient::OnRetryTimer); }

ProxyPagerCClient::~ProxyPagerCClient() {
  retryTimer.Stop();
  free(loginName);
  free(loginPassword);
}

void ProxyPagerCClient::PutsHost(const char* text) { HubHost().HostPuts(text); }
bool ProxyPagerCClient::AllowGuestLogin_SIO() { return HubHost().AllowGuestLogin(); }
void ProxyPagerCClient::UIAction_SIO(uint32_t a, uint32_t b, const char* text) {
  HubHost().UIAction(a, b, text);
}
void ProxyPagerCClient::ShowSysDialog_SIO(bool show) { HubHost().ShowSysDialog(show); }
void ProxyPagerCClient::HubInfoExchangeReturn(const char* text, uint32_t requestKey) {
  HubHost().InfoExchangeAnswer(text, static_cast<int32_t>(requestKey));
}
void ProxyPagerCClient::MedalActionReturn(int8_t result, const char* text, uint32_t requestKey) {
  HubHost().MedalAnswer(result, text, static_cast<int32_t>(requestKey));
}

void ProxyPagerCClient::SetLoginCopy(const char* name, const char* password,
                                     PwordCryptLevel level) {
  free(loginName);
  free(loginPassword);
  loginName = name ? StrDup(name) : nullptr;
  loginPassword = password ? StrDup(password) : nullptr;
  loginLevel = level;
}

void ProxyPagerCClient::OnRetryTimer() { ProxyPagerConnect(this, true); }

bool ProxyPagerConnect(ProxyPagerCClient* link, bool announce) {
  if (!link) return false;
  SocketPin pin(link);
  ConfigEntry* entry = TheConfig().Get(kProxySetting, kConfigPager, kConfigUser);
  std::string value = entry && entry->value && *entry->value ? entry->value : "";
  if (!link->announce) link->announce = announce ? 1 : 0;
  if (announce) {
    if (!link->retryTimer.IsRunning()) {
      long port = value.empty() ? 0 : strtol(value.c_str(), nullptr, 10);
      link->configuredPort = port > 0 && port <= 0xffff ? static_cast<int32_t>(port) : 0;
      link->retryTimer.Start(kProxyRetrySeconds, 0, kTimerRearmFromNow);
    }
    link->PutsHost(g_announcedConnects++ == 0 ? "Logging in..." : ".");
    if (value.empty()) {
      if (!link->Event_NoLoginInfo()) {
        TheConfig().ReloadKinds(kConfigPager, true);
        return false;
      }
      link->retryTimer.Stop();
      link->PutsHost("\nQORVA pager is offline. Connecting as Guest.\n");
      return link->Event_NoLoginInfo();
    }
    if (link->upFlag) return false;
  } else if (value.empty() || link->upFlag) {
    return false;
  }
  link->upFlag = 1;
  link->ConnectTo("localhost", value.c_str(), "");
  return true;
}

void ProxyPagerCClient::Event_NetUp() {
  SocketPin pin(this);
  // Whatever answers on the port must be this user's own pager: another user's process could
  // otherwise hand us a login and admit players with forged access answers.
  if (descriptor >= 0 && !IsSameUserPeer(descriptor)) {
    DebugPrintf("Proxy pager port is not owned by this user; not using it.\n");
    Close();
    return;
  }
  upFlag = 1;
  netUp = 1;
  configuredPort = 0;
  retryTimer.Stop();
  PutsHost("connected\n");
  NetMsg hello(kProxyMsgHello);
  Send(hello);
  NetMsg ask(kProxyMsgHubText);
  Send(ask);
}

void ProxyPagerCClient::Event_NetDown() {
  SocketPin pin(this);
  bool fallBack = announce && !loggedIn;
  loggedIn = 0;
  upFlag = 0;
  netUp = 0;
  if (configuredPort) {
    TheConfig().Delete(kProxySetting, kConfigPager, kConfigUser);
    configuredPort = 0;
  }
  if (fallBack) Event_NoLoginInfo();
}

void ProxyPagerCClient::HandleMsg(NetMsg* msg) {
  SocketPin pin(this);
  uint32_t pos = 0;
  switch (msg->type) {
    case kProxyMsgHello: {
      NetMsg hello(kProxyMsgHello);
      Send(hello);
      break;
    }
    case kProxyMsgLogin: {
      std::string name = msg->GetString(pos);
      std::string password = msg->GetString(pos);
      uint8_t level = 0;
      msg->GetByte(level, pos);
      bool wasAnnounced = announce != 0;
      announce = 0;
      loggedIn = 1;
      if (name.empty()) {
        Event_NoLoginInfo();
        break;
      }
      if (wasAnnounced) {
        std::string line = "Logged in as " + name + ".\n";
        PutsHost(line.c_str());
      }
      Event_GotLoginInfo(name.c_str(), password.c_str(), static_cast<PwordCryptLevel>(level));
      break;
    }
    case kProxyMsgPagerState: {
      uint8_t mode = 0, announced = 0;
      uint32_t port = 0;
      msg->GetByte(mode, pos);
      msg->GetByte(announced, pos);
      msg->GetLong(port, pos);
      if (announce && !loggedIn && AllowGuestLogin_SIO()) {
        announce = 0;
        if (Event_NoLoginInfo()) {
          PutsHost("QORVA pager is not logged in. Connecting as Guest.\n");
          Event_NoLoginInfo();
        }
      }
      Event_PagerState(mode, announced, static_cast<uint16_t>(port));
      break;
    }
    case kProxyMsgLiveUpdate: {
      std::string text = msg->GetString(pos);
      Event_LiveUpdate(text.c_str());
      break;
    }
    case kProxyMsgHubMessage: {
      std::string text = msg->GetString(pos);
      uint8_t flag = 0;
      if (pos < msg->length) msg->GetByte(flag, pos);
      Event_HubMessage(text.c_str(), flag);
      break;
    }
    case kProxyMsgHubText:
      SetHubInfoText(msg->GetString(pos));
      break;
    case kProxyMsgAccess: {
      std::string key = msg->GetString(pos);
      uint8_t answer = 0;
      if (!msg->GetByte(answer, pos)) break;  // a question without its answer admits no one
      HubHost().ReviewClientAccess(key.c_str(), answer != 0);
      break;
    }
    case kProxyMsgNotice: {
      uint32_t a = 0, b = 0;
      msg->GetLong(a, pos);
      msg->GetLong(b, pos);
      std::string text = msg->GetString(pos);
      UIAction_SIO(a, b, text.empty() ? nullptr : text.c_str());
      break;
    }
    case kProxyMsgInfoExchange: {
      uint32_t key = 0;
      uint8_t ok = 0, flag = 0;
      msg->GetLong(key, pos);
      msg->GetByte(ok, pos);
      msg->GetByte(flag, pos);
      std::string text = msg->GetString(pos);
      HubInfoExchangeReturn(ok ? text.c_str() : nullptr, key);
      break;
    }
    case kProxyMsgMedalAction: {
      uint32_t key = 0;
      uint8_t result = 0;
      msg->GetLong(key, pos);
      msg->GetByte(result, pos);
      std::string text = msg->GetString(pos);
      int8_t signedResult = static_cast<int8_t>(result);
      MedalActionReturn(signedResult, signedResult >= 1 ? text.c_str() : nullptr, key);
      break;
    }
    case kProxyMsgSysDialog:
      ShowSysDialog_SIO(true);
      break;
    case kProxyMsgReachability: {
      uint8_t unreachable = 0;
      msg->GetByte(unreachable, pos);
      Event_HubReachability(unreachable);
      break;
    }
    default:
      break;
  }
}

// ---- Senders ----

bool ProxyPagerCClient::Send(NetMsg& msg) {
  if (msg.error || !IsLinkUp()) return false;
  return WriteMsg(&msg);
}

bool ProxyPagerCClient::SendReloadSettings() {
  NetMsg msg(kProxyMsgReloadSettings);
  return Send(msg);
}

bool ProxyPagerCClient::SendPagerText(const char* text1, const char* text2, uint8_t flag) {
  NetMsg msg(kProxyMsgPagerText);
  msg.PutString(text1);
  msg.PutString(text2);
  msg.PutByte(flag);
  return Send(msg);
}

// Location body:
//   texts 1-6            NUL-terminated
//   u8  report level     min(number 3, number 4)
//   u8  number 4         held to 0..255
//   u32 number 1, u32 number 2 (low 32 bits), u32 world id
//   text 7
//   u32 numbers 5, 6, 7
//   text 8               empty when none
//   u32 numbers 8, 9
bool ProxyPagerCClient::RelayLocation(const HubLocation& loc) {
  NetMsg msg(kProxyMsgLocation);
  for (int i = 0; i < 6; ++i) msg.PutString(loc.texts[i]);
  msg.PutByte(LocationReportLevel(loc));
  msg.PutByte(LocationByte(loc.number4));
  msg.PutLong(static_cast<uint32_t>(loc.number1));
  msg.PutLong(static_cast<uint32_t>(loc.number2));
  msg.PutLong(static_cast<uint32_t>(loc.worldId));
  msg.PutString(loc.texts[6]);
  msg.PutLong(static_cast<uint32_t>(loc.number5));
  msg.PutLong(static_cast<uint32_t>(loc.number6));
  msg.PutLong(static_cast<uint32_t>(loc.number7));
  msg.PutString(loc.texts[7]);
  msg.PutLong(static_cast<uint32_t>(loc.number8));
  msg.PutLong(static_cast<uint32_t>(loc.number9));
  return Send(msg);
}

bool ProxyPagerCClient::SendExitWorld(uint32_t worldId) {
  NetMsg msg(kProxyMsgExitWorld);
  msg.PutLong(worldId);
  return Send(msg);
}

bool ProxyPagerCClient::SendCurrentWorld(uint32_t worldId) {
  NetMsg msg(kProxyMsgCurrentWorld);
  msg.PutLong(worldId);
  return Send(msg);
}

bool ProxyPagerCClient::SendWorldStatusText(const char* text) {
  NetMsg msg(kProxyMsgWorldStatus);
  msg.PutString(text);
  return Send(msg);
}

bool ProxyPagerCClient::AskAccess(const char* keyName, uint16_t number, const char* text) {
  NetMsg msg(kProxyMsgAccess);
  msg.PutString(keyName);
  msg.PutShort(number);
  msg.PutString(text);
  return Send(msg);
}

bool ProxyPagerCClient::SendNotice(uint32_t a, uint32_t b, const char* text) {
  NetMsg msg(kProxyMsgNotice);
  msg.PutLong(a);
  msg.PutLong(b);
  msg.PutString(text);
  return Send(msg);
}

// Exchange body (196 and 198): u32 request key, text 1, text 2, u8 flag, text 3, text 4.
static void PutExchange(NetMsg& msg, uint32_t key, const char* t1, const char* t2, uint8_t flag,
                        const char* t3, const char* t4) {
  msg.PutLong(key);
  msg.PutString(t1);
  msg.PutString(t2);
  msg.PutByte(flag);
  msg.PutString(t3);
  msg.PutString(t4);
}

bool ProxyPagerCClient::RelayInfoExchange(uint32_t requestKey, const char* text1,
                                          const char* text2, uint8_t flag, const char* text3,
                                          const char* text4) {
  NetMsg msg(kProxyMsgInfoExchange);
  PutExchange(msg, requestKey, text1, text2, flag, text3, text4);
  return Send(msg);
}

bool ProxyPagerCClient::RelayMedalAction(uint32_t requestKey, const char* text1,
                                         const char* text2, uint8_t flag, const char* text3,
                                         const char* text4) {
  NetMsg msg(kProxyMsgMedalAction);
  PutExchange(msg, requestKey, text1, text2, flag, text3, text4);
  return Send(msg);
}

bool ProxyPagerCClient::SendHubReachability(uint8_t unreachable) {
  NetMsg msg(kProxyMsgReachability);
  msg.PutByte(unreachable);
  return Send(msg);
}

// ---- HubProxyPager ----

HubProxyPager::HubProxyPager(TessikClient* ownerLink) : owner(ownerLink) {}

void HubProxyPager::Event_NetUp() {
  SocketPin pin(this);
  ProxyPagerCClient::Event_NetUp();
  if (IsLinkUp() && owner) owner->ProxyLinkUp();
}

bool HubProxyPager::Event_NoLoginInfo() { return owner && owner->Event_NoLoginInfo(); }

void HubProxyPager::Event_GotLoginInfo(const char* name, const char* password,
                                       PwordCryptLevel level) {
  if (owner) owner->Event_GotLoginInfo(name, password, level);
}

void HubProxyPager::Event_PagerState(uint8_t mode, uint8_t announced, uint16_t port) {
  pagerMode = mode;
  announcedMode = announced;
  pagerPort = port;
}

void HubProxyPager::Event_LiveUpdate(const char* text) {
  if (owner) owner->ParseLiveUpdate(text);
}

void HubProxyPager::Event_HubMessage(const char* text, uint8_t flag) {
  if (owner) owner->ShowHubMessage(-1, text, flag);
}

// A proxy that lost the hub makes this program try the hub itself, unless another link already
// owns the reconnection.
void HubProxyPager::Event_HubReachability(uint8_t unreachable) {
  if (!unreachable) {
    SetHubRetryOwner(nullptr);
  } else if (!IsHubMarkedUnreachable() && !HubRetryOwner() && owner) {
    SetHubRetryOwner(owner);
    if (owner->HasFileTransfers()) {
      owner->reconnectTimer.Start(kHubTransferRetrySeconds, 0, kTimerOneShot);
    } else if (owner->connecting || owner->state != kSockDown) {
      SetHubRetryOwner(nullptr);
    } else {
      owner->ConnectToHub();
    }
  }
  SetHubMarkedUnreachable(unreachable);
}

// ---- The hub link's proxy operations ----

void TessikClient::ConnectProxyPager(bool flag) {
  if (!proxyPager) proxyPager = new HubProxyPager(this);
  HubProxyPager* link = proxyPager;
  SocketPin pin(link);
  ProxyPagerConnect(link, flag);
}

void TessikClient::ReconnectProxyPager() {
  if (!proxyPager) proxyPager = new HubProxyPager(this);
  HubProxyPager* link = proxyPager;
  SocketPin pin(link);
  // A connect that comes up at once runs ProxyLinkUp, which reports the world itself.
  if (!link->IsLinkUp()) {
    ProxyPagerConnect(link, false);
    return;
  }
  if (location.worldId > 0 && location.texts[0] && *location.texts[0])
    link->SendCurrentWorld(static_cast<uint32_t>(location.worldId));
}

void TessikClient::ProxyLinkUp() {
  if (proxyCheckTimer.IsRunning()) proxyCheckTimer.SetInterval(kProxyCheckSeconds, 0);
  else proxyCheckTimer.Start(kProxyCheckSeconds, 0, kTimerRearmFromNow);
  ReconnectProxyPager();
}

bool TessikClient::SendToProxy(NetMsg* msg) {
  return proxyPager && msg && proxyPager->IsLinkUp() && proxyPager->WriteMsg(msg);
}

void TessikClient::GiveLoginToProxy(const char* name, const char* password,
                                    PwordCryptLevel level) {
  if (proxyPager) proxyPager->SetLoginCopy(name, password, level);
}

void TessikClient::DestroyProxyPager() {
  HubProxyPager* link = proxyPager;
  proxyPager = nullptr;
  if (!link) return;
  // Our own close is no failed proxy: keep its setting and ask for no guest login.
  link->announce = 0;
  link->configuredPort = 0;
  link->retryTimer.Stop();
  link->owner = nullptr;
  link->Destroy();
}
