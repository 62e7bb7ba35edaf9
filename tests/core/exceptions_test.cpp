/*
 * Checks how the core exceptions carry their text, their log and stack flags, help context and
 * system error code, and how the final message shown to the user is put together. Two tables drive
 * parameterised tests, one over ways of constructing an exception and one over message endings,
 * and plain tests cover the rest. The system error code is shared state of the process and an
 * exception picks it up when it is built, so tests that depend on it set it just before
 * construction. ExceptionErrorMessage then combines the message, a dot where one is needed, the
 * service information and optional extra lines.
 */
#include "core/exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "core/external_exceptions.h"
#include "platform/last_error.h"

namespace core {
namespace {

// The exception is held as a factory, not as an object, so it is built inside the test body after
// the last error has been cleared, not while the table is being set up.
struct FlagCase {
  const char* name;
  std::function<Exception()> make;
  // An empty text given to EError turns into the default "Ошибка приложения: ", while
  // EUserInterrupt keeps its text empty.
  std::string message;
  // For ELog the second argument acts as two bits over an unlogged EError: 1 turns logging on and
  // 2 turns the stack off, so 3 gives true here and false in stack.
  bool logged;
  bool stack;
};

class ExceptionFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(ExceptionFlags, MessageAndLogging) {
  platform::SetLastError(0);
  const FlagCase& c = GetParam();
  Exception e = c.make();
  EXPECT_EQ(e.Message(), c.message);
  EXPECT_EQ(e.GetWriteToLog(), c.logged);
  EXPECT_EQ(e.GetWriteStack(), c.stack);
}

// Slicing into Exception keeps the fields, which is all this table looks at.
INSTANTIATE_TEST_SUITE_P(
    Table, ExceptionFlags,
    ::testing::Values(
        FlagCase{"Exception", [] { return Exception("м"); }, "м", true, true},
        FlagCase{"ESException", [] { return ESException("м"); }, "м", true, true},
        FlagCase{"EErrorEmpty", [] { return EError(""); }, "Ошибка приложения: ", false, true},
        FlagCase{"EErrorLogged", [] { return EError("м", true); }, "м", true, true},
        FlagCase{"ELog0", [] { return ELog(EError(""), 0); }, "Ошибка приложения: ", false, true},
        FlagCase{"ELog1", [] { return ELog(EError(""), 1); }, "Ошибка приложения: ", true, true},
        FlagCase{"ELog2", [] { return ELog(EError(""), 2); }, "Ошибка приложения: ", false, false},
        FlagCase{"ELog3", [] { return ELog(EError(""), 3); }, "Ошибка приложения: ", true, false},
        FlagCase{"AppShutDown", [] { return EAppShutDown(); }, "Ошибка приложения: ", false, true},
        FlagCase{"InvalidDate", [] { return EInvalidDate("д"); }, "д", false, true},
        FlagCase{"UserInterrupt", [] { return EUserInterrupt(); }, "", false, true},
        FlagCase{"Abort", [] { return EAbort("a"); }, "a", true, true},
        FlagCase{"CreateFmt", [] { return CreateFmt<EError>("n=%d %s", 5, "х"); }, "n=5 х", false,
                 true},
        FlagCase{"CreateResFmt",
                 [] {
                   // Static storage keeps the array alive after the lambda returns, so a pointer
                   // to it held by the result would still be valid.
                   static const char kFmt[] = "Файл %s, код %d";
                   return CreateResFmt<ESException>(ResText(kFmt), "A.TXT", 2);
                 },
                 "Файл A.TXT, код 2", true, true},
        FlagCase{"CreateResEmptyError", [] { return CreateRes<EError>(ResString(60001)); },
                 "Ошибка приложения: ", false, true},
        FlagCase{"EConcat",
                 [] { return EConcat(std::runtime_error("Причина"), EError("Ошибка"), 1); },
                 "Причина\rОшибка", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Exceptions, HelpContextAndSystemError) {
  platform::SetLastError(0);
  EXPECT_EQ(CreateHelp<EError>("h", 12).HelpContext(), 12);
  EXPECT_EQ(EError("h").HelpContext(), 0);
  EXPECT_EQ(EError("h").SystemErrorCode(), 0u);
  platform::SetLastError(5);
  EError e("нет доступа");
  // Clearing the code after construction proves that the exception kept its own copy: it must
  // still report 5 and the text for 5.
  platform::SetLastError(0);
  EXPECT_EQ(e.SystemErrorCode(), 5u);
  EXPECT_EQ(e.SystemMessage(), "Отказано в доступе.");
}

TEST(Exceptions, AbortAndShutDownAreNotRemovable) {
  EXPECT_FALSE(RemovableException(EAbort("")));
  EXPECT_FALSE(RemovableException(EAppShutDown("")));
  EXPECT_TRUE(RemovableException(EError("")));
  EXPECT_TRUE(RemovableException(EUserInterrupt()));
  EXPECT_TRUE(RemovableException(std::runtime_error("x")));
  try {
    Abort();
  } catch (const EAbort& e) {
    EXPECT_EQ(e.Message(), "Опреация прервана");
    EXPECT_FALSE(RemovableException(e));
  }
}

// The result says whether a dot is still needed. Trailing line ends are skipped before looking at
// the last character, and an empty text needs none.
TEST(Exceptions, AppendDot) {
  EXPECT_TRUE(AppendDot("abc"));
  EXPECT_TRUE(AppendDot("abc\r\n"));
  EXPECT_FALSE(AppendDot("abc."));
  EXPECT_FALSE(AppendDot("abc.\r\n"));
  EXPECT_FALSE(AppendDot(""));
}

// A format string: %s takes the type name as it is shown, which for foreign exceptions includes
// the namespace, as in std::runtime_error.
constexpr const char* kServiceInfo =
    "\r\nСлужебная информация:\r\n  Исключение %s в модуле core_tests по адресу 00000000.\r\n";

struct MessageCase {
  std::string message;
  std::string shown;  // message with its dot
};

class ErrorMessageText : public ::testing::TestWithParam<MessageCase> {};

// A null address stands for the program at offset 0, so the text is fixed.
TEST_P(ErrorMessageText, DotRulesAndServiceInformation) {
  // A nonzero code here would add the line about the last system error and break the exact
  // comparison.
  platform::SetLastError(0);
  EError e(GetParam().message);
  // The empty case ends in "Ошибка приложения: ." because the default text is put in by the
  // constructor, before the dot rule looks at it.
  EXPECT_EQ(ExceptionErrorMessage(&e, nullptr, 1024),
            GetParam().shown + Format(kServiceInfo, "EError"));
}

INSTANTIATE_TEST_SUITE_P(Table, ErrorMessageText,
                         ::testing::Values(MessageCase{"Нет файла", "Нет файла."},
                                           MessageCase{"Нет файла.", "Нет файла."},
                                           MessageCase{"Нет файла.\r\n", "Нет файла.\r\n"},
                                           MessageCase{"Две\rстроки", "Две\rстроки."},
                                           MessageCase{"", "Ошибка приложения: ."}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(ExceptionErrorMessage, ExtraLines) {
  platform::SetLastError(32);
  EError with_os("Занято");
  // Cleared before the text is built, so the extra line can only come from the code stored in
  // with_os.
  platform::SetLastError(0);
  EXPECT_EQ(ExceptionErrorMessage(&with_os, nullptr, 1024),
            "Занято." + Format(kServiceInfo, "EError") +
                "  Последняя ошибка ОС - Процесс не может получить доступ к файлу, так как этот "
                "файл занят другим процессом.\r\n");

  // The second exception is both built and rendered inside the handler, while the first is still
  // being handled; that is what brings the extra line.
  try {
    throw std::runtime_error("first");
  } catch (...) {
    ESException during("Второе");
    EXPECT_EQ(ExceptionErrorMessage(&during, nullptr, 1024),
              "Второе." + Format(kServiceInfo, "ESException") +
                  "  Исключение возникло при обработке ошибки.\r\n");
  }

  std::runtime_error foreign("boom");
  EXPECT_EQ(ExceptionErrorMessage(&foreign, nullptr, 1024),
            "boom." + Format(kServiceInfo, "std::runtime_error"));
  // The last argument limits the length: with 4 only "boom" fits, and the dot and the service
  // information are cut off.
  EXPECT_EQ(ExceptionErrorMessage(&foreign, nullptr, 4), "boom");
}

// Supplies a real code address inside the test program, for which the offset shown must differ
// from zero.
void SomewhereInTheProgram() {}

TEST(ExceptionErrorMessage, AddressIsShownInItsModule) {
  EError e("x");
  std::string text =
      ExceptionErrorMessage(&e, reinterpret_cast<const void*>(&SomewhereInTheProgram), 1024);
  EXPECT_NE(text.find("в модуле core_tests по адресу "), std::string::npos) << text;
  EXPECT_EQ(text.find("по адресу 00000000"), std::string::npos) << text;
}

}  // namespace
}  // namespace core
