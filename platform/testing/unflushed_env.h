// An Env that knows which files were written and not flushed since: a test asks it what a
// power cut would take when a routine answers. Only names under a prefix are followed (in
// any case, as the engine finds its files); a rename carries the state to the new name; a
// flush of the file named `failing` fails with error 29.
#ifndef PLATFORM_TESTING_UNFLUSHED_ENV_H_
#define PLATFORM_TESTING_UNFLUSHED_ENV_H_

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/last_error.h"

namespace platform {

class UnflushedEnv : public EnvWrapper {
 public:
  UnflushedEnv(Env* target, std::string prefix, std::string failing = {})
      : EnvWrapper(target), prefix_(Upper(prefix)), failing_(Upper(failing)) {}

  // The followed files written and not flushed since, in upper case.
  std::set<std::string> Unflushed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return unflushed_;
  }

  uint32_t OpenFile(std::string_view name, const OpenMode& mode, FileHandle* handle) override {
    const uint32_t rc = EnvWrapper::OpenFile(name, mode, handle);
    std::lock_guard<std::mutex> lock(mutex_);
    if (rc == 0 && Followed(name)) names_[*handle] = Upper(name);
    return rc;
  }
  uint32_t CloseFile(FileHandle handle) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      names_.erase(handle);
    }
    return EnvWrapper::CloseFile(handle);
  }
  uint32_t WriteFile(FileHandle handle, const void* buffer, size_t count, size_t* done) override {
    Written(handle);
    return EnvWrapper::WriteFile(handle, buffer, count, done);
  }
  uint32_t SetEndOfFile(FileHandle handle) override {
    Written(handle);
    return EnvWrapper::SetEndOfFile(handle);
  }
  uint32_t FlushFile(FileHandle handle) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = names_.find(handle);
      if (it != names_.end() && it->second == failing_) {
        SetLastError(kErrorWriteFault);
        return kErrorWriteFault;
      }
    }
    const uint32_t rc = EnvWrapper::FlushFile(handle);
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = names_.find(handle);
    if (rc == 0 && it != names_.end()) unflushed_.erase(it->second);
    return rc;
  }
  // The device may write the range or not: the file stays unflushed until a flush.
  uint32_t StartWriteBack(FileHandle handle, int64_t offset, int64_t length) override {
    return EnvWrapper::StartWriteBack(handle, offset, length);
  }
  uint32_t RenameFile(std::string_view from, std::string_view to) override {
    const uint32_t rc = EnvWrapper::RenameFile(from, to);
    std::lock_guard<std::mutex> lock(mutex_);
    if (rc != 0) return rc;
    // What was under the new name before is gone.
    unflushed_.erase(Upper(to));
    if (unflushed_.erase(Upper(from)) != 0 && Followed(to)) unflushed_.insert(Upper(to));
    return rc;
  }
  // A deleted file has nothing left to lose.
  uint32_t DeleteFile(std::string_view name) override {
    const uint32_t rc = EnvWrapper::DeleteFile(name);
    std::lock_guard<std::mutex> lock(mutex_);
    if (rc == 0) unflushed_.erase(Upper(name));
    return rc;
  }
  uint32_t DeleteOpenFile(FileHandle handle, std::string_view name) override {
    const uint32_t rc = EnvWrapper::DeleteOpenFile(handle, name);
    std::lock_guard<std::mutex> lock(mutex_);
    if (rc == 0) unflushed_.erase(Upper(name));
    return rc;
  }

 private:
  static std::string Upper(std::string_view text) {
    std::string r(text);
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return std::toupper(c); });
    return r;
  }
  bool Followed(std::string_view name) const { return Upper(name).starts_with(prefix_); }
  void Written(FileHandle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = names_.find(handle);
    if (it != names_.end()) unflushed_.insert(it->second);
  }

  std::mutex mutex_;
  std::string prefix_, failing_;
  std::map<FileHandle, std::string> names_;
  std::set<std::string> unflushed_;
};

}  // namespace platform

#endif  // PLATFORM_TESTING_UNFLUSHED_ENV_H_
