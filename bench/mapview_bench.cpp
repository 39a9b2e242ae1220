// The map-view grid at the largest view (71 x 71) on a generated map with walls and lights:
// the grid's ring-ordered floods against the plain passes (a flood over the whole grid per ring).
// Both give the same grid; the benchmark checks that once before timing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>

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

void BM_MapViewPlainPasses(benchmark::State& state) {
  vorntest::Ascii map = GeneratedMap();
  for (auto _ : state) benchmark::DoNotOptimize(vorntest::Reference(map, 50, 50, 71, 71, 0, 0, 3));
}
BENCHMARK(BM_MapViewPlainPasses);

}  // namespace
