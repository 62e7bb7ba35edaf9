// The general routines through programs that call them: each row pushes the arguments, calls
// the routine and compares the bytes it leaves (on the stack or in a variable).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/coding.h"
#include "core/date_pictures.h"
#include "core/dates.h"
#include "core/number_words.h"
#include "core/periods.h"
#include "core/real48.h"
#include "core/system_info.h"
#include "forms/forms.h"
#include "platform/testing/fake_clock.h"
#include "tests/forms/machine_fixture.h"

namespace forms {
namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::Code;
using testing_support::TestMachine;

// Low byte first, as the machine keeps its words: W16(0xFFFB) is {0xFB, 0xFF}, the integer -5.
Bytes W16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
// The cast keeps the two's complement bits, so L32(-1) is four 0xFF bytes.
Bytes L32(int32_t v) {
  Bytes b(4);
  core::PutU32(b.data(), static_cast<uint32_t>(v));
  return b;
}
// Expected reals come from the core's own converter, so the rows that use this check what a
// routine does with a real and not the real's format.
Bytes R48(long double v) {
  Bytes b(6);
  core::ExtendedToReal48(v, b.data());
  return b;
}
Bytes X80(long double v) {
  Bytes b(10);
  PutExtended(b.data(), v);
  return b;
}
// A string value takes 256 bytes whatever its length: a length byte, the text, then zeros. The
// text may have at most 255 characters, or neither the length byte nor the buffer holds it. Rows
// compare all 256 bytes, so a routine that leaves rubbish after its text fails too.
Bytes Str(std::string_view s) {
  Bytes b(256, 0);
  b[0] = static_cast<uint8_t>(s.size());
  std::copy(s.begin(), s.end(), b.begin() + 1);
  return b;
}
// One bit for each element 0 to 255: element 9 is bit 1 of byte 1, so Set({9}) has 0x02 there.
Bytes Set(std::initializer_list<int> elements) {
  Bytes b(32, 0);
  for (int e : elements) b[e / 8] |= static_cast<uint8_t>(1 << (e % 8));
  return b;
}
// Pushes byte by byte in the order given, so a value lies on the stack as it would in memory.
// Returns the same Code for chaining.
Code& Push(Code& c, const Bytes& b) {
  for (uint8_t x : b) c.PushByte(x);
  return c;
}
// The first argument listed is pushed first: P({W16(2), W16(3)}) pushes 2, 0, 3, 0. The caller
// still has to add the Call and the End.
Code P(std::initializer_list<Bytes> args) {
  Code c;
  for (const Bytes& b : args) Push(c, b);
  return c;
}
// A variable reference: offset and type.
Bytes Var(uint16_t offset, uint8_t type) { return {static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8), type}; }

// Far enough from both ends: a 256-byte string here ends at 856, and the object slots used by the
// result rows, at 8 and 132, lie below it.
constexpr uint16_t kVar = 600;

// Runs on a manual clock: 17 June 2023, 10:20:30.
class RoutinesTest : public ::testing::Test {
 protected:
  // InitSystemInfo runs in the body, when the clock is already in place, and DoneSystemInfo runs
  // in the destructor's body, before the clock goes.
  RoutinesTest() : clock_(platform::CivilTime{2023, 6, 17, 10, 20, 30}), scoped_(&clock_) { core::InitSystemInfo(); }
  ~RoutinesTest() override { core::DoneSystemInfo(); }

  // Must stay declared before scoped_, which is given its address: members are built in this order
  // and destroyed in the reverse one.
  platform::FakeClock clock_;
  platform::ScopedEnv scoped_;
};

TEST_F(RoutinesTest, EveryGeneralRoutineLeavesItsResultBytes) {
  const uint16_t mar5 = core::DMYtoDate(5, 3, 2024);
  const uint16_t jun17 = core::DMYtoDate(17, 6, 2023);
  // A period is one number, years * 372 + months * 31 + days, so this one is 372 + 62 + 3 = 437.
  const uint16_t period = core::YMDToPeriod(1, 2, 3);
  Bytes comp(256, 0);
  comp[0] = 2;
  // -3 as an 8-byte integer, 0xFD and seven 0xFF, with zeros up to the 256 bytes the routine
  // leaves.
  Bytes minus_comp(256, 0xFF);
  std::fill(minus_comp.begin() + 8, minus_comp.end(), 0);
  minus_comp[0] = 0xFD;
  // The length byte stays 5, the length of the text "1.2.3", although only three number bytes
  // follow: 5, 1, 2, 3, then zeros.
  Bytes code_123 = Str("1.2.3");
  std::fill(code_123.begin() + 1, code_123.end(), 0);
  code_123[1] = 1, code_123[2] = 2, code_123[3] = 3;
  struct Row {
    const char* what;
    uint16_t routine;
    // Only the pushes; the loop adds the call and the end of the program.
    Code args;
    Bytes result;
    int in_var = -1;  // the result is in the data segment here, the stack is empty
    // Copied to kVar before the run; when empty, nothing is copied.
    Bytes var_before = {};
  } rows[] = {
      {"abs integer", rnAbs, P({W16(0xFFFB), {vtInteger}}), W16(5)},
      {"abs short", rnAbs, P({{0xFE}, {vtShortInt}}), {2}},
      {"abs long", rnAbs, P({L32(-70000), {vtLongInt}}), L32(70000)},
      {"abs real", rnAbs, P({R48(-2.5), {vtReal}}), R48(2.5)},
      {"abs single", rnAbs, P({{0, 0, 0xC0, 0xBF}, {vtSingle}}), {0, 0, 0xC0, 0x3F}},
      {"abs double", rnAbs, P({{0, 0, 0, 0, 0, 0, 0xF0, 0xBF}, {vtDouble}}), {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"abs extended", rnAbs, P({X80(-3), {vtExtended}}), X80(3)},
      {"copy", rnCopy, P({Str("HELLO"), W16(2), W16(3)}), Str("ELL")},
      {"copy past the end", rnCopy, P({Str("HELLO"), W16(9), W16(2)}), Str("")},
      {"copy from 0", rnCopy, P({Str("HELLO"), W16(0), W16(2)}), Str("HE")},
      {"pos", rnPos, P({Str("LL"), Str("HELLO")}), {3}},
      {"pos of nothing", rnPos, P({Str(""), Str("HELLO")}), {0}},
      {"pos missing", rnPos, P({Str("LX"), Str("HELLO")}), {0}},
      {"delete", rnDelete, P({Var(kVar, vtString), W16(2), W16(2)}), Str("HLO"), kVar, Str("HELLO")},
      {"delete past the end", rnDelete, P({Var(kVar, vtString), W16(7), W16(2)}), Str("HELLO"), kVar, Str("HELLO")},
      {"insert", rnInsert, P({Str("XY"), Var(kVar, vtString), W16(3)}), Str("HEXYLLO"), kVar, Str("HELLO")},
      {"insert at the end", rnInsert, P({Str("XY"), Var(kVar, vtString), W16(90)}), Str("HELLOXY"), kVar,
       Str("HELLO")},
      {"insert cut", rnInsert, P({Str("XY"), Var(kVar, vtString), W16(1)}), Str("XY" + std::string(253, 'a')), kVar,
       Str(std::string(255, 'a'))},
      {"length of nothing", rnLength, P({Str("")}), {0}},
      {"length", rnLength, P({Str("ABC")}), {3}},
      {"concat", rnConcat, P({Str("AB"), Str("CD")}), Str("ABCD")},
      {"concat cut", rnConcat, P({Str(std::string(250, 'a')), Str("0123456789")}),
       Str(std::string(250, 'a') + "01234")},
      {"today", rnToday, Code(), W16(jun17)},
      {"today text", rnTodayStr, Code(), Str(core::TodayString(""))},
      {"text to date", rnStrToDate, P({Str("05/03/24")}), W16(core::DMYtoDate(5, 3, 24))},
      {"no date", rnStrToDate, P({Str("xx/yy/zz")}), W16(0xFFFF)},
      {"date to text", rnDateToStr, P({W16(mar5)}), Str("05/03/24")},
      {"object slot", rnGetObject, P({{33}}), {1, 2, 3, 4}},
      {"set object slot", rnSetObject, P({{2}, L32(0x11223344)}), L32(0x11223344), 8},
      {"add to set", rnAddToSet, P({Set({1}), {9}}), Set({1, 9})},
      {"remove from set", rnSubToSet, P({Set({1, 255}), {255}}), Set({1})},
      {"clear set", rnClearSet, P({Var(kVar, vtSet)}), Set({}), kVar, Set({0, 77, 255})},
      {"in set", rnInSet, P({Set({0, 200}), {200}}), {1}},
      {"not in set", rnInSet, P({Set({0, 200}), {201}}), {0}},
      {"round half down", rnRound, P({R48(2.5)}), L32(2)},
      {"round half up", rnRound, P({R48(3.5)}), L32(4)},
      {"round negative", rnRound, P({R48(-2.5)}), L32(-2)},
      {"round", rnRound, P({R48(-2.7)}), L32(-3)},
      {"trunc", rnTrunc, P({R48(-2.7)}), L32(-2)},
      {"min keeps the first", rnMin, P({{0, 1, 2, 3, 4, 5}, R48(0)}), {0, 1, 2, 3, 4, 5}},
      {"min", rnMin, P({R48(3), R48(2)}), R48(2)},
      {"max keeps the first", rnMax, P({{0, 1, 2, 3, 4, 5}, R48(0)}), {0, 1, 2, 3, 4, 5}},
      {"max", rnMax, P({R48(2), R48(3)}), R48(3)},
      {"unassigned", rnUnAssigned, P({L32(0)}), {1}},
      {"assigned", rnUnAssigned, P({L32(5)}), {0}},
      {"count in text", rnCountInText, P({L32(21)}), Str(core::CountInText(21))},
      {"full text", rnFullText, P({R48(1.5)}), Str(core::FullText(1.5))},
      {"month", rnMonthInDate, P({W16(mar5)}), W16(3)},
      {"day", rnDayInDate, P({W16(mar5)}), W16(5)},
      {"year", rnYearInDate, P({W16(mar5)}), W16(2024)},
      {"code", rnStr2Code, P({Str("1.2.3")}), code_123},
      {"no code", rnStr2Code, P({Str("1..x")}), Bytes(256, 0)},
      {"to comp", rnExt2Comp, P({X80(2.5)}), comp},
      {"to comp negative", rnExt2Comp, P({X80(-3)}), minus_comp},
      {"from comp", rnComp2Ext, P({minus_comp}), X80(-3)},
      {"full date", rnFullDate, P({W16(mar5)}), Str(core::FullDate(mar5))},
      {"day of week", rnDayOfWeek, P({W16(mar5)}), W16(static_cast<uint16_t>(core::SDayOfWeek(mar5)))},
      {"period", rnCalcPeriod, P({W16(mar5), W16(core::DMYtoDate(8, 5, 2025))}),
       W16(core::CalcPeriod(mar5, core::DMYtoDate(8, 5, 2025)))},
      {"period months", rnMonth, P({W16(period)}), W16(2)},
      {"period days", rnDay, P({W16(period)}), W16(3)},
      {"period years", rnYear, P({W16(period)}), W16(1)},
      {"date plus period", rnIncDate, P({W16(mar5), W16(period)}), W16(core::AddPeriodToDate(mar5, period))},
      {"period text", rnPeriodToStr, P({W16(period)}), Str(core::PeriodToStr(period))},
      {"text period", rnStrToPeriod, P({Str(core::PeriodToStr(period))}), W16(period)},
      {"period of parts", rnYMDToPeriod, P({W16(1), W16(2), W16(3)}), W16(372 + 62 + 3)},
      {"date of parts", rnYMDToDate, P({W16(2024), W16(3), W16(5)}), W16(mar5)},
      {"time", rnHMS2Time, P({{1}, {2}, {3}}), L32(3723)},
      {"hours", rnTime2Hour, P({L32(3723)}), {1}},
      {"minutes", rnTime2Minute, P({L32(3723)}), {2}},
      {"seconds", rnTime2Second, P({L32(3723)}), {3}},
      {"time text", rnTime2Str, P({Str("hh:nn:ss"), L32(3723)}), Str("01:02:03")},
      {"text time", rnStr2Time, P({Str("hh:nn:ss"), Str("01:02:03")}), L32(3723)},
      {"no time", rnStr2Time, P({Str("hh:nn:ss"), Str("ab:cd:ef")}), L32(-1)},
      {"current time", rnCurrTime, Code(), L32(10 * 3600 + 20 * 60 + 30)},
      {"roman", rnCountInRomans, P({W16(1994)}), Str("MCMXCIV")},
      {"leading roman", rnStrCountInRomans, P({Str(" 12 глава")}), Str(" XII глава")},
      {"upper case", rnUpperCase, P({Str("abЯz1")}), Str("ABЯZ1")},
  };
  for (Row& r : rows) {
    // A new machine for each row, so no stack or data is carried over from the row before.
    TestMachine m;
    std::copy(r.var_before.begin(), r.var_before.end(), m.DataAt(kVar, r.var_before.size()));
    const Bytes slot33 = {1, 2, 3, 4};
    std::copy(slot33.begin(), slot33.end(), m.DataAt(4 * 33, 4));
    // Object slot n is the four bytes at 4 * n. The "object slot" row pushes 33 and must get these
    // bytes from 132; the "set object slot" row writes slot 2, so its result is looked for at 8.
    try {
      m.RunCode(r.args.Call(r.routine).End());
    } catch (const EProcException& e) {
      // A row that throws is reported by name and the loop goes on, so the remaining rows still
      // run.
      ADD_FAILURE() << r.what << ": " << e.what();
      continue;
    }
    if (r.in_var >= 0) {
      // The result went into the variable, so an empty stack shows that all the arguments were
      // taken off.
      EXPECT_EQ(m.SP(), 0u) << r.what;
      const uint8_t* v = m.DataAt(static_cast<size_t>(r.in_var), r.result.size());
      EXPECT_EQ(Bytes(v, v + r.result.size()), r.result) << r.what;
    } else {
      // An assertion, because Top below reads this many bytes. It also shows that no argument is
      // left under the result.
      ASSERT_EQ(m.SP(), r.result.size()) << r.what;
      EXPECT_EQ(m.Top(r.result.size()), r.result) << r.what;
    }
  }
}

// The routine takes its picture from a string in the data segment. The first machine has none set,
// and the call itself must write the default there; the second sets its own.
TEST_F(RoutinesTest, AnEmptyDatePictureBecomesTheDefaultInTheDataSegment) {
  TestMachine m;
  m.RunCode(P({Str("05/03/24")}).Call(rnStrToDate).End());
  EXPECT_EQ(m.PopWord(), core::DMYtoDate(5, 3, 24));  // the century by the window
  const uint8_t* picture = m.DataAt(kDatePictureOffset, 256);
  EXPECT_EQ(Bytes(picture, picture + 256), Str("dd/mm/yy"));

  // A picture the program set is used as it stands.
  TestMachine own;
  Code c = P({Str("yyyy-mm-dd")});
  // Stores the pushed 256 bytes as the picture before either routine runs.
  c.W({0x200C, kDatePictureOffset, 256});
  // TodayStr leaves "2023-06-17" and StrToDate reads it back. With the default picture the text
  // would not have this form, so the date returns only if both used the program's own.
  own.RunCode(c.Call(rnTodayStr).Call(rnStrToDate).End());
  EXPECT_EQ(own.PopWord(), core::DMYtoDate(17, 6, 2023));
}

TEST_F(RoutinesTest, WriteLnWritesEachValuesTextAndTheLineEnd) {
  TestMachine m;
  // Each value is followed by its type byte, and the number of values is pushed last: here 7 as a
  // long, 1 as a boolean, then 2.
  m.RunCode(P({L32(7), {vtLongInt}, {1}, {vtBoolean}, {2}}).Call(rnWriteLn).End());
  EXPECT_EQ(m.written, "7TRUE\r\n");
  EXPECT_EQ(m.SP(), 0u);

  TestMachine all;
  // The bytes are read by type: 0xFF as a short integer is -1, 0x8000 as an integer is -32768. A
  // date comes out as its plain number 3, and the table adds no text at all. A real that isn't
  // negative has a space where the sign would be.
  all.RunCode(P({{0xFF}, {vtShortInt}, W16(65535), {vtWord}, W16(0x8000), {vtInteger}, R48(1.5), {vtReal},
                 X80(-12345.678L), {vtExtended}, Str("ok"), {vtString}, {0}, {vtBoolean}, W16(3), {vtDate},
                 L32(9), {vtTable}, {9}})
                  .Call(rnWriteLn)
                  .End());
  EXPECT_EQ(all.written,
            "-165535-32768 1.50000000000000E+0000-1.23456780000000E+0004okFALSE3\r\n");
  EXPECT_EQ(all.SP(), 0u);
}

TEST_F(RoutinesTest, RoutinesRefuseBadArgumentsWithNumberedErrors) {
  struct Row {
    const char* what;
    Code code;
    int error;
    const char* text;
    // Smaller segments push an access over the edge: slot 255 takes bytes 1020 to 1023, which fit
    // in 1024 but not in 1000.
    uint16_t data_size = 1024;
  } rows[] = {
      {"abs of a byte", P({{5}, {vtByte}}).Call(rnAbs), 4, "Неверный параметр"},
      {"abs of a string", P({Str("x"), {vtString}}).Call(rnAbs), 4, "Неверный параметр"},
      {"delete in a long", P({Var(kVar, vtLongInt), W16(1), W16(1)}).Call(rnDelete), 4, "Неверный параметр"},
      {"variable outside", P({Var(1000, vtString), W16(1), W16(1)}).Call(rnDelete), 4,
       "Обращение за пределы сегмента данных"},
      {"write of type 0", P({{1}, {0}, {1}}).Call(rnWriteLn), 4, "Неверный параметр"},
      {"write of more than lies", P({{1}, {vtByte}, {9}}).Call(rnWriteLn), 3, ""},
      {"no date picture", P({Str("1/1/1")}).Call(rnStrToDate), 4, "Обращение за пределы сегмента данных", 100},
      {"slot outside", P({{255}}).Call(rnGetObject), 4, "Обращение за пределы сегмента данных", 1000},
      {"round too large", P({R48(1e20L)}).Call(rnRound), 27, "Значение вне диапазона длинного целого"},
      {"empty slot", Code().Call(101), 21, ""},
      {"text pointer of a long", P({Var(kVar, vtLongInt)}).Call(rnPasStr), 4, "Неверный параметр"},
  };
  for (Row& r : rows) {
    TestMachine m(r.data_size);
    try {
      m.RunCode(r.code.End());
      // Reached only if the program ran to its end, which is a failure for these rows.
      ADD_FAILURE() << r.what << ": no error";
    } catch (const EProcException& e) {
      EXPECT_EQ(e.Code(), r.error) << r.what;
      // The machine must keep the same number that the exception carries.
      EXPECT_EQ(m.ErrorCode(), r.error) << r.what;
      const std::string m1 = e.Message();
      // Compares what follows the first '\r'. Without one, find gives npos, npos + 1 wraps to 0,
      // and the whole message is compared.
      EXPECT_EQ(m1.substr(m1.find('\r') + 1), r.text) << r.what;
    }
  }
}

TEST_F(RoutinesTest, PasStrEndsTheTextWithZeroAndAnswersAnIdNeverAnAddress) {
  const struct {
    const char* what;
    std::string text;
    std::string pointed;  // what the pointer reads
  } rows[] = {
      {"short", "abc", "abc"},
      {"empty", "", ""},
      {"full", std::string(255, 'z'), std::string(254, 'z')},  // the 255th character becomes 0
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    TestMachine m;
    uint8_t* v = m.DataAt(kVar, 256);
    const Bytes value = Str(r.text);
    std::copy(value.begin(), value.end(), v);
    // Fills the rest of the variable with 'x', so the zero after the text can only come from the
    // routine. For 255 characters the range is empty: no byte is left after the text, which is why
    // the last character gives way.
    std::fill(v + 1 + r.text.size(), v + 256, 'x');  // what lay there before
    m.RunCode(P({Var(kVar, vtString)}).Call(rnPasStr).End());
    const uint32_t id = static_cast<uint32_t>(m.PopLong());
    EXPECT_EQ(m.SP(), 0u);
    // The long on the stack is a key into the machine's object table, registered under vtPChar.
    EXPECT_NE(m.Objects().Find(id, vtPChar), nullptr);
    std::string text;
    ASSERT_TRUE(TextAtPointer(m, id, text));
    EXPECT_EQ(text, r.pointed);
    // Asked again for the same variable, the same pointer.
    m.RunCode(P({Var(kVar, vtString)}).Call(rnPasStr).End());
    EXPECT_EQ(static_cast<uint32_t>(m.PopLong()), id);
    // The second call added no second entry to the table.
    EXPECT_EQ(m.Objects().LiveCount(), 1u);
  }
  TestMachine m;
  std::string text;
  // A machine that has made no pointer must refuse the id, not read through it.
  EXPECT_FALSE(TextAtPointer(m, 0x10001, text));
}

TEST_F(RoutinesTest, HaltStopsWithTheProgramsOwnCode) {
  for (uint16_t code : {0, 3}) {
    TestMachine m;
    // The byte pushed after the call must never arrive: SP stays 0 below because Halt ends the run
    // at once.
    EXPECT_THROW(m.RunCode(P({W16(code)}).Call(rnHalt).PushByte(1).End()), EProcUserException);
    // The program's codes are moved up by 512: 0 is reported as 512 and 3 as 515.
    EXPECT_EQ(m.ErrorCode(), 512 + code);
    EXPECT_EQ(m.SP(), 0u);
  }
}

}  // namespace
}  // namespace forms

namespace forms {
namespace {

// An object that counts its frees.
class Counted : public core::TObject {
 public:
  explicit Counted(int& freed) : freed_(freed) {}
  ~Counted() override { ++freed_; }

 private:
  // Refers to the test's own counter, which must outlive the object. The tests declare it before
  // the machine, so it is still there when the machine is destroyed.
  int& freed_;
};

// Sets a 4-byte reference variable straight in the data segment, without running a program.
void PutVar(TestMachine& m, uint16_t offset, uint32_t id) { core::PutU32(m.DataAt(offset, 4), id); }
uint32_t GetVar(TestMachine& m, uint16_t offset) { return core::GetU32(m.DataAt(offset, 4)); }

TEST(DisposeTest, AListHoldingOneObjectTwiceFreesItOnceAndClearsBoth) {
  int freed = 0;
  TestMachine m;
  const uint32_t table = m.Objects().Add(new Counted(freed), vtTable, true);
  const uint32_t host = m.Objects().Add(new Counted(freed), vtTable, true);
  PutVar(m, 600, table);
  PutVar(m, 604, table);
  PutVar(m, 608, host);
  // This alone sets the host's object apart from the table, as both were added in the same way:
  // its id stands in object slot 40, at offset 160.
  PutVar(m, 4 * 40, host);  // the host's slot
  PutVar(m, 700, 12345);    // a string variable: skipped
  // The last three bytes have the shape of a variable reference, but with 255 for the type the
  // word is the number of references pushed before it, here 4.
  m.RunCode(P({Var(600, vtTable), Var(604, vtTable), Var(608, vtTable), Var(700, vtString), W16(4), {255}})
                .Call(rnDispose)
                .End());
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(m.SP(), 0u);
  EXPECT_EQ(GetVar(m, 600), 0u);
  EXPECT_EQ(GetVar(m, 604), 0u);
  // In a list the host's variable is cleared although its object lives on.
  EXPECT_EQ(GetVar(m, 608), 0u);
  EXPECT_EQ(GetVar(m, 700), 12345u);
  EXPECT_EQ(m.Objects().Find(table), nullptr);
  EXPECT_NE(m.Objects().Find(host), nullptr);
}

TEST(DisposeTest, OneVariableFreesItsObjectButNeverAHostObject) {
  int freed = 0;
  TestMachine m;
  const uint32_t own = m.Objects().Add(new Counted(freed), 13, true);
  const uint32_t host = m.Objects().Add(new Counted(freed), 13, true);
  PutVar(m, 600, own);
  PutVar(m, 604, host);
  PutVar(m, 4 * 63, host);
  m.RunCode(P({Var(600, 13)}).Call(rnDispose).End());
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(GetVar(m, 600), 0u);
  m.Restore();
  m.RunCode(P({Var(604, 13)}).Call(rnDispose).End());
  EXPECT_EQ(freed, 1);
  // Unlike in a list, a single variable that refers to a host's object keeps its id.
  EXPECT_EQ(GetVar(m, 604), host);
}

TEST(DisposeTest, UnknownOrForeignReferencesAreRefused) {
  int freed = 0;
  struct Row {
    const char* what;
    uint32_t value;  // in the variable at 600
    uint8_t type;
  };
  TestMachine probe;
  const uint32_t stale = probe.Objects().Add(new Counted(freed), vtTable, true);
  probe.Objects().Destroy(stale);
  // Made after a destroy, this object must get an id other than the freed one, so that an old
  // reference can't reach the new object.
  const uint32_t reused = probe.Objects().Add(new Counted(freed), vtTable, true);
  EXPECT_NE(reused, stale);
  EXPECT_EQ(probe.Objects().Find(stale), nullptr);
  EXPECT_EQ(probe.Objects().Find(reused, 13), nullptr);  // made for another type
  EXPECT_NE(probe.Objects().Find(reused, vtTable), nullptr);

  const Row rows[] = {
      {"never made", 0x00010005, vtTable},
      {"freed before", stale, vtTable},
      {"a number variable", reused, vtLongInt},
  };
  for (const Row& r : rows) {
    TestMachine m;
    // The "freed before" row relies on a new machine numbering its objects as the probe did: stale
    // is then the first object here, destroyed below, with another added after it.
    m.Objects().Add(new Counted(freed), vtTable, true);
    m.Objects().Add(new Counted(freed), vtTable, true);
    m.Objects().Destroy(stale);
    m.Objects().Add(new Counted(freed), vtTable, true);
    PutVar(m, 600, r.value);
    try {
      m.RunCode(P({Var(600, r.type)}).Call(rnDispose).End());
      ADD_FAILURE() << r.what;
    } catch (const EProcException& e) {
      // All three are refused with the same error. The last fails on the variable's type, whatever
      // id it holds.
      EXPECT_EQ(e.Code(), 4) << r.what;
    }
  }
}

}  // namespace
}  // namespace forms
