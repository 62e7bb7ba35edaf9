// Freeing whole collections: the cost per item must not grow with the collection's size.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/collections.h"

namespace {

// Items are plain numbers, so only the collection's own work is measured.
class Numbers : public core::tCollection {
 public:
  Numbers() : tCollection(16, 256) {}
  void FreeItem(void* item) override { benchmark::DoNotOptimize(item); }
};

void BM_FreeAll(benchmark::State& state) {
  const auto n = static_cast<intptr_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Numbers numbers;
    for (intptr_t i = 1; i <= n; ++i) numbers.Insert(reinterpret_cast<void*>(i));
    state.ResumeTiming();
    numbers.FreeAll();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_FreeAll)->Arg(1000)->Arg(16000);

}  // namespace
