// The project services' tests: the runtime with the core's object streams, the database
// layer and the project units started, a registered version record, message boxes captured,
// and a scratch directory.
#ifndef TESTS_PROJECT_PROJECT_FIXTURE_H_
#define TESTS_PROJECT_PROJECT_FIXTURE_H_

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/collections.h"
#include "core/named_events.h"
#include "core/scoped_hook.h"
#include "core/project_info.h"
#include "core/stream_registry.h"
#include "core/system_hooks.h"
#include "dblayer/dblayer.h"
#include "platform/env.h"
#include "platform/whole_files.h"
#include "project/project.h"
#include "tests/core/runtime_fixture.h"
#include "tests/platform/test_support.h"

namespace project::testing {

using Bytes = std::vector<uint8_t>;

// A function's static in an inline function is one object for the whole program, and the
// captureless hook in SetUp can reach it.
inline std::vector<std::string>& Boxes() {
  static std::vector<std::string> boxes;
  return boxes;
}
// Returned by reference so that a test can assign the answer before a box appears; the hook reads
// it anew for each box, and SetUp puts 10 back.
inline int& BoxAnswer() {
  static int answer = 10;
  return answer;
}

class ProjectTest : public core::testing_support::RuntimeTest {
 protected:
  // The version record must be registered before PrepareProjectInfo is called. The box hook is in
  // place before InitProject, so that a box shown while the project units start is captured too.
  void SetUp() override {
    RuntimeTest::SetUp();
    core::InitNamedEvents();
    core::InitObjectStreams();
    core::InitCollections();
    dblayer::InitDbLayer();
    core::TFileVersionInfo info;
    info.major = 3;
    info.minor = 1;
    info.release = 7;
    info.build = 42;
    info.internal_name = "TESTPRJ";
    info.project_name = "TESTPRJ";
    info.build_date = "05/06/2024";
    info.stored_file_name = "TESTPRJ.EXE";
    core::RegisterProgramVersionInfo(info);
    core::PrepareProjectInfo();
    Boxes().clear();
    BoxAnswer() = 10;
    box_hook_.emplace([](const std::string& text, uint16_t) {
      Boxes().push_back(text);
      return BoxAnswer();
    });
    InitProject();
  }
  // DoneProject runs first, while the box hook and the layers below it are still up; the runtime
  // goes last.
  void TearDown() override {
    DoneProject();
    box_hook_.reset();
    core::ClearProgramVersionInfo();
    core::ClearProjectInfo();
    dblayer::DoneDbLayer();
    core::DoneObjectStreams();
    core::DoneNamedEvents();
    RuntimeTest::TearDown();
  }

  static Bytes FileBytes(const std::string& name) {
    std::string text;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so compiles only in a
    // void function.
    EXPECT_EQ(platform::ReadWholeFile(platform::GetEnv(), name, &text), 0u) << name;
    return Bytes(text.begin(), text.end());
  }
  // Writes through the current environment, so a clock or fault environment installed by a test is
  // used here too.
  static void PutFile(const std::string& name, const std::string& text) {
    ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), name, text), 0u) << name;
  }
  // True for a directory as well as a file; any error from GetFileInfo counts as absent.
  static bool Exists(const std::string& name) {
    platform::FileInfo info;
    return platform::GetEnv().GetFileInfo(name, &info) == 0;
  }

  platform::testing::TempDir dir_;
  // Optional, so that SetUp and TearDown decide when the hook is installed and removed, not the
  // fixture's construction.
  std::optional<core::ScopedHook<&core::SetMessageBoxHook>> box_hook_;
};

}  // namespace project::testing

#endif  // TESTS_PROJECT_PROJECT_FIXTURE_H_
