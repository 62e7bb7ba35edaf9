// The exception announcement, the quiet shut-down, import names and the unit's start.
#include "core/app_hooks.h"

#include <atomic>

#include "core/named_events.h"
#include "core/progress.h"
#include "core/short_strings.h"

namespace core {

namespace {

// Passes each raised exception to the application object's event and then to the hook that was
// installed before. InitAppHooks caches the event info, so a raise needs no lookup; two handlers
// on the application object replace that pointer when the event's entry changes and drop it on
// close. DoneAppHooks must run before another InitAppHooks, or the hook would keep itself as its
// predecessor.
PreRaiseHook g_kept_pre_raise = nullptr;
std::atomic<tEventInfo*> g_exception_info{nullptr};
thread_local bool t_in_hook = false;

void EventListChanged(tEventCall& call) {
  auto* change = static_cast<tEvent_EventListChange*>(call.Data);
  if (change->Id == kEvAppException) g_exception_info = change->Info;
}

void AppClosed(tEventCall&) {
  g_exception_info = nullptr;
}

}  // namespace

void AppExceptionPreRaise(const Exception& e, const void* address) {
  if (t_in_hook) return;
  t_in_hook = true;
  try {
    tEvent_AppException payload{&e, address};
    SendEventDirectly(g_exception_info.load(), &payload);
  } catch (...) {
  }
  // A separate try, so the earlier hook still runs when the announcement raised.
  try {
    if (g_kept_pre_raise != nullptr) g_kept_pre_raise(e, address);
  } catch (...) {
  }
  t_in_hook = false;
}

namespace {
std::atomic<int> g_exit_code{0};
}  // namespace

void SetProgramExitCode(int code) {
  g_exit_code.store(code);
}

int ProgramExitCode() {
  return g_exit_code.load();
}

void ShutDownApp() {
  Raise(EAppShutDown());
}

void GetImportName(TObject* object, std::string& name) {
  name.clear();
  tSObject* s = nullptr;
  if (object == nullptr || !TryGetSObject(object, s)) return;
  // Zeroed, so an object that ignores the message yields an empty name; one that sets Extra to
  // null does too.
  uint8_t buffer[256] = {};
  tMessage message;
  s->SetMessage(message, 0, kMsgGetImportName);
  message.Extra = buffer;
  s->Dispatch(message);
  if (message.Extra != nullptr) name = ShortStrView(buffer);
}

void InitAppHooks() {
  g_kept_pre_raise = SetPreRaiseHook(&AppExceptionPreRaise);
  tSObject* app = GetAppEventList();
  g_exception_info = GetEventInfo(app, kEvAppException);
  InstallEventHandler(app, kEvEventListChange, Proc2EventHandler(&EventListChanged));
  InstallEventHandler(app, kEvClose, Proc2EventHandler(&AppClosed));
  InitProgress();
}

void DoneAppHooks() {
  DoneProgress();
  // The handlers go before the cache is cleared, so that neither can fill it again.
  RemoveAppEventHandler(kEvClose, Proc2EventHandler(&AppClosed));
  RemoveAppEventHandler(kEvEventListChange, Proc2EventHandler(&EventListChanged));
  g_exception_info = nullptr;
  SetPreRaiseHook(g_kept_pre_raise);
  g_kept_pre_raise = nullptr;
}

}  // namespace core
