// The attribute store of a tSObject: named values kept in the store or provided by other
// objects through a getter and a setter. Names are interned in the attribute-name dictionary
// and ordered by their bytes.
#ifndef CORE_ATTRIBUTES_H_
#define CORE_ATTRIBUTES_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/arrays.h"
#include "core/sobject.h"
#include "core/variant.h"

namespace core {

// A set of object references ordered by address; it owns nothing.
class tObjectsArray : public tSortedArray {
  VT_CLASS(tObjectsArray)
 public:
  tObjectsArray() : tSortedArray(4, 4) {}
  int Compare(const void* a, const void* b) override;
  void FreeItem(void*) override {}
  // Inserts each non-null object of the other array once.
  void Add(tObjectsArray& objects);
  void AddObject(TObject* object);
  bool Contains(TObject* object);
};

// Removes from `a` every object found in `b`.
void SubObjectsArrays(tObjectsArray& a, tObjectsArray& b);

class tAttributes : public tSortedArray {
  VT_CLASS(tAttributes)
 public:
  enum : uint8_t { kStored = 0, kProvided = 1 };
  struct Item {
    uint16_t name_index = 0;
    uint8_t kind = kStored;
    std::unique_ptr<Variant> value;  // stored
    uint16_t user_word = 0;          // provided
    tAttrGetter getter;
    tAttrSetter setter;
  };

  explicit tAttributes(tSObject* owner) : tSortedArray(4, 4), owner_(owner) {}
  // Takes the close-provider handler off every provider, then frees the items.
  void Done() override;

  int Compare(const void* key_a, const void* key_b) override;
  const void* KeyOf(void* item) override;
  void FreeItem(void* item) override;

  // Null deletes; a missing name with a Null value does nothing.
  void SetAttr(std::string_view name, const Variant& value);
  // Only an existing attribute; whether it existed.
  bool SetExistentAttr(std::string_view name, const Variant& value);
  Variant GetAttr(std::string_view name);
  // Unless the name exists.
  void AddProvided(std::string_view name, uint16_t user_word, const tAttrGetter& getter,
                   const tAttrSetter& setter);
  void DeleteItem(int index);
  Item* ItemAt(int index) const { return static_cast<Item*>(At(index)); }
  std::string_view NameAt(int index) const;

  // Runs on the close event of a provider.
  void ProviderCloses(tEventCall& call);

 private:
  bool Find(std::string_view name, int& index);
  void SetFound(int index, const Variant& value);
  void CollectProviders(tObjectsArray& providers);
  void Watch(TObject* provider);
  void Unwatch(TObject* provider);

  tSObject* owner_;
};

}  // namespace core

#endif  // CORE_ATTRIBUTES_H_
