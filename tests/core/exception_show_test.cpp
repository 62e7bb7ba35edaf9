// Showing exceptions: the console form, the user-interrupt filter and the in-page error.
#include "core/exception_show.h"

#include <gtest/gtest.h>

#include "core/exceptions.h"
#include "core/external_exceptions.h"
#include "core/object_base.h"
#include "runtime_fixture.h"
#include "core/scoped_hook.h"

namespace core {
namespace {

using ShowTest = testing_support::RuntimeTest;

std::string Utf8(const char8_t* s) {
  return reinterpret_cast<const char*>(s);
}

// The control character in the message is dropped, the lone carriage return becomes a full line
// end, and a period is added. The source literals are CP866, so the output is compared after
// conversion to UTF-8.
TEST_F(ShowTest, ConsoleFormWritesUtf8LinesWithCrLf) {
  ::testing::internal::CaptureStdout();
  ShowException(EError("Нет\3 файла\rвторая"), nullptr);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string expected = Utf8(
      u8"Нет файла\r\nвторая.\r\nСлужебная информация:\r\n"
      u8"  Исключение EError в модуле core_tests по адресу 00000000.\r\n");
  EXPECT_EQ(out, expected);
}

TEST_F(ShowTest, UserInterruptIsNeverShown) {
  ::testing::internal::CaptureStdout();
  ShowException(EUserInterrupt(), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// Filled by a hook without captures, so it lives outside the test.
std::vector<std::string> g_shown;

TEST_F(ShowTest, WindowFormGoesBehindTheFilter) {
  g_shown.clear();
  // The window system installs its form, then puts the filter in front of it again.
  ScopedHook<&SetShowExceptionHook> shown(
      [](const std::exception& e, const void*) { g_shown.push_back(e.what()); });
  // Setting a show hook displaces the filter installed earlier. This call puts it back in front,
  // where it drops the interrupt and passes the other exception on to the hook behind it.
  DisableShowUserInterrupt();
  ShowException(EUserInterrupt(), nullptr);
  ShowException(EError("видно"), nullptr);
  EXPECT_EQ(g_shown, std::vector<std::string>{"видно"});
}

TEST_F(ShowTest, InPageErrorIsLoggedShownAndEndsTheProcess) {
  // The count of in-page errors outlives a test. Clearing it here makes the next raise the first
  // one, and clearing it at the end keeps the two raises from affecting later tests.
  internal::ResetInPageErrorCount();
  ::testing::internal::CaptureStdout();
  // The fixture records the exit code instead of ending the process, so control goes on and the
  // exception is thrown as well.
  EXPECT_THROW(RaiseExternalException({kInPageError, nullptr}), EExternalException);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing_support::ExitCodes(), std::vector<int>{233});
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find("  Системе не удалось обеспечить программе доступ к области памяти.\r\n"
                         "  Ошибка могла возникнуть"),
            std::string::npos);
  EXPECT_EQ(out.rfind(Utf8(u8"Системе не удалось обеспечить"), 0), 0u) << out;

  // A second one while the first is handled: exit at once, nothing logged or shown.
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(RaiseExternalException({kInPageError, nullptr}), EExternalException);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing_support::ExitCodes(), (std::vector<int>{233, 233}));
  EXPECT_EQ(log_.size(), 1u);
  internal::ResetInPageErrorCount();
}

// Any code other than kInPageError, here 0xC0000005, takes the normal path: the message carries
// the code in hex, one entry is logged, and no exit is requested.
TEST_F(ShowTest, OtherExternalExceptionsAreOrdinary) {
  try {
    RaiseExternalException({0xC0000005, nullptr});
    FAIL();
  } catch (const EExternalException& e) {
    EXPECT_EQ(e.Message(), "External exception C0000005");
    EXPECT_EQ(e.Record().code, 0xC0000005u);
  }
  EXPECT_TRUE(testing_support::ExitCodes().empty());
  EXPECT_EQ(log_.size(), 1u);
}

// Compares with the hooks found at the start instead of assuming there were none. While the
// runtime is up, DoExceptionPreRaise is the installed hook and OnRaise is the one it keeps behind
// it, so both places are checked. A hook left behind by DoneRuntime would carry over into later
// tests.
TEST(RuntimeInit, DoneRuntimePutsEveryHookBack) {
  PreRaiseHook pre = GetPreRaiseHook();
  ShowExceptionHook show = GetShowExceptionHook();
  SuspendHook suspend = GetSuspendHook();
  InitRuntime();
  EXPECT_EQ(GetPreRaiseHook(), &DoExceptionPreRaise);
  EXPECT_EQ(internal::KeptPreRaiseHook(), &OnRaise);
  EXPECT_EQ(GetShowExceptionHook(), &ExcludeUserInterrupt);
  EXPECT_EQ(GetSuspendHook(), &ssSuspendException);
  DoneRuntime();
  EXPECT_EQ(GetPreRaiseHook(), pre);
  EXPECT_EQ(GetShowExceptionHook(), show);
  EXPECT_EQ(GetSuspendHook(), suspend);
}

}  // namespace
}  // namespace core
