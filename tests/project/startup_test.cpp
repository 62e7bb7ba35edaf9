// The start-up handlers driven through the application events, with a run that stands in for
// the window system's.
#include "cellui/cellui.h"
#include "core/exception_show.h"
#include "core/exceptions.h"
#include "tests/project/project_fixture.h"

namespace project::testing {
namespace {

// Drives whole program runs through the application events and checks what start-up reads from the
// configuration file and what the end of a run writes to it. Run sends the execute event with
// FakeRun, which sends the before-run event for a new view, notes its long hot key and destroys
// it. Results reach the tests through globals: g_shown collects the messages of shown exceptions,
// g_hot_key holds the key, and g_fail_run makes the run end with an error. The scratch directory
// is made current, so the file name without a path resolves there.
std::vector<std::string> g_shown;
bool g_fail_run = false;
core::tSObject* g_app = nullptr;

std::string g_hot_key;

// The window system's run: the application view and its before-run event.
void FakeRun(core::tEventCall&) {
  auto* app = new cellui::tView(cellui::tRect{{0, 0}, {80, 25}});
  g_app = app;
  core::SendEvent(core::GetAppEventList(), cellui::kEvBeforeApplicationRun, g_app);
  // Cleared so that a run without a long hot key does not leave the key of the run before.
  g_hot_key.clear();
  if (cellui::tvhHotKeys* keys = cellui::FindHotKeys(app)) {
    for (cellui::tAbsHotKey* k : keys->Keys)
      if (auto* l = dynamic_cast<cellui::tLongHotKey*>(k)) {
        l->GetKey(g_hot_key);
        // Key and command are joined by a colon, so "\x0CT:209" is the key "\x0CT" with command
        // 209.
        g_hot_key += ":" + std::to_string(l->Command);
      }
  }
  cellui::DestroyView(app);
  // Raised after the view is destroyed, so a failing run does not leak it.
  if (g_fail_run) core::Raise(core::EError("сбой"));
}

class StartupTest : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    platform::GetEnv().GetCurrentDirectory(&old_cwd_);
    ASSERT_EQ(platform::GetEnv().SetCurrentDirectory(dir_.path()), 0u);
    g_shown.clear();
    g_fail_run = false;
    show_hook_.emplace(
        [](const std::exception& e, const void*) { g_shown.push_back(e.what()); });
    // FormParams() is shared state that a run fills from the file; TearDown puts this copy back.
    saved_params_ = cellui::FormParams();
  }
  void TearDown() override {
    cellui::FormParams() = saved_params_;
    show_hook_.reset();
    platform::GetEnv().SetCurrentDirectory(old_cwd_);
    ProjectTest::TearDown();
  }
  void Run() {
    core::SendEventEx(core::GetAppEventList(), cellui::kEvApplicationExecute, nullptr,
                      core::Proc2EventHandler(FakeRun));
  }
  std::string cnf() { return dir_ / "TESTPRJ.CNF"; }

  std::string old_cwd_;
  std::optional<core::ScopedHook<&core::SetShowExceptionHook>> show_hook_;
  cellui::tFormParams saved_params_;
};

TEST_F(StartupTest, WithoutAFileTheProgramRunsOnDefaultsAndWritesItAtTheEnd) {
  ASSERT_EQ(ConfigFileName(), "TESTPRJ.CNF");
  Run();
  EXPECT_TRUE(g_shown.empty());
  ASSERT_NE(ConfigRecord(), nullptr);
  EXPECT_EQ(BackgroundSleepTime(), 1000u);
  EXPECT_EQ(g_hot_key, "\x0CT:209");  // Ctrl+Alt+T opens a table
  ASSERT_TRUE(Exists(cnf()));
  EXPECT_EQ(CnfFileFormat(cnf()), 2);
  // What the run ended with is read back by the next one.
  const int32_t period = 400;
  SetDefaults("ВрАктивФон", &period);
  cellui::FormParams().ScreenLeft = 77;
  // The first run wrote its file before these changes, so they must be written explicitly for the
  // second run to find them.
  WriteConfig(cnf(), 1);
  CloseAndExit();
  // Reset so that the 77 checked below can come from the file alone.
  cellui::FormParams() = cellui::tFormParams();
  Run();
  EXPECT_EQ(BackgroundSleepTime(), 400u);
  EXPECT_EQ(cellui::FormParams().ScreenLeft, 77);
}

TEST_F(StartupTest, ADamagedFileShowsBothPrefixedErrorsAndIsKeptAside) {
  // The explicit length is needed because the text holds zero bytes; without it the string would
  // end after its first byte. It is 4 bytes and 31 characters of text.
  const std::string damaged("\x10\x00\x00\x00not a configuration file at all", 35);
  PutFile(cnf(), damaged);
  Run();
  // Window parameters and project configuration are reported separately: the first failure does
  // not keep the second from being tried.
  ASSERT_EQ(g_shown.size(), 2u);
  EXPECT_EQ(g_shown[0].rfind("Ошибка при чтении параметров окна программы,\rбудут использованы "
                             "умолчательные значения параметров.\rВозникшая ошибка:\r",
                             0),
            0u)
      << g_shown[0];
  EXPECT_EQ(g_shown[1].rfind("Ошибка при чтении проектной конфигурации,\r", 0), 0u) << g_shown[1];
  EXPECT_EQ(BackgroundSleepTime(), 1000u);
  // The end of the run wrote a good file; the damaged one stays beside it.
  EXPECT_EQ(CnfFileFormat(cnf()), 2);
  const Bytes bak = FileBytes(cnf() + ".bak");
  EXPECT_EQ(std::string(bak.begin(), bak.end()), damaged);
}

// The error passes out of Run, and the write that normally ends a run does not happen.
TEST_F(StartupTest, ARunEndedByAnErrorWritesNothing) {
  g_fail_run = true;
  EXPECT_THROW(Run(), core::EError);
  EXPECT_FALSE(Exists(cnf()));
}

TEST_F(StartupTest, ChangedSettingsApplyAtOnce) {
  Run();
  const int32_t zero = 0, period = 250;
  SetDefaults("ВрАктивФон", &zero);
  // A period of zero gives the default of 1000, not a sleep of no length.
  EXPECT_EQ(BackgroundSleepTime(), 1000u);
  SetDefaults("ВрАктивФон", &period);
  EXPECT_EQ(BackgroundSleepTime(), 250u);
  // SetDefaults takes an untyped pointer, so the variable's type must fit the field: one byte
  // here, four for the period.
  const uint8_t off = 0, on = 1;
  SetDefaults("РазрБуфWin", &off);
  EXPECT_FALSE(WindowsClipboardAllowed());
  for (uint16_t c : {29, 30, 31}) EXPECT_FALSE(cellui::CommandEnabled(c)) << c;
  SetDefaults("РазрБуфWin", &on);
  for (uint16_t c : {29, 30, 31}) EXPECT_TRUE(cellui::CommandEnabled(c)) << c;
}

}  // namespace
}  // namespace project::testing
