// The text viewer on large files: opening a file of 4 million short lines and showing its
// last screen, each run a fresh process beside `tail -n 25` on the same file, as a ratio; the
// same for a file ten times larger (the ratio must not grow with the size). Then folded paging
// to the end of one long line without line ends at two sizes: linear work makes the time
// grow as the size, not as its square. Last, a process that opens a sparse file of 2 GB that is
// one line without a line end, shows its first screen and its last, and ends: its time from exec
// to exit and its peak memory (goals: under a second, under 64 MB).
//   dialogs_viewer_bench [--quick] [--samples=N]   (--quick: the smaller file only)
#include <fcntl.h>
#include <sys/stat.h>
#include <spawn.h>

#include <cstdio>
#include <string>

#include "bench_util.h"
#include "dialogs/editor.h"
#include "dialogs/text_viewer.h"

extern char** environ;

namespace {

constexpr int kRows = 25;

// Short numbered lines ending in CR LF until the file holds `bytes`.
bool WriteLines(const std::string& path, uint64_t bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  char line[16];
  for (uint64_t done = 0, n = 0; done < bytes; ++n) {
    const int len = std::snprintf(line, sizeof line, "%04u\r\n", unsigned(n % 10000));
    std::fwrite(line, 1, size_t(len), f);
    done += uint64_t(len);
  }
  return std::fclose(f) == 0;
}

// Words and blanks, no line end at all.
bool WriteOneLine(const std::string& path, uint64_t bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  static const char kWords[] = "lorem ipsum dolor sit amet consectetur adipiscing elit ";
  for (uint64_t done = 0; done < bytes; done += sizeof kWords - 1)
    std::fwrite(kWords, 1, sizeof kWords - 1, f);
  return std::fclose(f) == 0;
}

dialogs::TTextBrowser* OpenAtEnd(const std::string& path, bool folded) {
  auto* v = dialogs::TTextBrowser::OpenFile(cellui::tRect{{0, 0}, {80, kRows}}, nullptr, nullptr,
                                            path);
  cellui::TEvent e;
  if (folded) {
    e.What = cellui::evCommand;
    e.Command = dialogs::cmBrowserFold;
    v->HandleEvent(e);
  }
  e.What = cellui::evCommand;
  e.Command = dialogs::cmTextEnd;
  v->HandleEvent(e);
  return v;
}

// A file of `bytes` that takes no room on the device: zeros, one line without a line end, and
// "END" as its last bytes.
bool WriteSparseLine(const std::string& path, uint64_t bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fseeko(f, off_t(bytes - 3), SEEK_SET) == 0 && std::fwrite("END", 1, 3, f) == 3;
  return std::fclose(f) == 0 && ok;
}

// The screen a view of 80 by 25 shows from its top, each row cut at the window's edge.
std::string Screen(dialogs::TTextBrowser* v) {
  std::string out, text;
  int64_t at = v->Top();
  for (int i = 0; i < kRows && at < v->StreamSize(); ++i) {
    v->SeekText(at);
    v->ReadLine(text);
    at = v->TextPos();
    out += text.substr(0, 80);
    out += '\n';
  }
  return out;
}

// The child of the sparse line: its first screen and its last.
int ChildLine(const std::string& path) {
  auto* v = dialogs::TTextBrowser::OpenFile(cellui::tRect{{0, 0}, {80, kRows}}, nullptr, nullptr, path);
  std::string out = Screen(v);
  cellui::TEvent e;
  e.What = cellui::evCommand;
  e.Command = dialogs::cmTextEnd;
  v->HandleEvent(e);
  out += Screen(v);
  // The last row holds the file's last bytes.
  std::string last;
  v->SeekText(v->LineAtRow(kRows - 1));
  v->ReadLine(last);
  const bool ends = last.size() >= 3 && last.compare(last.size() - 3, 3, "END") == 0;
  std::printf("size %lld top %lld end %d\n", (long long)v->StreamSize(), (long long)v->Top(), ends ? 1 : 0);
  cellui::DestroyView(v);
  return ends ? 0 : 1;
}

// The child: the last screen of the file, printed as tail prints it.
int Child(const std::string& path) {
  dialogs::TTextBrowser* v = OpenAtEnd(path, false);
  v->SeekText(v->Top());
  std::string text, out;
  for (int i = 0; i < kRows && v->TextPos() < v->StreamSize(); ++i) {
    v->ReadLine(text);
    out += text;
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  cellui::DestroyView(v);
  return 0;
}

// Wall time of a program run with its output thrown away.
double RunProgram(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const double t0 = bench::Micros();
  pid_t pid = 0;
  int status = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return -1;
  waitpid(pid, &status, 0);
  const double t = bench::Micros() - t0;
  posix_spawn_file_actions_destroy(&actions);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

}  // namespace

int main(int argc, char** argv) {
  bench::Options opt(argc, argv);
  if (opt.child.size() == 2 && opt.child[0] == "line") return ChildLine(opt.child[1]);
  if (!opt.child.empty()) return Child(opt.child[0]);
  bench::PrintEnvironment("dialogs_viewer_bench");
  bench::Goals goals("Text viewer: last screen of a large file, and folded paging");
  const std::string dir = "viewer_bench.tmp";
  mkdir(dir.c_str(), 0755);
  std::vector<uint64_t> sizes = {24ull << 20};
  if (!opt.quick) sizes.push_back(240ull << 20);
  std::vector<bench::Samples> ratios;
  for (uint64_t size : sizes) {
    const std::string path = dir + "/lines_" + std::to_string(size >> 20) + "MB.txt";
    if (!WriteLines(path, size)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    bench::Pair pair;
    for (int i = 0; i < opt.samples; ++i) {
      const double ours = RunProgram({"/proc/self/exe", "--child", path});
      const double theirs = RunProgram({"tail", "-n", std::to_string(kRows), path});
      if (ours < 0 || theirs < 0) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
      }
      pair.Add(ours, theirs);
    }
    std::printf("%3llu MB: viewer %s us, tail %s us\n", (unsigned long long)(size >> 20),
                pair.ours.Text("%.0f").c_str(), pair.theirs.Text("%.0f").c_str());
    goals.Add("last screen of " + std::to_string(size >> 20) + " MB (" +
                  std::to_string(size / 6 / 1000000) + "M lines), viewer / tail",
              pair.ratio, 2.0);
    ratios.push_back(pair.ratio);
    std::remove(path.c_str());
  }
  if (ratios.size() == 2) {
    bench::Samples growth;
    for (size_t i = 0; i < ratios[0].values.size() && i < ratios[1].values.size(); ++i)
      growth.Add(ratios[1].values[i] / ratios[0].values[i]);
    goals.Add("ratio at 10x the size / ratio at 1x", growth, 1.5);
  }
  // Folded paging to the end of one long line: 2.4 MB and 24 MB.
  bench::Pair folded;
  const std::string small = dir + "/line_small.txt", large = dir + "/line_large.txt";
  if (!WriteOneLine(small, 24ull << 17) || !WriteOneLine(large, 24ull << 20)) return 1;
  for (int i = 0; i < opt.samples; ++i) {
    double t0 = bench::Micros();
    cellui::DestroyView(OpenAtEnd(large, true));
    const double big = bench::Micros() - t0;
    t0 = bench::Micros();
    cellui::DestroyView(OpenAtEnd(small, true));
    folded.Add(big, bench::Micros() - t0);
  }
  std::printf("folded long line: 24 MB %s us, 2.4 MB %s us\n", folded.ours.Text("%.0f").c_str(),
              folded.theirs.Text("%.0f").c_str());
  goals.Add("folded paging to the end of one line, 24 MB / 2.4 MB (linear: 10)", folded.ratio, 15);
  std::remove(small.c_str());
  std::remove(large.c_str());
  // A sparse file of one 2 GB line: a fresh process opens it, shows both ends and ends.
  const std::string sparse = dir + "/sparse_line.txt";
  if (!WriteSparseLine(sparse, 2ull << 30)) return 1;
  bench::Samples open_ms, rss_mb;
  for (int i = 0; i < opt.samples; ++i) {
    const double t0 = bench::Micros();
    const bench::ChildRun run = bench::RunChild({"line", sparse});
    const double t = bench::Micros() - t0;
    if (!run.ok) {
      std::fprintf(stderr, "the sparse line run failed: %s\n", run.output.c_str());
      return 1;
    }
    open_ms.Add(t / 1000);
    rss_mb.Add(double(run.max_rss_bytes) / (1 << 20));
  }
  std::printf("2 GB line, sparse, exec to exit: %s ms, peak memory %s MB\n", open_ms.Text("%.1f").c_str(),
              rss_mb.Text("%.1f").c_str());
  goals.Add("2 GB one-line file opened, both ends shown, process time (ms)", open_ms, 1000);
  goals.Add("the same, peak memory (MB)", rss_mb, 64);
  std::remove(sparse.c_str());
  rmdir(dir.c_str());
  goals.Print();
  return 0;
}
