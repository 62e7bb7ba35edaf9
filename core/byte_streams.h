// The class library's plain byte streams (unit Objects2): 32-bit positions and sizes, reads
// and writes of any count, seeks from the start, the position or the end. Handle and file
// streams over operating-system handles, temporary-file streams, and memory streams over a
// block owned elsewhere or by the stream. Distinct from the object stream `tStream`, which
// stores registered objects; these carry bytes only, hence their own namespace.
//
// Every stream error goes through `IOError`, so each kind of stream names its file or block in
// the message.
#ifndef CORE_BYTE_STREAMS_H_
#define CORE_BYTE_STREAMS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/exceptions.h"
#include "core/file_open.h"
#include "core/object_base.h"

namespace core::Objects2 {

VT_DECLARE_EXCEPTION(EStreamError, Exception);
VT_DECLARE_EXCEPTION(EFCreateError, EStreamError);
VT_DECLARE_EXCEPTION(EFOpenError, EStreamError);
VT_DECLARE_EXCEPTION(EFilerError, EStreamError);
VT_DECLARE_EXCEPTION(EReadError, EFilerError);
VT_DECLARE_EXCEPTION(ETruncateError, EStreamError);
VT_DECLARE_EXCEPTION(EReSizeError, EStreamError);
VT_DECLARE_EXCEPTION(EFlushError, EStreamError);

// Which of the unit's exception classes IOError raises.
enum class StreamErrorClass { kStream, kCreate, kOpen, kTruncate, kReSize, kFlush };

// Seek origins.
inline constexpr uint16_t soFromBeginning = 0;
inline constexpr uint16_t soFromCurrent = 1;
inline constexpr uint16_t soFromEnd = 2;

// A message of the platform's dispatch by id: the id first (0 once a handler consumed it),
// then its two words and the answer.
struct TMessage {
  uint32_t Msg = 0;
  intptr_t WParam = 0;
  intptr_t LParam = 0;
  intptr_t Result = 0;
};

class tStream : public TObject {
 public:
  const char* ClassName() const override { return "tStream"; }

  // The platform's dispatch by message id: a stream kind answers the ids it handles and
  // passes the others to DefaultHandler, which does nothing here.
  virtual void Dispatch(TMessage& message) { DefaultHandler(message); }
  virtual void DefaultHandler(TMessage&) {}

  virtual int32_t GetPosition();
  virtual void SetPosition(int32_t position);
  virtual int32_t GetSize();
  // Nothing here.
  virtual void SetSize(int32_t size);
  // Counts moved; short counts are not errors at this level.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // Returns the new position.
  virtual int32_t Seek(int32_t offset, uint16_t origin) = 0;
  virtual void Flush();
  virtual void Truncate() = 0;
  // Raises a new exception of the class with the message; descendants enrich the message.
  [[noreturn]] virtual void IOError(StreamErrorClass error_class, const std::string& message);
  // Direct access to the bytes at a position: the base offers none.
  virtual bool GetAddrParam(int32_t position, void*& address, int32_t& length);

  // Exactly `count` bytes or EStreamError; 0 does nothing.
  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);
  // Copies `count` bytes from the source's position through a buffer of at most 64 KB.
  int32_t CopyFrom(tStream& source, int32_t count);
  void WriteString(std::string_view text);
  // The text and CR LF.
  void WriteLine(std::string_view text);
  // Absolute position of the first occurrence of the pattern (1..255 bytes) in
  // [start, start + count), or -1.
  int32_t FindPos(std::string_view pattern, int32_t start, int32_t count);
};

class tHandleStream : public tStream {
 public:
  explicit tHandleStream(FileHandle handle) : handle_(handle) {}
  const char* ClassName() const override { return "tHandleStream"; }

  FileHandle Handle() const { return handle_; }
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, uint16_t origin) override;
  // Seeks to the size and ends the file there; a failure raises the system error.
  void SetSize(int32_t size) override;
  void Truncate() override {}

 protected:
  FileHandle handle_;
};

// Mode 256 creates the file (SFileCreate); any other mode is a flags word of SFileOpen.
inline constexpr uint32_t kStreamCreate = 256;

class tFileStream : public tHandleStream {
 public:
  tFileStream(std::string_view file_name, uint32_t mode);
  ~tFileStream() override;
  const char* ClassName() const override { return "tFileStream"; }

  const std::string& FileName() const { return file_name_; }
  uint32_t Mode() const { return mode_; }
  // End the file at the position / flush to the device; only with write access.
  void Truncate() override;
  void Flush() override;
  [[noreturn]] void IOError(StreamErrorClass error_class, const std::string& message) override;

 protected:
  bool Writable() const;

  std::string file_name_;
  uint32_t mode_;
};

// A file with a new unique name in a directory, deleted when the stream is destroyed.
class tTempFileStream : public tFileStream {
 public:
  tTempFileStream(std::string_view directory, uint32_t mode, std::string_view prefix);
  ~tTempFileStream() override;
  const char* ClassName() const override { return "tTempFileStream"; }
};

class tCustomMemoryStream : public tStream {
 public:
  const char* ClassName() const override { return "tCustomMemoryStream"; }

  // Uses a block owned elsewhere.
  void SetPointer(void* memory, int32_t size);
  void* Memory() const { return memory_; }

  int32_t Read(void* buffer, int32_t count) override;
  // Within the size only, all or nothing: this stream never grows.
  int32_t Write(const void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, uint16_t origin) override;
  void Truncate() override {}
  bool GetAddrParam(int32_t position, void*& address, int32_t& length) override;

 protected:
  void* memory_ = nullptr;
  int32_t size_ = 0;
  int32_t position_ = 0;
};

// Owns its block, which grows in steps of 8192 bytes.
class tMemoryStream : public tCustomMemoryStream {
 public:
  ~tMemoryStream() override;
  const char* ClassName() const override { return "tMemoryStream"; }

  int32_t Capacity() const { return capacity_; }
  void SetCapacity(int32_t capacity);
  void SetSize(int32_t size) override;
  int32_t Write(const void* buffer, int32_t count) override;
  void Truncate() override { SetSize(position_); }
  [[noreturn]] void IOError(StreamErrorClass error_class, const std::string& message) override;

 protected:
  // Rounds a positive capacity up to 8192 and reallocates the block; returns it.
  virtual void* Realloc(int32_t& capacity);

  int32_t capacity_ = 0;
};

}  // namespace core::Objects2

#endif  // CORE_BYTE_STREAMS_H_
