// An ASCII cell source for the map-view grid, a test subclass of MapView over it, and a plain
// implementation of the view's passes (distances in int with cells past 127 in no flood, floods
// over the whole grid once per ring, every half-sweep of the light) that the tests and the
// benchmark compare the grid with.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "libvorn/server/builtins/mapview.h"

namespace vorntest {

// '#' opaque, 'W' opaque in a lit area, '.' clear and dark, 'a' clear in a lit area, a digit a
// clear cell with that light; outside the map clear and dark. The first row is the top.
struct Ascii {
  std::vector<std::string> rows;
  char At(int x, int y) const {
    int h = (int)rows.size(), w = (int)rows[0].size();
    return x < 0 || y < 0 || x >= w || y >= h ? '.' : rows[h - 1 - y][x];
  }
  void Query(int x, int y, bool* transparent, uint8_t* light, bool* area) const {
    char c = At(x, y);
    *transparent = c != '#' && c != 'W';
    *light = c >= '0' && c <= '9' ? (uint8_t)(c - '0') : 0;
    *area = c == 'a' || c == 'W';
  }
};

class GridMapView : public MapView {
public:
  explicit GridMapView(Ascii map) : map(std::move(map)) {}
  void QueryCell(int gx, int gy, bool* transparent, uint8_t* light, bool* areaLight, uint8_t* infrared) override {
    map.Query(eyeX + gx - viewW / 2 - 1, eyeY + gy - viewH / 2 - 1, transparent, light, areaLight);
    *infrared = 0;
  }
  void ReportCell(int gx, int gy, uint8_t bits) override {
    reported.push_back({gx, gy, bits});
  }
  // The bits of the inner cells as rows (top first), '.' for none.
  std::vector<std::string> Rows() const {
    std::vector<std::string> out(viewH, std::string(viewW, '.'));
    for (auto& r : reported) out[viewH - r.gy][r.gx - 1] = (char)('0' + r.bits);
    return out;
  }
  struct Cell {
    int gx, gy;
    uint8_t bits;
  };
  Ascii map;
  std::vector<Cell> reported;
};

// The passes as written: distances in int (cells past 127 in no flood), floods over the whole
// grid once per ring, every half-sweep of the light.
inline std::vector<uint8_t> Reference(const Ascii& map, int ex, int ey, int w, int h, int offX, int offY, uint8_t seeInDark) {
  const int W = w + 2, H = h + 2, cx = offX + w / 2 + 1, cy = offY + h / 2 + 1;
  struct C {
    int cheb = -1, manh = -1, light = 0, area = 0, transparent = 1, visible = 0, los = 0;
  };
  std::vector<C> g((size_t)W * H);
  auto at = [&](int x, int y) -> C& { return g[(size_t)x * H + y]; };
  auto inner = [&](int x, int y) { return x >= 1 && y >= 1 && x <= w && y <= h; };
  int maxCheb = 0, maxManh = 0, maxLight = 0;
  for (int x = 1; x <= w; ++x)
    for (int y = 1; y <= h; ++y) {
      C& c = at(x, y);
      int dx = std::abs(x - cx), dy = std::abs(y - cy);
      c.cheb = std::max(dx, dy) > 127 ? -1 : std::max(dx, dy);
      c.manh = dx + dy > 127 ? -1 : dx + dy;
      maxCheb = std::max(maxCheb, c.cheb);
      maxManh = std::max(maxManh, c.manh);
      bool t, a;
      uint8_t l;
      map.Query(ex + x - w / 2 - 1, ey + y - h / 2 - 1, &t, &l, &a);
      c.transparent = t, c.area = a, c.light = l;
      if (x == cx && y == cy) c.light = std::max<int>(c.light, seeInDark);
      maxLight = std::max(maxLight, c.light);
    }
  auto neighbour = [&](int x, int y, int C::*f, int v) {
    for (int nx = x - 1; nx <= x + 1; ++nx)
      for (int ny = y - 1; ny <= y + 1; ++ny)
        if ((nx != x || ny != y) && at(nx, ny).*f == v) return true;
    return false;
  };
  for (int k = 0; k < maxCheb; ++k)
    for (int y = 1; y <= h; ++y)
      for (int x = 1; x <= w; ++x)
        if (at(x, y).cheb == k + 1 && neighbour(x, y, &C::los, k)) at(x, y).los = at(x, y).transparent ? k + 1 : 255;
  for (int k = 0; k < maxManh; ++k)
    for (int y = 1; y <= h; ++y)
      for (int x = 1; x <= w; ++x) {
        C& c = at(x, y);
        if (c.manh != k + 1 || !neighbour(x, y, &C::visible, k)) continue;
        if (!c.transparent) c.visible = 255;
        else if (c.los) c.visible = k + 1;
      }
  if (cx >= 0 && cx < W && cy >= 0 && cy < H) at(cx, cy).visible = 1;
  for (int i = 1; i <= 2 * maxLight; ++i)
    for (int y = 1; y <= h; ++y)
      for (int x = 1 + ((i - 1 + y) % 2); x <= w; x += 2) {
        C& c = at(x, y);
        if (!c.transparent) {
          if (c.light) continue;
          for (int nx = x - 1; nx <= x + 1; ++nx)
            for (int ny = y - 1; ny <= y + 1; ++ny)
              if ((nx != x || ny != y) && at(nx, ny).light > 1 && at(nx, ny).visible) c.light = 1;
          continue;
        }
        for (int nx = x - 1; nx <= x + 1; ++nx)
          for (int ny = y - 1; ny <= y + 1; ++ny)
            if (at(nx, ny).light > c.light + 1) c.light = at(nx, ny).light - 1;
      }
  for (C& c : g) {
    c.los = c.visible;
    if (!c.light && !c.area) c.visible = 0;
  }
  auto hidden = [&](int x, int y) { return !at(x, y).visible && !at(x, y).transparent; };
  auto seen = [&](int x, int y) { return at(x, y).visible != 0; };
  std::vector<int> mark((size_t)W * H, 0);
  for (int x = 1; x <= w; ++x)
    for (int y = 1; y <= h; ++y)
      if (hidden(x, y) && ((seen(x - 1, y) && seen(x + 1, y)) || (seen(x, y - 1) && seen(x, y + 1)))) mark[x * H + y] = 1;
  for (int x = 1; x <= w; ++x)
    for (int y = 1; y <= h; ++y)
      if (mark[x * H + y] && hidden(x, y)) at(x, y).visible = at(x, y).los = 255;
  for (int x = 1; x <= w; ++x)
    for (int y = 1; y <= h; ++y) {
      if (!hidden(x, y) || mark[x * H + y]) continue;
      for (int dy = -1; dy <= 1; dy += 2)
        for (int dx = -1; dx <= 1; dx += 2) {
          C &d = at(x + dx, y + dy), &s = at(x + dx, y), &v = at(x, y + dy);
          if (d.visible && d.transparent && s.visible && !s.transparent && v.visible && !v.transparent) mark[x * H + y] = 2;
        }
    }
  for (int x = 1; x <= w; ++x)
    for (int y = 1; y <= h; ++y)
      if (mark[x * H + y] == 2 && hidden(x, y)) at(x, y).visible = at(x, y).los = 255;
  std::vector<uint8_t> bits((size_t)W * H, 0);
  for (int x = 1; x <= w; ++x)
    for (int y = 1; y <= h; ++y)
      if (inner(x, y) && at(x, y).cheb >= 0) bits[x * H + y] = (at(x, y).visible ? 1 : 0) | (at(x, y).los ? 2 : 0);
  return bits;
}


}  // namespace vorntest
