// The export log through the real programs: printtool export as the producer over a database
// made and read back with dbltool.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/tools/tool_process.h"

namespace print {
namespace {

using tools::testing::ToolOptions;
using tools::testing::ToolProcess;

// The log tables, S_TABLES with two tables (T logged under code 7, HIDDEN marked not to be),
// and T itself. The source is UTF-8, as dbltool reads it.
constexpr const char8_t* kSpec = u8R"(database
field КодСодерж. 13
field КодМеню 1 size=20
field ИмяИсточн 1 size=40
field Тип%20файла 12
field КодСеанса 13
field Нач.Данных 13
field N%20файла 12
field Размер 13
field СохрРазмер 13
field CRCресурса 13
field КодТаблицы 12
field Св.Объект 13
field ТипЭкспорт 10
field ВремяНач 7
field ВремяСозд 7
field Успех 2
field ИмяПриемн 1 size=80
field Таблица 1 size=8
field НеПротокол 2
field ID 13
table RPT_MAIN mode=7 flags=7
use КодСодерж. flags=0xD000
use КодМеню flags=0x1000
use ИмяИсточн flags=0x1000
use Тип%20файла flags=0x1000
use КодСеанса flags=0x1000
use Нач.Данных flags=0x1000
use N%20файла flags=0x1000
use Размер flags=0x1000
use СохрРазмер flags=0x1000
use CRCресурса flags=0x1000
table RPT_OBJ mode=7 flags=7
use КодСодерж. flags=0x3000
use КодТаблицы flags=0x1000
use Св.Объект flags=0x1000
table EXP_PRN mode=7 flags=7
use КодСодерж. flags=0x3000
use ИмяИсточн flags=0x1000
use КодСеанса flags=0x1000
use ТипЭкспорт flags=0x1000
use ВремяНач flags=0x1000
use ВремяСозд flags=0x1000
use Успех flags=0x1000
use ИмяПриемн flags=0x1000
table S_TABLES mode=7
use КодТаблицы flags=0xD000
use Таблица flags=0x1000
use НеПротокол flags=0x1000
table T mode=7
use ID flags=0xD000
table HIDDEN mode=7
use ID flags=0xD000
)";

std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

class ExportLogProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("export_log_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "log.spec") << Utf8(kSpec);
    zst_ = dir_ / "LOG.ZST";
    ToolProcess make("dbltool", {"zst-create", zst_, dir_ / "log.spec"});
    ASSERT_EQ(make.Wait(), 0) << make.Rest();
    std::ofstream(dir_ / "r.txt", std::ios::binary) << "report line 1\r\nreport line 2\r\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Creates the tables named (all but those left out).
  void CreateTables(const std::vector<std::string>& leave_out = {}) {
    ToolProcess db("dbltool", {"open", zst_});
    ASSERT_TRUE(db.Expect("opened")) << db.seen_;
    for (const char* t : {"RPT_MAIN", "RPT_OBJ", "EXP_PRN", "S_TABLES", "T", "HIDDEN"}) {
      if (std::find(leave_out.begin(), leave_out.end(), t) == leave_out.end()) {
        EXPECT_EQ(db.Ask(std::string("create ") + t), std::string("created ") + t);
      }
    }
    EXPECT_EQ(db.Ask(Utf8(u8"add S_TABLES КодТаблицы=7 Таблица=T НеПротокол=0")), "added 1");
    EXPECT_EQ(db.Ask(Utf8(u8"add S_TABLES КодТаблицы=8 Таблица=HIDDEN НеПротокол=1")), "added 2");
    db.Send("quit");
    EXPECT_EQ(db.Wait(), 0);
  }
  // The records of a table as dbltool lists them, without "end".
  std::vector<std::string> Records(const std::string& table, const std::string& fields = "") {
    ToolProcess db("dbltool", {"open", zst_});
    EXPECT_TRUE(db.Expect("opened")) << db.seen_;
    std::vector<std::string> lines = db.List("list " + table + (fields.empty() ? "" : " " + fields));
    db.Send("quit");
    db.Wait();
    return lines;
  }
  std::string Bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  int Export(const std::vector<std::string>& extra, std::string* out) {
    std::vector<std::string> args = {"export", "--kind", "file", "--out", dir_ / "out.txt",
                                     "--db", zst_, "--log"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(dir_ / "r.txt");
    ToolOptions options;
    options.directory = dir_;
    ToolProcess tool("printtool", args, options);
    *out = tool.Rest();
    return tool.Wait();
  }

  std::filesystem::path dir_;
  std::string zst_;
};

TEST_F(ExportLogProcessTest, AnExportLeavesItsReportObjectsAndExportRecords) {
  CreateTables();
  std::string out;
  ASSERT_EQ(Export({"--objects", "T:1,T:2,HIDDEN:5,NOWHERE:6"}, &out), 0) << out;
  EXPECT_EQ(out, "logged 1\n");
  EXPECT_EQ(Bytes(dir_ / "out.txt"), Bytes(dir_ / "r.txt"));
  const std::vector<std::string> reports = Records("RPT_MAIN");
  ASSERT_EQ(reports.size(), 1u);
  for (const char8_t* field : {u8" КодСодерж.=1 ", u8" ИмяИсточн=printtool ", u8" Тип файла=8 ",
                               u8" Размер=30 "})
    EXPECT_NE(reports[0].find(Utf8(field)), std::string::npos) << reports[0];
  // HIDDEN is marked not to be logged, NOWHERE has no code.
  EXPECT_EQ(Records("RPT_OBJ"),
            (std::vector<std::string>{Utf8(u8"1 КодСодерж.=1 КодТаблицы=7 Св.Объект=1"),
                                      Utf8(u8"2 КодСодерж.=1 КодТаблицы=7 Св.Объект=2")}));
  EXPECT_EQ(Records("EXP_PRN", Utf8(u8"КодСодерж. ТипЭкспорт ВремяСозд Успех ИмяПриемн")),
            (std::vector<std::string>{
                Utf8(u8"1 КодСодерж.=1 ТипЭкспорт=4 ВремяСозд=0 Успех=1 ИмяПриемн=") +
                (dir_ / "out.txt").string()}));
  // The stored text is the report, byte for byte.
  ToolProcess db("dbltool", {"open", zst_});
  ASSERT_TRUE(db.Expect("opened"));
  EXPECT_EQ(db.Ask("bin-get RPT_MAIN 1 " + (dir_ / "stored.txt").string()), "got 30");
  db.Send("quit");
  db.Wait();
  EXPECT_EQ(Bytes(dir_ / "stored.txt"), Bytes(dir_ / "r.txt"));
  // A second export is a second report.
  ASSERT_EQ(Export({}, &out), 0) << out;
  EXPECT_EQ(out, "logged 2\n");
  EXPECT_EQ(Records("EXP_PRN", Utf8(u8"КодСодерж.")).size(), 2u);
}

TEST_F(ExportLogProcessTest, AWriteThatFailsLeavesNoRecordOfTheReport) {
  // RPT_OBJ has no files: the objects cannot be written, so the report's record goes too.
  CreateTables({"RPT_OBJ"});
  std::ofstream(dir_ / "out.txt", std::ios::binary) << "yesterday's report\r\n";
  std::string out;
  EXPECT_EQ(Export({"--objects", "T:1"}, &out), 1) << out;
  EXPECT_TRUE(Records("RPT_MAIN").empty());
  // The user's file of the same name is as it was, and nothing is left beside it.
  std::ifstream kept(dir_ / "out.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "yesterday's report\r\n");
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    EXPECT_FALSE(entry.path().filename().string().starts_with("res")) << entry.path();
  // The user's target was closed as failed: its record says so.
  EXPECT_EQ(Records("EXP_PRN", Utf8(u8"КодСодерж. Успех")),
            (std::vector<std::string>{Utf8(u8"1 КодСодерж.=0 Успех=0")}));
}

TEST_F(ExportLogProcessTest, ACopyTheUserBrokeOffIsNoSuccessHoweverFarItGot) {
  CreateTables();
  std::string out;
  // The user breaks off on the last line, past nine tenths.
  ASSERT_EQ(Export({"--break-at", "0.95"}, &out), 0) << out;
  EXPECT_EQ(out, "logged 1\n");
  EXPECT_EQ(Records("EXP_PRN", Utf8(u8"КодСодерж. Успех")),
            (std::vector<std::string>{Utf8(u8"1 КодСодерж.=1 Успех=0")}));
  // The report itself is stored whole.
  EXPECT_EQ(Records("RPT_MAIN", Utf8(u8"Размер")), (std::vector<std::string>{Utf8(u8"1 Размер=30")}));
}

// A user who breaks off while the copy for the log is still being written cancels the export:
// nothing is stored and the user's target is closed unlogged.
TEST_F(ExportLogProcessTest, AnExportBrokenOffBeforeItWasStoredLeavesNoRecord) {
  CreateTables();
  std::string out;
  EXPECT_EQ(Export({"--objects", "T:1", "--break-at", "0.1"}, &out), 1) << out;
  EXPECT_EQ(out, "");
  for (const char* table : {"RPT_MAIN", "RPT_OBJ", "EXP_PRN"})
    EXPECT_TRUE(Records(table).empty()) << table;
}

TEST_F(ExportLogProcessTest, AStoredReportTakesANewTextInPlace) {
  CreateTables();
  std::string out;
  ASSERT_EQ(Export({}, &out), 0) << out;
  std::ofstream(dir_ / "new.txt", std::ios::binary) << "a changed report\r\n";
  const struct {
    const char* code;
    const char* answer;
    int status;
  } cases[] = {{"1", "stored 1\n", 0}, {"9", "not opened\n", 1}};
  for (const auto& c : cases) {
    ToolProcess tool("printtool", {"relog", "--db", zst_, "--code", c.code, dir_ / "new.txt"});
    EXPECT_EQ(tool.Rest(), c.answer);
    EXPECT_EQ(tool.Wait(), c.status);
  }
  // The same record, its data replaced.
  EXPECT_EQ(Records("RPT_MAIN", Utf8(u8"КодСодерж. Размер")),
            (std::vector<std::string>{Utf8(u8"1 КодСодерж.=1 Размер=18")}));
  ToolProcess db("dbltool", {"open", zst_});
  ASSERT_TRUE(db.Expect("opened"));
  EXPECT_EQ(db.Ask("bin-get RPT_MAIN 1 " + (dir_ / "stored.txt").string()), "got 18");
  db.Send("quit");
  db.Wait();
  EXPECT_EQ(Bytes(dir_ / "stored.txt"), "a changed report\r\n");
}

// What the log stored is previewed from the database and printed as the user answers; a code
// the log holds nothing under is told.
TEST_F(ExportLogProcessTest, ALoggedReportIsPreviewedFromWhatTheLogStored) {
  CreateTables();
  std::string out;
  ASSERT_EQ(Export({}, &out), 0) << out;
  std::ofstream(dir_ / "print.txt") << "wait screen contains report line 2\nkey Enter\nwait idle\n";
  std::ofstream(dir_ / "idle.txt") << "wait idle\n";
  const struct {
    const char* code;
    const char* script;
    std::string said;
    int status;
  } cases[] = {{"1", "print.txt", Utf8(u8"напечатано\n"), 0},
               {"9", "idle.txt", Utf8(u8"Неизвестный источник данных!\n"), 1}};
  for (const auto& c : cases) {
    std::filesystem::remove(dir_ / "p.pdf");
    ToolOptions options;
    options.directory = dir_;
    options.errors_apart = true;
    ToolProcess tool("printtool", {"preview", "--db", zst_, "--code", c.code, "--pdf", dir_ / "p.pdf",
                                   "/SCRIPT:" + (dir_ / c.script).string()},
                     options);
    EXPECT_EQ(tool.Rest(), c.said) << c.code;
    EXPECT_EQ(tool.Wait(), c.status) << c.code;
    EXPECT_EQ(std::filesystem::exists(dir_ / "p.pdf"), c.status == 0) << c.code;
    if (c.status == 0) {
      EXPECT_EQ(Bytes(dir_ / "p.pdf").rfind("%PDF", 0), 0u);
    }
  }
}

TEST_F(ExportLogProcessTest, TablesAreFoundByTheirExportCodesBothWays) {
  CreateTables();
  ToolProcess tool("printtool", {"export-codes", "--db", zst_, "T", "t", "HIDDEN", "NOWHERE",
                                 "7", "8", "0"});
  EXPECT_EQ(tool.Rest(), "T 7\nt 7\nHIDDEN 0\nNOWHERE 0\n7 T\n8 \n0 \n");
  EXPECT_EQ(tool.Wait(), 0);
}

}  // namespace
}  // namespace print
