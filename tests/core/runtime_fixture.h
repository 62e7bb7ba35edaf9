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
#include "core/scoped_hook.h"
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
    ExitCodes().clear();
  }
  void TearDown() override {
    DoneRuntime();
    platform::SetLastError(0);
  }

  static void Capture(void* self, std::string_view text) {
    static_cast<RuntimeTest*>(self)->log_.emplace_back(text);
  }

  std::vector<std::string> log_;

 private:
  // For the life of the test, after the log they write to.
  ScopedHook<&SetLogHook> log_hook_{LogHook{&Capture, this}};
  ScopedHook<&SetExitProcessHook> exit_hook_{[](int code) { ExitCodes().push_back(code); }};
};

}  // namespace core::testing_support

#endif  // TESTS_CORE_RUNTIME_FIXTURE_H_
