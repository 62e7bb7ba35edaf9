// The regression run of a fuzz target without libFuzzer: feeds every file named on the command
// line, and every file of every directory named there, to LLVMFuzzerTestOneInput once, in
// name order. A crash or a sanitizer report fails the run; the last line names the input.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The files a command-line argument stands for.
std::vector<std::string> InputsOf(const std::string& arg) {
  platform::FileInfo info;
  if (platform::GetEnv().GetFileInfo(arg, &info) != 0) return {};
  if (!info.directory) return {arg};
  std::vector<platform::DirEntry> entries;
  if (platform::GetEnv().ListDirectory(arg, &entries) != 0) return {};
  std::vector<std::string> files;
  for (const platform::DirEntry& e : entries)
    if (!e.info.directory) files.push_back(arg + "/" + e.name);
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  // Named before any target moves the current directory.
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string full;
    args.push_back(platform::GetEnv().FullPath(argv[i], &full) == 0 ? full : argv[i]);
  }
  int runs = 0;
  for (const std::string& arg : args) {
    const std::vector<std::string> inputs = InputsOf(arg);
    if (inputs.empty()) {
      std::fprintf(stderr, "no inputs in %s\n", arg.c_str());
      return 1;
    }
    for (const std::string& name : inputs) {
      std::vector<uint8_t> bytes;
      if (!fuzz::ReadWholeFile(name, bytes)) {
        std::fprintf(stderr, "cannot read %s\n", name.c_str());
        return 1;
      }
      std::fprintf(stderr, "%s\n", name.c_str());
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      ++runs;
    }
  }
  std::fprintf(stderr, "%d inputs ran clean\n", runs);
  return runs > 0 ? 0 : 1;
}
