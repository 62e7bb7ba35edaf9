// The filtering record stream: per field, the log rows (current images, or every row when
// read directly) in a value array, sorted where the order asks, and the index cursor over the
// constant part with the row-bit filter; merged or chained into the field's stream.
#include "engine/filter_rec_ds.h"

#include <algorithm>
#include <cstring>

#include "core/exceptions.h"
#include "engine/byte_order.h"
#include "engine/error_info.h"
#include "engine/runtime.h"
#include "engine/search_condition.h"
#include "engine/search_support.h"
#include "engine/table.h"
#include "engine/table_format.h"

namespace engine {

namespace {

// Turns the rows of a one-table bit-set result into one stream per field, which GetNext steps
// together into a composite item and SeparateDS hands out singly. Prepare picks a route on first
// use: PrepareDirect copies the result's rows into value arrays, while PrepareIndexed puts just
// the rows changed in the log there and leaves the rest to index cursors. Those cursors call back
// into RecBitsFilter, which consults the shared outdated_ map and the row bits that RowBit loads
// slice by slice. Each stream keeps its own position, set by LabelSeek and applied by StartScan.
int g_route = 0;
constexpr uint32_t kSparseRecords = 500;
// RowBit loads slices that start at multiples of this size, so a run of nearby record numbers
// costs one read.
constexpr int64_t kSliceBytes = 262144;
constexpr int32_t kReadBlock = 65536;

}  // namespace

// One field's stream. Internal items: value, record number (4), handle (4), presence (1);
// delivered as the field item's parts.
class tFieldStream : public tADS {
 public:
  tFieldStream(const tFilterField& field, uint32_t value_length, const tCmpMethod& compare)
      : field_(field), len_(value_length), value_cmp_(compare) {
    order_ = field.flags & kFrOrderMask;
    descending_ = order_ == kFrDescending || order_ == kFrIndexDescending;
    merged_ = order_ == kFrAscending || order_ == kFrDescending;
    internal_.assign(len_ + 9, 0);
    // One byte less than an internal item, because ToParts packs the record number into 3 bytes
    // instead of 4.
    parts_.assign(len_ + 8, 0);
    // The comparison holds this object's address, so a stream must stay where it was built; its
    // owners keep it behind a unique_ptr and move the pointer alone.
    SetCmpMethod(item_cmp_, &tFieldStream::ItemCompare, reinterpret_cast<intptr_t>(this));
  }
  uint32_t InternalSize() const { return len_ + 9; }
  uint32_t ValueLength() const { return len_; }

  // The log rows; sorted here for the merged orders.
  void SetLog(std::unique_ptr<tVArray> log) {
    log_ = std::move(log);
    if (merged_ && log_->Count() > 1) {
      log_->SetCompare(item_cmp_);
      log_->Sort();
    }
  }
  void SetIndex(std::unique_ptr<tIndexDS> index, int64_t entries) {
    index_ = std::move(index);
    entries_ = entries;
    // Until a seek narrows it, the range covers the whole index.
    idx_low_ = 0, idx_high_ = entries;
    if (index_) index_->SetReverse(descending_);
  }

  // Sets positions without reading on. For the index-only orders a key does not limit the log
  // rows: log_from_ stays 0 and they are all delivered.
  bool LabelSeek(const void* key) override {
    bool found = false;
    log_from_ = 0;
    if (key != nullptr && log_ && merged_) {
      // Sorted log rows: the first not before the key in the stream's order.
      int64_t lo = 0, hi = log_->Count();
      std::vector<uint8_t> item(InternalSize());
      while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        log_->ReadItem(mid, item.data());
        int c = value_cmp_(item.data(), key);
        // Turning the sign lets one search serve both directions. In a descending array 9, 7, 4
        // with key 8, the 9 counts as before the key, the search ends at position 1 and the stream
        // starts at 7.
        if (descending_) c = -c;
        if (c < 0)
          lo = mid + 1;
        else
          hi = mid;
      }
      log_from_ = lo;
      if (lo < log_->Count()) {
        log_->ReadItem(lo, item.data());
        found = value_cmp_(item.data(), key) == 0;
      }
    }
    // Undoes an earlier seek, so a null key gives the full range again.
    idx_low_ = 0, idx_high_ = entries_;
    if (key != nullptr && index_) {
      const int rc = index_->FindValue(key, true, true);
      // Only negative answers are errors. A positive one means the key itself is absent, and the
      // bounds are still used as the starting place.
      if (rc < 0) ZnAbort(-rc);
      if (rc == 0) found = true;
      // A reversed cursor begins at the upper end, so the key moves that bound and the lower one
      // stays at 0.
      if (descending_)
        idx_high_ = index_->High();
      else
        idx_low_ = index_->Low();
    }
    // Forces the next read through StartScan, so the new positions take effect even if the caller
    // does not start the scan itself.
    started_ = false;
    return found;
  }
  // Loads one item of lookahead from each source for NextInternal to choose between. The positions
  // of the last LabelSeek are kept, so a rescan starts at that key again.
  void StartScan() override {
    if (log_) log_->StartScan(kScanRead, log_from_);
    if (index_) index_->PLabelSeek(idx_low_, idx_high_);
    log_cur_ = log_ ? log_->GetNext() : nullptr;
    idx_cur_ = NextIndex();
    started_ = true;
    current_ = nullptr;
  }
  // The next internal item, or null.
  const uint8_t* NextInternal() {
    if (!started_) StartScan();
    const uint8_t* take = nullptr;
    bool from_log;
    if (log_cur_ == nullptr && idx_cur_ == nullptr) return nullptr;
    // Without merging, the log rows run out before the first index row is taken. With merging, the
    // earlier item wins: ascending log values 3 and 8 with index value 5 come out as 3, 5, 8.
    if (log_cur_ == nullptr)
      from_log = false;
    else if (idx_cur_ == nullptr || !merged_)
      from_log = true;
    else
      from_log = ItemCompare(reinterpret_cast<intptr_t>(this), log_cur_, idx_cur_) <= 0;
    take = from_log ? log_cur_ : idx_cur_;
    // Copied before the source is advanced, because NextIndex overwrites the very buffer idx_cur_
    // points to.
    std::memcpy(internal_.data(), take, InternalSize());
    if (from_log)
      log_cur_ = log_->GetNext();
    else
      idx_cur_ = NextIndex();
    return internal_.data();
  }
  const uint8_t* GetNext() override {
    const uint8_t* in = NextInternal();
    if (in == nullptr) return current_ = nullptr;
    ToParts(in, parts_.data());
    return current_ = parts_.data();
  }
  // The field item's parts of an internal item.
  void ToParts(const uint8_t* in, uint8_t* out) const {
    // The parts are packed in this order without gaps. Prepare adds up part_length from the same
    // flags and widths, so the two must be changed together.
    const uint32_t f = field_.flags;
    if (f & kFrValue) std::memcpy(out, in, len_), out += len_;
    if (f & kFrNumber) PutU24(out, GetU32(in + len_)), out += 3;
    if (f & kFrHandle) std::memcpy(out, in + len_ + 4, 4), out += 4;
    if (f & kFrPresence) *out = in[len_ + 8];
  }

 private:
  // An index entry is the value followed by the record number. The number also serves as the
  // handle here, and presence is 0 where log rows carry 1, so a reader can tell which source a row
  // came from.
  const uint8_t* NextIndex() {
    if (!index_) return nullptr;
    const uint8_t* e = index_->GetNext();
    if (e == nullptr) return nullptr;
    std::memcpy(index_item_.data(), e, len_);
    const uint32_t n = ReadRecNum(e + len_);
    PutU32(&index_item_[len_], n);
    PutU32(&index_item_[len_ + 4], n);
    index_item_[len_ + 8] = 0;
    return index_item_.data();
  }
  // Value, then record number; the whole order turned for descending streams, as the index
  // cursor delivers equal keys backwards too.
  static int ItemCompare(intptr_t data, const void* a, const void* b) {
    const auto* s = reinterpret_cast<const tFieldStream*>(data);
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    int c = s->value_cmp_(x, y);
    if (c == 0) {
      const uint32_t m = GetU32(x + s->len_), n = GetU32(y + s->len_);
      c = m < n ? -1 : m > n;
    }
    // For equal values with record numbers 5 and 9 this gives -1 when ascending and 1 when
    // descending.
    return s->descending_ ? -c : c;
  }

  tFilterField field_;
  uint32_t len_;
  tCmpMethod value_cmp_;
  tCmpMethod item_cmp_;
  uint32_t order_ = 0;
  bool descending_ = false;
  bool merged_ = false;
  std::unique_ptr<tVArray> log_;
  std::unique_ptr<tIndexDS> index_;
  int64_t entries_ = 0;
  int64_t log_from_ = 0, idx_low_ = 0, idx_high_ = 0;
  bool started_ = false;
  const uint8_t* log_cur_ = nullptr;
  const uint8_t* idx_cur_ = nullptr;
  std::vector<uint8_t> internal_, parts_;
  // The initializer reads len_, so this member must stay declared after it.
  std::vector<uint8_t> index_item_ = std::vector<uint8_t>(len_ + 9);
};

void tFilterRecDS::TEST_ForceRoute(int route) {
  // Prepare reads this once per stream, so a change does not affect streams already prepared.
  // Values other than 1 and 2 leave the choice to Prepare.
  g_route = route;
}

tFilterRecDS::tFilterRecDS(tReqResult& result, std::vector<tFilterField> fields)
    : result_(result), fields_(std::move(fields)) {}

tFilterRecDS::~tFilterRecDS() {
  // The streams go first, since their index cursors hold pointers into filter_data_ and filter
  // through bits_.
  streams_.clear();
  if (bits_open_) amCloseVile(bits_);
}

bool tFilterRecDS::RowBit(uint32_t number) {
  // With no bit file, or a number beyond its end, the row counts as not selected.
  if (!bits_open_) return false;
  const int64_t byte = number / 8;
  if (byte >= bits_.size) return false;
  if (slice_first_ < 0 || byte < slice_first_ ||
      byte >= slice_first_ + static_cast<int64_t>(slice_.size())) {
    // For record 3000000 the byte is 375000, the slice starts at 262144, and the bit is bit 0 of
    // slice byte 112856. The last slice is cut to the file's size, so a short read below is an
    // error.
    slice_first_ = byte / kSliceBytes * kSliceBytes;
    slice_.resize(static_cast<size_t>(std::min<int64_t>(kSliceBytes, bits_.size - slice_first_)));
    if (amReadPosVile(bits_, slice_first_, slice_.data(), static_cast<int32_t>(slice_.size())) !=
        static_cast<int32_t>(slice_.size()))
      ZnAbort(kZnIOError);
  }
  return (slice_[static_cast<size_t>(byte - slice_first_)] >> (number % 8)) & 1;
}

uint32_t tFilterRecDS::RecBitsFilter(void* data, const uint8_t* items, uint32_t count,
                                     uint32_t item_size, uint8_t* bits) {
  auto* d = static_cast<tBitsFilter*>(data);
  tFilterRecDS& s = *d->owner;
  uint32_t passed = 0;
  // The loop sets bits but clears none, so the map must start at zero. Ten entries take (10 + 7) /
  // 8 = 2 bytes.
  std::memset(bits, 0, (count + 7) / 8);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t n = ReadRecNum(items + size_t{i} * item_size);
    // Applied even under kFrNoBitFilter: the index value of a changed row is stale, and if the row
    // belongs to the result, its current image comes from the log array instead.
    if (TestBit(s.outdated_, n)) continue;
    if (d->use_bits && s.filter_rows_ && !s.RowBit(n)) continue;
    bits[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    ++passed;
  }
  return passed;
}

void tFilterRecDS::Prepare() {
  if (prepared_) return;
  // Rows are identified by record number alone from here on, which needs a bit set over one main
  // table.
  if (!result_.IsBitSet() || result_.main_table == nullptr) ZnAbort(6);
  tTab& t = *result_.main_table;
  bool direct = false;
  for (tFilterField& f : fields_) {
    if (f.element < 0 || f.element > t.Elements()) ZnAbort(kZnBadKeyNumber);
    // Element 0 is the record number and has no index. One field without an index sends all fields
    // the direct way, as the route is chosen for the whole stream.
    if (f.element == 0 || t.Detail(f.element).key_kind == kKeyNone || t.Index(f.element) == nullptr)
      direct = true;
    const uint32_t order = f.flags & kFrOrderMask;
    if (order == kFrAscending || order == kFrDescending) mode_ |= kSplit;
  }
  tPhoto* photo = PhotoOf(result_);
  // A result with a snapshot is measured against the record count of that snapshot, not the
  // table's present one.
  const uint32_t total = photo != nullptr ? photo->state.total : t.LogState().total;
  if (!direct)
    direct = (total > kSparseRecords && result_.row_count < total / double{kSparseRecords}) ||
             t.ConstRecords() == 0 ||
             (t.State() & (kTsHasConst | kTsIndexed)) != (kTsHasConst | kTsIndexed);
  if (g_route == 1) direct = true;
  // Forcing the index route cancels a direct choice only if the table has an indexed constant part
  // and every field has an index.
  if (g_route == 2 && direct) {
    bool all_indexed = (t.State() & (kTsHasConst | kTsIndexed)) == (kTsHasConst | kTsIndexed);
    for (const tFilterField& f : fields_)
      all_indexed = all_indexed && f.element > 0 && t.Index(f.element) != nullptr;
    direct = !all_indexed;
  }
  if (direct) {
    mode_ |= kDirect;
    PrepareDirect();
  } else {
    PrepareIndexed();
  }
  item_length_ = 0;
  // Lays the fields out one after another. A 10-byte value with number and presence takes 10 + 3 +
  // 1 = 14 bytes, so the next field starts at offset 14.
  for (size_t k = 0; k < fields_.size(); ++k) {
    tFilterField& f = fields_[k];
    f.part_length = 0;
    if (f.flags & kFrValue) f.part_length += streams_[k]->ValueLength();
    if (f.flags & kFrNumber) f.part_length += 3;
    if (f.flags & kFrHandle) f.part_length += 4;
    if (f.flags & kFrPresence) f.part_length += 1;
    f.ended = false;
    f.part_offset = item_length_;
    item_length_ += f.part_length;
  }
  // At least one byte, so that data() cannot be null for a delivered row, which GetNext's caller
  // would take for the end.
  item_.assign(std::max<uint32_t>(1, item_length_), 0);
  prepared_ = true;
}

void tFilterRecDS::PrepareDirect() {
  tTab& t = *result_.main_table;
  std::vector<uint32_t> cols{ResultColumn(0, 0), ResultColumn(0, -1)};
  for (const tFilterField& f : fields_) cols.push_back(ResultColumn(0, f.element));
  std::vector<std::unique_ptr<tVArray>> logs;
  for (const tFilterField& f : fields_) {
    const uint32_t len = ColumnWidth(result_, ResultColumn(0, f.element), 1);
    const tCmpMethod& cmp =
        f.element == 0 ? t.Detail(0).key_compare : t.Detail(f.element).key_compare;
    streams_.push_back(std::make_unique<tFieldStream>(f, len, cmp));
    // Sized for every row of the result; Truncate later cuts it to the rows really written.
    logs.push_back(CreateVA(int64_t{result_.row_count}, streams_.back()->InternalSize()));
    logs.back()->StartScan(kScanWrite, 0);
  }
  int64_t rows = 0;
  if (result_.row_count > 0) {
    uint32_t width = 0;
    for (uint32_t c : cols) width += ColumnWidth(result_, c, 1);
    // The reader belongs to the result, so whatever was open on it is dropped here. It is closed
    // again on both the normal and the failing way out.
    result_.reader.reset();
    result_.Open(cols.data(), static_cast<int>(cols.size()), 1);
    // The block holds whole rows: with a width of 100 that is 655 rows, 65500 bytes. A row wider
    // than kReadBlock still gets room for one.
    std::vector<uint8_t> block(static_cast<size_t>(std::max<uint32_t>(kReadBlock / width, 1)) *
                               width);
    try {
      for (;;) {
        const int32_t n = result_.reader->Read(block.data(), static_cast<int32_t>(block.size()));
        if (n < 0) ZnAbort(-n);
        if (n == 0) break;
        for (int32_t at = 0; at + static_cast<int32_t>(width) <= n; at += width) {
          const uint8_t* row = &block[static_cast<size_t>(at)];
          // Each row begins with the record number and the 4 bytes of column -1, which become the
          // handle; the field values follow in the order of fields_.
          uint32_t offset = kRecNumSize + 4;
          for (size_t k = 0; k < streams_.size(); ++k) {
            const uint32_t len = streams_[k]->ValueLength();
            uint8_t* item = logs[k]->PutNext();
            std::memcpy(item, row + offset, len);
            PutU32(item + len, GetU24(row));
            std::memcpy(item + len + 4, row + kRecNumSize, 4);
            item[len + 8] = 1;
            offset += len;
          }
          ++rows;
        }
      }
    } catch (...) {
      result_.reader.reset();
      throw;
    }
    result_.reader.reset();
  }
  for (size_t k = 0; k < streams_.size(); ++k) {
    // Flushing and cutting must come before SetLog, which sorts by the array's count and would
    // otherwise take in unwritten items.
    logs[k]->FlushBuf();
    logs[k]->Truncate(rows);
    streams_[k]->SetLog(std::move(logs[k]));
  }
}

void tFilterRecDS::PrepareIndexed() {
  tTab& t = *result_.main_table;
  tPhoto* photo = PhotoOf(result_);
  if (photo == nullptr || amBuildDiffViles(*photo, 0, nullptr) < 0)
    core::Raise(core::ESException("Не удалось построить снимки"));
  const tZnResult rc = amBuildResultVile(result_, bits_);
  // An empty result is not an error: bits_open_ stays false, and RowBit then answers no for every
  // record.
  if (rc == 0)
    bits_open_ = true;
  else if (rc != -kZnNoResults)
    ZnAbort(-rc);
  const auto changed = ChangedList(*photo);
  const std::vector<uint32_t> deleted = DeletedList(*photo);
  // The extra byte makes room for the bit of the last record number: with a total of 16, bit 16
  // lies in byte 2, so 3 bytes are needed.
  outdated_.assign(photo->state.total / 8 + 1, 0);
  for (const auto& c : changed) SetBit(outdated_, c.first);
  for (uint32_t n : deleted) SetBit(outdated_, n);
  // When the result holds every record not deleted, the row bits need no reading. With 1000
  // records, 20 deleted and 980 in the result, 1000 < 1000 is false and the test is left out.
  filter_rows_ = result_.row_count + deleted.size() < photo->state.total;
  // The changed rows of the result, their current images read once for every field.
  std::vector<std::unique_ptr<tVArray>> logs;
  for (const tFilterField& f : fields_) {
    const tElemDetail& d = t.Detail(f.element);
    streams_.push_back(std::make_unique<tFieldStream>(f, d.length, d.key_compare));
    logs.push_back(CreateVA(static_cast<int64_t>(changed.size()), streams_.back()->InternalSize()));
    logs.back()->StartScan(kScanWrite, 0);
  }
  std::vector<uint8_t> record(t.RecordLength());
  int64_t rows = 0;
  for (const auto& [number, position] : changed) {
    // A changed row outside the result is left out here, and its old index entry is dropped
    // through outdated_, so it appears in neither source.
    if (!RowBit(number)) continue;
    ReadLogImage(t, position, record.data());
    for (size_t k = 0; k < fields_.size(); ++k) {
      const uint32_t len = streams_[k]->ValueLength();
      uint8_t* item = logs[k]->PutNext();
      std::memcpy(item, ElementValue(t, fields_[k].element, record.data()), len);
      PutU32(item + len, number);
      // The handle points at the log image, marked by kImageAddress to set it apart from the plain
      // record numbers that index rows carry.
      PutU32(item + len + 4, position | kImageAddress);
      item[len + 8] = 1;
    }
    ++rows;
  }
  // Sized once, before the cursors take addresses of its elements; growing it later could move
  // them and leave the cursors with dangling pointers.
  filter_data_.resize(fields_.size());
  for (size_t k = 0; k < fields_.size(); ++k) {
    logs[k]->FlushBuf();
    logs[k]->Truncate(rows);
    streams_[k]->SetLog(std::move(logs[k]));
    tTableIndex* index = t.Index(fields_[k].element);
    auto ds = std::make_unique<tIndexDS>(tIndexDS::kPartKey | tIndexDS::kPartNum3);
    ds->SetTIndex(index);
    filter_data_[k] = {this, !(fields_[k].flags & kFrNoBitFilter)};
    ds->SetFilters({}, {&tFilterRecDS::RecBitsFilter, &filter_data_[k]});
    streams_[k]->SetIndex(std::move(ds), index->Geometry().records);
  }
}

bool tFilterRecDS::LabelSeek(const void* key) {
  Prepare();
  bool found = false;
  const auto* at = static_cast<const uint8_t*>(key);
  for (size_t k = 0; k < streams_.size(); ++k) {
    if (streams_[k]->LabelSeek(at)) found = true;
    if (at != nullptr) at += streams_[k]->ValueLength();
  }
  StartScan();
  return found;
}

void tFilterRecDS::StartScan() {
  Prepare();
  for (auto& s : streams_) s->StartScan();
  for (tFilterField& f : fields_) f.ended = false;
  current_ = nullptr;
}

// Steps each stream once, so fields read in different orders stand side by side without belonging
// to the same record. The scan ends when no stream has an item left.
const uint8_t* tFilterRecDS::GetNext() {
  Prepare();
  bool any = false;
  for (size_t k = 0; k < streams_.size(); ++k) {
    tFilterField& f = fields_[k];
    uint8_t* out = &item_[f.part_offset];
    if (f.ended) {
      // An ended field delivers zeros while others go on; the caller's value, number, handle and
      // presence keep what the field's last row put there.
      std::memset(out, 0, f.part_length);
      continue;
    }
    const uint8_t* in = streams_[k]->NextInternal();
    if (in == nullptr) {
      f.ended = true;
      std::memset(out, 0, f.part_length);
      continue;
    }
    any = true;
    streams_[k]->ToParts(in, out);
    const uint32_t len = streams_[k]->ValueLength();
    if (f.value != nullptr) std::memcpy(f.value, in, len);
    if (f.number != nullptr) *f.number = GetU32(in + len);
    if (f.handle != nullptr) *f.handle = GetU32(in + len + 4);
    if (f.presence != nullptr) *f.presence = in[len + 8];
  }
  if (!any) return current_ = nullptr;
  return current_ = item_.data();
}

std::vector<std::unique_ptr<tADS>> tFilterRecDS::SeparateDS() {
  Prepare();
  std::vector<std::unique_ptr<tADS>> out;
  for (auto& s : streams_) out.push_back(std::move(s));
  // prepared_ stays set while no stream is left, so a later GetNext here answers null at once.
  streams_.clear();
  return out;
}

}  // namespace engine
