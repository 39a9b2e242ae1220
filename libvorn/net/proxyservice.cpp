#include "libvorn/net/proxyservice.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/time.h>

#include "libvorn/net/hubstate.h"
#include "libvorn/net/keyfile.h"
#include "libvorn/net/proxypager.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/cstr.h"

namespace {

bool SameText(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return strcmp(a, b) == 0;
}

}  // namespace

// ---- ProxyPagerSClient ----

ProxyPagerSClient::ProxyPagerSClient(ProxyPagerServer* owner) : server(owner) {
  location.number3 = 3;
}

ProxyPagerSClient::~ProxyPagerSClient() {
  free(nameCopy);
  free(passwordCopy);
  for (char*& text : location.texts) {
    free(text);
    text = nullptr;
  }
}

ClientSocket* ProxyPagerSClient::New(uint16_t newSlot, ServerSocket* listener) {
  (void)newSlot, (void)listener;
  return new ProxyPagerSClient(server);
}

void ProxyPagerSClient::Event_NetUp() {
  SocketPin pin(this);
  // The port hands out the user's login: only this user's programs on this machine get it.
  const char* address = GetAddressText();
  if (!address || strcmp(address, "127.0.0.1") != 0 ||
      (descriptor >= 0 && !IsSameUserPeer(descriptor))) {
    Close();
    return;
  }
  NetMsg hello(kProxyMsgHello);
  WriteMsg(&hello);
}

void ProxyPagerSClient::RefreshLoginCopy() {
  free(nameCopy);
  free(passwordCopy);
  nameCopy = nullptr;
  passwordCopy = nullptr;
  passwordLevel = 0;
  if (!server) return;
  if (server->loginName && (nameCopy = StrDup(server->loginName))) CanonicalKeyName(nameCopy);
  if (!server->loginPassword) return;
  if (ConvertPasswordCrypt(server->loginPassword, server->loginLevel, kPwordMd5, &passwordCopy))
    passwordLevel = kPwordMd5;
  else if (ConvertPasswordCrypt(server->loginPassword, server->loginLevel, kPwordCrypt,
                                &passwordCopy))
    passwordLevel = kPwordCrypt;
}

void ProxyPagerSClient::SendLogin() {
  RefreshLoginCopy();
  NetMsg msg(kProxyMsgLogin);
  msg.PutString(server ? server->loginName : nullptr);
  msg.PutString(passwordCopy);
  msg.PutByte(static_cast<uint8_t>(passwordCopy ? passwordLevel : kPwordMd5));
  WriteMsg(&msg);
}

void ProxyPagerSClient::SendPagerState(uint8_t mode, uint8_t announcedMode, uint16_t port) {
  NetMsg msg(kProxyMsgPagerState);
  msg.PutByte(mode);
  msg.PutByte(announcedMode);
  msg.PutLong(port);
  WriteMsg(&msg);
}

void ProxyPagerSClient::SendHubText(const char* text) {
  NetMsg msg(kProxyMsgHubText);
  msg.PutString(text);
  WriteMsg(&msg);
}

void ProxyPagerSClient::StampReport() {
  timeval now{};
  gettimeofday(&now, nullptr);
  reportTime[0] = static_cast<int32_t>(now.tv_sec);
  reportTime[1] = static_cast<int32_t>(now.tv_usec);
}

void ProxyPagerSClient::ClearLocation(uint32_t worldId) {
  for (char*& text : location.texts) {
    free(text);
    text = nullptr;
  }
  location.number9 = location.number3 = location.number4 = location.number1 = 0;
  location.number2 = 0;
  location.number5 = location.number6 = location.number7 = location.number8 = 0;
  location.worldId = static_cast<int32_t>(worldId);
}

// Location body (85): texts 1-6, u8 report level, u8 number 4, u32 numbers 1 and 2, u32 world
// id, text 7; older programs stop there. Newer ones add u32 numbers 5, 6 (0-2) and 7 (0-9), then
// text 8, u32 number 8 and u32 number 9, each only while bytes are left. Fields not carried keep
// their values, except text 8, which is cleared.
void ProxyPagerSClient::StoreLocation(NetMsg* msg) {
  uint32_t pos = 0;
  auto replace = [](char*& slot, const char* text) {
    free(slot);
    slot = StrDup(text);
  };
  for (int i = 0; i < 6; ++i) replace(location.texts[i], msg->GetString(pos));
  uint8_t level = 0, number4 = 0;
  uint32_t n1 = 0, n2 = 0, world = 0;
  msg->GetByte(level, pos);
  msg->GetByte(number4, pos);
  msg->GetLong(n1, pos);
  msg->GetLong(n2, pos);
  msg->GetLong(world, pos);
  location.number3 = level;
  location.number4 = number4;
  location.number1 = static_cast<int32_t>(n1);
  location.number2 = static_cast<intptr_t>(n2);
  location.worldId = static_cast<int32_t>(world);
  replace(location.texts[6], msg->GetString(pos));
  auto left = [&](uint32_t n) { return static_cast<uint64_t>(pos) + n <= msg->length; };
  uint32_t v = 0;
  if (left(4) && msg->GetLong(v, pos)) location.number5 = static_cast<int32_t>(v);
  if (left(4) && msg->GetLong(v, pos) && v <= 2) location.number6 = static_cast<int32_t>(v);
  if (left(4) && msg->GetLong(v, pos) && v <= 9) location.number7 = static_cast<int32_t>(v);
  free(location.texts[7]);
  location.texts[7] = pos < msg->length ? StrDup(msg->GetString(pos)) : nullptr;
  if (left(4) && msg->GetLong(v, pos)) location.number8 = static_cast<int32_t>(v);
  if (left(4) && msg->GetLong(v, pos)) location.number9 = static_cast<int32_t>(v);
}

void ProxyPagerSClient::HandleMsg(NetMsg* msg) {
  SocketPin pin(this);
  if (!server) return;
  if (msg->type == kProxyMsgHello) {
    helloFlag = 1;
    if (server->loginName || !server->IsLoginPending()) SendLogin();
    if (state != kSockOpen) return;
    SendPagerState(static_cast<uint8_t>(server->pagerMode),
                   static_cast<uint8_t>(server->announcedMode),
                   static_cast<uint16_t>(server->pagerPort));
    return;
  }
  if (!helloFlag) {
    Close();
    return;
  }
  uint32_t pos = 0;
  switch (msg->type) {
    case kProxyMsgPagerText: {
      std::string t1 = msg->GetString(pos);
      std::string t2 = msg->GetString(pos);
      uint8_t flag = 0;
      msg->GetByte(flag, pos);
      server->Event_PagerText(slot, t1.c_str(), t2.c_str(), flag);
      break;
    }
    case kProxyMsgLocation:
      StoreLocation(msg);
      StampReport();
      server->Event_Location(this);
      break;
    case kProxyMsgReloadSettings:
      TheConfig().ReloadKinds(-1, false);
      break;
    case kProxyMsgExitWorld: {
      uint32_t world = 0;
      msg->GetLong(world, pos);
      ClearLocation(world);
      StampReport();
      server->Event_WorldExit(this);
      break;
    }
    case kProxyMsgCurrentWorld: {
      uint32_t world = 0;
      msg->GetLong(world, pos);
      location.worldId = static_cast<int32_t>(world);
      server->Event_CurrentWorld(world);
      break;
    }
    case kProxyMsgWorldStatus: {
      std::string text = msg->GetString(pos);
      server->Event_WorldStatus(this, text.c_str());
      break;
    }
    case kProxyMsgHubText:
      SendHubText(GetHubInfoText());
      break;
    case kProxyMsgAccess: {
      std::string key = msg->GetString(pos);
      uint16_t number = 0;
      msg->GetShort(number, pos);
      std::string text = msg->GetString(pos);
      server->Event_AccessQuestion(this, key.c_str(), number, text.c_str());
      break;
    }
    case kProxyMsgNotice: {
      uint32_t a = 0, b = 0;
      msg->GetLong(a, pos);
      msg->GetLong(b, pos);
      std::string text = msg->GetString(pos);
      server->Event_Notice(this, a, b, text.empty() ? nullptr : text.c_str());
      break;
    }
    case kProxyMsgInfoExchange:
    case kProxyMsgMedalAction: {
      uint32_t key = 0;
      uint8_t flag = 0;
      msg->GetLong(key, pos);
      std::string t1 = msg->GetString(pos);
      std::string t2 = msg->GetString(pos);
      msg->GetByte(flag, pos);
      std::string t3 = msg->GetString(pos);
      std::string t4 = msg->GetString(pos);
      if (msg->type == kProxyMsgInfoExchange)
        server->Event_InfoExchangeRequest(this, key, t1.c_str(), t2.c_str(), flag, t3.c_str(),
                                          t4.empty() ? nullptr : t4.c_str());
      else
        server->Event_MedalActionRequest(this, key, t1.c_str(), t2.c_str(), flag, t3.c_str(),
                                         t4.c_str());
      break;
    }
    case kProxyMsgReachability: {
      uint8_t unreachable = 0;
      msg->GetByte(unreachable, pos);
      server->Event_HubReachabilityReport(unreachable);
      break;
    }
    default:
      break;
  }
}

// ---- ProxyPagerServer ----

ProxyPagerServer::ProxyPagerServer() : prototype(new ProxyPagerSClient(this)) {
  prototype->slot = kNoLinkSlot;
  listener.SetPrototype(prototype);
}

ProxyPagerServer::~ProxyPagerServer() {
  listener.CloseAll();
  listener.StopListening();
  prototype->server = nullptr;
  prototype->Destroy();
  free(loginName);
  free(loginPassword);
}

bool ProxyPagerServer::Open() {
  if (listener.listenDescriptor >= 0) return true;
  if (listener.Listen(0, "127.0.0.1") <= 0) return false;
  SavePort();
  return true;
}

void ProxyPagerServer::SavePort() {
  unsigned long port = listener.listenDescriptor >= 0 ? listener.port : 0;
  ConfigEntry* entry = TheConfig().Get(kProxySetting, kConfigPager, kConfigUser);
  unsigned long configured = entry && entry->value ? strtoul(entry->value, nullptr, 10) : 0;
  if (configured == port) return;
  if (port > 0) {
    char text[24];
    snprintf(text, sizeof text, "%lu", port);
    TheConfig().Set(kProxySetting, text, kConfigPager, kConfigUser, false);
  } else {
    TheConfig().Delete(kProxySetting, kConfigPager, kConfigUser);
  }
  TheConfig().SaveAll();
}

ProxyPagerSClient* ProxyPagerServer::GetClient(uint16_t slot) const {
  return static_cast<ProxyPagerSClient*>(listener.GetLink(slot));
}

ProxyPagerSClient* ProxyPagerServer::ReadyClient(uint16_t slot) const {
  ProxyPagerSClient* client = GetClient(slot);
  return client && client->IsReady() ? client : nullptr;
}

void ProxyPagerServer::Broadcast(const NetMsg& msg) {
  for (uint16_t slot = 0; slot < listener.slotCount; ++slot) {
    ProxyPagerSClient* client = ReadyClient(slot);
    if (!client) continue;
    NetMsg copy(msg);
    client->WriteMsg(&copy);
  }
}

void ProxyPagerServer::SetLogin(const char* name, const char* password, int32_t level) {
  if (SameText(name, loginName) && SameText(password, loginPassword) && level == loginLevel)
    return;
  free(loginName);
  free(loginPassword);
  loginName = name ? StrDup(name) : nullptr;
  loginPassword = password ? StrDup(password) : nullptr;
  loginLevel = level;
  Event_LoginChanged();
  for (uint16_t slot = 0; slot < listener.slotCount; ++slot)
    if (ProxyPagerSClient* client = ReadyClient(slot)) client->SendLogin();
}

void ProxyPagerServer::ClearLogin() {
  for (uint16_t slot = 0; slot < listener.slotCount; ++slot) {
    ProxyPagerSClient* client = GetClient(slot);
    if (!client) continue;
    free(client->nameCopy);
    free(client->passwordCopy);
    client->nameCopy = nullptr;
    client->passwordCopy = nullptr;
  }
  free(loginName);
  free(loginPassword);
  loginName = nullptr;
  loginPassword = nullptr;
}

void ProxyPagerServer::BroadcastPagerState(int32_t mode, int32_t announced, int32_t port) {
  pagerMode = mode;
  announcedMode = announced;
  pagerPort = port;
  for (uint16_t slot = 0; slot < listener.slotCount; ++slot)
    if (ProxyPagerSClient* client = ReadyClient(slot))
      client->SendPagerState(static_cast<uint8_t>(mode), static_cast<uint8_t>(announced),
                             static_cast<uint16_t>(port));
}

void ProxyPagerServer::BroadcastHubReachability(uint8_t unreachable) {
  NetMsg msg(kProxyMsgReachability);
  msg.PutByte(unreachable);
  Broadcast(msg);
}

void ProxyPagerServer::BroadcastLiveUpdate(const char* text) {
  NetMsg msg(kProxyMsgLiveUpdate);
  msg.PutString(text);
  Broadcast(msg);
}

void ProxyPagerServer::BroadcastHubText(const char* text) {
  NetMsg msg(kProxyMsgHubText);
  msg.PutString(text);
  Broadcast(msg);
}

void ProxyPagerServer::ShowSysDialogOn(uint16_t slot) {
  if (ProxyPagerSClient* client = ReadyClient(slot)) {
    NetMsg msg(kProxyMsgSysDialog);
    client->WriteMsg(&msg);
  }
}

void ProxyPagerServer::SendUIAction(uint16_t slot, uint32_t a, uint32_t b, const char* text) {
  if (ProxyPagerSClient* client = ReadyClient(slot)) {
    NetMsg msg(kProxyMsgNotice);
    msg.PutLong(a);
    msg.PutLong(b);
    msg.PutString(text);
    client->WriteMsg(&msg);
  }
}

void ProxyPagerServer::SendAccessAnswer(uint16_t slot, const char* keyName, uint8_t answer) {
  if (ProxyPagerSClient* client = ReadyClient(slot)) {
    NetMsg msg(kProxyMsgAccess);
    msg.PutString(keyName);
    msg.PutByte(answer);
    client->WriteMsg(&msg);
  }
}

void ProxyPagerServer::SendInfoExchangeAnswer(uint16_t slot, uint32_t requestKey, uint8_t ok,
                                              uint8_t flag, const char* text) {
  if (ProxyPagerSClient* client = ReadyClient(slot)) {
    NetMsg msg(kProxyMsgInfoExchange);
    msg.PutLong(requestKey);
    msg.PutByte(ok);
    msg.PutByte(flag);
    msg.PutString(text);
    client->WriteMsg(&msg);
  }
}

void ProxyPagerServer::SendMedalActionAnswer(uint16_t slot, uint32_t requestKey, int8_t result,
                                             const char* text) {
  if (ProxyPagerSClient* client = ReadyClient(slot)) {
    NetMsg msg(kProxyMsgMedalAction);
    msg.PutLong(requestKey);
    msg.PutByte(static_cast<uint8_t>(result));
    msg.PutString(text);
    client->WriteMsg(&msg);
  }
}

void ProxyPagerServer::SendHubMessage(uint16_t slot, const char* text, uint8_t flag) {
  if (ProxyPagerSClient* client = ReadyClient(slot)) {
    NetMsg msg(kProxyMsgHubMessage);
    msg.PutString(text);
    msg.PutByte(flag);
    client->WriteMsg(&msg);
  }
}
