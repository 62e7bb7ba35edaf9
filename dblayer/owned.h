// Ownership of the layer's objects in C++ types: freed through DisposeObject, whose errors a
// destructor must not pass on.
#ifndef DBLAYER_OWNED_H_
#define DBLAYER_OWNED_H_

#include <memory>

#include "core/object_base.h"

namespace dblayer {

template <class T>
struct DisposeDeleter {
  void operator()(T* p) const noexcept {
    try {
      core::DisposeObject(p);
    } catch (...) {
    }
  }
};
template <class T>
using Owned = std::unique_ptr<T, DisposeDeleter<T>>;

}  // namespace dblayer

#endif  // DBLAYER_OWNED_H_
