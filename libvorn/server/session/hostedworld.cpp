// The world server's side of the client's hosted world (client/hostedworld.h): each operation is
// the server's own, reached under the name the client knows it by.
#include "libvorn/client/hostedworld.h"

#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/serverstate.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/slink.h"
#include "libvorn/server/session/srvlinks.h"
#include "libvorn/server/session/vornserver.h"
#include "libvorn/server/session/worldport.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/utils/worldrsc.h"

bool HostsWorldServer() { return GlobalServer != nullptr; }

bool HostedWorldRunning() { return IsWorldRunning(); }

bool HostedWorldStopRequested() { return IsStopRequested(); }

void StartHostedWorld(const char* file, const char* portText, const char* const* options, int count) {
  ParseServerOptions(file, portText, options, count, 0, count, nullptr);
}

void StopHostedWorld() { RequestStop(0); }

void ShutDownHostedWorld() { ScheduleShutdown(); }

void CloseHostedWorldThen(void (*done)(void*), void* data) { CloseWorldThen(done, data); }

void ConnectToHostedWorld(ClientSocket* link) { ConnectLocalClient(link); }

uint16_t HostedWorldPort() { return GetServerPort(); }

const char* HostedWorldChannel() { return GetChannelText(); }

void SetHostedWorldListing(HostedListing listing, const char* channel) {
  WorldVisibilityEnum visibility = listing == HostedListing::kPrivate     ? kVisibilityPrivate
                                   : listing == HostedListing::kInvisible ? kVisibilityInvisible
                                                                          : kVisibilityPublic;
  SetPortAndVisibility(GlobalServer, "ANY", visibility, channel);
}

const char* HostedWorldKeyName() { return GetHostKeyName(); }

void SetHostedWorldKeyName(const char* name) { SetHostKeyName(name); }

void AnswerHostedMedalAction(int8_t result, const char* text, int32_t key) { MedalActionReturn(result, text, key); }

void AnswerHostedInfoExchange(const char* text, int32_t key) { HubInfoExchangeReturn(text, key); }

CacheEntry* FindHostedWorldResource(uint32_t id, ResourceCache** from) {
  WorldContext* world = WorldCtx();
  if (!world || !world->loaded || !world->resources) return nullptr;
  ResourceCache* cache = nullptr;
  CacheEntry* entry = world->resources->FindEntry(id, &cache);
  if (!entry || !cache) return nullptr;
  *from = cache;
  return entry;
}

bool ListenForWorldServerReport(void (*completion)(uint32_t port, uint32_t token), uint32_t* listenPort,
                                uint32_t* token) {
  return ListenForChildReport(completion, listenPort, token);
}

void DropWorldServerReport(uint32_t token) { DropChildReport(token); }

bool SpawnWorldServer(const char* worldPath, const char* portText, const char* const* options, int count,
                      int32_t* pid) {
  return SpawnServer(worldPath, portText, options, count, pid);
}
