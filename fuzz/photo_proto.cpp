// The image application's answers are outside input: the bytes given are what the application
// says after it is up, to a session's calls in turn. A refusal ends the session with its
// message; anything reaching past the bytes, a hang or a crash is a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/scoped_hook.h"
#include "core/system_hooks.h"
#include "dataentry/photo_client.h"
#include "platform/env.h"
#include "platform/testing/fake_clock.h"

namespace {

int NoBox(const std::string&, uint16_t) { return 10; }

// The application as the bytes of the input: it says it is up, then gives out the input.
class tBytesPeer : public platform::EnvWrapper {
 public:
  tBytesPeer(platform::Env* clock, std::string bytes) : platform::EnvWrapper(clock), out_(std::move(bytes)) {}
  uint32_t GetFileInfo(std::string_view, platform::FileInfo* info) override {
    *info = {};
    return 0;
  }
  uint32_t FindProgram(std::string_view name, std::string* path) override {
    *path = std::string(name);
    return 0;
  }
  uint32_t CreateSocketPair(platform::FileHandle* a, platform::FileHandle* b) override {
    *a = 90001, *b = 90002;
    return 0;
  }
  uint32_t StartProcess(const platform::ProcessStart&, platform::ProcessId* p) override {
    out_ = std::string("\x08\0\0\0\0\0\0\0\x01\0\0\0", 12) + out_;
    *p = 4242;
    return 0;
  }
  uint32_t StopProcess(platform::ProcessId, uint32_t, uint32_t* code) override {
    *code = 0;
    return 0;
  }
  uint32_t CloseFile(platform::FileHandle) override { return 0; }
  uint32_t SendSocket(platform::FileHandle, const void*, size_t) override { return 0; }
  uint32_t ReceiveSocket(platform::FileHandle, void* buffer, size_t count, uint32_t, size_t* done) override {
    *done = std::min(count, out_.size());
    if (*done == 0) return 109;
    __builtin_memcpy(buffer, out_.data(), *done);
    out_.erase(0, *done);
    return 0;
  }

 private:
  std::string out_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::FakeClock clock;
  tBytesPeer peer(&clock, std::string(reinterpret_cast<const char*>(data), size));
  platform::ScopedEnv env(&peer);
  core::ScopedHook<&core::SetMessageBoxHook> box(NoBox);
  dataentry::PhotoAppProgram() = "/fuzz/Vimora.exe";
  {
    dataentry::TPhotoClient client;
    if (client.StartSeance() && client.SendPhotoSetup(0x4101) && client.Execute()) {
      client.ReceiveExportInfo();
      dataentry::tVimoraActionInfo action;
      if (client.ReceivePhotoAction(&action)) client.ConfirmPhotoAction(false, action.Key);
      client.ActiveSeance();
      client.QueryEndSeance();
      client.EndSeance();
    }
  }
  dataentry::ReleasePhotoApp();
  dataentry::PhotoAppProgram().clear();
  return 0;
}
