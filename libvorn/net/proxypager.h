// The local program's link to the proxy pager: the pager tool holds the user's hub login and
// offers it on a loopback port (the pager kind's "proxy" setting). A world server or the client
// connects there, takes over the login and relays its location, world status, access questions,
// medal and score requests through it. HubProxyPager is the one a hub link (TessikClient) owns.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include "libvorn/net/clisock.h"
#include "libvorn/net/keytext.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/utils/timelib.h"

class TessikClient;
struct HubLocation;

// Message types of the proxy connection (both directions share the numbers).
enum : uint16_t {
  kProxyMsgPagerText = 39,
  kProxyMsgLiveUpdate = 77,
  kProxyMsgHubMessage = 82,
  kProxyMsgLocation = 85,
  kProxyMsgLogin = 86,
  kProxyMsgReloadSettings = 87,
  kProxyMsgPagerState = 94,
  kProxyMsgExitWorld = 172,
  kProxyMsgCurrentWorld = 173,
  kProxyMsgSysDialog = 179,
  kProxyMsgWorldStatus = 185,
  kProxyMsgHubText = 187,
  kProxyMsgAccess = 189,
  kProxyMsgNotice = 190,
  kProxyMsgInfoExchange = 196,
  kProxyMsgMedalAction = 198,
  kProxyMsgHello = 219,
  kProxyMsgReachability = 224,
};

// The pager kind's setting that holds the proxy's port.
inline constexpr char kProxySetting[] = "proxy";

// The uid owning the other end of a loopback TCP connection, found in /proc/net/tcp by the
// connection's address pair; -1 when the descriptor is not such a connection or the entry is
// missing. Both ends of the proxy use it to talk only to the same user's programs.
int64_t LoopbackPeerUid(int descriptor);
// True when the descriptor is a loopback connection whose other end belongs to this process's
// effective user.
bool IsSameUserPeer(int descriptor);

class ProxyPagerCClient : public ClientSocket {
public:
  // Down, no login copy, flags clear, retry timer bound and idle.
  ProxyPagerCClient();
  // Frees the login copy and stops the retry timer; the connection goes with ClientSocket's.
  ~ProxyPagerCClient() override;

  // ---- ClientSocket operations ----
  void HandleMsg(NetMsg* msg) override;
  // Refuses (closes, as an unanswered port) a proxy whose socket belongs to another user.
  void Event_NetUp() override;
  void Event_NetDown() override;

  // ---- The owner's operations ----
  // The proxy has no login; true when the owner falls back to a guest login.
  virtual bool Event_NoLoginInfo() = 0;
  virtual void Event_GotLoginInfo(const char* name, const char* password,
                                  PwordCryptLevel level) = 0;
  virtual void Event_PagerState(uint8_t mode, uint8_t announcedMode, uint16_t port) = 0;
  virtual void Event_LiveUpdate(const char* text) = 0;
  virtual void Event_HubMessage(const char* text, uint8_t flag) = 0;
  virtual void Event_HubReachability(uint8_t unreachable) { (void)unreachable; }

  // ---- The host program's hooks ----
  // Each default goes to the world server's host (GlobalServer) or the waiting world proc; a
  // program without a world server, or a test, replaces them.
  // A status line for the user.
  virtual void PutsHost(const char* text);
  // Whether the host accepts a guest login when the proxy has none.
  virtual bool AllowGuestLogin_SIO();
  // A user-interface action the proxy asks for (text null when empty).
  virtual void UIAction_SIO(uint32_t a, uint32_t b, const char* text);
  virtual void ShowSysDialog_SIO(bool show);
  // Answers of relayed requests, by the caller's request key: the text is null when refused.
  virtual void HubInfoExchangeReturn(const char* text, uint32_t requestKey);
  virtual void MedalActionReturn(int8_t result, const char* text, uint32_t requestKey);

  // ---- Operations ----
  // Keeps copies of the hub link's login (null clears a field).
  void SetLoginCopy(const char* name, const char* password, PwordCryptLevel level);
  // The senders, one per message to the proxy; each is false when the link did not take it.
  bool SendReloadSettings();
  bool SendPagerText(const char* text1, const char* text2, uint8_t flag);
  // 85 carries the report level of LocationReportLevel, the same as a direct report.
  bool RelayLocation(const HubLocation& location);
  bool SendExitWorld(uint32_t worldId);
  bool SendCurrentWorld(uint32_t worldId);
  bool SendWorldStatusText(const char* text);
  bool AskAccess(const char* keyName, uint16_t number, const char* text);
  bool SendNotice(uint32_t a, uint32_t b, const char* text);
  bool RelayInfoExchange(uint32_t requestKey, const char* text1, const char* text2, uint8_t flag,
                         const char* text3, const char* text4);
  bool RelayMedalAction(uint32_t requestKey, const char* text1, const char* text2, uint8_t flag,
                        const char* text3, const char* text4);
  bool SendHubReachability(uint8_t unreachable);
  // The connection is up (hello sent) and open.
  bool IsLinkUp() const { return netUp != 0 && state == kSockOpen; }
  // Retry timer body (public so that tests run it instead of waiting).
  void OnRetryTimer();

  // ---- Fields ----
  char* loginName = nullptr;      // owned
  char* loginPassword = nullptr;  // owned
  PwordCryptLevel loginLevel = kPwordPlain;
  uint8_t upFlag = 0;             // connecting or up
  uint8_t loggedIn = 0;           // a login arrived on this connection
  uint8_t announce = 0;           // interactive: status lines and guest fallback
  int32_t configuredPort = 0;     // the "proxy" port being tried; 0 none
  ClassyTimer<ProxyPagerCClient> retryTimer;
  uint8_t netUp = 0;              // Event_NetUp ran on this connection

private:
  bool Send(NetMsg& msg);
};

// Connects the link to the proxy named by the "proxy" setting (see the module notes). False when
// nothing was started; with announce set and no proxy, the owner's guest fallback answers.
bool ProxyPagerConnect(ProxyPagerCClient* link, bool announce);

// The proxy link of a hub link: forwards the proxy's news to its owner and keeps the last pager
// state, which the owner reports as its own.
class HubProxyPager : public ProxyPagerCClient {
public:
  // owner is not owned and must outlive the link.
  explicit HubProxyPager(TessikClient* owner);
  void Event_NetUp() override;
  bool Event_NoLoginInfo() override;
  void Event_GotLoginInfo(const char* name, const char* password, PwordCryptLevel level) override;
  void Event_PagerState(uint8_t mode, uint8_t announced, uint16_t port) override;
  void Event_LiveUpdate(const char* text) override;
  void Event_HubMessage(const char* text, uint8_t flag) override;
  void Event_HubReachability(uint8_t unreachable) override;

  TessikClient* owner;
  uint8_t pagerMode = 0;
  uint8_t announcedMode = 0;
  uint16_t pagerPort = 0;
};

// Tests only: the "Logging in..." count starts again.
void ResetProxyPagerGlobals();
