// Kernel objects of the class library: named mutexes and events shared between processes, a
// critical section, and a wait on several objects that can also wake on console input.
#ifndef CORE_KERNEL_OBJECTS_H_
#define CORE_KERNEL_OBJECTS_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/lists.h"
#include "core/object_base.h"

namespace core {

inline constexpr uint32_t kInfinite = 0xFFFFFFFF;
// Wait results.
inline constexpr uint32_t kWaitObject0 = 0;
inline constexpr uint32_t kWaitTimeout = 258;

// Where named objects live: the engine's work directory once it is known, else the user's
// private directory. Empty restores the private one.
void SetKernelObjectDirectory(std::string_view directory);
std::string GetKernelObjectDirectory();
// Whether WaitObjects also watches standard input (a console program).
void SetWaitConsoleInput(bool on);

class THandledObject : public TObject {
  VT_CLASS(THandledObject)
 public:
  THandledObject() = default;
  // Closes the handle.
  ~THandledObject() override;
  int Handle() const { return handle_; }

 protected:
  friend uint32_t WaitObjects(tList* objects, uint32_t millis, bool wait_all, bool any_input);
  // Takes the object for a waiter when it is free / signalled.
  virtual uint32_t TryTake(bool* taken) = 0;
  // Whether it could be taken, without taking it.
  virtual uint32_t Peek(bool* ready) = 0;
  virtual void Untake() {}

  int handle_ = -1;
};

class tEvent : public THandledObject {
  VT_CLASS(tEvent)
 public:
  // Not signalled. A failure raises a logged Exception with the system's reason.
  tEvent(std::string_view name, bool manual_reset);
  void Signal();

 protected:
  uint32_t TryTake(bool* taken) override;
  uint32_t Peek(bool* ready) override;
  void Untake() override { Signal(); }
};

class TMutex : public THandledObject {
  VT_CLASS(TMutex)
 public:
  // Creates or opens the named mutex, not owned. A failure raises Exception "Не удалось
  // создать объект синхронизации "Mutex" с именем "%s".".
  explicit TMutex(std::string_view name);
  // The same, with its file in `directory` instead of the kernel-object directory.
  TMutex(std::string_view name, std::string_view directory);
  ~TMutex() override;
  // Whether the mutex was acquired within the time. A mutex left by a process that died counts
  // as acquired; Abandoned() then tells the caller to revalidate what it guards. Never raises.
  // Without a time-out the wait sleeps in the kernel and wakes the moment the holder lets go.
  bool Get(uint32_t millis);
  void Release();
  bool Abandoned() const { return abandoned_; }

 protected:
  uint32_t TryTake(bool* taken) override;
  uint32_t Peek(bool* ready) override;
  void Untake() override { Release(); }

 private:
  std::mutex state_;  // owner_, depth_ and taking_ between threads of this process
  std::condition_variable released_;
  std::thread::id owner_;
  int depth_ = 0;
  bool taking_ = false;  // a thread waits for the lock in the kernel
  bool abandoned_ = false;
};

namespace Objects2 {
class TCriticalSection : public TObject {
  VT_CLASS(TCriticalSection)
 public:
  void Enter() { section_.lock(); }
  void Leave() { section_.unlock(); }

 private:
  std::recursive_mutex section_;
};
}  // namespace Objects2

// Waits for the listed THandledObjects (none: only input or the time-out): the index of the
// one signalled (any), 0 (all), the count when console input woke it, or kWaitTimeout. A
// failed wait raises Exception "Не удалось выполнить ожидание события.".
uint32_t WaitObjects(tList* objects, uint32_t millis, bool wait_all, bool any_input);

}  // namespace core

#endif  // CORE_KERNEL_OBJECTS_H_
