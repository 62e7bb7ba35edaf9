// zntool creates a table from a field list and shows its head.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/whole_files.h"
#include "tests/engine/zntool_process.h"
#include "tests/platform/test_support.h"

namespace {

using engine::testing::RunZntool;

TEST(ZntoolTable, CreatesATableAndShowsItsHead) {
  platform::testing::TempDir dir;
  auto [code, text] =
      RunZntool(dir.path(), {"create-table", "CLIENT", "NAME:0:20:1", "CODE:8::3", "SUM:10"});
  ASSERT_EQ(code, 0u) << text;
  EXPECT_EQ(text, "created\n");
  for (const char* ext : {".ZNB", ".ZDN", ".ZDR"}) {
    platform::FileInfo info;
    EXPECT_EQ(platform::GetEnv().GetFileInfo(dir / (std::string("CLIENT") + ext), &info), 0u)
        << ext;
  }
  std::tie(code, text) = RunZntool(dir.path(), {"show-head", "client"});
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(text,
            "elements 3 fields 3 keyed 2 record 35 code page 0 data 0 log 1\n"
            "1 NAME field type 0 length 20 offset 0 key 1\n"
            "2 CODE field type 8 length 4 offset 20 key 3\n"
            "3 SUM field type 10 length 8 offset 24 key 0\n");
  // The keyed table opens in another station and takes records.
  {
    engine::testing::Station st(dir.path(), "ST1");
    EXPECT_EQ(st.Ask("open CLIENT"), "ok");
    EXPECT_EQ(st.Ask("add CLIENT ANNA"), "ok record 1 image 1");
    EXPECT_EQ(st.Ask("add CLIENT BORIS"), "ok record 2 image 2");
    EXPECT_EQ(st.Ask("scan CLIENT"), "ok records 2");
    st.Ask("quit");
  }
  std::tie(code, text) = RunZntool(dir.path(), {"verify", "CLIENT"});
  EXPECT_EQ(code, 0u) << text;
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

// The bytes of a file as text, to look for plain words in it.
std::string FileText(const std::string& name) {
  std::string text;
  EXPECT_EQ(platform::ReadWholeFile(platform::GetEnv(), name, &text), 0u) << name;
  return text;
}

TEST(ZntoolTable, AnEncipheredTableOpensPacksAndReadsOnlyWithItsKey) {
  platform::testing::TempDir dir;
  auto [code, text] = RunZntool(dir.path(), {"--key", "SECRET", "load", "T", "40", "7"});
  ASSERT_EQ(code, 0u) << text;
  {
    engine::testing::Station keyless(dir.path(), "ST0");
    EXPECT_EQ(keyless.Ask("open T").rfind("error -9 ", 0), 0u);
    keyless.Ask("quit");
    engine::testing::Station st(dir.path(), "ST1", {"--key", "SECRET"});
    ASSERT_EQ(st.Ask("open T"), "ok");
    EXPECT_EQ(st.Ask("add T NEWKEY"), "ok record 41 image 1");
    st.Ask("quit");
  }
  // Neither the constant part nor the change log shows a key in plain; a table loaded
  // without a key does.
  EXPECT_EQ(FileText(dir / "T.ZDT").find("K000"), std::string::npos);
  EXPECT_EQ(FileText(dir / "T.ZDR").find("NEWKEY"), std::string::npos);
  ASSERT_EQ(RunZntool(dir.path(), {"load", "PLAIN", "40", "7"}).first, 0u);
  EXPECT_NE(FileText(dir / "PLAIN.ZDT").find("K000"), std::string::npos);

  const std::vector<std::vector<std::string>> refused = {
      {"dump", "T"}, {"--key", "WRONG", "dump", "T"}, {"pack", "T"}, {"verify", "T"}};
  for (const std::vector<std::string>& args : refused) {
    std::tie(code, text) = RunZntool(dir.path(), args);
    EXPECT_EQ(code, 9u) << args[0] << ": " << text;
    EXPECT_NE(text.find(platform::testing::U8(u8"(неверный пароль)")), std::string::npos) << text;
  }
  auto [before_code, before] = RunZntool(dir.path(), {"--key", "SECRET", "dump", "T"});
  ASSERT_EQ(before_code, 0u) << before;
  EXPECT_NE(before.find("41 NEWKEY 0\n"), std::string::npos) << before;
  EXPECT_NE(before.find("records 41\n"), std::string::npos) << before;
  std::tie(code, text) = RunZntool(dir.path(), {"--key", "SECRET", "pack", "T"});
  ASSERT_EQ(code, 0u) << text;
  EXPECT_EQ(text, "packed 0\n");
  EXPECT_EQ(RunZntool(dir.path(), {"--key", "SECRET", "dump", "T"}).second, before);
  EXPECT_EQ(RunZntool(dir.path(), {"--key", "SECRET", "verify", "T"}).second, "verified\n");
  EXPECT_EQ(FileText(dir / "T.ZDT").find("NEWKEY"), std::string::npos);
}

}  // namespace
