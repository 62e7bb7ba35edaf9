// Records added per second to a table whose main keys come from the installation's range (a
// bound table: each addition reads the table's highest key and adds the record in one
// transaction) and to an unbound one whose keys the program gives, by 1 and by 3 stations at
// once. Each station is a projtool process adding its records through the project's data
// changers, timed from the first exec to the last exit; both sides run in every sample (order
// alternating) and the ratio bound / unbound is taken per sample. --records=N a station
// (default 200), --samples=N.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"

namespace {

// Text handed to dbltool is UTF-8, as typed at a terminal.
std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

std::string Here(const std::string& name) { return std::string(VT_BENCH_DIR) + "/" + name; }

// The stations of one run: each a projtool process; the wall time of all of them.
double RunStations(const std::string& root, const std::string& zst, const std::string& table,
                   int stations, int records, int32_t first_key, bool& ok) {
  std::vector<pid_t> pids;
  const double start = bench::Micros();
  for (int s = 1; s <= stations; ++s) {
    const std::string home = root + "/K" + std::to_string(s);
    const std::string first = std::to_string(first_key + (s - 1) * records);
    const pid_t pid = fork();
    if (pid == 0) {
      const int none = open("/dev/null", O_RDWR);
      dup2(none, 0);
      dup2(none, 1);
      execl(VT_PROJTOOL, VT_PROJTOOL, "keys", home.c_str(), zst.c_str(), ("K" + std::to_string(s)).c_str(),
            "0", table.c_str(), std::to_string(records).c_str(), first.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    pids.push_back(pid);
  }
  ok = true;
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return bench::Micros() - start;
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace

int main(int argc, char** argv) {
  const int records = int(bench::NumberArg(argc, argv, "records", 200));
  const int samples = int(bench::NumberArg(argc, argv, "samples", bench::kSamples));
  bench::PrintEnvironment("bound_keys_bench");
  char pattern[] = "/tmp/vt_bound_keys_XXXXXX";
  const std::string root = mkdtemp(pattern);
  const std::string zst = root + "/DB/KEYS.ZST";
  // The database made as a test fixture is: dbltool from bound_keys.spec, the stations and a user.
  bool ok = Shell("mkdir -p " + root + "/DB " + root + "/K1 " + root + "/K2 " + root + "/K3") &&
            Shell(std::string(VT_DBLTOOL) + " zst-create " + zst + " " + Here("bound_keys.spec") + " >/dev/null");
  std::string fill = "create PODR\ncreate USERS\ncreate STATIONS\ncreate SEANS\ncreate RIGHTS\n"
                     "create DOCS\ncreate NOTES\n" +
                     Utf8(u8"add USERS ЛичныйКод=1 КодПольз.=1 ИмяПольз.=Иванов Уровень=0 "
                          u8"СистПароль=1 ЛичнПароль=1 КодПодр=0\n");
  for (int s = 1; s <= 3; ++s)
    fill += Utf8(u8"add STATIONS КодСтанции=") + std::to_string(s) + Utf8(u8" ИмяСтанции=K") +
            std::to_string(s) + Utf8(u8" Уровень=0 КодПодр=0\n");
  fill += "quit\n";
  if (ok) {
    FILE* tool = popen(("cd " + root + "/DB && " + VT_DBLTOOL + " open KEYS.ZST >/dev/null").c_str(), "w");
    ok = tool != nullptr && std::fputs(fill.c_str(), tool) >= 0 && pclose(tool) == 0;
  }
  if (!ok) {
    std::printf("setup failed in %s\n", root.c_str());
    return 1;
  }
  bench::Goals goals("Records added per second, bound / unbound table");
  int32_t next_unbound = 1;
  for (int stations : {1, 3}) {
    bench::Pair pair;
    bench::Samples bound_rate, unbound_rate;
    for (int i = 0; i < samples && ok; ++i) {
      double bound_us = 0, unbound_us = 0;
      bool a = true, b = true;
      auto run_bound = [&] { bound_us = RunStations(root, zst, "DOCS", stations, records, 0, a); };
      auto run_unbound = [&] {
        unbound_us = RunStations(root, zst, "NOTES", stations, records, next_unbound, b);
        next_unbound += stations * records;
      };
      if (i % 2 == 0) run_bound(), run_unbound();
      else run_unbound(), run_bound();
      ok = a && b;
      const double n = double(stations) * records;
      bound_rate.Add(n / (bound_us / 1e6));
      unbound_rate.Add(n / (unbound_us / 1e6));
      // The rate ratio: bound records per second over unbound ones.
      pair.Add(unbound_us, bound_us);
    }
    if (!ok) {
      std::printf("a station failed (%d stations)\n", stations);
      return 1;
    }
    std::printf("%d station(s), %d records each: bound %s rec/s, unbound %s rec/s, ratio %s\n",
                stations, records, bound_rate.Text("%.0f").c_str(), unbound_rate.Text("%.0f").c_str(),
                pair.ratio.Text("%.3f").c_str());
    goals.Info(std::to_string(stations) + " station(s): bound / unbound records per second", pair.ratio);
  }
  goals.Print();
  Shell("rm -rf " + root);
  return 0;
}
