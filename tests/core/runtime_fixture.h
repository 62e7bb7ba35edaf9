// A test fixture with the runtime's hooks installed, the log captured through the log hook
// and the process exit replaced by a recorder.
#ifndef TESTS_CORE_RUNTIME_FIXTURE_H_
#define TESTS_CORE_RUNTIME_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/external_exceptions.h"
#include "core/log_hook.h"
#include "core/runtime_init.h"
#include "platform/last_error.h"

namespace core::testing_support {

inline std::vector<int>& ExitCodes() {
  static std::vector<int> codes;
  return codes;
}

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetLastError(0);
    InitRuntime();
    old_log_ = SetLogHook(LogHook{&Capture, this});
    ExitCodes().clear();
    old_exit_ = SetExitProcessHook([](int code) { ExitCodes().push_back(code); });
  }
  void TearDown() override {
    SetExitProcessHook(old_exit_);
    SetLogHook(old_log_);
    DoneRuntime();
    platform::SetLastError(0);
  }

  static void Capture(void* self, std::string_view text) {
    static_cast<RuntimeTest*>(self)->log_.emplace_back(text);
  }

  std::vector<std::string> log_;

 private:
  LogHook old_log_;
  ExitProcessHook old_exit_ = nullptr;
};

}  // namespace core::testing_support

#endif  // TESTS_CORE_RUNTIME_FIXTURE_H_
