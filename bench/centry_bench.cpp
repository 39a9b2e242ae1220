// Creating client mob entries for ids 0..N in order, as a world's first mob messages do. The
// table grows underneath by doubling, so the 1,000,000-entry run should take at most about ten
// times as long as the 100,000-entry run beside it (a table that reallocated to exactly id + 1
// for every new id would take about a hundred times as long).
#include <benchmark/benchmark.h>

#include "libvorn/client/cappear.h"
#include "libvorn/client/centry.h"
#include "libvorn/client/clientworld.h"

namespace {

void BM_CreateMobEntries(benchmark::State& state) {
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    for (uint32_t id = 0; id < count; id++)
      if (id != kClientNone) benchmark::DoNotOptimize(ClientSetMobAppearance(id, 1, kClientNone));
    state.PauseTiming();
    ClientClearTables();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CreateMobEntries)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
