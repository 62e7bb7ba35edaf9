// Byte streams of the class library: base operations, handle, file, temporary-file and
// memory streams.
#include "core/byte_streams.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/files.h"
#include "core/format.h"
#include "platform/env.h"
#include "platform/last_error.h"

namespace core::Objects2 {

// --- tStream -------------------------------------------------------------------------------

int32_t tStream::GetPosition() {
  // A seek of 0 from the current position moves nothing and returns where the stream stands.
  return Seek(0, soFromCurrent);
}
void tStream::SetPosition(int32_t position) {
  Seek(position, soFromBeginning);
}

int32_t tStream::GetSize() {
  // The size is found by really moving to the end, so the position is saved first and put back
  // afterwards.
  int32_t position = Seek(0, soFromCurrent);
  int32_t size = Seek(0, soFromEnd);
  Seek(position, soFromBeginning);
  return size;
}

void tStream::SetSize(int32_t) {}
void tStream::Flush() {}

void tStream::IOError(StreamErrorClass error_class, const std::string& message) {
  // Raise does not return, so the cases need no break; kStream leaves the switch for the general
  // class below.
  switch (error_class) {
    case StreamErrorClass::kCreate:
      Raise(EFCreateError(message));
    case StreamErrorClass::kOpen:
      Raise(EFOpenError(message));
    case StreamErrorClass::kTruncate:
      Raise(ETruncateError(message));
    case StreamErrorClass::kReSize:
      Raise(EReSizeError(message));
    case StreamErrorClass::kFlush:
      Raise(EFlushError(message));
    case StreamErrorClass::kStream:
      break;
  }
  Raise(EStreamError(message));
}

bool tStream::GetAddrParam(int32_t, void*& address, int32_t& length) {
  // Both outputs are cleared, so a caller that ignores the result finds no stale address or
  // length.
  address = nullptr;
  length = 0;
  return false;
}

void tStream::ReadBuffer(void* buffer, int32_t count) {
  // A short count becomes an error here. IOError is virtual, so the message comes from the actual
  // kind of stream.
  if (count > 0 && Read(buffer, count) != count)
    IOError(StreamErrorClass::kStream, "Ошибка ввода-вывода (чтение потока)");
}

void tStream::WriteBuffer(const void* buffer, int32_t count) {
  if (count > 0 && Write(buffer, count) != count)
    IOError(StreamErrorClass::kStream, "Ошибка ввода-вывода (запись в поток)");
}

int32_t tStream::CopyFrom(tStream& source, int32_t count) {
  // A count of 0 or less is handed back unchanged and nothing is copied.
  if (count <= 0) return count;
  std::vector<char> buffer(static_cast<size_t>(std::min(count, 65536)));
  // A count of 150000 goes in pieces of 65536, 65536 and 18928 bytes. If the source runs short,
  // ReadBuffer raises and the pieces already written stay in this stream.
  for (int32_t left = count; left > 0;) {
    int32_t n = std::min(left, static_cast<int32_t>(buffer.size()));
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= n;
  }
  return count;
}

void tStream::WriteString(std::string_view text) {
  WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
}

void tStream::WriteLine(std::string_view text) {
  WriteString(text);
  WriteBuffer("\r\n", 2);
}

int32_t tStream::FindPos(std::string_view pattern, int32_t start, int32_t count) {
  const auto length = static_cast<int32_t>(pattern.size());
  if (length == 0) return -1;
  int32_t size = GetSize();
  // The range is cut at the end of the stream: with size 100, start 90 and count 50, 10 bytes are
  // searched. A start past the end makes the count negative, which the next check turns into -1.
  if (start + count > size) count = size - start;
  if (count < length) return -1;
  std::vector<char> buffer(static_cast<size_t>(std::min(count, 65536)));
  const auto chunk = static_cast<int32_t>(buffer.size());
  for (int32_t remaining = count; remaining >= length;) {
    // The offset follows from what remains, so shrinking `remaining` is what moves the window
    // forward. The position is not restored after the search.
    int32_t offset = start + count - remaining;
    Seek(offset, soFromBeginning);
    int32_t n = std::min(chunk, remaining);
    ReadBuffer(buffer.data(), n);
    auto hit = std::search(buffer.begin(), buffer.begin() + n, pattern.begin(), pattern.end());
    if (hit != buffer.begin() + n) return offset + static_cast<int32_t>(hit - buffer.begin());
    // The next piece repeats the last length - 1 bytes: a match across two pieces is found.
    if (n == remaining) break;
    // With start 0, count 100000 and a 3-byte pattern, the first piece covers 0 to 65535; 34466
    // bytes then remain and the next piece starts at 65534.
    remaining = remaining - n + length - 1;
  }
  return -1;
}

// --- tHandleStream -------------------------------------------------------------------------

int32_t tHandleStream::Read(void* buffer, int32_t count) {
  // This also keeps a negative count from turning into a huge size_t in the call below.
  if (count <= 0) return 0;
  size_t done = 0;
  // A system error is reported as 0 bytes moved, which ReadBuffer then turns into an exception.
  if (platform::GetEnv().ReadFile(handle_, buffer, static_cast<size_t>(count), &done) != 0)
    return 0;
  return static_cast<int32_t>(done);
}

int32_t tHandleStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  size_t done = 0;
  if (platform::GetEnv().WriteFile(handle_, buffer, static_cast<size_t>(count), &done) != 0)
    return 0;
  return static_cast<int32_t>(done);
}

int32_t tHandleStream::Seek(int32_t offset, uint16_t origin) {
  int64_t position = -1;
  if (platform::GetEnv().SeekFile(handle_, offset, origin, &position) != 0) return -1;
  return static_cast<int32_t>(position);
}

void tHandleStream::SetSize(int32_t size) {
  // The file is ended at its current position, so the seek has to come first. The stream is left
  // standing at the new end.
  Seek(size, soFromBeginning);
  if (uint32_t rc = platform::GetEnv().SetEndOfFile(handle_))
    Raise(Exception(platform::SysErrorMessage(rc)));
}

// --- tFileStream ---------------------------------------------------------------------------

tFileStream::tFileStream(std::string_view file_name, uint32_t mode)
    : tHandleStream(kInvalidHandle), mode_(mode) {
  std::string full;
  // The name is stored before the file is opened because IOError puts it in the message. If the
  // full path cannot be found, the name is kept as given.
  file_name_ = platform::GetEnv().FullPath(OsFileName(file_name), &full) == 0
                   ? SystemFileName(full)
                   : std::string(file_name);
  if (mode == kStreamCreate) {
    handle_ = SFileCreate(file_name_);
    // During construction this call reaches the tFileStream version of IOError, whose members are
    // already set. The destructor does not run after the throw, and there is no open handle to
    // close.
    if (handle_ == kInvalidHandle) IOError(StreamErrorClass::kCreate, "Невозможно создать файл");
  } else {
    handle_ = SFileOpen(file_name_, static_cast<uint16_t>(mode));
    if (handle_ == kInvalidHandle) IOError(StreamErrorClass::kOpen, "Невозможно открыть файл");
  }
}

tFileStream::~tFileStream() {
  FileClose(handle_);
}

// The create mode opens for reading and writing, so it counts as writable too.
bool tFileStream::Writable() const {
  return mode_ == kStreamCreate || FlagsAllowWrite(mode_);
}

void tFileStream::Truncate() {
  // Without write access the call returns quietly instead of raising.
  if (!Writable()) return;
  if (platform::GetEnv().SetEndOfFile(handle_) != 0)
    IOError(StreamErrorClass::kTruncate, "Невозможно усечь файл.");
}

void tFileStream::Flush() {
  if (!Writable()) return;
  if (FileFlush(handle_) != 0) IOError(StreamErrorClass::kFlush, "Невозможно сбросить буфера.");
}

// Adds the file name to the message, then leaves the choice of exception class to the base.
void tFileStream::IOError(StreamErrorClass error_class, const std::string& message) {
  tHandleStream::IOError(error_class,
                         Format("Ошибка ввода-вывода (поток файла).\r\n %s, имя файла \"%s\"",
                                message.c_str(), file_name_.c_str()));
}

// --- tTempFileStream -----------------------------------------------------------------------

namespace {
std::string NewTempName(std::string_view directory, std::string_view prefix) {
  std::string name = GetTempFileName(directory, prefix);
  // This runs before the stream's base is constructed, so IOError cannot be used yet; the message
  // has the same form but names the directory.
  if (name.empty())
    Raise(EFCreateError(Format("Ошибка ввода-вывода (поток файла).\r\n %s, имя файла \"%s\"",
                               "Невозможно создать файл", std::string(directory).c_str())));
  return name;
}
}  // namespace

tTempFileStream::tTempFileStream(std::string_view directory, uint32_t mode, std::string_view prefix)
    : tFileStream(NewTempName(directory, prefix), mode) {}

tTempFileStream::~tTempFileStream() {
  // The file is closed before it is deleted, since Windows may refuse to delete an open file.
  // Marking the handle invalid keeps the base destructor, which runs next, from closing the same
  // handle value twice.
  FileClose(handle_);
  handle_ = kInvalidHandle;
  platform::GetEnv().DeleteFile(OsFileName(file_name_));
}

// --- tCustomMemoryStream -------------------------------------------------------------------

void tCustomMemoryStream::SetPointer(void* memory, int32_t size) {
  // The position is not reset and the previous block is not freed; a caller switching blocks must
  // seek as needed.
  memory_ = memory;
  size_ = size;
}

int32_t tCustomMemoryStream::Read(void* buffer, int32_t count) {
  // Seek does not limit the position, so it may be negative or past the end; both read nothing.
  if (position_ < 0 || count <= 0 || position_ >= size_) return 0;
  int32_t n = std::min(count, size_ - position_);
  std::memcpy(buffer, static_cast<char*>(memory_) + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int32_t tCustomMemoryStream::Write(const void* buffer, int32_t count) {
  // Subtracting avoids the overflow that position_ + count could cause. With size 10 and position
  // 8, a write of 3 is refused whole because 8 > 7.
  if (position_ < 0 || count <= 0 || position_ > size_ - count) return 0;
  std::memcpy(static_cast<char*>(memory_) + position_, buffer, static_cast<size_t>(count));
  position_ += count;
  return count;
}

int32_t tCustomMemoryStream::Seek(int32_t offset, uint16_t origin) {
  // The result is not checked against the size; Read and Write do that. An unknown origin leaves
  // the position as it was.
  switch (origin) {
    case soFromBeginning:
      position_ = offset;
      break;
    case soFromCurrent:
      position_ += offset;
      break;
    case soFromEnd:
      position_ = size_ + offset;
      break;
    default:
      break;
  }
  return position_;
}

bool tCustomMemoryStream::GetAddrParam(int32_t position, void*& address, int32_t& length) {
  int32_t available = std::max(size_ - position, 0);
  // On entry a length of 0 asks for everything up to the end. With size 100 and position 30, 0
  // gives 70, 50 stays 50, and 90 is cut to 70.
  length = length == 0 ? available : std::min(length, available);
  address = length == 0 ? nullptr : static_cast<char*>(memory_) + position;
  return true;
}

// --- tMemoryStream -------------------------------------------------------------------------

tMemoryStream::~tMemoryStream() {
  // A stream that never held data has a null block, which free accepts.
  std::free(memory_);
}

void* tMemoryStream::Realloc(int32_t& capacity) {
  // 1 becomes 8192 and 8193 becomes 16384. The parameter is a reference, so SetCapacity stores the
  // rounded value.
  if (capacity > 0) capacity = (capacity + 8191) / 8192 * 8192;
  if (capacity == capacity_) return memory_;
  if (capacity == 0) {
    std::free(memory_);
    return nullptr;
  }
  void* block = std::realloc(memory_, static_cast<size_t>(capacity));
  // A failed realloc leaves the old block valid, and memory_ has not been changed yet, so the
  // stream keeps its data when this raises.
  if (block == nullptr) IOError(StreamErrorClass::kStream, "Ошибка ввода-вывода (запись в поток)");
  return block;
}

void tMemoryStream::SetCapacity(int32_t capacity) {
  // Realloc compares with the old capacity_, so that field is updated only after it returns.
  memory_ = Realloc(capacity);
  capacity_ = capacity;
  if (size_ > capacity_) size_ = capacity_;
}

void tMemoryStream::SetSize(int32_t size) {
  int32_t old_position = position_;
  int32_t old_size = size_;
  SetCapacity(size);
  // Growing from 100 to 300 bytes clears the 200 new ones, which realloc leaves undefined.
  if (size > old_size) std::memset(static_cast<char*>(memory_) + old_size, 0, size - old_size);
  size_ = size;
  // size_ must already hold the new value, because the seek counts from it.
  if (old_position > size) Seek(0, soFromEnd);
}

int32_t tMemoryStream::Write(const void* buffer, int32_t count) {
  if (position_ < 0 || count < 0) return 0;
  // The sum is taken in 64 bits so that an end beyond the 32-bit range is detected and refused
  // rather than wrapping.
  int64_t end = static_cast<int64_t>(position_) + count;
  if (end <= 0 || end > INT32_MAX) return 0;
  auto end32 = static_cast<int32_t>(end);
  if (end32 > size_) {
    // With size 10 and position 15, writing 5 bytes gives end 20: bytes 10 to 14 are cleared and
    // 15 to 19 written. SetCapacity may move the block, so memory_ is read only after it.
    int32_t old_size = size_;
    if (end32 > capacity_) SetCapacity(end32);
    // A gap left by a seek past the end reads as zeros, never as stale heap bytes.
    if (position_ > old_size)
      std::memset(static_cast<char*>(memory_) + old_size, 0, position_ - old_size);
    size_ = end32;
  }
  std::memcpy(static_cast<char*>(memory_) + position_, buffer, static_cast<size_t>(count));
  position_ = end32;
  return count;
}

void tMemoryStream::IOError(StreamErrorClass error_class, const std::string& message) {
  // The block's address and size are added here; after a failed growth they still describe the old
  // block.
  tCustomMemoryStream::IOError(
      error_class, Format("Поток в памяти\r\n%s\r\nобласть памяти %p\r\nразмер %d", message.c_str(),
                          memory_, static_cast<int>(size_)));
}

}  // namespace core::Objects2
