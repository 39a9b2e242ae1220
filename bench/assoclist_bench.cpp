// An associative list of text keys built and read through the list operations, beside a
// std::map<std::string, double> on the same keys: the list should stay within about 3 times the
// map, and 100,000 keys should cost at most 20 times 10,000 (no scan of the items per key).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/world/world_services.h"

namespace {

std::vector<std::string> KeyTexts(uint32_t count) {
  std::vector<std::string> texts(count);
  char buf[32];
  for (uint32_t i = 0; i < count; i++) {
    // Spread over the id space so that the tree sees keys out of order.
    snprintf(buf, sizeof buf, "key %08u", (i * 2654435761u) % 100000000u);
    texts[i] = buf;
  }
  return texts;
}

void BM_AssocList(benchmark::State& state) {
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  FreeWorldTables();
  SetLoadedWorldPath("bench.qzb");   // a list whose count reaches zero is freed
  AllocateList(0);
  std::vector<Value> keys;
  for (const std::string& t : KeyTexts(count)) {
    uint32_t id = AddString(t.c_str());
    IncStringRef(id);   // interned once, before the lists are built
    keys.push_back(MakeValue(id, kValText));
  }
  for (auto _ : state) {
    Value list = MakeValue(AllocateList(0), kValList);
    for (uint32_t i = 0; i < count; i++) ListSetAssoc(list, keys[i], MakeFloatValue((float)i));
    double sum = 0;
    for (uint32_t i = 0; i < count; i++) sum += ValueNumber(ListReadIndexed(list, keys[i]));
    benchmark::DoNotOptimize(sum);
    state.PauseTiming();
    DecRefCount(list);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
  SetLoadedWorldPath(nullptr);
  FreeWorldTables();
}
BENCHMARK(BM_AssocList)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_StdMap(benchmark::State& state) {
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  std::vector<std::string> keys = KeyTexts(count);
  for (auto _ : state) {
    std::map<std::string, double> m;
    for (uint32_t i = 0; i < count; i++) m[keys[i]] = (double)i;
    double sum = 0;
    for (uint32_t i = 0; i < count; i++) sum += m.find(keys[i])->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_StdMap)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
