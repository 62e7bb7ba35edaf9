// Search conditions: empty ranges, padding of text values, the range of a mask's prefix, and
// the cursor of changed records that belong to a bit set.
#include "engine/search_condition.h"

#include <gtest/gtest.h>

#include "engine/error_info.h"
#include "engine/runtime.h"
#include "engine/temp_file.h"
#include "engine/virtual_array.h"
#include "tests/engine/search_fixture.h"

namespace engine {
namespace {

class SearchConditionTest : public testing::SearchTest {
 protected:
  void SetUp() override {
    SearchTest::SetUp();
    h_ = Build("T", 4, 0, 1, model_);
  }
  tTab& T() { return **h_; }
  std::map<uint32_t, testing::Rec> model_;
  tTableHandle h_ = nullptr;
};

TEST_F(SearchConditionTest, EmptyRanges) {
  tSearchData sd;
  uint32_t five = 5, three = 3;
  // The upper bound comes before the lower one in the arguments. With both at 5, kCondBetween
  // leaves nothing because it excludes its bounds, while kCondInRange includes them and still
  // admits 5.
  sd.SetCondition(T(), testing::kCode, &five, &five, kCondBetween);
  EXPECT_TRUE(sd.empty_range);
  sd.SetCondition(T(), testing::kCode, &five, &five, kCondInRange);
  EXPECT_FALSE(sd.empty_range);
  // Upper bound 3 lies under lower bound 5, so the range is empty. The same object is used
  // throughout, so each call must set the flag afresh.
  sd.SetCondition(T(), testing::kCode, &three, &five, kCondInRange);
  EXPECT_TRUE(sd.empty_range);
  sd.SetCondition(T(), testing::kCode, &three, &five, kCondNotBetween);
  EXPECT_TRUE(sd.empty_range);
}

TEST_F(SearchConditionTest, TextValuesArePaddedWithSpaces) {
  tSearchData sd;
  sd.SetCondition(T(), testing::kName, nullptr, "ab", kCondEqual);
  EXPECT_EQ(std::string(sd.low.begin(), sd.low.end()), "ab        ");
  EXPECT_EQ(sd.test("ab        "), 1);
  EXPECT_EQ(sd.test("abc       "), 0);
}

TEST_F(SearchConditionTest, AMaskPrefixBecomesARange) {
  tSearchData sd;
  // Without a star the mask still acts as a prefix. Filling the rest of the 10 bytes with 0 and
  // with 255 makes the lowest and highest names that start with it.
  sd.SetCondition(T(), testing::kName, nullptr, "abc", kCondMask);
  EXPECT_EQ(sd.code, kCondInRange);
  EXPECT_EQ(sd.low, (std::vector<uint8_t>{'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sd.high, (std::vector<uint8_t>{'a', 'b', 'c', 255, 255, 255, 255, 255, 255, 255}));
  EXPECT_EQ(sd.test.routine, &amCmpIn_Range);  // the range alone decides

  sd.SetCondition(T(), testing::kName, nullptr, "кот*", kCondMaskNoCase);
  EXPECT_EQ(sd.code, kCondInRange);
  // The low bound takes upper case and the high bound lower case, so every mix of cases falls
  // between them.
  EXPECT_EQ(sd.low[0], static_cast<uint8_t>("К"[0]));
  EXPECT_EQ(sd.high[0], static_cast<uint8_t>("к"[0]));
  EXPECT_EQ(sd.test("Кот       "), 1);
  EXPECT_EQ(sd.test("КОТ       "), 1);
  // This name lies between the two bounds, so the range alone is not enough here and the test must
  // also apply the mask.
  EXPECT_EQ(sd.test("Кит       "), 0);

  // A leading star leaves no prefix to build a range from, so the code stays a mask and the bounds
  // of the previous call must be gone.
  sd.SetCondition(T(), testing::kName, nullptr, "*ot", kCondMask);
  EXPECT_EQ(sd.code, kCondMask);
  EXPECT_TRUE(sd.low.empty());
}

int Odd(intptr_t, const void* v) {
  return *static_cast<const uint8_t*>(v) & 1;
}

TEST_F(SearchConditionTest, CallersTest) {
  tSearchData sd;
  // With kCondUser the value argument is the routine itself, so it must have the signature of Odd.
  sd.SetCondition(T(), testing::kCode, nullptr, reinterpret_cast<const void*>(&Odd), kCondUser);
  const uint8_t one[4] = {1}, two[4] = {2};
  EXPECT_EQ(sd.test(one), 1);
  EXPECT_EQ(sd.test(two), 0);
}

TEST_F(SearchConditionTest, ChangedRecordsOfABitSet) {
  // Six bytes an entry: the record number and position that SetDiffer packs.
  std::unique_ptr<tVArray> changed = CreateVA(6);
  changed->StartScan(kScanWrite, 0);
  for (uint32_t n : {1u, 2u, 3u, 4u}) {
    uint8_t e[6];
    SetDiffer(e, n, n * 10);
    changed->PutNext(e);
  }
  changed->FlushBuf();
  for (bool keep : {true, false}) {
    tVile bits;
    // Made anew in each round, because the round with keep false clears the bits.
    ASSERT_EQ(amCreateVile(bits, 1, 1, 1, 0), 0);
    // Bit n stands for record n, so changed records 1 and 3 must be passed over.
    uint8_t b = 0b10100;  // records 2 and 4
    ASSERT_EQ(amWritePosVile(bits, 0, &b, 1), 1);
    uint32_t count = 2;
    tMdfFilter f(*changed, bits, &count, keep);
    f.StartScan();
    std::vector<uint32_t> got;
    while (const uint8_t* e = f.GetNext()) got.push_back(DifferToNum(e));
    EXPECT_EQ(got, (std::vector<uint32_t>{2, 4}));
    ASSERT_EQ(amReadPosVile(bits, 0, &b, 1), 1);
    // Without keep, each record returned loses its bit and lowers the count: 0b10100 becomes 0 and
    // 2 becomes 0.
    EXPECT_EQ(b, keep ? 0b10100 : 0);
    EXPECT_EQ(count, keep ? 2u : 0u);
    amDeleteVile(bits);
  }
}

// Bits that cannot be read raise the failure: a changed record is never taken for one outside
// the set.
TEST_F(SearchConditionTest, ChangedRecordsOfBitsThatCannotBeReadRaise) {
  std::unique_ptr<tVArray> changed = CreateVA(6);
  changed->StartScan(kScanWrite, 0);
  uint8_t e[6];
  SetDiffer(e, 2, 20);
  changed->PutNext(e);
  changed->FlushBuf();
  tVile bits;
  ASSERT_EQ(amCreateVile(bits, 1, 1, 1 | kVileWantFile, 0), 0);
  // One byte could otherwise stay in memory, and deleting the file would then prove nothing.
  ASSERT_TRUE(bits.InFile());
  const uint8_t b = 0b100;
  ASSERT_EQ(amWritePosVile(bits, 0, &b, 1), 1);
  // Its file is gone before the filter reads it.
  amCloseVile(bits);
  tTempFile::Delete(bits.temp_name);
  uint32_t count = 1;
  tMdfFilter f(*changed, bits, &count, true);
  f.StartScan();
  // Stays 0 if GetNext merely returns null, which would pass off the unreadable bits as a set
  // without record 2.
  int code = 0;
  try {
    f.GetNext();
  } catch (const EZNCException& x) {
    code = x.Code();
  }
  EXPECT_EQ(code, 1);
  amDeleteVile(bits);
}

}  // namespace
}  // namespace engine
