// The packing road on large tables. Workloads:
//   BM_CopyFiles/N      the table's files copied as `cp` would (the baseline)
//   BM_HotCopy/N        znTableCopy of the table, with counter ratio_to_cp
//   BM_Pack/N           znUpdateTable of a copy whose log deletes 1% of the records and adds
//                       1%, with the number table (flags 0x60), counter ratio_to_cp
//   BM_Replace/N/K      znTableReplace after K changes made since the copy; its time must grow
//                       with K, not with N
// Meaningful only in a Release build; the table lives in the system's temporary directory.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <time.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/batch_changes.h"
#include "engine/byte_order.h"
#include "engine/engine_entry.h"
#include "engine/file_header.h"
#include "engine/file_routines.h"
#include "engine/platform_file_system.h"
#include "engine/record_load.h"
#include "engine/table.h"
#include "engine/table_api.h"
#include "engine/table_layout.h"
#include "engine/table_log_internal.h"
#include "engine/table_pack.h"
#include "engine/table_replace.h"

namespace {

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// What `cp` does: read and write in large blocks, then sync.
void CopyFile(const std::string& from, const std::string& to) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<char> buffer(1 << 20);
  for (ssize_t n; (n = read(in, buffer.data(), buffer.size())) > 0;)
    if (write(out, buffer.data(), static_cast<size_t>(n)) != n) break;
  close(in);
  close(out);
}

class Bench {
 public:
  explicit Bench(uint32_t records) {
    const char* tmp = std::getenv("TMPDIR");
    dir_ =
        std::string(tmp != nullptr ? tmp : "/tmp") + "/pack_road_bench_" + std::to_string(getpid());
    mkdir(dir_.c_str(), 0700);
    mkdir((dir_ + "/TMP").c_str(), 0700);
    mkdir((dir_ + "/CP").c_str(), 0700);
    engine::SetFileSystem(&engine::PlatformFileSystem());
    engine::znCreate(context_);
    engine::INIT init;
    init.temp_directory = dir_;
    init.trans_directory = dir_;
    engine::znInit(context_, &init);
    std::vector<engine::tElemDesc> fields(2);
    engine::SetElemName(fields[0], "NAME");
    fields[0].size = 10;
    fields[0].flags = 1;  // a key with duplicates
    engine::SetElemName(fields[1], "CODE");
    fields[1].type = 8;
    fields[1].size = 4;
    engine::tTableHandle h = nullptr;
    engine::znTableCreate(Live(), "", "", h, fields, 0, "");
    engine::znTableClose(h);
    next_ = 0;
    engine::znLoadRecords(Live(), "", "", 0, Source, this, records);
  }
  ~Bench() {
    engine::znShut(context_);
    for (const char* sub : {"/TMP", "/CP", "/$TECHTAB", ""}) {
      engine::FileSystem().ClearDirectory(dir_ + sub, "");
      engine::FileSystem().RemoveDirectory(dir_ + sub);
    }
  }
  std::string Live() const { return dir_ + "/T"; }
  std::string Copy() const { return dir_ + "/TMP/T"; }

  // Changes through the log of the live table: deletions, changes and additions in turn.
  void Changes(uint32_t count, uint32_t seed) {
    engine::tTableHandle h = nullptr;
    engine::znTableOpen(Live(), "", "", h, engine::kOmShared);
    std::vector<uint8_t> r((*h)->RecordLength(), ' ');
    const uint32_t total = (*h)->LogState().total;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t n = 1 + (seed + i * 7919u) % (total - 1);
      if (i % 3 == 0) {
        engine::amLogAppend(**h, n, nullptr);
      } else {
        char name[16];
        std::snprintf(name, sizeof name, "C%09u", i % 1000000000u);
        std::memcpy(&r[3], name, 10);
        engine::PutU32(&r[13], i);
        engine::amLogAppend(**h, i % 3 == 1 ? 0 : n, r.data());
      }
    }
    engine::znTableClose(h);
  }
  double CopyFilesSeconds() {
    const double start = Now();
    for (int k = engine::kFkHead; k <= engine::kFkLogImages; ++k)
      CopyFile(engine::amSysFileName(Live(), k), engine::amSysFileName(dir_ + "/CP/T", k));
    return Now() - start;
  }

 private:
  static int16_t Source(void* user, uint8_t* record) {
    auto* b = static_cast<Bench*>(user);
    const uint32_t i = ++b->next_;
    char name[16];
    std::snprintf(name, sizeof name, "K%08u", (i * 2654435761u) % 1000000);
    std::memcpy(record + 3, name, 9);
    std::memset(record + 12, ' ', 1);
    engine::PutU32(record + 13, i);
    return 1;
  }
  std::string dir_;
  engine::tZnContext* context_ = nullptr;
  uint32_t next_ = 0;
};

double Seconds(double start) {
  return Now() - start;
}

void BM_CopyFiles(benchmark::State& state) {
  Bench b(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) state.SetIterationTime(b.CopyFilesSeconds());
}

void BM_HotCopy(benchmark::State& state) {
  Bench b(static_cast<uint32_t>(state.range(0)));
  b.Changes(state.range(0) / 50, 1);
  const double cp = b.CopyFilesSeconds();
  double last = 0;
  for (auto _ : state) {
    const double start = Now();
    engine::znTableCopy(b.Copy(), b.Live(), "", engine::kOmShared);
    last = Seconds(start);
    state.SetIterationTime(last);
  }
  state.counters["ratio_to_cp"] = last / cp;
}

void BM_Pack(benchmark::State& state) {
  Bench b(static_cast<uint32_t>(state.range(0)));
  b.Changes(state.range(0) / 50, 1);
  const double cp = b.CopyFilesSeconds();
  double last = 0;
  for (auto _ : state) {
    engine::znTableCopy(b.Copy(), b.Live(), "", engine::kOmShared);
    const double start = Now();
    const int r = engine::znUpdateTable(b.Copy(), "", "", 0x60);
    last = Seconds(start);
    state.SetIterationTime(last);
    if (r < 0) state.SkipWithError("pack failed");
  }
  state.counters["ratio_to_cp"] = last / cp;
}

void BM_Replace(benchmark::State& state) {
  Bench b(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    b.Changes(100, 3);
    engine::znTableCopy(b.Copy(), b.Live(), "", engine::kOmShared);
    engine::znUpdateTable(b.Copy(), "", "", 0x60);
    {
      engine::tZnBracket bracket;
      engine::amMovePackedFiles(b.Copy(), b.Live());
    }
    b.Changes(static_cast<uint32_t>(state.range(1)), 5);
    const double start = Now();
    const int r = engine::znTableReplace(b.Live().c_str(), "", "");
    state.SetIterationTime(Seconds(start));
    if (r < 0) state.SkipWithError("replace failed");
  }
  state.counters["changes"] = static_cast<double>(state.range(1));
}

BENCHMARK(BM_CopyFiles)
    ->Arg(1000000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HotCopy)->Arg(1000000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pack)->Arg(1000000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Replace)
    ->ArgsProduct({{100000, 1000000}, {10, 1000, 10000}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
