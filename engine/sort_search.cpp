// The engine's quicksort (median of three, insertion below 25 items, an explicit stack), the
// radix sort of index items (long runs in two lanes) and the binary search over sorted items.
#include "engine/sort_search.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/env.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace engine {

namespace {

class Items {
 public:
  Items(uint8_t* base, size_t size, tCmpRoutine routine, intptr_t data)
      : base_(base), size_(size), routine_(routine), data_(data), tmp_(size) {}
  uint8_t* At(ptrdiff_t i) const { return base_ + i * size_; }
  int Cmp(const void* a, const void* b) const { return routine_(data_, a, b); }
  void Swap(ptrdiff_t i, ptrdiff_t j) {
    std::memcpy(tmp_.data(), At(i), size_);
    std::memcpy(At(i), At(j), size_);
    std::memcpy(At(j), tmp_.data(), size_);
  }
  size_t size() const { return size_; }

 private:
  uint8_t* base_;
  size_t size_;
  tCmpRoutine routine_;
  intptr_t data_;
  std::vector<uint8_t> tmp_;
};

void InsertionSort(Items& items, ptrdiff_t lo, ptrdiff_t hi, uint8_t* hold) {
  for (ptrdiff_t i = lo + 1; i <= hi; ++i) {
    std::memcpy(hold, items.At(i), items.size());
    ptrdiff_t j = i;
    while (j > lo && items.Cmp(items.At(j - 1), hold) > 0) --j;
    if (j != i) {
      std::memmove(items.At(j + 1), items.At(j), (i - j) * items.size());
      std::memcpy(items.At(j), hold, items.size());
    }
  }
}

// The radix sort's state: bucket tables per digit, so that the recursion keeps only its
// position on the stack.
class RadixSorter {
 public:
  static constexpr size_t N = 256;
  struct Buckets {
    size_t count[N], head[N], end[N];
  };

  RadixSorter(size_t item_size, const tRadixOrder& order)
      : size_(item_size), order_(order), tmp_(item_size), buckets_(order.count) {
    // The leading digits that are plain bytes in place compare with memcmp.
    while (prefix_ < order.count && order.at[prefix_] == prefix_ && order.mask[prefix_] == 0)
      ++prefix_;
  }

  bool Sorted(const uint8_t* base, size_t count) const {
    for (size_t i = 1; i < count; ++i)
      if (Compare(base + (i - 1) * size_, base + i * size_, 0) > 0) return false;
    return true;
  }

  void Sort(uint8_t* base, size_t count, int digit) {
    while (true) {
      if (count <= kShortRun && order_.count - digit <= kWordDigits) {
        SortByWords(base, count, digit);
        return;
      }
      if (count <= kSmall) {
        Insertion(base, count, digit);
        return;
      }
      if (digit >= order_.count) return;  // all equal
      bool skip = false;
      size_t largest = 0, largest_start = 0;
      Level(buckets_[digit], base, count, digit, skip, largest, largest_start);
      if (!skip) {
        base += largest_start * size_;
        count = largest;
      }
      ++digit;
    }
  }

 private:
  static constexpr size_t kSmall = 24;

  // A run that fits in the cache and whose remaining digits fit in two words is sorted as
  // (words, place) triples: by their varying bytes, least significant first, each a stable
  // counting pass (short runs by insertion), then moved into that order through a buffer.
  static constexpr size_t kShortRun = 32768;
  static constexpr size_t kInsertRun = 48;
  static constexpr int kWordDigits = 16;
  struct Keyed {
    uint64_t word[2];
    uint32_t place;
  };
  struct Gathered {
    uint64_t key;
    uint32_t place;
  };
  static constexpr int kGatherDigit = 11;
  static bool Below(const Keyed& a, const Keyed& b) {
    return a.word[0] != b.word[0] ? a.word[0] < b.word[0] : a.word[1] < b.word[1];
  }

  void SortByWords(uint8_t* base, size_t count, int digit) {
    keyed_.resize(count);
#if defined(__x86_64__)
    if (!GatherByShuffle(base, count, digit))
#endif
      GatherByDigits(base, count, digit);
    SortGathered(base, count);
  }

#if defined(__x86_64__)
  // The same with one byte shuffle an item, when the digits left lie in its first 16 bytes.
  __attribute__((target("ssse3"))) bool GatherByShuffle(const uint8_t* base, size_t count,
                                                        int digit) {
    static const bool can = __builtin_cpu_supports("ssse3");
    if (!can) return false;
    alignas(16) uint8_t pick[16], flip[16];
    for (int j = 0; j < 16; ++j) {
      // Word 0 is the low half, its most significant byte the first digit.
      const int slot = j < 8 ? 7 - j : 23 - j;
      const int d = digit + j;
      if (d < order_.count && order_.at[d] >= 16) return false;
      pick[slot] = d < order_.count ? static_cast<uint8_t>(order_.at[d]) : 0x80;
      flip[slot] = d < order_.count ? order_.mask[d] : 0;
    }
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(pick));
    const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(flip));
    // Items whose 16 bytes would reach past the run are copied out first.
    const size_t bytes = count * size_;
    const size_t whole = size_ >= 16 ? count : bytes >= 16 ? (bytes - 16) / size_ + 1 : 0;
    alignas(16) uint8_t last[16] = {};
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* item = base + i * size_;
      if (i >= whole) {
        std::memcpy(last, item, size_);
        item = last;
      }
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(item));
      v = _mm_xor_si128(_mm_shuffle_epi8(v, shuffle), mask);
      Keyed& k = keyed_[i];
      k.word[0] = static_cast<uint64_t>(_mm_cvtsi128_si64(v));
      k.word[1] = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
      k.place = static_cast<uint32_t>(i);
    }
    return true;
  }
#endif

  void GatherByDigits(const uint8_t* base, size_t count, int digit) {
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* item = base + i * size_;
      // Each word gathered in a register, not through the array.
      uint64_t words[2] = {0, 0};
      int d = digit;
      for (int w = 0; w < 2; ++w)
        for (int shift = 56; shift >= 0 && d < order_.count; shift -= 8, ++d)
          words[w] |= uint64_t{Value(item, d)} << shift;
      Keyed& k = keyed_[i];
      k.word[0] = words[0];
      k.word[1] = words[1];
      k.place = static_cast<uint32_t>(i);
    }
  }

  // Orders the triples, then the items by them.
  void SortGathered(uint8_t* base, size_t count) {
    Keyed* sorted = keyed_.data();
    if (count <= kInsertRun) {
      for (size_t i = 1; i < count; ++i) {
        const Keyed k = sorted[i];
        size_t j = i;
        for (; j > 0 && Below(k, sorted[j - 1]); --j) sorted[j] = sorted[j - 1];
        sorted[j] = k;
      }
    } else {
      sorted = ByVaryingDigits(count);
    }
    moved_.resize(count * size_);
    if (size_ >= 8 && size_ <= 16) {
      // Two overlapping words an item, as Swap does: no call per item.
      for (size_t i = 0; i < count; ++i) {
        const uint8_t* from = base + size_t{sorted[i].place} * size_;
        uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + size_ - 8, 8);
        std::memcpy(&moved_[i * size_], &head, 8);
        std::memcpy(&moved_[i * size_ + size_ - 8], &tail, 8);
      }
    } else {
      for (size_t i = 0; i < count; ++i)
        std::memcpy(&moved_[i * size_], base + size_t{sorted[i].place} * size_, size_);
    }
    std::memcpy(base, moved_.data(), count * size_);
  }

  // Least significant digit first over what differs somewhere in the run; answers where the
  // sorted triples ended.
  Keyed* ByVaryingDigits(size_t count) {
    uint64_t varies[2] = {0, 0};
    for (size_t i = 1; i < count; ++i)
      for (int w = 0; w < 2; ++w) varies[w] |= keyed_[i].word[w] ^ keyed_[0].word[w];
#if defined(__x86_64__)
    if (CanGatherBits() && __builtin_popcountll(varies[0]) + __builtin_popcountll(varies[1]) <= 64)
      return ByVaryingBits(count, varies);
#endif
    return ByVaryingBytes(count, varies);
  }

#if defined(__x86_64__)
  static bool CanGatherBits() {
    static const bool can = __builtin_cpu_supports("bmi2");
    return can;
  }

  // The bits that vary, gathered into one word in their order (the others are the same in
  // every item), sorted in passes of up to 11 of them: fewer and smaller than by bytes.
  __attribute__((target("bmi2"))) Keyed* ByVaryingBits(size_t count, const uint64_t varies[2]) {
    const int low_bits = __builtin_popcountll(varies[1]);
    const int bits = __builtin_popcountll(varies[0]) + low_bits;
    if (bits == 0) return keyed_.data();
    gathered_.resize(count);
    gathered_other_.resize(count);
    for (size_t i = 0; i < count; ++i) {
      const uint64_t high = _pext_u64(keyed_[i].word[0], varies[0]);
      const uint64_t low = _pext_u64(keyed_[i].word[1], varies[1]);
      gathered_[i] = {low_bits == 64 ? low : (high << low_bits) | low, static_cast<uint32_t>(i)};
    }
    const int passes = (bits + kGatherDigit - 1) / kGatherDigit;
    const int width = (bits + passes - 1) / passes;
    const size_t values = size_t{1} << width;
    const uint64_t mask = values - 1;
    std::vector<uint32_t>& counts = counts_;
    counts.assign(values * passes, 0);
    for (size_t i = 0; i < count; ++i)
      for (int p = 0; p < passes; ++p)
        ++counts[p * values + ((gathered_[i].key >> (p * width)) & mask)];
    Gathered* from = gathered_.data();
    Gathered* to = gathered_other_.data();
    for (int p = 0; p < passes; ++p) {
      uint32_t* c = &counts[p * values];
      uint32_t sum = 0;
      for (size_t v = 0; v < values; ++v) {
        const uint32_t n = c[v];
        c[v] = sum;
        sum += n;
      }
      const int shift = p * width;
      for (size_t i = 0; i < count; ++i) to[c[(from[i].key >> shift) & mask]++] = from[i];
      std::swap(from, to);
    }
    for (size_t i = 0; i < count; ++i) keyed_[i].place = from[i].place;
    return keyed_.data();
  }
#endif

  Keyed* ByVaryingBytes(size_t count, const uint64_t varies[2]) {
    int bytes[16], passes = 0;
    for (int w = 1; w >= 0; --w)
      for (int b = 0; b < 8; ++b)  // the word's lowest byte first
        if ((varies[w] >> (8 * b)) & 0xFF) bytes[passes++] = w * 8 + b;
    std::vector<uint32_t>& counts = counts_;
    counts.assign(size_t{16} * N, 0);
    for (size_t i = 0; i < count; ++i)
      for (int p = 0; p < passes; ++p) {
        const int at = bytes[p];
        ++counts[size_t(p) * N + ((keyed_[i].word[at >> 3] >> (8 * (at & 7))) & 0xFF)];
      }
    other_.resize(count);
    Keyed* from = keyed_.data();
    Keyed* to = other_.data();
    for (int p = 0; p < passes; ++p) {
      uint32_t* c = &counts[size_t(p) * N];
      uint32_t sum = 0;
      for (size_t v = 0; v < N; ++v) {
        const uint32_t n = c[v];
        c[v] = sum;
        sum += n;
      }
      const int at = bytes[p];
      const int w = at >> 3, shift = 8 * (at & 7);
      for (size_t i = 0; i < count; ++i) to[c[(from[i].word[w] >> shift) & 0xFF]++] = from[i];
      std::swap(from, to);
    }
    return from;
  }

  unsigned Value(const uint8_t* item, int digit) const {
    return item[order_.at[digit]] ^ order_.mask[digit];
  }

  // The digit's histogram. Four tables in turn: runs of one value (a digit the whole run
  // shares) would otherwise wait on each increment of the one counter.
  void Count(Buckets& b, const uint8_t* base, size_t count, int digit) const {
    uint32_t tables[4][N] = {};
    const uint8_t* p = base + order_.at[digit];
    const size_t step = size_;
    size_t i = 0;
    for (; i + 4 <= count; i += 4, p += 4 * step) {
      ++tables[0][p[0]];
      ++tables[1][p[step]];
      ++tables[2][p[2 * step]];
      ++tables[3][p[3 * step]];
    }
    for (; i < count; ++i, p += step) ++tables[0][*p];
    const unsigned mask = order_.mask[digit];
    for (size_t v = 0; v < N; ++v)
      b.count[v ^ mask] = size_t{tables[0][v]} + tables[1][v] + tables[2][v] + tables[3][v];
  }

  // Distributes the run by the digit and sorts every bucket but the largest, which the caller
  // goes on with; `skip` when one bucket holds the whole run.
  void Level(Buckets& b, uint8_t* base, size_t count, int digit, bool& skip, size_t& largest,
             size_t& largest_start) {
    if (!Distribute(b, base, count, digit)) {
      skip = true;
      return;
    }
    const int next = digit + 1;
    size_t start = 0;
    for (size_t v = 0; v < N; ++v) {
      const size_t n = b.count[v];
      if (n > largest) {
        if (largest > 1) Sort(base + largest_start * size_, largest, next);
        largest = n;
        largest_start = start;
      } else if (n > 1) {
        Sort(base + start * size_, n, next);
      }
      start += n;
    }
  }

 public:
  void CountDigit(Buckets& b, const uint8_t* base, size_t count, int digit) const {
    Count(b, base, count, digit);
  }
  // Puts the items whose digit is below `pivot` first; answers how many they are.
  size_t Partition(uint8_t* base, size_t count, int digit, unsigned pivot) {
    size_t i = 0, j = count;
    for (;;) {
      while (i < j && Value(base + i * size_, digit) < pivot) ++i;
      while (i < j && Value(base + (j - 1) * size_, digit) >= pivot) --j;
      if (i >= j) return i;
      Swap(base + i * size_, base + (j - 1) * size_);
      ++i;
      --j;
    }
  }
  // Orders the run by the digit alone, leaving the bucket sizes in `b.count`; false (and
  // nothing moved) when one bucket holds the whole run.
  bool Distribute(Buckets& b, uint8_t* base, size_t count, int digit) {
    Count(b, base, count, digit);
    if (b.count[Value(base, digit)] == count) return false;
    size_t sum = 0;
    for (size_t v = 0; v < N; ++v) {
      b.head[v] = sum;
      sum += b.count[v];
      b.end[v] = sum;
    }
    for (size_t v = 0; v < N; ++v) {
      while (b.head[v] < b.end[v]) {
        uint8_t* item = base + b.head[v] * size_;
        unsigned d = Value(item, digit);
        while (d != v) {
          // Items already in their bucket stay: a digit most items share moves only the
          // others. Bucket d still has a slot for this item, so the walk ends inside it.
          uint8_t* slot = base + b.head[d]++ * size_;
          while (Value(slot, digit) == d) slot = base + b.head[d]++ * size_;
          Swap(item, slot);
          d = Value(item, digit);
        }
        ++b.head[v];
      }
    }
    return true;
  }
  int Digits() const {
    return order_.count;
  }
  size_t ItemSize() const {
    return size_;
  }

 private:
  int Compare(const uint8_t* a, const uint8_t* b, int digit) const {
    if (digit < prefix_) {
      const int c = std::memcmp(a + digit, b + digit, static_cast<size_t>(prefix_ - digit));
      if (c != 0) return c;
      digit = prefix_;
    }
    for (int d = digit; d < order_.count; ++d) {
      const int x = a[order_.at[d]] ^ order_.mask[d], y = b[order_.at[d]] ^ order_.mask[d];
      if (x != y) return x < y ? -1 : 1;
    }
    return 0;
  }
  void Swap(uint8_t* a, uint8_t* b) {
    if (size_ >= 8 && size_ <= 16) {
      // Two overlapping words each way: index items are mostly this short.
      uint64_t a0, a1, b0, b1;
      std::memcpy(&a0, a, 8);
      std::memcpy(&a1, a + size_ - 8, 8);
      std::memcpy(&b0, b, 8);
      std::memcpy(&b1, b + size_ - 8, 8);
      std::memcpy(a, &b0, 8);
      std::memcpy(a + size_ - 8, &b1, 8);
      std::memcpy(b, &a0, 8);
      std::memcpy(b + size_ - 8, &a1, 8);
      return;
    }
    std::memcpy(tmp_.data(), a, size_);
    std::memcpy(a, b, size_);
    std::memcpy(b, tmp_.data(), size_);
  }
  void Insertion(uint8_t* base, size_t count, int digit) {
    for (size_t i = 1; i < count; ++i) {
      size_t j = i;
      while (j > 0 && Compare(base + (j - 1) * size_, base + i * size_, digit) > 0) --j;
      if (j != i) {
        std::memcpy(tmp_.data(), base + i * size_, size_);
        std::memmove(base + (j + 1) * size_, base + j * size_, (i - j) * size_);
        std::memcpy(base + j * size_, tmp_.data(), size_);
      }
    }
  }

  size_t size_;
  const tRadixOrder& order_;
  int prefix_ = 0;
  std::vector<uint8_t> tmp_;
  std::vector<Buckets> buckets_;
  std::vector<Keyed> keyed_, other_;
  std::vector<Gathered> gathered_, gathered_other_;
  std::vector<uint32_t> counts_;
  std::vector<uint8_t> moved_;
};

// Runs at least this long are sorted by two threads where the Env has a second one; a shorter
// run sorts in a few milliseconds, less than the second lane's own buffers are worth.
constexpr size_t kTwoLanes = size_t{1} << 17;

// The items below a value of the digit and those not, each part then sorted by a lane of its
// own: each lane counts, parts and sorts a half, so nothing but the trade of the parts' middle
// runs alone. False (nothing moved) when no value parts the run near its middle.
bool SortInTwoHalves(RadixSorter& here, RadixSorter& beside, uint8_t* items, size_t count,
                     int digit) {
  constexpr size_t N = RadixSorter::N;
  platform::Env& env = platform::GetEnv();
  const size_t half = count / 2;
  const size_t item_size = static_cast<size_t>(here.ItemSize());
  uint8_t* const second = items + half * item_size;
  RadixSorter::Buckets counts[2];
  env.RunBeside([&] { beside.CountDigit(counts[1], second, count - half, digit); },
                [&] { here.CountDigit(counts[0], items, half, digit); });
  unsigned pivot = 0;
  size_t below = 0, sum = 0, off = count;
  for (unsigned v = 1; v < N; ++v) {
    sum += counts[0].count[v - 1] + counts[1].count[v - 1];
    const size_t from_middle = sum * 2 > count ? sum * 2 - count : count - sum * 2;
    if (from_middle < off) {
      off = from_middle;
      pivot = v;
      below = sum;
    }
  }
  if (below == 0 || below == count || std::max(below, count - below) > count / 8 * 5) return false;
  size_t firsts[2];
  env.RunBeside([&] { firsts[1] = beside.Partition(second, count - half, digit, pivot); },
                [&] { firsts[0] = here.Partition(items, half, digit, pivot); });
  // [below | above | below | above]: the middle two trade their ends.
  uint8_t* const above = items + firsts[0] * item_size;
  const size_t trade = std::min(half - firsts[0], firsts[1]) * item_size;
  uint8_t* const from = second + firsts[1] * item_size - trade;
  uint8_t hold[4096];
  for (size_t at = 0; at < trade; at += sizeof hold) {
    const size_t n = std::min(sizeof hold, trade - at);
    std::memcpy(hold, above + at, n);
    std::memcpy(above + at, from + at, n);
    std::memcpy(from + at, hold, n);
  }
  env.RunBeside([&] { beside.Sort(items + below * item_size, count - below, digit); },
                [&] { here.Sort(items, below, digit); });
  return true;
}

// The run split by its leading digits into ranges no larger than half of it, each range then
// sorted alone; the ranges go to two lanes of about equal items. The ranges are disjoint and
// each is sorted in place, so the result does not depend on which lane sorts what.
void SortInTwoLanes(RadixSorter& sorter, uint8_t* items, size_t count, size_t item_size,
                    const tRadixOrder& order) {
  struct Range {
    uint8_t* base;
    size_t count;
    int digit;
  };
  // The leading digits every item shares are passed over at once: their bytes found in one
  // walk of the run (in two lanes), not by a count of each.
  int first = 0;
  if (item_size >= 8) {
    uint64_t varies[2][2] = {};
    auto walk = [&](size_t from, size_t to, uint64_t* out) {
      const uint8_t* last = items + (item_size - 8);
      uint64_t head0, tail0;
      std::memcpy(&head0, items, 8);
      std::memcpy(&tail0, last, 8);
      for (size_t i = from; i < to; ++i) {
        uint64_t head, tail;
        std::memcpy(&head, items + i * item_size, 8);
        std::memcpy(&tail, last + i * item_size, 8);
        out[0] |= head ^ head0;
        out[1] |= tail ^ tail0;
      }
    };
    platform::GetEnv().RunBeside([&] { walk(count / 2, count, varies[1]); },
                                 [&] { walk(0, count / 2, varies[0]); });
    const uint64_t head = varies[0][0] | varies[1][0], tail = varies[0][1] | varies[1][1];
    auto shared = [&](size_t at) {
      if (at < 8) return ((head >> (8 * at)) & 0xFF) == 0;
      if (at >= item_size - 8) return ((tail >> (8 * (at - (item_size - 8)))) & 0xFF) == 0;
      return false;
    };
    while (first < sorter.Digits() && shared(order.at[first])) ++first;
  }
  RadixSorter beside_sorter(item_size, order);
  if (first < sorter.Digits() && SortInTwoHalves(sorter, beside_sorter, items, count, first))
    return;
  std::vector<Range> ranges{{items, count, first}};
  std::vector<Range> done;
  RadixSorter::Buckets buckets;
  while (!ranges.empty()) {
    Range r = ranges.back();
    ranges.pop_back();
    if (r.count <= count / 2) {
      done.push_back(r);
      continue;
    }
    int digit = r.digit;
    while (digit < sorter.Digits() && !sorter.Distribute(buckets, r.base, r.count, digit)) ++digit;
    if (digit >= sorter.Digits()) continue;  // all equal
    size_t start = 0;
    for (size_t v = 0; v < RadixSorter::N; ++v) {
      const size_t n = buckets.count[v];
      if (n > 1) ranges.push_back({r.base + start * item_size, n, digit + 1});
      start += n;
    }
  }
  // The largest first, each to the lane with fewer items so far.
  std::sort(done.begin(), done.end(),
            [](const Range& a, const Range& b) { return a.count > b.count; });
  std::vector<Range> lanes[2];
  size_t load[2] = {0, 0};
  for (const Range& r : done) {
    const int lane = load[1] < load[0] ? 1 : 0;
    lanes[lane].push_back(r);
    load[lane] += r.count;
  }
  platform::GetEnv().RunBeside(
      [&] {
        for (const Range& r : lanes[1]) beside_sorter.Sort(r.base, r.count, r.digit);
      },
      [&] {
        for (const Range& r : lanes[0]) sorter.Sort(r.base, r.count, r.digit);
      });
}

}  // namespace

void RadixSortBuf(void* buffer, size_t length, size_t item_size, const tRadixOrder& order) {
  if (item_size == 0 || length / item_size <= 1) return;
  RadixSorter sorter(item_size, order);
  auto* items = static_cast<uint8_t*>(buffer);
  const size_t count = length / item_size;
  // Items often come in order already (keys that grow with the record number).
  if (sorter.Sorted(items, count)) return;
  if (count >= kTwoLanes)
    SortInTwoLanes(sorter, items, count, item_size, order);
  else
    sorter.Sort(items, count, 0);
}

void SortBuf(void* buffer, size_t length, size_t item_size, tCmpRoutine routine, intptr_t data) {
  if (item_size == 0) return;
  size_t count = length / item_size;
  if (count <= 1) return;
  Items items(static_cast<uint8_t*>(buffer), item_size, routine, data);
  std::vector<uint8_t> pivot(item_size);
  // The smaller part is always sorted first, so the stack never holds more than log2(count).
  std::pair<ptrdiff_t, ptrdiff_t> stack[64];
  int top = 0;
  stack[top++] = {0, static_cast<ptrdiff_t>(count - 1)};
  while (top > 0) {
    auto [lo, hi] = stack[--top];
    while (lo < hi) {
      if (hi - lo <= 24) {
        InsertionSort(items, lo, hi, pivot.data());
        break;
      }
      ptrdiff_t mid = lo + (hi - lo) / 2;
      if (items.Cmp(items.At(lo), items.At(hi)) > 0) items.Swap(lo, hi);
      if (items.Cmp(items.At(lo), items.At(mid)) > 0) {
        items.Swap(lo, mid);
      } else if (items.Cmp(items.At(mid), items.At(hi)) > 0) {
        items.Swap(mid, hi);
      }
      std::memcpy(pivot.data(), items.At(mid), item_size);
      // The bounds checks matter only for comparisons that cannot order their values
      // (a NaN answers "below" both ways): they keep the scans inside the range.
      ptrdiff_t i = lo, j = hi;
      do {
        while (i < hi && items.Cmp(items.At(i), pivot.data()) < 0) ++i;
        while (j > lo && items.Cmp(items.At(j), pivot.data()) > 0) --j;
        if (i <= j) {
          if (i != j) items.Swap(i, j);
          ++i;
          --j;
        }
      } while (i <= j);
      // Parts [lo, j] and [i, hi], each smaller than [lo, hi].
      assert(top < 64);
      if (j - lo >= hi - i) {
        if (lo < j) stack[top++] = {lo, j};
        lo = i;
      } else {
        if (i < hi) stack[top++] = {i, hi};
        hi = j;
      }
    }
  }
}

int BufSearch(const void* key, size_t item_size, const void* buffer, const uint8_t** high,
              const uint8_t** low, tCmpRoutine routine, intptr_t data, size_t length) {
  const uint8_t* base = static_cast<const uint8_t*>(buffer);
  size_t count = item_size == 0 ? 0 : length / item_size;
  auto set = [&](const uint8_t* l, const uint8_t* h) {
    if (low != nullptr) *low = l;
    if (high != nullptr) *high = h;
  };
  if (count == 0) {
    set(base, base);
    return kSearchAbove;
  }
  auto at = [&](size_t i) { return base + i * item_size; };
  auto cmp = [&](size_t i) { return routine(data, key, at(i)); };
  size_t last = count - 1;
  int c = cmp(0);
  if (c < 0) {
    set(at(0), at(0));
    return kSearchBelow;
  }
  size_t found;
  if (c == 0) {
    found = 0;
  } else {
    c = cmp(last);
    if (c > 0) {
      set(at(count), at(count));
      return kSearchAbove;
    }
    if (c == 0) {
      found = last;
    } else {
      size_t lo = 0, hi = last;  // key lies strictly between items lo and hi
      for (;;) {
        if (hi - lo <= 1) {
          set(at(lo), at(hi));
          return kSearchBetween;
        }
        size_t mid = lo + (hi - lo + 1) / 2;
        c = cmp(mid);
        if (c == 0) {
          found = mid;
          break;
        }
        if (c < 0) {
          hi = mid;
        } else {
          lo = mid;
        }
      }
    }
  }
  const uint8_t* l = at(found);
  const uint8_t* h = at(found);
  if (low != nullptr) {
    // First equal item in [0, found].
    size_t a = 0, b = found;
    while (a < b) {
      size_t m = a + (b - a) / 2;
      if (cmp(m) > 0) {
        a = m + 1;
      } else {
        b = m;
      }
    }
    l = at(a);
  }
  if (high != nullptr) {
    // Just after the last equal item in [found, count).
    size_t a = found + 1, b = count;
    while (a < b) {
      size_t m = a + (b - a) / 2;
      if (cmp(m) < 0) {
        b = m;
      } else {
        a = m + 1;
      }
    }
    h = at(a);
  }
  set(l, h);
  return kSearchFound;
}

}  // namespace engine
