// Reading the rows of a result set: `tRReader` walks the rows, fills the columns that need
// no record at once and hands every record reference to the part reader of its table,
// `tResPartReader`, which reads the referenced records in file order and copies their
// fields into the rows. File order comes from the batched readers (`tAsyncRefRead` and its
// kinds over the data file, the associator and the change log): references are collected,
// sorted and read in as few contiguous reads as the buffer and the largest gap allow; a batch
// of a few references takes records of the constant part from the table's views instead,
// when it has them. All on the calling thread; "asynchronous" readers only defer their reads
// into batches.
#ifndef ENGINE_RESULT_READER_H_
#define ENGINE_RESULT_READER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/cipher.h"
#include "engine/db_file.h"
#include "engine/record_packer.h"
#include "engine/result_set.h"
#include "engine/runtime.h"  // ColNum makes the column codes

namespace engine {

class tTab;
struct tElemDetail;
struct tPhoto;

// --- Batched readers ---------------------------------------------------------------------------

class tAsyncRefRead {
 public:
  // Over the bytes of `file` after `header`; `largest_gap` bounds the unneeded bytes a span
  // may read between two references. The buffer is 65536 bytes.
  tAsyncRefRead(tDBFile* file, int64_t header, int64_t largest_gap, uint32_t item_size);
  virtual ~tAsyncRefRead() = default;
  tAsyncRefRead(const tAsyncRefRead&) = delete;
  tAsyncRefRead& operator=(const tAsyncRefRead&) = delete;

  void SetBufSize(uint32_t bytes);
  void SetReverse(bool reverse) { reverse_ = reverse; }
  void SetDataLimit(int64_t limit) { data_limit_ = limit; }
  // The page cipher of the data area, pages counted from its start.
  void SetPageKey(const tPswdKey* key);

  // Queues [position, position + length). False when the batch was read instead (full, or
  // the reference lies too far from the span): the caller takes the batch, clears it and
  // queues again. A reference outside the data raises "Неверная ссылка на данные ...".
  bool AsyncReadLen(int64_t position, int32_t length);
  // Item n (1-based) at (n - 1) * item size.
  virtual bool AsyncRead(int64_t n);
  // Items first .. last - 1 while they are accepted, then reads.
  void AsyncReadBlock(int64_t first, int64_t last);
  // Reads the span in one read.
  virtual void DoRead();
  // The i-th queued item (from the end when reversed) once read.
  const uint8_t* GetReadedData(size_t i) const;
  int32_t ReadedLength(size_t i) const;
  size_t Count() const { return refs_.size(); }
  bool IsRead() const { return read_; }
  void Clear();
  uint32_t ItemSize() const { return item_size_; }
  size_t MaxRefs() const { return max_refs_; }

 protected:
  // After a read: the data of the batch in the buffer.
  virtual void AfterRead() {}
  struct Ref {
    int64_t position;
    int32_t length;
  };
  tDBFile* file_;
  int64_t header_;
  int64_t largest_gap_;
  uint32_t item_size_;
  uint32_t capacity_ = 0;
  size_t max_refs_ = 0;
  int64_t max_span_ = 0;
  bool reverse_ = false;
  int64_t data_limit_ = INT64_MAX;
  bool keyed_ = false;
  tPswdKey key_{};
  int64_t span_start_ = 0, span_end_ = 0;
  std::vector<uint8_t> buffer_;
  std::vector<Ref> refs_;
  bool read_ = false;
};

// Packed records of the data area by byte position, unpacked on request.
class tZDTAsyncRead : public tAsyncRefRead {
 public:
  explicit tZDTAsyncRead(tTab& table);
  // Unpacks the i-th record read into `record` (the record length); raw: the packed bytes.
  void Unpack(size_t i, uint8_t* record) const;

 protected:
  tTab& table_;
  std::unique_ptr<tZDTRecUnPacker> trim_;
  std::unique_ptr<tZDTNewRecUnPacker> template_;
};

// The associator's record offsets: entry n - 1 and n give record n's place in the data area.
class tAssoAsyncRead : public tAsyncRefRead {
 public:
  explicit tAssoAsyncRead(tTab& table);
  // Start and length of record n, read through a block of offsets around it.
  void Place(uint32_t n, int64_t& start, int32_t& length);
  // No record past `last` is wanted until told otherwise (0: any): a block reads no further.
  void WantUpTo(uint32_t last) { last_wanted_ = last; }

 private:
  std::vector<uint8_t> block_;
  int64_t block_first_ = -1;  // entry number of block_[0]
  int64_t entries_ = 0;
  uint32_t last_wanted_ = 0;
};

// Records of the data area by record number: at (n - 1) * record length when every record
// packs to its full length, else through the associator.
class tZDTAsyncReadByNum : public tZDTAsyncRead {
 public:
  explicit tZDTAsyncReadByNum(tTab& table);
  bool AsyncRead(int64_t n) override;
  // The greatest record number the coming reads ask for (0: any).
  void WantUpTo(uint32_t last) {
    if (assoc_) assoc_->WantUpTo(last);
  }

 private:
  bool fixed_ = false;
  std::unique_ptr<tAssoAsyncRead> assoc_;
};

// Record images of ".ZDR" (deciphered when read); ByPos takes 1-based image positions.
class tZDRAsyncRead : public tAsyncRefRead {
 public:
  explicit tZDRAsyncRead(tTab& table);

 protected:
  void AfterRead() override;
  tTab& table_;
};
class tZDRAsyncReadByPos : public tZDRAsyncRead {
 public:
  using tZDRAsyncRead::tZDRAsyncRead;
};

// --- Columns and readers -----------------------------------------------------------------------

struct tResCol {
  enum Kind { kPos, kAddr, kRowId, kField, kSrc, kSrcAll } kind = kField;
  int16_t table = 0;    // index in the result's tables; -1 for source columns
  int32_t number = 0;   // the column number as asked
  uint32_t offset = 0;  // in the output row
  uint32_t width = 0;
  uint8_t type = 7;
  bool needs_record = false;
  const tElemDetail* detail = nullptr;  // kField
  const tSrcElement* src = nullptr;     // kSrc
};

class tRReader;

class tResPartReader {
 public:
  tResPartReader(tRReader& reader, tTab& table);
  void AddRecRef(uint32_t reference, uint8_t* row, uint16_t table_index, bool is_number);
  void Reserve(size_t count) { refs_.reserve(count); }
  // Reads every collected reference and fills the rows; the list is emptied.
  void DoRead();
  tTab& Table() const { return table_; }

 private:
  struct Ref {
    bool in_log;
    uint32_t position;
    uint8_t* row;
    uint16_t table;
  };
  void Batch(size_t from, size_t to);
  void Fill(const Ref& ref, const uint8_t* record);
  // The reader's columns of one source table, gathered once.
  const std::vector<const tResCol*>& Columns(uint16_t table) {
    if (table < columns_.size() && columns_[table]) return *columns_[table];
    return GatherColumns(table);
  }
  const std::vector<const tResCol*>& GatherColumns(uint16_t table);
  bool NumberOnly(const Ref& ref);

  tRReader& reader_;
  tTab& table_;
  std::vector<Ref> refs_;
  std::unique_ptr<tZDRAsyncReadByPos> log_;
  std::unique_ptr<tZDTAsyncReadByNum> data_;
  std::vector<uint8_t> record_;
  std::vector<std::optional<std::vector<const tResCol*>>> columns_;
  std::vector<bool> number_only_;
};

class tRReader : public tResultReader {
 public:
  explicit tRReader(tReqResult& result);
  ~tRReader() override;

  // Column codes (ColNum); a negative count or null codes: every column.
  void AddColNums(const uint32_t* codes, int count);
  void OpenCols(bool record_numbers);
  void OpenColumns(const uint32_t* columns, int count, int flag) override;
  int32_t Read(void* buffer, int32_t length) override;
  // Up to `count` rows into the buffer; the rows read.
  int32_t ReadResults(uint8_t* buffer, int32_t count);
  // Origin 0 absolute, 1 relative, 2 from the end; the row number is clamped.
  void Seek(int64_t offset, int origin);
  // Bit set: row of record r, `found` when its bit is set. Value array: the row equal to
  // `row` bytes.
  void LSeek(const void* row, bool& found);
  // Raw rows: the row bytes, or the record numbers of set bits (4 bytes each).
  int32_t LReadResults(uint8_t* buffer, int32_t count);

  uint32_t RowWidth() const { return width_; }
  uint32_t RowNumber() const { return row_; }
  const std::vector<tResCol>& Columns() const { return cols_; }
  // The columns of table index `t`.
  std::vector<const tResCol*> TableColumns(uint16_t t) const;
  tPhoto* Snapshot() const { return photo_; }
  tReqResult& Result() const { return result_; }

 private:
  friend class tResPartReader;
  void BuildResVA();
  uint8_t ReadBitByte(int64_t index);
  bool BitsInMemory() const {
    return !rows_.InFile() && rows_.block.size() == static_cast<size_t>(rows_.size);
  }
  // The first byte of the row bits from `index` on with a bit set; their size when none.
  int64_t NextBitByte(int64_t index);
  // The set bits (record numbers from 1) in the bytes before `index`, through the rank
  // directory made on first use: a jump costs one block's bytes, not the bits before it.
  uint32_t SetBitsBefore(int64_t index);
  // Puts the reader past the `target`-th set bit (row `target`); past the last bit when
  // there are fewer.
  void SeekBitRow(int64_t target);

  tReqResult& result_;
  std::vector<tResCol> cols_;
  std::vector<std::unique_ptr<tResPartReader>> parts_;
  std::vector<tResPartReader*> part_of_table_;
  uint32_t width_ = 0;
  uint32_t row_ = 0;
  uint32_t bit_ = 1;  // the next record number to look at (bit-set results)
  bool record_numbers_ = false;
  tPhoto* photo_ = nullptr;
  tVile rows_;
  std::vector<uint32_t> members_;  // the rows of a sparse bit set (rows_ then holds no bytes)
  bool sparse_ = false;
  std::vector<uint8_t> chunk_;
  int64_t chunk_first_ = -1;
  // rank_[k]: the set bits in the row bytes before block k (kRankBlockBytes each); empty
  // until a jump needs it. The bits of an open reader do not change.
  std::vector<uint32_t> rank_;
};

// The engine's reader of the result.
std::unique_ptr<tResultReader> MakeResultReader(tReqResult& result);

// The order of type-2 rows by the references of two tables (unsigned 32-bit).
int amBuildJoinRank(intptr_t data, const void* a, const void* b);

}  // namespace engine

#endif  // ENGINE_RESULT_READER_H_
