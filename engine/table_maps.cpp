// Reads that make no system call: the change-log head looked at through a view of ".ZDN",
// and records of the constant part taken from views of the data file and the associator.
//
// The head is written whole under its lock, but looked at here without it, so a look may
// catch a write half done. A look counts only when every byte equals the head last read
// under the lock (or written here): the counts of published changes only grow while the
// files live (a rollback restores counts no station has seen grow), so a head whose bytes
// are all as before is the same state, and one caught half written is either still all old
// (the change is not published yet) or differs and is read again under the lock.
#include <cstring>

#include "engine/byte_order.h"
#include "engine/cipher.h"
#include "engine/key_compare.h"
#include "engine/table.h"
#include "engine/table_format.h"
#include "engine/table_images.h"
#include "engine/table_layout.h"

namespace engine {

namespace {

constexpr int kImagesRemapMisses = 2;

// The bytes as they are now, each read once: another process may be writing them.
void CopyShared(const uint8_t* from, uint8_t* to, size_t count) {
  for (size_t i = 0; i < count; ++i) to[i] = __atomic_load_n(&from[i], __ATOMIC_RELAXED);
  __atomic_thread_fence(__ATOMIC_ACQUIRE);
}

}  // namespace

const uint8_t* tTab::HeadView() {
  if (head_view_ != nullptr || head_view_tried_) return head_view_;
  tDBFile* f = files_[kTfLog];
  if (f == nullptr || !IsShared()) return nullptr;
  head_view_tried_ = true;
  if (local_ < 0) local_ = IsRemotePath(SysFileName(kTfLog)) ? 0 : 1;
  if (local_ == 0) return nullptr;
  head_view_ = f->MapRead(0, kLogHeaderSize);
  return head_view_;
}

void tTab::SeeLogHead(const uint8_t* bytes, const tLogState& state) {
  // A head this table neither wrote nor saw last may come from a pack that put other entries
  // where the kept one was.
  if (!seen_valid_ || std::memcmp(seen_head_.data(), bytes, kLogHeaderSize) != 0)
    kept_entry_published_ = false;
  std::memcpy(seen_head_.data(), bytes, kLogHeaderSize);
  seen_state_ = state;
  seen_valid_ = true;
}

bool tTab::ViewLogHead(uint8_t* bytes) {
  const uint8_t* view = HeadView();
  if (view == nullptr) return false;
  CopyShared(view, bytes, kLogHeaderSize);
  return true;
}

bool tTab::LookLogHead(tLogState& state) {
  if (!seen_valid_ || (state_ & kTsNoLocks)) return false;
  const uint8_t* view = HeadView();
  if (view == nullptr) return false;
  uint8_t now[kLogHeaderSize];
  CopyShared(view, now, kLogHeaderSize);
  if (std::memcmp(now, seen_head_.data(), kLogHeaderSize) != 0) return false;
  state = seen_state_;
  return true;
}

const uint8_t* tTab::KeptEntry(int64_t at) const {
  return kept_entry_published_ && seen_valid_ && at == kept_entry_at_ ? kept_entry_.data()
                                                                      : nullptr;
}

void tTab::KeepEntry(int64_t at, const uint8_t* entry) {
  kept_entry_at_ = at;
  kept_entry_published_ = false;
  if (at >= 0) std::memcpy(kept_entry_.data(), entry, kept_entry_.size());
}

bool tTab::MakeConstViews() {
  if (data_view_ != nullptr) return true;
  if (const_views_tried_) return false;
  const_views_tried_ = true;
  tDBFile* data = files_[kTfData];
  tDBFile* assoc = files_[kTfAssoc];
  if (data == nullptr || assoc == nullptr || (state_ & kTsDataRepaired)) return false;
  if (local_ < 0) local_ = IsRemotePath(SysFileName(kTfData)) ? 0 : 1;
  if (local_ == 0) return false;
  std::vector<tPackField> fields;
  bool strings = false;
  for (uint16_t i = 1; i <= fields_; ++i) {
    fields.push_back({details_[i].type, details_[i].length});
    strings |= details_[i].type == kFtText;
  }
  const bool fixed = !strings && storage_ != kStoreTemplate;
  if (!fixed) {
    assoc_view_ = assoc->MapRead(0, kAssocHeaderSize + 4 * (size_t{const_records_} + 1));
    if (assoc_view_ == nullptr) return false;
  }
  const int64_t header = HeaderSize(kTfData);
  if (data_length_ > 0) data_view_ = data->MapRead(0, static_cast<size_t>(header + data_length_));
  if (data_view_ == nullptr) {
    DropViews(kTfAssoc);
    return false;
  }
  if (storage_ == kStoreTemplate)
    view_template_ = CreateTemplatePacker();
  else
    view_trim_ = std::make_unique<tZDTRecUnPacker>(
        fields, storage_ == kStoreTrimCiphered ? &data_key_ : nullptr, false);
  return true;
}

bool tTab::ReadConstMapped(uint32_t number, uint8_t* record) {
  if (number < 1 || number > const_records_ || !MakeConstViews()) return false;
  int64_t start = 0, end = 0;
  if (assoc_view_ == nullptr) {
    start = (int64_t{number} - 1) * record_length_;
    end = start + record_length_;
  } else {
    const uint8_t* at = assoc_view_ + kAssocHeaderSize + 4 * (size_t{number} - 1);
    start = GetU32(at);
    end = GetU32(at + 4);
  }
  // A damaged place is left to the file reader, which reports it.
  if (end <= start || end > int64_t{data_length_}) return false;
  const uint8_t* in = data_view_ + HeaderSize(kTfData) + start;
  const size_t length = static_cast<size_t>(end - start);
  if (storage_ != kStoreTrimCiphered && amPswdAddr(&data_key_) != nullptr) {
    // The data area is enciphered page by page: a copy of the record's bytes is deciphered.
    view_buffer_.assign(in, in + length);
    CryptStreamData(view_buffer_.data(), static_cast<uint32_t>(start), length, &data_key_);
    in = view_buffer_.data();
  }
  const int32_t taken = view_template_ ? view_template_->Unpack(in, in + length, record)
                                       : view_trim_->Unpack(in, in + length, record);
  return taken >= 0;
}

bool tTab::ReadImageMapped(uint32_t place, uint8_t* image) {
  tDBFile* f = files_[kTfImages];
  // Images read through the shared page cache stay so.
  if (place < 1 || f == nullptr || !IsShared() || zdr_image_ || images_unmappable_) return false;
  if (local_ < 0) local_ = IsRemotePath(SysFileName(kTfImages)) ? 0 : 1;
  if (local_ == 0) return false;
  const int64_t at = kLogHeaderSize + (int64_t{place} - 1) * record_length_;
  const int64_t end = at + record_length_;
  if (end > images_viewed_) {
    // An image written since the view was made: read from the file, unless such reads come
    // again, which a new view then serves (the file only grows; what lay inside never moves).
    if (images_view_ != nullptr && ++images_missed_ < kImagesRemapMisses) return false;
    DropViews(kTfImages);
    const int32_t length = f->IsOpened() ? f->FileLength() : -1;
    if (length < end) return false;
    images_view_ = f->MapRead(0, static_cast<size_t>(length));
    if (images_view_ == nullptr) {
      images_unmappable_ = true;  // until the file is closed
      return false;
    }
    images_viewed_ = length;
  }
  std::memcpy(image, images_view_ + at, record_length_);
  return true;
}

void tTab::DropViews(int kind) {
  if (kind == kTfImages) {
    tDBFile::Unmap(images_view_);
    images_view_ = nullptr;
    images_viewed_ = 0;
    images_missed_ = 0;
    images_unmappable_ = false;
  }
  if (kind == kTfLog) {
    tDBFile::Unmap(head_view_);
    head_view_ = nullptr;
    head_view_tried_ = false;
    seen_valid_ = false;
    KeepEntry(-1, nullptr);
  }
  if (kind == kTfData || kind == kTfAssoc) {
    tDBFile::Unmap(data_view_);
    tDBFile::Unmap(assoc_view_);
    data_view_ = assoc_view_ = nullptr;
    const_views_tried_ = false;
    view_trim_.reset();
    view_template_.reset();
  }
}

}  // namespace engine
