// The client state: construction and tear-down in their fixed order, the per-connection reset,
// and the process-wide pointers.
#include "libvorn/client/clientstate.h"

#include <cstdlib>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/facade_services.h"
#include "libvorn/client/crsccache.h"
#include "libvorn/client/cscreen.h"
#include "libvorn/client/keystore.h"
#include "libvorn/client/mwglobalcon.h"
#include "libvorn/client/vornclient.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"

ClientState* CurrentClientState = nullptr;
StatPanelSet* CurrentStatPanels = nullptr;
MWGlobalCon* CurrentConnection = nullptr;

VornClient* CurrentFrontEnd() { return CurrentClientState ? CurrentClientState->frontEnd : nullptr; }

namespace {

// The "MyHub" watcher: the installed worlds changed; the list is rebuilt while it is watched.
void InstalledWorldsChanged(ClassyCallback* callback) {
  ClientState* state = (ClientState*)callback->userData;
  if (state && state == CurrentClientState && state->watchInstalledWorlds && state->frontEnd)
    state->frontEnd->ListInstalledWorlds(1);
}

}  // namespace

void EnsureClientStatics() {
  static bool built = false;
  if (built) return;
  built = true;
  TheConfig();     // first: the objects below read the configuration
  ClientCache();   // the client's resource cache object; each world opens and closes it
  TheKeyStore();
}

ClientState::ClientState() {
  EnsureClientStatics();
  statPanels = new StatPanelSet;
  screenObjects = new ScreenObjectSet;
  console = new MWGlobalCon;
  CurrentClientState = this;
  CurrentStatPanels = statPanels;
  CurrentConnection = console;
  CreateClientHubLink();
  myHubWatcher = new ClassyCallback(InstalledWorldsChanged, this, this);
  TheConfig().AddWatcher(nullptr, kConfigMyHub, myHubWatcher);
}

ClientState::~ClientState() {
  DestroyClientHubLink();
  if (CurrentClientState == this) {
    CurrentClientState = nullptr;
    CurrentStatPanels = nullptr;
    CurrentConnection = nullptr;
  }
  pending.Init();
  for (Bag& bag : requestBags) bag.Clear();
  crcMap.Clear();
  delete console;
  delete screenObjects;
  delete statPanels;
  free(verbPanelName);
  // The watcher callback is owned by the configuration store; the cleanup base disarms it.
}

void ClientStateReset(ClientState* state) {
  if (!state) return;
  if (state->screenObjects) state->screenObjects->Clear();
  free(state->verbPanelName);
  state->verbPanelName = nullptr;
  for (Bag& bag : state->requestBags) bag.Clear();
  state->pending.Init();
  state->sightFlags = 0;
  state->worldFlags = 0;
  state->darknessSight = 2;
  state->invisibilitySight = 0;
}

void ClientReleaseFile(FILE* file) { ClientReleaseResourceFile(file); }

FILE* ClientIconFile(uint16_t resource) {
  const ClientResource* entry = ClientResourceEntry(resource);
  FILE* file = nullptr;
  if (!entry || !ClientOpenResource(ClientResourceIdOf(entry), nullptr, nullptr, &file, false)) return nullptr;
  return file;
}
