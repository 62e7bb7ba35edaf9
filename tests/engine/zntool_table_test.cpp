// zntool creates a table from a field list and shows its head.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/env.h"
#include "tests/platform/test_support.h"

namespace {

// Runs zntool in `dir` to its end; its exit code and standard output.
std::pair<uint32_t, std::string> RunZntool(const std::string& dir, std::vector<std::string> args) {
  int out[2];
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  platform::ProcessStart start;
  start.argv = {VT_ZNTOOL, "--temp", dir};
  start.argv.insert(start.argv.end(), args.begin(), args.end());
  start.directory = dir;
  start.null_input = true;
  start.output = out[1];
  platform::ProcessId pid = -1;
  EXPECT_EQ(platform::GetEnv().StartProcess(start, &pid), 0u);
  close(out[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(out[0]);
  uint32_t code = 255;
  platform::GetEnv().WaitProcess(pid, &code);
  return {code, text};
}

TEST(ZntoolTable, CreatesATableAndShowsItsHead) {
  platform::testing::TempDir dir;
  auto [code, text] =
      RunZntool(dir.path(), {"create-table", "CLIENT", "NAME:0:20:1", "CODE:8::3", "SUM:10"});
  ASSERT_EQ(code, 0u) << text;
  EXPECT_EQ(text, "created\n");
  for (const char* ext : {".ZNB", ".ZAS", ".ZDT", ".ZDN", ".ZDR"}) {
    platform::FileInfo info;
    EXPECT_EQ(platform::GetEnv().GetFileInfo(dir / (std::string("CLIENT") + ext), &info), 0u)
        << ext;
  }
  std::tie(code, text) = RunZntool(dir.path(), {"show-head", "client"});
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(text,
            "elements 3 fields 3 keyed 2 record 35 code page 0 data 2 log 1\n"
            "1 NAME field type 0 length 20 offset 0 key 1\n"
            "2 CODE field type 8 length 4 offset 20 key 3\n"
            "3 SUM field type 10 length 8 offset 24 key 0\n");
  // A second table of that name is refused; so is a record the open would refuse.
  std::tie(code, text) = RunZntool(dir.path(), {"create-table", "CLIENT", "A:2"});
  EXPECT_EQ(code, 55u);
  std::tie(code, text) = RunZntool(dir.path(), {"create-table", "BIG", "A:0:65000", "B:1:515"});
  EXPECT_EQ(code, 63u);
  platform::FileInfo info;
  EXPECT_NE(platform::GetEnv().GetFileInfo(dir / "BIG.ZNB", &info), 0u);
}

TEST(ZntoolTable, NamesOutsideCodePage866AreRefusedNotMerged) {
  using platform::testing::U8;
  platform::testing::TempDir dir;
  // Written in code page 866 both would be "????", one table's files for two names; a
  // Cyrillic name is written as it is.
  for (const std::string& name : {U8(u8"表格"), U8(u8"漢字")}) {
    auto [code, text] = RunZntool(dir.path(), {"create-table", name, "NAME:0:10"});
    EXPECT_EQ(code, 5u) << text;
  }
  std::vector<platform::DirEntry> entries;
  ASSERT_EQ(platform::GetEnv().ListDirectory(dir.path(), &entries), 0u);
  for (const platform::DirEntry& e : entries) EXPECT_TRUE(e.info.directory) << e.name;
  // So is a name in such a folder: its files would go to a folder named "??".
  const std::string far = dir / U8(u8"日本");
  ASSERT_EQ(platform::GetEnv().CreateDirectory(far), 0u);
  EXPECT_EQ(RunZntool(dir.path(), {"create-table", far + "/T", "NAME:0:10"}).first, 5u);
  entries.clear();
  ASSERT_EQ(platform::GetEnv().ListDirectory(far, &entries), 0u);
  EXPECT_TRUE(entries.empty());
  auto [code, text] = RunZntool(dir.path(), {"create-table", U8(u8"Счета"), "NAME:0:10"});
  EXPECT_EQ(code, 0u) << text;
  platform::FileInfo info;
  EXPECT_EQ(platform::GetEnv().GetFileInfo(dir / U8(u8"СЧЕТА.ZNB"), &info), 0u);
}

}  // namespace
