// dbltool open drives records by key, link paths in a file and the access statistics.
#include <fstream>

#include "tests/dblayer/tool_db_fixture.h"

namespace dblayer::testing {
namespace {

// Each test gets its own tool process: SetUp opens a session and makes both tables in it, the test
// talks to it through tool_, and TearDown ends it and checks its exit code.
class UtilToolTest : public ToolDbTest {
 protected:
  void SetUp() override {
    ToolDbTest::SetUp();
    // Both tables use ID, so records of GOODS and SALES can be matched on it; NO belongs to SALES
    // alone.
    ASSERT_NO_FATAL_FAILURE(MakeDescription("BASE.ZST", "database\n"
                                                        "field ID 13\n"
                                                        "field NAME 1 size=20\n"
                                                        "field NO 13\n"
                                                        "table GOODS mode=7\n"
                                                        "use ID flags=0xD000\n"
                                                        "use NAME flags=0x1000\n"
                                                        "table SALES mode=7\n"
                                                        "use NO flags=0x5000\n"
                                                        "use ID flags=0x3000\n"));
    tool_ = std::make_unique<ToolProcess>(std::vector<std::string>{"open", zst_, "--station", "T1"});
    ASSERT_TRUE(tool_->Expect("opened")) << tool_->seen_;
    EXPECT_EQ(tool_->Ask("create GOODS"), "created GOODS");
    EXPECT_EQ(tool_->Ask("create SALES"), "created SALES");
  }
  // The exit code is compared with status_ after quit, so a test that expects the session to end
  // with 1 sets status_ before it returns.
  void TearDown() override {
    tool_->Send("quit");
    EXPECT_EQ(tool_->Wait(), status_);
    tool_.reset();
    DbLayerTest::TearDown();
  }
  std::unique_ptr<ToolProcess> tool_;
  int status_ = 0;  // the program's end: 1 once a command of the session has failed
};

TEST_F(UtilToolTest, GetByKeyAndItsMessage) {
  EXPECT_EQ(tool_->Ask("add GOODS ID=5 NAME=apple"), "added 1");
  EXPECT_EQ(tool_->Ask("get GOODS ID 5"), "found 1 ID=5 NAME=apple");
  tool_->Send("get GOODS ID 6");
  EXPECT_TRUE(tool_->Expect(Utf8(u8"Не удалось найти запись в таблице \"GOODS\". Поиск производился "
                                 u8"по полю \"ID\" для значения 6.")))
      << tool_->seen_;
  // The get that found nothing counts as a failed command, so the session ends with 1 instead of
  // 0.
  status_ = 1;
}

TEST_F(UtilToolTest, LinkPathsRoundTripByNames) {
  const std::string file = dir_ / "path.bin";
  EXPECT_EQ(tool_->Ask("transinfo-write " + file + " SALES::ID GOODS:ID:"), "written 21");
  EXPECT_EQ(tool_->Ask("transinfo-read " + file), "path SALES::ID GOODS:ID:");
  // The length 8 is given because the bytes contain zeros: without it the string would end after
  // the first byte. The temporary stream is closed at the end of the statement, so the bytes are
  // in the file before the tool is told to read it.
  std::ofstream(file, std::ios::binary) << std::string("\x01\x00\x04NONE\x00", 8);
  tool_->Send("transinfo-read " + file);
  // The refusal takes two lines, the reason and then the bare "failed", so they are read one by
  // one.
  EXPECT_EQ(tool_->Line(), Utf8(u8"invalid: Не найден описатель таблицы \"NONE\"."));
  EXPECT_EQ(tool_->Line(), "failed");
}

// Table and bound stay the same in the first two calls and only the comparison code changes, 3
// against 6; the first word of the reply tells a narrowed selection from a table left as it was.
TEST_F(UtilToolTest, SelectionByDateOfATableWithoutDateFields) {
  EXPECT_EQ(tool_->Ask("add GOODS ID=1 NAME=a"), "added 1");
  // No moment fields: the empty moment is not above the bound, so nothing qualifies; it is
  // below the bound, so the selection cannot tell and the table stays.
  EXPECT_EQ(tool_->Ask("by-date GOODS 3 100"), "selected 0");
  EXPECT_EQ(tool_->Ask("by-date GOODS 6 100"), "unchanged 1");
  // Through subordinates the table's own records still have no moment to qualify by.
  EXPECT_EQ(tool_->Ask("by-date GOODS 3 100 --subtables"), "selected 0");
}

TEST_F(UtilToolTest, KeyInProjection) {
  for (const char* c : {"add GOODS ID=1 NAME=a", "add GOODS ID=2 NAME=b", "add GOODS ID=3 NAME=c",
                        "add SALES NO=1 ID=2", "add SALES NO=2 ID=3"})
    EXPECT_EQ(tool_->Ask(c).rfind("added", 0), 0u) << c;
  // GOODS holds the IDs 1, 2 and 3, SALES the IDs 2 and 3, so record 1 drops out and two remain.
  // Switching the prefilter off must not change that count.
  EXPECT_EQ(tool_->Ask("keyin GOODS SALES ID"), "selected 2");
  EXPECT_EQ(tool_->Ask("keyin GOODS SALES ID;ID --no-prefilter"), "selected 2");
  // The other way round both sales find their goods, which gives 2 as well.
  EXPECT_EQ(tool_->Ask("keyin SALES GOODS ID;ID"), "selected 2");
}

TEST_F(UtilToolTest, StatisticsCountTheTablesUsed) {
  EXPECT_EQ(tool_->Ask("stat start"), Utf8(u8"Начат сбор статистики работы с БД"));
  // The add and the get come after "stat start", since they are the accesses the figures below
  // must show.
  EXPECT_EQ(tool_->Ask("add GOODS ID=1 NAME=a"), "added 1");
  EXPECT_EQ(tool_->Ask("get GOODS ID 1"), "found 1 ID=1 NAME=a");
  tool_->Send("stat show");
  std::string line;
  ASSERT_TRUE(tool_->Expect("stat GOODS", &line)) << tool_->seen_;
  // The add wrote the change log; STAT itself is never counted.
  EXPECT_NE(line.find(Utf8(u8"СКолЗап")), std::string::npos) << line;
  ASSERT_TRUE(tool_->Expect("stat rows ", &line)) << tool_->seen_;
  // An absence can be checked only in text already read, so this waits for the "stat rows " line
  // first.
  EXPECT_EQ(tool_->seen_.find("stat STAT"), std::string::npos) << tool_->seen_;
  EXPECT_EQ(tool_->Ask("stat stop"), Utf8(u8"Прекращен сбор статистики работы с БД"));
  tool_->Send("stat report");
  EXPECT_TRUE(tool_->Expect(Utf8(u8"От старта программы:"))) << tool_->seen_;
  EXPECT_TRUE(tool_->Expect(Utf8(u8"  Запросов на открытие файла"))) << tool_->seen_;
}

}  // namespace
}  // namespace dblayer::testing
