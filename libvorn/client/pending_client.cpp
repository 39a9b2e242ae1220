// Provisional bodies of later parts of the client engine: each does what its operation does
// while that part holds nothing (no map view, appearances, stat panels, resources or scripts).
// An owner deletes a body here when it defines the function; a message handler's owner also
// flips its row in cmsgtable.def from P to R.
#include <cstring>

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
// Until the state report exists: nothing to ask, so the dirty flag is simply taken.
void ClientSendStateReport() {
  VORN_PENDING();
  ClientStateDirty = 0;
}
void ClientOpenResourceCache() { VORN_PENDING(); }
void ClientCloseResourceCache() { VORN_PENDING(); }
void ClientFreeResourceTable() { VORN_PENDING(); }
void ClientClearStatPanels() { VORN_PENDING(); }
void ClientScriptFree() { VORN_PENDING(); }
bool ClientAliasCategory(uint16_t, const char** category) {
  VORN_PENDING();
  *category = nullptr;
  return false;
}
void ClientResetDrawLists() { VORN_PENDING(); }
void ClientFreeCommandBuffer() { VORN_PENDING(); }
void ClientRunScript(const char*, const char*, bool) { VORN_PENDING(); }
bool ClientScriptHasItems() {
  VORN_PENDING();
  return false;
}
const char* ClientMobDisplayName(uint32_t) {
  VORN_PENDING();
  return nullptr;
}
void ClientEnsureMob(uint32_t) { VORN_PENDING(); }
void StatPanelsShowPlayer() { VORN_PENDING(); }
int ClientCompileText(const char* text, char** compiled, char** error) {
  VORN_PENDING();
  *compiled = strdup(text ? text : "");
  if (error) *error = nullptr;
  return 1;
}

// No flicks, glides, icons, appearance lists, stat panels or screen objects yet: nothing to free,
// mark or unload; an icon's direction count is not known yet.
void ClientFreeFlick(uint32_t) { VORN_PENDING(); }
void ClientFlicksMark(ClientMarkFn) { VORN_PENDING(); }
void GlideListReset() { VORN_PENDING(); }
void GlideListAdd(ClientValue) { VORN_PENDING(); }
void GlideListRemove(ClientValue) { VORN_PENDING(); }
uint8_t ClientIconDirCount(uint32_t) {
  VORN_PENDING();
  return kDirCountUnknown;
}
void ClientIconClearUseMarks() { VORN_PENDING(); }
void ClientIconMarkUsed(uint32_t) { VORN_PENDING(); }
void ClientUnloadIdleIcons(uint32_t) { VORN_PENDING(); }
void ClientAppearanceListsMark(ClientMarkFn) { VORN_PENDING(); }
void ClientFreeIconMovies() { VORN_PENDING(); }
void ClientFreeAppearanceLists() { VORN_PENDING(); }
void ClientFreePendingFlicks() { VORN_PENDING(); }
ClientValue StatObject() {
  VORN_PENDING();
  return NullValueRef();
}
ClientValue SecondStatValue() {
  VORN_PENDING();
  return NullValueRef();
}
void MarkStatValues(ClientMarkFn) { VORN_PENDING(); }
void ScreenListMark(ClientMarkFn) { VORN_PENDING(); }

// Until the atom messages exist: no player's mob, no eye, no client appearance.
uint32_t ClientPlayerMob = kClientNone;
ClientValue ClientEyeValue = NullValueRef();
uint32_t ClientAppearanceId = kClientNone;

// The handlers of the messages whose parts are not built yet: the message is read by nobody.
#define CLIENT_MSG_P(Handler) \
  void Handler(NetMsg*) { VORN_PENDING(); }
#define CLIENT_MSG_R(Handler)
#define CLIENT_MSG(type, Handler, held, state) CLIENT_MSG_##state(Handler)
#include "libvorn/client/cmsgtable.def"
#undef CLIENT_MSG
#undef CLIENT_MSG_P
#undef CLIENT_MSG_R
