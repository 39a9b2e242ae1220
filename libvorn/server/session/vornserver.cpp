#include "libvorn/server/session/vornserver.h"

const char* const kWorldVisibilityNames[4] = {"invisible", "public", "private", "default"};

VornServer* GlobalServer = nullptr;

VornServer::VornServer() { GlobalServer = this; }

VornServer::~VornServer() {
  if (GlobalServer == this) GlobalServer = nullptr;
}

void VornServer::DebugIO_Event(const char* text) { PutsDebug(text); }

void VornServer::NetworkProfileResults_SIO(const NetworkProfileInfo*, int) {}
void VornServer::CloseOnShutdown_SIO() {}
void VornServer::UIAction_SIO(uint32_t, uint32_t, const char*) {}
bool VornServer::AllowGuestLogin_SIO() { return false; }
void VornServer::ShowSysDialog_SIO(bool) {}
int VornServer::PutsSplash_SIO(const char*) { return 0; }
void VornServer::ClientSetHostingVisibility(WorldVisibilityEnum) {}
void VornServer::ReservedHook() {}
bool VornServer::ClientHubInfoExchange(int32_t, const char*, const char*, uint8_t, const char*,
                                       const char*) {
  return false;
}
bool VornServer::ClientMedalAction(int32_t, const char*, const char*, uint8_t, const char*,
                                   const char*) {
  return false;
}

bool PagerLogin(bool hasLoginInfo, bool proxyLinkActive) {
  return GlobalServer && GlobalServer->PagerLogin_SIO(hasLoginInfo, proxyLinkActive);
}

void ReportPortReachability(bool reachable, int port) {
  if (GlobalServer) GlobalServer->ReportPortReachability(reachable, port);
}

void HostPuts(const char* text) {
  if (GlobalServer) GlobalServer->PutsHost(text);
}

void UIAction(uint32_t a, uint32_t b, const char* text) {
  if (GlobalServer) GlobalServer->UIAction_SIO(a, b, text);
}

void ShowSysDialog(bool show) {
  if (GlobalServer) GlobalServer->ShowSysDialog_SIO(show);
}

bool AllowGuestLogin() { return GlobalServer && GlobalServer->AllowGuestLogin_SIO(); }
