// Compact pointer arrays with 16-bit counts: the growable array, its sorted variant with a
// binary search, the sorted array of heap short texts, and the dictionary that interns texts
// under stable 1-based numbers (event ids and attribute names are interned this way).
//
// Items are untyped references. Freeing an array (DisposeObject) releases its items through
// the virtual FreeItem; a plain C++ delete releases only the block.
#ifndef CORE_ARRAYS_H_
#define CORE_ARRAYS_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/exceptions.h"
#include "core/object_base.h"
#include "core/short_strings.h"

namespace core {

// Errors of arrays and collections: code -1 is an index out of bounds, -2 an overflow.
class ECollectionException : public ESException {
  VT_EXCEPTION_CLASS_BODY(ECollectionException, ESException)
 public:
  ECollectionException(int code, int index);
};

inline constexpr int kMaxArrayLimit = 16380;

// The growable block of item references under the pointer arrays and the collections: 16-bit
// count and limit, the growth rule and the index errors, in one place because the stored forms
// and the error texts of both depend on them.
struct PointerBlock {
  std::vector<void*> items;  // limit entries
  int16_t count = 0;
  int16_t limit = 0;
  int16_t delta = 0;

  int IndexOf(const void* item) const;
  // The limit becomes `n`, never below the count nor above `max`.
  void SetLimit(int n, int max);
  // Index errors raise ECollectionException (-1, index); a block that cannot grow, (-2).
  void* At(int index) const;
  void AtInsert(int index, void* item, int max);
  void AtPut(int index, void* item);
  void AtDelete(int index);
  // Takes every item out at once, then hands them to `free` first to last: n items cost n
  // steps, where taking them off the front one by one moved the rest n times. A `free` that
  // looks at the block finds it without them. Should one raise, the items not yet handed over
  // go back to the front, in their order, still owned.
  template <class Free>
  void FreeAll(Free free);

 private:
  void PutBackInFront(std::vector<void*>::const_iterator first,
                      std::vector<void*>::const_iterator last);
};

template <class Free>
void PointerBlock::FreeAll(Free free) {
  std::vector<void*> taken(items.begin(), items.begin() + count);
  std::fill(items.begin(), items.begin() + count, nullptr);
  count = 0;
  for (auto it = taken.cbegin(); it != taken.cend(); ++it) {
    try {
      free(*it);
    } catch (...) {
      PutBackInFront(it + 1, taken.cend());
      throw;
    }
  }
}

class tArray : public TObject {
  VT_CLASS(tArray)
 public:
  tArray(int16_t limit, int16_t delta);
  ~tArray() override = default;
  // FreeAll.
  void Done() override;

  int16_t Count() const { return block_.count; }
  int16_t Limit() const { return block_.limit; }
  int16_t Delta() const { return block_.delta; }

  // Items are objects by default and are freed.
  virtual void FreeItem(void* item);
  virtual int IndexOf(void* item);
  // AtInsert at the end; returns the index.
  virtual int Insert(void* item);

  // The new limit is the count when n is below it, else min(n, 16380).
  void SetLimit(int n);
  // Raises ECollectionException(-1, index) outside 0..count-1.
  void* At(int index) const;
  // Index outside 0..count raises (-1, index); a full array that cannot grow raises (-2).
  int AtInsert(int index, void* item);
  void AtDelete(int index);
  void AtFree(int index);
  // AtDelete(IndexOf(item)): an absent item is an index error for -1.
  void Delete(void* item);
  void FreeAll();

 protected:
  // Unchecked access for descendants.
  void* Item(int index) const { return block_.items[index]; }

 private:
  PointerBlock block_;
};

class tSortedArray : public tArray {
  VT_CLASS(tSortedArray)
 public:
  tSortedArray(int16_t limit, int16_t delta, bool duplicates = false)
      : tArray(limit, delta), duplicates_(duplicates) {}

  bool Duplicates() const { return duplicates_; }
  void SetDuplicates(bool on) { duplicates_ = on; }

  // <0, 0, >0 as the key a sorts before, with or after b.
  virtual int Compare(const void* key_a, const void* key_b) = 0;
  virtual const void* KeyOf(void* item) { return item; }
  // Whether found; `index` gets the match (the first of equal keys with duplicates) or the
  // insertion point.
  virtual bool Search(const void* key, int& index);
  // Inserts at the searched position, before equal keys. When the key is present and
  // duplicates are not allowed nothing is inserted and the answer is -1.
  int Insert(void* item) override;
  int IndexOf(void* item) override;

 private:
  bool duplicates_ = false;
};

// Heap short texts in ordinal (case-sensitive) order.
class tStringArray : public tSortedArray {
  VT_CLASS(tStringArray)
 public:
  tStringArray(int16_t limit, int16_t delta, bool duplicates = false)
      : tSortedArray(limit, delta, duplicates) {}

  int Compare(const void* key_a, const void* key_b) override;
  void FreeItem(void* item) override;
  // Inserts a heap copy of the text; the index, or -1 when an equal text is kept already.
  int Add(std::string_view text);
  std::string_view Get(int index) const { return ShortStrView(static_cast<PString>(At(index))); }
};

class tDictionary;

// The numbers of a dictionary's texts, sorted by text.
class tDictionaryIndex : public tSortedArray {
  VT_CLASS(tDictionaryIndex)
 public:
  tDictionaryIndex(int16_t limit, int16_t delta, tDictionary* dictionary)
      : tSortedArray(limit, delta), dictionary_(dictionary) {}

  // Keys are the texts as PString.
  int Compare(const void* key_a, const void* key_b) override;
  const void* KeyOf(void* item) override;
  void FreeItem(void*) override {}

  static void* NumberItem(uint16_t number) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(number));
  }
  static uint16_t ItemNumber(const void* item) {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(item));
  }

 private:
  tDictionary* dictionary_;
};

// Interned texts in registration order; the number of a text is its position + 1.
class tDictionary : public tArray {
  VT_CLASS(tDictionary)
 public:
  tDictionary();
  ~tDictionary() override;
  // Frees the index, then the texts.
  void Done() override;
  void FreeItem(void* item) override;

  // The text's number, registering it when new.
  uint16_t RegisterItem(std::string_view text);
  // The number of a registered text, 0 when it is not registered.
  uint16_t Find(std::string_view text);
  // The stored text, or null for a number outside 1..count.
  PString GetItemAsPtr(int number) const;
  std::string GetItem(int number) const;

 private:
  tDictionaryIndex* index_;
};

}  // namespace core

#endif  // CORE_ARRAYS_H_
