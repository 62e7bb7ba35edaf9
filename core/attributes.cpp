// Named attributes: stored values and values provided by other objects.
#include "core/attributes.h"

#include <cstring>

#include "core/named_events.h"

namespace core {

// tObjectsArray --------------------------------------------------------------------------------

VT_DEFINE_CLASS(tObjectsArray, tSortedArray, 0)

int tObjectsArray::Compare(const void* a, const void* b) {
  // Built-in comparison of unrelated pointers has no guaranteed order, so the addresses are
  // compared as integers. The order is total, which the sorted search relies on.
  auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

void tObjectsArray::AddObject(TObject* object) {
  // Null is dropped here, so callers can pass the object of an empty getter or setter without
  // checking it first.
  if (object != nullptr) Insert(object);
}

void tObjectsArray::Add(tObjectsArray& objects) {
  for (int i = 0; i < objects.Count(); ++i) AddObject(static_cast<TObject*>(objects.At(i)));
}

bool tObjectsArray::Contains(TObject* object) {
  int at = 0;
  return Search(object, at);
}

void SubObjectsArrays(tObjectsArray& a, tObjectsArray& b) {
  for (int i = 0; i < b.Count(); ++i) {
    int at = 0;
    // AtDelete takes out only the reference. The array owns no objects, so nothing is destroyed.
    if (a.Search(b.At(i), at)) a.AtDelete(at);
  }
}

// tAttributes ----------------------------------------------------------------------------------

VT_DEFINE_CLASS(tAttributes, tSortedArray, 0)

int tAttributes::Compare(const void* key_a, const void* key_b) {
  // Both keys are length-prefixed strings and are compared as character sequences, so "a" sorts
  // before "ab" and "ab" before "b".
  return ShortStrView(static_cast<PString>(key_a))
      .compare(ShortStrView(static_cast<PString>(key_b)));
}

const void* tAttributes::KeyOf(void* item) {
  // An item holds only the index of its name. The key is the interned string behind that index, so
  // the order follows the names and not the order of registration.
  return AttrNameDictionary().GetItemAsPtr(static_cast<Item*>(item)->name_index);
}

void tAttributes::FreeItem(void* item) {
  delete static_cast<Item*>(item);
}

std::string_view tAttributes::NameAt(int index) const {
  return ShortStrView(AttrNameDictionary().GetItemAsPtr(ItemAt(index)->name_index));
}

bool tAttributes::Find(std::string_view name, int& index) {
  uint16_t n = AttrNameDictionary().Find(name);
  if (n == 0) {
    // Not interned: search by a temporary key for the insertion point.
    uint8_t key[kShortStrMax + 1];
    // The length must fit the single prefix byte and the buffer, hence the clamp. "abc" becomes
    // the bytes 3, 'a', 'b', 'c', the same layout that Compare reads from the dictionary.
    size_t len = std::min(name.size(), kShortStrMax);
    key[0] = static_cast<uint8_t>(len);
    std::memcpy(key + 1, name.data(), len);
    return Search(key, index);
  }
  return Search(AttrNameDictionary().GetItemAsPtr(n), index);
}

void tAttributes::SetFound(int index, const Variant& value) {
  Item* item = ItemAt(index);
  // Null deletes a provided attribute as well, without calling its setter. A provided attribute
  // that has no setter ignores any other value.
  if (value.IsNull()) {
    DeleteItem(index);
  } else if (item->kind == kStored) {
    *item->value = value;
  } else if (item->setter) {
    item->setter(item->user_word, value);
  }
}

void tAttributes::SetAttr(std::string_view name, const Variant& value) {
  int index = 0;
  if (Find(name, index)) {
    SetFound(index, value);
    return;
  }
  if (value.IsNull()) return;
  // The unique_ptr frees the item if registering the name, copying the value or inserting raises.
  // It lets go only once the array holds the pointer.
  std::unique_ptr<Item> item(new Item);
  item->name_index = AttrNameDictionary().RegisterItem(name);
  item->value = std::make_unique<Variant>(value);
  AtInsert(index, item.get());
  item.release();
}

bool tAttributes::SetExistentAttr(std::string_view name, const Variant& value) {
  int index = 0;
  if (!Find(name, index)) return false;
  // The result tells only that the name was found. It is true even when a Null deleted the
  // attribute or a missing setter ignored the value.
  SetFound(index, value);
  return true;
}

Variant tAttributes::GetAttr(std::string_view name) {
  int index = 0;
  if (!Find(name, index)) return Variant::Null();
  Item* item = ItemAt(index);
  if (item->kind == kStored) return *item->value;
  Variant value = Variant::Null();
  if (item->getter) item->getter(item->user_word, value);
  return value;
}

void tAttributes::Watch(TObject* provider) {
  if (provider != nullptr && provider != owner_)
    InstallEventHandler(provider, kEvClose, tEventHandler::Of<&tAttributes::ProviderCloses>(this));
}

void tAttributes::Unwatch(TObject* provider) {
  if (provider != nullptr && provider != owner_)
    RemoveEventHandler(provider, kEvClose, tEventHandler::Of<&tAttributes::ProviderCloses>(this));
}

void tAttributes::AddProvided(std::string_view name, uint16_t user_word, const tAttrGetter& getter,
                              const tAttrSetter& setter) {
  int index = 0;
  // An existing name keeps its item, and the new provider gets no close handler.
  if (Find(name, index)) return;
  std::unique_ptr<Item> item(new Item);
  item->name_index = AttrNameDictionary().RegisterItem(name);
  item->kind = kProvided;
  item->user_word = user_word;
  item->getter = getter;
  item->setter = setter;
  AtInsert(index, item.get());
  item.release();
  Watch(getter.Object());
  Watch(setter.Object());
}

void tAttributes::CollectProviders(tObjectsArray& providers) {
  for (int i = 0; i < Count(); ++i) {
    Item* item = ItemAt(i);
    if (item->kind != kProvided) continue;
    providers.AddObject(item->getter.Object());
    providers.AddObject(item->setter.Object());
  }
}

void tAttributes::DeleteItem(int index) {
  Item* item = ItemAt(index);
  // The providers are noted before AtFree destroys the item that names them. Those still used by
  // other items are then subtracted. If P reads "a" and "b" and Q writes "a", deleting "a" notes P
  // and Q, finds P still in use and unwatches only Q.
  tObjectsArray noted;
  if (item->kind == kProvided) {
    noted.AddObject(item->getter.Object());
    noted.AddObject(item->setter.Object());
  }
  AtFree(index);
  tObjectsArray used;
  CollectProviders(used);
  SubObjectsArrays(noted, used);
  for (int i = 0; i < noted.Count(); ++i) Unwatch(static_cast<TObject*>(noted.At(i)));
}

void tAttributes::ProviderCloses(tEventCall& call) {
  auto* closing = static_cast<TObject*>(call.Data);
  // Going from the end keeps the lower indexes valid when AtFree closes a gap.
  for (int i = Count() - 1; i >= 0; --i) {
    Item* item = ItemAt(i);
    if (item->kind != kProvided) continue;
    if (item->getter.Object() == closing) item->getter.Clear();
    if (item->setter.Object() == closing) item->setter.Clear();
    // An item whose other half belongs to a different object stays. With only its setter left, it
    // reads as Null.
    if (!item->getter && !item->setter) AtFree(i);
  }
  Unwatch(closing);
  // The store may go now: nothing below touches it.
  if (Count() == 0 && owner_ != nullptr) owner_->ClearAttrs();
}

void tAttributes::Done() {
  // The providers are read from the items, so this has to come before the base Done frees them.
  tObjectsArray providers;
  CollectProviders(providers);
  for (int i = 0; i < providers.Count(); ++i) Unwatch(static_cast<TObject*>(providers.At(i)));
  tSortedArray::Done();
}

}  // namespace core
