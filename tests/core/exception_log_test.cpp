// The log entry of a raise, its limits, and the call-stack part.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "core/clock.h"
#include "core/exceptions.h"
#include "core/format.h"
#include "core/stack_log.h"
#include "platform/testing/fake_clock.h"
#include "runtime_fixture.h"

namespace core {
namespace {

// Fixes the time at 5 March 2024, 07:08:09, so that the date line of an entry can be compared
// exactly. The clock is installed after the base fixture is up and removed before it goes down,
// which is why its guard is an optional rather than a plain member. Entries are read from log_.
class ExceptionLog : public testing_support::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    CivilTime t;
    t.year = 2024;
    t.month = 3;
    t.day = 5;
    t.hour = 7;
    t.minute = 8;
    t.second = 9;
    clock_.SetLocal(t);
    env_.emplace(&clock_);
  }
  void TearDown() override {
    env_.reset();
    RuntimeTest::TearDown();
  }

  // Swallows the exception so that only its effect on the log remains to be checked.
  template <class E>
  void RaiseAndCatch(E e) {
    try {
      Raise(std::move(e));
    } catch (const Exception&) {
    }
  }

  // The process and thread numbers change from run to run, so the expected line is built from the
  // current ones.
  static std::string ProcessLine() {
    return Format("    Процесс $%8.8x Нить $%8.8x\r\n", static_cast<unsigned>(getpid()),
                  static_cast<unsigned>(gettid()));
  }

  platform::FakeClock clock_{CivilTime{}};
  std::optional<platform::ScopedEnv> env_;
};

// Masks the eight hex digits of the raise address, which differ between builds and runs. The
// offset 10 is the length of the searched text at one byte per character; a text without an
// address comes back unchanged.
std::string WithoutAddress(std::string text) {
  size_t at = text.find("по адресу ");
  if (at != std::string::npos) text.replace(at + 10, 8, "XXXXXXXX");
  return text;
}

// Code 1 asks for the entry and the call stack, but without InitStackLog only the entry is
// written, hence one item.
TEST_F(ExceptionLog, EntryLayout) {
  RaiseAndCatch(ELog(EError("Не найден файл"), 1));
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(WithoutAddress(log_[0]),
            "\r\nДата 05/03/2024 время 07:08:09\r\n"
            "  Не найден файл.\r\n"
            "  Служебная информация:\r\n"
            "    Исключение EError в модуле core_tests по адресу XXXXXXXX.\r\n" +
                ProcessLine());
}

// The layers' raise of their own failures: an EError with its entry, raised where it was
// called.
TEST_F(ExceptionLog, RaiseLoggedWritesTheEntryOfAnError) {
  // The offset of 2 must match the distance to the RaiseLogged call below, because Where reports
  // the line of the caller.
  const int line = __LINE__ + 2;
  try {
    RaiseLogged("Ошибка открытия БД");
  } catch (const EError& e) {
    EXPECT_STREQ(e.ClassName(), "EError");
    EXPECT_TRUE(e.GetWriteToLog());
    EXPECT_TRUE(e.GetWriteStack());
    EXPECT_EQ(e.Where().line(), static_cast<uint_least32_t>(line));
  }
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(WithoutAddress(log_[0]),
            "\r\nДата 05/03/2024 время 07:08:09\r\n"
            "  Ошибка открытия БД.\r\n"
            "  Служебная информация:\r\n"
            "    Исключение EError в модуле core_tests по адресу XXXXXXXX.\r\n" +
                ProcessLine());
}

// The two messages are joined by a bare carriage return, and the entry has to show them as two
// indented lines.
TEST_F(ExceptionLog, LoneCarriageReturnGetsLineFeedAndIndent) {
  RaiseAndCatch(EConcat(EError("Причина"), ESException("Ошибка"), 3));
  ASSERT_EQ(log_.size(), 1u);  // 3: logged, without the stack
  EXPECT_NE(log_[0].find("  Причина\r\n  Ошибка.\r\n  Служебная"), std::string::npos) << log_[0];
}

// Codes 0 and 2 do not log, while 1 and 3 do elsewhere in these tests. A bare EError stays out of
// the log unless wrapped, whereas Exception and EAbort are logged as they are.
TEST_F(ExceptionLog, OnlyExceptionsThatAskForItAreLogged) {
  RaiseAndCatch(EError(""));
  RaiseAndCatch(ELog(EError(""), 0));
  RaiseAndCatch(ELog(EError(""), 2));
  RaiseAndCatch(EUserInterrupt());
  EXPECT_TRUE(log_.empty());
  RaiseAndCatch(Exception("x"));
  RaiseAndCatch(EAbort("x"));
  EXPECT_EQ(log_.size(), 2u);
}

// The indent of 2 and 4093 characters of message fill the limit of 4095, so even the closing
// period is lost.
TEST_F(ExceptionLog, OverlongMessageIsCutAtTheBuffer) {
  RaiseAndCatch(Exception(std::string(5000, 'x')));
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0], "  " + std::string(4093, 'x'));
}

// Indent, message, period, line end and the next indent come to 2 + 3980 + 1 + 2 + 2 = 3987
// characters. The 108 left are not enough to go on, so the entry stops after that indent.
TEST_F(ExceptionLog, NoRoomForTheDateLineEndsTheEntryEarly) {
  RaiseAndCatch(Exception(std::string(3980, 'x')));  // fits, with no room for the date
  ASSERT_EQ(log_.size(), 1u);
  const std::string& entry = log_[0];
  EXPECT_EQ(entry.rfind("  xxx", 0), 0u);
  EXPECT_EQ(entry.find("Дата"), std::string::npos);
  EXPECT_EQ(entry.find("Процесс"), std::string::npos);
  EXPECT_TRUE(entry.ends_with(".\r\n  ")) << entry.substr(entry.size() - 20);
  EXPECT_LE(entry.size(), 4095u);
}

// A log writer that raises on its first call.
int g_log_calls = 0;
// The hook below is a lambda without captures, so what it catches is handed to the test through
// globals.
std::string g_inner_caught;

// The inner raise happens while the outer one is being logged. It must still reach its own catch,
// but without entering the hook again; otherwise the calls would nest without end.
TEST_F(ExceptionLog, ExceptionRaisedWhileLoggingIsRaisedNotLogged) {
  g_log_calls = 0;
  g_inner_caught.clear();
  ScopedHook<&SetLogHook> raising(LogHook{[](void* self, std::string_view text) {
                                            ++g_log_calls;
                                            Capture(self, text);
                                            try {
                                              Raise(ELog(EError("Сбой записи"), 1));
                                            } catch (const EError& e) {
                                              g_inner_caught = e.Message();
                                            }
                                          },
                                          this});
  RaiseAndCatch(ELog(EError("Внешняя"), 1));
  EXPECT_EQ(g_log_calls, 1);
  EXPECT_EQ(g_inner_caught, "Сбой записи");
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find("Внешняя"), std::string::npos);
}

// This hook lets its own exception escape. Raise has to drop it and throw the one it was given.
TEST_F(ExceptionLog, LoggingNeverDisturbsTheRaise) {
  ScopedHook<&SetLogHook> raising(
      LogHook{[](void*, std::string_view) { Raise(ELog(EError("в журнале"), 1)); }, nullptr});
  try {
    Raise(ELog(EError("исходная"), 1));
    FAIL();
  } catch (const EError& e) {
    EXPECT_EQ(e.Message(), "исходная");
  }
}

// With the stack log on, one raise writes three items: the entry, a line with the address, and the
// dump. Code 3 keeps only the entry, and code 0 writes nothing.
TEST_F(ExceptionLog, CallStackFollowsTheEntryUnlessLeftOut) {
  InitStackLog();
  RaiseAndCatch(ELog(EError("со стеком"), 1));
  ASSERT_EQ(log_.size(), 3u);
  EXPECT_EQ(log_[1].rfind("\r\n  Исключение по адресу $", 0), 0u) << log_[1];
  EXPECT_NE(log_[1].find("(core_tests, "), std::string::npos) << log_[1];
  EXPECT_TRUE(log_[1].ends_with(", 0)\r\n"));
  EXPECT_EQ(log_[2].rfind("  Дамп стека:\r\n    $", 0), 0u) << log_[2];

  log_.clear();
  RaiseAndCatch(ELog(EError("без стека"), 3));
  RaiseAndCatch(ELog(EError("не пишется"), 0));
  // Switched off before the assertions, so that a failed one cannot leave the stack log on for
  // later tests.
  DoneStackLog();
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find("без стека"), std::string::npos);

  log_.clear();
  RaiseAndCatch(ELog(EError("после"), 1));
  EXPECT_EQ(log_.size(), 1u);
}

// The dump does not depend on InitStackLog and comes as a single item, without the line that names
// an exception.
TEST_F(ExceptionLog, StackDumpOnDemand) {
  LogStackDump(true);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].rfind("  Дамп стека:\r\n    $", 0), 0u);
  EXPECT_TRUE(log_[0].ends_with("\r\n"));
}

}  // namespace
}  // namespace core
