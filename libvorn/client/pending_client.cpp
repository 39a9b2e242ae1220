// Provisional bodies of later parts of the client engine: each does what its operation does
// while that part holds nothing (no map view, appearances, stat panels, resources or scripts).
// An owner deletes a body here when it defines the function; a message handler's owner also
// flips its row in cmsgtable.def from P to R.
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmsg.h"

uint8_t ClientMapGeometryChanged = 0;

void ClientAnimateTick() { VORN_PENDING(); }
void ClientUpdateViewGeometry() {
  VORN_PENDING();
  ClientMapGeometryChanged = 0;
}
void AdvanceMovingEffects() { VORN_PENDING(); }
void RefreshPanelCommands() { VORN_PENDING(); }
void RefreshStatLines() { VORN_PENDING(); }
void ClientUpdateMouseCursors() { VORN_PENDING(); }
void ClientCheckFarAtoms() { VORN_PENDING(); }
void ClientSweepUnused() { VORN_PENDING(); }
// Until the state report exists: nothing to ask, so the dirty flag is simply taken.
void ClientSendStateReport() {
  VORN_PENDING();
  ClientStateDirty = 0;
}
void ClientOpenResourceCache() { VORN_PENDING(); }
void ClientCloseResourceCache() { VORN_PENDING(); }
void ClientFreeResourceTable() { VORN_PENDING(); }
void ClientClearTables() { VORN_PENDING(); }
void ClientClearStatPanels() { VORN_PENDING(); }
void ClientScriptFree() { VORN_PENDING(); }
bool ClientAliasCategory(uint16_t, const char** category) {
  VORN_PENDING();
  *category = nullptr;
  return false;
}
void ClientResetDrawLists() { VORN_PENDING(); }
void ClientClearMapWindow() { VORN_PENDING(); }
void ClientResetMobGrid() { VORN_PENDING(); }
void ClientResetObjGrid() { VORN_PENDING(); }
void ClientResetMapState() {
  VORN_PENDING();
  ClientMapInfoDefaults(&ClientMap, false);
}
void ClientFreeCommandBuffer() { VORN_PENDING(); }

// The handlers of the messages whose parts are not built yet: the message is read by nobody.
#define CLIENT_MSG_P(Handler) \
  void Handler(NetMsg*) { VORN_PENDING(); }
#define CLIENT_MSG_R(Handler)
#define CLIENT_MSG(type, Handler, held, state) CLIENT_MSG_##state(Handler)
#include "libvorn/client/cmsgtable.def"
#undef CLIENT_MSG
#undef CLIENT_MSG_P
#undef CLIENT_MSG_R
