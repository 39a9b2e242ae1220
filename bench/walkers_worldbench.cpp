// Walkers under the server's tick: 100,000 walkers with lags 1-10 on a 400 x 400 map whose world
// Move only answers 1. A tick where every walker is due against the same Move calls made directly,
// and a pass where none is due.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "libvorn/builder/predef.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/builtins/walkers.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/interp/sleepqueue.h"
#include "tests/server/builtins/mapworld.h"

namespace {

constexpr int kSide = 400;
constexpr int kWalkers = 100000;

struct Field {
  Field() : map(std::vector<std::string>(kSide, std::string(kSide, '.'))) {
    map.world.procs.byName[kPredefMove] = [](const vorntest::ProcHooks::Call&) { return MakeFloatValue(1); };
    for (int i = 0; i < kWalkers; ++i) movers.push_back(map.TypedMob(i % kSide, (i / kSide) % kSide, 0));
  }
  ~Field() { ResetWalkerTable(WorldWalkers()); }
  // Every walker with lag 0 (due at every tick), or lags 1-10 after one tick made them all wait.
  void Walk(bool everyTick) {
    for (int i = 0; i < kWalkers; ++i) WalkInDir(movers[i], 1, everyTick ? 0 : (uint16_t)(1 + i % 10), 0);
    CountDownSleepers(1);
    map.world.procs.calls.clear();
  }
  vorntest::MapWorld map;
  std::vector<Value> movers;
};

void BM_TickAllWalkersDue(benchmark::State& state) {
  Field f;
  f.Walk(true);
  for (auto _ : state) {
    CountDownSleepers(1);
    f.map.world.procs.calls.clear();
  }
  state.SetItemsProcessed(state.iterations() * kWalkers);
}
BENCHMARK(BM_TickAllWalkersDue)->Unit(benchmark::kMillisecond);

void BM_SameMoveCallsDirectly(benchmark::State& state) {
  Field f;
  Value args[2] = {kNullValue, MakeFloatValue(1)};
  for (auto _ : state) {
    for (const Value& m : f.movers) {
      args[0] = GetStepOfAtom(m, 1);
      DecRefCount(CallProcByName(kNullValue, 0x12, kPredefMove, m, args, 2, nullptr, nullptr));
    }
    f.map.world.procs.calls.clear();
  }
  state.SetItemsProcessed(state.iterations() * kWalkers);
}
BENCHMARK(BM_SameMoveCallsDirectly)->Unit(benchmark::kMillisecond);

void BM_TickNoWalkerDue(benchmark::State& state) {
  Field f;
  f.Walk(false);
  // A pass that advances no tick finds every walker still counting down.
  for (auto _ : state) CountDownSleepers(0);
}
BENCHMARK(BM_TickNoWalkerDue)->Unit(benchmark::kMicrosecond);

}  // namespace
