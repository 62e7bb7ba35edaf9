// A process-wide hook installed for the life of a scope: the setter's earlier hook comes back
// when the scope ends, however it ends (a raise, a test's failed ASSERT returning early).
// Every hook setter of the system has the form `Hook SetXHook(Hook)`, answering the earlier one:
//   core::ScopedHook<&core::SetLogHook> log(MyLogHook);
#ifndef CORE_SCOPED_HOOK_H_
#define CORE_SCOPED_HOOK_H_

#include <utility>

namespace core {

template <class Setter>
struct HookSetterTraits;
template <class Hook>
struct HookSetterTraits<Hook (*)(Hook)> {
  using Type = Hook;
};
// A set of hooks in one struct, taken by reference.
template <class Hook>
struct HookSetterTraits<Hook (*)(const Hook&)> {
  using Type = Hook;
};

template <auto Setter>
class ScopedHook {
 public:
  using Hook = typename HookSetterTraits<decltype(Setter)>::Type;

  explicit ScopedHook(Hook hook) : earlier_(Setter(std::move(hook))) {}
  ~ScopedHook() { Setter(std::move(earlier_)); }
  ScopedHook(const ScopedHook&) = delete;
  ScopedHook& operator=(const ScopedHook&) = delete;

  // The hook in force before this one, for a hook that passes calls on.
  const Hook& Earlier() const { return earlier_; }

 private:
  Hook earlier_;
};

}  // namespace core

#endif  // CORE_SCOPED_HOOK_H_
