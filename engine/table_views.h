// Views of a table's files for the routines that walk or rewrite them whole (index building,
// verification, pack, repair): a value-array stream over a region of an engine file with the
// data-file or associator cipher, and `tPVArray`, a sequential array of packed records.
#ifndef ENGINE_TABLE_VIEWS_H_
#define ENGINE_TABLE_VIEWS_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/cipher.h"
#include "engine/db_file.h"
#include "engine/record_packer.h"
#include "engine/virtual_array.h"

namespace engine {

// The bytes of `file` from `start` on as a value-array stream; positions count from `start`.
// Failures record the I/O error and raise EDBFileStream. The file must outlive the stream.
class tFileVAStream : public tVAStream {
 public:
  enum class Cipher { kNone, kPage, kAsso };
  // kPage: the data-file page cipher with `key`, pages counted from `start`; kAsso: every
  // byte XORed with `asso_byte` (nothing when it is 0).
  tFileVAStream(tDBFile* file, int64_t start, Cipher cipher = Cipher::kNone,
                const tPswdKey* key = nullptr, uint8_t asso_byte = 0);
  int64_t Size() override;
  void SetSize(int64_t size) override;
  void Read(int64_t position, void* buffer, size_t count) override;
  void Write(int64_t position, const void* buffer, size_t count) override;
  int64_t FileOffset() const override { return start_; }

 private:
  void Transform(void* buffer, int64_t position, size_t count) const;

  tDBFile* file_;
  int64_t start_;
  Cipher cipher_;
  tPswdKey key_{};
  bool keyed_ = false;
  uint8_t asso_byte_;
};

// Packed records one after another: reading unpacks each into a record buffer, writing
// packs each and appends it. The buffer always holds at least one largest packed record.
class tPVArray {
 public:
  // Over `length` bytes of `stream` holding `count` records; one of the packers is given
  // (both must outlive the array).
  tPVArray(std::shared_ptr<tVAStream> stream, int64_t length, int64_t count,
           std::unique_ptr<tZDTRecUnPacker> packer,
           std::unique_ptr<tZDTNewRecUnPacker> template_packer);
  // Flushes, swallowing errors: callers must Flush() first to see a failure.
  ~tPVArray();
  tPVArray(const tPVArray&) = delete;
  tPVArray& operator=(const tPVArray&) = delete;

  // From the first record: reading, or writing over an empty array.
  void StartScan(bool write);
  // The next record unpacked, or null after the last; damaged packed bytes raise
  // EZNCException (12).
  const uint8_t* GetNext();
  // The same, unpacked into `record` (RecordLength bytes) in place of the array's own buffer.
  const uint8_t* GetNext(uint8_t* record);
  // The stored bytes of the record the last GetNext gave, when packing that record again
  // gives them back (its number aside); else null. Valid until the next read.
  const uint8_t* LastStored(size_t& size) const {
    size = last_size_;
    return last_stored_;
  }
  // Whether records stored here may go into `other` as they are, their numbers aside: the
  // same trimming layout, and no record ciphered on either side.
  bool StoresAs(const tPVArray& other) const;
  // Packs and appends one record.
  void PutNext(const uint8_t* record);
  // Packs one record into `out` (MaxPacked bytes) without appending it; answers the packed
  // length.
  size_t Pack(const uint8_t* record, uint8_t* out) const;
  // Appends `records` records packed by Pack, `size` bytes in all. The `room` bytes before
  // `bytes` are the caller's to overwrite: what the buffer holds goes out there with them.
  void PutPacked(uint8_t* bytes, size_t size, int64_t records, size_t room = 0);
  void Flush();
  // Byte position of the next record, the records so far and the data length.
  int64_t Position() const { return position_; }
  int64_t Count() const { return count_; }
  // Records read or written so far.
  int64_t Done() const { return done_; }
  int64_t Length() const { return length_; }
  uint32_t RecordLength() const { return record_length_; }
  uint32_t MaxPacked() const { return max_packed_; }

 private:
  // The record packed at `in` (the bytes end at `end`) unpacked into `record`, and passed.
  const uint8_t* Unpacked(const uint8_t* in, const uint8_t* end, uint8_t* record);

  std::shared_ptr<tVAStream> stream_;
  std::unique_ptr<tZDTRecUnPacker> packer_;
  std::unique_ptr<tZDTNewRecUnPacker> template_packer_;
  int64_t length_;
  int64_t count_;
  uint32_t record_length_ = 0;
  uint32_t max_packed_ = 0;
  bool write_ = false;
  int64_t position_ = 0;  // of the next record
  int64_t done_ = 0;      // records read or written
  std::vector<uint8_t> buffer_;
  int64_t buf_start_ = 0;  // stream position of buffer_[0]
  size_t buf_fill_ = 0;
  std::vector<uint8_t> record_;
  const uint8_t* last_stored_ = nullptr;
  size_t last_size_ = 0;
};

}  // namespace engine

#endif  // ENGINE_TABLE_VIEWS_H_
