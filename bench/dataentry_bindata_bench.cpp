// Storing a 64 MB file with a new record of a binary-data table: through the record card of
// entrytool (the program started, the card filled by its script, the file read through the
// binary-data changer, the record posted, the program ended) beside dbltool adding the record
// and putting the same file as its data (its start, the two commands, its end). Both are whole
// processes from exec to exit over a fresh database each sample, the sides alternating; the
// ratio is entrytool / dbltool, goal at most 1.2.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kFileBytes = size_t{64} << 20;

[[noreturn]] void Fail(const std::string& what, const std::string& output) {
  std::fprintf(stderr, "%s failed:\n%s\n", what.c_str(), output.c_str());
  std::exit(1);
}

// The tools read their specifications, scripts and commands as UTF-8, whatever the execution
// character set of this file.
std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

void WriteText(const std::string& name, const std::string& text) {
  std::ofstream(name, std::ios::binary) << text;
}

// `argv` with its standard input read from a file; the wall time from before its exec to its
// exit.
bench::ProgramRun RunWithInput(const std::vector<std::string>& argv, const std::string& cwd, const std::string& input) {
  bench::ProgramRun run;
  int out[2];
  if (pipe(out) != 0) return run;
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (std::string& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  std::fflush(stdout);
  const double start = bench::Micros();
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(input.c_str(), O_RDONLY);
    if (in >= 0) dup2(in, 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, size_t(n));
  close(out[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid) {
    run.us = bench::Micros() - start;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.ok = run.status == 0;
  }
  return run;
}

// A fresh database of one binary-data table in `dir`.
void MakeDatabase(const std::string& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  WriteText(dir + "/docs.spec",
            U8(u8"database title=Документы\n"
               u8"field Имя 1 size=20\n"
               u8"field Нач.Данных 13\nfield Размер 13\nfield СохрРазмер 13\nfield CRCресурса 13\n"
               u8"table DOCS title=Документы mode=7 flags=7\n"
               u8"use Имя flags=0x2003\nuse Нач.Данных\nuse Размер\nuse СохрРазмер\nuse CRCресурса\n"));
  bench::ProgramRun made = bench::RunProgram({VT_DBLTOOL, "zst-create", "DOCS.ZST", "docs.spec"}, dir);
  if (!made.ok) Fail("zst-create", made.output);
  WriteText(dir + "/create.txt", "create DOCS\nquit\n");
  made = RunWithInput({VT_DBLTOOL, "open", "DOCS.ZST"}, dir, dir + "/create.txt");
  if (!made.ok) Fail("create", made.output);
}

}  // namespace

int main(int argc, char** argv) {
  bench::Options options(argc, argv);
  bench::PrintEnvironment("dataentry_bindata_bench");
  const std::string work = fs::temp_directory_path() / ("dataentry_bindata_bench." + std::to_string(getpid()));
  fs::create_directories(work);
  const std::string file = work + "/big.bin";
  {
    std::vector<char> bytes(kFileBytes);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251 + i / 65536);
    std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }
  const std::string db = work + "/db";
  WriteText(work + "/card.txt", U8(u8"wait idle\ncommand 1562\nwait screen contains Файл для сохранения\ntext ") + file +
                                    U8(u8"\nkey Tab\ntext Скан\nkey Enter\nwait screen contains Скан\n"));
  WriteText(work + "/put.txt", U8(u8"add DOCS Имя=Скан\nbin-put DOCS 1 ") + file + "\nquit\n");

  bench::Pair pair;
  bench::Samples ours_s, theirs_s;
  for (int sample = 0; sample < options.samples; ++sample) {
    double ours = 0, theirs = 0;
    for (int side = 0; side < 2; ++side) {
      // The sides take turns in going first.
      const bool card = (side == 0) == (sample % 2 == 0);
      MakeDatabase(db);
      if (card) {
        const bench::ProgramRun run =
            bench::RunProgram({VT_ENTRYTOOL, "DOCS.ZST", "DOCS", "/USER:7", "/SCRIPT:" + work + "/card.txt"}, db);
        if (!run.ok) Fail("entrytool", run.output);
        ours = run.us;
      } else {
        const bench::ProgramRun run = RunWithInput({VT_DBLTOOL, "open", "DOCS.ZST"}, db, work + "/put.txt");
        if (!run.ok || run.output.find("put 1") == std::string::npos) Fail("dbltool", run.output);
        theirs = run.us;
      }
      // The data went in whole on both sides.
      WriteText(db + "/get.txt", "bin-get DOCS 1 back.bin\nquit\n");
      const bench::ProgramRun back = RunWithInput({VT_DBLTOOL, "open", "DOCS.ZST"}, db, db + "/get.txt");
      if (!back.ok || fs::file_size(db + "/back.bin") != kFileBytes) Fail("bin-get", back.output);
    }
    pair.Add(ours, theirs);
    ours_s.Add(ours / 1000);
    theirs_s.Add(theirs / 1000);
  }
  fs::remove_all(work);
  bench::Goals goals("dataentry_bindata_bench: a 64 MB file stored with a new record, medians of " +
                     std::to_string(options.samples) + " samples");
  goals.Info("entrytool card, ms", ours_s);
  goals.Info("dbltool add + bin-put, ms", theirs_s);
  goals.Add("card / dbltool", pair.ratio, 1.2);
  goals.Print();
  return 0;
}
