// Method pointers: the object a handler runs for and the code to run, as one small value.
// Two method pointers are equal exactly when both their code and their object are, so a chain
// of handlers can find, skip and remove a handler by value. Plain procedures have no object.
#ifndef CORE_METHOD_PTR_H_
#define CORE_METHOD_PTR_H_

#include <utility>

#include "core/object_base.h"

namespace core {

namespace internal {
template <class T>
struct MemberClass;
template <class C, class R, class... A>
struct MemberClass<R (C::*)(A...)> {
  using type = C;
};
template <class C, class R, class... A>
struct MemberClass<R (C::*)(A...) const> {
  using type = C;
};
}  // namespace internal

template <class Sig>
class Method;

template <class R, class... Args>
class Method<R(Args...)> {
 public:
  using Proc = R (*)(Args...);

  constexpr Method() = default;

  // The member function M of `object`. The code is one trampoline per member, whatever the
  // static type of the pointer handed in, so equality follows the member and the object.
  template <auto M>
  static Method Of(typename internal::MemberClass<decltype(M)>::type* object) {
    using C = typename internal::MemberClass<decltype(M)>::type;
    Method m;
    m.code_ = reinterpret_cast<Generic>(&Trampoline<M, C>);
    m.object_ = object;
    return m;
  }
  // A plain procedure: no object (Proc2EventHandler).
  static Method FromProc(Proc proc) {
    Method m;
    m.code_ = reinterpret_cast<Generic>(proc);
    m.proc_ = true;
    return m;
  }

  // Both words; a method pointer with no code is empty.
  const void* Code() const { return reinterpret_cast<const void*>(code_); }
  TObject* Object() const { return object_; }
  explicit operator bool() const { return code_ != nullptr; }
  void Clear() { *this = Method(); }

  R operator()(Args... args) const {
    if (proc_) return reinterpret_cast<Proc>(code_)(std::forward<Args>(args)...);
    return reinterpret_cast<Thunk>(code_)(object_, std::forward<Args>(args)...);
  }

  friend bool operator==(const Method& a, const Method& b) {
    return a.code_ == b.code_ && a.object_ == b.object_;
  }

 private:
  using Generic = void (*)();
  using Thunk = R (*)(TObject*, Args...);

  template <auto M, class C>
  static R Trampoline(TObject* object, Args... args) {
    return (static_cast<C*>(object)->*M)(std::forward<Args>(args)...);
  }

  Generic code_ = nullptr;
  TObject* object_ = nullptr;
  bool proc_ = false;
};

}  // namespace core

#endif  // CORE_METHOD_PTR_H_
