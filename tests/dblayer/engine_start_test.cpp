// Engine start-up: the station file, the exclusive start's notice to the other stations, the
// start record made from the configuration, and starts beside other dbltool processes. Waits
// run on the replaceable clock: every sleep of the layer, the engine and the core retries
// moves it instead of sleeping.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>

#include "core/clock.h"
#include "core/exception_show.h"
#include "core/files.h"
#include "core/system_hooks.h"
#include "platform/mounts.h"
#include "platform/testing/fake_clock.h"
#include "tests/dblayer/tool_db_fixture.h"

namespace dblayer::testing {
namespace {

// Set to the fixture's sleeps_ in SetUp and back to null in TearDown. While it is null ClockEnv
// still moves the clock but records nothing, so a sleep outside a test's span cannot write to a
// vector that is gone.
std::vector<uint32_t>* g_sleeps = nullptr;

// The real platform on the test's clock: every sleep is recorded and moves the clock, a
// yield by a millisecond so that a loop of yields sees time pass.
class ClockEnv : public platform::FakeClock {
 public:
  explicit ClockEnv(const core::CivilTime& start)
      : FakeClock(start, &platform::PosixEnvInstance()) {}
  // The list receives the length as asked, before 0 is replaced: a yield is recorded as 0 while
  // the clock moves by 1. A loop that waits for a deadline by yielding alone would otherwise spin
  // forever, because nothing else moves this clock.
  void SleepMillis(uint32_t millis) override {
    if (g_sleeps != nullptr) g_sleeps->push_back(millis);
    FakeClock::SleepMillis(millis == 0 ? 1 : millis);
  }
};

// No user at a keyboard: nobody asks a start to stop.
std::vector<std::string>* g_progress = nullptr;
// Answers a start's progress event with Flag 0 and marks it handled. Non-empty texts are kept
// through g_progress when it is set; an event with an empty text is answered in the same way but
// leaves no trace.
void NeverStop(core::tEventCall& call) {
  auto* e = static_cast<tEvent_ZnInstallProgress*>(call.Data);
  if (g_progress != nullptr && !e->Text.empty()) g_progress->push_back(e->Text);
  e->Flag = 0;
  call.Handled = true;
}

// Handlers are plain functions without state of their own, so the path travels through this
// global. SetUp fills it before installing NetCnfName, and the tests hand the same path to the
// dbltool processes they launch, so both sides read one configuration file.
std::string g_netcnf_name;
void NetCnfName(core::tEventCall& call) {
  static_cast<tEvent_GetNetCnfFilename*>(call.Data)->FileName = g_netcnf_name;
  call.Handled = true;
}

int QuietBox(const std::string&, uint16_t) {
  return 0;
}

// RecordShown uses this pointer without a null check, so it has to be set before the hook is
// placed, and the hook has to be lifted while the fixture's vector still exists. SetUp and
// TearDown keep that order.
std::vector<std::string>* g_shown = nullptr;
void RecordShown(const std::exception& e, const void*) {
  g_shown->push_back(e.what());
}

// Gives each test a directory with a description file, a configuration for station ST1 and
// handlers that answer the engine's events without a user. In-process starts run on clock_; the
// dbltool processes are real ones and run on real time.
class EngineStartTest : public DbLayerTest {
 protected:
  void SetUp() override {
    DbLayerTest::SetUp();
    ResetNetValues();
    g_sleeps = &sleeps_;
    g_shown = &shown_;
    show_hook_.emplace(RecordShown);
    box_hook_.emplace(QuietBox);
    // Kept so that TearDown can put the process-wide retry settings back; without this, settings
    // changed during one test would reach the next.
    old_retry_ = {core::RetryDelay(), core::RetryFactor()};
    zst_ = dir_ / "SHOP.ZST";
    trans_ = dir_ / "TRANS";
    // The in-process starts below succeed with this text in the file, so they need it to exist and
    // to be openable, not to be a real description. Tests that launch dbltool stations replace it
    // through MakeRealDescription.
    std::ofstream(zst_) << "description";
    g_netcnf_name = dir_ / "P.NET";
    core::InstallAppEventHandler(kEvGetNetCnfFilename, core::Proc2EventHandler(NetCnfName));
    g_progress = &progress_;
    core::InstallAppEventHandler(kEvZnInstallProgress, core::Proc2EventHandler(NeverStop));
    WriteNetCnf("ST1");
  }
  // The engine goes down first, while the event handlers, the hooks and the recording pointers it
  // may still reach are in place. The base fixture is taken down last, after the net values are
  // back to their defaults.
  void TearDown() override {
    znUnInstall();
    SetMainDatabase(nullptr);
    core::RemoveAppEventHandler(kEvGetNetCnfFilename, core::Proc2EventHandler(NetCnfName));
    core::RemoveAppEventHandler(kEvZnInstallProgress, core::Proc2EventHandler(NeverStop));
    g_progress = nullptr;
    show_hook_.reset();
    box_hook_.reset();
    core::SetRetrySettings(old_retry_.first, old_retry_.second);
    g_sleeps = nullptr;
    ResetNetValues();
    DbLayerTest::TearDown();
  }
  void WriteNetCnf(const std::string& station, int hold_count = 100, int hold_delay = 1000) {
    core::Owned<tMemRecord> r = CreateDBMSSetting();
    r->SetAsString("NetName", station);
    r->SetAsInteger("HoldCount", hold_count);
    r->SetAsInteger("HoldDelay", hold_delay);
    SaveNetConfigureTo(g_netcnf_name, *r);
  }
  ToolProcess Station(const std::string& name, bool exclusive = false) {
    std::vector<std::string> args{"install", zst_, "--station", name, "--netcnf", g_netcnf_name};
    if (exclusive) args.push_back("--exclusive");
    return ToolProcess(args);
  }
  // The tool itself turns a small specification into the description file, replacing the
  // placeholder text of SetUp. An ASSERT in this helper leaves only the helper: the calling test
  // goes on after a failure here.
  void MakeRealDescription() {
    std::ofstream(dir_ / "spec.txt") << "database\nfield F 10\ntable T\nuse F\n";
    ToolProcess make({"zst-create", zst_, dir_ / "spec.txt"});
    ASSERT_EQ(make.Wait(), 0);
    // The configuration as the tool's project names it; stations starting at once under a
    // loaded machine wait long enough for each other's registration.
    ToolProcess netcnf({"netcnf-write", g_netcnf_name, "HoldCount=1000"});
    ASSERT_EQ(netcnf.Wait(), 0);
  }

  // Declared before scoped_, so it is built earlier and destroyed later than the scope that makes
  // it the current platform. Swapping the two would leave the platform pointing at a destroyed
  // clock for a moment.
  ClockEnv clock_{core::CivilTime{2026, 3, 2, 10, 0, 0, 0, 1}};
  platform::ScopedEnv scoped_{&clock_};
  // Optional, so that TearDown can lift the hooks at a chosen point, before the base fixture goes
  // down, and not only when the fixture object is destroyed.
  std::optional<core::ScopedHook<&core::SetShowExceptionHook>> show_hook_;
  std::optional<core::ScopedHook<&core::SetMessageBoxHook>> box_hook_;
  std::pair<uint32_t, uint32_t> old_retry_;
  std::vector<uint32_t> sleeps_;
  std::vector<std::string> shown_;
  std::vector<std::string> progress_;
  std::string zst_;
  std::string trans_;
};

// --- The station file -------------------------------------------------------------------------

TEST_F(EngineStartTest, NewStationFileIsTheGoldenImageWithTheFirstStationInSlot1) {
  ASSERT_EQ(platform::GetEnv().CreateDirectory(trans_), 0u);
  // A start value that is neither 0 nor 1, so the check below proves that LogInZn wrote its
  // answer.
  uint8_t already = 9;
  LogInZn(trans_, "ST1", already);
  EXPECT_EQ(already, 0);
  ASSERT_NE(CurrentRegistration(), nullptr);
  EXPECT_EQ(CurrentRegistration()->Slot(), 1);
  const std::string path = platform::NetworkName(trans_);
  // The file is a header of 264 bytes and slots of 14. In the header the path's length is at
  // offset 8 and its text starts at 9, which leaves room for 255 characters (9 + 255 = 264). One
  // slot makes 264 + 14 = 278 bytes.
  Bytes want(278, 0);
  want[8] = static_cast<uint8_t>(path.size());
  std::memcpy(want.data() + 9, path.data(), path.size());
  // Lock byte, name length, then the name; the rest of the 12 name bytes stays zero. The first
  // slot has 0 in its lock byte, unlike an appended slot, which the next test shows.
  const uint8_t slot[] = {0, 3, 'S', 'T', '1'};
  std::memcpy(want.data() + 264, slot, sizeof slot);
  EXPECT_EQ(FileBytes(trans_ + "/users.lst"), want);
  LogOutZN();
  EXPECT_EQ(CurrentRegistration(), nullptr);
}

TEST_F(EngineStartTest, StationsTakeFreeSlotsAndNamesInUseAreRefused) {
  ASSERT_EQ(platform::GetEnv().CreateDirectory(trans_), 0u);
  uint8_t already = 0;
  // Two registration objects in one process stand for two stations, each with the file opened for
  // itself. They bypass LogInZn, which keeps a single current registration.
  core::Owned<tLockFileData> a(new tLockFileData());
  a->CreateLockFile(trans_);
  a->RegisterStationName("A", already);
  core::Owned<tLockFileData> b(new tLockFileData());
  b->CreateLockFile(trans_);
  b->RegisterStationName("STATION-NAME-LONGER", already);
  EXPECT_EQ(a->Slot(), 1);
  EXPECT_EQ(b->Slot(), 2);
  const Bytes file = FileBytes(trans_ + "/users.lst");
  // A second slot of 14 bytes was appended: 278 + 14 = 292. Its lock byte is at 278, the length at
  // 279 and the name from 280 up to 292, so the 19 characters asked for are cut to 12.
  ASSERT_EQ(file.size(), 292u);
  EXPECT_EQ(file[278], 12);  // an appended slot's lock byte holds the name's length
  EXPECT_EQ(std::string(file.begin() + 280, file.begin() + 292), "STATION-NAME");

  // The name as stored, in any case, is in use.
  core::Owned<tLockFileData> c(new tLockFileData());
  c->CreateLockFile(trans_);
  // Only the first 12 characters count and case does not: "station-name-other" becomes
  // "station-name" and meets the stored "STATION-NAME". The message shows the cut name in the case
  // it was asked for.
  EXPECT_EQ(ErrorOf([&] { c->RegisterStationName("station-name-other", already); }),
            "Станция с именем station-name уже работает в сети.");
  EXPECT_EQ(already, 1);
  // A station that is gone leaves its slot to the next, whatever its name.
  a.reset();
  core::Owned<tLockFileData> d(new tLockFileData());
  d->CreateLockFile(trans_);
  d->RegisterStationName("D", already);
  EXPECT_EQ(d->Slot(), 1);
  // The size is unchanged, so D went into the freed first slot; an appended third slot would have
  // made it 306.
  EXPECT_EQ(FileBytes(trans_ + "/users.lst").size(), 292u);
}

TEST_F(EngineStartTest, StationFileOfAnotherPathIsRefused) {
  ASSERT_EQ(platform::GetEnv().CreateDirectory(trans_), 0u);
  // A well-formed header with an empty slot, built by hand in the layout of the golden image. Only
  // the stored path is wrong, so the refusal can come from nothing else.
  Bytes file(278, 0);
  const std::string other = "\\\\OTHER\\DB\\TRANS";
  file[8] = static_cast<uint8_t>(other.size());
  std::memcpy(file.data() + 9, other.data(), other.size());
  std::ofstream(trans_ + "/users.lst", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), 278);
  // Held open by a station, so it is not made anew.
  core::FileHandle held = core::SFileOpen(trans_ + "/users.lst", core::kOpenReadWriteShareAll);
  ASSERT_NE(held, core::kInvalidHandle);
  uint8_t already = 0;
  const std::string own = platform::NetworkName(trans_);
  // Both paths appear in the message. The file is named with a backslash there, although the test
  // opened it with a slash.
  EXPECT_EQ(ErrorOf([&] { LogInZn(trans_, "ST1", already); }),
            "Полный путь к БД:\rустановлен  - " + own + "\rв файле " + trans_ +
                "\\users.lst\rописан как " + other);
  EXPECT_EQ(CurrentRegistration(), nullptr);
  core::FileClose(held);
  // Nobody has it open any more: it is made anew.
  LogInZn(trans_, "ST1", already);
  EXPECT_EQ(CurrentRegistration()->Slot(), 1);
}

TEST_F(EngineStartTest, DamagedStationFilesFailCleanly) {
  ASSERT_EQ(platform::GetEnv().CreateDirectory(trans_), 0u);
  uint8_t already = 0;
  LogInZn(trans_, "ST1", already);
  LogOutZN();
  const std::string name = trans_ + "/users.lst";
  const Bytes good = FileBytes(name);
  // Writes the bytes, holds the file open so that the login must read them and cannot make the
  // file anew, then tries to log in. Only core::Exception is swallowed: an exception of another
  // type fails the test.
  const auto attempt = [&](const Bytes& bytes) {
    std::ofstream(name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    core::FileHandle held = core::SFileOpen(name, core::kOpenReadWriteShareAll);
    try {
      LogInZn(trans_, "ST2", already);
    } catch (const core::Exception&) {
    }
    // Some of the damage leaves a file that still admits the station, so a logout follows whether
    // the login worked or not. Otherwise a registration would stay in place for the next attempt.
    LogOutZN();
    core::FileClose(held);
  };
  // Cuts at 0, 7, 14 and so on up to 273 bytes, so the file ends inside the header as well as
  // inside the slot.
  for (size_t cut = 0; cut < good.size(); cut += 7) attempt(Bytes(good.begin(), good.begin() + static_cast<long>(cut)));
  for (size_t i = 0; i < good.size(); i += 3) {
    Bytes flipped = good;
    // The mask is not zero, so the byte is certain to change. Every third offset is hit, which
    // covers the path's length, its text and the slot.
    flipped[i] ^= 0xA5;
    attempt(flipped);
  }
  std::ofstream(name, std::ios::binary | std::ios::trunc) << "short";
  core::FileHandle held = core::SFileOpen(name, core::kOpenReadWriteShareAll);
  EXPECT_EQ(ErrorOf([&] { LogInZn(trans_, "ST2", already); }),
            "Невозможно получить данные из файла регистрации станций \"" + trans_ +
                "\\users.lst\".");
  core::FileClose(held);
}

// --- Starts in this process -------------------------------------------------------------------

engine::INIT* g_seen_init = nullptr;
// The record is copied before its mode is cleared, so the test sees the mode the layer chose while
// the engine starts with 0. g_seen_init has to point at a record before the start, as there is no
// null check.
void ClearMode(core::tEventCall& call) {
  auto* e = static_cast<tEvent_ConfigureZnInit*>(call.Data);
  *g_seen_init = e->Init;
  e->Init.mode = 0;
}

TEST_F(EngineStartTest, StartRecordIsFilledFromTheConfiguration) {
  core::Owned<tMemRecord> r = CreateDBMSSetting();
  r->SetAsString("NetName", "ST7");
  r->SetAsInteger("HoldCount", 200);
  r->SetAsInteger("HoldDelay", 2000);
  r->SetAsInteger("NumSubdF", 300);
  r->SetAsInteger("МаксСпр.", 1);
  r->SetAsInteger("ВсеСпр.", 2);
  r->SetAsInteger("Стран.Кэш", 3);
  const uint8_t off = 0;
  r->SetNField("АвтоУстан", &off);
  SaveNetConfigureTo(g_netcnf_name, *r);
  engine::INIT seen;
  g_seen_init = &seen;
  core::InstallAppEventHandler(kEvConfigureZnInit, core::Proc2EventHandler(ClearMode));
  znInstall(zst_);
  core::RemoveAppEventHandler(kEvConfigureZnInit, core::Proc2EventHandler(ClearMode));
  // The limits set above (300, 1, 2, 3) all differ, so a value that landed in the wrong member of
  // the start record would show.
  EXPECT_EQ(seen.max_open_files, 300);
  EXPECT_EQ(seen.time_out, 20);
  EXPECT_EQ(seen.stations, 6);
  EXPECT_EQ(seen.trans_time_out, 5u);
  EXPECT_EQ(seen.mode, kZnModeShared);
  EXPECT_EQ(seen.station_name, "ST7");
  EXPECT_EQ(seen.trans_directory, trans_);
  EXPECT_TRUE(seen.temp_directory.ends_with("DBMSTMP"));
  EXPECT_FALSE(seen.auto_cache);
  EXPECT_EQ(seen.image_limit, 1u);
  EXPECT_EQ(seen.pool_limit, 2u);
  EXPECT_EQ(seen.cache_kb, 3u);
  EXPECT_TRUE(ZnStarted());
  EXPECT_EQ(ZnStartMode(), 0);  // the handler's word
  ASSERT_NE(CurrentRegistration(), nullptr);
  znUnInstall();
  EXPECT_FALSE(ZnStarted());
  EXPECT_EQ(CurrentRegistration(), nullptr);
}

TEST_F(EngineStartTest, MissingDescriptionFileLeavesEverythingDown) {
  EXPECT_EQ(ErrorOf([&] { znInstall(dir_ / "NONE.ZST"); }),
            "Файла " + (dir_ / "NONE.ZST") + " не существует.");
  EXPECT_FALSE(ZnStarted());
  EXPECT_EQ(CurrentRegistration(), nullptr);
}

TEST_F(EngineStartTest, ExclusiveStartRetriesEvery3SecondsThenGivesUp) {
  // A program that keeps the description file open.
  core::FileHandle held = core::SFileOpen(zst_, core::kOpenReadShareAll);
  ASSERT_NE(held, core::kInvalidHandle);
  EXPECT_EQ(ErrorOf([&] { znInstallEx(zst_, 0, 1); }),
            "Не смогли проинформировать пользователей о начале регламентных работ.");
  // A hundred waits of 3000 ms are five minutes of trying, which pass on the fake clock at once.
  // SleepMillis records them, so both the number and the length can be checked.
  ASSERT_EQ(sleeps_.size(), 100u);
  for (uint32_t s : sleeps_) EXPECT_EQ(s, 3000u);
  EXPECT_FALSE(ZnStarted());
  EXPECT_EQ(CurrentRegistration(), nullptr);
  bool logged = false;
  for (const std::string& line : log_)
    logged = logged || line.find("Монопольный запуск СУБД") != std::string::npos;
  EXPECT_TRUE(logged);
  core::FileClose(held);
  // Free again: the exclusive start holds the file only while it starts.
  znInstallEx(zst_, 0, 1);
  EXPECT_EQ(ZnStartMode(), kZnModeExclusiveStart);
  // Opening the file again with sharing would fail if the started engine still held it for itself.
  core::FileHandle probe = core::SFileOpen(zst_, core::kOpenReadShareAll);
  EXPECT_NE(probe, core::kInvalidHandle);
  core::FileClose(probe);
}

TEST_F(EngineStartTest, FailingSwitchToExclusiveRestartsShared) {
  TSchemaDef def;
  def.PutDataBaseName("SHOP");
  def.PutDataBasePath(dir_.path());
  // The switch restarts the engine for the main database, so one must be set; the last check shows
  // the refusal without it. It is cleared again before the end because def is a local object.
  SetMainDatabase(&def);
  znInstall(zst_);
  core::FileHandle held = core::SFileOpen(zst_, core::kOpenReadShareAll);
  EXPECT_EQ(ErrorOf([] { znSetToExclusiveMode(); }),
            "Не смогли проинформировать пользователей о начале регламентных работ.");
  // After the failed switch the engine is up again in shared mode, not left down: the stop that
  // the switch needs has been made good.
  EXPECT_TRUE(ZnStarted());
  EXPECT_EQ(ZnStartMode(), kZnModeShared);
  core::FileClose(held);
  znSetToExclusiveMode();
  EXPECT_EQ(ZnStartMode(), kZnModeExclusiveStart);
  SetMainDatabase(nullptr);
  EXPECT_EQ(ErrorOf([] { znReInstall(1); }), "Рестарт СУБД невозможен, так как нет открытой СУБД.");
}

// --- Beside other stations ------------------------------------------------------------------

TEST_F(EngineStartTest, StationsStartingAtOnceGetDistinctSlotsAndAKilledOnesIsReused) {
  MakeRealDescription();
  std::vector<std::unique_ptr<ToolProcess>> stations;
  // All four are launched before the first one is waited for, so their registrations compete for
  // the slots.
  for (const char* name : {"S1", "S2", "S3", "S4"}) stations.emplace_back(new ToolProcess(
      {"install", zst_, "--station", name, "--netcnf", g_netcnf_name}));
  std::set<int> slots;
  std::vector<int> slot_of;
  for (auto& s : stations) {
    ASSERT_TRUE(s->Expect("installed")) << s->seen_;
    // Which station got which slot is open, so it is noted by launch order: slot_of[1] belongs to
    // S2, whatever its number.
    slot_of.push_back(s->Slot());
    slots.insert(slot_of.back());
  }
  EXPECT_EQ(slots, (std::set<int>{1, 2, 3, 4}));
  stations[1]->Kill();
  // The slot is expected to be free only once the process is really gone, so its end is awaited
  // before S5 starts. A killed station has no chance to log out, so the reuse does not depend on
  // an orderly exit.
  stations[1]->Wait();
  ToolProcess next({"install", zst_, "--station", "S5", "--netcnf", g_netcnf_name});
  ASSERT_TRUE(next.Expect("installed"));
  EXPECT_EQ(next.Slot(), slot_of[1]);
  // The name of a working station is refused in another process.
  ToolProcess twin({"install", zst_, "--station", "S3", "--netcnf", g_netcnf_name});
  EXPECT_TRUE(twin.Expect(Utf8(u8"Станция с именем S3 уже работает в сети.")));
  EXPECT_EQ(twin.Wait(), 1);
  next.Send("quit");
  EXPECT_EQ(next.Wait(), 0);
  for (auto& s : stations) s->Send("quit");
}

TEST_F(EngineStartTest, AStationWhoseCommandFailedEndsWithOneOnceItQuits) {
  MakeRealDescription();
  ToolProcess station({"install", zst_, "--station", "S6", "--netcnf", g_netcnf_name});
  ASSERT_TRUE(station.Expect("installed")) << station.seen_;
  station.Send("nonsense");
  EXPECT_TRUE(station.Expect("unknown: nonsense")) << station.seen_;
  // The next command still runs.
  station.Send("mode");
  EXPECT_TRUE(station.Expect("mode ")) << station.seen_;
  station.Send("quit");
  // The exit code remembers the unknown command, although the mode command after it worked and the
  // station quit normally.
  EXPECT_EQ(station.Wait(), 1);
}

ToolProcess* g_shared_station = nullptr;
// Goes up only when the waiting text arrives, since the text is compared first. The value 0 marks
// the first such event, so quit is sent to the other station once.
int g_waits_seen = 0;
// The first time the exclusive start waits for the others, the other station quits.
void OtherStationQuits(core::tEventCall& call) {
  auto* e = static_cast<tEvent_ZnInstallProgress*>(call.Data);
  if (e->Text == "Ожидаем завершения работы других пользователей" && g_waits_seen++ == 0) {
    g_shared_station->Send("quit");
    // Returning only after the process has ended means that the start's next attempt meets a
    // station that is gone, not one still closing down.
    g_shared_station->Wait();
  }
  e->Flag = 0;
  call.Handled = true;
}

TEST_F(EngineStartTest, ExclusiveStartWaitsForTheTransactionLogOfASharedStation) {
  MakeRealDescription();
  ToolProcess other({"install", zst_, "--station", "S9", "--netcnf", g_netcnf_name});
  ASSERT_TRUE(other.Expect("installed"));
  g_shared_station = &other;
  g_waits_seen = 0;
  core::InstallAppEventHandler(kEvZnInstallProgress, core::Proc2EventHandler(OtherStationQuits));
  znInstallEx(zst_, 0, 1);
  core::RemoveAppEventHandler(kEvZnInstallProgress, core::Proc2EventHandler(OtherStationQuits));
  // How often the start reports waiting before it succeeds is not fixed; one report proves that it
  // met the other station.
  EXPECT_GE(g_waits_seen, 1);
  EXPECT_EQ(ZnStartMode(), kZnModeExclusiveStart);
  // A shared start meanwhile waits for maintenance to end; its user gives up.
  // Its engine gives up on the log after a second, then it waits.
  ToolProcess quick({"netcnf-write", dir_ / "L.NET", "HoldDelay=10"});
  ASSERT_EQ(quick.Wait(), 0);
  ToolProcess late({"install", zst_, "--station", "S8", "--netcnf", dir_ / "L.NET"});
  EXPECT_TRUE(late.Expect(Utf8(u8"wait: Ожидаем завершения регламентных работ")));
  // This test's engine stays in exclusive mode, so the late station would go on waiting; it is
  // killed instead of being told to quit.
  late.Kill();
}

}  // namespace
}  // namespace dblayer::testing
