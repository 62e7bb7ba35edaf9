// File and temporary-file object streams: opening with share modes, element-sized reads and
// writes through the handle, the file stream's own error texts, and the temporary file's
// removal.
#include "core/file_streams.h"

#include <algorithm>

#include "core/files.h"
#include "core/format.h"
#include "platform/env.h"
#include "platform/last_error.h"

namespace core {

// These streams keep an element-based position and size in step with an operating-system handle
// that counts bytes. Open obtains the handle and calls Reset, which derives position_ and size_
// from the file; Read, Write, Seek and Truncate then work on the handle and update those fields.
// Failures are raised through RaiseException, whose text is built from file_name_, so the name is
// set before the first call that can fail. The temporary stream first has a uniquely named file
// created, passes it to the same Open, and deletes it on destruction.
VT_DEFINE_CLASS(tDosStream, tStream, 0)
VT_DEFINE_CLASS(tTempStream, tDosStream, 0)

namespace {

const char* FileStatusText(int status) {
  switch (status) {
    case stOk:
      return "Нет ошибки (файл \"%s\").";
    case stError:
      return "Ошибка доступа к файлу \"%s\".";
    case stInitError:
      return "Ошибка открытия файла \"%s\".";
    case stReadError:
      return "Чтение за концом файла \"%s\".";
    case stWriteError:
      return "Нельзя расширить файл \"%s\".";
    case stGetError:
      return "Get для незарегистрированного типа объекта из файла \"%s\".";
    case stPutError:
      return "Put для незарегистрированного типа объекта в файл \"%s\".";
    case stElemSizeError:
      return "Размер элемента потока не соответствует необходимому (файл \"%s\").";
    case stSizeLimit:
      return "Превышение предела 2Гб потока файла \"%s\"";
    default:
      return "Неизвестная ошибка.";
  }
}

platform::Env& Env() {
  return platform::GetEnv();
}

// A name that cannot be expanded is returned as given, so the open that follows reports the
// failure.
std::string ExpandName(std::string_view name) {
  std::string full;
  if (Env().FullPath(OsFileName(name), &full) != 0) return std::string(name);
  return SystemFileName(full);
}

int LastCode() {
  return static_cast<int>(platform::GetLastError());
}

}  // namespace

// tDosStream -------------------------------------------------------------------------------

tDosStream::tDosStream(std::string_view file_name, uint16_t elem_size, uint16_t mode)
    : tStream(elem_size) {
  Open(file_name, mode);
}

void tDosStream::Open(std::string_view file_name, uint16_t mode) {
  file_name_ = ExpandName(file_name);
  open_mode_ = mode;
  // The create mode is compared whole before the mask is applied: its low byte is 0, so after the
  // mask it would look like ordinary open flags.
  handle_ = mode == kStreamCreateMode ? FileCreate(file_name_)
                                      : SFileOpen(file_name_, static_cast<uint16_t>(mode & 0xFF));
  if (handle_ == kInvalidHandle) RaiseException(stInitError, LastCode());
  Reset();
}

tDosStream::~tDosStream() {
  CloseHandle();
}

// Stores the name because a deferred stream has none yet, and the message is built from
// file_name_. The qualified call bypasses virtual dispatch.
void tDosStream::RaiseOpenError(std::string_view file_name, int code) {
  file_name_ = file_name;
  tDosStream::RaiseException(stInitError, code);
}

// Clearing handle_ makes a second call harmless. That happens with a temporary stream: its
// destructor closes the handle before deleting the file, and the base destructor calls this again.
void tDosStream::CloseHandle() {
  if (handle_ != kInvalidHandle) FileClose(handle_);
  handle_ = kInvalidHandle;
}

void RaiseFileStreamError(std::string_view file_name, int status, int code) {
  std::string message = FileStatusText(status);
  // The text for an unknown status has no place for a name, hence the check for npos.
  if (size_t at = message.find("%s"); at != std::string::npos) message.replace(at, 2, file_name);
  // The first letter of "cтатус" is a Latin c, as the system has always shown it.
  message += Format("\r(cтатус :%d", status);
  if (code != 0) {
    // Statuses are negative and count downwards, so this range is -1 to -4. An element size error,
    // -7, with a nonzero code would show the bare number instead of the system's text.
    if (status <= stError && status >= stWriteError)
      message += ", ошибка ос : " + platform::SysErrorMessage(static_cast<uint32_t>(code));
    else
      message += Format(", код : %d", code);
  }
  message += ")";
  Raise(EStreamException(status, std::move(message), code));
}

void tDosStream::RaiseException(int status, int code) { RaiseFileStreamError(file_name_, status, code); }

// A seek of 0 bytes from the current position moves nothing and yields the byte offset.
int64_t tDosStream::FilePosition() {
  int64_t position = 0;
  if (uint32_t rc = Env().SeekFile(handle_, 0, 1, &position))
    RaiseException(stError, static_cast<int>(rc));
  return position;
}

int64_t tDosStream::MeasureBytes() {
  int64_t here = FilePosition();
  int64_t end = 0;
  if (uint32_t rc = Env().SeekFile(handle_, 0, 2, &end))
    RaiseException(stError, static_cast<int>(rc));
  int64_t back = 0;
  // Goes back to the remembered offset; otherwise the next read or write would start at the end of
  // the file.
  if (uint32_t rc = Env().SeekFile(handle_, here, 0, &back))
    RaiseException(stError, static_cast<int>(rc));
  return end;
}

void tDosStream::Reset() {
  position_ = static_cast<int32_t>(FilePosition() / elem_size_);
  int64_t bytes = MeasureBytes();
  // With 4-byte elements, 12 bytes make a size of 3, while 10 bytes leave a remainder of 2 and
  // raise.
  if (bytes % elem_size_ != 0) RaiseException(stElemSizeError, 0);
  size_ = static_cast<int32_t>(std::min<int64_t>(bytes / elem_size_, INT32_MAX));
  tStream::Reset();
}

// For other share modes the cached size_ is returned, as kept by Write and Truncate. A trailing
// partial element is rounded off here, whereas Reset raises for it.
int32_t tDosStream::GetSize() {
  if ((open_mode_ & kShareBits) == kShareDenyNone && open_mode_ != kStreamCreateMode)
    size_ = static_cast<int32_t>(std::min<int64_t>(MeasureBytes() / elem_size_, INT32_MAX));
  return size_;
}

void tDosStream::Read(void* buffer, uint16_t count) {
  const size_t bytes = size_t{count} * elem_size_;
  size_t done = 0;
  uint32_t rc = Env().ReadFile(handle_, buffer, bytes, &done);
  // Taken from the handle before the result is tested, so the position is right after a short read
  // too. Asking for three 4-byte elements from the start of a 10-byte file leaves position_ at 2
  // and then raises, with code 0 if the system reported no error.
  position_ = static_cast<int32_t>(FilePosition() / elem_size_);
  if (rc != 0 || done != bytes) RaiseException(stReadError, static_cast<int>(rc));
}

void tDosStream::Write(const void* buffer, uint16_t count) {
  // Keeps the file within 0x7FFFFFFF bytes: with 4-byte elements, 536870911 elements. Subtracting
  // size_ instead of adding count keeps the test itself from overflowing.
  if (0x7FFFFFFF / elem_size_ - size_ < count) RaiseException(stSizeLimit, 0);
  const size_t bytes = size_t{count} * elem_size_;
  size_t done = 0;
  uint32_t rc = Env().WriteFile(handle_, buffer, bytes, &done);
  // Part of the data may have reached the file, so the position is read back from the handle and
  // size_ grows to match. A short write without an error code is reported as a full disk.
  if (rc != 0 || done != bytes) {
    position_ = static_cast<int32_t>(FilePosition() / elem_size_);
    size_ = std::max(size_, position_);
    RaiseException(stWriteError, static_cast<int>(rc != 0 ? rc : platform::kErrorDiskFull));
  }
  position_ += count;
  size_ = std::max(size_, position_);
}

void tDosStream::Seek(int32_t position) {
  int64_t at = 0;
  // The product is formed in 64 bits, as a position times the element size can exceed 32 bits.
  if (uint32_t rc = Env().SeekFile(handle_, int64_t{position} * elem_size_, 0, &at))
    RaiseException(stError, static_cast<int>(rc));
  position_ = position;
}

// Cuts the file at the handle's current position, so callers seek first, as the temporary stream's
// destructor does.
void tDosStream::Truncate() {
  if (uint32_t rc = Env().SetEndOfFile(handle_)) RaiseException(stError, static_cast<int>(rc));
  position_ = static_cast<int32_t>(FilePosition() / elem_size_);
  size_ = position_;
}

void tDosStream::Flush() {
  if (uint32_t rc = FileFlush(handle_)) RaiseException(stWriteError, static_cast<int>(rc));
}

void tDosStream::Lock(int32_t offset, int32_t count) {
  if (uint32_t rc = FileLock(handle_, static_cast<uint32_t>(offset), static_cast<uint32_t>(count)))
    RaiseException(stError, static_cast<int>(rc));
}

void tDosStream::Unlock(int32_t offset, int32_t count) {
  if (uint32_t rc =
          FileUnLock(handle_, static_cast<uint32_t>(offset), static_cast<uint32_t>(count)))
    RaiseException(stError, static_cast<int>(rc));
}

// tTempStream ------------------------------------------------------------------------------

namespace {

// Mode of the temporary file: read-write, exclusive.
constexpr uint16_t kTempMode = kOpenReadWriteExclusive;

}  // namespace

tTempStream::tTempStream(std::string_view directory, uint16_t elem_size)
    : tDosStream(Deferred{}, elem_size) {
  std::string dir = directory.empty() ? GetTempDir() : std::string(directory);
  temp_name_ = GetTempFileName(dir, "");
  // No file name exists at this point, so the message names the directory.
  if (temp_name_.empty()) RaiseOpenError(dir, LastCode());
  try {
    Open(temp_name_, kTempMode);
  } catch (...) {
    // The file already exists once its name has been found, and the destructor does not run for an
    // object whose constructor throws, so it is deleted here.
    Env().DeleteFile(OsFileName(temp_name_));
    throw;
  }
}

tTempStream::~tTempStream() {
  if (temp_name_.empty()) return;
  if (Handle() != kInvalidHandle) {
    // Seek and Truncate raise on failure, and an exception must not leave a destructor.
    try {
      Seek(0);
      Truncate();
    } catch (...) {
      // Going anyway: the file is deleted below.
    }
  }
  // The handle is closed first because some systems refuse to delete an open file. FileName()
  // holds the name as Open expanded it.
  CloseHandle();
  Env().DeleteFile(OsFileName(FileName()));
}

}  // namespace core
