// The map-view grid at the largest view (71 x 71) on a generated map with walls and lights:
// the grid's ring-ordered floods against the plain passes (a flood over the whole grid per ring).
// Both give the same grid; the benchmark checks that once before timing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "libvorn/builder/value.h"
#include "libvorn/server/world/mapcells.h"
#include "libvorn/server/world/world_services.h"
#include "tests/server/builtins/mapview_reference.h"

namespace {

vorntest::Ascii GeneratedMap() {
  std::mt19937 rng(71);
  vorntest::Ascii map;
  map.rows.assign(101, std::string(101, '.'));
  for (auto& row : map.rows)
    for (char& c : row) {
      int r = (int)(rng() % 100);
      c = r < 18 ? '#' : r < 20 ? (char)('2' + rng() % 6) : r < 30 ? 'a' : '.';
    }
  return map;
}

void Configure(vorntest::GridMapView* v) {
  v->fillGaps = 1;
  v->Configure(50, 50, 0, 71, 71, 0, 0, false, false, 3, false);
}

void CheckSame(const vorntest::Ascii& map) {
  vorntest::GridMapView v(map);
  Configure(&v);
  v.Compute();
  v.Report();
  std::vector<uint8_t> mine((size_t)73 * 73, 0);
  for (auto& r : v.reported) mine[(size_t)r.gx * 73 + r.gy] = r.bits;
  if (mine != vorntest::Reference(map, 50, 50, 71, 71, 0, 0, 3)) {
    fprintf(stderr, "the grid differs from the plain passes\n");
    abort();
  }
}

void BM_MapViewRings(benchmark::State& state) {
  vorntest::Ascii map = GeneratedMap();
  CheckSame(map);
  vorntest::GridMapView v(map);
  Configure(&v);
  for (auto _ : state) {
    v.dirty = 1;
    benchmark::DoNotOptimize(v.Compute());
  }
}
BENCHMARK(BM_MapViewRings);

// The generated map as a loaded world's cells: walls opaque, digits lit, 'a' in a lit area.
void LoadAsWorld(const vorntest::Ascii& map, WorldContext* context) {
  FreeWorldTables();
  context->SetTileGeometry(32, 32, 0);
  WorldTables& w = World();
  int h = (int)map.rows.size(), width = (int)map.rows[0].size();
  w.maxx = (int16_t)width, w.maxy = (int16_t)h, w.maxz = 1;
  w.cells = (uint32_t)(width * h);
  InitTurfTable();
  auto look = [](uint32_t flags, int8_t light) {
    Appearance a;
    a.flags = flags;
    a.luminosity = light;
    uint32_t id = InternAppearance(&a);
    IncAppearanceRef(id);
    return id;
  };
  auto* area = new AreaRecord;
  area->appearance = look(0, 1);
  uint32_t lit = AddAreaRecord(area);
  w.cellIndex.assign(w.cells, 0xFFFF);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < width; ++x) {
      char c = map.At(x, y);
      MapCellRecord key;
      key.turfType = 0;
      key.appearance = look(c == '#' ? 1 : 0, c >= '0' && c <= '9' ? (int8_t)(c - '0') : 0);
      if (c == 'a') key.area = lit;
      w.cellIndex[(size_t)x + (size_t)width * y] = FindOrAddCellRecord(key);
    }
}

void BM_ComputeServerView(benchmark::State& state) {
  vorntest::Ascii map = GeneratedMap();
  WorldContext context;
  LoadAsWorld(map, &context);
  Value centre = TurfAt(50, 50, 0);
  // The server's view of the same map gives the plain passes' grid (no see_in_dark: no viewer).
  ComputeServerView(kNullValue, centre, 71, 71, false);
  std::vector<uint8_t> mine((size_t)73 * 73, 0);
  ServerMapView& view = TheServerMapView();
  for (size_t i = 0; i < view.visibleTurfs.size(); ++i) {
    int x, y, z;
    TurfCoords(view.visibleTurfs[i], &x, &y, &z);
    mine[(size_t)(x - 50 + 36) * 73 + (y - 50 + 36)] = view.visibleBits[i];
  }
  if (mine != vorntest::Reference(map, 50, 50, 71, 71, 0, 0, 0)) {
    fprintf(stderr, "the server's view differs from the plain passes\n");
    abort();
  }
  for (auto _ : state) ComputeServerView(kNullValue, centre, 71, 71, false);
  FreeWorldTables();
}
BENCHMARK(BM_ComputeServerView);

void BM_MapViewPlainPasses(benchmark::State& state) {
  vorntest::Ascii map = GeneratedMap();
  for (auto _ : state) benchmark::DoNotOptimize(vorntest::Reference(map, 50, 50, 71, 71, 0, 0, 3));
}
BENCHMARK(BM_MapViewPlainPasses);

}  // namespace
