// The per-context record of the engine's last failure, and the exceptions the engine raises
// and turns into result codes. Entries never clear the record: each failure overwrites what
// it records, so the caller can read the details after a negative result.
#ifndef ENGINE_ERROR_INFO_H_
#define ENGINE_ERROR_INFO_H_

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>

#include "core/exceptions.h"
#include "engine/result_codes.h"

namespace engine {

using core::ESException;

struct tErrorInfo {
  int16_t operation = 0;          // I/O operation of the last I/O error; -1 user break; 0 none
  uint16_t kind = 0;              // kIoKind* of the last I/O error
  uint16_t os_code = 0;           // operating-system code of the last I/O error
  std::string file_name;          // file of the last I/O error
  std::string error_name;         // table or object an error concerns
  std::string information;        // information messages, each after CR LF
  std::string exception_message;  // message of the last exception caught in the engine
};

// Argument of an information text: %d takes the next integer, %s the next string.
using tInfoArg = std::variant<int64_t, std::string>;

// The class of an I/O error by its operating-system code.
uint16_t IoErrorKind(uint32_t os_code);

class tDBErrorInfo {
 public:
  void Clear() { info_ = tErrorInfo(); }
  void SetErrorName(std::string_view name) { info_.error_name = name; }
  // Records an I/O error; code 18 (no more files) is kept as 2 (file not found).
  void IOError(std::string_view file_name, int16_t operation, uint32_t os_code);
  void SetUserBreak(std::string_view file_name) { IOError(file_name, kOpWrite, kOsUserBreak); }
  // Formats information text n and appends it after a line break.
  void InfoMessage(int n, std::initializer_list<tInfoArg> args);
  // For an entry that caught `e`: stores its message and answers the result code.
  tZnResult SaveException(const std::exception& e);

  const tErrorInfo& Info() const { return info_; }
  void Restore(const tErrorInfo& info) { info_ = info; }

 private:
  tErrorInfo info_;
};

// Formats an engine text with %d and %s placeholders; integers and strings are taken in
// their own orders, so a text never reads an integer as a string. A missing argument
// leaves its place empty.
std::string FormatEngineText(std::string_view text, std::initializer_list<tInfoArg> args);

// Raised by the engine's core routines to abandon an operation with error `code`.
class EZNCException : public core::ESException {
 public:
  explicit EZNCException(int32_t code) : core::ESException(std::string(), false), code_(code) {}
  const char* ClassName() const noexcept override { return "EZNCException"; }
  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr MakePtr() const override { return std::make_exception_ptr(*this); }
  int32_t Code() const { return code_; }

 private:
  int32_t code_;
};

// A user's break inside the engine; answered as an I/O error with code 37.
class EDBUserBreak : public core::ESException {
 public:
  EDBUserBreak() : core::ESException(std::string(), false) {}
  const char* ClassName() const noexcept override { return "EDBUserBreak"; }
  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr MakePtr() const override { return std::make_exception_ptr(*this); }
};

// A failure of an engine file stream; the details are in the error information.
VT_DECLARE_EXCEPTION(EDBFileStream, ESException);

// The exception the database layer makes of a negative engine result.
class EZNException : public core::ESException {
 public:
  // Builds the message and fields from the code and the calling thread's error information.
  explicit EZNException(int code, std::string_view name = {});
  EZNException(std::string message, int code, uint32_t os_code, int operation, std::string name)
      : core::ESException(std::move(message)),
        code_(code),
        os_code_(os_code),
        operation_(operation),
        name_(std::move(name)) {}
  const char* ClassName() const noexcept override { return "EZNException"; }
  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr MakePtr() const override { return std::make_exception_ptr(*this); }

  int Code() const { return code_; }
  uint32_t OsCode() const { return os_code_; }
  int Operation() const { return operation_; }
  const std::string& Name() const { return name_; }

 private:
  int code_ = 0;
  uint32_t os_code_ = 0;
  int operation_ = 0;
  std::string name_;
};

// The two failure forms below the entry bracket (engine/README.md, "Error rule"). Damaged
// data (a bad associator, data file, index file, change log, table file or transaction log)
// found by either leaves a line in the program log naming the source line that found it.

// Abandons the current engine operation with error `code` (positive): the form of routines
// that answer a value, a handle or nothing.
[[noreturn]] void ZnAbort(int32_t code,
                          const std::source_location& where = std::source_location::current());

// Answers -`code`: the form of routines that answer a result code.
tZnResult ZnFail(int32_t code, const std::source_location& where = std::source_location::current());

}  // namespace engine

#endif  // ENGINE_ERROR_INFO_H_
