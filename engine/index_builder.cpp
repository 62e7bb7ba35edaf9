// Collecting, sorting and writing the key indexes of a constant part.
#include "engine/index_builder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/crc32.h"
#include "engine/byte_order.h"
#include "engine/context.h"
#include "engine/data_io_manager.h"
#include "engine/error_info.h"
#include "engine/file_routines.h"
#include "engine/key_compare.h"
#include "engine/record_packer.h"
#include "engine/runtime.h"
#include "engine/table.h"
#include "engine/table_views.h"
#include "engine/temp_file.h"

namespace engine {

namespace {

constexpr int kDuplicateKey = 25;
constexpr int64_t kFlushAbove = 1048576;  // an area written from memory is flushed above 1 MB
constexpr uint32_t kWorkPerArray = 65536;
constexpr uint32_t kMaxTemplateField = 384;
constexpr int64_t kLargeWrite = 256 << 10;

std::unique_ptr<tVArray> FileArray(uint32_t item_size) {
  return CreateVA(item_size);
}

}  // namespace

// --- tIndexWriter ------------------------------------------------------------------------------

tIndexWriter::tIndexWriter(tTableIndex& index, bool check, int64_t count, bool flush)
    : index_(index), check_(check), count_(count), flush_(flush) {
  const tIndexGeometry g = index.Geometry();
  segment_ = g.segment;
  to_segment_ = 1;
  if (!check && count == int64_t{g.records}) {
    // Written as the items come: the columns through two small buffers at their places in
    // the area, so that no memory of the area's size is taken (on first touch the kernel
    // clears every page), the segment array at the end with the control values.
    const uint32_t k = index.GetKeyItemSize();
    stored_ = std::make_unique<tFileVAStream>(index.Table().File(kTfAssoc), index.Area().offset,
                                              tFileVAStream::Cipher::kAsso, nullptr,
                                              index.AssoByte());
    refs_buf_.assign(static_cast<size_t>(index.KeyPartOffset()), 0);
    chunk_ = std::max<int64_t>(1, kLargeWrite / (int64_t{k} + 3));
    chunk_buf_.resize(static_cast<size_t>(chunk_ * (int64_t{k} + 3)));
    records_ = count;
    refs_at_ = refs_buf_.data();
    keys_at_ = chunk_buf_.data();
    nums_at_ = keys_at_ + chunk_ * k;
    return;
  }
  const int64_t area = IndexAreaSize(index.GetKeyItemSize(), static_cast<uint32_t>(count));
  in_memory_ = check || area <= int64_t{amMemoLeft()};
  if (in_memory_) {
    if (area <= int64_t{amMemoLeft()}) {
      memory_ = MakeMemoryStream();
      if (count == int64_t{g.records}) {
        // Every byte gets written, what the items leave by FlushIndex.
        memory_->SetSizeUncleared(area);
        area_ = memory_->Direct();
      }
    } else {
      std::unique_ptr<tTempFile> file;
      if (tTempFile::Create(file) < 0) ZnAbort(kZnIOError);
      memory_ = MakeTempFileStream(std::move(file), true);
    }
    if (area_ == nullptr) memory_->SetSize(area);
  }
  if (area_ != nullptr) {
    records_ = count;
    refs_at_ = area_;
    keys_at_ = area_ + index.KeyPartOffset();
    nums_at_ = area_ + index.NumPartOffset();
    return;
  }
  refs_ = index.GetRefArray(memory_, 0);
  keys_ = index.GetKeyArray(memory_, 0);
  nums_ = index.GetInxArray(memory_, 0);
  for (tVArray* a : {refs_.get(), keys_.get(), nums_.get()}) {
    a->EnableCrc();
    a->StartScan(kScanWrite, 0);
  }
}

tIndexWriter::~tIndexWriter() = default;

namespace {

// The keys and record numbers of `n` items into their two columns.
template <size_t K>
void SplitColumns(const uint8_t* items, int64_t n, uint8_t* keys, uint8_t* nums) {
  for (int64_t i = 0; i < n; ++i, items += K + 3, keys += K, nums += 3) {
    std::memcpy(keys, items, K);
    std::memcpy(nums, items + K, 3);
  }
}

using tSplit = void (*)(const uint8_t*, int64_t, uint8_t*, uint8_t*);
template <size_t... K>
constexpr std::array<tSplit, sizeof...(K)> SplitsBySize(std::index_sequence<K...>) {
  return {&SplitColumns<K + 1>...};
}
// Keys of up to 16 bytes, each copied without a call.
constexpr auto kSplits = SplitsBySize(std::make_index_sequence<16>());

void SplitColumns(const uint8_t* items, int64_t n, uint32_t k, uint8_t* keys, uint8_t* nums) {
  if (k >= 1 && k <= kSplits.size()) return kSplits[k - 1](items, n, keys, nums);
  for (int64_t i = 0; i < n; ++i, items += k + 3, keys += k, nums += 3) {
    std::memcpy(keys, items, k);
    std::memcpy(nums, items + k, 3);
  }
}

}  // namespace

void tIndexWriter::WriteItems(const uint8_t* items, int64_t n) {
  const uint32_t k = index_.GetKeyItemSize();
  const size_t size = size_t{k} + 3;
  if (area_ == nullptr && !stored_) {
    for (int64_t i = 0; i < n; ++i) WriteItem(items + i * size);
    return;
  }
  if (n > records_ - written_) ZnAbort(kZnBadAssociator);
  for (int64_t i = 0; i < n;) {
    // Up to the next segment's first item, which goes to the segment array too, and at most
    // what the chunk buffers still hold.
    int64_t m = std::min<int64_t>(n - i, to_segment_);
    if (stored_) m = std::min(m, chunk_ - (written_ - flushed_));
    const uint8_t* from = items + i * size;
    SplitColumns(from, m, k, keys_at_, nums_at_);
    keys_at_ += m * k;
    nums_at_ += m * 3;
    if (m == int64_t{to_segment_}) {
      std::memcpy(refs_at_, from + (m - 1) * size, k);
      refs_at_ += k;
      to_segment_ = segment_;
    } else {
      to_segment_ -= static_cast<uint32_t>(m);
    }
    i += m;
    written_ += m;
    if (stored_ && written_ - flushed_ == chunk_) WriteChunk();
  }
}

void tIndexWriter::WriteChunk() {
  const uint32_t k = index_.GetKeyItemSize();
  const int64_t items = written_ - flushed_;
  uint8_t* const keys = chunk_buf_.data();
  uint8_t* const nums = keys + chunk_ * k;
  const auto key_bytes = static_cast<size_t>(items * k);
  const auto num_bytes = static_cast<size_t>(items * 3);
  key_crc_ = core::UpDateCRC(key_crc_, keys, key_bytes);
  num_crc_ = core::UpDateCRC(num_crc_, nums, num_bytes);
  stored_->Write(index_.KeyPartOffset() + flushed_ * k, keys, key_bytes);
  stored_->Write(index_.NumPartOffset() + flushed_ * 3, nums, num_bytes);
  flushed_ = written_;
  keys_at_ = keys;
  nums_at_ = nums;
}

void tIndexWriter::WriteItem(const uint8_t* item) {
  if (area_ != nullptr || stored_) {
    WriteItems(item, 1);
    return;
  }
  const uint32_t k = index_.GetKeyItemSize();
  // Each segment's first key goes to the segment array too.
  if (--to_segment_ == 0) {
    std::memcpy(refs_->PutNext(), item, k);
    to_segment_ = segment_;
  }
  std::memcpy(keys_->PutNext(), item, k);
  std::memcpy(nums_->PutNext(), item + k, 3);
  ++written_;
}

void tIndexWriter::FlushIndex() {
  const uint32_t k = index_.GetKeyItemSize();
  uint8_t crcs[12];
  if (stored_) {
    WriteChunk();
    // What the items left of each column stays zero, out of the cleared chunk buffer.
    std::fill(chunk_buf_.begin(), chunk_buf_.end(), uint8_t{0});
    const int64_t columns[][2] = {
        {index_.KeyPartOffset() + written_ * k, index_.KeyPartOffset() + records_ * k},
        {index_.NumPartOffset() + written_ * 3, index_.NumPartOffset() + records_ * 3}};
    for (const auto& column : columns) {
      for (int64_t at = column[0]; at < column[1]; at += static_cast<int64_t>(chunk_buf_.size()))
        stored_->Write(at, chunk_buf_.data(),
                       static_cast<size_t>(std::min<int64_t>(
                           column[1] - at, static_cast<int64_t>(chunk_buf_.size()))));
    }
    PutU32(crcs, core::UpDateCRC(0, refs_buf_.data(), refs_buf_.size()));
    PutU32(crcs + 4, key_crc_);
    PutU32(crcs + 8, num_crc_);
    stored_->Write(0, refs_buf_.data(), refs_buf_.size());
    stored_->Write(index_.CrcOffset(), crcs, sizeof crcs);
    if (flush_ && IndexAreaSize(k, static_cast<uint32_t>(records_)) > kFlushAbove &&
        amFlush(index_.Table().File(kTfAssoc)) < 0)
      ZnAbort(kZnIOError);
    return;
  }
  if (area_ != nullptr) {
    // What the items left stays zero (an empty index still has its one segment), and each
    // column's CRC covers what was written of it.
    uint8_t* const keys = area_ + index_.KeyPartOffset();
    uint8_t* const nums = area_ + index_.NumPartOffset();
    std::memset(refs_at_, 0, static_cast<size_t>(keys - refs_at_));
    std::memset(keys_at_, 0, static_cast<size_t>(keys + records_ * k - keys_at_));
    std::memset(nums_at_, 0, static_cast<size_t>(nums + records_ * 3 - nums_at_));
    PutU32(crcs, core::UpDateCRC(0, area_, static_cast<size_t>(keys - area_)));
    PutU32(crcs + 4, core::UpDateCRC(0, keys, static_cast<size_t>(keys_at_ - keys)));
    PutU32(crcs + 8, core::UpDateCRC(0, nums, static_cast<size_t>(nums_at_ - nums)));
  } else {
    // An empty index still has its one segment, of zero bytes.
    const std::vector<uint8_t> zero(k, 0);
    for (int64_t s = (written_ + segment_ - 1) / segment_; s < index_.Geometry().segments; ++s)
      refs_->PutNext(zero.data());
    int i = 0;
    for (tVArray* a : {refs_.get(), keys_.get(), nums_.get()}) {
      a->FlushBuf();
      PutU32(crcs + 4 * i++, a->Crc());
    }
  }
  tDBFile* assoc = index_.Table().File(kTfAssoc);
  const tKeyHead area = index_.Area();
  tFileVAStream stored(assoc, area.offset, tFileVAStream::Cipher::kAsso, nullptr,
                       index_.AssoByte());
  if (!in_memory_) {
    stored.Write(index_.CrcOffset(), crcs, sizeof crcs);
    return;
  }
  memory_->Write(index_.CrcOffset(), crcs, sizeof crcs);
  const int64_t size = memory_->Size();
  // An area in memory goes out in large writes straight from it.
  const uint8_t* direct = memory_->Direct();
  const int64_t step = direct != nullptr && !check_ ? kLargeWrite : 65536;
  std::vector<uint8_t> chunk;
  for (int64_t at = 0; at < size; at += step) {
    const auto n = static_cast<size_t>(std::min<int64_t>(step, size - at));
    if (direct != nullptr && !check_) {
      stored.Write(at, direct + at, n);
      continue;
    }
    chunk.resize(n);
    memory_->Read(at, chunk.data(), n);
    if (check_) {
      std::vector<uint8_t> old(n);
      stored.Read(at, old.data(), n);
      if (old != chunk) ZnAbort(kZnBadAssociator);
    } else {
      stored.Write(at, chunk.data(), n);
    }
  }
  if (!check_ && flush_ && size > kFlushAbove && amFlush(assoc) < 0) ZnAbort(kZnIOError);
}

// --- tIndexBuilder -----------------------------------------------------------------------------

void tIndexBuilder::Prepare(int element, bool with_template) {
  Prepare(element, with_template, table_.ConstRecords());
}

void tIndexBuilder::Prepare(int element, bool with_template, uint32_t records) {
  entries_.clear();
  std::vector<int> chosen;
  for (int i = 1; i <= table_.Elements(); ++i) {
    const tElemDetail& d = table_.Detail(i);
    const bool keyed = d.key_kind != kKeyNone;
    const bool gathered = with_template && d.kind == kElemField && d.length <= kMaxTemplateField;
    if ((element > 0 && i != element) || (!keyed && !gathered)) continue;
    chosen.push_back(i);
  }
  size_t remaining = chosen.size();
  for (int i : chosen) {
    const tElemDetail& d = table_.Detail(i);
    Entry e;
    e.element = i;
    e.detail = &d;
    e.offset = d.offset;
    e.keyed = d.key_kind != kKeyNone;
    const uint32_t item = d.length + 3;
    const int64_t size = int64_t{item} * records;
    e.in_file = force_run_bytes_ > 0 ||
                int64_t{amMemoLeft()} < int64_t{kWorkPerArray} * static_cast<int64_t>(remaining) +
                                            size + 3 * int64_t{records};
    if (e.in_file) {
      e.items = FileArray(item);
      e.items->TEST_SetRunLimit(force_run_bytes_);
    } else {
      e.items = std::make_unique<tVArray>(MakeMemoryStream(), 0, 0, item);
    }
    e.items->SetCompare(d.index_compare);
    e.items->StartScan(kScanWrite, 0);
    entries_.push_back(std::move(e));
    --remaining;
  }
}

void tIndexBuilder::PutItem(Entry& e, const uint8_t* record) {
  uint8_t* p = e.items->PutNext();
  std::memcpy(p, record + e.offset, e.detail->length);
  std::memcpy(p + e.detail->length, record, 3);
}

void tIndexBuilder::PutItems(const uint8_t* record) {
  for (Entry& e : entries_) PutItem(e, record);
}

namespace {

// The items of `records` for a key of `length` bytes at `offset`, hashed and summed: one
// loop per index, its key length known to the compiler where it is one of the usual ones.
template <uint32_t kLength>
uint64_t SumItemHashes(const std::vector<const uint8_t*>& records, uint32_t offset,
                       uint32_t length) {
  const uint32_t k = kLength != 0 ? kLength : length;
  uint64_t sum = 0;
  for (const uint8_t* r : records) sum += tIndexOrigin::ItemHash(r + offset, k, ReadRecNum(r));
  return sum;
}

}  // namespace

void tIndexBuilder::HashKept() {
  if (unhashed_.empty()) return;
  for (Entry& e : entries_) {
    const uint32_t k = e.detail->length;
    switch (k) {
      case 2:
        e.kept_hash += SumItemHashes<2>(unhashed_, e.offset, k);
        break;
      case 4:
        e.kept_hash += SumItemHashes<4>(unhashed_, e.offset, k);
        break;
      case 8:
        e.kept_hash += SumItemHashes<8>(unhashed_, e.offset, k);
        break;
      case 10:
        e.kept_hash += SumItemHashes<10>(unhashed_, e.offset, k);
        break;
      default:
        e.kept_hash += SumItemHashes<0>(unhashed_, e.offset, k);
    }
  }
  unhashed_.clear();
}

tZnResult tIndexBuilder::IndexesPrepare() {
  amStartPI(0, static_cast<int32_t>(table_.ConstRecords()), table_.BaseName());
  return ReadRecords(nullptr, true);
}

tZnResult tIndexBuilder::ReadRecords(Entry* only, bool progress) {
  const uint32_t records = table_.ConstRecords();
  std::unique_ptr<tPVArray> data = table_.BuildZdtAr();
  data->StartScan(false);
  const bool draws = progress && amDrawsPI();
  uint32_t i = 0;
  while (const uint8_t* record = data->GetNext()) {
    ++i;
    if (ReadRecNum(record) != i || i > records) {
      amSetErrorName(table_.SysFileName(kTfData));
      return -kZnBadDataFile;
    }
    if (tZnResult rc = table_.ValidRecord(record, true); rc < 0) {
      amSetErrorName(table_.SysFileName(kTfData));
      return rc;
    }
    for (Entry& e : entries_)
      if (only == nullptr || &e == only) PutItem(e, record);
    if (draws) amDrawPI(static_cast<int32_t>(i));
  }
  if (i != records) {
    amSetErrorName(table_.SysFileName(kTfData));
    return -kZnBadDataFile;
  }
  for (Entry& e : entries_)
    if (only == nullptr || &e == only) e.items->FlushBuf();
  return 0;
}

namespace {

// Comparisons of a key with the one before it in the loop below, without a call where the
// key's order is the order of its bytes. `kBytesEqual`: keys they call equal are equal byte
// for byte (not so for floating keys: 0 and -0).
struct CalledKeys {
  static constexpr bool kBytesEqual = false;
  tCmpMethod method;
  int operator()(const uint8_t* a, const uint8_t* b) const { return method(a, b); }
};
struct ByteKeys {
  static constexpr bool kBytesEqual = true;
  static bool Fits(const tRadixOrder& order, uint32_t k) {
    if (order.count != k) return false;
    for (uint32_t i = 0; i < k; ++i)
      if (order.at[i] != i || order.mask[i] != 0) return false;
    return true;
  }
  uint32_t k;
  int operator()(const uint8_t* a, const uint8_t* b) const { return std::memcmp(a, b, k); }
};
// Keys of 8 to 16 bytes as two big-endian words (the second overlapping the first).
struct WordKeys {
  static constexpr bool kBytesEqual = true;
  uint32_t k;
  static uint64_t Word(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return __builtin_bswap64(w);
  }
  int operator()(const uint8_t* a, const uint8_t* b) const {
    uint64_t x = Word(a), y = Word(b);
    if (x == y) {
      x = Word(a + k - 8);
      y = Word(b + k - 8);
    }
    return x < y ? -1 : x > y ? 1 : 0;
  }
};
// Little-endian numbers of up to 4 bytes, the sign bit flipped for the signed ones.
struct LittleKeys {
  static constexpr bool kBytesEqual = true;
  static bool Fits(const tRadixOrder& order, uint32_t k) {
    if (k == 0 || k > 4 || order.count != k) return false;
    for (uint32_t i = 0; i < k; ++i)
      if (order.at[i] != k - 1 - i || (i > 0 && order.mask[i] != 0)) return false;
    return true;
  }
  uint32_t k;
  uint32_t sign;
  uint32_t Value(const uint8_t* p) const {
    uint32_t v = 0;
    for (uint32_t i = k; i-- > 0;) v = v << 8 | p[i];
    return v ^ sign;
  }
  int operator()(const uint8_t* a, const uint8_t* b) const {
    const uint32_t x = Value(a), y = Value(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
};

// One walk of index items in index order, a block at a time: order and duplicate checks,
// the template and run statistics, and the items to the index writer.
struct tScan {
  tIndexBuilder::Entry& entry;
  const tElemDetail& d;
  bool unique;  // duplicates are reported
  std::vector<uint8_t> null_value;
  tBitsWriter* duplicates;
  std::vector<uint32_t>* deferred;  // duplicates held back, when given
  std::unique_ptr<tIndexWriter> writer;
  tTab& table;
  const uint8_t* tmpl;  // the template's value, when its hits are counted
  uint32_t segment;
  std::vector<uint8_t> previous{};
  const uint8_t* prev = nullptr;
  bool hit = false;
  uint32_t run = 0;
  int64_t n = 0;
  uint32_t to_draw = segment;
};

template <class Keys>
class tScanSink final : public tIndexBuilder::tItemSink {
 public:
  tScanSink(tScan scan, const Keys& keys) : s_(std::move(scan)), keys_(keys) {
    s_.previous.resize(size_t{s_.d.length} + 3);
  }
  void Finish() override {
    if (s_.writer) s_.writer->FlushIndex();
  }

 protected:
  void Take(const uint8_t* block, int64_t got) override {
    Walk(block, got, [this](int64_t, const uint8_t* item, const uint8_t* prev) {
      return keys_(item, prev);
    });
  }
  void TakeOrdered(const uint8_t* block, int64_t got, const uint8_t* same) override {
    // Keys this order calls equal only when their bytes are: a key the same as the one
    // before it is an equal one, and the order of the items was checked where they came from.
    if constexpr (!Keys::kBytesEqual) {
      Take(block, got);
    } else {
      Walk(block, got,
           [same](int64_t i, const uint8_t*, const uint8_t*) { return same[i] != 0 ? 0 : 1; });
    }
  }

 private:
  // `compare(i, item, prev)` orders the keys of item `i` of the block and the one before it.
  template <class Compare>
  void Walk(const uint8_t* block, int64_t got, Compare compare) {
    const uint32_t k = s_.d.length;
    const size_t size = size_t{k} + 3;
    tIndexBuilder::Entry& entry = s_.entry;
    // The walk's state in locals for the loop, back at the end of the block.
    const uint8_t* prev = s_.prev;
    const uint8_t* const tmpl = s_.tmpl;
    const uint8_t* const null_value = s_.null_value.empty() ? nullptr : s_.null_value.data();
    bool hit = s_.hit;
    uint32_t run = s_.run;
    uint32_t to_draw = s_.to_draw;
    const uint8_t* item = block;
    for (int64_t i = 0; i < got; ++i, item += size) {
      const int c = prev != nullptr ? compare(i, item, prev) : 1;
      if (c < 0) ZnAbort(kZnIndexOrder);
      if (c == 0) {
        ++run;
        // A check compares with what a rebuild writes, duplicates included: records deleted
        // through the log (a repair's fillers and rejects, a load's rejects) keep their
        // values in the constant part until a pack. Uniqueness of the live records is
        // checked apart.
        if (s_.unique && (null_value == nullptr || std::memcmp(item, null_value, k) != 0)) {
          if (s_.deferred != nullptr) {
            s_.deferred->push_back(ReadRecNum(item + k));
          } else {
            if (s_.duplicates == nullptr) {
              amSetErrorName(s_.table.FullTabName());
              ZnAbort(kDuplicateKey);
            }
            s_.duplicates->PutNum(ReadRecNum(item + k));
          }
        }
      } else {
        run = 1;
      }
      if (tmpl != nullptr) {
        if (c != 0 || !Keys::kBytesEqual) hit = std::memcmp(item, tmpl, k) == 0;
        if (hit) ++entry.template_hits;
      }
      // What a run saves is what its value takes in the data file, not the field's length;
      // a value takes at most the field's length, so a run too short to win is not measured.
      if (uint64_t{run} * k > entry.largest_saved) {
        const uint32_t saved = run * StoredFieldSize(s_.d.type, item, k);
        if (saved > entry.largest_saved) {
          entry.largest_saved = saved;
          entry.largest_value.assign(item, item + k);
        }
      }
      prev = item;
      if (--to_draw == 0) {
        amDrawPI(static_cast<int32_t>(s_.n + i + 1));
        to_draw = s_.segment;
      }
    }
    s_.hit = hit;
    s_.run = run;
    s_.to_draw = to_draw;
    if (s_.writer) s_.writer->WriteItems(block, got);
    s_.n += got;
    // The next block may take the place of this one.
    if (prev != nullptr) {
      std::memcpy(s_.previous.data(), prev, size);
      s_.prev = s_.previous.data();
    }
  }

 private:
  tScan s_;
  Keys keys_;
};

}  // namespace

std::unique_ptr<tIndexBuilder::tItemSink> tIndexBuilder::MakeSink(
    Entry& entry, int64_t count, tBitsWriter* duplicates, std::vector<uint32_t>* deferred) {
  const tElemDetail& d = *entry.detail;
  const uint32_t k = d.length;
  std::vector<uint8_t> null_value;
  if (d.flags & 0x80) {
    null_value.assign(k, 0);
    amNullField(d.type, true, static_cast<int32_t>(k), null_value.data(), kTableNullByte);
  }
  std::unique_ptr<tIndexWriter> writer;
  tTableIndex* index = entry.keyed ? table_.Index(entry.element) : nullptr;
  if (index != nullptr)
    writer = std::make_unique<tIndexWriter>(*index, check_, count, flush_areas_);
  const bool unique = d.key_kind == kKeyUnique || d.key_kind == kKeySurrogate;
  const std::vector<uint8_t>& tmpl = table_.RecordTemplate();
  const bool hits = table_.Storage() == kStoreTemplate && tmpl.size() >= d.offset + k;
  const uint32_t segment = IndexGeometry(static_cast<uint32_t>(count)).segment;
  tScan scan{entry,
             d,
             unique && !check_,
             std::move(null_value),
             duplicates,
             deferred,
             std::move(writer),
             table_,
             hits ? &tmpl[d.offset] : nullptr,
             segment};
  tRadixOrder order;
  if (!amKeyRadixOrder(d.key_compare, order))
    return std::make_unique<tScanSink<CalledKeys>>(std::move(scan), CalledKeys{d.key_compare});
  if (ByteKeys::Fits(order, k)) {
    if (k >= 8 && k <= 16)
      return std::make_unique<tScanSink<WordKeys>>(std::move(scan), WordKeys{k});
    return std::make_unique<tScanSink<ByteKeys>>(std::move(scan), ByteKeys{k});
  }
  if (LittleKeys::Fits(order, k))
    return std::make_unique<tScanSink<LittleKeys>>(
        std::move(scan), LittleKeys{k, uint32_t{order.mask[0]} << (8 * (k - 1))});
  return std::make_unique<tScanSink<CalledKeys>>(std::move(scan), CalledKeys{d.key_compare});
}

void tIndexBuilder::RereadItems(Entry& e) {
  e.items->Truncate(0);
  e.items->StartScan(kScanWrite, 0);
  if (tZnResult rc = ReadRecords(&e, false); rc < 0) ZnAbort(-rc);
}

void tIndexBuilder::BuildKeyPartition(Entry& entry, tBitsWriter* duplicates) {
  tVArray& items = *entry.items;
  const int64_t count = items.Count();
  amStartPI(1, static_cast<int32_t>(count), std::to_string(entry.element));
  items.Sort();
  std::unique_ptr<tItemSink> sink = MakeSink(entry, count, duplicates, nullptr);
  int64_t got = 0;
  items.StartScan(kScanRead, 0);
  while (const uint8_t* block = items.GetBlock(tItemSink::kBlockItems, got)) sink->Put(block, got);
  sink->Finish();
}

void tIndexBuilder::BuildKeysPartition(tBitsWriter* duplicates) {
  if (!check_) table_.AssignIndexesDef();
  const int64_t records = table_.ConstRecords();
  for (Entry& e : entries_)
    if (e.items->Count() > records) e.items->Truncate(records);
  // Arrays in memory first, then those in files; each is freed once its index is written.
  for (bool files : {false, true}) {
    for (Entry& e : entries_) {
      if (e.in_file != files || !e.items) continue;
      // Items left to the origin come from the old index, or else from the data file.
      if (kept_ == 0 || !MergeOld(e, duplicates)) {
        if (kept_ > 0) RereadItems(e);
        BuildKeyPartition(e, duplicates);
      }
      e.items.reset();
    }
  }
  if (check_) return;
  if (tZnResult rc = table_.WriteIndexesDef(); rc < 0) ZnAbort(-rc);
  int built = 0;
  for (const Entry& e : entries_) built += e.keyed ? 1 : 0;
  if (built == table_.Keyed()) {
    table_.SetState(kTsIndexed);
    if (tZnResult rc = table_.VetlanAssoHead(false, flush_areas_); rc < 0) ZnAbort(-rc);
    // Nothing of an older, longer layout stays behind the last area.
    int64_t end = table_.KeyHeadListPos() + table_.KeyHeadListSize();
    for (int i = 1; i <= table_.Elements(); ++i)
      if (tTableIndex* x = table_.Index(i))
        end = std::max<int64_t>(end, x->Area().offset + int64_t{x->Area().size});
    if (amSetSize(table_.File(kTfAssoc), static_cast<int32_t>(end)) < 0) ZnAbort(kZnIOError);
  }
}

namespace {

tZnResult BuildIndexes(tTab& table, int element, tVile* duplicates, tRepackStats* stats,
                       tIndexBuilder* collected) {
  std::unique_ptr<tBitsWriter> bits;
  tZnResult rc = 0;
  try {
    if (element > table.Elements()) return -kZnBadKeyNumber;
    if (element > 0 && table.Detail(element).key_kind == kKeyNone) return -kZnBadKeyNumber;
    if (duplicates != nullptr) bits = CreateBitsWriter(table.ConstRecords(), *duplicates);
    std::unique_ptr<tIndexBuilder> own;
    if (collected == nullptr) {
      own = std::make_unique<tIndexBuilder>(table);
      own->Prepare(element, stats != nullptr);
      rc = own->IndexesPrepare();
    } else {
      const auto records = static_cast<int32_t>(table.ConstRecords());
      amStartPI(0, records, table.BaseName());
      amDrawPI(records);
      for (tIndexBuilder::Entry& e : collected->Entries()) e.items->FlushBuf();
      // The load flushes the associator with the data file before its log is cut, and no
      // one reads the areas before then: a flush of each would only wait for the device.
      collected->LeaveFlushToCaller();
    }
    tIndexBuilder& builder = collected != nullptr ? *collected : *own;
    if (rc == 0) builder.BuildKeysPartition(bits.get());
    if (rc == 0 && bits) bits->Flush();
    if (rc == 0 && stats != nullptr) {
      stats->fields.clear();
      for (const tIndexBuilder::Entry& e : builder.Entries()) {
        if (e.detail->kind != kElemField) continue;
        stats->fields.push_back({e.element, e.detail->first_field + 1u, e.template_hits,
                                 e.largest_saved, e.largest_value});
      }
    }
  } catch (const std::exception& e) {
    rc = ZnCaught(e);
  }
  amStopPI();
  return rc;
}

}  // namespace

tZnResult BuildTableIndexes(tTab& table, int element, tVile* duplicates) {
  return BuildIndexes(table, element, duplicates, nullptr, nullptr);
}

tZnResult BuildTableIndexes(tTab& table, tVile* duplicates, tRepackStats& stats) {
  return BuildIndexes(table, 0, duplicates, &stats, nullptr);
}

tZnResult BuildCollectedIndexes(tIndexBuilder& collected, tVile* duplicates,
                                tRepackStats* stats) {
  return BuildIndexes(collected.Table(), 0, duplicates, stats, &collected);
}

// --- Space -------------------------------------------------------------------------------------

void amAssoSize(tTab& table, uint32_t records, int64_t& index_bytes, int64_t& key_bytes) {
  index_bytes = key_bytes = 0;
  const int64_t n = records;
  const auto root = static_cast<int64_t>(std::floor(std::sqrt(static_cast<double>(n))));
  uint32_t longest = 0;
  for (int i = 1; i <= table.Elements(); ++i) {
    const tElemDetail& d = table.Detail(i);
    if (d.key_kind == kKeyNone) continue;
    index_bytes += 12 + (n + root + 1) * (int64_t{d.length} + 3);
    key_bytes += n * d.length;
    longest = std::max(longest, d.length);
  }
  key_bytes += n * (int64_t{longest} + 6);
}

tZnResult CheckUpdateSpace(uint32_t records, tTab& table) {
  int64_t index_bytes = 0, key_bytes = 0;
  amAssoSize(table, records, index_bytes, key_bytes);
  const int64_t length = table.RecordLength();
  const int64_t data = std::min<int64_t>(
      int64_t{table.DataLength()} + int64_t{table.LogState().added} * length, length * records);
  const int64_t need = std::max<int64_t>(2097152, index_bytes + 3 * int64_t{records} + data);
  bool enough = false;
  if (tZnResult rc =
          table.TestSpace(static_cast<uint64_t>(need), static_cast<uint64_t>(key_bytes), enough);
      rc < 0)
    return rc;
  return enough ? 0 : -kZnNoDiskSpace;
}

}  // namespace engine
