// An Env that fails on purpose, for tests of what a failure at any step leaves behind: the
// Nth write, sync, rename or lock from now fails, writes and reads move fewer bytes than
// asked, or the disk fills after so many bytes. Every other call goes to the Env it wraps.
#ifndef PLATFORM_TESTING_FAULT_ENV_H_
#define PLATFORM_TESTING_FAULT_ENV_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/env.h"
#include "platform/last_error.h"

namespace platform {

class FaultEnv : public EnvWrapper {
 public:
  // kRename: renames and replaces; kCreate: opens that may create a file, and unique files
  // (a read-only device refuses these first).
  enum class Op { kWrite, kSync, kRename, kLock, kCreate, kCount };

  // Wraps `target`, or the Env in force.
  explicit FaultEnv(Env* target = nullptr) : EnvWrapper(target != nullptr ? target : &GetEnv()) {}

  // The `nth` call of `op` from now (1 the next) fails with `error` and moves nothing; 0
  // stops failing. Counting starts again.
  void FailNth(Op op, int nth, uint32_t error) {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& s = slots_[Index(op)];
    s.calls = 0;
    s.fail_at = nth;
    s.error = error;
  }
  // Calls of `op` since its last FailNth, the failing one included.
  int Calls(Op op) {
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_[Index(op)].calls;
  }
  // Whether the armed failure of `op` has happened.
  bool Failed(Op op) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Slot& s = slots_[Index(op)];
    return s.fail_at > 0 && s.calls >= s.fail_at;
  }
  // Each read and write moves at most this many bytes (0: as asked).
  void ShortTransfers(size_t most) { most_ = most; }
  // Writes succeed for this many more bytes, then write what fits and fail with 112;
  // negative: no limit.
  void DiskFullAfter(int64_t bytes) { room_ = bytes; }

  uint32_t WriteFile(FileHandle handle, const void* buffer, size_t count, size_t* done) override {
    *done = 0;
    if (uint32_t e = Hit(Op::kWrite)) return e;
    size_t n = most_ > 0 ? std::min(count, most_) : count;
    bool full = false;
    if (room_ >= 0 && static_cast<int64_t>(n) > room_) {
      n = static_cast<size_t>(room_);
      full = true;
    }
    uint32_t rc = n > 0 ? EnvWrapper::WriteFile(handle, buffer, n, done) : kErrorSuccess;
    if (rc == kErrorSuccess && room_ >= 0) room_ -= static_cast<int64_t>(*done);
    if (rc == kErrorSuccess && full) rc = Fail(kErrorDiskFull);
    return rc;
  }
  uint32_t ReadFile(FileHandle handle, void* buffer, size_t count, size_t* done) override {
    return EnvWrapper::ReadFile(handle, buffer, most_ > 0 ? std::min(count, most_) : count, done);
  }
  uint32_t FlushFile(FileHandle handle) override {
    if (uint32_t e = Hit(Op::kSync)) return e;
    return EnvWrapper::FlushFile(handle);
  }
  uint32_t SyncDirectory(std::string_view directory) override {
    if (uint32_t e = Hit(Op::kSync)) return e;
    return EnvWrapper::SyncDirectory(directory);
  }
  uint32_t RenameFile(std::string_view from, std::string_view to) override {
    if (uint32_t e = Hit(Op::kRename)) return e;
    return EnvWrapper::RenameFile(from, to);
  }
  uint32_t ReplaceFile(std::string_view from, std::string_view to) override {
    if (uint32_t e = Hit(Op::kRename)) return e;
    return EnvWrapper::ReplaceFile(from, to);
  }
  uint32_t OpenFile(std::string_view name, const OpenMode& mode, FileHandle* handle) override {
    if (mode.creation != Creation::kOpenExisting)
      if (uint32_t e = Hit(Op::kCreate)) return e;
    return EnvWrapper::OpenFile(name, mode, handle);
  }
  uint32_t CreateUniqueFile(std::string_view directory, std::string_view prefix,
                            std::string* name) override {
    if (uint32_t e = Hit(Op::kCreate)) return e;
    return EnvWrapper::CreateUniqueFile(directory, prefix, name);
  }
  uint32_t LockRange(FileHandle handle, uint64_t offset, uint64_t length) override {
    if (uint32_t e = Hit(Op::kLock)) return e;
    return EnvWrapper::LockRange(handle, offset, length);
  }
  uint32_t LockRangeShared(FileHandle handle, uint64_t offset, uint64_t length,
                           bool wait) override {
    if (uint32_t e = Hit(Op::kLock)) return e;
    return EnvWrapper::LockRangeShared(handle, offset, length, wait);
  }

 private:
  struct Slot {
    int calls = 0;
    int fail_at = 0;
    uint32_t error = 0;
  };

  static size_t Index(Op op) { return static_cast<size_t>(op); }

  // The error of this call when it is the one to fail, else 0.
  uint32_t Hit(Op op) {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& s = slots_[Index(op)];
    ++s.calls;
    if (s.fail_at == 0 || s.calls != s.fail_at) return kErrorSuccess;
    SetLastError(s.error);
    return s.error;
  }
  static uint32_t Fail(uint32_t error) {
    SetLastError(error);
    return error;
  }

  std::mutex mutex_;
  std::array<Slot, static_cast<size_t>(Op::kCount)> slots_{};
  size_t most_ = 0;
  int64_t room_ = -1;
};

}  // namespace platform

#endif  // PLATFORM_TESTING_FAULT_ENV_H_
