// Proxy pager messages from outside, both directions: the first byte picks a message type of the
// proxy connection, the rest is its body, handed to the program's side and to the pager's side
// (a program that has said hello). Neither side is connected, so nothing is written anywhere.
#include <cstddef>
#include <cstdint>

#include "libvorn/net/proxypager.h"
#include "libvorn/net/proxyservice.h"
#include "libvorn/utils/debugio.h"

namespace {

class QuietSink : public DebugIO {
public:
  void DebugIO_Event(const char*) override {}
};

class FuzzClient : public ProxyPagerCClient {
public:
  bool Event_NoLoginInfo() override { return true; }
  void Event_GotLoginInfo(const char*, const char*, PwordCryptLevel) override {}
  void Event_PagerState(uint8_t, uint8_t, uint16_t) override {}
  void Event_LiveUpdate(const char*) override {}
  void Event_HubMessage(const char*, uint8_t) override {}
  void PutsHost(const char*) override {}
  bool AllowGuestLogin_SIO() override { return true; }
};

class FuzzServer : public ProxyPagerServer {
public:
  void Event_LoginChanged() override {}
  void Event_AccessQuestion(ProxyPagerSClient*, const char*, uint16_t, const char*) override {}
  void Event_Notice(ProxyPagerSClient*, uint32_t, uint32_t, const char*) override {}
  void Event_InfoExchangeRequest(ProxyPagerSClient*, uint32_t, const char*, const char*, uint8_t,
                                 const char*, const char*) override {}
  void Event_MedalActionRequest(ProxyPagerSClient*, uint32_t, const char*, const char*, uint8_t,
                                const char*, const char*) override {}
  void Event_WorldExit(ProxyPagerSClient*) override {}
  void Event_WorldStatus(ProxyPagerSClient*, const char*) override {}
  void Event_Location(ProxyPagerSClient*) override {}
  bool IsLoginPending() override { return false; }
  void Event_CurrentWorld(uint32_t) override {}
  void Event_HubReachabilityReport(uint8_t) override {}
  void Event_PagerText(uint16_t, const char*, const char*, uint8_t) override {}
};

// Settings reloads (87) are left out: they would read the files of whoever runs the fuzzer.
const uint16_t kTypes[] = {kProxyMsgPagerText,   kProxyMsgLiveUpdate,    kProxyMsgHubMessage,
                           kProxyMsgLocation,    kProxyMsgLogin,         kProxyMsgPagerState,
                           kProxyMsgExitWorld,   kProxyMsgCurrentWorld,  kProxyMsgSysDialog,
                           kProxyMsgWorldStatus, kProxyMsgHubText,       kProxyMsgAccess,
                           kProxyMsgNotice,      kProxyMsgInfoExchange,  kProxyMsgMedalAction,
                           kProxyMsgHello,       kProxyMsgReachability};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink quiet;
  if (size == 0 || size > 0x10000) return 0;
  NetMsg msg(kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])]);
  msg.PutBytes(data + 1, static_cast<uint32_t>(size - 1));
  FuzzClient client;
  client.announce = 1;
  client.HandleMsg(&msg);
  FuzzServer server;
  ProxyPagerSClient program(&server);
  program.helloFlag = 1;
  program.HandleMsg(&msg);
  return 0;
}
