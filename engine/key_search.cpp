// The search methods: record-number ranges, key-index ranges corrected by the change log, and
// the row filter; unique lookups and empty results.
#include "engine/key_search.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/bit_set.h"
#include "engine/byte_order.h"
#include "engine/context.h"
#include "engine/engine_entry.h"
#include "engine/error_info.h"
#include "engine/key_compare.h"
#include "engine/log_snapshot.h"
#include "engine/record_access.h"
#include "engine/search_support.h"
#include "engine/table_format.h"
#include "engine/virtual_array.h"

namespace engine {

namespace {

// Search sets this before it does the work, so a search that fails midway still leaves the method
// it had chosen. The two search entries reset it to kNone first, so a refused call reports kNone.
thread_local tSearchMethod g_last = tSearchMethod::kNone;
// Only kKey and kFilter steer the choice of index or filter. Still, a value other than kNone also
// turns off the shortcut for sources of a few rows.
thread_local tSearchMethod g_forced = tSearchMethod::kNone;

constexpr uint32_t kSmallTable = 1000;

// For these codes the callers work out the inner range as for the plain code and then keep what
// lies outside it.
bool IsComplement(int code) {
  return code == kCondNotBetween || code == kCondNotEqual || code == kCondNotInRange;
}

// Reads four bytes, so the value must have that many, and drops the top one: 0x01000005 gives 5.
// Null gives 0, which the clamping in RecordNumberSearch copes with.
uint32_t Number24(const void* v) {
  return v == nullptr ? 0 : GetU32(static_cast<const uint8_t*>(v)) & 0xFFFFFF;
}

// The live records of the snapshot of `source` (or a new one) as a bit-set result.
std::unique_ptr<tReqResult> LiveRecords(tTab& table, tReqResult* source) {
  // Result codes are negative while ZnAbort takes the positive number, hence the change of sign.
  std::unique_ptr<tReqResult> r;
  if (tZnResult rc = amCreateRecPhotoSAB(source, r, table); rc < 0) ZnAbort(-rc);
  return r;
}

std::unique_ptr<tReqResult> CopyOf(const tReqResult& source) {
  auto r = std::make_unique<tReqResult>(source.Type());
  r->Copy(source);
  return r;
}

// Fits the condition to tRowTest: `data` is the address of a tSearchData, which must stay alive
// until the filter returns.
int SearchDataRowTest(intptr_t data, const uint8_t* columns) {
  return reinterpret_cast<const tSearchData*>(data)->test(columns);
}

// Turns the condition into a half-open range lo .. hi - 1 of record numbers and clears bits in a
// copy of the source or in the live records. Between 3 and 7 gives lo 4 and hi 7, so 4, 5 and 6
// stay; in range 3 to 7 gives lo 3 and hi 8. Bits are only cleared, so a row missing from the
// start cannot come in.
std::unique_ptr<tReqResult> RecordNumberSearch(tTab& table, tReqResult* source, bool whole,
                                               uint32_t x, uint32_t y, int op) {
  std::unique_ptr<tReqResult> start = whole ? LiveRecords(table, source) : CopyOf(*source);
  tPhoto* photo = PhotoOf(*start);
  // One past the last record number, taken from the result's own snapshot when it has one, so that
  // the range agrees with the state the rows were taken at. The sums are done in 64 bits so that x
  // + 1 cannot wrap.
  const int64_t e = int64_t{photo != nullptr ? photo->state.total : table.LogState().total} + 1;
  int64_t lo = 0, hi = 0;
  switch (op) {
    case kCondBetween:
    case kCondNotBetween:
      lo = int64_t{x} + 1, hi = y;
      break;
    case kCondEqual:
    case kCondNotEqual:
      lo = x, hi = int64_t{x} + 1;
      break;
    case kCondGreat:
      lo = int64_t{x} + 1, hi = e;
      break;
    case kCondNotLess:
    case kCondNotLess2:
      lo = x, hi = e;
      break;
    case kCondInRange:
    case kCondNotInRange:
      lo = x, hi = int64_t{y} + 1;
      break;
    case kCondLess:
      lo = 1, hi = x;
      break;
    default:  // 7 and 10
      lo = 1, hi = int64_t{x} + 1;
      break;
  }
  // Record numbers start at 1 and end at e - 1. With 100 records, between 90 and 500 gives lo 91
  // and hi 101, which is 91 to 100.
  lo = std::max<int64_t>(lo, 1);
  hi = std::min<int64_t>(hi, e);
  const bool complement = IsComplement(op);
  // Between 5 and 6 gives lo 6 and hi 6: nothing lies inside. The plain code then has no rows,
  // while its complement keeps the start as it is.
  if (lo >= hi) {
    if (!complement) start->MakeEmpty();
    return start;
  }
  std::vector<uint8_t> bits = LoadRows(*start);
  for (int64_t n = 0; n < static_cast<int64_t>(bits.size()) * 8; ++n) {
    const bool inside = n >= lo && n < hi;
    // One comparison serves both cases: a plain code clears the bits outside the range, a
    // complement those inside.
    if (inside == complement) ClearBit(bits, static_cast<uint32_t>(n));
  }
  StoreRows(*start, bits);
  return start;
}

// Finds the range of index positions that answers the condition, marks the record numbers found
// there, limits them to the source and then corrects them by the change log. The log step must
// come last, because the index does not reflect changed and deleted records.
std::unique_ptr<tReqResult> KeySearch(tTab& table, tReqResult* source, bool whole, const tSearchData& sd,
                                      int element, tKeyIndexView& index) {
  std::unique_ptr<tReqResult> out = NewBitResult(table, source);
  tPhoto& photo = *PhotoOf(*out);
  std::vector<uint8_t> bits;
  const int64_t n = index.Count();
  // For each bound, f is the position of the first key equal to it and a the position just past
  // the last one. With keys 10, 20, 20, 30, 40 and x = 20, fx is 1 and ax is 3. Codes with one
  // open end keep lo 0 or hi n on that side.
  int64_t fx = 0, ax = 0, fy = 0, ay = 0;
  if (sd.Low() != nullptr) index.Bounds(sd.Low(), fx, ax);
  if (sd.High() != nullptr) index.Bounds(sd.High(), fy, ay);
  int64_t lo = 0, hi = n;
  switch (sd.code) {
    // Both ends are left out: with the keys 10, 20, 20, 30, 40, between 20 and 40 runs from ax 3
    // to fy 4 and takes only 30.
    case kCondBetween:
    case kCondNotBetween:
      lo = ax, hi = fy;
      break;
    case kCondEqual:
    case kCondNotEqual:
      lo = fx, hi = ax;
      break;
    case kCondGreat:
      lo = ax;
      break;
    case kCondNotLess:
    case kCondNotLess2:
      lo = fx;
      break;
    case kCondInRange:
    case kCondNotInRange:
      lo = fx, hi = ay;
      break;
    case kCondLess:
      hi = fx;
      break;
    case kCondNotGreat:
    case kCondNotGreat2:
      hi = ax;
      break;
    default:  // masks without a prefix and callers' tests: the whole index, each key tested
      break;
  }
  // Between 20 and 20 on those keys gives lo 3 and hi 1. Raising hi to lo makes the range empty,
  // and the two outer parts 0 .. lo and hi .. n of a complement then meet without overlapping.
  hi = std::max(lo, hi);
  const bool complement = IsComplement(sd.code);
  // Keys in the range still pass the mask or the caller's test.
  const bool test_each = sd.given_code == kCondUser ||
                         ((sd.given_code == kCondMask || sd.given_code == kCondMaskNoCase) &&
                          !(sd.mask && sd.mask->prefix_only && sd.code == kCondInRange));
  // Marks the records at positions from .. to - 1, testing each key where the range alone does not
  // decide. It writes into `bits`, which must have its full size before the first call.
  auto take = [&](int64_t from, int64_t to) {
    if (from >= to) return;
    index.Scan(from, to, false);
    uint32_t number = 0;
    while (const uint8_t* key = index.Next(number))
      if (!test_each || sd.test(key)) SetBit(bits, number);
  };
  // The smaller side of the range is walked; the constant part's bits are then turned.
  const bool invert = !test_each && (complement ? hi - lo <= n / 2 : hi - lo > n / 2);
  // The list form holds for a plain range of the whole table only, since no source is intersected
  // and nothing is turned here. A bit set of 12,800 bytes allows up to 200 index entries.
  if (whole && !complement && !invert && (hi - lo) * 64 <= int64_t{out->BitSetBytes()} &&
      amVileFitsMemory(out->BitSetBytes())) {
    // A few rows of a large table, whose bits would be kept in memory: kept as their record
    // numbers instead, no bytes made.
    const auto limit = static_cast<uint64_t>(out->BitSetBytes()) * 8;
    std::vector<uint32_t> members;
    if (lo < hi) {
      index.Scan(lo, hi, false);
      uint32_t number = 0;
      while (const uint8_t* key = index.Next(number))
        if (number < limit && (!test_each || sd.test(key))) members.push_back(number);
    }
    std::sort(members.begin(), members.end());
    // std::unique drops only neighbouring repeats, so the sort has to come first.
    members.erase(std::unique(members.begin(), members.end()), members.end());
    // Index entries of records the log changed or deleted describe their old versions.
    const auto changed = ChangedList(photo);
    // The binary searches below need both this list and `changed` in ascending order of record
    // number.
    const std::vector<uint32_t> deleted = DeletedList(photo);
    std::vector<uint8_t> record(table.RecordLength());
    std::vector<uint32_t> now;  // changed records that match as they are now
    for (const auto& [number, position] : changed) {
      ReadLogImage(table, position, record.data());
      if (number < limit && sd.test(ElementValue(table, element, record.data())))
        now.push_back(number);
    }
    // Stale entries must go before the current matches are added, or the matches would be erased
    // with them. If record 7 changed from 20 to 30, a search for 20 still finds it in the index;
    // it is removed here and not added again, because its log image holds 30.
    std::erase_if(members, [&](uint32_t m) {
      return std::binary_search(deleted.begin(), deleted.end(), m) ||
             std::ranges::binary_search(changed, m, {}, &std::pair<uint32_t, uint32_t>::first);
    });
    members.insert(members.end(), now.begin(), now.end());
    // The matches from the log were appended at the end, so the order has to be restored before
    // the list is stored.
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
    out->StoreMembers(std::move(members), out->BitSetBytes());
    return out;
  }
  bits.assign(static_cast<size_t>(out->BitSetBytes()), 0);
  // The walk covers the outside of the range for a short complement or a long plain range, else
  // the inside. With n = 1000, a plain range of 900 walks the other 100 and turns the bits; a
  // complement whose inner range is 100 walks those 100 and turns them too.
  if (complement != invert) {
    take(0, lo);
    take(hi, n);
  } else {
    take(lo, hi);
  }
  if (invert) {
    // Turns bits 1 to n, n being the number of index entries. This counts on the index standing
    // for exactly the record numbers 1 to n. Bit 0 and higher numbers stay clear.
    for (int64_t number = 1; number <= n; ++number) {
      const auto k = static_cast<uint32_t>(number);
      if (TestBit(bits, k))
        ClearBit(bits, k);
      else
        SetBit(bits, k);
    }
  }
  std::vector<uint8_t> source_bits;
  if (!whole) {
    source_bits = LoadRows(*source);
    // A source bit set shorter than the result counts as zeros past its end.
    for (size_t i = 0; i < bits.size(); ++i) bits[i] &= i < source_bits.size() ? source_bits[i] : 0;
  }
  // Index entries of records the log changed or deleted describe their old versions.
  const auto changed = ChangedList(photo);
  // Changed records lose their bit whatever the index said, and get it back below only if their
  // log image passes.
  for (const auto& [number, position] : changed) ClearBit(bits, number);
  for (uint32_t number : DeletedList(photo)) ClearBit(bits, number);
  std::vector<uint8_t> record(table.RecordLength());
  for (const auto& [number, position] : changed) {
    // The intersection with the source is already done, so a changed record from outside it has to
    // be kept out here.
    if (!whole && !TestBit(source_bits, number)) continue;
    ReadLogImage(table, position, record.data());
    if (sd.test(ElementValue(table, element, record.data()))) SetBit(bits, number);
  }
  StoreRows(*out, std::move(bits));
  return out;
}

// The whole table is filtered through a bit set of its live records, a source directly. `start` is
// kept until the filter returns because `from` may refer to it.
std::unique_ptr<tReqResult> FilterSearch(tTab& table, tReqResult* source, bool whole,
                                         const tSearchData& sd, int element) {
  std::unique_ptr<tReqResult> start = whole ? LiveRecords(table, source) : nullptr;
  tReqResult& from = whole ? *start : *source;
  std::unique_ptr<tReqResult> out;
  const uint32_t column = ResultColumn(0, element);
  if (tZnResult rc = znFilterRecords(out, &from, &column, SearchDataRowTest,
                                     reinterpret_cast<intptr_t>(&sd), 0);
      rc < 0)
    ZnAbort(-rc);
  return out;
}

// A few rows held as their record numbers are read one by one: opening the row reader for
// them costs more than reading them.
constexpr size_t kFewRows = 16;

// Besides the small number, the member list must be in memory and the source must have a snapshot,
// since FewRowsPassing reads each record through it.
bool FewRows(const tReqResult& source) {
  return source.IsBitSet() && source.sparse && (source.flags & kResInMemory) != 0 &&
         source.members.size() <= kFewRows && PhotoOf(source) != nullptr;
}

// The rows of `source` that pass, as its snapshot sees them; false when a row cannot be read
// so (the row reader decides then).
bool FewRowsPassing(tTab& table, const tReqResult& source, const tSearchData& sd, int element,
                    std::vector<uint32_t>& kept) {
  tPhoto& photo = *PhotoOf(source);
  std::vector<uint8_t> record(table.RecordLength());
  for (uint32_t number : source.members) {
    // `kept` may be partly filled at this point; on false the caller drops it and takes the
    // ordinary path.
    if (amReadRecordIn(table, photo, number, record.data()) < 0) return false;
    if (sd.test(ElementValue(table, element, record.data()))) kept.push_back(number);
  }
  return true;
}

// A source that is not a bit set passes on its type and structure, so the empty answer has the
// same form as one with rows. Otherwise a bit set with the source's snapshot, or a new one, is
// made.
std::unique_ptr<tReqResult> EmptyLike(tTab& table, tReqResult* source) {
  if (source != nullptr && !source->IsBitSet()) {
    auto r = std::make_unique<tReqResult>(source->Type());
    r->CopyStruct(*source);
    r->MakeEmpty();
    r->row_count = 0;
    return r;
  }
  std::unique_ptr<tReqResult> r = NewBitResult(table, source);
  r->MakeEmpty();
  return r;
}

// With `prepared` its condition stands for x, y, element and op. With `unchanged` a source of a
// few rows whose every row passes answers none and sets it.
std::unique_ptr<tReqResult> Search(tTab& table, tReqResult* source, bool whole, const void* x,
                                   const void* y, int element, int op,
                                   const tSearchData* prepared = nullptr, bool* unchanged = nullptr) {
  // `whole` must be true when `source` is null; both entries see to that, and the code below reads
  // the source whenever `whole` is false.
  if (!whole && source->row_count == 0) {
    g_last = tSearchMethod::kEmpty;
    return EmptyLike(table, source);
  }
  if (element == 0 && (op == kCondMask || op == kCondMaskNoCase)) ZnAbort(kZnBadOperand);
  if (op == kCondAll) {
    g_last = tSearchMethod::kAll;
    return whole ? LiveRecords(table, source) : CopyOf(*source);
  }
  // Only the two-ended codes need y. A source that is not a bit set has no bits to clear, so it
  // goes on to the general path and ends in the filter.
  if (element == 0) {
    if (op < 0 || op > kCondNotLess2) ZnAbort(49);
    if (x == nullptr || (y == nullptr && (op == kCondBetween || op == kCondInRange ||
                                          op == kCondNotBetween || op == kCondNotInRange)))
      ZnAbort(50);
    if (whole || source->IsBitSet()) {
      g_last = tSearchMethod::kRecordNumber;
      return RecordNumberSearch(table, source, whole, Number24(x), Number24(y), op);
    }
  }
  tSearchData own;
  // SetCondition takes the upper value before the lower one, so y stands before x.
  if (prepared == nullptr) own.SetCondition(table, element, y, x, op);
  const tSearchData& sd = prepared != nullptr ? *prepared : own;
  // An empty range settles a plain code without touching any row. For a complement it means the
  // opposite, so that one goes on.
  if (sd.empty_range && !IsComplement(op)) {
    g_last = tSearchMethod::kEmpty;
    return EmptyLike(table, source);
  }
  // Forcing a method skips this shortcut, so that tests really reach the index or the filter.
  if (!whole && element > 0 && g_forced == tSearchMethod::kNone && FewRows(*source)) {
    std::vector<uint32_t> kept;
    if (FewRowsPassing(table, *source, sd, element, kept)) {
      g_last = tSearchMethod::kFilter;
      // Only callers that pass `unchanged` get no result here; for the others the same rows are
      // stored in a new result.
      if (unchanged != nullptr && kept.size() == source->members.size()) {
        *unchanged = true;
        return nullptr;
      }
      auto r = std::make_unique<tReqResult>(source->Type());
      r->CopyStruct(*source);
      r->StoreMembers(std::move(kept), source->data_size);
      return r;
    }
  }
  std::unique_ptr<tKeyIndexView> index;
  // KeySearch answers with a bit set, which could not hold the form of sorted handles or joined
  // rows; those sources go to the filter.
  if (element > 0 && (whole || source->IsBitSet())) {
    index = OpenKeyIndex(table, element);
    if (index && !whole && g_forced != tSearchMethod::kKey) {
      const tElemDetail& d = table.Detail(element);
      const uint32_t total = table.LogState().total;
      // Walking the index pays only if the source is not too thin: of 500,000 records it must hold
      // at least 500. The product is made in 64 bits because row_count * 1000 can exceed 32.
      const bool dense = total <= kSmallTable || uint64_t{source->row_count} * 1000 >= total;
      // The density test counts for plain fields only; an element of another kind keeps its index
      // however few rows the source has.
      if (!(d.kind != kElemField || dense)) index.reset();
    }
    // Forcing the filter works in each case, while forcing the key method has no effect when there
    // is no index to open.
    if (g_forced == tSearchMethod::kFilter) index.reset();
  }
  if (index) {
    g_last = tSearchMethod::kKey;
    return KeySearch(table, source, whole, sd, element, *index);
  }
  g_last = tSearchMethod::kFilter;
  return FilterSearch(table, source, whole, sd, element);
}

}  // namespace

tSearchMethod LastSearchMethod() {
  return g_last;
}

// Holds for the calling thread only and lasts until it is set again, so a test has to put kNone
// back.
void TEST_ForceSearchMethod(tSearchMethod method) {
  g_forced = method;
}

tZnResult znSearch(tReqResult* source, std::unique_ptr<tReqResult>& out, tTableHandle handle,
                   bool whole_table, const void* x, const void* y, int element, int operation) {
  // Cleared before anything is checked, so a failure leaves no old result behind. For the same
  // reason `source` must not be the object that `out` owns.
  out.reset();
  return ZnEntry([&]() -> tZnResult {
    g_last = tSearchMethod::kNone;
    tTab* table = nullptr;
    if (tZnResult rc = amTestTableHandle(handle, 0, table); rc < 0) return rc;
    // The handler is told after the handle check but before the checks below, so it also hears of
    // searches that are then refused. `info` lives only as long as this block.
    if (tContext* c = CurrentContext()) {
      const tInfo_Search info{handle, source, operation, element};
      c->user_info.EventNotify("QFCR9J5M8", &info);
    }
    if (table->State() & kTsRestricted) return -kZnForbidden;
    if (source != nullptr && !source->IsBitSet() && source->main_table != table)
      return -kZnDifferentTables;
    // The guard lasts to the end of the lambda and so covers the whole search.
    tBusy busy(table);
    out = Search(*table, source, source == nullptr || whole_table, x, y, element, operation);
    if (out != nullptr) out->ReachedThrough(handle);
    return 0;
  });
}

// Element 0 and the code for all records are refused because Search answers them, in the main,
// without a tSearchData. The table is kept as a plain pointer, which znSearchPrepared compares.
tZnResult znPrepareSearch(std::unique_ptr<tPreparedSearch>& out, tTableHandle handle, const void* x,
                          const void* y, int element, int operation) {
  out.reset();
  return ZnEntry([&]() -> tZnResult {
    tTab* table = nullptr;
    if (tZnResult rc = amTestTableHandle(handle, 0, table); rc < 0) return rc;
    if (element < 1 || operation == kCondAll) return -kZnBadOperand;
    auto prepared = std::make_unique<tPreparedSearch>();
    // The condition is built in the object that is handed out; only the pointer to it moves, so
    // `data` keeps its address.
    prepared->data.SetCondition(*table, element, y, x, operation);
    prepared->table = table;
    prepared->element = element;
    prepared->operation = operation;
    out = std::move(prepared);
    return 0;
  });
}

tZnResult znSearchPrepared(tReqResult* source, std::unique_ptr<tReqResult>& out, tTableHandle handle,
                           bool whole_table, const tPreparedSearch& condition) {
  out.reset();
  return ZnEntry([&]() -> tZnResult {
    g_last = tSearchMethod::kNone;
    tTab* table = nullptr;
    if (tZnResult rc = amTestTableHandle(handle, 0, table); rc < 0) return rc;
    // The values were prepared for the elements of one table, so the condition must not be used on
    // another.
    if (condition.table != table) return -kZnBadOperand;
    if (tContext* c = CurrentContext()) {
      const tInfo_Search info{handle, source, condition.operation, condition.element};
      c->user_info.EventNotify("QFCR9J5M8", &info);
    }
    if (table->State() & kTsRestricted) return -kZnForbidden;
    if (source != nullptr && !source->IsBitSet() && source->main_table != table)
      return -kZnDifferentTables;
    tBusy busy(table);
    bool unchanged = false;
    // x and y are null because the prepared data carries the values; Search looks at them only for
    // element 0, which znPrepareSearch refuses.
    out = Search(*table, source, source == nullptr || whole_table, nullptr, nullptr, condition.element,
                 condition.operation, &condition.data, &unchanged);
    // Here `out` is empty and the caller goes on with its source, so there is no result to mark
    // with the handle.
    if (unchanged) return 1;
    if (out != nullptr) out->ReachedThrough(handle);
    return 0;
  });
}

// Puts the row's own identity before the requested columns: the record number for a bit set, else
// the whole stored row. The test sees only what follows it, and the identity of a kept row goes
// into the new result. A `last_column` of -1 asks for no extra columns.
tZnResult znFilterRecords(std::unique_ptr<tReqResult>& out, tReqResult* source,
                          const uint32_t* columns, tRowTest test, intptr_t data, int last_column) {
  out.reset();
  return ZnEntry([&]() -> tZnResult {
    if (source == nullptr || test == nullptr) return -kZnBadOperand;
    const bool bits = source->IsBitSet();
    std::vector<uint32_t> cols{bits ? ResultColumn(0, 0) : kWholeRowColumn};
    for (int i = 0; i <= last_column; ++i) cols.push_back(columns[i]);
    auto r = std::make_unique<tReqResult>(source->Type());
    r->CopyStruct(*source);
    // A few rows held as their record numbers stay so: what they keep costs what they are,
    // not the size of the table.
    const bool members = bits && source->sparse && (source->flags & kResInMemory) != 0;
    std::vector<uint8_t> kept;
    std::vector<uint32_t> kept_members;
    if (bits && !members) kept.assign(static_cast<size_t>(r->BitSetBytes()), 0);
    if (source->row_count > 0) {
      uint32_t width = 0;
      const uint32_t head = bits ? kRecNumSize : source->SrcItemLen();
      ForEachRow(*source, cols, 1, width, [&](const uint8_t* row) {
        const int answer = test(data, row + head);
        // A negative answer ends the walk but is not an error: the rows kept up to then form the
        // result and the call returns 0.
        if (answer < 0) return false;
        if (answer == 0) return true;
        if (members)
          kept_members.push_back(GetU24(row));
        else if (bits)
          SetBit(kept, GetU24(row));
        else
          kept.insert(kept.end(), row, row + head);
        return true;
      });
    }
    if (members)
      r->StoreMembers(std::move(kept_members), source->data_size);
    else
      StoreRows(*r, kept);
    out = std::move(r);
    return 0;
  });
}

// Looks in the index first, then in the log images of changed records, and without an index walks
// the live records. It works on one snapshot, that of `source` or a new one, and stops at the
// first match.
int32_t znRecordByUniq(tReqResult* source, tTableHandle handle, int element, uint32_t& reference,
                       const void* value) {
  reference = 0;
  return ZnEntry([&]() -> int32_t {
    tTab* table = nullptr;
    if (tZnResult rc = amTestTableHandle(handle, 0, table); rc < 0) return rc;
    if (element < 0 || element > table->Elements() || value == nullptr) return -kZnBadOperand;
    tBusy busy(table);
    int32_t found = 0;
    std::unique_ptr<tReqResult> holder = NewBitResult(*table, source);
    tPhoto& photo = *PhotoOf(*holder);
    if (element == 0) {
      const uint32_t n = Number24(value);
      uint32_t address = 0;
      const tZnResult rc = amBuildDiffViles(photo, n, &address);
      if (rc == 0) {
        reference = address;
        // A deleted or unknown number is no failure: `found` stays 0. Other errors are passed on.
        found = static_cast<int32_t>(n);
      } else if (rc != -kZnRecordDeleted && rc != -kZnBadRecordNumber) {
        return rc;
      }
    } else {
      tSearchData sd;
      sd.SetCondition(*table, element, nullptr, value, kCondEqual);
      if (std::unique_ptr<tKeyIndexView> index = OpenKeyIndex(*table, element)) {
        const auto changed = ChangedList(photo);
        const std::vector<uint32_t> deleted = DeletedList(photo);
        // An index entry of a record named in the log describes an older version, so it must not
        // count as a match.
        auto in_log = [&](uint32_t n) {
          return std::binary_search(deleted.begin(), deleted.end(), n) ||
                 std::any_of(changed.begin(), changed.end(),
                             [n](const auto& c) { return c.first == n; });
        };
        int64_t lo = 0, hi = 0;
        index->Bounds(sd.Low(), lo, hi);
        index->Scan(lo, hi, false);
        uint32_t n = 0;
        // Goes on past logged records, since an older version with this value may stand before the
        // current one.
        while (found == 0 && index->Next(n) != nullptr)
          if (!in_log(n)) found = static_cast<int32_t>(reference = n);
        std::vector<uint8_t> record(table->RecordLength());
        for (size_t i = 0; found == 0 && i < changed.size(); ++i) {
          ReadLogImage(*table, changed[i].second, record.data());
          if (sd.test(ElementValue(*table, element, record.data()))) {
            // Record numbers fit in 24 bits, so the flag in bit 24 tells an image position from a
            // number: 0x01000040 is the image at position 0x40.
            reference = changed[i].second | kImageAddress;
            found = static_cast<int32_t>(changed[i].first);
          }
        }
      } else {
        std::unique_ptr<tReqResult> live = LiveRecords(*table, holder.get());
        uint32_t width = 0;
        ForEachRow(*live, {ResultColumn(0, -1), ResultColumn(0, 0), ResultColumn(0, element)}, 1, width,
                   [&](const uint8_t* row) {
                     // The row holds a 4-byte reference, the record number and then the element's
                     // value, in the order of the columns asked for.
                     if (!sd.test(row + 4 + kRecNumSize)) return true;
                     reference = GetU32(row);
                     found = static_cast<int32_t>(GetU24(row + 4));
                     return false;
                   });
      }
    }
    return found;
  });
}

// Catches exceptions itself instead of going through ZnEntry, and drops a half-made result before
// it returns the code.
tZnResult amCreateEmptySAB(std::unique_ptr<tReqResult>& out, tTab& table,
                           const tReqResult* source) {
  out.reset();
  try {
    out = NewBitResult(table, source);
    out->MakeEmpty();
    return 0;
  } catch (const std::exception& e) {
    out.reset();
    return ZnCaught(e);
  }
}

tZnResult znCreateEmptySAB(std::unique_ptr<tReqResult>& out, const tElemDesc* elements,
                           int last_element, int kind_flag, bool with_snapshot,
                           const tReqResult* snapshot_source, int last_table,
                           const tTableHandle* tables) {
  out.reset();
  return ZnEntry([&]() -> tZnResult {
    // Elements take precedence over tables. Tables given along with them are still checked, and
    // the first can supply the snapshot, but they are not added to the result.
    const bool values = elements != nullptr && last_element >= 0;
    if (!values && (tables == nullptr || last_table < 0)) return -kZnBadOperand;
    std::vector<tTab*> list;
    for (int i = 0; tables != nullptr && i <= last_table; ++i) {
      if (tables[i] == nullptr || *tables[i] == nullptr) return -kZnBadTableHandle;
      list.push_back(*tables[i]);
    }
    // With several tables `kind_flag` plays no part; it only decides between the two one-table
    // forms.
    const uint32_t type = values            ? 4u
                          : list.size() > 1 ? uint32_t{kResMultiTable}
                          : kind_flag       ? 3u
                                            : 1u;
    auto r = std::make_unique<tReqResult>(type);
    for (int i = 0; values && i <= last_element; ++i) {
      const tElemDesc& d = elements[i];
      // A type with a width of its own ignores the declared size. The name may fill its 10 bytes
      // without a closing zero, hence the bounded length.
      const uint32_t length = FixedTypeLength(d.type) != 0 ? FixedTypeLength(d.type) : d.size;
      tSrcElement& e = r->AddSrcElement(d.type, length, std::string(d.name, strnlen(d.name, 10)));
      amBuildKeyRank(d.type, static_cast<int32_t>(length), e.key_compare);
      // No record number follows a value in this array, so the index order is the plain key order.
      e.index_compare = e.key_compare;
    }
    if (!values)
      for (tTab* t : list) r->AddTable(t, type == kResBitSet, t->BaseName());
    if (with_snapshot) {
      // An existing snapshot is shared, not taken anew, so both results see the same state.
      // Otherwise the first table must be activated before its snapshot is made; with neither a
      // source snapshot nor a table the result has none.
      if (snapshot_source != nullptr && PhotoOf(*snapshot_source) != nullptr) {
        r->snapshot = snapshot_source->snapshot;
      } else if (!list.empty()) {
        if (tZnResult rc = list.front()->Activate(); rc < 0) return rc;
        tPhoto* p = nullptr;
        if (tZnResult rc = amMakePhoto(*list.front(), p); rc < 0) return rc;
        r->snapshot = HoldPhoto(p);
      }
    }
    // A bit set needs its full size in zero bytes even when empty; the other forms start with no
    // bytes.
    StoreRows(*r, std::vector<uint8_t>(
                      type == kResBitSet ? static_cast<size_t>(r->BitSetBytes()) : 0, 0));
    out = std::move(r);
    return 0;
  });
}

}  // namespace engine
