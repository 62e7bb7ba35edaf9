// The packer's road through the real zntool processes, each timed from exec to exit, on a
// table of 32-byte records with a unique key and a key with duplicates:
//   pack_speed_driver --zntool=PATH road [--sizes=N] [--samples=N]
//       cp+fsync of the table's five files beside `zntool copy` + `zntool pack TABLE 96` of the
//       live table (10,000 changes in its log) into a temporary folder; the copy is flushed
//       (zntool copies as the packer does with a rename across drives), the packed files are on
//       the device when the pack's process ends
//   pack_speed_driver --zntool=PATH replace [--sizes=A,B,C] [--samples=N]
//       `zntool replace` after 1,000 changes made since the copy: the whole process, the
//       deferred closes of the old files included, beside the replace call's own time
// Samples of the two sides alternate; each figure is the median of the samples [min..max].
// The tables live under TMPDIR (or /tmp). Meaningful only in a Release build.
#include <fcntl.h>
#include <sys/wait.h>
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

namespace {

std::string g_zntool;

std::string Live(const std::string& dir) { return dir + "/T"; }
std::string Copy(const std::string& dir) { return dir + "/TMP/T"; }

class Engine {
 public:
  explicit Engine(const std::string& dir) {
    engine::znCreate(context_);
    engine::INIT init;
    init.temp_directory = dir;
    init.trans_directory = dir;
    if (engine::znInit(context_, &init) < 0) std::exit(1);
  }
  ~Engine() { engine::znShut(context_); }

 private:
  engine::tZnContext* context_ = nullptr;
};

// ID text 10 (unique), GRP text 8 (duplicates), NUM and QTY long words, NOTE text 3: with the
// record number, 32 bytes.
void Record(uint32_t i, uint8_t* r) {
  char text[16];
  std::snprintf(text, sizeof text, "I%09u", (i * 2654435761u) % 1000000000u);
  std::memcpy(r + 3, text, 10);
  std::snprintf(text, sizeof text, "G%07u", i % 5000);
  std::memcpy(r + 13, text, 8);
  engine::PutU32(r + 21, i);
  engine::PutU32(r + 25, i * 7);
  std::memcpy(r + 29, "abc", 3);
}

uint32_t g_next = 0;
int16_t Source(void*, uint8_t* record) {
  Record(++g_next, record);
  return 1;
}

int Load(const std::string& dir, uint32_t records) {
  bench::UnsyncedSetup unsynced;
  Engine e(dir);
  std::vector<engine::tElemDesc> fields(5);
  const struct {
    const char* name;
    uint8_t type;
    uint16_t size;
    uint8_t key;
  } spec[] = {{"ID", 0, 10, 2}, {"GRP", 0, 8, 1}, {"NUM", 8, 4, 0}, {"QTY", 8, 4, 0},
              {"NOTE", 0, 3, 0}};
  for (size_t k = 0; k < fields.size(); ++k) {
    engine::SetElemName(fields[k], spec[k].name);
    fields[k].type = spec[k].type;
    fields[k].size = spec[k].size;
    fields[k].flags = spec[k].key;
  }
  engine::tTableHandle h = nullptr;
  if (engine::znTableCreate(Live(dir), "", "", h, fields, 0, "") < 0) return 1;
  engine::znTableClose(h);
  return engine::znLoadRecords(Live(dir), "", "", 0, Source, nullptr, records) < 0 ? 1 : 0;
}

// Deletions, changes and additions in turn through the live table's log, of records alive at
// the time; each change keeps the unique key unique.
int Changes(const std::string& dir, uint32_t count, uint32_t seed) {
  bench::UnsyncedSetup unsynced;
  Engine e(dir);
  engine::tTableHandle h = nullptr;
  if (engine::znTableOpen(Live(dir), "", "", h, engine::kOmShared) < 0) return 1;
  engine::tZnBracket bracket;
  engine::tTab& t = **h;
  std::vector<uint8_t> r(t.RecordLength(), ' ');
  const uint32_t total = t.LogState().total;
  for (uint32_t i = 0; i < count; ++i) {
    Record(seed * 100000000u + i, r.data());
    std::memcpy(&r[3], "C", 1);
    uint32_t n = 0;
    if (i % 3 != 1) {
      engine::tLogState state;
      if (t.Activate() < 0 || engine::amLockDiffHead(t, state, false, false) < 0) return 1;
      engine::amUnlockDiffHead(t);
      uint32_t address = 0;
      for (n = 1 + (seed * 7717u + i * 7919u) % (total - 1);
           engine::amIsRecordExist(t, state, n, address) < 0; n = n % total + 1) {
      }
    }
    if (engine::amLogAppend(t, n, i % 3 == 0 ? nullptr : r.data()) < 0) return 1;
  }
  engine::znTableClose(h);
  return 0;
}

// The program's wall time from exec to exit, in microseconds; its output kept.
double Run(const std::vector<std::string>& args, std::string* output = nullptr) {
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  std::fflush(stdout);
  const double start = bench::Micros();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    std::vector<std::string> all = args;
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const double us = bench::Micros() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line;
    for (const std::string& a : args) line += " " + a;
    std::fprintf(stderr, "%s failed: %s\n", line.c_str(), text.c_str());
    std::exit(1);
  }
  if (output != nullptr) *output = text;
  return us;
}

double Child(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"/proc/self/exe", "--child"};
  all.insert(all.end(), args.begin(), args.end());
  return Run(all);
}

double Zntool(const std::string& dir, std::vector<std::string> args,
              std::string* output = nullptr) {
  args.insert(args.begin(), {g_zntool, "--temp", dir, "--trans", dir});
  return Run(args, output);
}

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

void ClearTemp(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir + "/TMP", ec);
  std::filesystem::create_directories(dir + "/TMP");
  sync();
}

std::string BenchDir(uint32_t records) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr ? tmp : "/tmp") + "/pack_speed_" + std::to_string(getpid()) +
         "_" + std::to_string(records);
}

void Setup(const std::string& dir, uint32_t records) {
  std::filesystem::create_directories(dir + "/CP");
  ClearTemp(dir);
  Child({"load", dir, std::to_string(records)});
  Child({"changes", dir, "10000", "1"});
}

void Road(uint32_t records, int samples) {
  const std::string dir = BenchDir(records);
  Setup(dir, records);
  bench::Samples cp, copy, pack, ratio;
  for (int i = 0; i < samples; ++i) {
    double c = i % 2 == 0 ? CopyFilesWithSync(dir) : 0;
    ClearTemp(dir);
    const double a = Zntool(dir, {"copy", Copy(dir), Live(dir)});
    const double b = Zntool(dir, {"pack", Copy(dir), "96"});
    if (i % 2 == 1) c = CopyFilesWithSync(dir);
    cp.Add(c / 1000);
    copy.Add(a / 1000);
    pack.Add(b / 1000);
    ratio.Add((a + b) / c);
  }
  std::printf("%s records, %d samples: cp+fsync %s ms | zntool copy %s ms | zntool pack %s ms | "
              "(copy+pack)/cp %s\n",
              bench::Count(records).c_str(), samples, cp.Text("%.1f").c_str(),
              copy.Text("%.1f").c_str(), pack.Text("%.1f").c_str(), ratio.Text("%.2f").c_str());
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

void Replace(const std::vector<uint32_t>& sizes, int samples) {
  std::map<uint32_t, bench::Samples> whole;
  for (uint32_t n : sizes) Setup(BenchDir(n), n);
  for (int i = 0; i < samples; ++i)
    for (uint32_t n : sizes) {
      const std::string dir = BenchDir(n);
      ClearTemp(dir);
      Child({"changes", dir, "100", std::to_string(10 + i)});
      Zntool(dir, {"copy", Copy(dir), Live(dir)});
      Zntool(dir, {"pack", Copy(dir), "96"});
      Zntool(dir, {"move-packed", Copy(dir), Live(dir)});
      Child({"changes", dir, "1000", std::to_string(1000 + i)});
      sync();
      whole[n].Add(Zntool(dir, {"replace", Live(dir)}) / 1000);
    }
  for (uint32_t n : sizes)
    std::printf("%s records: zntool replace after 1,000 changes %s ms\n", bench::Count(n).c_str(),
                whole[n].Text("%.2f").c_str());
  if (sizes.size() > 1) {
    bench::Samples q;
    for (int i = 0; i < samples; ++i)
      q.Add(whole[sizes.back()].values[i] / whole[sizes.front()].values[i]);
    std::printf("%s / %s: %s\n", bench::Count(sizes.back()).c_str(),
                bench::Count(sizes.front()).c_str(), q.Text("%.2f").c_str());
  }
  std::error_code ec;
  for (uint32_t n : sizes) std::filesystem::remove_all(BenchDir(n), ec);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest = {argv[0]};
  std::string mode;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--child") == 0) {
      rest.insert(rest.end(), argv + i, argv + argc);
      break;
    }
    if (std::strncmp(argv[i], "--zntool=", 9) == 0) {
      g_zntool = argv[i] + 9;
    } else if (mode.empty() && argv[i][0] != '-') {
      mode = argv[i];
    } else {
      rest.push_back(argv[i]);
    }
  }
  const bench::Options options(static_cast<int>(rest.size()), rest.data());
  if (!options.child.empty()) {
    const auto& a = options.child;
    if (a[0] == "load") return Load(a[1], static_cast<uint32_t>(std::stoul(a[2])));
    if (a[0] == "changes")
      return Changes(a[1], static_cast<uint32_t>(std::stoul(a[2])),
                     static_cast<uint32_t>(std::stoul(a[3])));
    return 2;
  }
  if (g_zntool.empty() || (mode != "road" && mode != "replace")) {
    std::fprintf(stderr, "pack_speed_driver --zntool=PATH road|replace [--sizes=A,B] "
                         "[--samples=N]\n");
    return 2;
  }
  bench::PrintEnvironment("pack_speed_driver");
  double load[3] = {};
  if (getloadavg(load, 3) == 3) std::printf("load %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  if (mode == "road") {
    for (uint32_t n : options.Has(1000000) && !options.quick ? std::vector<uint32_t>{1000000}
                                                              : options.sizes)
      Road(n, options.samples);
  } else {
    Replace(options.sizes, options.samples);
  }
  return 0;
}
