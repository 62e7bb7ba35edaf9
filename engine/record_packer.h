// Packing of table records into the data file and the change log. A record in memory is its
// 3-byte record number followed by its fields at fixed offsets.
//
// Trimming layout (storage kinds 0 and 1; fixed mode for change-log images): runs of
// consecutive non-string fields (the record number first) are copied raw; a string field
// (type 0) is stored up to its first zero byte without trailing blanks, then one zero byte
// when that is shorter than the field. With a key, every packed byte after the record
// number is XORed with the record key (from the record number and record length), packed
// byte j with key byte j mod 8.
//
// Template layout (storage kind 2): a presence bitmap of ceil(M/8) bytes for the M slots
// (slot 0 the record number, slot k field k) flagged in the data header; a flagged slot
// equal to the template sets its bit and stores nothing; every stored slot is raw, or a
// trimmed string with a zero byte when shortened.
#ifndef ENGINE_RECORD_PACKER_H_
#define ENGINE_RECORD_PACKER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/cipher.h"

namespace engine {

struct tPackField {
  uint8_t type = 0;     // engine field type; 0 is the trimmed string
  uint32_t length = 0;  // bytes in the record
};

// Bytes a field's value takes in the trimming layout: the field length, or for a string
// (type 0) its length without trailing blanks plus the end mark, at most the field length.
uint32_t StoredFieldSize(uint8_t type, const uint8_t* value, uint32_t length);

class tZDTRecUnPacker {
 public:
  // `key` (may be null or all zero: no ciphering) must outlive the packer. In fixed mode the
  // whole record is one raw run.
  tZDTRecUnPacker(const std::vector<tPackField>& fields, const tPswdKey* key, bool fixed);

  uint32_t RecordLength() const { return record_length_; }
  // No packed record is longer.
  uint32_t MaxPacked() const { return record_length_; }
  // Packs `record` into `out` (MaxPacked bytes); answers the packed length.
  size_t Pack(const uint8_t* record, uint8_t* out) const;
  // Unpacks one record from [in, end) into `record`; answers the bytes taken, or -12 when
  // the packed bytes end before the record does.
  int32_t Unpack(const uint8_t* in, const uint8_t* end, uint8_t* record) const;
  // The same; `canonical` tells whether Pack gives the bytes taken back from the record, its
  // number aside: nothing ciphered, and no text stored with a blank before its end.
  int32_t Unpack(const uint8_t* in, const uint8_t* end, uint8_t* record, bool& canonical) const;
  // Whether the records of `other` lie in the same runs and texts as these.
  bool SameLayout(const tZDTRecUnPacker& other) const;
  bool Ciphered() const { return key_ != nullptr; }
  // Unpacks only field `field` (0-based) into `value` (its length); 0, or -12 as above.
  int32_t ReadField(const uint8_t* in, const uint8_t* end, size_t field, uint8_t* value) const;

 private:
  struct Run {
    uint32_t record_offset;
    uint32_t length;
    bool string;
    bool operator==(const Run&) const = default;
  };
  tCipherState KeyOf(uint32_t record_number) const;
  // Unpacks the runs up to the one that ends at or after `stop_offset`.
  int32_t Walk(const uint8_t* in, const uint8_t* end, uint8_t* record, uint32_t stop_offset) const;
  // Walk over plain (deciphered) bytes: a whole record's, or `avail` checked as they go.
  // `canonical` as for Unpack.
  int32_t WalkWhole(const uint8_t* in, uint8_t* record, bool& canonical) const;
  int32_t WalkChecked(const uint8_t* in, size_t avail, uint8_t* record, uint32_t stop_offset) const;
  int32_t WalkCiphered(const uint8_t* in, size_t avail, uint8_t* record,
                       uint32_t stop_offset) const;

  // Each text field with the run of other fields after it (length 0: none): where the
  // packed bytes stop matching the record.
  struct Text {
    uint32_t offset;
    uint32_t length;
    uint32_t after_offset;
    uint32_t after_length;
  };
  std::vector<Run> runs_;
  std::vector<Text> texts_;
  std::vector<uint32_t> field_offsets_;
  std::vector<uint32_t> field_lengths_;
  uint32_t record_length_ = 3;
  const tPswdKey* key_;
};

class tZDTNewRecUnPacker {
 public:
  // `record_template` is the plain template record; `slot_flags` has fields + 1 bytes.
  tZDTNewRecUnPacker(const std::vector<tPackField>& fields, std::vector<uint8_t> record_template,
                     std::vector<uint8_t> slot_flags);

  uint32_t RecordLength() const { return record_length_; }
  uint32_t MaxPacked() const {
    return record_length_ + static_cast<uint32_t>(slots_.size() - 1) + bitmap_size_;
  }
  size_t Pack(const uint8_t* record, uint8_t* out) const;
  int32_t Unpack(const uint8_t* in, const uint8_t* end, uint8_t* record) const;

 private:
  struct Slot {
    uint32_t offset;
    uint32_t length;
    bool string;
    int bit;  // -1 when the slot is always stored
  };
  std::vector<Slot> slots_;
  std::vector<uint8_t> template_;
  uint32_t record_length_ = 3;
  uint32_t bitmap_size_ = 0;
};

}  // namespace engine

#endif  // ENGINE_RECORD_PACKER_H_
