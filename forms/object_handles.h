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

  // A new id for `object` of value type `type`; with `owned` the table frees it. An object
  // that hangs on another (a table on its database) names that one's id as `parent`: the
  // parent then stays alive, even when the program frees it, until this one is freed.
  uint32_t Add(core::TObject* object, uint8_t type, bool owned, uint32_t parent = 0);
  // The object of `id` when the id is live and made for `type` (0: any type); else null.
  core::TObject* Find(uint32_t id, uint8_t type = 0) const;
  // Frees the object (when owned) and retires the id; false for an id that is not live.
  // Errors of the object's own freeing reach the caller after the id is retired. An object
  // in use (pinned) is only retired: it is freed when its last pin goes.
  bool Destroy(uint32_t id);
  // While a routine works on an object and runs the program's procedures, the program may
  // free it; a pin keeps it alive until the routine is done. Pins nest.
  void Pin(uint32_t id);
  // Frees a retired object whose last pin this was; its errors are dropped.
  void Unpin(uint32_t id) noexcept;
  size_t LiveCount() const;
  // The id of the first live entry of `type` whose object `match` accepts; 0 when none.
  template <class F>
  uint32_t FindIf(uint8_t type, F match) const {
    for (size_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      if (e.object != nullptr && !e.retired && e.type == type && match(e.object))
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
    bool retired = false;  // freed by the program while pinned
    int pins = 0;
    uint32_t parent = 0;   // pinned while this entry lives
  };
  // The entry of the id's slot and generation, retired or not.
  Entry* Slot(uint32_t id);
  void Release(uint32_t index);
  const Entry* Live(uint32_t id) const;

  std::vector<Entry> entries_;
  std::vector<uint16_t> free_;
};

// Pins an object for the time of a scope.
class tPinned {
 public:
  tPinned(tObjectHandles& handles, uint32_t id) : handles_(handles), id_(id) { handles_.Pin(id_); }
  ~tPinned() { handles_.Unpin(id_); }
  tPinned(const tPinned&) = delete;
  tPinned& operator=(const tPinned&) = delete;

 private:
  tObjectHandles& handles_;
  uint32_t id_;
};

}  // namespace forms

#endif  // FORMS_OBJECT_HANDLES_H_
