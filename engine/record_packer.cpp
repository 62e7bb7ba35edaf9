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

// The bytes of `x` that are not a blank: each one's top bit set, exact for every byte.
uint64_t NonBlankBytes(uint64_t x) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  const uint64_t t = x ^ 0x2020202020202020u;
  return (((t & kLow7) + kLow7) | t) & ~kLow7;
}

// The byte after the highest one marked in `mask`.
int64_t PastTopByte(uint64_t mask) {
  return (63 - __builtin_clzll(mask)) / 8 + 1;
}

// Stored length of a string field: up to its first zero byte, without trailing blanks. The
// blanks, often most of a long field, are passed a word at a time.
uint32_t TrimmedLength(const uint8_t* f, uint32_t length) {
  const uint8_t* zero = FindZeroByte(f, length);
  int64_t n = zero ? zero - f : length;
  for (; n >= 8; n -= 8) {
    uint64_t w;
    std::memcpy(&w, f + n - 8, 8);
    if (const uint64_t m = NonBlankBytes(w)) return static_cast<uint32_t>(n - 8 + PastTopByte(m));
  }
  if (length >= 8) {
    uint64_t w;
    std::memcpy(&w, f, 8);
    const uint64_t m = NonBlankBytes(w) & LowBytesMask(n);
    return m != 0 ? static_cast<uint32_t>(PastTopByte(m)) : 0;
  }
  while (n > 0 && f[n - 1] == ' ') --n;
  return static_cast<uint32_t>(n);
}

size_t PutString(const uint8_t* f, uint32_t length, uint8_t* out) {
  if (length >= 8 && length <= 16) {
    // Two words that may overlap: the end is found by masks, and the bytes past it are
    // stored as zeros, the first of them the end mark; the rest are left to the fields
    // after (a packed record has room for each field's whole length).
    uint64_t a, b;
    std::memcpy(&a, f, 8);
    std::memcpy(&b, f + length - 8, 8);
    const int64_t s = length - 8;
    int64_t k = length;
    if (const uint64_t m = ZeroBytesMask(a))
      k = __builtin_ctzll(m) >> 3;
    else if (const uint64_t m = ZeroBytesMask(b))
      k = s + (__builtin_ctzll(m) >> 3);
    // Mostly no blank or a few end a value.
    int64_t n = k;
    if (n > 0 && f[n - 1] == ' ' && (--n > 0 && f[n - 1] == ' ')) {
      if (const uint64_t m = NonBlankBytes(b) & LowBytesMask(n - s))
        n = s + PastTopByte(m);
      else if (const uint64_t m = NonBlankBytes(a) & LowBytesMask(n))
        n = PastTopByte(m);
      else
        n = 0;
    }
    a &= LowBytesMask(n);
    b &= LowBytesMask(n - s);
    std::memcpy(out, &a, 8);
    std::memcpy(out + s, &b, 8);
    return n < length ? static_cast<size_t>(n) + 1 : static_cast<size_t>(n);
  }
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
  for (size_t i = 0; i < runs_.size(); ++i) {
    if (!runs_[i].string) continue;
    Text t{runs_[i].record_offset, runs_[i].length, 0, 0};
    if (i + 1 < runs_.size() && !runs_[i + 1].string) {
      t.after_offset = runs_[i + 1].record_offset;
      t.after_length = runs_[i + 1].length;
    }
    texts_.push_back(t);
  }
}

tCipherState tZDTRecUnPacker::KeyOf(uint32_t record_number) const {
  tCipherState state;
  amInitPswd(*key_, record_number, record_length_, state);
  return state;
}

size_t tZDTRecUnPacker::Pack(const uint8_t* record, uint8_t* out) const {
  // The record goes over whole; a text shorter than its field moves what follows it down.
  CopyFew(out, record, record_length_);
  size_t shift = 0;
  for (const Text& t : texts_) {
    const size_t stored = PutString(record + t.offset, t.length, out + t.offset - shift);
    shift += t.length - stored;
    if (shift != 0 && t.after_length != 0)
      CopyField(out + t.after_offset - shift, record + t.after_offset, t.after_length);
  }
  const size_t j = record_length_ - shift;
  if (key_ != nullptr && j > 3) amCryptData(out + 3, 3, j - 3, KeyOf(ReadRecNum(record)));
  return j;
}

// No field takes more bytes than it has in the record, so with a whole record's bytes at
// hand none can pass the end: the bytes go over whole, and only a text, and after a
// shortened one what follows, are looked at again.
inline int32_t tZDTRecUnPacker::WalkWhole(const uint8_t* in, uint8_t* record,
                                          bool& canonical) const {
  CopyFew(record, in, record_length_);
  size_t shift = 0;
  bool trimmed = true;
  for (const Text& t : texts_) {
    const uint8_t* from = in + t.offset - shift;
    const size_t k = CopyTextToZero(record + t.offset, from, t.length);
    // Pack stores a text without the blanks before its end. (Read where it came from: the
    // copy's stores may not have landed yet.)
    trimmed &= k == 0 || from[k - 1] != ' ';
    if (k < t.length) shift += t.length - k - 1;
    if (shift != 0 && t.after_length != 0)
      CopyField(record + t.after_offset, in + t.after_offset - shift, t.after_length);
  }
  canonical = trimmed;
  return static_cast<int32_t>(record_length_ - shift);
}

__attribute__((noinline)) int32_t tZDTRecUnPacker::WalkChecked(const uint8_t* in, size_t avail,
                                                               uint8_t* record,
                                                               uint32_t stop_offset) const {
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

__attribute__((noinline)) int32_t tZDTRecUnPacker::WalkCiphered(const uint8_t* in, size_t avail,
                                                                uint8_t* record,
                                                                uint32_t stop_offset) const {
  // A record never takes more than its length: that much is deciphered at once and walked
  // as plain bytes.
  const size_t n = std::min<size_t>(avail, record_length_);
  constexpr size_t kOnStack = 2048;
  uint8_t local[kOnStack];
  std::vector<uint8_t> large;
  uint8_t* plain = local;
  if (n > kOnStack) {
    large.resize(n);
    plain = large.data();
  }
  std::memcpy(plain, in, n);
  amCryptData(plain + 3, 3, n - 3, KeyOf(ReadRecNum(in)));
  bool canonical = false;
  if (n == record_length_ && stop_offset >= record_length_)
    return WalkWhole(plain, record, canonical);
  return WalkChecked(plain, n, record, stop_offset);
}

int32_t tZDTRecUnPacker::Walk(const uint8_t* in, const uint8_t* end, uint8_t* record,
                              uint32_t stop_offset) const {
  const size_t avail = end > in ? static_cast<size_t>(end - in) : 0;
  if (avail < 3) return -kZnBadDataFile;
  if (key_ != nullptr) return WalkCiphered(in, avail, record, stop_offset);
  bool canonical = false;
  if (avail >= record_length_ && stop_offset >= record_length_)
    return WalkWhole(in, record, canonical);
  return WalkChecked(in, avail, record, stop_offset);
}

int32_t tZDTRecUnPacker::Unpack(const uint8_t* in, const uint8_t* end, uint8_t* record) const {
  return Walk(in, end, record, record_length_);
}

int32_t tZDTRecUnPacker::Unpack(const uint8_t* in, const uint8_t* end, uint8_t* record,
                                bool& canonical) const {
  canonical = false;
  // Only the common road tells; the others are not worth the care.
  if (key_ == nullptr && end > in && static_cast<size_t>(end - in) >= record_length_)
    return WalkWhole(in, record, canonical);
  return Walk(in, end, record, record_length_);
}

bool tZDTRecUnPacker::SameLayout(const tZDTRecUnPacker& other) const {
  return record_length_ == other.record_length_ && runs_ == other.runs_;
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
