// Set logic over results, the complement, the kind of a result and sorting.
#include "engine/result_logic.h"

#include <algorithm>
#include <cstring>

#include "engine/bit_set.h"
#include "engine/byte_order.h"
#include "engine/context.h"
#include "engine/engine_entry.h"
#include "engine/error_info.h"
#include "engine/filter_rec_ds.h"
#include "engine/log_snapshot.h"
#include "engine/search_support.h"
#include "engine/table_format.h"

namespace engine {

namespace {

// Combines, complements, classifies and sorts result sets, with the entries running inside
// ZnEntry. Set logic first demands equal structure and equal log state, then takes one of two
// paths: bit sets are combined bytewise in slices, other results are merged as sorted item lists.
// Both paths feed a tRowsWriter that is finished into the target after the last row. Sorting takes
// the handles straight from a key's index when the result is large and dense; otherwise it builds
// rows of item, keys and place in a value array, sorts them and stores the leading items.
constexpr int kBadOperandType = 6;

// Sharing one snapshot object is enough, which also covers two results that have none. Otherwise
// both need a photo and the log states must compare equal, so a result with a photo does not match
// one without.
bool SameState(const tReqResult& a, const tReqResult& b) {
  if (a.snapshot == b.snapshot) return true;
  const tPhoto* x = PhotoOf(a);
  const tPhoto* y = PhotoOf(b);
  return x != nullptr && y != nullptr && CmpLogState(x->state, y->state) == 0;
}

// The rows of a result as a value array over its storage; null without rows.
std::unique_ptr<tVArray> RowsOf(tReqResult& r, tVile& holder) {
  // The array works over the storage in `holder`, so the caller must drop the array before it
  // closes the holder. Null for a result without rows is read by the merge as a list already at
  // its end; other failures abort.
  const tZnResult rc = amBuildResultVile(r, holder);
  if (rc == -kZnNoResults) return nullptr;
  if (rc < 0) ZnAbort(-rc);
  return VileToVA(holder);
}

// Bit sets combined slice by slice into `w`; answers the bits set.
uint32_t CombineBits(tReqResult& first, tReqResult& second, int op, tRowsWriter& w, int64_t bytes) {
  tVile va, vb;
  const bool has_a = amBuildResultVile(first, va) == 0, has_b = amBuildResultVile(second, vb) == 0;
  // Slices bound the memory used whatever the table size. 150000 bytes, for example, are done as
  // 65536, 65536 and 18928.
  constexpr int64_t kSlice = 65536;
  std::vector<uint8_t> x(kSlice), y(kSlice);
  uint32_t count = 0;
  try {
    for (int64_t at = 0; at < bytes; at += kSlice) {
      const auto n = static_cast<int32_t>(std::min(kSlice, bytes - at));
      // Both buffers are cleared for each slice because `read` may fill less than n bytes, or
      // nothing: past the end of an operand's storage its rows count as absent instead of
      // repeating the previous slice.
      std::fill(x.begin(), x.end(), 0);
      std::fill(y.begin(), y.end(), 0);
      auto read = [&](bool has, tVile& v, std::vector<uint8_t>& to) {
        if (!has || at >= v.size) return;
        const auto m = static_cast<int32_t>(std::min<int64_t>(n, v.size - at));
        if (amReadPosVile(v, at, to.data(), m) != m) ZnAbort(kZnIOError);
      };
      read(has_a, va, x);
      read(has_b, vb, y);
      for (int32_t i = 0; i < n; ++i) {
        switch (op) {
          case kLogicAnd:
            x[i] &= y[i];
            break;
          case kLogicOr:
            x[i] |= y[i];
            break;
          case kLogicXor:
            x[i] ^= y[i];
            break;
          default:
            // And-not keeps the bits of the first operand that the second lacks: 1101 with 0101
            // gives 1000. The cast brings the int that ~ yields back to one byte.
            x[i] &= static_cast<uint8_t>(~y[i]);
        }
      }
      count += amCountBits(x.data(), static_cast<size_t>(n));
      w.Put(x.data(), static_cast<size_t>(n));
    }
  } catch (...) {
    amCloseVile(va);
    amCloseVile(vb);
    throw;
  }
  amCloseVile(va);
  amCloseVile(vb);
  return count;
}

// The sorted item lists merged by the first column's comparison; answers the items written.
uint32_t CrossTwoLists(tReqResult& first, tReqResult& second, int op, tRowsWriter& w) {
  // Both lists must already ascend by the first column, since each is read once from front to
  // back. The width is at least 1 because it also serves as the writer's item size.
  const uint32_t width = std::max<uint32_t>(1, first.SrcItemLen());
  const tSrcElement& col = first.elements.front();
  tVile ha, hb;
  std::unique_ptr<tVArray> a = RowsOf(first, ha), b = RowsOf(second, hb);
  uint32_t count = 0;
  auto put = [&](const uint8_t* item) {
    w.Put(item, width);
    ++count;
  };
  try {
    if (a) a->StartScan(kScanRead, 0);
    if (b) b->StartScan(kScanRead, 0);
    const uint8_t* x = a ? a->GetNext() : nullptr;
    const uint8_t* y = b ? b->GetNext() : nullptr;
    while (x != nullptr || y != nullptr) {
      // An exhausted list compares as greater, so the rest of the other one drains through the
      // same branches. The loop condition guarantees that x and y are not both null here.
      const int c = x == nullptr   ? 1
                    : y == nullptr ? -1
                                   : col.key_compare(x + col.offset, y + col.offset);
      // The item of the first list has no partner. Or, exclusive or and and-not keep it; and drops
      // it.
      if (c < 0) {
        if (op != kLogicAnd) put(x);
        x = a->GetNext();
      } else if (c > 0) {
        if (op == kLogicOr || op == kLogicXor) put(y);
        y = b->GetNext();
      } else {
        // A match uses up one item from each side and writes the first list's copy. Duplicates
        // therefore pair off one to one: 5, 5 against 5 gives one item for and, two for or, and
        // one for exclusive or and and-not.
        if (op == kLogicAnd || op == kLogicOr) put(x);
        x = a->GetNext();
        y = b->GetNext();
      }
    }
  } catch (...) {
    // The arrays go before the storage they read from, here as on the normal way out.
    a.reset(), b.reset();
    amCloseVile(ha);
    amCloseVile(hb);
    throw;
  }
  a.reset(), b.reset();
  amCloseVile(ha);
  amCloseVile(hb);
  return count;
}

// Results up to this many rows go to the general sort however dense they are, unless
// IndexPathsMode decides the matter.
constexpr uint32_t kIndexSortRows = 300;

// A large, dense sort of one table's rows by one key: the key's index gives the order.
bool CanUseIndex(const tReqResult& r, const std::vector<tSortColumn>& used, tItemCompare compare) {
  // The index path serves a plain bit set sorted by one column without a caller's comparison. A
  // second column left in `used` rules it out, because the index orders by a single key.
  if (!r.IsBitSet() || compare != nullptr || used.size() != 1 || r.main_table == nullptr)
    return false;
  const tSortColumn& s = used.front();
  const int e = s.element < 0 ? -s.element : s.element;
  const tTab& t = *r.main_table;
  if (s.table != 0 || e < 1 || e > t.Elements() || t.Detail(e).key_kind == kKeyNone) return false;
  if ((t.State() & kTsHasConst) && !(t.State() & kTsIndexed)) return false;
  // A nonzero mode overrides the size test below, with 2 choosing the index and other values the
  // general sort. The checks above still hold, so the mode cannot force an element without a key.
  if (IndexPathsMode() != 0) return IndexPathsMode() == 2;
  const tPhoto* p = PhotoOf(r);
  const uint32_t total = p != nullptr ? p->state.total : t.LogState().total;
  // Both limits must be passed. Of 5000 records, 500 rows still take the general sort and 501 the
  // index; of 2000 records the fixed limit rules and 301 rows are needed.
  return r.row_count > kIndexSortRows && r.row_count > total / 10.0;
}

// The handles in the key's order. Equal keys keep the order of their record numbers, as the
// general sort leaves them: a descending walk turns each run of equal keys back.
std::vector<uint8_t> IndexSortedHandles(tReqResult& r, int element, bool descending) {
  // Items from the stream are the key value of `len` bytes followed by the 4-byte handle, so the
  // stride is len + 4.
  const uint32_t len = r.main_table->Detail(element).length;
  tFilterRecDS ds(r,
                  {{element, (descending ? kFrDescending : kFrAscending) | kFrValue | kFrHandle}});
  ds.StartScan();
  std::vector<uint8_t> out, run;
  const tCmpMethod& cmp = r.main_table->Detail(element).key_compare;
  // Emits the handles of the collected run from its last item to its first. With len 2 and three
  // items the run has 18 bytes, and the handles are taken from bytes 14, 8 and 2.
  auto flush = [&] {
    for (size_t at = run.size(); at >= len + 4; at -= len + 4)
      out.insert(out.end(), &run[at - 4], &run[at]);
    run.clear();
  };
  while (const uint8_t* p = ds.GetNext()) {
    if (!descending) {
      out.insert(out.end(), p + len, p + len + 4);
      continue;
    }
    // A changed key closes the run. The last run has no successor to close it, hence the flush
    // after the loop.
    if (!run.empty() && cmp(run.data(), p) != 0) flush();
    run.insert(run.end(), p, p + len + 4);
  }
  flush();
  return out;
}

}  // namespace

tZnResult znLogicResults(std::unique_ptr<tReqResult>& out, tReqResult* first, tReqResult* second,
                         int operation) {
  return ZnEntry([&]() -> tZnResult {
    // The operands must be two distinct objects; combining a result with itself is refused.
    if (first == nullptr || second == nullptr || first == second) return -kZnBadOperand;
    if (operation < kLogicAnd || operation > kLogicAndNot) return -kZnBadOperand;
    if (!first->SameStruct(*second)) return -kBadOperandType;
    if (!SameState(*first, *second)) return -kZnObsoleteOperand;
    // The rows go to a new file, which an operand named as the out then takes.
    tReqResult* target = out.get() == first || out.get() == second ? out.get() : nullptr;
    // A new result stays in `fresh` until the rows are complete, so an error before that leaves
    // `out` as it was.
    std::unique_ptr<tReqResult> fresh;
    if (target == nullptr) {
      fresh = std::make_unique<tReqResult>(first->Type());
      fresh->CopyStruct(*first);
    }
    uint32_t count = 0;
    if (first->IsBitSet()) {
      const int64_t bytes = first->BitSetBytes();
      tRowsWriter w(1, bytes);
      count = CombineBits(*first, *second, operation, w, bytes);
      w.Finish(target != nullptr ? *target : *fresh, count);
    } else {
      const uint32_t width = std::max<uint32_t>(1, first->SrcItemLen());
      // An estimate for the writer, not the count: an intersection cannot exceed the smaller
      // operand and the other operations cannot exceed the sum. The sum is formed in 64 bits so
      // that two large counts do not wrap.
      const int64_t expected = operation == kLogicAnd
                                   ? std::min(first->row_count, second->row_count)
                                   : int64_t{first->row_count} + second->row_count;
      tRowsWriter w(width, expected);
      if (!first->elements.empty()) count = CrossTwoLists(*first, *second, operation, w);
      w.Finish(target != nullptr ? *target : *fresh, count);
    }
    if (target == nullptr) out = std::move(fresh);
    return 0;
  });
}

tZnResult znNotResults(std::unique_ptr<tReqResult>& out, tReqResult* result) {
  return ZnEntry([&]() -> tZnResult {
    // `out` may be empty or hold `result` itself; another result in it is refused rather than
    // overwritten.
    if (result == nullptr || (out && out.get() != result)) return -kZnBadOperand;
    if (!result->IsBitSet() || result->main_table == nullptr) return -kBadOperandType;
    tTab& table = *result->main_table;
    if (tZnResult rc = table.Activate(); rc < 0) return rc;
    std::unique_ptr<tReqResult> live;
    if (tZnResult rc = amCreateRecPhotoSAB(nullptr, live, table); rc < 0) return rc;
    std::vector<uint8_t> bits = LoadRows(*live);
    const std::vector<uint8_t> rows = LoadRows(*result);
    // Bytes beyond the end of the old rows stay as they are, so live records added since `result`
    // was made belong to the complement. Live 1110 with rows 0110 gives 1000.
    for (size_t i = 0; i < bits.size() && i < rows.size(); ++i)
      bits[i] &= static_cast<uint8_t>(~rows[i]);
    if (out.get() == result) {
      // The rows now describe the present state, so the live snapshot must replace the old one
      // before they are stored.
      result->snapshot = live->snapshot;
      StoreRows(*result, bits);
      return 0;
    }
    auto r = std::make_unique<tReqResult>(kResBitSet);
    r->CopyStruct(*result);
    r->snapshot = live->snapshot;
    StoreRows(*r, bits);
    out = std::move(r);
    return 0;
  });
}

int znResultsType(const tReqResult* result) {
  return ZnEntry([&]() -> int {
    if (result == nullptr) return 0;
    const uint32_t t = result->Type();
    if (t == kResMultiTable && (result->flags & kResKeepOrder)) return 5;
    return t >= 1 && t <= 4 ? static_cast<int>(t) : 0;
  });
}

tZnResult znSortResultsByUser(std::unique_ptr<tReqResult>& out, tReqResult* result,
                              const std::vector<tSortColumn>& columns, tItemCompare compare,
                              intptr_t data) {
  // `out` is emptied before `result` is read, so `result` has to be owned elsewhere.
  out.reset();
  return ZnEntry([&]() -> tZnResult {
    if (result == nullptr) return -kZnBadOperand;
    if (tContext* c = CurrentContext()) {
      struct {
        const tReqResult* result;
        std::vector<int16_t> elements;
        uint8_t one;
      } info{result, {}, 1};
      for (const tSortColumn& s : columns) info.elements.push_back(s.element);
      c->user_info.EventNotify("BP9DHRA3N", &info);
    }
    const bool bits = result->IsBitSet();
    std::vector<tSortColumn> used;
    for (const tSortColumn& s : columns) {
      // The column is kept before the test, so a unique key still sorts and only those after it
      // fall away: with element 3 unique, columns 3 and 5 reduce to 3. Element 0, the record
      // number, counts as unique too.
      used.push_back(s);
      // Nothing after a unique key can change the order of one table's records.
      if (bits && s.table < result->tables.size()) {
        const int e = s.element < 0 ? -s.element : s.element;
        const tTab& t = *result->tables[s.table];
        if (e >= 0 && e <= t.Elements() &&
            (e == 0 || t.Detail(e).key_kind == kKeyUnique || t.Detail(e).key_kind == kKeySurrogate))
          break;
      }
    }
    auto r = std::make_unique<tReqResult>(bits ? 3 : result->Type());
    if (bits) {
      r->AddTable(result->main_table, false, result->main_table->BaseName(), result->HandleOf(0));
      r->snapshot = result->snapshot;
    } else {
      r->CopyStruct(*result);
      if (r->Type() == kResMultiTable) r->flags |= kResKeepOrder;
    }
    r->order_table = 255;
    if (CanUseIndex(*result, used, compare)) {
      const int e = used.front().element;
      StoreRows(*r, IndexSortedHandles(*result, e < 0 ? -e : e, e < 0));
      out = std::move(r);
      return 0;
    }
    // Each sort row starts with what will be stored, the handle for a bit set or else the whole
    // item. The keys follow in column order and the place comes last.
    std::vector<uint32_t> cols{bits ? ResultColumn(0, -1) : kWholeRowColumn};
    struct Link {
      tCmpMethod cmp;
      uint32_t offset;
      bool down;
    };
    std::vector<Link> chain;
    // `offset` runs along the row and ends at the place. With a 4-byte handle and one 10-byte key,
    // `item` is 4, the key starts at 4 and the place at 14.
    uint32_t offset = ColumnWidth(*result, cols[0], 0);
    const uint32_t item = offset;
    for (const tSortColumn& s : used) {
      const int e = s.element < 0 ? -s.element : s.element;
      const uint32_t code = ResultColumn(s.table, e);
      tCmpMethod cmp;
      const tTab& t = *result->tables.at(s.table);
      if (e > t.Elements()) return -kZnBadKeyNumber;
      cmp = e == 0 ? t.Detail(0).key_compare : t.Detail(e).key_compare;
      cols.push_back(code);
      chain.push_back({cmp, offset, s.element < 0});
      offset += ColumnWidth(*result, code, 1);
    }
    // The row's place in the reader's order keeps equal rows in that order.
    cols.push_back(ResultColumn(0, -2));
    uint32_t width = item;
    std::unique_ptr<tVArray> rows = ReadColumnsToVA(*result, cols, 1, width);
    struct tChain {
      const std::vector<Link>* links;
      tItemCompare user;
      intptr_t data;
      // After the loop `offset` is the position of the place column. The comparison holds a bare
      // pointer to this struct, so it must stay alive until Sort returns.
      uint32_t place;
    } chain_data{&chain, compare, data, offset};
    tCmpMethod method;
    SetCmpMethod(
        method,
        [](intptr_t d, const void* x, const void* y) {
          const auto& c = *reinterpret_cast<const tChain*>(d);
          const auto* a = static_cast<const uint8_t*>(x);
          const auto* b = static_cast<const uint8_t*>(y);
          int v = 0;
          if (c.user != nullptr) {
            // The caller's comparison gets the start of the rows, where the source item lies, and
            // replaces the whole chain of key columns.
            v = c.user(c.data, a, b);
          } else {
            for (const Link& l : *c.links) {
              v = l.cmp(a + l.offset, b + l.offset);
              if (l.down) v = -v;
              if (v != 0) break;
            }
          }
          // Rows equal in the keys are decided by their place, which makes the outcome independent
          // of whether Sort is stable. The places are compared, not subtracted, because an
          // unsigned difference could turn the sign.
          if (v != 0) return v;
          const uint32_t p = GetU32(a + c.place), q = GetU32(b + c.place);
          return p < q ? -1 : p > q ? 1 : 0;
        },
        reinterpret_cast<intptr_t>(&chain_data));
    rows->SetCompare(method);
    rows->Sort();
    // Only the first `item` bytes of each row are kept; the keys and the place served the sort
    // alone.
    StoreRowsFromVA(*r, *rows, rows->Count(), item);
    out = std::move(r);
    return 0;
  });
}

}  // namespace engine
