// Screen locations of appearances, the screen object set, and the composition of the screen tile
// grids from the screen list.
#include "libvorn/client/cscreen.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "libvorn/client/cappear.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientflags.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/drawitem.h"
#include "libvorn/client/frontend.h"
#include "libvorn/client/mwglobalcon.h"
#include "libvorn/icons/icon.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/screenloc.h"

// ---- records ----

ClientScreenLoc::ClientScreenLoc(const ClientScreenLoc& other) { ScreenLocAssign(this, other); }

ClientScreenLoc& ClientScreenLoc::operator=(const ClientScreenLoc& other) {
  ScreenLocAssign(this, other);
  return *this;
}

ClientScreenLoc::~ClientScreenLoc() { free(name); }

// A deep copy: each record owns its name and frees it in the destructor, so two records must never
// share the pointer.
void ScreenLocAssign(ClientScreenLoc* to, const ClientScreenLoc& from) {
  if (to == &from) return;
  char* copy = StrDup(from.name);
  free(to->name);
  to->valid = from.valid;
  to->firstX = from.firstX;
  to->firstY = from.firstY;
  to->secondX = from.secondX;
  to->secondY = from.secondY;
  to->firstPixelX = from.firstPixelX;
  to->firstPixelY = from.firstPixelY;
  to->secondPixelX = from.secondPixelX;
  to->secondPixelY = from.secondPixelY;
  to->flags = from.flags;
  to->name = copy;
}

void ScreenLocReset(ClientScreenLoc* loc) {
  free(loc->name);
  // The assignment that follows goes through ScreenLocAssign, which frees the target's name;
  // without this the same block would be freed twice.
  loc->name = nullptr;
  *loc = ClientScreenLoc();
}

// ---- grids ----

template <class T>
Array2D<T>& Array2D<T>::operator=(const Array2D& other) {
  if (this == &other) return *this;
  ClearTiles();
  ZeroSizes();
  // Compares both dimensions and not the product, because the position of a tile depends on the
  // row count.
  if (allocatedCols != other.allocatedCols || allocatedRows != other.allocatedRows) {
    delete[] tiles;
    tiles = nullptr;
    // Zeroed before the allocation, so that a failure leaves a consistent grid without tiles.
    allocatedCols = allocatedRows = 0;
    size_t n = (size_t)other.allocatedCols * other.allocatedRows;
    if (n) {
      tiles = new (std::nothrow) T[n];
      if (!tiles) {
        ReportOutOfMemory();
        return *this;
      }
      allocatedCols = other.allocatedCols;
      allocatedRows = other.allocatedRows;
    }
  }
  size_t n = (size_t)allocatedCols * allocatedRows;
  for (size_t i = 0; i < n; i++) tiles[i] = other.tiles[i];
  viewWidth = other.viewWidth;
  viewHeight = other.viewHeight;
  width = other.width;
  height = other.height;
  left = other.left;
  right = other.right;
  top = other.top;
  bottom = other.bottom;
  lastWidth = other.lastWidth;
  lastHeight = other.lastHeight;
  return *this;
}

// Changes the allocation only, not the extent in use. With keep, the overlapping tiles move to
// their places under the new row count; otherwise the old contents are lost. On failure the grid
// stays as it was.
template <class T>
bool Array2D<T>::SetSize(int32_t cols, int32_t rows, bool keep) {
  if (cols < 0) cols = 0;
  if (rows < 0) rows = 0;
  if (cols == allocatedCols && rows == allocatedRows) return true;
  size_t n = (size_t)cols * (size_t)rows;
  // The dimensions are stored in 16 bits, so a larger value would be cut short and no longer match
  // the allocation.
  if (cols > 0xFFFF || rows > 0xFFFF || n > kMaxScreenTiles) {
    static bool reported = false;
    if (!reported) BugPrintf("Screen tile grid too large (%d x %d)\n", (int)cols, (int)rows);
    reported = true;
    return false;
  }
  T* grown = nullptr;
  if (n) {
    grown = new (std::nothrow) T[n];
    if (!grown) {
      ReportOutOfMemory();
      return false;
    }
  }
  if (keep && tiles) {
    // Tiles are stored column by column, so each one's index changes with the row count: in column
    // 1, row 0 moves from index 3 to 5 when 3 rows become 5. Swapping hands over the tile's lists
    // without copying them.
    uint32_t c = std::min<uint32_t>((uint32_t)cols, allocatedCols), r = std::min<uint32_t>((uint32_t)rows, allocatedRows);
    for (uint32_t x = 0; x < c; x++)
      for (uint32_t y = 0; y < r; y++) std::swap(grown[(size_t)x * rows + y], tiles[(size_t)x * allocatedRows + y]);
  }
  delete[] tiles;
  tiles = grown;
  allocatedCols = (uint16_t)cols;
  allocatedRows = (uint16_t)rows;
  return true;
}

// Covers the whole allocation, not just the extent in use, and keeps the array for the next
// composition.
template <class T>
void Array2D<T>::ClearTiles() {
  size_t n = (size_t)allocatedCols * allocatedRows;
  for (size_t i = 0; i < n; i++) tiles[i].Clear();
}

// The member templates are defined in this source file, so a grid of another tile type needs its
// own instantiation here.
template struct Array2D<MW_ScreenTile>;

// ---- the set ----

ScreenObjectSet::ScreenObjectSet() { ScreenObjectSetInit(this); }
ScreenObjectSet::~ScreenObjectSet() { ScreenObjectSetDestroy(this); }
void ScreenObjectSet::Clear() { ScreenObjectSetClear(this); }

// Frees nothing, so it is meant for a set that owns nothing yet; on one in use, the list, the
// texts and the named grids would leak.
void ScreenObjectSetInit(ScreenObjectSet* set) {
  set->screenList = nullptr;
  set->warned.clear();
  set->shown = set->changed = 0;
  set->named.clear();
}

// The set owns the list nodes, the warned texts and the named grids, and all are freed here. The
// main grid keeps its tile array.
void ScreenObjectSetClear(ScreenObjectSet* set) {
  FreeClientValueNodes(set->screenList);
  set->screenList = nullptr;
  for (char* t : set->warned) free(t);
  set->warned.clear();
  for (auto& entry : set->named) delete entry.second;
  set->named.clear();
  set->main.ClearTiles();
  set->main.ZeroSizes();
  set->main.viewWidth = set->main.viewHeight = 0;
  set->main.lastWidth = set->main.lastHeight = 0;
  set->shown = set->changed = 0;
}

void ScreenObjectSetDestroy(ScreenObjectSet* set) {
  ScreenObjectSetClear(set);
  set->warned.shrink_to_fit();
}

ScreenObjectSet* CurrentScreenObjects() { return CurrentClientState ? CurrentClientState->screenObjects : nullptr; }

// Reports the values of the current client state's set only; without a current state nothing is
// marked.
void ScreenListMark(ClientMarkFn mark) {
  ScreenObjectSet* set = CurrentScreenObjects();
  if (!set) return;
  for (ClientValueNode* n = set->screenList; n; n = n->next) mark(n->value.type, n->value.datum);
}

// ---- parsing ----

namespace {

bool WorldDebugOn() { return CurrentConnection && CurrentConnection->worldFlags[1]; }

// Each text is reported once until the set is cleared. After kMaxWarnedScreenLocs different texts
// further ones stay silent, which bounds both the memory and the output.
void WarnInvalid(ScreenObjectSet* set, const char* text) {
  if (!WorldDebugOn() || !set) return;
  for (char* t : set->warned)
    if (!strcmp(t, text)) return;
  if (set->warned.size() >= kMaxWarnedScreenLocs) return;
  char* copy = StrDup(text);
  if (!copy) return;
  set->warned.push_back(copy);
  ClientPrintf("QORVA Warning: invalid screen_loc \"%s\"\n", text);
}

// One coordinate of the parse: counted from the centre (stored + 1), from the near edge (-500 to
// 500), or from the far edge (the remainder by 1000, brought into -500..500).
int32_t ConvertCoordinate(int32_t v, bool centred, uint8_t edgeFlag, uint8_t centreFlag, uint8_t* flags) {
  // Tested first, so that an absent coordinate gets its own marker and sets no edge or centre
  // flag.
  if (v == kScreenLocUnset) return kScreenCoordUnset;
  if (centred) {
    *flags |= centreFlag;
    // PlaceThing takes 1 off every coordinate, so the exact centre, 0, is stored as 1 and comes
    // out as 0 again.
    return v + 1;
  }
  if (v >= -500 && v <= 500) return v;
  *flags |= edgeFlag;
  // 1000 becomes 0, the far edge itself, and 998 becomes 998 - 1000 = -2, two tiles before it.
  // 1002 becomes 2, two tiles beyond.
  int32_t r = v % 1000;
  if (r > 500 || r < -500) r -= 1000 * (r / 500);
  return r;
}

// Puts a pair of corners in order along one axis.
void NormalisePair(int32_t* first, int32_t* second, int16_t* firstPixel, int16_t* secondPixel, uint8_t* flags,
                   uint8_t firstEdge, uint8_t secondEdge, uint8_t firstCentre, uint8_t secondCentre) {
  // A centred corner cannot be ordered against an edge until the view size is known; PlaceThing
  // orders those.
  if (*second == kScreenCoordUnset || (*flags & (firstCentre | secondCentre))) return;
  bool firstFar = *flags & firstEdge, secondFar = *flags & secondEdge;
  // Near to far is already in order whatever the numbers: 5 from the near edge to 0 from the far
  // edge stays. Far to near is always swapped, and on the same edge the smaller number goes first.
  bool swap = (firstFar && !secondFar) || (*second < *first && !(secondFar && !firstFar));
  if (!swap) return;
  std::swap(*first, *second);
  std::swap(*firstPixel, *secondPixel);
  // Toggling both bits moves the single far flag to the other corner. When both or neither are
  // set, the swap changes nothing about them.
  if (firstFar != secondFar) *flags ^= (uint8_t)(firstEdge | secondEdge);
}

}  // namespace

// Replaces the record behind loc. Empty or invalid text deletes it and leaves null, and an
// existing record is reused for valid text. On a failed allocation loc stays null.
void ClientParseScreenLoc(ScreenObjectSet* set, const char* text, ClientScreenLoc** loc) {
  if (!loc) return;
  if (!text || !*text) {
    delete *loc;
    *loc = nullptr;
    return;
  }
  ScreenLoc frame;
  // ConvertCoordinate depends on this frame of 1 to 1000: it takes numbers outside -500 to 500 as
  // counted from the far edge.
  frame.corner1.x = frame.corner1.y = 1;
  frame.corner2.x = frame.corner2.y = 1000;
  ScreenLoc parsed;
  const char* cursor = text;
  if (ParseLocationText(&frame, &cursor, &parsed, true) <= 0) {
    delete *loc;
    *loc = nullptr;
    WarnInvalid(set, text);
    return;
  }
  if (!*loc) {
    *loc = new (std::nothrow) ClientScreenLoc;
    if (!*loc) {
      ReportOutOfMemory();
      return;
    }
  }
  ClientScreenLoc* r = *loc;
  // A reused record still has the coordinates, flags and name of its previous text.
  ScreenLocReset(r);
  r->name = parsed.name ? StrDup(parsed.name) : nullptr;
  r->valid = 1;
  // Collected in a local and stored last, since the conversion adds flags and the normalising may
  // move them between corners.
  uint8_t flags = 0;
  const ScreenCorner &a = parsed.corner1, &b = parsed.corner2;
  r->firstX = ConvertCoordinate(a.x, a.flags & kScreenCenterX, kScreenFirstXRight, kScreenFirstXCenter, &flags);
  r->firstY = ConvertCoordinate(a.y, a.flags & kScreenCenterY, kScreenFirstYTop, kScreenFirstYCenter, &flags);
  r->secondX = ConvertCoordinate(b.x, b.flags & kScreenCenterX, kScreenSecondXRight, kScreenSecondXCenter, &flags);
  r->secondY = ConvertCoordinate(b.y, b.flags & kScreenCenterY, kScreenSecondYTop, kScreenSecondYCenter, &flags);
  r->firstPixelX = a.pixelX;
  r->firstPixelY = a.pixelY;
  r->secondPixelX = b.pixelX;
  r->secondPixelY = b.pixelY;
  // Runs after the pixel offsets are stored, because they change places together with their
  // corners.
  NormalisePair(&r->firstX, &r->secondX, &r->firstPixelX, &r->secondPixelX, &flags, kScreenFirstXRight,
                kScreenSecondXRight, kScreenFirstXCenter, kScreenSecondXCenter);
  NormalisePair(&r->firstY, &r->secondY, &r->firstPixelY, &r->secondPixelY, &flags, kScreenFirstYTop,
                kScreenSecondYTop, kScreenFirstYCenter, kScreenSecondYCenter);
  r->flags = flags;
}

// ---- lookups ----

namespace {

// No name means the main grid. An unknown name gives null and creates nothing; only PlaceThing
// adds named grids.
ScreenTileGrid* GridNamed(ScreenObjectSet* set, const char* name) {
  if (!name || !*name) return &set->main;
  auto it = set->named.find(name);
  return it == set->named.end() ? nullptr : it->second;
}

// The appearance a screen thing is drawn with: its own, its fallback while that is pending.
ClientAppearance* ThingAppearance(ClientValue v) {
  // Both stay kClientNone for a value of another type or an atom or area that is not found. A
  // plain appearance has no fallback.
  uint32_t own = kClientNone, fallback = kClientNone;
  if (v.type == kCvMob || v.type == kCvObj) {
    if (const ClientAtom* atom = ClientAtomByRef(v.type, v.datum)) {
      own = atom->appearance;
      fallback = atom->shownAppearance;
    }
  } else if (v.type == kCvArea) {
    if (const ClientArea* area = ClientAreaByIndex(v.datum)) {
      own = area->appearance;
      fallback = area->shownAppearance;
    }
  } else if (v.type == kCvAppearance) {
    own = v.datum;
  }
  return ClientAppearanceOrFallback(own, fallback);
}

}  // namespace

// Appends to the vectors without clearing them and returns how many values it added. The offset
// vectors may be null; values may not.
uint32_t ScreenObjectsAt(ScreenObjectSet* set, const char* name, int x, int y, std::vector<ClientValue>* values,
                         std::vector<int16_t>* xOffsets, std::vector<int16_t>* yOffsets, int baseX, int baseY) {
  if (!set) return 0;
  ScreenTileGrid* grid = GridNamed(set, name);
  // Both limits are needed: ScreenComposeTiles sets the main extent before growing the allocation,
  // so after a failed growth the extent can be larger than the tiles that exist.
  if (!grid || x < 0 || y < 0 || x >= grid->width || y >= grid->height || x >= grid->allocatedCols ||
      y >= grid->allocatedRows)
    return 0;
  MW_ScreenTile& tile = grid->At((uint32_t)x, (uint32_t)y);
  uint32_t n = (uint32_t)tile.values.size();
  // Goes backwards, so the thing placed last on the tile comes first in the results.
  for (uint32_t i = n; i-- > 0;) {
    ClientValue v = tile.values[i];
    values->push_back(v);
    // Sums the thing's own displacement, which is then taken from the tile's offset. With base 10,
    // pixelX 4, step 2 and glide 0, a tile offset of 16 gives 16 - 16 = 0.
    int dx = baseX, dy = baseY;
    if (ClientAppearance* a = ThingAppearance(v)) {
      dx += a->pixelX;
      dy += a->pixelY;
    }
    if (v.type == kCvMob || v.type == kCvObj) {
      if (const ClientAtom* atom = ClientAtomByRef(v.type, v.datum)) {
        dx += atom->stepX + atom->glideX;
        dy += atom->stepY + atom->glideY;
      }
    }
    if (xOffsets) xOffsets->push_back((int16_t)(tile.xOffsets[i] - dx));
    if (yOffsets) yOffsets->push_back((int16_t)(tile.yOffsets[i] - dy));
  }
  return n;
}

// ---- composition ----

namespace {

// The screen location record of a thing (through its appearance), none without one.
ClientScreenLoc* ThingScreenLoc(ClientValue v) {
  // The record belongs to the appearance, so things with the same appearance share it.
  ClientAppearance* a = ThingAppearance(v);
  return a && a->screenLoc && a->screenLoc->valid ? a->screenLoc : nullptr;
}

void ExchangeAxis(int32_t* first, int32_t* second, uint8_t* flags, uint8_t firstEdge, uint8_t secondEdge) {
  std::swap(*first, *second);
  bool a = *flags & firstEdge, b = *flags & secondEdge;
  if (a != b) *flags ^= (uint8_t)(firstEdge | secondEdge);
}

// Moves every column (row) of the extent in use up by n, leaving n empty ones at the start.
void ShiftColumns(ScreenTileGrid* g, int32_t n) {
  // Runs from the last column down so that no column is moved twice. With width 3 and n = 2,
  // column 2 goes to 4, 1 to 3 and 0 to 2. The empty columns swapped in come from beyond the
  // extent, so the grid must have been grown first.
  for (int32_t x = g->width - 1; x >= 0; x--)
    for (uint32_t y = 0; y < g->allocatedRows; y++) std::swap(g->At((uint32_t)(x + n), y), g->At((uint32_t)x, y));
}

void ShiftRows(ScreenTileGrid* g, int32_t n) {
  for (uint32_t x = 0; x < g->allocatedCols; x++)
    for (int32_t y = g->height - 1; y >= 0; y--) std::swap(g->At(x, (uint32_t)(y + n)), g->At(x, (uint32_t)y));
}

// Never shrinks either dimension and always keeps the tiles, so it can be called in the middle of
// a composition.
bool Grow(ScreenTileGrid* g, int32_t cols, int32_t rows) {
  return g->SetSize(std::max<int32_t>(cols, g->allocatedCols), std::max<int32_t>(rows, g->allocatedRows), true);
}

// Counts across the main and the named grids together; ScreenComposeTiles must zero it before the
// first placement.
size_t placedEntries = 0;   // of the composition under way

// Turns the thing's location into a tile rectangle, makes room for it in the grid and appends the
// thing to each tile covered. If it is too large or memory runs out, it is left out entirely,
// never clipped.
void PlaceThing(ScreenObjectSet* set, ClientValue v, uint16_t halfW, uint16_t halfH, uint16_t iconW, uint16_t iconH) {
  ClientScreenLoc* loc = ThingScreenLoc(v);
  if (!loc) return;
  ScreenTileGrid* g = &set->main;
  if (loc->name && *loc->name) {
    auto it = set->named.find(loc->name);
    if (it == set->named.end()) {
      // A grid is added as soon as a location names it, even if nothing gets placed there;
      // ScreenComposeTiles removes those left with width 0.
      ScreenTileGrid* made = new (std::nothrow) ScreenTileGrid;
      if (!made) {
        ReportOutOfMemory();
        return;
      }
      it = set->named.emplace(loc->name, made).first;
    }
    g = it->second;
  }
  if (loc->firstX == kScreenCoordUnset || loc->firstY == kScreenCoordUnset) return;
  // Coordinates count from 1 at the view's near edge, and left and bottom are the tiles added in
  // front of the view by earlier things. With left 2, coordinate 1 is column 2.
  int32_t x1 = g->left - 1 + loc->firstX, y1 = g->bottom - 1 + loc->firstY;
  int32_t x2 = g->left - 1 + loc->secondX, y2 = g->bottom - 1 + loc->secondY;
  int32_t px = loc->firstPixelX, py = loc->firstPixelY;
  uint8_t f = loc->flags;
  if (f) {
    // In a view 17 wide with left 0, a stored 0 on the far edge gives -1 + 0 + 17 = 16, the last
    // column.
    if (f & kScreenFirstXRight) x1 += g->viewWidth;
    if (f & kScreenSecondXRight) x2 += g->viewWidth;
    if (f & kScreenFirstYTop) y1 += g->viewHeight;
    if (f & kScreenSecondYTop) y2 += g->viewHeight;
    // The division rounds down: a view 15 wide has its middle at 7, and one 16 wide also gives 7,
    // the column just before the middle.
    if (f & kScreenFirstXCenter) x1 += (g->viewWidth - 1) / 2;
    if (f & kScreenFirstYCenter) y1 += (g->viewHeight - 1) / 2;
    if (f & kScreenSecondXCenter) x2 += (g->viewWidth - 1) / 2;
    if (f & kScreenSecondYCenter) y2 += (g->viewHeight - 1) / 2;
    if ((f & 0x50) && g->viewWidth % 2 == 0) px += halfW;
    if ((f & 0xa0) && g->viewHeight % 2 == 0) py += halfH;
    // Corners on different edges may cross in a small view: 5 from the near edge to 0 from the far
    // edge in a view 3 wide gives x1 = 4 and x2 = 2, and the range becomes 2 to 4.
    if (loc->secondX != kScreenCoordUnset && x2 < x1) {
      ExchangeAxis(&loc->firstX, &loc->secondX, &loc->flags, kScreenFirstXRight, kScreenSecondXRight);
      std::swap(x1, x2);
    }
    if (loc->secondY != kScreenCoordUnset && y2 < y1) {
      ExchangeAxis(&loc->firstY, &loc->secondY, &loc->flags, kScreenFirstYTop, kScreenSecondYTop);
      std::swap(y1, y2);
    }
  }
  // Without a second corner the thing covers a single tile on that axis, and the value computed
  // above from the marker is discarded.
  if (loc->secondX == kScreenCoordUnset) x2 = x1;
  if (loc->secondY == kScreenCoordUnset) y2 = y1;
  if (x2 < x1 || y2 < y1) return;
  size_t covered = ((size_t)(x2 - x1) + 1) * ((size_t)(y2 - y1) + 1);
  // Limits both one thing and the whole composition, before any memory is taken for the tiles.
  if (covered > kMaxTilesPerThing || placedEntries + covered > kMaxScreenTileEntries) {
    DebugPrintf("Screen object %u:%u covers %zu tiles; left out\n", (unsigned)v.type, (unsigned)v.datum, covered);
    return;
  }
  placedEntries += covered;
  // Tiles cannot have negative indexes, so the contents move up instead. For x1 = -2 and x2 = 0 in
  // a width of 17, the grid grows to 19, left rises by 2 and the range becomes 0 to 2. Later
  // things add the new left and so still line up with those already placed.
  if (x1 < 0) {
    int32_t n = -x1;
    if (!Grow(g, g->width + n, g->height)) return;
    ShiftColumns(g, n);
    g->left += n;
    g->width += n;
    g->lastWidth = g->width;
    set->changed = 1;
    x2 += n;
    x1 = 0;
  }
  if (y1 < 0) {
    int32_t n = -y1;
    if (!Grow(g, g->width, g->height + n)) return;
    ShiftRows(g, n);
    g->bottom += n;
    g->height += n;
    g->lastHeight = g->height;
    set->changed = 1;
    y2 += n;
    y1 = 0;
  }
  int32_t width = g->width, height = g->height;
  if (x2 >= width) width = x2 + 1;
  if (y2 >= height) height = y2 + 1;
  // Icons larger than a tile are drawn past the tile they are placed on, so the extent must
  // include what they reach.
  if (GetDefaultIconUntiled()) {
    WideInlineArray<DrawItem> items;
    items.Init();
    ClientDrawValue(v, &items, 1, 0, 0);
    for (uint32_t i = 0; i < items.size; i++) {
      uint16_t w = 0, h = 0;
      ClientIconSize((uint32_t)items.data[i].imageId, &w, &h);
      // Rounds the icon up to whole tiles: a 64-pixel icon at column 4 with 32-pixel tiles needs 4
      // + 2 = 6 columns. The test of iconW also keeps the division from a zero.
      if (iconW && w > iconW) width = std::max<int32_t>(width, x2 + (w + iconW - 1) / iconW);
      if (iconH && h > iconH) height = std::max<int32_t>(height, y2 + (h + iconH - 1) / iconH);
    }
    items.Release();
  }
  if (width != g->width || height != g->height) {
    // The extent is raised only after the allocation has succeeded, so the loop below stays within
    // existing tiles.
    if (!Grow(g, width, height)) return;
    g->width = g->lastWidth = width;
    g->height = g->lastHeight = height;
    set->changed = 1;
  }
  for (int32_t y = y1; y <= y2; y++) {
    for (int32_t x = x1; x <= x2; x++) {
      MW_ScreenTile& tile = g->At((uint32_t)x, (uint32_t)y);
      // The three lists grow together; ScreenObjectsAt reads the offsets at the index of the
      // value.
      tile.values.push_back(v);
      tile.xOffsets.push_back((int16_t)px);
      tile.yOffsets.push_back((int16_t)py);
    }
  }
}

}  // namespace

// Rebuilds every tile from the screen list. The view size must be stored before the placing, which
// needs it for far and centred coordinates, and the margins and named views are worked out after
// it, when the extents are final.
void ScreenComposeTiles(ScreenObjectSet* set, int32_t viewWidth, int32_t viewHeight, bool shown) {
  if (!set) return;
  ScreenTileGrid& m = set->main;
  m.viewWidth = viewWidth;
  m.viewHeight = viewHeight;
  m.ClearTiles();
  m.ZeroSizes();
  for (auto& entry : set->named) {
    // Named grids are emptied but kept, so those still in use keep their allocation.
    entry.second->ClearTiles();
    entry.second->ZeroSizes();
  }
  uint16_t iconW = 32, iconH = 32;
  GetDefaultIconSize(&iconW, &iconH);
  placedEntries = 0;
  // List order becomes the order within each tile, and things that extend a grid shift it for
  // those after them.
  for (ClientValueNode* n = set->screenList; n; n = n->next) PlaceThing(set, n->value, iconW / 2, iconH / 2, iconW, iconH);
  // The main grid covers at least the view, even with nothing placed: left 2 and a view 17 wide
  // make it 19.
  if (m.width < m.left + viewWidth) m.width = m.left + viewWidth;
  if (m.height < m.bottom + viewHeight) m.height = m.bottom + viewHeight;
  // What lies beyond the view on the far sides: a width of 21 with left 2 and a view of 17 leaves
  // 2 columns on the right.
  int32_t right = m.width - (m.left + viewWidth), top = m.height - (m.bottom + viewHeight);
  m.right = right > 0 ? right : 0;
  m.top = top > 0 ? top : 0;
  // Composing only raises the changed mark and never lowers it, so a change stays noted over
  // several compositions.
  if (m.width != m.lastWidth || m.height != m.lastHeight || (uint32_t)shown != set->shown) {
    m.lastWidth = m.width;
    m.lastHeight = m.height;
    Grow(&m, m.width, m.height);
    set->changed = 1;
  }
  for (auto it = set->named.begin(); it != set->named.end();) {
    ScreenTileGrid* g = it->second;
    // Nothing was placed on this grid in this composition. Its named view, if there is one, is set
    // to 0 x 0 but not removed.
    if (g->width == 0) {
      if (NamedView* view = FindNamedView(it->first.c_str())) view->width = view->height = 0;
      delete g;
      // Erasing invalidates the iterator, so the loop goes on from the one that erase returns.
      it = set->named.erase(it);
      continue;
    }
    NamedView* view = FindNamedView(it->first.c_str());
    if (!view) view = AddNamedView(it->first.c_str(), 0, 0);
    if (view) {
      // Fits in 16 bits, since the extent of a named grid never exceeds its allocation and SetSize
      // limits that to 0xFFFF.
      view->width = (uint16_t)g->width;
      view->height = (uint16_t)g->height;
    }
    ++it;
  }
  set->shown = shown ? 1 : 0;
}
