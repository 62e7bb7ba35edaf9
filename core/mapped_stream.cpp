// Mapped-file streams over the platform's shared mappings.
//
// A Windows mapping object has a size and grows a writable file to it; here the mapping
// object is that size alone, and making it grows the file the same way. Views are mapped
// through the Env, so every process mapping the file sees the same bytes.
#include "core/mapped_stream.h"

#include <algorithm>
#include <cstring>

#include "core/code_pages.h"
#include "core/files.h"
#include "core/format.h"
#include "platform/env.h"

namespace core::Objects2 {

namespace {
std::string MappingNameOf(std::string_view file_name) {
  std::string r(file_name);
  std::replace(r.begin(), r.end(), '\\', '_');
  return r;
}

uint32_t MappedMode(bool keep) {
  return 2 | (4 << 4) | (3 << 8) | (keep ? 0 : kOpenTemporaryBit);
}
}  // namespace

tMappedFileStream::tMappedFileStream(std::string_view file_name, bool keep, int32_t view_size)
    : tMappedFileStream(file_name, view_size, MappedMode(keep), MappingNameOf(file_name)) {}

tMappedFileStream::tMappedFileStream(std::string_view file_name, int32_t view_size, uint32_t mode,
                                     std::string_view mapping_name)
    : mapping_name_(mapping_name), mode_(mode) {
  zero_fill_ = 1;
  if (!file_name.empty()) {
    file_ = std::make_unique<tFileStream>(file_name, mode);
    file_name_ = file_->FileName();
    file_handle_ = file_->Handle();
  } else {
    // Without a file the memory is the mapping's own; under a name every process opening that
    // name shares it, as a named mapping of the paging file is shared.
    platform::Env& env = platform::GetEnv();
    const uint32_t rc = mapping_name_.empty()
                            ? env.OpenAnonymous(&file_handle_)
                            : env.OpenSharedMemory(OemToUtf8(mapping_name_), &file_handle_);
    if (rc != 0)
      IOError(StreamErrorClass::kReSize,
              "Не удалось изменить размер области файла маппированной в память (возможно нет "
              "места на диске)");
  }
  SetViewSize(view_size);
}

tMappedFileStream::~tMappedFileStream() {
  Unmap();
  mapping_size_ = 0;
  if (!file_) {
    if (file_handle_ != kInvalidHandle) platform::GetEnv().CloseFile(file_handle_);
    return;
  }
  file_.reset();
  if ((mode_ & kOpenTemporaryBit) == 0) return;
  // Emptied and removed only when no other handle holds the file: another process may still
  // map it, and cutting a mapped file under it would kill that process.
  FileHandle h = SFileOpen(file_name_, kOpenReadWriteExclusive);
  if (h == kInvalidHandle) return;
  platform::GetEnv().SetEndOfFile(h);
  FileClose(h);
  platform::GetEnv().DeleteFile(OsFileName(file_name_));
}

int64_t tMappedFileStream::FileSize() {
  int64_t size = 0;
  platform::GetEnv().GetFileSize(file_handle_, &size);
  return size;
}

void tMappedFileStream::Unmap() {
  if (memory_ != nullptr) platform::GetEnv().UnmapView(memory_);
  memory_ = nullptr;
  size_ = 0;
  position_ = 0;
}

bool tMappedFileStream::CreateMapping(int32_t size) {
  int64_t file_size = FileSize();
  if (file_size < size) {
    if (!Writable()) return false;
    int64_t keep = 0;
    platform::Env& env = platform::GetEnv();
    if (env.SeekFile(file_handle_, 0, 1, &keep) != 0 ||
        env.SeekFile(file_handle_, size, 0, nullptr) != 0 || env.SetEndOfFile(file_handle_) != 0)
      return false;
    env.SeekFile(file_handle_, keep, 0, nullptr);
  }
  mapping_size_ = std::max(size, 1);
  return true;
}

void tMappedFileStream::SetViewSize(int32_t size) {
  Unmap();
  if (std::max(size, reserved_size_) > std::max(view_size_, reserved_size_)) mapping_size_ = 0;
  if (FileSize() < size) {
    if (zero_fill_ != 0) {
      static const char kZeros[65536] = {};
      platform::Env& env = platform::GetEnv();
      env.SeekFile(file_handle_, 0, 2, nullptr);
      for (int64_t left = size - FileSize(); left > 0;) {
        size_t n = static_cast<size_t>(std::min<int64_t>(left, sizeof kZeros));
        size_t done = 0;
        if (env.WriteFile(file_handle_, kZeros, n, &done) != 0 || done != n) break;
        left -= static_cast<int64_t>(n);
      }
    } else {
      platform::GetEnv().SeekFile(file_handle_, size, 0, nullptr);
      platform::GetEnv().SetEndOfFile(file_handle_);
    }
  }
  view_size_ = size;
  if (mapping_size_ == 0 && !CreateMapping(std::max(size, reserved_size_)))
    IOError(StreamErrorClass::kReSize,
            "Не удалось изменить размер области файла маппированной в память (возможно нет "
            "места на диске)");
  MapFragment(0, std::max(view_size_, reserved_size_));
}

void tMappedFileStream::SetResSize(int32_t size) {
  Unmap();
  mapping_size_ = 0;
  if (CreateMapping(std::max(view_size_, size))) {
    reserved_size_ = size;
  } else if (!CreateMapping(std::max(view_size_, reserved_size_))) {
    IOError(StreamErrorClass::kReSize,
            "Не удалось изменить размер области файла маппированной в память (возможно нет "
            "места на диске)");
  }
  SetViewSize(view_size_);
}

void tMappedFileStream::MapFragment(int32_t position, int32_t length) {
  Unmap();
  int32_t size = length != 0 ? length : static_cast<int32_t>(FileSize());
  void* address = nullptr;
  // As with a Windows view, nothing past the mapping object can be mapped.
  bool inside =
      position >= 0 && size >= 0 &&
      static_cast<int64_t>(position) + size <= std::max<int64_t>(mapping_size_, FileSize());
  if (size > 0 &&
      (!inside || platform::GetEnv().MapView(file_handle_, position, static_cast<size_t>(size),
                                             Writable(), &address) != 0))
    IOError(StreamErrorClass::kStream,
            Format("Невозможно маппирование области (позиция: %d, длина: %d).", position, length));
  fragment_position_ = position;
  fragment_size_ = size;
  memory_ = address;
  size_ = size;
  position_ = 0;
}

bool tMappedFileStream::GetAddrParam(int32_t position, void*& address, int32_t& length) {
  length = std::max(0, std::min(length, size_ - position));
  address = nullptr;
  if (length != 0) {
    MapFragment(position, length);
    address = memory_;
  }
  return true;
}

void tMappedFileStream::IOError(StreamErrorClass error_class, const std::string& message) {
  tCustomMemoryStream::IOError(
      error_class,
      Format("Поток образа файла\r\n%s\r\nИмя файла \"%s\"\r\nобработчик образа $%x\r\nпозиция в "
             "файле $%x\r\nразмер образа $%x",
             message.c_str(), file_name_.c_str(),
             static_cast<unsigned>(mapping_size_ != 0 ? file_handle_ : 0),
             static_cast<unsigned>(fragment_position_), static_cast<unsigned>(fragment_size_)));
}

}  // namespace core::Objects2
