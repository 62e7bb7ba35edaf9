// The formula calculator over a small record: the formula list as one table, evaluated and
// checked; the grammar resource against its golden bytes; the scanner over a stream.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "core/embedded_resources.h"
#include "core/memory_stream.h"
#include "core/stream_registry.h"
#include "dblayer/records.h"
#include "forms/calc_grammar.h"
#include "forms/calc_scanners.h"
#include "forms/ext_expr_calc.h"
#include "forms/forms_init.h"
#include "forms/number_val.h"
#include "forms/proc_lang.h"
#include "forms/reals.h"

namespace forms {
namespace {

// Sets up a record whose fields the formulas name by title, in upper or lower case: A1 holds 2.5,
// B1 holds -4, and T1 is given no value because the tests only want it refused as an operand.
// Object streams come up before the forms and go down after them, so TearDown mirrors SetUp.
class CalcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::InitObjectStreams();
    InitForms();
    record_.AddField(18, 10, "A1");
    record_.AddField(13, 4, "B1");
    record_.AddField(1, 10, "T1");
    // The record gets its storage once its fields are known, and values go in only after that.
    // Field numbers in SetField count from 1 in the order of the AddField calls.
    record_.AllocateRecord();
    uint8_t a1[10];
    PutExtended(a1, 2.5L);
    record_.SetField(1, a1);
    const int32_t b1 = -4;
    record_.SetField(2, &b1);
  }
  void TearDown() override {
    DoneForms();
    core::DoneObjectStreams();
  }

  dblayer::tMemRecord record_{3, "CELLS", "CELLS"};
};

// Used by both the evaluating and the checking test. Rows with a nonzero code carry 0 as a filler
// value, which is not compared.
struct Case {
  const char* formula;
  long double value;  // when code is 0
  uint16_t code;
};

// Less obvious rows: AND acts as a product (2 AND 3 is 6) and OR as a sum (-1 OR 1 is 0). MOD cuts
// its operands to whole numbers first, so 7.9 MOD 3.2 is 7 MOD 3, and a zero divisor gives 0 with
// no code. ROUND takes halves to the even neighbour. SDIV replaces a division by zero standing
// directly as its first argument, but not one wrapped in ABS. The CASE selector counts from 0 and
// is truncated, so 1.9 picks the second choice.
TEST_F(CalcTest, FormulasGiveTheirValuesOrCodes) {
  const Case cases[] = {
      {"1", 1, 0},
      {"1 2", 0, ceNoNode},
      {"1+", 0, ceNoNode},
      {"", 0, ceNoNode},
      {"2+3*4", 14, 0},
      {"(2+3)*4", 20, 0},
      {"10-4-3", 3, 0},
      {"-2*3", -6, 0},
      {"- -2", 0, ceNoNode},
      {"-NOT 1", 0, ceNoNode},
      {"1<2", 1, 0},
      {"1<2<3", 0, ceNoNode},
      {"(1<2)+(2<3)", 2, 0},
      {"2 AND 3", 6, 0},
      {"1 OR 0", 1, 0},
      {"-1 OR 1", 0, 0},
      {"NOT 0", 1, 0},
      {"NOT 5", 0, 0},
      {"1 XOR 1", 0, 0},
      {"1 XOR 0", 1, 0},
      {"7 MOD 3", 1, 0},
      {"-7 MOD 3", -1, 0},
      {"7.9 MOD 3.2", 1, 0},
      {"5 MOD 0", 0, 0},
      {"1/0", 0, ceDivByZero},
      {"SDIV(1/0, 5)", 5, 0},
      {"SDIV(4/2, 5)", 2, 0},
      {"SDIV(ABS(1/0), 5)", 0, ceDivByZero},
      {"CASE(0, 10, 20)", 10, 0},
      {"CASE(1, 10, 20)", 20, 0},
      {"CASE(1.9, 10, 20)", 20, 0},
      {"CASE(2, 10, 20)", 0, ceArgCount},
      {"CASE(0, 10)", 0, ceArgCount},
      {"MAX(1)", 0, ceArgCount},
      {"ABS(1, 2)", 0, ceArgCount},
      {"MAX(1, 2)", 2, 0},
      {"MIN(3, 2)", 2, 0},
      {"ROUND(2.5)", 2, 0},
      {"ROUND(3.5)", 4, 0},
      {"TRUNC(-2.7)", -2, 0},
      {"abs(-3)", 3, 0},
      {"2 and 3", 6, 0},
      {"2 And 3", 6, 0},
      {"{comment} 1+1", 2, 0},
      {"1+{unclosed", 0, ceNoNode},
      {"1 {unclosed", 1, 0},
      {"'text'", 0, ceNoNode},
      {"1+#65", 0, ceNoNode},
      {"T1+1", 0, ceNoNode},
      {"C7*2", 0, ceNoNode},
      {"A1*2", 5, 0},
      {"a1+b1", -1.5L, 0},
      {"1>=1", 1, 0},
      {"1<>1", 0, 0},
      {"2<=1", 0, 0},
      {"1.5E2/3", 50, 0},
      {"3 = 3", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula);
    auto calc = BuildNumCalculator(&record_);
    // Seeded with 99 so that a call leaving either output untouched fails; success has to write 0
    // into both.
    uint16_t code = 99, position = 99;
    const long double v = InternalCalcNum(*calc, c.formula, code, position);
    EXPECT_EQ(code, c.code);
    if (c.code == 0) {
      EXPECT_EQ(v, c.value);
      EXPECT_EQ(position, 0);
    }
  }
}

// Compared with evaluation, 1/0 and CASE(7, 1, 2) now pass, since a zero standing in for a field
// would make such results meaningless. Syntax, operand types and the number of arguments are still
// enforced.
TEST_F(CalcTest, CheckingReplacesFieldsByZeroAndKeepsTheCountRules) {
  const Case cases[] = {
      {"A1/0", 0, 0},          {"5 MOD 2", 0, 0},         {"1/0", 0, 0},
      {"MAX(1)", 0, ceArgCount}, {"ABS(1, 2)", 0, ceArgCount}, {"CASE(7, 1, 2)", 0, 0},
      {"1+", 0, ceNoNode},     {"T1", 0, ceNoNode},       {"SDIV(A1/B1, 0)", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula);
    uint16_t code = 99, position = 0;
    EXPECT_EQ(CheckFormula(c.formula, &record_, code, position), c.code == 0);
    EXPECT_EQ(code, c.code);
  }
}

TEST_F(CalcTest, CalcNumRaisesTheCodeWithTheScannerPosition) {
  auto calc = BuildNumCalculator(&record_);
  EXPECT_EQ(CalcNum(*calc, "A1+1"), 3.5L);
  try {
    CalcNum(*calc, "10/(2-2)");
    // Reached only if CalcNum returns normally; without it a missing exception would skip the
    // checks in the handler and the test would pass.
    FAIL() << "no error";
  } catch (const EProcException& e) {
    EXPECT_EQ(e.Code(), ceDivByZero);
    EXPECT_EQ(e.Offset(), 8);  // the ")" that closed the division was read
  }
  EXPECT_EQ(CalcErrMessage(ceDivByZero), "Деление на ноль");
  EXPECT_EQ(CalcErrMessage(ceNoNode), "Синтаксическая ошибка");
}

// 93 entries take 1023 bytes and still fit, the 94th would need 1034. The loop stops at 250
// characters with 122 choices after the selector, well past that limit. Argument 94 ends at
// character 192, hence a stop position beyond 180.
TEST_F(CalcTest, TheStackOverflowsIntoACodeNotACrash) {
  auto calc = BuildNumCalculator(&record_);
  // Every argument is an 11-byte entry: 94 of them do not fit the 1024 bytes.
  std::string many = "CASE(0";
  while (many.size() < 250) many += ",1";
  uint16_t code = 0, position = 0;
  InternalCalcNum(*calc, many + ")", code, position);
  EXPECT_EQ(code, ceStackFull);
  EXPECT_GT(position, 180);
  // The calculator is whole afterwards.
  EXPECT_EQ(InternalCalcNum(*calc, "CASE(1, 2, 3)", code, position), 3);
}

TEST_F(CalcTest, TheGrammarResourceEqualsTheGoldenBytes) {
  std::ifstream in(VT_SOURCE_DIR "/tests/forms/golden/calcnumbnf.bin", std::ios::binary);
  const std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A golden file that cannot be opened yields an empty string, so the size is asserted before the
  // contents are compared.
  ASSERT_EQ(golden.size(), 537u);
  EXPECT_EQ(CalcGrammarBytes(), golden);
  // Found by name whatever its case.
  EXPECT_TRUE(core::ResourceExists(core::kMainInstance, "CalcNumBnf", core::kObjectResourceType));
}

// The same broken grammar is reported in two ways: building a calculator throws, while
// CheckFormula returns false and hands back the code.
TEST_F(CalcTest, AGrammarNotStartingWithItsMagicIsError3) {
  std::string bytes = CalcGrammarBytes();
  bytes[0] = 'X';
  // Registering under the existing name puts the spoiled bytes in place of the good grammar, which
  // is why the test registers the proper one again at its end.
  core::RegisterResource(kCalcGrammarName, core::kObjectResourceType, bytes);
  EXPECT_THROW(BuildNumCalculator(&record_), EProcException);
  uint16_t code = 0, position = 0;
  EXPECT_FALSE(CheckFormula("1", &record_, code, position));
  EXPECT_EQ(code, ceGrammar);
  RegisterCalcGrammar();
}

// A stop is the 1-based position of the first character that does not fit, and 0 means the whole
// text was used. The value read before the stop is kept: 2147483648 stops at its tenth digit with
// 214748364. Reals out of range are no stop; they become infinity or 0.
TEST(NumberValTest, ConversionsNameWhereTheyStop) {
  const struct {
    const char* text;
    size_t long_stop, real_stop;
    int32_t long_value;
    long double real_value;
  } rows[] = {
      {"12", 0, 0, 12, 12},          {"12+3", 3, 3, 12, 12},        {"7.9 MOD", 2, 4, 7, 7.9L},
      {"2.5", 2, 0, 2, 2.5L},        {"1.5E2/3", 2, 6, 1, 150},     {"1E", 2, 2, 1, 1},
      {"abc", 1, 1, 0, 0},           {"-4", 0, 0, -4, -4},          {"2147483647", 0, 0, 2147483647, 2147483647.0L},
      {"2147483648", 10, 0, 214748364, 2147483648.0L}, {".5", 1, 0, 0, 0.5L},
      {"1E99999", 2, 0, 1, HUGE_VALL}, {"1E-99999", 2, 0, 1, 0}, {"+3", 0, 0, 3, 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    int32_t l = -1;
    long double x = -1;
    EXPECT_EQ(ValLong(r.text, l), r.long_stop);
    EXPECT_EQ(ValExtended(r.text, x), r.real_stop);
    EXPECT_EQ(l, r.long_value);
    EXPECT_EQ(x, r.real_value);
  }
}

// The four lines are the one opening the comment, the empty one, the one closing it and "last",
// which has no line end. The comment yields no token, so four codes remain.
TEST(CalcScannerTest, AStreamIsReadLineByLineAndACommentSpansLines) {
  auto s = std::make_unique<core::tRamStream>(1, 1024);
  const std::string text = "A1 {a comment\r\n\r\nover lines} <= 12\r\nlast";
  s->Write(text.data(), static_cast<uint16_t>(text.size()));
  s->Seek(0);
  tTLSA scanner(std::move(s));
  // Digits may continue an identifier but not start one, so A1 is a single identifier while 12 is
  // read as a number.
  for (unsigned ch = 'A'; ch <= 'Z'; ++ch) scanner.ident_start.set(ch), scanner.ident_chars.set(ch);
  for (unsigned ch = 'a'; ch <= 'z'; ++ch) scanner.ident_start.set(ch), scanner.ident_chars.set(ch);
  for (unsigned ch = '0'; ch <= '9'; ++ch) scanner.ident_chars.set(ch);
  scanner.blanks.set(' ');
  tCalcToken t;
  std::vector<uint16_t> codes;
  // Code 0 ends the loop both at the end of input and on an error, so ErrorCode is checked
  // afterwards to tell them apart.
  for (scanner.GetNextToken(t); t.code != 0; scanner.GetNextToken(t)) codes.push_back(t.code);
  EXPECT_EQ(codes, (std::vector<uint16_t>{tkIdentifier, tkLessEqual, tkReal, tkIdentifier}));
  EXPECT_EQ(scanner.LineCount(), 4);
  EXPECT_TRUE(scanner.EndOfInput());
  EXPECT_EQ(scanner.ErrorCode(), seNone);
}

TEST(CalcScannerTest, ALineLongerThanTheBufferStopsTheScanner) {
  auto s = std::make_unique<core::tRamStream>(1, 1024);
  const std::string text(200, '1');
  s->Write(text.data(), static_cast<uint16_t>(text.size()));
  s->Seek(0);
  tTLSA scanner(std::move(s));
  tCalcToken t;
  scanner.GetNextToken(t);
  EXPECT_EQ(t.code, 0);
  EXPECT_EQ(scanner.ErrorCode(), seLineTooLong);
}

}  // namespace
}  // namespace forms
