/*
 * Works out which cells of a rectangular view are seen, lit or shown by infrared, and lists their
 * turfs for the server. ComputeServerView settles the eye, size and sight flags, passes them to
 * Configure, refills the turfs and calls Compute, which floods sight ring by ring, spreads light
 * and fills in walls; Report then hands over the results. Cells lie at x * gridH + y with a
 * one-cell border, so reading the eight neighbours of an inner cell stays within the array.
 * Configure must come before Compute, because it builds the rings.
 */
#include "libvorn/server/builtins/mapview.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/density.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/loader.h"
#include "libvorn/server/world/world_services.h"

namespace {

// Distances past this are outside every flood.
constexpr int kFarthest = 127;
// The mob's see_infrared, kept above its sight flags.
constexpr uint32_t kSightSeeInfrared = 0x10000;
// The view's area cap.
constexpr int kMaxCells = 71 * 71;

int8_t StoredDistance(int d) { return d > kFarthest ? (int8_t)-1 : (int8_t)d; }

}  // namespace

MapView::MapView() { MapView::Resize(); }

void MapView::Resize() {
  uint16_t w = (uint16_t)(viewW + 2), h = (uint16_t)(viewH + 2);
  if (w != gridW || h != gridH || cells.empty()) {
    std::vector<MapViewCell> grown((size_t)w * h, MapViewCell{});
    // Only the overlap is copied, cell by cell, because a changed height moves the index of every
    // column after the first.
    for (int x = 0; x < std::min<int>(w, gridW); ++x)
      for (int y = 0; y < std::min<int>(h, gridH); ++y) grown[(size_t)x * h + y] = cells[(size_t)x * gridH + y];
    cells.swap(grown);
    gridW = w;
    gridH = h;
  }
  minX = minY = 1;
  maxX = viewW;
  maxY = viewH;
}

void MapView::Configure(int ex, int ey, int ez, int w, int h, int ox, int oy, bool all, bool isBlind, uint8_t dark,
                        bool infra) {
  auto set = [&](auto& field, auto value) {
    if (field != (std::remove_reference_t<decltype(field)>)value) {
      field = (std::remove_reference_t<decltype(field)>)value;
      dirty = 1;
      return true;
    }
    return false;
  };
  w = std::clamp(w, 0, 255);
  h = std::clamp(h, 0, 255);
  ox = std::clamp(ox, -32768, 32767);
  oy = std::clamp(oy, -32768, 32767);
  set(eyeX, ex);
  set(eyeY, ey);
  set(eyeZ, ez);
  bool sized = set(viewW, w);
  sized |= set(viewH, h);
  if (sized) geometryChanged = 1;
  bool moved = set(offX, ox);
  moved |= set(offY, oy);   // both fields are stored whatever the first answers
  if (moved) geometryChanged = 1;
  set(seeAll, all ? 1 : 0);
  set(blind, isBlind ? 1 : 0);
  set(seeInDark, dark);
  set(seeInfrared, infra ? 1 : 0);
  // Resize comes first: ComputeRings walks its bounds and stores indexes built with its gridH,
  // which a later height change would make wrong.
  if (sized) Resize();
  if (geometryChanged) {
    ComputeRings();
    geometryChanged = 0;
  }
}

void MapView::ComputeRings() {
  // Without an offset, widths 16 and 17 both give 9; for 17 that is the exact middle of 1 to 17.
  // An offset can put the centre outside the grid.
  centreX = (int16_t)(offX + viewW / 2 + 1);
  centreY = (int16_t)(offY + viewH / 2 + 1);
  int cheb = 0, manh = 0;
  chebRings.assign(kFarthest + 1, {});
  manhRings.assign(kFarthest + 1, {});
  // Row by row, so that each ring keeps the report's order.
  for (int y = minY; y <= maxY; ++y)
    for (int x = minX; x <= maxX; ++x) {
      // A cell 3 columns and 1 row away goes into Chebyshev ring 3 and Manhattan ring 4. A
      // distance past 127 goes into no ring of its kind.
      int dx = std::abs(x - centreX), dy = std::abs(y - centreY);
      int c = std::max(dx, dy), m = dx + dy;
      MapViewCell& cell = Cell(x, y);
      cell.cheb = StoredDistance(c);
      cell.manh = StoredDistance(m);
      uint32_t index = (uint32_t)((size_t)x * gridH + y);
      if (c <= kFarthest) chebRings[c].push_back(index), cheb = std::max(cheb, c);
      if (m <= kFarthest) manhRings[m].push_back(index), manh = std::max(manh, m);
    }
  maxCheb = (int8_t)cheb;
  maxManh = (int8_t)manh;
}

// Only new blindness marks the view dirty, so repeating the call on a clean view answers 0. In
// Compute, seeAll still comes before blind.
int MapView::ComputeBlind() {
  if (!blind) dirty = 1;
  blind = 1;
  return Compute();
}

// Answers 1 when the cells were worked out anew and 0 when the earlier result stands. Under seeAll
// or blind a clean view is left alone; otherwise the view's cells are queried on every call.
int MapView::Compute() {
  if (seeAll) {
    if (!dirty) return 0;
    for (MapViewCell& c : cells) c.visible = 1;
    dirty = 0;
    return 1;
  }
  if (blind) {
    if (!dirty) return 0;
    for (MapViewCell& c : cells) c.visible = c.infrared = c.lineOfSight = 0;
    dirty = 0;
    return 1;
  }
  // The cell query.
  int maxLight = 0;
  bool any = false;
  for (int y = minY; y <= maxY; ++y)
    for (int x = minX; x <= maxX; ++x) {
      bool transparent = true, areaLight = false;
      uint8_t light = 0, infra = 0;
      QueryCell(x, y, &transparent, &light, &areaLight, &infra);
      MapViewCell& c = Cell(x, y);
      // Sight in the dark acts as a light at the centre: a value of 3 leaves at least 2 on its
      // transparent neighbours.
      if (x == centreX && y == centreY) light = std::max(light, seeInDark);
      c.transparent = transparent ? 1 : 0;
      c.light = light;
      c.areaLight = areaLight ? 1 : 0;
      c.infrared = seeInfrared ? infra : 0;
      maxLight = std::max<int>(maxLight, light);
      any = true;
    }
  queried = 1;
  if (!any && !dirty) return 0;
  // The border is outside the view: whatever a larger grid left there gives no light, and it
  // counts as opaque, so that light never spreads into it.
  for (int x = 0; x < gridW; ++x)
    for (int y = 0; y < gridH; ++y)
      if (x < minX || x > maxX || y < minY || y > maxY) {
        MapViewCell& b = Cell(x, y);
        b.light = b.areaLight = b.transparent = 0;
      }
  queried = 0;
  dirty = 1;
  // The floods start from these zeros: at k = 0 the cells of ring 1 match the centre, which has
  // not been marked yet.
  for (MapViewCell& c : cells) c.visible = c.lineOfSight = 0;

  const int H = gridH;
  const int around[8] = {-H - 1, -H, -H + 1, -1, 1, H - 1, H, H + 1};
  auto neighbourHas = [&](uint32_t index, auto field, int value) {
    const MapViewCell* c = &cells[index];
    for (int d : around)
      if (c[d].*field == value) return true;
    return false;
  };
  // Line of sight by Chebyshev rings: a transparent cell passes it on, an opaque one stops it.
  for (int k = 0; k < maxCheb; ++k)
    for (uint32_t index : chebRings[k + 1])
      if (neighbourHas(index, &MapViewCell::lineOfSight, k)) {
        MapViewCell& c = cells[index];
        // k stays below 127 and so never equals 255: an opaque cell is reached but hands nothing
        // on to the next ring.
        c.lineOfSight = c.transparent ? (uint8_t)(k + 1) : 255;
      }
  // Visibility by Manhattan rings, through cells in line of sight.
  for (int k = 0; k < maxManh; ++k)
    for (uint32_t index : manhRings[k + 1])
      if (neighbourHas(index, &MapViewCell::visible, k)) {
        // An opaque cell beside a seen one is seen even without line of sight; a transparent one
        // needs both. Diagonal neighbours differ by 0 or 2 in Manhattan distance, so after the
        // first ring only a cell straight beside this one can match k.
        MapViewCell& c = cells[index];
        if (!c.transparent) c.visible = 255;
        else if (c.lineOfSight) c.visible = (uint8_t)(k + 1);
      }
  // Must follow the flood: a 1 set earlier would match at k = 1 and show the cell diagonal to the
  // centre between two walls.
  if (centreX >= 0 && centreX < gridW && centreY >= 0 && centreY < gridH) Cell(centreX, centreY).visible = 1;
  SpreadLight(maxLight);
  for (int x = minX; x <= maxX; ++x)
    for (int y = minY; y <= maxY; ++y) {
      MapViewCell& c = Cell(x, y);
      // An infrared of 3 is kept at distance 2 and cleared at 3. This must read visible before
      // darkness clears it, so that unlit cells can still show by infrared.
      if (seeInfrared && (!c.visible || c.cheb < 0 || c.cheb >= c.infrared)) c.infrared = 0;
      c.lineOfSight = c.visible;
      if (!c.light && !c.areaLight) c.visible = 0;
    }
  if (fillGaps) CompleteWalls();
  dirty = 0;
  return 1;
}

void MapView::SpreadLight(int maxLight) {
  // The half-sweeps of light reach their fixed point within 2 x the largest light: light falls by
  // one per cell, and every step of its way is taken within two half-sweeps. So the fixed point
  // is computed directly, brightest first: a transparent inner cell takes its brightest
  // neighbour's light less one; then an opaque cell without light of its own is lit (1) when a
  // seen neighbour has more than 1.
  if (maxLight <= 0) return;
  const int H = gridH;
  const int around[8] = {-H - 1, -H, -H + 1, -1, 1, H - 1, H, H + 1};
  std::vector<std::vector<uint32_t>>& buckets = lightBuckets;
  buckets.resize((size_t)maxLight + 1);
  for (auto& b : buckets) b.clear();
  for (int y = minY; y <= maxY; ++y)
    for (int x = minX; x <= maxX; ++x)
      if (uint8_t l = Cell(x, y).light; l > 1) buckets[l].push_back((uint32_t)((size_t)x * H + y));
  for (int l = maxLight; l > 1; --l)
    for (size_t k = 0; k < buckets[l].size(); ++k) {
      uint32_t index = buckets[l][k];
      // A cell queued at 3 and then raised to 4 by a brighter neighbour was already handled from
      // bucket 4, so its older entry is skipped.
      if (cells[index].light != l) continue;
      for (int d : around) {
        uint32_t n = (uint32_t)((int)index + d);
        MapViewCell& c = cells[n];
        // Border cells are opaque here: only inner transparent cells take light.
        if (!c.transparent || c.light >= l - 1) continue;
        c.light = (uint8_t)(l - 1);
        if (l - 1 > 1) buckets[l - 1].push_back(n);
      }
    }
  for (int y = minY; y <= maxY; ++y)
    for (int x = minX; x <= maxX; ++x) {
      MapViewCell& c = Cell(x, y);
      if (c.transparent || c.light) continue;
      const MapViewCell* p = &c;
      for (int d : around)
        if (p[d].light > 1 && p[d].visible) {
          // This 1 fails the test for more than 1, so a wall lit here cannot light another and the
          // order of the scan does not matter.
          c.light = 1;
          break;
        }
    }
}

void MapView::CompleteWalls() {
  auto hidden = [&](int x, int y) {
    const MapViewCell& c = Cell(x, y);
    return !c.visible && !c.transparent;
  };
  auto seen = [&](int x, int y) { return Cell(x, y).visible != 0; };
  const size_t n = cells.size();
  scratch.assign(n, 0);
  // A wall between two seen cells of a row or column is shown.
  for (int x = minX; x <= maxX; ++x)
    for (int y = minY; y <= maxY; ++y)
      if (hidden(x, y) && ((seen(x - 1, y) && seen(x + 1, y)) || (seen(x, y - 1) && seen(x, y + 1))))
        scratch[(size_t)x * gridH + y] = 1;
  // Applied only after the whole scan, so a wall shown through its column does not help to show
  // the next one in its row. The corner pass below does count it as seen.
  for (int x = minX; x <= maxX; ++x)
    for (int y = minY; y <= maxY; ++y)
      if (scratch[(size_t)x * gridH + y] && hidden(x, y)) Cell(x, y).visible = Cell(x, y).lineOfSight = 255;
  // A corner wall behind two seen wall faces and a seen open diagonal.
  for (int x = minX; x <= maxX; ++x)
    for (int y = minY; y <= maxY; ++y) {
      if (!hidden(x, y) || scratch[(size_t)x * gridH + y]) continue;
      bool mark = false;
      for (int dy = -1; dy <= 1 && !mark; dy += 2)
        for (int dx = -1; dx <= 1 && !mark; dx += 2) {
          // For a hidden wall at (5, 5) and dx = dy = 1, the open cell is (6, 6) and the wall
          // faces are (6, 5) and (5, 6).
          const MapViewCell& d = Cell(x + dx, y + dy);
          const MapViewCell& side = Cell(x + dx, y);
          const MapViewCell& vert = Cell(x, y + dy);
          mark = d.visible && d.transparent && side.visible && !side.transparent && vert.visible && !vert.transparent;
        }
      if (mark) scratch[(size_t)x * gridH + y] = 2;
    }
  for (int x = minX; x <= maxX; ++x)
    for (int y = minY; y <= maxY; ++y)
      if (scratch[(size_t)x * gridH + y] == 2 && hidden(x, y)) Cell(x, y).visible = Cell(x, y).lineOfSight = 255;
}

void MapView::Report() {
  for (int r = 0; r <= maxCheb && r < (int)chebRings.size(); ++r)
    for (uint32_t index : chebRings[r]) {
      const MapViewCell& c = cells[index];
      uint8_t bits = (c.visible ? kCellSeenLit : 0) | (c.lineOfSight ? kCellInSight : 0) | (c.infrared ? kCellInfrared : 0);
      // Undoes x * gridH + y: with gridH 19, index 98 is x 5, y 3. A blind view has no bits set
      // and reports nothing.
      if (bits) ReportCell((int)(index / gridH), (int)(index % gridH), bits);
    }
}

// ---- the server's view ----

void ServerMapView::Resize() {
  MapView::Resize();
  uint16_t w = (uint16_t)(viewW + 2), h = (uint16_t)(viewH + 2);
  if (w == turfW && h == turfH && !turfs.empty()) return;
  std::vector<Value> grownTurfs((size_t)w * h, kNullValue);
  std::vector<uint8_t> grownMarks((size_t)w * h, 0);
  for (int x = 0; x < std::min<int>(w, turfW); ++x)
    for (int y = 0; y < std::min<int>(h, turfH); ++y) {
      grownTurfs[(size_t)x * h + y] = turfs[(size_t)x * turfH + y];
      grownMarks[(size_t)x * h + y] = marks[(size_t)x * turfH + y];
    }
  turfs.swap(grownTurfs);
  marks.swap(grownMarks);
  turfW = w;
  turfH = h;
}

void ServerMapView::QueryCell(int gx, int gy, bool* transparent, uint8_t* light, bool* areaLight, uint8_t* infrared) {
  const Value& turf = TurfCell(gx, gy);
  CellOpacityAndLight(turf.type, turf.data, transparent, light, areaLight, infrared);
}

void ServerMapView::ReportCell(int gx, int gy, uint8_t bits) {
  const Value& turf = TurfCell(gx, gy);
  // Cells holding the null value, such as those at negative map coordinates, are left out. Both
  // lists grow together, so a turf and its bits share an index.
  if (!ValueIsTrue(turf)) return;
  visibleTurfs.push_back(turf);
  visibleBits.push_back(bits);
  marks[(size_t)gx * turfH + gy] = bits;
}

// One view serves all callers and keeps its grid between calls; its lists hold until a later
// ComputeServerView replaces them.
ServerMapView& TheServerMapView() {
  static ServerMapView view;
  return view;
}

void ComputeServerView(const Value& viewerIn, const Value& centre, int width, int height, bool seeAllIn) {
  ServerMapView& view = TheServerMapView();
  int cx, cy, cz;
  if (centre.type != kValTurf || !TurfCoords(centre, &cx, &cy, &cz)) {
    view.visibleTurfs.clear();
    view.visibleBits.clear();
    return;
  }
  int eyeX = cx, eyeY = cy, offX = 0, offY = 0;
  Value viewer = viewerIn;
  if (viewer.type == kValClient) {
    Link* link = GetLink((uint16_t)viewer.data);
    // Cleared first, so a client without a link counts as no viewer and the sight flags keep their
    // defaults.
    viewer = kNullValue;
    if (link) {
      if (!ValuesEqual(link->eye, link->mob)) {
        Value eyeTurf = GetContainingTurf(link->virtualEye);
        int ex, ey, ez;
        if (eyeTurf.type == kValTurf && TurfCoords(eyeTurf, &ex, &ey, &ez)) {
          // With the centre at 50 and the eye at 47, the grid is laid around 47 and an offX of 3
          // puts the sight origin back on 50.
          eyeX = ex, eyeY = ey;
          // Without the eye perspective the sight origin stays at the centre.
          if (!(link->perspective & kEyePerspective)) offX = cx - ex, offY = cy - ey;
        }
      }
      if (width == kDefaultViewSize) width = link->viewW;
      if (height == kDefaultViewSize) height = link->viewH;
      viewer = link->mob;
    }
  }
  uint8_t seeInDark = 0;
  bool blind = false, infrared = false, seeAll = seeAllIn;
  if (const MobRecord* m = viewer.type == kValMob ? GetMob(viewer.data) : nullptr) {
    seeInDark = m->seeInDark;
    blind = m->sight & 1;
    infrared = (m->sight & kSightSeeInfrared) != 0;
    // All three bits of 28 (4, 8 and 16) must be set; one or two are not enough.
    if (!seeAll) seeAll = (m->sight & 28) == 28;
  }
  if (width == kDefaultViewSize) width = View().width;
  if (height == kDefaultViewSize) height = View().height;
  width = std::clamp(width, 0, 255);
  height = std::clamp(height, 0, 255);
  // 100 by 60 becomes 84 by 60, 100 by 80 becomes 71 by 71, and 50 by 200 becomes 50 by 100.
  if (width * height > kMaxCells) {
    if (width > 71) {
      if (height <= 71) width = kMaxCells / std::max(height, 1);
      else width = height = 71;
    } else {
      height = kMaxCells / std::max(width, 1);
    }
  }
  view.fillGaps = 1;
  // Must come before the turfs are filled, since it sets the size and bounds that the loops below
  // use.
  view.Configure(eyeX, eyeY, cz, width, height, offX, offY, seeAll, blind, seeInDark, infrared);
  {
    // The turfs are read on every call: the map may have been resized without the view knowing.
    for (int x = view.minX; x <= view.maxX; ++x)
      for (int y = view.minY; y <= view.maxY; ++y) {
        // With eyeX 50 and viewW 17, columns 1 to 17 show map columns 42 to 58. Negatives are
        // caught before the cast, which would turn -1 into 65535.
        int mx = eyeX + x - view.viewW / 2 - 1, my = eyeY + y - view.viewH / 2 - 1;
        view.TurfCell(x, y) = mx < 0 || my < 0 ? kNullValue : TurfAt((uint16_t)mx, (uint16_t)my, (uint16_t)cz);
        view.marks[(size_t)x * view.turfH + y] = 0;
      }
  }
  if (view.Compute()) {
    view.visibleTurfs.clear();
    view.visibleBits.clear();
    view.Report();
  }
}
