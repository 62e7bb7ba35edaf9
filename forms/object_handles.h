// Object references of a program: a 4-byte value on the stack or in a variable is never an
// address but an id in its machine's handle table (slot index and generation, tagged with the
// value type it was made for), so that a program can hand back only what it was given: an id
// that is unknown, freed already, or of another type answers nothing.
#ifndef FORMS_OBJECT_HANDLES_H_
#define FORMS_OBJECT_HANDLES_H_

#include <cstdint>
#include <vector>

#include "core/object_base.h"

namespace forms {

class tObjectHandles {
 public:
  tObjectHandles() = default;
  tObjectHandles(const tObjectHandles&) = delete;
  tObjectHandles& operator=(const tObjectHandles&) = delete;
  // Frees the objects it owns; their errors are dropped (a destructor never throws).
  ~tObjectHandles();

  // A new id for `object` of value type `type`; with `owned` the table frees it.
  uint32_t Add(core::TObject* object, uint8_t type, bool owned);
  // The object of `id` when the id is live and made for `type` (0: any type); else null.
  core::TObject* Find(uint32_t id, uint8_t type = 0) const;
  // Frees the object (when owned) and retires the id; false for an id that is not live.
  // Errors of the object's own freeing reach the caller after the id is retired.
  bool Destroy(uint32_t id);
  size_t LiveCount() const;
  // The id of the first live entry of `type` whose object `match` accepts; 0 when none.
  template <class F>
  uint32_t FindIf(uint8_t type, F match) const {
    for (size_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      if (e.object != nullptr && e.type == type && match(e.object))
        return (static_cast<uint32_t>(e.generation) << 16) | static_cast<uint32_t>(i + 1);
    }
    return 0;
  }

 private:
  struct Entry {
    core::TObject* object = nullptr;
    uint16_t generation = 1;
    uint8_t type = 0;
    bool owned = false;
  };
  const Entry* Live(uint32_t id) const;

  std::vector<Entry> entries_;
  std::vector<uint16_t> free_;
};

}  // namespace forms

#endif  // FORMS_OBJECT_HANDLES_H_
