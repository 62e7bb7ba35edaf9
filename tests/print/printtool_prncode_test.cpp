// printtool prncode: the printer-code map of a configuration file set and listed through the
// program, and the file's stored map read back by the next run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/tool_process.h"

namespace print {
namespace {

std::string RunPrnCode(const std::vector<std::string>& args, int* code) {
  tools::testing::ToolOptions options;
  options.errors_apart = true;
  tools::testing::ToolProcess tool("printtool", args, options);
  std::string out = tool.Rest();
  *code = tool.Wait();
  return out;
}

TEST(PrinttoolPrnCodeTest, CodesSetAreListedByTheNextRun) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                    ("prncode_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string config = dir / "PRJ.CNF";
  const struct {
    std::vector<std::string> args;
    int code;
    const char* out;
  } steps[] = {
      {{"prncode", "list", "--config", config}, 1, ""},  // no file yet
      {{"prncode", "set", "--config", config, reinterpret_cast<const char*>(u8"Лазер 1"), "2"}, 0, ""},
      {{"prncode", "set", "--config", config, "Epson", "1"}, 0, ""},
      {{"prncode", "list", "--config", config}, 0, reinterpret_cast<const char*>(u8"Epson 1\nЛазер 1 2\n")},
      // Code 0 takes the printer out; a code past 255 is no code.
      {{"prncode", "set", "--config", config, "Epson", "0"}, 0, ""},
      {{"prncode", "set", "--config", config, "Epson", "256"}, 2, ""},
      {{"prncode", "list", "--config", config}, 0, reinterpret_cast<const char*>(u8"Лазер 1 2\n")},
  };
  for (const auto& s : steps) {
    int code = -1;
    EXPECT_EQ(RunPrnCode(s.args, &code), s.out) << s.args[1] << " " << s.args.back();
    EXPECT_EQ(code, s.code) << s.args[1] << " " << s.args.back();
  }
  std::filesystem::remove_all(dir);
}

// A configuration named in Russian letters and with a blank is the file of that name, and a
// missing one is named readably.
TEST(PrinttoolPrnCodeTest, ConfigurationNamedInRussianLetters) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                    ("prncode_ru_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string config = dir / reinterpret_cast<const char*>(u8"Проект склада.CNF");
  int code = -1;
  RunPrnCode({"prncode", "set", "--config", config, "Epson", "3"}, &code);
  EXPECT_EQ(code, 0);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().string());
  EXPECT_EQ(names, std::vector<std::string>{config});
  EXPECT_EQ(RunPrnCode({"prncode", "list", "--config", config}, &code), "Epson 3\n");
  EXPECT_EQ(code, 0);
  const std::string missing = dir / reinterpret_cast<const char*>(u8"Нет.CNF");
  tools::testing::ToolProcess tool("printtool", {"config", "--config", missing}, {});
  EXPECT_EQ(tool.Rest(), "printtool: no configuration file " + missing + "\n");
  EXPECT_EQ(tool.Wait(), 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace print
