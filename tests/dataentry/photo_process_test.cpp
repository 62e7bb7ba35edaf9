// The client with the real stub program as its child, over the real socket pair.
#include <gtest/gtest.h>

#include <string>

#include "core/scoped_hook.h"
#include "core/system_hooks.h"
#include "dataentry/photo_client.h"
#include "platform/env.h"

namespace dataentry {
namespace {

int FailOnBox(const std::string& text, uint16_t) {
  ADD_FAILURE() << text;
  return 10;
}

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
    EXPECT_FALSE(client.ReceivePhotoAction(&action));
    EXPECT_TRUE(client.ActiveSeance());
    EXPECT_TRUE(client.CloseServer());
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

}  // namespace
}  // namespace dataentry
