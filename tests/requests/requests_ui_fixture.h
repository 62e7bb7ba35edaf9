// MORVINA's description with an application on an 80 × 25 headless screen: for the pickers and
// dialogs, which run modally on the desktop. Events are put back in reverse so that a script
// comes out in order, followed by a cancel that ends whatever is still running.
#ifndef TESTS_REQUESTS_REQUESTS_UI_FIXTURE_H_
#define TESTS_REQUESTS_REQUESTS_UI_FIXTURE_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/code_pages.h"
#include "core/scoped_hook.h"
#include "platform/env.h"
#include "platform/whole_files.h"
#include "core/system_hooks.h"
#include "tests/cellui/app_fixture.h"
#include "tests/requests/morvina_schema_fixture.h"

namespace requests::testing {

using cellui::TEvent;
using cellui::testing_support::CommandEv;
using cellui::testing_support::KeyEv;

class RequestsUiTest : public MorvinaSchemaTest {
 protected:
  void SetUp() override {
    MorvinaSchemaTest::SetUp();
    cellui::InitViews();
    cellui::InitApplicationUnit();
    window_ = std::make_unique<cellui::tCellWindow>(std::make_unique<cellui::tHeadlessDevice>(80, 25));
    cellui::InitConsole();
    app_ = new cellui::TApplication();
    app_->Init();
    BoxTexts().clear();
    boxes_.emplace([](const std::string& text, uint16_t) {
      BoxTexts().push_back(text);
      return int(cellui::cmOK);
    });
  }
  void TearDown() override {
    if (capture_ != nullptr) core::RemoveAppEventHandler(cellui::kEvAppIdle, capture_->Handler());
    capture_.reset();
    boxes_.reset();
    cellui::DestroyView(app_);
    cellui::DoneConsole();
    window_.reset();
    cellui::DoneApplicationUnit();
    cellui::DoneViews();
    MorvinaSchemaTest::TearDown();
  }
  void Script(std::initializer_list<TEvent> events) {
    std::vector<TEvent> v(events);
    v.push_back(CommandEv(cellui::cmCancel));
    for (auto it = v.rbegin(); it != v.rend(); ++it) app_->PutEvent(*it);
  }
  // The key events of typed CP866 characters.
  static std::vector<TEvent> Typed(std::string_view text) {
    std::vector<TEvent> out;
    for (char c : text) out.push_back(KeyEv(uint16_t(uint8_t(c))));
    return out;
  }
  void Script(const std::vector<TEvent>& events) {
    std::vector<TEvent> v(events);
    v.push_back(CommandEv(cellui::cmCancel));
    for (auto it = v.rbegin(); it != v.rend(); ++it) app_->PutEvent(*it);
  }

  // Runs until the program first waits: then the screen is kept in Screens and the first list of
  // events is put; at the next wait the next screen and list, and so on; past the lists the
  // waiting run is cancelled.
  void CaptureScript(std::vector<std::vector<TEvent>> after) {
    // A later capture replaces the former one.
    if (capture_ != nullptr) core::RemoveAppEventHandler(cellui::kEvAppIdle, capture_->Handler());
    next_ = 0;
    after_ = std::move(after);
    capture_ = std::make_unique<cellui::testing_support::Hook>([this](core::tEventCall&) {
      if (app_->PendingAvailable()) return;
      if (next_ >= after_.size()) {
        TEvent cancel = CommandEv(cellui::cmCancel);
        app_->PutEvent(cancel);
        return;
      }
      screens.push_back(ScreenText());
      focus.push_back(FocusedName());
      std::vector<TEvent> events = after_[next_++];
      for (auto it = events.rbegin(); it != events.rend(); ++it) app_->PutEvent(*it);
    });
    core::InstallAppEventHandler(cellui::kEvAppIdle, capture_->Handler());
  }
  // Tab pressed alone at each of the next `tabs` waits of whatever runs modally next; `focus`
  // then holds the control focused at each wait.
  void TabWalk(int tabs) { CaptureScript(std::vector<std::vector<TEvent>>(size_t(tabs), {KeyEv(cellui::kbTab)})); }
  // The control that has the focus, by what the user sees of it: a button by its caption, a
  // control by the text of its label, another by its place in its window ("@x,y").
  std::string FocusedName() const {
    cellui::tView* v = app_;
    while (auto* g = dynamic_cast<cellui::tGroup*>(v)) {
      if (g->Current == nullptr) break;
      v = g->Current;
    }
    std::string name;
    if (auto* b = dynamic_cast<cellui::tButton*>(v)) name = b->Caption;
    for (cellui::tView* o = v->Owner != nullptr ? v->Owner->First() : nullptr; name.empty() && o != nullptr;
         o = o->NextView())
      if (auto* l = dynamic_cast<cellui::tLabel*>(o); l != nullptr && l->Link == v) name = l->Text;
    if (name.empty()) return core::Format("@%d,%d", v->Left, v->Top);
    std::erase(name, '~');
    return name;
  }
  // The 80 × 25 screen as UTF-8 lines without their trailing blanks.
  static std::string ScreenText() {
    std::string text;
    for (int y = 0; y < 25; ++y) {
      std::string row;
      // Cells never written (the test application has no menu bar) count as blanks.
      for (int x = 0; x < 80; ++x) {
        const char c = char(cellui::Console()->CellAt(x, y) & 0xFF);
        row += c == 0 ? ' ' : c;
      }
      row.erase(row.find_last_not_of(' ') + 1);
      text += core::OemToUtf8(row) + "\n";
    }
    return text;
  }
  // Whether a screen shows the CP866 text.
  static bool Shows(const std::string& screen, std::string_view text) {
    return screen.find(core::OemToUtf8(text)) != std::string::npos;
  }
  // A golden screen of tests/requests/golden.
  static std::string Golden(const std::string& name) {
    std::string text;
    EXPECT_EQ(platform::ReadWholeFile(platform::GetEnv(),
                                      std::string(VT_SOURCE_DIR) + "/tests/requests/golden/" + name, &text),
              0u)
        << name;
    return text;
  }

  // The message boxes shown, answered OK.
  static std::vector<std::string>& BoxTexts() {
    static std::vector<std::string> texts;
    return texts;
  }
  std::vector<std::string> screens;
  std::vector<std::string> focus;
  std::unique_ptr<cellui::tCellWindow> window_;
  cellui::TApplication* app_ = nullptr;

 private:
  std::optional<core::ScopedHook<&core::SetMessageBoxHook>> boxes_;
  std::unique_ptr<cellui::testing_support::Hook> capture_;
  std::vector<std::vector<TEvent>> after_;
  size_t next_ = 0;
};

}  // namespace requests::testing

#endif  // TESTS_REQUESTS_REQUESTS_UI_FIXTURE_H_
