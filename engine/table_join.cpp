// Joins on equal field values and links through the pairs of a two-table result.
#include "engine/table_join.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "engine/byte_order.h"
#include "engine/context.h"
#include "engine/engine_entry.h"
#include "engine/error_info.h"
#include "engine/filter_rec_ds.h"
#include "engine/search_support.h"
#include "engine/table.h"
#include "engine/table_format.h"

namespace engine {

namespace {

// Matches two sorted row lists in step, first on field values, then on record handles.
// znTablesJoin has Stream turn each side into rows ordered by one shared comparison, merges them
// into handle pairs and marks the record numbers that take part in one bit set per side.
// znTablesLink runs the same kind of merge over the handles of rows already joined, which adds a
// column to the left rows or filters them. Both merges rely on equal keys standing next to each
// other, so the sorting must come first. The columns of an output row must stay in the order of
// the result's tables.
constexpr int kBadOperandType = 6;
constexpr int kIncompatibleKeys = 14;
constexpr int kNotLinked = 35;
constexpr int kTooManyTables = 66;
constexpr uint32_t kMaxLinkFields = 4095;
constexpr uint32_t kMaxLinkRecordBytes = 65515;

// One side of a join: (value, handle, record number) rows in ascending order of the value.
struct tSide {
  // A row is value_len bytes of value, 4 of handle and 3 of record number. With a 4-byte value the
  // width is 11, the handle starts at byte 4 and the number at byte 8.
  std::vector<uint8_t> rows;
  // Width stays 0 when Stream returns early for a result without rows, which is why Count tests it
  // before dividing.
  uint32_t width = 0, value_len = 0;
  tCmpMethod cmp;
  size_t Count() const { return width == 0 ? 0 : rows.size() / width; }
  const uint8_t* Value(size_t i) const { return &rows[i * width]; }
  uint32_t Handle(size_t i) const { return GetU32(&rows[i * width + value_len]); }
  uint32_t Number(size_t i) const { return GetU24(&rows[i * width + value_len + 4]); }
};

// Both sides are ordered by the first side's comparison, the one the merge uses. A side
// whose field has that comparison streams its rows in key order (through the key's index
// where it pays); any other is read and sorted here.
tSide Stream(tReqResult& r, int field, const tCmpMethod& cmp) {
  tSide s;
  s.cmp = cmp;
  s.value_len = ColumnWidth(r, ResultColumn(0, field), 1);
  if (r.row_count == 0) return s;
  const tElemDetail& d = r.main_table->Detail(field);
  // Routine, data and length must all agree before the stream's own order may be used. Rows
  // ordered by another comparison would make the merge step past equal values. Field 0 takes the
  // sorting path below.
  if (field > 0 && d.key_compare.routine == cmp.routine && d.key_compare.data == cmp.data &&
      d.length == s.value_len) {
    tFilterRecDS ds(r, {{field, kFrAscending | kFrValue | kFrNumber | kFrHandle}});
    ds.StartScan();
    s.width = s.value_len + 4 + kRecNumSize;
    s.rows.reserve(size_t{r.row_count} * s.width);
    while (const uint8_t* p = ds.GetNext()) {
      // Stream parts: value, number, handle; a side row: value, handle, number.
      s.rows.insert(s.rows.end(), p, p + s.value_len);
      // The stream delivers the number before the handle, so the two are copied in exchanged
      // order. Handle() and Number() read fixed places, and both paths of this function must give
      // the same row layout.
      s.rows.insert(s.rows.end(), p + s.value_len + kRecNumSize, p + s.value_len + kRecNumSize + 4);
      s.rows.insert(s.rows.end(), p + s.value_len, p + s.value_len + kRecNumSize);
    }
    return s;
  }
  // The columns are asked for in side-row order: value, handle (-1), record number (0).
  s.rows = ReadColumns(r, {ResultColumn(0, field), ResultColumn(0, -1), ResultColumn(0, 0)}, 1, s.width);
  const size_t n = s.Count();
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // Row indexes are sorted instead of the variable-width rows, which are then copied once in the
  // final order. The stable sort leaves rows of equal value in the order they were read.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return s.cmp(s.Value(a), s.Value(b)) < 0; });
  std::vector<uint8_t> sorted;
  sorted.reserve(s.rows.size());
  for (size_t k : order) sorted.insert(sorted.end(), s.Value(k), s.Value(k) + s.width);
  s.rows = std::move(sorted);
  return s;
}

// Makes a bit-set result shaped like `side` that holds the records marked in `bits`. The bits must
// be numbered by that side's record numbers.
std::unique_ptr<tReqResult> SideOut(tReqResult& side, const std::vector<uint8_t>& bits) {
  auto r = std::make_unique<tReqResult>(kResBitSet);
  r->CopyStruct(side);
  StoreRows(*r, bits);
  return r;
}

// Writes one 8-byte joined row of two handles; the merge passes 0 for a side without a partner.
void PutPair(tRowsWriter& out, uint32_t a, uint32_t b) {
  uint8_t p[8];
  PutU32(p, a);
  PutU32(p + 4, b);
  out.Put(p, 8);
}

}  // namespace

tZnResult znTablesJoin(std::unique_ptr<tReqResult>* joined, std::unique_ptr<tReqResult>* first_rows,
                       std::unique_ptr<tReqResult>* second_rows, int kind, int second_field,
                       tReqResult* second, int first_field, tReqResult* first) {
  return ZnEntry([&]() -> tZnResult {
    // Only the same result object on both sides is refused here; two separate results over one
    // table go on.
    if (first == nullptr || second == nullptr || first == second ||
        (joined == nullptr && first_rows == nullptr && second_rows == nullptr))
      return -kZnBadOperand;
    if (!first->IsBitSet() || !second->IsBitSet() || first->main_table == nullptr ||
        second->main_table == nullptr)
      return -kBadOperandType;
    tTab& ta = *first->main_table;
    tTab& tb = *second->main_table;
    if (first_field < 0 || first_field > ta.Elements() || second_field < 0 ||
        second_field > tb.Elements())
      return -kZnBadKeyNumber;
    // One side's comparison is applied to the values of both, so they must have the same length.
    if (ta.Detail(first_field).length != tb.Detail(second_field).length) return -kIncompatibleKeys;
    try {
      auto unique = [](const tTab& t, int f) {
        const uint8_t k = t.Detail(f).key_kind;
        return f == 0 || k == kKeyUnique || k == kKeySurrogate;
      };
      // The side with unique values is preferred as `a`. A first side that is not unique gives way
      // when the second is unique or has fewer rows: 1000 rows against 50 swap, 1000 against 1000
      // with neither unique do not.
      bool swap = false;
      if (!unique(ta, first_field))
        swap = unique(tb, second_field) || second->row_count < first->row_count;
      tReqResult* a = swap ? second : first;
      tReqResult* b = swap ? first : second;
      const int fa = swap ? second_field : first_field;
      const int fb = swap ? first_field : second_field;
      // The kind bits speak of the caller's sides, so they are mapped through the swap. After a
      // swap kJoinFirstOuter sets outer_b, because the caller's first side is now `b`.
      const bool outer_a = (kind & (swap ? kJoinSecondOuter : kJoinFirstOuter)) != 0;
      const bool outer_b = (kind & (swap ? kJoinFirstOuter : kJoinSecondOuter)) != 0;
      const tCmpMethod& cmp = a->main_table->Detail(fa).key_compare;
      const tSide sa = Stream(*a, fa, cmp), sb = Stream(*b, fb, cmp);
      // Sized for the usual join: the larger side's rows.
      tRowsWriter pairs(8, std::max(a->row_count, b->row_count));
      // Each bit set is sized by its own side, since record numbers of the two tables are
      // unrelated.
      std::vector<uint8_t> bits_a(static_cast<size_t>(a->BitSetBytes()), 0);
      std::vector<uint8_t> bits_b(static_cast<size_t>(b->BitSetBytes()), 0);
      size_t i = 0, j = 0;
      while (i < sa.Count() || j < sb.Count()) {
        // A side that has run out counts as the greater one, so the rest of the other side passes
        // through the unmatched branches below.
        const int c = i >= sa.Count() ? 1 : j >= sb.Count() ? -1 : sa.cmp(sa.Value(i), sb.Value(j));
        if (c < 0) {
          // The comma puts both actions under the `if`: an unmatched row gets its pair and its bit
          // together, or neither. The per-side results therefore hold unmatched rows only for an
          // outer side.
          if (outer_a) PutPair(pairs, sa.Handle(i), 0), SetBit(bits_a, sa.Number(i));
          ++i;
        } else if (c > 0) {
          if (outer_b) PutPair(pairs, 0, sb.Handle(j)), SetBit(bits_b, sb.Number(j));
          ++j;
        } else {
          // Finds the whole run of equal values on both sides and pairs every row of one with
          // every row of the other. Runs of 2 and 3 rows give 6 pairs, after which i moves on by 2
          // and j by 3.
          size_t i2 = i, j2 = j;
          while (i2 < sa.Count() && sa.cmp(sa.Value(i2), sa.Value(i)) == 0) ++i2;
          while (j2 < sb.Count() && sb.cmp(sb.Value(j2), sa.Value(i)) == 0) ++j2;
          for (size_t x = i; x < i2; ++x)
            for (size_t y = j; y < j2; ++y) {
              PutPair(pairs, sa.Handle(x), sb.Handle(y));
              SetBit(bits_a, sa.Number(x));
              SetBit(bits_b, sb.Number(y));
            }
          i = i2, j = j2;
        }
      }
      if (joined != nullptr) {
        auto r = std::make_unique<tReqResult>(kResMultiTable);
        // Tables are added in the order a, b, the order in which PutPair wrote the handles. After
        // a swap that is the caller's second table first, which the flag below records for
        // znTablesLink.
        r->AddTable(a->main_table, false, a->main_table->BaseName(), a->HandleOf(0));
        r->AddTable(b->main_table, false, b->main_table->BaseName(), b->HandleOf(0));
        if (swap) r->flags |= kResSwapped;
        r->order_table = 255;
        r->snapshot = a->snapshot;
        pairs.Finish(*r);
        *joined = std::move(r);
      }
      // bits_a belongs to the caller's second side after a swap, so the sets are exchanged back
      // here.
      if (first_rows != nullptr) *first_rows = SideOut(*first, swap ? bits_b : bits_a);
      if (second_rows != nullptr) *second_rows = SideOut(*second, swap ? bits_a : bits_b);
      return 0;
    } catch (...) {
      // An exception may come after some of the outs were already stored, so all are emptied
      // before it goes on. The early error returns lie before the `try` and leave the outs as they
      // were.
      for (auto* o : {joined, first_rows, second_rows})
        if (o != nullptr) o->reset();
      throw;
    }
  });
}

tZnResult znTablesLink(std::unique_ptr<tReqResult>& out, tReqResult* left, tReqResult* link,
                       int mode, bool drop_shared) {
  // Emptied before any check, so each error return below leaves the caller with no result.
  out.reset();
  return ZnEntry([&]() -> tZnResult {
    if (left == nullptr || link == nullptr || left == link || left->Type() != kResMultiTable ||
        link->Type() != kResMultiTable || (left->flags & kResKeepOrder) ||
        (link->flags & kResKeepOrder) || left->tables.size() < 2 || link->tables.size() != 2)
      return -kBadOperandType;
    // `s` is the link column whose table is shared with the left result. It starts at the column
    // of the table that was first in the join call, and the other column is tried when that table
    // is not in the left result.
    size_t s = (link->flags & kResSwapped) ? 1 : 0;
    // A table joined again through a handle of its own is another table of the result.
    auto in_left = [&](size_t k) { return left->FindTable(link->tables[k], link->HandleOf(k)); };
    if (in_left(s) == left->tables.size()) s ^= 1;
    if (in_left(s) == left->tables.size()) return -kNotLinked;
    const size_t shared_col = in_left(s);
    std::vector<tTab*> tables = left->tables;
    std::vector<tTableHandle> handles = left->handles;
    // When the link's other table is already in the left result, no column is added and the link
    // acts as a condition on two columns. Otherwise the new table goes last.
    size_t other_col = in_left(s ^ 1);
    const bool other_present = other_col < tables.size();
    if (!other_present) {
      tables.push_back(link->tables[s ^ 1]);
      handles.push_back(link->HandleOf(s ^ 1));
      other_col = tables.size() - 1;
    }
    // Dropping comes after shared_col and other_col are fixed, and both keep meaning positions
    // before the drop. Left tables A, B with link B, C give shared_col 1 and other_col 2, and
    // dropping leaves A, C. `emit` removes the same position from each row.
    if (drop_shared) {
      tables.erase(tables.begin() + static_cast<std::ptrdiff_t>(shared_col));
      handles.erase(handles.begin() + static_cast<std::ptrdiff_t>(shared_col));
    }
    if (tables.size() > kMaxResultTables) return -kTooManyTables;
    uint32_t fields = 0, bytes = 0;
    for (tTab* t : tables) {
      if (t == nullptr) return -kZnBadTableHandle;
      fields += t->Fields();
      // The record number is left out of each table's length, so the limit applies to the field
      // bytes alone.
      bytes += t->RecordLength() - kRecNumSize;
    }
    if (fields > kMaxLinkFields) return -kZnTooManyFields;
    if (bytes >= kMaxLinkRecordBytes) return -kZnRecordTooLong;
    auto r = std::make_unique<tReqResult>(kResMultiTable);
    for (size_t k = 0; k < tables.size(); ++k)
      r->AddTable(tables[k], false, tables[k]->BaseName(), handles[k]);
    r->snapshot = left->snapshot;
    const std::vector<uint8_t> lrows = LoadRows(*left), krows = LoadRows(*link);
    const size_t lw = 4 * left->tables.size(), kw = 8;
    const size_t nl = lrows.size() / lw, nk = krows.size() / kw;
    tRowsWriter rows(static_cast<uint32_t>(4 * tables.size()), std::max(nl, nk));
    // A null `lrow` stands for a link row without a left partner: its columns are 0 except the
    // shared and the other handle.
    auto emit = [&](const uint8_t* lrow, uint32_t shared, uint32_t partner) {
      std::vector<uint32_t> cols(left->tables.size(), 0);
      for (size_t c = 0; c < cols.size(); ++c) cols[c] = lrow ? GetU32(lrow + 4 * c) : 0;
      if (lrow == nullptr) cols[shared_col] = shared;
      if (other_present)
        cols[other_col] = partner;
      else
        cols.push_back(partner);
      if (drop_shared) cols.erase(cols.begin() + static_cast<std::ptrdiff_t>(shared_col));
      for (uint32_t v : cols) {
        uint8_t b[4];
        PutU32(b, v);
        rows.Put(b, 4);
      }
    };
    auto lkey = [&](size_t i) { return GetU32(&lrows[i * lw + 4 * shared_col]); };
    auto kkey = [&](size_t j) { return GetU32(&krows[j * kw + 4 * s]); };
    auto kother = [&](size_t j) { return GetU32(&krows[j * kw + 4 * (s ^ 1)]); };
    std::vector<size_t> li(nl), ki(nk);
    std::iota(li.begin(), li.end(), 0);
    std::iota(ki.begin(), ki.end(), 0);
    // Rows are reached through sorted index lists and stay in place. The stable sort keeps left
    // rows with the same shared handle in their original order.
    std::stable_sort(li.begin(), li.end(), [&](size_t x, size_t y) { return lkey(x) < lkey(y); });
    // Ties on the shared handle are ordered by the other handle, so the partners of one left row
    // come out ascending.
    std::stable_sort(ki.begin(), ki.end(), [&](size_t x, size_t y) {
      return kkey(x) != kkey(y) ? kkey(x) < kkey(y) : kother(x) < kother(y);
    });
    size_t i = 0, j = 0;
    while (i < nl || j < nk) {
      // The 0 given for an exhausted list is only a filler; the branches test i and j before they
      // trust a or b. Left handles 5, 7 against link handles 5, 5, 9 give two rows for 5, then 7
      // as left-only and 9 as link-only, each written if its mode bit is set.
      const uint32_t a = i < nl ? lkey(li[i]) : 0, b = j < nk ? kkey(ki[j]) : 0;
      if (j >= nk || (i < nl && a < b)) {
        if (mode & kLinkLeftOuter) emit(&lrows[li[i] * lw], 0, 0);
        ++i;
      } else if (i >= nl || b < a) {
        if (mode & kLinkRightOuter) emit(nullptr, b, kother(ki[j]));
        ++j;
      } else {
        size_t i2 = i, j2 = j;
        while (i2 < nl && lkey(li[i2]) == a) ++i2;
        while (j2 < nk && kkey(ki[j2]) == a) ++j2;
        for (size_t x = i; x < i2; ++x)
          for (size_t y = j; y < j2; ++y) {
            const uint8_t* lrow = &lrows[li[x] * lw];
            // With both tables already in the left row, a link pair counts only if its other
            // handle is the one the row carries.
            if (other_present && GetU32(lrow + 4 * other_col) != kother(ki[y])) continue;
            emit(lrow, a, kother(ki[y]));
          }
        i = i2, j = j2;
      }
    }
    rows.Finish(*r);
    out = std::move(r);
    return 0;
  });
}

}  // namespace engine
