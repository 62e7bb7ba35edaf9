// Two processes reading one large file of record images at once, through the shared page
// cache and straight from the file. Workloads:
//   Scan/0, Scan/1                whole passes in 64 KB reads (0: no cache, 1: cache)
//   KeySearch/0, KeySearch/1      4 KB reads at pseudo-random places, as key searches do
// The measured process runs the workload while a forked second process runs the same one
// without pause. "vs_no_cache" is the time per pass without the cache divided by the time
// with it (above 1: the cache is faster). The operating system's own file cache is warm in
// both cases, so the ratio shows what the shared cache saves over system calls.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/cache_dictionary.h"
#include "engine/data_io_manager.h"
#include "engine/table_images.h"

namespace {

constexpr uint32_t kFileSize = 16 << 20;
constexpr uint32_t kCacheKB = 32768;
constexpr uint32_t kSearches = 4096;

struct Workspace {
  Workspace() {
    char pattern[] = "/tmp/vt_bench_XXXXXX";
    dir = mkdtemp(pattern);
    std::vector<char> bytes(kFileSize);
    for (uint32_t i = 0; i < kFileSize; ++i) bytes[i] = static_cast<char>(i * 2654435761u >> 24);
    std::ofstream(dir + "/T.ZDR", std::ios::binary).write(bytes.data(), kFileSize);
  }
  ~Workspace() { (void)!system(("rm -rf '" + dir + "'").c_str()); }
  std::string dir;
};

// One process's reader: the file, and the cache image when asked.
struct Reader {
  Reader(const std::string& dir, bool cached) : file(context.io, 0x40, dir + "/T.ZDR") {
    engine::SetCurrentContext(&context);
    if (!cached) return;
    dictionary = std::make_unique<engine::tCRDictionary>(dir + "/", context);
    dictionary->SetCacheSize(kCacheKB);
    image = std::make_unique<engine::tZDRImage>(
        *dictionary, dir + "/T", file, [] { return kFileSize; }, nullptr);
    file.SetCacheImage(image.get(), 0);
  }
  ~Reader() {
    file.SetCacheImage(nullptr, 0);
    image.reset();
    dictionary.reset();
    engine::SetCurrentContext(nullptr);
  }
  uint64_t Scan() {
    uint64_t sum = 0;
    file.FFileSeek(0, 0);
    for (uint32_t at = 0; at < kFileSize; at += sizeof buffer) {
      file.FileRead(buffer, sizeof buffer, true);
      sum += buffer[at % sizeof buffer];
    }
    return sum;
  }
  uint64_t Search() {
    uint64_t sum = 0;
    uint32_t x = 12345;
    for (uint32_t i = 0; i < kSearches; ++i) {
      x = x * 1103515245u + 12345u;
      file.FFileSeek(static_cast<int32_t>((x >> 8) % (kFileSize - 4096)), 0);
      file.FileRead(buffer, 4096, true);
      sum += buffer[x % 4096];
    }
    return sum;
  }

  engine::tContextIO context;
  engine::tDBFile file;
  std::unique_ptr<engine::tCRDictionary> dictionary;
  std::unique_ptr<engine::tZDRImage> image;
  uint8_t buffer[65536];
};

std::map<std::string, double> g_plain_seconds;

double Seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <uint64_t (Reader::*kWork)()>
void TwoProcesses(benchmark::State& state, const char* name) {
  Workspace ws;
  const bool cached = state.range(0) != 0;
  int stop[2];
  if (pipe(stop) != 0) state.SkipWithError("pipe");
  const pid_t other = fork();
  if (other == 0) {
    close(stop[1]);
    Reader r(ws.dir, cached);
    char c;
    // Runs until the measured process closes the pipe.
    for (;;) {
      (r.*kWork)();
      fd_set set;
      FD_ZERO(&set);
      FD_SET(stop[0], &set);
      timeval none{};
      if (select(stop[0] + 1, &set, nullptr, nullptr, &none) > 0 && read(stop[0], &c, 1) <= 0)
        break;
    }
    _exit(0);
  }
  close(stop[0]);
  uint64_t check = 0;
  double seconds = 0;
  {
    Reader r(ws.dir, cached);
    (r.*kWork)();  // warm
    const double begin = Seconds();
    for (auto _ : state) check += (r.*kWork)();
    seconds = Seconds() - begin;
  }
  close(stop[1]);
  waitpid(other, nullptr, 0);
  const double per_pass = seconds / static_cast<double>(std::max<int64_t>(1, state.iterations()));
  // A wrong build that is fast shows up here: both modes must read the same bytes.
  state.counters["checksum"] =
      static_cast<double>(check / std::max<int64_t>(1, state.iterations()));
  if (!cached) {
    g_plain_seconds[name] = per_pass;
  } else if (g_plain_seconds.count(name) != 0) {
    state.counters["vs_no_cache"] = g_plain_seconds[name] / per_pass;
  }
}

void BM_Scan(benchmark::State& state) {
  TwoProcesses<&Reader::Scan>(state, "scan");
}
void BM_KeySearch(benchmark::State& state) {
  TwoProcesses<&Reader::Search>(state, "search");
}
BENCHMARK(BM_Scan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeySearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
