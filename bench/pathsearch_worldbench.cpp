// Path search on generated maps: an open field and 30% walls, a reachable target and one walled
// in, on a 1024 x 1024 map and on a 64 x 64 map with the same surroundings (the search's cost
// should not depend on the map's size); news_per_search counts the C++ allocations of a search
// once its sets are made (the node array's realloc grows only while warming up).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "libvorn/builder/predef.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/builtins/walkers.h"
#include "tests/server/builtins/mapworld.h"

// Every C++ allocation of the process is counted, so a search can show that it allocates nothing
// once its sets are made.
std::atomic<uint64_t> Allocations{0};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  ++Allocations;
  if (void* p = malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
#pragma GCC diagnostic pop

namespace {

// The map's rows: walls at the given percentage (a fixed seed), the start and target cells clear;
// a walled-in target has walls on its eight neighbours.
std::vector<std::string> Rows(int side, int wallPercent, bool walledIn) {
  std::mt19937 rng(1024);
  std::vector<std::string> rows(side, std::string(side, '.'));
  for (auto& row : rows)
    for (char& c : row)
      if ((int)(rng() % 100) < wallPercent) c = '#';
  auto cell = [&](int x, int y) -> char& { return rows[side - 1 - y][x]; };
  cell(10, 10) = cell(16, 15) = '.';
  if (walledIn)
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        if (dx || dy) cell(16 + dx, 15 + dy) = '#';
  return rows;
}

void BM_PathSearch(benchmark::State& state) {
  int side = (int)state.range(0), walls = (int)state.range(1);
  bool walledIn = state.range(2) != 0;
  vorntest::MapWorld map(Rows(side, walls, walledIn));
  Value mover = map.Mob(10, 10, 0);
  Value target = vorntest::MapWorld::Turf(16, 15);   // within the search's reach
  Value first = GetStepTo(mover, target, 0, 0);        // warm-up: the search sets are made
  if (!walledIn && IsNullValue(first)) state.SkipWithError("no step found");
  DecRefCount(first);
  uint64_t before = Allocations.load();
  for (auto _ : state) {
    Value step = GetStepTo(mover, target, 0, 0);
    benchmark::DoNotOptimize(step);
    DecRefCount(step);
  }
  state.counters["news_per_search"] =
      benchmark::Counter((double)(Allocations.load() - before), benchmark::Counter::kAvgIterations);
  ResetWalkerTable(WorldWalkers());
}
BENCHMARK(BM_PathSearch)
    ->ArgNames({"side", "walls", "walledIn"})
    ->Args({1024, 0, 0})
    ->Args({64, 0, 0})
    ->Args({1024, 30, 0})
    ->Args({64, 30, 0})
    ->Args({1024, 30, 1})
    ->Args({64, 30, 1})
    ->Unit(benchmark::kMicrosecond);

// One tick of 2,000 walkers walking to targets 6 cells away on the 30% map, lag 1.
void BM_TickOfWalkTo(benchmark::State& state) {
  vorntest::MapWorld map(Rows(256, 30, false));
  map.world.procs.byName[kPredefMove] = [](const vorntest::ProcHooks::Call&) { return MakeFloatValue(1); };
  std::vector<Value> movers;
  for (int i = 0; i < 2000; ++i) {
    int x = 8 + i % 200, y = 8 + (i / 200) * 20;
    movers.push_back(map.TypedMob(x, y, 0));
    WalkTo(movers.back(), vorntest::MapWorld::Turf(x + 6, y), 0, 1, 0);
  }
  for (auto _ : state) {
    CountDownSleepers(2);
    map.world.procs.calls.clear();
  }
  ResetWalkerTable(WorldWalkers());
}
BENCHMARK(BM_TickOfWalkTo)->Unit(benchmark::kMillisecond);

}  // namespace
