// Provisional bodies of later parts of the client engine: each does what its operation does
// while that part holds nothing (no map view, appearances, stat panels, resources or scripts).
// An owner deletes a body here when it defines the function; a message handler's owner also
// flips its row in cmsgtable.def from P to R.
#include <cstring>

#include "libvorn/client/cglide.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/icons/icon.h"


void AdvanceMovingEffects() { VORN_PENDING(); }
void ClientUpdateMouseCursors() { VORN_PENDING(); }
void ClientCheckFarAtoms() { VORN_PENDING(); }
// Until the state report exists: nothing to ask, so the dirty flag is simply taken.
void ClientSendStateReport() {
  VORN_PENDING();
  ClientStateDirty = 0;
}
void ClientOpenResourceCache() { VORN_PENDING(); }
void ClientCloseResourceCache() { VORN_PENDING(); }
void ClientScriptFree() { VORN_PENDING(); }
bool ClientAliasCategory(uint16_t, const char** category) {
  VORN_PENDING();
  *category = nullptr;
  return false;
}
void ClientResetDrawLists() { VORN_PENDING(); }
void ClientFreeCommandBuffer() { VORN_PENDING(); }
void ClientRunScript(const char*, const char*, bool) { VORN_PENDING(); }
void ClientTelnetScriptHooks() { VORN_PENDING(); }
void RunCacheFile(uint32_t, uint8_t, const char*) { VORN_PENDING(); }
bool ClientScriptHasItems() {
  VORN_PENDING();
  return false;
}
const char* ClientMobDisplayName(uint32_t) {
  VORN_PENDING();
  return nullptr;
}

// No flicks, glides, icons, appearance lists, stat panels or screen objects yet: nothing to free,
// mark or unload; an icon's direction count is not known yet.
// No drawing, icon sizes or state names yet: nothing drawn, every icon the default size.
uint32_t ClientDrawValue(ClientValue, WideInlineArray<DrawItem>*, uint8_t, uint32_t, uint16_t) {
  VORN_PENDING();
  return 0;
}
uint32_t MobImageId(uint32_t, const char** stateName) {
  VORN_PENDING();
  if (stateName) *stateName = nullptr;
  return kClientNone;
}
uint32_t ObjImageId(uint32_t, const char** stateName) {
  VORN_PENDING();
  if (stateName) *stateName = nullptr;
  return kClientNone;
}
void ClientIconClearUseMarks() { VORN_PENDING(); }
void ClientIconMarkUsed(uint32_t) { VORN_PENDING(); }
void ClientUnloadIdleIcons(uint32_t) { VORN_PENDING(); }
void ClientAppearanceListsMark(ClientMarkFn) { VORN_PENDING(); }
void ClientFreeAppearanceLists() { VORN_PENDING(); }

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

// ---- the facade's resource, query, text and command services ----
#include "libvorn/client/clientstate.h"
#include "libvorn/client/facade_services.h"

bool LoadResourceFlag(uint16_t) {
  VORN_PENDING();
  return false;
}
void ClientUnloadIcons() { VORN_PENDING(); }
uint32_t ClientImportResourceFile(const char*) {
  VORN_PENDING();
  return 0;
}
ClientValue ClientRefLocation(ClientValue) {
  VORN_PENDING();
  return NullValueRef();
}
const char* ClientValueDesc(ClientValue) {
  VORN_PENDING();
  return "";
}
const char* ClientValueText(ClientValue) {
  VORN_PENDING();
  return "";
}
bool WalkCommand(uint8_t) {
  VORN_PENDING();
  return false;
}
bool StepCommand(uint8_t) {
  VORN_PENDING();
  return false;
}
uint8_t ClientAppearanceMidPair(ClientValue) {
  VORN_PENDING();
  return 0;
}
uint8_t ClientAppearanceFlagBit8(ClientValue) {
  VORN_PENDING();
  return 0;
}
bool ClientValueMouseIcon(ClientValue, uint8_t, uint8_t* kind, uint32_t* image) {
  VORN_PENDING();
  *kind = 0;
  *image = kClientNone;
  return false;
}
int32_t MouseDragMessage(ClientValue, uint8_t, ClientValue, const char*, ClientValue, const char*, int32_t, int32_t,
                         int32_t, const char*, const char*, const char*) {
  VORN_PENDING();
  return 0;
}
int32_t MouseTargetMessage(uint8_t, ClientValue, const char*, int32_t, int32_t, int32_t, int32_t, int32_t,
                           const char*, const char*) {
  VORN_PENDING();
  return 0;
}
const char* CommandWithText(const char*, const char*) {
  VORN_PENDING();
  return "";
}
const char* CommandWithValue(const char*, ClientValue) {
  VORN_PENDING();
  return nullptr;
}
const char* VerbCommandText(const char*) {
  VORN_PENDING();
  return "";
}
bool ClientMapIcons(const char*, MapIcon** entries, uint32_t* count, int32_t, int32_t) {
  VORN_PENDING();
  if (entries) *entries = nullptr;
  if (count) *count = 0;
  return false;
}
void ClientDrawValueItems(ClientValue, std::vector<std::pair<uint32_t, float>>* items) {
  VORN_PENDING();
  items->clear();
}
uint32_t UsableCommandTexts(InlineArray<const char*>*, InlineArray<const char*>*) {
  VORN_PENDING();
  return 0;
}
uint32_t ContextCommandTexts(ClientValue, InlineArray<const char*>*, InlineArray<const char*>*) {
  VORN_PENDING();
  return 0;
}
uint32_t PanelCommandTexts(InlineArray<const char*>*, InlineArray<const char*>*) {
  VORN_PENDING();
  return 0;
}
bool ClientOpenResource(uint32_t, CacheEntry** entry, ResourceCache** cache, FILE** file, bool) {
  VORN_PENDING();
  if (entry) *entry = nullptr;
  if (cache) *cache = nullptr;
  if (file) *file = nullptr;
  return false;
}
void ClientReleaseResourceFile(FILE* file) {
  VORN_PENDING();
  if (file) fclose(file);
}
