// Ownership of the system's objects in C++ types: an object held by `Owned` is freed through
// DisposeObject when the holder goes, a raise on the way included; DisposeObject's own errors
// are swallowed there, since a destructor must not pass them on. release() hands it on;
// DisposeObject frees it at once and passes Done's errors on, for the way out of success.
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

// Frees the held object now, raising what its destruction raises; the holder is empty after,
// even then (a free the free hook refused leaves the object to that hook's owner).
template <class T>
void DisposeObject(Owned<T>& owned) {
  T* object = owned.release();
  DisposeObject(object);
}

}  // namespace core

#endif  // CORE_OWNED_H_
