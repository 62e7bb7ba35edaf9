// Object streams over files: tDosStream over a named file opened with the system's share
// modes, and tTempStream over a new uniquely named file that goes with the stream. Positions
// and sizes count elements; the file counts bytes.
#ifndef CORE_FILE_STREAMS_H_
#define CORE_FILE_STREAMS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/file_open.h"
#include "core/object_stream.h"

namespace core {

// The open mode that creates (or empties) the file; every other mode opens an existing file
// with its low byte as the access and share flags of SFileOpen (bits 0-1 access, bits 4-6
// share: 0x10 exclusive, 0x20 deny write, 0x30 deny read, 0x40 deny none).
inline constexpr uint16_t kStreamCreateMode = 0x3C00;
inline constexpr uint16_t kShareBits = 0x70;
inline constexpr uint16_t kShareDenyNone = 0x40;

// Raises the file stream's EStreamException for the named file: the status's text, the status
// and, for statuses -1 to -4, the system's text of the code. For work on a file that does not
// go through a stream but must report as one.
[[noreturn]] void RaiseFileStreamError(std::string_view file_name, int status, int code);

class tDosStream : public tStream {
  VT_CLASS(tDosStream)
 public:
  // Opens or creates the file; status -2 with the operating-system code when that fails.
  tDosStream(std::string_view file_name, uint16_t mode) : tDosStream(file_name, 1, mode) {}
  tDosStream(std::string_view file_name, uint16_t elem_size, uint16_t mode);
  // Closes the handle.
  ~tDosStream() override;

  const std::string& FileName() const { return file_name_; }
  uint16_t Mode() const { return open_mode_; }
  FileHandle Handle() const { return handle_; }

  // With deny-none sharing another process may change the file: it is measured each time.
  int32_t GetSize() override;
  // The message names the file and, for statuses -1 to -4, gives the system's text of the code.
  [[noreturn]] void RaiseException(int status, int code) override;
  void Flush() override;
  void Read(void* buffer, uint16_t count) override;
  // Takes the position from the file and measures it again; a byte size that is not a
  // multiple of the element size raises status -7.
  void Reset() override;
  // A negative position raises status -1.
  void Seek(int32_t position) override;
  void Truncate() override;
  void Write(const void* buffer, uint16_t count) override;
  void Lock(int32_t offset, int32_t count) override;
  void Unlock(int32_t offset, int32_t count) override;

 protected:
  // For tTempStream, which finds its name before opening.
  struct Deferred {};
  tDosStream(Deferred, uint16_t elem_size) : tStream(elem_size) {}
  void Open(std::string_view file_name, uint16_t mode);
  void CloseHandle();
  [[noreturn]] void RaiseOpenError(std::string_view file_name, int code);

 private:
  // The file's byte size; raises status -1 when it cannot be measured.
  int64_t MeasureBytes();
  int64_t FilePosition();

  FileHandle handle_ = kInvalidHandle;
  std::string file_name_;
  uint16_t open_mode_ = 0;
};

// A new file with a unique name, opened read-write and exclusive, emptied, closed and deleted
// when the stream goes.
class tTempStream : public tDosStream {
  VT_CLASS(tTempStream)
 public:
  // An empty directory means the program's temporary directory.
  explicit tTempStream(std::string_view directory, uint16_t elem_size = 1);
  ~tTempStream() override;

  const std::string& TempName() const { return temp_name_; }

 private:
  std::string temp_name_;
};

}  // namespace core

#endif  // CORE_FILE_STREAMS_H_
