// The file streams of whole-file walks and the sequential array of packed records, with the
// four views a table gives of its files.
#include "engine/table_views.h"

#include <algorithm>
#include <cstring>

#include "core/exceptions.h"
#include "engine/data_io_manager.h"
#include "engine/error_info.h"
#include "engine/file_routines.h"
#include "engine/table.h"

namespace engine {

namespace {

// The stored records read at a time. Read into a buffer that stays in the processor's cache,
// they cost less than through a mapped window of the file, whose pages each fault in and are
// unmapped again.
constexpr size_t kViewBuffer = 65536;
// PutPacked ends its direct writes at a multiple of this offset in the file.
constexpr int64_t kFilePage = 4096;
constexpr const char* kReadText = "Ошибка ввода-вывода (чтение потока)";
constexpr const char* kWriteText = "Ошибка ввода-вывода (запись в поток)";

[[noreturn]] void StreamFault(const char* text) {
  core::Raise(EDBFileStream(text));
}

}  // namespace

tFileVAStream::tFileVAStream(tDBFile* file, int64_t start, Cipher cipher, const tPswdKey* key,
                             uint8_t asso_byte)
    : file_(file), start_(start), cipher_(cipher), asso_byte_(asso_byte) {
  // The key is copied, so the caller's need not outlive the stream. Without a usable key the page
  // cipher lets the bytes through unchanged.
  if (amPswdAddr(key) != nullptr) {
    key_ = *key;
    keyed_ = true;
  }
}

// Read applies it after reading and Write before writing, with the same arguments, so each cipher
// has to undo itself. The position counts from start_, not from the start of the file, and must be
// the same for both directions.
void tFileVAStream::Transform(void* buffer, int64_t position, size_t count) const {
  if (cipher_ == Cipher::kPage && keyed_)
    CryptStreamData(buffer, static_cast<uint32_t>(position), count, &key_);
  else if (cipher_ == Cipher::kAsso && asso_byte_ != 0)
    amCryptAsso(buffer, count, asso_byte_);
}

int64_t tFileVAStream::Size() {
  if (file_ == nullptr) StreamFault(kReadText);
  const int32_t n = amFileLength(file_);
  if (n < 0) StreamFault(kReadText);
  // Sizes and positions of the stream leave out the file's header: a file of 100 bytes with start_
  // at 32 has 68, and one shorter than its header has 0.
  return std::max<int64_t>(0, n - start_);
}

void tFileVAStream::SetSize(int64_t size) {
  if (file_ == nullptr || amSetSize(file_, static_cast<int32_t>(start_ + size)) < 0)
    StreamFault(kWriteText);
}

void tFileVAStream::Read(int64_t position, void* buffer, size_t count) {
  if (count == 0) return;
  // All or nothing: a short read is a fault, so callers never see a partly filled buffer as data.
  if (file_ == nullptr || position < 0 ||
      amReadFile(file_, static_cast<int32_t>(start_ + position), buffer,
                 static_cast<int32_t>(count)) != static_cast<int32_t>(count))
    StreamFault(kReadText);
  Transform(buffer, position, count);
}

void tFileVAStream::Write(int64_t position, const void* buffer, size_t count) {
  if (count == 0) return;
  const auto* src = static_cast<const uint8_t*>(buffer);
  // Copied only when a cipher changes the bytes on their way out.
  std::vector<uint8_t> data;
  // The same conditions as in Transform; a cipher added there has to be added here too, or its
  // data would be written as it is. The copy keeps the caller's bytes unchanged.
  if ((cipher_ == Cipher::kPage && keyed_) || (cipher_ == Cipher::kAsso && asso_byte_ != 0)) {
    data.assign(src, src + count);
    Transform(data.data(), position, count);
    src = data.data();
  }
  if (file_ == nullptr || amWriteFile(file_, static_cast<int32_t>(start_ + position), src, false,
                                      static_cast<int32_t>(count)) < 0)
    StreamFault(kWriteText);
}

// --- tPVArray --------------------------------------------------------------------------------

tPVArray::tPVArray(std::shared_ptr<tVAStream> stream, int64_t length, int64_t count,
                   std::unique_ptr<tZDTRecUnPacker> packer,
                   std::unique_ptr<tZDTNewRecUnPacker> template_packer)
    : stream_(std::move(stream)),
      packer_(std::move(packer)),
      template_packer_(std::move(template_packer)),
      length_(length),
      count_(count) {
  // One of the two packers must be given; the template packer wins where both are.
  if (template_packer_) {
    record_length_ = template_packer_->RecordLength();
    max_packed_ = template_packer_->MaxPacked();
  } else {
    record_length_ = packer_->RecordLength();
    max_packed_ = packer_->MaxPacked();
  }
  record_.assign(record_length_, 0);
  // Holds at least two of the largest packed records, so a refill from the start of a record
  // brings in the whole of it.
  buffer_.resize(std::max<size_t>(kViewBuffer, 2 * size_t{max_packed_}));
}

tPVArray::~tPVArray() {
  // An exception leaving a destructor would end the program, so a failed last write is swallowed
  // here. Whoever must learn of it has to have the array flushed before it is destroyed.
  try {
    Flush();
  } catch (...) {
  }
}

size_t tPVArray::Pack(const uint8_t* record, uint8_t* out) const {
  return template_packer_ ? template_packer_->Pack(record, out) : packer_->Pack(record, out);
}

bool tPVArray::StoresAs(const tPVArray& other) const {
  // True only when both arrays use the plain trim packer with the same layout; template packing or
  // a cipher in either one rules it out.
  return packer_ && other.packer_ && !packer_->Ciphered() && !other.packer_->Ciphered() &&
         packer_->SameLayout(*other.packer_);
}

void tPVArray::StartScan(bool write) {
  // Must come before write_ changes: Flush writes only in write mode, and the buffered records
  // would be lost. A write scan then starts the array anew, with no records and no length.
  Flush();
  last_stored_ = nullptr;
  write_ = write;
  position_ = 0;
  done_ = 0;
  buf_start_ = 0;
  buf_fill_ = 0;
  if (write) {
    length_ = 0;
    count_ = 0;
  }
}

const uint8_t* tPVArray::GetNext() {
  return GetNext(record_.data());
}

const uint8_t* tPVArray::GetNext(uint8_t* record) {
  if (write_ || done_ >= count_ || position_ >= length_) return nullptr;
  const int64_t in_buf = position_ - buf_start_;
  const int64_t fill = static_cast<int64_t>(buf_fill_);
  const bool more = buf_start_ + fill < length_;
  // Refills when the largest packed record might run past the buffer. With 65536 bytes held, a
  // record at 65300 and a largest size of 300, the end could be at 65600, so the rest is read
  // again from 65300. Once the buffer reaches the end of the data, no refill is needed.
  if (in_buf < 0 || in_buf >= fill || (in_buf + max_packed_ > fill && more)) {
    // Refill from the record's start: at least one largest packed record, or the rest.
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(buffer_.size()), length_ - position_);
    stream_->Read(position_, buffer_.data(), static_cast<size_t>(n));
    buf_start_ = position_;
    buf_fill_ = static_cast<size_t>(n);
  }
  return Unpacked(buffer_.data() + (position_ - buf_start_), buffer_.data() + buf_fill_, record);
}

const uint8_t* tPVArray::Unpacked(const uint8_t* in, const uint8_t* end, uint8_t* record) {
  bool canonical = false;
  const int32_t taken = template_packer_ ? template_packer_->Unpack(in, end, record)
                                         : packer_->Unpack(in, end, record, canonical);
  last_stored_ = nullptr;
  // A record that takes no bytes would leave the position where it is and be read over and over.
  if (taken <= 0) ZnAbort(kZnBadDataFile);
  if (canonical) {
    // Points into buffer_, so it holds only until the next record is read or the scan is
    // restarted.
    last_stored_ = in;
    last_size_ = static_cast<size_t>(taken);
  }
  position_ += taken;
  ++done_;
  return record;
}

void tPVArray::PutNext(const uint8_t* record) {
  // The first put after reading starts a write scan and so drops the array's former contents.
  if (!write_) StartScan(true);
  // Pack is given no limit, so room for the largest packed record is made first, even if this one
  // turns out smaller.
  if (buf_fill_ + max_packed_ > buffer_.size()) Flush();
  const size_t n = Pack(record, buffer_.data() + buf_fill_);
  buf_fill_ += n;
  position_ += static_cast<int64_t>(n);
  length_ = position_;
  ++count_;
  ++done_;
}

// Appends records that are already packed. The caller vouches for their number and for `room`
// writable bytes in front of `bytes`, which may be overwritten with what the buffer still holds,
// so that both go out in one write.
void tPVArray::PutPacked(uint8_t* bytes, size_t size, int64_t records, size_t room) {
  if (!write_) StartScan(true);
  const int64_t file_offset = stream_->FileOffset();
  const bool large = buf_fill_ + size > buffer_.size() || size >= buffer_.size() / 2;
  if (large && buf_fill_ <= room && file_offset >= 0) {
    // Written from where they are, together with what the buffer holds, up to the end of a
    // page of the file; the rest stays buffered. A write that ends within a page makes the
    // system fill the rest of the page only for the next write to replace it.
    uint8_t* from = bytes - buf_fill_;
    std::memcpy(from, buffer_.data(), buf_fill_);
    const size_t total = buf_fill_ + size;
    // Example: the stream starts at 128 in the file, nothing is written yet, 1000 bytes are
    // buffered and 70000 come in. The end would be at 71128, which is 1496 past a page boundary;
    // 69504 bytes are written, up to 69632 or 17 pages, and 1496 stay buffered.
    const auto keep = std::min<size_t>(
        total, static_cast<size_t>((file_offset + buf_start_ + static_cast<int64_t>(total)) %
                                   kFilePage));
    stream_->Write(buf_start_, from, total - keep);
    buf_start_ += static_cast<int64_t>(total - keep);
    std::memcpy(buffer_.data(), from + (total - keep), keep);
    buf_fill_ = keep;
  } else if (buf_fill_ + size > buffer_.size()) {
    // Too many for the buffer: written as they are, after what the buffer holds.
    Flush();
    stream_->Write(buf_start_, bytes, size);
    buf_start_ += static_cast<int64_t>(size);
  } else {
    std::memcpy(buffer_.data() + buf_fill_, bytes, size);
    buf_fill_ += size;
  }
  position_ += static_cast<int64_t>(size);
  length_ = position_;
  count_ += records;
  done_ += records;
}

void tPVArray::Flush() {
  // When reading, the buffer holds bytes that came from the stream and must not be written back.
  if (!write_ || buf_fill_ == 0) return;
  stream_->Write(buf_start_, buffer_.data(), buf_fill_);
  // Moved on only after the write: if it throws, the bytes stay buffered for the next Flush. While
  // writing, buf_start_ plus buf_fill_ equals position_.
  buf_start_ += static_cast<int64_t>(buf_fill_);
  buf_fill_ = 0;
}

// --- The views of a table --------------------------------------------------------------------

std::unique_ptr<tPVArray> tTab::BuildZdtAr() {
  tDBFile* f = files_[kTfData];
  if (f == nullptr) StreamFault(kReadText);
  // The data key goes to one place only: to the packer when records are ciphered one by one,
  // otherwise to the stream, which ciphers by position. Giving it to both would cipher the data
  // twice.
  const bool paged = storage_ != kStoreTrimCiphered;
  auto stream = std::make_shared<tFileVAStream>(
      f, HeaderSize(kTfData), paged ? tFileVAStream::Cipher::kPage : tFileVAStream::Cipher::kNone,
      &data_key_);
  std::vector<tPackField> fields;
  // Field details count from 1.
  for (uint16_t i = 1; i <= fields_; ++i) fields.push_back({details_[i].type, details_[i].length});
  std::unique_ptr<tZDTRecUnPacker> trim;
  std::unique_ptr<tZDTNewRecUnPacker> templ;
  if (storage_ == kStoreTemplate)
    templ = CreateTemplatePacker();
  else
    trim = std::make_unique<tZDTRecUnPacker>(fields, paged ? nullptr : &data_key_, false);
  return std::make_unique<tPVArray>(std::move(stream), data_length_, const_records_,
                                    std::move(trim), std::move(templ));
}

std::unique_ptr<tAVArray> tTab::BuildAssoAr() {
  tDBFile* f = files_[kTfAssoc];
  if (f == nullptr) StreamFault(kReadText);
  // One offset more than records, four bytes each: 3 records have 4 offsets, the first being the
  // start of the data.
  return std::make_unique<tAVArray>(std::make_shared<tFileVAStream>(f, kAssocHeaderSize), 0,
                                    int64_t{const_records_} + 1, 4);
}

std::unique_ptr<tAVArray> tTab::BuildZdnAr() {
  tDBFile* f = files_[kTfLog];
  if (f == nullptr) StreamFault(kReadText);
  return std::make_unique<tAVArray>(std::make_shared<tFileVAStream>(f, kLogHeaderSize), 0,
                                    int64_t{log_.Entries()}, kLogEntrySize);
}

std::unique_ptr<tPVArray> tTab::BuildZdrAr() {
  tDBFile* f = files_[kTfImages];
  if (f == nullptr) StreamFault(kReadText);
  // Added and changed records have a version each, deleted ones none: 5 added, 2 changed and 1
  // deleted make 7 versions from 8 entries. They are stored at full record length, so the length
  // follows from the count.
  const int64_t images = int64_t{log_.added} + log_.changed;
  return std::make_unique<tPVArray>(std::make_shared<tFileVAStream>(f, kLogHeaderSize),
                                    images * record_length_, images, CreateRecUnPacker(true),
                                    nullptr);
}

}  // namespace engine
