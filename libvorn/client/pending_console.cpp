// Provisional bodies of the client console and links that the engine calls, and the state-only
// values of the world link and the console, real already (their owners move them to their own
// files). Each body does what its operation does while no link, hub link, key store or console
// command set exists. An owner deletes a body here when it defines the function.
#include <cstdio>

#include "libvorn/client/client_services.h"
#include "libvorn/net/netmsg.h"

// ---- state-only values ----
uint8_t ClientWideIds = 0;
uint32_t ClientServerVersion = 0;
uint16_t setupVersion = 0;
uint32_t infoVersion = 0;
uint8_t userFlags = 0xFF, allowedFlags = 0xFF, effectiveFlags = 0xFF;

ConsoleStateRow ConsoleStateTable[kConsoleStateCount] = {
    {"Key", 1, 0},        {"URL", 1, 0},      {"Password", 0, 0},    {"", 1, 1},
    {"", 1, 0},           {"Old password", 0, 0}, {"New password", 0, 0}, {"Password", 0, 0},
    {"Hub", 1, 0},        {"", 1, 1},         {"telnet", 1, 1},      {"Password", 0, 0},
    {"Password", 0, 0},   {"irc", 1, 1},      {"Debug", 1, 0},       {"Logging In", 1, 0},
};
uint8_t ConsoleState = 0;

// ---- console ----
const char* ConsoleStateContext(uint8_t) {
  VORN_PENDING();
  return nullptr;
}
const char* WorldPromptName() {
  VORN_PENDING();
  return nullptr;
}
const char* HeadPromptMessage() {
  VORN_PENDING();
  return "";
}
const char* HeadPromptTitle() {
  VORN_PENDING();
  return "";
}
uint8_t HeadPromptEcho() {
  VORN_PENDING();
  return 1;
}
void ConsoleShutdown() { VORN_PENDING(); }
void ConsoleFreePendingPrompts() { VORN_PENDING(); }
void ApplyStoredClientOptions() { VORN_PENDING(); }
void ClientKeyStoreClose() { VORN_PENDING(); }
void ClientKeyStoreReset() { VORN_PENDING(); }

// ---- world link: no link is ever open, so every message is dropped ----
void (*ClientSendCapture)(NetMsg* msg) = nullptr;

void ClientSendMsg(NetMsg* msg) {
  VORN_PENDING();
  if (ClientSendCapture && msg) ClientSendCapture(msg);
}
bool ClientLinkExists() {
  VORN_PENDING();
  return false;
}
bool ClientLinkIsUp() {
  VORN_PENDING();
  return false;
}
void ClientLinkRequestClose() { VORN_PENDING(); }
void ClientLinkAbortTransfers() { VORN_PENDING(); }
void ClientLinkDestroy() { VORN_PENDING(); }
void ClientNoteLinkWorked() { VORN_PENDING(); }
void ClientNoteInputSent() { VORN_PENDING(); }

// ---- hub link ----
void HubLinkGoOffline() { VORN_PENDING(); }
bool HubLinkBusy() {
  VORN_PENDING();
  return false;
}
void HubLinkPrintQueue() { VORN_PENDING(); }
void ClientHubLinkCreate() { VORN_PENDING(); }
void ClientHubLinkDrop() { VORN_PENDING(); }
int32_t PagerRelayText(const char*, const char*, uint8_t) {
  VORN_PENDING();
  return 0;
}
