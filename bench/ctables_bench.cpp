// Interning into the compiled tables as a large world fills them: sorted generated names into
// the string table (up to the full 65,535) and distinct id arrays (up to 50,000). Each run
// interns its range from an empty table; the time per intern of the large runs should stay
// within about twice that of the 1,000-entry runs beside them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "libvorn/builder/ctables.h"

namespace {

void BM_InternSortedNames(benchmark::State& state) {
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  std::vector<std::vector<char>> names(count, std::vector<char>(24));
  for (uint32_t i = 0; i < count; i++) snprintf(names[i].data(), 24, "/obj/item_%06u", i);
  for (auto _ : state) {
    state.PauseTiming();
    ClearWorldTables();
    state.ResumeTiming();
    for (uint32_t i = 0; i < count; i++) {
      StringRecord request;
      InitStringRecord(&request);
      request.text = names[i].data();
      benchmark::DoNotOptimize(InternCompiledString(&request, true));
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
  ClearWorldTables();
}
BENCHMARK(BM_InternSortedNames)->Arg(1000)->Arg(65535)->Unit(benchmark::kMillisecond);

void BM_InternIdArrays(benchmark::State& state) {
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  std::vector<uint16_t> words(count * 4);
  for (uint32_t i = 0; i < count; i++) {
    // Arrays that share their first words, as the code of similar procs does.
    words[i * 4] = 51;
    words[i * 4 + 1] = 0xFFDA;
    words[i * 4 + 2] = static_cast<uint16_t>(i);
    words[i * 4 + 3] = static_cast<uint16_t>(i >> 16);
  }
  for (auto _ : state) {
    state.PauseTiming();
    ClearWorldTables();
    state.ResumeTiming();
    for (uint32_t i = 0; i < count; i++) {
      IdArray list;
      InitIdArray(&list);
      list.count = 4;
      list.ids = &words[i * 4];
      benchmark::DoNotOptimize(InternIdList(&list));
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
  ClearWorldTables();
}
BENCHMARK(BM_InternIdArrays)->Arg(1000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
