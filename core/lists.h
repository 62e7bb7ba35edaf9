// The general list of the class library: a growable array of item references with optional
// parallel names, sorting by item key or by name, duplicate policies, change notifications,
// an item type that decides how items are released, and a lock for shared use.
//
// Indexes are 0-based; a bad index raises EListError "Индекс списка вне границ". A list takes
// no lock on its own: code that shares one sets MultiThread and brackets every access with
// LockList/UnLockList.
#ifndef CORE_LISTS_H_
#define CORE_LISTS_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/components.h"
#include "core/exceptions.h"
#include "core/method_ptr.h"
#include "core/type_info.h"

namespace core {

VT_DECLARE_EXCEPTION(EListError, Exception);

inline constexpr const char* kListIndexError = "Индекс списка вне границ";
inline constexpr const char* kListDuplicateError = "Невозможно повторение строк в списке";
inline constexpr const char* kListNotNamedError = "Операция допустима только для списка с именами";
inline constexpr int32_t kMaxListSize = 134217727;

enum tDuplicates : uint8_t { dupIgnore = 0, dupAccept = 1, dupError = 2 };

// Flag bits.
enum : uint32_t {
  lfTemporal = 1,  // never releases its items
  lfNamed = 2,
  lfSorted = 4,
  lfSortedByName = 16,
  lfCaseName = 32,  // names compared with case
};

using tNotifyEvent = Method<void(TObject* sender)>;
// Compares two item keys.
using tListSortCompare = Method<int(const void* a, const void* b)>;
using tListNameCompare = Method<int(std::string_view a, std::string_view b)>;

class tList : public tSComponent {
  VT_CLASS(tList)
 public:
  explicit tList(tSComponent* owner = nullptr) : tSComponent(owner) {}
  ~tList() override = default;
  // FreeAll, then the component's destruction.
  void Done() override;
  void DefineProperties(Objects2::tFiler& filer) override;
  tSComponent* GetComponent(int index) override;
  // Non-null items when the items are objects or the list is loading, else 0.
  int GetComponentCount() override;
  int InsertComponent(tSComponent* component) override { return Add(component); }

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return static_cast<int32_t>(items_.size()); }
  const tTypeInfo* ItemType() const { return item_type_; }
  void SetItemType(const tTypeInfo* type) { item_type_ = type; }
  uint32_t Flags() const { return flags_; }

  tDuplicates Duplicates = dupIgnore;
  tDuplicates DupNames = dupIgnore;
  tNotifyEvent OnChange;
  tNotifyEvent OnChanging;
  tListSortCompare CompareMethod;
  tListNameCompare NameCompareMethod;
  bool MultiThread = false;

  virtual void SetFlags(uint32_t flag, bool on);
  virtual bool GetFlags(uint32_t flag) const { return (flags_ & flag) != 0; }
  virtual void* Get(int32_t index);
  // Releases the entry's old item (its errors swallowed), then stores the new one.
  virtual void Put(int32_t index, void* item);
  virtual void* GetByName(std::string_view name);
  // Adds a named entry when the name is missing, else Puts the item into it.
  virtual void SetByName(std::string_view name, void* item);
  // The index of the entry whose name is most like `name`, from `start` on.
  virtual int32_t GetByNameLikeThat(std::string_view name, int32_t start);
  virtual std::string GetName(int32_t index);
  // A SortedByName list is sorted again.
  virtual void PutName(int32_t index, std::string_view name);
  virtual void SetCapacity(int32_t n);
  virtual void SetCount(int32_t n);
  virtual void* GetObject(int32_t index) { return Get(index); }
  virtual void PutObject(int32_t index, void* item) { Put(index, item); }
  virtual void* GetObjectByName(std::string_view name) { return GetObject(IndexOfName(name)); }
  // Adds an entry when the name is missing, else replaces the reference without releasing.
  virtual void PutObjectByName(std::string_view name, void* item);
  // The item as a text: long-text items only; empty for a null item.
  virtual std::string GetString(int32_t index);
  // Puts a heap copy of the text (for long-text lists, which own it).
  virtual void PutString(int32_t index, std::string_view text);
  // The item of the named entry as a text; empty when there is no such entry.
  virtual std::string GetValue(std::string_view name);
  virtual void PutValue(std::string_view name, std::string_view text);
  virtual void Changed();
  virtual void Changing();
  [[noreturn]] virtual void Error(const char* message);
  virtual void Grow();
  virtual int32_t Add(void* item) { return Insert(count_, item); }
  // Only for a named list.
  virtual int32_t AddName(void* item, std::string_view name);
  // Empties the list without releasing items.
  virtual void Clear();
  // Removes the entry without releasing its item.
  virtual void Delete(int32_t index);
  virtual void Exchange(int32_t i, int32_t j);
  virtual void Expand();
  virtual void* First() { return Get(0); }
  virtual int32_t IndexOf(void* item);
  virtual int32_t IndexOf(std::string_view name) { return IndexOfName(name); }
  virtual int32_t IndexOfName(std::string_view name);
  // The index used; with a duplicate under dupIgnore the existing entry's index.
  virtual int32_t Insert(int32_t index, void* item);
  virtual void* Last() { return Get(count_ - 1); }
  virtual void Move(int32_t from, int32_t to);
  virtual int32_t Remove(void* item);
  virtual int32_t RemoveByName(std::string_view name);
  virtual void Pack();
  // Deletes the entry and releases its item.
  virtual void AtFree(int32_t index);
  // Releases an item as the item type says; nothing for null or in a Temporal list.
  virtual void FreeItem(void* item);
  virtual void ItemFree(void* item) { AtFree(IndexOf(item)); }
  // Releases every item (unless Temporal), then Clear.
  virtual void FreeAll();
  virtual const void* KeyOf(void* item) { return item; }
  // Found or not; `index` gets the match or the insertion point (count when an unsorted
  // list has no match).
  virtual bool Search(const void* key, int32_t& index);
  virtual bool SearchName(std::string_view name, int32_t& index);
  // CompareMethod, else the order of the two addresses.
  virtual int Compare(const void* a, const void* b);
  virtual int NameCompare(std::string_view a, std::string_view b);

  void Sort();
  void SortByName();
  void BeginUpdate();
  void EndUpdate();
  tList* LockList();
  void UnLockList();

 protected:
  bool Named() const { return (flags_ & lfNamed) != 0; }
  void CheckIndex(int32_t index, int32_t last) {
    if (index < 0 || index > last) Error(kListIndexError);
  }
  // Reads the stored names and item type (through the filer).
  void ReadNames(Objects2::tFiler& filer);
  void WriteNames(Objects2::tFiler& filer);
  void ReadTInfo(Objects2::tFiler& filer);
  void WriteTInfo(Objects2::tFiler& filer);

 private:
  void Swap(int32_t i, int32_t j);
  void QuickSort(int32_t lo, int32_t hi, bool by_name);

  std::vector<void*> items_;        // capacity entries; from count on null
  std::vector<std::string> names_;  // parallel to items_ while named
  int32_t count_ = 0;
  const tTypeInfo* item_type_ = nullptr;
  uint32_t flags_ = 0;
  int32_t update_count_ = 0;
  std::unique_ptr<std::recursive_mutex> lock_;
};

// The list of texts (the names), each with an optional object (the item).
class tStrings : public tList {
  VT_CLASS(tStrings)
 public:
  explicit tStrings(tSComponent* owner = nullptr);

  int32_t Add(std::string_view text) { return AddName(nullptr, text); }
  using tList::Add;
  // Every text followed by CR LF.
  std::string GetTextStr();
  // One entry per line; a line ends at CR, LF or CR LF; nothing after a final line end.
  void SetTextStr(std::string_view text);
  void LoadFromStream(Objects2::tStream& stream);
  void SaveToStream(Objects2::tStream& stream);
  void LoadFromFile(std::string_view name);
  void SaveToFile(std::string_view name);
};

}  // namespace core

#endif  // CORE_LISTS_H_
