// Transfer along field links, least and greatest values, synchronisation, reading access,
// value arrays, projection and the change-log entries of a table.
#include "engine/result_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/byte_order.h"
#include "engine/context.h"
#include "engine/engine_entry.h"
#include "engine/error_info.h"
#include "engine/file_routines.h"
#include "engine/filter_rec_ds.h"
#include "engine/key_compare.h"
#include "engine/key_search.h"
#include "engine/log_snapshot.h"
#include "engine/result_logic.h"
#include "engine/result_reader.h"
#include "engine/runtime.h"
#include "engine/search_support.h"
#include "engine/table_format.h"

namespace engine {

namespace {

// Carries rows from one table to another along equal field values, finds extreme key values,
// brings results up to the present log state, and wraps reading, value arrays, projection and
// change-log reading as entries that check operands and run inside ZnEntry. Row producers build a
// new tReqResult, fill it through StoreRows and move it to `out` last, so a failure yields no
// half-made result. Snapshots tie rows to a log state: synchronising intersects old rows with the
// live ones, and the reading entries need the reader that an open call attached to the result.
constexpr int kBadOperandType = 6;
constexpr int kIncompatibleKeys = 14;
constexpr int kNotAKey = 36;
// Zero lets znTransferRSet choose its walk; another value overrides the choice until it is set
// back to zero.
int g_walk = 0;

// The number of records at the state the result was made in, or in the table's current log state
// when the result has no photo.
uint32_t TotalOf(const tReqResult& r) {
  const tPhoto* p = PhotoOf(r);
  return p != nullptr ? p->state.total : r.main_table->LogState().total;
}

// One side of a transfer: (value, record number) items in ascending order of the value.
class tTransferSide {
 public:
  // A bit set through the filtering stream; a one-column value array sorted here.
  tTransferSide(tReqResult& r, int field, uint32_t flags) {
    if (r.IsBitSet()) {
      const tTab& t = *r.main_table;
      cmp_ = t.Detail(field).key_compare;
      // Field 0 stands for the record number, whose width is not taken from the element details.
      len_ = field == 0 ? kRecNumSize : t.Detail(field).length;
      ds_ = std::make_unique<tFilterRecDS>(r, std::vector<tFilterField>{{field, flags}});
      // The flags fix what follows the value in a stream item: the 3-byte record number, then the
      // presence byte. Number and FromIndex read at those places, so they depend on the flags
      // given here.
      with_number_ = (flags & kFrNumber) != 0;
      presence_ = (flags & kFrPresence) != 0;
    } else {
      const tSrcElement& e = r.elements.front();
      cmp_ = e.key_compare;
      len_ = e.length;
      values_ = LoadRows(r);
      const size_t n = values_.size() / len_;
      // Positions are sorted instead of the items, whose length is known only at run time, and the
      // items are then copied in that order. Values 7, 3, 5 give the order 1, 2, 0.
      std::vector<size_t> order(n);
      for (size_t i = 0; i < n; ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return cmp_(&values_[a * len_], &values_[b * len_]) < 0;
      });
      std::vector<uint8_t> sorted;
      sorted.reserve(values_.size());
      for (size_t k : order)
        sorted.insert(sorted.end(), &values_[k * len_], &values_[k * len_] + len_);
      values_ = std::move(sorted);
    }
  }
  uint32_t Length() const { return len_; }
  const tCmpMethod& Compare() const { return cmp_; }
  // From the first value not below `key` (or the start).
  void Seek(const void* key) {
    if (ds_) {
      ds_->LabelSeek(key);
    } else {
      at_ = 0;
      // Binary search for the first value not below the key, so a run of equal values is entered
      // at its start. In 3, 5, 5, 9 the key 5 ends with lo at 1; a key above 9 ends at 4, and Step
      // then yields null.
      if (key != nullptr) {
        size_t lo = 0, hi = values_.size() / len_;
        while (lo < hi) {
          const size_t mid = lo + (hi - lo) / 2;
          if (cmp_(&values_[mid * len_], key) < 0)
            lo = mid + 1;
          else
            hi = mid;
        }
        at_ = lo * len_;
      }
    }
    // Seek already loads the first item, so a caller tests Value right after it and calls Step
    // only to go on.
    Step();
  }
  void Step() {
    if (ds_) {
      value_ = ds_->GetNext();
      return;
    }
    // Null marks the end. `at_` is then already past the current item, which is why Value keeps
    // its own pointer.
    value_ = at_ + len_ <= values_.size() ? &values_[at_] : nullptr;
    at_ += len_;
  }
  const uint8_t* Value() const { return value_; }
  // Must be called only while Value is not null. Without the number flag the answer is 0.
  uint32_t Number() const { return with_number_ ? GetU24(value_ + len_) : 0; }
  // A zero presence byte marks an item delivered from the index. Without the presence flag the
  // answer is false for each item.
  bool FromIndex() const { return presence_ && value_[len_ + 3] == 0; }

 private:
  std::unique_ptr<tFilterRecDS> ds_;
  std::vector<uint8_t> values_;
  size_t at_ = 0;
  uint32_t len_ = 0;
  tCmpMethod cmp_;
  bool with_number_ = false, presence_ = false;
  const uint8_t* value_ = nullptr;
};

std::unique_ptr<tReqResult> EmptyOf(tReqResult& source) {
  auto r = std::make_unique<tReqResult>(source.Type());
  r->CopyStruct(source);
  // The zero bytes cover the whole bit set, so the result is a valid one with no rows. The source
  // has to be a bit set.
  StoreRows(*r, std::vector<uint8_t>(static_cast<size_t>(r->BitSetBytes()), 0));
  return r;
}

tRReader* ReaderOf(const tReqResult* result) {
  // Null stands for no result, no reader, and a reader of another class alike; the entries answer
  // each case as not open.
  return result == nullptr ? nullptr : dynamic_cast<tRReader*>(result->reader.get());
}

// The live records of the table now, and the snapshot of that state.
std::unique_ptr<tReqResult> LiveNow(tTab& table) {
  std::unique_ptr<tReqResult> live;
  // Aborts instead of returning a code, so it belongs inside a ZnEntry body.
  if (tZnResult rc = amCreateRecPhotoSAB(nullptr, live, table); rc < 0) ZnAbort(-rc);
  return live;
}

}  // namespace

void TEST_ForceTransferWalk(int walk) {
  g_walk = walk;
}

// --- Transfer ----------------------------------------------------------------------------------

tZnResult znTransferRSet(std::unique_ptr<tReqResult>& out, bool use_log, tReqResult* source,
                         int target_field, tReqResult* target, int source_field) {
  // Answers the source rows whose `source_field` value occurs in `target_field` of the target, or
  // in the single column of a value array. The work is done by one of three walks over two
  // ascending streams, chosen by the row counts.
  return ZnEntry([&]() -> tZnResult {
    tInfo_TransferRSet info{&out, use_log, source, target_field, target, source_field};
    // The notification precedes the emptying of `out` and the operand checks, so its receiver gets
    // the arguments as the caller gave them.
    if (tContext* c = CurrentContext()) c->user_info.EventNotify("BCHZBKRTV", &info);
    out.reset();
    if (source == nullptr || target == nullptr) return -kZnBadOperand;
    if (!source->IsBitSet() || source->main_table == nullptr) return -kBadOperandType;
    const bool target_bits = target->IsBitSet();
    // The target is either a bit set with its table or a value array with exactly one column.
    if (target_bits ? target->main_table == nullptr
                    : target->Type() != 4 || target->elements.size() != 1)
      return -kBadOperandType;
    tTab& ts = *source->main_table;
    if (source_field < 0 || source_field > ts.Elements()) return -kZnBadKeyNumber;
    if (target_bits && (target_field < 0 || target_field > target->main_table->Elements()))
      return -kZnBadKeyNumber;
    // Values of different lengths cannot be compared.
    const uint32_t source_len = source_field == 0 ? kRecNumSize : ts.Detail(source_field).length;
    const uint32_t target_len = !target_bits ? target->elements.front().length
                                : target_field == 0
                                    ? kRecNumSize
                                    : target->main_table->Detail(target_field).length;
    if (source_len != target_len) return -kIncompatibleKeys;
    tBusy b1(&ts), b2(target->main_table);
    // With no rows on one side nothing can match, so the answer is given before the tables are
    // activated.
    if (source->row_count == 0 || target->row_count == 0) {
      out = EmptyOf(*source);
      return 0;
    }
    if (tZnResult rc = ts.Activate(); rc < 0) return rc;
    if (target->main_table != nullptr)
      if (tZnResult rc = target->main_table->Activate(); rc < 0) return rc;
    // Walk 1 seeks each target value in the source, walk 2 each source value in the target, and
    // walk 3 merges the two. A side counts as large above the square root of its table's total.
    // With 10000 records in both tables, a target of up to 100 rows takes walk 1; a larger one
    // takes walk 2 if the source has at most 100 rows, else walk 3. A target without a table stays
    // at walk 1.
    int walk = 1;
    if (target->main_table != nullptr &&
        target->row_count > std::sqrt(static_cast<double>(TotalOf(*target)))) {
      if (source->row_count > std::sqrt(static_cast<double>(TotalOf(*source))))
        walk = 3;
      else
        walk = target_bits ? 2 : 3;
    }
    if (g_walk != 0) walk = g_walk;
    // A merge without the log reads the source unfiltered and asks for the presence byte instead.
    // Such a stream can deliver rows that are not in the source, which the masking after the walk
    // removes.
    const uint32_t source_flags = kFrAscending | kFrValue | kFrNumber |
                                  (walk == 3 && !use_log ? kFrPresence | kFrNoBitFilter : 0);
    tTransferSide src(*source, source_field, source_flags);
    tTransferSide dst(*target, target_field, kFrAscending | kFrValue);
    // The source field's comparison judges both sides, which is why the lengths had to agree. The
    // merge also assumes that the target's own order agrees with it.
    const tCmpMethod& cmp = src.Compare();
    std::vector<uint8_t> taken(static_cast<size_t>(source->BitSetBytes()), 0);
    std::vector<uint8_t> from_index;  // walk 3 without bit filtering: rows of the constant part
    if (walk == 3 && !use_log) from_index.assign(taken.size(), 0);
    // Rows read from the index are set aside for the later check against the source; the others
    // count at once.
    auto take = [&] {
      if (!from_index.empty() && src.FromIndex())
        SetBit(from_index, src.Number());
      else
        SetBit(taken, src.Number());
    };
    std::vector<uint8_t> last;
    if (walk == 1) {
      for (dst.Seek(nullptr); dst.Value() != nullptr; dst.Step()) {
        // Repeated target values lie next to each other in ascending order, so remembering the
        // last one is enough to seek each distinct value once. `last` is a copy because Step moves
        // the side on to another item.
        if (!last.empty() && cmp(last.data(), dst.Value()) == 0) continue;
        last.assign(dst.Value(), dst.Value() + dst.Length());
        for (src.Seek(last.data()); src.Value() != nullptr && cmp(src.Value(), last.data()) == 0;
             src.Step())
          take();
      }
    } else if (walk == 2) {
      // The outcome of the seek is kept for the whole run of equal source values. For source 4, 4,
      // 7 and target 7 there are two seeks: the one for 4 fails and skips both rows, the one for 7
      // takes its row.
      bool found = false;
      for (src.Seek(nullptr); src.Value() != nullptr; src.Step()) {
        if (last.empty() || cmp(last.data(), src.Value()) != 0) {
          last.assign(src.Value(), src.Value() + src.Length());
          dst.Seek(last.data());
          found = dst.Value() != nullptr && cmp(dst.Value(), last.data()) == 0;
        }
        if (found) take();
      }
    } else {
      src.Seek(nullptr);
      dst.Seek(nullptr);
      while (src.Value() != nullptr && dst.Value() != nullptr) {
        const int c = cmp(src.Value(), dst.Value());
        if (c < 0) {
          src.Step();
        } else if (c > 0) {
          dst.Step();
        } else {
          // Only the source moves on after a match, so further source rows with the same value
          // meet the same target value. Source 5, 5, 8 against target 5, 8 takes all three rows;
          // stepping both sides would lose the second 5.
          take();
          src.Step();
        }
      }
    }
    if (!from_index.empty()) {
      // Rows of the constant part count only where they are rows of the source.
      const std::vector<uint8_t> rows = LoadRows(*source);
      for (size_t i = 0; i < taken.size(); ++i)
        taken[i] |= from_index[i] & (i < rows.size() ? rows[i] : 0);
    }
    auto r = std::make_unique<tReqResult>(kResBitSet);
    r->CopyStruct(*source);
    StoreRows(*r, taken);
    out = std::move(r);
    return 0;
  });
}

// --- Least and greatest ------------------------------------------------------------------------

int32_t znMinMaxSubSearch(tReqResult* result, int field, int direction, std::vector<uint8_t>& value,
                          const void* bound) {
  // `value` is empty after an operand error, zeros of the key's length when no row qualifies, and
  // otherwise the value found. The entry answers that value's record number, or 0 when there is
  // none.
  value.clear();
  return ZnEntry([&]() -> int32_t {
    if (result == nullptr) return -kZnBadOperand;
    if (!result->IsBitSet() || result->main_table == nullptr) return -kBadOperandType;
    tTab& t = *result->main_table;
    tBusy busy(&t);
    if (tZnResult rc = t.Activate(); rc < 0) return rc;
    if (field < 1 || field > t.Elements()) return -kZnBadKeyNumber;
    const tElemDetail& d = t.Detail(field);
    // The search goes through an index, so an element without a key is refused.
    if (d.key_kind == kKeyNone) return -kNotAKey;
    value.assign(d.length, 0);
    if (result->row_count == 0) return 0;
    if (tZnResult rc = amFreeHandles(4, &t); rc < 0) return rc;
    // Direction 0 asks for the greatest value and any other number for the least.
    const bool greatest = direction == 0;
    tFilterRecDS ds(*result, {{field, (greatest ? kFrIndexDescending : kFrIndexAscending) |
                                          kFrValue | kFrNumber | kFrPresence}});
    ds.LabelSeek(bound);
    // Zero doubles as the mark that nothing has been taken yet, so the first item within the bound
    // is accepted without a comparison against the zero-filled value.
    uint32_t best = 0;
    while (const uint8_t* p = ds.GetNext()) {
      if (bound != nullptr) {
        const int c = d.key_compare(p, bound);
        // The bound is inclusive: for the greatest value, items above it are passed over and an
        // equal one still counts.
        if (greatest ? c > 0 : c < 0) continue;
      }
      // The comparison is strict, so among equal values the record delivered first stays.
      const bool better = best == 0 || (greatest ? d.key_compare(p, value.data()) > 0
                                                 : d.key_compare(p, value.data()) < 0);
      if (better) {
        std::memcpy(value.data(), p, d.length);
        best = GetU24(p + d.length);
      }
      // The index delivers its best value first.
      if (p[d.length + kRecNumSize] == 0) break;
    }
    return static_cast<int32_t>(best);
  });
}

// --- State ---------------------------------------------------------------------------------------

tZnResult znSyncResults(std::unique_ptr<tReqResult>& out, tReqResult* old, tReqResult* result) {
  out.reset();
  return ZnEntry([&]() -> tZnResult {
    if (result == nullptr) return -kZnBadOperand;
    if (!result->IsBitSet() || result->main_table == nullptr) return -kBadOperandType;
    // `old` lends only its structure and has to belong to the same table; the rows come from
    // `result`.
    if (old != nullptr && old->main_table != result->main_table) return -kZnDifferentTables;
    tTab& t = *result->main_table;
    tBusy busy(&t);
    if (tZnResult rc = t.Activate(); rc < 0) return rc;
    std::unique_ptr<tReqResult> live = LiveNow(t);
    auto r = std::make_unique<tReqResult>(kResBitSet);
    if (old != nullptr)
      r->CopyStruct(*old);
    else
      r->AddTable(&t, true, t.BaseName(), result->HandleOf(0));
    const tPhoto* now = PhotoOf(*live);
    const tPhoto* then = PhotoOf(*result);
    // If the log has not moved since the photo, the rows are still right and are copied whole. A
    // result without a photo goes through the masking below.
    if (then != nullptr && CmpLogState(now->state, then->state) == 0) {
      r->Copy(*result);
    } else {
      r->snapshot = live->snapshot;
      std::vector<uint8_t> bits = LoadRows(*live);
      const std::vector<uint8_t> rows = LoadRows(*result);
      // Records deleted since then drop out, and records added since are not taken in, as bytes
      // beyond the old rows count as zero. Live 1011 with rows 1110 gives 1010.
      for (size_t i = 0; i < bits.size(); ++i) bits[i] &= i < rows.size() ? rows[i] : 0;
      StoreRows(*r, bits);
    }
    out = std::move(r);
    return 0;
  });
}

tZnResult znIsResultObsolete(tReqResult* result) {
  return ZnEntry([&]() -> tZnResult {
    if (result == nullptr) return -kZnBadOperand;
    if (result->main_table == nullptr) return -kBadOperandType;
    tTab& t = *result->main_table;
    tBusy busy(&t);
    if (tZnResult rc = t.Activate(); rc < 0) return rc;
    // The log head is read anew, so changes made since the table was last looked at are noticed.
    tLogState now;
    if (tZnResult rc = t.ReadLogHead(now); rc < 0) return rc;
    const tPhoto* p = PhotoOf(*result);
    // Without a photo there is no state to compare with, so the result is reported as obsolete.
    if (p == nullptr) return 1;
    return CmpLogState(now, p->state) > 0 ? 1 : 0;
  });
}

tZnResult znLogicSyncResults(std::unique_ptr<tReqResult>& out, tReqResult* first,
                             tReqResult* second, int operation) {
  return ZnEntry([&]() -> tZnResult {
    // The log length at each operand's photo serves as its age: the shorter log is the older
    // state. Negative values are error codes and are handed on.
    const int32_t a = znGetDiffLength(first);
    if (a < 0) return a;
    const int32_t b = znGetDiffLength(second);
    if (b < 0) return b;
    // Equal lengths need no synchronising. znLogicResults still compares the states itself.
    if (a == b) return znLogicResults(out, first, second, operation);
    // The older operand is brought to the present state.
    std::unique_ptr<tReqResult> synced;
    // With lengths 4000 and 4600 the first operand is synchronised. It moves to the table's
    // present state and not to that of the other operand, so if the other is behind the present
    // too, znLogicResults answers -kZnObsoleteOperand.
    tReqResult* older = a < b ? first : second;
    if (tZnResult rc = znSyncResults(synced, nullptr, older); rc < 0) return rc;
    // The order of the operands is kept, because and-not is not symmetric. `synced` lives in this
    // scope and is never the result that `out` holds.
    return a < b ? znLogicResults(out, synced.get(), second, operation)
                 : znLogicResults(out, first, synced.get(), operation);
  });
}

// --- Reading access ------------------------------------------------------------------------------

tZnResult znOpenResults(tReqResult* result, const uint32_t* columns, int last) {
  return ZnEntry([&]() -> tZnResult {
    if (result == nullptr) return -kZnBadOperand;
    if (last >= 0 && columns == nullptr) return -kZnBadOperand;
    // `last` is the index of the last column, hence the + 1. With -1 the column count is 0 and
    // `columns` may be null.
    return amOpenResults(*result, columns, last + 1, 0);
  });
}

tZnResult znOldOpenResults(tReqResult* result) {
  return ZnEntry([&]() -> tZnResult {
    if (result == nullptr) return -kZnBadOperand;
    std::vector<uint32_t> columns;
    // Opens with every element of every table, table by table. Record numbers are left out because
    // elements count from 1.
    for (size_t k = 0; k < result->tables.size(); ++k)
      for (int e = 1; e <= result->tables[k]->Elements(); ++e)
        columns.push_back(ResultColumn(static_cast<int>(k), e));
    return amOpenResults(*result, columns.data(), static_cast<int>(columns.size()), 0);
  });
}

tZnResult znCloseResults(tReqResult* result) {
  return ZnEntry([&]() -> tZnResult {
    if (result == nullptr) return -kZnBadOperand;
    // Closing a result that is not open succeeds as well.
    result->reader.reset();
    return 0;
  });
}

tZnResult znIsResultOpen(const tReqResult* result) {
  return ZnEntry([&]() -> tZnResult {
    if (result == nullptr) return -kZnBadOperand;
    return result->reader ? 1 : 0;
  });
}

tZnResult znSeekResults(tReqResult* result, int64_t position, int origin) {
  return ZnEntry([&]() -> tZnResult {
    if (result == nullptr) return -kZnBadOperand;
    tRReader* r = ReaderOf(result);
    if (r == nullptr) return -kZnResultNotOpen;
    r->Seek(position, origin);
    return 0;
  });
}

tZnResult znLSeekResults(tReqResult* result, const void* row, bool& found) {
  // Cleared outside the entry, so `found` is false after an error too.
  found = false;
  return ZnEntry([&]() -> tZnResult {
    if (result == nullptr || row == nullptr) return -kZnBadOperand;
    tRReader* r = ReaderOf(result);
    if (r == nullptr) return -kZnResultNotOpen;
    r->LSeek(row, found);
    return 0;
  });
}

int32_t znReadResults(tReqResult* result, void* buffer, int32_t count) {
  return ZnEntry([&]() -> int32_t {
    if (result == nullptr || buffer == nullptr) return -kZnBadOperand;
    tRReader* r = ReaderOf(result);
    if (r == nullptr) return -kZnResultNotOpen;
    return r->ReadResults(static_cast<uint8_t*>(buffer), count);
  });
}

int32_t znLReadResults(tReqResult* result, void* buffer, int32_t length) {
  return ZnEntry([&]() -> int32_t {
    if (result == nullptr || buffer == nullptr) return -kZnBadOperand;
    tRReader* r = ReaderOf(result);
    if (r == nullptr) return -kZnResultNotOpen;
    // `length` and the answer are in bytes, while the reader counts items. A buffer of 10 bytes
    // with 4-byte items asks for 2 items and yields at most 8 bytes.
    const int32_t item = result->IsBitSet() ? 4 : static_cast<int32_t>(result->SrcItemLen());
    // Keeps a result without elements from causing a division by zero.
    if (item <= 0) return 0;
    return r->LReadResults(static_cast<uint8_t*>(buffer), length / item) * item;
  });
}

int32_t znResultsItemLen(const tReqResult* result) {
  return ZnEntry([&]() -> int32_t {
    if (result == nullptr) return -kZnBadOperand;
    const tRReader* r = ReaderOf(result);
    if (r == nullptr) return -kZnResultNotOpen;
    // The width of a row in the columns chosen at opening, so it needs an open reader.
    // znLResultsItemLen answers the width of the stored item and does not.
    return static_cast<int32_t>(r->RowWidth());
  });
}

int32_t znLResultsItemLen(const tReqResult* result) {
  return ZnEntry([&]() -> int32_t {
    if (result == nullptr) return -kZnBadOperand;
    return static_cast<int32_t>(result->SrcItemLen());
  });
}

tZnResult znLResultsItemParm(const tReqResult* result, std::vector<tResItemParm>& out) {
  out.clear();
  return ZnEntry([&]() -> tZnResult {
    if (result == nullptr) return -kZnBadOperand;
    uint32_t offset = 0;
    for (const tSrcElement& e : result->elements) {
      // Offsets are running sums without padding: lengths 4, 10 and 2 give 0, 4 and 14. Names are
      // cut to their first 10 characters.
      out.push_back({e.length, offset, e.type, e.name.substr(0, 10)});
      offset += e.length;
    }
    return 0;
  });
}

tZnResult znResultsTables(const tReqResult* result, std::vector<tTableHandle>& out) {
  out.clear();
  return ZnEntry([&]() -> tZnResult {
    if (result == nullptr) return -kZnBadOperand;
    // A result that lists no tables but has a main table still reports one handle.
    if (result->tables.empty() && result->main_table != nullptr)
      out.push_back(result->main_table->FirstHandle());
    for (size_t k = 0; k < result->tables.size(); ++k) {
      tTab* t = result->tables[k];
      // A handle closed since the result was made is not handed out.
      tTableHandle h = result->HandleOf(k);
      if (t != nullptr && !t->HasHandle(h)) h = t->FirstHandle();
      out.push_back(h);
    }
    return 0;
  });
}

// --- Value arrays ------------------------------------------------------------------------------

tZnResult znCreateVArray(tZnContext*, std::unique_ptr<tZnVArray>& out, uint32_t item_length,
                         uint32_t count) {
  out.reset();
  return ZnEntry([&]() -> tZnResult {
    if (item_length == 0) return -kZnEmptyArray;
    auto a = std::make_unique<tZnVArray>();
    // The array is made for at least one item, so a count of 0 is accepted. An item length of 0 is
    // refused above.
    a->items = CreateVA(int64_t{std::max<uint32_t>(count, 1)}, item_length);
    out = std::move(a);
    return 0;
  });
}

tZnResult znWriteVArray(tZnVArray* array, const void* items, uint32_t count) {
  return ZnEntry([&]() -> tZnResult {
    if (array == nullptr || !array->items || (items == nullptr && count > 0)) return -kZnBadOperand;
    tVArray& a = *array->items;
    const uint32_t size = a.ItemSize();
    // Writing starts after the items already counted, so repeated calls append.
    a.StartScan(kScanWrite, array->count);
    for (uint32_t i = 0; i < count; ++i)
      a.PutNext(static_cast<const uint8_t*>(items) + size_t{i} * size);
    a.FlushBuf();
    // The count grows after the flush. If writing aborts, the new items stay uncounted and the
    // next call writes over their places.
    array->count += count;
    return 0;
  });
}

void znClearVArray(std::unique_ptr<tZnVArray>& array) {
  array.reset();
}

tZnResult znVArrayToResults(std::unique_ptr<tZnVArray>& array, tReqResult* result) {
  return ZnEntry([&]() -> tZnResult {
    if (array == nullptr || !array->items || result == nullptr) return -kZnBadOperand;
    tVArray& a = *array->items;
    const uint32_t size = a.ItemSize();
    std::vector<uint8_t> rows;
    if (result->IsBitSet()) {
      rows.assign(static_cast<size_t>(result->BitSetBytes()), 0);
      a.StartScan(kScanRead, 0, array->count);
      // For a bit set the items are record numbers. Only the low 24 bits of a wider item count, so
      // 0x01000005 sets bit 5, and repeated numbers end in a single bit.
      while (const uint8_t* p = a.GetNext())
        SetBit(rows, size >= 4 ? GetU32(p) & 0xFFFFFF : size == 3 ? GetU24(p) : 0);
    } else {
      // Other results take the items unchanged and in array order, so the item length must match
      // exactly.
      if (size != result->SrcItemLen()) return -kBadOperandType;
      rows.resize(static_cast<size_t>(array->count) * size);
      if (!rows.empty()) {
        a.StartScan(kScanRead, 0, array->count);
        size_t at = 0;
        while (const uint8_t* p = a.GetNext()) std::memcpy(&rows[at], p, size), at += size;
      }
    }
    result->ReleaseStorage();
    StoreRows(*result, rows);
    // The array is used up on success only; after an error the caller still owns it.
    array.reset();
    return 0;
  });
}

// --- Projection --------------------------------------------------------------------------------

tZnResult znTransformResult(tReqResult* result, const uint32_t* columns, int last,
                            std::unique_ptr<tReqResult>& out) {
  out.reset();
  return ZnEntry([&]() -> tZnResult {
    if (result == nullptr || last < 0 || columns == nullptr) return -kZnBadOperand;
    const std::vector<uint32_t> cols(columns, columns + last + 1);
    auto table_of = [&](uint32_t c) -> tTab* {
      // A column code holds the table index in its upper 16 bits and the element in its lower 16,
      // both signed. 0x00010003 is element 3 of table 1, and 0x0000FFFF is element -1 of table 0.
      // An index outside the table list gives null.
      const int k = static_cast<int16_t>(c >> 16);
      return k >= 0 && static_cast<size_t>(k) < result->tables.size() ? result->tables[k] : nullptr;
    };
    auto handle_of = [&](uint32_t c) {
      return result->HandleOf(static_cast<size_t>(static_cast<int16_t>(c >> 16)));
    };
    // The columns decide the kind of the new result. One column of record numbers becomes a bit
    // set, columns that are all handles become a list of handles or joined rows, and any other
    // choice becomes a value array.
    const bool numbers = cols.size() == 1 && static_cast<int16_t>(cols[0] & 0xFFFF) == 0 &&
                         table_of(cols[0]) != nullptr;
    const bool handles = std::all_of(cols.begin(), cols.end(), [&](uint32_t c) {
      return static_cast<int16_t>(c & 0xFFFF) == -1 && table_of(c) != nullptr;
    });
    std::unique_ptr<tReqResult> r;
    if (numbers) {
      tTab& t = *table_of(cols[0]);
      r = std::make_unique<tReqResult>(kResBitSet);
      r->AddTable(&t, true, t.BaseName(), handle_of(cols[0]));
      if (tZnResult rc = t.Activate(); rc < 0) return rc;
      // The bit set gets a photo of the present state, while the other two kinds keep the snapshot
      // of the source.
      tPhoto* p = nullptr;
      if (tZnResult rc = amMakePhoto(t, p); rc < 0) return rc;
      r->snapshot = HoldPhoto(p);
    } else if (handles) {
      r = std::make_unique<tReqResult>(cols.size() == 1 ? 3u : uint32_t{kResMultiTable});
      for (uint32_t c : cols)
        r->AddTable(table_of(c), false, table_of(c)->BaseName(), handle_of(c));
      r->snapshot = result->snapshot;
    } else {
      r = std::make_unique<tReqResult>(4);
      for (uint32_t c : cols) {
        const int n = static_cast<int16_t>(c & 0xFFFF);
        const uint32_t width = ColumnWidth(*result, c, 0);
        tSrcElement* e = nullptr;
        if (tTab* t = table_of(c); t != nullptr && n > 0) {
          // A table's element brings its type, name and both comparisons along, so the new column
          // sorts as the field does.
          e = &r->AddSrcElement(t->Detail(n).type, width, t->Detail(n).name);
          e->key_compare = t->Detail(n).key_compare;
          e->index_compare = t->Detail(n).index_compare;
        } else if (static_cast<int16_t>(c >> 16) < 0 && n < -1) {
          const tSrcElement& s = result->elements.at(static_cast<size_t>(-n - 1));
          e = &r->AddSrcElement(s.type, width, s.name);
          e->key_compare = s.key_compare;
          e->index_compare = s.index_compare;
        } else {
          // Record numbers, handles, positions and whole items: 4-byte integers or bytes.
          const uint16_t type = width == 4 ? kFtLongInt : kFtBinary;
          e = &r->AddSrcElement(type, width, "");
          amBuildKeyRank(type, static_cast<int32_t>(width), e->key_compare);
          e->index_compare = e->key_compare;
        }
      }
      r->snapshot = result->snapshot;
    }
    std::vector<uint8_t> rows;
    if (result->row_count > 0) {
      uint32_t width = 0;
      const std::vector<uint8_t> read = ReadColumns(*result, cols, 0, width);
      if (numbers) {
        rows.assign(static_cast<size_t>(r->BitSetBytes()), 0);
        // Setting bits drops order and repetition: a record that occurs in several joined rows
        // appears once. The mask keeps the 24-bit record number out of the 32 bits read.
        for (size_t at = 0; width > 0 && at + width <= read.size(); at += width)
          SetBit(rows, GetU32(&read[at]) & 0xFFFFFF);
      } else {
        rows = read;
      }
    }
    StoreRows(*r, rows);
    out = std::move(r);
    return 0;
  });
}

// --- The change log ----------------------------------------------------------------------------

int32_t znReadTableChanges(tTableHandle handle, int64_t& position, void* buffer, int32_t length) {
  return ZnEntry([&]() -> int32_t {
    tTab* t = nullptr;
    if (tZnResult rc = amTestTableHandle(handle, 0, t); rc < 0) return rc;
    if (buffer == nullptr || length < 0) return -kZnBadOperand;
    tBusy busy(t);
    tLogState state;
    if (tZnResult rc = t->ReadLogHead(state); rc < 0) return rc;
    // A position before the first entry, such as 0 on a first call, is moved behind the log
    // header.
    if (position < int64_t{kLogHeaderSize}) position = kLogHeaderSize;
    // The request is limited by the 8-byte items that fit the buffer and by the entries left in
    // the log. A buffer of 100 bytes has room for 12 items, so 12 entries are read at most.
    const int64_t want = std::min<int64_t>(int64_t{length} / 8 * kLogEntrySize,
                                           std::max<int64_t>(0, state.EntriesEnd() - position));
    if (want <= 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    tDBFile* f = t->File(kTfLog);
    if (f == nullptr) return -kZnIOError;
    if (amReadFile(f, static_cast<int32_t>(position), out, static_cast<int32_t>(want)) !=
        static_cast<int32_t>(want))
      return -kZnIOError;
    // Moved only after a complete read, so a failed call can be repeated from the same place.
    position += want;
    // Widened in place from the end backwards: each item lies at or after its entry.
    const int64_t entries = want / kLogEntrySize;
    // The entries lie packed at the front of the buffer while the items need 8 bytes each. Going
    // forwards, an item would overwrite entries not yet read.
    for (int64_t i = entries - 1; i >= 0; --i) {
      const uint8_t* e = out + i * kLogEntrySize;
      const uint32_t number = DifferToNum(e), at = DifferToPos(e);
      // The item is built aside because its place in the buffer can overlap the entry it comes
      // from; for i = 0 both start at the same byte.
      uint8_t item[8];
      PutU32(item, number);
      // An entry without an image position gives 0; otherwise the position is marked with
      // kImageAddress. The answer counts bytes, 8 for each entry.
      PutU32(item + 4, at == 0 ? 0 : at | kImageAddress);
      std::memcpy(out + i * 8, item, 8);
    }
    return static_cast<int32_t>(entries * 8);
  });
}

int32_t znGetDiffLength(const tReqResult* result) {
  return ZnEntry([&]() -> int32_t {
    if (result == nullptr) return -kZnBadOperand;
    if ((result->flags & ~uint32_t{0x38}) == 0) return -kZnNoResults;
    const uint32_t type = result->Type();
    if (type != 0 && type != 1 && type != 3) return -kBadOperandType;
    const tPhoto* p = PhotoOf(*result);
    // A valid answer is at least the size of the log header, so a negative value is clearly an
    // error, as znLogicSyncResults relies on.
    if (p == nullptr || p->LogEnd() < int64_t{kLogHeaderSize}) return -kZnBadOperand;
    return static_cast<int32_t>(p->LogEnd());
  });
}

// --- Cache limits ------------------------------------------------------------------------------

void znGetCacheLimits(tZnContext* context, uint32_t limits[3]) {
  // Cleared first, so a missing context or table manager leaves three zeros instead of the
  // caller's old contents.
  limits[0] = limits[1] = limits[2] = 0;
  tContextTM* c = context;
  if (c == nullptr || !c->table_manager) return;
  limits[0] = c->table_manager->Settings().image_limit;
  limits[1] = c->table_manager->Settings().pool_limit;
  limits[2] = c->io.CacheSizeKB();
}

}  // namespace engine
