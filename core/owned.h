// Ownership of the system's objects in C++ types: an object held by `Owned` is freed through
// DisposeObject when the holder goes, a raise on the way included; DisposeObject's own errors
// are swallowed there, since a destructor must not pass them on. release() hands it on.
#ifndef CORE_OWNED_H_
#define CORE_OWNED_H_

#include <memory>

#include "core/object_base.h"

namespace core {

template <class T>
struct DisposeDeleter {
  void operator()(T* p) const noexcept {
    try {
      DisposeObject(p);
    } catch (...) {
    }
  }
};
template <class T>
using Owned = std::unique_ptr<T, DisposeDeleter<T>>;

}  // namespace core

#endif  // CORE_OWNED_H_
