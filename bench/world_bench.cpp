// The run-time tables of the world model as a world grows: interning sorted texts (the pattern
// of texts built in a loop), interning distinct id arrays, and allocating datums with frees in
// between. Each run starts from empty tables; the time per item at 1,000,000 should stay within
// about twice that at 10,000.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/wtables.h"

namespace {

void BM_InternSortedTexts(benchmark::State& state) {
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  std::vector<std::vector<char>> texts(count, std::vector<char>(24));
  for (uint32_t i = 0; i < count; i++) snprintf(texts[i].data(), 24, "text %08u", i);
  for (auto _ : state) {
    state.PauseTiming();
    FreeWorldTables();
    state.ResumeTiming();
    for (uint32_t i = 0; i < count; i++) benchmark::DoNotOptimize(AddString(texts[i].data()));
  }
  state.SetItemsProcessed(state.iterations() * count);
  FreeWorldTables();
}
BENCHMARK(BM_InternSortedTexts)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_InternIdArrays(benchmark::State& state) {
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    FreeWorldTables();
    state.ResumeTiming();
    for (uint32_t i = 0; i < count; i++) {
      // Arrays that share their first words, as overlay lists of similar atoms do.
      uint32_t words[4] = {51, 0xFFDA, i & 0xFFFF, i >> 16};
      benchmark::DoNotOptimize(InternIdWords(words, 4));
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
  FreeWorldTables();
}
BENCHMARK(BM_InternIdArrays)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_DatumAllocationsWithFrees(benchmark::State& state) {
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    FreeWorldTables();
    state.ResumeTiming();
    std::vector<uint32_t> ids;
    ids.reserve(count);
    for (uint32_t i = 0; i < count; i++) {
      ids.push_back(AddDatumRecord(new DatumRecord));
      if (i % 4 == 3) {
        // Free one of the earlier datums, sweeping the table: the next allocation finds the
        // highest free slot among them.
        uint32_t victim = ids[i / 2];
        if (DatumRecord* r = GetDatum(victim)) {
          RemoveDatumSlot(victim);
          delete r;
        }
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
  FreeWorldTables();
}
BENCHMARK(BM_DatumAllocationsWithFrees)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
