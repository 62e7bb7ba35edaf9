// The client with the real stub program as its child, over the real socket pair.
#include <gtest/gtest.h>

#include <string>

#include "core/scoped_hook.h"
#include "core/system_hooks.h"
#include "dataentry/photo_client.h"
#include "core/format.h"
#include "platform/env.h"
#include "platform/whole_files.h"

namespace dataentry {
namespace {

// Drives TPhotoClient against the imgstub program as a real child process, first through a plain
// session and then with a script file handed over on the command line. The program path and
// arguments are process-wide settings, so each test sets them before StartSeance and clears them
// at its end. Clients live in inner blocks and are destroyed before ReleasePhotoApp runs.
// FailOnBox is hooked in place of the message box, so an unexpected box fails the test and is
// answered with 10 instead of waiting for a user.
int FailOnBox(const std::string& text, uint16_t) {
  ADD_FAILURE() << text;
  return 10;
}

// Takes the directory of the running test binary, slash included, and appends the stub's name:
// /b/tests/run gives /b/tests/imgstub. Both programs must therefore be built into one directory.
std::string StubProgram() {
  const std::string self = platform::GetEnv().ProgramFilePath();
  return self.substr(0, self.find_last_of('/') + 1) + "imgstub";
}

TEST(PhotoProcessTest, TheStubProgramServesASessionAndEndsWhenClosed) {
  core::ScopedHook<&core::SetMessageBoxHook> box(FailOnBox);
  PhotoAppProgram() = StubProgram();
  {
    TPhotoClient client;
    ASSERT_TRUE(client.StartSeance()) << client.LastError();
    EXPECT_EQ(client.SessionNumber(), 100);
    EXPECT_TRUE(client.SendPhotoSetup(0x4101));
    EXPECT_TRUE(client.Execute());
    tVimoraActionInfo action;
    // Nothing was scripted, so there is no action to receive; false here is an empty answer and
    // must not end the session, which the next check confirms.
    EXPECT_FALSE(client.ReceivePhotoAction(&action));
    EXPECT_TRUE(client.ActiveSeance());
    EXPECT_TRUE(client.CloseServer());
    // CloseServer ends the program itself, not just the session, so the block below has to start a
    // new one.
    EXPECT_FALSE(PhotoAppRunning());
  }
  // The next session starts the program again.
  {
    TPhotoClient client;
    ASSERT_TRUE(client.StartSeance()) << client.LastError();
    EXPECT_TRUE(client.EndSeance());
    EXPECT_FALSE(client.ActiveSeance());
  }
  ReleasePhotoApp();
  PhotoAppProgram().clear();
}

TEST(PhotoProcessTest, TheStubProgramHandsOutItsScriptAndRefusesABadOne) {
  core::ScopedHook<&core::SetMessageBoxHook> box(FailOnBox);
  platform::Env& env = platform::GetEnv();
  std::string dir;
  ASSERT_EQ(env.PrivateObjectDirectory(&dir), 0u);
  const std::string script = dir + "/photo_process_script.json";
  const std::string text =
      "{\"actions\": [{\"action\": 3, \"key\": 7}],\n"
      " \"notices\": [{\"kind\": 1, \"key\": 7, \"time\": 36000000, \"success\": 1, \"count\": 3,"
      " \"file\": \"\\u0444.jpg\"}]}";
  ASSERT_EQ(platform::WriteWholeFile(env, script, text), 0u);
  PhotoAppProgram() = StubProgram();
  PhotoAppArguments() = {"--script", script};
  {
    TPhotoClient client;
    ASSERT_TRUE(client.StartSeance()) << client.LastError();
    ASSERT_TRUE(client.Execute());
    ASSERT_TRUE(client.ReceiveExportInfo());
    tVimoraExportInfo notice;
    ASSERT_TRUE(client.GetExportInfo(0, &notice));
    EXPECT_EQ(notice.Count, 3u);
    EXPECT_EQ(notice.Time, 36000000u);
    // The script spells the letter as a JSON escape; it must come back as the two UTF-8 bytes D1
    // 84.
    EXPECT_EQ(notice.FileName, "\xD1\x84.jpg");
    tVimoraActionInfo action;
    ASSERT_TRUE(client.ReceivePhotoAction(&action));
    EXPECT_EQ(action.Action, kActionDelete);
    EXPECT_EQ(action.Key, 7u);
    EXPECT_TRUE(client.CloseServer());
  }
  // A script the stub cannot read: it ends before it is up.
  ASSERT_EQ(platform::WriteWholeFile(env, script, "{\"actions\": [}"), 0u);
  {
    // The failed start is the wanted result here, so this hook stands in for FailOnBox until the
    // block ends and a box does not fail the test.
    core::ScopedHook<&core::SetMessageBoxHook> keep([](const std::string&, uint16_t) { return 10; });
    TPhotoClient client;
    EXPECT_FALSE(client.StartSeance());
    EXPECT_EQ(client.LastError(), core::Format(kMsgServiceError, kPhotoServiceTitle, kMsgAppEnded));
  }
  env.DeleteFile(script);
  ReleasePhotoApp();
  PhotoAppArguments().clear();
  PhotoAppProgram().clear();
}

}  // namespace
}  // namespace dataentry
