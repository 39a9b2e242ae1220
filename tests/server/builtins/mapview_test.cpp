// The map-view grid on ASCII maps through a test subclass: walls, darkness, see_in_dark, area
// light, blind and see-all, an empty view, far origins and big lights; random maps against a
// plain implementation of the passes (row-by-row floods, every half-sweep); and the server view's
// size caps and virtual eye.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "libvorn/server/builtins/mapview.h"
#include "libvorn/server/session/link.h"
#include "tests/server/builtins/mapworld.h"

using namespace vorntest;

namespace {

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

std::vector<std::string> Picture(const std::vector<std::string>& rows, int ex, int ey, int w, int h, uint8_t seeInDark = 0,
                             bool seeAll = false, bool blind = false, int offX = 0, int offY = 0) {
  GridMapView v(Ascii{rows});
  v.fillGaps = 1;
  v.Configure(ex, ey, 0, w, h, offX, offY, seeAll, blind, seeInDark, false);
  v.Compute();
  v.Report();
  return v.Rows();
}

// The passes as written: distances in int (cells past 127 in no flood), floods over the whole
// grid once per ring, every half-sweep of the light.
std::vector<uint8_t> Reference(const Ascii& map, int ex, int ey, int w, int h, int offX, int offY, uint8_t seeInDark) {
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

}  // namespace

TEST(MapViewGrid, AsciiCases) {
  struct Case {
    const char* what;
    std::vector<std::string> map;
    int ex, ey, w, h;
    uint8_t seeInDark;
    bool seeAll, blind;
    std::vector<std::string> expected;
  } cases[] = {
      {"a wall's near face is seen, what is behind it is not",
       {"aaaaa", "aaaWa", "aaaWa", "aaaWa", "aaaaa"}, 2, 2, 5, 5, 0, false, false,
       {"3333.", "3333.", "3333.", "3333.", "3333."}},
      {"a dark wall's face is in sight but not lit",
       {"aaaaa", "aaa#a", "aaa#a", "aaa#a", "aaaaa"}, 2, 2, 5, 5, 0, false, false,
       {"3333.", "3332.", "3332.", "3332.", "3333."}},
      {"a dark area: line of sight only, the origin included",
       {".....", ".....", ".....", ".....", "....."}, 2, 2, 5, 5, 0, false, false,
       {"22222", "22222", "22222", "22222", "22222"}},
      {"see_in_dark 2 lights the origin and its ring",
       {".....", ".....", ".....", ".....", "....."}, 2, 2, 5, 5, 2, false, false,
       {"22222", "23332", "23332", "23332", "22222"}},
      {"a light of 3 in a corner",
       {"3....", ".....", ".....", ".....", "....."}, 2, 2, 5, 5, 0, false, false,
       {"33322", "33322", "33322", "22222", "22222"}},
      {"blind and see-all: see-all wins",
       {"#####", "#####", "#####"}, 2, 1, 5, 3, 0, true, true,
       {"11111", "11111", "11111"}},
      {"blind alone sees nothing", {"aaa", "aaa", "aaa"}, 1, 1, 3, 3, 0, false, true, {"...", "...", "..."}},
      {"an empty view", {"a"}, 0, 0, 0, 0, 0, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, Picture(c.map, c.ex, c.ey, c.w, c.h, c.seeInDark, c.seeAll, c.blind));
  }
}

// Distances past 127 are in no flood (an origin far off the grid sees nothing), and a light of
// 128 still spreads.
TEST(MapViewGrid, FarOriginsAndBigLights) {
  std::vector<std::string> dark(11, std::string(11, '.'));
  auto far = Picture(dark, 5, 5, 11, 11, 0, false, false, 200, 0);
  for (const std::string& row : far) EXPECT_EQ(std::string(11, '.'), row);
  auto lit = Picture(dark, 5, 5, 11, 11, 128);
  for (const std::string& row : lit) EXPECT_EQ(std::string(11, '3'), row);
}

TEST(MapViewGrid, RandomMapsMatchThePlainPasses) {
  std::mt19937 rng(34);
  for (int round = 0; round < 200; ++round) {
    int mw = 4 + (int)(rng() % 14), mh = 4 + (int)(rng() % 14);
    std::vector<std::string> rows(mh, std::string(mw, '.'));
    for (auto& row : rows)
      for (char& c : row) {
        int r = (int)(rng() % 20);
        c = r < 5 ? '#' : r < 6 ? 'W' : r < 8 ? 'a' : r == 8 ? (char)('1' + rng() % 5) : '.';
      }
    int w = (int)(rng() % 16), h = (int)(rng() % 16);
    int ex = (int)(rng() % mw), ey = (int)(rng() % mh);
    int offX = rng() % 4 == 0 ? (int)(rng() % 7) - 3 : 0, offY = rng() % 4 == 0 ? (int)(rng() % 7) - 3 : 0;
    uint8_t dark = (uint8_t)(rng() % 4);
    Ascii map{rows};
    GridMapView v(map);
    v.fillGaps = 1;
    v.Configure(ex, ey, 0, w, h, offX, offY, false, false, dark, false);
    v.Compute();
    v.Report();
    std::vector<uint8_t> mine((size_t)(w + 2) * (h + 2), 0);
    for (auto& r : v.reported) mine[(size_t)r.gx * (h + 2) + r.gy] = r.bits;
    ASSERT_EQ(Reference(map, ex, ey, w, h, offX, offY, dark), mine) << "round " << round;
  }
}

TEST(ServerView, SizeCapsAndTheVirtualEye) {
  MapWorld w(std::vector<std::string>(12, std::string(12, '.')));
  ServerMapView& view = TheServerMapView();
  struct {
    int w, h, ew, eh;
  } caps[] = {{100, 100, 71, 71}, {200, 10, 200, 10}, {300, 30, 168, 30}, {-3, 400, 0, 255}, {5, 7, 5, 7}};
  for (auto c : caps) {
    ComputeServerView(kNullValue, MapWorld::Turf(3, 3), c.w, c.h, false);
    EXPECT_EQ(c.ew, view.viewW) << c.w << "x" << c.h;
    EXPECT_EQ(c.eh, view.viewH) << c.w << "x" << c.h;
  }
  // A centre that is no turf empties the list.
  ComputeServerView(kNullValue, MapWorld::Turf(3, 3), 3, 3, false);
  EXPECT_EQ(9u, view.visibleTurfs.size());
  ComputeServerView(kNullValue, kNullValue, 3, 3, false);
  EXPECT_TRUE(view.visibleTurfs.empty());

  // A client whose eye is away from its mob: the grid is centred on the virtual eye, the sight
  // origin stays at the centre.
  Value mob = w.Mob(1, 1, 0);
  uint16_t c = w.world.clients.Connect("seer");
  Link* link = w.world.clients.GetLink(c);
  AssignValue(&link->mob, mob);
  AssignValue(&link->eye, w.Obj(6, 6));
  AssignValue(&link->virtualEye, MapWorld::Turf(6, 6));
  ComputeServerView(MakeValue(c, kValClient), MapWorld::Turf(1, 1), 5, 5, false);
  EXPECT_EQ(6, view.eyeX);
  EXPECT_EQ(-5, view.offX);
  EXPECT_EQ(-5, view.offY);
  link->perspective = kEyePerspective;
  ComputeServerView(MakeValue(c, kValClient), MapWorld::Turf(1, 1), 5, 5, false);
  EXPECT_EQ(0, view.offX);
  ClearValue(&link->eye);
  ClearValue(&link->virtualEye);
  ClearValue(&link->mob);
}
