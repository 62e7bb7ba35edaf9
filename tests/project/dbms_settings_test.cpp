// The DBMS settings dialog run on an 80 × 25 headless desktop: its screen against a golden dump,
// the automatic cache switch, the settings saved byte for byte when accepted and left alone
// when cancelled; the command groups on the application's command set.
#include <memory>
#include <optional>

#include "core/code_pages.h"
#include "core/strings.h"
#include "dblayer/net_config.h"
#include "project/dbms_settings.h"
#include "tests/project/project_fixture.h"
#include "tests/support/headless_screen.h"

namespace project::testing {
namespace {

using cellui::TEvent;
using cellui::testing_support::CommandEv;
using cellui::testing_support::KeyEv;

constexpr uint16_t kTab = 0x0F09, kSpace = 0x3920, kEnter = 0x1C0D, kEsc = 0x011B, kDel = 0x5300;

class DbmsSettingsTest : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    platform::GetEnv().GetCurrentDirectory(&old_directory_);
    ASSERT_EQ(platform::GetEnv().SetCurrentDirectory(dir_.path()), 0u);
    headless_ = std::make_unique<test_support::HeadlessApp>();
    app_ = headless_->app();
    script_ = std::make_unique<test_support::ScreenScript>(app_, screens_);
    // The window system's boxes stand in front of the fixture's: these are answered as the
    // fixture's are.
    boxes_over_app_.emplace([](const std::string& text, uint16_t) {
      Boxes().push_back(text);
      return BoxAnswer();
    });
    SetCacheLimitsSource([](uint32_t limits[3]) {
      limits[0] = 512;
      limits[1] = 4096;
      limits[2] = 2048;
    });
  }
  void TearDown() override {
    script_.reset();
    boxes_over_app_.reset();
    SetCacheLimitsSource(nullptr);
    headless_.reset();
    platform::GetEnv().SetCurrentDirectory(old_directory_);
    ProjectTest::TearDown();
  }

  // At each rest of the program the screen is kept and the next list of events put; past the
  // lists whatever runs is cancelled.
  void CaptureScript(std::vector<std::vector<TEvent>> after) {
    screens_.clear();
    script_->Run(std::move(after));
  }
  static std::vector<TEvent> Typed(std::string_view text) { return test_support::Typed(text); }
  static std::vector<TEvent> Keys(std::initializer_list<std::vector<TEvent>> parts) {
    std::vector<TEvent> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
  static std::vector<TEvent> Repeat(uint16_t key, int times) { return std::vector<TEvent>(size_t(times), KeyEv(key)); }
  static std::string Golden(const std::string& name) { return test_support::SourceFile("tests/project/golden/" + name); }

  std::vector<std::string> screens_;
  cellui::TApplication* app_ = nullptr;
  std::string old_directory_;

 private:
  std::unique_ptr<test_support::HeadlessApp> headless_;
  std::unique_ptr<test_support::ScreenScript> script_;
  std::optional<core::ScopedHook<&core::SetMessageBoxHook>> boxes_over_app_;
};

TEST_F(DbmsSettingsTest, TheFormShowsItsLinesAsLaidOut) {
  core::Owned<dblayer::tMemRecord> record = dblayer::CreateDBMSSetting();
  record->SetAsString("NetName", "ST1");
  CaptureScript({{KeyEv(kEsc)}});
  EXPECT_FALSE(NetConfigureDialog(record.get()));
  ASSERT_FALSE(screens_.empty());
  EXPECT_EQ(screens_[0], Golden("dbms_settings.txt")) << "=====\n" << screens_[0] << "=====";
}

// From the station name: Tab to the files, Tab to the automatic switch.
TEST_F(DbmsSettingsTest, TheAutomaticSwitchHandsTheCacheSizesToTheEngine) {
  core::Owned<dblayer::tMemRecord> record = dblayer::CreateDBMSSetting();
  const uint8_t off = 0;
  record->SetField(record->FieldFromName("АвтоУстан"), &off);
  record->SetAsInteger("МаксСпр.", 100);
  record->SetAsInteger("ВсеСпр.", 200);
  record->SetAsInteger("Стран.Кэш", 300);
  struct Shown {
    bool disabled[3];
    std::string text[3];
  };
  std::vector<Shown> shown;
  std::vector<std::pair<cellui::tView*, int>> fields;
  cellui::tDialog* form = MakeNetConfigureForm(record.get(), &fields);
  ASSERT_NE(form, nullptr);
  auto look = [&] {
    Shown s{};
    int i = 0;
    for (auto& [view, n] : fields) {
      const std::string name = record->FieldName(n);
      if (name != "МаксСпр." && name != "ВсеСпр." && name != "Стран.Кэш") continue;
      s.disabled[i] = (view->State & cellui::sfDisabled) != 0;
      s.text[i] = core::TrimSp(static_cast<cellui::tInputLine*>(view)->Data);
      ++i;
    }
    shown.push_back(s);
  };
  look();
  CaptureScript({Keys({Repeat(kTab, 2), {KeyEv(kSpace)}}), Keys({{KeyEv(kSpace)}, {KeyEv(kSpace)}, {KeyEv(kEnter)}})});
  // Looked at each time the program comes to rest, before the next keys.
  cellui::testing_support::Hook looker([&](core::tEventCall&) {
    if (!app_->PendingAvailable()) look();
  });
  core::InstallAppEventHandler(cellui::kEvAppIdle, looker.Handler());
  const uint16_t result = cellui::Desktop()->ExecView(form);
  core::RemoveAppEventHandler(cellui::kEvAppIdle, looker.Handler());
  cellui::DestroyView(form);
  EXPECT_EQ(result, cellui::cmOK);
  ASSERT_GE(shown.size(), 3u);
  // Before: the user's sizes, editable; switched on: the engine's, not editable; off again:
  // editable, keeping the engine's values.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(shown[0].disabled[i]) << i;
  EXPECT_EQ(shown[0].text[0], "100");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(shown[2].disabled[i]) << i;
  EXPECT_EQ(shown[2].text[0], "512");
  EXPECT_EQ(shown[2].text[1], "4096");
  EXPECT_EQ(shown[2].text[2], "2048");
  // Accepted with the switch on (pressed three times in all).
  EXPECT_EQ(record->GetAsBoolean("АвтоУстан"), 1);
  EXPECT_EQ(record->GetAsInteger("МаксСпр."), 512);
  EXPECT_EQ(record->GetAsInteger("ВсеСпр."), 4096);
  EXPECT_EQ(record->GetAsInteger("Стран.Кэш"), 2048);
}

// The command: the station's name changed and accepted is written to the project's ".NET"
// file byte for byte, with the restart notice; a cancel writes nothing.
TEST_F(DbmsSettingsTest, AcceptedSettingsAreSavedAndCancelledOnesAreNot) {
  const std::string file = dblayer::GetNetCnfFileName();
  CaptureScript({{KeyEv(kEsc)}});
  EXPECT_FALSE(NetConfigureCommand(true));
  EXPECT_FALSE(Exists(file));
  EXPECT_TRUE(Boxes().empty());

  CaptureScript({Keys({Repeat(kDel, 12), Typed("ST7"), {KeyEv(kEnter)}})});
  EXPECT_TRUE(NetConfigureCommand(true));
  ASSERT_TRUE(Exists(file));
  EXPECT_EQ(Boxes(), (std::vector<std::string>{kMsgSettingsAfterRestart}));
  std::string golden;
  ASSERT_EQ(platform::ReadWholeFile(platform::GetEnv(),
                                    std::string(VT_SOURCE_DIR) + "/tests/project/golden/dbms_settings_st7.net", &golden),
            0u);
  EXPECT_EQ(FileBytes(file), Bytes(golden.begin(), golden.end()));
  core::Owned<dblayer::tMemRecord> saved = dblayer::GetNetConfigure();
  EXPECT_EQ(core::TrimSp(saved->GetAsString("NetName")), "ST7");
}

// A field the configuration keeps from change (the change bit of its specific word cleared, as
// the packing utility does with "ConstOpen") is shown but cannot be edited.
TEST_F(DbmsSettingsTest, AFieldKeptFromChangeIsShownNotEdited) {
  core::Owned<dblayer::tMemRecord> record = dblayer::CreateDBMSSetting();
  const int locked = record->FieldFromName("ConstOpen");
  record->SetSpecific(locked, record->FieldSpecific(locked) & ~uint32_t{3});
  std::vector<std::pair<cellui::tView*, int>> fields;
  cellui::tDialog* form = MakeNetConfigureForm(record.get(), &fields);
  ASSERT_NE(form, nullptr);
  int seen = 0;
  for (auto& [view, n] : fields) {
    const bool disabled = (view->State & cellui::sfDisabled) != 0;
    const std::string name = record->FieldName(n);
    // With the automatic switch on, the cache sizes are the engine's.
    const bool cache = name == "МаксСпр." || name == "ВсеСпр." || name == "Стран.Кэш";
    EXPECT_EQ(disabled, n == locked || cache) << name;
    seen += n == locked ? 1 : 0;
  }
  EXPECT_EQ(seen, 1);
  cellui::DestroyView(form);
}

TEST(TimeServerName, IsTheServerOfANetworkPath) {
  const struct {
    const char* folder;
    const char* server;
  } cases[] = {
      {"\\\\FS1\\DATA\\BASE", "FS1"}, {"//fs2/share", "fs2"}, {"//fs3", ""},
      {"\\\\\\x", ""},                {"/home/base", ""},     {"C:\\BASE", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DefineTimeServerName(c.folder), c.server) << c.folder;
}

TEST_F(DbmsSettingsTest, CommandGroupsSwitchTheirCommands) {
  const std::vector<uint16_t> database{209, 211, 212, 213, 214, 215, 216, 217, 220, 221};
  auto enabled = [](const std::vector<uint16_t>& commands) {
    std::vector<bool> out;
    for (uint16_t c : commands) out.push_back(cellui::CommandEnabled(c));
    return out;
  };
  const std::vector<bool> all_on(database.size(), true), all_off(database.size(), false);
  ASSERT_EQ(enabled(database), all_on);
  SetAppCommandsState(kGroupDataBaseCommands, false);
  EXPECT_EQ(enabled(database), all_off);
  EXPECT_TRUE(cellui::CommandEnabled(222));
  SetAppCommandsState("NOSUCHGRP", true);
  EXPECT_EQ(enabled(database), all_off);
  SetAppCommandsState(kGroupDeskMenuCommand, true);
  EXPECT_TRUE(cellui::CommandEnabled(213));
  EXPECT_FALSE(cellui::CommandEnabled(209));
  SetAppCommandsState(kGroupDataBaseCommands, true);
  EXPECT_EQ(enabled(database), all_on);
}

}  // namespace
}  // namespace project::testing
