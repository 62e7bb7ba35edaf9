// What the whole-workload benchmarks share: a microsecond timer, samples taken side by side
// with their median and spread, the goals table printed at the end with the machine's load,
// the command line, a fresh process for a workload whose time and peak memory must not carry
// the harness's, another program timed from exec to exit, and files made durable or dropped
// from the system's cache. Benchmarks measure the real machine, so they use the clock, files
// and processes directly.
#ifndef BENCH_BENCH_UTIL_H_
#define BENCH_BENCH_UTIL_H_

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/env.h"

namespace bench {

// <chrono> does not compile under the CP866 execution character set.
inline double Micros() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1000.0;
}

// One measured quantity over several samples.
struct Samples {
  std::vector<double> values;
  void Add(double v) { values.push_back(v); }
  bool Empty() const { return values.empty(); }
  double Median() const {
    if (values.empty()) return 0;
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  double Min() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
  double Max() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
  // "median [min..max]"
  std::string Text(const char* format = "%.3f") const {
    char a[32], b[32], c[32];
    std::snprintf(a, sizeof a, format, Median());
    std::snprintf(b, sizeof b, format, Min());
    std::snprintf(c, sizeof c, format, Max());
    return std::string(a) + " [" + b + ".." + c + "]";
  }
};

// A workload beside its reference: both timed in every sample, the ratio taken per sample so
// that noise common to the two cancels out.
struct Pair {
  Samples ours, theirs, ratio;
  void Add(double ours_us, double theirs_us) {
    ours.Add(ours_us);
    theirs.Add(theirs_us);
    ratio.Add(theirs_us > 0 ? ours_us / theirs_us : 0);
  }
};

// The machine's load as /proc/loadavg tells it: the 1, 5 and 15 minute averages and the
// runnable tasks, so that a figure taken on a busy machine says so.
inline std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c, tasks;
  if (!(in >> a >> b >> c >> tasks)) return "unknown";
  return a + " " + b + " " + c + " (runnable/all " + tasks + ")";
}

// The goals table: each row a measured quantity against its limit, met only when the median
// is inside it.
class Goals {
 public:
  explicit Goals(std::string title) : title_(std::move(title)) {}
  // `at_most`: met when the median is at most the limit, else when it is at least the limit.
  void Add(const std::string& goal, const Samples& ratio, double limit, bool at_most = true) {
    Row r = Measured(goal, ratio, "-", (at_most ? "<= " : ">= ") + Number(limit));
    if (!ratio.Empty()) {
      const bool met = at_most ? ratio.Median() <= limit : ratio.Median() >= limit;
      r.status = met ? "met" : "NOT MET";
    }
    rows_.push_back(r);
  }
  // A figure without a goal, shown for the record.
  void Info(const std::string& what, const Samples& ratio) {
    rows_.push_back(Measured(what, ratio, "info", "-"));
  }
  // A goal that could not be measured here, and why.
  void Missing(const std::string& goal, const std::string& why, const std::string& limit) {
    rows_.push_back({goal, why, "-", "-", limit});
  }
  void Print() const {
    size_t w[5] = {4, 6, 7, 6, 5};
    const auto widen = [&](const Row& r) {
      w[0] = std::max(w[0], r.goal.size());
      w[1] = std::max(w[1], r.median.size());
      w[2] = std::max(w[2], r.spread.size());
      w[3] = std::max(w[3], r.status.size());
      w[4] = std::max(w[4], r.limit.size());
    };
    const Row head{"goal", "median", "min..max", "status", "limit"};
    widen(head);
    for (const Row& r : rows_) widen(r);
    const auto line = [&](const Row& r) {
      std::printf("| %-*s | %-*s | %-*s | %-*s | %-*s |\n", int(w[0]), r.goal.c_str(), int(w[1]),
                  r.median.c_str(), int(w[2]), r.spread.c_str(), int(w[4]), r.limit.c_str(),
                  int(w[3]), r.status.c_str());
    };
    std::printf("\n## %s\n", title_.c_str());
    std::printf("load average at the end: %s\n", LoadAverage().c_str());
    line(head);
    std::printf("|%s|%s|%s|%s|%s|\n", std::string(w[0] + 2, '-').c_str(),
                std::string(w[1] + 2, '-').c_str(), std::string(w[2] + 2, '-').c_str(),
                std::string(w[4] + 2, '-').c_str(), std::string(w[3] + 2, '-').c_str());
    for (const Row& r : rows_) line(r);
    std::fflush(stdout);
  }

 private:
  struct Row {
    std::string goal, median, spread, status, limit;
  };
  // The row of a measured quantity: its median and spread with the digits its median needs.
  static Row Measured(const std::string& goal, const Samples& samples, const std::string& status,
                      const std::string& limit) {
    Row r{goal, "not measured", "-", status, limit};
    if (!samples.Empty()) {
      const char* f = FormatOf(samples.Median());
      r.median = Format(f, samples.Median());
      r.spread = Format(f, samples.Min()) + ".." + Format(f, samples.Max());
    }
    return r;
  }
  static std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
  }
  // The digits a row shows, after the size of its median.
  static const char* FormatOf(double median) {
    return median >= 100 ? "%.0f" : median >= 10 ? "%.1f" : "%.3f";
  }
  static std::string Format(const char* format, double v) {
    char text[32];
    std::snprintf(text, sizeof text, format, v);
    return text;
  }
  std::string title_;
  std::vector<Row> rows_;
};

// Samples a figure takes unless told otherwise: enough for a median that one disturbed sample
// does not move.
inline constexpr int kSamples = 11;

// The command line every benchmark takes: --quick (100k records only), --sizes=A,B,...,
// --samples=N, and the child mode of the programs that run workloads in fresh processes.
struct Options {
  bool quick = false;
  int samples = kSamples;
  std::vector<uint32_t> sizes = {100000, 1000000, 4000000};
  std::vector<std::string> child;  // the arguments after --child

  Options(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "--quick") {
        quick = true;
        sizes = {100000};
      } else if (a.rfind("--samples=", 0) == 0) {
        samples = std::max(1, std::atoi(a.c_str() + 10));
      } else if (a.rfind("--sizes=", 0) == 0) {
        sizes.clear();
        for (const char* p = a.c_str() + 8; *p != '\0';) {
          sizes.push_back(static_cast<uint32_t>(std::strtoul(p, const_cast<char**>(&p), 10)));
          if (*p == ',') ++p;
          else if (*p != '\0') break;
        }
      } else if (a == "--child") {
        child.assign(argv + i + 1, argv + argc);
        break;
      } else {
        std::fprintf(stderr, "unknown option %s (--quick, --sizes=A,B, --samples=N)\n",
                     a.c_str());
        std::exit(2);
      }
    }
  }
  bool Has(uint32_t size) const { return std::find(sizes.begin(), sizes.end(), size) != sizes.end(); }
};

// The number of --name=N, else the fallback.
inline uint32_t NumberArg(int argc, char** argv, const char* name, uint32_t fallback) {
  const std::string prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
      return static_cast<uint32_t>(std::strtoul(argv[i] + prefix.size(), nullptr, 10));
  return fallback;
}

// The machine, and a warning when the numbers cannot be trusted.
inline void PrintEnvironment(const char* name) {
  utsname u{};
  uname(&u);
  std::printf("%s on %s %s, %ld CPUs online", name, u.sysname, u.release,
              sysconf(_SC_NPROCESSORS_ONLN));
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) std::printf(", %d allowed", CPU_COUNT(&set));
  std::printf("\nload average at the start: %s\n", LoadAverage().c_str());
#if !defined(NDEBUG) || !defined(__OPTIMIZE__)
  std::printf("WARNING: built without optimisation or with assertions; numbers are meaningless\n");
#endif
#if defined(__SANITIZE_ADDRESS__)
  std::printf("WARNING: built with AddressSanitizer; numbers are meaningless\n");
#endif
  std::fflush(stdout);
}

// While it lives, the engine's files are not synced: every change of a log syncs it, which
// would make preparing tens of thousands of changes take minutes on a slow disk. Only setup
// runs under it; at its end everything is written out, so that nothing of the setup is left
// for the timed steps.
class UnsyncedSetup {
 public:
  UnsyncedSetup() = default;
  ~UnsyncedSetup() { sync(); }

 private:
  class Unsynced : public platform::EnvWrapper {
   public:
    Unsynced() : EnvWrapper(&platform::GetEnv()) {}
    uint32_t FlushFile(platform::FileHandle) override { return 0; }
  };
  Unsynced env_;
  platform::ScopedEnv scoped_{&env_};
};

// What a child reported on its standard output and the peak resident memory it reached.
struct ChildRun {
  bool ok = false;
  std::string output;
  uint64_t max_rss_bytes = 0;
};

// Runs this program again with --child and `args`: a fresh process whose heap owes nothing to
// the harness.
inline ChildRun RunChild(const std::vector<std::string>& args) {
  ChildRun run;
  int out[2];
  if (pipe(out) != 0) return run;
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::vector<std::string> all = {"/proc/self/exe", "--child"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  close(out[1]);
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    run.output.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  rusage usage{};
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.max_rss_bytes = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
  }
  return run;
}

// The first number after `key` in `text` (0 when missing).
inline double Field(const std::string& text, const std::string& key) {
  const size_t at = text.find(key + " ");
  return at == std::string::npos ? 0 : std::atof(text.c_str() + at + key.size() + 1);
}

inline std::string Count(uint32_t n) {
  if (n % 1000000 == 0) return std::to_string(n / 1000000) + "M";
  if (n % 1000 == 0) return std::to_string(n / 1000) + "k";
  return std::to_string(n);
}

// Another program run to its end: exit status, wall time from just before its exec to its
// exit, its processor time (user and system) and peak resident memory, what it printed.
struct ProgramRun {
  bool ok = false;  // exited with 0
  int status = -1;  // exit status, or -1
  double us = 0;
  double cpu_us = 0;
  uint64_t max_rss_bytes = 0;
  std::string output;  // standard output and error
};

// Runs `argv` (argv[0] a path) in `cwd` (unless empty), its input empty, its output gathered.
inline ProgramRun RunProgram(const std::vector<std::string>& argv, const std::string& cwd = "") {
  ProgramRun run;
  int out[2];
  if (argv.empty() || pipe(out) != 0) return run;
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (std::string& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  std::fflush(stdout);
  const double start = Micros();
  const pid_t pid = fork();
  if (pid == 0) {
    const int none = open("/dev/null", O_RDONLY);
    if (none >= 0) dup2(none, 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    run.output.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  rusage usage{};
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    run.us = Micros() - start;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.ok = run.status == 0;
    run.cpu_us = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    run.max_rss_bytes = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
  }
  return run;
}

// A program on an absolute PATH entry, empty when there is none.
inline std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string d; std::getline(dirs, d, ':');)
    if (!d.empty() && d[0] == '/' && access((d + "/" + name).c_str(), X_OK) == 0)
      return d + "/" + name;
  return "";
}

// The regular files under `dir`, its sub-folders included, in a stable order.
inline std::vector<std::filesystem::path> FilesUnder(const std::string& dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) files.push_back(it->path());
  std::sort(files.begin(), files.end());
  return files;
}

// Makes the file's contents durable: what the engine's own syncs promise.
inline void SyncFile(const std::filesystem::path& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Writes the file out and drops its pages from the system's cache, so that the next reader
// goes to the device (a cold read). Pages mapped by a process stay.
inline void DropFromCache(const std::filesystem::path& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

// What `cp -r` of `from` to `to` does in 1 MB blocks, each file synced as it is written, as
// the engine syncs what it writes: microseconds. The sub-folders are made before the clock.
inline double CopyTreeWithSync(const std::string& from, const std::string& to) {
  const std::vector<std::filesystem::path> files = FilesUnder(from);
  std::error_code ec;
  for (const auto& f : files)
    std::filesystem::create_directories(to / std::filesystem::relative(f.parent_path(), from), ec);
  std::vector<char> buffer(1 << 20);
  const double start = Micros();
  for (const auto& f : files) {
    const std::filesystem::path target = to / std::filesystem::relative(f, from);
    const int in = open(f.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (ssize_t n; in >= 0 && out >= 0 && (n = read(in, buffer.data(), buffer.size())) > 0;)
      if (write(out, buffer.data(), static_cast<size_t>(n)) != n) break;
    if (out >= 0) fsync(out);
    if (in >= 0) close(in);
    if (out >= 0) close(out);
  }
  return Micros() - start;
}

}  // namespace bench

#endif  // BENCH_BENCH_UTIL_H_
