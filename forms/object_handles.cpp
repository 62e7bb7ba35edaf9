/*
 * Objects sit in slots that are reused through a free list, and each release changes the slot's
 * generation so that earlier ids stop matching. Live refuses retired entries, while Slot still
 * reaches them so that their pins can be counted down. Destroy releases an unpinned entry at once
 * and otherwise marks it retired; the last Unpin then releases it. A child holds one pin on its
 * parent, so releasing a child can release a retired parent in turn.
 */
#include "forms/object_handles.h"

namespace forms {

tObjectHandles::~tObjectHandles() {
  // Latest first: an object may hang on one made before it (a table on its database).
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    Entry& e = *it;
    if (e.object != nullptr && e.owned) {
      try {
        core::DisposeObject(e.object);
      } catch (...) {  // NOLINT: nothing may leave a destructor
      }
    }
  }
}

uint32_t tObjectHandles::Add(core::TObject* object, uint8_t type, bool owned, uint32_t parent) {
  uint16_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    if (entries_.size() >= 0xFFFF) return 0;
    index = static_cast<uint16_t>(entries_.size());
    entries_.emplace_back();
  }
  Entry& e = entries_[index];
  e.object = object;
  e.type = type;
  e.owned = owned;
  // A parent that is not live is stored as 0, which Pin and Unpin ignore.
  e.parent = Live(parent) != nullptr ? parent : 0;
  Pin(e.parent);
  // The slot number is stored plus one so that no id is 0: slot 0 in generation 1 gives
  // 0x00010001.
  return (static_cast<uint32_t>(e.generation) << 16) | (index + 1u);
}

const tObjectHandles::Entry* tObjectHandles::Live(uint32_t id) const {
  const uint32_t index = (id & 0xFFFF);
  if (index == 0 || index > entries_.size()) return nullptr;
  const Entry& e = entries_[index - 1];
  if (e.object == nullptr || e.retired || e.generation != (id >> 16)) return nullptr;
  return &e;
}

tObjectHandles::Entry* tObjectHandles::Slot(uint32_t id) {
  const uint32_t index = (id & 0xFFFF);
  if (index == 0 || index > entries_.size()) return nullptr;
  Entry& e = entries_[index - 1];
  if (e.object == nullptr || e.generation != (id >> 16)) return nullptr;
  return &e;
}

void tObjectHandles::Pin(uint32_t id) {
  if (Live(id) != nullptr) ++Slot(id)->pins;
}

void tObjectHandles::Unpin(uint32_t id) noexcept {
  Entry* e = Slot(id);
  if (e == nullptr || e->pins == 0) return;
  if (--e->pins == 0 && e->retired) {
    try {
      Release((id & 0xFFFF) - 1);
    } catch (...) {  // NOLINT: the routine's own error is the one to report
    }
  }
}

void tObjectHandles::Release(uint32_t index) {
  Entry& e = entries_[index];
  core::TObject* object = e.object;
  const bool owned = e.owned;
  const uint32_t parent = e.parent;
  e.object = nullptr;
  e.retired = false;
  e.pins = 0;
  e.parent = 0;
  // The generation wraps from 0xFFFF to 1, skipping 0.
  e.generation = static_cast<uint16_t>(e.generation == 0xFFFF ? 1 : e.generation + 1);
  free_.push_back(static_cast<uint16_t>(index));
  // The destructor lets the parent go on every way out, also when the disposal below throws, and
  // only after the child is gone. The entry is emptied before that, so nothing reads it once the
  // disposal runs other code.
  struct LetParentGo {
    tObjectHandles& h;
    uint32_t id;
    ~LetParentGo() { h.Unpin(id); }
  } let_go{*this, parent};
  if (owned) core::DisposeObject(object);
}

core::TObject* tObjectHandles::Find(uint32_t id, uint8_t type) const {
  const Entry* e = Live(id);
  if (e == nullptr || (type != 0 && e->type != type)) return nullptr;
  return e->object;
}

bool tObjectHandles::Destroy(uint32_t id) {
  if (Live(id) == nullptr) return false;
  const uint32_t index = (id & 0xFFFF) - 1;
  Entry& e = entries_[index];
  if (e.pins > 0) {
    e.retired = true;
    return true;
  }
  Release(index);
  return true;
}

size_t tObjectHandles::LiveCount() const {
  size_t n = 0;
  for (const Entry& e : entries_) n += e.object != nullptr && !e.retired ? 1 : 0;
  return n;
}

}  // namespace forms
