// Throughput of the CRC-32 step over buffers from a record to a table file's worth: ours beside
// zlib's crc32_z, the same register in and out (zlib inverts at both ends; the step does not).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "core/crc32.h"

namespace {

std::vector<uint8_t> Data(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)));
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
  return data;
}

void BM_UpDateCRC(benchmark::State& state) {
  const std::vector<uint8_t> data = Data(state);
  uint32_t crc = 0xFFFFFFFFu;
  for (auto _ : state) {
    crc = core::UpDateCRC(crc, data.data(), data.size());
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_UpDateCRC)->Arg(64)->Arg(4096)->Arg(1 << 20);

void BM_ZlibCrc32z(benchmark::State& state) {
  const std::vector<uint8_t> data = Data(state);
  uint32_t crc = 0xFFFFFFFFu;
  for (auto _ : state) {
    crc = ~static_cast<uint32_t>(crc32_z(~crc, data.data(), data.size()));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ZlibCrc32z)->Arg(64)->Arg(4096)->Arg(1 << 20);

}  // namespace
