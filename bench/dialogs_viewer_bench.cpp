// The text viewer on large files: opening a file of 4 million short lines and showing its
// last screen, each run a fresh process beside `tail -n 25` on the same file, as a ratio; the
// same for a file ten times larger (the ratio must not grow with the size). Then folded paging
// to the end of one long line without line ends at two sizes: linear work makes the time
// grow as the size, not as its square.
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
  rmdir(dir.c_str());
  goals.Print();
  return 0;
}
