// Engine file streams: positions after a header, the page cipher, pieced retry of writes.
#include "engine/db_file_stream.h"

#include <algorithm>
#include <vector>

#include "engine/data_io_manager.h"
#include "engine/error_info.h"
#include "engine/file_routines.h"

namespace engine {

namespace {

// Lets an engine file be used as a byte stream whose offset 0 lies just after a header. Read and
// Write pass their bytes through two virtual transforms, which a subclass overrides to change the
// cipher, and failed file calls are raised as EDBFileStream. The stream keeps no position of its
// own but derives it from the file's, so moving the file moves the stream.
constexpr int32_t kWritePiece = 65536;
constexpr auto kStreamError = core::Objects2::StreamErrorClass::kStream;
constexpr const char* kReadText = "Ошибка ввода-вывода (чтение потока)";
constexpr const char* kWriteText = "Ошибка ввода-вывода (запись в поток)";
constexpr const char* kFlushText = "Невозможно сбросить буфера.";
constexpr const char* kTruncateText = "Невозможно усечь файл.";

}  // namespace

tDBFileStream::tDBFileStream(tDBFile* file, bool owns_file, int32_t start_offset,
                             const tPswdKey* key)
    : file_(file), owns_file_(owns_file), start_(start_offset) {
  // The key is copied, so the caller's need not outlive the stream. When amPswdAddr answers null,
  // key_ stays empty and the transforms here leave the bytes alone.
  if (amPswdAddr(key) != nullptr) key_ = *key;
  // A new stream starts at its own position 0, just after the header.
  if (file_ != nullptr) file_->FFileSeek(start_, 0);
}

tDBFileStream::~tDBFileStream() {
  if (owns_file_) amClose(file_);
}

void tDBFileStream::TransformAfterRead(void* buffer, int32_t position, int32_t count) {
  if (key_) CryptStreamData(buffer, static_cast<uint32_t>(position), count, &*key_);
}

void tDBFileStream::TransformBeforeWrite(void* buffer, int32_t position, int32_t count) {
  if (key_) CryptStreamData(buffer, static_cast<uint32_t>(position), count, &*key_);
}

void tDBFileStream::IOError(core::Objects2::StreamErrorClass, const std::string& message) {
  core::Raise(EDBFileStream(message));
}

void tDBFileStream::SetSize(int32_t size) {
  if (file_->SetFileLength(start_ + size) < 0) IOError(kStreamError, kWriteText);
}

int32_t tDBFileStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  // Taken before the read moves the file's position: the cipher needs the place where the bytes
  // began.
  const int32_t position = Position();
  if (file_->FileRead(buffer, count, true) < 0) IOError(kStreamError, kReadText);
  TransformAfterRead(buffer, position, count);
  return count;
}

int32_t tDBFileStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const int32_t position = Position();
  const auto* src = static_cast<const uint8_t*>(buffer);
  // The transform works in place, so it gets a copy. The retry below sends the same copy and must
  // not encipher it again.
  std::vector<uint8_t> data(src, src + count);
  TransformBeforeWrite(data.data(), position, count);
  if (file_->FileWrite(data.data(), count) == count) return count;
  // The whole write failed: try again in pieces from the same position.
  file_->FFileSeek(start_ + position, 0);
  // 150000 bytes go out as 65536, 65536 and 18928. A piece that fails raises, with the earlier
  // pieces already written.
  for (int32_t done = 0; done < count;) {
    const int32_t n = std::min(kWritePiece, count - done);
    if (file_->FileWrite(data.data() + done, n) != n) IOError(kStreamError, kWriteText);
    done += n;
  }
  return count;
}

int32_t tDBFileStream::Seek(int32_t offset, uint16_t origin) {
  // Only an absolute offset needs the header added. With a 512-byte header, Seek(100, 0) moves the
  // file to 612 and answers 100; a negative answer is passed on unshifted.
  int32_t r = file_->FFileSeek(origin == 0 ? offset + start_ : offset, origin);
  return r >= 0 ? r - start_ : r;
}

void tDBFileStream::Flush() {
  if (file_->FileFlush() < 0) IOError(core::Objects2::StreamErrorClass::kFlush, kFlushText);
}

void tDBFileStream::Truncate() {
  // The file's position already includes the header, so start_ is not added as it is in SetSize.
  if (file_->SetFileLength(file_->Position()) < 0) {
    IOError(core::Objects2::StreamErrorClass::kTruncate, kTruncateText);
  }
}

tDBFile* tDBTempFileStream::CreateTemp() {
  tDBFile* file = nullptr;
  std::string name;
  if (amCreateTmp(name, file) < 0) core::Raise(EDBFileStream("Невозможно создать файл"));
  return file;
}

// The base is told it does not own the file, because the destructor here closes it before deleting
// the name; the base destructor runs later and must not close it again.
tDBTempFileStream::tDBTempFileStream() : tDBFileStream(CreateTemp(), false, 0) {
  full_name_ = File()->Name();
  name_ = full_name_.substr(full_name_.find_last_of("\\/") + 1);
}

tDBTempFileStream::~tDBTempFileStream() {
  tDBFile* file = File();
  amClose(file);
  FileSystem().Delete(full_name_);
}

void tZASFileStream::TransformAfterRead(void* buffer, int32_t, int32_t count) {
  if (asso_key_ != 0) amCryptAsso(buffer, count, static_cast<uint8_t>(asso_key_));
}

void tZASFileStream::TransformBeforeWrite(void* buffer, int32_t, int32_t count) {
  if (asso_key_ != 0) amCryptAsso(buffer, count, static_cast<uint8_t>(asso_key_));
}

}  // namespace engine
