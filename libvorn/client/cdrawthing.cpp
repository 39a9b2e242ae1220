// Drawing mobs, objs, areas, their images, flicks and moving effects as draw items, the image ids
// things show, and the mouse-pointer images.
#include <cmath>

#include "libvorn/client/cappear.h"
#include "libvorn/client/cdraw.h"
#include "libvorn/client/cflick.h"
#include "libvorn/client/cglide.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmovie.h"
#include "libvorn/client/cresource.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/cvisible.h"
#include "libvorn/client/vornclient.h"

namespace {

// Saturates instead of wrapping: 40000 becomes 32767, where a bare cast to int16_t would give
// -25536 and put the item on the opposite side.
int16_t Clamp16(int32_t v) { return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// The appearance a thing is drawn with: its current one, or the shown one while that is missing or
// pending.
const ClientAppearance* UsedAppearance(uint32_t current, uint32_t shown) {
  // Falls back when the current entry is null or still pending. The shown entry is returned
  // unchecked and can be null too, so callers test the result before reading it.
  const ClientAppearance* a = ClientAppearanceTable[current];
  if (!a || (a->state & kAppearancePending)) a = ClientAppearanceTable[shown];
  return a;
}

// The icon state name an appearance shows over an inherited one.
const char* StateOver(const ClientAppearance* a, const char* inherited) {
  // Four cases in order: no appearance keeps the inherited name; a non-empty own name wins; an
  // empty own name with kAppearanceStateSet replaces the inherited one with ""; without that flag
  // the inherited name stays. The returned pointer may point into the appearance's own string, not
  // a copy.
  if (!a) return inherited;
  if (a->iconState && *a->iconState) return a->iconState;
  if (a->flags & kAppearanceStateSet) return a->iconState ? a->iconState : "";
  return inherited;
}

// Callers note list->size before drawing and pass it as from, so just the items pushed since then
// get the flag. A null list is left alone.
void MarkLayered(WideInlineArray<DrawItem>* list, uint32_t from) {
  if (list)
    for (uint32_t k = from; k < list->size; k++) list->data[k].flags |= 0x04;
}

// One thing's image list, drawn after the thing.
uint32_t DrawImageList(uint32_t head, WideInlineArray<DrawItem>* list, float depth, uint32_t* first, uint32_t* count,
                       const char* state, uint8_t cardinal, uint8_t full, bool moving, int32_t ox, int32_t oy,
                       int32_t oz, uint16_t extra, uint32_t ownerIcon, uint32_t result) {
  // The last image visited decides the return value. If it yields kClientNone, the owner's own
  // result is returned, even when an earlier image in the chain had an id.
  uint32_t last = kClientNone;
  // A damaged chain must not loop: at most one visit per image slot.
  for (uint32_t slot = head, steps = 0; slot != kClientNone && steps <= ClientImageTable.count; steps++) {
    const ClientImage* im = ClientImageAt(slot);
    if (!im) break;
    last = DrawImage(slot, list, depth, first, count, state, cardinal, full, moving, ox, oy, oz, extra, ownerIcon);
    slot = im->next;
  }
  return last != kClientNone ? last : result;
}

// Overwrites the position and size that drawing gave the items, so everything from the given index
// on, attached images included, carries the bounds of the atom that owns it.
void SetBounds(WideInlineArray<DrawItem>* list, uint32_t from, const ClientAtom* a) {
  if (!list) return;
  for (uint32_t k = from; k < list->size; k++) {
    DrawItem& item = list->data[k];
    item.boundX = a->boundX;
    item.boundY = a->boundY;
    item.width = (int16_t)a->boundW;
    item.height = (int16_t)a->boundH;
  }
}

// Shared body of DrawMob and DrawObj. With a null list nothing is collected, but the image id is
// still worked out and returned. holder is both input and output: it brings in the inherited state
// name and leaves with the name for whatever is drawn next.
uint32_t DrawAtom(bool mob, uint32_t index, WideInlineArray<DrawItem>* list, uint8_t mode, uint32_t sight,
                  const char** holder, uint16_t extra) {
  ClientAtom* a = mob ? ClientMobByIndex(index) : ClientObjByIndex(index);
  if (!a) return kClientNone;
  const ClientAppearance* used = UsedAppearance(a->appearance, a->shownAppearance);
  bool visible = mob ? ClientMobVisible(index, mode, sight) : ClientObjVisible(index, mode, sight);
  uint32_t start = list ? list->size : 0;
  uint32_t first = start;
  // The thing's own offsets; the walk adds the appearance's, the depth key needs the sum.
  int32_t ox = a->glideX + a->offsetX + a->stepX, oy = a->glideY + a->offsetY + a->stepY, oz = a->offsetZ;
  // With a glide of 4, an offset of 2, no step and an appearance pixelX of 8, ox is 6 and tx is
  // 14. DrawAppearance gets the 6 and adds the 8 itself; passing tx there would count the 8 twice.
  int32_t tx = ox + (used ? used->pixelX : 0), ty = oy + (used ? used->pixelY : 0);
  // A negative x has no map position to sort by, so the key is 0. The flick and the attached
  // images get the same key as the thing itself.
  float depth = a->x < 0 ? 0 : ClientDepthKey(a->x, a->y, tx, ty, a->glideFlag != 0);
  bool moving = a->glideFlag != 0;
  const char* given = holder ? *holder : nullptr;
  // Written back to the atom, not to a local copy, so the direction outlasts this call, even for
  // an invisible thing or a null list. It must come before the drawing below, which reads dir and
  // shownDir.
  if (used && (used->flags & kAppearanceOwnDir)) {
    a->dir = used->dir;
    a->shownDir = used->cardinal;
  }
  uint32_t result = kClientNone;
  if (visible) {
    // A running flick takes the place of the normal appearance. A flick index that no longer
    // resolves falls back to the appearance, so the thing does not vanish.
    if (a->flick == kClientNone || !ClientFlickAt(a->flick)) {
      DrawState s = DrawStateFor(a->appearance);
      s.fallback = a->shownAppearance;
      s.cardinal = a->shownDir;
      s.full = a->dir;
      s.depthKey = depth;
      s.time = ClientAnimClock - a->changeTime;
      s.state = given;
      s.moving = moving;
      s.list = list;
      s.pixelX = ox;
      s.pixelY = oy;
      s.pixelZ = oz;
      s.extra = extra;
      result = DrawAppearance(s);
    } else {
      // A negative layer means none was set: a mob then uses 4 and an obj 3, while an appearance
      // layer of 4.5 is kept.
      float layer = used && used->layer >= 0 ? used->layer : mob ? 4.0f : 3.0f;
      result = DrawFlick(a->flick, a->shownDir, a->dir, moving, list, layer, ox, oy, oz, depth, extra);
    }
  }
  // Bit 1 of mode lets attached images through even when the thing itself is not visible; the
  // result can then come from an image alone.
  if (visible || (mode & 1)) {
    // With a holder, images get the incoming name unless kAppearanceStateSet is on; without one,
    // they get the thing's own name. If "open" comes in and the appearance says "shut" without the
    // flag, the images are drawn with "open", and StateOver then hands "shut" onward.
    const char* state = holder ? (given ? given : "") : (used && used->iconState ? used->iconState : "");
    if (holder && used && (used->flags & kAppearanceStateSet)) state = used->iconState ? used->iconState : "";
    uint32_t count = (list ? list->size : 0) - first;
    result = DrawImageList(a->imageHead, list, depth, &first, &count, state, a->shownDir, a->dir, moving, ox, oy, oz,
                           extra, used ? used->icon : kClientNone, result);
  }
  // Has to follow the image list, because an overriding image may have cut the list back to start
  // and pushed new items that need the bounds as well.
  SetBounds(list, start, a);
  if (holder) *holder = StateOver(used, given);
  return result;
}

}  // namespace

uint32_t DrawMob(uint32_t mob, WideInlineArray<DrawItem>* list, uint8_t mode, uint32_t sight, const char** stateName,
                 uint16_t extra) {
  return DrawAtom(true, mob, list, mode, sight, stateName, extra);
}

uint32_t DrawObj(uint32_t obj, WideInlineArray<DrawItem>* list, uint8_t mode, uint32_t sight, const char** stateName,
                 uint16_t extra) {
  return DrawAtom(false, obj, list, mode, sight, stateName, extra);
}

// Follows the same course as DrawAtom but without flicks, offsets, bounds or a direction taken
// from the appearance: dir serves as both the cardinal and the full direction. Negative
// coordinates stand for no position and give depth 0.
uint32_t DrawArea(uint32_t area, WideInlineArray<DrawItem>* list, uint8_t mode, uint8_t dir, int x, int y,
                  const char** stateName, uint16_t extra) {
  const ClientArea* a = ClientAreaByIndex(area);
  if (!a) return kClientNone;
  const ClientAppearance* used = UsedAppearance(a->appearance, a->shownAppearance);
  bool visible = ClientAreaVisible(area, mode, x, y, ClientSightFlags());
  uint32_t first = list ? list->size : 0;
  float depth = x < 0 || y < 0 ? 0 : ClientDepthKey(x, y, used ? used->pixelX : 0, used ? used->pixelY : 0, false);
  const char* given = stateName ? *stateName : nullptr;
  uint32_t result = kClientNone;
  if (visible) {
    DrawState s = DrawStateFor(a->appearance);
    s.fallback = a->shownAppearance;
    s.cardinal = s.full = dir;
    s.depthKey = depth;
    s.time = ClientAnimClock - a->changeTime;
    s.state = given;
    s.list = list;
    s.extra = extra;
    result = DrawAppearance(s);
  }
  if (visible || (mode & 1)) {
    const char* state = stateName ? (given ? given : "") : (used && used->iconState ? used->iconState : "");
    if (stateName && used && (used->flags & kAppearanceStateSet)) state = used->iconState ? used->iconState : "";
    uint32_t count = (list ? list->size : 0) - first;
    result = DrawImageList(a->imageHead, list, depth, &first, &count, state, dir, dir, false, 0, 0, 0, extra,
                           used ? used->icon : kClientNone, result);
  }
  if (stateName) *stateName = StateOver(used, given);
  return result;
}

uint32_t DrawImage(uint32_t slot, WideInlineArray<DrawItem>* list, float depthKey, uint32_t* ownerFirst,
                   uint32_t* ownerCount, const char* state, uint8_t cardinal, uint8_t full, bool moving, int32_t ox,
                   int32_t oy, int32_t oz, uint16_t extra, uint32_t ownerIcon) {
  const ClientImage* im = ClientImageAt(slot);
  if (!im || im->key == kClientNone) return kClientNone;
  const ClientAppearance* ia = ClientAppearanceTable[im->appearance];
  // Changes just the local parameters, so the owner and the next images in the chain keep their
  // own direction.
  if (ia && (ia->flags & kAppearanceOwnDir)) {
    cardinal = ia->cardinal;
    full = ia->dir;
  }
  if (ia && (ia->flags & kAppearanceStateSet)) state = ia->iconState ? ia->iconState : "";
  bool covers = ia && (ia->flags & kAppearanceOverride) && list && ownerFirst;
  // An overriding image drops what its owner has put in the list so far, earlier images included.
  // If the owner began at 7 and the size is 10, the list is cut to 7 and this image's items start
  // there; later images append after them. Without a list there is nothing to cut.
  if (covers) {
    if (*ownerFirst < list->size) list->size = *ownerFirst;
    *ownerFirst = list->size;
  }
  uint32_t before = list ? list->size : 0;
  DrawState s = DrawStateFor(im->appearance);
  s.cardinal = cardinal;
  s.full = full;
  s.defaultLayer = 5.0f;
  s.depthKey = depthKey;
  s.time = ClientAnimClock - im->startTime;
  s.state = state;
  s.moving = moving;
  s.list = list;
  s.inheritedIcon = ownerIcon;
  s.pixelX = ox;
  s.pixelY = oy;
  s.pixelZ = oz;
  s.extra = extra;
  uint32_t result = DrawAppearance(s);
  // From here the owner's count covers the overriding image's items alone, since before was taken
  // after the cut.
  if (covers && ownerCount) *ownerCount = list->size - before;
  return result;
}

// Pushes underlays, then the main picture, then overlays, all copied from one base state so that
// they share offsets, depth and elapsed time. The returned id is the main picture's, never a
// layer's.
uint32_t DrawFlick(uint32_t flick, uint8_t cardinal, uint8_t full, bool moving, WideInlineArray<DrawItem>* list,
                   float defaultLayer, int32_t ox, int32_t oy, int32_t oz, float depthKey, uint16_t extra) {
  const ClientFlick* f = ClientFlickAt(flick);
  if (!f) return kClientNone;
  DrawState base = DrawStateFor(kClientNone);
  base.cardinal = cardinal;
  base.full = full;
  base.defaultLayer = defaultLayer;
  base.depthKey = depthKey;
  base.time = f->elapsed;
  base.moving = moving;
  base.list = list;
  base.pixelX = ox;
  base.pixelY = oy;
  base.pixelZ = oz;
  base.extra = extra;
  for (uint16_t i = 0; i < f->underlayCount; i++) {
    DrawState s = base;
    s.appearance = f->underlays[i];
    uint32_t before = list ? list->size : 0;
    DrawAppearance(s);
    MarkLayered(list, before);
  }
  uint32_t image = kClientNone;
  bool found = false;
  const ClientResource* e = ClientResourceTable[f->icon];
  if (e && (e->flags & kIconEntryLoaded)) {
    // The entry's own movie and image serve when it has no state table. With a table the flick's
    // state must be found in it; otherwise both are cleared and the flick's appearance is drawn
    // instead.
    uint32_t movie = e->movie, single = e->image;
    if (e->stateTable != kClientNone) {
      uint8_t missing = 0;
      if (ClientFindIconState(e->stateTable, f->state ? f->state : "", moving, &movie, &single, true, &missing) == 0)
        movie = single = kClientNone;
    }
    if (movie != kClientNone) {
      uint8_t notFound = 0;
      image = SelectMovieFrame(movie, kClientNone, cardinal, full, f->elapsed, moving, -1, false, &notFound);
      found = !notFound;
    } else {
      image = single;
      found = single != kClientNone;
    }
  }
  if (!found) {
    DrawState s = base;
    s.appearance = f->appearance;
    image = DrawAppearance(s);
  } else if (list) {
    // This picture does not pass through DrawAppearance, so layer, offsets, size and depth group
    // are filled in by hand. The offsets are clamped because the item stores 16 bits.
    DrawItem item = DefaultDrawItem();
    item.imageId = (int32_t)image;
    item.layer = defaultLayer + depthKey;
    item.pixelX = Clamp16(ox);
    item.pixelY = Clamp16(oy);
    item.pixelZ = Clamp16(oz);
    item.width = (int16_t)ClientMap.iconWidth;
    item.height = (int16_t)ClientMap.tileHeight;
    item.depthGroup = (int16_t)extra;
    list->Push(item);
  }
  for (uint16_t i = 0; i < f->overlayCount; i++) {
    DrawState s = base;
    s.appearance = f->overlays[i];
    uint32_t before = list ? list->size : 0;
    DrawAppearance(s);
    MarkLayered(list, before);
  }
  return image;
}

void DrawMovingEffects(int x, int y, uint8_t mode, WideInlineArray<DrawItem>* list) {
  uint32_t sight = ClientSightFlags();
  // The index is passed as 16 bits; stopping below 0xFFFF keeps the cast from wrapping round to
  // the first effects.
  for (uint32_t i = 0; i < ClientMovingEffectTable.count && i < 0xFFFF; i++) {
    const ClientMovingEffect* e = ClientMovingEffectByIndex((uint16_t)i);
    // NaN and infinities are dropped first, and the fmin and fmax below bound the rest, because
    // converting an out-of-range float to an integer is undefined.
    if (!e || !std::isfinite(e->x) || !std::isfinite(e->y)) continue;
    // The cast drops the fraction, so an effect at 3.7 belongs to cell 3, and one at -0.5 to cell
    // 0.
    if (Clamp16((int32_t)std::fmax(std::fmin(e->x, 32767.0f), -32768.0f)) != x ||
        Clamp16((int32_t)std::fmax(std::fmin(e->y, 32767.0f), -32768.0f)) != y)
      continue;
    if (!ClientAppearanceVisible(e->appearance, kClientNone, mode, x, y, sight)) continue;
    // Turns the fraction within the cell into rounded pixels: with icons 32 wide, an effect at
    // 3.25 in cell 3 is shifted by 8. Large icons hit the limit: 0.75 of 256 is 192, which becomes
    // 127.
    auto offset = [](float v) {
      int32_t n = (int32_t)(v + 0.5f);
      return n < -127 ? -127 : n > 127 ? 127 : n;
    };
    DrawState s = DrawStateFor(e->appearance);
    s.cardinal = e->shownDir;
    s.full = e->dir;
    s.defaultLayer = 5.0f;
    s.time = ClientAnimClock - e->startTime;
    s.list = list;
    s.pixelX = offset((float)ClientMap.iconWidth * (e->x - (float)x));
    s.pixelY = offset((e->y - (float)y) * (float)ClientMap.iconHeight);
    DrawAppearance(s);
  }
}

// The null list makes this a pure id lookup, and mode 1 lets attached images count even if the mob
// is not visible. It still goes through DrawAtom, so it can update the mob's direction and the
// state name.
uint32_t MobImageId(uint32_t mob, const char** stateName) {
  return DrawMob(mob, nullptr, 1, 0, stateName, 0);
}

uint32_t ObjImageId(uint32_t obj, const char** stateName) {
  return DrawObj(obj, nullptr, 1, 0, stateName, 0);
}

// Position -1, -1 says the area is asked about without a cell, which makes DrawArea use depth 0.
uint32_t AreaImageId(uint32_t area, const char** stateName) {
  return DrawArea(area, nullptr, 1, 2, -1, -1, stateName, 0);
}

void ClientUpdateMouseCursors() {
  const ClientAppearance* client = ClientAppearanceTable[ClientAppearanceId];
  // Entries that are not filled below stay kClientNone, so with no client appearance or no loaded
  // icon the front end still gets a full set of empty pointers.
  uint32_t images[5] = {kClientNone, kClientNone, kClientNone, kClientNone, kClientNone};
  if (client) {
    ClientEyeGlideSize = client->glideSize;
    const ClientAppearance* holder = client->refKinds[0] == 2 ? ClientAppearanceTable[client->refIds[0]] : nullptr;
    const ClientResource* e = holder ? ClientResourceTable[holder->icon] : nullptr;
    static const char* const kStates[5] = {"", "over", "drag", "drop", "all"};
    for (int i = 0; e && (e->flags & kIconEntryLoaded) && i < 5; i++) {
      // Only the unnamed state may start from the icon's own movie or image. The four named ones
      // start empty, so without a state table they stay kClientNone and do not repeat the default
      // pointer.
      uint32_t movie = i == 0 ? e->movie : kClientNone, single = i == 0 ? e->image : kClientNone;
      if (e->stateTable != kClientNone) {
        uint8_t missing = 0;
        ClientFindIconState(e->stateTable, kStates[i], false, &movie, &single, i == 0, &missing);
      }
      uint8_t notFound = 0;
      if (movie != kClientNone) images[i] = SelectMovieFrame(movie, kClientNone, 2, 2, ClientAnimClock, false, -1, true,
                                                              &notFound);
      else images[i] = single;
      if (notFound) images[i] = kClientNone;
    }
  }
  // The order differs from kStates: "all" goes first, followed by the unnamed state, "over",
  // "drag" and "drop". Reordering kStates means changing these indices too.
  if (VornClient* fe = CurrentFrontEnd()) fe->SetMouseCursors_CIO(images[4], images[0], images[1], images[2], images[3]);
}
