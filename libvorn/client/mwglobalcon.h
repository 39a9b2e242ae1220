// The client's text console and its world connection, embedded in the client state: the one
// MWConnection of the client, with the console's own fields (the state itself is ConsoleState).
#pragma once

#include <cstdint>

#include "libvorn/client/mwconn.h"
#include "libvorn/utils/timelib.h"

class Url;

// The progress dots while a connection is being made.
class Linker {
public:
  Linker();
  void Ping();
  ClassyTimer<Linker> timer;
};

// One entry of the address history.
struct UrlHistoryItem {
  uint16_t keyIndex;
  char* keyName;
  char* address;
  char* title;
  UrlHistoryItem* next;
};

class MWGlobalCon : public MWConnection {
public:
  MWGlobalCon();
  ~MWGlobalCon() override;

  void WorldConnected() override;
  void TelnetConnected() override;
  void IrcConnected() override;
  void ConnectFailed(const char* message) override;
  void LinkOffered(const char* address, Url* url) override;
  void LocationChanged() override;

  uint32_t savedState;
  uint8_t suppressPrompt;
  uint8_t typedByUser;
  char* history[20];
  uint8_t historyNewest;
  char* inputPrefix;
  char* defaultPrefix;
  char* worldPromptName;
  char* lastUrl;
  char* pendingUrl;
  UrlHistoryItem* urlHistory;
  char* newPasswordFirst;   // cleared before it is freed
  uint8_t echoCommands;
  uint8_t telnetLocalEcho;
  char* hubLoginKey;
  char* hubLoginDomain;
  Linker linker;
};

