// VornPagerServerSocket, the pager port: the proxy pager server through which the same user's
// local programs share the pager's hub login. It supplies the proxy server's owner hooks and
// connects them to the pager's engine (hub requests, world reports) and host (texts, actions).
#pragma once

#include <cstdint>

#include "libvorn/net/proxyservice.h"

class VornPagerEngine;

class VornPagerServerSocket : public ProxyPagerServer {
public:
  // engine is not owned (it owns the port); every hook does nothing without it.
  explicit VornPagerServerSocket(VornPagerEngine* engine) : engine(engine) {}

  // Asks the hub for the text relayed to local programs.
  void Event_LoginChanged() override;
  void Event_AccessQuestion(ProxyPagerSClient* client, const char* keyName, uint16_t number,
                            const char* text) override;
  void Event_Notice(ProxyPagerSClient* client, uint32_t a, uint32_t b, const char* text) override;
  void Event_InfoExchangeRequest(ProxyPagerSClient* client, uint32_t requestKey, const char* text1,
                                 const char* text2, uint8_t flag, const char* text3,
                                 const char* text4) override;
  void Event_MedalActionRequest(ProxyPagerSClient* client, uint32_t requestKey, const char* text1,
                                const char* text2, uint8_t flag, const char* text3,
                                const char* text4) override;
  // The program left its world: its id is forgotten and reported as left.
  void Event_WorldExit(ProxyPagerSClient* client) override;
  void Event_WorldStatus(ProxyPagerSClient* client, const char* text) override;
  // The program reported the world it is on ("No Name" for a nameless one).
  void Event_Location(ProxyPagerSClient* client) override;
  bool IsLoginPending() override;
  void Event_CurrentWorld(uint32_t worldId) override;
  void Event_HubReachabilityReport(uint8_t unreachable) override;
  // The text as shown: "prefix: text" when both have something to show, else the text alone.
  void Event_PagerText(uint16_t slot, const char* text1, const char* text2, uint8_t flag) override;

  VornPagerEngine* engine;
};

// The relayed text as RelayText shows it (malloc'ed, the caller frees it).
char* RelayedTextOf(const char* text, const char* prefix);
