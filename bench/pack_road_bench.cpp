// The packing road on tables of 100k, 1M and 4M records (--quick: 100k only). Workloads:
//   cp+fsync    the table's five files copied in 1 MB blocks and each synced: the baseline,
//               since the engine syncs what it writes
//   copy        znTableCopy of the live table (10,000 changes in its log) into a temporary
//               database as the packer makes it: a work copy left to the system's write-back,
//               in a fresh process (the same copy flushed, as a rename across drives makes it,
//               is shown beside it)
//   pack        znUpdateTable of that copy with the number table (flags 0x60), in a fresh
//               process; its peak resident memory beyond an idle started engine is reported
//               per record
//   replace/K   znTableReplace after K changes (10, 1,000, 10,000) made since the copy; its
//               time must grow with K, not with the table. Its wall time on a busy disk is
//               mostly the waits of its five syncs, so its CPU time is shown beside it
// Every sample times the baseline and the engine side by side (their order alternating), and
// each ratio is the median of the per-sample ratios with its spread. Meaningful only in a
// Release build; the tables live under TMPDIR (or /tmp).
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "engine/byte_order.h"
#include "engine/engine_entry.h"
#include "engine/file_header.h"
#include "engine/log_snapshot.h"
#include "engine/record_load.h"
#include "engine/table.h"
#include "engine/table_api.h"
#include "engine/table_log_internal.h"
#include "engine/table_pack.h"
#include "engine/table_replace.h"
#include "platform/env.h"

namespace {

constexpr uint32_t kPackChanges = 10000;
constexpr uint32_t kReplaceChanges[] = {10, 1000, 10000};

std::string Live(const std::string& dir) { return dir + "/T"; }
std::string Copy(const std::string& dir) { return dir + "/TMP/T"; }

// --- The children: each starts its own engine over the bench directory --------------------

class Engine {
 public:
  explicit Engine(const std::string& dir) {
    engine::znCreate(context_);
    engine::INIT init;
    init.temp_directory = dir;
    init.trans_directory = dir;
    if (engine::znInit(context_, &init) < 0) {
      std::fprintf(stderr, "the engine does not start in %s\n", dir.c_str());
      std::exit(1);
    }
  }
  ~Engine() { engine::znShut(context_); }

 private:
  engine::tZnContext* context_ = nullptr;
};

uint32_t g_next = 0;
int16_t Source(void*, uint8_t* record) {
  const uint32_t i = ++g_next;
  char name[16];
  std::snprintf(name, sizeof name, "K%08u", (i * 2654435761u) % 1000000);
  std::memcpy(record + 3, name, 9);
  std::memset(record + 12, ' ', 1);
  engine::PutU32(record + 13, i);
  return 1;
}

int Load(const std::string& dir, uint32_t records) {
  std::vector<engine::tElemDesc> fields(2);
  engine::SetElemName(fields[0], "NAME");
  fields[0].size = 10;
  fields[0].flags = 1;  // a key with duplicates
  engine::SetElemName(fields[1], "CODE");
  fields[1].type = 8;
  fields[1].size = 4;
  engine::tTableHandle h = nullptr;
  if (engine::znTableCreate(Live(dir), "", "", h, fields, 0, "") < 0) return 1;
  engine::znTableClose(h);
  return engine::znLoadRecords(Live(dir), "", "", 0, Source, nullptr, records) < 0 ? 1 : 0;
}

// Changes through the live table's log: deletions, changes and additions in turn, only of
// records alive at the time, so that no record is deleted or changed twice.
int Changes(const std::string& dir, uint32_t count, uint32_t seed) {
  bench::UnsyncedSetup unsynced;
  engine::tTableHandle h = nullptr;
  if (engine::znTableOpen(Live(dir), "", "", h, engine::kOmShared) < 0) return 1;
  engine::tZnBracket bracket;
  engine::tTab& t = **h;
  std::vector<uint8_t> r(t.RecordLength(), ' ');
  const uint32_t total = t.LogState().total;
  for (uint32_t i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "C%09u", i % 1000000000u);
    std::memcpy(&r[3], name, 10);
    engine::PutU32(&r[13], i);
    uint32_t n = 0;
    if (i % 3 != 1) {
      engine::tLogState state;
      if (t.Activate() < 0 || engine::amLockDiffHead(t, state, false, false) < 0) return 1;
      engine::amUnlockDiffHead(t);
      // The next live record from a spread-out start.
      uint32_t address = 0;
      for (n = 1 + (seed + i * 7919u) % (total - 1);
           engine::amIsRecordExist(t, state, n, address) < 0; n = n % total + 1) {
      }
    }
    if (engine::amLogAppend(t, n, i % 3 == 0 ? nullptr : r.data()) < 0) return 1;
  }
  engine::znTableClose(h);
  return 0;
}

// The calling thread's CPU time: the step's own work, without the waits for the device.
double ThreadCpuMicros() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Prints "us T cpu C rc R" for the timed step.
int Report(double start, int rc, double cpu_start = -1) {
  const double us = bench::Micros() - start;
  const double cpu = cpu_start < 0 ? 0 : ThreadCpuMicros() - cpu_start;
  std::printf("us %.1f cpu %.1f rc %d\n", us, cpu, rc);
  return rc < 0 ? 1 : 0;
}

int ChildMain(const std::vector<std::string>& a) {
  if (a.size() < 2) return 2;
  const std::string& what = a[0];
  const std::string& dir = a[1];
  Engine e(dir);
  if (what == "idle") return Report(bench::Micros(), 0);
  if (what == "load" && a.size() == 3) return Load(dir, static_cast<uint32_t>(std::stoul(a[2])));
  if (what == "changes" && a.size() == 4)
    return Changes(dir, static_cast<uint32_t>(std::stoul(a[2])),
                   static_cast<uint32_t>(std::stoul(a[3])));
  if (what == "copy" || what == "copy-flushed") {
    const double start = bench::Micros();
    return Report(start, engine::znTableCopy(Copy(dir), Live(dir), "", engine::kOmShared,
                                             what == "copy" ? engine::tCopyFlush::kWorkCopy
                                                            : engine::tCopyFlush::kOnDevice));
  }
  if (what == "pack") {
    const double start = bench::Micros();
    return Report(start, engine::znUpdateTable(Copy(dir), "", "", 0x60));
  }
  if (what == "replace" && a.size() == 4) {
    // A whole round of the packer's road; only the replace is timed.
    const uint32_t changes = static_cast<uint32_t>(std::stoul(a[2]));
    const uint32_t seed = static_cast<uint32_t>(std::stoul(a[3]));
    if (Changes(dir, 100, seed) != 0) return 1;
    if (engine::znTableCopy(Copy(dir), Live(dir), "", engine::kOmShared,
                            engine::tCopyFlush::kWorkCopy) < 0)
      return 1;
    if (engine::znUpdateTable(Copy(dir), "", "", 0x60) < 0) return 1;
    {
      engine::tZnBracket bracket;
      if (engine::amMovePackedFiles(Copy(dir), Live(dir)) < 0) return 1;
    }
    if (Changes(dir, changes, seed + 1) != 0) return 1;
    // The pack's old files, freed in the background, are no part of the replace: neither
    // their closes nor the device's work on the space they free, which a mount with online
    // discard does at the next journal commit (the replace's first sync otherwise).
    platform::GetEnv().FinishDeletedCloses();
    sync();
    const double cpu = ThreadCpuMicros();
    const double start = bench::Micros();
    const int rc = engine::znTableReplace(Live(dir).c_str(), "", "");
    return Report(start, rc, cpu);
  }
  return 2;
}

// --- The harness ------------------------------------------------------------------------------

// What `cp` does, and then the sync the engine does too.
double CopyFilesWithSync(const std::string& dir) {
  const double start = bench::Micros();
  std::vector<char> buffer(1 << 20);
  for (int k = engine::kFkHead; k <= engine::kFkLogImages; ++k) {
    const int in = open(engine::amSysFileName(Live(dir), k).c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(engine::amSysFileName(dir + "/CP/T", k).c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (ssize_t n; in >= 0 && out >= 0 && (n = read(in, buffer.data(), buffer.size())) > 0;)
      if (write(out, buffer.data(), static_cast<size_t>(n)) != n) break;
    if (out >= 0) fsync(out);
    if (in >= 0) close(in);
    if (out >= 0) close(out);
  }
  return bench::Micros() - start;
}

bench::ChildRun Must(const std::vector<std::string>& args) {
  bench::ChildRun run = bench::RunChild(args);
  if (!run.ok) {
    std::string line;
    for (const std::string& a : args) line += " " + a;
    std::fprintf(stderr, "child%s failed: %s\n", line.c_str(), run.output.c_str());
    std::exit(1);
  }
  return run;
}

void ClearTemp(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir + "/TMP", ec);
  std::filesystem::create_directories(dir + "/TMP");
}

struct SizeResults {
  bench::Pair road;  // copy + pack beside cp + fsync
  bench::Samples copy, flushed_copy, pack, bytes_per_record;
  std::map<uint32_t, bench::Samples> replace;  // by changes
  std::map<uint32_t, bench::Samples> replace_cpu;
};

std::string BenchDir(uint32_t records) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr ? tmp : "/tmp") + "/pack_road_bench_" +
         std::to_string(getpid()) + "_" + std::to_string(records);
}

void MeasurePack(uint32_t records, int samples, SizeResults& r) {
  const std::string dir = BenchDir(records);
  std::filesystem::create_directories(dir + "/CP");
  ClearTemp(dir);
  Must({"load", dir, std::to_string(records)});
  Must({"changes", dir, std::to_string(kPackChanges), "1"});
  const double idle_rss = static_cast<double>(Must({"idle", dir}).max_rss_bytes);
  for (int i = 0; i < samples; ++i) {
    double cp = 0;
    if (i % 2 == 0) cp = CopyFilesWithSync(dir);
    ClearTemp(dir);
    const double copy = bench::Field(Must({"copy", dir}).output, "us");
    const bench::ChildRun pack = Must({"pack", dir});
    if (i % 2 == 1) cp = CopyFilesWithSync(dir);
    const double pack_us = bench::Field(pack.output, "us");
    r.road.Add(copy + pack_us, cp);
    r.copy.Add(copy / 1000);
    r.pack.Add(pack_us / 1000);
    r.bytes_per_record.Add((static_cast<double>(pack.max_rss_bytes) - idle_rss) / records);
    ClearTemp(dir);
    r.flushed_copy.Add(bench::Field(Must({"copy-flushed", dir}).output, "us") / 1000);
  }
}

// A replace is a few milliseconds, half of them waits for the device, so its samples spread
// far more than the pack's: twice as many are taken, and those of every size in turn, so that
// the ratio of two sizes compares samples taken side by side (series of one size after the
// other measured the machine's load as it changed).
constexpr int kReplaceSamplesPerSample = 2;

void MeasureReplaces(int samples, std::map<uint32_t, SizeResults>& results) {
  samples *= kReplaceSamplesPerSample;
  for (uint32_t k : kReplaceChanges)
    for (int i = 0; i < samples; ++i)
      for (auto& [records, r] : results) {
        const std::string dir = BenchDir(records);
        ClearTemp(dir);
        const std::string seed = std::to_string(100 + i * 7 + k);
        const std::string out = Must({"replace", dir, std::to_string(k), seed}).output;
        r.replace[k].Add(bench::Field(out, "us") / 1000);
        r.replace_cpu[k].Add(bench::Field(out, "cpu") / 1000);
      }
  for (const auto& [records, r] : results) {
    std::error_code ec;
    std::filesystem::remove_all(BenchDir(records), ec);
  }
}

// Per-sample quotients of two series (as long as the shorter).
bench::Samples Quotient(const bench::Samples& a, const bench::Samples& b) {
  bench::Samples q;
  for (size_t i = 0; i < a.values.size() && i < b.values.size(); ++i)
    q.Add(b.values[i] > 0 ? a.values[i] / b.values[i] : 0);
  return q;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Options options(argc, argv);
  if (!options.child.empty()) return ChildMain(options.child);
  bench::PrintEnvironment("pack_road_bench");
  std::map<uint32_t, SizeResults> results;
  std::printf(
      "\nrecords | cp+fsync ms | copy ms | flushed copy ms | pack ms | (copy+pack)/cp | "
      "pack bytes/rec |");
  for (uint32_t k : kReplaceChanges) std::printf(" replace/%u ms |", k);
  for (uint32_t k : kReplaceChanges) std::printf(" replace/%u CPU ms |", k);
  std::printf("\n");
  for (uint32_t n : options.sizes) MeasurePack(n, options.samples, results[n]);
  MeasureReplaces(options.samples, results);
  for (uint32_t n : options.sizes) {
    const SizeResults& r = results.at(n);
    bench::Samples cp;
    for (double v : r.road.theirs.values) cp.Add(v / 1000);
    std::printf("%s | %s | %s | %s | %s | %s | %s |", bench::Count(n).c_str(),
                cp.Text("%.1f").c_str(), r.copy.Text("%.1f").c_str(),
                r.flushed_copy.Text("%.1f").c_str(), r.pack.Text("%.1f").c_str(),
                r.road.ratio.Text().c_str(), r.bytes_per_record.Text("%.1f").c_str());
    for (uint32_t k : kReplaceChanges) std::printf(" %s |", r.replace.at(k).Text("%.2f").c_str());
    for (uint32_t k : kReplaceChanges)
      std::printf(" %s |", r.replace_cpu.at(k).Text("%.2f").c_str());
    std::printf("\n");
    std::fflush(stdout);
  }

  bench::Goals goals(
      "pack_road_bench: medians of " + std::to_string(options.samples) +
      " samples (replace: " + std::to_string(options.samples * kReplaceSamplesPerSample) + ")");
  const bench::Samples none;
  auto at = [&](uint32_t n) -> const SizeResults* {
    auto it = results.find(n);
    return it == results.end() ? nullptr : &it->second;
  };
  // Where the goal's size was not measured (--quick), the smallest size stands in, named.
  const uint32_t main_size = at(1000000) != nullptr ? 1000000 : options.sizes.front();
  const SizeResults* m = at(main_size);
  const std::string tag = " @" + bench::Count(main_size);
  goals.Add("hot copy + pack / cp+fsync" + tag, m ? m->road.ratio : none, 2.0);
  goals.Add("pack peak bytes per record" + tag, m ? m->bytes_per_record : none, 40.0);
  const SizeResults* small = at(100000);
  const SizeResults* big = at(4000000);
  goals.Add("replace 1000 @4M / replace 1000 @100k",
            small && big ? Quotient(big->replace.at(1000), small->replace.at(1000)) : none, 1.3);
  if (small && big)
    goals.Info("replace 1000 CPU @4M / replace 1000 CPU @100k",
               Quotient(big->replace_cpu.at(1000), small->replace_cpu.at(1000)));
  goals.Add("replace 1000 @4M / pack 10000 changes @1M",
            big && at(1000000) ? Quotient(big->replace.at(1000), at(1000000)->pack) : none, 0.05);
  if (!big && m) goals.Info("replace 1000" + tag + " / pack" + tag,
                            Quotient(m->replace.at(1000), m->pack));
  goals.Print();
  return 0;
}
