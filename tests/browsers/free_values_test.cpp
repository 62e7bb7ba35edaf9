// Free values of an integer key: the gaps by type, and "EMPTY.LOG" written byte for byte,
// appended to, never through a symbolic link.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "dblayer/field_types.h"
#include "core/progress.h"
#include "tests/browsers/browsers_fixture.h"
#include "tests/dblayer/dblayer_fixture.h"
#include "tests/requests/requests_fixture.h"

namespace browsers {
namespace {

using Lines = std::vector<std::string>;

// The smallest value counted is one above the lowest of a signed type: -32768 in the set is
// ignored and the gaps still start at -32767. Taken values split the range, so {1, 2, 5} gives
// -32767 to 0, 3 to 4, and 6 onwards. A gap of one value is written alone, as "3". The last gap
// ends in "..." unless the type's largest value is taken, and it does so even when only 2147483647
// is left.
TEST(FreeValuesTest, GapsFromTheTypesSmallestValue) {
  struct Case {
    uint8_t type;
    std::set<int64_t> values;
    Lines lines;
  };
  const Case cases[] = {
      {dblayer::ftInteger, {1, 2, 5}, {"-32767 - 0", "3 - 4", "6 - ..."}},
      {dblayer::ftInteger, {}, {"-32767 - ..."}},
      {dblayer::ftInteger, {-32768, 0}, {"-32767 - -1", "1 - ..."}},
      {dblayer::ftShortInt, {-128, -127, 127}, {"-126 - 126"}},
      {dblayer::ftByte, {0, 1, 255}, {"2 - 254"}},
      {dblayer::ftByte, {2, 4}, {"0 - 1", "3", "5 - ..."}},
      {dblayer::ftWord, {65535}, {"0 - 65534"}},
      {dblayer::ftLongInt, {-2147483647, 2147483647}, {"-2147483646 - 2147483646"}},
      {dblayer::ftLongInt, {2147483646}, {"-2147483647 - 2147483645", "2147483647 - ..."}},
  };
  for (const Case& c : cases) {
    // The cast makes the trace print a number; a uint8_t would be printed as a character.
    SCOPED_TRACE(int(c.type));
    EXPECT_EQ(FreeIntegerLines(c.type, c.values), c.lines);
  }
}

// The same gap rules for texts, where the mask supplies the order of the values. With "09", "0А"
// and "1А" taken, the value after "0А" is "0Б" and the one before "1А" is "19", because digits
// come before capitals in each position. That gives "0Б - 19" between them.
TEST(FreeValuesTest, GapsOfTextsSteppedThroughTheMask) {
  struct Case {
    const char* mask;
    std::vector<std::string> values;
    Lines lines;
  };
  const Case cases[] = {
      {">NN", {"00", "01", "05"}, {"02 - 04", "06 - ..."}},
      {">NN", {"01", "03"}, {"00", "02", "04 - ..."}},
      {">NN", {}, {"00 - ..."}},
      // After the digits come the capitals; a carry steps the position on the left.
      {">NN", {"09", "0А", "1А"}, {"00 - 08", "0Б - 19", "1Б - ..."}},
      // Longer values are cut to the mask, blanks around them dropped; values that are one
      // once cut leave no gap between them.
      {">NN", {" 00 ", "0012"}, {"01 - ..."}},
      // Literals stay where the mask has them.
      {">N-N", {"0-0", "0-2"}, {"0-1", "0-3 - ..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    EXPECT_EQ(FreeTextLines(c.mask, c.values), c.lines);
  }
}

// Opens "EMPTY.LOG" in the test's folder instead of the current one.
class FolderEnv : public platform::EnvWrapper {
 public:
  FolderEnv(platform::Env* target, std::string folder)
      : EnvWrapper(target), folder_(std::move(folder)) {}
  uint32_t OpenFile(std::string_view name, const platform::OpenMode& mode,
                    platform::FileHandle* handle) override {
    // Recorded before the call is passed on, so a failed open leaves its mode here too. An empty
    // list therefore means that no open was tried through this wrapper.
    modes.push_back(mode);
    return EnvWrapper::OpenFile(folder_ + "/" + std::string(name), mode, handle);
  }
  std::vector<platform::OpenMode> modes;

 private:
  std::string folder_;
};

// Builds a database with one table, NUMS, holding the keys 1, 2 and 5, and keeps it open in table_
// for the tests. The schema must be written before the database is opened from it, and the table
// created before records are added.
class FreeValuesFileTest : public requests::testing::RequestsTest {
 protected:
  void SetUp() override {
    RequestsTest::SetUp();
    engine_.init.station_name = "ST1";
    engine_.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions);
    core::Owned<dblayer::TSchemaDef> def(new dblayer::TSchemaDef());
    def->PutDataBaseName("FREE");
    dblayer::TSubSchema* t = dblayer::CreateSubSchema(def.get(), "NUMS", "Номера", "");
    t->PutModeOpen(3);
    dblayer::CreateSubSchemaField(
        t, dblayer::CreateSchemaField(def.get(), "Номер", "Номер", dblayer::ftInteger, 6, 0, ""),
        dblayer::kFieldMain | dblayer::kFieldUnique | dblayer::kFieldKey, "", "");
    // Field 2 is a text outside the key; the refusal test uses it as the field that cannot be
    // listed.
    dblayer::CreateSubSchemaField(
        t, dblayer::CreateSchemaField(def.get(), "Имя", "Имя", dblayer::ftAsciz, 10, 0, ""), 0,
        "", "");
    const std::string file = dir_ / "FREE.ZST";
    dblayer::SchemaDefWrite(file, *def);
    db_ = dblayer::DataBaseOpen(file, true);
    ASSERT_NE(db_, nullptr);
    ASSERT_EQ(dblayer::CreateTable(true, *db_->Schema()->FindSubSchemaAddr("NUMS")), 0);
    core::Owned<dblayer::tTable> adder(db_->GetSubTable("NUMS"));
    // The keys go in out of order, while the gaps are expected in ascending order. SetField takes
    // the value by address, so the variable has the two-byte width of an ftInteger.
    for (int16_t v : {5, 1, 2}) {
      dblayer::tSimTable* change = adder->CreateChangeTab(0);
      change->Rec()->SetField(1, &v);
      adder->AddSimDomain(change);
      core::DisposeObject(change);
    }
    table_.reset(db_->SubSchemaOpen("NUMS")->GetNotVirtTable());
  }
  void TearDown() override {
    // Taken down in the reverse order of SetUp: the table before its database, the database before
    // the engine.
    table_.reset();
    core::DisposeObject(db_);
    engine_.Stop();
    RequestsTest::TearDown();
  }
  // Binary mode keeps the CR LF pairs for a byte for byte comparison. A file that cannot be opened
  // reads as an empty string.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  dblayer::testing::EngineRun engine_;
  dblayer::TSubd* db_ = nullptr;
  core::Owned<dblayer::tTable> table_;
};

TEST_F(FreeValuesFileTest, TheLogHoldsTheHeadingAndTheGapsAndGrows) {
  const std::string golden = Read(std::string(VT_SOURCE_DIR) + "/tests/browsers/golden/empty_log.txt");
  // Without this check a missing golden file would read as empty text and give misleading
  // comparisons.
  ASSERT_FALSE(golden.empty());
  FolderEnv folder(&platform::GetEnv(), dir_.path());
  // Declared after folder, so it is destroyed first, while the wrapper it points to still exists.
  platform::ScopedEnv env(&folder);
  EXPECT_EQ(FreeValueFields(table_->Rec()), (std::vector<int>{1}));
  ASSERT_EQ(GetListEmpty(table_.get(), 1, false), 0u);
  EXPECT_EQ(Read(dir_ / "EMPTY.LOG"), golden);
  ASSERT_EQ(GetListEmpty(table_.get(), 1, false), 0u);
  EXPECT_EQ(Read(dir_ / "EMPTY.LOG"), golden + golden) << "a second list is appended";
  FreeValuesLogFresh() = true;
  ASSERT_EQ(GetListEmpty(table_.get(), 1, false), 0u);
  // The flag outlives the call, so it is put back for the tests that rely on appending.
  FreeValuesLogFresh() = false;
  EXPECT_EQ(Read(dir_ / "EMPTY.LOG"), golden) << "written afresh";
  for (const platform::OpenMode& mode : folder.modes) EXPECT_TRUE(mode.no_follow);
}

TEST_F(FreeValuesFileTest, ACancelledScanKeepsTheGapsBelowItAndSaysHowFarItCame) {
  // 103 records (1, 2, 5, then 10 to 109): the scan shows its progress; the user cancels
  // as the fourth value is done.
  core::Owned<dblayer::tTable> adder(db_->GetSubTable("NUMS"));
  for (int16_t v = 10; v < 110; ++v) {
    dblayer::tSimTable* change = adder->CreateChangeTab(0);
    change->Rec()->SetField(1, &v);
    adder->AddSimDomain(change);
    core::DisposeObject(change);
  }
  table_.reset(db_->SubSchemaOpen("NUMS")->GetNotVirtTable());
  ASSERT_EQ(table_->tItemNum(), 103);
  int updates = 0;
  std::vector<std::string> titles;
  std::vector<std::unique_ptr<testing_support::Hook>> answers;
  testing_support::Hook maker([&](core::tEventCall& call) {
    auto* rec = static_cast<core::tEvent_CreateProgress*>(call.Data);
    rec->Progress = new core::tProgress;
    titles.push_back(rec->Params != nullptr ? rec->Params->Title : "");
    // Held through pointers in a vector outside the handler, so each hook outlives this call and
    // keeps its address when the vector grows.
    answers.push_back(std::make_unique<testing_support::Hook>([&](core::tEventCall& c) {
      *static_cast<uint8_t*>(c.Data) = ++updates == 4 ? 1 : 0;
    }));
    core::InstallEventHandler(rec->Progress, core::kEvProgressUpdate, answers.back()->Handler());
  });
  core::InstallAppEventHandler(core::kEvCreateProgress, maker.Handler());
  FolderEnv folder(&platform::GetEnv(), dir_.path());
  platform::ScopedEnv env(&folder);
  FreeValuesLogFresh() = true;
  // A cancelled scan still returns 0; only the log's last line tells that it was cut short.
  EXPECT_EQ(GetListEmpty(table_.get(), 1, false), 0u);
  FreeValuesLogFresh() = false;
  core::RemoveAppEventHandler(core::kEvCreateProgress, maker.Handler());
  EXPECT_EQ(titles, std::vector<std::string>{kFreeValuesWaitTitle});
  // The fourth value is 10, so the gap 6 to 9 is closed, but no open gap follows because the rest
  // was not scanned. 4 of 103 records is 3.88 percent, shown as 3.
  EXPECT_EQ(Read(dir_ / "EMPTY.LOG"), std::string("Список несуществующих значений поля Номер таблицы Номера:\r\n"
                                                  "-32767 - 0\r\n3 - 4\r\n6 - 9\r\nВыполнено 3 %\r\n"));
}

TEST_F(FreeValuesFileTest, NeverWrittenThroughASymbolicLink) {
  const std::string target = dir_ / "ELSEWHERE.TXT";
  { std::ofstream(target) << "kept"; }
  // The link bears the log's own name, so opening the log meets it.
  ASSERT_EQ(::symlink(target.c_str(), (dir_ / "EMPTY.LOG").c_str()), 0);
  FolderEnv folder(&platform::GetEnv(), dir_.path());
  platform::ScopedEnv env(&folder);
  EXPECT_NE(GetListEmpty(table_.get(), 1, false), 0u);
  EXPECT_EQ(Read(target), "kept");
}

TEST_F(FreeValuesFileTest, AFieldThatCannotBeListedIsRefused) {
  project::testing::Boxes().clear();
  FolderEnv folder(&platform::GetEnv(), dir_.path());
  platform::ScopedEnv env(&folder);
  // The refusal also returns 0, so the message box and the lack of any open tell it from a written
  // list.
  EXPECT_EQ(GetListEmpty(table_.get(), 2, false), 0u);
  ASSERT_EQ(project::testing::Boxes().size(), 1u);
  EXPECT_EQ(project::testing::Boxes()[0], kMsgNoFreeValueFields);
  EXPECT_TRUE(folder.modes.empty()) << "nothing written";
}

}  // namespace
}  // namespace browsers
