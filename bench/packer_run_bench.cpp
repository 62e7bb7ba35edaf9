// The packer's run in this process (vetlan_run_bench times the real program): a whole packing
// run of a database of one table (--records=N) while another writer makes 10,000 changes in
// its hot phase (--changes=N): the run's time beside `cp` of the database's files with their
// sync, as a ratio shown for the record; then the
// exclusive phase alone after 10, 1,000 and 10,000 changes made during the hot phase, which
// must grow with the changes and not with the table. The writer's own time is taken out of
// the run. Every figure is the median of --samples=N (11) with its spread; the run and `cp`
// are timed side by side in each sample, their order alternating; the run's phases (start,
// copy, pack, move back, exclusive, finish) are shown as medians too, and --trace shows each
// step of every run with its time, the writer's taken out; --whole-only leaves out the
// exclusive phase series. After every run the closes of deleted files it left to the
// background are waited for and timed ("deferred frees"): they lie outside the exclusive
// phase, which ends when the run returns, but they are work the run causes.
// Without --records, the program runs itself once per size (--quick: 100k; else 100k, 1M and
// 4M; --sizes=A,B,... others) and adds the goal that the exclusive phase after 1,000 changes grows by at most 1.3
// times from 100k to 4M records, the sizes measured one after the other.
// Meaningful only in a Release build; the database lives under TMPDIR (or /tmp), the protocol
// "Vetlan.PRT" beside it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/packer_bench_env.h"
#include "core/file_streams.h"
#include "core/files.h"
#include "dblayer/schema_file.h"
#include "dblayer/table_files.h"
#include "engine/engine.h"
#include "engine/record_load.h"
#include "packer/run_driver.h"
#include "platform/env.h"

namespace {

std::string g_dir;
bool g_trace = false;  // --trace: each step of a run with its time, on standard error

std::string Table() { return g_dir + "/DB/T"; }

struct Filler {
  uint32_t next = 0;
  uint32_t length = 0;
  uint32_t seed = 0;
};
void Fill(Filler& f, uint8_t* data) {
  const uint32_t i = ++f.next;
  std::memset(data, ' ', f.length);
  char text[64];
  const int n = std::snprintf(text, sizeof text, "K%08u", (i * 2654435761u + f.seed) % 100000000u);
  std::memcpy(data, text, size_t(n));
  const int m = std::snprintf(text, sizeof text, "name of record %u", i);
  if (f.length > 11 + uint32_t(m)) std::memcpy(data + 11, text, size_t(m));
}
int16_t LoadSource(void* user, uint8_t* record) {
  Fill(*static_cast<Filler*>(user), record + 3);
  return 1;
}

uint32_t RecordLength() {
  engine::tTableHandle h = nullptr;
  engine::tTableInfo info;
  const int rc = engine::znTableOpen(Table(), "", "", h, 1);
  if (rc != 0 || engine::znTableInfo(h, info) != 0) {
    std::fprintf(stderr, "the table does not open: %d\n", rc);
    std::exit(1);
  }
  engine::znTableClose(h);
  return info.record_length;
}

// Another station's changes, each its own update, as a station makes them.
double Changes(uint32_t count, uint32_t seed) {
  const double start = bench::Micros();
  Filler f{0, RecordLength(), seed};
  engine::tTableHandle h = nullptr;
  if (engine::znTableOpen(Table(), "", "", h, 1) != 0) return 0;
  std::vector<uint8_t> buffer(3 + f.length);
  for (uint32_t i = 0; i < count; ++i) {
    std::memset(buffer.data(), 0, 3);
    Fill(f, buffer.data() + 3);
    engine::znRecordUpdate(h, buffer.data(), nullptr);
  }
  engine::znTableClose(h);
  return bench::Micros() - start;
}

// The steps of a run of one table, each begun by its progress text (the exclusive phase
// by its ratio), and the end.
constexpr int kPhases = 6;
const char* const kPhaseNames[kPhases] = {"start",     "copy",      "pack",
                                          "move back", "exclusive", "finish"};
const char* const kPhaseStarts[kPhases - 2] = {
    "Обработка таблицы", "Копирование таблицы во временную БД", "Упаковка таблицы временной БД",
    "Копирование таблицы из временной БД на том с основной БД"};

struct RunTimes {
  double whole_ms = 0;      // without the writer's time
  double frees_ms = 0;      // the deferred closes waited for after the run
  double exclusive_ms = 0;  // from the end of the hot phase
  double phase_ms[kPhases] = {};  // without the writer's time
  bool done = false;
};

// One run; `changes` are made when the copy of the table is being packed.
RunTimes PackRun(dblayer::tASubd* db, uint32_t changes, uint32_t seed) {
  RunTimes t;
  double writer = 0, hot_end = 0;
  // The protocol file as the run driver opens it, so that its writes count too.
  if (!core::SFileExistsE(packer::kProtocolFileName))
    core::tDosStream(packer::kProtocolFileName, core::kStreamCreateMode);
  core::tDosStream protocol(packer::kProtocolFileName, 0x22);
  double start = bench::Micros();
  int phase = 0;
  double phase_start = 0;  // without the writer's time, from `start`
  const auto net = [&]() { return (bench::Micros() - start - writer) / 1000.0; };
  const auto begin_phase = [&](int next) {
    const double now = net();
    if (phase > 0) t.phase_ms[phase - 1] += now - phase_start;
    phase = next + 1;
    phase_start = now;
  };
  packer::tZnDBPacker run(
      db, g_dir + "/TMP", true,
      [&](const std::string& text, long double ratio) {
        for (int i = 0; i < kPhases - 2; ++i)
          if (text.starts_with(kPhaseStarts[i]) && phase < i + 1) begin_phase(i);
        if (ratio >= 0.75L && ratio < 1 && phase < 5) begin_phase(4);
        if (ratio >= 1 && phase < 6) begin_phase(5);
        if (g_trace)
          std::fprintf(stderr, "%9.1f ms  %.3Lf  %s\n", net(), ratio, text.c_str());
        if (text.starts_with("Упаковка таблицы временной БД") && changes > 0) {
          writer += Changes(changes, seed);
          changes = 0;
        }
        if (ratio >= 0.75L && hot_end == 0) hot_end = bench::Micros();
      },
      &protocol, false);
  start = bench::Micros();
  begin_phase(0);
  t.done = run.Pack();
  begin_phase(kPhases);
  if (g_trace) {
    std::fprintf(stderr, "%9.1f ms  end\n", net());
    for (int i = 0; i < kPhases; ++i)
      std::fprintf(stderr, "%s %.1f%s", kPhaseNames[i], t.phase_ms[i],
                   i + 1 < kPhases ? ", " : " ms\n");
  }
  const double end = bench::Micros();
  t.whole_ms = (end - start - writer) / 1000.0;
  t.exclusive_ms = hot_end > 0 ? (end - hot_end) / 1000.0 : 0;
  platform::GetEnv().FinishDeletedCloses();
  t.frees_ms = (bench::Micros() - end) / 1000.0;
  return t;
}

// The sizes one after the other, each in a run of this program; the exclusive phase after
// 1,000 changes compared between the smallest and the largest.
int MainOfSizes(int argc, char** argv) {
  bool quick = false;
  std::vector<uint32_t> sizes;
  std::vector<std::string> pass;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") {
      quick = true;
    } else if (a.rfind("--sizes=", 0) == 0) {
      std::istringstream list(a.substr(8));
      for (std::string n; std::getline(list, n, ',');) sizes.push_back(uint32_t(std::stoul(n)));
    } else {
      pass.push_back(a);
    }
  }
  if (sizes.empty())
    sizes = quick ? std::vector<uint32_t>{100000} : std::vector<uint32_t>{100000, 1000000, 4000000};
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::map<uint32_t, std::vector<double>> exclusive, with_frees;
  std::string goals_of_main;
  for (uint32_t n : sizes) {
    std::vector<std::string> args = {self, "--records=" + std::to_string(n)};
    args.insert(args.end(), pass.begin(), pass.end());
    const bench::ProgramRun run = bench::RunProgram(args);
    // Its report, without its goals table, which the table below takes in.
    const size_t goals_at = run.output.find("\n## ");
    std::fputs(run.output.substr(0, goals_at).c_str(), stdout);
    if (!run.ok) {
      std::fprintf(stderr, "packer_run_bench --records=%u failed\n", n);
      return 1;
    }
    if (n == 1000000 || (goals_of_main.empty() && n == sizes.back()))
      goals_of_main = goals_at == std::string::npos ? "" : run.output.substr(goals_at);
    for (auto [key, into] : {std::pair{"exclusive1000", &exclusive}, {"frees1000", &with_frees}}) {
      const size_t at = run.output.find(std::string(key) + ":");
      if (at == std::string::npos) continue;
      std::istringstream values(run.output.substr(at + std::strlen(key) + 1,
                                                  run.output.find('\n', at) - at));
      for (double v; values >> v;) (*into)[n].push_back(v);
    }
  }
  std::fputs(goals_of_main.c_str(), stdout);
  bench::Goals goals("packer_run_bench: the exclusive phase after 1,000 changes by size");
  bench::Samples ratio, ratio_with_frees;
  const uint32_t small = sizes.front(), big = sizes.back();
  for (size_t i = 0; small != big && i < exclusive[small].size() && i < exclusive[big].size(); ++i) {
    ratio.Add(exclusive[big][i] / std::max(exclusive[small][i], 0.001));
    ratio_with_frees.Add((exclusive[big][i] + with_frees[big][i]) /
                         std::max(exclusive[small][i] + with_frees[small][i], 0.001));
  }
  const std::string tag = " @" + bench::Count(big) + " / @" + bench::Count(small);
  goals.Add("exclusive phase 1000 changes" + tag, ratio, 1.3);
  goals.Info("exclusive phase + deferred frees 1000 changes" + tag, ratio_with_frees);
  goals.Print();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool one_size = false;
  for (int i = 1; i < argc; ++i) one_size = one_size || std::strncmp(argv[i], "--records=", 10) == 0;
  if (!one_size) return MainOfSizes(argc, argv);
  const uint32_t records = bench::NumberArg(argc, argv, "records", 1000000);
  const uint32_t changes = bench::NumberArg(argc, argv, "changes", 10000);
  const int samples = static_cast<int>(
      std::max<uint32_t>(1, bench::NumberArg(argc, argv, "samples", bench::kSamples)));
  bool whole_only = false;
  for (int i = 1; i < argc; ++i) {
    g_trace = g_trace || std::strcmp(argv[i], "--trace") == 0;
    whole_only = whole_only || std::strcmp(argv[i], "--whole-only") == 0;
  }
  bench::PackerBenchEnv env("packer_run_bench");
  g_dir = env.dir();
  dblayer::TSchemaDef def;
  def.PutDataBaseName("SHOP");
  dblayer::tpSchemaField* key = dblayer::CreateSchemaField(&def, "KEY", "", 1, 10, 0, "");
  dblayer::tpSchemaField* name = dblayer::CreateSchemaField(&def, "NAME", "", 1, 40, 0, "");
  dblayer::TSubSchema* table = dblayer::CreateSubSchema(&def, "T", "", "");
  dblayer::CreateSubSchemaField(table, key, dblayer::kFieldData, "", "");
  dblayer::CreateSubSchemaField(table, name, dblayer::kFieldData, "", "");
  const std::string zst = g_dir + "/DB/SHOP.ZST";
  dblayer::SchemaDefWrite(zst, def);
  dblayer::tASubd* db = packer::OpenAndInstallBD(zst);
  std::vector<engine::tElemDesc> fields(2);
  engine::SetElemName(fields[0], "KEY");
  fields[0].size = 10;
  engine::SetElemName(fields[1], "NAME");
  fields[1].size = 40;
  engine::tTableHandle created = nullptr;
  if (db == nullptr || engine::znTableCreate(Table(), "", "", created, fields, 0, "") < 0) {
    std::fprintf(stderr, "the database is not made\n");
    return 1;
  }
  engine::znTableClose(created);
  {
    Filler f{0, RecordLength(), 0};
    const int rc = engine::znLoadRecords(Table(), "", "", 0, LoadSource, &f, records);
    if (rc < 0) {
      std::fprintf(stderr, "the records do not load: %d\n", rc);
      return 1;
    }
  }
  // The log the first run finds.
  Changes(changes, 1);

  uint32_t seed = 2;
  bench::Pair road;  // the run beside cp+fsync
  bench::Samples run_ms, cp_ms, exclusive_whole, frees_whole, phases[kPhases];
  bool all_done = true;
  for (int i = 0; i < samples; ++i) {
    double cp = i % 2 == 0 ? env.CopyWithSync() / 1000.0 : 0;
    const RunTimes whole = PackRun(db, changes, seed++);
    if (i % 2 == 1) cp = env.CopyWithSync() / 1000.0;
    all_done = all_done && whole.done;
    road.Add(whole.whole_ms, cp);
    run_ms.Add(whole.whole_ms);
    cp_ms.Add(cp);
    exclusive_whole.Add(whole.exclusive_ms);
    frees_whole.Add(whole.frees_ms);
    for (int p = 0; p < kPhases; ++p) phases[p].Add(whole.phase_ms[p]);
  }
  std::printf("\n%s records, %s changes in the hot phase, medians of %d [min..max]\n",
              bench::Count(records).c_str(), bench::Count(changes).c_str(), samples);
  std::printf("cp+fsync %s ms | run %s ms (%s) | run/cp %s\n",
              cp_ms.Text("%.1f").c_str(), run_ms.Text("%.1f").c_str(),
              all_done ? "done" : "NOT DONE", road.ratio.Text().c_str());
  std::printf("deferred frees after the run %s ms\n", frees_whole.Text("%.1f").c_str());
  std::printf("\nphase of the run | ms\n");
  for (int p = 0; p < kPhases; ++p)
    std::printf("%s | %s\n", kPhaseNames[p], phases[p].Text("%.1f").c_str());
  if (whole_only) {
    if (!all_done) std::printf("a run was NOT DONE\n");
    return 0;
  }
  std::printf("\nchanges in the hot phase | exclusive phase ms | deferred frees after it ms\n");
  std::printf("%u (the runs above) | %s | %s\n", changes, exclusive_whole.Text("%.1f").c_str(),
              frees_whole.Text("%.1f").c_str());
  std::vector<bench::Samples> exclusive(3), frees(3);
  const uint32_t counts[] = {10, 1000, 10000};
  for (int i = 0; i < samples; ++i)
    for (size_t c = 0; c < 3; ++c) {
      const RunTimes t = PackRun(db, counts[c], seed++);
      if (!t.done) all_done = false;
      exclusive[c].Add(t.exclusive_ms);
      frees[c].Add(t.frees_ms);
    }
  for (size_t c = 0; c < 3; ++c)
    std::printf("%u | %s | %s\n", counts[c], exclusive[c].Text("%.1f").c_str(),
                frees[c].Text("%.1f").c_str());
  // For the comparison between sizes.
  std::printf("exclusive1000:");
  for (double v : exclusive[1].values) std::printf(" %.3f", v);
  std::printf("\nfrees1000:");
  for (double v : frees[1].values) std::printf(" %.3f", v);
  std::printf("\n");
  if (!all_done) std::printf("a run was NOT DONE\n");
  bench::Goals goals("packer_run_bench: medians of " + std::to_string(samples) + " samples");
  // The goal of the whole run is the real program's (vetlan_run_bench).
  goals.Info("packing run in process / cp+fsync @" + bench::Count(records), road.ratio);
  bench::Samples exclusive_ratio, exclusive_share;
  for (int i = 0; i < samples; ++i) {
    exclusive_ratio.Add(exclusive[2].values[i] / std::max(exclusive[0].values[i], 0.001));
    exclusive_share.Add(exclusive[0].values[i] / std::max(cp_ms.values[i], 0.001));
  }
  goals.Info("exclusive phase 10,000 changes / 10 changes", exclusive_ratio);
  goals.Info("exclusive phase 10 changes / cp+fsync", exclusive_share);
  goals.Print();
  return 0;
}
