// Pointer arrays, sorted arrays, string arrays and the dictionary of interned texts.
#include "core/arrays.h"
#include "core/sorted_search.h"

#include <algorithm>
#include <cstring>

#include "core/format.h"

namespace core {

namespace {

// Keeps untyped pointers in a bounded, growable block and builds the sorted, string and interning
// arrays on it. tArray hands its storage work to PointerBlock and its freeing to the virtual
// FreeItem, which descendants replace to suit their items. Sorted arrays find both matches and
// insertion points through Search, which relies on Compare and KeyOf. A dictionary holds the texts
// in registration order, while its index holds their numbers in text order, so the two must change
// together.
std::string CollectionMessage(int code, int index) {
  if (code == -2) return "Переполнение коллекции";
  if (code == -1) return Format("Индекс коллекции (%d) вне границ", index);
  return {};
}

// A short string on the stack, for searching by a text that is not interned.
struct StackShortStr {
  explicit StackShortStr(std::string_view text) {
    size_t n = std::min(text.size(), kShortStrMax);
    bytes[0] = static_cast<uint8_t>(n);
    std::memcpy(bytes + 1, text.data(), n);
  }
  PString get() const { return bytes; }
  uint8_t bytes[kShortStrMax + 1];
};

int CompareShort(const void* a, const void* b) {
  return ShortStrView(static_cast<PString>(a)).compare(ShortStrView(static_cast<PString>(b)));
}

}  // namespace

ECollectionException::ECollectionException(int code, int index)
    : ESException(CollectionMessage(code, index)) {}

// PointerBlock ----------------------------------------------------------------------------------

int PointerBlock::IndexOf(const void* item) const {
  for (int i = 0; i < count; ++i)
    if (items[i] == item) return i;
  return -1;
}

// Only the capacity changes, and unused entries are null. With 7 items a request for 3 gives a
// limit of 7.
void PointerBlock::SetLimit(int n, int max) {
  n = n < count ? count : std::min(n, max);
  limit = static_cast<int16_t>(n);
  items.resize(static_cast<size_t>(n), nullptr);
  items.shrink_to_fit();
}

void* PointerBlock::At(int index) const {
  if (index < 0 || index >= count) Raise(ECollectionException(-1, index));
  return items[index];
}

void PointerBlock::AtInsert(int index, void* item, int max) {
  if (index < 0 || index > count) Raise(ECollectionException(-1, index));
  if (count == limit) {
    int step = delta;
    // Past 1024 the step is a sixteenth of the limit, at most 256 unless delta is larger: with
    // delta 10, a limit of 2048 grows by 128 to 2176, one of 8000 by 256. Up to 1024 a delta of 0
    // means no growth, and the insertion raises.
    if (limit > 1024) step = std::max(std::min(256, limit / 16), static_cast<int>(delta));
    SetLimit(limit + step, max);
    if (count == limit) Raise(ECollectionException(-2, 0));
  }
  // The ranges overlap, so the move runs from the back; the entry at count is free because count
  // is below limit here.
  std::move_backward(items.begin() + index, items.begin() + count, items.begin() + count + 1);
  items[index] = item;
  ++count;
}

void PointerBlock::AtPut(int index, void* item) {
  if (index < 0 || index >= count) Raise(ECollectionException(-1, index));
  items[index] = item;
}

void PointerBlock::AtDelete(int index) {
  if (index < 0 || index >= count) Raise(ECollectionException(-1, index));
  std::move(items.begin() + index + 1, items.begin() + count, items.begin() + index);
  --count;
  items[count] = nullptr;
}

// Anything that free inserted meanwhile ends up behind the returned items. If A, B, C and D were
// taken, freeing A inserted X and freeing B raised, the block becomes C, D, X. The range must not
// lie in items, which SetLimit may reallocate.
void PointerBlock::PutBackInFront(std::vector<void*>::const_iterator first,
                                  std::vector<void*>::const_iterator last) {
  std::vector<void*> kept(first, last);
  kept.insert(kept.end(), items.begin(), items.begin() + count);
  const int n = std::min<int>(static_cast<int>(kept.size()), kMaxArrayLimit);
  if (n > limit) SetLimit(n, kMaxArrayLimit);
  std::copy(kept.begin(), kept.begin() + n, items.begin());
  count = static_cast<int16_t>(n);
}

// tArray ---------------------------------------------------------------------------------------

VT_DEFINE_CLASS(tArray, TObject, 0)

tArray::tArray(int16_t limit, int16_t delta) {
  block_.delta = delta;
  SetLimit(limit);
}

void tArray::Done() {
  FreeAll();
}

void tArray::FreeItem(void* item) {
  auto* object = static_cast<TObject*>(item);
  DisposeObject(object);
}

int tArray::IndexOf(void* item) {
  return block_.IndexOf(item);
}

int tArray::Insert(void* item) {
  return AtInsert(block_.count, item);
}

void tArray::SetLimit(int n) {
  block_.SetLimit(n, kMaxArrayLimit);
}

void* tArray::At(int index) const {
  return block_.At(index);
}

int tArray::AtInsert(int index, void* item) {
  block_.AtInsert(index, item, kMaxArrayLimit);
  return index;
}

void tArray::AtDelete(int index) {
  block_.AtDelete(index);
}

void tArray::AtFree(int index) {
  void* item = At(index);
  // Taken out before it is freed, so the array does not hold a freed item while FreeItem runs or
  // if it raises.
  AtDelete(index);
  FreeItem(item);
}

void tArray::Delete(void* item) {
  AtDelete(IndexOf(item));
}

void tArray::FreeAll() {
  block_.FreeAll([this](void* item) { FreeItem(item); });
}

// tSortedArray ---------------------------------------------------------------------------------

VT_DEFINE_CLASS(tSortedArray, tArray, 0)

bool tSortedArray::Search(const void* key, int& index) {
  int32_t i = 0;
  bool found = SortedSearch(
      Count(), duplicates_, [&](int32_t m) { return Compare(KeyOf(Item(m)), key); }, i);
  index = i;
  return found;
}

int tSortedArray::Insert(void* item) {
  int index = 0;
  if (Search(KeyOf(item), index) && !duplicates_) return -1;
  return AtInsert(index, item);
}

int tSortedArray::IndexOf(void* item) {
  int index = 0;
  if (!Search(KeyOf(item), index)) return -1;
  // Without duplicates an equal key is enough, even if the stored pointer is another one. With
  // duplicates the scan starts at the first equal key and looks for the pointer itself.
  if (!duplicates_) return index;
  for (int i = index; i < Count(); ++i)
    if (Item(i) == item) return i;
  return -1;
}

// tStringArray ---------------------------------------------------------------------------------

VT_DEFINE_CLASS(tStringArray, tSortedArray, 0)

int tStringArray::Compare(const void* key_a, const void* key_b) {
  return CompareShort(key_a, key_b);
}

void tStringArray::FreeItem(void* item) {
  auto s = static_cast<PString>(item);
  DisposeShortStr(s);
}

int tStringArray::Add(std::string_view text) {
  ShortStr copy(text);
  const int index = Insert(const_cast<uint8_t*>(copy.get()));
  if (index >= 0) copy.release();  // the array holds it now
  return index;
}

// tDictionaryIndex -----------------------------------------------------------------------------

VT_DEFINE_CLASS(tDictionaryIndex, tSortedArray, 0)

int tDictionaryIndex::Compare(const void* key_a, const void* key_b) {
  return CompareShort(key_a, key_b);
}

const void* tDictionaryIndex::KeyOf(void* item) {
  // Items are numbers cast to pointers, so the sort key has to be fetched from the dictionary. A
  // number may enter the index only once its text is stored.
  return dictionary_->GetItemAsPtr(ItemNumber(item));
}

// tDictionary ----------------------------------------------------------------------------------

VT_DEFINE_CLASS(tDictionary, tArray, 0)

tDictionary::tDictionary() : tArray(5, 5), index_(new tDictionaryIndex(5, 5, this)) {}

tDictionary::~tDictionary() {
  delete index_;  // empty of owned items: FreeItem of the index does nothing
}

void tDictionary::Done() {
  DisposeObject(index_);
  tArray::Done();
}

void tDictionary::FreeItem(void* item) {
  auto s = static_cast<PString>(item);
  DisposeShortStr(s);
}

// The position found by the search stays valid because appending the text leaves the index alone.
// Registering "b", "a", "c" gives 1, 2, 3, while the index holds 2, 1, 3; "a" again is found at
// index position 0 and answers 2.
uint16_t tDictionary::RegisterItem(std::string_view text) {
  StackShortStr key(text);
  int at = 0;
  if (index_->Search(key.get(), at)) return tDictionaryIndex::ItemNumber(index_->At(at));
  ShortStr copy(text);
  tArray::Insert(const_cast<uint8_t*>(copy.get()));
  copy.release();  // the array holds it now
  auto number = static_cast<uint16_t>(Count());
  try {
    index_->AtInsert(at, tDictionaryIndex::NumberItem(number));
  } catch (...) {
    // The new text is still the last item, so removing it restores the dictionary and leaves the
    // earlier numbers unchanged.
    AtFree(Count() - 1);
    throw;
  }
  return number;
}

uint16_t tDictionary::Find(std::string_view text) {
  StackShortStr key(text);
  int at = 0;
  if (!index_->Search(key.get(), at)) return 0;
  return tDictionaryIndex::ItemNumber(index_->At(at));
}

PString tDictionary::GetItemAsPtr(int number) const {
  if (number < 1 || number > Count()) return nullptr;
  return static_cast<PString>(Item(number - 1));
}

std::string tDictionary::GetItem(int number) const {
  return std::string(ShortStrView(GetItemAsPtr(number)));
}

}  // namespace core
