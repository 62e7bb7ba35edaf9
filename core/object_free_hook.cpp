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

bool HasMethodProps(const TMetaClass* meta) {
  for (; meta != nullptr; meta = meta->parent)
    for (size_t i = 0; i < meta->prop_count; ++i)
      if (meta->props[i].kind == tkMethod) return true;
  return false;
}

// Ancestors' handlers first, as GetPropListEx lists them.
void ClearMethods(const TMetaClass* meta, TObject* object) {
  if (meta == nullptr) return;
  ClearMethods(meta->parent, object);
  for (size_t i = 0; i < meta->prop_count; ++i)
    if (meta->props[i].kind == tkMethod && meta->props[i].clear_method) meta->props[i].clear_method(object);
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
  // Most classes publish no handler: they are passed over without the class test or a list.
  const TMetaClass* meta = object->ClassType();
  if (HasMethodProps(meta) && dynamic_cast<tPersistent*>(object) != nullptr) ClearMethods(meta, object);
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
