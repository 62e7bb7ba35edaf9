// Collections: growth, index checks, binary search, and the stream forms of each kind.
#include "core/collections.h"
#include "core/sorted_search.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/case_tables.h"
#include "core/object_stream.h"
#include "core/stream_registry.h"

namespace core {

// tCollection ----------------------------------------------------------------------------------

VT_DEFINE_CLASS(tCollection, tSObject, 50)

tCollection::tCollection(int16_t limit, int16_t delta) {
  block_.delta = delta;
  SetLimit(limit);
}

// Freeing is done here and not in a destructor because FreeAll reaches the virtual FreeItem; once
// ~tCollection runs, the override of a derived class can no longer be called.
void tCollection::Done() {
  FreeAll();
}

void tCollection::FreeItem(void* item) {
  auto* object = static_cast<TObject*>(item);
  DisposeObject(object);
}

void* tCollection::GetItem(tStream& stream) {
  return stream.Get(ItemClass());
}

void tCollection::PutItem(tStream& stream, void* item) {
  stream.Put(static_cast<tSObject*>(static_cast<TObject*>(item)));
}

int tCollection::IndexOf(void* item) {
  return block_.IndexOf(item);
}

int tCollection::Insert(void* item) {
  int index = block_.count;
  AtInsert(index, item);
  return index;
}

void tCollection::SetLimit(int limit) {
  block_.SetLimit(limit, kMaxCollectionSize);
}

void* tCollection::At(int index) const {
  return block_.At(index);
}

void tCollection::AtInsert(int index, void* item) {
  block_.AtInsert(index, item, kMaxCollectionSize);
}

void tCollection::AtPut(int index, void* item) {
  block_.AtPut(index, item);
}

void tCollection::AtDelete(int index) {
  block_.AtDelete(index);
}

// The pointer is fetched before its slot goes, and the slot goes before the item is freed, so the
// collection is not left holding a pointer to freed memory.
void tCollection::AtFree(int index) {
  void* item = At(index);
  AtDelete(index);
  FreeItem(item);
}

void tCollection::Delete(void* item) {
  AtDelete(IndexOf(item));
}

// Delete must come first: a sorted IndexOf reads the item's key, so the item has to be alive. When
// IndexOf gives -1, the error from Delete leaves the item unfreed.
void tCollection::ItemFree(void* item) {
  Delete(item);
  FreeItem(item);
}

void tCollection::DeleteAll() {
  std::fill(block_.items.begin(), block_.items.begin() + block_.count, nullptr);
  block_.count = 0;
}

void tCollection::FreeAll() {
  block_.FreeAll([this](void* item) { FreeItem(item); });
}

void tCollection::Store(tStream& stream) {
  stream.WriteI16(block_.count);
  stream.WriteI16(block_.limit);
  stream.WriteI16(block_.delta);
  for (int i = 0; i < block_.count; ++i) PutItem(stream, block_.items[i]);
}

void tCollection::Load(tStream& stream) {
  int16_t count = stream.ReadI16();
  int16_t limit = stream.ReadI16();
  block_.delta = stream.ReadI16();
  // The old items go before SetLimit because the limit cannot fall below Count: with 10 items
  // still held, a stored limit of 4 would not take effect.
  FreeAll();
  SetLimit(limit);
  // The stored numbers are not trusted: a count the room does not hold is refused here, not
  // written past.
  if (count < 0) Raise(ECollectionException(-1, count));
  if (count > block_.limit) Raise(ECollectionException(-2, 0));
  // Count is set by hand because the items go straight to their stored places through AtPut, not
  // through Insert. A sorted collection therefore takes the stored order as it is, without
  // comparing keys.
  block_.count = count;
  for (int i = 0; i < count; ++i) AtPut(i, GetItem(stream));
}

// tSortedCollection ----------------------------------------------------------------------------

VT_DEFINE_CLASS(tSortedCollection, tCollection, 0)

void tSortedCollection::Store(tStream& stream) {
  tCollection::Store(stream);
  stream.WriteBool(duplicates_);
}

void tSortedCollection::Load(tStream& stream) {
  tCollection::Load(stream);
  duplicates_ = stream.ReadBool();
}

// Compare gets the item's key first and the sought key second, so a negative result means the item
// sorts before the key. `index` is set on a miss too, and Insert relies on that.
bool tSortedCollection::Search(const void* key, int& index) {
  int32_t i = 0;
  bool found = SortedSearch(
      Count(), duplicates_, [&](int32_t m) { return Compare(KeyOf(At(m)), key); }, i);
  index = i;
  return found;
}

int tSortedCollection::Insert(void* item) {
  int index = 0;
  // With Duplicates a found key gives the position of the first equal one, so the new item lands
  // in front of its equals.
  if (Search(KeyOf(item), index) && !duplicates_) return -1;
  AtInsert(index, item);
  return index;
}

int tSortedCollection::IndexOf(void* item) {
  int index = 0;
  if (!Search(KeyOf(item), index)) return -1;
  // Without Duplicates an equal key is enough: the pointer is not compared, so the index may
  // belong to another item with the same key. With Duplicates the pointer decides, and the scan
  // may run to the end of the collection.
  if (!duplicates_) return index;
  for (int i = index; i < Count(); ++i)
    if (At(i) == item) return i;
  return -1;
}

// tStringCollection ----------------------------------------------------------------------------

VT_DEFINE_CLASS(tStringCollection, tSortedCollection, 51)

int tStringCollection::Compare(const void* key1, const void* key2) {
  // Bytes compare as unsigned values and a prefix sorts first: "Zeta" comes before "alpha" ('Z' is
  // 0x5A, 'a' is 0x61), and "ab" before "abc".
  return ShortStrView(static_cast<PString>(key1)).compare(ShortStrView(static_cast<PString>(key2)));
}

void tStringCollection::FreeItem(void* item) {
  auto s = static_cast<PString>(item);
  DisposeShortStr(s);
}

void* tStringCollection::GetItem(tStream& stream) {
  return const_cast<uint8_t*>(stream.ReadStr());
}

void tStringCollection::PutItem(tStream& stream, void* item) {
  stream.WriteStr(static_cast<PString>(item));
}

// tStrCollection -------------------------------------------------------------------------------

VT_DEFINE_CLASS(tStrCollection, tSortedCollection, 60)

int tStrCollection::Compare(const void* key1, const void* key2) {
  // A null item counts as an empty string, because strcmp must not be given null.
  const char* a = key1 ? static_cast<const char*>(key1) : "";
  const char* b = key2 ? static_cast<const char*>(key2) : "";
  return std::strcmp(a, b);
}

void tStrCollection::FreeItem(void* item) {
  std::free(item);
}

void* tStrCollection::GetItem(tStream& stream) {
  return stream.StrRead();
}

void tStrCollection::PutItem(tStream& stream, void* item) {
  stream.StrWrite(static_cast<const char*>(item));
}

// tTempCollection ------------------------------------------------------------------------------

// Its stream number is tCollection's: it is not registered.
VT_DEFINE_CLASS(tTempCollection, tCollection, 50)

// tNRCollection --------------------------------------------------------------------------------

VT_DEFINE_CLASS(tNRCollection, tSortedCollection, 54)

void tNRCollection::Store(tStream& stream) {
  if (item_size_ != key_offset_) {
    stream.WriteU16(item_size_);
    stream.WriteU16(key_offset_);
  }
  tSortedCollection::Store(stream);
}

void tNRCollection::Load(tStream& stream) {
  if (key_offset_ == 0) {
    item_size_ = stream.ReadU16();
    key_offset_ = stream.ReadU16();
  }
  // The base Load calls this class's GetItem, which needs both sizes, so they are settled before
  // it.
  tSortedCollection::Load(stream);
}

int tNRCollection::Compare(const void* key1, const void* key2) {
  return CompareText(ShortStrView(static_cast<PString>(key1)),
                     ShortStrView(static_cast<PString>(key2)));
}

const void* tNRCollection::KeyOf(void* item) {
  // Null stays null; adding the offset would give Compare an address that is neither null nor
  // readable.
  return item ? static_cast<const uint8_t*>(item) + key_offset_ : nullptr;
}

void tNRCollection::FreeItem(void* item) {
  std::free(item);
}

// Looks ahead for the key's length byte, goes back and reads the record in one piece. With a key
// offset of 4 and a key of 5 characters, 4 + 5 + 1 = 10 bytes are stored; an item size of 12 then
// gives a block of 12, an item size of 0 a block of 10, and an item size of 8 is refused.
void* tNRCollection::GetItem(tStream& stream) {
  // The key's length byte tells how much of the record was stored.
  int32_t start = stream.GetPos();
  stream.CheckRemaining(int64_t{key_offset_} + 1);
  stream.Seek(start + key_offset_);
  uint8_t key_length = stream.ReadU8();
  stream.Seek(start);
  size_t stored = size_t{key_offset_} + key_length + 1;
  if (item_size_ != 0 && stored > item_size_) Raise(ECollectionException(-2, 0));
  stream.CheckRemaining(static_cast<int64_t>(stored));
  size_t room = std::max<size_t>(stored, item_size_);
  // calloc leaves zeros in the bytes after the key, which the stream does not carry.
  auto* record = static_cast<uint8_t*>(std::calloc(1, room));
  if (record == nullptr) {
    // Lack of memory costs this one item: its bytes are skipped, so that the next item is read
    // from its own start.
    stream.Seek(start + static_cast<int32_t>(stored));
    return nullptr;
  }
  try {
    stream.ReadRaw(record, stored);
  } catch (...) {
    std::free(record);
    throw;
  }
  return record;
}

void tNRCollection::PutItem(tStream& stream, void* item) {
  if (item == nullptr) {  // as a record with an empty key
    for (uint16_t i = 0; i <= key_offset_; ++i) stream.WriteU8(0);
    return;
  }
  auto* record = static_cast<const uint8_t*>(item);
  stream.WriteRaw(record, size_t{key_offset_} + record[key_offset_] + 1);
}

// tRCollection ---------------------------------------------------------------------------------

VT_DEFINE_CLASS(tRCollection, tCollection, 55)

void tRCollection::Store(tStream& stream) {
  // The three numbers are written here and not through tCollection::Store, because the record size
  // has to go between Delta and the first item. An empty collection writes no record size.
  stream.WriteI16(Count());
  stream.WriteI16(Limit());
  stream.WriteI16(Delta());
  for (int i = 0; i < Count(); ++i) {
    if (i == 0 && record_size_ != 0) stream.WriteU16(record_size_);
    PutItem(stream, At(i));
  }
}

void tRCollection::FreeItem(void* item) {
  std::free(item);
}

void* tRCollection::GetItem(tStream& stream) {
  // The inherited Load has no step for the size, so the first GetItem picks it up; once it is set,
  // later items do not look for one.
  if (record_size_ == 0) record_size_ = stream.ReadU16();
  if (record_size_ == 0) return nullptr;
  stream.CheckRemaining(record_size_);
  void* record = std::malloc(record_size_);
  if (record == nullptr) {
    stream.Seek(stream.GetPos() + record_size_);
    return nullptr;
  }
  try {
    stream.ReadRaw(record, record_size_);
  } catch (...) {
    std::free(record);
    throw;
  }
  return record;
}

void tRCollection::PutItem(tStream& stream, void* item) {
  // A nil item (a stored record size of 0 loads as one) goes as a zero record, so that the
  // items after it stay in their places.
  if (item == nullptr) {
    for (uint16_t i = 0; i < record_size_; ++i) stream.WriteU8(0);
    return;
  }
  stream.WriteRaw(item, record_size_);
}

// TFileCollection ------------------------------------------------------------------------------

VT_DEFINE_CLASS(TFileCollection, tSortedCollection, 61)

int TFileCollection::Compare(const void* key1, const void* key2) {
  const auto& a = *static_cast<const TSearchRec*>(key1);
  const auto& b = *static_cast<const TSearchRec*>(key2);
  // Tested first, so that ".." against itself gives 0 and not 1.
  if (a.Name == b.Name) return 0;
  if (a.Name == "..") return 1;
  if (b.Name == "..") return -1;
  bool a_dir = (a.Attr & faDirectory) != 0;
  bool b_dir = (b.Attr & faDirectory) != 0;
  // The kind outweighs the name: the file "zoo.txt" against the directory "Apps" gives -1.
  if (a_dir != b_dir) return a_dir ? 1 : -1;
  return CompareText(a.Name, b.Name);
}

void TFileCollection::FreeItem(void* item) {
  delete static_cast<TSearchRec*>(item);
}

void* TFileCollection::GetItem(tStream& stream) {
  // The record has an owner while the reads may raise; release then hands it to the collection.
  std::unique_ptr<TSearchRec> rec(new TSearchRec());
  rec->Time = stream.ReadI32();
  rec->Size = stream.ReadI64();
  rec->Attr = stream.ReadI32();
  stream.ReadShortStr(rec->Name);
  return rec.release();
}

void TFileCollection::PutItem(tStream& stream, void* item) {
  // The fields go out in the order GetItem reads them. The item must not be null here, unlike in
  // the record collections.
  const auto& rec = *static_cast<const TSearchRec*>(item);
  stream.WriteI32(rec.Time);
  stream.WriteI64(rec.Size);
  stream.WriteI32(rec.Attr);
  stream.WriteStr(std::string_view(rec.Name));
}

void InitCollections() {
  RegisterTypes({tCollection::StaticClass(), tStringCollection::StaticClass(),
                 tStrCollection::StaticClass(), TFileCollection::StaticClass(),
                 tNRCollection::StaticClass(), tRCollection::StaticClass()});
}

}  // namespace core
