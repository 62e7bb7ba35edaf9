// Programs restarted during the notice of an exclusive phase: three framework programs, each
// kept running by a supervisor that starts it again half a second after it ends, whatever
// the reason; this process asks for exclusive use as the packer does. A program that comes
// back while the notice lasts must wait for the maintenance to end instead of starting the
// engine, so that the exclusive start is not held off by the very programs it ended.
//
// The packer's side waits on this test's clock: its retry waits pass at once, and the first
// one is held until every program has ended and come back, so that the order of events is
// the one that held the exclusive phase off; the programs run on real time with their
// watcher's periods shortened.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/code_pages.h"
#include "core/exceptions.h"
#include "platform/testing/fake_clock.h"
#include "tests/project/project_fixture.h"

namespace project::testing {
namespace {

constexpr const char* kMaintenanceWait = "wait: Ожидаем завершения регламентных работ";
constexpr const char* kOthersWait = "Ожидаем завершения работы других пользователей";

// Polls in real time until the condition holds or `seconds` pass; the programs run on real
// time, so only a failing test waits that long.
template <class Condition>
bool Within(int seconds, Condition condition) {
  for (int i = 0; i < seconds * 50; ++i) {
    if (condition()) return true;
    platform::PosixEnvInstance().SleepMillis(20);
  }
  return condition();
}

// A program of the framework as one station ("projtool station"), started again 0.5 s after
// each end until the database's STOP file exists. Each run writes to a file of its own; the
// supervisor keeps what it saw in memory, so that nobody writes a file another one reads.
// Works on the real platform alone: the test's clock is not for this thread.
class SupervisedStation {
 public:
  SupervisedStation(const std::string& root, const std::string& database, const std::string& name)
      : directory_(root + "/" + name), stop_(database + "/STOP") {
    platform::PosixEnvInstance().CreateDirectory(directory_);
    argv_ = {VT_PROJTOOL, "station", directory_, database, "0.01", name};
    thread_ = std::thread([this] { Supervise(); });
  }
  ~SupervisedStation() { Join(); }
  SupervisedStation(const SupervisedStation&) = delete;
  SupervisedStation& operator=(const SupervisedStation&) = delete;

  // Waits until the supervisor is through (after the STOP file).
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // Runs started so far, and how many ended with the code (-1: still running).
  size_t Runs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_.size();
  }
  size_t EndedWith(int code) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(
        std::count_if(runs_.begin(), runs_.end(), [code](const Run& r) { return r.code == code; }));
  }
  // What the program started last has written so far.
  std::string CurrentRun() const { return Output(Runs()); }
  // TEXT in the program's own code page, as the program wrote it out: UTF-8.
  bool CurrentRunShows(const std::string& text) const {
    return CurrentRun().find(core::OemToUtf8(text)) != std::string::npos;
  }
  int LastCode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_.empty() ? -1 : runs_.back().code;
  }
  // Every run with its output and its end, for a failure's message.
  std::string Story() const {
    std::string story = failure_;
    for (size_t k = 1; k <= Runs(); ++k) {
      int code = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        code = runs_[k - 1].code;
      }
      story += "--- run " + std::to_string(k) + ", ended " + std::to_string(code) + "\n" + Output(k);
    }
    return story;
  }

 private:
  struct Run {
    std::string output;
    int code = -1;  // -1 while it runs
  };

  std::string Output(size_t k) const {
    std::string file;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (k == 0 || k > runs_.size()) return {};
      file = runs_[k - 1].output;
    }
    std::string text;
    platform::ReadWholeFile(platform::PosixEnvInstance(), file, &text);
    return text;
  }

  void Supervise() {
    platform::Env& env = platform::PosixEnvInstance();
    for (size_t k = 1;; ++k) {
      const std::string output = directory_ + ".run" + std::to_string(k) + ".txt";
      platform::OpenMode mode;
      mode.write = true;
      mode.share_read = mode.share_write = true;
      mode.creation = platform::Creation::kCreateAlways;
      platform::FileHandle out = platform::kInvalidHandle;
      if (const uint32_t rc = env.OpenFile(output, mode, &out)) {
        failure_ = "no output file: error " + std::to_string(rc) + "\n";
        return;
      }
      platform::ProcessStart start;
      start.argv = argv_;
      start.null_input = true;
      start.output = out;
      start.error = out;
      platform::ProcessId child = 0;
      const uint32_t started = env.StartProcess(start, &child);
      env.CloseFile(out);
      if (started != 0) {
        failure_ = "no start: error " + std::to_string(started) + "\n";
        return;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        runs_.push_back({output});
      }
      uint32_t code = 0;
      env.WaitProcess(child, &code);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        runs_.back().code = static_cast<int>(code);
      }
      platform::FileInfo info;
      if (env.GetFileInfo(stop_, &info) == 0) return;
      env.SleepMillis(500);
    }
  }

  std::string directory_, stop_;
  std::vector<std::string> argv_;
  mutable std::mutex mutex_;
  std::vector<Run> runs_;
  std::string failure_;  // written before the thread ends, read after
  std::thread thread_;
};

std::vector<std::unique_ptr<SupervisedStation>>* g_stations = nullptr;
platform::FakeClock* g_clock = nullptr;
int64_t g_gave_up_at = 0;
int g_others_waits = 0;

// Whether every program was ended for the maintenance and its next run has either started
// the engine or is waiting.
bool AllCameBack() {
  for (auto& s : *g_stations)
    if (s->Runs() < 2 || (!s->CurrentRunShows("started") && !s->CurrentRunShows(kMaintenanceWait)))
      return false;
  return true;
}

// The packer's user: never asks to stop, except when the exclusive start is held off far
// longer than one retry after the others ended, which ends the test instead of hanging it.
void PackerProgress(core::tEventCall& call) {
  auto* e = static_cast<dblayer::tEvent_ZnInstallProgress*>(call.Data);
  const bool waiting = e->Flag == 0 && e->Text == kOthersWait;
  e->Flag = 0;
  call.Handled = true;
  if (!waiting) return;
  if (g_others_waits++ == 0) Within(60, AllCameBack);
  if (static_cast<int64_t>(g_clock->MonotonicMillis()) > g_gave_up_at) e->Flag = 1;
}

std::string g_netcnf;
void NetCnfName(core::tEventCall& call) {
  static_cast<dblayer::tEvent_GetNetCnfFilename*>(call.Data)->FileName = g_netcnf;
  call.Handled = true;
}

// The slots of "users.lst" that a working station holds.
int WorkingSlots(const std::string& file) {
  platform::Env& env = platform::PosixEnvInstance();
  platform::OpenMode mode;
  mode.share_read = mode.share_write = true;
  platform::FileHandle h = platform::kInvalidHandle;
  if (env.OpenFile(file, mode, &h) != 0) return 0;
  int64_t size = 0;
  env.GetFileSize(h, &size);
  int working = 0;
  for (int64_t at = dblayer::kStationHeaderSize; at + dblayer::kStationSlotSize <= size;
       at += dblayer::kStationSlotSize) {
    if (env.LockRange(h, static_cast<uint64_t>(at), 1) != 0) {
      ++working;
    } else {
      env.UnlockRange(h, static_cast<uint64_t>(at), 1);
    }
  }
  env.CloseFile(h);
  return working;
}

class MaintenanceRestartTest : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    database_ = dir_ / "DB";
    zst_ = database_ + "/SHOP.ZST";
    ASSERT_EQ(platform::GetEnv().CreateDirectory(database_), 0u);
    PutFile(zst_, "description");
    g_netcnf = dir_ / "PACKER.NET";
    core::Owned<dblayer::tMemRecord> r = dblayer::CreateDBMSSetting();
    r->SetAsString("NetName", "PACKER");
    dblayer::SaveNetConfigureTo(g_netcnf, *r);
    core::InstallAppEventHandler(dblayer::kEvGetNetCnfFilename, core::Proc2EventHandler(NetCnfName));
    core::InstallAppEventHandler(dblayer::kEvZnInstallProgress,
                                 core::Proc2EventHandler(PackerProgress));
    g_clock = &clock_;
    g_stations = &stations_;
    g_others_waits = 0;
  }
  void TearDown() override {
    // Whatever failed, the programs end and their supervisors with them; a program that
    // waits for the maintenance to end starts first.
    dblayer::znUnInstall();
    PutFile(database_ + "/STOP", "");
    stations_.clear();
    core::RemoveAppEventHandler(dblayer::kEvGetNetCnfFilename, core::Proc2EventHandler(NetCnfName));
    core::RemoveAppEventHandler(dblayer::kEvZnInstallProgress,
                                core::Proc2EventHandler(PackerProgress));
    g_stations = nullptr;
    g_clock = nullptr;
    ProjectTest::TearDown();
  }

  platform::FakeClock clock_{core::CivilTime{2026, 3, 2, 10, 0, 0, 0, 1},
                             &platform::PosixEnvInstance()};
  platform::ScopedEnv scoped_{&clock_};
  std::vector<std::unique_ptr<SupervisedStation>> stations_;
  std::string database_, zst_;
};

TEST_F(MaintenanceRestartTest, ProgramsRestartedDuringTheNoticeWaitAndDoNotHoldTheExclusiveStartOff) {
  for (const char* name : {"S1", "S2", "S3"})
    stations_.emplace_back(new SupervisedStation(dir_.path(), database_, name));
  for (auto& s : stations_)
    ASSERT_TRUE(Within(60, [&] { return s->CurrentRunShows("started"); })) << s->Story();

  // The packer asks for exclusive use. Its first wait for the others lasts until each program
  // was ended and came back; one retry later the others must be gone.
  const int64_t asked = static_cast<int64_t>(clock_.MonotonicMillis());
  g_gave_up_at = asked + 60000;
  std::string failure;
  try {
    dblayer::znInstallEx(zst_, 0, 0);
  } catch (const std::exception& e) {
    // The packer's user gave up: the start was held off.
    failure = "held off for " +
              std::to_string(static_cast<int64_t>(clock_.MonotonicMillis()) - asked) +
              " ms, " + std::to_string(g_others_waits) + " waits for the others: " + e.what() +
              "\n" + stations_[0]->Story();
  }
  ASSERT_TRUE(failure.empty()) << failure;
  ASSERT_EQ(dblayer::ZnStartMode(), dblayer::kZnModeExclusiveStart);
  // One round of its 5-second wait: the start came at its first retry.
  EXPECT_LE(g_others_waits, 5);
  for (auto& s : stations_) {
    EXPECT_EQ(s->EndedWith(kMaintenanceExitCode), 1u) << s->Story();
    // Back during the exclusive phase: waiting, not started.
    EXPECT_TRUE(s->CurrentRunShows(kMaintenanceWait)) << s->Story();
    EXPECT_FALSE(s->CurrentRunShows("started")) << s->Story();
  }
  // A program that waits holds no slot of a working station either.
  EXPECT_EQ(WorkingSlots(database_ + "/TRANS/users.lst"), 0);

  // The phase ends as the packer ends it, with its own shared start; the waiting programs
  // then start normally.
  dblayer::znInstallEx(zst_, 1, 0);
  for (auto& s : stations_)
    EXPECT_TRUE(Within(60, [&] { return s->CurrentRunShows("started"); })) << s->Story();
  EXPECT_EQ(WorkingSlots(database_ + "/TRANS/users.lst"), 3);
  PutFile(database_ + "/STOP", "");
  for (auto& s : stations_) {
    s->Join();
    EXPECT_EQ(s->EndedWith(kMaintenanceExitCode), 1u) << s->Story();
    EXPECT_EQ(s->LastCode(), 0) << s->Story();
  }
}

}  // namespace
}  // namespace project::testing
