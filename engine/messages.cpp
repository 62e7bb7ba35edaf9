// The texts of result codes, and the exception the database layer makes of a negative
// result. Texts are handed out in CP866.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/code_pages.h"
#include "engine/context.h"
#include "engine/engine_texts.h"
#include "platform/last_error.h"

namespace engine {

namespace {

// The system's text for an OS code, without trailing blanks, control characters or dots.
std::string OsCodeText(uint32_t os_code) {
  std::string text = platform::SysErrorMessage(os_code);
  if (text.size() > 4097) text.resize(4097);
  // The cast matters where char is signed: bytes above 0x7F, such as Cyrillic letters, would be
  // negative there and be trimmed as control characters.
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

// Joins two parts with "\r": the operation and file, then the cause. If either is empty the other
// stands alone without the separator.
std::string IoErrorText(const tErrorInfo& info) {
  std::string first = info.file_name;
  if (info.operation != 0) first = OperationText(info.operation) + info.file_name + ".";
  std::string second;
  switch (info.os_code) {
    // No OS code was recorded, so the general I/O text serves as the cause.
    case 0:
      second = ErrorText(kZnIOError);
      break;
    case kOsUserBreak:
      second = "Прервано пользователем";
      break;
    case kOsEndOfFile:
      second = "Неожиданный конец файла";
      break;
    default:
      second = OsCodeText(info.os_code);
      break;
  }
  if (first.empty()) return second;
  if (second.empty()) return first;
  return first + "\r" + second;
}

}  // namespace

namespace {

std::string MessageText(int n) {
  tErrorInfo info;
  znExtError(info);
  if (n == kZnIOError) return IoErrorText(info);
  std::string text = ErrorText(n);
  // A code without a text of its own gets the one stored under kLastErrorText.
  if (text.empty()) text = ErrorText(kLastErrorText);
  if (n == kZnException) text += info.exception_message;
  return text;
}

}  // namespace

// The sign is ignored, so -45 and 45 give the same text, and anything above kLastErrorText is
// treated as that code. I/O and exception texts also draw on the last recorded error, so call this
// before another operation replaces it.
tZnResult znMessage(int code, std::string& text) {
  // In 64 bits: the absolute value of the lowest int does not fit an int.
  const int n = static_cast<int>(std::min<int64_t>(std::llabs(int64_t{code}), kLastErrorText));
  text = MessageText(n);
  // Resource texts come in the ANSI code page outside OEM mode.
  if (!core::IsOemMode()) text = core::sAnsiToOem(text);
  return 0;
}

namespace {

// Composes the full message and also fills `name`, `os_code` and `operation` for the exception's
// fields. The code shown is `n` itself, even where znMessage fell back to the text of
// kLastErrorText.
std::string BuildMessage(int n, std::string_view given, std::string& name, uint32_t& os_code,
                         int& operation) {
  std::string t;
  znMessage(n, t);
  if (!t.empty()) t = "\r" + t;
  std::string message = "Ошибка Zarnex" + t + ".\rКод: " + std::to_string(n) + ".";

  tErrorInfo info;
  znExtError(info);
  name = n == kZnIOError ? info.file_name : info.error_name;
  os_code = n == kZnIOError ? info.os_code : 0;
  operation = n == kZnIOError ? info.operation : 0;

  switch (n) {
    case kZnIOError:
      // For I/O errors the caller's name takes precedence over the recorded file.
      if (!given.empty()) name = given;
      if (!name.empty()) message += "  Таблица: " + name + ".";
      if (os_code != 0 || operation != 0) {
        message += "\r";
        if (os_code != 0) message += "Код ОС: " + std::to_string(os_code) + ".";
        if (os_code != 0 && operation != 0) message += " ";
        if (operation != 0) message += "Операция СУБД: " + std::to_string(operation) + ".";
      }
      break;
    case kZnNotZarnexFile:
    case kZnWrongFileKind:
    case kZnWrongFileVersion:
    case kZnOldFileVersion:
    case kZnTableInTransactions:
      // Here the recorded name takes precedence, and the caller's is the fallback.
      if (name.empty()) name = given;
      if (!name.empty()) {
        message += n == kZnTableInTransactions ? "  Таблица: " : "  Файл: ";
        message += name + ".";
      }
      break;
    default:
      if (!given.empty()) message += "  Таблица: " + std::string(given) + ".";
      break;
  }
  return message;
}

}  // namespace

EZNException::EZNException(int code, std::string_view name) : core::ESException(std::string()) {
  // Widened first because the absolute value of the lowest int, 2147483648, does not fit an int;
  // it is stored as INT32_MAX.
  code_ = static_cast<int>(std::min<int64_t>(std::llabs(int64_t{code}), INT32_MAX));
  // The message is set here and not passed to the base constructor because BuildMessage writes
  // into members that are constructed only after the base.
  SetMessage(BuildMessage(code_, name, name_, os_code_, operation_));
  SetWriteToLog(znErrorInfo() != kIoKindUserBreak);
}

}  // namespace engine
