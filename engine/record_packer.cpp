// The trimming and template record layouts.
#include "engine/record_packer.h"

#include <algorithm>
#include <cstring>

#include "engine/byte_order.h"
#include "engine/key_compare.h"
#include "engine/result_codes.h"
#include "engine/runtime.h"

namespace engine {

namespace {

// Stored length of a string field: up to its first zero byte, without trailing blanks.
uint32_t TrimmedLength(const uint8_t* f, uint32_t length) {
  const uint8_t* zero = FindZeroByte(f, length);
  uint32_t n = zero ? static_cast<uint32_t>(zero - f) : length;
  while (n > 0 && f[n - 1] == ' ') --n;
  return n;
}

size_t PutString(const uint8_t* f, uint32_t length, uint8_t* out) {
  const uint32_t n = TrimmedLength(f, length);
  CopyFew(out, f, n);
  if (n < length) {
    out[n] = 0;
    return n + 1;
  }
  return n;
}

}  // namespace

uint32_t StoredFieldSize(uint8_t type, const uint8_t* value, uint32_t length) {
  if (type != kFtText) return length;
  return std::min(TrimmedLength(value, length) + 1, length);
}

tZDTRecUnPacker::tZDTRecUnPacker(const std::vector<tPackField>& fields, const tPswdKey* key,
                                 bool fixed)
    : key_(amPswdAddr(key)) {
  runs_.push_back({0, 3, false});
  for (const tPackField& f : fields) {
    field_offsets_.push_back(record_length_);
    field_lengths_.push_back(f.length);
    if (f.type == kFtText && !fixed) {
      runs_.push_back({record_length_, f.length, true});
    } else if (!runs_.back().string) {
      runs_.back().length += f.length;
    } else {
      runs_.push_back({record_length_, f.length, false});
    }
    record_length_ += f.length;
  }
}

tCipherState tZDTRecUnPacker::KeyOf(uint32_t record_number) const {
  tCipherState state;
  amInitPswd(*key_, record_number, record_length_, state);
  return state;
}

size_t tZDTRecUnPacker::Pack(const uint8_t* record, uint8_t* out) const {
  size_t j = 0;
  for (const Run& r : runs_) {
    if (r.string) {
      j += PutString(record + r.record_offset, r.length, out + j);
    } else {
      CopyField(out + j, record + r.record_offset, r.length);
      j += r.length;
    }
  }
  if (key_ != nullptr && j > 3) amCryptData(out + 3, 3, j - 3, KeyOf(ReadRecNum(record)));
  return j;
}

int32_t tZDTRecUnPacker::Walk(const uint8_t* in, const uint8_t* end, uint8_t* record,
                              uint32_t stop_offset) const {
  const size_t avail = end > in ? static_cast<size_t>(end - in) : 0;
  if (avail < 3) return -kZnBadDataFile;
  if (key_ == nullptr) {
    // Plain bytes: whole runs are copied and a text's end is looked for, not byte by byte.
    size_t j = 0;
    for (const Run& r : runs_) {
      uint8_t* f = record + r.record_offset;
      if (!r.string) {
        if (avail - j < r.length) return -kZnBadDataFile;
        CopyField(f, in + j, r.length);
        j += r.length;
      } else {
        const size_t look = std::min<size_t>(r.length, avail - j);
        const uint8_t* zero = FindZeroByte(in + j, look);
        const size_t k = zero != nullptr ? static_cast<size_t>(zero - (in + j)) : look;
        if (zero == nullptr && look < r.length) return -kZnBadDataFile;
        CopyFew(f, in + j, k);
        FillFew(f + k, ' ', r.length - k);
        j += zero != nullptr ? k + 1 : k;
      }
      if (r.record_offset + r.length >= stop_offset) break;
    }
    return static_cast<int32_t>(j);
  }
  tCipherState state;
  if (key_ != nullptr) state = KeyOf(ReadRecNum(in));
  auto plain = [&](size_t j) -> uint8_t {
    return key_ != nullptr && j >= 3 ? in[j] ^ state.block[j & 7] : in[j];
  };
  size_t j = 0;
  for (const Run& r : runs_) {
    uint8_t* f = record + r.record_offset;
    if (!r.string) {
      if (avail - j < r.length) return -kZnBadDataFile;
      for (uint32_t k = 0; k < r.length; ++k) f[k] = plain(j + k);
      j += r.length;
    } else {
      uint32_t k = 0;
      while (k < r.length) {
        if (j >= avail) return -kZnBadDataFile;
        const uint8_t b = plain(j++);
        if (b == 0) break;
        f[k++] = b;
      }
      std::memset(f + k, ' ', r.length - k);
    }
    if (r.record_offset + r.length >= stop_offset) break;
  }
  return static_cast<int32_t>(j);
}

int32_t tZDTRecUnPacker::Unpack(const uint8_t* in, const uint8_t* end, uint8_t* record) const {
  return Walk(in, end, record, record_length_);
}

int32_t tZDTRecUnPacker::ReadField(const uint8_t* in, const uint8_t* end, size_t field,
                                   uint8_t* value) const {
  if (field >= field_offsets_.size()) return -kZnBadOperand;
  std::vector<uint8_t> record(record_length_);
  const uint32_t off = field_offsets_[field], len = field_lengths_[field];
  const int32_t rc = Walk(in, end, record.data(), off + len);
  if (rc < 0) return rc;
  std::memcpy(value, record.data() + off, len);
  return 0;
}

tZDTNewRecUnPacker::tZDTNewRecUnPacker(const std::vector<tPackField>& fields,
                                       std::vector<uint8_t> record_template,
                                       std::vector<uint8_t> slot_flags)
    : template_(std::move(record_template)) {
  int bits = 0;
  auto add = [&](uint32_t length, bool string) {
    const size_t s = slots_.size();
    const bool flagged = s < slot_flags.size() && slot_flags[s] == 1;
    slots_.push_back({record_length_, length, string, flagged ? bits++ : -1});
    record_length_ += length;
  };
  record_length_ = 0;
  add(3, false);
  for (const tPackField& f : fields) add(f.length, f.type == kFtText);
  bitmap_size_ = static_cast<uint32_t>((bits + 7) / 8);
  template_.resize(record_length_, 0);
}

size_t tZDTNewRecUnPacker::Pack(const uint8_t* record, uint8_t* out) const {
  std::memset(out, 0, bitmap_size_);
  size_t j = bitmap_size_;
  for (const Slot& s : slots_) {
    const uint8_t* f = record + s.offset;
    if (s.bit >= 0 && std::memcmp(f, template_.data() + s.offset, s.length) == 0) {
      out[s.bit / 8] |= static_cast<uint8_t>(1u << (s.bit % 8));
    } else if (s.string) {
      j += PutString(f, s.length, out + j);
    } else {
      std::memcpy(out + j, f, s.length);
      j += s.length;
    }
  }
  return j;
}

int32_t tZDTNewRecUnPacker::Unpack(const uint8_t* in, const uint8_t* end, uint8_t* record) const {
  const size_t avail = end > in ? static_cast<size_t>(end - in) : 0;
  if (avail < bitmap_size_) return -kZnBadDataFile;
  size_t j = bitmap_size_;
  for (const Slot& s : slots_) {
    uint8_t* f = record + s.offset;
    if (s.bit >= 0 && (in[s.bit / 8] & (1u << (s.bit % 8)))) {
      std::memcpy(f, template_.data() + s.offset, s.length);
    } else if (s.string) {
      uint32_t k = 0;
      while (k < s.length) {
        if (j >= avail) return -kZnBadDataFile;
        const uint8_t b = in[j++];
        if (b == 0) break;
        f[k++] = b;
      }
      std::memset(f + k, ' ', s.length - k);
    } else {
      if (avail - j < s.length) return -kZnBadDataFile;
      std::memcpy(f, in + j, s.length);
      j += s.length;
    }
  }
  return static_cast<int32_t>(j);
}

}  // namespace engine
