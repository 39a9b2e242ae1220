// The map icon list: entries from the drawing grids, their screen positions per map format, the
// hiding of what lies off the map, the drawing orders and the change report.
#include "libvorn/client/cmapicons.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "libvorn/client/cdrawgrid.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientflags.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cview.h"
#include "libvorn/icons/icon.h"

namespace {

// Turns the draw items of a map's grid into entries with screen pixels, drops what is off the map,
// sorts the rest and reports whether the list differs from the last one. ClientMapIcons picks the
// list, the static one here or the named view's, and Rebuild fills a local vector that replaces it
// at the end. Hiding comes before sorting because it reads depth groups as adjacent runs. The
// sorts fall back on the serials given in grid order, and the black-out and text steps look at
// sorted neighbours.
MapIcon* mainIcons = nullptr;
uint32_t mainIconCount = 0;
bool mainRegistered = false;

constexpr uint32_t kMaxIcons = 65535;

// Leaves a null pointer and a zero count, so it can run again, as at exit after a reset.
void FreeMainIcons() {
  free(mainIcons);
  mainIcons = nullptr;
  mainIconCount = 0;
}

// The geometry a rebuild works with: the main map's, or a named control's.
struct Frame {
  bool isMain;
  int gridW, gridH;     // grid size
  int L, M;             // screen size (turned)
  int format;
  int iw, ih;           // icon size
  int viewW, viewH, viewLeft, viewBottom, bl, bb;
  int screenShiftX, screenShiftY, farX, farY;
  uint8_t dir;
  int shiftX, shiftY, z;
  int areaW, areaH;
  int originX, originY;
};

int Ceil(int a, int b) { return b > 0 ? (a + b - 1) / b : 0; }

// The turned column and row of a map cell, row counted from the top.
void TurnCell(const Frame& f, int* column, int* row) {
  // Both inputs are read before either is written back. With viewW 5, viewH 3 and direction 4,
  // cell (0, 0) turns to column 2 and row 0 from the bottom; M is 5 then, so the result is column
  // 2, row 4.
  int c = *column, r = *row;
  switch (f.dir) {
    case 2: c = f.viewW - 1 - *column, r = f.viewH - 1 - *row; break;
    case 4: c = f.viewH - 1 - *row, r = *column; break;
    case 8: c = *row, r = f.viewW - 1 - *column; break;
    default: break;
  }
  *column = c;
  *row = f.M - 1 - r;
}

// Normalises an isometric or side-view entry into its cell; px, py are its pixel offsets.
void PlaceInCell(const Frame& f, const DrawItem& item, MapIcon& e, int* px, int* py) {
  // Moves whole icon widths from the pixel offset into the column and row, which changes the cell
  // the entry is sorted by but not where it is drawn. With a zero W the loops could not end, so
  // both branches are skipped.
  int W = f.iw;
  int a = item.boundX + item.pixelX, c = item.boundY + item.pixelY;
  int x = item.pixelX, y = item.pixelY;
  RotateOffset(&x, &y);
  int bw = item.width, bh = item.height;
  if (f.dir == 4 || f.dir == 8) std::swap(bw, bh);
  int column = e.column, row = e.row;
  if (W > 0 && f.format == 1) {
    int l;
    // The loops bring l, the box's right edge measured from the cell's, into (-W, 0] and a into
    // [0, W). With W 32 and l 40, two steps give l -24, column up by 2 and x down by 64, so column
    // * W + x stays the same. l is taken first because a is then overwritten.
    if (f.dir == 2) l = -a, a = W - c - bh;
    else if (f.dir == 4 || f.dir == 8) l = -c;
    else l = a + bw - W, a = c;
    // Bounded: the offsets are 16-bit, so a few thousand steps at most.
    while (l <= -W) x += W, column--, l += W;
    while (l > 0) x -= W, column++, l -= W;
    while (a >= W) y -= W, row--, a -= W;
    while (a < 0) y += W, row++, a += W;
    // With W 32, a box 32 wide fits at l 0, as 0 - 32 is not below -32, but crosses the left edge
    // at l -24, where the result is -56.
    if (l - bw < -W || a + bh > W) e.flags |= kIconReaches;
    e.cellOffsetX = (int16_t)l;
    e.cellOffsetY = (int16_t)a;
  } else if (W > 0) {
    if (f.dir == 2) c = W - c - bh, a = W - a;
    else if (f.dir == 4 || f.dir == 8) {
      int na = W - c;
      c = a;
      a = na;
    }
    while (c < 0) y += W, row++, c += W;
    while (c >= W) y -= W, row--, c -= W;
    e.cellOffsetX = (int16_t)a;
    e.cellOffsetY = (int16_t)c;
  }
  e.boxWidth = (int16_t)bw;
  e.boxHeight = (int16_t)bh;
  e.column = (int16_t)column;
  e.row = (int16_t)row;
  *px = x;
  *py = y;
}

int SerialOrder(const MapIcon& a, const MapIcon& b) { return a.serial < b.serial ? -1 : a.serial > b.serial ? 1 : 0; }
int Flag(const MapIcon& a, const MapIcon& b, uint16_t bit, bool setFirst) {
  bool x = a.flags & bit, y = b.flags & bit;
  if (x == y) return 0;
  return (x == setFirst) ? -1 : 1;
}
int Less(float a, float b) { return a < b ? -1 : a > b ? 1 : 0; }
int LessI(int a, int b) { return a < b ? -1 : a > b ? 1 : 0; }

int CompareCellOrder(const MapIcon& a, const MapIcon& b) {
  if (int c = LessI(a.column, b.column)) return c;
  if (int c = LessI(a.row, b.row)) return c;
  if (int c = Flag(a, b, kIconEffects, false)) return c;
  if (int c = Less(a.layer, b.layer)) return c;
  return SerialOrder(a, b);
}

// On a top-down map Rebuild sets neither of these two flags, so the layer and then the serial
// decide there.
int CompareTopDown(const MapIcon& a, const MapIcon& b) {
  if (int c = Flag(a, b, kIconBackground, true)) return c;
  if (int c = Flag(a, b, kIconEffects, false)) return c;
  if (int c = Less(a.layer, b.layer)) return c;
  return SerialOrder(a, b);
}

int CompareSideView(const MapIcon& a, const MapIcon& b, int iw) {
  if (int c = Flag(a, b, kIconBackground, true)) return c;
  if (int c = Flag(a, b, kIconTopDown, false)) return c;
  // Two top-down entries (both have the flag here) order as on a top-down map.
  if (a.flags & kIconTopDown) return CompareTopDown(a, b);
  if (int c = Flag(a, b, kIconEffects, false)) return c;
  int oa = a.cellOffsetY, ob = b.cellOffsetY;
  if (oa == 0 && ob == 0 && a.boxHeight == iw && a.boxHeight == b.boxHeight) {
    if (int c = LessI(a.row, b.row)) return c;
  } else {
    // f is how far a's lower edge lies below b's. With iw 32, rows 2 and 4 and no offsets it is
    // -64, so a lies wholly above a box b 32 high and goes first. A value of 16 with boxes 32 high
    // means overlap, which is left to the layer.
    int f = (a.row - b.row) * iw + ob - oa;
    if (f <= -b.boxHeight) return -1;
    if (f >= a.boxHeight) return 1;
  }
  if (int c = Less(a.layer, b.layer)) return c;
  // Between two entries that are neither underlay nor overlay, the one sitting higher in its cell
  // goes first; otherwise the serial decides.
  if (!((a.flags | b.flags) & kIconFromLayer))
    if (int c = LessI(ob, oa)) return c;
  return SerialOrder(a, b);
}

int CompareIsometric(const MapIcon& a, const MapIcon& b) {
  if (int c = Flag(a, b, kIconBackground, true)) return c;
  if (int c = Flag(a, b, kIconTopDown, false)) return c;
  // Two top-down entries (both have the flag here) order as on a top-down map.
  if (a.flags & kIconTopDown) return CompareTopDown(a, b);
  if (int c = Flag(a, b, kIconEffects, false)) return c;
  // column + row grows towards the bottom of the screen, as y does in Rebuild, so entries farther
  // back go first. Cells (2, 3) and (4, 1) tie at 5.
  if (int c = LessI(a.column + a.row, b.column + b.row)) return c;
  if (int c = Flag(a, b, kIconReaches, true)) return c;
  if (int c = LessI(a.column, b.column)) return c;
  if (int c = Less(a.layer, b.layer)) return c;
  if (!((a.flags | b.flags) & kIconFromLayer))
    if (int c = LessI(a.cellOffsetX - a.cellOffsetY, b.cellOffsetX - b.cellOffsetY)) return c;
  return SerialOrder(a, b);
}

template <class F>
void SortBy(std::vector<MapIcon>& list, F compare) {
  std::sort(list.begin(), list.end(), [&](const MapIcon& a, const MapIcon& b) { return compare(a, b) < 0; });
}

// Within a run of one column and one effects flag, an entry that reaches beyond its cell makes
// the whole run do so.
void SpreadReaches(std::vector<MapIcon>& list) {
  // Needs the list in CompareCellOrder. The row ranks before the effects flag there, so an effects
  // entry between two plain ones of the same column splits them into separate runs.
  for (size_t start = 0; start < list.size();) {
    size_t end = start + 1;
    while (end < list.size() && list[end].column == list[start].column &&
           (list[end].flags & kIconEffects) == (list[start].flags & kIconEffects))
      end++;
    bool reaches = false;
    for (size_t i = start; i < end; i++) reaches |= (list[i].flags & kIconReaches) != 0;
    if (reaches)
      for (size_t i = start; i < end; i++) list[i].flags |= kIconReaches;
    start = end;
  }
}

void FinalSort(std::vector<MapIcon>& list, const Frame& f, bool textMode) {
  // An isometric map is sorted twice: CompareIsometric tests kIconReaches, so the runs must be
  // marked first, and they are adjacent only in cell order.
  if (f.format == 1) {
    SortBy(list, CompareCellOrder);
    SpreadReaches(list);
  }
  if (textMode) SortBy(list, CompareCellOrder);
  else if (f.format == 0) SortBy(list, CompareTopDown);
  else if (f.format == 2) SortBy(list, [&](const MapIcon& a, const MapIcon& b) { return CompareSideView(a, b, f.iw); });
  else SortBy(list, CompareIsometric);
}

bool Inside(const MapIcon& e, const Frame& f) {
  return e.x < f.areaW && e.y < f.areaH && e.x + e.iconWidth > 0 && e.y + e.iconHeight > 0;
}

// Entries off the map are hidden, except overlays of a shown owner; an owner off the map is shown
// when one of its overlays is on it.
void HideOutside(std::vector<MapIcon>& list, const Frame& f) {
  // The entry that overlays are tested against. This counts on the entries of a depth group
  // following one another.
  size_t leader = 0;
  for (size_t i = 0; i < list.size(); i++) {
    MapIcon& e = list[i];
    if (i == 0 || e.depthGroup != list[leader].depthGroup) leader = i;
    MapIcon& lead = list[leader];
    if (Inside(e, f)) {
      e.flags &= (uint16_t)~kIconHidden;
      // An owner at x -40 and 32 wide is hidden at first; when its overlay at x -8 turns out to be
      // inside, the owner's flag is cleared again.
      if (!(e.flags & kIconFromLayer)) leader = i;
      else if (!(lead.flags & kIconFromLayer)) lead.flags &= (uint16_t)~kIconHidden;
    } else if ((e.flags & kIconFromLayer) && leader != i && !(lead.flags & kIconHidden)) {
      e.flags &= (uint16_t)~kIconHidden;
    } else {
      e.flags |= kIconHidden;
    }
  }
  // The last entry fills the gap and i stays, so the moved entry is tested too. This breaks the
  // order, which FinalSort then restores.
  for (size_t i = 0; i < list.size();) {
    if (list[i].flags & kIconHidden) {
      list[i] = list.back();
      list.pop_back();
    } else {
      i++;
    }
  }
}

void RegroupBigIcons(std::vector<MapIcon>& list, const Frame& f, bool textMode) {
  // The serials become the sorted positions, so that the second sort keeps the present order
  // wherever its other tests tie.
  for (size_t i = 0; i < list.size(); i++) list[i].serial = (uint32_t)i;
  bool any = false;
  uint32_t next = (uint32_t)list.size();
  for (size_t i = 0; i < list.size(); i++) {
    const MapIcon e = list[i];
    if (!e.extraColumns || (e.flags & (kIconEffects | kIconFromLayer))) continue;
    any = true;
    // A negative extent reaches left or up: column 4 and row 6 with extents 2 and -2 cover columns
    // 4 to 6 and rows 4 to 6.
    int c0 = e.column + std::min<int>(0, e.extraColumns), r0 = e.row + std::min<int>(0, e.extraRows);
    int c1 = c0 + std::abs(e.extraColumns), r1 = r0 + std::abs(e.extraRows);
    for (MapIcon& o : list)
      if (o.depthGroup == e.depthGroup) o.serial = next++;
    for (MapIcon& o : list) {
      if (o.column < c0 || o.column > c1 || o.row < r0 || o.row > r1) continue;
      if ((o.column == e.column && o.row == e.row) || o.extraColumns || o.extraRows || (o.flags & kIconEffects)) continue;
      if (f.format != 0 && (o.flags & (kIconBackground | kIconTopDown)) != (e.flags & (kIconBackground | kIconTopDown)))
        continue;
      // Only the cell used for sorting moves, to the upper left corner of the covered rectangle; x
      // and y stay, so nothing shifts on the screen.
      o.column = (int16_t)c0;
      o.row = (int16_t)r0;
    }
  }
  if (any) FinalSort(list, f, textMode);
}

bool SameEntry(const MapIcon& a, const MapIcon& b, bool textMode) {
  if (a.x != b.x || a.y != b.y || a.layer != b.layer || !(a.value == b.value)) return false;
  return textMode ? TextCellsEqual(&a.text, &b.text) : a.image == b.image;
}

bool Rebuild(const char* name, NamedView* view, bool textMode, MapIcon** list, uint32_t* count) {
  MapDrawGrid* grid = nullptr;
  ClientBuildMapLists(name, textMode);
  const ClientMapInfo& m = ClientMap;
  Frame f{};
  f.isMain = view == nullptr;
  f.iw = m.iconWidth;
  f.ih = m.iconHeight;
  if (f.isMain) {
    grid = &ClientMainDrawGrid();
    int sx = ClientDrawnGlideX - m.viewPixelX, sy = ClientDrawnGlideY - m.viewPixelY;
    RotateOffset(&sx, &sy);
    f.shiftX = sx, f.shiftY = sy, f.z = m.viewPixelZ;
    f.gridW = m.drawWidth, f.gridH = m.drawHeight;
    bool turned = m.viewDir == 4 || m.viewDir == 8;
    f.L = turned ? m.viewHeight : m.viewWidth;
    f.M = turned ? m.viewWidth : m.viewHeight;
    f.format = m.mapFormat & 0x7FFF;
    f.viewW = m.viewWidth, f.viewH = m.viewHeight, f.viewLeft = m.viewLeft, f.viewBottom = m.viewBottom;
    f.bl = m.borderLeft, f.bb = m.borderBottom;
    f.screenShiftX = ClientScreenShiftX, f.screenShiftY = ClientScreenShiftY;
    f.farX = ClientViewFarX, f.farY = ClientViewFarY;
    f.dir = m.viewDir;
  } else {
    grid = ClientFindDrawGrid(name);
    // The borders and shifts stay 0 from Frame{}, so the main map's formulas serve here too: 10 by
    // 5 cells with icons of 32 give an area of 320 by 160.
    f.gridW = f.L = f.viewW = f.screenShiftX = f.farX = view->width;
    f.gridH = f.M = f.viewH = f.screenShiftY = f.farY = view->height;
    f.format = 0;
    f.dir = 1;
  }
  if (f.format == 1) {
    int16_t N = (int16_t)f.iw, O = (int16_t)f.ih, P = (int16_t)(N / 2);
    int16_t S = (int16_t)(N * (f.L + f.M) / 2);
    // Rounded up to whole icons, with half the surplus going into originX: for N 32, L 11 and M
    // 10, S is 336, X is 352 and the map moves right by 8.
    int16_t X = N ? (int16_t)((S + N - 1) / N * N) : 0;
    int16_t V = (int16_t)((P < O ? O - P : 0) + (f.L + f.M) * P / 2);
    int16_t Y = O ? (int16_t)((O + V - 1) / O * O) : 0;
    f.originX = (int16_t)((X - S) / 2 + (f.viewLeft - f.bl) * N);
    // The first term brings the topmost y to 0: with N 32 and M 10 the lowest (u - v) >> 2 is -288
    // >> 2, or -72, and 9 * 16 / 2 is 72.
    f.originY = (int16_t)((f.M - 1) * P / 2 + (f.screenShiftY - f.farY) * O + (Y - V) / 2);
    f.areaW = (int16_t)((f.screenShiftX + f.viewLeft - f.farX - f.bl) * N + X);
    f.areaH = (int16_t)((f.screenShiftY + f.viewBottom - f.farY - f.bb) * O + Y);
  } else {
    f.areaW = (f.screenShiftX - f.bl) * f.iw;
    f.areaH = (f.screenShiftY - f.bb) * f.ih;
  }
  std::vector<MapIcon> out;
  out.reserve(std::min<uint32_t>(*count + 10, 2000));
  uint16_t dw, dh;
  GetDefaultIconSize(&dw, &dh);
  bool untiled = GetDefaultIconUntiled();
  float highest = -INFINITY;
  bool blackOut = false, relayout = false;
  auto addCell = [&](const DrawCell& cell) {
    for (uint32_t k = 0; k < cell.items.size; k++) {
      if (out.size() >= kMaxIcons) return;
      const DrawItem& item = cell.items[k];
      MapIcon e;
      // Fields that a branch below leaves unset must read as zero, such as the extra columns and
      // cell offsets, which later steps test.
      memset((void*)&e, 0, sizeof e);
      e.image = (uint32_t)item.imageId;
      e.layer = item.layer;
      e.value = item.value;
      e.text = (item.flags & 0x01) ? cell.screenText : cell.mapText;
      e.serial = (uint32_t)out.size();
      if (f.format != 0) {
        // The highest band is tested first and each takes its share off, so one entry can gather
        // several flags: with a high enough infoVersion, layer 15004 becomes top-down and effects
        // with layer 4.
        if (e.layer >= 20000 && infoVersion > 464) e.flags |= kIconBackground, e.layer -= 20000;
        if (e.layer >= 10000 && infoVersion > 454) e.flags |= kIconTopDown, e.layer -= 10000;
        if (e.layer >= 5000 && infoVersion > 459) e.flags |= kIconEffects, e.layer -= 5000;
      }
      // The low two bits have the same values in both flag sets. Bit 0x04 would read as
      // kIconTopDown here, so it is translated on its own.
      e.flags |= (uint16_t)(item.flags & 0x03);
      if (item.flags & 0x04) e.flags |= kIconFromLayer;
      e.turf = 0xFFFFFFFFu;
      e.depthGroup = (uint16_t)item.depthGroup;
      e.iconWidth = dw, e.iconHeight = dh;
      if (untiled && e.image != 0xFFFF) ClientIconSize(e.image >> 16, &e.iconWidth, &e.iconHeight);
      if (item.flags & 0x01) {
        e.flags |= kIconTopDown;
        int c = f.isMain ? cell.x - f.bl : cell.x;
        int r = f.isMain ? (f.screenShiftY - 1) - cell.y : f.gridH - cell.y - 1;
        e.column = (int16_t)c, e.row = (int16_t)r;
        e.x = (int16_t)(c * f.iw + item.pixelX);
        e.y = (int16_t)((r + 1) * f.ih - e.iconHeight - item.pixelY);
        if (f.format == 0 && untiled) {
          if (f.iw && e.iconWidth > f.iw) e.extraColumns = (int16_t)(Ceil(e.iconWidth, f.iw) - 1);
          if (f.ih && e.iconHeight > f.ih) e.extraRows = (int16_t)(1 - Ceil(e.iconHeight, f.ih));
          if (c + e.extraColumns >= f.gridW || r + e.extraRows < 0) relayout = true;
        }
      } else {
        e.turf = f.isMain ? ViewPosToTurfData(cell.x, cell.y) : 0xFFFFFFFFu;
        int column = cell.x - f.viewLeft, row = cell.y - f.viewBottom;
        TurnCell(f, &column, &row);
        e.column = (int16_t)column, e.row = (int16_t)row;
        if (f.format == 0 || (e.flags & kIconTopDown)) {
          int px = item.pixelX, py = item.pixelY;
          RotateOffset(&px, &py);
          if (f.format != 0) {
            px += (f.L - f.viewW) * f.iw / 2;
            py += (f.M - f.viewH) * f.ih / 2;
          }
          e.x = (int16_t)(px + f.shiftX + (column + f.viewLeft - f.bl) * f.iw);
          e.y = (int16_t)((row + f.screenShiftY - f.farY) * f.ih + f.z - f.shiftY - py - item.pixelZ);
        } else if (f.format == 1) {
          int px, py;
          PlaceInCell(f, item, e, &px, &py);
          int N = f.iw;
          int u = e.column * N + f.shiftX + px, v = (f.M - 1 - e.row) * N + f.shiftY + py;
          // With N 32, one column to the right adds 16 to x and 8 to y; one row down takes 16 from
          // x and adds 8 to y.
          e.x = (int16_t)(((u + v) >> 1) + f.originX);
          e.y = (int16_t)(f.z + f.originY - item.pixelZ + ((u - v) >> 2));
        } else {
          int px, py;
          PlaceInCell(f, item, e, &px, &py);
          e.x = (int16_t)(px + f.shiftX + (e.column + f.viewLeft - f.bl) * f.iw);
          int r2 = e.row + f.screenShiftY - f.farY;
          // PlaceInCell works in icon widths, so vertical offsets are scaled when the sides
          // differ: with iw 64 and ih 32 an offset of 64 moves 32 pixels.
          if (f.iw == f.ih) e.y = (int16_t)(r2 * f.iw - item.pixelZ - py - f.shiftY + f.z);
          else e.y = (int16_t)(r2 * f.ih + f.z - item.pixelZ - (f.iw ? f.ih * (f.shiftY + py) / f.iw : 0));
        }
        ClientPlaceBigIcon((uint16_t)f.iw, (uint16_t)f.ih, e);
      }
      highest = std::max(highest, e.layer);
      if (e.flags & kIconBlackOut) blackOut = true;
      out.push_back(e);
    }
  };
  if (grid) {
    for (int y = 0; y < grid->height; y++)
      for (int x = 0; x < grid->width; x++) addCell(*grid->At(x, y));
    if (f.isMain)
      for (uint16_t i = 0; i < grid->extraCount; i++) addCell(*grid->extra[i]);
  }
  HideOutside(out, f);
  // Must precede the sort: with a highest layer of 5 the black-out tiles get 6 and are drawn over
  // the rest.
  if (f.format == 0 && blackOut)
    for (MapIcon& e : out)
      if (e.flags & kIconBlackOut) e.layer = highest + 1;
  FinalSort(out, f, textMode);
  if (!textMode && untiled) RegroupBigIcons(out, f, textMode);
  if (textMode && !out.empty()) {
    size_t anchor = 0;
    for (size_t i = 1; i < out.size(); i++) {
      if (out[i].column == 0 && out[i].row == 0) {
        MergeTextCell(&out[i].text, &out[anchor].text);
        out[i].text = out[anchor].text;
      } else {
        anchor = i;
      }
    }
  }
  if ((f.format == 1 || f.format == 2) && blackOut) {
    // A run of entries at one cell that holds a black-out tile goes; top-down entries end runs.
    std::vector<MapIcon> kept;
    kept.reserve(out.size());
    size_t start = 0;
    bool black = false;
    auto flush = [&](size_t end) {
      if (!black) kept.insert(kept.end(), out.begin() + (long)start, out.begin() + (long)end);
      start = end;
      black = false;
    };
    for (size_t i = 0; i < out.size(); i++) {
      const MapIcon& e = out[i];
      if (e.flags & kIconTopDown) {
        flush(i);
        kept.push_back(e);
        start = i + 1;
        continue;
      }
      // If two entries at (3, 4) include a black-out tile and the next is at (3, 5), the first two
      // go and the third starts a new run.
      if (i > start && (e.column != out[start].column || e.row != out[start].row)) flush(i);
      if (e.flags & kIconBlackOut) black = true;
    }
    flush(out.size());
    out.swap(kept);
  }
  // Of neighbours in one cell only the last keeps its character. The test adds to i because size()
  // - 1 would wrap around for an empty list.
  for (size_t i = 0; i + 1 < out.size(); i++)
    if (out[i].column == out[i + 1].column && out[i].row == out[i + 1].row) out[i].text.character = 0;
  if (relayout) ClientUpdateViewGeometry();
  // Compared before the old list is freed. The sizes are tested first, so the index stays within
  // both lists.
  bool changed = out.size() != *count;
  for (size_t i = 0; !changed && i < out.size(); i++) changed = !SameEntry(out[i], (*list)[i], textMode);
  MapIcon* fresh = nullptr;
  if (!out.empty()) {
    fresh = (MapIcon*)malloc(out.size() * sizeof(MapIcon));
    // On failure the list ends up null with a count of 0, while the answer still comes from the
    // comparison above.
    if (!fresh) {
      BugPrintf("Out of memory!\n");
      out.clear();
    } else {
      memcpy((void*)fresh, (const void*)out.data(), out.size() * sizeof(MapIcon));
    }
  }
  free(*list);
  *list = fresh;
  *count = (uint32_t)out.size();
  return changed;
}

}  // namespace

void ClientPlaceBigIcon(uint16_t tileWidth, uint16_t tileHeight, MapIcon& e) {
  int W = e.iconWidth, H = e.iconHeight, tw = tileWidth, th = tileHeight;
  if (tw <= 0 || th <= 0 || (W <= tw && H <= th)) return;
  uint8_t dir = ClientMap.viewDir;
  int format = ClientMap.mapFormat & 0x7FFF;
  int x = e.x, y = e.y;
  if (format == 1) {
    int extra = W > tw ? (tw + W - 1) / tw - 1 : 0;
    switch (dir) {
      case 2: x += tw - W; y += th - H + W / 4 - tw / 4; break;
      case 4: x += tw / 2 - W / 2; y += th - H; break;
      case 8: x += tw / 2 - W / 2; y += th + W / 2 - H - tw / 2; break;
      default: y += th - H + W / 4 - tw / 4; break;
    }
    e.extraColumns = (int16_t)extra;
    e.extraRows = (int16_t)-extra;
  } else if (format == 2) {
    y += th - H;
    bool flip = dir == 2 || dir == 4;
    if (flip) x += tw - W;
    if (W > tw) e.extraColumns = (int16_t)(flip ? 1 - Ceil(W, tw) : Ceil(W, tw) - 1);
  } else {
    // The bits pick the edges that stay fixed: 1 and 4 the lower, 2 and 4 the right. For an icon
    // of 64 by 64 on tiles of 32, direction 2 moves x by -32 with extents -1 and 1, and direction
    // 8 moves nothing.
    if (dir & 0x05) y += th - H;
    if (dir & 0x06) x += tw - W;
    if (W > tw) e.extraColumns = (int16_t)((dir & 0x06) ? 1 - Ceil(W, tw) : Ceil(W, tw) - 1);
    int ih = ClientMap.iconHeight;
    if (ih > 0 && H > ih) e.extraRows = (int16_t)((dir & 0x05) ? 1 - Ceil(H, ih) : Ceil(H, ih) - 1);
  }
  e.x = (int16_t)x;
  e.y = (int16_t)y;
}

bool ClientMapIcons(const char* name, MapIcon** entries, uint32_t* count, int32_t rebuild, int32_t textMode) {
  bool named = name && *name;
  NamedView* view = named ? FindNamedView(name) : nullptr;
  if (named && !view) {
    if (entries) *entries = nullptr;
    if (count) *count = 0;
    return false;
  }
  MapIcon** list = named ? &view->icons : &mainIcons;
  uint32_t* listCount = named ? &view->iconCount : &mainIconCount;
  if (!named && !mainRegistered) {
    mainRegistered = true;
    atexit(FreeMainIcons);
  }
  if (!entries) {
    free(*list);
    *list = nullptr;
    *listCount = 0;
    if (count) *count = 0;
    return true;
  }
  bool changed = true;
  if (rebuild && (named || ClientMapReady)) changed = Rebuild(name, view, textMode != 0, list, listCount);
  *entries = *list;
  if (count) *count = *listCount;
  return changed;
}

// The next rebuild compares with an empty list and reports a change as soon as it has an entry.
void ClientResetDrawLists() { FreeMainIcons(); }
