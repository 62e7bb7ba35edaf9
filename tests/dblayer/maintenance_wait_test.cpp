// A shared start while another station holds the description file for its exclusive phase:
// it waits, neither registered nor with the engine up, until the phase is over. Waits run on
// the replaceable clock; what the other station does happens while this one sleeps.
#include <algorithm>
#include <fstream>
#include <functional>

#include "core/clock.h"
#include "core/exceptions.h"
#include "core/file_open.h"
#include "core/system_info.h"
#include "platform/testing/fake_clock.h"
#include "tests/dblayer/dblayer_fixture.h"

namespace dblayer::testing {
namespace {

constexpr const char* kWaitText = "Ожидаем завершения регламентных работ";

std::vector<std::string>* g_texts = nullptr;
int g_stop_after = -1;  // the user asks to stop at this wait; -1: never
void Progress(core::tEventCall& call) {
  auto* e = static_cast<tEvent_ZnInstallProgress*>(call.Data);
  const bool shown = e->Flag == 0 && !e->Text.empty();
  if (shown) g_texts->push_back(e->Text);
  e->Flag = shown && static_cast<int>(g_texts->size()) == g_stop_after ? 1 : 0;
  call.Handled = true;
}

std::string g_netcnf;
void NetCnfName(core::tEventCall& call) {
  static_cast<tEvent_GetNetCnfFilename*>(call.Data)->FileName = g_netcnf;
  call.Handled = true;
}

std::function<void()>* g_before_engine = nullptr;
void BeforeEngine(core::tEventCall&) {
  if (g_before_engine != nullptr && *g_before_engine) (*g_before_engine)();
}

class MaintenanceWaitTest : public DbLayerTest {
 protected:
  void SetUp() override {
    DbLayerTest::SetUp();
    // The program starts in the test's folder, so that the engine's temporary folder is its
    // own and not shared with the test programs running beside it.
    platform::GetEnv().GetCurrentDirectory(&old_cwd_);
    ASSERT_EQ(platform::GetEnv().SetCurrentDirectory(dir_.path()), 0u);
    core::InitSystemInfo();
    ResetNetValues();
    zst_ = dir_ / "SHOP.ZST";
    std::ofstream(zst_) << "description";
    g_netcnf = dir_ / "P.NET";
    core::Owned<tMemRecord> r = CreateDBMSSetting();
    r->SetAsString("NetName", "ST1");
    SaveNetConfigureTo(g_netcnf, *r);
    g_texts = &texts_;
    g_stop_after = -1;
    g_before_engine = &before_engine_;
    core::InstallAppEventHandler(kEvGetNetCnfFilename, core::Proc2EventHandler(NetCnfName));
    core::InstallAppEventHandler(kEvZnInstallProgress, core::Proc2EventHandler(Progress));
    core::InstallAppEventHandler(kEvConfigureZnInit, core::Proc2EventHandler(BeforeEngine));
  }
  void TearDown() override {
    znUnInstall();
    Release();
    core::RemoveAppEventHandler(kEvGetNetCnfFilename, core::Proc2EventHandler(NetCnfName));
    core::RemoveAppEventHandler(kEvZnInstallProgress, core::Proc2EventHandler(Progress));
    core::RemoveAppEventHandler(kEvConfigureZnInit, core::Proc2EventHandler(BeforeEngine));
    clock_.SetOnSleep(nullptr);
    g_before_engine = nullptr;
    g_texts = nullptr;
    ResetNetValues();
    platform::GetEnv().SetCurrentDirectory(old_cwd_);
    core::InitSystemInfo();
    DbLayerTest::TearDown();
  }

  // Another station's handle on the description file, as the packer takes it for the notice
  // (read and write, no sharing) or as a reader that shares nothing.
  void Hold(uint16_t mode = core::kOpenReadWriteExclusive) {
    held_ = core::SFileOpen(zst_, mode);
    ASSERT_NE(held_, core::kInvalidHandle);
  }
  void Release() {
    if (held_ != core::kInvalidHandle) core::FileClose(held_);
    held_ = core::kInvalidHandle;
  }
  size_t Waits() const { return std::count(texts_.begin(), texts_.end(), std::string(kWaitText)); }

  platform::FakeClock clock_{core::CivilTime{2026, 3, 2, 10, 0, 0, 0, 1},
                             &platform::PosixEnvInstance()};
  platform::ScopedEnv scoped_{&clock_};
  std::string zst_;
  std::string old_cwd_;
  core::FileHandle held_ = core::kInvalidHandle;
  std::vector<std::string> texts_;
  std::function<void()> before_engine_;
};

TEST_F(MaintenanceWaitTest, ASharedStartWaitsUnregisteredUntilTheExclusivePhaseEnds) {
  Hold();
  int sleeps = 0;
  bool unregistered = true;
  clock_.SetOnSleep([&] {
    if (held_ == core::kInvalidHandle) return;
    unregistered = unregistered && CurrentRegistration() == nullptr && !ZnStarted();
    if (++sleeps == 3) Release();
  });
  znInstallEx(zst_, 1, 1);
  EXPECT_TRUE(unregistered);
  EXPECT_EQ(sleeps, 3);
  EXPECT_EQ(Waits(), 3u);
  EXPECT_TRUE(ZnStarted());
  EXPECT_EQ(ZnStartMode(), kZnModeShared);
  ASSERT_NE(CurrentRegistration(), nullptr);
}

TEST_F(MaintenanceWaitTest, HoldersThatMarkNoMaintenanceDoNotStopAStart) {
  // A reader that shares nothing cannot make the other programs end; one that shares does not
  // even stop a look.
  for (const uint16_t mode : {core::kOpenReadExclusive, core::kOpenReadShareAll}) {
    SCOPED_TRACE(mode);
    Hold(mode);
    znInstallEx(zst_, 1, 1);
    EXPECT_TRUE(ZnStarted());
    EXPECT_EQ(Waits(), 0u);
    EXPECT_EQ(ProbeDescriptionFile(zst_), tZstProbe::kFree);
    znUnInstall();
    Release();
  }
  Hold();
  EXPECT_EQ(ProbeDescriptionFile(zst_), tZstProbe::kExclusive);
  Release();
  EXPECT_EQ(ProbeDescriptionFile(dir_ / "NONE.ZST"), tZstProbe::kError);
}

TEST_F(MaintenanceWaitTest, AUserWhoStopsTheWaitGetsTheMaintenanceMessage) {
  Hold();
  g_stop_after = 2;
  try {
    znInstallEx(zst_, 1, 1);
    ADD_FAILURE() << "the start did not stop";
  } catch (const core::Exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "Идет выполнение регламентных работ. Повторите подгрузку БД через несколько минут.");
  }
  EXPECT_EQ(Waits(), 2u);
  EXPECT_FALSE(ZnStarted());
  EXPECT_EQ(CurrentRegistration(), nullptr);
}

TEST_F(MaintenanceWaitTest, ANoticeThatComesWhileTheEngineStartsSendsTheStationBackToWait) {
  // The other station takes the file after this one looked and before its engine is up.
  before_engine_ = [&] {
    if (held_ == core::kInvalidHandle && Waits() == 0) Hold();
  };
  bool left = true;
  int sleeps = 0;
  clock_.SetOnSleep([&] {
    if (held_ == core::kInvalidHandle) return;
    left = left && CurrentRegistration() == nullptr && !ZnStarted();
    if (++sleeps == 2) Release();
  });
  znInstallEx(zst_, 1, 1);
  EXPECT_TRUE(left);
  EXPECT_EQ(Waits(), 2u);
  EXPECT_TRUE(ZnStarted());
  EXPECT_NE(CurrentRegistration(), nullptr);
}

}  // namespace
}  // namespace dblayer::testing
