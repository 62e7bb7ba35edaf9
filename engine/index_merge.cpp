// The indexes of a packed constant part from the old indexes' order: the records the pack
// kept unchanged are read from each old index in key order and merged with the few items of
// the changed and added records, sorted here, and go to the new index as they come. The old
// index is trusted only as far as it passes the checks: strict order of what comes out, and
// the count and an order-free hash of its kept items against those of the records written;
// on a failed check the sort writes the index again, as if the merge had not been tried.
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/byte_order.h"
#include "engine/context.h"
#include "engine/data_io_manager.h"
#include "engine/error_info.h"
#include "engine/index_builder.h"
#include "engine/key_compare.h"
#include "engine/runtime.h"
#include "engine/sort_search.h"
#include "engine/table.h"
#include "engine/table_index.h"

namespace engine {

namespace {

constexpr uint32_t kOldRun = 16384;  // items of an old index read at a time
thread_local int64_t from_old_order = 0;

}  // namespace

// --- tIndexOrigin ------------------------------------------------------------------------------

tIndexOrigin::tIndexOrigin(tTab& old) : old_(old) {
  usable_ = (old.State() & kTsIndexed) && (old.State() & kTsHasConst) && old.Keyed() > 0 &&
            old.ConstRecords() > 0;
  if (!usable_) return;
  records_ = old.ConstRecords();
  words_.resize(records_ / 64 + 1);
}

void tIndexOrigin::Rank() {
  if (ranked_) return;
  ranked_ = true;
  uint32_t before = 0;
  for (tWord& w : words_) {
    w.rank = before;
    before += static_cast<uint32_t>(std::popcount(w.live));
  }
}

// --- The merge ---------------------------------------------------------------------------------

namespace {

// Copies in words that do not overlap, so that the reads of the bytes just written, in
// words again, come from the stores instead of waiting on them.
inline void CopyItem(uint8_t* to, const uint8_t* from, uint32_t size) {
  uint32_t i = 0;
  for (; i + 8 <= size; i += 8) std::memcpy(to + i, from + i, 8);
  if (i + 4 <= size) {
    std::memcpy(to + i, from + i, 4);
    i += 4;
  }
  if (i + 2 <= size) {
    std::memcpy(to + i, from + i, 2);
    i += 2;
  }
  if (i < size) to[i] = from[i];
}

// The index order of keys that order by their bytes (the text keys), compared inline. An
// item is often compared right after it was written: its bytes are read in the pieces
// CopyItem writes them in, so that each read is served by one store (a read across two
// waits for both to reach the cache). The old index's item in hand is compared from its key
// and new number where they lie, without being put together first. `kLength`, when not 0, is
// the key length `k` known to the compiler, which then unrolls the comparison.
template <uint32_t kLength>
struct tBytesOrder {
  uint32_t k;
  const uint8_t* key = nullptr;  // of the old item in hand
  uint32_t number = 0;

  int Keys(const uint8_t* a, const uint8_t* b) const {
    const uint32_t k = kLength != 0 ? kLength : this->k;
    uint32_t i = 0;
    for (; i + 8 <= k; i += 8) {
      uint64_t x, y;
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
    }
    if (i + 4 <= k) {
      uint32_t x, y;
      std::memcpy(&x, a + i, 4);
      std::memcpy(&y, b + i, 4);
      if (x != y) return __builtin_bswap32(x) < __builtin_bswap32(y) ? -1 : 1;
      i += 4;
    }
    if (i + 2 <= k) {
      uint16_t x, y;
      std::memcpy(&x, a + i, 2);
      std::memcpy(&y, b + i, 2);
      if (x != y) return __builtin_bswap16(x) < __builtin_bswap16(y) ? -1 : 1;
      i += 2;
    }
    if (i < k && a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
  }
  int operator()(const uint8_t* a, const uint8_t* b) const {
    if (const int c = Keys(a, b); c != 0) return c;
    const uint32_t k = Length();
    const uint32_t x = ReadRecNum(a + k), y = ReadRecNum(b + k);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  void Take(const uint8_t* old_key, uint32_t new_number) {
    key = old_key;
    number = new_number;
  }
  // Whether item `a` goes before the one in hand.
  bool Before(const uint8_t* a) const {
    const int c = Keys(a, key);
    return c != 0 ? c < 0 : ReadRecNum(a + Length()) < number;
  }
  // Whether the one in hand goes after item `a`; `same`: whether their keys are equal.
  bool After(const uint8_t* a, bool& same) const {
    const int c = Keys(key, a);
    same = c == 0;
    return c != 0 ? c > 0 : number > ReadRecNum(a + Length());
  }
  // operator(), telling whether the keys are equal.
  int Compare(const uint8_t* a, const uint8_t* b, bool& same) const {
    const int c = Keys(a, b);
    same = c == 0;
    if (c != 0) return c;
    const uint32_t k = Length();
    const uint32_t x = ReadRecNum(a + k), y = ReadRecNum(b + k);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  void Write(uint8_t* to) const {
    CopyItem(to, key, Length());
    PosToRecNum(number, to + Length());
  }
  uint32_t Length() const { return kLength != 0 ? kLength : k; }
  static constexpr bool kTellsSameKey = true;
};
struct tMethodOrder {
  tCmpMethod method;
  uint32_t k;
  std::vector<uint8_t> item = std::vector<uint8_t>(size_t{k} + 3);

  int operator()(const uint8_t* a, const uint8_t* b) const { return method(a, b); }
  void Take(const uint8_t* old_key, uint32_t new_number) {
    CopyItem(item.data(), old_key, k);
    PosToRecNum(new_number, item.data() + k);
  }
  bool Before(const uint8_t* a) const { return method(a, item.data()) < 0; }
  // The method orders whole items: whether keys are equal is left to the index's sink.
  bool After(const uint8_t* a, bool& same) const {
    same = false;
    return method(item.data(), a) > 0;
  }
  int Compare(const uint8_t* a, const uint8_t* b, bool& same) const {
    same = false;
    return method(a, b);
  }
  void Write(uint8_t* to) const { CopyItem(to, item.data(), k + 3); }
  uint32_t Length() const { return k; }
  static constexpr bool kTellsSameKey = false;
};

// The index order of little-endian numbers of up to 4 bytes (the sign bit flipped for the
// signed ones), compared as values instead of through the comparison routine. `kLength` as
// for tBytesOrder.
template <uint32_t kLength>
struct tLittleOrder {
  uint32_t k;
  uint32_t sign;
  const uint8_t* key = nullptr;  // of the old item in hand
  uint32_t value = 0;
  uint32_t number = 0;

  uint32_t Value(const uint8_t* p) const {
    const uint32_t k = Length();
    uint32_t v = 0;
    if (k == 4) {
      v = GetU32(p);
    } else {
      for (uint32_t i = k; i-- > 0;) v = v << 8 | p[i];
    }
    return v ^ sign;
  }
  uint32_t Length() const { return kLength != 0 ? kLength : k; }
  int operator()(const uint8_t* a, const uint8_t* b) const {
    const uint32_t x = Value(a), y = Value(b);
    if (x != y) return x < y ? -1 : 1;
    const uint32_t m = ReadRecNum(a + Length()), n = ReadRecNum(b + Length());
    return m < n ? -1 : m > n ? 1 : 0;
  }
  void Take(const uint8_t* old_key, uint32_t new_number) {
    key = old_key;
    value = Value(old_key);
    number = new_number;
  }
  bool Before(const uint8_t* a) const {
    const uint32_t x = Value(a);
    return x != value ? x < value : ReadRecNum(a + Length()) < number;
  }
  bool After(const uint8_t* a, bool& same) const {
    const uint32_t x = Value(a);
    same = x == value;
    return x != value ? value > x : number > ReadRecNum(a + Length());
  }
  int Compare(const uint8_t* a, const uint8_t* b, bool& same) const {
    const uint32_t x = Value(a), y = Value(b);
    same = x == y;
    return (*this)(a, b);
  }
  void Write(uint8_t* to) const {
    CopyItem(to, key, Length());
    PosToRecNum(number, to + Length());
  }
  static constexpr bool kTellsSameKey = true;
};

// Whether the items of `compare` order as tLittleOrder orders them: the sign mask of the
// top byte in `sign`.
bool OrdersAsLittle(const tCmpMethod& compare, uint32_t k, uint32_t& sign) {
  tRadixOrder order;
  if (k == 0 || k > 4 || !amIndexRadixOrder(compare, k + 3, order) || order.count != k + 3)
    return false;
  for (uint32_t i = 0; i < k + 3; ++i) {
    const uint32_t at = i < k ? k - 1 - i : k + 2 - (i - k);
    if (order.at[i] != at || (i > 0 && order.mask[i] != 0)) return false;
  }
  sign = uint32_t{order.mask[0]} << (8 * (k - 1));
  return true;
}

bool OrdersByBytes(const tCmpMethod& compare, uint32_t k) {
  tRadixOrder order;
  if (!amIndexRadixOrder(compare, k + 3, order) || order.count != k + 3) return false;
  for (uint32_t i = 0; i < k; ++i)
    if (order.at[i] != i || order.mask[i] != 0) return false;
  return true;
}

// The merged items, each strictly after the one before, to the index's sink a block at a
// time: an old index out of order, or a key that has no order (a NaN), sends the index back
// to the sort.
class tMergeOut {
 public:
  // `same_keys`: the orders given tell whether an item's key equals the one before.
  tMergeOut(tIndexBuilder::tItemSink& sink, uint32_t size, int64_t total, bool same_keys)
      : sink_(sink),
        size_(size),
        total_(total),
        same_keys_(same_keys),
        block_(static_cast<size_t>(tIndexBuilder::tItemSink::kBlockItems) * size),
        same_(static_cast<size_t>(tIndexBuilder::tItemSink::kBlockItems)),
        previous_(size) {}
  template <class Order>
  bool Put(const uint8_t* item, const Order& order) {
    bool same = false;
    if (written_ == total_ || (written_ > 0 && order.Compare(item, last_, same) <= 0))
      return false;
    CopyItem(Next(same), item, size_);
    return true;
  }
  // The old item `order` has in hand.
  template <class Order>
  bool PutTaken(const Order& order) {
    bool same = false;
    if (written_ == total_ || (written_ > 0 && !order.After(last_, same))) return false;
    order.Write(Next(same));
    return true;
  }
  // The items held to the sink.
  void Pass() {
    if (held_ == 0) return;
    if (same_keys_)
      sink_.PutOrdered(block_.data(), held_, same_.data());
    else
      sink_.Put(block_.data(), held_);
    CopyItem(previous_.data(), last_, size_);
    last_ = previous_.data();
    held_ = 0;
  }
  int64_t Written() const { return written_; }

 private:
  // The place of the next item; the one before is passed when the block is full.
  uint8_t* Next(bool same) {
    if (held_ == tIndexBuilder::tItemSink::kBlockItems) Pass();
    uint8_t* to = block_.data() + held_ * size_;
    same_[static_cast<size_t>(held_)] = same ? 1 : 0;
    last_ = to;
    ++held_;
    ++written_;
    return to;
  }

  tIndexBuilder::tItemSink& sink_;
  uint32_t size_;
  int64_t total_;
  int64_t written_ = 0;
  int64_t held_ = 0;
  bool same_keys_;
  std::vector<uint8_t> block_;
  std::vector<uint8_t> same_;  // per item held: its key equals the one before
  std::vector<uint8_t> previous_;
  const uint8_t* last_ = nullptr;
};

// The new numbers of `n` items of an old index, their old numbers at `num`.
void NewNumbersCounted(const tIndexOrigin& origin, const uint8_t* num, uint32_t n,
                       uint32_t* out) {
  for (uint32_t i = 0; i < n; ++i)
    out[i] = origin.NewNumber(ReadRecNum(num + 3 * i), &tIndexOrigin::Ones);
}
#if defined(__x86_64__) && defined(__GNUC__)
// The same with the processor's population count, where it has one.
__attribute__((target("popcnt"))) void NewNumbersPopcnt(const tIndexOrigin& origin,
                                                        const uint8_t* num, uint32_t n,
                                                        uint32_t* out) {
  for (uint32_t i = 0; i < n; ++i)
    out[i] = origin.NewNumber(ReadRecNum(num + 3 * i), [](uint64_t x) {
      return static_cast<uint32_t>(__builtin_popcountll(x));
    });
}
#endif
void NewNumbers(const tIndexOrigin& origin, const uint8_t* num, uint32_t n, uint32_t* out) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool popcnt = __builtin_cpu_supports("popcnt");
  if (popcnt) return NewNumbersPopcnt(origin, num, n, out);
#endif
  NewNumbersCounted(origin, num, n, out);
}

// The kept items of `index` (renumbered by `origin`) merged with the sorted `changed` ones;
// false on a break of the order.
template <class Order>
bool MergeItems(Order& order, tIndexOrigin& origin, tTableIndex& index, tVArray& changed,
                tMergeOut& out, uint64_t& hash, int64_t& taken) {
  const uint32_t k = order.Length();
  std::unique_ptr<tIdxFlatReader> keys = index.GetKeyReader();
  std::unique_ptr<tIdxFlatReader> nums = index.GetNumReader();
  keys->SetBufItems(kOldRun);
  nums->SetBufItems(kOldRun);
  std::vector<uint32_t> numbers(kOldRun);
  changed.StartScan(kScanRead, 0);
  const uint8_t* next_changed = changed.GetNext();
  const int64_t count = index.Geometry().records;
  for (int64_t first = 0; first < count; first += kOldRun) {
    const auto n = static_cast<uint32_t>(std::min<int64_t>(kOldRun, count - first));
    const uint8_t* key = keys->Read(first, n);
    const uint8_t* num = nums->Read(first, n);
    // The new numbers of a whole run first: their look-ups, scattered, overlap.
    NewNumbers(origin, num, n, numbers.data());
    for (uint32_t i = 0; i < n; ++i, key += k) {
      const uint32_t number = numbers[i];
      if (number == 0) continue;  // dropped, or changed: the changed items have it
      order.Take(key, number);
      hash += tIndexOrigin::ItemHash(key, k, number);
      ++taken;
      while (next_changed != nullptr && order.Before(next_changed)) {
        if (!out.Put(next_changed, order)) return false;
        next_changed = changed.GetNext();
      }
      if (!out.PutTaken(order)) return false;
    }
  }
  for (; next_changed != nullptr; next_changed = changed.GetNext())
    if (!out.Put(next_changed, order)) return false;
  return true;
}

}  // namespace

bool tIndexBuilder::MergeOld(Entry& e, tBitsWriter* duplicates) {
  // Kept records never hashed leave nothing to check the old index against.
  if (origin_ == nullptr || !origin_->Usable() || !e.keyed || !unhashed_.empty()) return false;
  tTab& old = origin_->Old();
  const tElemDetail& d = *e.detail;
  const uint32_t k = d.length;
  tTableIndex* index = old.Index(e.element);
  if (index == nullptr || index->GetKeyItemSize() != k || index->Area().size == 0 ||
      index->Geometry().records != old.ConstRecords() ||
      index->IndexCompare().routine != d.index_compare.routine ||
      index->IndexCompare().data != d.index_compare.data)
    return false;
  const int64_t total = table_.ConstRecords();
  amStartPI(1, static_cast<int32_t>(total), std::to_string(e.element));
  // The items go out as they are merged; what they change is undone when the old index fails
  // a check: the statistics restored, the duplicates held back, the area written again.
  const uint32_t template_hits = e.template_hits;
  const uint32_t largest_saved = e.largest_saved;
  const std::vector<uint8_t> largest_value = e.largest_value;
  auto undo = [&] {
    e.template_hits = template_hits;
    e.largest_saved = largest_saved;
    e.largest_value = largest_value;
    return false;
  };
  std::vector<uint32_t> held;
  std::unique_ptr<tItemSink> sink = MakeSink(e, total, duplicates, &held);
  tDBErrorInfo& info = old.IO().ErrorInfo();
  const tErrorInfo saved = info.Info();
  try {
    origin_->Rank();
    tVArray& changed = *e.items;
    changed.Sort();
    uint64_t hash = 0;
    int64_t taken = 0;
    auto merge = [&](auto& order) {
      tMergeOut out(*sink, k + 3, total, std::decay_t<decltype(order)>::kTellsSameKey);
      if (!MergeItems(order, *origin_, *index, changed, out, hash, taken) || taken != kept_ ||
          hash != e.kept_hash || out.Written() != total)
        return false;
      out.Pass();
      return true;
    };
    uint32_t sign = 0;
    bool merged = false;
    // The usual key lengths are known to the compiler in the merge's inner loop.
    if (OrdersByBytes(d.index_compare, k)) {
      if (k == 8) {
        tBytesOrder<8> by_bytes{k};
        merged = merge(by_bytes);
      } else if (k == 10) {
        tBytesOrder<10> by_bytes{k};
        merged = merge(by_bytes);
      } else {
        tBytesOrder<0> by_bytes{k};
        merged = merge(by_bytes);
      }
    } else if (OrdersAsLittle(d.index_compare, k, sign)) {
      if (k == 4) {
        tLittleOrder<4> by_value{k, sign};
        merged = merge(by_value);
      } else if (k == 2) {
        tLittleOrder<2> by_value{k, sign};
        merged = merge(by_value);
      } else {
        tLittleOrder<0> by_value{k, sign};
        merged = merge(by_value);
      }
    } else {
      tMethodOrder by_method{d.index_compare, k};
      merged = merge(by_method);
    }
    if (!merged) return undo();
  } catch (const std::exception&) {
    // A failure of the sink is the build's own; an old index that cannot be read is one more
    // reason for the sort.
    if (sink->Busy()) throw;
    info.Restore(saved);
    return undo();
  }
  if (!held.empty()) {
    if (duplicates == nullptr) {
      amSetErrorName(table_.FullTabName());
      ZnAbort(kZnDuplicateKey);
    }
    for (uint32_t number : held) duplicates->PutNum(number);
  }
  sink->Finish();
  ++from_old_order;
  return true;
}

int64_t TEST_IndexesFromOldOrder() {
  return from_old_order;
}

}  // namespace engine
