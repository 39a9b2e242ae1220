// The appearance walk and the depth key.
#include "libvorn/client/cdraw.h"

#include <cmath>

#include "libvorn/client/cappear.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmovie.h"
#include "libvorn/client/cresource.h"
#include "libvorn/client/ctick.h"
#include "libvorn/utils/debugio.h"

namespace {

// One top-level walk: where its items start, and whether its nesting was reported.
struct WalkRun {
  // The list may already hold items of other values, so the budget of a walk counts from here.
  uint32_t start;
  uint32_t visits;   // appearances walked: bounded like the items, so wide self-nesting ends too
  bool reported;
};

int16_t Clamp16(int32_t v) { return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// Past kMaxItemsPerValue items of this walk the item is dropped without a report, while the walk
// goes on and can still answer an image id.
void Append(const DrawState& s, uint32_t image, float layer, WalkRun& run, int32_t flags) {
  if (!s.list || s.list->size - run.start >= kMaxItemsPerValue) return;
  DrawItem item = DefaultDrawItem();
  item.imageId = (int32_t)image;
  item.layer = layer + s.depthKey;
  item.pixelX = Clamp16(s.pixelX);
  item.pixelY = Clamp16(s.pixelY);
  item.pixelZ = Clamp16(s.pixelZ);
  item.width = (int16_t)ClientMap.iconWidth;
  item.height = (int16_t)ClientMap.tileHeight;
  item.depthGroup = (int16_t)s.extra;
  item.flags = flags;
  s.list->Push(item);
}

uint32_t Walk(const DrawState& s, WalkRun& run);

// The children start from parent, which carries the owner's resolved offsets, direction, layer and
// icon. They get no fallback, so a pending underlay or overlay is left out.
void WalkLayers(const DrawState& s, const DrawState& parent, const uint32_t* ids, uint16_t count, WalkRun& run) {
  // Without a list the layers add nothing to the answer.
  if (!s.list) return;
  for (uint16_t i = 0; i < count; i++) {
    DrawState child = parent;
    child.appearance = ids[i];
    child.fallback = kClientNone;
    child.depth = s.depth + 1;
    uint32_t before = s.list ? s.list->size : 0;
    Walk(child, run);
    // Marks all that the child's walk added, nested items too, so the top appearance's own image
    // is told apart by lacking 0x04.
    if (s.list)
      for (uint32_t k = before; k < s.list->size; k++) s.list->data[k].flags |= 0x04;
  }
}

uint32_t Walk(const DrawState& s, WalkRun& run) {
  if (s.depth > kMaxAppearanceNesting) {
    if (!run.reported) BugPrintf("Appearance nesting too deep (%u)\n", s.appearance);
    run.reported = true;
    return kClientNone;
  }
  // The nesting limit alone would let the work explode: an appearance that lists itself twice has
  // 2^16 = 65536 walks at level 16.
  if (++run.visits > kMaxItemsPerValue) return kClientNone;
  const ClientAppearance* a = ClientAppearanceTable[s.appearance];
  if (!a) return kClientNone;
  if (a->state & kAppearancePending) {
    // A pending appearance is drawn as its fallback. That walk gets no fallback of its own, so a
    // fallback that is pending too ends it.
    if (s.fallback == s.appearance || s.fallback == kClientNone) return kClientNone;
    DrawState f = s;
    f.appearance = s.fallback;
    f.fallback = kClientNone;
    f.depth = s.depth + 1;
    return Walk(f, run);
  }
  DrawState own = s;
  // An empty state name keeps the state handed down, unless kAppearanceStateSet says that the
  // empty name is meant.
  if (a->iconState && *a->iconState) own.state = a->iconState;
  else if (a->flags & kAppearanceStateSet) own.state = "";
  float layer = a->layer >= 0 ? a->layer : s.defaultLayer;
  if (a->flags & kAppearanceOwnDir) {
    own.full = a->dir;
    own.cardinal = a->cardinal;
  }
  own.pixelX += a->pixelX;
  own.pixelY += a->pixelY;
  own.pixelZ += a->pixelZ;
  uint32_t icon = a->icon != kClientNone ? a->icon : s.inheritedIcon;
  // Copied after direction and offsets are settled: with the owner at pixelX 10, an overlay's
  // pixelX of 4 ends at 14.
  DrawState child = own;
  child.defaultLayer = layer;
  child.inheritedIcon = icon;
  uint32_t walkStart = s.list ? s.list->size : 0;
  WalkLayers(own, child, a->underlays, a->underlayCount, run);

  uint32_t image = kClientNone;
  bool found = true;
  const ClientResource* e = ClientResourceTable[icon];
  if (icon != kClientNone) {
    if (!e || !(e->flags & kIconEntryLoaded)) {
      found = false;
    } else {
      const char* name = own.state ? own.state : "";
      // An inherited icon does not lend its default picture to a named state; the state table has
      // to supply one.
      bool noDefault = a->icon == kClientNone && *name;
      uint32_t movie = noDefault ? kClientNone : e->movie, single = noDefault ? kClientNone : e->image;
      if (e->stateTable != kClientNone) {
        uint8_t missing = 0;
        // An answer of 0 clears both ids but leaves found true, so the result is an item without
        // an image, not the fallback.
        if (ClientFindIconState(e->stateTable, name, own.moving, &movie, &single, true, &missing) == 0)
          movie = single = kClientNone;
      }
      if (movie != kClientNone) {
        uint8_t notFound = 0;
        image = SelectMovieFrame(movie, kClientNone, own.cardinal, own.full, own.time, own.moving, own.frame,
                                 own.shared, &notFound);
        if (notFound) found = false;
      } else {
        image = single;
      }
    }
  }
  if (!found && s.fallback != kClientNone && s.fallback != s.appearance) {
    // The fallback takes the appearance's place: what this walk added goes.
    if (s.list) s.list->size = walkStart;
    // Copies s, not own, so the offsets, direction and state of the dropped appearance do not leak
    // into its fallback.
    DrawState f = s;
    f.appearance = s.fallback;
    f.fallback = kClientNone;
    f.depth = s.depth + 1;
    return Walk(f, run);
  }
  Append(own, found ? image : kClientNone, layer, run, 0);
  WalkLayers(own, child, a->overlays, a->overlayCount, run);
  return found ? image : kClientNone;
}

}  // namespace

DrawState DrawStateFor(uint32_t appearance) {
  DrawState s{};
  s.appearance = appearance;
  s.fallback = kClientNone;
  s.cardinal = s.full = 2;
  s.time = ClientAnimClock;
  s.inheritedIcon = kClientNone;
  s.frame = -1;
  s.shared = true;
  return s;
}

uint32_t DrawAppearance(const DrawState& state) {
  WalkRun run{state.list ? state.list->size : 0, 0, false};
  return Walk(state, run);
}

float ClientDepthKey(int32_t x, int32_t y, int32_t offsetX, int32_t offsetY, bool gliding) {
  if (x == (int32_t)kClientNone || ClientMap.mapFormat != 0) return 0;
  // An offset of -1 with width 32 floors to -1 and counts as the cell before, while positive
  // offsets leave the cell alone. The width test avoids a division by zero.
  if (offsetX < 0 && ClientMap.iconWidth) x += (int32_t)std::floor((double)offsetX / ClientMap.iconWidth);
  if (offsetY < 0 && ClientMap.iconHeight) y += (int32_t)std::floor((double)offsetY / ClientMap.iconHeight);
  int vx, vy;
  ServerToView(x, y, &vx, &vy);
  // View position (3, 5) gives (5 + 0.03) * -0.00001 = -0.0000503: higher rows get lower keys, and
  // a column counts a hundredth of a row. Gliding adds a tenth of a row step.
  float key = (float)(((double)(int16_t)vy + (double)(int16_t)vx * 0.01) * -0.00001);
  return gliding ? key + 0.000001f : key;
}

uint32_t AppearanceImageId(uint32_t appearance, uint32_t iconSource) {
  DrawState s = DrawStateFor(appearance);
  if (const ClientAppearance* src = ClientAppearanceTable[iconSource]) s.inheritedIcon = src->icon;
  return DrawAppearance(s);
}

uint32_t AppearanceImageIdFor(uint32_t appearance, uint32_t fallback, uint8_t cardinal, uint8_t full, bool moving,
                              const char* state) {
  DrawState s = DrawStateFor(appearance);
  s.fallback = fallback;
  s.cardinal = cardinal;
  s.full = full;
  s.moving = moving;
  s.state = state;
  return DrawAppearance(s);
}
