// The object free, its hook and the per-thread deferral of exceptions.
#include "core/object_base.h"

#include <atomic>

#include "core/exceptions.h"

namespace core {

namespace {

std::atomic<FreeHook> g_free_hook{nullptr};
std::atomic<SuspendHook> g_suspend_hook{nullptr};

thread_local ExceptionFrame t_innermost = 0;
thread_local ExceptionFrame t_deferral = 0;
thread_local std::exception_ptr t_deferred;

// Raises through the pre-raise hooks, as every raise of the system does.
[[noreturn]] void RaiseDeferred(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const Exception& x) {
    internal::RunPreRaise(x, __builtin_return_address(0));
    throw;
  }
}

// Keeps the newest of several exceptions, the older chained to it.
void KeepNewest(std::exception_ptr& kept, std::exception_ptr newest) {
  if (kept && kept != newest) internal::AttachOwned(newest, kept);
  kept = newest;
}

}  // namespace

const TMetaClass* TObject::StaticClass() {
  static const TMetaClass meta{"TObject", nullptr, 0, ClassFactory<TObject>(), nullptr, 0};
  return &meta;
}

FreeHook SetFreeHook(FreeHook hook) {
  return g_free_hook.exchange(hook);
}
FreeHook GetFreeHook() {
  return g_free_hook.load();
}
SuspendHook SetSuspendHook(SuspendHook hook) {
  return g_suspend_hook.exchange(hook);
}
SuspendHook GetSuspendHook() {
  return g_suspend_hook.load();
}

ExceptionFrame GetCurrentTFEFrame() {
  return t_innermost;
}
ExceptionFrame GetSuspendedFrame() {
  return t_deferral;
}
void SetSuspendedFrame(ExceptionFrame frame) {
  t_deferral = frame;
}
std::exception_ptr GetDeferredException() {
  return t_deferred;
}
void SetDeferredException(std::exception_ptr e) {
  t_deferred = std::move(e);
}

ScopedExceptionFrame::ScopedExceptionFrame() {
  ++t_innermost;
}
ScopedExceptionFrame::~ScopedExceptionFrame() {
  --t_innermost;
}

void SuspendException(std::exception_ptr e) {
  if (!e) return;
  SuspendHook hook = g_suspend_hook.load();
  if (t_deferral != 0 && t_deferral == t_innermost && hook != nullptr) {
    hook(std::move(e));
    return;
  }
  RaiseDeferred(std::move(e));
}

void RestoreException() {
  if (t_deferral == t_innermost || !t_deferred) return;
  std::exception_ptr e = std::move(t_deferred);
  t_deferred = nullptr;
  RaiseDeferred(std::move(e));
}

namespace internal {

bool AttachOwned(const std::exception_ptr& newer, std::exception_ptr older) {
  if (!newer || !older || newer == older) return false;
  try {
    std::rethrow_exception(newer);
  } catch (Exception& x) {  // the very object the pointer holds
    if (x.OwnedObject() == older) return true;
    if (!x.OwnedObject()) {
      x.SetOwnedObject(std::move(older));
      return true;
    }
    return AttachOwned(x.OwnedObject(), std::move(older));
  } catch (...) {
  }
  return false;
}

void FinallyCall(void (*step)(void*), void* context) {
  ExceptionFrame saved = t_deferral;
  std::exception_ptr deferred_before = t_deferred;
  {
    ScopedExceptionFrame frame;
    t_deferral = t_innermost;
    try {
      step(context);
    } catch (...) {
      t_deferral = saved;
      // What this step deferred goes out with its exception instead of surfacing later in
      // unrelated code.
      if (t_deferred != deferred_before) {
        std::exception_ptr raised = std::current_exception();
        if (AttachOwned(raised, t_deferred)) t_deferred = nullptr;
      }
      throw;
    }
  }
  t_deferral = saved;
  // Only what this step deferred is raised here; an exception deferred by an enclosing step
  // waits for that step's end (it is chained into anything deferred since).
  if (t_deferred != deferred_before) RestoreException();
}

bool FreeObject(TObject* object, bool* released) {
  *released = false;
  if (object == nullptr) return false;
  if (FreeHook hook = g_free_hook.load()) {
    bool may_free = false;
    try {
      may_free = hook(object);
    } catch (...) {
      SuspendException(std::current_exception());
      return false;
    }
    if (!may_free) return false;
  }
  std::exception_ptr escaped;
  {
    ScopedExceptionFrame frame;
    try {
      object->BeforeDestruction();
    } catch (...) {
      KeepNewest(escaped, std::current_exception());
    }
    try {
      core::FinallyCall([object] { object->Done(); });
    } catch (...) {
      KeepNewest(escaped, std::current_exception());
    }
    try {
      core::FinallyCall([object, released] {
        delete object;
        *released = true;
      });
    } catch (...) {
      KeepNewest(escaped, std::current_exception());
    }
  }
  SuspendException(std::move(escaped));
  return true;
}

}  // namespace internal

}  // namespace core
