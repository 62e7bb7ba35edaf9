// The photo session's driver over the stub in this process and a store in memory: the rules
// of the actions, the export notices counted down, and the end of a session.
#include "dataentry/photo_driver.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/scoped_hook.h"
#include "core/system_hooks.h"
#include "platform/whole_files.h"

#include <unistd.h>
#include "tests/dataentry/photo_peer_env.h"

namespace dataentry {
namespace {

// No test here expects a message, so one that comes fails the test with its text.
int NoBox(const std::string& text, uint16_t) {
  ADD_FAILURE() << text;
  return 10;
}

// A store that writes down the calls it gets and refuses on demand. A failing add, change or
// delete is still noted in `calls`, which tells a refusal by the store from an action the driver
// never passed on.
struct FakeStore : tPhotoStore {
  uint32_t rights = kRightAdd | kRightChange | kRightDelete;
  bool fail = false;
  std::vector<uint32_t> photos = {7, 8};
  std::vector<std::string> calls;
  int refuse_log_at = -1;  // the number of the log call refused (0 based)
  int logs = 0;
  bool AddPhoto(const std::string& file, const tPhotoData& d, uint32_t* key) override {
    // The date is cut to whole days, 45000.5 giving 45000, and " file" shows that a file name came
    // along.
    calls.push_back("add " + std::to_string(d.Kind) + " " + d.Note + " " + std::to_string(int(d.DateTime)) +
                    (file.empty() ? "" : " file"));
    // The key is set only on success, so a refused add leaves the caller's value as it was.
    if (fail) return false;
    *key = 50;
    return true;
  }
  bool ChangePhoto(const std::string&, uint32_t key) override {
    calls.push_back("change " + std::to_string(key));
    return !fail;
  }
  bool DeletePhoto(uint32_t key) override {
    calls.push_back("delete " + std::to_string(key));
    return !fail;
  }
  // `right` is one bit out of the mask. The full mask is 7; in the cases below 6 lacks adding and
  // 3 lacks deleting.
  bool TableRight(uint32_t right) override { return (rights & right) != 0; }
  bool PhotoExists(uint32_t key) override {
    return std::find(photos.begin(), photos.end(), key) != photos.end();
  }
  bool LogExport(const tVimoraExportInfo& n, bool with_photo) override {
    // A refused call is counted too but not noted, so with refuse_log_at = 1 only the second call
    // fails and the retry passes. The count starts at 0, so -1 refuses none.
    if (logs++ == refuse_log_at) return false;
    calls.push_back("log " + std::to_string(n.Kind) + " " + std::to_string(n.Key) + (with_photo ? "" : " alone"));
    return true;
  }
};

class PhotoDriverTest : public ::testing::Test {
 protected:
  PhotoDriverTest() : peer_(&clock_), env_(&peer_), box_(NoBox) { PhotoAppProgram() = testing::kStubProgram; }
  ~PhotoDriverTest() override {
    // The driver holds the client and a pointer to store_, so it ends first, while the application
    // and the store are both still there.
    driver_.reset();
    ReleasePhotoApp();
    PhotoAppProgram().clear();
  }
  // A running session whose driver holds the photo list 7, 8.
  void Start(uint32_t permissions) {
    // The folder comes first, since the session's parameters and the driver both name it. The
    // client has to start, send its parameters and execute before it is handed over; from then on
    // the driver owns it, and tests reach it through Client().
    exchange_ = MakePhotoExchangeFolder();
    ASSERT_FALSE(exchange_.empty());
    auto client = std::make_unique<TPhotoClient>();
    ASSERT_TRUE(client->StartSeance());
    tVimoraParams params;
    params.Permissions = permissions;
    params.Exchange = exchange_;
    ASSERT_TRUE(client->SendRunParam(params));
    ASSERT_TRUE(client->Execute());
    driver_ = std::make_unique<tPhotoRequestDriverHandler>(std::move(client), &store_, permissions,
                                                           std::vector<uint32_t>{7, 8}, exchange_);
    driver_->StartChecking();
  }
  std::string Put(const std::string& name) {
    const std::string file = exchange_ + "/" + name;
    EXPECT_EQ(platform::WriteWholeFile(platform::GetEnv(), file, "BMpicture"), 0u);
    return file;
  }
  bool Exists(const std::string& file) {
    platform::FileInfo info;
    return platform::GetEnv().GetFileInfo(file, &info) == 0;
  }

  platform::FakeClock clock_;
  testing::tPeerEnv peer_;
  platform::ScopedEnv env_;
  core::ScopedHook<&core::SetMessageBoxHook> box_;
  FakeStore store_;
  std::string exchange_;
  std::unique_ptr<tPhotoRequestDriverHandler> driver_;
};

TEST_F(PhotoDriverTest, ActionsKeepToTheSessionsBitsRightsListAndFolder) {
  // A row passes only if the session's bit, the table right and, for a change or delete, the photo
  // list all agree. 0x1D is 31 without 0x02 (add), 0x1B without 0x04 (change), 0x17 without 0x08
  // (delete). A refused add is confirmed with key 0 even when the action named 3, while the other
  // refusals give the action's key back. A file inside the folder is used up whether the action
  // succeeds or not; one outside it stays.
  struct Case {
    const char* name;
    uint32_t permissions, rights;
    bool store_fails;
    uint32_t action, key;
    const char* file;  // "in", "out", "link", ""
    std::vector<std::string> calls;
    std::pair<uint32_t, uint32_t> confirmed;
    bool file_kept;
  } cases[] = {
      {"add", 31, 7, false, kActionAdd, 0, "in", {"add 2 note 45000 file"}, {1, 50}, false},
      {"add refused by the store", 31, 7, true, kActionAdd, 0, "in", {"add 2 note 45000 file"}, {0, 0}, false},
      {"add without its bit", 0x1D, 7, false, kActionAdd, 3, "in", {}, {0, 0}, false},
      {"add without the table right", 31, 6, false, kActionAdd, 0, "in", {}, {0, 0}, false},
      {"add from outside the folder", 31, 7, false, kActionAdd, 0, "out", {}, {0, 0}, true},
      {"add through a link", 31, 7, false, kActionAdd, 0, "link", {}, {0, 0}, true},
      {"change", 31, 7, false, kActionChange, 7, "in", {"change 7"}, {1, 7}, false},
      {"change of a photo not listed", 31, 7, false, kActionChange, 9, "in", {}, {0, 9}, false},
      {"change without its bit", 0x1B, 7, false, kActionChange, 7, "in", {}, {0, 7}, false},
      {"delete", 31, 7, false, kActionDelete, 8, "", {"delete 8"}, {1, 8}, true},
      {"delete without its bit", 0x17, 7, false, kActionDelete, 8, "", {}, {0, 8}, true},
      {"delete without the table right", 31, 3, false, kActionDelete, 8, "", {}, {0, 8}, true},
      {"an unknown action", 31, 7, false, 5, 8, "", {}, {0, 8}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.permissions);
    // Assigned in place: the driver keeps the address of store_, so it sees the emptied calls and
    // the case's rights.
    store_ = FakeStore();
    store_.rights = c.rights;
    store_.fail = c.store_fails;
    std::string file, target;
    if (std::string(c.file) == "in") file = Put("p.bmp");
    if (std::string(c.file) == "out") {
      // The name begins with the folder's own path but lies beside the folder, so comparing the
      // start of the two strings would wrongly count it as inside.
      file = exchange_ + "-outside.bmp";
      ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), file, "BM"), 0u);
    }
    if (std::string(c.file) == "link") {
      target = exchange_ + "-target.bmp";
      ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), target, "BM"), 0u);
      file = exchange_ + "/l.bmp";
      // The link's name is inside the folder and the picture it leads to is not, so the name alone
      // cannot decide.
      ASSERT_EQ(::symlink(target.c_str(), file.c_str()), 0);
    }
    tVimoraActionInfo a;
    a.Action = c.action;
    a.Key = c.key;
    a.FileName = file;
    a.Note = "note";
    a.Kind = 2;
    a.DateTime = 45000.5;
    // Handed to the driver directly, without the queue or the check interval.
    driver_->ExecutePhotoAction(a);
    EXPECT_EQ(store_.calls, c.calls);
    ASSERT_FALSE(peer_.stub->Confirmations().empty());
    EXPECT_EQ(peer_.stub->Confirmations().back(), c.confirmed);
    if (!file.empty()) {
      // For a link it is the target that must survive, not the link itself.
      EXPECT_EQ(Exists(std::string(c.file) == "link" ? target : file), c.file_kept);
    }
    for (const std::string& f : {exchange_ + "-outside.bmp", target})
      if (!f.empty()) platform::GetEnv().DeleteFile(f);
    // The end of the driver removes the exchange folder with what is left in it. The application
    // is released after that, so the next case starts with a new one.
    driver_.reset();
    EXPECT_FALSE(Exists(exchange_));
    ReleasePhotoApp();
  }
}

TEST_F(PhotoDriverTest, ANoticeIsCountedDownAsItIsLoggedSoARetryLogsOnlyTheRest) {
  // The fifth value of a notice is its count: 3 for photo 7, 0 for photo 8, and 1 for photo 99,
  // which the store does not have.
  peer_.script.notices = {{1, 7, 1000, 1, 3, ""}, {1, 8, 1000, 1, 0, ""}, {2, 99, 1000, 1, 1, "x.jpg"}};
  Start(31);
  // The first log call passes and takes the head's count from 3 to 2. The second is refused and
  // stops the check, so the other two notices are not touched and all three stay queued.
  store_.refuse_log_at = 1;
  clock_.Advance(kPhotoCheckMillis);
  ASSERT_TRUE(driver_->OnIdle());
  std::vector<std::string> logged = {"log 1 7"};
  EXPECT_EQ(store_.calls, logged);
  ASSERT_EQ(driver_->Client().GetExportInfoCount(), 3u);
  tVimoraExportInfo head;
  driver_->Client().GetExportInfo(0, &head);
  EXPECT_EQ(head.Count, 2u);
  // The next check logs the two left, drops the empty one unlogged, and logs a notice whose
  // photo is gone without it, so that the queue moves on.
  clock_.Advance(kPhotoCheckMillis);
  ASSERT_TRUE(driver_->OnIdle());
  // The whole record over both checks: one line from the first, then the two left for photo 7 and
  // the one for 99, which makes four and not the five that starting again from 3 would give.
  logged = {"log 1 7", "log 1 7", "log 1 7", "log 2 99 alone"};
  EXPECT_EQ(store_.calls, logged);
  EXPECT_EQ(driver_->Client().GetExportInfoCount(), 0u);
}

TEST_F(PhotoDriverTest, ChecksComeEveryIntervalAndEndWithTheSession) {
  peer_.script.actions = {{kActionDelete, 7, "", "", 0, 0, 0}};
  Start(31);
  EXPECT_TRUE(driver_->OnIdle());  // the first check comes at once
  EXPECT_EQ(store_.calls, std::vector<std::string>{"delete 7"});
  peer_.script.actions.clear();
  // One millisecond short of the interval since the first check, so this OnIdle asks nothing and
  // the confirmation stays the last entry of the log.
  clock_.Advance(kPhotoCheckMillis - 1);
  const size_t confirmed = peer_.stub->Confirmations().size();
  EXPECT_TRUE(driver_->OnIdle());
  EXPECT_EQ(peer_.stub->Log().back(), "confirm 1 7");
  peer_.stub->TakeOver();
  EXPECT_TRUE(driver_->OnIdle());  // not yet: the interval has not passed
  // The last millisecond completes the interval. Only now does the driver learn that the session
  // was taken, and it answers false without confirming anything more.
  clock_.Advance(1);
  EXPECT_FALSE(driver_->OnIdle());
  EXPECT_EQ(peer_.stub->Confirmations().size(), confirmed);
}

}  // namespace
}  // namespace dataentry
