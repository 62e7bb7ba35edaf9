// The stand-in archiver (stub_arj.sh) first on PATH as "arj" while the object lives, its calls
// recorded in a file; and the real archiver's path where one is installed.
#ifndef TESTS_PACKER_STUB_ARCHIVER_H_
#define TESTS_PACKER_STUB_ARCHIVER_H_

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/env.h"
#include "platform/whole_files.h"

namespace packer::testing {

class StubArchiver {
 public:
  // `dir` holds the stub's folder and its record of calls.
  explicit StubArchiver(const std::string& dir) : bin_(dir + "/stub_bin"), calls_(dir + "/calls.txt") {
    platform::GetEnv().CreateDirectory(bin_);
    std::filesystem::copy_file(std::string(VT_SOURCE_DIR) + "/tests/packer/stub_arj.sh", bin_ + "/arj");
    path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin_ + ":" + path_).c_str(), 1);
    setenv("STUB_ARJ_LOG", calls_.c_str(), 1);
    Answer(nullptr, 0);
  }
  ~StubArchiver() {
    setenv("PATH", path_.c_str(), 1);
    unsetenv("STUB_ARJ_LOG");
    Answer(nullptr, 0);
  }
  // The last line and exit code of the next calls (null: "N file(s)" of the names given).
  static void Answer(const char* last_line, int exit_code) {
    if (last_line) setenv("STUB_ARJ_OUTPUT", last_line, 1);
    else unsetenv("STUB_ARJ_OUTPUT");
    if (exit_code) setenv("STUB_ARJ_EXIT", std::to_string(exit_code).c_str(), 1);
    else unsetenv("STUB_ARJ_EXIT");
  }
  std::string Calls() const {
    std::string text;
    platform::ReadWholeFile(platform::GetEnv(), calls_, &text);
    return text;
  }
  const std::string& Path() const { return path_; }
  std::string Program() const { return bin_ + "/arj"; }

 private:
  std::string bin_, calls_, path_;
};

// The installed archiver, found on PATH as the program would; empty when there is none.
inline std::string RealArchiver(const std::string& path) {
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", path.c_str(), 1);
  std::string found;
  if (platform::GetEnv().FindProgram("arj", &found) != 0) found.clear();
  setenv("PATH", saved.c_str(), 1);
  return found;
}

// Runs a program and gives its output; the exit code in `code`.
inline std::string RunProgram(const std::vector<std::string>& argv, const std::string& output,
                              uint32_t* code) {
  platform::Env& env = platform::GetEnv();
  platform::OpenMode mode;
  mode.write = true;
  mode.creation = platform::Creation::kCreateAlways;
  platform::FileHandle out = platform::kInvalidHandle;
  *code = 255;
  if (env.OpenFile(output, mode, &out) != 0) return {};
  platform::ProcessStart start;
  start.argv = argv;
  start.null_input = true;
  start.output = out;
  start.error = out;
  platform::ProcessId pid = 0;
  if (env.StartProcess(start, &pid) == 0) env.WaitProcess(pid, code);
  env.CloseFile(out);
  std::string text;
  platform::ReadWholeFile(env, output, &text);
  return text;
}

}  // namespace packer::testing

#endif  // TESTS_PACKER_STUB_ARCHIVER_H_
