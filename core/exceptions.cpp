// Construction of the system's exceptions, their message text and log entry, and the
// pre-raise hook chain.
#include "core/exceptions.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <typeinfo>

#include "core/clock.h"
#include "core/code_pages.h"
#include "core/log_hook.h"
#include "core/object_base.h"
#include "platform/debug_info.h"
#include "platform/env.h"
#include "platform/last_error.h"

namespace core {

namespace {

// Builds exceptions with the thread's OS error captured at construction, composes their shown and
// logged text, and keeps the two slots a raise passes through. RunPreRaise calls the hook and then
// the notifier before the throw; with OnRaise in the hook chain, the entry is written through
// LoggingIt and LogErrorEntry. The write-to-log flag ties the parts together: constructors set it,
// OnRaise obeys it, LogShownError reads it to avoid a second entry, and ssSuspendException clears
// it.
std::atomic<PreRaiseHook> g_pre_raise_hook{nullptr};
std::atomic<RaiseNotifier> g_raise_notifier{nullptr};
thread_local bool t_logging = false;

// The log entry is built in a buffer of this many bytes, the closing zero included.
constexpr size_t kLogBuffer = 4096;
constexpr size_t kLogMaxText = kLogBuffer - 1;

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Exception::Exception(std::string message) : message_(std::move(message)) {
  flags_ = 1;
  // Read at construction, so an OS call made between the failure and this point can change the
  // code that is reported.
  system_error_code_ = platform::GetLastError();
  if (system_error_code_ != 0) system_message_ = platform::SysErrorMessage(system_error_code_);
  raised_while_handling_ = std::current_exception() != nullptr;
}

Exception::Exception(std::string message, bool write_to_log) : Exception(std::move(message)) {
  SetWriteToLog(write_to_log);
}

// The system's texts are CP866; without OEM mode messages are kept in CP1251.
ESException::ESException(std::string message)
    : Exception(IsOemMode() ? std::move(message) : sOemToAnsi(message)) {}
// Delegating converts the text just once; the flag then replaces the logging that the base
// constructor turned on.
ESException::ESException(std::string message, bool write_to_log) : ESException(std::move(message)) {
  SetWriteToLog(write_to_log);
}

EError::EError(std::string message)
    : ESException(message.empty() ? std::string(kDefaultErrorText) : std::move(message)) {
  SetWriteToLog(false);
}
// The delegated constructor turns logging off, so the caller's choice has to be applied after it.
EError::EError(std::string message, bool write_to_log) : EError(std::move(message)) {
  SetWriteToLog(write_to_log);
}

EUserInterrupt::EUserInterrupt() : ESException(std::string()) {
  SetWriteToLog(false);
}

// Two casts are needed because EAbort derives from Exception directly and EAppShutDown from
// EError; a pointer cast also matches descendants.
bool RemovableException(const std::exception& e) {
  return dynamic_cast<const EAbort*>(&e) == nullptr &&
         dynamic_cast<const EAppShutDown*>(&e) == nullptr;
}

PreRaiseHook SetPreRaiseHook(PreRaiseHook hook) {
  // The exchange is one atomic step, so two installers can't both receive the same predecessor and
  // drop a link of the chain.
  return g_pre_raise_hook.exchange(hook);
}
PreRaiseHook GetPreRaiseHook() {
  return g_pre_raise_hook.load();
}
RaiseNotifier SetRaiseNotifier(RaiseNotifier notifier) {
  return g_raise_notifier.exchange(notifier);
}

namespace internal {
void RunPreRaise(const Exception& e, const void* address) {
  // Each slot is loaded once into a local, so a hook removed between the test and the call can't
  // lead to a null call. A hook that throws keeps the notifier from running.
  if (PreRaiseHook hook = g_pre_raise_hook.load()) hook(e, address);
  if (RaiseNotifier notifier = g_raise_notifier.load()) notifier(e, address);
}
}  // namespace internal

void RaiseAgain(const Exception& e, const void* address) {
  internal::RunPreRaise(e, address != nullptr ? address : __builtin_return_address(0));
  // Throw is virtual and keeps the dynamic type; a plain throw of e here would slice it to
  // Exception.
  e.Throw();
  __builtin_unreachable();  // a virtual call is not trusted to be noreturn
}

void RaiseLogged(std::string message, const std::source_location& where) {
  Raise(EError(std::move(message), true), where);
}

void Abort() {
  Raise(CreateRes<EAbort>(ResString(kSOperationAborted)));
}

bool AppendDot(std::string_view text) {
  // Without the empty test, an exception with no message would be shown with a lone dot in front
  // of its service information.
  if (text.empty() || text.ends_with('.')) return false;
  return !text.ends_with(".\r\n");
}

std::string ExceptionClassName(const std::exception* e) {
  if (e == nullptr) return {};
  if (auto* x = dynamic_cast<const Exception*>(e)) return x->ClassName();
  int status = 0;
  // The demangled name is a malloc buffer that the caller must free; if demangling fails, the raw
  // type name is used and free gets a null pointer, which is allowed.
  char* name = abi::__cxa_demangle(typeid(*e).name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name != nullptr ? name : typeid(*e).name();
  std::free(name);
  return out;
}

std::string ExceptionErrorMessage(const std::exception* e, const void* address, size_t max_length) {
  platform::CodeLocation where = platform::LocateCode(address);
  std::string module = Utf8ToOem(BaseName(where.module_file));
  // Narrowed to the 32 bits that %08X reads: offset 0x1A2B3C is printed as 001A2B3C.
  auto shown = static_cast<uint32_t>(where.offset);
  auto* x = dynamic_cast<const Exception*>(e);
  std::string message = x != nullptr ? x->Message() : e != nullptr ? e->what() : "";
  std::string class_name = ExceptionClassName(e);

  // The fixed texts (and the OS message, CP866 like them) meet a CP1251 message only when
  // OEM mode is off.
  std::string tail;
  if (x != nullptr && !x->SystemMessage().empty()) {
    tail = Format(
        "\r\nСлужебная информация:\r\n  Исключение %s в модуле %s по адресу %08X.\r\n"
        "  Последняя ошибка ОС - %s\r\n",
        class_name.c_str(), module.c_str(), shown, x->SystemMessage().c_str());
  } else {
    tail = Format("\r\nСлужебная информация:\r\n  Исключение %s в модуле %s по адресу %08X.\r\n",
                  class_name.c_str(), module.c_str(), shown);
  }
  if (x != nullptr && x->RaisedWhileHandling())
    tail += "  Исключение возникло при обработке ошибки.\r\n";

  std::string text = message;
  if (AppendDot(message)) text += '.';
  // Only the tail is converted: an ESException message was already brought to this code page by
  // its constructor, and a second conversion would garble it.
  text += IfAnsiMode(tail);
  // The cut counts bytes and takes them from the end, so a long message pushes out the service
  // information first.
  if (text.size() > max_length) text.resize(max_length);
  return text;
}

void Exception::LoggingIt(const void* address) const { LogErrorEntry(this, address); }

void LogErrorEntry(const std::exception* e, const void* address) {
  std::string text;
  // A lambda, so that running out of room can leave the build early while the text made so far is
  // still printed below.
  auto build = [&] {
    // The 2 leaves room for the leading blanks: 4093 + 2 = 4095 bytes, the most the buffer takes
    // beside its zero.
    text = "  " + ExceptionErrorMessage(e, address, kLogMaxText - 2);
    // Lone CRs get their LF; every line is indented by two blanks.
    for (size_t i = 0; i < text.size(); ++i) {
      // EConcat joins messages with a lone CR. "a\rb" first becomes "a\r\nb", and the next pass
      // meets the new LF and indents, giving "a\r\n  b".
      if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) {
        if (text.size() + 2 > kLogBuffer) return;
        text.insert(i + 1, 1, '\n');
      } else if (text[i] == '\n') {
        if (text.size() + 3 > kLogBuffer) return;
        text.insert(i + 1, "  ");
        // Steps over the two blanks just inserted.
        i += 2;
      }
    }
    CivilTime now = Now();
    std::string date =
        IfAnsiMode(Format("\r\nДата %2.2d/%2.2d/%4.4d время %2.2d:%2.2d:%2.2d\r\n", now.day,
                          now.month, now.year, now.hour, now.minute, now.second));
    if (text.size() + date.size() + 1 > kLogBuffer) return;
    // Added after the indenting loop, so the date line stays at the margin.
    text.insert(0, date);
    text += IfAnsiMode(Format("  Процесс $%8.8x Нить $%8.8x\r\n", platform::GetEnv().CurrentProcessId(),
                              platform::GetEnv().CurrentThreadId()));
    if (text.size() > kLogMaxText) text.resize(kLogMaxText);
  };
  try {
    build();
  } catch (...) {
    // A failure midway still leaves a partial entry in the log; OnRaise and LogShownError swallow
    // the rethrown exception.
    LogPrint(text);
    throw;
  }
  LogPrint(text);
}

void LogShownError(const std::exception& e, const void* address) {
  auto* x = dynamic_cast<const Exception*>(&e);
  if (x != nullptr && x->GetWriteToLog()) return;  // its entry was written when it was raised
  try {
    // The virtual call lets a class write its own form of entry; exceptions not derived from
    // Exception get the common one.
    if (x != nullptr) x->LoggingIt(address);
    else LogErrorEntry(&e, address);
  } catch (...) {
  }
}

void OnRaise(const Exception& e, const void* address) {
  if (t_logging) return;
  t_logging = true;
  try {
    if (e.GetWriteToLog()) e.LoggingIt(address);
  } catch (...) {
  }
  // Reached after a failed entry too, since the handler above swallows it; a flag left set would
  // stop logging on this thread for good.
  t_logging = false;
}

// The pointer must hold an exception, because rethrowing an empty one is undefined.
void ssSuspendException(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (Exception& x) {  // the very object the pointer holds
    x.SetWriteToLog(false);
  } catch (...) {
  }
  // An exception that cannot own anything (not ours) drops the older ones; they were
  // logged when raised.
  if (std::exception_ptr older = GetDeferredException(); older && older != e)
    internal::AttachOwned(e, std::move(older));
  SetDeferredException(std::move(e));
}

}  // namespace core
