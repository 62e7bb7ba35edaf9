// OS exception objects and the in-page error that ends the process.
#include "core/external_exceptions.h"

#include <atomic>

#include "core/exception_show.h"
#include "core/format.h"
#include "platform/env.h"

namespace core {

namespace {

// Turns OS exception records into C++ exceptions and applies the rule that an in-page error ends
// the process. RaiseExternalException builds the object through the installed hook, runs the
// pre-raise hooks on it and lets it fly; DoExceptionPreRaise, when in that chain, singles out
// in-page errors. The kept slots hold the next link of each chain and must be filled for calls to
// be passed on.
std::atomic<ExceptionObjectHook> g_object_hook{nullptr};
std::atomic<ExceptionObjectHook> g_kept_object_hook{nullptr};
std::atomic<PreRaiseHook> g_kept_pre_raise{nullptr};
std::atomic<ExitProcessHook> g_exit_hook{nullptr};
// Process-wide: the first in-page error ends the process, so no lock is needed.
std::atomic<int> g_in_page_count{0};

void EndProcess(int code) {
  // An installed hook stands in for the real exit and may return, so callers must cope with
  // control coming back.
  if (ExitProcessHook hook = g_exit_hook.load())
    hook(code);
  else
    platform::GetEnv().ExitProcess(code);
}

}  // namespace

ExceptionObjectHook SetExceptionObjectHook(ExceptionObjectHook hook) {
  return g_object_hook.exchange(hook);
}

std::exception_ptr DefaultExceptionObject(const ExceptionRecord& record) {
  // Code 0xC0000005 gives the text "External exception C0000005".
  return std::make_exception_ptr(
      EExternalException(Format("External exception %X", record.code), record));
}

std::exception_ptr GetExceptionObject(const ExceptionRecord& record) {
  if (record.code == kInPageError) {
    return std::make_exception_ptr(
        EExternalException("Системе не удалось обеспечить программе доступ к области памяти.\r\n"
                           "Ошибка могла возникнуть например при разрыве локальной сети,\r\n"
                           "если программа находится на сетевом диске.\r\n"
                           "Выполнение программы будет прервано.",
                           record));
  }
  // Uses the kept hook, not the installed one, which may be this very function and would then
  // recurse.
  if (ExceptionObjectHook kept = g_kept_object_hook.load()) return kept(record);
  return DefaultExceptionObject(record);
}

void RaiseExternalException(const ExceptionRecord& record) {
  ExceptionObjectHook hook = g_object_hook.load();
  std::exception_ptr p = hook != nullptr ? hook(record) : DefaultExceptionObject(record);
  const void* address = record.address != nullptr ? record.address : __builtin_return_address(0);
  try {
    // Rethrowing gives access to the object behind the pointer. One not derived from Exception
    // skips the handler and leaves without the pre-raise hooks.
    std::rethrow_exception(p);
  } catch (const Exception& x) {
    internal::RunPreRaise(x, address);
    throw;
  }
}

void OnMappedPageFault(const void* address) {
  try {
    RaiseExternalException({kInPageError, address});
  } catch (...) {
    // Only reached when the process was not ended; unwinding out of a signal is no option.
  }
}

void DoExceptionPreRaise(const Exception& e, const void* address) {
  auto* external = dynamic_cast<const EExternalException*>(&e);
  PreRaiseHook kept = g_kept_pre_raise.load();
  if (external == nullptr || external->Record().code != kInPageError) {
    if (kept != nullptr) kept(e, address);
    return;
  }
  // A second in-page error while the first is shown ends the process at once.
  if (g_in_page_count.load() == 1) {
    EndProcess(kInPageErrorExitCode);
    return;
  }
  // The kept hook goes first, so its work, such as logging, is done before the message and the
  // exit.
  if (kept != nullptr) kept(e, address);
  g_in_page_count.store(1);
  ShowException(e, address);
  EndProcess(kInPageErrorExitCode);
}

ExitProcessHook SetExitProcessHook(ExitProcessHook hook) {
  return g_exit_hook.exchange(hook);
}

namespace internal {
void SetKeptPreRaiseHook(PreRaiseHook hook) {
  g_kept_pre_raise.store(hook);
}
PreRaiseHook KeptPreRaiseHook() {
  return g_kept_pre_raise.load();
}
void SetKeptExceptionObjectHook(ExceptionObjectHook hook) {
  g_kept_object_hook.store(hook);
}
ExceptionObjectHook KeptExceptionObjectHook() {
  return g_kept_object_hook.load();
}
void ResetInPageErrorCount() {
  g_in_page_count.store(0);
}
}  // namespace internal

}  // namespace core
