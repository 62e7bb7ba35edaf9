// The packing road on tables of 100k, 1M and 4M records (--quick: 100k only), of two kinds:
//   17B/1 key   records of 17 bytes: NAME (text 10, key with duplicates), CODE (long, no key)
//   32B/2 keys  records of 32 bytes: NAME (text 10, key with duplicates), CODE (long, unique
//               key), QTY (long), NOTE (text 11), as real tables have their keys
// Workloads:
//   cp+fsync    the table's five files copied in 1 MB blocks and each synced: the baseline,
//               since the packed files must be on the device too
//   copy+pack   the hot copy and the pack as the packer makes them, each a real zntool process
//               timed from exec to exit: "zntool --work-copy copy" of the live table (10,000
//               changes in its log) into a temporary database, a work copy left to the
//               system's write-back; then "zntool pack" of that copy with the number table
//               (flags 96); then the packed files synced, so that they are on the device when
//               the clock stops, as the baseline's are. The pack's peak resident memory beyond
//               an idle zntool station is reported per record
//   replace/K   znTableReplace after K changes (10, 1,000, 10,000) made since the copy, in a
//               fresh process: the call alone, and the call with the deferred closes and the
//               freeing of the old files it causes (the work the user waits for), and from
//               the call to the process's exit; it must grow with K, not with the table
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

// The two kinds of table.
struct Kind {
  const char* name;
  uint32_t record_length;  // with the 3-byte record number
  bool wide;               // the 32-byte record with two keys
};
constexpr Kind kKinds[] = {{"17B/1 key", 17, false}, {"32B/2 keys", 32, true}};
constexpr size_t kNarrow = 0, kWide = 1;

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

// The fields of record `i` after its 3-byte number: a name shared by about N/1M records, a
// code unique in the table (the wide kind's codes of changes come from `code`).
void FillRecord(bool wide, uint8_t* record, uint32_t i, uint32_t code) {
  char text[24];
  std::snprintf(text, sizeof text, "K%08u", (i * 2654435761u) % 1000000);
  std::memcpy(record + 3, text, 9);
  std::memset(record + 12, ' ', 1);
  engine::PutU32(record + 13, code);
  if (!wide) return;
  engine::PutU32(record + 17, i % 1000);
  std::snprintf(text, sizeof text, "note %-6u", i % 1000000);
  std::memcpy(record + 21, text, 11);
}

bool g_wide = false;
uint32_t g_next = 0;
int16_t Source(void*, uint8_t* record) {
  const uint32_t i = ++g_next;
  FillRecord(g_wide, record, i, i);
  return 1;
}

int Load(const std::string& dir, bool wide, uint32_t records) {
  std::vector<engine::tElemDesc> fields(wide ? 4 : 2);
  engine::SetElemName(fields[0], "NAME");
  fields[0].size = 10;
  fields[0].flags = 1;  // a key with duplicates
  engine::SetElemName(fields[1], "CODE");
  fields[1].type = 8;
  fields[1].size = 4;
  if (wide) {
    fields[1].flags = 2;  // a unique key
    engine::SetElemName(fields[2], "QTY");
    fields[2].type = 8;
    fields[2].size = 4;
    engine::SetElemName(fields[3], "NOTE");
    fields[3].size = 11;
  }
  engine::tTableHandle h = nullptr;
  if (engine::znTableCreate(Live(dir), "", "", h, fields, 0, "") < 0) return 1;
  engine::znTableClose(h);
  g_wide = wide;
  return engine::znLoadRecords(Live(dir), "", "", 0, Source, nullptr, records) < 0 ? 1 : 0;
}

// Changes through the live table's log: deletions, changes and additions in turn, only of
// records alive at the time, so that no record is deleted or changed twice. The codes they
// write are new ones, distinct for distinct seeds (a seed's changes stay below 20,000), so
// that the unique key stays unique.
int Changes(const std::string& dir, uint32_t count, uint32_t seed) {
  bench::UnsyncedSetup unsynced;
  engine::tTableHandle h = nullptr;
  if (engine::znTableOpen(Live(dir), "", "", h, engine::kOmShared) < 0) return 1;
  engine::tZnBracket bracket;
  engine::tTab& t = **h;
  const bool wide = t.RecordLength() == kKinds[kWide].record_length;
  std::vector<uint8_t> r(t.RecordLength(), ' ');
  const uint32_t total = t.LogState().total;
  for (uint32_t i = 0; i < count; ++i) {
    FillRecord(wide, r.data(), seed * 7919u + i, 0x40000000u + seed * 20000u + i);
    char name[16];
    std::snprintf(name, sizeof name, "C%09u", i % 1000000000u);
    std::memcpy(&r[3], name, 10);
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

int ChildMain(const std::vector<std::string>& a) {
  if (a.size() < 2) return 2;
  const std::string& what = a[0];
  const std::string& dir = a[1];
  Engine e(dir);
  if (what == "load" && a.size() == 4)
    return Load(dir, a[2] == "wide", static_cast<uint32_t>(std::stoul(a[3])));
  if (what == "changes" && a.size() == 4)
    return Changes(dir, static_cast<uint32_t>(std::stoul(a[2])),
                   static_cast<uint32_t>(std::stoul(a[3])));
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
    const double call = bench::Micros() - start;
    const double call_cpu = ThreadCpuMicros() - cpu;
    // The replace's own old files: their closes and the freeing of their space, deferred by
    // the call, are work it causes.
    platform::GetEnv().FinishDeletedCloses();
    const double whole = bench::Micros() - start;
    std::printf("us %.1f whole %.1f cpu %.1f start %.1f rc %d\n", call, whole, call_cpu, start,
                rc);
    return rc < 0 ? 1 : 0;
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

// zntool over the bench directory, run to its end; the program stops when it fails.
bench::ProgramRun Zntool(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {VT_ZNTOOL, "--temp", dir, "--trans", dir});
  bench::ProgramRun run = bench::RunProgram(args, dir);
  if (!run.ok) {
    std::string line;
    for (const std::string& a : args) line += " " + a;
    std::fprintf(stderr, "%s failed (%d): %s\n", line.c_str(), run.status, run.output.c_str());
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
  bench::Samples copy, pack, sync, bytes_per_record;
  std::map<uint32_t, bench::Samples> replace, replace_whole, replace_exit, replace_cpu;
};

std::string BenchDir(size_t kind, uint32_t records) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr ? tmp : "/tmp") + "/pack_road_bench_" +
         std::to_string(getpid()) + "_" + std::to_string(kind) + "_" + std::to_string(records);
}

void MeasurePack(size_t kind, uint32_t records, int samples, SizeResults& r) {
  const std::string dir = BenchDir(kind, records);
  std::filesystem::create_directories(dir + "/CP");
  ClearTemp(dir);
  Must({"load", dir, kKinds[kind].wide ? "wide" : "narrow", std::to_string(records)});
  Must({"changes", dir, std::to_string(kPackChanges), "1"});
  sync();
  // An idle station: the engine started, nothing done.
  const double idle_rss =
      static_cast<double>(Zntool(dir, {"station", "IDLE"}).max_rss_bytes);
  for (int i = 0; i < samples; ++i) {
    double cp = 0;
    if (i % 2 == 0) cp = CopyFilesWithSync(dir);
    ClearTemp(dir);
    const bench::ProgramRun copy = Zntool(dir, {"--work-copy", "copy", Copy(dir), Live(dir)});
    const bench::ProgramRun pack = Zntool(dir, {"pack", Copy(dir), "96"});
    const double sync_start = bench::Micros();
    for (const auto& file : bench::FilesUnder(dir + "/TMP")) bench::SyncFile(file);
    const double sync_us = bench::Micros() - sync_start;
    if (i % 2 == 1) cp = CopyFilesWithSync(dir);
    r.road.Add(copy.us + pack.us + sync_us, cp);
    r.copy.Add(copy.us / 1000);
    r.pack.Add(pack.us / 1000);
    r.sync.Add(sync_us / 1000);
    r.bytes_per_record.Add((static_cast<double>(pack.max_rss_bytes) - idle_rss) / records);
    // The work copy's write-back is not left to the next sample's baseline.
    sync();
  }
  ClearTemp(dir);
}

void MeasureReplaces(int samples, std::map<std::pair<size_t, uint32_t>, SizeResults>& results) {
  for (uint32_t k : kReplaceChanges)
    for (int i = 0; i < samples; ++i)
      for (auto& [which, r] : results) {
        const std::string dir = BenchDir(which.first, which.second);
        ClearTemp(dir);
        const std::string seed = std::to_string(100 + i * 7 + k);
        const std::string out = Must({"replace", dir, std::to_string(k), seed}).output;
        const double exit = bench::Micros();
        r.replace[k].Add(bench::Field(out, "us") / 1000);
        r.replace_whole[k].Add(bench::Field(out, "whole") / 1000);
        r.replace_exit[k].Add((exit - bench::Field(out, "start")) / 1000);
        r.replace_cpu[k].Add(bench::Field(out, "cpu") / 1000);
      }
  for (const auto& [which, r] : results) {
    std::error_code ec;
    std::filesystem::remove_all(BenchDir(which.first, which.second), ec);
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
  std::map<std::pair<size_t, uint32_t>, SizeResults> results;
  for (size_t kind = 0; kind < std::size(kKinds); ++kind)
    for (uint32_t n : options.sizes) MeasurePack(kind, n, options.samples, results[{kind, n}]);
  MeasureReplaces(options.samples, results);

  std::printf(
      "\ntable | records | cp+fsync ms | copy ms | pack ms | packed files' sync ms | "
      "(copy+pack+sync)/cp | pack bytes/rec\n");
  for (const auto& [which, r] : results) {
    bench::Samples cp;
    for (double v : r.road.theirs.values) cp.Add(v / 1000);
    std::printf("%s | %s | %s | %s | %s | %s | %s | %s\n", kKinds[which.first].name,
                bench::Count(which.second).c_str(), cp.Text("%.1f").c_str(),
                r.copy.Text("%.1f").c_str(), r.pack.Text("%.1f").c_str(),
                r.sync.Text("%.1f").c_str(), r.road.ratio.Text().c_str(),
                r.bytes_per_record.Text("%.1f").c_str());
  }
  std::printf("\ntable | records | changes | replace call ms | with its deferred closes ms | "
              "to the process's exit ms | call CPU ms\n");
  for (const auto& [which, r] : results)
    for (uint32_t k : kReplaceChanges)
      std::printf("%s | %s | %u | %s | %s | %s | %s\n", kKinds[which.first].name,
                  bench::Count(which.second).c_str(), k, r.replace.at(k).Text("%.2f").c_str(),
                  r.replace_whole.at(k).Text("%.2f").c_str(),
                  r.replace_exit.at(k).Text("%.2f").c_str(),
                  r.replace_cpu.at(k).Text("%.2f").c_str());
  std::fflush(stdout);

  bench::Goals goals("pack_road_bench: medians of " + std::to_string(options.samples) +
                     " samples");
  const bench::Samples none;
  auto at = [&](size_t kind, uint32_t n) -> const SizeResults* {
    auto it = results.find({kind, n});
    return it == results.end() ? nullptr : &it->second;
  };
  // Where the goal's size was not measured (--quick), the smallest size stands in, named.
  const uint32_t main_size = options.Has(1000000) ? 1000000 : options.sizes.front();
  const std::string tag = " @" + bench::Count(main_size);
  const SizeResults* wide = at(kWide, main_size);
  const SizeResults* narrow = at(kNarrow, main_size);
  // Both sides durable where it counts: the packed files are synced, the work copy need not be.
  goals.Add("zntool hot copy + pack (packed files synced, work copy not) / cp+fsync, 32B 2 keys" +
                tag,
            wide ? wide->road.ratio : none, 1.5);
  goals.Info("zntool hot copy + pack (packed files synced, work copy not) / cp+fsync, 17B 1 key" +
                 tag,
             narrow ? narrow->road.ratio : none);
  goals.Add("pack peak bytes per record, 17B 1 key" + tag,
            narrow ? narrow->bytes_per_record : none, 40.0);
  goals.Info("pack peak bytes per record, 32B 2 keys" + tag,
             wide ? wide->bytes_per_record : none);
  for (size_t kind : {kWide, kNarrow}) {
    const std::string name = std::string(", ") + kKinds[kind].name;
    const SizeResults* small = at(kind, 100000);
    const SizeResults* big = at(kind, 4000000);
    const SizeResults* mid = at(kind, 1000000);
    goals.Add("replace 1000 with deferred closes @4M / @100k" + name,
              small && big ? Quotient(big->replace_whole.at(1000), small->replace_whole.at(1000))
                           : none,
              1.3);
    goals.Info("replace 1000 call alone @4M / @100k" + name,
               small && big ? Quotient(big->replace.at(1000), small->replace.at(1000)) : none);
    goals.Add("replace 1000 with deferred closes @4M / pack 10000 changes @1M" + name,
              big && mid ? Quotient(big->replace_whole.at(1000), mid->pack) : none, 0.05);
  }
  goals.Print();
  return 0;
}
