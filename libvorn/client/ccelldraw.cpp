// Map cells as draw items and as text cells, the text cells of things, images and moving effects,
// the position a thing reference names, and the per-tick pass that moves the moving effects.
#include <cmath>

#include "libvorn/builder/value.h"
#include "libvorn/client/cappear.h"
#include "libvorn/client/catommsg.h"
#include "libvorn/client/cdraw.h"
#include "libvorn/client/cflick.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmap.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/cvisible.h"
#include "libvorn/utils/cellprn.h"
#include "libvorn/utils/debugio.h"

namespace {

// The window cell of map cell (x, y) on the current level, none outside the window.
const ClientMapCell* WindowCell(int x, int y) {
  if (!ClientWindow.cells) return nullptr;
  // Subtracting the window's origin turns map coordinates into a window column and row, and a
  // negative result lies left of or below the window.
  int c = x - ClientMap.windowX, r = y - ClientMap.windowY;
  if (c < 0 || r < 0 || c >= ClientMap.windowWidth || r >= ClientMap.windowHeight) return nullptr;
  // The array's own dimensions are tested apart from the window's, because the index below is
  // computed from them. Cells are stored column by column: with 20 allocated rows, column 2, row 5
  // is element 45.
  if (c >= ClientWindow.allocatedCols || r >= ClientWindow.allocatedRows) return nullptr;
  return &ClientWindow.cells[(size_t)c * ClientWindow.allocatedRows + r];
}

const ClientMapCell* MapCell(int x, int y) {
  // The range is tested before the casts, since 65536 cut to 16 bits would turn into column 0.
  if (x < 0 || y < 0 || x > 0xFFFF || y > 0xFFFF) return nullptr;
  return ClientCellAt((uint16_t)x, (uint16_t)y, (uint16_t)ClientMap.level);
}

const ClientAppearanceList* CellList(const ClientMapCell* cell) {
  return cell && cell->appearanceList != kClientNone ? ClientAppearanceListTable[cell->appearanceList] : nullptr;
}

// An appearance counts as defined when it has an entry and is no longer pending.
bool Defined(uint32_t id) {
  const ClientAppearance* a = ClientAppearanceTable[id];
  return a && !(a->state & kAppearancePending);
}

// The head of the turf images of map cell (x, y): the view grid's list inside the grid, else the
// cell record's.
uint32_t TurfImageHead(int x, int y) {
  // Pending regrouping has to run before a head is read, or the chain found could be out of date.
  if (ClientTurfImagesRegroup) ClientRegroupTurfImages();
  int vx, vy;
  ServerToView(x, y, &vx, &vy);
  uint32_t head = ClientTurfImageHead(vx, vy);
  if (head != kClientNone) return head;
  if (x < 0 || y < 0 || x > 0xFFFF || y > 0xFFFF) return kClientNone;
  const ClientCellRecord* r = ClientFindCellRecord((uint16_t)x, (uint16_t)y, (uint16_t)ClientMap.level);
  return r ? r->imageHead : kClientNone;
}

// Walks an image chain; a damaged chain ends after one visit per slot.
template <class Fn>
void ForEachImage(uint32_t head, Fn fn) {
  for (uint32_t slot = head, steps = 0; slot != kClientNone && steps <= ClientImageTable.count; steps++) {
    const ClientImage* im = ClientImageAt(slot);
    if (!im) break;
    // The link is read before fn runs, so the walk does not depend on what the callback does with
    // the image.
    uint32_t next = im->next;
    fn(slot, im);
    slot = next;
  }
}

// Merges an appearance into cell, which builds up the result across the recursion: underlays, then
// the appearance itself, then overlays. Foreground and background compete separately, each against
// the layer last stored for it. Returns the id actually used, even if it changed nothing in the
// cell.
uint32_t TextCellOf(uint32_t id, uint32_t fallback, TextCell* cell, uint32_t depth, bool* reported) {
  if (depth > kMaxAppearanceNesting) {
    // The flag is shared by the whole recursion, so one outer call prints at most one message
    // however many branches go too deep.
    if (!*reported) BugPrintf("Appearance nesting too deep (%u)\n", id);
    *reported = true;
    return kClientNone;
  }
  const ClientAppearance* a = ClientAppearanceTable[id];
  // Only a pending appearance gives way to its fallback. Underlays and overlays are called with
  // kClientNone, so a pending one is merged as it stands.
  if (a && (a->state & kAppearancePending) && id != fallback && fallback != kClientNone) {
    id = fallback;
    a = ClientAppearanceTable[id];
  }
  if (!a) return kClientNone;
  for (uint16_t i = 0; i < a->underlayCount; i++) TextCellOf(a->underlays[i], kClientNone, cell, depth + 1, reported);
  const TextMovie* m = a->textMovie;
  if (m && m->count && m->cells) {
    // A frame index past the end shows frame 0.
    const TextCell& frame = m->cells[m->currentCell < m->count ? m->currentCell : 0];
    // Character 255 means no character: a cell holding it takes a character from any layer, and a
    // frame holding it leaves the foreground alone. Equal layers replace, so the later one wins:
    // over a character on layer 3, layer 2 is ignored and another layer 3 takes over.
    if ((a->layer >= cell->fgLayer || cell->character == 255) && frame.character != 255) {
      cell->character = frame.character;
      cell->fgRed = frame.fgRed;
      cell->fgGreen = frame.fgGreen;
      cell->fgBlue = frame.fgBlue;
      // The background bit belongs to the background half, so the cell keeps its own bit here and
      // takes only the other flags from the frame.
      cell->flags = (uint8_t)((cell->flags & kCellBackground) | (frame.flags & ~kCellBackground));
      cell->fgLayer = a->layer;
    }
    // The first background is accepted on any layer, as bgLayer means nothing until the bit is
    // set. The cell may end up with one appearance's character on another's background.
    if ((frame.flags & kCellBackground) && (a->layer >= cell->bgLayer || !(cell->flags & kCellBackground))) {
      cell->bgRed = frame.bgRed;
      cell->bgGreen = frame.bgGreen;
      cell->bgBlue = frame.bgBlue;
      cell->bgLayer = a->layer;
      cell->flags |= kCellBackground;
    }
  }
  for (uint16_t i = 0; i < a->overlayCount; i++) TextCellOf(a->overlays[i], kClientNone, cell, depth + 1, reported);
  return id;
}

// Merges a mob or obj and then its images. Mode bit 0 lets the images of an invisible thing
// through; the return value still names only the thing's own appearance, so it is kClientNone in
// that case.
uint32_t AtomTextCell(bool mob, uint32_t index, TextCell* cell, uint8_t mode) {
  const ClientAtom* a = mob ? ClientMobByIndex(index) : ClientObjByIndex(index);
  if (!a) return kClientNone;
  uint32_t sight = ClientSightFlags();
  bool visible = mob ? ClientMobVisible(index, mode, sight) : ClientObjVisible(index, mode, sight);
  uint32_t result = kClientNone;
  if (visible) result = ClientTextCellOf(a->appearance, a->shownAppearance, cell);
  else if (!(mode & 1)) return kClientNone;
  ForEachImage(a->imageHead, [&](uint32_t slot, const ClientImage*) { ClientImageTextCell(slot, cell); });
  return result;
}

}  // namespace

uint32_t ClientTextCellOf(uint32_t appearance, uint32_t fallback, TextCell* cell) {
  bool reported = false;
  return cell ? TextCellOf(appearance, fallback, cell, 0, &reported) : kClientNone;
}

uint32_t ClientImageTextCell(uint32_t slot, TextCell* cell) {
  const ClientImage* im = ClientImageAt(slot);
  // An image whose key is kClientNone adds nothing to the cell.
  if (!im || im->key == kClientNone) return kClientNone;
  return ClientTextCellOf(im->appearance, kClientNone, cell);
}

uint32_t ClientMobTextCell(uint32_t mob, TextCell* cell, uint8_t mode) { return AtomTextCell(true, mob, cell, mode); }
uint32_t ClientObjTextCell(uint32_t obj, TextCell* cell, uint8_t mode) { return AtomTextCell(false, obj, cell, mode); }

// The coordinates serve only the visibility test; the text comes from the area's appearance and
// images.
uint32_t ClientAreaTextCell(uint32_t area, TextCell* cell, uint8_t mode, int x, int y) {
  const ClientArea* a = ClientAreaByIndex(area);
  if (!a) return kClientNone;
  uint32_t result = kClientNone;
  if (ClientAreaVisible(area, mode, x, y, ClientSightFlags())) result = ClientTextCellOf(a->appearance, a->shownAppearance, cell);
  else if (!(mode & 1)) return kClientNone;
  ForEachImage(a->imageHead, [&](uint32_t slot, const ClientImage*) { ClientImageTextCell(slot, cell); });
  return result;
}

uint32_t CellTextCell(int x, int y, uint8_t mode, TextCell* cell) {
  if (!cell) return kClientNone;
  // The cell's list is merged before the turf's visibility is tested, so its text stays in the
  // cell even when kClientNone is returned below.
  if (const ClientAppearanceList* list = CellList(WindowCell(x, y)))
    for (uint16_t i = 0; i < list->count; i++) ClientTextCellOf(list->ids[i], kClientNone, cell);
  const ClientMapCell* c = MapCell(x, y);
  if (!c) return kClientNone;
  uint32_t result = kClientNone;
  if (ClientTurfVisible(x - ClientMap.windowX, y - ClientMap.windowY, mode, ClientSightFlags()))
    result = ClientTextCellOf(c->appearance, c->shownAppearance, cell);
  else if (!(mode & 1)) return kClientNone;
  ForEachImage(TurfImageHead(x, y), [&](uint32_t slot, const ClientImage*) { ClientImageTextCell(slot, cell); });
  return result;
}

uint32_t ThingTextCell(uint8_t type, uint32_t data, TextCell* cell, uint8_t mode) {
  if (!cell) return kClientNone;
  switch (type) {
    case kCvMob: return ClientMobTextCell(data, cell, mode);
    case kCvObj: return ClientObjTextCell(data, cell, mode);
    // An area reference carries no cell, so -1, -1 is passed as the position.
    case kCvArea: return ClientAreaTextCell(data, cell, mode, -1, -1);
    case kCvTurf: {
      int x, y;
      UnpackTurfPos(data, &x, &y);
      return CellTextCell(x, y, mode, cell);
    }
    default: return kClientNone;
  }
}

// Returns the index of the first visible effect, in table order, whose position rounds to the
// cell.
uint32_t ClientMovingEffectAt(int x, int y) {
  uint32_t sight = ClientSightFlags();
  for (uint32_t i = 0; i < ClientMovingEffectTable.count && i < 0xFFFF; i++) {
    const ClientMovingEffect* e = ClientMovingEffectByIndex((uint16_t)i);
    // Rounding a non-finite position gives no defined number, so such an effect is passed over.
    if (!e || !std::isfinite(e->x) || !std::isfinite(e->y)) continue;
    if (std::lround(e->x) != x || std::lround(e->y) != y) continue;
    if (ClientAppearanceVisible(e->appearance, kClientNone, 0x01, x, y, sight)) return i;
  }
  return kClientNone;
}

uint32_t ClientMovingEffectTextCell(uint32_t effect, TextCell* cell) {
  // Tested before the cast, which would turn 0x10000 into effect 0.
  if (effect >= ClientMovingEffectTable.count || effect >= 0xFFFF) return kClientNone;
  const ClientMovingEffect* e = ClientMovingEffectByIndex((uint16_t)effect);
  return e ? ClientTextCellOf(e->appearance, kClientNone, cell) : kClientNone;
}

// Adds the cell's appearance list, then the turf or its flick, then the turf's images. The list
// may be null when only the returned id is wanted. stateName works both ways: its incoming value
// is used for drawing, and the turf's icon state may replace it at the end.
uint32_t CellDrawItems(int x, int y, WideInlineArray<DrawItem>* list, uint8_t mode, uint32_t sight,
                       const char** stateName, uint16_t extra) {
  float depth = x < 0 ? 0 : ClientDepthKey(x, y, 0, 0, false);
  const char* given = stateName ? *stateName : nullptr;
  uint32_t result = kClientNone;
  if (const ClientAppearanceList* cellList = CellList(WindowCell(x, y))) {
    for (uint16_t i = 0; i < cellList->count; i++) {
      uint32_t id = cellList->ids[i];
      if (!Defined(id)) continue;
      const ClientAppearance* a = ClientAppearanceTable[id];
      DrawState s = DrawStateFor(id);
      s.defaultLayer = a->layer;
      s.cardinal = a->cardinal;
      s.full = a->dir;
      s.depthKey = depth;
      s.state = given;
      s.list = list;
      s.extra = extra;
      result = DrawAppearance(s);
    }
  }
  const ClientMapCell* c = MapCell(x, y);
  if (!c) return result;
  bool visible = ClientTurfVisible(x - ClientMap.windowX, y - ClientMap.windowY, mode, sight);
  // The turf used for offsets, directions and state names is the current appearance once defined,
  // else the one shown before it, else none.
  uint32_t turfId = Defined(c->appearance) ? c->appearance : ClientAppearanceTable[c->shownAppearance] ? c->shownAppearance
                                                                                                      : kClientNone;
  const ClientAppearance* ta = ClientAppearanceTable[turfId];
  // A turf shifted left or down by pixels sorts as the cell it reaches into.
  float turfDepth = depth;
  if (ta && x >= 0 && ClientMap.mapFormat == 0) {
    int tx = x, ty = y;
    int w = ClientMap.iconWidth ? ClientMap.iconWidth : 1, h = ClientMap.tileHeight ? ClientMap.tileHeight : 1;
    // Division truncates toward zero, so w - 1 is subtracted first to round down. With 32-pixel
    // icons, -1 and -32 both give one cell left and -33 gives two.
    if (ta->pixelX < 0) tx += (ta->pixelX - w + 1) / w;
    if (ta->pixelY < 0) ty += (ta->pixelY - h + 1) / h;
    turfDepth = ClientDepthKey(tx, ty, 0, 0, false);
  }
  uint32_t first = list ? list->size : 0;
  if (visible) {
    // A running flick is drawn in place of the turf's appearance, borrowing its layer, directions
    // and pixel offsets.
    if (c->flick != kClientNone && ClientFlickAt(c->flick)) {
      float layer = ta && ta->layer >= 0 ? ta->layer : 2.0f;
      uint8_t cardinal = ta ? ta->cardinal : 2, full = ta ? ta->dir : 2;
      result = DrawFlick(c->flick, cardinal, full, false, list, layer, ta ? ta->pixelX : 0, ta ? ta->pixelY : 0,
                         ta ? ta->pixelZ : 0, turfDepth, extra);
    } else if (ta) {
      DrawState s = DrawStateFor(c->appearance);
      s.fallback = c->shownAppearance;
      s.depthKey = turfDepth;
      s.state = given;
      s.list = list;
      s.extra = extra;
      result = DrawAppearance(s);
    }
  } else if (!(mode & 1)) {
    // Leaves before the images are drawn and without touching *stateName.
    return result;
  }
  // The range of items the turf has just added; it goes to DrawImage by address, so each image
  // sees what the one before left there.
  uint32_t count = (list ? list->size : 0) - first;
  const char* state = stateName ? (given ? given : "") : (ta && ta->iconState ? ta->iconState : "");
  uint8_t cardinal = ta ? ta->cardinal : 2, full = ta ? ta->dir : 2;
  ForEachImage(TurfImageHead(x, y), [&](uint32_t slot, const ClientImage*) {
    uint32_t r = DrawImage(slot, list, turfDepth, &first, &count, state, cardinal, full, false, 0, 0, 0, extra,
                           ta ? ta->icon : kClientNone);
    // The last image that yields an id decides the result; one that yields none keeps the earlier
    // id.
    if (r != kClientNone) result = r;
  });
  if (stateName && ta) {
    // The caller receives the appearance's own string, not a copy. An empty state is handed back
    // only when the appearance has its state flag set; otherwise the caller's name stays.
    if (ta->iconState && *ta->iconState) *stateName = ta->iconState;
    else if (ta->flags & kAppearanceStateSet) *stateName = ta->iconState ? ta->iconState : "";
  }
  return result;
}

uint32_t CellImageId(int x, int y, const char** stateName) {
  // Mode 1 keeps the images in play even when the turf is hidden.
  return CellDrawItems(x, y, nullptr, 1, 0, stateName, 0);
}

// On false the outputs are left untouched. Width and height matter only for cell references.
bool ClientRefPosition(uint8_t type, uint32_t data, int* x, int* y, int* z, int width, int height) {
  switch (type) {
    case kCvMob:
    case kCvObj: {
      const ClientAtom* a = ClientAtomByRef(type, data);
      if (!a || a->x < 0 || a->y < 0) return false;
      *x = a->x;
      *y = a->y;
      *z = ClientMap.level;
      return true;
    }
    case kCvTurf:
      UnpackTurfPos(data, x, y);
      *z = ClientMap.level;
      return true;
    case kCvCell:
      // Guards the divisions below. On a map 10 wide and 5 high, cell 73 is x 3, y 2, z 1.
      if (width <= 0 || height <= 0) return false;
      *x = (int)(data % (uint32_t)width);
      *y = (int)((data / (uint32_t)width) % (uint32_t)height);
      *z = (int)(data / (uint32_t)width / (uint32_t)height);
      return true;
    default: return false;
  }
}

void AdvanceMovingEffects() {
  if (!ClientMovingEffectTable.count) return;
  ClientMapChanged = 1;
  float w = ClientMap.iconWidth ? ClientMap.iconWidth : 1, h = ClientMap.tileHeight ? ClientMap.tileHeight : 1;
  for (uint32_t i = 0; i < ClientMovingEffectTable.count && i < 0xFFFF; i++) {
    ClientMovingEffect* e = ClientMovingEffectByIndex((uint16_t)i);
    if (!e) continue;
    if (!std::isfinite(e->x) || !std::isfinite(e->y)) {
      ClientFreeMovingEffect((uint16_t)i);
      continue;
    }
    // 1. Where it goes: a thing it follows, or the stored cell.
    int tx = e->targetX, ty = e->targetY;
    switch (e->ownerKind) {
      case kCvMob:
      case kCvObj: {
        const ClientAtom* a = ClientAtomByRef(e->ownerKind, e->owner);
        // When the followed thing is gone or has no position, the effect keeps heading for the
        // last cell stored.
        if (a && a->x >= 0 && a->y >= 0) {
          tx = a->x;
          ty = a->y;
        }
        break;
      }
      case kCvTurf: UnpackTurfPos(e->owner, &tx, &ty); break;
      case kCvCell: {
        int z;
        if (!ClientRefPosition(kCvCell, e->owner, &tx, &ty, &z, ClientMap.mapWidth, ClientMap.mapHeight)) {
          tx = e->targetX;
          ty = e->targetY;
        }
        break;
      }
      default: break;
    }
    // The target is written back each tick, which is what gives a vanished thing a last known
    // cell.
    e->targetX = (uint16_t)tx;
    e->targetY = (uint16_t)ty;
    // Reading the stored value back as signed lets 0xFFFF stand for -1, a target just off the
    // map's edge.
    tx = (int16_t)e->targetX;
    ty = (int16_t)e->targetY;
    // 2-3. Arrived when less than a pixel is left.
    float dx = ((float)tx - e->x) * w, dy = ((float)ty - e->y) * h;
    // Both axes must be under a pixel: 0.03 cells of 32 pixels is 0.96 and truncates to 0. Passing
    // this test also means len below is at least 1, so the division is defined.
    if ((int)dx == 0 && (int)dy == 0) {
      ClientFreeMovingEffect((uint16_t)i);
      continue;
    }
    // 4. The heading.
    float len = std::sqrt(dx * dx + dy * dy);
    float ux = dx / len, uy = dy / len;
    // Each axis counts when it holds more than half of the unit heading: 30 across and 10 up gives
    // 4 alone, while equal distances give 0.71 each and set both bits.
    uint8_t dir = ux > 0.5f ? 4 : ux < -0.5f ? 8 : 0;
    if (uy > 0.5f) dir |= 1;
    else if (uy < -0.5f) dir |= 2;
    if (dir) {
      e->dir = dir;
      e->shownDir = CardinalFacing(e->shownDir, dir);
    }
    // 5. The step: the glide size's low byte in pixels per tick, else one cell.
    const ClientAppearance* a = ClientAppearanceTable[e->appearance];
    uint32_t s = a ? (a->glideSize & 0xFF) : 0;
    // Pixels become cells here: 8 pixels straight across a 32-pixel icon is a step of 0.25.
    float sx = s ? ux * (float)s / w : ux, sy = s ? uy * (float)s / h : uy;
    // 6. Never past the target.
    float rx = (float)tx - e->x, ry = (float)ty - e->y;
    // A negative product means the step would change the sign of the remaining distance. With 0.1
    // left and a step of 0.25, 0.1 * -0.15 is negative and the axis lands exactly on the target;
    // the effect is then freed as arrived on a later tick.
    e->x = rx * (rx - sx) < 0 ? (float)tx : e->x + sx;
    e->y = ry * (ry - sy) < 0 ? (float)ty : e->y + sy;
    // 7. Out of the window: gone.
    if (e->x < ClientMap.windowX || e->y < ClientMap.windowY || e->x > ClientMap.windowX + ClientMap.windowWidth ||
        e->y > ClientMap.windowY + ClientMap.windowHeight)
      ClientFreeMovingEffect((uint16_t)i);
  }
}
