// Installs and restores the runtime's hooks in the order the system relies on.
#include "core/runtime_init.h"

#include "core/exception_show.h"
#include "core/exceptions.h"
#include "core/external_exceptions.h"
#include "core/object_base.h"
#include "core/res_strings.h"
#include "platform/fault_signals.h"

namespace core {

namespace {
// What the platform's exception stage replaced.
PreRaiseHook g_platform_kept_pre_raise = nullptr;
ShowExceptionHook g_platform_kept_show = nullptr;
ExceptionObjectHook g_platform_kept_object = nullptr;
// What the system's stage replaced, besides the kept hooks of external_exceptions.
SuspendHook g_kept_suspend = nullptr;
platform::MappedPageFaultHandler g_kept_page_fault = nullptr;
}  // namespace

void InitRuntime() {
  SetPerformOEMToAnsiConversion();

  g_platform_kept_pre_raise = SetPreRaiseHook(&OnRaise);
  g_platform_kept_show = SetShowExceptionHook(&RTL_ShowException);
  g_platform_kept_object = SetExceptionObjectHook(&DefaultExceptionObject);

  internal::SetKeptPreRaiseHook(SetPreRaiseHook(&DoExceptionPreRaise));
  internal::SetKeptExceptionObjectHook(SetExceptionObjectHook(&GetExceptionObject));
  g_kept_suspend = SetSuspendHook(&ssSuspendException);
  DisableShowUserInterrupt();
  g_kept_page_fault = platform::SetMappedPageFaultHandler(&OnMappedPageFault);
}

void DoneRuntime() {
  platform::SetMappedPageFaultHandler(g_kept_page_fault);
  SetShowExceptionHook(internal::ShowHookBeforeExclude());
  SetSuspendHook(g_kept_suspend);
  SetExceptionObjectHook(internal::KeptExceptionObjectHook());
  SetPreRaiseHook(internal::KeptPreRaiseHook());

  SetExceptionObjectHook(g_platform_kept_object);
  SetShowExceptionHook(g_platform_kept_show);
  SetPreRaiseHook(g_platform_kept_pre_raise);
}

}  // namespace core
