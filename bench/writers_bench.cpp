// Many writers: 1, 2, 4 and 8 processes each committing one-record changes, to one table
// shared by all and to a table of their own, in commits per second. Workloads:
//   engine      zntool stations, each "begin T" / "change T N TEXT" / "commit" per commit
//               (each commit flushes its images and entries once, then the head)
//   SQLite      forked processes in WAL mode, synchronous=FULL (a sync at every commit), busy
//               time-out 10 s, statements prepared once: BEGIN IMMEDIATE / UPDATE one row /
//               COMMIT; "one table" is one table in one database file, "separate tables" are
//               one database file per writer, the counterpart of the engine's table files
// Each writer changes records of its own, so that the writers wait for each other's locks
// but never for each other's records. Every sample runs both sides (order alternating); the
// ratio is the engine's commits per second over SQLite's, median of the per-sample ratios
// with their spread. Beside the rates, the processor time of the writer processes (user and
// system, the engine's including each station's start) per commit: work that waiting writers
// spend polling shows there before it shows in the rates. And the system calls per commit,
// counted by strace (no root needed; ptrace of our own children) in runs of their own that
// are not timed: every writer process traced with -f, the calls of a run with the writers
// opened and closed but no commit taken from those of a run with the commits; the flushes
// (fsync, fdatasync, sync_file_range, msync, syncfs, each file sync an io_submit hands
// over, lasting to the io_getevents that reaps it, and each one an io_uring_enter submits,
// lasting as long as that call: the engine uses the ring for nothing else) apart, also as flush rounds (flushes that
// overlap in time count as one round), and the rest without the station's own command
// protocol (its reads of standard input and writes to standard output). Without strace those
// columns say so. --quick: 100 commits a writer, else 500; --writers=1,2 and
// --tables=one|separate run only those rows.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"

namespace {

constexpr int kWriters[] = {1, 2, 4, 8};

std::string TableName(const std::string& dir, bool shared, int writer) {
  std::string name = dir + "/T";
  if (!shared) name += std::to_string(writer);
  return name;
}

// Runs zntool to its end; false when it fails.
bool Tool(const std::vector<std::string>& args) {
  std::string line = VT_ZNTOOL;
  for (const std::string& a : args) line += " '" + a + "'";
  return std::system((line + " >/dev/null").c_str()) == 0;
}

// --- The engine: zntool stations --------------------------------------------------------------

// Where system calls are counted: strace, found on an absolute PATH entry; empty when missing.
std::string g_strace;
// This program, for writers started under strace.
std::string g_self;

// The arguments that run `argv` under strace writing to `trace`, or `argv` itself.
std::vector<std::string> Traced(const std::string& trace, std::vector<std::string> argv) {
  if (trace.empty()) return argv;
  argv.insert(argv.begin(), {g_strace, "-f", "-ttt", "-T", "-o", trace});
  return argv;
}

[[noreturn]] void Exec(const std::vector<std::string>& argv) {
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (std::string& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

class Station {
 public:
  // `trace`: where strace writes the station's calls, or empty.
  Station(const std::string& dir, const std::string& name, int stations,
          const std::string& trace = "") {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) std::abort();
    std::fflush(stdout);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      Exec(Traced(trace, {VT_ZNTOOL, "--timeout", "60", "--stations", std::to_string(stations),
                          "--temp", dir, "--trans", dir, "station", name}));
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = fdopen(out[0], "r");
  }
  ~Station() {
    if (to_ >= 0) close(to_);
    if (from_ != nullptr) fclose(from_);
    waitpid(pid_, nullptr, 0);
  }
  void Send(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
      const ssize_t n = write(to_, text.data() + at, text.size() - at);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  }
  // The next answer line ("" at the end).
  std::string Answer() {
    char line[512];
    if (std::fgets(line, sizeof line, from_) == nullptr) return "";
    return line;
  }
  // Skips the greeting; answers the first answer that is not "ready".
  std::string FirstAnswer() {
    std::string a;
    while ((a = Answer()) == "ready\n") {
    }
    return a;
  }
  void Quit() {
    Send("quit\n");
    close(to_);
    to_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  FILE* from_ = nullptr;
};

struct Run {
  double seconds = 0;
  double cpu_seconds = 0;  // of the writer processes, ended and waited for
  int errors = 0;          // failed commits
  std::string first_error;
};

// Processor time (user and system) of the ended children waited for so far.
double ChildrenCpuSeconds() {
  struct rusage usage {};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// `trace`: the stem of the files strace writes for each station, or empty. `records`: the
// commits a writer's records are made for (commits may be 0 in a traced run).
Run EngineRun(const std::string& dir, int writers, bool shared, int commits,
              const std::string& trace = "", int records = 0) {
  if (records == 0) records = commits;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string count = std::to_string(shared ? writers * records : records);
  for (int w = 0; w < (shared ? 1 : writers); ++w)
    if (!Tool({"--temp", dir, "--trans", dir, "load", TableName(dir, shared, w), count}))
      std::abort();
  std::vector<std::unique_ptr<Station>> stations;
  Run run;
  const double cpu_before = ChildrenCpuSeconds();
  // Started one after the other, each opens its table before the clock starts.
  for (int w = 0; w < writers; ++w) {
    stations.push_back(std::make_unique<Station>(
        dir, "W" + std::to_string(w), writers,
        trace.empty() ? "" : trace + "." + std::to_string(w)));
    stations.back()->Send("open " + TableName(dir, shared, w) + "\n");
    if (const std::string a = stations.back()->FirstAnswer(); a != "ok\n") {
      ++run.errors;
      run.first_error = a;
    }
  }
  std::vector<std::string> scripts(static_cast<size_t>(writers));
  for (int w = 0; w < writers; ++w) {
    const std::string t = TableName(dir, shared, w);
    for (int k = 0; k < commits; ++k) {
      const int n = (shared ? w * records : 0) + k + 1;
      scripts[static_cast<size_t>(w)] += "begin " + t + "\nchange " + t + " " + std::to_string(n) +
                                         " " + std::to_string(k) + "\ncommit\n";
    }
  }
  std::vector<int> errors(static_cast<size_t>(writers));
  std::vector<std::string> first(static_cast<size_t>(writers));
  std::vector<std::thread> threads;
  const double start = bench::Micros();
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] { stations[static_cast<size_t>(w)]->Send(scripts[static_cast<size_t>(w)]); });
    threads.emplace_back([&, w] {
      // A commit counts as failed when any of its three commands failed.
      const size_t at = static_cast<size_t>(w);
      for (int k = 0; k < commits; ++k) {
        bool failed = false;
        for (int c = 0; c < 3; ++c) {
          const std::string a = stations[at]->Answer();
          if (a.rfind("ok", 0) == 0) continue;
          if (errors[at] == 0 && !failed) first[at] = a;
          failed = true;
        }
        errors[at] += failed ? 1 : 0;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  run.seconds = (bench::Micros() - start) / 1e6;
  for (int w = 0; w < writers; ++w) {
    run.errors += errors[static_cast<size_t>(w)];
    if (run.first_error.empty()) run.first_error = first[static_cast<size_t>(w)];
  }
  for (auto& s : stations) s->Quit();
  stations.clear();
  run.cpu_seconds = ChildrenCpuSeconds() - cpu_before;
  return run;
}

// --- SQLite: forked writers ---------------------------------------------------------------------

void Exec(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), sqlite3_errmsg(db));
    std::exit(1);
  }
}

sqlite3* Open(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
  sqlite3_busy_timeout(db, 10000);
  Exec(db, "PRAGMA journal_mode=WAL");
  Exec(db, "PRAGMA synchronous=FULL");
  return db;
}

// One database file for "one table", a file of its own for each writer's "separate tables".
std::string SqlitePath(const std::string& dir, bool shared, int writer) {
  return dir + "/w" + (shared ? std::string() : std::to_string(writer)) + ".db";
}

// One writer process: waits for the start, commits, answers the failed commits.
int SqliteWriter(const std::string& path, const std::string& table, int first, int commits,
                 int start_fd) {
  sqlite3* db = Open(path);
  sqlite3_stmt *begin = nullptr, *update = nullptr, *commit = nullptr;
  sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr);
  sqlite3_prepare_v2(db, ("UPDATE " + table + " SET name = ? WHERE id = ?").c_str(), -1, &update,
                     nullptr);
  sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
  char c;
  if (start_fd >= 0) (void)!read(start_fd, &c, 1);
  int failed = 0;
  for (int k = 0; k < commits; ++k) {
    const std::string value = std::to_string(k);
    bool ok = sqlite3_step(begin) == SQLITE_DONE;
    sqlite3_reset(begin);
    sqlite3_bind_text(update, 1, value.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(update, 2, first + k);
    ok = ok && sqlite3_step(update) == SQLITE_DONE;
    sqlite3_reset(update);
    ok = ok && sqlite3_step(commit) == SQLITE_DONE;
    sqlite3_reset(commit);
    if (!ok) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      ++failed;
    }
  }
  for (sqlite3_stmt* s : {begin, update, commit}) sqlite3_finalize(s);
  sqlite3_close(db);
  return failed;
}

// `trace` and `records` as for EngineRun; traced writers are this program run again under
// strace, each on its own, with no start to wait for.
Run SqliteRun(const std::string& dir, int writers, bool shared, int commits,
              const std::string& trace = "", int records = 0) {
  if (records == 0) records = commits;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  for (int w = 0; w < (shared ? 1 : writers); ++w) {
    sqlite3* db = Open(SqlitePath(dir, shared, w));
    Exec(db, "BEGIN");
    Exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT)");
    Exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                 std::to_string(shared ? writers * records : records) +
                 ") INSERT INTO t SELECT i, 'R' || i FROM n");
    Exec(db, "COMMIT");
    sqlite3_close(db);
  }
  int start[2];
  if (pipe(start) != 0) std::abort();
  std::fflush(stdout);
  const double cpu_before = ChildrenCpuSeconds();
  std::vector<pid_t> children;
  for (int w = 0; w < writers; ++w) {
    const std::string path = SqlitePath(dir, shared, w);
    const int first = (shared ? w * records : 0) + 1;
    const pid_t pid = fork();
    if (pid == 0) {
      close(start[1]);
      if (!trace.empty())
        Exec(Traced(trace + "." + std::to_string(w),
                    {g_self, "--sqlite-writer", path, std::to_string(first),
                     std::to_string(commits)}));
      _exit(std::min(100, SqliteWriter(path, "t", first, commits, start[0])));
    }
    children.push_back(pid);
  }
  close(start[0]);
  // The writers have opened their connections when they block on the start; a short grace
  // lets the last of them get there.
  usleep(200000);
  Run run;
  const double begin = bench::Micros();
  close(start[1]);
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.errors += !WIFEXITED(status) ? commits : WEXITSTATUS(status);
  }
  run.seconds = (bench::Micros() - begin) / 1e6;
  run.cpu_seconds = ChildrenCpuSeconds() - cpu_before;
  return run;
}

// --- System calls, as strace saw them ------------------------------------------------------

struct Calls {
  double flushes = 0, rounds = 0, others = 0;
};

bool IsFlush(const std::string& name) {
  return name == "fsync" || name == "fdatasync" || name == "sync_file_range" ||
         name == "msync" || name == "syncfs" || name == "sync";
}

// Flushes handed to the system's asynchronous I/O in one io_submit: each file a flush.
int AsyncFlushes(const std::string& call) {
  int n = 0;
  for (const char* kind : {"IOCB_CMD_FDSYNC", "IOCB_CMD_FSYNC"})
    for (size_t at = call.find(kind); at != std::string::npos; at = call.find(kind, at + 1)) ++n;
  return n;
}

// Flushes submitted to the ring in one io_uring_enter: its second argument (the engine
// submits nothing else there).
int RingFlushes(const std::string& call) {
  const size_t comma = call.find(',');
  return comma == std::string::npos ? 0 : std::atoi(call.c_str() + comma + 1);
}

// The calls in the trace files `stem`.0 .. `stem`.N-1: flushes, rounds of flushes that
// overlap in time, and the others, less the station protocol's reads of standard input and
// writes to standard output. Flushes handed over by io_submit count as flushes, lasting
// until the io_getevents after it has answered; that wait counts among the others.
Calls CountCalls(const std::string& stem, int writers) {
  Calls c;
  std::vector<std::pair<double, double>> flushes;  // [start, end] seconds
  for (int w = 0; w < writers; ++w) {
    std::ifstream in(stem + "." + std::to_string(w));
    std::map<std::string, double> pending;  // pid -> start of its unfinished flush
    std::map<std::string, double> handed;   // pid -> start of its flushes handed over
    std::map<std::string, double> waiting;  // pid -> start of its unfinished io_getevents
    std::map<std::string, double> ringing;  // pid -> start of its unfinished io_uring_enter
    const auto reaped = [&](const std::string& pid, double end) {
      if (handed.count(pid) == 0) return;
      flushes.emplace_back(handed[pid], end);
      handed.erase(pid);
    };
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string pid, time, rest;
      words >> pid >> time;
      std::getline(words, rest);
      rest.erase(0, rest.find_first_not_of(' '));
      const double at = std::atof(time.c_str());
      const auto duration = [&] {
        const size_t open = rest.rfind('<');
        return open == std::string::npos ? 0.0 : std::atof(rest.c_str() + open + 1);
      };
      if (rest.rfind("<... ", 0) == 0) {  // a call resumed
        const std::string name = rest.substr(5, rest.find(' ', 5) - 5);
        if (IsFlush(name) && pending.count(pid) != 0) {
          flushes.emplace_back(pending[pid], pending[pid] + duration());
          pending.erase(pid);
        }
        if (name == "io_uring_enter" && ringing.count(pid) != 0) {
          flushes.emplace_back(ringing[pid], ringing[pid] + duration());
          ringing.erase(pid);
        }
        if (name == "io_getevents" && waiting.count(pid) != 0) {
          reaped(pid, waiting[pid] + duration());
          waiting.erase(pid);
        }
        continue;
      }
      const size_t paren = rest.find('(');
      if (paren == std::string::npos || rest[0] == '-' || rest[0] == '+') continue;
      const std::string name = rest.substr(0, paren);
      if (name == "io_submit" && AsyncFlushes(rest) > 0) {
        c.flushes += AsyncFlushes(rest);
        if (handed.count(pid) == 0) handed[pid] = at;
        continue;
      }
      if (name == "io_uring_enter" && RingFlushes(rest) > 0) {
        c.flushes += RingFlushes(rest);
        if (rest.find("<unfinished ...>") != std::string::npos) ringing[pid] = at;
        else flushes.emplace_back(at, at + duration());
        continue;
      }
      if (name == "io_getevents") {
        if (rest.find("<unfinished ...>") != std::string::npos) waiting[pid] = at;
        else reaped(pid, at + duration());
      }
      if (IsFlush(name)) {
        ++c.flushes;
        if (rest.find("<unfinished ...>") != std::string::npos) pending[pid] = at;
        else flushes.emplace_back(at, at + duration());
      } else if (rest.rfind("read(0,", 0) != 0 && rest.rfind("write(1,", 0) != 0) {
        ++c.others;
      }
    }
  }
  std::sort(flushes.begin(), flushes.end());
  double end = -1;
  for (const auto& [from, to] : flushes) {
    if (from > end) ++c.rounds;
    end = std::max(end, to);
  }
  return c;
}

// Calls per commit of one row: a traced run with `commits` commits a writer less one with
// none, over all the commits.
std::optional<Calls> CallsPerCommit(bool engine_side, const std::string& dir, int writers,
                                    bool shared, int commits) {
  if (g_strace.empty()) return std::nullopt;
  Calls with, without;
  for (int n : {0, commits}) {
    const std::string stem = dir + "-trace-" + std::to_string(n);
    if (engine_side) EngineRun(dir, writers, shared, n, stem, commits);
    else SqliteRun(dir, writers, shared, n, stem, commits);
    (n == 0 ? without : with) = CountCalls(stem, writers);
    for (int w = 0; w < writers; ++w) std::filesystem::remove(stem + "." + std::to_string(w));
  }
  const double total = static_cast<double>(writers * commits);
  return Calls{(with.flushes - without.flushes) / total, (with.rounds - without.rounds) / total,
               (with.others - without.others) / total};
}

std::string CallsText(const std::optional<Calls>& c) {
  if (!c) return "no strace";
  char text[96];
  std::snprintf(text, sizeof text, "%.2f / %.2f / %.1f", c->flushes, c->rounds, c->others);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // A traced SQLite writer: PATH FIRST COMMITS.
  if (argc == 5 && std::strcmp(argv[1], "--sqlite-writer") == 0)
    return std::min(100, SqliteWriter(argv[2], "t", std::atoi(argv[3]), std::atoi(argv[4]), -1));
  g_strace = bench::FindProgram("strace");
  g_self = std::filesystem::read_symlink("/proc/self/exe").string();
  // --writers=1,2 and --tables=one|separate pick rows; the rest are the common options.
  std::vector<int> counts(std::begin(kWriters), std::end(kWriters));
  std::vector<bool> kinds = {true, false};
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--writers=", 0) == 0) {
      counts.clear();
      for (const char* p = a.c_str() + 10; *p != '\0';) {
        char* end = nullptr;
        counts.push_back(static_cast<int>(std::strtol(p, &end, 10)));
        p = *end == ',' ? end + 1 : end;
        if (counts.back() < 1 || (*end != ',' && *end != '\0')) {
          std::fprintf(stderr, "bad %s\n", a.c_str());
          return 2;
        }
      }
    } else if (a == "--tables=one" || a == "--tables=separate") {
      kinds = {a == "--tables=one"};
    } else {
      rest.push_back(argv[i]);
    }
  }
  const bench::Options options(static_cast<int>(rest.size()), rest.data());
  bench::PrintEnvironment("writers_bench");
  const int commits = options.quick ? 100 : 500;
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir =
      std::string(tmp != nullptr ? tmp : "/tmp") + "/writers_bench_" + std::to_string(getpid());
  std::printf("\n%d commits a writer; system calls per commit counted by %s\n"
              "writers | tables | engine commits/s | SQLite commits/s | engine / SQLite | "
              "engine CPU us/commit | SQLite CPU us/commit | engine flushes / flush rounds / "
              "other calls per commit | SQLite flushes / rounds / other calls per commit\n",
              commits, g_strace.empty() ? "nobody (no strace on PATH)" : g_strace.c_str());
  // No goal is set for many writers: parity with SQLite is the line shown.
  bench::Goals goals("writers_bench: engine / SQLite WAL commits per second (limit: parity), "
                     "medians of " + std::to_string(options.samples) +
                     " samples; system calls per commit counted once by strace");
  for (bool shared : kinds)
    for (int writers : counts) {
      bench::Samples engine_rate, sqlite_rate, ratio, engine_cpu, sqlite_cpu;
      int errors = 0;
      std::string first_error;
      for (int i = 0; i < options.samples; ++i) {
        Run e, s;
        if (i % 2 == 0) e = EngineRun(dir + "/e", writers, shared, commits);
        s = SqliteRun(dir + "/s", writers, shared, commits);
        if (i % 2 == 1) e = EngineRun(dir + "/e", writers, shared, commits);
        errors += e.errors + s.errors;
        if (first_error.empty()) first_error = e.first_error;
        // Only the commits that went through count.
        const double total = static_cast<double>(writers * commits);
        const double engine_per_s = (total - e.errors) / e.seconds;
        const double sqlite_per_s = (total - s.errors) / s.seconds;
        engine_rate.Add(engine_per_s);
        sqlite_rate.Add(sqlite_per_s);
        ratio.Add(engine_per_s / sqlite_per_s);
        engine_cpu.Add(e.cpu_seconds * 1e6 / total);
        sqlite_cpu.Add(s.cpu_seconds * 1e6 / total);
      }
      const char* kind = shared ? "one" : "separate";
      const std::optional<Calls> engine_calls =
          CallsPerCommit(true, dir + "/e", writers, shared, commits);
      const std::optional<Calls> sqlite_calls =
          CallsPerCommit(false, dir + "/s", writers, shared, commits);
      std::printf("%d | %s | %s | %s | %s | %s | %s | %s | %s\n", writers, kind,
                  engine_rate.Text("%.0f").c_str(), sqlite_rate.Text("%.0f").c_str(),
                  ratio.Text().c_str(), engine_cpu.Text("%.0f").c_str(),
                  sqlite_cpu.Text("%.0f").c_str(), CallsText(engine_calls).c_str(),
                  CallsText(sqlite_calls).c_str());
      if (errors > 0)
        std::printf("WARNING: %d failed commits (not counted); the engine's first: %s\n",
                    errors, first_error.substr(0, first_error.find('\n')).c_str());
      std::fflush(stdout);
      // Higher is better here: the ratio is of speeds, not times.
      const std::string row =
          std::to_string(writers) + " writers, " + kind + " table" + (shared ? "" : "s");
      goals.Add(row + ": engine / SQLite commits per second", ratio, 1.0, false);
      if (writers == 1 && shared) {
        // One writer's commit: what it costs in system calls, the station's own command
        // protocol left out. Counted once, not sampled.
        const auto one = [](double v) {
          bench::Samples s;
          s.Add(v);
          return s;
        };
        if (engine_calls) {
          goals.Add("1 writer: the engine's flush rounds per commit", one(engine_calls->rounds),
                    2.0);
          goals.Add("1 writer: the engine's other system calls per commit",
                    one(engine_calls->others), 10.0);
          goals.Info("1 writer: the engine's flush calls per commit", one(engine_calls->flushes));
        } else {
          goals.Missing("1 writer: the engine's flush rounds per commit", "no strace", "<= 2");
          goals.Missing("1 writer: the engine's other system calls per commit", "no strace",
                        "<= 10");
        }
        if (sqlite_calls) {
          goals.Info("1 writer: SQLite's flush calls per commit", one(sqlite_calls->flushes));
          goals.Info("1 writer: SQLite's other system calls per commit", one(sqlite_calls->others));
        }
      }
    }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  goals.Print();
  return 0;
}
