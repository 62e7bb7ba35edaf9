// Two processes of one station working on one large table at once, with the shared page cache
// and without it. Workloads (argument 0: no cache, 1: cache):
//   ScanConst    every record of the table opened as its constant part only (mode 4): the
//                constant part is cached whole
//   ScanShared   every record of the table opened shared (mode 1): the constant part read
//                from its files, the records in the change log paged through the cache
//   KeySearch    key searches through the index of the constant-part-only table
// The measured process runs the workload while a forked second process runs the same one
// without pause. "vs_no_cache" is the time per pass without the cache divided by the time with
// it (above 1: the cache is faster). The operating system's own file cache is warm in both
// cases: what the shared cache saves is the system calls and the copying out of the kernel's
// page cache, not disk or network reads.
#include <benchmark/benchmark.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "engine/byte_order.h"
#include "engine/data_io_manager.h"
#include "engine/engine_entry.h"
#include "engine/file_routines.h"
#include "engine/index_builder.h"
#include "engine/log_snapshot.h"
#include "engine/result_set.h"
#include "engine/runtime.h"
#include "engine/table.h"
#include "engine/table_api.h"
#include "engine/table_index.h"
#include "engine/table_layout.h"
#include "engine/table_log_internal.h"
#include "engine/table_views.h"

namespace {

constexpr uint32_t kConstRecords = 400000;
constexpr uint32_t kLogRecords = 40000;
constexpr uint32_t kKeys = kConstRecords / 2;
constexpr uint32_t kSearches = 2000;

engine::tElemDesc Field(const char* name, uint8_t type, uint16_t size, uint8_t key) {
  engine::tElemDesc e;
  engine::SetElemName(e, name);
  e.type = type;
  e.size = size;
  e.flags = key;
  return e;
}

std::string Key(uint32_t k) {
  char text[16];
  std::snprintf(text, sizeof text, "K%07u", k);
  return text;
}

std::vector<uint8_t> Record(uint32_t number, uint32_t key) {
  std::vector<uint8_t> r(17, ' ');
  engine::PutU24(r.data(), number);
  const std::string k = Key(key);
  std::memcpy(&r[3], k.data(), k.size());
  engine::PutU32(&r[13], number * 7);
  return r;
}

// A started engine of the station "ST" over `dir`; with the cache or without.
class Engine {
 public:
  Engine(const std::string& dir, bool cached) {
    old_ = engine::SetCacheDictionaryFactory(nullptr);
    if (cached) engine::SetCacheDictionaryFactory(old_);
    engine::znCreate(context_);
    engine::INIT init;
    init.temp_directory = dir;
    init.station_name = "ST";
    init.trans_directory = dir;
    init.cache_kb = 65536;
    init.image_limit = 65536;
    init.pool_limit = 262144;
    if (engine::znInit(context_, &init) != 0) std::abort();
  }
  ~Engine() {
    engine::znShut(context_);
    engine::SetCacheDictionaryFactory(old_);
  }

 private:
  engine::tZnContext* context_ = nullptr;
  engine::tCacheDictionaryFactory old_ = nullptr;
};

// The table "T": its constant part written as a bulk load leaves it, indexed, and records
// appended to its change log.
struct Workspace {
  Workspace() {
    char pattern[] = "/tmp/vt_bench_XXXXXX";
    dir = mkdtemp(pattern);
    Engine e(dir, false);
    engine::tZnBracket bracket;
    engine::tTableHandle h = nullptr;
    if (engine::amTableCreate(dir + "/T", "", "", h,
                              {Field("KEY", 0, 10, 1), Field("NUM", 8, 4, 0)}, 0, "") != 0)
      std::abort();
    engine::tTab& t = **h;
    for (int kind : {engine::kTfAssoc, engine::kTfData}) {
      t.CloseFile(kind);
      engine::tDBFile* f = nullptr;
      engine::amCreate(t.SysFileName(kind), f);
      engine::amClose(f);
      t.OpenWritten(kind);
    }
    t.SetStorage(engine::kStoreTrim, {}, {});
    t.SetConstPart(0, 0, 0, 0xFFFFFFFF);
    {
      auto data = t.BuildZdtAr();
      auto offsets = t.BuildAssoAr();
      data->StartScan(true);
      offsets->StartScan(engine::kScanWrite, 0);
      uint32_t crc = 0xFFFFFFFF;
      for (uint32_t i = 1; i <= kConstRecords; ++i) {
        const std::vector<uint8_t> r = Record(i, (i * 2654435761u) % kKeys);
        engine::PutU32(offsets->PutNext(), static_cast<uint32_t>(data->Position()));
        data->PutNext(r.data());
        crc = core::UpDateCRC(crc, r.data(), r.size());
      }
      engine::PutU32(offsets->PutNext(), static_cast<uint32_t>(data->Position()));
      data->Flush();
      offsets->FlushBuf();
      t.SetConstPart(kConstRecords, static_cast<uint32_t>(data->Length()), 0, crc);
    }
    t.SetState(engine::kTsHasConst);
    t.ClearState(engine::kTsIndexed);
    if (t.VetlanDataHead() < 0 || t.VetlanAssoHead(false) < 0) std::abort();
    t.LogState() = engine::tLogState();
    t.LogState().total = kConstRecords;
    if (t.WriteLogHead() < 0 || engine::BuildTableIndexes(t, 0, nullptr) < 0) std::abort();
    for (uint32_t i = 0; i < kLogRecords; ++i) {
      std::vector<uint8_t> r = Record(0, i);
      if (engine::amLogAppend(t, 0, r.data()) < 0) std::abort();
    }
    engine::amTableClose(h);
  }
  ~Workspace() { (void)!system(("rm -rf '" + dir + "'").c_str()); }
  std::string dir;
};

// One process's engine and its open table.
struct Reader {
  Reader(const std::string& dir, bool cached, uint32_t mode) : engine(dir, cached) {
    engine::tZnBracket bracket;
    if (engine::amTableOpen(dir + "/T", "", "", handle, mode) != 0) std::abort();
  }
  ~Reader() {
    engine::tZnBracket bracket;
    engine::amTableClose(handle);
  }
  uint64_t Scan() {
    engine::tZnBracket bracket;
    engine::tTab& t = **handle;
    std::unique_ptr<engine::tReqResult> result;
    if (engine::amCreateRecPhotoSAB(nullptr, result, t) != 0) std::abort();
    const uint32_t columns[] = {engine::ColNum(0, 0), engine::ColNum(2, 0)};
    if (engine::amOpenResults(*result, columns, 2, 1) < 0) std::abort();
    std::vector<uint8_t> rows(7 * 4096);
    uint64_t sum = 0;
    for (int32_t got; (got = engine::amReadResults(*result, rows.data(),
                                                   static_cast<int32_t>(rows.size()))) > 0;)
      for (int32_t at = 0; at < got; at += 7) sum += engine::GetU32(&rows[at + 3]);
    return sum;
  }
  uint64_t Search() {
    engine::tZnBracket bracket;
    engine::tTab& t = **handle;
    uint64_t sum = 0;
    uint32_t x = 12345;
    for (uint32_t i = 0; i < kSearches; ++i) {
      x = x * 1103515245u + 12345u;
      engine::tIndexDS ds(engine::tIndexDS::kPartNum4);
      ds.SetTIndex(t.Index(1));
      ds.SetMode(engine::kSeekEqual);
      std::string key = Key((x >> 8) % kKeys);
      key.resize(10, ' ');
      if (ds.LabelSeek(key.data()))
        while (const uint8_t* item = ds.GetNext()) sum += engine::GetU32(item);
      ds.SetTIndex(nullptr);
    }
    return sum;
  }

  Engine engine;
  engine::tTableHandle handle = nullptr;
};

std::map<std::string, double> g_plain_seconds;

double Seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

Workspace& TheWorkspace() {
  static Workspace ws;
  return ws;
}

template <uint64_t (Reader::*kWork)()>
void TwoProcesses(benchmark::State& state, const char* name, uint32_t mode) {
  Workspace& ws = TheWorkspace();
  const bool cached = state.range(0) != 0;
  int stop[2], ready[2];
  if (pipe(stop) != 0 || pipe(ready) != 0) state.SkipWithError("pipe");
  const pid_t other = fork();
  if (other == 0) {
    close(stop[1]);
    close(ready[0]);
    {
      Reader r(ws.dir, cached, mode);
      // Engines of one station are started one after the other: one that finds the work
      // directory's marker held for the test whether it is alone fails to start.
      (void)!write(ready[1], "r", 1);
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
    }
    _exit(0);
  }
  close(stop[0]);
  close(ready[1]);
  char c;
  (void)!read(ready[0], &c, 1);
  close(ready[0]);
  uint64_t check = 0;
  double seconds = 0;
  {
    Reader r(ws.dir, cached, mode);
    (r.*kWork)();  // warm
    const double begin = Seconds();
    for (auto _ : state) check += (r.*kWork)();
    seconds = Seconds() - begin;
  }
  close(stop[1]);
  waitpid(other, nullptr, 0);
  const double per_pass = seconds / static_cast<double>(std::max<int64_t>(1, state.iterations()));
  // A wrong build that is fast shows up here: both modes must read the same records.
  state.counters["checksum"] =
      static_cast<double>(check / static_cast<uint64_t>(std::max<int64_t>(1, state.iterations())));
  if (!cached) {
    g_plain_seconds[name] = per_pass;
  } else if (g_plain_seconds.count(name) != 0) {
    state.counters["vs_no_cache"] = g_plain_seconds[name] / per_pass;
  }
}

void BM_ScanConst(benchmark::State& state) {
  TwoProcesses<&Reader::Scan>(state, "scan_const", engine::kOmConstOnly);
}
void BM_ScanShared(benchmark::State& state) {
  TwoProcesses<&Reader::Scan>(state, "scan_shared", engine::kOmShared);
}
void BM_KeySearch(benchmark::State& state) {
  TwoProcesses<&Reader::Search>(state, "search", engine::kOmConstOnly);
}
BENCHMARK(BM_ScanConst)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanShared)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeySearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
