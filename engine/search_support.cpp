// Rows of results in memory, column reading through the result reader, and the index seam.
#include "engine/search_support.h"

#include <algorithm>

#include "engine/bit_set.h"
#include "engine/error_info.h"
#include "engine/key_compare.h"
#include "engine/runtime.h"
#include "engine/table_format.h"
#include "engine/table_index.h"

namespace engine {

namespace {
// While this is null, OpenKeyIndex answers null for every element, so callers need a path that
// works without an index.
tKeyIndexOpener g_index_opener = nullptr;
int g_index_paths = 0;
// Serves both as the fill at which tRowsWriter flushes and as the block size for reading columns.
constexpr size_t kBlockBytes = 65536;
}  // namespace

std::vector<uint8_t> LoadRows(tReqResult& result) {
  tVile d;
  // Result codes are negative error numbers: "no results" counts as an empty set of rows, any
  // other failure is raised.
  const tZnResult rc = amBuildResultVile(result, d);
  if (rc == -kZnNoResults) return {};
  if (rc < 0) ZnAbort(-rc);
  std::vector<uint8_t> out(static_cast<size_t>(d.size));
  // Empty storage skips the read and leaves n at 0, which passes the length test below. The file
  // is closed before that test, so a short read does not leave it open.
  const int32_t n = out.empty() ? 0 : amReadPosVile(d, 0, out.data(), static_cast<int32_t>(d.size));
  amCloseVile(d);
  if (n != static_cast<int32_t>(out.size())) ZnAbort(kZnIOError);
  return out;
}

namespace {

// `taken`, when given, is `rows` itself, which a storage in memory may take over uncopied.
void StoreRowsOf(tReqResult& result, const std::vector<uint8_t>& rows,
                 std::vector<uint8_t>* taken) {
  tVile d;
  // A bit set is stored byte by byte; for other rows the minimum of 1 keeps the division below
  // from dividing by zero.
  const uint32_t item = result.IsBitSet() ? 1 : std::max<uint32_t>(1, result.SrcItemLen());
  const uint32_t count = static_cast<uint32_t>(rows.size() / item);
  // For a bit set the rows are the bits set, not the bytes: bytes 0x03 and 0x01 are two items but
  // three rows.
  const uint32_t counted = result.IsBitSet() ? CountBits(rows) : count;
  // Rows that stay in memory are taken over as they are.
  if (taken != nullptr && amCreateVileOver(d, *taken, item, 1) == 0) {
    amCloseSAB(result, d);
    result.row_count = counted;
    return;
  }
  // Also reached when the take-over was refused. `rows` is then the same vector as `*taken`, so
  // the copy relies on a refusal leaving it intact. Empty rows still create a file for one item,
  // which amSizeVile then cuts to 0 bytes.
  tZnResult rc = amCreateVile(d, std::max<uint32_t>(count, 1), item, 1, 0);
  if (rc == 0 && !rows.empty() &&
             amWritePosVile(d, 0, rows.data(), static_cast<int32_t>(rows.size())) < 0) {
    rc = -kZnIOError;
  }
  if (rc == 0) rc = amSizeVile(d, static_cast<int64_t>(rows.size()));
  if (rc < 0) {
    // Deleted before ZnAbort raises, because nothing after it would run.
    amDeleteVile(d);
    ZnAbort(-rc);
  }
  amCloseSAB(result, d);
  result.row_count = counted;
}

}  // namespace

void StoreRows(tReqResult& result, const std::vector<uint8_t>& rows) {
  StoreRowsOf(result, rows, nullptr);
}

void StoreRows(tReqResult& result, std::vector<uint8_t>&& rows) {
  // The named parameter is an ordinary lvalue here, so the same vector goes in both as the bytes
  // to copy and as the storage to take over.
  StoreRowsOf(result, rows, &rows);
}

tRowsWriter::tRowsWriter(uint32_t item, int64_t expected) : item_(std::max<uint32_t>(1, item)) {
  const tZnResult rc = amCreateVile(d_, static_cast<uint32_t>(std::max<int64_t>(expected, 1)),
                                    std::max<uint32_t>(1, item), 1, 0);
  if (rc < 0) ZnAbort(-rc);
  // From here until Finish clears the flag, the destructor deletes the file, so a writer abandoned
  // by an exception leaves nothing behind.
  open_ = true;
  chunk_.reserve(kBlockBytes);
}

tRowsWriter::~tRowsWriter() {
  if (open_) amDeleteVile(d_);
}

void tRowsWriter::Put(const void* bytes, size_t n) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (n > 0) {
    // A row may be split over two flushes: with 65530 bytes held, a row of 10 puts 6 in this chunk
    // and 4 in the next. Put flushes as soon as the chunk is full, so `take` is never 0.
    const size_t take = std::min(n, kBlockBytes - chunk_.size());
    chunk_.insert(chunk_.end(), p, p + take);
    p += take, n -= take;
    if (chunk_.size() == kBlockBytes) Flush();
  }
}

void tRowsWriter::Flush() {
  int32_t written = 0;
  if (!chunk_.empty() &&
      amWriteVile(d_, chunk_.data(), static_cast<int32_t>(chunk_.size()), written) < 0)
    ZnAbort(kZnIOError);
  // Counted only after the write succeeded; Finish derives the final size and the default row
  // count from this sum.
  bytes_ += static_cast<int64_t>(chunk_.size());
  chunk_.clear();
}

void tRowsWriter::Finish(tReqResult& result, int64_t row_count) {
  // Must come first, as `bytes_` does not yet include what is still in the chunk.
  Flush();
  // 120 bytes of 12-byte items give 10 rows. A bit set written as single bytes needs an explicit
  // count, since this would count its bytes.
  if (row_count < 0) row_count = bytes_ / item_;
  // The file was created for the expected rows, so it is set to the bytes really written. If this
  // fails, `open_` is still true and the destructor deletes the file.
  if (tZnResult rc = amSizeVile(d_, bytes_); rc < 0) ZnAbort(-rc);
  // Cleared before the hand-over, so the destructor does not delete storage the result now holds.
  open_ = false;
  amCloseSAB(result, d_);
  result.row_count = static_cast<uint32_t>(row_count);
}

uint32_t CountBits(const std::vector<uint8_t>& bits) {
  return bits.empty() ? 0 : amCountBits(bits.data(), bits.size());
}

tPhoto* PhotoOf(const tReqResult& result) {
  // Null both for a result without a snapshot and for a snapshot of another type.
  return dynamic_cast<tPhoto*>(result.snapshot.get());
}

std::unique_ptr<tReqResult> NewBitResult(tTab& table, const tReqResult* source) {
  auto r = std::make_unique<tReqResult>(kResBitSet);
  r->AddTable(&table, true, table.BaseName());
  if (source != nullptr && PhotoOf(*source) != nullptr) {
    // Shared, not copied: both results then refer to the same state of the table.
    r->snapshot = source->snapshot;
  } else {
    tPhoto* p = nullptr;
    if (tZnResult rc = amMakePhoto(table, p); rc < 0) ZnAbort(-rc);
    r->snapshot = HoldPhoto(p);
  }
  if (tZnResult rc = amBuildDiffViles(*PhotoOf(*r), 0, nullptr); rc < 0) ZnAbort(-rc);
  return r;
}

std::vector<std::pair<uint32_t, uint32_t>> ChangedList(tPhoto& photo) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  if (!photo.changed) return out;
  uint8_t item[6];
  for (int64_t i = 0; i < photo.changed->Count(); ++i) {
    photo.changed->ReadItem(i, item);
    out.emplace_back(DifferToNum(item), DifferToPos(item));
  }
  return out;
}

std::vector<uint32_t> DeletedList(tPhoto& photo) {
  std::vector<uint32_t> out;
  if (!photo.deleted) return out;
  uint8_t item[kRecNumSize];
  for (int64_t i = 0; i < photo.deleted->Count(); ++i) {
    photo.deleted->ReadItem(i, item);
    out.push_back(ReadRecNum(item));
  }
  return out;
}

uint32_t ColumnWidth(const tReqResult& result, uint32_t code, int flag) {
  // Both halves are signed 16-bit numbers: 0x0001FFFF is table 1, number -1, and 0xFFFFFFFF is
  // table -1, number -1, the whole row.
  const int table_index = static_cast<int16_t>(code >> 16);
  const int number = static_cast<int16_t>(code & 0xFFFF);
  if (number == -2) return 4;
  if (table_index < 0) {
    if (number == -1) return result.SrcItemLen();
    // Number -3 gives index 2. Zero or a positive number turns negative here and wraps to a huge
    // index, so it gets width 0.
    const size_t k = static_cast<size_t>(-number - 1);
    return k < result.elements.size() ? result.elements[k].length : 0;
  }
  if (number == -1) return 4;
  if (number == 0) return flag != 0 ? kRecNumSize : 4;
  // Checked only now because the special numbers above are answered without touching the table.
  if (static_cast<size_t>(table_index) >= result.tables.size()) ZnAbort(kZnBadOperand);
  const tTab& t = *result.tables[table_index];
  if (number > t.Elements()) ZnAbort(kZnBadKeyNumber);
  const tElemDetail& d = t.Detail(number);
  return static_cast<uint32_t>(FieldWidth(d.type, static_cast<int32_t>(d.length)));
}

std::vector<uint8_t> ReadColumns(tReqResult& result, const std::vector<uint32_t>& columns, int flag,
                                 uint32_t& width) {
  result.reader.reset();
  width = 0;
  for (uint32_t c : columns) width += ColumnWidth(result, c, flag);
  result.Open(columns.data(), static_cast<int>(columns.size()), flag);
  std::vector<uint8_t> out, block(kBlockBytes);
  try {
    for (;;) {
      const int32_t n = result.reader->Read(block.data(), static_cast<int32_t>(kBlockBytes));
      if (n < 0) ZnAbort(-n);
      if (n == 0) break;
      // Only the n bytes read are appended. A block need not end at a row's end, since the pieces
      // join up again in `out`.
      out.insert(out.end(), block.begin(), block.begin() + n);
    }
  } catch (...) {
    result.reader.reset();
    throw;
  }
  result.reader.reset();
  return out;
}

void ForEachRow(tReqResult& result, const std::vector<uint32_t>& columns, int flag, uint32_t& width,
                const std::function<bool(const uint8_t* row)>& row) {
  result.reader.reset();
  width = 0;
  for (uint32_t c : columns) width += ColumnWidth(result, c, flag);
  // Nothing to deliver, and the division by `width` below needs it above zero.
  if (width == 0) return;
  result.Open(columns.data(), static_cast<int>(columns.size()), flag);
  // No larger than the rows there are: a few rows cost a few rows' bytes.
  const size_t rows = std::max<size_t>(1, std::min<size_t>(kBlockBytes / width, result.row_count));
  // A whole number of rows: at width 100 a block holds at most 655 rows, 65500 bytes, and for a
  // result of 10 rows just 1000. A row wider than 64 KB gets a block of its own size.
  std::vector<uint8_t> block(rows * width);
  try {
    for (bool more = true; more;) {
      const int32_t n = result.reader->Read(block.data(), static_cast<int32_t>(block.size()));
      if (n < 0) ZnAbort(-n);
      if (n == 0) break;
      // The pointer given to `row` is good only during the call, as the next read overwrites the
      // block. A false answer ends both loops.
      for (int32_t at = 0; more && at + static_cast<int32_t>(width) <= n; at += width)
        more = row(&block[static_cast<size_t>(at)]);
    }
  } catch (...) {
    // Also reached when `row` itself throws, so the reader is closed on that path too.
    result.reader.reset();
    throw;
  }
  result.reader.reset();
}

std::unique_ptr<tVArray> ReadColumnsToVA(tReqResult& result, const std::vector<uint32_t>& columns,
                                         int flag, uint32_t& width) {
  result.reader.reset();
  width = 0;
  for (uint32_t c : columns) width += ColumnWidth(result, c, flag);
  std::unique_ptr<tVArray> out = CreateVA(int64_t{result.row_count}, std::max<uint32_t>(1, width));
  // Started even when no rows will be read, because the flush and truncation at the end run in
  // either case.
  out->StartScan(kScanWrite, 0);
  int64_t rows = 0;
  if (result.row_count > 0 && width > 0) {
    result.Open(columns.data(), static_cast<int>(columns.size()), flag);
    std::vector<uint8_t> block(std::max<size_t>(1, kBlockBytes / width) * width);
    try {
      for (;;) {
        const int32_t n = result.reader->Read(block.data(), static_cast<int32_t>(block.size()));
        if (n < 0) ZnAbort(-n);
        if (n == 0) break;
        for (int32_t at = 0; at + static_cast<int32_t>(width) <= n; at += width, ++rows)
          out->PutNext(&block[static_cast<size_t>(at)]);
      }
    } catch (...) {
      result.reader.reset();
      throw;
    }
    result.reader.reset();
  }
  out->FlushBuf();
  // The array was created for `row_count` items; this cuts it to the rows the reader delivered, or
  // to none at width 0.
  out->Truncate(rows);
  return out;
}

void StoreRowsFromVA(tReqResult& result, tVArray& array, int64_t count, uint32_t item) {
  tRowsWriter w(item, count);
  if (count > 0) {
    // `item` may be less than the array's item length, as just the leading bytes of each item are
    // written.
    array.StartScan(kScanRead, 0, count);
    while (const uint8_t* p = array.GetNext()) w.Put(p, item);
  }
  w.Finish(result, static_cast<uint32_t>(count));
}

void TEST_SetIndexPaths(int mode) {
  g_index_paths = mode;
}

int IndexPathsMode() {
  return g_index_paths;
}

void SetKeyIndexOpener(tKeyIndexOpener opener) {
  g_index_opener = opener;
}

std::unique_ptr<tKeyIndexView> OpenKeyIndex(tTab& table, int element) {
  // Excludes the special elements 0 (record number) and -2 (record address) along with numbers
  // past the last one.
  if (g_index_opener == nullptr || element < 1 || element > table.Elements()) return nullptr;
  if (table.Detail(element).key_kind == kKeyNone) return nullptr;
  // Compared with the whole mask, since a plain non-zero test would accept a table with just one
  // of the two flags.
  if ((table.State() & (kTsHasConst | kTsIndexed)) != (kTsHasConst | kTsIndexed)) return nullptr;
  return g_index_opener(table, element);
}

namespace {

// The index cursor of the table's index behind the seam.
class tTableIndexView : public tKeyIndexView {
 public:
  explicit tTableIndexView(tTableIndex& index) : index_(index) { ds_.SetTIndex(&index); }
  int64_t Count() override { return index_.Geometry().records; }
  // The range is half open: low 5 and high 8 mean entries 5, 6 and 7, and equal bounds mean no
  // entry has the key.
  void Bounds(const void* key, int64_t& low, int64_t& high) override {
    const int rc = ds_.FindValue(key, true, true);
    if (rc < 0) ZnAbort(-rc);
    low = ds_.Low();
    high = ds_.High();
  }
  void Scan(int64_t low, int64_t high, bool reverse) override {
    // Set on every scan, so a backward scan does not carry over into the next one.
    ds_.SetReverse(reverse);
    ds_.PLabelSeek(low, high);
  }
  const uint8_t* Next(uint32_t& number) override {
    const uint8_t* item = ds_.GetNext();
    // The record number follows the key in the delivered item. At the end `number` keeps its old
    // value, so callers must test the returned pointer first.
    if (item != nullptr) number = ReadRecNum(item + index_.GetKeyItemSize());
    return item;
  }

 private:
  // Not owned: the table's index must outlive the view.
  tTableIndex& index_;
  // The parts chosen here fix the item layout, key and then 3-byte record number, that Next relies
  // on.
  tIndexDS ds_{tIndexDS::kPartKey | tIndexDS::kPartNum3};
};

}  // namespace

std::unique_ptr<tKeyIndexView> OpenTableKeyIndex(tTab& table, int element) {
  tTableIndex* index = table.Index(element);
  if (index == nullptr) return nullptr;
  return std::make_unique<tTableIndexView>(*index);
}

void InstallKeyIndexes() {
  SetKeyIndexOpener(OpenTableKeyIndex);
}

}  // namespace engine
