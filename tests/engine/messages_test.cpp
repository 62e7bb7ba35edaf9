/*
 * Pins the engine's Russian message texts and the error record they are built from. The fixture
 * makes its own context current, so calls that take no context, such as znMessage and the
 * EZNException constructor, work on the same error_info that a test fills through Info(). A test
 * therefore records an error first and then asks for the text or builds the exception. The plain
 * ErrorInfo tests use a tDBErrorInfo directly and need no current context.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "engine/context.h"
#include "engine/engine_texts.h"

namespace engine {
namespace {

class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override { SetCurrentContext(&context_); }
  // The context is a member of the fixture, so the current pointer is cleared before that member
  // is destroyed and cannot dangle.
  void TearDown() override { SetCurrentContext(nullptr); }
  tDBErrorInfo& Info() { return context_.error_info; }
  std::string Message(int code) {
    std::string text;
    znMessage(code, text);
    return text;
  }
  tContext context_;
};

TEST(EngineTexts, LiteralsAreCp866) {
  // CP866 stores this letter in one byte, 0xA0, while UTF-8 would begin with 0xD0. The cast keeps
  // a signed char from comparing as -96.
  EXPECT_EQ(static_cast<uint8_t>(std::string("а")[0]), 0xA0);
  EXPECT_EQ(LoadEngineString(kErrorTextBase + 11), "");
  EXPECT_EQ(OperationText(11), "Захват файла: ");
  EXPECT_EQ(ProgressText(5), "");
  EXPECT_EQ(ProgressText(12), "Обновление таблицы %s . . .");
}

TEST_F(MessagesTest, TextsOfCodes) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {-2, "Нет памяти для работы"},
      {39, "Не файл Zarnex"},
      {-62, "Слишком длинное имя файла"},
      {-87, "Внутренняя ошибка: Сервис СУБД не инициализирован"},
      {-11, "Неизвестный код завершения"},   // no text of its own
      {-500, "Неизвестный код завершения"},  // capped to 112
      {-112, "Неизвестный код завершения"},
      {0, "Неизвестный код завершения"},
      {INT32_MIN, "Неизвестный код завершения"},  // |code| does not fit an int
      {INT32_MAX, "Неизвестный код завершения"},
  };
  for (const Case& c : cases) EXPECT_EQ(Message(c.code), c.text) << c.code;
}

TEST_F(MessagesTest, IoErrorTexts) {
  Info().IOError("T.ZDT", kOpRead, 38);
  EXPECT_EQ(Message(-1), "Чтение файла: T.ZDT.\rНеожиданный конец файла");
  // With no operation and OS code 0, both the operation prefix and the period after the name drop
  // out, and the general I/O text takes the second line.
  Info().IOError("T.ZDT", kOpNone, 0);
  EXPECT_EQ(Message(-1), "T.ZDT\rZarnex: ошибка В/В");
  Info().SetUserBreak("A.ZNB");
  EXPECT_EQ(Message(-1), "Запись в файл: A.ZNB.\rПрервано пользователем");
  Info().IOError("B.ZAS", kOpOpen, 32);
  EXPECT_EQ(Message(-1),
            "Открытие файла: B.ZAS.\rПроцесс не может получить доступ к файлу, так как этот "
            "файл занят другим процессом");
}

TEST_F(MessagesTest, WithoutContextNothingIsRecorded) {
  Info().IOError("T.ZDT", kOpRead, 38);
  SetCurrentContext(nullptr);
  EXPECT_EQ(znErrorInfo(), 0);
  tErrorInfo info;
  // A nonzero value is planted so that the 0 below proves znExtError overwrites the caller's
  // structure even without a context.
  info.os_code = 9;
  znExtError(info);
  EXPECT_EQ(info.os_code, 0);
  EXPECT_EQ(Message(-1), "Zarnex: ошибка В/В");
}

// Code 18 is the one row recorded under another number: Windows' "no more files" becomes 2, "file
// not found". Codes 2, 6 and 0 share kind 5.
TEST(ErrorInfo, IoErrorKindTable) {
  struct Case {
    uint32_t os_code;
    uint16_t recorded;
    uint16_t kind;
  } cases[] = {
      {5, 5, 2},     {32, 32, 2}, {33, 33, 2}, {59, 59, 2}, {37, 37, 1},
      {38, 38, 3},   {8, 8, 4},   {14, 14, 4}, {39, 39, 4}, {84, 84, 4},
      {112, 112, 4}, {2, 2, 5},   {18, 2, 5},  {6, 6, 5},   {0, 0, 5},
  };
  for (const Case& c : cases) {
    tDBErrorInfo info;
    info.IOError("F", kOpWrite, c.os_code);
    EXPECT_EQ(info.Info().os_code, c.recorded) << c.os_code;
    EXPECT_EQ(info.Info().kind, c.kind) << c.os_code;
    EXPECT_EQ(info.Info().operation, kOpWrite);
    EXPECT_EQ(info.Info().file_name, "F");
  }
}

TEST(ErrorInfo, SaveExceptionResults) {
  tDBErrorInfo info;
  EXPECT_EQ(info.SaveException(EZNCException(54)), -54);
  EXPECT_EQ(info.SaveException(EDBFileStream("x")), -1);
  EXPECT_EQ(info.SaveException(EDBUserBreak()), -1);
  // These three checks read what EDBUserBreak left, so they must stay before the next
  // SaveException.
  EXPECT_EQ(info.Info().operation, -1);
  EXPECT_EQ(info.Info().os_code, 37);
  EXPECT_EQ(info.Info().kind, 1);
  EXPECT_EQ(info.SaveException(std::runtime_error("boom")), -110);
  EXPECT_EQ(info.Info().exception_message, "boom");
}

TEST_F(MessagesTest, CaughtExceptionTextFollowsCode110) {
  EXPECT_EQ(Info().SaveException(std::runtime_error("Сбой")), -110);
  EXPECT_EQ(Message(-110), "Исключение: Сбой");
}

TEST_F(MessagesTest, InformationTexts) {
  amInfoMessage(4, 12, 3, "PROBLEM");
  // Information accumulates: this text is appended to the one from amInfoMessage, each starting
  // with its own line break.
  Info().InfoMessage(1, {int64_t{100}, std::string("C:\\"), int64_t{200}, std::string("D:\\")});
  EXPECT_EQ(Info().Info().information,
            "\r\nПроиндексировано  12 ключа(ей). 3 отвергнутых записей выведено в таблицу "
            "PROBLEM\r\nТребуется 100 Кб на диске \"C:\\\" и 200 Kб на диске \"D:\\\".");
  // Placeholders without an argument yield nothing, so only the two blanks around %s remain after
  // "1%".
  EXPECT_EQ(FormatEngineText("%d%% %s %d", {int64_t{1}}), "1%  ");
}

// Which name is shown depends on the code: for 53 the recorded error name replaces the one passed
// in, while 55 ignores the recorded "X" even when no name is passed.
TEST_F(MessagesTest, ExceptionTexts) {
  struct Case {
    int code;
    const char* name;
    const char* error_name;
    const char* message;
  } cases[] = {
      {-39, "", "", "Ошибка Zarnex\rНе файл Zarnex.\rКод: 39."},
      {-39, "A.ZNB", "", "Ошибка Zarnex\rНе файл Zarnex.\rКод: 39.  Файл: A.ZNB."},
      {-53, "A.ZNB", "B.ZNB",
       "Ошибка Zarnex\rНеверная версия файла Zarnex.\rКод: 53.  Файл: B.ZNB."},
      {-72, "T", "", "Ошибка Zarnex\rТаблица задействована в транзакциях.\rКод: 72.  Таблица: T."},
      {-55, "KLIENT", "X", "Ошибка Zarnex\rТакая таблица уже имеется.\rКод: 55.  Таблица: KLIENT."},
      {-55, "", "X", "Ошибка Zarnex\rТакая таблица уже имеется.\rКод: 55."},
      {-500, "", "", "Ошибка Zarnex\rНеизвестный код завершения.\rКод: 500."},
      {INT32_MIN + 1, "", "", "Ошибка Zarnex\rНеизвестный код завершения.\rКод: 2147483647."},
  };
  for (const Case& c : cases) {
    Info().Clear();
    Info().SetErrorName(c.error_name);
    EZNException e(c.code, c.name);
    EXPECT_EQ(e.Message(), c.message) << c.code << " " << c.name;
    // INT32_MIN has no row here because this negation would overflow.
    EXPECT_EQ(e.Code(), -c.code);
    EXPECT_EQ(e.OsCode(), 0u);
    EXPECT_EQ(e.Operation(), 0);
    EXPECT_TRUE(e.GetWriteToLog());
  }
  // The lowest int has no int absolute value; the code is held at the highest.
  EXPECT_EQ(EZNException(INT32_MIN).Code(), INT32_MAX);
}

TEST_F(MessagesTest, LockTimeOutException) {
  Info().IOError("T.ZDT", kOpLock, 33);
  EZNException e(-1);
  EXPECT_EQ(e.Code(), 1);
  EXPECT_EQ(e.OsCode(), 33u);
  EXPECT_EQ(e.Operation(), 11);
  EXPECT_EQ(e.Name(), "T.ZDT");
  std::string m = e.Message();
  // The title takes 13 bytes in CP866, so its '\r' is at index 13; searching from 14 finds the
  // second one, and the first two lines are compared.
  EXPECT_EQ(m.substr(0, m.find('\r', 14)), "Ошибка Zarnex\rЗахват файла: T.ZDT.");
  EXPECT_EQ(m.substr(m.rfind('\r') + 1), "Код ОС: 33. Операция СУБД: 11.");
  EXPECT_NE(m.find("Код: 1.  Таблица: T.ZDT.\r"), std::string::npos);

  // The record still holds T.ZDT, but a name given to the constructor takes precedence over it.
  EZNException named(-1, "KLIENT");
  EXPECT_EQ(named.Name(), "KLIENT");
  EXPECT_NE(named.Message().find("Код: 1.  Таблица: KLIENT.\r"), std::string::npos);
}

TEST_F(MessagesTest, UserBreakIsNotLogged) {
  Info().SetUserBreak("T.ZDT");
  EZNException e(-1);
  EXPECT_FALSE(e.GetWriteToLog());
  std::string m = e.Message();
  EXPECT_EQ(m.substr(m.rfind('\r') + 1), "Код ОС: 37. Операция СУБД: 3.");
}

}  // namespace
}  // namespace engine
