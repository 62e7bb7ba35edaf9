// The console base of the class library: the queue of pending application messages and the
// event hook. The screen itself belongs to the window system's descendant.
#ifndef CORE_CONSOLE_BASE_H_
#define CORE_CONSOLE_BASE_H_

#include <cstdint>

#include "core/lists.h"
#include "core/method_ptr.h"

namespace core {

// A pending message: the Windows message record.
struct tPendingMessage {
  uint32_t Msg = 0;
  uint32_t WParam = 0;
  uint32_t LParam = 0;
  uint32_t Result = 0;
};

// Called with the window system's event record.
using tConsoleEventHook = Method<void(void* event)>;

class tConsole : public TObject {
  VT_CLASS(tConsole)
 public:
  tConsole();
  // Frees the queue with every message still in it.
  void Done() override;

  // Queues a copy. The window back end also wakes its message loop.
  virtual void SetAppPending(const tPendingMessage& message);
  // The most recently queued message, taken off the queue; Msg 0 when none is pending.
  virtual void GetAppPending(tPendingMessage& message);
  bool PendingAvailable() const { return pending_ != nullptr && pending_->Count() > 0; }
  void DoHandleEvent(void* event) {
    if (EventHook) EventHook(event);
  }

  tConsoleEventHook EventHook;

 private:
  tList* pending_;
};

}  // namespace core

#endif  // CORE_CONSOLE_BASE_H_
