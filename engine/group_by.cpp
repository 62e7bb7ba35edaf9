// Grouping: rows read through the result reader, sorted by the grouping columns (and the
// columns of distinct counts), walked group by group with the aggregate procedures.
#include "engine/group_by.h"

#include <algorithm>
#include <cstring>

#include "engine/byte_order.h"
#include "engine/context.h"
#include "engine/engine_entry.h"
#include "engine/error_info.h"
#include "engine/filter_rec_ds.h"
#include "engine/key_compare.h"
#include "engine/search_support.h"
#include "engine/table.h"
#include "engine/table_format.h"

namespace engine {

namespace {

// Computes aggregates, distinct rows and row selections over groups of equal column values. The
// constructor of tGrpObj lays out the columns to read and the group row; Aggregate then takes a
// shortcut for a single group, fetches ordered rows from a key index, or reads and sorts the
// columns, and walks the rows with Begin, Next and End. These share one group row buffer, which
// the group filter sees before it is copied out. The entry functions at the end choose columns,
// filters and collecting, and turn the gathered bytes into results.
constexpr uint32_t kIndexGroupRows = 1000;

struct tCol {
  uint32_t code = 0;
  uint32_t offset = 0;  // in a read row
  uint32_t width = 0;
  int type = kFtBinary;
  tCmpMethod cmp;
  std::string name;
};

tCol Describe(const tReqResult& r, uint32_t code) {
  tCol c;
  c.code = code;
  c.width = ColumnWidth(r, code, 1);
  // The upper half of the code is the table and the lower half the column, both signed: 0x00010003
  // is column 3 of table 1, and a lower half of 0xFFFF is column -1.
  const int table = static_cast<int16_t>(code >> 16), n = static_cast<int16_t>(code & 0xFFFF);
  if (table >= 0 && n >= 0) {
    const tTab& t = *r.tables.at(static_cast<size_t>(table));
    const tElemDetail& d = t.Detail(n);
    c.type = n == 0 ? static_cast<int>(kFtRecNum) : d.type;
    c.cmp = d.key_compare;
    c.name = d.name;
  } else if (table < 0 && n < -1) {
    // Columns of a result without tables count downwards: -2 is elements[1], -3 is elements[2].
    const tSrcElement& e = r.elements.at(static_cast<size_t>(-n - 1));
    c.type = e.type, c.cmp = e.key_compare, c.name = e.name;
  } else {
    c.type = n == -1 && table >= 0 ? kFtLongInt : kFtBinary;
    // These columns have no stored comparison, so one is built from the type and width.
    amBuildKeyRank(c.type, static_cast<int32_t>(c.width), c.cmp);
  }
  return c;
}

bool IsFloat(int type) {
  // Relies on the real types having consecutive codes.
  return type >= kFtSingle && type <= kFtDouble2;
}
// Types not listed are read as long integers, so the column must be at least that wide.
int32_t ToInt(int type, const uint8_t* v) {
  switch (type) {
    case kFtByte:
      return bt2li(v);
    case kFtSmallInt:
      return sm2li(v);
    case kFtWord:
    case kFtWord2:
      return wd2li(v);
    case kFtRecNum:
      return nm2li(v);
    default:
      return li2li(v);
  }
}
double ToFloat(int type, const uint8_t* v) {
  // Everything but kFtSingle is read as an 8-byte real, so callers check IsFloat first.
  return static_cast<double>(type == kFtSingle ? sg2ex(v) : db2ex(v));
}
// Stores the bit pattern with the lower 32 bits first, each half through PutU32.
void PutDouble(uint8_t* p, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  PutU32(p, static_cast<uint32_t>(bits));
  PutU32(p + 4, static_cast<uint32_t>(bits >> 32));
}

// One aggregate: where its value stands in the group row and how it is kept.
struct tFunc {
  uint32_t kind;
  tCol col;
  uint32_t offset = 0;  // in the group row
  uint32_t length = 0;
  int type = 0;
  // Set when the column holds real numbers; a sum then runs in `sum`, otherwise in `isum`.
  bool fsum = false;
  double sum = 0;
  int64_t isum = 0;  // whole numbers add up exactly past 32 bits
  uint32_t distinct = 0;
};

class tGrpObj {
 public:
  tGrpObj(tReqResult& r, const std::vector<uint32_t>& group, const std::vector<tAggregate>& fns)
      : r_(r) {
    std::vector<uint32_t> cols;
    // Gives a column's position and reads a repeated column just once: asking for A, B, A answers
    // 0, 1, 0.
    auto add = [&](uint32_t code) {
      auto it = std::find(cols.begin(), cols.end(), code);
      if (it != cols.end()) return static_cast<size_t>(it - cols.begin());
      cols.push_back(code);
      return cols.size() - 1;
    };
    for (uint32_t g : group) group_.push_back(add(g));
    for (const tAggregate& a : fns) {
      // Kinds out of range are dropped, so funcs_ can be shorter than the caller's list and
      // positions in it need not match.
      if (a.kind == kAggNone || a.kind > kAggLast) continue;
      tFunc f{a.kind, {}};
      f.col.code = a.column;
      // func_cols_ runs parallel to funcs_; the full column description replaces the bare code
      // once cols_ is built.
      func_cols_.push_back(add(a.column));
      funcs_.push_back(f);
    }
    row_id_ = r.IsBitSet() ? ResultColumn(0, 0) : kWholeRowColumn;
    // Added without the search for duplicates, so the row identifier is the last column even if it
    // was asked for before. Aggregate relies on this when it takes cols_.back().
    cols.push_back(row_id_);
    uint32_t offset = 0;
    for (uint32_t code : cols) {
      tCol c = Describe(r, code);
      c.offset = offset;
      offset += c.width;
      cols_.push_back(c);
    }
    width_ = offset;
    for (size_t k : group_) key_length_ += cols_[k].width;
    // The group row is the grouping values followed by the function values. Grouping by a 10-byte
    // column with a count and a sum puts the count at 10 and the sum at 14, 22 bytes in all.
    uint32_t at = key_length_;
    for (size_t i = 0; i < funcs_.size(); ++i) {
      tFunc& f = funcs_[i];
      f.col = cols_[func_cols_[i]];
      switch (f.kind) {
        case kAggCount:
        case kAggDistinct:
          f.type = kFtLongInt, f.length = 4;
          break;
        case kAggSum:
          // A sum of whole numbers passes 32 bits: it is kept as the 8-byte real too.
          f.fsum = IsFloat(f.col.type);
          f.type = kFtDouble2, f.length = 8;
          break;
        case kAggAverage:
          f.fsum = IsFloat(f.col.type);
          f.type = kFtDouble2, f.length = 8;
          break;
        default:
          // Least, greatest, first and last values keep the type and width of their column, as
          // they are copied from a row unchanged.
          f.type = f.col.type, f.length = f.col.width;
      }
      f.offset = at;
      at += f.length;
      // The column of a distinct count is sorted after the grouping columns, because Next counts
      // changes between neighbouring rows.
      if (f.kind == kAggDistinct) sort_.push_back(func_cols_[i]);
    }
    group_row_.assign(at, 0);
  }

  const std::vector<tCol>& Cols() const { return cols_; }
  const std::vector<size_t>& Group() const { return group_; }
  const std::vector<tFunc>& Funcs() const { return funcs_; }
  uint32_t GroupRowLength() const { return static_cast<uint32_t>(group_row_.size()); }

  // Walks every row; kept group rows go to `groups`, collected row identifiers to `ids`.
  void Aggregate(tGroupFilter gf, intptr_t gd, tGroupFilter rf, intptr_t rd, bool collect,
                 bool first_only, std::vector<uint8_t>& groups, std::vector<uint8_t>& ids) {
    const int key = IndexKey();
    // The shortcut yields no row identifiers, so it is tried only when none are collected.
    if (key > 0 && !collect && FastOneGroup(key, gf, gd, groups)) return;
    std::unique_ptr<tVArray> rows;
    if (key > 0) {
      // From the index in key order, equal keys by record number: sorted already.
      rows = IndexRows(key);
    } else {
      std::vector<uint32_t> codes;
      for (const tCol& c : cols_) codes.push_back(c.code);
      // The row's place in the reader's order keeps equal keys in that order.
      codes.push_back(ResultColumn(0, -2));
      uint32_t w = 0;
      rows = ReadColumnsToVA(r_, codes, 1, w);
      // The sort is needed because groups are found by comparing each row with the one before;
      // without it a group could appear in several pieces.
      keys_ = group_;
      keys_.insert(keys_.end(), sort_.begin(), sort_.end());
      // With neither grouping nor distinct columns all rows form one group, and the reading order
      // can stay.
      if (!keys_.empty()) {
        tCmpMethod method;
        SetCmpMethod(method, &tGrpObj::RowCompare, reinterpret_cast<intptr_t>(this));
        rows->SetCompare(method);
        rows->Sort();
      }
    }
    std::vector<uint8_t> prev;
    std::vector<uint8_t> pending;
    uint32_t count = 0;
    rows->StartScan(kScanRead, 0);
    while (const uint8_t* row = rows->GetNext()) {
      // An empty prev means that no group has begun. A stored row cannot be mistaken for that,
      // since it holds at least the row identifier.
      const bool same = !prev.empty() && SameKey(prev.data(), row);
      if (!same) {
        if (!prev.empty()) End(count, gf, gd, rf, rd, collect, pending, groups, ids);
        Begin(row);
        count = 0;
        pending.clear();
      }
      ++count;
      // The previous row is passed only within a group, so a distinct count is not compared across
      // a group's border.
      Next(row, same ? prev.data() : nullptr);
      // With first_only the row filter is asked about the group's first row alone; if it refuses
      // that row, no later one takes its place.
      if (collect && (!first_only || count == 1)) {
        const tCol& id = cols_.back();
        int answer = 1;
        if (rf != nullptr) answer = rf(rd, row + id.offset);
        if (answer < 0) core::Raise(EDBUserBreak());
        // Held back until End knows whether the group is kept.
        if (answer > 0) pending.insert(pending.end(), row + id.offset, row + id.offset + id.width);
      }
      // A copy, because the pointer from GetNext is not relied on after the array moves to its
      // next row.
      prev.assign(row, row + width_);
    }
    // No following row closes the last group, so it is finished here.
    if (!prev.empty()) End(count, gf, gd, rf, rd, collect, pending, groups, ids);
  }

 private:
  // One group of counts, least and greatest values of the key: each taken on its own, the
  // least and greatest from the index's first value (after the log's rows). False when
  // another function needs the rows.
  bool FastOneGroup(int key, tGroupFilter gf, intptr_t gd, std::vector<uint8_t>& groups) {
    // Checks all functions before touching the group row, so that Aggregate can go on to the full
    // walk after a false answer.
    if (!group_.empty()) return false;
    for (const tFunc& f : funcs_) {
      const int n = static_cast<int16_t>(f.col.code & 0xFFFF);
      if (f.kind != kAggCount && !((f.kind == kAggMin || f.kind == kAggMax) && n == key))
        return false;
    }
    std::fill(group_row_.begin(), group_row_.end(), 0);
    const tElemDetail& d = r_.main_table->Detail(key);
    for (tFunc& f : funcs_) {
      uint8_t* g = &group_row_[f.offset];
      if (f.kind == kAggCount) {
        PutU32(g, r_.row_count);
        continue;
      }
      const bool greatest = f.kind == kAggMax;
      // In this order the log rows come first and then the index from its least or greatest end.
      // Reading stops after the first index row, as later ones cannot improve on it. With log
      // values 7 and 3 and a least index value of 5, the result goes 7, 3 and stays 3.
      tFilterRecDS ds(r_, {{key, (greatest ? kFrIndexDescending : kFrIndexAscending) | kFrValue |
                                     kFrPresence}});
      ds.StartScan();
      bool any = false;
      while (const uint8_t* p = ds.GetNext()) {
        // The buffer still holds zeros before the first value, so that value is taken without
        // comparing.
        const int c = any ? d.key_compare(p, g) : 0;
        if (!any || (greatest ? c > 0 : c < 0)) std::memcpy(g, p, f.length);
        any = true;
        // Presence follows the value in the item and is 0 for an index row. If the stream reads
        // directly, each row carries 1 and the loop runs to the end.
        if (p[d.length] == 0) break;
      }
    }
    int keep = 1;
    if (gf != nullptr) keep = gf(gd, group_row_.data());
    if (keep < 0) core::Raise(EDBUserBreak());
    if (keep > 0) groups.insert(groups.end(), group_row_.begin(), group_row_.end());
    return true;
  }
  // The key element whose index may give the rows in grouping order (a large, dense result
  // of one table grouped by at most one key column, reading nothing but that key, the record
  // number and the record handle), or 0.
  int IndexKey() const {
    if (!r_.IsBitSet() || r_.main_table == nullptr || group_.size() > 1) return 0;
    const tTab& t = *r_.main_table;
    // A constant part without its indexes would have to be read directly anyway.
    if ((t.State() & kTsHasConst) && !(t.State() & kTsIndexed)) return 0;
    int key = 0;
    for (const tCol& c : cols_) {
      const int table = static_cast<int16_t>(c.code >> 16),
                n = static_cast<int16_t>(c.code & 0xFFFF);
      // The filtering stream supplies the key value, the record number (column 0) and the handle
      // (column -1) of table 0; any other column needs the reader.
      if (table != 0 || n < -1 || n > t.Elements()) return 0;
      if (n <= 0) continue;
      // A second key element rules the index out, because one index orders the rows by one key
      // only.
      if (t.Detail(n).key_kind == kKeyNone || (key != 0 && key != n) ||
          c.width != t.Detail(n).length)
        return 0;
      key = n;
    }
    if (key == 0) return 0;
    if (group_.empty()) {
      // One group: first and last values follow the record order, not the key's.
      for (const tFunc& f : funcs_)
        if (f.kind == kAggFirst || f.kind == kAggLast) return 0;
    } else if (static_cast<int16_t>(cols_[group_.front()].code & 0xFFFF) != key) {
      return 0;
    }
    // A nonzero mode overrides the size test: 2 takes the index whenever it is possible, other
    // values refuse it.
    if (IndexPathsMode() != 0) return IndexPathsMode() == 2 ? key : 0;
    const tPhoto* p = PhotoOf(r_);
    const uint32_t total = p != nullptr ? p->state.total : t.LogState().total;
    // Both limits must be passed. Of 50000 records more than 5000 must be in the result, while of
    // 5000 records the fixed limit of 1000 decides.
    return r_.row_count > kIndexGroupRows && r_.row_count > total / 10.0 ? key : 0;
  }
  // The rows, laid out as the reader would give them, from the key's filtering stream.
  std::unique_ptr<tVArray> IndexRows(int key) {
    const uint32_t len = r_.main_table->Detail(key).length;
    tFilterRecDS ds(r_, {{key, kFrAscending | kFrValue | kFrNumber | kFrHandle}});
    ds.StartScan();
    // Made for every row of the result and cut to the count really delivered. These rows have no
    // order number at the end, so RowCompare must not be used on them.
    std::unique_ptr<tVArray> rows = CreateVA(int64_t{r_.row_count}, std::max<uint32_t>(1, width_));
    rows->StartScan(kScanWrite, 0);
    int64_t n = 0;
    while (const uint8_t* p = ds.GetNext()) {
      uint8_t* out = rows->PutNext();
      for (const tCol& c : cols_) {
        const int e = static_cast<int16_t>(c.code & 0xFFFF);
        // The item is the value, then the 3-byte record number, then the handle, so a positive
        // column reads at 0, column 0 at len and column -1 behind the number.
        const uint8_t* from = e > 0 ? p : e == 0 ? p + len : p + len + kRecNumSize;
        std::memcpy(out + c.offset, from, c.width);
      }
      ++n;
    }
    rows->FlushBuf();
    rows->Truncate(n);
    return rows;
  }
  // Grouping and sort columns, then the place in the reader's order.
  static int RowCompare(intptr_t data, const void* x, const void* y) {
    const auto& g = *reinterpret_cast<const tGrpObj*>(data);
    const auto* a = static_cast<const uint8_t*>(x);
    const auto* b = static_cast<const uint8_t*>(y);
    for (size_t k : g.keys_) {
      const tCol& c = g.cols_[k];
      if (const int v = c.cmp(a + c.offset, b + c.offset); v != 0) return v;
    }
    // The order number was requested as the last column, right behind the laid-out ones. It
    // settles ties, so the outcome does not depend on whether the sort is stable.
    const uint32_t p = GetU32(a + g.width_), q = GetU32(b + g.width_);
    return p < q ? -1 : p > q ? 1 : 0;
  }
  // Uses the columns' own comparisons, so values that compare equal share a group even if their
  // bytes differ. With no grouping columns any two rows match, which makes one group of
  // everything.
  bool SameKey(const uint8_t* a, const uint8_t* b) const {
    for (size_t k : group_) {
      const tCol& c = cols_[k];
      if (c.cmp(a + c.offset, b + c.offset) != 0) return false;
    }
    return true;
  }
  void Begin(const uint8_t* row) {
    // The buffer is reused from group to group, so the values of the last one are cleared first.
    std::fill(group_row_.begin(), group_row_.end(), 0);
    uint32_t at = 0;
    for (size_t k : group_) {
      std::memcpy(&group_row_[at], row + cols_[k].offset, cols_[k].width);
      at += cols_[k].width;
    }
    for (tFunc& f : funcs_) {
      // The distinct count starts at 1 for the group's first row, which has no predecessor to
      // differ from.
      f.sum = 0, f.isum = 0, f.distinct = 1;
      // Seeds these with the first row. Comparing against the cleared buffer instead would make
      // zero win as the least value of positive numbers.
      if (f.kind == kAggFirst || f.kind == kAggLast || f.kind == kAggMin || f.kind == kAggMax)
        std::memcpy(&group_row_[f.offset], row + f.col.offset, f.length);
    }
  }
  void Next(const uint8_t* row, const uint8_t* prev_same) {
    for (tFunc& f : funcs_) {
      const uint8_t* v = row + f.col.offset;
      uint8_t* g = &group_row_[f.offset];
      switch (f.kind) {
        case kAggSum:
        case kAggAverage:
          // An average gathers whole numbers in the real sum as well; just a sum of whole numbers
          // uses isum.
          if (f.fsum || f.kind == kAggAverage)
            f.sum += IsFloat(f.col.type) ? ToFloat(f.col.type, v) : ToInt(f.col.type, v);
          else
            f.isum += ToInt(f.col.type, v);
          break;
        case kAggMax:
          if (f.col.cmp(v, g) > 0) std::memcpy(g, v, f.length);
          break;
        case kAggMin:
          if (f.col.cmp(v, g) < 0) std::memcpy(g, v, f.length);
          break;
        case kAggLast:
          std::memcpy(g, v, f.length);
          break;
        case kAggDistinct:
          // Counts changes of value: the sorted values a, a, b, c give 1 + 0 + 1 + 1 = 3.
          if (prev_same != nullptr && f.col.cmp(v, prev_same + f.col.offset) != 0) ++f.distinct;
          break;
        default:
          break;
      }
    }
  }
  void End(uint32_t count, tGroupFilter gf, intptr_t gd, tGroupFilter rf, intptr_t rd, bool collect,
           std::vector<uint8_t>& pending, std::vector<uint8_t>& groups, std::vector<uint8_t>& ids) {
    // Writes the values kept outside the group row before the filter is asked, since the filter
    // may judge by them.
    for (tFunc& f : funcs_) {
      uint8_t* g = &group_row_[f.offset];
      if (f.kind == kAggCount) PutU32(g, count);
      if (f.kind == kAggDistinct) PutU32(g, f.distinct);
      if (f.kind == kAggSum && f.fsum) PutDouble(g, f.sum);
      if (f.kind == kAggSum && !f.fsum) PutDouble(g, static_cast<double>(f.isum));
      if (f.kind == kAggAverage) PutDouble(g, count == 0 ? 0 : f.sum / count);
    }
    int keep = 1;
    if (gf != nullptr) keep = gf(gd, group_row_.data());
    if (keep < 0) core::Raise(EDBUserBreak());
    // Copied before the row filter gives its closing answer, so that answer affects the collected
    // identifiers but not the group row.
    if (keep > 0) groups.insert(groups.end(), group_row_.begin(), group_row_.end());
    if (collect && rf != nullptr) {
      // A null row tells the row filter that the group has ended. An answer of 0 discards the
      // identifiers collected for it, and a negative one breaks the whole run off.
      const int answer = rf(rd, nullptr);
      if (answer < 0) core::Raise(EDBUserBreak());
      if (answer == 0) keep = 0;
    }
    if (collect && keep > 0) ids.insert(ids.end(), pending.begin(), pending.end());
  }

  tReqResult& r_;
  std::vector<tCol> cols_;
  std::vector<size_t> group_, func_cols_, sort_, keys_;
  std::vector<tFunc> funcs_;
  uint32_t row_id_ = 0;
  uint32_t width_ = 0;
  uint32_t key_length_ = 0;
  std::vector<uint8_t> group_row_;
};

// The selected rows as a result of the source's structure.
std::unique_ptr<tReqResult> Selected(tReqResult& result, const std::vector<uint8_t>& ids) {
  auto r = std::make_unique<tReqResult>(result.Type());
  r->CopyStruct(result);
  std::vector<uint8_t> rows;
  if (result.IsBitSet()) {
    rows.assign(static_cast<size_t>(r->BitSetBytes()), 0);
    // Identifiers here are 3-byte record numbers. Their order does not matter, since each just
    // sets its bit.
    for (size_t at = 0; at + kRecNumSize <= ids.size(); at += kRecNumSize)
      SetBit(rows, GetU24(&ids[at]));
  } else {
    // For other results the identifier is the whole row, so the collected bytes already are the
    // rows.
    rows = ids;
  }
  StoreRows(*r, rows);
  return r;
}

int CountFilter(intptr_t data, const uint8_t* group_row) {
  // Expects three numbers: the lowest and highest count, both included, and the offset of the
  // count in the group row. Bounds 2 and 3 keep groups of two or three rows.
  const auto* bounds = reinterpret_cast<const uint32_t*>(data);
  const uint32_t c = GetU32(group_row + bounds[2]);
  return c >= bounds[0] && c <= bounds[1] ? 1 : 0;
}

}  // namespace

tZnResult znGroupBy(tReqResult* result, const std::vector<uint32_t>& group_columns,
                    std::unique_ptr<tReqResult>* group_rows, std::unique_ptr<tReqResult>* selected,
                    tGroupFilter group_filter, intptr_t group_data, tGroupFilter row_filter,
                    intptr_t row_data, const std::vector<tAggregate>& functions) {
  return ZnEntry([&]() -> tZnResult {
    if (result == nullptr) return -kZnBadOperand;
    try {
      tGrpObj g(*result, group_columns, functions);
      std::vector<uint8_t> groups, ids;
      // An empty result has no groups, not one group of zeros; the outputs are still created with
      // their structure but without rows.
      if (result->row_count > 0)
        g.Aggregate(group_filter, group_data, row_filter, row_data, selected != nullptr, false,
                    groups, ids);
      if (group_rows != nullptr) {
        auto r = std::make_unique<tReqResult>(4);
        for (size_t k : g.Group()) {
          const auto& c = g.Cols()[k];
          r->AddSrcElement(static_cast<uint16_t>(c.type), c.width, c.name);
        }
        for (const tFunc& f : g.Funcs())
          r->AddSrcElement(static_cast<uint16_t>(f.type), f.length, "");
        StoreRows(*r, groups);
        *group_rows = std::move(r);
      }
      if (selected != nullptr) *selected = Selected(*result, ids);
      return 0;
    } catch (...) {
      // The group rows may be complete when selecting fails, so both outputs are cleared before
      // the error goes on to ZnEntry.
      if (group_rows != nullptr) group_rows->reset();
      if (selected != nullptr) selected->reset();
      throw;
    }
  });
}

// Computes one function over the whole result. The group row then has no grouping values and
// consists of just the function's value, so its bytes are the answer.
int32_t znCalcKeyValues(tReqResult* result, uint32_t column, uint32_t kind,
                        std::vector<uint8_t>& value) {
  value.clear();
  return ZnEntry([&]() -> int32_t {
    if (result == nullptr || kind < kAggCount || kind > kAggLast) return -kZnBadOperand;
    // Both of these are answered from row_count without reading a row.
    if (kind == kAggCount || (kind == kAggDistinct && (column & 0xFFFF) == 0)) {
      value.resize(4);
      PutU32(value.data(), result->row_count);
      return 0;
    }
    std::unique_ptr<tReqResult> groups;
    const tZnResult rc =
        znGroupBy(result, {}, &groups, nullptr, nullptr, 0, nullptr, 0, {{kind, column}});
    if (rc < 0) return rc;
    value = LoadRows(*groups);
    // An empty result yields no group row, so the value is given as zeros of the function's width.
    if (value.empty()) value.assign(groups->SrcItemLen(), 0);
    return 0;
  });
}

tZnResult znDistinctResults(std::unique_ptr<tReqResult>& out, tReqResult* result,
                            const std::vector<uint32_t>& key_columns) {
  // Cleared before the work starts, so a failing call leaves no earlier result behind.
  out.reset();
  return ZnEntry([&]() -> tZnResult {
    if (result == nullptr) return -kZnBadOperand;
    tGrpObj g(*result, key_columns, {});
    std::vector<uint8_t> groups, ids;
    // Collects the first row of each group: the lowest record number on the index route, the first
    // in the reader's order otherwise.
    if (result->row_count > 0) g.Aggregate(nullptr, 0, nullptr, 0, true, true, groups, ids);
    out = Selected(*result, ids);
    return 0;
  });
}

tZnResult znDistinctResultsByCount(std::unique_ptr<tReqResult>& out, tReqResult* result,
                                   const std::vector<uint32_t>& key_columns, uint32_t lowest,
                                   uint32_t highest) {
  out.reset();
  return ZnEntry([&]() -> tZnResult {
    if (result == nullptr) return -kZnBadOperand;
    // The count is asked for only so that CountFilter finds it in the group row; the column given
    // with it has no influence on the value.
    tGrpObj g(*result, key_columns,
              {{kAggCount, result->IsBitSet() ? ResultColumn(0, 0) : kWholeRowColumn}});
    // Must live until Aggregate returns, as the filter gets its address. The offset equals the
    // width of the grouping values before the count.
    const uint32_t bounds[3] = {lowest, highest, g.Funcs()[0].offset};
    std::vector<uint8_t> groups, ids;
    if (result->row_count > 0)
      g.Aggregate(CountFilter, reinterpret_cast<intptr_t>(bounds), nullptr, 0, true, false, groups,
                  ids);
    out = Selected(*result, ids);
    return 0;
  });
}

}  // namespace engine
