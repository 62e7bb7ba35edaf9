// The in-page error for real: a process maps a file, another cuts it, and the first process's
// next touch of the lost page ends it with the log entry and exit code 233.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/mapped_stream.h"
#include "core/program_log.h"
#include "core/runtime_init.h"
#include "core/system_info.h"
#include "platform/env.h"
#include "tests/platform/test_support.h"

namespace core {
namespace {

using platform::testing::Child;
using platform::testing::TempDir;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The text of the log files in a directory.
std::string LogsIn(const std::string& dir) {
  std::vector<platform::DirEntry> entries;
  platform::GetEnv().ListDirectory(dir, &entries);
  std::string text;
  for (const platform::DirEntry& e : entries)
    if (e.name.ends_with(".log")) text += ReadText(dir + "/" + e.name);
  return text;
}

TEST(InPageError, AMappedFileCutByAnotherProcessEndsTheRunWithItsLogEntry) {
  TempDir dir;
  const std::string file = dir / "DBCDict";
  Child child([&](Child::Channel& channel) {
    // The message box of a console program goes to standard output; not into the test's.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    platform::GetEnv().SetCurrentDirectory(dir.path());
    InitRuntime();
    InitSystemInfo();
    aCreateLogFile();
    Objects2::tMappedFileStream mapped(file, true, 8192);
    channel.Send('m');
    channel.Receive();
    char byte = 0;
    mapped.Seek(4096, Objects2::soFromBeginning);
    mapped.ReadBuffer(&byte, 1);
    return 0;  // the page was there after all
  });
  ASSERT_EQ(child.Receive(), 'm');
  ASSERT_EQ(truncate(file.c_str(), 0), 0);
  child.Send('c');
  EXPECT_EQ(child.Wait(), 233);
  const std::string log = LogsIn(dir.path());
  EXPECT_NE(log.find("  Системе не удалось обеспечить программе доступ к области памяти.\r\n"
                     "  Ошибка могла возникнуть например при разрыве локальной сети,\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Исключение EExternalException"), std::string::npos);
}

}  // namespace
}  // namespace core
