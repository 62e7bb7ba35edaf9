// The constant-part and record-image caches of a table.
#include "engine/table_images.h"

#include <algorithm>
#include <cstring>

#include "core/file_open.h"
#include "engine/byte_order.h"
#include "engine/page_cache_format.h"
#include "platform/mounts.h"

namespace engine {

// Feeds the page cache with bytes of a table's files: the data file and associator as one image,
// an index's segment array as another, the record images page by page. Each constructor gives its
// base class a reader that goes through ReadAround, which leaves the file position as it found it.
// That reader uses members set after the base, so InitializeCRes and Open run in the constructor
// bodies. FillCache loads a whole image, and false from it reports a short read. Cached reads are
// announced here with kind 1, 2 or 3 for the three images.
void NotifyCacheReadEvent(tContext& context, const void* table, int32_t kind, uint32_t bytes) {
  tInfo_CacheRead info;
  info.table = table;
  info.kind = kind;
  info.bytes = static_cast<int32_t>(bytes);
  context.user_info.EventNotify(kCacheReadEventId, &info);
}

bool IsRemotePath(const std::string& name) {
  return platform::IsRemotePath(core::OsFileName(name));
}

// The old position is put back before the count is returned, so a short or failed read leaves it
// unchanged too. Callers compare the result with the count they asked for.
int32_t ReadAround(tDBFile& file, uint32_t position, uint32_t count, void* buffer) {
  const int32_t kept = file.Position();
  file.FFileSeek(static_cast<int32_t>(position), 0);
  const int32_t got = file.FileReadD(buffer, static_cast<int32_t>(count), false);
  file.FFileSeek(kept, 0);
  return got;
}

// --- tTabConstImage ------------------------------------------------------------------------

tTabConstImage::tTabConstImage(tCRDictionary& dictionary, const std::string& table_name,
                               tDBFile& data, tDBFile& assoc, uint32_t image_limit_kb,
                               uint32_t pool_limit_kb, const void* handle)
    : tSmallObjectImage(dictionary,
                        [this](uint32_t selector, uint32_t position, uint32_t count, void* out) {
                          return ReadAround(selector == kSelAssoc ? assoc_ : data_, position, count,
                                            out);
                        }),
      table_name_(table_name),
      data_(data),
      assoc_(assoc),
      image_limit_kb_(image_limit_kb),
      pool_limit_kb_(pool_limit_kb),
      handle_(handle) {
  // Lengths are fixed here, a negative one counting as 0, and they set the image layout: with 5000
  // data bytes, associator byte 100 lies at image offset 5100.
  data_length_ = static_cast<uint32_t>(std::max(0, data.FileLength()));
  assoc_length_ = static_cast<uint32_t>(std::max(0, assoc.FileLength()));
  InitializeCRes("CRP", cache_format::kSmallPool);
}

void tTabConstImage::CreateId(std::string& name, std::string& key) {
  name = table_name_;
  // The length is given because the literal holds zero bytes, at which a plain C string would end.
  key = std::string("\1\0\0\0", 4);
}

bool tTabConstImage::CanUpLoad() {
  if (!tSmallObjectImage::CanUpLoad()) return false;
  // Rounds up to whole KB in 64 bits: 5000 + 3000 bytes give 9023 / 1024 = 8 KB. A limit of 0
  // therefore refuses any table that has bytes.
  const uint64_t own_kb = (uint64_t{data_length_} + assoc_length_ + 1023) / 1024;
  const uint64_t pool_kb = (uint64_t{Pool()->AllocSize()} + Pool()->ResourceSize()) / 1024;
  return own_kb <= image_limit_kb_ && pool_kb + own_kb <= pool_limit_kb_;
}

bool tTabConstImage::FillCache(uint8_t* data) {
  return ReadAround(data_, 0, data_length_, data) == static_cast<int32_t>(data_length_) &&
         ReadAround(assoc_, 0, assoc_length_, data + data_length_) ==
             static_cast<int32_t>(assoc_length_);
}

int32_t tTabConstImage::DoRead(uint32_t selector, uint32_t position, uint32_t count, void* buffer) {
  const bool assoc = selector == kSelAssoc;
  const uint32_t part = assoc ? assoc_length_ : data_length_;
  const uint32_t base = assoc ? data_length_ : 0;
  if (position >= part) return 0;
  // Cannot wrap, as positions at or past the end have returned 0. With 3000 associator bytes, 200
  // asked for at 2900 become 100.
  count = std::min(count, part - position);
  // A partial result is not accepted: the read is repeated under the pool lock, then from the
  // file.
  if (ReadUnlocked(base + position, count, buffer) == static_cast<int32_t>(count))
    return static_cast<int32_t>(count);
  if (Pool() != nullptr) {
    tPoolLock lock(*Pool());
    if (const uint8_t* e = FindAData()) {
      std::memcpy(buffer, Pool()->Data() + GetU32(e + cache_format::kEntryDataAt) + base + position,
                  count);
      return static_cast<int32_t>(count);
    }
  }
  // Takes the position within the file, without base, since the selector names the file.
  return DoHardRead(selector, position, count, buffer);
}

void tTabConstImage::NotifyCacheRead(uint32_t bytes) {
  NotifyCacheReadEvent(Dictionary().Context(), handle_, 1, bytes);
}

// --- tIndexRefImage -----------------------------------------------------------------------

tIndexRefImage::tIndexRefImage(tCRDictionary& dictionary, const std::string& table_name,
                               uint32_t key_number, tDBFile& assoc, uint32_t start, uint32_t size,
                               std::function<void(uint8_t*, uint32_t)> decipher, const void* handle)
    : tSmallObjectImage(dictionary,
                        [this](uint32_t, uint32_t position, uint32_t count, void* out) {
                          const int32_t got = ReadAround(assoc_, start_ + position, count, out);
                          // The function is given no position, so it must be able to decipher a
                          // run that starts anywhere in the array.
                          if (got > 0 && decipher_)
                            decipher_(static_cast<uint8_t*>(out), static_cast<uint32_t>(got));
                          return got;
                        }),
      table_name_(table_name),
      key_number_(key_number),
      assoc_(assoc),
      start_(start),
      size_(size),
      decipher_(std::move(decipher)),
      handle_(handle) {
  InitializeCRes("IRP", cache_format::kSmallPool);
}

void tIndexRefImage::CreateId(std::string& name, std::string& key) {
  name = table_name_;
  // The key number is part of the key, so that two indexes of one table get separate entries.
  uint8_t k[8];
  PutU32(k, 2);
  PutU32(k + 4, key_number_);
  key.assign(reinterpret_cast<const char*>(k), 8);
}

bool tIndexRefImage::FillCache(uint8_t* data) {
  if (ReadAround(assoc_, start_, size_, data) != static_cast<int32_t>(size_)) return false;
  // The cached copy is plain keys, so whoever takes its address must not decipher again.
  if (decipher_) decipher_(data, size_);
  return true;
}

void tIndexRefImage::NotifyCacheRead(uint32_t bytes) {
  NotifyCacheReadEvent(Dictionary().Context(), handle_, 2, bytes);
}

// --- tZDRImage -----------------------------------------------------------------------------

tZDRImage::tZDRImage(tCRDictionary& dictionary, const std::string& table_name, tDBFile& zdr,
                     std::function<uint32_t()> images_end, const void* handle)
    : tPagedObjectImage(dictionary, 3, table_name,
                        [this](uint32_t, uint32_t position, uint32_t count, void* out) {
                          return zdr_ != nullptr ? ReadAround(*zdr_, position, count, out) : -1;
                        }),
      zdr_(&zdr),
      images_end_(std::move(images_end)),
      handle_(handle) {
  Open();
}

uint32_t tZDRImage::IsPageDirty(uint32_t address) {
  // Only what the log state covers is final; bytes past it may still change.
  const uint32_t end = images_end_();
  // A count of final bytes from the address on, not a flag: with the end at 10000, address 8192
  // gives 1808 and 12288 gives 0. The test keeps the unsigned subtraction from wrapping.
  return end > address ? end - address : 0;
}

void tZDRImage::NotifyCacheRead(uint32_t bytes) {
  NotifyCacheReadEvent(Dictionary().Context(), handle_, 3, bytes);
}

}  // namespace engine
