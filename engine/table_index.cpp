// Index areas in the associator, their arrays, checksums and readers, and the index cursor
// with the two-level search (segment array, then about one segment of the key array).
#include "engine/table_index.h"

#include <algorithm>
#include <cstring>

#include "core/exceptions.h"
#include "engine/byte_order.h"
#include "engine/cache_dictionary.h"
#include "engine/context.h"
#include "engine/error_info.h"
#include "engine/file_routines.h"
#include "engine/runtime.h"
#include "engine/table.h"
#include "engine/table_images.h"
#include "engine/table_views.h"

namespace engine {

namespace {

// Computes where an index's parts lie in the associator, reads them and searches them. tTableIndex
// holds the layout and what its cursors share, a block cache and the segment array, both dropped
// when the constant part's stamp changes. tIndexDS is bound to an index by SetTIndex and
// positioned by LabelSeek, which finds a key with FindValue and sets the range with PLabelSeek.
// GetNext then hands out entries from blocks that LoadBlock reads and filters. Beneath both,
// tIdxFlatReader takes items from its held block, the cache or the file, and deciphers what it
// reads from the file.
constexpr uint32_t kBlockBytes = 65536;

[[noreturn]] void ReadFault() {
  core::Raise(EDBFileStream("Ошибка ввода-вывода (чтение потока)"));
}

}  // namespace

// A segment has about as many entries as there are segments, which keeps both search levels short.
// Ten records give segments of 3 and (3 + 10 - 1) / 3 = 4 of them, the last with one entry. With
// no records both values are still 1, so divisions by the segment length hold and the area keeps
// room for one segment key.
tIndexGeometry IndexGeometry(uint32_t records) {
  tIndexGeometry g;
  g.records = records;
  g.segment = std::max<uint32_t>(1, static_cast<uint32_t>(amSqrt(static_cast<int32_t>(records))));
  g.segments = std::max<uint32_t>(1, (g.segment + records - 1) / g.segment);
  return g;
}

// Segment keys, then a key and a three-byte number per record, then three four-byte checksums. For
// 4-byte keys and 10 records: 16 + 70 + 12 = 98 bytes.
int64_t IndexAreaSize(uint32_t key_length, uint32_t records) {
  const tIndexGeometry g = IndexGeometry(records);
  return int64_t{key_length} * g.segments + (int64_t{key_length} + 3) * records + 12;
}

// --- tIdxFlatReader ----------------------------------------------------------------------------

tIdxFlatReader::tIdxFlatReader(tDBFile* file, int64_t start, uint32_t item_size, int64_t count,
                               uint8_t asso_byte)
    : file_(file), start_(start), item_size_(item_size), count_(count), asso_byte_(asso_byte) {}

// --- tIdxBlockCache ----------------------------------------------------------------------------

namespace {
// Must equal the sum of bytes_ over the thread's caches, so a cache has to be filled and cleared
// on the same thread.
thread_local size_t g_kept_bytes = 0;  // by every index block cache of the thread
}  // namespace

tIdxBlockCache::tBlock tIdxBlockCache::Find(uint64_t key) {
  const auto it = where_.find(key);
  if (it == where_.end()) return nullptr;
  // Splicing moves the node to the front without invalidating the iterator stored in where_. The
  // front is the block used last.
  order_.splice(order_.begin(), order_, it->second);
  return it->second->second;
}

void tIdxBlockCache::DropOldest() {
  const size_t size = order_.back().second->size();
  bytes_ -= size;
  g_kept_bytes -= size;
  // The map entry goes first, because its key is read from the list node that pop_back destroys.
  // The list must not be empty here.
  where_.erase(order_.back().first);
  order_.pop_back();
}

void tIdxBlockCache::Insert(uint64_t key, tBlock block) {
  if (const auto it = where_.find(key); it != where_.end()) {
    // An old block under the same key is moved to the end so that DropOldest removes exactly that
    // one and corrects both byte counts.
    order_.splice(order_.end(), order_, it->second);
    DropOldest();
  }
  const size_t size = block->size();
  while (!order_.empty() &&
         (bytes_ + size > kLimitBytes || g_kept_bytes + size > kThreadLimitBytes))
    DropOldest();
  // Returning without keeping the block is harmless to the read in progress, since the caller has
  // its own shared pointer to it.
  if (g_kept_bytes + size > kThreadLimitBytes) return;  // the others hold the thread's share
  bytes_ += size;
  g_kept_bytes += size;
  order_.emplace_front(key, std::move(block));
  where_[key] = order_.begin();
}

void tIdxBlockCache::Clear() {
  g_kept_bytes -= bytes_;
  order_.clear();
  where_.clear();
  bytes_ = 0;
}

// --- tIdxFlatReader ----------------------------------------------------------------------------

const uint8_t* tIdxFlatReader::Read(int64_t first, uint32_t n) {
  // The result points into a held block or the reader's own buffer and must be used before the
  // next Read, which may replace either. An empty run or one outside the array is treated as a
  // damaged associator.
  if (first < 0 || n == 0 || first + n > count_) ZnAbort(kZnBadAssociator);
  if (held_ && first >= held_first_ && first + n <= held_first_ + held_count_)
    return held_->data() + (first - held_first_) * item_size_;
  if (cache_ != nullptr) {
    // A run inside one block: the block is read whole once and kept.
    const int64_t per = cache_items_;
    const int64_t block = first / per;
    // With 100 items per block, items 250 to 259 lie in block 2 at offset 50 and come from the
    // cache. Items 195 to 204 cross a block border and go through the buffer below.
    if (first + n <= (block + 1) * per) {
      // The array number sits above bit 48, so key blocks and number blocks with the same block
      // number do not collide in the shared cache.
      const uint64_t key = (uint64_t{array_} << 48) | static_cast<uint64_t>(block);
      tIdxBlockCache::tBlock kept = cache_->Find(key);
      const int64_t from = block * per;
      // The last block may be shorter than the others.
      const int64_t count = std::min(per, count_ - from);
      if (!kept) {
        auto bytes = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(count) * item_size_);
        const auto size = static_cast<int32_t>(bytes->size());
        if (file_ == nullptr ||
            amReadFile(file_, static_cast<int32_t>(start_ + from * item_size_), bytes->data(),
                       size) != size)
          ReadFault();
        // Deciphered before it is inserted, so the cache holds plain bytes and a hit needs no
        // further work.
        if (asso_byte_ != 0) amCryptAsso(bytes->data(), bytes->size(), asso_byte_);
        kept = bytes;
        cache_->Insert(key, kept);
      }
      // Keeps the block alive even if the cache refused it or drops it later.
      held_ = std::move(kept);
      held_first_ = from;
      held_count_ = count;
      return held_->data() + (first - from) * item_size_;
    }
  }
  // A shorter run from the same start is already in the buffer.
  if (first == first_ && n <= n_) return buffer_.data();
  const size_t bytes = size_t{n} * item_size_;
  buffer_.resize(std::max(buffer_.size(), bytes));
  if (file_ == nullptr ||
      amReadFile(file_, static_cast<int32_t>(start_ + first * item_size_), buffer_.data(),
                 static_cast<int32_t>(bytes)) != static_cast<int32_t>(bytes)) {
    // The buffer may be partly overwritten, so its old range is forgotten before the error is
    // raised. Otherwise a later Read of that range would return mixed bytes.
    first_ = -1;
    ReadFault();
  }
  if (asso_byte_ != 0) amCryptAsso(buffer_.data(), bytes, asso_byte_);
  first_ = first;
  n_ = n;
  return buffer_.data();
}

// --- tTableIndex -------------------------------------------------------------------------------

tTableIndex::tTableIndex(tTab& table, int element) : table_(table), element_(element) {
  const tElemDetail& d = table.Detail(element);
  key_length_ = d.length;
  key_compare_ = d.key_compare;
  index_compare_ = d.index_compare;
  // The byte depends on the element number as well as the table's key. Zero means the index is
  // stored plainly, which is what the readers test for.
  asso_byte_ = amCryptoChar(amPswdAddr(&table.DataKey()), static_cast<uint16_t>(element));
  table_.SetIndex(element, this);
}

tTableIndex::~tTableIndex() {
  // One release is enough whatever the use count, because GetRefAddr takes the image's address for
  // the first use and merely counts the later ones.
  if (ref_uses_ > 0 && ref_image_) ref_image_->FreeAddr();
  ref_image_.reset();
  // Another index may have been registered for this element meanwhile, and its entry must stay.
  if (table_.Index(element_) == this) table_.SetIndex(element_, nullptr);
}

tIndexGeometry tTableIndex::Geometry() const {
  return IndexGeometry(table_.ConstRecords());
}

// Takes the area at offset and moves offset past it, so calling this for one index after another
// packs their areas: 1000 becomes 1098 for an area of 98 bytes. Kept blocks go first, as they
// belong to the old place.
void tTableIndex::AssignIndexDef(int64_t& offset) {
  DropKept();
  start_ = offset;
  size_ = IndexAreaSize(key_length_, table_.ConstRecords());
  offset += size_;
}

// Skips the segment keys and the key array. With 4-byte keys, 4 segments and 10 records the
// numbers start at 4 * 14 = 56 and the checksums at 56 + 30 = 86, which leaves the last 12 of the
// 98 bytes.
int64_t tTableIndex::NumPartOffset() const {
  const tIndexGeometry g = Geometry();
  return int64_t{key_length_} * (int64_t{g.segments} + g.records);
}

int64_t tTableIndex::CrcOffset() const {
  return NumPartOffset() + 3 * int64_t{Geometry().records};
}

tDBFile* tTableIndex::Assoc() const {
  tDBFile* f = table_.File(kTfAssoc);
  if (f == nullptr) ReadFault();
  return f;
}

// Without a memory stream the part is read from the associator and the caller's base is replaced
// by the index's own start. With one, base is where the index area begins in that stream.
std::unique_ptr<tVArray> tTableIndex::PartArray(std::shared_ptr<tVAStream> memory, int64_t base,
                                                int64_t offset, int64_t count, uint32_t item_size) {
  if (!memory) {
    memory = std::make_shared<tFileVAStream>(Assoc(), 0, tFileVAStream::Cipher::kAsso, nullptr,
                                             asso_byte_);
    base = start_;
  }
  return std::make_unique<tVArray>(std::move(memory), base + offset, count, item_size);
}

std::unique_ptr<tVArray> tTableIndex::GetRefArray(std::shared_ptr<tVAStream> memory, int64_t base) {
  auto a = PartArray(std::move(memory), base, 0, Geometry().segments, key_length_);
  a->SetCompare(key_compare_);
  return a;
}

std::unique_ptr<tVArray> tTableIndex::GetKeyArray(std::shared_ptr<tVAStream> memory, int64_t base) {
  auto a = PartArray(std::move(memory), base, KeyPartOffset(), Geometry().records, key_length_);
  a->SetCompare(key_compare_);
  return a;
}

std::unique_ptr<tVArray> tTableIndex::GetInxArray(std::shared_ptr<tVAStream> memory, int64_t base) {
  return PartArray(std::move(memory), base, NumPartOffset(), Geometry().records, 3);
}

void tTableIndex::CheckCRC() {
  // Checked before any reading, because the part offsets are computed from the current record
  // count and would miss the parts if the area was laid out for another.
  if (size_ != IndexAreaSize(key_length_, table_.ConstRecords())) ZnAbort(kZnBadAssociator);
  std::unique_ptr<tVArray> parts[3] = {GetRefArray(), GetKeyArray(), GetInxArray()};
  uint8_t stored[12];
  tFileVAStream(Assoc(), start_, tFileVAStream::Cipher::kAsso, nullptr, asso_byte_)
      .Read(CrcOffset(), stored, sizeof stored);
  for (int i = 0; i < 3; ++i) {
    tVArray& a = *parts[i];
    a.EnableCrc();
    a.StartScan(kScanRead, 0);
    // The body is empty because the scan itself adds the items to the checksum.
    while (a.GetNext() != nullptr) {
    }
    if (a.Crc() != GetU32(stored + 4 * i)) ZnAbort(kZnBadAssociator);
  }
}

std::unique_ptr<tIdxFlatReader> tTableIndex::GetKeyReader() {
  return std::make_unique<tIdxFlatReader>(Assoc(), start_ + KeyPartOffset(), key_length_,
                                          Geometry().records, asso_byte_);
}

std::unique_ptr<tIdxFlatReader> tTableIndex::GetNumReader() {
  return std::make_unique<tIdxFlatReader>(Assoc(), start_ + NumPartOffset(), 3, Geometry().records,
                                          asso_byte_);
}

// Identifies the constant part that kept data was read from. A difference in any of these values
// makes Blocks drop that data.
tTableIndex::tConstStamp tTableIndex::Stamp() const {
  tConstStamp s;
  s.assoc = table_.File(kTfAssoc);
  s.records = table_.ConstRecords();
  s.crc = table_.ConstCrc();
  s.folded = table_.ChangesFolded();
  s.start = start_;
  s.size = size_;
  return s;
}

// Cursors that already loaded the segment array keep their own shared pointer to it.
void tTableIndex::DropKept() {
  blocks_.Clear();
  kept_segments_.reset();
}

// The stamp is compared here, not inside the cache, so a caller holding the cache's address has to
// come through this method again to notice a changed constant part.
tIdxBlockCache& tTableIndex::Blocks() {
  const tConstStamp now = Stamp();
  if (!(now == kept_stamp_)) {
    DropKept();
    kept_stamp_ = now;
  }
  return blocks_;
}

// Counts uses: each non-null result needs one FreeRefAddr, a null result none. Null tells the
// caller to read the segment array itself.
const uint8_t* tTableIndex::GetRefAddr() {
  if (ref_uses_ > 0) {
    ++ref_uses_;
    return ref_addr_;
  }
  if (!ref_image_ && !ref_tried_) {
    // Set before the attempt, so an index that cannot be cached is tried once and not on each
    // search.
    ref_tried_ = true;
    auto* dictionary = dynamic_cast<tCRDictionary*>(table_.IO().Dictionary());
    tDBFile* assoc = table_.File(kTfAssoc);
    // A table with a constant image already has its associator in the cache, so a separate copy of
    // the segment array is not made.
    if (dictionary == nullptr || assoc == nullptr || table_.ConstImage() != nullptr ||
        Geometry().records == 0)
      return nullptr;
    try {
      const uint8_t key = asso_byte_;
      auto image = std::make_unique<tIndexRefImage>(
          *dictionary, table_.FullTabName(), static_cast<uint32_t>(element_), *assoc,
          static_cast<uint32_t>(start_), static_cast<uint32_t>(GetRefSize()),
          [key](uint8_t* bytes, uint32_t n) {
            if (key != 0) amCryptAsso(bytes, n, key);
          },
          table_.FirstHandle());
      if (image->CanUpLoad() && image->AddToCache()) ref_image_ = std::move(image);
    } catch (const std::exception&) {
      // The cursor reads the segment array from the associator.
    }
  }
  if (!ref_image_) return nullptr;
  ref_addr_ = ref_image_->GetAddr();
  // The use count is still 0 here, so no release is owed.
  if (ref_addr_ == nullptr) return nullptr;
  ++ref_uses_;
  ref_image_->NotifyCacheRead(static_cast<uint32_t>(GetRefSize()));
  return ref_addr_;
}

void tTableIndex::FreeRefAddr() {
  // A call with no open use does nothing, which lets SetTIndex call this without asking.
  if (ref_uses_ == 0 || --ref_uses_ > 0) return;
  ref_addr_ = nullptr;
  ref_image_->FreeAddr();
}

// --- tIndexDS ----------------------------------------------------------------------------------

void tIndexDS::SetTIndex(tTableIndex* index) {
  if (index_ != nullptr) index_->FreeRefAddr();
  keys_.reset();
  nums_.reset();
  segments_.reset();
  segments_loaded_ = false;
  index_ = index;
  key_length_ = index != nullptr ? index->GetKeyItemSize() : 0;
  // An item is packed from the requested parts in the order key, three-byte number, four-byte
  // number. A 4-byte key with both numbers takes 11 bytes, the numbers starting at 4 and 7.
  item_size_ = ((parts_ & kPartKey) ? key_length_ : 0) + ((parts_ & kPartNum3) ? 3 : 0) +
               ((parts_ & kPartNum4) ? 4 : 0);
  item_.assign(std::max<uint32_t>(1, item_size_), 0);
  // The range is empty until a seek sets it, so GetNext gives null before that.
  low_ = high_ = next_ = 0;
  block_n_ = 0;
  if (index == nullptr) return;
  compare_ = index->KeyCompare();
  keys_ = index->GetKeyReader();
  nums_ = index->GetNumReader();
  tIdxBlockCache& blocks = index->Blocks();
  // A key block is what one step of the search reads: a segment, up to 64 KB.
  keys_->SetCache(&blocks, 0,
                  std::min<uint32_t>(kBlockBytes / std::max<uint32_t>(1, key_length_),
                                     index->Geometry().segment));
  nums_->SetCache(&blocks, 1, tIdxBlockCache::kBlockBytes / 3);
}

void tIndexDS::LoadSegments() {
  if (segments_loaded_) return;
  index_->Blocks();  // drops what the process kept of another constant part
  std::shared_ptr<const std::vector<uint8_t>>& kept = index_->KeptSegments();
  if (!kept) {
    const tIndexGeometry g = index_->Geometry();
    const size_t bytes = size_t{g.segments} * key_length_;
    std::vector<uint8_t> segments(bytes);
    if (const uint8_t* cached = index_->GetRefAddr()) {
      std::memcpy(segments.data(), cached, bytes);
      // The address can be given back at once, because the cursor works on its own copy.
      index_->FreeRefAddr();
    } else if (g.records > 0) {
      std::unique_ptr<tVArray> refs = index_->GetRefArray();
      refs->StartScan(kScanRead, 0);
      size_t at = 0;
      while (const uint8_t* p = refs->GetNext()) {
        std::memcpy(&segments[at], p, key_length_);
        at += key_length_;
      }
    }
    std::vector<uint8_t>& ordered = index_->OrderedSegments();
    // OrderedSegments holds the last array that passed the check, so an identical one is not
    // compared again. Equal neighbours are accepted, as a run of one key may span segments.
    if (segments != ordered) {
      for (uint32_t i = 1; g.records > 0 && i < g.segments; ++i)
        if (compare_(&segments[(i - 1) * size_t{key_length_}], &segments[i * size_t{key_length_}]) >
            0)
          ZnAbort(kZnIndexOrder);
      ordered = segments;
    }
    // Shared and constant, so further cursors of this index reuse it without reading.
    kept = std::make_shared<const std::vector<uint8_t>>(std::move(segments));
  }
  segments_ = kept;
  segments_loaded_ = true;
}

const uint8_t* tIndexDS::KeyAt(int64_t n) {
  if (keys_->Cached()) return keys_->Read(n, 1);
  const tIndexGeometry g = index_->Geometry();
  const uint32_t per =
      std::max<uint32_t>(1, std::min<uint32_t>(kBlockBytes / key_length_, g.segment));
  // Rounds down to a block border so that nearby probes ask for the same run and are met from the
  // reader's buffer. With 100 keys per block, key 250 loads keys 200 to 299 and is found 50 keys
  // in.
  const int64_t first = n / per * per;
  const uint32_t count = static_cast<uint32_t>(std::min<int64_t>(per, g.records - first));
  keys_->SetBufItems(per);
  const uint8_t* block = keys_->Read(first, count);
  return block + (n - first) * key_length_;
}

// Returns 0 if the key is present, 1 if not, and a failure code instead of an exception. low_ is
// the first entry not below the key and high_ the end of the range, exclusive. In an empty index
// both are 0.
int tIndexDS::FindValue(const void* key, bool want_low, bool want_high) {
  (void)want_low;  // the first entry not below the key is always found
  // A failure leaves no half-loaded segments behind.
  auto failed = [this](int rc) {
    segments_.reset();
    segments_loaded_ = false;
    index_->FreeRefAddr();
    return rc;
  };
  try {
    const tIndexGeometry g = index_->Geometry();
    const int64_t n = g.records;
    low_ = high_ = 0;
    if (n == 0) return 1;
    LoadSegments();
    const uint8_t* seg = segments_->data();
    // Segments whose first key is below the key, and those not above it.
    uint32_t below = 0, not_above = 0;
    {
      uint32_t lo = 0, hi = g.segments;
      while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (compare_(&seg[mid * size_t{key_length_}], key) < 0)
          lo = mid + 1;
        else
          hi = mid;
      }
      below = lo;
      // The second search can start where the first ended, since the segments before that begin
      // below the key.
      hi = g.segments;
      while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (compare_(&seg[mid * size_t{key_length_}], key) <= 0)
          lo = mid + 1;
        else
          hi = mid;
      }
      not_above = lo;
    }
    // Equal keys may begin in the segment before the first one not below the key.
    const int64_t from = below == 0 ? 0 : std::min<int64_t>(n, int64_t{below - 1} * g.segment);
    // Take segments of 3 and the keys 1 2 2 2 3 4 5 6 7 8, so the segment keys are 1 2 5 8. For
    // key 2, below is 1 and not_above is 2, which leaves entries 0 to 5 to search. The bounds come
    // out as 1 and 4. The cap matters when the last segment is short.
    const int64_t to = std::min<int64_t>(n, int64_t{not_above} * g.segment);
    // False finds the first entry not below the key, true the first one above it.
    auto bound = [&](bool upper) {
      int64_t lo = from, hi = to;
      while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        const int c = compare_(KeyAt(mid), key);
        if (upper ? c <= 0 : c < 0)
          lo = mid + 1;
        else
          hi = mid;
      }
      return lo;
    };
    const int64_t first = bound(false);
    const int64_t last = want_high ? bound(true) : first;
    // The order around the bounds must hold, or the index is damaged.
    if ((first < to && compare_(KeyAt(first), key) < 0) ||
        (first > from && compare_(KeyAt(first - 1), key) >= 0) ||
        (last < to && last > first && compare_(KeyAt(last), key) <= 0) ||
        (last > first && compare_(KeyAt(last - 1), key) != 0))
      return failed(ZnFail(kZnIndexOrder));
    const bool found = first < n && compare_(KeyAt(first), key) == 0;
    low_ = first;
    // Without want_high the upper bound is not searched, so high_ covers just the first match even
    // if more equal keys follow.
    high_ = want_high ? last : (found ? first + 1 : first);
    return found ? 0 : 1;
  } catch (const std::exception& e) {
    return failed(ZnCaught(e));
  }
}

bool tIndexDS::LabelSeek(const void* key) {
  if (index_ == nullptr) return false;
  const int64_t n = index_->Geometry().records;
  // No key selects the whole index and leaves state_ as it was.
  if (key == nullptr) return PLabelSeek(0, n);
  const int rc = FindValue(key, true, mode_ == kSeekEqual);
  // FindValue's negative code is turned back into an exception here.
  if (rc < 0) ZnAbort(-rc);
  state_ = rc == 0 ? kSearchFound : kSearchBetween;
  // For key 2 in the ten keys above, kSeekEqual gives entries 1 to 3, kSeekBelow entry 0, and the
  // remaining modes entries 1 to 9.
  switch (mode_) {
    case kSeekEqual:
      return PLabelSeek(low_, rc == 0 ? high_ : low_);
    case kSeekBelow:
      return PLabelSeek(0, low_);
    default:
      return PLabelSeek(low_, n);
  }
}

bool tIndexDS::PLabelSeek(int64_t low, int64_t high) {
  current_ = nullptr;
  low_ = std::max<int64_t>(0, low);
  high_ = std::max(low_, high);
  next_ = reverse_ ? high_ : low_;
  // The loaded block must be discarded: FindValue reads through the same key reader, and
  // block_keys_ points into that reader's memory.
  block_n_ = 0;
  if (index_ == nullptr) return false;
  const uint32_t items = kBlockBytes / std::min<uint32_t>(3, std::max<uint32_t>(1, key_length_));
  keys_->SetBufItems(items);
  nums_->SetBufItems(items);
  return low_ < high_;
}

bool tIndexDS::LoadBlock() {
  for (;;) {
    const uint32_t per = keys_->BufItems();
    int64_t first;
    uint32_t n;
    if (reverse_) {
      if (next_ <= low_) return false;
      // Going backwards, blocks are cut from the upper end: a range of 0 to 250 with 100 per block
      // gives 150, then 50, then 0 as first entry, the last block having 50. next_ moves before
      // the filters run, so a rejected block is not loaded again.
      first = std::max<int64_t>(low_, next_ - per);
      n = static_cast<uint32_t>(next_ - first);
      next_ = first;
    } else {
      if (next_ >= high_) return false;
      first = next_;
      n = static_cast<uint32_t>(std::min<int64_t>(per, high_ - next_));
      next_ += n;
    }
    block_first_ = first;
    block_n_ = n;
    // One bit per entry, set for a pass, so without filters the whole block is handed out.
    pass_.assign((n + 7) / 8, 0xFF);
    uint32_t passed = n;
    block_keys_ = nullptr;
    if ((parts_ & kPartKey) || filter1_) block_keys_ = keys_->Read(first, n);
    if (filter1_)
      passed = filter1_.routine(filter1_.data, block_keys_, n, key_length_, pass_.data());
    // Skips to the next block before any record numbers are read.
    if (passed == 0) continue;
    block_nums_.clear();
    if ((parts_ & (kPartNum3 | kPartNum4)) || filter2_) {
      const uint8_t* nums = nums_->Read(first, n);
      // Copied, unlike the keys, so the numbers do not depend on what the reader does next.
      block_nums_.assign(nums, nums + size_t{n} * 3);
    }
    if (filter2_) {
      // Only the entries the primary filter passed are offered.
      std::vector<uint32_t> which;
      std::vector<uint8_t> offered;
      for (uint32_t i = 0; i < n; ++i) {
        if (!(pass_[i / 8] & (1u << (i % 8)))) continue;
        which.push_back(i);
        offered.insert(offered.end(), &block_nums_[i * 3], &block_nums_[i * 3] + 3);
      }
      std::vector<uint8_t> bits((which.size() + 7) / 8, 0);
      passed = filter2_.routine(filter2_.data, offered.data(), static_cast<uint32_t>(which.size()),
                                3, bits.data());
      std::fill(pass_.begin(), pass_.end(), 0);
      // The filter's bits count the offered entries, so they are mapped back to places in the
      // block. If entries 1 and 4 were offered and bit 1 is set, entry 4 passes.
      for (size_t k = 0; k < which.size(); ++k)
        if (bits[k / 8] & (1u << (k % 8)))
          pass_[which[k] / 8] |= static_cast<uint8_t>(1u << (which[k] % 8));
      if (passed == 0) continue;
    }
    block_at_ = reverse_ ? n : 0;  // the next entry of the block to look at
    return true;
  }
}

// Returns the cursor's own item buffer, which the next call overwrites, so a caller that keeps an
// item must copy it.
const uint8_t* tIndexDS::GetNext() {
  if (index_ == nullptr) return current_ = nullptr;
  for (;;) {
    if (block_n_ > 0) {
      while (reverse_ ? block_at_ > 0 : block_at_ < block_n_) {
        // Backwards, block_at_ starts one past the last entry and is lowered before use. Forwards,
        // it is used and then raised.
        const auto i = static_cast<uint32_t>(reverse_ ? --block_at_ : block_at_++);
        if (!(pass_[i / 8] & (1u << (i % 8)))) continue;
        uint8_t* out = item_.data();
        if (parts_ & kPartKey) {
          std::memcpy(out, block_keys_ + size_t{i} * key_length_, key_length_);
          out += key_length_;
        }
        if (parts_ & kPartNum3) {
          std::memcpy(out, &block_nums_[i * 3], 3);
          out += 3;
        }
        if (parts_ & kPartNum4) PutU32(out, ReadRecNum(&block_nums_[i * 3]));
        return current_ = item_.data();
      }
    }
    block_n_ = 0;
    if (!LoadBlock()) return current_ = nullptr;
  }
}

}  // namespace engine
