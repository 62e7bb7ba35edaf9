// The general list and the list of texts.
#include "core/lists.h"
#include "core/sorted_search.h"

#include <algorithm>
#include <cstdlib>

#include "core/case_tables.h"
#include "core/class_registry.h"
#include "core/filer.h"
#include "core/strings.h"

namespace core {

namespace {

// Keeps untyped pointers in items_ and, for a named list, a parallel names_ that has to move in
// step with it. Insert and AddName ask Search and SearchName for duplicates and for the sorted
// place. Delete and Clear only unlink entries, while Put, AtFree and FreeAll release them through
// FreeItem, which goes by item_type_ and lfTemporal. Changes are bracketed by Changing and
// Changed, which stay silent between BeginUpdate and EndUpdate. tStrings uses the names as the
// lines of a text.
void ClearOnChange(TObject* o) {
  static_cast<tList*>(o)->OnChange.Clear();
}
void ClearOnChanging(TObject* o) {
  static_cast<tList*>(o)->OnChanging.Clear();
}
void ClearCompare(TObject* o) {
  static_cast<tList*>(o)->CompareMethod.Clear();
}
void ClearNameCompare(TObject* o) {
  static_cast<tList*>(o)->NameCompareMethod.Clear();
}

const PropInfo kListProps[] = {
    {"MultiThread", tkEnumeration},
    {"Temporal", tkEnumeration},
    {"Named", tkEnumeration},
    {"Sorted", tkEnumeration},
    {"SortedByName", tkEnumeration},
    {"CaseName", tkEnumeration},
    {"Duplicates", tkEnumeration},
    {"DupNames", tkEnumeration},
    {"OnChange", tkMethod, &ClearOnChange},
    {"OnChanging", tkMethod, &ClearOnChanging},
    {"CompareMethod", tkMethod, &ClearCompare},
    {"NameCompareMethod", tkMethod, &ClearNameCompare},
};

// Length of the common prefix, letters compared upper-cased.
size_t CommonPrefix(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && UpCase(a[i]) == UpCase(b[i])) ++i;
  return i;
}

}  // namespace

VT_DEFINE_CLASS_PROPS(tList, tSComponent, 0, kListProps)
VT_DEFINE_CLASS(tStrings, tList, 0)

void tList::Done() {
  // The lock goes before the items are freed, so no other thread may still hold it or wait for it
  // at this point.
  lock_.reset();
  FreeAll();
  tSComponent::Done();
}

tSComponent* tList::GetComponent(int index) {
  return static_cast<tSComponent*>(GetObject(index));
}

int tList::GetComponentCount() {
  bool objects = item_type_ != nullptr && item_type_->kind == tkClass;
  if (!objects && !(State() & csLoading)) return 0;
  int n = 0;
  for (int32_t i = 0; i < count_; ++i)
    if (items_[i] != nullptr) ++n;
  return n;
}

// Flags ----------------------------------------------------------------------------------------

void tList::SetFlags(uint32_t flag, bool on) {
  // A flag already in the wanted state is left alone; setting lfNamed again would otherwise wipe
  // the names. lfCaseName passes even when unchanged, so setting it again sorts a name-sorted list
  // once more.
  if (on == GetFlags(flag) && flag != lfCaseName) return;
  if (on)
    flags_ |= flag;
  else
    flags_ &= ~flag;
  switch (flag) {
    case lfNamed:
      if (on) {
        // Sized by the slots of items_, not by count_, because both vectors are indexed together
        // and grown together.
        names_.assign(items_.size(), std::string());
      } else {
        names_.clear();
        names_.shrink_to_fit();
      }
      break;
    case lfSorted:
      if (on) Sort();
      break;
    case lfSortedByName:
      if (on) {
        SetFlags(lfNamed, true);
        SortByName();
      }
      break;
    case lfCaseName:
      if (on) {
        SetFlags(lfNamed, true);
        if (GetFlags(lfSortedByName)) SortByName();
      }
      break;
    default:
      break;
  }
}

// Access ---------------------------------------------------------------------------------------

void* tList::Get(int32_t index) {
  CheckIndex(index, count_ - 1);
  return items_[index];
}

void tList::Put(int32_t index, void* item) {
  CheckIndex(index, count_ - 1);
  Changing();
  try {
    if (void* old = items_[index]) {
      // Unlinked before it is freed, so code that runs during the release cannot find the dying
      // item in the list. A failing release is swallowed and the new item is stored all the same.
      items_[index] = nullptr;
      try {
        FreeItem(old);
      } catch (...) {
      }
    }
    items_[index] = item;
  } catch (...) {
    Changed();
    throw;
  }
  Changed();
}

void* tList::GetByName(std::string_view name) {
  return Get(IndexOfName(name));
}

void tList::SetByName(std::string_view name, void* item) {
  int32_t i = IndexOfName(name);
  if (i < 0)
    AddName(item, name);
  else
    Put(i, item);
}

// Unlike SetByName, replaces the pointer of a known name without freeing the old item and without
// notifying; the old item stays the caller's concern.
void tList::PutObjectByName(std::string_view name, void* item) {
  int32_t i = IndexOfName(name);
  if (i < 0)
    AddName(item, name);
  else
    items_[i] = item;
}

std::string tList::GetName(int32_t index) {
  CheckIndex(index, count_ - 1);
  return Named() ? names_[index] : std::string();
}

void tList::PutName(int32_t index, std::string_view name) {
  CheckIndex(index, count_ - 1);
  if (!Named()) Error(kListNotNamedError);
  Changing();
  names_[index] = std::string(name);
  // The entry may move, so index need not point at it any more after this.
  if (GetFlags(lfSortedByName)) SortByName();
  Changed();
}

std::string tList::GetString(int32_t index) {
  auto* s = static_cast<std::string*>(Get(index));
  return s ? *s : std::string();
}

void tList::PutString(int32_t index, std::string_view text) {
  auto* copy = new std::string(text);
  try {
    Put(index, copy);
  } catch (...) {
    // Put can raise before the copy is stored, from OnChanging, or after it, from OnChange. Only a
    // copy that did not reach the list is deleted; a stored one belongs to the list already.
    if (index < 0 || index >= count_ || items_[index] != copy) delete copy;
    throw;
  }
}

std::string tList::GetValue(std::string_view name) {
  int32_t i = IndexOfName(name);
  return i < 0 ? std::string() : GetString(i);
}

void tList::PutValue(std::string_view name, std::string_view text) {
  int32_t i = IndexOfName(name);
  if (i < 0) i = AddName(nullptr, name);
  PutString(i, text);
}

// Size -----------------------------------------------------------------------------------------

void tList::SetCapacity(int32_t n) {
  if (n < count_ || n > kMaxListSize) Error(kListIndexError);
  items_.resize(static_cast<size_t>(n), nullptr);
  if (Named()) names_.resize(static_cast<size_t>(n));
}

void tList::SetCount(int32_t n) {
  if (n < 0 || n > kMaxListSize) Error(kListIndexError);
  if (n > Capacity()) SetCapacity(n);
  // Dropped entries are cleared, not freed. Slots beyond count_ stay null, so raising the count
  // later shows null entries with empty names.
  for (int32_t i = n; i < count_; ++i) {
    items_[i] = nullptr;
    if (Named()) names_[i].clear();
  }
  count_ = n;
}

void tList::Grow() {
  int32_t cap = Capacity();
  // From empty, the capacity goes 0, 4, 8, 16, 32, 48 and on in steps of 16.
  int32_t delta = cap > 8 ? 16 : (cap > 4 ? 8 : 4);
  SetCapacity(cap + delta);
}

void tList::Expand() {
  if (count_ == Capacity()) Grow();
}

// Notifications --------------------------------------------------------------------------------

void tList::Changed() {
  if (update_count_ == 0 && OnChange) OnChange(this);
}

void tList::Changing() {
  if (update_count_ == 0 && OnChanging) OnChanging(this);
}

void tList::Error(const char* message) {
  Raise(EListError(message));
}

void tList::BeginUpdate() {
  // Notifies before the counter rises, as EndUpdate does after it falls. With nested pairs only
  // the outermost one is heard.
  Changing();
  ++update_count_;
}

void tList::EndUpdate() {
  --update_count_;
  Changed();
}

tList* tList::LockList() {
  if (MultiThread) {
    if (!lock_) lock_ = std::make_unique<std::recursive_mutex>();
    lock_->lock();
  }
  return this;
}

void tList::UnLockList() {
  if (MultiThread && lock_) lock_->unlock();
}

// Insertion and removal ------------------------------------------------------------------------

int32_t tList::Insert(int32_t index, void* item) {
  CheckIndex(index, count_);
  Changing();
  try {
    if (Duplicates != dupAccept || GetFlags(lfSorted)) {
      int32_t found_at = 0;
      // On a sorted list the caller's index gives way to the place found here. Under dupIgnore the
      // index of the equal entry is returned and the new item stays the caller's.
      if (Search(KeyOf(item), found_at)) {
        if (Duplicates == dupIgnore) {
          Changed();
          return found_at;
        }
        if (Duplicates == dupError) Error(kListDuplicateError);
      }
      if (GetFlags(lfSorted)) index = found_at;
    }
    Expand();
    // Inserting at 1 into three entries moves entries 1 and 2 to 2 and 3. Expand has made the
    // extra slot, and moving from the back keeps entries from being overwritten before they have
    // moved.
    std::move_backward(items_.begin() + index, items_.begin() + count_,
                       items_.begin() + count_ + 1);
    // The slot still holds a copy of the pointer that moved up. Without the null, Put would take
    // it for a replaced item and free it while the next entry still uses it.
    items_[index] = nullptr;
    if (Named()) {
      std::move_backward(names_.begin() + index, names_.begin() + count_,
                         names_.begin() + count_ + 1);
      names_[index].clear();
    }
    ++count_;
    try {
      // Put sends its own pair of notifications, so an insert outside BeginUpdate fires each event
      // twice.
      Put(index, item);
    } catch (...) {
      items_[index] = nullptr;  // the item stays the caller's
      Delete(index);
      throw;
    }
  } catch (...) {
    Changed();
    throw;
  }
  Changed();
  return index;
}

int32_t tList::AddName(void* item, std::string_view name) {
  if (!Named()) Error(kListNotNamedError);
  int32_t at = count_;
  if (DupNames != dupAccept || GetFlags(lfSortedByName)) {
    if (SearchName(name, at)) {
      if (DupNames == dupIgnore) return at;
      if (DupNames == dupError) Error(kListDuplicateError);
    }
  }
  Expand();
  int32_t before = count_;
  int32_t index = -1;
  // Holds the events back until the name is in place, so OnChange does not see an entry without
  // its name.
  BeginUpdate();
  try {
    index = GetFlags(lfSortedByName) ? Insert(at, item) : Add(item);
    // Under dupIgnore, Insert may answer with an entry that was there before. The count has then
    // not grown, and that entry keeps its own name.
    if (count_ > before) {
      try {
        names_[index] = std::string(name);
      } catch (...) {
        items_[index] = nullptr;
        Delete(index);
        throw;
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  return index;
}

// Forgets the entries without freeing them and gives up the capacity; FreeAll is the call that
// releases items first.
void tList::Clear() {
  Changing();
  std::fill(items_.begin(), items_.end(), nullptr);
  items_.clear();
  items_.shrink_to_fit();
  if (Named()) {
    names_.clear();
    names_.shrink_to_fit();
  }
  count_ = 0;
  Changed();
}

void tList::Delete(int32_t index) {
  CheckIndex(index, count_ - 1);
  Changing();
  std::move(items_.begin() + index + 1, items_.begin() + count_, items_.begin() + index);
  if (Named()) {
    std::move(names_.begin() + index + 1, names_.begin() + count_, names_.begin() + index);
    names_[count_ - 1].clear();
  }
  --count_;
  // Keeps the slots beyond count_ null, which SetCount and ReadNames rely on when they raise the
  // count.
  items_[count_] = nullptr;
  Changed();
}

void tList::Swap(int32_t i, int32_t j) {
  std::swap(items_[i], items_[j]);
  if (Named()) std::swap(names_[i], names_[j]);
}

void tList::Exchange(int32_t i, int32_t j) {
  CheckIndex(i, count_ - 1);
  CheckIndex(j, count_ - 1);
  Changing();
  Swap(i, j);
  Changed();
}

// The target counts positions after the removal: moving 0 to 2 in A B C D leaves B C A D. Both
// indexes are checked before anything is removed, so a bad one leaves the list untouched.
void tList::Move(int32_t from, int32_t to) {
  if (from == to) return;
  void* item = Get(from);
  CheckIndex(to, count_ - 1);
  std::string name = Named() ? names_[from] : std::string();
  BeginUpdate();
  try {
    Delete(from);
    int32_t at = Insert(to, item);
    // A sorted list may place the item elsewhere, and dupIgnore may answer with a different entry.
    // The name goes only to the slot that really holds this item.
    if (Named() && at >= 0 && items_[at] == item) names_[at] = std::move(name);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

int32_t tList::Remove(void* item) {
  int32_t i = IndexOf(item);
  if (i >= 0) Delete(i);
  return i;
}

int32_t tList::RemoveByName(std::string_view name) {
  int32_t first = IndexOfName(name);
  if (first < 0) return -1;
  // Removes every entry of that name, searching afresh because each deletion shifts the rest. The
  // answer is the index of the first one removed.
  for (int32_t i = IndexOfName(name); i >= 0; i = IndexOfName(name)) Delete(i);
  return first;
}

void tList::Pack() {
  // Runs from the end, so a deletion shifts only entries already looked at.
  for (int32_t i = count_ - 1; i >= 0; --i)
    if (items_[i] == nullptr) Delete(i);
}

void tList::AtFree(int32_t index) {
  void* item = Get(index);
  BeginUpdate();
  try {
    // Unlinks first and frees last: OnChange, fired by EndUpdate, finds the item gone from the
    // list but not yet destroyed.
    Delete(index);
  } catch (...) {
    EndUpdate();
    FreeItem(item);
    throw;
  }
  EndUpdate();
  FreeItem(item);
}

void tList::FreeItem(void* item) {
  if (item == nullptr || GetFlags(lfTemporal)) return;
  // Without type information an entry counts as a malloc block, so memory from new must not be put
  // into such a list.
  if (item_type_ == nullptr) {
    std::free(item);
    return;
  }
  switch (item_type_->kind) {
    case tkClass: {
      auto* object = static_cast<TObject*>(item);
      DisposeObject(object);
      break;
    }
    case tkLString:
      delete static_cast<std::string*>(item);
      break;
    // Nothing is freed for these kinds. An integer entry, for one, is the number itself held in
    // the pointer, as ReadTInfo stores it.
    case tkInteger:
    case tkChar:
    case tkEnumeration:
    case tkInterface:
    case tkInt64:
    case tkDynArray:
    case tkUnknown:
      break;
    default:
      if (item_type_->release)
        item_type_->release(item);
      else
        std::free(item);
      break;
  }
}

void tList::FreeAll() {
  // A temporal list skips the loop and only forgets its entries, which live on with their owners.
  if (!GetFlags(lfTemporal))
    while (count_ > 0) AtFree(0);
  Clear();
}

// Searching and sorting ------------------------------------------------------------------------

int32_t tList::IndexOf(void* item) {
  if (GetFlags(lfSorted)) {
    int32_t i = 0;
    if (!Search(KeyOf(item), i)) return -1;
    // Without accepted duplicates the entry with an equal key is the answer, even if its pointer
    // differs. Otherwise several items may share the key, and the run is walked forward for this
    // very pointer, which needs Search to answer the first of the run.
    if (Duplicates != dupAccept) return i;
    const void* key = KeyOf(item);
    for (; i < count_ && Compare(KeyOf(items_[i]), key) == 0; ++i)
      if (items_[i] == item) return i;
    return -1;
  }
  for (int32_t i = 0; i < count_; ++i)
    if (items_[i] == item) return i;
  return -1;
}

int32_t tList::IndexOfName(std::string_view name) {
  if (!Named()) return -1;
  if (GetFlags(lfSortedByName)) {
    int32_t i = 0;
    return SearchName(name, i) ? i : -1;
  }
  for (int32_t i = 0; i < count_; ++i)
    if (NameCompare(names_[i], name) == 0) return i;
  return -1;
}

// Sets index either way: to the match, or to the place where the key would be inserted, which is
// the end for an unsorted list.
bool tList::Search(const void* key, int32_t& index) {
  if (!GetFlags(lfSorted)) {
    for (int32_t i = 0; i < count_; ++i) {
      if (Compare(key, KeyOf(items_[i])) == 0) {
        index = i;
        return true;
      }
    }
    index = count_;
    return false;
  }
  // The entry comes first and the key second in the comparison. Swapping them would turn the sign
  // round and send the search the wrong way.
  return SortedSearch(
      count_, Duplicates == dupAccept,
      [&](int32_t m) { return Compare(KeyOf(items_[m]), key); }, index);
}

bool tList::SearchName(std::string_view name, int32_t& index) {
  if (!Named()) {
    index = count_;
    return false;
  }
  if (!GetFlags(lfSortedByName)) {
    for (int32_t i = 0; i < count_; ++i) {
      if (NameCompare(name, names_[i]) == 0) {
        index = i;
        return true;
      }
    }
    index = count_;
    return false;
  }
  return SortedSearch(
      count_, DupNames == dupAccept,
      [&](int32_t m) { return NameCompare(names_[m], name); }, index);
}

int tList::Compare(const void* a, const void* b) {
  if (CompareMethod) return CompareMethod(a, b);
  // A three-way comparison: a difference of 64-bit addresses does not fit the answer.
  auto x = reinterpret_cast<intptr_t>(a);
  auto y = reinterpret_cast<intptr_t>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int tList::NameCompare(std::string_view a, std::string_view b) {
  // An assigned method decides alone; lfCaseName then has no say in the comparison.
  if (NameCompareMethod) return NameCompareMethod(a, b);
  if (GetFlags(lfCaseName)) return a.compare(b);
  return CompareText(a, b);
}

// Sorts the range in place, taking the left part by recursion and the right part by another turn
// of the loop. Swap carries the names along, no events are fired, and equal entries may change
// their order.
void tList::QuickSort(int32_t lo, int32_t hi, bool by_name) {
  auto cmp = [&](int32_t i, int32_t j) {
    return by_name ? NameCompare(names_[i], names_[j])
                   : Compare(KeyOf(items_[i]), KeyOf(items_[j]));
  };
  do {
    int32_t i = lo, j = hi, p = (lo + hi) / 2;
    do {
      while (cmp(i, p) < 0) ++i;
      while (cmp(j, p) > 0) --j;
      if (i <= j) {
        Swap(i, j);
        // The pivot is known by index, so it must be followed when a swap moves it. In 3 1 2 the
        // pivot is the 1 at index 1; swapping 0 and 1 gives 1 3 2, and p becomes 0.
        if (p == i)
          p = j;
        else if (p == j)
          p = i;
        ++i;
        --j;
      }
    } while (i <= j);
    if (lo < j) QuickSort(lo, j, by_name);
    lo = i;
  } while (lo < hi);
}

void tList::Sort() {
  if (count_ > 1) QuickSort(0, count_ - 1, false);
}

void tList::SortByName() {
  if (count_ > 1 && Named()) QuickSort(0, count_ - 1, true);
}

int32_t tList::GetByNameLikeThat(std::string_view name, int32_t start) {
  // The best CompareTender score wins, the earlier entry on a tie. If nothing scores above 0 the
  // answer is start itself, whether or not it is a valid index.
  if (!GetFlags(lfSortedByName)) {
    int32_t best = start;
    int best_score = 0;
    for (int32_t i = std::max(start, 0); i < count_; ++i) {
      int score = CompareTender(name, GetName(i));
      if (score > best_score) {
        best_score = score;
        best = i;
      }
    }
    return best;
  }
  int32_t p = 0;
  if (SearchName(name, p)) return p;
  // With no exact match p is the insertion place, and the neighbour sharing the longer prefix
  // wins. For Alto among Alpha and Beta, p is 1, the prefixes are 2 and 0, and the answer is 0.
  // The answer can also be count_, so check it before using it as an index.
  size_t before = p > 0 ? CommonPrefix(name, names_[p - 1]) : 0;
  size_t at = p < count_ ? CommonPrefix(name, names_[p]) : 0;
  return (p > 0 && before > at) ? p - 1 : p;
}

// Stored properties ----------------------------------------------------------------------------

void tList::DefineProperties(Objects2::tFiler& filer) {
  tSComponent::DefineProperties(filer);
  // Names come before TInfo, since ReadNames creates the entries whose values ReadTInfo then fills
  // in.
  filer.DefineProperty(
      "Names", [this](Objects2::tReader& r) { ReadNames(r); },
      [this](Objects2::tWriter& w) { WriteNames(w); }, Named() && count_ > 0);
  filer.DefineProperty(
      "TInfo", [this](Objects2::tReader& r) { ReadTInfo(r); },
      [this](Objects2::tWriter& w) { WriteTInfo(w); }, item_type_ != nullptr);
}

void tList::WriteNames(Objects2::tFiler& filer) {
  auto& w = static_cast<Objects2::tWriter&>(filer);
  w.WriteListBegin();
  w.WriteInteger(count_);
  for (int32_t i = 0; i < count_; ++i) w.WriteString(names_[i]);
  w.WriteListEnd();
}

void tList::ReadNames(Objects2::tFiler& filer) {
  auto& r = static_cast<Objects2::tReader&>(filer);
  SetFlags(lfNamed, true);
  Objects2::tValueType head = r.NextValue();
  // Two stored forms are accepted: a bracketed list read with ReadString, and a bare count
  // followed by texts read with ReadStr.
  bool bracketed = head == Objects2::vaList;
  if (bracketed) r.ReadListBegin();
  int32_t n = r.ReadInteger();
  // Subtracting from the limit avoids the overflow that adding a huge n to count_ could cause.
  if (n < 0 || n > kMaxListSize - count_) Error(kListIndexError);
  for (int32_t i = 0; i < n; ++i) {
    std::string name = bracketed ? r.ReadString() : r.ReadStr();
    Expand();
    // The names are appended in stored order with null items, without sorting or a check for
    // duplicates.
    names_[count_] = std::move(name);
    ++count_;
  }
  if (bracketed) r.ReadListEnd();
}

void tList::WriteTInfo(Objects2::tFiler& filer) {
  auto& w = static_cast<Objects2::tWriter&>(filer);
  w.WriteString(item_type_->name);
  // For a class the name alone is stored; ReadTInfo stops at the same point when it finds a
  // registered class.
  if (item_type_->kind == tkClass) return;
  w.WriteInteger(item_type_->kind);
  w.WriteInteger(count_);
  if (item_type_->kind == tkInteger)
    for (int32_t i = 0; i < count_; ++i)
      w.WriteInteger(static_cast<int32_t>(reinterpret_cast<intptr_t>(items_[i])));
}

void tList::ReadTInfo(Objects2::tFiler& filer) {
  auto& r = static_cast<Objects2::tReader&>(filer);
  std::string name = r.ReadString();
  if (name == TObject::StaticClass()->name) {
    item_type_ = ClassTypeInfo(TObject::StaticClass());
    return;
  }
  if (const TMetaClass* meta = GetClass(name)) {
    item_type_ = ClassTypeInfo(meta);
    return;
  }
  if (r.ReadInteger() != tkInteger)
    Raise(Exception("Возможность не реализована.(обратитесь к разработчику)"));
  item_type_ = TypeInfoCardinal();
  int32_t n = r.ReadInteger();
  // More values than entries would be written before the first entry.
  if (n < 0 || n > count_) Error(kListIndexError);
  // Fills the last n entries, the ones ReadNames appended: with 5 entries and 3 values, entries 2
  // to 4. A value of -1 is kept as 0xFFFFFFFF in the pointer, and the cast in WriteTInfo turns it
  // back into -1.
  for (int32_t i = count_ - n; i < count_; ++i)
    items_[i] =
        reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(r.ReadInteger())));
}

// tStrings -------------------------------------------------------------------------------------

tStrings::tStrings(tSComponent* owner) : tList(owner) {
  SetFlags(lfNamed, true);
  Duplicates = dupAccept;
  // Lines of a text may repeat; refusing equal names would drop lines.
  DupNames = dupAccept;
}

std::string tStrings::GetTextStr() {
  std::string text;
  for (int32_t i = 0; i < Count(); ++i) {
    text += GetName(i);
    text += "\r\n";
  }
  return text;
}

// CR LF, a lone CR and a lone LF each end a line, and two breaks in a row give an empty line. A
// break at the very end adds no further line, so text from GetTextStr comes back with the same
// lines.
void tStrings::SetTextStr(std::string_view text) {
  BeginUpdate();
  try {
    Clear();
    size_t i = 0;
    while (i < text.size()) {
      size_t start = i;
      while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
      Add(text.substr(start, i - start));
      if (i < text.size() && text[i] == '\r') ++i;
      if (i < text.size() && text[i] == '\n') ++i;
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void tStrings::LoadFromStream(Objects2::tStream& stream) {
  BeginUpdate();
  try {
    // Loads from the current position to the end; a stream already at its end gives an empty text
    // and so an empty list.
    int32_t size = stream.GetSize() - stream.GetPosition();
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    stream.ReadBuffer(text.data(), static_cast<int32_t>(text.size()));
    SetTextStr(text);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void tStrings::SaveToStream(Objects2::tStream& stream) {
  std::string text = GetTextStr();
  stream.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
}

void tStrings::LoadFromFile(std::string_view name) {
  Objects2::tFileStream stream(name, 32);
  LoadFromStream(stream);
}

void tStrings::SaveToFile(std::string_view name) {
  Objects2::tFileStream stream(name, Objects2::kStreamCreate);
  SaveToStream(stream);
}

}  // namespace core
