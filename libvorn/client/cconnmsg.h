// The world's output, skin, prompt, page and connection-control messages: the handlers pass
// texts, pages and window controls to the front end, prompts and page requests to the console,
// keep the world information and offered links, and end or restart the client's view of the world
// when the server closes the link or reboots the world.
#pragma once

#include <cstdint>

class Url;

// The text shown for a close reason (message 0); none above 11. Reasons 4, 5 and 9 carry the
// "download-page" and "support-page" settings of the qorva configuration.
const char* ClientCloseReasonText(uint16_t reason);

// The world information of message 114, in the order the connection stores it.
struct ClientWorldInfo {
  const char* title;
  const char* text1;
  const char* channel;
  const char* text2;
  uint32_t worldId;
  const char* hubPath;
  uint32_t number1, hubWorldId, number2, number3, number4, number5;
  const char* text3;
  uint32_t infoVersion;
  uint32_t number6;
};

// The connection's services these handlers call, replaceable by tests. By default they reach
// the current connection (MWConnection::SetWorldInfo, OfferLink) and the world link
// (ClientLinkShutdown).
extern void (*ClientWorldInfoSink)(const ClientWorldInfo& info);
extern void (*ClientOfferLinkSink)(const char* text, Url* url);
extern void (*ClientLinkShutdownSink)();
// The defaults, for tests that put them back.
void ClientDefaultWorldInfoSink(const ClientWorldInfo& info);
void ClientDefaultOfferLinkSink(const char* text, Url* url);

// Where close reason 6 keeps a copy of the key block it empties: KeyInfo/<canonical name>.keyblock
// (malloc'ed; none when the user directory is not set up).
char* ClientKeyBackupPath(const char* keyName);
