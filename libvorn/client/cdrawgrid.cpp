// The drawing lists of the map: grids of drawing cells, the fills of map content and screen
// objects (graphic and text), the layer settling, the cells of records outside the window, and the
// client's sight view.
#include "libvorn/client/cdrawgrid.h"

#include <strings.h>

#include <algorithm>
#include <cmath>

#include "libvorn/client/cappear.h"
#include "libvorn/client/cdraw.h"
#include "libvorn/client/cglide.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientflags.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmap.h"
#include "libvorn/client/cscreen.h"
#include "libvorn/client/cview.h"
#include "libvorn/client/cviewlist.h"
#include "libvorn/client/cvisible.h"
#include "libvorn/icons/icon.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"

// The negated glide offset of the view and the view centre's x (-1 when there is no centre). A
// graphic fill of the main grid sets them before it draws the screen objects, which subtract the
// shift to find the cells they cover.
int16_t ClientViewShiftX = 0, ClientViewShiftY = 0, ClientViewShiftOrigin = -1;

namespace {

// These keep a bad record or size from being reported on every fill; ClientDrawGridReset arms them
// again.
bool reportedRecordMob = false;
bool reportedRecordObj = false;
bool reportedGridSize = false;
// The server position of the cell being drawn: an area value carries none of its own.
int drawingX = -1, drawingY = -1;

uint32_t Sight() { return ClientSightFlags(); }

// The main grid's cell that keeps the seen byte of drawing position (x, y), none outside.
DrawCell* SeenPlace(int x, int y) {
  const ClientMapInfo& m = ClientMap;
  // Turns a position counted from the view's corner into a grid column and row: with borderLeft 2
  // and viewLeft 0, x 3 reads column 5. When the two are equal the position is the grid index
  // itself.
  return ClientMainDrawGrid().At(x + m.borderLeft - m.viewLeft, y + m.borderBottom - m.viewBottom);
}

DrawItem PlainItem(float layer, int32_t flags, ClientValue value) {
  DrawItem item = DefaultDrawItem();
  item.layer = layer;
  item.height = (int16_t)ClientMap.tileHeight;
  item.flags = flags;
  item.value = value;
  return item;
}

// An unknown appearance or a negative layer gives 0, so the items of the text fills reach
// DrawCellSettleLayers with nothing left to settle.
float AppearanceLayer(uint32_t id) {
  const ClientAppearance* a = ClientAppearanceByIndex(id);
  return a && a->layer >= 0 ? a->layer : 0;
}

// Draws one value with the grid's next serial; the new items carry the value and that serial.
void DrawWithSerial(MapDrawGrid* grid, DrawCell* cell, ClientValue v, uint8_t seen, uint32_t sight, int32_t flags,
                    int dx, int dy) {
  uint32_t before = cell->items.size;
  // One serial covers all that the value adds, its underlays, overlays and images included.
  // DrawCellSettleLayers and ClientDrawExtraCells rely on such a run of equal depth groups to
  // treat the items as one thing.
  uint16_t serial = grid->serial++;
  ClientDrawValue(v, &cell->items, seen, sight, serial);
  for (uint32_t i = before; i < cell->items.size; i++) {
    DrawItem& item = cell->items[i];
    item.value = v;
    item.depthGroup = (int16_t)serial;
    // Added to the flags the walk has set, so the 0x04 of underlays and overlays survives.
    item.flags |= flags;
    item.pixelX = (int16_t)(item.pixelX + dx);
    item.pixelY = (int16_t)(item.pixelY + dy);
  }
}

// For the items of moving effects, which stand for no thing of the map.
void NullValues(DrawCell* cell, uint32_t from) {
  for (uint32_t i = from; i < cell->items.size; i++) cell->items[i].value = NullValueRef();
}

// The new grid is linked in right behind the main grid, which owns it from then on. It has no
// cells yet, so the caller has to resize it before filling it.
MapDrawGrid* NewNamedGrid(const char* name) {
  MapDrawGrid& main = ClientMainDrawGrid();
  MapDrawGrid* grid = new MapDrawGrid;
  grid->name = StrDup(name);
  int cx = 0, cy = 0;
  if (ClientViewCenter(&cx, &cy)) grid->centerX = (int16_t)cx, grid->centerY = (int16_t)cy;
  grid->next = main.next;
  main.next = grid;
  return grid;
}

// Floor and ceiling of a / b for b > 0.
int FloorDiv(int a, int b) { return (int)std::floor((double)a / b); }
// Plain integer division rounds toward zero, which is wrong for offsets to the left or below:
// FloorDiv(-8, 32) is -1 and CeilDiv(-8, 32) is 0, the two columns such an icon straddles.
int CeilDiv(int a, int b) { return (int)std::ceil((double)a / b); }

}  // namespace

// ---- cells and grids ----

DrawCell::DrawCell() {
  items.Reset();
  InitTextCell(&mapText);
  InitTextCell(&screenText);
}

// The position x, y stays as it was; Resize and ClientDrawExtraCells set it after the call.
void DrawCell::Empty() {
  items.Release();
  items.Reset();
  InitTextCell(&mapText);
  InitTextCell(&screenText);
  seen = covered = 0;
}

MapDrawGrid::~MapDrawGrid() {
  free(name);
  // The main grid owns the chain of named grids: they go with it at exit.
  for (MapDrawGrid* g = next; g;) {
    MapDrawGrid* following = g->next;
    // Unlinked before the delete: otherwise the destructor of this grid would delete the rest of
    // the chain, and the loop would then go on through freed grids.
    g->next = nullptr;
    delete g;
    g = following;
  }
}

// Empties the cells even when the size stays the same, so each fill starts clean. That also clears
// the seen and covered bytes, which have to be set again afterwards.
void MapDrawGrid::Resize(uint16_t newWidth, uint16_t newHeight) {
  if (newWidth != width || newHeight != height || !cells) {
    size_t n = (size_t)newWidth * newHeight;
    // A refused size leaves the old cells and dimensions in place; they are still emptied below.
    if (n > kMaxDrawGridCells) {
      if (!reportedGridSize) BugPrintf("Drawing grid of %u x %u cells refused\n", (unsigned)newWidth, (unsigned)newHeight);
      reportedGridSize = true;
      newWidth = width, newHeight = height;
    } else {
      cells.reset(n ? new DrawCell[n] : nullptr);
      width = newWidth;
      height = newHeight;
    }
  }
  for (int x = 0; x < width; x++)
    for (int y = 0; y < height; y++) {
      // Cells lie column by column: with height 10, cell (2, 3) is at index 23.
      DrawCell& c = cells[(size_t)x * height + y];
      c.Empty();
      c.x = (int16_t)x;
      c.y = (int16_t)y;
    }
  // Extra cells stay allocated for the next fill. extraCount tells how many are in use, and extra
  // may be longer.
  for (uint16_t i = 0; i < extraCount; i++) extra[i]->Empty();
  extraCount = 0;
}

MapDrawGrid& ClientMainDrawGrid() {
  static MapDrawGrid grid;
  return grid;
}

// Names compare without regard to case. The main grid is not among the candidates, and a null name
// finds nothing.
MapDrawGrid* ClientFindDrawGrid(const char* name) {
  for (MapDrawGrid* g = ClientMainDrawGrid().next; g; g = g->next)
    if (name && strcasecmp(g->name, name) == 0) return g;
  return nullptr;
}

void ClientFreeDrawGrids() {
  MapDrawGrid& main = ClientMainDrawGrid();
  for (MapDrawGrid* g = main.next; g;) {
    MapDrawGrid* following = g->next;
    // Cut from the chain first, because the destructor deletes whatever next still points to.
    g->next = nullptr;
    delete g;
    g = following;
  }
  main.next = nullptr;
  // The main grid is a static object and cannot be deleted, so its storage goes piece by piece.
  // With cells gone, the next Resize allocates anew even for an unchanged size.
  main.cells.reset();
  main.width = main.height = 0;
  main.extra.clear();
  main.extraCount = 0;
}

void ClientDrawGridReset() {
  reportedRecordMob = reportedRecordObj = reportedGridSize = false;
  ClientViewListReset();
}

uint8_t ClientStoredSeen(int x, int y) {
  DrawCell* c = SeenPlace(x, y);
  // A position outside the grid answers the same as an unseen cell.
  return c ? c->seen : 0;
}

// ---- the sight view ----

ClientMapView& TheClientMapView() {
  static ClientMapView view;
  return view;
}

void ClientBlindMapView() {
  ClientMapView& view = TheClientMapView();
  // Marked dirty on the change from sighted to blind, not on repeated calls.
  if (!view.blind) view.dirty = 1;
  view.blind = 1;
  view.ComputeBlind();
}

void ClientMapView::QueryCell(int gx, int gy, bool* transparent, uint8_t* light, bool* areaLight, uint8_t* range) {
  // Column viewW / 2 + 1 of the sight grid lands on eyeX: with viewW 17 and eyeX 10, gx 9 gives 9
  // + 10 - 8 - 1 = 10. Rows work the same way.
  int mx = gx + eyeX - viewW / 2 - 1, my = gy + eyeY - viewH / 2 - 1;
  uint8_t see = 1, lum = 0, areaLum = 0, rng = 0;
  // Tested before the casts, since -1 as uint16_t would become 65535 and name a real column.
  const ClientMapCell* cell = mx >= 0 && my >= 0 && mx <= 0xFFFF && my <= 0xFFFF
                                  ? ClientCellAt((uint16_t)mx, (uint16_t)my, (uint16_t)ClientMap.level)
                                  : nullptr;
  if (!cell) {
    // Where there is no map cell the sight is blocked and there is no light.
    see = 0;
  } else {
    // The area's light goes to areaLum and is answered as a yes or no, while turf, objs, mobs and
    // glides share lum. All of them pass the same see and rng on, so each call starts from what
    // the earlier ones left.
    if (const ClientArea* area = ClientAreaByIndex(cell->area))
      if (area->appearance != kClientNone) ClientAppearanceSightShare(area->appearance, area->shownAppearance, &see, &areaLum, &rng, false);
    ClientAppearanceSightShare(cell->appearance, cell->shownAppearance, &see, &lum, &rng, true);
    uint32_t n = ClientObjCountAt((int16_t)mx, (int16_t)my, nullptr);
    for (uint32_t i = 0; i < n; i++) {
      const ClientAtom* a = ClientObjByIndex(ClientObjIdAt((int16_t)mx, (int16_t)my, i));
      if (a) ClientAppearanceSightShare(a->appearance, a->shownAppearance, &see, &lum, &rng, false);
    }
    // Mobs are kept in a grid with its own origin: with mobGridX 10, map column 12 is mob column
    // 2. Cells before the origin or past 16 bits count as empty.
    int mgx = mx - ClientMap.mobGridX, mgy = my - ClientMap.mobGridY;
    n = mgx >= 0 && mgy >= 0 && mgx <= 0xFFFF && mgy <= 0xFFFF ? ClientMobCountAt((uint16_t)mgx, (uint16_t)mgy) : 0;
    for (uint32_t i = 0; i < n; i++) {
      const ClientAtom* a = ClientMobByIndex(ClientMobAt((uint16_t)mgx, (uint16_t)mgy, i));
      if (a) ClientAppearanceSightShare(a->appearance, a->shownAppearance, &see, &lum, &rng, false);
    }
    GlideLightAt(mx, my, &lum, &rng);
  }
  *transparent = see != 0;
  *light = lum;
  *areaLight = areaLum != 0;
  *range = rng;
}

void ClientMapView::ReportCell(int gx, int gy, uint8_t bits) {
  // Cells with neither bit 0x01 nor 0x04 are skipped, not cleared. They read as unseen because the
  // grid was emptied before the report.
  if (!(bits & 0x05) || gx < 0 || gy < 0 || gx >= gridW || gy >= gridH) return;
  int x = gx - minX, y = gy - minY;
  // Equality passes because the main grid is one cell wider and higher than drawWidth x
  // drawHeight.
  if (x > ClientMap.drawWidth || y > ClientMap.drawHeight) return;
  if (DrawCell* c = ClientMainDrawGrid().At(x, y)) c->seen = bits;
}

// ---- fills ----

void ClientResizeDrawGrids() {
  ClientMainDrawGrid().Resize((uint16_t)(ClientMap.drawWidth + 1), (uint16_t)(ClientMap.drawHeight + 1));
  ClientBlindMapView();
  for (MapDrawGrid* g = ClientMainDrawGrid().next; g; g = g->next) {
    NamedView* view = FindNamedView(g->name);
    // The extra row and column match those of ClientBuildMapLists, so the next fill finds the size
    // unchanged and allocates nothing. A grid whose view is gone shrinks to a single cell.
    if (view) g->Resize((uint16_t)(view->width + 1), (uint16_t)(view->height + 1));
    else g->Resize(1, 1);
  }
}

uint32_t ClientBuildMapLists(const char* name, bool textMode) {
  if (name && *name) {
    MapDrawGrid* grid = ClientFindDrawGrid(name);
    // A named grid comes into being the first time its name is asked for, even if no view of that
    // name exists; it then holds one empty cell and the answer is 0.
    if (!grid) grid = NewNamedGrid(name);
    NamedView* view = FindNamedView(name);
    if (!view) {
      grid->Resize(1, 1);
      return 0;
    }
    grid->Resize((uint16_t)(view->width + 1), (uint16_t)(view->height + 1));
    return ClientFillDrawGrid(grid, 0, 0, textMode);
  }
  const ClientMapInfo& m = ClientMap;
  MapDrawGrid& main = ClientMainDrawGrid();
  main.Resize((uint16_t)(m.drawWidth + 1), (uint16_t)(m.drawHeight + 1));
  if (ClientCarrierRebuild) {
    // Cleared before the rebuild, so the reset cannot wipe out a request raised while the rebuild
    // runs.
    ClientCarrierRebuild = 0;
    GlideRebuildCarriers();
  }
  int cx = 0, cy = 0;
  bool known = ClientViewCenter(&cx, &cy);
  if (known) {
    uint32_t sight = Sight();
    int ox, oy;
    // With bit 0 of worldFlags the sight starts at the view centre, otherwise at the eye. Without
    // either the view goes blind, but the lists are still filled.
    bool origin = CurrentClientState && (CurrentClientState->worldFlags & 1) ? (ox = cx, oy = cy, true)
                                                                              : ClientEyeLoc(&ox, &oy);
    if (!origin) {
      ClientBlindMapView();
    } else {
      // The sight area takes the wider border on both sides, and its centre moves so that its low
      // edge stays on the drawing window's. With borders 1 left and 3 right around a 15 wide view,
      // w is 2 * 3 + 15 = 21 and vx is cx + 2, so it runs from cx - 8 to cx + 12. With 3 left and
      // 1 right it stays centred and starts at cx - 10.
      int vx = cx + (m.borderLeft < m.borderRight ? m.borderRight - m.borderLeft : 0);
      int vy = cy + (m.borderBottom < m.borderTop ? m.borderTop - m.borderBottom : 0);
      int w = 2 * std::max(m.borderLeft, m.borderRight) + m.viewWidth;
      int h = 2 * std::max(m.borderBottom, m.borderTop) + m.viewHeight;
      // The three bits SightCovers tests for mobs (0x04), objs (0x08) and turfs (0x10); only all
      // of them together count as seeing everything.
      bool seeAll = (sight & 0x1c) == 0x1c;
      ClientMapView& view = TheClientMapView();
      view.fillGaps = 1;
      view.Configure(vx, vy, 0, w, h, ox - vx, oy - vy, seeAll, (sight & 0x01) != 0,
                     CurrentClientState ? CurrentClientState->darknessSight : 0, (sight & 0x10000) != 0);
      if (seeAll) view.dirty = 1;
      view.Compute();
      // The grid was emptied above: the seen bytes are reported on every fill, not only when the
      // sight changed, or a steady view would be dark from its second frame on.
      view.Report();
    }
  } else {
    ClientBlindMapView();
  }
  return ClientFillDrawGrid(&main, known ? cx : 0, known ? cy : 0, textMode);
}

uint32_t ClientFillDrawGrid(MapDrawGrid* grid, int centerX, int centerY, bool textMode) {
  MapDrawGrid& main = ClientMainDrawGrid();
  bool isMain = grid == &main;
  // Starts at 1 because ClientDrawExtraCells reads depth group 0 on a main cell's item as a reason
  // not to drop its own copy.
  grid->serial = 1;
  if (textMode) {
    const ClientMapInfo& m = ClientMap;
    // In text mode the left and bottom borders of the main grid are left empty. The max keeps a
    // negative border from giving a negative start.
    int x0 = isMain ? std::max<int>(0, m.borderLeft) : 0, y0 = isMain ? std::max<int>(0, m.borderBottom) : 0;
    for (int x = x0; x < grid->width; x++)
      for (int y = y0; y < grid->height; y++) {
        DrawCell* cell = grid->At(x, y);
        if (isMain) ClientDrawMapCellText(grid, x, y);
        ClientScreenObjectsText(grid->name, x, y, &cell->screenText, &cell->items);
        // 255 is replaced by 32, a space, once all screen objects have been merged in.
        if (cell->screenText.character == 255) cell->screenText.character = 32;
        DrawCellSettleLayers(grid, cell);
      }
  } else {
    if (isMain) {
      int cx, cy;
      if (!ClientViewCenter(&cx, &cy)) {
        ClientViewShiftX = ClientViewShiftY = 0;
        ClientViewShiftOrigin = -1;
      } else {
        // Set before the screen objects below, which use the shift to mark the cells they cover.
        ClientViewShiftX = (int16_t)-ClientMap.viewGlideX;
        ClientViewShiftY = (int16_t)-ClientMap.viewGlideY;
        ClientViewShiftOrigin = (int16_t)cx;
      }
    }
    grid->centerX = (int16_t)centerX;
    grid->centerY = (int16_t)centerY;
    for (int x = 0; x < grid->width; x++)
      for (int y = 0; y < grid->height; y++) {
        // Screen objects go through the whole grid before any map cell, because an object can
        // cover cells far from its own and ClientDrawMapCell reads those covered bytes. Joining
        // the two loops would let some cells go black under an object drawn later.
        ClientDrawScreenObjects(grid, x, y);
        // Cells of the main grid still lack their map content at this point and are settled in the
        // second loop.
        if (!isMain) DrawCellSettleLayers(grid, grid->At(x, y));
      }
    if (isMain) {
      for (int x = 0; x < grid->width; x++)
        for (int y = 0; y < grid->height; y++) {
          ClientDrawMapCell(grid, x, y);
          DrawCellSettleLayers(grid, grid->At(x, y));
        }
      // Comes last, since it reads the seen bytes of the main cells and compares with the items
      // they already hold.
      ClientDrawExtraCells(grid);
    }
  }
  uint32_t items = 0;
  for (size_t i = 0; i < (size_t)grid->width * grid->height; i++) items += grid->cells[i].items.size;
  for (uint16_t i = 0; i < grid->extraCount; i++) items += grid->extra[i]->items.size;
  return items;
}

// ---- map content ----

void ClientDrawMapCell(MapDrawGrid* grid, int x, int y) {
  DrawCell* cell = grid->At(x, y);
  if (!cell) return;
  const ClientMapInfo& m = ClientMap;
  DrawCell* place = SeenPlace(x, y);
  uint8_t seen = place ? place->seen : 0;
  uint32_t sight = Sight();
  // An unseen cell goes black when sight has 0x100 but neither 0x04 nor 0x08, it is not on the
  // window's edge and no screen object covers it. Sight 0x110 still blackens, 0x108 does not.
  bool black = x > 0 && x < m.drawWidth - 1 && y > 0 && y < m.drawHeight - 1 && !seen && (sight & 0x10c) == 0x100 &&
               !(place && place->covered);
  if (black) seen = 1;
  int sx, sy;
  ViewToServer(x, y, &sx, &sy);
  // With map format 0 the content of a black cell is drawn as if seen and the black item follows
  // it; with the other formats the black item stands alone.
  if (!black || m.mapFormat == 0) {
    std::vector<ClientValue> values;
    ClientListValuesAtView(x, y, &values, seen, sight);
    drawingX = sx, drawingY = sy;
    // Walked backwards, so the last value listed gets the lowest serial and comes first in the
    // cell.
    for (size_t i = values.size(); i-- > 0;) DrawWithSerial(grid, cell, values[i], seen, sight, 0, 0, 0);
    drawingX = drawingY = -1;
    if (seen || (sight & 0x08)) {
      uint32_t before = cell->items.size;
      DrawMovingEffects(sx, sy, seen, &cell->items);
      NullValues(cell, before);
    }
  }
  if (black) cell->items.Push(PlainItem(0, 0x02, NullValueRef()));
}

void ClientDrawMapCellText(MapDrawGrid* grid, int x, int y) {
  DrawCell* cell = grid->At(x, y);
  if (!cell) return;
  const ClientMapInfo& m = ClientMap;
  DrawCell* place = SeenPlace(x, y);
  uint8_t seen = place ? place->seen : 0;
  uint32_t sight = Sight();
  // Text content is limited to the view proper, while the graphic fill also draws the borders.
  bool inside = x >= m.viewLeft && x < m.viewLeft + m.viewWidth && y >= m.viewBottom && y < m.viewBottom + m.viewHeight;
  int sx, sy;
  ViewToServer(x, y, &sx, &sy);
  // The limit is 0x7FFF because the lookups below take the position as int16_t.
  bool onMap = sx >= 0 && sy >= 0 && sx <= 0x7FFF && sy <= 0x7FFF;
  if (inside && onMap) {
    // The argument does half the work: the text cell call merges the thing into mapText and
    // answers the id whose layer the item takes. The calls run from area and turf through objs and
    // mobs to the effect, so each thing merges over what lies beneath it.
    auto add = [&](uint32_t appearance, ClientValue v) {
      cell->items.Push(PlainItem(AppearanceLayer(appearance), 0, v));
    };
    if (seen || (sight & 0x10)) {
      const ClientMapCell* c = ClientCellAt((uint16_t)sx, (uint16_t)sy, (uint16_t)m.level);
      if (c && c->area != kClientNone) add(ThingTextCell(kCvArea, c->area, &cell->mapText, seen), AreaValueRef(c->area));
      add(CellTextCell(sx, sy, seen, &cell->mapText), TurfValueRef(PackTurfPos(sx, sy)));
    }
    if (seen || (sight & 0x08)) {
      uint32_t n = ClientObjCountAt((int16_t)sx, (int16_t)sy, nullptr);
      for (uint32_t i = n; i-- > 0;) {
        uint32_t id = ClientObjIdAt((int16_t)sx, (int16_t)sy, i);
        if (id != kClientNone) add(ThingTextCell(kCvObj, id, &cell->mapText, seen), ObjValueRef(id));
      }
    }
    if (seen || (sight & 0x24)) {
      int gx = sx - m.mobGridX, gy = sy - m.mobGridY;
      uint32_t n = gx >= 0 && gy >= 0 && gx <= 0xFFFF && gy <= 0xFFFF ? ClientMobCountAt((uint16_t)gx, (uint16_t)gy) : 0;
      for (uint32_t i = n; i-- > 0;) {
        uint32_t id = ClientMobIdAt((int16_t)sx, (int16_t)sy, i);
        // In an unseen cell 0x04 admits every mob, while 0x20 alone admits just the player's own.
        if (id == kClientNone || (!seen && !(sight & 0x04) && id != ClientPlayerMob)) continue;
        add(ThingTextCell(kCvMob, id, &cell->mapText, seen), ClientValueRef(id));
      }
    }
    if (seen) {
      uint32_t effect = ClientMovingEffectAt(sx, sy);
      if (effect != kClientNone) add(ClientMovingEffectTextCell(effect, &cell->mapText), NullValueRef());
    }
  }
  if (cell->mapText.character == 255) cell->mapText.character = 32;
}

// ---- screen objects ----

void ClientDrawScreenObjects(MapDrawGrid* grid, int x, int y) {
  DrawCell* cell = grid->At(x, y);
  if (!cell) return;
  const ClientMapInfo& m = ClientMap;
  bool isMain = grid == &ClientMainDrawGrid();
  // Screen positions count from the corner of the view, so with borderLeft 2 column 0 of the main
  // grid is position -2. Named grids have no border.
  int px = isMain ? x - m.borderLeft : x, py = isMain ? y - m.borderBottom : y;
  int shiftX = 0, shiftY = 0;
  if (isMain) {
    shiftX = ClientViewShiftX, shiftY = ClientViewShiftY;
    RotateOffset(&shiftX, &shiftY);
  }
  std::vector<ClientValue> values;
  std::vector<int16_t> xo, yo;
  ScreenObjectsAt(CurrentScreenObjects(), grid->name, px, py, &values, &xo, &yo, 0, 0);
  for (size_t i = 0; i < values.size(); i++) {
    uint32_t before = cell->items.size;
    // Drawn as seen and with no sight flags, whatever the cell beneath shows. Flag 0x01 marks the
    // items as belonging to the screen.
    DrawWithSerial(grid, cell, values[i], 1, 0, 0x01, xo[i], yo[i]);
    // What an object covers matters for the black cells of the main grid alone. The size tests
    // protect the divisions below.
    if (!isMain || m.mapFormat != 0 || !m.iconWidth || !m.iconHeight) continue;
    for (uint32_t j = before; j < cell->items.size; j++) {
      const DrawItem& item = cell->items[j];
      int dx = item.pixelX - shiftX, dy = item.pixelY - shiftY;
      // An icon moved by 40 pixels over 32 wide cells gives c0 = 1 and c1 = 2, the two columns it
      // straddles; a multiple of 32 gives a single column.
      int c0 = FloorDiv(dx, m.iconWidth), c1 = CeilDiv(dx, m.iconWidth);
      int r0 = FloorDiv(dy, m.iconHeight), r1 = CeilDiv(dy, m.iconHeight);
      for (int c = px + c0; c <= px + c1; c++)
        for (int r = py + r0; r <= py + r1; r++) {
          int tc = c, tr = r;
          // Turns the position with the view's direction: for direction 2 and a 15 wide view,
          // column 0 becomes 14.
          switch (m.viewDir) {
            case 2: tc = m.viewWidth - 1 - c, tr = m.viewHeight - 1 - r; break;
            case 4: tc = r, tr = m.viewHeight - 1 - c; break;
            case 8: tc = m.viewWidth - 1 - r, tr = c; break;
            default: break;
          }
          // Positions outside the grid have no cell and are skipped. The mark lasts until the cell
          // is emptied.
          if (DrawCell* covered = SeenPlace(tc + m.borderLeft, tr + m.borderBottom)) covered->covered = 1;
        }
    }
  }
}

void ClientScreenObjectsText(const char* name, int x, int y, TextCell* textCell, WideInlineArray<DrawItem>* items) {
  bool isMain = !name || !*name;
  int px = isMain ? x - ClientMap.borderLeft : x, py = isMain ? y - ClientMap.borderBottom : y;
  std::vector<ClientValue> values;
  // Pixel offsets are not asked for, as a character cell cannot show them.
  ScreenObjectsAt(CurrentScreenObjects(), name, px, py, &values, nullptr, nullptr, 0, 0);
  for (ClientValue v : values) {
    uint32_t appearance = ThingTextCell(v.type, v.datum, textCell, 1);
    items->Push(PlainItem(AppearanceLayer(appearance), 0x01, v));
  }
}

// ---- layers ----

void DrawCellSettleLayers(MapDrawGrid*, DrawCell* cell) {
  // Gives negative layers a real one within each run of equal depth group. Layers 2, -1, 3 are
  // first reordered to -1, 2, 3; the backward pass then lifts -1 to the next real layer, leaving
  // 2, 2, 3. The stable partition keeps the order among the negative items and among the others.
  if (!cell) return;
  WideInlineArray<DrawItem>& items = cell->items;
  uint32_t n = items.size;
  for (uint32_t start = 0; start < n;) {
    uint32_t end = start + 1;
    while (end < n && items[end].depthGroup == items[start].depthGroup) end++;
    std::stable_partition(items.data + start, items.data + end, [](const DrawItem& d) { return d.layer < 0; });
    float first = items[start].layer;
    bool haveEarlier = false;
    float earlier = 0;
    for (uint32_t i = start; i < end; i++) {
      if (items[i].layer >= 0) {
        haveEarlier = true;
        earlier = items[i].layer;
      } else {
        // A run without any real layer is levelled to its first item's: -2, -1 becomes -2, -2 and
        // stays negative.
        items[i].layer = haveEarlier ? earlier : first;
      }
    }
    bool haveLater = false;
    float later = 0;
    for (uint32_t i = end; i-- > start;) {
      if (items[i].layer >= 0) {
        haveLater = true;
        later = items[i].layer;
      } else if (haveLater) {
        items[i].layer = later;
      }
    }
    start = end;
  }
}

// ---- cell records ----

namespace {

bool RecordSeen(uint8_t seen) { return seen != 0; }

// Appends the ids of the record's list that the filter admits and the client knows; the first id
// it doesn't know is reported once (kind names it).
template <class List, class Known, class Admit>
uint32_t ListRecordIds(const ClientCellRecord* r, const List& list, std::vector<uint32_t>* ids, Known known,
                       Admit admit, const char* kind, bool* reported) {
  uint32_t listed = 0;
  for (uint32_t i = 0; i < list.size; i++) {
    uint32_t id = list[i];
    // Tested before known, so an id the sight hides anyway is not reported as invalid.
    if (!admit(id)) continue;
    if (!known(id)) {
      if (!*reported)
        BugPrintf("Invalid %s %u (%hu) at server coords %hu,%hu,%hu\n", kind, id, (unsigned short)i, r->x, r->y, r->z);
      *reported = true;
      continue;
    }
    ids->push_back(id);
    listed++;
  }
  return listed;
}

}  // namespace

uint32_t ClientRecordMobs(const ClientCellRecord* r, std::vector<uint32_t>* ids, uint8_t seen, uint32_t sight) {
  bool isSeen = RecordSeen(seen);
  // Sight 0x20 alone opens the list, but the filter below then admits only the player's own mob.
  if (!r || (!isSeen && !(sight & 0x24))) return 0;
  return ListRecordIds(
      r, r->mobs, ids, [](uint32_t id) { return ClientMobByIndex(id) != nullptr; },
      [&](uint32_t id) { return isSeen || (sight & 0x04) || id == ClientPlayerMob; }, "mob", &reportedRecordMob);
}

uint32_t ClientRecordObjs(const ClientCellRecord* r, std::vector<uint32_t>* ids, uint8_t seen, uint32_t sight) {
  if (!r || (!RecordSeen(seen) && !(sight & 0x08))) return 0;
  return ListRecordIds(
      r, r->objs, ids, [](uint32_t id) { return ClientObjByIndex(id) != nullptr; }, [](uint32_t) { return true; },
      "obj", &reportedRecordObj);
}

uint32_t ClientRecordArea(const ClientCellRecord* r, uint8_t seen, uint32_t sight) {
  if (!r || (!RecordSeen(seen) && !(sight & 0x10))) return kClientNone;
  return r->cell.area;
}

uint32_t ClientRecordTurf(const ClientCellRecord* r, uint32_t* shown, uint8_t seen, uint32_t sight) {
  // Set before the early return, so the caller gets a defined value for a hidden turf as well.
  if (shown) *shown = kClientNone;
  if (!r || (!RecordSeen(seen) && !(sight & 0x10))) return kClientNone;
  if (shown) *shown = r->cell.shownAppearance;
  return r->cell.appearance;
}

uint32_t ClientListCellRecordValues(const ClientCellRecord* r, std::vector<ClientValue>* list, uint8_t seen,
                                    uint32_t sight) {
  // Appends without clearing. The order is mobs, objs, turf, area, and ClientDrawExtraCells walks
  // it backwards so that the area is drawn first and the mobs last. The answer counts what this
  // call added.
  size_t before = list->size();
  std::vector<uint32_t> ids;
  ClientRecordMobs(r, &ids, seen, sight);
  for (uint32_t id : ids) list->push_back(ClientValueRef(id));
  // ListRecordIds appends, so the mob ids have to go or they would be listed again as objs.
  ids.clear();
  ClientRecordObjs(r, &ids, seen, sight);
  for (uint32_t id : ids) list->push_back(ObjValueRef(id));
  if (ClientRecordTurf(r, nullptr, seen, sight) != kClientNone) list->push_back(TurfValueRef(PackTurfPos(r->x, r->y)));
  uint32_t area = ClientRecordArea(r, seen, sight);
  if (area != kClientNone) list->push_back(AreaValueRef(area));
  return (uint32_t)(list->size() - before);
}

namespace {

// Areas and the null values of moving effects answer false, so in an extra cell they stay only by
// reaching a seen cell.
bool SightCovers(uint8_t type, uint32_t sight) {
  switch (type) {
    case kCvObj: return sight & 0x08;
    case kCvTurf: return sight & 0x10;
    case kCvMob: return sight & 0x04;
    default: return false;
  }
}

// Whether an extra cell's item at drawing position (cx, cy) reaches a seen cell of the main grid.
bool ReachesSeenCell(const DrawItem& item, int cx, int cy) {
  const ClientMapInfo& m = ClientMap;
  uint16_t dw, dh;
  GetDefaultIconSize(&dw, &dh);
  uint16_t w = dw, h = dh;
  // The upper 16 bits of an image id name its icon: 0x00030002 belongs to icon 3. Items without an
  // image keep the default size.
  if (GetDefaultIconUntiled() && item.imageId != 0xFFFF) ClientIconSize((uint32_t)item.imageId >> 16, &w, &h);
  bool sideways = m.viewDir == 4 || m.viewDir == 8;
  int cw, ch;
  if (m.mapFormat == 1 || m.mapFormat == 2) cw = ch = m.iconWidth;
  else if (sideways) cw = dh, ch = dw;
  else cw = dw, ch = dh;
  // Both are divisors below.
  if (cw <= 0 || ch <= 0) return false;
  int u = item.pixelX, v = item.pixelY, z = item.pixelZ, bw = w, bh = h;
  if (m.mapFormat == 1) {
    // Format 1 spreads the height over both axes at double size: z 8 in direction 1 moves u by -16
    // and v by +16.
    u += (m.viewDir == 2 || m.viewDir == 4) ? 2 * z : -2 * z;
    v += (m.viewDir == 1 || m.viewDir == 4) ? 2 * z : -2 * z;
    bw = bh = w;
  } else if (m.mapFormat == 2) {
    // Scales the height by the icon's proportions: with 32 x 16 cells, z 8 becomes 16. Directions
    // 4 and 8 shift sideways by z itself.
    int step = m.iconHeight ? m.iconWidth * z / m.iconHeight : 0;
    switch (m.viewDir) {
      case 2: v -= step; break;
      case 4: u += z; break;
      case 8: u -= z; break;
      default: v += step; break;
    }
    bw = bh = w;
  } else {
    switch (m.viewDir) {
      case 2: v -= z; break;
      case 4: u += z, bw = h, bh = w; break;
      case 8: u -= z, bw = h, bh = w; break;
      default: v += z; break;
    }
  }
  // Counts up to the last pixel: a 32 wide image at 0 touches column 0 alone, at 1 columns 0 and
  // 1. The max keeps one column even for a width of 0.
  int c0 = FloorDiv(u, cw), c1 = std::max(c0, FloorDiv(u + bw - 1, cw));
  int r0 = FloorDiv(v, ch), r1 = std::max(r0, FloorDiv(v + bh - 1, ch));
  MapDrawGrid& main = ClientMainDrawGrid();
  for (int c = cx + c0; c <= cx + c1; c++)
    for (int r = cy + r0; r <= cy + r1; r++) {
      if (r + m.borderBottom < m.viewBottom) continue;
      const DrawCell* place = main.At(c + m.borderLeft - m.viewLeft, r + m.borderBottom - m.viewBottom);
      if (place && place->seen) return true;
    }
  return false;
}

void RemoveItems(WideInlineArray<DrawItem>& items, uint32_t from, uint32_t to) {
  // The ranges can overlap, hence memmove. Items are moved as raw bytes, so DrawItem must not gain
  // members that own memory or point into themselves.
  memmove((void*)(items.data + from), (const void*)(items.data + to), (size_t)(items.size - to) * sizeof(DrawItem));
  items.size -= to - from;
}

}  // namespace

void ClientDrawExtraCells(MapDrawGrid* grid) {
  const ClientMapInfo& m = ClientMap;
  uint32_t sight = Sight();
  MapDrawGrid& main = ClientMainDrawGrid();
  for (uint16_t ri = 0; ri < ClientCellRecords.count; ri++) {
    const ClientCellRecord* r = ClientCellRecords.records[ri];
    if (!r || r->z != (uint16_t)m.level) continue;
    // Another cell would wrap the 16-bit count to 0.
    if (grid->extraCount == 0xFFFF) break;
    // Cells left from earlier fills are reused first. They are held by pointer, so growing the
    // vector does not move a cell in use.
    if (grid->extraCount == grid->extra.size()) grid->extra.push_back(std::make_unique<DrawCell>());
    DrawCell* cell = grid->extra[grid->extraCount++].get();
    cell->Empty();
    int vx, vy;
    ServerToView(r->x, r->y, &vx, &vy);
    cell->x = (int16_t)vx;
    cell->y = (int16_t)vy;
    std::vector<ClientValue> values;
    // Listed and drawn as seen, because whether a thing shows depends on where its pixels reach;
    // that can be judged only once its items exist.
    ClientListCellRecordValues(r, &values, 1, sight);
    drawingX = r->x, drawingY = r->y;
    for (size_t i = values.size(); i-- > 0;) DrawWithSerial(grid, cell, values[i], 1, sight, 0, 0, 0);
    drawingX = drawingY = -1;
    uint32_t before = cell->items.size;
    DrawMovingEffects(r->x, r->y, 1, &cell->items);
    NullValues(cell, before);
    WideInlineArray<DrawItem>& items = cell->items;
    // Runs of one depth group that the sight does not cover stay only when they reach a seen cell.
    for (uint32_t start = 0; start < items.size;) {
      uint32_t end = start + 1;
      while (end < items.size && items[end].depthGroup == items[start].depthGroup) end++;
      // The first item's value speaks for the whole run.
      bool keep = SightCovers(items[start].value.type, sight);
      for (uint32_t i = start; !keep && i < end; i++)
        if (items[i].imageId != 0xFFFF && ReachesSeenCell(items[i], vx, vy)) keep = true;
      if (keep) {
        start = end;
      } else {
        // start stays where it is, since the next run slides down into its place.
        RemoveItems(items, start, end);
      }
    }
    // What the main cell at the same drawing position holds already is not drawn twice.
    if (ClientInsideDrawWindow(vx, vy)) {
      const DrawCell* held = main.At(vx, vy);
      for (uint32_t start = 0; held && start < items.size;) {
        // These runs go by equal value, not by depth group as above.
        uint32_t end = start + 1;
        while (end < items.size && ClientValuesEqual(items[end].value, items[start].value)) end++;
        bool drop = false;
        for (uint32_t j = 0; j < held->items.size; j++)
          if (ClientValuesEqual(held->items[j].value, items[start].value)) {
            // The first item with the same value decides, and it has to carry a depth group other
            // than 0.
            drop = held->items[j].depthGroup != 0;
            break;
          }
        if (drop) RemoveItems(items, start, end);
        else start = end;
      }
    }
    if (items.size) {
      cell->seen = cell->covered = 1;
      DrawCellSettleLayers(grid, cell);
    } else {
      // Hands the cell back, so the next record reuses it and no empty cell stays in the count.
      grid->extraCount--;
    }
  }
}

// ---- values ----

ClientValue CellValueToTurf(ClientValue value) {
  int x, y, z;
  if (!ClientValuePos(value, &x, &y, &z)) return NullValueRef();
  if (z == ClientMap.level) return TurfValueRef(PackTurfPos(x, y));
  // A value of another level is looked up by its map index x + width * (y + height * z): on a 100
  // x 50 map, (3, 2, 1) gives 3 + 100 * (2 + 50) = 5203. A cell value carries that index already.
  uint32_t index = value.type == kCvCell
                       ? value.datum
                       : (uint32_t)x + (uint32_t)ClientMap.mapWidth * ((uint32_t)y + (uint32_t)ClientMap.mapHeight * (uint32_t)z);
  return ClientKeyedAppearanceValue(index);
}

uint32_t ClientDrawValue(ClientValue v, WideInlineArray<DrawItem>* items, uint8_t seen, uint32_t sight,
                         uint16_t depthGroup) {
  switch (v.type) {
    case kCvMob: return DrawMob(v.datum, items, seen, sight, nullptr, depthGroup);
    case kCvObj: return DrawObj(v.datum, items, seen, sight, nullptr, depthGroup);
    case kCvTurf: {
      int x, y;
      UnpackTurfPos(v.datum, &x, &y);
      return CellDrawItems(x, y, items, seen, sight, nullptr, depthGroup);
    }
    // An area has no place of its own, so the caller has to set drawingX and drawingY around the
    // call. The direction is fixed at 2.
    case kCvArea: return DrawArea(v.datum, items, seen, 2, drawingX, drawingY, nullptr, depthGroup);
    case kCvCell: {
      ClientValue turf = CellValueToTurf(v);
      // A result that is still a cell value draws nothing, which keeps the call from recursing
      // without end.
      return turf.type == kCvCell ? 0 : ClientDrawValue(turf, items, seen, sight, depthGroup);
    }
    default: return 0;
  }
}
