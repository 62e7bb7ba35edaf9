// Two processes of one station working on one large table at once, with the shared page cache
// and without it, side by side in one run: every sample times both (their order alternating),
// and "cached / uncached" is the median of the per-sample ratios (below 1: the cache is
// faster). Records: 1M when the sizes include it, else the first size (--quick: 100k), with
// a tenth more in the change log. Workloads:
//   ScanConst    every record of the table opened as its constant part only (mode 4): the
//                constant part is cached whole
//   ScanShared   every record of the table opened shared (mode 1): the constant part read
//                from its files, the records in the change log paged through the cache
//   KeySearch    2,000 key searches through the index of the constant-part-only table (a pass
//                takes milliseconds: five make a sample, so that the machine's noise weighs less)
// The measured process runs the workload while a forked second process runs the same one
// without pause. The operating system's own file cache is warm in both cases: what the
// shared cache saves is the system calls and the copying out of the kernel's page cache, not
// disk or network reads.
#include <sys/select.h>
#include <sys/wait.h>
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

#include "bench/bench_util.h"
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

uint32_t kConstRecords = 1000000;
uint32_t kLogRecords = kConstRecords / 10;
uint32_t kKeys = kConstRecords / 2;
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
  Engine(const std::string& dir, bool cached) : seams_(Seams(cached)) {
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
  ~Engine() { engine::znShut(context_); }

 private:
  static engine::tSeams Seams(bool cached) {
    engine::tSeams seams = engine::Seams();
    if (!cached) seams.cache_dictionary = nullptr;
    return seams;
  }
  engine::tScopedSeams seams_;
  engine::tZnContext* context_ = nullptr;
};

// The table "T": its constant part written as a bulk load leaves it, indexed, and records
// appended to its change log.
struct Workspace {
  Workspace() {
    char pattern[] = "/tmp/vt_bench_XXXXXX";
    dir = mkdtemp(pattern);
    bench::UnsyncedSetup unsynced;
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

Workspace& TheWorkspace() {
  static Workspace ws;
  return ws;
}

struct Pass {
  double seconds = 0;
  uint64_t checksum = 0;
};

// `passes` runs of the workload in this process while a forked second process of the same
// station runs it without pause.
template <uint64_t (Reader::*kWork)()>
Pass TwoProcesses(bool cached, uint32_t mode, int passes) {
  Workspace& ws = TheWorkspace();
  int stop[2], ready[2];
  if (pipe(stop) != 0 || pipe(ready) != 0) std::abort();
  std::fflush(stdout);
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
  Pass pass;
  {
    Reader r(ws.dir, cached, mode);
    (r.*kWork)();  // warm
    const double begin = bench::Micros();
    for (int i = 0; i < passes; ++i) pass.checksum += (r.*kWork)();
    pass.seconds = (bench::Micros() - begin) / 1e6 / passes;
  }
  close(stop[1]);
  waitpid(other, nullptr, 0);
  return pass;
}

template <uint64_t (Reader::*kWork)()>
bench::Pair Compare(const char* name, uint32_t mode, int samples, int passes) {
  bench::Pair pair;
  for (int i = 0; i < samples; ++i) {
    Pass plain, cached;
    if (i % 2 == 0) plain = TwoProcesses<kWork>(false, mode, passes);
    cached = TwoProcesses<kWork>(true, mode, passes);
    if (i % 2 == 1) plain = TwoProcesses<kWork>(false, mode, passes);
    // A wrong build that is fast shows up here: both modes must read the same records.
    if (plain.checksum != cached.checksum)
      std::printf("WARNING: %s: checksum %llu without the cache, %llu with it\n", name,
                  static_cast<unsigned long long>(plain.checksum),
                  static_cast<unsigned long long>(cached.checksum));
    pair.Add(cached.seconds * 1e6, plain.seconds * 1e6);
  }
  bench::Samples plain_ms, cached_ms;
  for (double v : pair.theirs.values) plain_ms.Add(v / 1000);
  for (double v : pair.ours.values) cached_ms.Add(v / 1000);
  std::printf("%s | %s | %s | %s\n", name, plain_ms.Text("%.2f").c_str(),
              cached_ms.Text("%.2f").c_str(), pair.ratio.Text().c_str());
  return pair;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Options options(argc, argv);
  bench::PrintEnvironment("page_cache_bench");
  kConstRecords = options.Has(1000000) ? 1000000 : options.sizes.front();
  kLogRecords = kConstRecords / 10;
  kKeys = kConstRecords / 2;
  std::printf("\n%s records, two processes | uncached ms/pass | cached ms/pass | cached / uncached\n",
              bench::Count(kConstRecords).c_str());
  TheWorkspace();
  const bench::Pair scan_const =
      Compare<&Reader::Scan>("ScanConst", engine::kOmConstOnly, options.samples, 3);
  const bench::Pair scan_shared =
      Compare<&Reader::Scan>("ScanShared", engine::kOmShared, options.samples, 3);
  const bench::Pair search =
      Compare<&Reader::Search>("KeySearch", engine::kOmConstOnly, options.samples, 5);
  bench::Goals goals("page_cache_bench: cached / uncached, medians of " +
                     std::to_string(options.samples) + " samples @" +
                     bench::Count(kConstRecords));
  goals.Add("two processes searching: cached / uncached", search.ratio, 1.0);
  goals.Info("two processes scanning the constant part: cached / uncached", scan_const.ratio);
  goals.Info("two processes scanning constant part and log: cached / uncached",
             scan_shared.ratio);
  goals.Print();
  return 0;
}
