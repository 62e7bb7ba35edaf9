// zntool loads random records into a table, reads them by key, and copies a table while
// another zntool keeps appending to it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/env.h"
#include "tests/engine/zntool_process.h"
#include "tests/platform/test_support.h"

namespace {

using engine::testing::RunZntool;
using engine::testing::Station;
using platform::testing::TempDir;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every record line of a dump by its key, in record order.
std::multimap<std::string, std::string> ByKey(const std::string& dir) {
  auto [code, text] = RunZntool(dir, {"dump", "T"});
  EXPECT_EQ(code, 0u) << text;
  std::vector<std::string> all = Lines(text);
  std::multimap<std::string, std::string> by_key;
  if (all.empty()) return by_key;
  all.pop_back();  // "records N"
  for (const std::string& line : all) {
    std::istringstream fields(line);
    std::string number, key;
    fields >> number >> key;
    by_key.emplace(key, line);
  }
  return by_key;
}

void ExpectFoundAsDumped(const std::string& dir, std::initializer_list<const char*> keys) {
  const std::multimap<std::string, std::string> by_key = ByKey(dir);
  for (const char* key : keys) {
    auto [code, text] = RunZntool(dir, {"find", "T", key});
    ASSERT_EQ(code, 0u) << text;
    std::vector<std::string> expected;
    for (auto [it, end] = by_key.equal_range(key); it != end; ++it) expected.push_back(it->second);
    expected.push_back("found " + std::to_string(expected.size()));
    EXPECT_EQ(Lines(text), expected) << key;
  }
}

TEST(ZntoolCopy, LoadedRecordsAreFoundByKeyAsAScanFindsThem) {
  TempDir dir;
  auto [code, text] = RunZntool(dir.path(), {"load", "T", "300", "11"});
  ASSERT_EQ(code, 0u) << text;
  EXPECT_EQ(text, "loaded 300\n");
  EXPECT_EQ(ByKey(dir.path()).size(), 300u);
  ExpectFoundAsDumped(dir.path(), {"K00000", "K00007", "K00149", "K00150", "A", "Z"});
  // Changes in the log: a key changed away and to another, a record deleted, a new one.
  const auto by_key = ByKey(dir.path());
  ASSERT_GE(by_key.size(), 2u);
  const auto number = [](const std::string& line) { return line.substr(0, line.find(' ')); };
  const std::string moved_key = by_key.begin()->first, gone_key = by_key.rbegin()->first;
  const std::string moved = number(by_key.begin()->second), gone = number(by_key.rbegin()->second);
  {
    Station s(dir.path(), "S");
    ASSERT_EQ(s.Ask("open T"), "ok");
    EXPECT_EQ(s.Ask("change T " + moved + " NEW").substr(0, 3), "ok ");
    EXPECT_EQ(s.Ask("delete T " + gone), "ok");
    EXPECT_EQ(s.Ask("add T " + moved_key).substr(0, 3), "ok ");
    EXPECT_EQ(s.Ask("find T NEW"), "ok found 1 " + moved);
  }
  ExpectFoundAsDumped(dir.path(), {moved_key.c_str(), gone_key.c_str(), "NEW"});
}

// The packer's work copy is left to the write-back; what it holds is what a synced copy holds.
TEST(ZntoolCopy, AWorkCopyHoldsWhatASyncedCopyHolds) {
  TempDir dir;
  ASSERT_EQ(RunZntool(dir.path(), {"load", "T", "200", "5"}).first, 0u);
  {
    Station s(dir.path(), "S");
    ASSERT_EQ(s.Ask("open T"), "ok");
    EXPECT_EQ(s.Ask("change T 7 CHANGED").substr(0, 3), "ok ");
    EXPECT_EQ(s.Ask("delete T 9"), "ok");
    EXPECT_EQ(s.Ask("add T ADDED").substr(0, 3), "ok ");
  }
  auto [code, text] = RunZntool(dir.path(), {"--work-copy", "copy", "W", "T"});
  ASSERT_EQ(code, 0u) << text;
  EXPECT_EQ(text, "copied\n");
  ASSERT_EQ(RunZntool(dir.path(), {"copy", "D", "T"}).first, 0u);
  const auto work = RunZntool(dir.path(), {"dump", "W"});
  const auto synced = RunZntool(dir.path(), {"dump", "D"});
  ASSERT_EQ(work.first, 0u) << work.second;
  EXPECT_EQ(work.second, synced.second);
  EXPECT_EQ(work.second, RunZntool(dir.path(), {"dump", "T"}).second);
  EXPECT_NE(work.second.find(" CHANGED "), std::string::npos);
  EXPECT_NE(work.second.find(" ADDED "), std::string::npos);
}

TEST(ZntoolCopy, CopiesATableWhileAnotherZntoolAppends) {
  TempDir dir;
  // The two take turns at the log head for as long as the appends last, however loaded the
  // machine: neither gives up on the other.
  const std::vector<std::string> patient = {"--timeout", "3600"};
  Station other(dir.path(), "OTHER", patient);
  ASSERT_EQ(other.Ask("create T NAME:0:10"), "ok");
  const std::string line = "append T 200\n";
  ASSERT_EQ(write(other.Input(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
  size_t last = 0;
  for (int round = 0; round < 4; ++round) {
    const std::string dest = "C" + std::to_string(round);
    auto [code, text] = RunZntool(dir.path(), {patient[0], patient[1], "copy", dest, "T"});
    ASSERT_EQ(code, 0u) << text;
    EXPECT_EQ(text, "copied\n");
    // The copy opens and holds a prefix of what was appended.
    std::tie(code, text) = RunZntool(dir.path(), {"dump", dest});
    ASSERT_EQ(code, 0u) << text;
    std::vector<std::string> rows = Lines(text);
    const size_t n = rows.size() - 1;
    EXPECT_EQ(rows.back(), "records " + std::to_string(n));
    for (size_t i = 0; i < n; ++i)
      EXPECT_EQ(rows[i], std::to_string(i + 1) + " R" + std::to_string(i + 1) + " 0");
    EXPECT_GE(n, last);
    last = n;
  }
  EXPECT_EQ(other.Line(), "ok appended 200");
}

}  // namespace
