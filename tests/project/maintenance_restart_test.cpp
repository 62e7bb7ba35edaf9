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
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/exceptions.h"
#include "platform/testing/fake_clock.h"
#include "tests/project/project_fixture.h"

namespace project::testing {
namespace {

constexpr const char* kMaintenanceWait = "wait: Ожидаем завершения регламентных работ";
constexpr const char* kOthersWait = "Ожидаем завершения работы других пользователей";
constexpr const char* kEndedForMaintenance = "supervisor: ended 8";

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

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
// each end until the database's STOP file exists. Its output and the supervisor's lines go
// to one log. Works on the real platform alone: the test's clock is not for this thread.
class SupervisedStation {
 public:
  SupervisedStation(const std::string& root, const std::string& database, const std::string& name)
      : directory_(root + "/" + name), log_(root + "/" + name + ".log"), stop_(database + "/STOP") {
    platform::Env& env = platform::PosixEnvInstance();
    env.CreateDirectory(directory_);
    argv_ = {VT_PROJTOOL, "station", directory_, database, "0.01", name};
    thread_ = std::thread([this] { Supervise(); });
  }
  ~SupervisedStation() { thread_.join(); }
  SupervisedStation(const SupervisedStation&) = delete;
  SupervisedStation& operator=(const SupervisedStation&) = delete;

  std::string Log() const {
    std::string text;
    platform::ReadWholeFile(platform::PosixEnvInstance(), log_, &text);
    return text;
  }
  // What the program started last has written so far.
  std::string CurrentRun() const {
    const std::string text = Log();
    const size_t at = text.rfind("supervisor: restart");
    return at == std::string::npos ? text : text.substr(at);
  }
  bool Restarted() const { return Log().find("supervisor: restart") != std::string::npos; }

 private:
  void Note(const std::string& line) {
    platform::Env& env = platform::PosixEnvInstance();
    std::string text;
    platform::ReadWholeFile(env, log_, &text);
    platform::WriteWholeFile(env, log_, text + line + "\n");
  }

  void Supervise() {
    platform::Env& env = platform::PosixEnvInstance();
    for (;;) {
      platform::OpenMode mode;
      mode.write = true;
      mode.share_read = mode.share_write = true;
      mode.creation = platform::Creation::kOpenAlways;
      platform::FileHandle out = platform::kInvalidHandle;
      if (env.OpenFile(log_, mode, &out) != 0) return;
      int64_t end = 0;
      env.SeekFile(out, 0, 2, &end);
      platform::ProcessStart start;
      start.argv = argv_;
      start.null_input = true;
      start.output = out;
      start.error = out;
      platform::ProcessId child = 0;
      const uint32_t started = env.StartProcess(start, &child);
      env.CloseFile(out);
      if (started != 0) return;
      uint32_t code = 0;
      env.WaitProcess(child, &code);
      Note("supervisor: ended " + std::to_string(code));
      platform::FileInfo info;
      if (env.GetFileInfo(stop_, &info) == 0) return;
      env.SleepMillis(500);
      Note("supervisor: restart");
    }
  }

  std::string directory_, log_, stop_;
  std::vector<std::string> argv_;
  std::thread thread_;
};

std::vector<std::unique_ptr<SupervisedStation>>* g_stations = nullptr;
platform::FakeClock* g_clock = nullptr;
int64_t g_gave_up_at = 0;
int g_others_waits = 0;

// Whether every program was ended for the maintenance and its next run has either started
// the engine or is waiting.
bool AllCameBack() {
  for (auto& s : *g_stations) {
    const std::string run = s->CurrentRun();
    if (!s->Restarted() ||
        (run.find("started") == std::string::npos && run.find(kMaintenanceWait) == std::string::npos))
      return false;
  }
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
    dblayer::Owned<dblayer::tMemRecord> r = dblayer::CreateDBMSSetting();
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
  ASSERT_TRUE(Within(60, [&] {
    for (auto& s : stations_)
      if (s->Log().find("started") == std::string::npos) return false;
    return true;
  })) << stations_[0]->Log();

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
              "\n" + stations_[0]->Log();
  }
  ASSERT_TRUE(failure.empty()) << failure;
  ASSERT_EQ(dblayer::ZnStartMode(), dblayer::kZnModeExclusiveStart);
  // One round of its 5-second wait: the start came at its first retry.
  EXPECT_LE(g_others_waits, 5);
  for (auto& s : stations_) {
    const std::string log = s->Log();
    EXPECT_EQ(Count(log, kEndedForMaintenance), 1u) << log;
    // Back during the exclusive phase: waiting, not started.
    const std::string run = s->CurrentRun();
    EXPECT_NE(run.find(kMaintenanceWait), std::string::npos) << log;
    EXPECT_EQ(run.find("started"), std::string::npos) << log;
  }
  // A program that waits holds no slot of a working station either.
  EXPECT_EQ(WorkingSlots(database_ + "/TRANS/users.lst"), 0);

  // The phase ends as the packer ends it, with its own shared start; the waiting programs
  // then start normally.
  dblayer::znInstallEx(zst_, 1, 0);
  for (auto& s : stations_)
    EXPECT_TRUE(Within(60, [&] { return s->CurrentRun().find("started") != std::string::npos; }))
        << s->Log();
  EXPECT_EQ(WorkingSlots(database_ + "/TRANS/users.lst"), 3);
  PutFile(database_ + "/STOP", "");
  stations_.clear();
  // dir_ / "S1.log" and the others, as the supervisors left them.
  for (const char* name : {"S1", "S2", "S3"}) {
    std::string log;
    ASSERT_EQ(platform::ReadWholeFile(platform::GetEnv(), dir_ / (std::string(name) + ".log"), &log), 0u);
    EXPECT_EQ(Count(log, kEndedForMaintenance), 1u) << log;
    EXPECT_EQ(log.substr(log.rfind("supervisor: ended")), "supervisor: ended 0\n") << log;
  }
}

}  // namespace
}  // namespace project::testing
