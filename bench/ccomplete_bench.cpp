// Completing a typed word among many names, as a world with a very large verb or thing list
// gives them. The duplicate removal and the sort are n log n, so 65,535 names should take at most
// about twenty times as long as 6,554 beside them (a quadratic pass would take about a hundred).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "libvorn/client/ccomplete.h"

namespace {

void BM_CompleteWord(benchmark::State& state) {
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < count; i++) texts.push_back("name" + std::to_string((i * 7919u) % count));
  std::vector<const char*> names(count);
  for (auto _ : state) {
    state.PauseTiming();
    for (uint32_t i = 0; i < count; i++) names[i] = texts[i].c_str();
    uint32_t n = count;
    state.ResumeTiming();
    benchmark::DoNotOptimize(CompleteWord("name1", names.data(), &n, 0));
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CompleteWord)->Arg(6554)->Arg(65535)->Unit(benchmark::kMillisecond);

}  // namespace
