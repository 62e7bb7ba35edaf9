// Result sets: structure, storage hand-over, copies and the row cursor.
#include "engine/result_set.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/context.h"
#include "engine/error_info.h"
#include "engine/key_compare.h"
#include "engine/result_reader.h"
#include "engine/runtime.h"

namespace engine {

namespace {
// Set by HoldEngineReaders and read in tReqResult::Open; atomic because the two may run on
// different threads.
std::atomic<bool> g_engine_readers{false};
constexpr int kTooManyTables = 66;
}  // namespace

void HoldEngineReaders(bool held) {
  g_engine_readers = held;
}

// The reader goes first because it was made over this object and may still be using the rows that
// ReleaseStorage frees.
tReqResult::~tReqResult() {
  reader.reset();
  const uint32_t t = Type();
  if (t >= 1 && t <= 4) {
    snapshot.reset();
    ReleaseStorage();
  }
}

void tReqResult::ReleaseStorage() {
  // Assigning fresh vectors gives the memory back, where clear() would keep the capacity. With
  // both storage flags gone, amBuildResultVile answers -kZnNoResults; row_count and data_size are
  // left as they were.
  block = std::vector<uint8_t>();
  members = std::vector<uint32_t>();
  sparse = false;
  if (!temp_name.empty()) tTempFile::Delete(temp_name);
  temp_name.clear();
  flags &= ~(kResInMemory | kResInFile);
}

// Appends an element directly behind the last one, so elements must be added in row order: after
// an element at offset 4 with length 10 the next starts at 14. The returned reference holds only
// until the next element is added, since the vector may move its contents.
tSrcElement& tReqResult::AddSrcElement(uint16_t type, uint32_t length, const std::string& name) {
  tSrcElement e;
  e.type = type;
  e.length = static_cast<uint32_t>(FieldWidth(type, static_cast<int32_t>(length)));
  if (!elements.empty()) e.offset = elements.back().offset + elements.back().length;
  e.name = name.substr(0, 10);
  amBuildKeyRank(type, static_cast<int32_t>(e.length), e.key_compare);
  amBuildIndexRank(type, static_cast<int32_t>(e.length), e.index_compare);
  elements.push_back(std::move(e));
  return elements.back();
}

tSrcElement& tReqResult::AddTable(tTab* table, bool is_bit_set, const std::string& name,
                                  tTab** handle) {
  // Checked before anything is added: the 64th table is accepted, and the 65th raises with the
  // result unchanged.
  if (tables.size() >= kMaxResultTables) ZnAbort(kTooManyTables);
  tSrcElement& e = AddSrcElement(is_bit_set ? kFtRecNum : kFtLongInt, 0, name);
  e.table = table;
  e.handle = handle;
  // Taken before the push below, so it is the 0-based place of this table in `tables`.
  e.index = static_cast<uint16_t>(tables.size());
  if (tables.empty()) main_table = table;
  tables.push_back(table);
  handles.push_back(handle);
  return e;
}

void tReqResult::ReachedThrough(tTab** handle) {
  // `*handle` is read here, so a non-null handle must point to a valid slot. With several tables
  // it would be unclear which source of rows is meant, so nothing changes.
  if (handle == nullptr || tables.size() != 1 || tables[0] != *handle) return;
  handles[0] = handle;
  for (tSrcElement& e : elements)
    if (e.table != nullptr) e.handle = handle;
}

size_t tReqResult::FindTable(tTab* table, tTab** handle) const {
  // The first match wins. A null handle on either side matches by table alone; two different
  // non-null handles of one table do not match.
  for (size_t k = 0; k < tables.size(); ++k)
    if (tables[k] == table && (handle == nullptr || handles[k] == nullptr || handles[k] == handle))
      return k;
  return tables.size();
}

uint32_t tReqResult::SrcItemLen() const {
  uint32_t n = 0;
  for (const tSrcElement& e : elements) n += e.length;
  return n;
}

// The high word is the table and the low word a signed number: 0x00020003 is field 3 of table 2,
// and 0x0000FFFE is -2, the element at index 1. Only in a result without elements do -1 and -2
// mean the record address and the position. A code that fits nothing keeps kNone.
tColDetail tReqResult::ColDetail(uint32_t column_code) const {
  tColDetail d;
  d.table = static_cast<uint16_t>(column_code >> 16);
  const int16_t number = static_cast<int16_t>(column_code & 0xFFFF);
  if (number < 0) {
    const size_t i = static_cast<size_t>(-number - 1);
    if (i < elements.size()) {
      d.kind = tColDetail::kElement;
      d.element = &elements[i];
    } else if (elements.empty() && (number == -1 || number == -2)) {
      d.kind = number == -1 ? tColDetail::kRecordAddress : tColDetail::kPosition;
    }
  } else if (d.table < tables.size()) {
    d.kind = tColDetail::kField;
    d.field = number;
  }
  return d;
}

void tReqResult::CopyStruct(const tReqResult& source) {
  flags = (flags & ~kResTypeMask) | source.Type();
  order_table = source.order_table;
  elements.clear();
  for (const tSrcElement& e : source.elements) {
    if (e.table != nullptr) break;  // the values before the first table element
    elements.push_back(e);
  }
  tables.clear();
  handles.clear();
  main_table = nullptr;
  // Going through AddTable rebuilds tables, handles, main_table and the offsets together, so they
  // stay in step with each other.
  for (const tSrcElement& e : source.elements)
    if (e.table != nullptr) AddTable(e.table, source.IsBitSet(), e.name, e.handle);
  snapshot = source.snapshot;
}

void tReqResult::Copy(const tReqResult& source) {
  CopyStruct(source);
  // Set before the storage arrives, because Assign leaves the count of a bit set alone.
  row_count = source.row_count;
  ReleaseStorage();
  tVile from, to;
  // Works on a descriptor, so rows in memory, rows in a file and sparse members are all copied the
  // same way; a sparse source ends up here as a full bit set.
  tZnResult rc = amBuildResultVile(const_cast<tReqResult&>(source), from);
  if (rc == -kZnNoResults) {
    data_size = 0;
    return;
  }
  if (rc == 0) rc = amCopyVile(to, from, 2);
  amCloseVile(from);
  if (rc < 0) ZnAbort(-rc);
  amCloseSAB(*this, to);
}

bool tReqResult::SameStruct(const tReqResult& other) const {
  if (Type() != other.Type() || tables != other.tables) return false;
  // A side without elements has nothing to contradict, so equal type and tables are enough.
  // Handles are not compared.
  if (elements.empty() || other.elements.empty()) return true;
  if (elements.size() != other.elements.size()) return false;
  for (size_t i = 0; i < elements.size(); ++i) {
    const tSrcElement &a = elements[i], &b = other.elements[i];
    if (a.type != b.type || a.length != b.length ||
        a.key_compare.routine != b.key_compare.routine || a.key_compare.data != b.key_compare.data)
      return false;
  }
  return true;
}

void tReqResult::Assign(tVile& array) {
  // The old storage goes first, so `array` must not be a descriptor over this result's own
  // temporary file, which would be deleted here.
  ReleaseStorage();
  data_size = array.size;
  // 120 bytes of 12-byte rows give 10 rows. The size of a bit set says nothing about how many bits
  // are set, so there the caller keeps row_count right.
  if (!IsBitSet() && array.item_size != 0)
    row_count = static_cast<uint32_t>(array.size / array.item_size);
  if (array.InFile()) {
    // The open file object is dropped before the name moves over; from then on ReleaseStorage of
    // this result deletes the file.
    array.file.reset();
    temp_name = array.temp_name;
    flags |= kResInFile;
  } else {
    block = std::move(array.block);
    flags |= kResInMemory;
  }
  // The array keeps nothing that its deletion could remove.
  array = tVile();
}

int64_t tReqResult::BitSetBytes() const {
  // The extra byte leaves room for a bit numbered like the total itself: 16 records give 3 bytes,
  // bits 0 to 23. Without a snapshot the size is 1 byte.
  return (snapshot ? snapshot->TotalRecords() : 0) / 8 + 1;
}

void tReqResult::StoreMembers(std::vector<uint32_t> numbers, int64_t bytes) {
  ReleaseStorage();
  members = std::move(numbers);
  sparse = true;
  // The size of the full bit set, not of the member list, since amBuildResultVile allocates this
  // many bytes when it expands the members.
  data_size = bytes;
  row_count = static_cast<uint32_t>(members.size());
  flags |= kResInMemory;
}

void tReqResult::MakeEmpty() {
  if (!IsBitSet()) {
    // With an empty block the flag alone describes a result of no rows; without it the result
    // would count as having no storage.
    flags |= kResInMemory;
    return;
  }
  tVile d;
  // A bit set needs its zero bytes even when empty, because readers look up bits by position.
  tZnResult rc = amCreateVile(d, static_cast<uint32_t>(BitSetBytes()), 1, 1, 0);
  if (rc == 0) rc = amZeroVile(d);
  if (rc < 0) {
    amDeleteVile(d);
    ZnAbort(-rc);
  }
  row_count = 0;
  amCloseSAB(*this, d);
}

void tReqResult::Open(const uint32_t* columns, int count, int flag) {
  tResultReaderFactory make = Seams().result_reader;
  // A reader named by the seams comes before the engine's own, whether or not the latter is held.
  if (make == nullptr && g_engine_readers) make = MakeResultReader;
  if (make == nullptr) ZnAbort(kZnBadOperand);
  reader = make(*this);
  try {
    reader->OpenColumns(columns, count, flag);
  } catch (...) {
    // A reader whose columns failed to open must not stay, or amOpenResults would refuse the next
    // attempt as already open.
    reader.reset();
    throw;
  }
}

std::unique_ptr<tVArray> SABToVile(tReqResult& result, tVile& holder) {
  const tZnResult rc = amBuildResultVile(result, holder);
  if (rc == -1) ZnAbort(kZnIOError);
  return VileToVA(holder);
}

tZnResult amBuildResultVile(tReqResult& result, tVile& d) {
  d = tVile();
  d.item_size = result.IsBitSet() ? 1 : std::max<uint32_t>(1, result.SrcItemLen());
  if (result.flags & kResInFile) {
    d.flags = kVileInFile;
    d.temp_name = result.temp_name;
    d.size = result.data_size;
    return amOpenVile(d, 65536, 1);
  }
  if ((result.flags & kResInMemory) && result.sparse) {
    d.block.assign(static_cast<size_t>(result.data_size), 0);
    // Record 10 sets bit 2 of byte 1.
    for (uint32_t n : result.members) d.block[n / 8] |= static_cast<uint8_t>(1u << (n % 8));
    d.size = result.data_size;
    d.flags = kVileInMemory | kVileOpen | kVileBufferIsBlock;
    return 0;
  }
  if (result.flags & kResInMemory) {
    // A copy, so changing or closing the descriptor leaves the result's rows as they are.
    d.block = result.block;
    d.size = static_cast<int64_t>(d.block.size());
    d.flags = kVileInMemory | kVileOpen | kVileBufferIsBlock;
    return 0;
  }
  return -kZnNoResults;
}

tZnResult amCloseSAB(tReqResult& result, tVile& d) {
  amCloseVile(d);
  result.Assign(d);
  return 0;
}

tZnResult amOpenResults(tReqResult& result, const uint32_t* columns, int count, int flag) {
  // One reader at a time: the result stays open until `reader` is reset.
  if (result.reader) return -kZnResultsOpen;
  try {
    result.Open(columns, count, flag);
    return 0;
  } catch (const std::exception& e) {
    return ZnCaught(e);
  }
}

int32_t amReadResults(tReqResult& result, void* buffer, int32_t length) {
  if (!result.reader) return -kZnResultNotOpen;
  try {
    return result.reader->Read(buffer, length);
  } catch (const std::exception& e) {
    return ZnCaught(e);
  }
}

// Drops whatever an earlier scan left, so it may be called again to start from the first row. A
// width_ of 0 makes GetNext answer null at once.
void tReqResultDS::StartScan() {
  amCloseVile(rows_);
  rows_ = tVile();
  current_ = nullptr;
  at_ = filled_ = 0;
  width_ = result_.IsBitSet() ? 1 : result_.SrcItemLen();
  if (width_ == 0) return;
  // A result holding nothing has no rows; rows that cannot be reached are a failure.
  if (const tZnResult rc = amBuildResultVile(result_, rows_); rc == -kZnNoResults) {
    width_ = 0;
    return;
  } else if (rc < 0) {
    width_ = 0;
    ZnAbort(-rc);
  }
  // Batches hold whole rows within 64 KB: 100-byte rows give at most 655 per batch, and a result
  // of 10 such rows takes just 1000 bytes. The lower limit of 1 covers rows wider than 65536 and a
  // row_count of 0.
  const uint32_t rows =
      std::max<uint32_t>(1, std::min<uint32_t>(result_.row_count, 65536 / width_));
  batch_.resize(static_cast<size_t>(rows) * width_);
}

// Hands out pointers into batch_, valid until a later call refills it. For a bit set each step is
// one byte of eight bits, not one record.
const uint8_t* tReqResultDS::GetNext() {
  if (width_ == 0) return current_ = nullptr;
  if (at_ + width_ > filled_) {
    const int32_t n =
        amReadVile(rows_, batch_.data(), static_cast<int32_t>(batch_.size()), nullptr);
    if (n < 0) ZnAbort(-n);
    if (n == 0) return current_ = nullptr;
    // Cuts the batch to whole rows: 100 bytes read with a width of 12 leave 96.
    filled_ = static_cast<size_t>(n) / width_ * width_;
    at_ = 0;
    if (filled_ == 0) return current_ = nullptr;
  }
  current_ = batch_.data() + at_;
  at_ += width_;
  return current_;
}

}  // namespace engine
