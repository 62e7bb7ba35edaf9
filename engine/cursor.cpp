// Cursors over value arrays, bit sets and unions.
#include "engine/cursor.h"

#include <algorithm>
#include <cstring>

namespace engine {

bool tADS::LabelSeek(const void*) {
  state_ = 0;
  return true;
}

tVArrayDS::tVArrayDS(tVArray* array, bool owns) : array_(array), owns_(owns) {
  // A scan without a seek covers the whole array at the size it has here; later growth counts only
  // after LabelSeek.
  end_ = array_->DataSize();
}

tVArrayDS::~tVArrayDS() {
  if (owns_) delete array_;
}

bool tVArrayDS::LabelSeek(const void* label) {
  const int64_t size = array_->DataSize();
  const int64_t item = array_->ItemSize();
  state_ = 0;
  if (label == nullptr) {
    start_ = 0;
    end_ = size;
  } else if (label_is_position_) {
    int64_t pos;
    std::memcpy(&pos, label, sizeof pos);
    start_ = std::clamp<int64_t>(pos, 0, size);
    end_ = size;
  } else {
    array_->SetCompare(compare_);
    last_key_.assign(static_cast<const uint8_t*>(label), static_cast<const uint8_t*>(label) + item);
    int64_t low = 0, high = 0;
    const int r = array_->FindValue(label, true, high, low, true);
    state_ = r < 0 ? kSearchAbove : r;
    // low and high serve as a half-open item range: 2 and 5 with 4-byte items give bytes 8 to 20.
    // An equal seek that misses gets an empty range, while a seek in the other mode that falls
    // between keys starts at high.
    if (mode_ == kSeekEqual) {
      start_ = r == kSearchFound ? low * item : 0;
      end_ = r == kSearchFound ? high * item : 0;
    } else {
      end_ = size;
      start_ = r == kSearchFound     ? low * item
               : r == kSearchBetween ? high * item
               : r == kSearchBelow   ? 0
                                     : size;
    }
  }
  // An empty range overrides the search result, so a missed equal seek reports kSearchAbove even
  // when the key lies between two items.
  if (start_ >= end_) state_ = kSearchAbove;
  return start_ < end_;
}

void tVArrayDS::StartScan() {
  const int64_t item = array_->ItemSize();
  array_->StartScan(kScanRead, start_ / item, end_ / item);
  current_ = nullptr;
}

const uint8_t* tVArrayDS::GetNext() {
  return current_ = array_->GetNext();
}

// True means only that there are bytes to scan; whether a bit is set shows in GetNext. Number 13
// lies in byte 1, bit 5.
bool tBitsToNumDS::LabelSeek(const void* label) {
  single_ = false;
  if (label == nullptr) {
    mode_ = kSeekFrom;
    start_ = 0;
    end_ = array_->DataSize();
    single_number_ = 0;
  } else {
    std::memcpy(&single_number_, label, sizeof single_number_);
    start_ = std::min<int64_t>(single_number_ / 8, array_->DataSize());
    end_ = mode_ == kSeekEqual ? std::min<int64_t>(start_ + 1, array_->DataSize())
                               : array_->DataSize();
    single_ = mode_ == kSeekEqual;
  }
  state_ = start_ < end_ ? 0 : kSearchAbove;
  return start_ < end_;
}

void tBitsToNumDS::StartScan() {
  tVArrayDS::StartScan();
  byte_ = nullptr;
  // One before the range, because GetNext counts up after each byte it loads; bit_ at 8 makes it
  // load the first.
  byte_index_ = start_ - 1;
  bit_ = 8;
}

const uint8_t* tBitsToNumDS::GetNext() {
  for (;;) {
    if (bit_ >= 8) {
      byte_ = array_->GetNext();
      if (byte_ == nullptr) return current_ = nullptr;
      ++byte_index_;
      bit_ = 0;
      if (*byte_ == 0) {
        bit_ = 8;
        continue;
      }
    }
    const int b = bit_++;
    if (!(*byte_ & (1u << b))) continue;
    const uint32_t n = static_cast<uint32_t>(byte_index_ * 8 + b);
    // A seek starts on a whole byte: from 13, byte 1 also holds 8 to 12, which are dropped here.
    if (n < single_number_ || (single_ && n != single_number_)) continue;
    number_ = n;
    return current_ = reinterpret_cast<const uint8_t*>(&number_);
  }
}

tUnionDS::tUnionDS(std::unique_ptr<tVArrayDS> a, std::unique_ptr<tVArrayDS> b) {
  ds_[0] = std::move(a);
  ds_[1] = std::move(b);
}

bool tUnionDS::LabelSeek(const void* label) {
  // Both seeks run before the results are joined; a short-circuit would leave the second cursor
  // unpositioned.
  const bool a = ds_[0]->LabelSeek(label);
  const bool b = ds_[1]->LabelSeek(label);
  state_ = a || b ? 0 : kSearchAbove;
  return a || b;
}

void tUnionDS::StartScan() {
  ds_[0]->StartScan();
  ds_[1]->StartScan();
  started_ = false;
  last_ = 0;
}

// Both cursors must deliver in the order of compare_, which is set on the union itself. Only the
// cursor that delivered last steps; the other's item waits in cur_.
const uint8_t* tUnionDS::GetNext() {
  if (!started_) {
    cur_[0] = ds_[0]->GetNext();
    cur_[1] = ds_[1]->GetNext();
    started_ = true;
  } else if (current_ != nullptr) {
    cur_[last_] = ds_[last_]->GetNext();
  }
  int pick;
  if (cur_[0] == nullptr && cur_[1] == nullptr) return current_ = nullptr;
  if (cur_[0] == nullptr || cur_[1] == nullptr) {
    pick = cur_[0] == nullptr ? 1 : 0;
  } else {
    const int c = compare_(cur_[0], cur_[1]);
    // On a tie the last deliverer goes on: with 5, 5 in the first cursor and 5 in the second, both
    // of the first come before the second's.
    pick = c < 0 ? 0 : c > 0 ? 1 : last_;
  }
  last_ = pick;
  return current_ = cur_[pick];
}

}  // namespace engine
