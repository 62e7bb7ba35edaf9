// The control sum of records and the CRC calculator it is built on.
#include <cstring>

#include "core/compressed_streams.h"
#include "dblayer/record_checksum.h"
#include "tests/dblayer/dblayer_fixture.h"

namespace dblayer::testing {
namespace {

class RecordChecksumTest : public DbLayerTest {
 protected:
  // NAME (text of 10), NUM (32-bit), TAG (counted text of 4), the control sum.
  void SetUp() override {
    // The base fixture is set up before the record is built on top of it.
    DbLayerTest::SetUp();
    r_.reset(new tMemRecord(0, "DOCS", "Документы"));
    r_->AddField(ftAsciz, 10, "NAME");
    r_->AddField(ftLongInt, 0, "NUM");
    r_->AddField(ftString, 4, "TAG");
    // This becomes field 4. The calculator finds it by name, while the tests read it back by
    // number.
    r_->AddField(ftByte, 0, kControlSumField);
    r_->AllocateRecord();
  }
  void Fill(const char* name, int32_t num, const Bytes& tag) {
    char text[11] = {};
    // At most 10 characters go into 11 zeroed bytes, so a terminator remains even for a name that
    // fills the field.
    std::strncpy(text, name, 10);
    r_->SetField(1, text);
    r_->SetAsIntegerByNumber(2, num);
    // The raw bytes are a count followed by four characters, so a tag must supply five bytes
    // whatever its count says.
    r_->SetField(3, tag.data());
  }

  core::Owned<tMemRecord> r_;
};

TEST_F(RecordChecksumTest, GoldenSums) {
  const Bytes tag = {2, 'X', 'Y', 0, 0};
  struct Case {
    const char* name;
    int32_t num;
    Bytes tag;
    uint8_t sum;
  } cases[] = {
      {"AB", 7, tag, 188},
      {"AB  ", 7, tag, 188},  // trailing blanks of a text feed nothing
      {"", 7, tag, 96},
      {"   ", 7, tag, 96},                   // a blank text feeds nothing
      {"", 7, {2, 'X', 'Y', 0, 'Z'}, 34},    // a counted text feeds all its bytes
      {"", -1618256084, tag, 127},           // CRC 0x80000000 counts as 0x80000001
  };
  for (const Case& c : cases) {
    // From the second case on, field 4 still holds the previous case's sum while Evaluate runs.
    // The expected sums leave no room for it: the second case repeats 188 although 188 is now
    // stored in the record.
    Fill(c.name, c.num, c.tag);
    EXPECT_EQ(tRCVMaker(*r_).Evaluate(), c.sum) << c.name << " " << c.num;
    SetRCV(r_.get());
    EXPECT_EQ(r_->GetAsIntegerByNumber(4), c.sum);
    // Starts as the opposite of the expected answer, so the check passes only if CheckRCV really
    // writes the flag.
    bool equal = false;
    CheckRCV(r_.get(), equal);
    EXPECT_TRUE(equal);
  }
  // NUM changes without a new SetRCV, so the stored 127 belongs to the old number.
  r_->SetAsIntegerByNumber(2, 8);
  bool equal = true;
  CheckRCV(r_.get(), equal);
  EXPECT_FALSE(equal);
}

TEST_F(RecordChecksumTest, CalculatorOverItemsOfSeveralRecords) {
  Fill("AB", 7, {0, 0, 0, 0, 0});
  core::Owned<tMemRecord> dates(new tMemRecord(0, "DAYS", ""));
  dates->AddField(ftDate, 0, "D");
  dates->AllocateRecord();
  // Day 0 is 1 January 1872, a leap year of 366 days, so day 400 is 34 days after 1 January 1873.
  dates->SetAsIntegerByNumber(1, 400);  // in 1873
  tCrcDescTable table = cdtNew(DefaultCrcHandler, 2);
  // The record name matches DAYS despite its blanks and small letters.
  cdtSetUpItem(table, 1, " days ", kCrcYearOnly, "D");
  cdtSetUpItem(table, 2, "DOCS", 0, "NUM");
  // The records are passed in the opposite order to the table items. The items set the order of
  // feeding: first the year, then NUM.
  tCrcMaker maker(&table, {r_.get(), dates.get()});
  uint32_t crc = 0;
  maker.Evaluate(crc);
  // Each call takes the previous result as its start value, so swapping the two calls would give
  // another sum.
  uint32_t want = 0xFFFFFFFF;
  // 1873 is 0x0751, stored low byte first.
  const uint8_t year[2] = {0x51, 0x07};  // 1873
  const uint8_t num[4] = {7, 0, 0, 0};
  want = core::crcOfArray(year, 2, want);
  want = core::crcOfArray(num, 4, want);
  EXPECT_EQ(crc, want);

  // Item 2 is overwritten in place. The error must come from the constructor, since Evaluate is
  // never called here.
  cdtSetUpItem(table, 2, "NONE", 0, "NUM");
  EXPECT_EQ(ErrorOf([&] { tCrcMaker m(&table, {r_.get(), dates.get()}); }),
            "Ошибка инициализации вычислителя CRC: не найдена инт. запись");
  cdtSetUpItem(table, 2, "DOCS", 0, "NOPE");
  EXPECT_EQ(ErrorOf([&] { tCrcMaker m(&table, {r_.get(), dates.get()}); }),
            "Поле \"NOPE\" подсхемы \"DOCS\" не найдено.");
  EXPECT_EQ(ErrorOf([&] { tCrcMaker m(nullptr, {}); }), "Ошибка инициализации вычислителя CRC");
}

TEST_F(RecordChecksumTest, RecordsWithoutTheFieldAreRefused) {
  core::Owned<tMemRecord> plain(new tMemRecord(0, "P", ""));
  plain->AddField(ftByte, 0, "X");
  plain->AllocateRecord();
  EXPECT_FALSE(IsRCVSupport(plain.get()));
  EXPECT_TRUE(IsRCVSupport(r_.get()));
  EXPECT_FALSE(IsRCVSupport(nullptr));
  // Starts true so that the later EXPECT_FALSE proves CheckRCV clears the flag before it throws.
  bool equal = true;
  EXPECT_EQ(ErrorOf([&] { SetRCV(plain.get()); }),
            "Ошибка установки поля КонтрСумма: поле не найдено");
  EXPECT_EQ(ErrorOf([&] { SetRCV(nullptr); }),
            "Ошибка установки поля КонтрСумма: некорректная инт. запись");
  EXPECT_EQ(ErrorOf([&] { CheckRCV(plain.get(), equal); }),
            "Контроль поля КонтрСумма: поле КонтрСумма не найдено");
  EXPECT_FALSE(equal);
  EXPECT_EQ(ErrorOf([&] { tRCVMaker m(*plain); }),
            "Ошибка инициализации вычислителя поля КонтрСумма: поле не найдено");
}

}  // namespace
}  // namespace dblayer::testing
