// Search results driven through dbltool open: selections by condition in place and as new
// objects, code trees and aggregates, as another program sees the tables.
#include <fstream>

#include "tests/dblayer/tool_db_fixture.h"

namespace dblayer::testing {
namespace {

// Writes a description with two tables before each test: GOODS for conditions and aggregates over
// numbers, CODES for a tree held in a code field. The tables themselves do not exist until a test
// creates them through the tool.
class SabToolTest : public ToolDbTest {
 protected:
  void SetUp() override {
    ToolDbTest::SetUp();
    // A fatal failure inside the helper would only leave the helper; the macro turns it into a
    // return from here, and gtest then skips the test body.
    ASSERT_NO_FATAL_FAILURE(MakeDescription("SHOP.ZST", "database\n"
                                                        "field ID 13\n"
                                                        "field NAME 1 size=20\n"
                                                        "field GRP 13\n"
                                                        "field PRICE 17\n"
                                                        "field TITLE 1 size=10\n"
                                                        "field CODE 21 size=3\n"
                                                        "table GOODS mode=7\n"
                                                        "use ID flags=0x5000\n"
                                                        "use NAME flags=0x1000\n"
                                                        "use GRP flags=0x1000\n"
                                                        "use PRICE flags=0x1000\n"
                                                        "table CODES mode=7\n"
                                                        "use TITLE flags=0x1000\n"
                                                        "use CODE flags=0x5000\n"));
  }
};

TEST_F(SabToolTest, SelectionsAndAggregatesThroughTheTool) {
  ToolProcess p({"open", zst_, "--station", "FIRST"});
  ASSERT_TRUE(p.Expect("opened")) << p.seen_;
  EXPECT_EQ(p.Ask("create GOODS"), "created GOODS");
  EXPECT_EQ(p.Ask("create CODES"), "created CODES");
  // Row i gets groups[i - 1]: rows 1 and 2 are in group 1, rows 3 to 5 in group 2, row 6 in group
  // 3. The answers below are counted from this layout.
  const int groups[] = {1, 1, 2, 2, 2, 3};
  for (int i = 1; i <= 6; ++i)
    EXPECT_EQ(p.Ask("add GOODS ID=" + std::to_string(i) + " NAME=g" + std::to_string(i) +
                    " GRP=" + std::to_string(groups[i - 1])),
              "added " + std::to_string(i));

  EXPECT_EQ(p.Ask("sab GOODS 25 GRP 2 3"), "sab 5: 1 2 3 4 5");
  // The new selection holds rows 1 and 2 while the source keeps its five, so the next command
  // still starts from the five rows left by the first one.
  EXPECT_EQ(p.Ask("sab GOODS 9 GRP 2 - --op 5"), "sab new 2: 1 2 source 5");
  EXPECT_EQ(p.Ask("sab GOODS 7 ID 3 - --op 2"), "sab 5: 1 2 3 4 5");
  EXPECT_EQ(p.Ask("sab GOODS 32 GRP -"), "sab 3: 3 4 5");
  EXPECT_EQ(p.Ask("sab GOODS reset"), "sab 6: 1 2 3 4 5 6");
  // Depends on the reset: six rows give 1+1+2+2+2+3 = 11, while the three rows selected before it
  // would give 6.
  EXPECT_EQ(p.Ask("fun GOODS GRP 2"), "fun 11");
  EXPECT_EQ(p.Ask("fun GOODS GRP 5"), "fun 1");
  EXPECT_EQ(p.Ask("fun GOODS GRP 1"), "fun 6");
  EXPECT_EQ(p.Ask("fun GOODS NAME 2"),
            reinterpret_cast<const char*>(u8"Неверные параметры: \"FieldFun\", таблица \"GOODS\", поле 2, функция 2."));
  EXPECT_EQ(p.Ask("sab GOODS 2 NOSUCH 1"), "no field NOSUCH");
  p.Send("quit");
  EXPECT_EQ(p.Wait(), 1);  // the refused commands failed
}

TEST_F(SabToolTest, SumsOfWholeNumbersPassThirtyTwoBitsInTheTool) {
  ToolProcess p({"open", zst_, "--station", "FIRST"});
  ASSERT_TRUE(p.Expect("opened")) << p.seen_;
  EXPECT_EQ(p.Ask("create GOODS"), "created GOODS");
  // The running total leaves the signed 32-bit range on both sides: 4000000000 is above 2147483647
  // and would wrap to -294967296, and -2442450941 is below -2147483648.
  const struct {
    int32_t grp;
    const char* sum;
  } steps[] = {{2000000000, "fun 2000000000"}, {2000000000, "fun 4000000000"}, {-2147483647, "fun 1852516353"},
               {-2147483647, "fun -294967294"}, {-2147483647, "fun -2442450941"}};
  int id = 0;
  for (const auto& step : steps) {
    ++id;
    EXPECT_EQ(p.Ask("add GOODS ID=" + std::to_string(id) + " NAME=g GRP=" + std::to_string(step.grp)),
              "added " + std::to_string(id));
    // The sum must cover the rows added so far, so the selection is reset after each add.
    p.Ask("sab GOODS reset");
    EXPECT_EQ(p.Ask("fun GOODS GRP 2"), step.sum);
  }
  p.Send("quit");
  EXPECT_EQ(p.Wait(), 0);
}

TEST_F(SabToolTest, CodeTreesSeeAnotherStationsCodes) {
  ToolProcess first({"open", zst_, "--station", "FIRST"});
  ASSERT_TRUE(first.Expect("opened")) << first.seen_;
  EXPECT_EQ(first.Ask("create GOODS"), "created GOODS");
  EXPECT_EQ(first.Ask("create CODES"), "created CODES");
  ToolProcess second({"open", zst_, "--station", "SECOND"});
  ASSERT_TRUE(second.Expect("opened")) << second.seen_;
  for (const char* code : {"1", "1.1", "1.2", "1.2.1", "2"}) {
    second.Send(std::string("add CODES TITLE=") + code + " CODE=" + code);
    // Taking the answer to each add keeps the two programs in step: the first one asks only after
    // the five codes were answered.
    second.Line();
  }
  // Condition 15 gives what lies below code 1 at any depth, without 1 itself.
  EXPECT_EQ(first.Ask("sab CODES 15 CODE 1"), "sab 3: 1.1 1.2 1.2.1");
  EXPECT_EQ(first.Ask("sab CODES reset"), "sab 5: 1 1.1 1.2 1.2.1 2");
  // Condition 20 gives code 1 and its direct children; 1.2.1 is one level too deep. The reset
  // before it matters, since the previous selection had dropped 1.
  EXPECT_EQ(first.Ask("sab CODES 20 CODE 1"), "sab 3: 1 1.1 1.2");
  EXPECT_EQ(first.Ask("sab CODES reset"), "sab 5: 1 1.1 1.2 1.2.1 2");
  // Condition 17 gives the codes that have nothing below them: 1 and 1.2 are parents and drop out.
  EXPECT_EQ(first.Ask("sab CODES 17 CODE -"), "sab 3: 1.1 1.2.1 2");
  first.Send("quit");
  second.Send("quit");
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(second.Wait(), 0);
}

}  // namespace
}  // namespace dblayer::testing
