// A whole packing run as a user starts it: the real vetlan program, headless under a script
// ("vetlan /SCRIPT:file", as from cron), started as a process on a database on disk and timed
// from exec to exit, beside `cp` of the database's files with each file synced (what any copy
// that must survive a crash costs). The database is the end-to-end fixture (e2etool fixture,
// without the binary table): several tables with keys, one in a sub-folder, one enciphered,
// one of kind 4, one whose change log is empty (the run must leave it alone), and one of kind
// 1; --records=N in the big table (1M; --quick: 100k), a tenth of that in the others, and
// 10,000 changes through the change logs (--changes=N). Before every sample the database is
// put back as the fixture left it and synced, so that every run finds the same work.
// Reported beside the run: the time from exec to the first file vetlan creates in its
// temporary directory (the start before the first copy, seen through inotify), and, from two
// more runs under strace that are not timed, its other system calls (`strace -f -c`) and its
// flushes (`strace -f -y`, each call with the file it names): the flushes of files (fsync,
// fdatasync, msync, syncfs, each file sync an io_submit hands over, and each flush an
// io_uring_enter submits, which strace cannot name and which count as the database's, the
// stricter reading), apart from the syncs
// of folders (an fsync of a directory, which orders renames and deletes) and the write-back
// hints (sync_file_range, which nothing waits for), and the flushes of the database's files
// apart from those of the program's own (its log, protocol and options), beside the database
// files the run wrote; one flush a written database file is the goal. The options
// (database, temporary directory) are set by a first run that is not timed. Every figure is
// the median of --samples=N (11) with its spread, the run and `cp` alternating. With
// --against=PROGRAM another vetlan (a build of an earlier commit) runs in every sample too, the
// three taking turns, and its figures and its ratio to this one are printed beside. Meaningful
// only in a Release build; the work folder lives under TMPDIR (or /tmp).
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_util.h"

namespace {

namespace fs = std::filesystem;

std::string g_work;

// The packing command at once ("Нет" to the schedule question), to its end; with `zst` the
// options are set first: the database, the temporary directory, a time list, no exclusive
// question, the packed tables moved in the hot phase.
// The script is UTF-8, not the CP866 of our narrow literals.
std::string Utf8(std::u8string_view text) { return std::string(text.begin(), text.end()); }

void WriteScript(const std::string& file, const std::string& zst, const std::string& temp) {
  std::string text = Utf8(u8"wait idle\n"
                          u8"expect screen contains Упаковка базы данных\n"
                          u8"key Enter\n");
  if (!zst.empty())
    text += Utf8(u8"mouse click 36 0\n"
                 u8"key Enter\n"
                 u8"key Enter\n"
                 u8"expect screen contains Параметры фоновой упаковки\n") +
            "text " + zst + "\nkey Tab\ntext " + temp + "\nkey Tab\nkey Tab\ntext 12:00\n" +
            Utf8(u8"mouse click 60 9\n"
                 u8"expect row 9 contains пользователей     [ ]\n"
                 u8"expect row 11 contains диске с БД         [X]\n"
                 u8"key Enter\n");
  text += Utf8(u8"wait idle\n"
               u8"mouse click 7 0\n"
               u8"key Enter\n"
               u8"wait screen contains Запуск по расписанию\n"
               u8"text Н\n"
               u8"wait screen contains Упаковка завершена.\n"
               u8"key Enter\n");
  std::ofstream(file, std::ios::binary) << text;
}

[[noreturn]] void Fail(const std::string& what, const bench::ProgramRun& run) {
  std::fprintf(stderr, "%s failed (%d):\n%s\n", what.c_str(), run.status, run.output.c_str());
  std::exit(1);
}

// The database as the fixture left it, and synced, so that no write-back of the restore
// falls into the next timed step.
void Restore() {
  fs::remove_all(g_work + "/DB");
  fs::remove_all(g_work + "/TMP");
  fs::create_directories(g_work + "/TMP");
  fs::copy(g_work + "/FIXTURE", g_work + "/DB", fs::copy_options::recursive);
  sync();
}

// When the first entry appears in a folder, seen from another thread through inotify.
class FirstEntry {
 public:
  explicit FirstEntry(const std::string& dir) {
    fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd_ >= 0 && inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
      close(fd_);
      fd_ = -1;
    }
    if (fd_ >= 0) thread_ = std::thread([this] { Watch(); });
  }
  ~FirstEntry() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  // Microseconds (bench::Micros) of the first entry, 0 when none was seen.
  double At() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return at_;
  }

 private:
  void Watch() {
    pollfd p{fd_, POLLIN, 0};
    while (!stop_) {
      if (poll(&p, 1, 20) > 0) {
        at_ = bench::Micros();
        return;
      }
    }
  }
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  double at_ = 0;
  std::thread thread_;
};

struct TracedCalls {
  double flushes = 0, others = 0;
};

bool IsFlush(const std::string& name) {
  return name == "fsync" || name == "fdatasync" || name == "sync_file_range" ||
         name == "msync" || name == "syncfs";
}

// The calls of the summary `strace -c` wrote: "% time seconds usecs/call calls [errors]
// syscall" a line.
TracedCalls ReadSummary(const std::string& file) {
  TracedCalls c;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (w.size() < 5 || w.back() == "total" || w.back() == "syscall") continue;
    if (w[0].find_first_not_of("0123456789.") != std::string::npos) continue;
    const double calls = std::atof(w[3].c_str());
    (IsFlush(w.back()) ? c.flushes : c.others) += calls;
  }
  return c;
}

// The flushes of one run, from `strace -f -y` limited to the flush calls, io_submit and
// io_uring_enter.
struct TracedFlushes {
  double files = 0;     // flushes of files
  double database = 0;  // of those, of the database's files (the rest are the program's own)
  double handed = 0;    // of those, handed over in an io_submit or to the ring
  double folders = 0;  // fsync of a directory
  double hints = 0;    // sync_file_range
  std::map<std::string, int> named;  // "file PATH", "folder PATH", "hint PATH": how often
};

// Whether the path a traced call names is a folder: one that is there still, or, gone since
// (a "$TECHTAB"), a name without an extension, as no database file has.
bool IsFolder(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return true;
  if (fs::exists(path, ec)) return false;
  return fs::path(path).filename().string().find('.') == std::string::npos;
}

// The path strace -y writes after the first file descriptor of `args`: "5</a/b>".
std::string FirstPath(const std::string& args) {
  const size_t open = args.find('<');
  const size_t close = open == std::string::npos ? open : args.find('>', open);
  return close == std::string::npos ? std::string() : args.substr(open + 1, close - open - 1);
}

// `database`: the database's folder, whose files' flushes are counted apart.
TracedFlushes ReadFlushes(const std::string& file, const std::string& database) {
  TracedFlushes f;
  const auto flushed = [&](const std::string& path) {
    ++f.files;
    if (path.rfind(database + "/", 0) == 0) ++f.database;
    ++f.named["file " + path];
  };
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    // "pid name(args) = result", or its first half "pid name(args <unfinished ...>"; the
    // second half ("<... name resumed>") is the same call.
    const size_t name_at = line.find_first_not_of("0123456789 ");
    const size_t paren = line.find('(', name_at);
    if (name_at == std::string::npos || paren == std::string::npos || line[name_at] == '<')
      continue;
    const std::string name = line.substr(name_at, paren - name_at);
    const std::string args = line.substr(paren + 1);
    const std::string path = FirstPath(args);
    if (name == "sync_file_range") {
      ++f.hints;
      ++f.named["hint " + path];
    } else if (name == "io_submit") {
      for (const char* kind : {"IOCB_CMD_FDSYNC", "IOCB_CMD_FSYNC"})
        for (size_t at = args.find(kind); at != std::string::npos; at = args.find(kind, at + 1)) {
          ++f.handed;
          flushed(FirstPath(args.substr(at)));
        }
    } else if (name == "io_uring_enter") {
      // The ring carries flushes only; the files are not named in the call.
      const size_t comma = args.find(',');
      const int n = comma == std::string::npos ? 0 : std::atoi(args.c_str() + comma + 1);
      for (int i = 0; i < n; ++i) {
        ++f.files;
        ++f.database;
        ++f.handed;
        ++f.named["file (through the ring, not named)"];
      }
    } else if (name == "fsync" || name == "fdatasync") {
      if (IsFolder(path)) {
        ++f.folders;
        ++f.named["folder " + path];
      } else {
        flushed(path);
      }
    } else if (name == "msync" || name == "syncfs" || name == "sync") {
      flushed(path);
    }
  }
  return f;
}

// The files under `dir` changed since `since` (seconds of the epoch).
size_t FilesWrittenSince(const std::string& dir, const fs::file_time_type& since) {
  size_t n = 0;
  for (const auto& f : bench::FilesUnder(dir))
    if (fs::last_write_time(f) > since) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  // --against=PROGRAM: another vetlan (a build of an earlier commit) timed in the same samples,
  // side by side with this one on the same machine at the same moments.
  std::string against;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    quick = quick || arg == "--quick";
    if (arg.starts_with("--against=")) against = arg.substr(10);
  }
  if (!against.empty() && !fs::exists(against)) {
    std::fprintf(stderr, "no program %s\n", against.c_str());
    return 1;
  }
  const uint32_t records =
      bench::NumberArg(argc, argv, "records", quick ? 100000 : 1000000);
  const uint32_t changes = bench::NumberArg(argc, argv, "changes", 10000);
  const int samples =
      static_cast<int>(std::max<uint32_t>(1, bench::NumberArg(argc, argv, "samples",
                                                                bench::kSamples)));
  bench::PrintEnvironment("vetlan_run_bench");
  const char* tmp = std::getenv("TMPDIR");
  g_work = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/vetlan_run_bench." +
           std::to_string(getpid());
  fs::remove_all(g_work);
  for (const char* d : {"DB", "TMP", "VT", "FX"}) fs::create_directories(g_work + "/" + d);
  const std::string zst = g_work + "/DB/SHOP.ZST";

  std::printf("\nbuilding the fixture: %s records, %s changes\n", bench::Count(records).c_str(),
              bench::Count(changes).c_str());
  std::fflush(stdout);
  const bench::ProgramRun fixture =
      bench::RunProgram({VT_E2ETOOL, "--without-blobs", "fixture", zst, std::to_string(records),
                         std::to_string(changes)},
                        g_work + "/FX");
  if (!fixture.ok) Fail("e2etool fixture", fixture);
  fs::copy(g_work + "/DB", g_work + "/FIXTURE", fs::copy_options::recursive);
  uint64_t bytes = 0;
  for (const auto& f : bench::FilesUnder(g_work + "/DB")) bytes += fs::file_size(f);
  std::printf("the database: %zu files, %.1f MB\n", bench::FilesUnder(g_work + "/DB").size(),
              static_cast<double>(bytes) / 1048576);

  // The options, stored by a first run that also warms the program's own files.
  const std::string setup = g_work + "/VT/setup.txt", script = g_work + "/VT/pack.txt";
  WriteScript(setup, zst, g_work + "/TMP");
  WriteScript(script, "", "");
  Restore();
  const bench::ProgramRun first = bench::RunProgram({VT_VETLAN, "/SCRIPT:" + setup}, g_work + "/VT");
  if (!first.ok) Fail("vetlan's first run", first);

  bench::Pair road, other_road, other_to_this;
  bench::Samples run_ms, cp_ms, cpu_ms, first_copy_ms, other_ms, other_cpu_ms;
  const int sides = against.empty() ? 2 : 3;
  for (int i = 0; i < samples; ++i) {
    double cp = 0;
    // Each sample takes the sides in another order, so that none always comes first.
    for (int step = 0; step < sides; ++step) {
      const int side = (step + i) % sides;
      Restore();
      if (side == 0) {
        cp = bench::CopyTreeWithSync(g_work + "/DB", g_work + "/CP");
        fs::remove_all(g_work + "/CP");
        sync();
      } else if (side == 2) {
        const bench::ProgramRun run = bench::RunProgram({against, "/SCRIPT:" + script}, g_work + "/VT");
        if (!run.ok) Fail(against, run);
        other_ms.Add(run.us / 1000);
        other_cpu_ms.Add(run.cpu_us / 1000);
      } else {
        FirstEntry watch(g_work + "/TMP");
        const double start = bench::Micros();
        const bench::ProgramRun run =
            bench::RunProgram({VT_VETLAN, "/SCRIPT:" + script}, g_work + "/VT");
        if (!run.ok) Fail("vetlan", run);
        const double seen = watch.At();
        run_ms.Add(run.us / 1000);
        cpu_ms.Add(run.cpu_us / 1000);
        if (seen > 0) first_copy_ms.Add((seen - start) / 1000);
      }
    }
    cp_ms.Add(cp / 1000);
    road.Add(run_ms.values.back(), cp_ms.values.back());
    if (!against.empty()) {
      other_road.Add(other_ms.values.back(), cp_ms.values.back());
      other_to_this.Add(other_ms.values.back(), run_ms.values.back());
    }
  }
  std::printf("\n%s records in the big table, %s changes, medians of %d [min..max]\n",
              bench::Count(records).c_str(), bench::Count(changes).c_str(), samples);
  std::printf("cp+fsync of the database's files %s ms | vetlan from exec to exit %s ms (its "
              "processor time %s ms) | run/cp %s\n",
              cp_ms.Text("%.1f").c_str(), run_ms.Text("%.1f").c_str(),
              cpu_ms.Text("%.1f").c_str(), road.ratio.Text().c_str());
  std::printf("from exec to the first file in the temporary folder %s ms\n",
              first_copy_ms.Text("%.1f").c_str());
  if (!against.empty())
    std::printf("side by side, %s from exec to exit %s ms (its processor time %s ms) | its run/cp "
                "%s | it / this %s\n",
                against.c_str(), other_ms.Text("%.1f").c_str(), other_cpu_ms.Text("%.1f").c_str(),
                other_road.ratio.Text().c_str(), other_to_this.ratio.Text().c_str());

  // The system calls of two more runs, traced and not timed.
  const std::string strace = bench::FindProgram("strace");
  bench::Samples file_flushes, own_flushes, folder_syncs, hints, written, others;
  if (!strace.empty()) {
    Restore();
    const std::string summary = g_work + "/VT/calls.txt";
    const bench::ProgramRun run = bench::RunProgram(
        {strace, "-f", "-c", "-o", summary, VT_VETLAN, "/SCRIPT:" + script}, g_work + "/VT");
    if (!run.ok) Fail("vetlan under strace", run);
    others.Add(ReadSummary(summary).others);
    Restore();
    const std::string trace = g_work + "/VT/flushes.txt";
    const fs::file_time_type before = fs::file_time_type::clock::now();
    const bench::ProgramRun traced = bench::RunProgram(
        {strace, "-f", "-y", "-e", "trace=fsync,fdatasync,sync_file_range,msync,syncfs,sync,io_submit,"
         "io_uring_enter",
         "-o", trace, VT_VETLAN, "/SCRIPT:" + script},
        g_work + "/VT");
    if (!traced.ok) Fail("vetlan under strace", traced);
    written.Add(static_cast<double>(FilesWrittenSince(g_work + "/DB", before)));
    const TracedFlushes f = ReadFlushes(trace, g_work + "/DB");
    file_flushes.Add(f.database);
    own_flushes.Add(f.files - f.database);
    folder_syncs.Add(f.folders);
    hints.Add(f.hints);
    std::printf("runs under strace: %.0f flushes of the database's files and %.0f of the "
                "program's own (%.0f of them handed over by io_submit or the ring), %.0f syncs of folders, "
                "%.0f write-back hints, %.0f database files written, %.0f other system calls\n",
                f.database, f.files - f.database, f.handed, f.folders, f.hints,
                written.values[0], others.values[0]);
    for (const auto& [what, n] : f.named) {
      std::string text = what;
      if (const size_t at = text.find(g_work); at != std::string::npos)
        text.erase(at, g_work.size() + 1);
      std::printf("  %dx %s\n", n, text.c_str());
    }
  } else {
    std::printf("no strace on PATH: the run's system calls are not counted\n");
  }

  bench::Goals goals("vetlan_run_bench: a real headless vetlan run, medians of " +
                     std::to_string(samples) + " samples");
  const std::string tag = " @" + bench::Count(records);
  goals.Add("vetlan /SCRIPT: run, exec to exit / cp+fsync of the database" + tag, road.ratio,
            2.0);
  goals.Add("from exec to the first copy, ms" + tag, first_copy_ms, 50.0);
  if (!file_flushes.Empty() && written.values[0] > 0) {
    bench::Samples per_file;
    per_file.Add(file_flushes.values[0] / written.values[0]);
    goals.Add("flushes of database files per database file written (one traced run)" + tag,
              per_file, 1.0);
  }
  goals.Info("flushes of the program's own files (one traced run)" + tag, own_flushes);
  goals.Info("syncs of folders (one traced run)" + tag, folder_syncs);
  goals.Info("write-back hints (one traced run)" + tag, hints);
  goals.Info("other system calls of the run (one traced run)" + tag, others);
  goals.Print();
  fs::remove_all(g_work);
  return 0;
}
