// Temporary files of the engine's work directory: created under a fresh name that no other
// process can take ("ZNxxxxxx.tmp", 12 characters), read and written at positions, and
// deleted by name. Failures are recorded in the calling thread's error information as I/O
// errors and answered with -1.
#ifndef ENGINE_TEMP_FILE_H_
#define ENGINE_TEMP_FILE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "engine/result_codes.h"
#include "platform/env.h"

namespace engine {

// The directory of the calling thread's temporary files: the work directory of its engine
// context once made, else the one set for the thread, else the program's temporary directory.
std::string EngineWorkDirectory();
void SetEngineWorkDirectory(const std::string& directory);

class tTempFile {
 public:
  ~tTempFile();
  tTempFile(const tTempFile&) = delete;
  tTempFile& operator=(const tTempFile&) = delete;

  // A new empty file in the work directory; -1 on failure (I/O error 4).
  static tZnResult Create(std::unique_ptr<tTempFile>& out);
  // Opens an existing one by its name without the path; -1 on failure (I/O error 6).
  static tZnResult Open(const std::string& name, std::unique_ptr<tTempFile>& out);
  // Deletes the file of that name in the work directory, silently.
  static void Delete(const std::string& name);

  // Bytes moved, or -1 (I/O error 2 or 3).
  int64_t ReadAt(int64_t position, void* buffer, size_t count);
  int64_t WriteAt(int64_t position, const void* buffer, size_t count);
  int64_t Size();
  tZnResult SetSize(int64_t size);
  const std::string& Name() const { return name_; }

 private:
  tTempFile(platform::FileHandle h, std::string name, std::string path)
      : handle_(h), name_(std::move(name)), path_(std::move(path)) {}
  void Fail(int16_t operation, uint32_t code);

  platform::FileHandle handle_;
  std::string name_;  // without the path
  std::string path_;  // full, for the error information
};

}  // namespace engine

#endif  // ENGINE_TEMP_FILE_H_
