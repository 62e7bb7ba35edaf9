// The system's exception classes and the single raise path.
//
// Every error is an object derived from `Exception`, which adds to std::exception a second
// message from the operating system, its error code, a raised-while-handling flag, an owned
// (chained) exception, and a flags byte deciding whether the raise is logged and whether the
// call stack goes with it. Logging happens at the moment of raising: `Raise` runs the
// pre-raise hook chain and then throws.
#ifndef CORE_EXCEPTIONS_H_
#define CORE_EXCEPTIONS_H_

#include <concepts>
#include <cstdarg>
#include <cstdint>
#include <exception>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>

#include "core/format.h"
#include "core/res_strings.h"

namespace core {

class Exception : public std::exception {
 public:
  // Stores the message, turns logging on and takes the thread's last OS error.
  explicit Exception(std::string message = {});
  Exception(std::string message, bool write_to_log);
  ~Exception() override = default;
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;

  const char* what() const noexcept override { return message_.c_str(); }
  // The exact class name shown in the service information of a message.
  virtual const char* ClassName() const noexcept { return "Exception"; }
  // Throws a copy of the object as its own dynamic type.
  [[noreturn]] virtual void Throw() const { throw *this; }
  virtual std::exception_ptr MakePtr() const { return std::make_exception_ptr(*this); }
  // Writes the exception's program-log entry; `address` is the raise address.
  virtual void LoggingIt(const void* address) const;

  const std::string& Message() const { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }
  int32_t HelpContext() const { return help_context_; }
  void SetHelpContext(int32_t context) { help_context_ = context; }

  // Bit 0: write to the log; bit 1: do not write the call stack.
  uint8_t Flags() const { return flags_; }
  bool GetWriteToLog() const { return (flags_ & 1) != 0; }
  void SetWriteToLog(bool on) { flags_ = on ? (flags_ | 1) : (flags_ & ~1); }
  bool GetWriteStack() const { return (flags_ & 2) == 0; }
  void SetWriteStack(bool on) { flags_ = on ? (flags_ & ~2) : (flags_ | 2); }

  const std::string& SystemMessage() const { return system_message_; }
  uint32_t SystemErrorCode() const { return system_error_code_; }
  bool RaisedWhileHandling() const { return raised_while_handling_; }

  // Freed with the exception; chains exceptions deferred while objects were destroyed.
  const std::exception_ptr& OwnedObject() const { return owned_; }
  void SetOwnedObject(std::exception_ptr owned) { owned_ = std::move(owned); }

  // Where the raise helper was called; not part of any stored or shown text.
  const std::source_location& Where() const { return where_; }
  void SetWhere(const std::source_location& where) { where_ = where; }

 private:
  std::string message_;
  int32_t help_context_ = 0;
  uint8_t flags_ = 0;
  std::string system_message_;
  bool raised_while_handling_ = false;
  uint32_t system_error_code_ = 0;
  std::exception_ptr owned_;
  std::source_location where_;
};

// Declares the per-class members every exception class needs; constructors are inherited.
#define VT_EXCEPTION_CLASS_BODY(Name, Base)         \
 public:                                            \
  using Base::Base;                                 \
  const char* ClassName() const noexcept override { \
    return #Name;                                   \
  }                                                 \
  [[noreturn]] void Throw() const override {        \
    throw *this;                                    \
  }                                                 \
  std::exception_ptr MakePtr() const override {     \
    return std::make_exception_ptr(*this);          \
  }

// A plain exception class derived from Base with nothing of its own.
#define VT_DECLARE_EXCEPTION(Name, Base) \
  class Name : public Base {             \
    VT_EXCEPTION_CLASS_BODY(Name, Base)  \
  }

// The system's exception base: its texts are CP866.
class ESException : public Exception {
 public:
  explicit ESException(std::string message = {});
  ESException(std::string message, bool write_to_log);
  const char* ClassName() const noexcept override { return "ESException"; }
  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr MakePtr() const override { return std::make_exception_ptr(*this); }
};

// An application error: not logged unless asked; an empty message gets the default text.
class EError : public ESException {
 public:
  explicit EError(std::string message = {});
  EError(std::string message, bool write_to_log);
  const char* ClassName() const noexcept override { return "EError"; }
  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr MakePtr() const override { return std::make_exception_ptr(*this); }
};

inline constexpr const char* kDefaultErrorText = "Ошибка приложения: ";

// Passes every catch-all handler and ends the run quietly.
VT_DECLARE_EXCEPTION(EAppShutDown, EError);
VT_DECLARE_EXCEPTION(EInvalidDate, EError);

// A user's cancel: neither logged nor shown.
class EUserInterrupt : public ESException {
 public:
  EUserInterrupt();
  const char* ClassName() const noexcept override { return "EUserInterrupt"; }
  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr MakePtr() const override { return std::make_exception_ptr(*this); }
};

// The runtime's silent abort; not removable.
VT_DECLARE_EXCEPTION(EAbort, Exception);

template <class E>
concept SystemException = std::derived_from<std::remove_cvref_t<E>, Exception>;

// Per-raise logging decision: bit 0 logs, bit 1 leaves the call stack out.
template <SystemException E>
std::remove_cvref_t<E> ELog(E&& e, uint8_t flags) {
  std::remove_cvref_t<E> r(std::forward<E>(e));
  r.SetWriteToLog((flags & 1) != 0);
  r.SetWriteStack((flags & 2) == 0);
  return r;
}

// The error's message becomes the cause's message, CR, and its own old message.
template <SystemException E>
std::remove_cvref_t<E> EConcat(const std::exception& cause, E&& error, uint8_t flags) {
  std::remove_cvref_t<E> r(std::forward<E>(error));
  r.SetMessage(std::string(cause.what()) + '\r' + r.Message());
  return ELog(std::move(r), flags);
}

// The other constructors of every exception class. Each ends in the class's own message
// constructor, so the class decides the flags; CreateFmt is `E(Format(fmt, ...))`.
template <SystemException E = Exception>
requires std::constructible_from<E, std::string>
__attribute__((format(printf, 1, 2))) E CreateFmt(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string message = FormatV(fmt, args);
  va_end(args);
  return E(std::move(message));
}

// The text of a resource string (CP866 in OEM mode).
template <SystemException E = Exception>
requires std::constructible_from<E, std::string> E CreateRes(const ResStringRec& res) {
  return E(LoadResString(res));
}

// The resource text is the format; only our own resource texts may be used.
template <SystemException E = Exception, class... Args>
requires std::constructible_from<E, std::string> E CreateResFmt(const ResStringRec& res,
                                                                Args... args) {
  return E(FormatUnchecked(LoadResString(res).c_str(), args...));
}

template <SystemException E = Exception>
requires std::constructible_from<E, std::string> E CreateHelp(std::string message,
                                                              int32_t help_context) {
  E e(std::move(message));
  e.SetHelpContext(help_context);
  return e;
}

// False for EAbort and EAppShutDown and their descendants.
bool RemovableException(const std::exception& e);

// Pre-raise hooks form a chain: each installer keeps and calls the one it replaced.
using PreRaiseHook = void (*)(const Exception& e, const void* address);
PreRaiseHook SetPreRaiseHook(PreRaiseHook hook);
PreRaiseHook GetPreRaiseHook();

// Told of every raise after the pre-raise hook (the call-stack writer of stack_log.h).
using RaiseNotifier = void (*)(const std::exception& e, const void* address);
RaiseNotifier SetRaiseNotifier(RaiseNotifier notifier);

// The pre-raise hook of the exception unit: writes the log entry of an exception that is to
// be logged. Guarded per thread: an exception raised while an entry is written is raised
// normally and not logged; whatever the entry raises is swallowed.
void OnRaise(const Exception& e, const void* address);

// The suspend hook (object_base.h): the exception was logged when first raised, so logging
// goes off; the thread's deferred exception becomes its owned object; it becomes the thread's
// deferred exception.
void ssSuspendException(std::exception_ptr e);

// True when a dot is to follow the text: it is not empty and ends neither with "." nor with
// ".", CR, LF.
bool AppendDot(std::string_view text);

// The text shown and logged for an exception raised at `address`: the message with its dot,
// the service information (class, module, address in the module) and the OS error, cut to
// `max_length`. `e` may be null (a raised object that is no std::exception). The address is
// shown as eight upper-case hex digits: on 64-bit the low 32 bits of its module offset.
std::string ExceptionErrorMessage(const std::exception* e, const void* address, size_t max_length);
// The program-log entry of an exception (what `Exception::LoggingIt` writes), for any
// exception; `e` may be null.
void LogErrorEntry(const std::exception* e, const void* address);
// An error shown to the user by its message alone: its service information (class, address,
// OS error) goes to the program log, unless its entry was written when it was raised.
void LogShownError(const std::exception& e, const void* address);
// The class name shown for any exception: ours by ClassName, others demangled.
std::string ExceptionClassName(const std::exception* e);

// Raises EAbort with the runtime's text "Опреация прервана".
[[noreturn]] void Abort();

namespace internal {
void RunPreRaise(const Exception& e, const void* address);
}  // namespace internal

// The one raise path of the system's exceptions: runs the pre-raise hooks, then throws.
template <SystemException E>
[[noreturn]] __attribute__((noinline)) void Raise(
    E&& e, const std::source_location& where = std::source_location::current()) {
  std::remove_cvref_t<E> x(std::forward<E>(e));
  x.SetWhere(where);
  internal::RunPreRaise(x, __builtin_return_address(0));
  throw x;
}

// Raises an exception already built (a deferred one, a re-raise) through the hooks.
[[noreturn]] void RaiseAgain(const Exception& e, const void* address = nullptr);

// Raises an application error (EError) that writes its program-log entry, as the layers above
// raise their failures.
[[noreturn]] void RaiseLogged(std::string message,
                              const std::source_location& where = std::source_location::current());

}  // namespace core

#endif  // CORE_EXCEPTIONS_H_
