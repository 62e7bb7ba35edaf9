// The image application's client over the stub in this process: the start and its failures,
// a session and its number, the queues, and answers that cannot be read.
#include "dataentry/photo_client.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/format.h"
#include "core/scoped_hook.h"
#include "core/system_hooks.h"
#include "tests/dataentry/photo_peer_env.h"

namespace dataentry {
namespace {

// Global because the message box hook is a plain function and has no fixture to write to; the
// constructor empties it for each test.
std::vector<std::pair<std::string, uint16_t>> g_boxes;
int CatchBox(const std::string& text, uint16_t options) {
  g_boxes.emplace_back(text, options);
  return 10;
}

// The members are built in the order clock, peer, environment, hook, each ready before the next
// needs it. The destructor's body runs before any of them goes, so the application is released
// while the peer environment and the hook still stand.
class PhotoClientTest : public ::testing::Test {
 protected:
  PhotoClientTest() : peer_(&clock_), env_(&peer_), box_(CatchBox) {
    g_boxes.clear();
    PhotoAppProgram() = testing::kStubProgram;
  }
  ~PhotoClientTest() override {
    ReleasePhotoApp();
    PhotoAppProgram().clear();
  }
  static std::string ServiceError(const char* text) {
    return core::Format(kMsgServiceError, kPhotoServiceTitle, text);
  }

  platform::FakeClock clock_;
  testing::tPeerEnv peer_;
  platform::ScopedEnv env_;
  core::ScopedHook<&core::SetMessageBoxHook> box_;
};

TEST_F(PhotoClientTest, AMissingProgramIsNamedAndNothingStarts) {
  peer_.program_exists = false;
  TPhotoClient client;
  EXPECT_FALSE(client.start());
  const std::string name = testing::kStubProgram;
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].first, "Ошибка при регистрации сервиса \"" + name + "\". Файл не найден: " + name);
  EXPECT_EQ(g_boxes[0].second, 0x0402);
  // The missing file is found out before any start is tried, so the peer counts none.
  EXPECT_EQ(peer_.starts, 0);
  EXPECT_FALSE(PhotoAppRunning());
}

TEST_F(PhotoClientTest, NoWordFromTheApplicationIn20SecondsIsTheServiceError) {
  peer_.silent = true;
  TPhotoClient client;
  const uint64_t begin = clock_.MonotonicMillis();
  EXPECT_FALSE(client.StartSeance());
  // Measured on the fake clock. The client waits in steps and may overshoot the limit, so up to
  // two steps more are allowed.
  const uint64_t waited = clock_.MonotonicMillis() - begin;
  EXPECT_GE(waited, kPhotoWaitMillis);
  EXPECT_LT(waited, kPhotoWaitMillis + 2 * kPhotoWaitStep);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].first, ServiceError(kMsgNoAnswer));
  // The application had been started, so giving up on it also stops it.
  EXPECT_EQ(peer_.stops, 1);
  EXPECT_FALSE(PhotoAppRunning());
}

TEST_F(PhotoClientTest, ASessionRunsUntilAnotherProgramTakesItsNumber) {
  TPhotoClient client;
  ASSERT_TRUE(client.StartSeance()) << client.LastError();
  EXPECT_EQ(client.SessionNumber(), 100);
  EXPECT_TRUE(client.SendPhotoSetup(uint16_t(65 << 8 | 1)));
  tVimoraParams params;
  params.Permissions = 31;
  params.Table = "FOTOS";
  params.KeyField = "KEY";
  EXPECT_TRUE(client.SendRunParam(params));
  EXPECT_TRUE(client.Execute());
  EXPECT_TRUE(client.ActiveSeance());
  EXPECT_TRUE(client.QueryEndSeance());
  // Four entries only: asking whether the session is active or may end leaves no trace in the log
  // and does not end the session.
  const std::vector<std::string> log = {"start session", "setup 1 65", "params 31 FOTOS KEY", "execute"};
  EXPECT_EQ(peer_.stub->Log(), log);

  // The loss shows at the next ActiveSeance, after which the number is -1. It is no error, so no
  // message comes.
  peer_.stub->TakeOver();
  EXPECT_FALSE(client.ActiveSeance());
  EXPECT_EQ(client.SessionNumber(), -1);
  EXPECT_TRUE(g_boxes.empty());
  // A new session on the running application.
  ASSERT_TRUE(client.StartSeance());
  EXPECT_EQ(client.SessionNumber(), 101);
  // Still one start: the second session gets the next number, 101, from the application already
  // running.
  EXPECT_EQ(peer_.starts, 1);
}

TEST_F(PhotoClientTest, ActionsComeOneAtATimeAndNoticesAllAtOnce) {
  peer_.script.actions = {{kActionDelete, 7, "", "", 0, 0, 0}};
  peer_.script.notices = {{1, 7, 1000, 1, 3, ""}, {2, 8, 2000, 0, 0, "out.jpg"}};
  TPhotoClient client;
  ASSERT_TRUE(client.StartSeance());
  tVimoraActionInfo action;
  EXPECT_FALSE(client.ReceivePhotoAction(&action));  // nothing before it executes
  EXPECT_FALSE(client.ReceiveExportInfo());
  ASSERT_TRUE(client.Execute());
  ASSERT_TRUE(client.ReceiveExportInfo());
  ASSERT_EQ(client.GetExportInfoCount(), 2u);
  tVimoraExportInfo notice;
  ASSERT_TRUE(client.GetExportInfo(1, &notice));
  EXPECT_EQ(notice.FileName, "out.jpg");
  // Confirming takes the head off the queue and the rest move up: the notice with key 8, at index
  // 1 before, is now at 0.
  client.ConfirmResume(0);
  ASSERT_TRUE(client.GetExportInfo(0, &notice));
  EXPECT_EQ(notice.Key, 8u);
  ASSERT_TRUE(client.ReceivePhotoAction(&action));
  EXPECT_EQ(action.Action, kActionDelete);
  EXPECT_EQ(action.Key, 7u);
  // The first argument, false, arrives at the application as 1, the same value the driver's
  // successful actions are confirmed with.
  EXPECT_TRUE(client.ConfirmPhotoAction(false, 7));
  EXPECT_FALSE(client.ReceivePhotoAction(&action));
  // An empty queue also resets the caller's action, so the delete received before does not linger
  // in it.
  EXPECT_EQ(action.Action, kActionNone);
  const std::vector<std::pair<uint32_t, uint32_t>> confirmed = {{1, 7}};
  EXPECT_EQ(peer_.stub->Confirmations(), confirmed);
}

TEST_F(PhotoClientTest, AnApplicationsOwnErrorFailsTheCallQuietly) {
  TPhotoClient client;
  ASSERT_TRUE(client.StartSeance());
  peer_.tamper = [](std::string& a) {
    // A well-formed answer whose status is 1, followed by the application's text in UTF-8. Since
    // it can be read, the call fails with that text as LastError, but the application keeps
    // running and no message is shown.
    a = tWireWriter().U32(kSlotExecute).U32(1).Str("\xD0\x9D\xD0\xB5\xD1\x82").Framed();
  };
  EXPECT_FALSE(client.Execute());
  EXPECT_EQ(client.LastError(), ServiceError("Нет"));
  EXPECT_TRUE(g_boxes.empty());
  EXPECT_TRUE(PhotoAppRunning());
}

// Every cut and every flipped byte of an answer: the call either reads a well-formed answer
// or fails, and a failure ends the application with its message.
TEST_F(PhotoClientTest, EveryCutAndFlippedByteOfAnAnswerEndsTheSessionWithItsMessage) {
  peer_.script.actions.assign(2000, {kActionDelete, 5, "", "\xD0\xAF", 1, 0, 2.5});
  std::string answer;
  {
    TPhotoClient probe;
    ASSERT_TRUE(probe.StartSeance());
    ASSERT_TRUE(probe.Execute());
    // This hook only copies the answer. It is set after Execute, so it sees the answer to the
    // action request, and it is removed before the probe goes.
    peer_.tamper = [&](std::string& a) { answer = a; };
    tVimoraActionInfo action;
    ASSERT_TRUE(probe.ReceivePhotoAction(&action));
    peer_.tamper = nullptr;
  }
  ASSERT_GT(answer.size(), 12u);
  // Whether the call failed and ended the application with its message.
  auto run = [&](std::function<void(std::string&)> tamper, const std::string& what) -> bool {
    ReleasePhotoApp();
    g_boxes.clear();
    TPhotoClient client;
    EXPECT_TRUE(client.StartSeance()) << what;
    EXPECT_TRUE(client.Execute());
    peer_.tamper = std::move(tamper);
    tVimoraActionInfo action;
    const bool got = client.ReceivePhotoAction(&action);
    peer_.tamper = nullptr;
    if (got || PhotoAppRunning()) return false;
    EXPECT_EQ(g_boxes.size(), 1u) << what;
    if (g_boxes.empty()) return false;
    EXPECT_EQ(g_boxes[0].second, 0x0402);
    // Only the first 30 bytes are compared, because the reason at the end of the message is not
    // the same for each kind of damage.
    EXPECT_TRUE(g_boxes[0].first.starts_with(ServiceError("").substr(0, 30))) << what;
    EXPECT_EQ(client.SessionNumber(), -1);
    return true;
  };
  // From 0 bytes up to one short of the whole; none of these may pass as an answer.
  for (size_t cut = 0; cut < answer.size(); ++cut)
    EXPECT_TRUE(run([cut](std::string& a) { a.resize(cut); }, "cut " + std::to_string(cut)));
  // The length, the slot, the status and the string lengths read wrong end it.
  for (size_t at : {size_t(0), size_t(3), size_t(4), size_t(8), size_t(20), size_t(24)})
    EXPECT_TRUE(run([at](std::string& a) { a[at] = char(uint8_t(a[at]) ^ 0x80); },
                    "flip " + std::to_string(at)));
  // The result is not checked, because a changed byte in a value such as the key can still leave a
  // readable answer. What has to hold is what `run` checks itself whenever the application was
  // ended.
  for (size_t at = 0; at < answer.size(); ++at)
    for (uint8_t flip : {0x01, 0x80})
      run([at, flip](std::string& a) { a[at] = char(uint8_t(a[at]) ^ flip); },
          "flip " + std::to_string(at));
}

}  // namespace
}  // namespace dataentry
