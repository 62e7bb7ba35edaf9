// Bit sets of record numbers.
#include "engine/bit_set.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "engine/error_info.h"
#include "engine/runtime.h"

namespace engine {

namespace {

// Builds, combines and counts bit sets of record numbers. A tBitsWriter is told whether its
// content is valid, then prepared for a highest record number, then fed through PutNum. In memory
// each number changes its bit at once; for a set in a file, numbers wait in a pending list until
// Flush passes over the whole set in chunks and applies them. The functions on whole sets also go
// chunk by chunk and count the bits of each result on the way, so no second pass is needed.
constexpr std::array<uint8_t, 256> MakeBitCounts() {
  std::array<uint8_t, 256> t{};
  // Each entry builds on a smaller one, so the order must rise: 13 is 1 plus the count of 6, which
  // is 2, giving 3.
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>((i & 1) + t[i / 2]);
  return t;
}
constexpr std::array<uint8_t, 256> kBitCounts = MakeBitCounts();
// Bytes handled at a time; one chunk covers 524288 record numbers.
constexpr int64_t kChunk = 65536;

// Works on four bytes at a time, then on the rest singly. The words go through memcpy, so neither
// pointer needs alignment, and byte order does not matter to a bitwise operation.
template <typename Op>
void Combine(void* dest, const void* source, size_t length, Op op) {
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(source);
  size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    uint32_t x, y;
    std::memcpy(&x, d + i, 4);
    std::memcpy(&y, s + i, 4);
    x = op(x, y);
    std::memcpy(d + i, &x, 4);
  }
  for (; i < length; ++i) d[i] = static_cast<uint8_t>(op(uint32_t{d[i]}, uint32_t{s[i]}));
}

// The mask of the valid bits of byte `index` in a set over records up to `max`.
uint8_t ValidBits(int64_t index, uint32_t max) {
  uint8_t m = 0xFF;
  if (index == 0) m &= 0xFE;
  // For max 20 byte 2 gets the mask 0x1F, which keeps records 16 to 20. With max below 8 both
  // masks meet in byte 0: max 5 leaves 0x3E.
  if (index == max / 8) m &= static_cast<uint8_t>((2u << (max % 8)) - 1);
  return m;
}

}  // namespace

void amAndBits(void* d, const void* s, size_t n) {
  Combine(d, s, n, [](uint32_t x, uint32_t y) { return x & y; });
}
void amOrBits(void* d, const void* s, size_t n) {
  Combine(d, s, n, [](uint32_t x, uint32_t y) { return x | y; });
}
void amXorBits(void* d, const void* s, size_t n) {
  Combine(d, s, n, [](uint32_t x, uint32_t y) { return x ^ y; });
}
void amAndNotBits(void* d, const void* s, size_t n) {
  Combine(d, s, n, [](uint32_t x, uint32_t y) { return x & ~y; });
}

uint32_t amCountBits(const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t n = 0;
  size_t i = 0;
  // A sparse set is mostly zero: 64 bytes at a time are passed while they are.
  for (; i + 64 <= length; i += 64) {
    uint64_t w[8];
    std::memcpy(w, p + i, 64);
    if ((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0) continue;
    for (const uint64_t word : w) n += static_cast<uint32_t>(std::popcount(word));
  }
  for (uint64_t word; i + 8 <= length; i += 8) {
    std::memcpy(&word, p + i, 8);
    if (word != 0) n += static_cast<uint32_t>(std::popcount(word));
  }
  // At most seven bytes are left here.
  for (; i < length; ++i) n += kBitCounts[p[i]];
  return n;
}

// Needs SetContentValid and the operation to be settled first: they decide whether the content is
// filled and with what. For a set in a file the filling waits for the first Flush.
void tBitsWriter::Prepare(uint32_t max) {
  max_ = max;
  if (!valid_) count_ = operation_ == kBitsSet ? 0 : static_cast<int32_t>(max);
  if (bits_.InFile()) {
    // Three bytes for each bit of the set, up to 65535 bytes: a set of 100 bytes may collect 800
    // numbers, a large one 21845.
    capacity_ = static_cast<size_t>(std::min<int64_t>(bits_.size * 24, 65535)) / 3 * 3;
    pending_.clear();
    pending_.reserve(capacity_);
  } else if (!valid_) {
    ApplyChunk(bits_.block.data(), 0, bits_.size, true);
    valid_ = true;
  }
}

void tBitsWriter::SetBitOper(int operation) {
  // The pending list holds bare numbers, so they must be applied under the operation they were
  // given for.
  if (operation != operation_ && !pending_.empty()) Flush();
  operation_ = operation;
}

void tBitsWriter::PutNum(uint32_t r) {
  // Dropping these keeps the bit of record 0 and the bits above the maximum as they are.
  if (r == 0 || r > max_) return;
  if (!bits_.InFile()) {
    uint8_t& b = bits_.block[r / 8];
    const uint8_t bit = static_cast<uint8_t>(1u << (r % 8));
    // The count moves only when the bit does, so a number given twice counts once.
    if (operation_ == kBitsSet && !(b & bit)) {
      b |= bit;
      ++count_;
    } else if (operation_ == kBitsClear && (b & bit)) {
      b &= static_cast<uint8_t>(~bit);
      --count_;
    }
    return;
  }
  uint8_t packed[3];
  PosToRecNum(r, packed);
  pending_.insert(pending_.end(), packed, packed + 3);
  // Flushes as soon as another number would not fit, so the list stays within its reserved room.
  if (pending_.size() + 3 > capacity_) Flush();
}

void tBitsWriter::ApplyChunk(uint8_t* chunk, int64_t first, int64_t length, bool fresh) {
  if (fresh) {
    std::memset(chunk, operation_ == kBitsSet ? 0 : 0xFF, static_cast<size_t>(length));
    // Only the first and the last byte of the set hold bits without a record, and each is masked
    // only in the chunk that contains it.
    for (int64_t i : {int64_t{0}, int64_t{max_ / 8}})
      if (i >= first && i < first + length) chunk[i - first] &= ValidBits(i, max_);
  }
  // The list is unsorted, so every chunk looks through all of it and takes its own numbers. In the
  // chunk from byte 65536, record 524297 is bit 1 of the chunk's byte 1.
  for (size_t k = 0; k < pending_.size(); k += 3) {
    const uint32_t r = ReadRecNum(&pending_[k]);
    const int64_t i = r / 8;
    if (i < first || i >= first + length) continue;
    uint8_t& b = chunk[i - first];
    const uint8_t bit = static_cast<uint8_t>(1u << (r % 8));
    if (operation_ == kBitsSet && !(b & bit)) {
      b |= bit;
      ++count_;
    } else if (operation_ == kBitsClear && (b & bit)) {
      b &= static_cast<uint8_t>(~bit);
      --count_;
    }
  }
}

// Runs through the whole set even with nothing pending, which is how invalid content in a file
// gets filled.
void tBitsWriter::Flush() {
  if (!bits_.InFile()) return;
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(kChunk, bits_.size)));
  for (int64_t at = 0; at < bits_.size; at += kChunk) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(kChunk, bits_.size - at));
    // Invalid content is not read; ApplyChunk makes the chunk from nothing.
    if (valid_) {
      const int32_t r = amReadPosVile(bits_, at, chunk.data(), n);
      if (r != n) ZnAbort(r < 0 ? -r : kZnIOError);
    }
    ApplyChunk(chunk.data(), at, n, !valid_);
    const int32_t w = amWritePosVile(bits_, at, chunk.data(), n);
    if (w != n) ZnAbort(w < 0 ? -w : kZnIOError);
  }
  // Cleared only after the last chunk, since each one needs the full list.
  pending_.clear();
  valid_ = true;
}

// A set in a file is flushed and counted anew from its bytes. A failed read here gives a negative
// result, while a failure inside Flush raises.
int32_t tBitsWriter::GetBitCount() {
  if (!bits_.InFile()) return count_;
  Flush();
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(kChunk, bits_.size)));
  int32_t total = 0;
  for (int64_t at = 0; at < bits_.size; at += kChunk) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(kChunk, bits_.size - at));
    const int32_t r = amReadPosVile(bits_, at, chunk.data(), n);
    if (r != n) return r < 0 ? r : -kZnIOError;
    total += static_cast<int32_t>(amCountBits(chunk.data(), static_cast<size_t>(n)));
  }
  return count_ = total;
}

std::unique_ptr<tBitsWriter> CreateBitsWriter(uint32_t max, tVile& bits) {
  tZnResult rc = amCreateVile(bits, max / 8 + 1, 1, 7, 0);
  if (rc == 0) rc = amZeroVile(bits);
  if (rc < 0) ZnAbort(-rc);
  auto writer = std::make_unique<tBitsWriter>(bits);
  // Must come before Prepare: the bytes are already zero, and the writer then starts with a count
  // of 0 and fills nothing.
  writer->SetContentValid(true);
  writer->Prepare(max);
  return writer;
}

// Both inputs of a chunk are read before it is written, so dest may be a or b. Bytes of dest
// beyond the shortest length stay as they were.
int32_t amCrossTwoBits(tVile& a, tVile& b, tVile& dest, tBitsOperation operation) {
  const int64_t length = std::min({a.size, b.size, dest.size});
  std::vector<uint8_t> da(static_cast<size_t>(std::min<int64_t>(kChunk, length)));
  std::vector<uint8_t> db(da.size());
  int32_t total = 0;
  for (int64_t at = 0; at < length; at += kChunk) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(kChunk, length - at));
    int32_t r = amReadPosVile(a, at, da.data(), n);
    // b is read only after a full read of a, so the one test below covers both.
    if (r == n) r = amReadPosVile(b, at, db.data(), n);
    if (r != n) return r < 0 ? r : -kZnIOError;
    operation(da.data(), db.data(), static_cast<size_t>(n));
    total += static_cast<int32_t>(amCountBits(da.data(), static_cast<size_t>(n)));
    r = amWritePosVile(dest, at, da.data(), n);
    if (r != n) return r < 0 ? r : -kZnIOError;
  }
  return total;
}

int32_t amTouchBits(tVile& a, tVile& b) {
  std::vector<uint8_t> da(static_cast<size_t>(std::min<int64_t>(kChunk, a.size)));
  std::vector<uint8_t> db(da.size());
  int32_t total = 0;
  for (int64_t at = 0; at < a.size; at += kChunk) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(kChunk, a.size - at));
    int32_t r = amReadPosVile(a, at, da.data(), n);
    if (r != n) return r < 0 ? r : -kZnIOError;
    // How much of this chunk b covers. With a of 100000 and b of 70000 bytes, the second chunk has
    // n 34464 and nb 4464; the other 30000 bytes count as zero. Past the end of b it is 0.
    const int32_t nb = static_cast<int32_t>(std::clamp<int64_t>(b.size - at, 0, n));
    if (nb > 0 && amReadPosVile(b, at, db.data(), nb) != nb) return -kZnIOError;
    std::memset(db.data() + nb, 0, static_cast<size_t>(n - nb));
    amAndBits(da.data(), db.data(), static_cast<size_t>(n));
    total += static_cast<int32_t>(amCountBits(da.data(), static_cast<size_t>(n)));
    r = amWritePosVile(a, at, da.data(), n);
    if (r != n) return r < 0 ? r : -kZnIOError;
  }
  return total;
}

}  // namespace engine
