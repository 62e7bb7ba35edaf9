// Construction of the system's exceptions and the pre-raise hook chain.
#include "core/exceptions.h"

#include "platform/last_error.h"

namespace core {

namespace {
PreRaiseHook g_pre_raise_hook = nullptr;
}  // namespace

Exception::Exception(std::string message) : message_(std::move(message)) {
  flags_ = 1;
  system_error_code_ = platform::GetLastError();
  if (system_error_code_ != 0) system_message_ = platform::SysErrorMessage(system_error_code_);
  raised_while_handling_ = std::current_exception() != nullptr;
}

Exception::Exception(std::string message, bool write_to_log) : Exception(std::move(message)) {
  SetWriteToLog(write_to_log);
}

void Exception::LoggingIt(const void*) const {}

// OEM mode is always on in this program, so the CP866 message is kept as it is.
ESException::ESException(std::string message) : Exception(std::move(message)) {}
ESException::ESException(std::string message, bool write_to_log)
    : ESException(std::move(message)) {
  SetWriteToLog(write_to_log);
}

EError::EError(std::string message)
    : ESException(message.empty() ? std::string(kDefaultErrorText) : std::move(message)) {
  SetWriteToLog(false);
}
EError::EError(std::string message, bool write_to_log) : EError(std::move(message)) {
  SetWriteToLog(write_to_log);
}

EUserInterrupt::EUserInterrupt() : ESException(std::string()) { SetWriteToLog(false); }

bool RemovableException(const std::exception& e) {
  return dynamic_cast<const EAbort*>(&e) == nullptr &&
         dynamic_cast<const EAppShutDown*>(&e) == nullptr;
}

PreRaiseHook SetPreRaiseHook(PreRaiseHook hook) {
  PreRaiseHook old = g_pre_raise_hook;
  g_pre_raise_hook = hook;
  return old;
}

PreRaiseHook GetPreRaiseHook() { return g_pre_raise_hook; }

namespace internal {
void RunPreRaise(const Exception& e, const void* address) {
  if (g_pre_raise_hook != nullptr) g_pre_raise_hook(e, address);
}
}  // namespace internal

void RaiseAgain(const Exception& e, const void* address) {
  internal::RunPreRaise(e, address != nullptr ? address : __builtin_return_address(0));
  e.Throw();
}

}  // namespace core
