// What the whole-workload benchmarks share: a microsecond timer, samples taken side by side
// with their median and spread, the goals table printed at the end, the command line, and a
// fresh process for a workload whose time and peak memory must not carry the harness's.
// Benchmarks measure the real machine, so they use the clock and processes directly.
#ifndef BENCH_BENCH_UTIL_H_
#define BENCH_BENCH_UTIL_H_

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

// The goals table: each row a measured ratio against its limit.
class Goals {
 public:
  explicit Goals(std::string title) : title_(std::move(title)) {}
  // `at_most`: met when the median is at most the limit, else when it is at least the limit.
  void Add(const std::string& goal, const Samples& ratio, double limit, bool at_most = true) {
    rows_.push_back({goal, ratio.Empty() ? "not measured" : ratio.Text(),
                     ratio.Empty()                 ? "-"
                     : at_most                     ? (ratio.Median() <= limit ? "met" : "NOT MET")
                                                   : (ratio.Median() >= limit ? "met" : "NOT MET"),
                     (at_most ? "<= " : ">= ") + Number(limit)});
  }
  // A figure without a goal, shown for the record.
  void Info(const std::string& what, const Samples& ratio) {
    rows_.push_back({what, ratio.Empty() ? "not measured" : ratio.Text(), "info", "-"});
  }
  void Print() const {
    size_t w0 = 4, w1 = 23;
    for (const Row& r : rows_) {
      w0 = std::max(w0, r.goal.size());
      w1 = std::max(w1, r.measured.size());
    }
    std::printf("\n## %s\n", title_.c_str());
    std::printf("| %-*s | %-*s | %-8s | %-7s |\n", static_cast<int>(w0), "goal",
                static_cast<int>(w1), "ratio median [min..max]", "limit", "status");
    std::printf("|%s|%s|----------|---------|\n", std::string(w0 + 2, '-').c_str(),
                std::string(w1 + 2, '-').c_str());
    for (const Row& r : rows_)
      std::printf("| %-*s | %-*s | %-8s | %-7s |\n", static_cast<int>(w0), r.goal.c_str(),
                  static_cast<int>(w1), r.measured.c_str(), r.limit.c_str(), r.status.c_str());
    std::fflush(stdout);
  }

 private:
  struct Row {
    std::string goal, measured, status, limit;
  };
  static std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
  }
  std::string title_;
  std::vector<Row> rows_;
};

// The command line every benchmark takes: --quick (100k records only), --sizes=A,B,...,
// --samples=N, and the child mode of the programs that run workloads in fresh processes.
struct Options {
  bool quick = false;
  int samples = 5;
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

// The machine, and a warning when the numbers cannot be trusted.
inline void PrintEnvironment(const char* name) {
  utsname u{};
  uname(&u);
  std::printf("%s on %s %s, %ld CPUs online", name, u.sysname, u.release,
              sysconf(_SC_NPROCESSORS_ONLN));
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) std::printf(", %d allowed", CPU_COUNT(&set));
  std::printf("\n");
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

}  // namespace bench

#endif  // BENCH_BENCH_UTIL_H_
