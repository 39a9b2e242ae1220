// Throughput of the resource CRC and the stream scrambler, which every resource passes through
// when a cache stores it, a client receives it or a world is compiled.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "libvorn/utils/rscid.h"

namespace {

std::vector<uint8_t> RandomBuffer(size_t n) {
  std::mt19937 rng(42);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

void BM_ResourceCrc(benchmark::State& state) {
  std::vector<uint8_t> buf = RandomBuffer(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    uint32_t crc = ResourceCrc(kEmptyResourceId, buf.data(), static_cast<int>(buf.size()));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ResourceCrc)->Arg(1024)->Arg(1 << 20);

void BM_ScramblerEncode(benchmark::State& state) {
  std::vector<uint8_t> buf = RandomBuffer(static_cast<size_t>(state.range(0)));
  StreamScrambler s;
  s.Seed(0x12345678u);
  for (auto _ : state) {
    s.Encode(buf.data(), static_cast<int>(buf.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ScramblerEncode)->Arg(1024)->Arg(1 << 20);

void BM_ScramblerDecode(benchmark::State& state) {
  std::vector<uint8_t> buf = RandomBuffer(static_cast<size_t>(state.range(0)));
  StreamScrambler s;
  s.Seed(0x12345678u);
  for (auto _ : state) {
    s.Decode(buf.data(), static_cast<int>(buf.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ScramblerDecode)->Arg(1 << 20);

}  // namespace
