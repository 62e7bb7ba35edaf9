// Stream views of engine files: a stream over a tDBFile after a header of `start` bytes,
// enciphered page by page when the table has a password; a temporary stream in the work
// directory; and the associator's stream with its one-byte cipher. Unlike the flat file
// routines, the streams raise EDBFileStream; the details are in the error information.
// They are byte streams of the class library, so whatever takes such a stream takes them.
#ifndef ENGINE_DB_FILE_STREAM_H_
#define ENGINE_DB_FILE_STREAM_H_

#include <cstdint>
#include <optional>
#include <string>

#include "core/byte_streams.h"
#include "engine/cipher.h"
#include "engine/db_file.h"

namespace engine {

class tDBFileStream : public core::Objects2::tStream {
 public:
  // With `owns_file` the file is closed with the stream. `key` null or all zero: plain data.
  tDBFileStream(tDBFile* file, bool owns_file, int32_t start_offset, const tPswdKey* key = nullptr);
  ~tDBFileStream() override;
  const char* ClassName() const override { return "tDBFileStream"; }

  void SetSize(int32_t size) override;
  // Reads exactly `count` bytes at the stream position, or raises.
  int32_t Read(void* buffer, int32_t count) override;
  // Writes all `count` bytes or raises; the caller's buffer is left as it was.
  int32_t Write(const void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, uint16_t origin) override;
  void Flush() override;
  // Cuts the file at the current position.
  void Truncate() override;
  // Every stream error is an EDBFileStream with the message.
  [[noreturn]] void IOError(core::Objects2::StreamErrorClass error_class,
                            const std::string& message) override;

  int32_t Position() const { return file_->Position() - start_; }
  tDBFile* File() const { return file_; }

 protected:
  // Moves plain bytes, without the page cipher.
  virtual void TransformAfterRead(void* buffer, int32_t position, int32_t count);
  virtual void TransformBeforeWrite(void* buffer, int32_t position, int32_t count);

 private:
  tDBFile* file_;
  bool owns_file_;
  int32_t start_;
  std::optional<tPswdKey> key_;
};

class tDBTempFileStream : public tDBFileStream {
 public:
  tDBTempFileStream();
  ~tDBTempFileStream() override;
  const char* ClassName() const override { return "tDBTempFileStream"; }
  const std::string& FileName() const { return name_; }

 private:
  static tDBFile* CreateTemp();
  std::string name_;
  std::string full_name_;
};

class tZASFileStream : public tDBFileStream {
 public:
  tZASFileStream(tDBFile* file, bool owns_file, int32_t start_offset, uint16_t asso_key)
      : tDBFileStream(file, owns_file, start_offset), asso_key_(asso_key) {}
  const char* ClassName() const override { return "tZASFileStream"; }

 protected:
  void TransformAfterRead(void* buffer, int32_t position, int32_t count) override;
  void TransformBeforeWrite(void* buffer, int32_t position, int32_t count) override;

 private:
  uint16_t asso_key_;
};

}  // namespace engine

#endif  // ENGINE_DB_FILE_STREAM_H_
