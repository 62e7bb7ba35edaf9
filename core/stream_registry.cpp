// The registry of stream types: a collection of registration records keyed by their alias,
// walked from the start by every lookup.
#include "core/stream_registry.h"

#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/case_tables.h"
#include "core/collections.h"
#include "core/exceptions.h"
#include "core/format.h"
#include "core/sobject.h"

namespace core {

namespace {

// Maps class names, old names and numeric tags to the classes that a stream read has to build.
// RegisterTypeAs looks for a clash and then adds one record per call, so a class may own several:
// its plain one and one for each old name. The lookups scan that same collection and the first
// fitting record wins. InitObjectStreams has to run before any registration, while a lookup
// without a registry just answers null.
tNRCollection* g_registry = nullptr;

const tStreamRec* RecAt(int index) {
  return static_cast<const tStreamRec*>(g_registry->At(index));
}

std::string_view RecName(const tStreamRec* rec) {
  return ShortStrView(rec->Name);
}

// What the class's StoreID answers, inherited or its own, asked of a new instance. A class
// that cannot be made without arguments (so Get cannot make it either) has only its record's
// number to give.
int16_t ClassStoreID(const TMetaClass* cls) {
  // StoreID is virtual, so only an instance can answer it; this one lives just for the question.
  TObject* prototype = cls->Create();
  if (prototype == nullptr) return cls->type_id;
  tSObject* object = nullptr;
  const int16_t id = TryGetSObject(prototype, object) ? object->StoreID() : cls->type_id;
  DisposeObject(prototype);
  return id;
}

}  // namespace

const tStreamRec* IsRegistred(int16_t store_id, std::string_view name) {
  if (g_registry == nullptr) return nullptr;
  for (int i = 0; i < g_registry->Count(); ++i) {
    const tStreamRec* rec = RecAt(i);
    // A non-empty name decides alone and store_id is ignored. Since the class name counts too, an
    // alias equal to the name of a registered class is a clash.
    if (!name.empty()) {
      if (SameText(RecName(rec), name) || SameText(rec->Class->name, name)) return rec;
    } else if (store_id != 0 && rec->StoreID == store_id) {
      return rec;
    }
  }
  return nullptr;
}

void RegisterTypeAs(const TMetaClass* cls, int16_t store_id, std::string_view name) {
  assert(cls != nullptr && cls->InheritsFrom(tSObject::StaticClass()));
  assert(g_registry != nullptr && "InitObjectStreams runs before any registration");
  const tStreamRec* clash = nullptr;
  if (!name.empty())
    clash = IsRegistred(0, name);
  else if (store_id != 0)
    clash = IsRegistred(store_id, "");
  else
    clash = IsRegistred(0, cls->name);
  if (clash != nullptr) {
    if (!name.empty())
      Raise(CreateFmt("Под именем %s зарегистрирован класс %s", std::string(name).c_str(),
                      clash->Class->name));
    if (clash->Class == cls) Raise(CreateFmt("Повторная регистрация класса %s", cls->name));
    if (cls->InheritsFrom(clash->Class))
      Raise(CreateFmt("Метод класса %s.StoreID не переписан", cls->name));
    Raise(CreateFmt("Классы %s и %s имеют одинаковый StoreID", clash->Class->name, cls->name));
  }
  auto* rec = static_cast<tStreamRec*>(std::calloc(1, sizeof(tStreamRec)));
  if (rec == nullptr) throw std::bad_alloc();
  // An aliased record drops the store_id it was given: -1 is the tag that announces a class name
  // in the stream.
  rec->StoreID = name.empty() ? store_id : int16_t{-1};
  rec->Class = cls;
  size_t n = std::min(name.size(), kShortStrMax);
  rec->Name[0] = static_cast<uint8_t>(n);
  std::memcpy(rec->Name + 1, name.data(), n);
  try {
    g_registry->Insert(rec);
  } catch (...) {
    // The insertion failed, so the record still belongs to this function.
    std::free(rec);
    throw;
  }
}

void RegisterType(const TMetaClass* cls) {
  RegisterTypeAs(cls, ClassStoreID(cls), "");
}

void RegisterTypes(std::initializer_list<const TMetaClass*> classes) {
  for (const TMetaClass* cls : classes) RegisterType(cls);
}

const TMetaClass* FindStreamClass(std::string_view name) {
  if (g_registry == nullptr) return nullptr;
  for (int i = 0; i < g_registry->Count(); ++i) {
    const tStreamRec* rec = RecAt(i);
    std::string_view alias = RecName(rec);
    // An alias hides the class name here, unlike in IsRegistred: class B registered as "A" is
    // found by "A" only, and needs an unnamed record as well to be found by "B".
    if (!alias.empty() ? SameText(alias, name) : SameText(rec->Class->name, name))
      return rec->Class;
  }
  return nullptr;
}

const TMetaClass* FindStreamClass(int16_t tag) {
  if (g_registry == nullptr) return nullptr;
  for (int i = 0; i < g_registry->Count(); ++i)
    if (RecAt(i)->StoreID == tag) return RecAt(i)->Class;
  return nullptr;
}

void InitObjectStreams() {
  if (g_registry != nullptr) return;
  g_registry = new tNRCollection(8, sizeof(tStreamRec), offsetof(tStreamRec, Name), 8);
  // The key is the alias, and unnamed records all have the empty one, so equal keys must be
  // allowed.
  g_registry->SetDuplicates(true);
}

void DoneObjectStreams() {
  DisposeObject(g_registry);
}

}  // namespace core
