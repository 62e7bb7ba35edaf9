// Batched readers over the table files, the part readers of result tables and the result
// reader that fills the rows.
#include "engine/result_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/exceptions.h"
#include "engine/byte_order.h"
#include "engine/data_io_manager.h"
#include "engine/engine_texts.h"
#include "engine/error_info.h"
#include "engine/file_routines.h"
#include "engine/key_compare.h"
#include "engine/log_snapshot.h"
#include "engine/runtime.h"
#include "engine/table.h"

namespace engine {

namespace {

// Also the chunk in which ReadBitByte loads row bits from a file, and the least span a batch may
// cover.
constexpr uint32_t kBufferBytes = 65536;
// A seek this many rows forward walks the bits; a longer or backward one goes through the
// rank directory, whose blocks are this many bytes of row bits.
constexpr int64_t kShortSeekRows = 256;
// 512 bytes hold the bits of 4096 record numbers, so a lookup through the directory counts the
// bits of less than one such block after taking the block's stored count.
constexpr int64_t kRankBlockBytes = 512;
// Floor for a reader's max_refs_ and at the same time the batch length in tResPartReader::DoRead.
// As the two agree, a batch is not cut because of its number of references, only because of its
// span.
constexpr size_t kLeastRefs = 16384;
constexpr int64_t kDefaultGap = 65536;
// Flag bit in a 32-bit record reference: set, the remaining bits are a position in the log; clear,
// a position in the constant part. AddRecRef takes it off and Fill puts it back for address
// columns.
constexpr uint32_t kInLog = kImageAddress;
// Held in order_table while the rows are being sorted, so that a sort broken off by an exception
// does not leave the result marked as ordered by a table.
constexpr uint8_t kUnordered = 255;
// At most this many records of a batch are taken one by one from the table's views.
constexpr size_t kFewRefs = 64;

[[noreturn]] void ReadFault() {
  core::Raise(EDBFileStream("Ошибка ввода-вывода (чтение потока)"));
}

}  // namespace

// --- tAsyncRefRead -----------------------------------------------------------------------------

tAsyncRefRead::tAsyncRefRead(tDBFile* file, int64_t header, int64_t largest_gap, uint32_t item_size)
    : file_(file), header_(header), largest_gap_(largest_gap), item_size_(std::max(1u, item_size)) {
  SetBufSize(kBufferBytes);
}

// Derives the three limits of a batch from whole items. With items of 100 bytes and 65536 bytes
// asked, 655 items give a capacity of 65500, at most 16384 references and a span of up to 65536.
// An item longer than the buffer still counts as one, so capacity and span grow to its length.
void tAsyncRefRead::SetBufSize(uint32_t bytes) {
  const uint32_t items = std::max<uint32_t>(1, bytes / item_size_);
  capacity_ = items * item_size_;
  max_refs_ = std::max<size_t>(items, kLeastRefs);
  max_span_ = std::max<int64_t>(capacity_, kBufferBytes);
}

// Decides whether DoRead deciphers the span as one stream. A key for which amPswdAddr gives null
// leaves the reader unkeyed, and key_ is then not touched.
void tAsyncRefRead::SetPageKey(const tPswdKey* key) {
  keyed_ = amPswdAddr(key) != nullptr;
  if (keyed_) key_ = *key;
}

// Forgets the queued ranges but keeps the buffer's memory. The span needs no reset, because the
// first range queued afterwards sets it anew.
void tAsyncRefRead::Clear() {
  refs_.clear();
  read_ = false;
}

// Queues one byte range, counted from the end of the file's header. False means the waiting batch
// was read instead and this range was not queued: the caller must take the data, Clear and ask
// again. Calling it after a finished read drops that batch first, so its data must have been used
// by then.
bool tAsyncRefRead::AsyncReadLen(int64_t position, int32_t length) {
  if (read_) Clear();
  if (refs_.size() >= max_refs_) {
    DoRead();
    return false;
  }
  // Ranges outside the data are refused before they can widen the span. A length of zero is
  // refused as well, so an empty record counts as a bad reference.
  if (position < 0 || length < 1 || position + length > data_limit_) {
    if (tDataIOManager* io = CurrentIO())
      io->ErrorInfo().IOError(file_ != nullptr ? file_->Name() : std::string(), kOpRead, 0);
    core::Raise(EDBFileStream(FormatEngineText("Неверная ссылка на данные (Поз. %d, Дл. %d).",
                                               {position, int64_t{length}})));
  }
  const int64_t end = position + length;
  // Ranges share one read as long as the joined span stays small enough. With a span of 0..1000
  // and a limit of 65536, a range 65000..65600 would stretch it to 65600, so 0..1000 is read and
  // the new range waits. The first range of a batch skips this test, so a single long range is
  // accepted.
  if (!refs_.empty()) {
    const int64_t start = std::min(span_start_, position), stop = std::max(span_end_, end);
    if (stop - start > max_span_ || position > span_end_ + largest_gap_ ||
        end + largest_gap_ < span_start_) {
      DoRead();
      return false;
    }
    span_start_ = start;
    span_end_ = stop;
  } else {
    span_start_ = position;
    span_end_ = end;
  }
  refs_.push_back({position, length});
  return true;
}

// Items are numbered from 1, so item 1 lies at position 0 after the header.
bool tAsyncRefRead::AsyncRead(int64_t n) {
  return AsyncReadLen((n - 1) * item_size_, static_cast<int32_t>(item_size_));
}

// Takes items first up to but not including last. When the batch fills early, the refusing
// AsyncRead has already read it, hence the test of read_; the caller may then get fewer items than
// it asked for.
void tAsyncRefRead::AsyncReadBlock(int64_t first, int64_t last) {
  for (int64_t n = first; n < last && AsyncRead(n); ++n) {
  }
  if (!read_) DoRead();
}

// Fetches the whole span from the lowest to the highest queued byte in a single read, gaps
// included. A repeated call does nothing until Clear or a new range, so it may follow a refusal by
// AsyncReadLen without reading twice.
void tAsyncRefRead::DoRead() {
  if (read_ || refs_.empty()) {
    read_ = true;
    return;
  }
  const auto n = static_cast<int32_t>(span_end_ - span_start_);
  // The buffer only grows, so later batches reuse its memory. Pointers from GetReadedData into it
  // are lost with the next read.
  buffer_.resize(std::max<size_t>(buffer_.size(), static_cast<size_t>(n)));
  if (file_ == nullptr ||
      amReadFile(file_, static_cast<int32_t>(header_ + span_start_), buffer_.data(), n) != n)
    ReadFault();
  // The cipher position is the span's offset without the header, so the bytes decipher alike
  // whichever range the batch happens to begin with.
  if (keyed_) CryptStreamData(buffer_.data(), static_cast<uint32_t>(span_start_), n, &key_);
  read_ = true;
  AfterRead();
}

// Maps the i-th range of the batch to its bytes in the buffer; with reverse_ set the count runs
// from the range queued last. ReadedLength must turn the index the same way, or data and length
// would belong to different ranges.
const uint8_t* tAsyncRefRead::GetReadedData(size_t i) const {
  const Ref& r = refs_[reverse_ ? refs_.size() - 1 - i : i];
  return buffer_.data() + (r.position - span_start_);
}

int32_t tAsyncRefRead::ReadedLength(size_t i) const {
  return refs_[reverse_ ? refs_.size() - 1 - i : i].length;
}

// --- Readers over table files ------------------------------------------------------------------

tZDTAsyncRead::tZDTAsyncRead(tTab& table)
    : tAsyncRefRead(table.File(kTfData), table.HeaderSize(kTfData), kDefaultGap,
                    table.RecordLength()),
      table_(table) {
  std::vector<tPackField> fields;
  for (uint16_t i = 1; i <= table.Fields(); ++i)
    fields.push_back({table.Detail(i).type, table.Detail(i).length});
  // Two ways of ciphering exclude each other here: with kStoreTrimCiphered the unpacker gets the
  // data key and works record by record, in the other storages the reader deciphers the span as a
  // stream. Setting both would decipher the bytes twice.
  const bool paged = table.Storage() != kStoreTrimCiphered;
  if (table.Storage() == kStoreTemplate) {
    template_ = table.CreateTemplatePacker();
    // Packed template records are reckoned by their greatest packed length instead of the record
    // length given to the base class.
    item_size_ = template_->MaxPacked();
  } else {
    trim_ = std::make_unique<tZDTRecUnPacker>(fields, paged ? nullptr : &table.DataKey(), false);
  }
  if (paged) SetPageKey(&table.DataKey());
  // Repeated after the base constructor, because item_size_ may have changed since and the batch
  // limits are derived from it.
  SetBufSize(kBufferBytes);
  SetDataLimit(table.DataLength());
}

// Unpacks the i-th record of the batch into a full-length record. The end of its range goes along
// as the bound for the unpacker, and a negative answer is reported as a damaged data file.
void tZDTAsyncRead::Unpack(size_t i, uint8_t* record) const {
  const uint8_t* in = GetReadedData(i);
  const uint8_t* end = in + ReadedLength(i);
  const int32_t taken =
      template_ ? template_->Unpack(in, end, record) : trim_->Unpack(in, end, record);
  if (taken < 0) ZnAbort(kZnBadDataFile);
}

// The associator holds one more offset than there are constant records, so that the last record
// has an end too: record n lies between entries n - 1 and n.
tAssoAsyncRead::tAssoAsyncRead(tTab& table)
    : tAsyncRefRead(table.File(kTfAssoc), kAssocHeaderSize, 0, 4),
      entries_(int64_t{table.ConstRecords()} + 1) {
  SetDataLimit(entries_ * 4);
}

// Gives start and length of packed record n from two neighbouring offsets. For n = 5 these are
// entries 4 and 5, at bytes 16 and 20; if they hold 1200 and 1290, the record starts at 1200 and
// is 90 bytes long. The greatest valid n is the number of constant records.
void tAssoAsyncRead::Place(uint32_t n, int64_t& start, int32_t& length) {
  const int64_t first = int64_t{n} - 1;  // entries n - 1 and n
  if (n < 1 || first + 1 >= entries_) {
    if (tDataIOManager* io = CurrentIO())
      io->ErrorInfo().IOError(file_ != nullptr ? file_->Name() : std::string(), kOpRead, 0);
    core::Raise(EDBFileStream(
        FormatEngineText("Неверная ссылка на данные (Поз. %d, Дл. %d).", {first * 4, int64_t{8}})));
  }
  // A block of offsets is kept and loaded from the entry asked for onwards, so ascending record
  // numbers are served from memory, while a step back before the block causes a new read.
  const int64_t per = capacity_ / 4;
  if (block_first_ < 0 || first < block_first_ ||
      first + 2 > block_first_ + static_cast<int64_t>(block_.size() / 4)) {
    block_first_ = first;
    int64_t count = std::min<int64_t>(per, entries_ - first);
    // Entries past the last record wanted are left out. With n = 5 and 8 as the last one wanted,
    // the count is 8 - 4 + 1 = 5, that is entries 4 to 8, which bound records 5 to 8. The two
    // entries needed now are included in any case.
    if (last_wanted_ >= n) count = std::min<int64_t>(count, int64_t{last_wanted_} - first + 1);
    // Clearing first means the block is the only range of its batch, so AsyncReadLen cannot refuse
    // it for its span and its answer need not be tested.
    Clear();
    AsyncReadLen(first * 4, static_cast<int32_t>(count * 4));
    DoRead();
    block_.assign(GetReadedData(0), GetReadedData(0) + count * 4);
    Clear();
  }
  const uint8_t* p = &block_[static_cast<size_t>((first - block_first_) * 4)];
  start = GetU32(p);
  const int64_t end = GetU32(p + 4);
  // Offsets must not fall; a falling pair would give a negative length.
  if (end < start) ZnAbort(kZnBadAssociator);
  length = static_cast<int32_t>(end - start);
}

tZDTAsyncReadByNum::tZDTAsyncReadByNum(tTab& table) : tZDTAsyncRead(table) {
  bool strings = false;
  for (uint16_t i = 1; i <= table.Fields(); ++i) strings |= table.Detail(i).type == kFtText;
  // Without text fields and outside template storage the records are equally long and their place
  // can be computed; otherwise the associator has to be consulted for the record's place.
  fixed_ = !strings && table.Storage() != kStoreTemplate;
  if (!fixed_) assoc_ = std::make_unique<tAssoAsyncRead>(table);
}

bool tZDTAsyncReadByNum::AsyncRead(int64_t n) {
  if (fixed_) {
    const int64_t length = table_.RecordLength();
    return AsyncReadLen((n - 1) * length, static_cast<int32_t>(length));
  }
  int64_t start = 0;
  int32_t length = 0;
  // Asking again for the same record after a refusal is cheap, since its offsets are still in the
  // block held by the associator reader.
  assoc_->Place(static_cast<uint32_t>(n), start, length);
  return AsyncReadLen(start, length);
}

tZDRAsyncRead::tZDRAsyncRead(tTab& table)
    : tAsyncRefRead(table.File(kTfImages), kLogHeaderSize, kDefaultGap, table.RecordLength()),
      table_(table) {
  // The limit is taken once, when the reader is made; a position beyond the images' end of that
  // moment is refused as a bad reference.
  SetDataLimit(table.LogState().ImagesEnd(table.RecordLength()) - kLogHeaderSize);
}

void tZDRAsyncRead::AfterRead() {
  for (size_t i = 0; i < refs_.size(); ++i) {
    uint8_t* p = buffer_.data() + (refs_[i].position - span_start_);
    CryptLogRecord(p, static_cast<uint32_t>(refs_[i].length), &table_.DataKey());
  }
}

// --- tResPartReader ----------------------------------------------------------------------------

tResPartReader::tResPartReader(tRReader& reader, tTab& table)
    : reader_(reader), table_(table), record_(table.RecordLength(), 0) {}

// Notes a record for a later DoRead together with the output row it belongs to. The row pointer is
// kept, so the caller's buffer must stay in place until DoRead has filled it. A plain record
// number is converted to a position; a reference is split into its log flag and position.
void tResPartReader::AddRecRef(uint32_t reference, uint8_t* row, uint16_t table_index,
                               bool is_number) {
  if (is_number)
    refs_.push_back({false, RecNumToPos(reference), row, table_index});
  else
    refs_.push_back({(reference & kInLog) != 0, reference & ~kInLog, row, table_index});
}

// Works out the columns of a table index once and remembers whether a stored field is among them.
// The pointers lead into the reader's own column list, which therefore must not grow after the
// first call; the returned reference holds only until another table index makes columns_ grow.
const std::vector<const tResCol*>& tResPartReader::GatherColumns(uint16_t table) {
  if (table >= columns_.size()) columns_.resize(size_t{table} + 1);
  if (!columns_[table]) {
    columns_[table] = reader_.TableColumns(table);
    number_only_.resize(columns_.size());
    number_only_[table] = std::none_of(columns_[table]->begin(), columns_[table]->end(),
                                       [](const tResCol* c) { return c->kind == tResCol::kField; });
  }
  return *columns_[table];
}

bool tResPartReader::NumberOnly(const Ref& ref) {
  // A record of the constant part carries its own slot number: no field wanted, nothing read.
  // A reference beyond the part is still read, so that it fails as a bad reference.
  if (ref.in_log || ref.position > table_.ConstRecords()) return false;
  Columns(ref.table);
  return number_only_[ref.table];
}

// Writes the columns of one table into the row from an unpacked record. A null record gives zero
// fields and a zero record number, while the address column still shows the reference.
void tResPartReader::Fill(const Ref& ref, const uint8_t* record) {
  for (const tResCol* c : Columns(ref.table)) {
    uint8_t* out = ref.row + c->offset;
    switch (c->kind) {
      case tResCol::kField:
        if (record != nullptr)
          CopyField(out, record + c->detail->offset, c->width);
        else
          std::memset(out, 0, c->width);
        break;
      case tResCol::kRowId: {
        const uint32_t number = record != nullptr ? ReadRecNum(record) : 0;
        if (c->width == 3)
          PutU24(out, number);
        else
          PutU32(out, number);
        break;
      }
      case tResCol::kAddr:
        // The reference is written as DoRead left it: a record replaced by a newer version from
        // the log shows its log address, not its old position.
        PutU32(out, ref.position | (ref.in_log ? kInLog : 0));
        break;
      default:
        break;
    }
  }
}

// Fills the noted rows. References are sorted by log or data file, table and position, so that
// neighbouring records share a read; the rows themselves stay where they are, since each reference
// carries its row pointer.
void tResPartReader::DoRead() {
  if (refs_.empty()) return;
  auto order = [](const Ref& a, const Ref& b) {
    if (a.in_log != b.in_log) return a.in_log;
    if (a.table != b.table) return a.table < b.table;
    return a.position < b.position;
  };
  tPhoto* photo = reader_.Snapshot();
  const bool log_changed = photo != nullptr && photo->table == &table_ && photo->changed &&
                           photo->changed->Count() > 0;
  if (!log_changed && std::all_of(refs_.begin(), refs_.end(), [&](const Ref& r) {
        return r.position == 0 || NumberOnly(r);
      })) {
    // Only numbers of the constant part are wanted: nothing to read, no order to read in.
    for (const Ref& r : refs_) {
      // The bare record number stands in for a record here. That is enough because NumberOnly has
      // made certain that Fill will copy no field.
      uint8_t number[kRecNumSize];
      PosToRecNum(r.position, number);
      Fill(r, r.position == 0 ? nullptr : number);
    }
    refs_.clear();
    return;
  }
  // Rows of a bit set come in record order already.
  auto sort = [&] {
    if (!std::is_sorted(refs_.begin(), refs_.end(), order))
      std::stable_sort(refs_.begin(), refs_.end(), order);
  };
  sort();
  // A record with a newer version in the snapshot's log is read from the log.
  if (photo != nullptr && photo->table == &table_ && photo->changed) {
    // Both lists ascend by record number, so a single pass over each is enough. With changes for
    // records 5 and 9 and references to 4, 5, 7 and 9, the second and fourth are turned to the
    // log. The entry is not advanced on a match, so several references to the same record are all
    // turned.
    tVArray& changed = *photo->changed;
    changed.StartScan(kScanRead, 0);
    const uint8_t* entry = changed.GetNext();
    for (Ref& r : refs_) {
      if (r.in_log) continue;
      while (entry != nullptr && DifferToNum(entry) < r.position) entry = changed.GetNext();
      if (entry != nullptr && DifferToNum(entry) == r.position) {
        r.in_log = true;
        // Where DifferToPos gives 0, Batch treats the reference as a null record and fills the row
        // with zeros.
        r.position = DifferToPos(entry);
      }
    }
    // The references just turned to the log have to move ahead of the others and into the order of
    // their log positions.
    sort();
  }
  size_t from = 0;
  while (from < refs_.size()) {
    // A batch: no more references than both readers take.
    const size_t to = std::min(refs_.size(), from + kLeastRefs);
    Batch(from, to);
    from = to;
  }
  refs_.clear();
}

// Serves references from..to in two runs, one over the log and one over the data file. For each
// reference the cheapest source is tried first: null record, bare number, mapped view, and only
// then the queue of a file reader.
void tResPartReader::Batch(size_t from, size_t to) {
  // A few records of the constant part come from its views when the table has them: no
  // system call and no batch reader for them.
  const bool few = to - from <= kFewRefs;
  // Records from the log first, then from the data file; position 0 is a null record.
  auto run = [&](bool in_log) {
    tAsyncRefRead* reader = nullptr;
    // Made when a record is first queued.
    auto open = [&] {
      // The readers are members and serve later batches too; only the local pointer is set anew in
      // each run. A run that queues nothing opens none.
      if (in_log) {
        if (!log_) log_ = std::make_unique<tZDRAsyncReadByPos>(table_);
        reader = log_.get();
        return;
      }
      if (!data_) data_ = std::make_unique<tZDTAsyncReadByNum>(table_);
      reader = data_.get();
      // The offsets of the records wanted, not a whole block past them.
      uint32_t last = 0;
      for (size_t i = from; i < to; ++i)
        if (!refs_[i].in_log) last = std::max(last, refs_[i].position);
      data_->WantUpTo(last);
    };
    // Runs parallel to the ranges in the reader: queued[k] belongs to GetReadedData(k). For this a
    // reference is added only after the reader has accepted it, and both lists are emptied
    // together.
    std::vector<const Ref*> queued;
    auto flush = [&] {
      reader->DoRead();
      for (size_t k = 0; k < queued.size(); ++k) {
        if (in_log)
          std::memcpy(record_.data(), reader->GetReadedData(k), record_.size());
        else
          data_->Unpack(k, record_.data());
        Fill(*queued[k], record_.data());
      }
      queued.clear();
      reader->Clear();
    };
    for (size_t i = from; i < to; ++i) {
      const Ref& r = refs_[i];
      if (r.in_log != in_log) continue;
      if (r.position == 0) {
        Fill(r, nullptr);
        continue;
      }
      if (!in_log && NumberOnly(r)) {
        uint8_t number[kRecNumSize];
        PosToRecNum(r.position, number);
        Fill(r, number);
        continue;
      }
      // When the views cannot supply the record, the reference falls through to the queue.
      if (!in_log && few && table_.ReadConstMapped(r.position, record_.data())) {
        Fill(r, record_.data());
        continue;
      }
      if (reader == nullptr) open();
      if (!reader->AsyncRead(r.position)) {
        // The batch was read instead: take it and queue again.
        for (size_t k = 0; k < queued.size(); ++k) {
          if (in_log)
            std::memcpy(record_.data(), reader->GetReadedData(k), record_.size());
          else
            data_->Unpack(k, record_.data());
          Fill(*queued[k], record_.data());
        }
        queued.clear();
        reader->Clear();
        // The reader is empty now, so it has no batch that could refuse the range; a bad position
        // raises. The answer is therefore not tested.
        reader->AsyncRead(r.position);
      }
      queued.push_back(&r);
    }
    if (!queued.empty()) flush();
  };
  run(true);
  run(false);
}

// --- tRReader ----------------------------------------------------------------------------------

tRReader::tRReader(tReqResult& result) : result_(result) {}

tRReader::~tRReader() {
  amCloseVile(rows_);
}

// The columns of table index t that a part reader fills. Row positions and source values are left
// out because ReadResults writes them itself. The pointers refer to elements of cols_ and are lost
// when a column is added.
std::vector<const tResCol*> tRReader::TableColumns(uint16_t t) const {
  std::vector<const tResCol*> out;
  for (const tResCol& c : cols_)
    if (c.table == static_cast<int16_t>(t) && c.kind != tResCol::kPos && c.kind != tResCol::kSrc &&
        c.kind != tResCol::kSrcAll)
      out.push_back(&c);
  return out;
}

// Turns column codes into descriptions, with the table in the upper half of a code and the number
// in the lower half. Null codes or a negative count stand for all columns: first the value
// elements, then for each table the record number and its fields. Repeated calls add to the list.
void tRReader::AddColNums(const uint32_t* codes, int count) {
  if (codes == nullptr || count < 0) {
    std::vector<uint32_t> all;
    // Value elements are numbered downwards from -1 under table -1: element 2 becomes number -3,
    // and the decoding below gets back -(-3) - 1 = 2.
    for (size_t k = 0; k < result_.elements.size(); ++k)
      if (result_.elements[k].table == nullptr)
        all.push_back(ColNum(static_cast<uint16_t>(-static_cast<int>(k) - 1), 0xFFFF));
    for (size_t t = 0; t < result_.tables.size(); ++t) {
      all.push_back(ColNum(0, static_cast<uint16_t>(t)));
      for (uint16_t f = 1; f <= result_.tables[t]->Fields(); ++f)
        all.push_back(ColNum(f, static_cast<uint16_t>(t)));
    }
    AddColNums(all.data(), static_cast<int>(all.size()));
    return;
  }
  for (int i = 0; i < count; ++i) {
    tResCol c;
    c.table = static_cast<int16_t>(codes[i] >> 16);
    c.number = static_cast<int16_t>(codes[i] & 0xFFFF);
    if (c.table < 0) {
      const size_t k = static_cast<size_t>(-c.number - 1);
      // Over a result of tables -1 is the whole source row (a row's identity for sorts and
      // groupings, as its width is reckoned); element 0 is asked only of value results.
      const bool whole_row = c.number == -1 && !result_.tables.empty();
      // Elements are tried before the special meanings, so -2 is the row position only where there
      // is no second element: with one value column, k = 1 is out of range and the test for -2
      // below applies.
      if (c.number < 0 && k < result_.elements.size() && !whole_row) {
        c.kind = tResCol::kSrc;
        c.src = &result_.elements[k];
        c.width = c.src->length;
        c.type = static_cast<uint8_t>(c.src->type);
      } else if (c.number == -1) {
        c.kind = tResCol::kSrcAll;
        c.width = result_.IsBitSet() ? 4 : result_.SrcItemLen();
      } else if (c.number == -2) {
        c.kind = tResCol::kPos;
        c.width = 4;
      } else {
        ZnAbort(kZnBadOperand);
      }
    } else {
      if (static_cast<size_t>(c.table) >= result_.tables.size()) ZnAbort(kZnBadOperand);
      tTab& t = *result_.tables[static_cast<size_t>(c.table)];
      if (c.number == -2) {
        c.kind = tResCol::kPos;
        c.width = 4;
      } else if (c.number == -1) {
        c.kind = tResCol::kAddr;
        c.width = 4;
        // Over a bit set the address is known only after the part reader has looked for a newer
        // version in the log; in a result table the source row already contains it.
        c.needs_record = result_.IsBitSet();
      } else if (c.number == 0) {
        c.kind = tResCol::kRowId;
        // In a bit set the bit's own number is the record number. A result table may hold log
        // addresses, so there the number has to come from the record.
        c.needs_record = !result_.IsBitSet();
      } else if (c.number <= t.Fields()) {
        c.kind = tResCol::kField;
        c.detail = &t.Detail(c.number);
        c.width = c.detail->length;
        c.type = c.detail->type;
        c.needs_record = true;
      } else {
        ZnAbort(kZnBadKeyNumber);
      }
    }
    cols_.push_back(c);
  }
}

// Fixes the row layout and attaches the rows; the columns must be complete before. A record number
// and a 10-byte field give offsets 0 and 3 and a width of 13 with record_numbers, or 0 and 4 and a
// width of 14 without.
void tRReader::OpenCols(bool record_numbers) {
  record_numbers_ = record_numbers;
  width_ = 0;
  for (tResCol& c : cols_) {
    if (c.kind == tResCol::kRowId) {
      c.width = record_numbers ? 3 : 4;
      c.type = record_numbers ? kFtRecNum : kFtLongInt;
    }
    c.offset = width_;
    width_ += c.width;
  }
  // Part readers are made only for tables from which a record is needed, so a bit set read for its
  // record numbers alone gets none.
  part_of_table_.assign(result_.tables.size(), nullptr);
  for (const tResCol& c : cols_) {
    if (!c.needs_record || c.table < 0) continue;
    const auto t = static_cast<size_t>(c.table);
    if (part_of_table_[t] != nullptr) continue;
    tTab* table = result_.tables[t];
    for (size_t u = 0; u < t; ++u)  // two indexes of one table share a reader
      if (result_.tables[u] == table && part_of_table_[u] != nullptr)
        part_of_table_[t] = part_of_table_[u];
    if (part_of_table_[t] == nullptr) {
      parts_.push_back(std::make_unique<tResPartReader>(*this, *table));
      part_of_table_[t] = parts_.back().get();
    }
  }
  if (result_.IsBitSet() && result_.snapshot) {
    // The differences to the snapshot are built only when records will be read, as they serve
    // solely to find newer versions in the log.
    photo_ = dynamic_cast<tPhoto*>(result_.snapshot.get());
    if (photo_ != nullptr && photo_->table != nullptr && !parts_.empty() &&
        amBuildDiffViles(*photo_, 0, nullptr) < 0)
      core::Raise(core::EError("Ошибка при построении снимка."));
  }
  // Must come before the rows are attached below, because it may reorder the stored rows of the
  // result itself.
  if (!result_.IsBitSet()) BuildResVA();
  sparse_ = result_.IsBitSet() && result_.sparse && (result_.flags & kResInMemory);
  if (sparse_) {
    // Its few rows are looked up among its members; no bytes are made.
    members_ = result_.members;
    rows_ = tVile();
    rows_.item_size = 1;
    // No bytes stand behind this size, but it still gives the limit of record numbers, rows_.size
    // * 8, which the reading and seeking methods compare against.
    rows_.size = result_.data_size;
  } else {
    members_.clear();
    amBuildResultVile(result_, rows_);  // no storage: no rows
  }
  row_ = 0;
  // Bit 0 is no record number, so reading starts at bit 1.
  bit_ = 1;
}

void tRReader::OpenColumns(const uint32_t* columns, int count, int flag) {
  AddColNums(columns, count);
  OpenCols(flag != 0);
}

// Orders rows by the reference at the first offset, then by the one at the second; `data` is a
// pointer to the two offsets. Equal offsets need only one comparison.
int amBuildJoinRank(intptr_t data, const void* a, const void* b) {
  const auto* offsets = reinterpret_cast<const uint32_t*>(data);
  const auto* pa = static_cast<const uint8_t*>(a);
  const auto* pb = static_cast<const uint8_t*>(b);
  const int n = offsets[0] == offsets[1] ? 1 : 2;
  for (int i = 0; i < n; ++i) {
    const uint32_t x = GetU32(pa + offsets[i]), y = GetU32(pb + offsets[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Sorts the rows of a join by their references into the largest table, then into the second
// largest, so that rows read one after another need records lying near each other. Results flagged
// to keep their order, and those with fewer than two tables, are left as they are.
void tRReader::BuildResVA() {
  if (result_.Type() != kResMultiTable || result_.tables.size() < 2 ||
      (result_.flags & kResKeepOrder))
    return;
  // The two largest tables by constant-part size; a table of size 0 is never chosen.
  int largest = -1, second = -1;
  int64_t s1 = 0, s2 = 0;
  for (size_t t = 0; t < result_.tables.size(); ++t) {
    const int64_t size =
        int64_t{result_.tables[t]->ConstRecords()} * result_.tables[t]->RecordLength();
    // A new greatest size pushes the former one to second place. Sizes 100, 300, 200 give table 1
    // as the largest and table 2 as the second, which takes over from table 0.
    if (size > s1) {
      second = largest;
      s2 = s1;
      largest = static_cast<int>(t);
      s1 = size;
    } else if (size > s2) {
      second = static_cast<int>(t);
      s2 = size;
    }
  }
  // A result already ordered by its largest table is not sorted again when it is opened once more.
  if (largest < 0 || second < 0 || result_.order_table == largest) return;
  uint32_t offsets[2] = {0, 0};
  for (const tSrcElement& e : result_.elements) {
    if (e.table == nullptr) continue;
    if (e.index == largest) offsets[0] = e.offset;
    if (e.index == second) offsets[1] = e.offset;
  }
  const uint32_t width = result_.SrcItemLen();
  result_.order_table = kUnordered;
  if (result_.flags & kResInMemory) {
    SortBuf(result_.block.data(), result_.block.size(), width, amBuildJoinRank,
            reinterpret_cast<intptr_t>(offsets));
  } else if (result_.flags & kResInFile) {
    tVile holder;
    std::unique_ptr<tVArray> rows = SABToVile(result_, holder);
    tCmpMethod rank;
    SetCmpMethod(rank, amBuildJoinRank, reinterpret_cast<intptr_t>(offsets));
    rows->SetCompare(rank);
    rows->Sort();
    // The sorted rows are written out, and the array is released, before the holder it was made
    // with is closed.
    rows->FlushBuf();
    rows.reset();
    amCloseVile(holder);
  }
  result_.order_table = static_cast<uint8_t>(largest);
}

// Byte `index` of the row bits from whichever form they have: members, memory or file chunk. The
// caller keeps index below rows_.size. For members 9 and 12, byte 1 covers the numbers 8 to 15 and
// becomes 0x12, with bits 1 and 4 set.
uint8_t tRReader::ReadBitByte(int64_t index) {
  if (sparse_) {
    uint8_t byte = 0;
    const uint64_t first = static_cast<uint64_t>(std::max<int64_t>(0, index)) * 8;
    for (auto it = std::lower_bound(members_.begin(), members_.end(), first);
         it != members_.end() && *it < first + 8; ++it)
      byte |= static_cast<uint8_t>(1u << (*it % 8));
    return byte;
  }
  if (BitsInMemory() && index >= 0 && index < rows_.size)
    return rows_.block[static_cast<size_t>(index)];
  const int64_t chunk = kBufferBytes;
  if (chunk_first_ < 0 || index < chunk_first_ ||
      index >= chunk_first_ + static_cast<int64_t>(chunk_.size())) {
    // Chunks start at multiples of 65536, so byte 70000 loads the chunk from 65536; neighbouring
    // requests in either direction then often find it loaded.
    chunk_first_ = index / chunk * chunk;
    const int64_t n = std::min<int64_t>(chunk, rows_.size - chunk_first_);
    chunk_.resize(static_cast<size_t>(std::max<int64_t>(0, n)));
    if (n > 0 && amReadPosVile(rows_, chunk_first_, chunk_.data(), static_cast<int32_t>(n)) != n)
      ReadFault();
  }
  return chunk_[static_cast<size_t>(index - chunk_first_)];
}

// Index of the first non-zero byte at or after `index`, or rows_.size when there is none.
// ReadResults uses it to leap over stretches without rows.
int64_t tRReader::NextBitByte(int64_t index) {
  if (sparse_) {
    const uint64_t first = static_cast<uint64_t>(std::max<int64_t>(0, index)) * 8;
    const auto it = std::lower_bound(members_.begin(), members_.end(), first);
    return it == members_.end() ? rows_.size : std::min<int64_t>(rows_.size, *it / 8);
  }
  // A small result in a large table is mostly zero bytes: they are passed a word at a time,
  // in place when the bits are in memory.
  while (index < rows_.size) {
    const bool in_memory = BitsInMemory();
    // Called for its effect of loading the chunk that holds the index; the byte itself is looked
    // at below.
    if (!in_memory) ReadBitByte(index);
    const int64_t first = in_memory ? 0 : chunk_first_;
    const uint8_t* p = in_memory ? rows_.block.data() : chunk_.data();
    const size_t n = in_memory ? rows_.block.size() : chunk_.size();
    size_t i = static_cast<size_t>(index - first);
    for (; i < n && i % 8 != 0; ++i)
      if (p[i] != 0) return first + static_cast<int64_t>(i);
    // Each loop stops in front of the non-zero data and the next narrows it down: from byte 8 with
    // the first set byte at 85, one group of 64 leads to 72, one word to 80, and the last loop
    // finds 85. As that one tests single bytes, byte order does not matter.
    for (uint64_t w[8]; i + 64 <= n; i += 64) {
      std::memcpy(w, p + i, 64);
      if ((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) != 0) break;
    }
    for (uint64_t word; i + 8 <= n; i += 8) {
      std::memcpy(&word, p + i, 8);
      if (word != 0) break;
    }
    for (; i < n; ++i)
      if (p[i] != 0) return first + static_cast<int64_t>(i);
    index = first + static_cast<int64_t>(n);
  }
  return rows_.size;
}

// The length is in bytes and only whole rows are read: with a width of 13, 100 bytes take 7 rows
// and the answer is 91 if that many are left. Zero width is turned away before the division.
int32_t tRReader::Read(void* buffer, int32_t length) {
  if (width_ == 0) return 0;
  const int32_t rows =
      ReadResults(static_cast<uint8_t*>(buffer), length / static_cast<int32_t>(width_));
  return rows * static_cast<int32_t>(width_);
}

// Produces up to `count` rows in two steps. The loop writes what the source row itself supplies
// and notes the records needed; the part readers then fill in the rest of all rows together. Until
// they have run, the rows in the buffer are incomplete.
int32_t tRReader::ReadResults(uint8_t* buffer, int32_t count) {
  for (auto& p : parts_) p->Reserve(static_cast<size_t>(std::max(0, count)));
  int32_t done = 0;
  if (result_.IsBitSet()) {
    const int64_t bits = rows_.size * 8;
    while (done < count && bit_ < bits) {
      if (sparse_) {
        const auto next = std::lower_bound(members_.begin(), members_.end(), bit_);
        if (next == members_.end() || *next >= bits) {
          bit_ = static_cast<uint32_t>(bits);
          break;
        }
        bit_ = *next;
      } else {
        const uint8_t byte = ReadBitByte(bit_ / 8);
        // With bit_ = 13 and the byte 0x10, only bit 12 is set; shifting by 5 leaves 0, so the
        // search goes on from the next byte instead of trying bits 14 and 15.
        if ((byte >> (bit_ % 8)) == 0) {  // nothing more in this byte: on to the next set one
          bit_ = static_cast<uint32_t>(NextBitByte(bit_ / 8 + 1) * 8);
          continue;
        }
        if (!(byte & (1u << (bit_ % 8)))) {
          ++bit_;
          continue;
        }
      }
      const uint32_t r = bit_++;
      uint8_t* row = buffer + size_t{static_cast<uint32_t>(done)} * width_;
      for (const tResCol& c : cols_) {
        if (c.needs_record) continue;
        if (c.kind == tResCol::kPos || c.kind == tResCol::kSrcAll) PutU32(row + c.offset, row_);
        if (c.kind == tResCol::kRowId) {
          if (c.width == 3)
            PutU24(row + c.offset, r);
          else
            PutU32(row + c.offset, r);
        }
      }
      // A bit set refers to one table, at index 0, and its references are plain record numbers.
      if (!part_of_table_.empty() && part_of_table_[0] != nullptr)
        part_of_table_[0]->AddRecRef(r, row, 0, true);
      ++row_;
      ++done;
    }
  } else {
    const uint32_t src = result_.SrcItemLen();
    std::vector<uint8_t> in(src);
    while (done < count && row_ < result_.row_count) {
      if (amReadPosVile(rows_, int64_t{row_} * src, in.data(), static_cast<int32_t>(src)) !=
          static_cast<int32_t>(src))
        ReadFault();
      uint8_t* row = buffer + size_t{static_cast<uint32_t>(done)} * width_;
      for (const tResCol& c : cols_) {
        uint8_t* out = row + c.offset;
        switch (c.kind) {
          case tResCol::kPos:
            PutU32(out, row_);
            break;
          case tResCol::kSrc:
            std::memcpy(out, in.data() + c.src->offset, c.width);
            break;
          case tResCol::kSrcAll:
            std::memcpy(out, in.data(), c.width);
            break;
          case tResCol::kAddr:
            for (const tSrcElement& e : result_.elements)
              if (e.table != nullptr && e.index == c.table)
                PutU32(out,
                       e.length == 3 ? GetU24(in.data() + e.offset) : GetU32(in.data() + e.offset));
            break;
          default:
            break;
        }
      }
      for (const tSrcElement& e : result_.elements) {
        if (e.table == nullptr || e.index >= part_of_table_.size() ||
            part_of_table_[e.index] == nullptr)
          continue;
        // Elements of three bytes hold record numbers, others a 32-bit reference that may carry
        // the log flag; AddRecRef has to be told which of the two it gets.
        const bool number = e.length == 3;
        const uint32_t ref = number ? GetU24(in.data() + e.offset) : GetU32(in.data() + e.offset);
        part_of_table_[e.index]->AddRecRef(ref, row, e.index, number);
      }
      ++row_;
      ++done;
    }
  }
  if (done > 0)
    for (auto& p : parts_) p->DoRead();
  return done;
}

// Moves to a row, clamped to 0..row_count, where row_count stands behind the last row. From the
// end the offset counts backwards: 10 of 100 rows lead to row 90. For a bit set row_ and bit_ must
// move together, since bit_ finds the next record and row_ is its position.
void tRReader::Seek(int64_t offset, int origin) {
  const int64_t count = result_.row_count;
  int64_t target = origin == 0 ? offset : origin == 1 ? row_ + offset : count - offset;
  target = std::clamp<int64_t>(target, 0, count);
  if (!result_.IsBitSet()) {
    row_ = static_cast<uint32_t>(target);
    return;
  }
  if (sparse_) {  // the row's number is at hand: on past the one before it
    target = std::min<int64_t>(target, static_cast<int64_t>(members_.size()));
    row_ = static_cast<uint32_t>(target);
    // With members 5, 9 and 20 and target 2, the search resumes at 9 + 1 = 10 and the next row
    // read is 20.
    bit_ = target == 0 ? 1 : members_[static_cast<size_t>(target - 1)] + 1;
    return;
  }
  int64_t distance = target - row_;
  if (distance < 0 || distance > kShortSeekRows) {
    // Far or backwards: through the rank directory.
    SeekBitRow(target);
    return;
  }
  const int64_t bits = rows_.size * 8;
  while (distance > 0 && bit_ < bits) {
    const uint32_t r = bit_++;
    if (ReadBitByte(r / 8) & (1u << (r % 8))) {
      ++row_;
      --distance;
    }
  }
}

// Number of rows in the bytes before byte `index`. The directory is built at the first call by one
// pass over all the bits and then kept, so the bits must not change afterwards. For 1000 bytes it
// has three entries; index 700 takes the count stored for byte 512 and adds bytes 512 to 699.
uint32_t tRReader::SetBitsBefore(int64_t index) {
  index = std::clamp<int64_t>(index, 0, rows_.size);
  // Bit 0 is no record number and never counts.
  const auto ones = [this](int64_t i) {
    const uint8_t byte = ReadBitByte(i);
    return std::popcount(static_cast<unsigned>(i == 0 ? byte & 0xFE : byte));
  };
  if (rank_.empty()) {
    const int64_t blocks = (rows_.size + kRankBlockBytes - 1) / kRankBlockBytes;
    rank_.reserve(static_cast<size_t>(blocks) + 1);
    uint32_t count = 0;
    for (int64_t i = 0; i < rows_.size; ++i) {
      if (i % kRankBlockBytes == 0) rank_.push_back(count);
      count += static_cast<uint32_t>(ones(i));
    }
    // The closing entry is the total. SeekBitRow compares targets against it, and it also serves
    // an index at the end when the size is a multiple of the block length.
    rank_.push_back(count);
  }
  const int64_t block = index / kRankBlockBytes;
  uint32_t count = rank_[static_cast<size_t>(block)];
  for (int64_t i = block * kRankBlockBytes; i < index; ++i) count += static_cast<uint32_t>(ones(i));
  return count;
}

// Places the reader just behind the target-th set bit, so that the next row read has position
// `target`. Starting from the directory, the cost does not depend on where the reader stood
// before.
void tRReader::SeekBitRow(int64_t target) {
  row_ = 0;
  bit_ = 1;
  if (target <= 0) return;
  SetBitsBefore(0);  // the directory
  const int64_t bits = rows_.size * 8;
  if (rank_.back() < target) {  // fewer set bits than asked: past the last one
    row_ = rank_.back();
    bit_ = static_cast<uint32_t>(bits);
    return;
  }
  // The last block that starts before the target-th bit, then byte by byte, then the bit.
  const auto after = std::lower_bound(rank_.begin(), rank_.end(), static_cast<uint32_t>(target));
  // One step back from the first entry that reaches the target. With counts 0, 40, 40, 90 and
  // target 41 that entry is the fourth, so the search starts in block 2, at byte 1024 with 40
  // counted, and passes over the empty block 1.
  int64_t byte = static_cast<int64_t>(after - rank_.begin() - 1) * kRankBlockBytes;
  uint32_t count = rank_[static_cast<size_t>(after - rank_.begin() - 1)];
  for (;; ++byte) {
    uint8_t b = ReadBitByte(byte);
    if (byte == 0) b &= 0xFE;
    const uint32_t in_byte = static_cast<uint32_t>(std::popcount(static_cast<unsigned>(b)));
    if (count + in_byte < target) {
      count += in_byte;
      continue;
    }
    for (uint32_t k = 0; k < 8; ++k) {
      if (!(b & (1u << k))) continue;
      if (++count == target) {
        row_ = static_cast<uint32_t>(target);
        // One past the bit found, as bit_ names the next bit to look at.
        bit_ = static_cast<uint32_t>(byte * 8 + k + 1);
        return;
      }
    }
  }
}

// For a bit set `row` points to a 4-byte record number. When it is not in the set, the reader
// still moves to where it would be, so the next read gives the next greater record. For other
// results `row` is a whole source row, and a failed search leaves the position unchanged.
void tRReader::LSeek(const void* row, bool& found) {
  found = false;
  if (result_.IsBitSet()) {
    uint32_t r = 0;
    std::memcpy(&r, row, 4);
    const int64_t bits = rows_.size * 8;
    if (sparse_) {
      const auto at = std::lower_bound(members_.begin(), members_.end(), r);
      row_ = static_cast<uint32_t>(at - members_.begin());
      bit_ = r;
      found = r < bits && at != members_.end() && *at == r;
      return;
    }
    // The set bits before r: whole bytes through the rank directory, then the last one's.
    const uint32_t end = static_cast<uint32_t>(std::min<int64_t>(r, bits));
    // For record 21, bytes 0 and 1 are counted here and bits 16 to 20 below, which makes row_ the
    // number of rows before it. The lower limit of 1 keeps bit 0 out.
    row_ = end > 0 ? SetBitsBefore(end / 8) : 0;
    for (uint32_t b = std::max<uint32_t>(end / 8 * 8, 1); b < end; ++b)
      if (ReadBitByte(b / 8) & (1u << (b % 8))) ++row_;
    bit_ = r;
    found = r < bits && (ReadBitByte(r / 8) & (1u << (r % 8)));
    return;
  }
  const uint32_t src = result_.SrcItemLen();
  std::vector<uint8_t> in(src);
  // Rows are in no order that could be relied on here, so they are compared one by one; of equal
  // rows the first is taken.
  for (uint32_t i = 0; i < result_.row_count; ++i) {
    amReadPosVile(rows_, int64_t{i} * src, in.data(), static_cast<int32_t>(src));
    if (std::memcmp(in.data(), row, src) == 0) {
      row_ = i;
      found = true;
      return;
    }
  }
}

// Gives the source items without opening any record: 4-byte record numbers for a bit set,
// otherwise the rows as stored. It moves the same position as ReadResults, so calls to the two
// continue one another.
int32_t tRReader::LReadResults(uint8_t* buffer, int32_t count) {
  int32_t done = 0;
  if (result_.IsBitSet()) {
    const int64_t bits = rows_.size * 8;
    while (done < count && bit_ < bits) {
      if (sparse_) {
        const auto next = std::lower_bound(members_.begin(), members_.end(), bit_);
        if (next == members_.end() || *next >= bits) {
          bit_ = static_cast<uint32_t>(bits);
          break;
        }
        bit_ = *next;
      }
      const uint32_t r = bit_++;
      if (!(ReadBitByte(r / 8) & (1u << (r % 8)))) continue;
      PutU32(buffer + 4 * done, r);
      ++row_;
      ++done;
    }
    return done;
  }
  const uint32_t src = result_.SrcItemLen();
  while (done < count && row_ < result_.row_count) {
    amReadPosVile(rows_, int64_t{row_} * src, buffer + size_t{static_cast<uint32_t>(done)} * src,
                  static_cast<int32_t>(src));
    ++row_;
    ++done;
  }
  return done;
}

// The reader returned has no columns and no rows attached yet; OpenColumns has to run before
// reading or seeking.
std::unique_ptr<tResultReader> MakeResultReader(tReqResult& result) {
  return std::make_unique<tRReader>(result);
}

}  // namespace engine
