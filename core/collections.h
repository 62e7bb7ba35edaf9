// Collections of the object model: the owning, streamable array of item references with 16-bit
// counts, its sorted variant, and the typed collections of heap short strings, C strings,
// records keyed by a short string, fixed-size records and file-search records.
//
// Stream forms (little-endian): Count, Limit, Delta (16-bit each), then Count items in the
// item form of the class; sorted collections add the Duplicates byte. A stored Count that does
// not fit the stored Limit (at most 16380) is refused before any item is read.
// A collection owns its items (tTempCollection excepted) and frees them through FreeItem.
#ifndef CORE_COLLECTIONS_H_
#define CORE_COLLECTIONS_H_

#include <cstdint>
#include <vector>

#include "core/arrays.h"
#include "core/files.h"
#include "core/sobject.h"

namespace core {

inline constexpr int kMaxCollectionSize = 16380;

class tCollection : public tSObject {
  VT_CLASS(tCollection)
 public:
  explicit tCollection(int16_t limit = 0, int16_t delta = 0);
  // FreeAll.
  void Done() override;

  int16_t StoreID() const override { return 50; }
  void Store(tStream& stream) override;
  // Reads Count, Limit, Delta and the items into an empty collection.
  void Load(tStream& stream) override;
  // "Count", "Delta" and each item under its list name; defined with the registry of objects.
  void RegStore(tRegNode* node) override;
  // Reads "Delta" and "Count" and loads each item into its place.
  void RegLoad(tRegNode* node) override;

  int16_t Count() const { return block_.count; }
  int16_t Limit() const { return block_.limit; }
  int16_t Delta() const { return block_.delta; }

  // Default: disposes the item as an object.
  virtual void FreeItem(void* item);
  // Default: tStream::Get of ItemClass.
  virtual void* GetItem(tStream& stream);
  // The class every stored item must be of (or descend from); null takes any class.
  virtual const TMetaClass* ItemClass() const { return nullptr; }
  // The first position holding the pointer, -1 when absent.
  virtual int IndexOf(void* item);
  // Appends; the index, or -1 when a sorted collection kept the item out (the caller keeps it).
  virtual int Insert(void* item);
  // Default: tStream::Put.
  virtual void PutItem(tStream& stream, void* item);

  // Outside 0..Count-1 raises ECollectionException(-1, index).
  void* At(int index) const;
  // Outside 0..Count raises (-1, index); a full collection that cannot grow raises (-2).
  void AtInsert(int index, void* item);
  void AtPut(int index, void* item);
  // Removes without freeing.
  void AtDelete(int index);
  void AtFree(int index);
  // AtDelete(IndexOf(item)): an absent item is an index error for -1.
  void Delete(void* item);
  void ItemFree(void* item);
  // Count := 0, nothing freed.
  void DeleteAll();
  void FreeAll();
  // The new Limit is `limit` cut to 16380 but never below Count.
  void SetLimit(int limit);

 private:
  PointerBlock block_;
};

class tSortedCollection : public tCollection {
  VT_CLASS(tSortedCollection)
 public:
  explicit tSortedCollection(int16_t limit = 0, int16_t delta = 0) : tCollection(limit, delta) {}

  void Store(tStream& stream) override;
  void Load(tStream& stream) override;

  bool Duplicates() const { return duplicates_; }
  void SetDuplicates(bool on) { duplicates_ = on; }

  // Negative, zero or positive as key1 sorts before, with or after key2.
  virtual int Compare(const void* key1, const void* key2) = 0;
  virtual const void* KeyOf(void* item) { return item; }
  // Whether the key is present; `index` is its position (the first of equal keys with
  // Duplicates) or where it would be inserted.
  virtual bool Search(const void* key, int& index);

  // At the searched position; without Duplicates not at all when the key is present (-1).
  int Insert(void* item) override;
  // Binary search of the item's key, then with Duplicates forward over equal keys.
  int IndexOf(void* item) override;

 private:
  bool duplicates_ = false;
};

// Heap short strings (short_strings.h), in byte order.
class tStringCollection : public tSortedCollection {
  VT_CLASS(tStringCollection)
 public:
  explicit tStringCollection(int16_t limit = 0, int16_t delta = 0)
      : tSortedCollection(limit, delta) {}
  int16_t StoreID() const override { return 51; }
  int Compare(const void* key1, const void* key2) override;
  void FreeItem(void* item) override;
  void* GetItem(tStream& stream) override;
  void PutItem(tStream& stream, void* item) override;
};

// Zero-terminated strings allocated with malloc, in byte order.
class tStrCollection : public tSortedCollection {
  VT_CLASS(tStrCollection)
 public:
  explicit tStrCollection(int16_t limit = 0, int16_t delta = 0) : tSortedCollection(limit, delta) {}
  int16_t StoreID() const override { return 60; }
  int Compare(const void* key1, const void* key2) override;
  void FreeItem(void* item) override;
  void* GetItem(tStream& stream) override;
  void PutItem(tStream& stream, void* item) override;
};

// Holds items it does not own.
class tTempCollection : public tCollection {
  VT_CLASS(tTempCollection)
 public:
  explicit tTempCollection(int16_t limit = 0, int16_t delta = 0) : tCollection(limit, delta) {}
  void FreeItem(void*) override {}
};

// Heap records (malloc) with a short-string key at a fixed offset, ordered by the keys
// ignoring case. With item size 0 a record ends with its key.
// Stream form: item size and key offset (16-bit each) when they differ, then the sorted form;
// an item is the record's bytes up to and including its key.
class tNRCollection : public tSortedCollection {
  VT_CLASS(tNRCollection)
 public:
  tNRCollection() = default;
  tNRCollection(int16_t limit, uint16_t item_size, uint16_t key_offset, int16_t delta)
      : tSortedCollection(limit, delta), item_size_(item_size), key_offset_(key_offset) {}

  int16_t StoreID() const override { return 54; }
  void Store(tStream& stream) override;
  // Reads the item size and key offset first when the key offset is still 0 (a new instance).
  void Load(tStream& stream) override;

  uint16_t ItemSize() const { return item_size_; }
  uint16_t KeyOffset() const { return key_offset_; }
  int Compare(const void* key1, const void* key2) override;
  const void* KeyOf(void* item) override;
  void FreeItem(void* item) override;
  // A record whose key would run past its item size is refused with "Переполнение коллекции".
  void* GetItem(tStream& stream) override;
  void PutItem(tStream& stream, void* item) override;

 private:
  uint16_t item_size_ = 0;
  uint16_t key_offset_ = 0;
};

// Heap records (malloc) of one fixed size. Stream form: the collection form, the first item
// preceded by the record size (16-bit) when that is not 0; a new instance learns its record
// size from there.
class tRCollection : public tCollection {
  VT_CLASS(tRCollection)
 public:
  tRCollection() = default;
  tRCollection(int16_t limit, uint16_t record_size, int16_t delta)
      : tCollection(limit, delta), record_size_(record_size) {}

  int16_t StoreID() const override { return 55; }
  void Store(tStream& stream) override;
  uint16_t RecordSize() const { return record_size_; }
  void FreeItem(void* item) override;
  void* GetItem(tStream& stream) override;
  void PutItem(tStream& stream, void* item) override;

 private:
  uint16_t record_size_ = 0;
};

// File-search records (TSearchRec, files.h; owned, freed with delete): files before
// directories, each by name ignoring case, the entry ".." last.
// Item stream form: time (32-bit), size (64-bit), attributes (32-bit), name (short string).
class TFileCollection : public tSortedCollection {
  VT_CLASS(TFileCollection)
 public:
  explicit TFileCollection(int16_t limit = 0, int16_t delta = 0)
      : tSortedCollection(limit, delta) {}
  int16_t StoreID() const override { return 61; }
  int Compare(const void* key1, const void* key2) override;
  void FreeItem(void* item) override;
  void* GetItem(tStream& stream) override;
  void PutItem(tStream& stream, void* item) override;
};

// The unit's start: registers tCollection, tStringCollection, tStrCollection,
// TFileCollection, tNRCollection and tRCollection as stream types (after InitObjectStreams).
void InitCollections();

}  // namespace core

#endif  // CORE_COLLECTIONS_H_
