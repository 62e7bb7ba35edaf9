// The machine through its instructions: control flow, conversions, arithmetic, comparisons, the
// stack check, nested runs, ignored errors, and the checks that keep a bad program inside its
// segments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/coding.h"
#include "core/real48.h"
#include "forms/forms.h"
#include "tests/forms/machine_fixture.h"

namespace forms {
namespace {

using testing_support::Code;
using testing_support::TestMachine;

std::vector<uint8_t> Real48(long double v) {
  std::vector<uint8_t> r(6);
  core::ExtendedToReal48(v, r.data());
  return r;
}

std::vector<uint8_t> Ext(long double v) {
  std::vector<uint8_t> r(10);
  PutExtended(r.data(), v);
  return r;
}

// Top gives the oldest byte first, so pushing a value's bytes in memory order leaves it in its
// normal layout.
Code PushBytes(Code c, const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) c.PushByte(b);
  return c;
}

// The run ends at word 0, so the push behind it must not happen and the stack stays empty.
TEST(ProcLangTest, OpcodeZeroAtTheEntryEndsTheRun) {
  TestMachine m;
  m.RunCode(Code().End().PushByte(5).End());
  EXPECT_EQ(m.SP(), 0u);
  EXPECT_EQ(m.ErrorCode(), 0);
}

// Jump targets are absolute word numbers. The jump and a byte push take two words each, so 4 is
// the second push.
TEST(ProcLangTest, AJumpLandsOnItsTargetWord) {
  Code c;
  c.W({0x1004, 4});     // 0
  c.PushByte(1);        // 2
  c.PushByte(2).End();  // 4
  TestMachine m;
  m.RunCode(c);
  EXPECT_EQ(m.SP(), 1u);
  EXPECT_EQ(m.Top(1)[0], 2);
}

// 0x1005 jumps on exactly 1 and 0x1006 on exactly 0, so a byte of 2 makes neither jump. The single
// byte left at the end also shows that the tested byte is popped either way.
TEST(ProcLangTest, ConditionalJumpsTakeOnlyTheirOwnByte) {
  struct Case {
    uint16_t op;
    uint8_t popped;
    bool jumps;
  } cases[] = {{0x1005, 1, true}, {0x1005, 2, false}, {0x1005, 0, false},
               {0x1006, 0, true}, {0x1006, 1, false}, {0x1006, 2, false}};
  for (const Case& k : cases) {
    Code c;
    c.PushByte(k.popped);      // 0
    c.W({k.op, 7});            // 2
    c.PushByte(0xAA).End();    // 4
    c.PushByte(0xBB).End();    // 7
    TestMachine m;
    m.RunCode(c);
    ASSERT_EQ(m.SP(), 1u);
    EXPECT_EQ(m.Top(1)[0], k.jumps ? 0xBB : 0xAA) << std::hex << k.op << " " << int(k.popped);
  }
}

// The source type decides the sign: byte FF is -1 as vtShortInt and widens to FFFF, but 255 as
// vtByte. Narrowing keeps the low bytes, 0x12345678 becoming 0x78. Results stand low byte first,
// so 1.5 as a double ends in F8 3F.
TEST(ProcLangTest, ConversionsKeepTheRulesOfTheirTypes) {
  struct Case {
    Code push;
    uint16_t from, to;
    std::vector<uint8_t> result;
  } cases[] = {
      {Code().PushLong(70000), vtLongInt, vtWord, {0x70, 0x11}},  // 4464
      {Code().PushByte(0xFF), vtShortInt, vtWord, {0xFF, 0xFF}},  // -1 -> 65535
      {Code().PushByte(0xFF), vtByte, vtInteger, {0xFF, 0x00}},
      {Code().PushWord(0xFFFE), vtInteger, vtLongInt, {0xFE, 0xFF, 0xFF, 0xFF}},
      {Code().PushLong(0x12345678), vtLongInt, vtByte, {0x78}},
      {Code().PushByte(200), vtByte, vtReal, Real48(200)},
      {Code().PushWord(0xFFFD), vtInteger, vtExtended, Ext(-3)},
      {PushBytes(Code(), Real48(1.5)), vtReal, vtDouble, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
      {PushBytes(Code(), Ext(-0.25)), vtExtended, vtSingle, {0, 0, 0x80, 0xBE}},
      {PushBytes(Code(), Ext(2.5)), vtExtended, vtReal, Real48(2.5)},
  };
  // W appends the instruction to the row's own code, so the rows are taken by non-const reference
  // and each is run once.
  for (Case& k : cases) {
    TestMachine m;
    m.RunCode(k.push.W({0x200E, k.from, k.to}).End());
    ASSERT_EQ(m.SP(), k.result.size()) << k.from << "->" << k.to;
    EXPECT_EQ(m.Top(k.result.size()), k.result) << k.from << "->" << k.to;
  }
}

// Integer division truncates toward zero (-7 by 2 gives -3), and the remainder takes the sign of
// the left operand (-7 by 3 gives -1). Adding 1 to 0x7FFFFFFF wraps without an error. Booleans
// count as zero or not zero: 2 and 1 gives 1, where a bitwise and would give 0.
TEST(ProcLangTest, ArithmeticLeavesItsResultInTheLeftSlot) {
  auto longs = [](int32_t a, int32_t b) { return Code().PushLong(a).PushLong(b); };
  auto le = [](int32_t v) {
    std::vector<uint8_t> r(4);
    core::PutU32(r.data(), static_cast<uint32_t>(v));
    return r;
  };
  std::vector<uint8_t> set(32, 0);
  set[5] = 0x04;  // element 42
  // A set has one bit for each value: 42 = 5 * 8 + 2, so it is bit 2 of byte 5. The element is
  // pushed before the set, and operation 1, subtraction for numbers, tests membership here.
  Code in_set = PushBytes(Code().PushByte(42), set);
  Code out_set = PushBytes(Code().PushByte(43), set);
  struct Case {
    Code push;
    uint16_t op, type;
    std::vector<uint8_t> result;
  } cases[] = {
      {longs(7, 3), 1, vtLongInt, le(4)},
      {longs(-7, 3), 2, vtLongInt, le(-21)},
      {Code().PushLong(5), 4, vtLongInt, le(-5)},
      {longs(-7, 3), 5, vtLongInt, le(-1)},
      {longs(0x7FFFFFFF, 1), 6, vtLongInt, le(INT32_MIN)},
      {longs(-7, 2), 7, vtLongInt, le(-3)},
      {longs(0xF0, 0x3C), 8, vtLongInt, le(0x30)},
      {Code().PushLong(0), 9, vtLongInt, le(-1)},
      {longs(0xF0, 0x0F), 10, vtLongInt, le(0xFF)},
      {PushBytes(PushBytes(Code(), Real48(1)), Real48(3)), 3, vtReal, Real48(1.0L / 3)},
      {PushBytes(PushBytes(Code(), Ext(1.5)), Ext(2.25)), 6, vtExtended, Ext(3.75)},
      {PushBytes(Code(), Ext(2)), 4, vtExtended, Ext(-2)},
      {Code().PushByte(2).PushByte(1), 8, vtBoolean, {1}},
      {Code().PushByte(0).PushByte(1), 8, vtBoolean, {0}},
      {Code().PushByte(0).PushByte(3), 10, vtBoolean, {1}},
      {Code().PushByte(1), 9, vtBoolean, {0}},
      {in_set, 1, vtSet, {1}},
      {out_set, 1, vtSet, {0}},
  };
  for (Case& k : cases) {
    TestMachine m;
    m.RunCode(k.push.W({0x200F, k.op, k.type}).End());
    ASSERT_EQ(m.SP(), k.result.size()) << k.op << "/" << k.type;
    EXPECT_EQ(m.Top(k.result.size()), k.result) << k.op << "/" << k.type;
  }
}

TEST(ProcLangTest, StringsConcatenateUpTo255Characters) {
  TestMachine m;
  m.RunCode(Code().PushString("AB").PushString("CDE").W({0x200F, 6, vtString}).End());
  EXPECT_EQ(m.PopString(), "ABCDE");
  EXPECT_EQ(m.SP(), 0u);

  // Operation 1 joins strings just as 6 does. 200 and 100 characters would make 300, so the right
  // string loses its last 45 without an error.
  Code c = Code().PushString(std::string(200, 'x')).PushString(std::string(100, 'y'));
  m.RunCode(c.W({0x200F, 1, vtString}).End());
  EXPECT_EQ(m.PopString(), std::string(200, 'x') + std::string(55, 'y'));
}

// Strings compare by characters before length: "AB" is less than "ABC", yet "B" is greater than
// "ABC". Operation 11 is equal, 12 different, 15 greater and 16 less.
TEST(ProcLangTest, ComparisonsPushOneBoolean) {
  auto longs = [](int32_t a, int32_t b) { return Code().PushLong(a).PushLong(b); };
  auto strs = [](const char* a, const char* b) { return Code().PushString(a).PushString(b); };
  auto reals = [](long double a, long double b) { return PushBytes(PushBytes(Code(), Real48(a)), Real48(b)); };
  auto exts = [](long double a, long double b) { return PushBytes(PushBytes(Code(), Ext(a)), Ext(b)); };
  struct Case {
    Code push;
    uint16_t op, type;
    uint8_t result;
  } cases[] = {
      {strs("AB", "ABC"), 16, vtString, 1}, {strs("AB", "ABC"), 11, vtString, 0},
      {strs("AB", "AB"), 11, vtString, 1},  {strs("B", "ABC"), 15, vtString, 1},
      {strs("AB", "ABC"), 12, vtString, 1}, {longs(-1, 1), 16, vtLongInt, 1},
      {longs(3, 3), 13, vtLongInt, 1},      {longs(3, 3), 15, vtLongInt, 0},
      {longs(4, 3), 14, vtLongInt, 0},      {reals(2, 2.5), 14, vtReal, 1},
      {exts(-1, -2), 15, vtExtended, 1},    {exts(0.5, 0.5), 12, vtExtended, 0},
  };
  for (Case& k : cases) {
    TestMachine m;
    m.RunCode(k.push.W({0x2010, k.op, k.type}).End());
    ASSERT_EQ(m.SP(), 1u);
    EXPECT_EQ(m.Top(1)[0], k.result) << k.op << "/" << k.type;
  }
}

TEST(ProcLangTest, DataSegmentMovesAndIncrements) {
  TestMachine m(64);
  Code c;
  // In memory the value is FF FF 02 01. 0x1007 raises the single byte at 10 from FF to 00 without
  // a carry, 0x1008 the word at 12 from 0x0102 to 0x0103, and 0x1009 the long at 20 from 0 to 1.
  c.PushLong(0x0102FFFF).W({0x200C, 10, 4});  // variable at 10
  c.W({0x1007, 10}).W({0x1008, 12}).W({0x1009, 20});
  c.W({0x200B, 10, 4}).End();
  m.RunCode(c);
  EXPECT_EQ(m.Top(4), (std::vector<uint8_t>{0x00, 0xFF, 0x03, 0x01}));
  EXPECT_EQ(core::GetU32(m.DataAt(20, 4)), 1u);
}

// Runs `code` and answers the error it ends with.
EProcException FailureOf(TestMachine& m, const Code& code) {
  // A stop of the program is caught separately so that it cannot pass for the expected error. It
  // then reaches the last line too, whose exception carries code 0 and fails the caller's check of
  // the code.
  try {
    m.RunCode(code);
  } catch (const EProcUserException&) {
    ADD_FAILURE() << "a stop of the program";
  } catch (const EProcException& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return EProcException(0, {}, 0);
}

TEST(ProcLangTest, BadInstructionsEndWithNumberedErrors) {
  // Rows such as the real remainder push nothing and still end with 4, not 3: operation and type
  // are checked before operands are taken. INT32_MIN by -1 is an overflow because 2147483648 does
  // not fit a long. The write at 0xFFFE guards against adding in 16 bits, where 0xFFFE + 4 would
  // wrap to 2 and seem to be inside.
  struct Case {
    const char* what;
    Code code;
    int error;
    const char* text;  // the exception's text after the header, "" for none
  } cases[] = {
      {"no integer op 3", Code().PushLong(1).PushLong(2).W({0x200F, 3, vtLongInt}).End(), 4, "Команда CmdFun"},
      {"no real remainder", Code().W({0x200F, 5, vtReal}).End(), 4, "Команда CmdFun"},
      {"no word arithmetic", Code().W({0x200F, 6, vtWord}).End(), 4, "Команда CmdFun"},
      {"same type", Code().PushWord(1).W({0x200E, 4, 4}).End(), 4, "Команда CmdConv"},
      {"real to integer", Code().W({0x200E, 6, 5}).End(), 4, "Команда CmdConv"},
      {"type 10 source", Code().W({0x200E, 10, 6}).End(), 4, "Команда CmdConv"},
      {"boolean compare", Code().W({0x2010, 11, vtBoolean}).End(), 4, "Команда CmdComp"},
      {"compare op 10", Code().W({0x2010, 10, vtLongInt}).End(), 4, "Команда CmdComp"},
      {"unknown opcode", Code().W({0x1014, 0}).End(), 1, ""},
      {"empty slot", Code().Call(92).End(), 21, ""},
      {"host slot", Code().Call(195).End(), 21, ""},
      {"far slot", Code().Call(60000).End(), 21, ""},
      {"divide by zero", Code().PushLong(1).PushLong(0).W({0x200F, 7, vtLongInt}).End(), 27,
       "Целочисленное деление на ноль"},
      {"remainder by zero", Code().PushLong(1).PushLong(0).W({0x200F, 5, vtLongInt}).End(), 27,
       "Целочисленное деление на ноль"},
      {"min by -1", Code().PushLong(INT32_MIN).PushLong(-1).W({0x200F, 7, vtLongInt}).End(), 27,
       "Переполнение при целочисленном делении"},
      {"real by zero", PushBytes(PushBytes(Code(), Real48(1)), Real48(0)).W({0x200F, 3, vtReal}).End(), 27,
       "Ошибка вычислений с плавающей точкой"},
      {"extended overflow", PushBytes(PushBytes(Code(), Ext(1e4000L)), Ext(1e4000L)).W({0x200F, 2, vtExtended}).End(),
       27, "Ошибка вычислений с плавающей точкой"},
      {"real overflow", PushBytes(PushBytes(Code(), Real48(1e38L)), Real48(1e38L)).W({0x200F, 6, vtReal}).End(), 27,
       "Значение вне диапазона вещественного типа"},
      {"to real out of range", PushBytes(Code(), Ext(1e300L)).W({0x200E, 9, 6}).End(), 27,
       "Значение вне диапазона вещественного типа"},
      {"jump outside", Code().W({0x1004, 500}).End(), 1, "Команда вне сегмента кода"},
      {"run off the end", Code().PushByte(1), 1, "Команда вне сегмента кода"},
      {"operand past the end", Code().Word(0x200D), 1, "Команда вне сегмента кода"},
      {"string past the end", Code().W({0x1002, 40, 0x4103}), 1, "Команда вне сегмента кода"},
      {"read past the data", Code().W({0x200B, 1020, 8}).End(), 4, "Обращение за пределы сегмента данных"},
      {"write past the data", Code().PushLong(1).W({0x200C, 0xFFFE, 4}).End(), 4,
       "Обращение за пределы сегмента данных"},
      {"increment past the data", Code().W({0x1009, 1022}).End(), 4, "Обращение за пределы сегмента данных"},
      {"pop of nothing", Code().W({0x1006, 0}).End(), 3, ""},
      {"add of nothing", Code().W({0x200F, 6, vtString}).End(), 3, ""},
  };
  for (Case& k : cases) {
    // The rows about the data segment depend on the default size: an increment at 1022 touches
    // bytes up to 1025, which must reach past the end.
    TestMachine m;
    const EProcException e = FailureOf(m, k.code);
    EXPECT_EQ(e.Code(), k.error) << k.what;
    EXPECT_EQ(m.ErrorCode(), k.error) << k.what;
    // The expected header takes its offset from the exception itself, so only the wording is
    // proved here.
    const std::string header = "Ошибка исполняющей системы код: " + std::to_string(k.error) +
                               ", смещение в коде: " + std::to_string(e.Offset()) + ".\r";
    EXPECT_EQ(e.Message(), header + k.text) << k.what;
  }
}

TEST(ProcLangTest, TheErrorNamesTheFailingInstructionsWord) {
  TestMachine m;
  const EProcException e = FailureOf(m, Code().PushByte(1).PushByte(2).W({0x1014, 0}).End());
  EXPECT_EQ(e.Offset(), 4);
  EXPECT_EQ(m.ErrorOffset(), 4);
  // An error held refuses the next run until it is cleared.
  m.Restore();
  // The refused run returns without an exception; the empty stack shows that nothing was executed.
  m.Run(0);
  EXPECT_EQ(m.SP(), 0u);
  m.SetErrorCode(0);
  EXPECT_THROW(m.Run(0), EProcException);
  // The two bytes pushed before the failing instruction stay, as an error does not unwind the
  // stack.
  EXPECT_EQ(m.SP(), 2u);
}

TEST(ProcLangTest, TheStackCheckStopsAPushLoopOnlyWhenAsked) {
  // A pushed string takes 256 bytes whatever its length, so a stack of 1024 holds four. With the
  // flag the run stops once fewer than 256 bytes are free, which is already so after the fourth.
  Code loop;
  loop.PushString("x").W({0x1004, 0});
  {
    TestMachine m(16, 1024);
    m.SetFlags(pfStackCheck);
    const EProcException e = FailureOf(m, loop);
    EXPECT_EQ(e.Code(), 3);
    EXPECT_EQ(m.SP(), 1024u);  // the fourth string passed 768
  }
  {
    // Unchecked, the stack still ends where it ends: the fifth string has no room.
    TestMachine m(16, 1024);
    const EProcException e = FailureOf(m, loop);
    EXPECT_EQ(e.Code(), 3);
    EXPECT_EQ(m.SP(), 1024u);
  }
  {
    // Filling the stack to its last byte is no error without the flag.
    TestMachine m(16, 1024);
    m.RunCode(Code().PushString("a").PushString("b").PushString("c").PushString("d").End());
    EXPECT_EQ(m.SP(), 1024u);
  }
}

TEST(ProcLangTest, StopsOfTheProgramAreUserExceptions) {
  // Codes from 512 to 1024, both ends included, are stops of the program; 1025 is an ordinary
  // error again. The machine keeps the code even though SetError leaves by an exception.
  TestMachine m;
  EXPECT_THROW(m.SetError(512, "x"), EProcUserException);
  EXPECT_EQ(m.ErrorCode(), 512);
  EXPECT_THROW(m.SetError(1024, ""), EProcUserException);
  try {
    m.SetError(1025, "t");
  } catch (const EProcUserException&) {
    ADD_FAILURE();
  } catch (const EProcException& e) {
    EXPECT_EQ(e.Code(), 1025);
  }
  // The exception of a stop carries code 0 and asks not to be logged, so the real code, 700, has
  // to be read from the machine.
  try {
    m.SetError(700, "");
  } catch (const EProcUserException& e) {
    EXPECT_EQ(e.Code(), 0);
    EXPECT_FALSE(e.GetWriteToLog());
    EXPECT_EQ(m.ErrorCode(), 700);
  }
}

TEST(ProcLangTest, IgnoredErrorsLetTheNextInstructionRun) {
  // 0x1013 sets the flag and 0x1012 clears it, hence Flags ends at 0. Only the top byte is
  // compared, which leaves open what the failed instructions left below it.
  Code c;
  c.W({0x1013, pfIgnoreErrors});
  c.PushByte(1).Call(rnAbs);                                // a byte has no absolute value
  c.PushLong(1).PushLong(0).W({0x200F, 7, vtLongInt});      // division by zero
  c.W({0x1014, 0});                                         // unknown
  c.Call(93);                                               // empty slot
  c.W({0x1012, pfIgnoreErrors});
  c.PushByte(7).End();
  TestMachine m;
  m.RunCode(c);
  EXPECT_EQ(m.ErrorCode(), 0);
  EXPECT_EQ(m.Top(1)[0], 7);
  EXPECT_EQ(m.Flags(), 0);
}

// After this jump there is no next instruction to go on with, so leaving the code ends the run
// despite the flag.
TEST(ProcLangTest, IgnoredErrorsDoNotRunOffTheCode) {
  TestMachine m;
  m.SetFlags(pfIgnoreErrors);
  const EProcException e = FailureOf(m, Code().W({0x1004, 0x7000}));
  EXPECT_EQ(e.Code(), 1);
}

TEST(ProcLangTest, NestedRunsComeBackAndHaveADepthLimit) {
  Code c;
  // The nested run starts at word 5 and its end returns to word 2, so 9 is pushed before 1.
  c.W({0x1016, 5});     // 0
  c.PushByte(1).End();  // 2
  c.PushByte(9).End();  // 5
  TestMachine m;
  m.RunCode(c);
  EXPECT_EQ(m.Top(2), (std::vector<uint8_t>{9, 1}));

  // This code starts itself again without end; the depth limit answers with error 3, the number
  // also used for a full stack.
  TestMachine deep;
  const EProcException e = FailureOf(deep, Code().W({0x1016, 0}).End());
  EXPECT_EQ(e.Code(), 3);
}

TEST(ProcLangTest, TheTraceWritesEachInstructionBeforeItRuns) {
  TestMachine m;
  m.SetFlags(pfTrace);
  // The stack figure is the size before the instruction: 0 at the push, 2 at the end instruction,
  // which is traced as well.
  m.RunCode(Code().PushWord(1).End());
  EXPECT_EQ(m.written, "Cur ea : 0 Stack 0\r\nCur ea : 2 Stack 2\r\n");
}

TEST(ProcLangTest, AStringInTheCodeIsCopiedOnlyFromTheCode) {
  // The length byte claims 200 characters; the code holds three.
  TestMachine m;
  // Words hold their low byte first, so 0x41C8 0x4342 reads C8 41 42 43: length 200, then "ABC".
  // The length is kept as it stands, and the rest of the 256 bytes is zero instead of whatever
  // lies behind the code.
  m.RunCode(Code().W({0x1002, 2, 0x41C8, 0x4342}).End());
  const std::vector<uint8_t> top = m.Top(256);
  EXPECT_EQ(top[0], 200);
  EXPECT_EQ(std::string(top.begin() + 1, top.begin() + 4), "ABC");
  EXPECT_EQ(std::vector<uint8_t>(top.begin() + 4, top.end()), std::vector<uint8_t>(252, 0));
}

TEST(ProcLangTest, ErrorTextsByNumber) {
  EXPECT_EQ(RunErrorText(1), "Неизвестная команда");
  EXPECT_EQ(RunErrorText(21), "Нет такой функции");
  EXPECT_EQ(RunErrorText(27), "Ошибка встроенной функции");
  // A number without a text gives an empty string.
  EXPECT_EQ(RunErrorText(5), "");
  EXPECT_EQ(RunErrorText(512), "");
}

}  // namespace
}  // namespace forms

namespace forms {
namespace {

TEST(ProcLangBudgetTest, AnEndlessLoopStopsWhenItsBudgetIsSpentEvenIgnoringErrors) {
  testing_support::Code loop;
  // The jump at word 2 goes to itself. The flag is set by then, so the test fails if the spent
  // budget is treated as an error that can be ignored.
  loop.W({0x1013, pfIgnoreErrors}).W({0x1004, 2});
  testing_support::TestMachine m;
  m.SetInstructionBudget(1000);
  try {
    m.RunCode(loop);
    ADD_FAILURE() << "no stop";
  } catch (const EProcException& e) {
    EXPECT_EQ(e.Code(), 11);
  }
  // Spent stays spent: the next run stops at once.
  m.SetErrorCode(0);
  // The held error had to be cleared first, since Run would otherwise return quietly and throw
  // nothing.
  EXPECT_THROW(m.Run(0), EProcException);
}

}  // namespace
}  // namespace forms
