// Stream views of engine files: a stream over a tDBFile after a header of `start` bytes,
// enciphered page by page when the table has a password; a temporary stream in the work
// directory; and the associator's stream with its one-byte cipher. Unlike the flat file
// routines, the streams raise EDBFileStream; the details are in the error information.
// They keep the stream operations of the core's byte streams (SetSize, Read, Write, Seek,
// Flush, Truncate) and are to take that class as their base once it exists.
#ifndef ENGINE_DB_FILE_STREAM_H_
#define ENGINE_DB_FILE_STREAM_H_

#include <cstdint>
#include <optional>
#include <string>

#include "engine/cipher.h"
#include "engine/db_file.h"

namespace engine {

class tDBFileStream {
 public:
  // With `owns_file` the file is closed with the stream. `key` null or all zero: plain data.
  tDBFileStream(tDBFile* file, bool owns_file, int32_t start_offset, const tPswdKey* key = nullptr);
  virtual ~tDBFileStream();
  tDBFileStream(const tDBFileStream&) = delete;
  tDBFileStream& operator=(const tDBFileStream&) = delete;

  virtual void SetSize(int32_t size);
  // Reads exactly `count` bytes at the stream position.
  virtual void Read(void* buffer, int32_t count);
  // The caller's buffer is left as it was.
  virtual void Write(const void* buffer, int32_t count);
  virtual int32_t Seek(int32_t offset, int origin);
  virtual void Flush();
  // Cuts the file at the current position.
  virtual void Truncate();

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

 protected:
  void TransformAfterRead(void* buffer, int32_t position, int32_t count) override;
  void TransformBeforeWrite(void* buffer, int32_t position, int32_t count) override;

 private:
  uint16_t asso_key_;
};

}  // namespace engine

#endif  // ENGINE_DB_FILE_STREAM_H_
