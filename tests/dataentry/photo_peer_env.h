// An Env in which the image application is the stub in this process: starting its program
// gives a socket pair whose other end is the stub's, so a client's calls run their real path
// (framing, waits on the clock, answers) with no process and no real time. The test may keep
// the stub silent, change the bytes it answers, or stop it answering after a while.
#ifndef TESTS_DATAENTRY_PHOTO_PEER_ENV_H_
#define TESTS_DATAENTRY_PHOTO_PEER_ENV_H_

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/last_error.h"
#include "platform/testing/fake_clock.h"
#include "tools/imgstub/stub_engine.h"

namespace dataentry::testing {

inline constexpr const char* kStubProgram = "/stub/Vimora.exe";

class tPeerEnv : public platform::EnvWrapper {
 public:
  explicit tPeerEnv(platform::FakeClock* clock) : platform::EnvWrapper(clock) {}

  imgstub::tStubScript script;
  bool program_exists = true;
  bool silent = false;  // never says it is up
  // Changes the bytes of each answer before the client gets them.
  std::function<void(std::string&)> tamper;
  std::unique_ptr<imgstub::tStub> stub;
  int starts = 0;
  int stops = 0;

  uint32_t GetFileInfo(std::string_view name, platform::FileInfo* info) override {
    if (name != kStubProgram) return target()->GetFileInfo(name, info);
    if (!program_exists) return platform::SetLastError(2), 2;
    *info = {};
    info->size = 1;
    return 0;
  }
  uint32_t FindProgram(std::string_view name, std::string* path) override {
    if (name != kStubProgram) return target()->FindProgram(name, path);
    if (!program_exists) return 2;
    *path = std::string(name);
    return 0;
  }
  uint32_t CreateSocketPair(platform::FileHandle* ours, platform::FileHandle* theirs) override {
    *ours = kOurs;
    *theirs = kTheirs;
    return 0;
  }
  uint32_t StartProcess(const platform::ProcessStart& start, platform::ProcessId* process) override {
    if (start.argv.empty() || start.argv[0] != kStubProgram) return target()->StartProcess(start, process);
    ++starts;
    stub = std::make_unique<imgstub::tStub>(script);
    out_.clear();
    if (!silent) out_ = imgstub::tStub::Hello();
    *process = kPid;
    return 0;
  }
  uint32_t StopProcess(platform::ProcessId process, uint32_t grace, uint32_t* code) override {
    if (process != kPid) return target()->StopProcess(process, grace, code);
    ++stops;
    *code = 0;
    return 0;
  }
  uint32_t CloseFile(platform::FileHandle handle) override {
    if (handle == kOurs || handle == kTheirs) return 0;
    return target()->CloseFile(handle);
  }
  uint32_t SendSocket(platform::FileHandle handle, const void* buffer, size_t count) override {
    if (handle != kOurs) return target()->SendSocket(handle, buffer, count);
    if (stub == nullptr || stub->Ended()) return 109;
    std::string answer = stub->Feed(std::string_view(static_cast<const char*>(buffer), count));
    if (tamper) tamper(answer);
    out_ += answer;
    return 0;
  }
  uint32_t ReceiveSocket(platform::FileHandle handle, void* buffer, size_t count, uint32_t millis,
                         size_t* done) override {
    if (handle != kOurs) return target()->ReceiveSocket(handle, buffer, count, millis, done);
    *done = std::min(count, out_.size());
    if (*done == 0) return stub != nullptr && stub->Ended() ? 109 : 0;
    std::memcpy(buffer, out_.data(), *done);
    out_.erase(0, *done);
    return 0;
  }

 private:
  static constexpr platform::FileHandle kOurs = 90001;
  static constexpr platform::FileHandle kTheirs = 90002;
  static constexpr platform::ProcessId kPid = 4242;
  std::string out_;
};

}  // namespace dataentry::testing

#endif  // TESTS_DATAENTRY_PHOTO_PEER_ENV_H_
