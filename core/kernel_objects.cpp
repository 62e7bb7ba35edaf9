// Named mutexes and events between processes, and the wait on several of them.
#include "core/kernel_objects.h"

#include <vector>

#include "core/clock.h"
#include "core/format.h"
#include "platform/env.h"
#include "platform/last_error.h"

namespace core {

namespace {

// Turns the platform's named mutexes and events into class objects and polls several of them at
// once. The constructors go through OpenOrRaise, which picks the directory and raises when the
// open fails. WaitObjects works through TryTake, Peek and Untake, sleeping in Nap between rounds.
// A timed TMutex::Get is such a wait on a list of one, while an endless one blocks in the kernel.
// Because the kernel lock belongs to the handle, TMutex itself keeps the owning thread and the
// nesting depth, guarded by state_.
std::mutex g_dir_mutex;
std::string g_directory;
bool g_console_input = false;

// Falls back to the private directory when none is set. If that lookup fails too the answer is
// empty, which OpenOrRaise reports as an error for a named object.
std::string Directory() {
  std::string dir = GetKernelObjectDirectory();
  if (dir.empty()) {
    std::string priv;
    if (platform::GetEnv().PrivateObjectDirectory(&priv) == 0) dir = priv;
  }
  return dir;
}

int OpenOrRaise(std::string_view name, platform::NamedKind kind, bool manual_reset,
                const char* kind_name, std::string_view directory = {}) {
  int fd = -1;
  std::string dir = name.empty()        ? std::string()
                    : directory.empty() ? Directory()
                                        : std::string(directory);
  uint32_t error = 0;
  // An unnamed object needs no directory, so only a named one fails here. The access-denied
  // fallback keeps the error from being 0, which would pass for success with fd still -1.
  if (!name.empty() && dir.empty())
    error = platform::GetLastError() ? platform::GetLastError() : platform::kErrorAccessDenied;
  else
    error = platform::GetEnv().OpenNamedObject(dir, name, kind, manual_reset, &fd);
  if (error != 0) {
    platform::SetLastError(error);
    Raise(ELog(Exception(Format("Не удалось создать объект синхронизации \"%s\" с именем \"%s\".",
                                kind_name, std::string(name).c_str())),
               1));
  }
  return fd;
}

// Waits a little between tries; through the Env, so tests can make time pass instead.
void Nap(uint32_t& nap) {
  platform::GetEnv().SleepMillis(nap);
  // Starting from 1, the sleeps run 1, 2, 4, 8 and then stay at 8 milliseconds.
  if (nap < 8) nap *= 2;
}

[[noreturn]] void WaitFailed() {
  Raise(Exception("Не удалось выполнить ожидание события."));
}

}  // namespace

void SetKernelObjectDirectory(std::string_view directory) {
  std::lock_guard<std::mutex> guard(g_dir_mutex);
  g_directory = std::string(directory);
}

std::string GetKernelObjectDirectory() {
  std::lock_guard<std::mutex> guard(g_dir_mutex);
  return g_directory;
}

void SetWaitConsoleInput(bool on) {
  g_console_input = on;
}

VT_DEFINE_CLASS(THandledObject, TObject, 0)
VT_DEFINE_CLASS(tEvent, THandledObject, 0)
VT_DEFINE_CLASS(TMutex, THandledObject, 0)
VT_DEFINE_CLASS(Objects2::TCriticalSection, TObject, 0)

THandledObject::~THandledObject() {
  platform::GetEnv().CloseNamedObject(handle_);
}

// tEvent ---------------------------------------------------------------------------------------

tEvent::tEvent(std::string_view name, bool manual_reset) {
  handle_ = OpenOrRaise(name, platform::NamedKind::kEvent, manual_reset, "Event");
}

void tEvent::Signal() {
  platform::GetEnv().SetEventState(handle_, true);
}

uint32_t tEvent::TryTake(bool* taken) {
  return platform::GetEnv().TryWaitEvent(handle_, taken, true);
}

uint32_t tEvent::Peek(bool* ready) {
  return platform::GetEnv().TryWaitEvent(handle_, ready, false);
}

// TMutex ---------------------------------------------------------------------------------------

TMutex::TMutex(std::string_view name) {
  handle_ = OpenOrRaise(name, platform::NamedKind::kMutex, false, "Mutex");
}

TMutex::TMutex(std::string_view name, std::string_view directory) {
  handle_ = OpenOrRaise(name, platform::NamedKind::kMutex, false, "Mutex", directory);
}

TMutex::~TMutex() {
  // One release is enough at any depth, since nested takes only raise depth_. It has to come
  // before the base destructor closes the handle.
  if (depth_ > 0) platform::GetEnv().ReleaseMutex(handle_);
}

uint32_t TMutex::TryTake(bool* taken) {
  *taken = false;
  std::lock_guard<std::mutex> guard(state_);
  if (depth_ > 0) {
    // Another thread of this process holds it. That is a busy answer, 0 with *taken false; a
    // nonzero answer is kept for real failures.
    if (owner_ != std::this_thread::get_id()) return 0;
    ++depth_;  // a thread that holds it takes it again
    *taken = true;
    return 0;
  }
  // The lock belongs to the handle: a thread waiting in the kernel gets it for all of us.
  if (taking_) return 0;
  bool abandoned = false;
  uint32_t e = platform::GetEnv().TryAcquireMutex(handle_, &abandoned);
  if (e == platform::kErrorLockViolation) return 0;
  if (e != 0) return e;
  owner_ = std::this_thread::get_id();
  depth_ = 1;
  abandoned_ = abandoned;
  *taken = true;
  return 0;
}

uint32_t TMutex::Peek(bool* ready) {
  uint32_t e = TryTake(ready);
  if (e == 0 && *ready) Release();
  return e;
}

bool TMutex::Get(uint32_t millis) {
  if (millis == kInfinite) {
    std::unique_lock<std::mutex> lock(state_);
    const std::thread::id me = std::this_thread::get_id();
    if (depth_ > 0 && owner_ == me) {
      ++depth_;
      return true;
    }
    // One thread at a time may wait in the kernel for this handle. taking_ is set before state_ is
    // let go, so later callers stop here or get a busy answer from TryTake.
    released_.wait(lock, [&] { return depth_ == 0 && !taking_; });
    taking_ = true;
    // state_ must be free during the kernel wait, or every TryTake and Release in other threads
    // would block behind it.
    lock.unlock();
    bool abandoned = false;
    const uint32_t e = platform::GetEnv().AcquireMutex(handle_, &abandoned);
    lock.lock();
    taking_ = false;
    if (e != 0) {
      // The next waiter may now try. Success needs no wake-up, because depth_ is 1 and the
      // waiters' condition stays false until Release.
      released_.notify_all();
      return false;
    }
    owner_ = me;
    depth_ = 1;
    abandoned_ = abandoned;
    return true;
  }
  tList one;
  // A temporal list does not own its entries, so this local list leaves the mutex alone.
  one.SetFlags(lfTemporal, true);
  one.Add(this);
  try {
    return WaitObjects(&one, millis, false, false) == kWaitObject0;
  } catch (...) {
    return false;
  }
}

void TMutex::Release() {
  std::lock_guard<std::mutex> guard(state_);
  if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;
  if (--depth_ == 0) {
    owner_ = std::thread::id();
    platform::GetEnv().ReleaseMutex(handle_);
    released_.notify_all();
  }
}

// WaitObjects ----------------------------------------------------------------------------------

uint32_t WaitObjects(tList* objects, uint32_t millis, bool wait_all, bool any_input) {
  std::vector<THandledObject*> list;
  if (objects != nullptr) {
    for (int32_t i = 0; i < objects->Count(); ++i) {
      auto* o = dynamic_cast<THandledObject*>(static_cast<TObject*>(objects->Get(i)));
      if (o == nullptr || o->Handle() < 0) WaitFailed();
      list.push_back(o);
    }
  }
  bool input = g_console_input;
  (void)any_input;  // window messages belong to the window system, which has no queue here
  uint32_t start = GetTickCount();
  uint32_t nap = 1;
  for (;;) {
    if (!wait_all) {
      for (size_t i = 0; i < list.size(); ++i) {
        bool taken = false;
        if (list[i]->TryTake(&taken) != 0) WaitFailed();
        if (taken) return kWaitObject0 + static_cast<uint32_t>(i);
      }
    } else if (!list.empty()) {
      // An empty list never gets here; with nothing to peek at, all would stay true and the wait
      // would end at once.
      bool all = true;
      for (THandledObject* o : list) {
        bool ready = false;
        if (o->Peek(&ready) != 0) WaitFailed();
        all = all && ready;
      }
      if (all) {
        // The peeks took nothing, so another waiter can slip in before this pass. If the third of
        // three objects is lost, got is 2 and objects 1 and 0 are given back before the next
        // round.
        size_t got = 0;
        for (; got < list.size(); ++got) {
          bool taken = false;
          if (list[got]->TryTake(&taken) != 0 || !taken) break;
        }
        if (got == list.size()) return kWaitObject0;
        while (got > 0) list[--got]->Untake();  // someone was quicker
      }
    }
    if (input && platform::GetEnv().StdinReadable())
      return kWaitObject0 + static_cast<uint32_t>(list.size());
    // Checked after a full round, so a time-out of 0 still tries the objects once.
    if (millis != kInfinite && GetTickCount() - start >= millis) return kWaitTimeout;
    Nap(nap);
  }
}

}  // namespace core
