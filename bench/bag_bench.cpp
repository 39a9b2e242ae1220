// Throughput of the Bag on the operations of the world server's hot tables: insertion of random
// keys, lookups, removal by key and by slot, and the insert/remove churn of a table in steady use.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "libvorn/utils/bag.h"

namespace {

struct U32Item : BagItemT<U32Item> {
  uint32_t key = 0;
  uint32_t payload = 0;
  int Compare(BagItem* other) override {
    uint32_t k = Of(other)->key;
    return key < k ? -1 : key > k ? 1 : 0;
  }
  void Copy(BagItem* other) override {
    key = Of(other)->key;
    payload = Of(other)->payload;
  }
};

std::vector<uint32_t> RandomKeys(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> keys(n);
  for (auto& k : keys) k = rng();
  return keys;
}

void Fill(Bag& bag, const std::vector<uint32_t>& keys) {
  U32Item key;
  for (uint32_t k : keys) {
    key.key = k;
    bag.Insert(&key);
  }
}

void BM_Insert(benchmark::State& state) {
  auto keys = RandomKeys(state.range(0), 1);
  for (auto _ : state) {
    Bag bag;
    Fill(bag, keys);
    benchmark::DoNotOptimize(bag.count);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Insert)->Arg(1 << 10)->Arg(1 << 16);

void BM_Find(benchmark::State& state) {
  auto keys = RandomKeys(state.range(0), 2);
  Bag bag;
  Fill(bag, keys);
  U32Item key;
  size_t i = 0;
  for (auto _ : state) {
    key.key = keys[i++ % keys.size()];
    benchmark::DoNotOptimize(bag.Find(&key));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Find)->Arg(1 << 10)->Arg(1 << 16);

void BM_RemoveByKey(benchmark::State& state) {
  auto keys = RandomKeys(state.range(0), 3);
  for (auto _ : state) {
    state.PauseTiming();
    Bag bag;
    Fill(bag, keys);
    state.ResumeTiming();
    U32Item key;
    for (uint32_t k : keys) {
      key.key = k;
      bag.Remove(&key);
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RemoveByKey)->Arg(1 << 10)->Arg(1 << 16);

// A table at steady size: each step removes one item by slot and inserts a new one, which reuses
// the freed slot.
void BM_Churn(benchmark::State& state) {
  const size_t n = state.range(0);
  auto keys = RandomKeys(n, 4);
  Bag bag;
  Fill(bag, keys);
  std::mt19937 rng(5);
  U32Item key;
  for (auto _ : state) {
    bag.RemoveAt(rng() % n);
    key.key = rng();
    bag.Insert(&key);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Churn)->Arg(1 << 10)->Arg(1 << 16);

void BM_IterateKeyOrder(benchmark::State& state) {
  auto keys = RandomKeys(state.range(0), 6);
  Bag bag;
  Fill(bag, keys);
  for (auto _ : state) {
    uint64_t sum = 0;
    for (BagItem* it = bag.First(); it; it = bag.Next(it)) sum += U32Item::Of(it)->key;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_IterateKeyOrder)->Arg(1 << 16);

}  // namespace
