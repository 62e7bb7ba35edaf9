// The root of the platform class tree with its live counts and address tracking, the object
// free with its hook, and the deferral of exceptions raised while objects are destroyed.
//
// Freeing runs three steps, each even when an earlier one raised: BeforeDestruction, Done
// (the part of destruction that may raise) and the release (the C++ destructor, which never
// throws, and the memory). When an owner's Done frees what it owns and one of those raises,
// the exception is deferred, the owner goes on freeing the rest, and the newest exception is
// raised when the owner's step ends, carrying the earlier ones as owned objects.
//
// Exception frames: the runtime tracked its try blocks; we count only the frames that decide
// deferral — destruction steps, the free's own guard, and ScopedExceptionFrame for code that
// wants exceptions of the frees it makes raised at once instead of deferred.
#ifndef CORE_OBJECT_BASE_H_
#define CORE_OBJECT_BASE_H_

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

namespace core {

class TObject;
class tSObject;
struct PropInfo;

// The metaclass record of a class: one per class that declares itself with VT_CLASS. The class
// registry, the object-stream registry, the lookup by name and the leak report all use it.
struct TMetaClass {
  const char* name;          // the exact class name, as stored
  const TMetaClass* parent;  // null for TObject
  int16_t type_id;           // stream type number; 0 when stored by name or not at all
  // Creates an instance and calls its AfterConstruction; null for a class that cannot be
  // created without arguments.
  TObject* (*factory)();
  // The class's own published properties (the inherited ones are the parent's).
  const PropInfo* props = nullptr;
  size_t prop_count = 0;

  bool InheritsFrom(const TMetaClass* other) const {
    for (const TMetaClass* c = this; c != nullptr; c = c->parent)
      if (c == other) return true;
    return false;
  }
  // Null when the class has no factory.
  TObject* Create() const { return factory ? factory() : nullptr; }
};

namespace internal {

// Live instances of one class declared with VT_CLASS, its descendants included. Each level of
// an object's class chain counts it; the leak report takes a class's own count by subtracting
// its subclasses'. A thread counts in a table of its own with plain stores (one writer per
// table: no locked instruction on the way in or out), which a reader adds up; what a thread
// counted is moved into `count` when it ends.
struct LiveCounter {
  std::atomic<int32_t> count{0};
  std::atomic<bool> listed{false};
  // The counter's place in every thread's table; 0 for none (then it counts in `count`).
  std::atomic<uint32_t> slot{0};
  const TMetaClass* (*meta)();
  size_t instance_size;
  LiveCounter* next = nullptr;
};

// Puts the counter on the list of counters once and gives it its place; safe from any thread.
void ListLiveCounter(LiveCounter* counter);
// The newest counter listed; the list only grows.
LiveCounter* FirstLiveCounter();
// The counter's live objects over every thread.
int32_t LiveCountOf(const LiveCounter* counter);

// A thread's counts, in chunks made as the classes it counts need them.
inline constexpr uint32_t kLiveChunkBits = 8;
inline constexpr uint32_t kLiveChunkSize = 1u << kLiveChunkBits;
inline constexpr uint32_t kLiveChunks = 256;
struct LiveTable {
  std::atomic<std::atomic<int32_t>*> chunks[kLiveChunks] = {};
  LiveTable* next = nullptr;
  LiveTable* prev = nullptr;
};
// Null until the thread counts its first object, and again once the thread has ended.
inline constinit thread_local LiveTable* t_live_table = nullptr;
// A counter without a place yet, or a thread without its table or chunk.
void AddLiveSlow(LiveCounter* counter, int32_t delta) noexcept;

inline void AddLive(LiveCounter* counter, int32_t delta) noexcept {
  // Acquire: a place seen here was given after the counter was listed, so the thread's end
  // finds the counter and moves what this table holds for it.
  const uint32_t slot = counter->slot.load(std::memory_order_acquire);
  if (LiveTable* table = t_live_table; slot != 0 && table != nullptr) [[likely]] {
    std::atomic<int32_t>* chunk =
        table->chunks[slot >> kLiveChunkBits].load(std::memory_order_relaxed);
    if (chunk != nullptr) [[likely]] {
      std::atomic<int32_t>& n = chunk[slot & (kLiveChunkSize - 1)];
      n.store(n.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
      return;
    }
  }
  AddLiveSlow(counter, delta);
}

template <class T>
class LiveCount {
 public:
  LiveCount() noexcept { AddLive(&counter, 1); }
  LiveCount(const LiveCount&) noexcept { AddLive(&counter, 1); }
  LiveCount& operator=(const LiveCount&) noexcept { return *this; }
  ~LiveCount() { AddLive(&counter, -1); }

 private:
  static inline LiveCounter counter{{0}, {false}, {0}, &T::StaticClass, sizeof(T), nullptr};
};

// The addresses of live objects, kept only while the leak report asks for them, so that it
// can list each leaked object. Off, a construction or destruction costs one relaxed load.
inline std::atomic<int32_t> g_object_tracking{0};
void TrackObject(const TObject* object) noexcept;
void UntrackObject(const TObject* object) noexcept;
// Nested: the outermost start empties the set and begins tracking, the outermost stop ends it.
// Objects made before the start are not seen.
void StartObjectTracking();
void StopObjectTracking();
// The objects tracked now, in no order.
std::vector<const TObject*> TrackedObjects();

}  // namespace internal

class TObject {
 public:
  TObject() noexcept {
    if (internal::g_object_tracking.load(std::memory_order_relaxed) != 0)
      internal::TrackObject(this);
  }
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  // Never throws; whatever can fail on the way out belongs in Done.
  virtual ~TObject() {
    if (internal::g_object_tracking.load(std::memory_order_relaxed) != 0)
      internal::UntrackObject(this);
  }

  static const TMetaClass* StaticClass();
  // The metaclass record of the object's class (the nearest class declared with VT_CLASS).
  virtual const TMetaClass* ClassType() const { return StaticClass(); }
  virtual const char* ClassName() const { return "TObject"; }
  // Called by a factory once the object is fully constructed, where virtual calls reach the
  // final class (base constructors cannot dispatch virtually).
  virtual void AfterConstruction() {}
  // Told first, before Done; may raise.
  virtual void BeforeDestruction() {}
  // The destruction work that may raise (closing, flushing, freeing owned objects).
  virtual void Done() {}

  bool InheritsFrom(const TMetaClass* other) const { return ClassType()->InheritsFrom(other); }
  // The object as the object model's root (sobject.h), or null. Every free asks it through the
  // release hook, where a dynamic_cast down the deep class trees cost more than the free.
  virtual tSObject* AsSObject() { return nullptr; }

 private:
  [[no_unique_address]] internal::LiveCount<TObject> vt_live_count_;
};

// The factory of a class created without arguments, or null.
template <class T>
constexpr TObject* (*ClassFactory())() {
  if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>) {
    return []() -> TObject* {
      T* object = new T();
      object->AfterConstruction();
      return object;
    };
  } else {
    return nullptr;
  }
}

// Declares the metaclass members of a class, and its live-instance count; VT_DEFINE_CLASS in
// its source file defines them.
#define VT_CLASS(Name)                                                    \
 private:                                                                 \
  [[no_unique_address]] ::core::internal::LiveCount<Name> vt_live_count_; \
                                                                          \
 public:                                                                  \
  static const ::core::TMetaClass* StaticClass();                         \
  const ::core::TMetaClass* ClassType() const override {                  \
    return StaticClass();                                                 \
  }                                                                       \
  const char* ClassName() const override {                                \
    return #Name;                                                         \
  }

// Defines the record: the class, its parent, its stream type number and, optionally, its
// published properties (an array of PropInfo).
#define VT_DEFINE_CLASS(Name, Parent, TypeId)                                              \
  const ::core::TMetaClass* Name::StaticClass() {                                          \
    static const ::core::TMetaClass meta{                                                  \
        #Name, Parent::StaticClass(), (TypeId), ::core::ClassFactory<Name>(), nullptr, 0}; \
    return &meta;                                                                          \
  }
#define VT_DEFINE_CLASS_PROPS(Name, Parent, TypeId, Props)                       \
  const ::core::TMetaClass* Name::StaticClass() {                                \
    static const ::core::TMetaClass meta{#Name,    Parent::StaticClass(),        \
                                         (TypeId), ::core::ClassFactory<Name>(), \
                                         (Props),  std::size(Props)};            \
    return &meta;                                                                \
  }

// Asked before an object is freed; false keeps the object. An installer keeps the hook it
// replaced and asks it too.
using FreeHook = bool (*)(TObject* object);
FreeHook SetFreeHook(FreeHook hook);
FreeHook GetFreeHook();

namespace internal {
// `released` turns true as soon as the object's memory is gone, before any exception leaves.
bool FreeObject(TObject* object, bool* released);
}  // namespace internal

// Frees the object: true when it was freed (false for null or when the free hook refused).
inline bool FreeObject(TObject* object) {
  bool released = false;
  return internal::FreeObject(object, &released);
}

// Frees the object and clears the reference when it was freed. The reference is also cleared
// when the memory was released and an exception of the destruction then reaches the caller;
// it stays when the free hook refused. An empty reference is left alone.
template <class T>
requires std::derived_from<T, TObject>
void DisposeObject(T*& ref) {
  if (ref == nullptr) return;
  bool released = false;
  try {
    internal::FreeObject(ref, &released);
  } catch (...) {
    if (released) ref = nullptr;
    throw;
  }
  if (released) ref = nullptr;
}

// Frees a heap block (malloc family) and clears the reference.
template <class T>
void FreeMemC(T*& block) {
  std::free(const_cast<std::remove_cv_t<T>*>(block));
  block = nullptr;
}

// Exception frames of this thread, numbered by nesting depth; 0 means none.
using ExceptionFrame = uint32_t;
ExceptionFrame GetCurrentTFEFrame();
// The deferral frame: the destruction step running in this thread, 0 when none.
ExceptionFrame GetSuspendedFrame();
void SetSuspendedFrame(ExceptionFrame frame);

// Marks a try block of the caller as an exception frame for its lifetime.
class ScopedExceptionFrame {
 public:
  ScopedExceptionFrame();
  ~ScopedExceptionFrame();
  ScopedExceptionFrame(const ScopedExceptionFrame&) = delete;
  ScopedExceptionFrame& operator=(const ScopedExceptionFrame&) = delete;
};

// Defers the exception when the deferral frame is the innermost frame and a suspend hook is
// installed; raises it otherwise. Nothing for an empty one.
void SuspendException(std::exception_ptr e);
// Raises the deferred exception, when one is stored and the deferral frame is not the
// innermost frame.
void RestoreException();

// The thread's deferred exception slot.
std::exception_ptr GetDeferredException();
void SetDeferredException(std::exception_ptr e);

// Takes a deferred exception; installed by InitRuntime (ssSuspendException).
using SuspendHook = void (*)(std::exception_ptr e);
SuspendHook SetSuspendHook(SuspendHook hook);
SuspendHook GetSuspendHook();

namespace internal {
void FinallyCall(void (*step)(void*), void* context);
// Chains `older` into `newer`'s owned objects (at the end of its chain); false when `newer`
// cannot own anything.
bool AttachOwned(const std::exception_ptr& newer, std::exception_ptr older);
}  // namespace internal

// Runs a destruction step: while it runs it is the thread's deferral frame; afterwards the
// exception deferred during the step, if any, is raised (RestoreException). One deferred by an
// enclosing step is left for that step, so a free never raises its owner's deferred errors.
template <class F>
void FinallyCall(F&& step) {
  internal::FinallyCall([](void* f) { (*static_cast<std::remove_reference_t<F>*>(f))(); },
                        const_cast<void*>(static_cast<const void*>(&step)));
}

}  // namespace core

#endif  // CORE_OBJECT_BASE_H_
