// Provisional bodies of later parts of the client engine: each does what its operation does
// while that part holds nothing (no map view, appearances, stat panels, resources or scripts).
// An owner deletes a body here when it defines the function; a message handler's owner also
// flips its row in cmsgtable.def from P to R.
#include <cstring>
#include <string>

#include "libvorn/client/cglide.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/icons/icon.h"


void AdvanceMovingEffects() { VORN_PENDING(); }
void ClientUpdateMouseCursors() { VORN_PENDING(); }
void ClientResourceArrived(FileSender*) { VORN_PENDING(); }
void ClientUploadFailed() { VORN_PENDING(); }
const char* ClientMobDisplayName(uint32_t) {
  VORN_PENDING();
  return nullptr;
}

// No flicks, glides, icons, appearance lists, stat panels or screen objects yet: nothing to free,
// mark or unload; an icon's direction count is not known yet.
// No drawing, icon sizes or state names yet: nothing drawn, every icon the default size.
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
#include "libvorn/client/consolecmds.h"

uint32_t ClientImportResourceFile(const char*) {
  VORN_PENDING();
  return 0;
}
// Until the entry operations exist: a mob or obj on the map stands on the turf of its cell.
ClientValue ClientRefLocation(ClientValue v) {
  VORN_PENDING();
  int x, y;
  if ((v.type == kCvMob && ClientMobCell(v.datum, &x, &y)) || (v.type == kCvObj && ClientObjCell(v.datum, &x, &y)))
    return TurfValueRef(PackTurfPos(x, y));
  return NullValueRef();
}
// ---- the drawing of things and turfs, until the drawing part builds them: the own appearance
// (or the shown one) of a visible thing, no images, flicks or moving effects ----
#include "libvorn/client/cappear.h"
#include "libvorn/client/cdraw.h"
#include "libvorn/client/cmap.h"
#include "libvorn/client/cvisible.h"
#include "libvorn/utils/cellprn.h"

namespace {
uint32_t PendingDrawAtom(const ClientAtom* a, bool visible, WideInlineArray<DrawItem>* list, uint16_t extra) {
  if (!a || !visible) return kClientNone;
  DrawState s = DrawStateFor(a->appearance);
  s.fallback = a->shownAppearance;
  s.list = list;
  s.extra = extra;
  s.depthKey = ClientDepthKey(a->x, a->y, a->offsetX, a->offsetY, a->glideFlag != 0);
  s.pixelX = a->glideX + a->offsetX + a->stepX;
  s.pixelY = a->glideY + a->offsetY + a->stepY;
  s.pixelZ = a->offsetZ;
  return DrawAppearance(s);
}
uint32_t PendingMergeText(uint32_t appearance, uint32_t fallback, TextCell* cell) {
  ClientAppearance* a = ClientAppearanceOrFallback(appearance, fallback);
  if (!a || !a->textMovie || !a->textMovie->count || !a->textMovie->cells) return kClientNone;
  TextCell from = a->textMovie->cells[a->textMovie->currentCell % a->textMovie->count];
  from.fgLayer = from.bgLayer = a->layer;
  MergeTextCell(&from, cell);
  return a->id;
}
}  // namespace

uint32_t DrawMob(uint32_t mob, WideInlineArray<DrawItem>* list, uint8_t mode, uint32_t sight, const char** stateName,
                 uint16_t extra) {
  VORN_PENDING();
  if (stateName) *stateName = nullptr;
  return PendingDrawAtom(ClientMobByIndex(mob), ClientMobVisible(mob, mode, sight), list, extra);
}
uint32_t DrawObj(uint32_t obj, WideInlineArray<DrawItem>* list, uint8_t mode, uint32_t sight, const char** stateName,
                 uint16_t extra) {
  VORN_PENDING();
  if (stateName) *stateName = nullptr;
  return PendingDrawAtom(ClientObjByIndex(obj), ClientObjVisible(obj, mode, sight), list, extra);
}
uint32_t DrawArea(uint32_t area, WideInlineArray<DrawItem>* list, uint8_t mode, uint8_t, int x, int y,
                  const char** stateName, uint16_t extra) {
  VORN_PENDING();
  if (stateName) *stateName = nullptr;
  const ClientArea* a = ClientAreaByIndex(area);
  if (!a || !ClientAreaVisible(area, mode, x, y, ClientSightFlags())) return kClientNone;
  DrawState s = DrawStateFor(a->appearance);
  s.fallback = a->shownAppearance;
  s.list = list;
  s.extra = extra;
  return DrawAppearance(s);
}
uint32_t CellDrawItems(int x, int y, WideInlineArray<DrawItem>* list, uint8_t mode, uint32_t sight,
                       const char** stateName, uint16_t extra) {
  VORN_PENDING();
  if (stateName) *stateName = nullptr;
  if (x < 0 || y < 0 || x > 0xFFFF || y > 0xFFFF) return kClientNone;
  const ClientMapCell* c = ClientCellAt((uint16_t)x, (uint16_t)y, (uint16_t)ClientMap.level);
  if (!c || !ClientTurfVisible(x - ClientMap.windowX, y - ClientMap.windowY, mode, sight)) return kClientNone;
  DrawState s = DrawStateFor(c->appearance);
  s.fallback = c->shownAppearance;
  s.list = list;
  s.extra = extra;
  s.depthKey = ClientDepthKey(x, y, 0, 0, false);
  return DrawAppearance(s);
}
void DrawMovingEffects(int, int, uint8_t, WideInlineArray<DrawItem>*) { VORN_PENDING(); }
uint32_t CellTextCell(int x, int y, uint8_t, TextCell* cell) {
  VORN_PENDING();
  if (x < 0 || y < 0 || x > 0xFFFF || y > 0xFFFF) return kClientNone;
  const ClientMapCell* c = ClientCellAt((uint16_t)x, (uint16_t)y, (uint16_t)ClientMap.level);
  return c ? PendingMergeText(c->appearance, c->shownAppearance, cell) : kClientNone;
}
uint32_t ThingTextCell(uint8_t type, uint32_t data, TextCell* cell, uint8_t) {
  VORN_PENDING();
  if (type == kCvMob || type == kCvObj) {
    const ClientAtom* a = ClientAtomByRef(type, data);
    return a ? PendingMergeText(a->appearance, a->shownAppearance, cell) : kClientNone;
  }
  if (type == kCvArea) {
    const ClientArea* a = ClientAreaByIndex(data);
    return a ? PendingMergeText(a->appearance, a->shownAppearance, cell) : kClientNone;
  }
  if (type == kCvTurf) {
    int x, y;
    UnpackTurfPos(data, &x, &y);
    return CellTextCell(x, y, 1, cell);
  }
  return kClientNone;
}
uint32_t ClientMovingEffectAt(int, int) {
  VORN_PENDING();
  return kClientNone;
}
uint32_t ClientMovingEffectTextCell(uint32_t, TextCell*) {
  VORN_PENDING();
  return kClientNone;
}
// ---- the typed-command parser's engine services ----
#include "libvorn/client/clientverb.h"
#include "libvorn/client/cmdparser.h"
#include "libvorn/client/verbsource.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/script/cmdalias.h"
#include "libvorn/client/cappear.h"
#include "libvorn/client/cscript.h"
#include "libvorn/utils/cmdwords.h"

