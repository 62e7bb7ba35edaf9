// The registry of persistent classes.
#include "core/class_registry.h"

#include "core/byte_streams.h"
#include "core/case_tables.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/object_free_hook.h"

namespace core {

namespace {

// Keeps class descriptors in one list that is created on first use and scanned in order by name
// lookups. Registration climbs a class's parent chain and runs the same lookup on each new name
// before adding it. Lookups work with no list at all and then find nothing.
tList* g_registry = nullptr;

tList& Registry() {
  if (g_registry == nullptr) {
    g_registry = new tList;
    g_registry->SetFlags(lfTemporal, true);
    g_registry->Duplicates = dupIgnore;
  }
  return *g_registry;
}

const TMetaClass* At(int32_t i) {
  return static_cast<const TMetaClass*>(g_registry->Get(i));
}

}  // namespace

bool IsClassRegistered(const TMetaClass* meta) {
  return g_registry != nullptr && g_registry->IndexOf(const_cast<TMetaClass*>(meta)) >= 0;
}

void RegisterClass(const TMetaClass* meta) {
  tList& registry = Registry();
  for (const TMetaClass* c = meta; c != nullptr; c = c->parent) {
    if (IsClassRegistered(c)) break;
    const TMetaClass* same = GetClass(c->name);
    // GetClass ignores case, so two different classes whose names differ only in case clash as
    // well.
    if (same != nullptr && same != c)
      Raise(Objects2::EFilerError(Format("Класс с именем \"%s\" уже существует", c->name)));
    registry.Add(const_cast<TMetaClass*>(c));
    if (c == tPersistent::StaticClass()) break;
  }
}

void RegisterClasses(std::initializer_list<const TMetaClass*> classes) {
  for (const TMetaClass* c : classes) RegisterClass(c);
}

const TMetaClass* GetClass(std::string_view name) {
  if (g_registry == nullptr) return nullptr;
  for (int32_t i = 0; i < g_registry->Count(); ++i)
    if (SameText(At(i)->name, name)) return At(i);
  return nullptr;
}

void UnRegisterModuleClasses(std::optional<ModuleHandle> module) {
  if (g_registry == nullptr) return;
  // Every class is linked into the main module.
  if (module && *module != kMainInstance) return;
  // Empties the list but keeps the object, so later registrations go into the same one.
  g_registry->Clear();
}

void InitClassLibrary() {
  InstallObjectFreeHook();
  Registry();
  RegisterClasses({tList::StaticClass(), tStrings::StaticClass()});
}

void DoneClassLibrary() {
  // Undoes InitClassLibrary in reverse: the list is disposed of while the free hook is still
  // installed, and the hook goes last.
  UnRegisterModuleClasses(kMainInstance);
  DisposeObject(g_registry);
  RemoveObjectFreeHook();
}

}  // namespace core
