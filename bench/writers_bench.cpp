// Many writers: 1, 2, 4 and 8 processes each committing one-record changes, to one table
// shared by all and to a table of their own, in commits per second. Workloads:
//   engine      zntool stations, each "begin T" / "change T N TEXT" / "commit" per commit
//               (each commit flushes its images and entries once, then the head)
//   SQLite      forked processes on one database file in WAL mode, synchronous=FULL (a sync
//               at every commit), busy time-out 10 s, statements prepared once: BEGIN
//               IMMEDIATE / UPDATE one row / COMMIT; "separate tables" are tables of their own
//               in that database
// Each writer changes records of its own, so that the writers wait for each other's locks
// but never for each other's records. Every sample runs both sides (order alternating); the
// ratio is the engine's commits per second over SQLite's, median of the per-sample ratios
// with their spread. Beside the rates, the processor time of the writer processes (user and
// system, the engine's including each station's start) per commit: work that waiting writers
// spend polling shows there before it shows in the rates. --quick: 100 commits a writer, else
// 500; --writers=1,2 and --tables=one|separate run only those rows.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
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

class Station {
 public:
  Station(const std::string& dir, const std::string& name, int stations) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) std::abort();
    std::fflush(stdout);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      const std::string count = std::to_string(stations);
      execl(VT_ZNTOOL, VT_ZNTOOL, "--timeout", "60", "--stations", count.c_str(), "--temp",
            dir.c_str(), "--trans", dir.c_str(), "station", name.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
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

Run EngineRun(const std::string& dir, int writers, bool shared, int commits) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string records = std::to_string(shared ? writers * commits : commits);
  for (int w = 0; w < (shared ? 1 : writers); ++w)
    if (!Tool({"--temp", dir, "--trans", dir, "load", TableName(dir, shared, w), records}))
      std::abort();
  std::vector<std::unique_ptr<Station>> stations;
  Run run;
  const double cpu_before = ChildrenCpuSeconds();
  // Started one after the other, each opens its table before the clock starts.
  for (int w = 0; w < writers; ++w) {
    stations.push_back(std::make_unique<Station>(dir, "W" + std::to_string(w), writers));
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
      const int n = (shared ? w * commits : 0) + k + 1;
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

std::string SqliteTable(bool shared, int writer) {
  std::string name = "t";
  if (!shared) name += std::to_string(writer);
  return name;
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
  (void)!read(start_fd, &c, 1);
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

Run SqliteRun(const std::string& dir, int writers, bool shared, int commits) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/w.db";
  {
    sqlite3* db = Open(path);
    Exec(db, "BEGIN");
    for (int w = 0; w < (shared ? 1 : writers); ++w) {
      const std::string t = SqliteTable(shared, w);
      Exec(db, "CREATE TABLE " + t + "(id INTEGER PRIMARY KEY, name TEXT)");
      Exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                   std::to_string(shared ? writers * commits : commits) + ") INSERT INTO " + t +
                   " SELECT i, 'R' || i FROM n");
    }
    Exec(db, "COMMIT");
    sqlite3_close(db);
  }
  int start[2];
  if (pipe(start) != 0) std::abort();
  std::fflush(stdout);
  const double cpu_before = ChildrenCpuSeconds();
  std::vector<pid_t> children;
  for (int w = 0; w < writers; ++w) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(start[1]);
      _exit(std::min(100, SqliteWriter(path, SqliteTable(shared, w),
                                       (shared ? w * commits : 0) + 1, commits, start[0])));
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

}  // namespace

int main(int argc, char** argv) {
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
  std::printf("\n%d commits a writer\nwriters | tables | engine commits/s | SQLite commits/s | "
              "engine / SQLite | engine CPU us/commit | SQLite CPU us/commit\n",
              commits);
  // Many writers have no goal of their own: parity with SQLite is the line shown.
  bench::Goals goals("writers_bench: engine commits/s / SQLite WAL commits/s (limit: parity), "
                     "medians of " + std::to_string(options.samples) + " samples");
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
      std::printf("%d | %s | %s | %s | %s | %s | %s\n", writers, kind,
                  engine_rate.Text("%.0f").c_str(), sqlite_rate.Text("%.0f").c_str(),
                  ratio.Text().c_str(), engine_cpu.Text("%.0f").c_str(),
                  sqlite_cpu.Text("%.0f").c_str());
      if (errors > 0)
        std::printf("WARNING: %d failed commits (not counted); the engine's first: %s\n",
                    errors, first_error.substr(0, first_error.find('\n')).c_str());
      std::fflush(stdout);
      // Higher is better here: the ratio is of speeds, not times.
      goals.Add(std::to_string(writers) + " writers, " + kind + " table" + (shared ? "" : "s"),
                ratio, 1.0, false);
    }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  goals.Print();
  return 0;
}
