// Exceptions the operating system raises (hardware faults, in-page errors) and the in-page
// error rule: such an error ends the process with exit code 233 after its log entry and its
// message. A fault on a mapped page (SIGBUS, caught by the platform) is the in-page error:
// InitRuntime installs OnMappedPageFault for it.
#ifndef CORE_EXTERNAL_EXCEPTIONS_H_
#define CORE_EXTERNAL_EXCEPTIONS_H_

#include <cstdint>
#include <exception>

#include "core/exceptions.h"

namespace core {

// Windows exception codes.
inline constexpr uint32_t kInPageError = 0xC0000006;
inline constexpr int kInPageErrorExitCode = 233;

struct ExceptionRecord {
  uint32_t code = 0;
  const void* address = nullptr;
};

VT_DECLARE_EXCEPTION(EExternal, Exception);

class EExternalException : public EExternal {
 public:
  EExternalException(std::string message, const ExceptionRecord& record)
      : EExternal(std::move(message)), record_(record) {}
  const char* ClassName() const noexcept override { return "EExternalException"; }
  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr MakePtr() const override { return std::make_exception_ptr(*this); }
  const ExceptionRecord& Record() const { return record_; }

 private:
  ExceptionRecord record_;
};

// Makes the exception object for an OS exception record; a chain like the other hooks.
using ExceptionObjectHook = std::exception_ptr (*)(const ExceptionRecord& record);
ExceptionObjectHook SetExceptionObjectHook(ExceptionObjectHook hook);

// The platform's form: an EExternalException "External exception %X".
std::exception_ptr DefaultExceptionObject(const ExceptionRecord& record);
// The system's form: an in-page error becomes an EExternalException with the system's text
// (logged); every other code goes to the function it replaced.
std::exception_ptr GetExceptionObject(const ExceptionRecord& record);

// Builds the object through the hook and raises it through the pre-raise hooks.
[[noreturn]] void RaiseExternalException(const ExceptionRecord& record);

// The platform's mapped-page fault, inside the signal: raises the in-page error at the address
// through the raise path (its log entry, its message, the end of the process), never letting
// the exception out of the signal. Returns only when an installed exit hook let the process go
// on.
void OnMappedPageFault(const void* address);

// The system's pre-raise hook: the in-page rule for an EExternalException of code
// 0xC0000006, the hook it replaced for everything else.
void DoExceptionPreRaise(const Exception& e, const void* address);

// How the process ends; tests replace it. Should the hook return, the raise goes on.
using ExitProcessHook = void (*)(int exit_code);
ExitProcessHook SetExitProcessHook(ExitProcessHook hook);

namespace internal {
// The hooks DoExceptionPreRaise and GetExceptionObject pass on to.
void SetKeptPreRaiseHook(PreRaiseHook hook);
PreRaiseHook KeptPreRaiseHook();
void SetKeptExceptionObjectHook(ExceptionObjectHook hook);
ExceptionObjectHook KeptExceptionObjectHook();
// For tests: forget an in-page error already seen.
void ResetInPageErrorCount();
}  // namespace internal

}  // namespace core

#endif  // CORE_EXTERNAL_EXCEPTIONS_H_
