// The proxy pager's own side: the pager tool listens on a loopback port (saved as the pager
// kind's "proxy" setting), hands the same user's local programs its hub login and pager state,
// and passes their location, status, access, notice, medal and score traffic to hooks that relay
// it over the pager's hub link; answers go back to the program by its slot.
#pragma once

#include <cstdint>

#include "libvorn/net/clisock.h"
#include "libvorn/net/keytext.h"
#include "libvorn/net/srvsock.h"
#include "libvorn/net/tkclink.h"

class ProxyPagerServer;

// One local program connected to the proxy; its slot on the listening socket names it.
class ProxyPagerSClient : public ClientSocket {
public:
  // server is not owned.
  explicit ProxyPagerSClient(ProxyPagerServer* server);
  // Frees the name and password copies and the location texts.
  ~ProxyPagerSClient() override;

  ClientSocket* New(uint16_t slot, ServerSocket* listener) override;
  // Closes a program that speaks before hello; the rest is relayed to the server's hooks.
  void HandleMsg(NetMsg* msg) override;
  // Closes, without a word, peers that are not this user's programs on 127.0.0.1.
  void Event_NetUp() override;

  // Sends 86: the server's login name, this program's password copy (never the plain form) and
  // its level; the copies are refreshed from the server first.
  void SendLogin();
  void SendPagerState(uint8_t mode, uint8_t announcedMode, uint16_t port);
  void SendHubText(const char* text);
  // Refreshes the canonical name and the converted password from the server's login.
  void RefreshLoginCopy();
  // Said hello and still open: only such programs are sent anything but hello.
  bool IsReady() const { return helloFlag != 0 && state == kSockOpen; }

  ProxyPagerServer* server;
  int32_t reportTime[2] = {0, 0};   // seconds, microseconds of the last location or exit
  char* nameCopy = nullptr;         // canonical; owned
  char* passwordCopy = nullptr;     // level 2 (or 1 when 2 cannot be made); owned
  int32_t passwordLevel = 0;
  HubLocation location;             // number3 is the report level
  uint8_t helloFlag = 0;

private:
  void StoreLocation(NetMsg* msg);
  void ClearLocation(uint32_t worldId);
  void StampReport();
};

class ProxyPagerServer {
public:
  // Not listening, no login, state 0; the prototype is made and set as the factory.
  ProxyPagerServer();
  // Closes every program and the listening socket, then frees the prototype and the login.
  virtual ~ProxyPagerServer();
  ProxyPagerServer(const ProxyPagerServer&) = delete;
  ProxyPagerServer& operator=(const ProxyPagerServer&) = delete;

  // ---- Hooks the pager program supplies ----
  virtual void Event_LoginChanged() = 0;
  virtual void Event_AccessQuestion(ProxyPagerSClient* client, const char* keyName,
                                    uint16_t number, const char* text) = 0;
  virtual void Event_Notice(ProxyPagerSClient* client, uint32_t a, uint32_t b,
                            const char* text) = 0;   // text null when empty
  virtual void Event_InfoExchangeRequest(ProxyPagerSClient* client, uint32_t requestKey,
                                         const char* text1, const char* text2, uint8_t flag,
                                         const char* text3, const char* text4) = 0;
  virtual void Event_MedalActionRequest(ProxyPagerSClient* client, uint32_t requestKey,
                                        const char* text1, const char* text2, uint8_t flag,
                                        const char* text3, const char* text4) = 0;
  virtual void Event_WorldExit(ProxyPagerSClient* client) = 0;
  virtual void Event_WorldStatus(ProxyPagerSClient* client, const char* text) = 0;
  virtual void Event_Location(ProxyPagerSClient* client) = 0;
  virtual bool IsLoginPending() = 0;
  virtual void Event_CurrentWorld(uint32_t worldId) = 0;
  virtual void Event_HubReachabilityReport(uint8_t unreachable) = 0;
  virtual void Event_PagerText(uint16_t slot, const char* text1, const char* text2,
                               uint8_t flag) = 0;

  // ---- Sends to local programs (nothing when the slot holds no ready program) ----
  virtual void BroadcastHubText(const char* text);
  virtual void SendAccessAnswer(uint16_t slot, const char* keyName, uint8_t answer);
  virtual void SendInfoExchangeAnswer(uint16_t slot, uint32_t requestKey, uint8_t ok,
                                      uint8_t flag, const char* text);
  virtual void SendMedalActionAnswer(uint16_t slot, uint32_t requestKey, int8_t result,
                                     const char* text);
  virtual void SendHubMessage(uint16_t slot, const char* text, uint8_t flag);

  // Listens on a system-chosen loopback port and saves it; true when listening.
  bool Open();
  // Writes the listening port to the "proxy" setting (deletes it for 0) when it changed.
  void SavePort();
  // Stores copies and tells every program, unless name, password and level are unchanged.
  void SetLogin(const char* name, const char* password, int32_t level);
  // Forgets the login here and in every program's copies; nothing is sent.
  void ClearLogin();
  void BroadcastPagerState(int32_t mode, int32_t announcedMode, int32_t port);
  void BroadcastHubReachability(uint8_t unreachable);
  void BroadcastLiveUpdate(const char* text);
  void ShowSysDialogOn(uint16_t slot);
  void SendUIAction(uint16_t slot, uint32_t a, uint32_t b, const char* text);
  // The program in the slot, or null.
  ProxyPagerSClient* GetClient(uint16_t slot) const;

  ServerSocket listener;
  ProxyPagerSClient* prototype;   // owned
  char* loginName = nullptr;      // owned; null until set
  char* loginPassword = nullptr;  // owned
  int32_t loginLevel = 0;
  int32_t pagerMode = 0;
  int32_t announcedMode = 0;
  int32_t pagerPort = 0;

private:
  // A ready program in the slot, or null.
  ProxyPagerSClient* ReadyClient(uint16_t slot) const;
  // Writes a copy of msg to every ready program.
  void Broadcast(const NetMsg& msg);
};
