// Clearing the handlers of persistent objects as they are freed.
#include "core/object_free_hook.h"

#include <atomic>

#include "core/components.h"

namespace core {

namespace {

std::atomic<FreeHook> g_earlier{nullptr};
std::atomic<bool> g_installed{false};

void CollectProps(const TMetaClass* meta, uint32_t kinds, std::vector<const PropInfo*>& list) {
  if (meta == nullptr) return;
  CollectProps(meta->parent, kinds, list);
  for (size_t i = 0; i < meta->prop_count; ++i)
    if (kinds & (1u << meta->props[i].kind)) list.push_back(&meta->props[i]);
}

}  // namespace

int GetPropListEx(const TMetaClass* meta, uint32_t kinds, std::vector<const PropInfo*>& list) {
  list.clear();
  CollectProps(meta, kinds, list);
  return static_cast<int>(list.size());
}

bool DisposeObjectRef(TObject* object) {
  FreeHook earlier = g_earlier.load();
  bool answer = earlier ? earlier(object) : true;
  if (dynamic_cast<tPersistent*>(object) != nullptr) {
    std::vector<const PropInfo*> methods;
    GetPropListEx(object->ClassType(), 1u << tkMethod, methods);
    for (const PropInfo* p : methods)
      if (p->clear_method) p->clear_method(object);
  }
  return answer;
}

void InstallObjectFreeHook() {
  if (g_installed.exchange(true)) return;
  g_earlier = SetFreeHook(&DisposeObjectRef);
}

void RemoveObjectFreeHook() {
  if (!g_installed.exchange(false)) return;
  SetFreeHook(g_earlier.exchange(nullptr));
}

}  // namespace core
