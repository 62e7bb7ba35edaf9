// Which files a path names: one rule for every public routine, and the names refused before
// any file is touched (too long, empty, "." and "..", characters no file name may hold, a
// drive that is not mapped or a path that climbs out of its mapped root).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>

#include "engine/head_file.h"
#include "engine/record_access.h"
#include "engine/table_api.h"
#include "engine/table_pack.h"
#include "engine/table_repair.h"
#include "engine/table_replace.h"
#include "engine/table_verify.h"
#include "platform/env.h"
#include "platform/path_map.h"
#include "tests/engine/table_fixture.h"

namespace engine {
namespace {

using testing::Field;
using testing::TableTest;

// Names against a real file system: what it refuses, where a mapped drive leads.
class TableNamesTest : public TableTest {
 protected:
  TableNamesTest() : TableTest(true) {}
  void SetUp() override {
    TableTest::SetUp();
    for (const char* d : {"P", "P/Q", "P/Q/DB"}) ASSERT_EQ(mkdir(Path(d).c_str(), 0700), 0);
  }
  void TearDown() override {
    platform::ClearPathMappings();
    TableTest::TearDown();
  }
  std::string Db(const std::string& name) const { return Path("P/Q/DB/" + name); }
  // A table with one record added through its log, so that a pack has work to do; closed.
  void MakeTable(const std::string& path) {
    tTableHandle h = nullptr;
    ASSERT_EQ(znTableCreate(path, "", "", h, {Field("NAME", 0, 10), Field("CODE", 8, 4)}, 0, ""),
              0);
    std::vector<uint8_t> r = Record(0, "ONE", 1);
    ASSERT_GT(znRecordUpdate(h, r.data(), nullptr), 0);
    ASSERT_EQ(znTableClose(h), 0);
  }
  uint32_t Added(const std::string& path) {
    tTableHandle h = nullptr;
    EXPECT_EQ(znTableOpen(path, "", "", h, 0), 0);
    tTableState state;
    EXPECT_EQ(znTableState(h, state), 0);
    znTableClose(h);
    return state.added;
  }
  // Every file and folder under `dir`, with the bytes of the files.
  std::map<std::string, std::vector<uint8_t>> Tree(const std::string& dir) {
    std::map<std::string, std::vector<uint8_t>> tree;
    std::vector<platform::DirEntry> entries;
    EXPECT_EQ(platform::GetEnv().ListDirectory(dir, &entries), 0u) << dir;
    for (const platform::DirEntry& e : entries) {
      if (e.name == "." || e.name == "..") continue;
      const std::string path = dir + "/" + e.name;
      if (e.info.directory) {
        tree[path + "/"];
        tree.merge(Tree(path));
      } else {
        tree[path] = Read(path);
      }
    }
    return tree;
  }
  // A directory under the test's own whose full name, with its trailing delimiter, has
  // `length` characters.
  std::string DirectoryOf(size_t length) {
    const std::string prefix = dir_.path() + "/";
    std::string dir = prefix + std::string(length - prefix.size() - 1, 'L');
    EXPECT_EQ(mkdir(dir.c_str(), 0700), 0);
    return dir + "/";
  }
};

TEST_F(TableNamesTest, ALongBaseNameIsRefusedByEveryRoutineBeforeAnyFileIsTouched) {
  // Cut to eight characters, the longer name would be this table's.
  MakeTable(Db("ABCDEFGH"));
  const auto before = Tree(Path("P"));
  const std::string longer = Db("ABCDEFGHIJ");
  tTableHandle h = nullptr;
  tTableHeadRec head;
  std::string tech;
  const std::vector<tElemDesc> fields = {Field("NAME", 0, 10)};
  const struct {
    const char* what;
    std::function<tZnResult()> call;
  } cases[] = {
      {"open", [&] { return znTableOpen(longer, "", "", h, 0); }},
      {"create", [&] { return znTableCreate(longer, "", "", h, fields, 0, ""); }},
      {"create anew", [&] { return znTableCreate(longer, "", "", h, fields, kOmDeleteFirst, ""); }},
      {"drop", [&] { return znDropTable(longer, "", ""); }},
      {"copy onto", [&] { return znTableCopy(longer, Db("ABCDEFGH"), "", 0); }},
      {"copy from", [&] { return znTableCopy(Db("OTHER"), longer, "", 0); }},
      {"rename onto", [&] { return znTableRename(Db("ABCDEFGH"), "", "", longer); }},
      {"rename from", [&] { return znTableRename(longer, "", "", Db("OTHER")); }},
      {"head", [&] { return znTableHeadOpen(longer, "", "", &head, kHeadWrite | kHeadCreate, ""); }},
      {"verify", [&] { return znTableVerify(longer, "", "", 0); }},
      {"pack", [&] { return znUpdateTable(longer, "", "", 0); }},
      {"replace", [&] { return znTableReplace(longer.c_str(), "", ""); }},
      {"repair", [&] { return znRepairTable(longer, "", "", true, false); }},
      {"repair the log", [&] { return znRepairTableLog(longer, "", "", false); }},
      {"mend a maintenance", [&] { return znRepairBreakedMaintenance(longer, 0); }},
      {"technical name", [&] { return znTableTechFileName(longer, tech); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), -kZnNameTooLong);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(Tree(Path("P")), before);
  }
  EXPECT_EQ(Added(Db("ABCDEFGH")), 1u);
  EXPECT_EQ(Added(Db("abcdefgh.znb")), 1u);  // the extension and the case name the same table
}

TEST_F(TableNamesTest, NamesNoFileMayHaveAreRefusedAsABadOperand) {
  MakeTable(Db("T"));
  const auto before = Tree(Path("P"));
  // "." and ".." would name the folder above once the path is expanded; '?' is also what a
  // name that cannot be written in code page 866 arrives as.
  const std::vector<std::string> names = {
      ".", "..", "", ".ZNB", "A\nB", "A\rB", std::string("A\x01") + "B", "A?B", "???", "A*B",
      "A|B", "A<B", "A>B", "A\"B", "A:B"};
  for (const std::string& name : names) {
    SCOPED_TRACE(::testing::PrintToString(name));
    tTableHandle h = nullptr;
    EXPECT_EQ(znTableCreate(Db(name), "", "", h, {Field("NAME", 0, 10)}, kOmDeleteFirst, ""),
              -kZnBadOperand);
    EXPECT_EQ(znTableOpen(Db(name), "", "", h, 0), -kZnBadOperand);
    EXPECT_EQ(znDropTable(Db(name), "", ""), -kZnBadOperand);
    EXPECT_EQ(znTableCopy(Db(name), Db("T"), "", 0), -kZnBadOperand);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(Tree(Path("P")), before);
  }
  // A newline in a folder's name is refused as well.
  tTableHandle h = nullptr;
  EXPECT_EQ(znTableOpen(Path("P/Q\n/DB/T"), "", "", h, 0), -kZnBadOperand);
}

TEST_F(TableNamesTest, APackWhoseTechnicalCopyCannotBeNamedMakesNothing) {
  // The copy's head, "$TECHTAB/ABCDEFGH.ZNB" after the directory, fits in 139 characters
  // only while the directory has at most 118.
  const struct {
    size_t directory;
    tZnResult result;
  } cases[] = {{118, 0}, {119, -kZnNameTooLong}, {120, -kZnNameTooLong}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directory);
    const std::string dir = DirectoryOf(c.directory);
    const std::string table = dir + "ABCDEFGH";
    MakeTable(table);
    const auto before = Tree(dir.substr(0, dir.size() - 1));
    EXPECT_EQ(znUpdateTable(table, "", "", kPackNumberTable), c.result);
    if (c.result == 0) {
      tTableHandle h = nullptr;
      ASSERT_EQ(znTableOpen(table, "", "", h, 0), 0);
      EXPECT_EQ((**h).ConstRecords(), 1u);
      znTableClose(h);
    } else {
      EXPECT_EQ(Tree(dir.substr(0, dir.size() - 1)), before);
      EXPECT_EQ(znTableReplace(table.c_str(), "", ""), c.result);
      EXPECT_EQ(amMovePackedFiles(Db("T"), table), c.result);
      EXPECT_EQ(Tree(dir.substr(0, dir.size() - 1)), before);
      EXPECT_EQ(Added(table), 1u);
    }
  }
}

TEST_F(TableNamesTest, AMappedDriveKeepsItsTablesInsideIt) {
  platform::SetDriveMapping('M', Path("P/Q"));
  MakeTable("M:\\DB\\T");
  EXPECT_EQ(Added(Db("T")), 1u);
  const auto before = Tree(Path("P"));
  for (const std::string name : {"M:\\..\\T", "M:\\DB\\..\\..\\T", "m:..\\Q\\DB\\T"}) {
    SCOPED_TRACE(name);
    tTableHandle h = nullptr;
    EXPECT_EQ(znTableCreate(name, "", "", h, {Field("NAME", 0, 10)}, kOmDeleteFirst, ""),
              -kZnBadOperand);
    EXPECT_EQ(znTableOpen(name, "", "", h, 0), -kZnBadOperand);
    EXPECT_EQ(Tree(Path("P")), before);
  }
  tTableHandle h = nullptr;
  EXPECT_EQ(znTableOpen("M:\\DB\\..\\DB\\T", "", "", h, 0), 0);
  znTableClose(h);
  EXPECT_EQ(znTableOpen("N:\\DB\\T", "", "", h, 0), -kZnBadDrive);
  EXPECT_EQ(znDropTable("\\\\NOSERVER\\NOSHARE\\T", "", ""), -kZnBadDrive);
}

}  // namespace
}  // namespace engine
