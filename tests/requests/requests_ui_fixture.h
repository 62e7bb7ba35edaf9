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
#include "tests/requests/morvina_schema_fixture.h"
#include "tests/support/headless_screen.h"

namespace requests::testing {

using cellui::TEvent;
using cellui::testing_support::CommandEv;
using cellui::testing_support::KeyEv;

class RequestsUiTest : public MorvinaSchemaTest {
 protected:
  void SetUp() override {
    MorvinaSchemaTest::SetUp();
    headless_ = std::make_unique<test_support::HeadlessApp>();
    app_ = headless_->app();
    script_ = std::make_unique<test_support::ScreenScript>(app_, screens);
    BoxTexts().clear();
    boxes_.emplace([](const std::string& text, uint16_t) {
      BoxTexts().push_back(text);
      return int(cellui::cmOK);
    });
  }
  void TearDown() override {
    script_.reset();
    boxes_.reset();
    headless_.reset();
    MorvinaSchemaTest::TearDown();
  }
  void Script(std::initializer_list<TEvent> events) {
    std::vector<TEvent> v(events);
    v.push_back(CommandEv(cellui::cmCancel));
    for (auto it = v.rbegin(); it != v.rend(); ++it) app_->PutEvent(*it);
  }
  static std::vector<TEvent> Typed(std::string_view text) { return test_support::Typed(text); }
  void Script(const std::vector<TEvent>& events) {
    std::vector<TEvent> v(events);
    v.push_back(CommandEv(cellui::cmCancel));
    for (auto it = v.rbegin(); it != v.rend(); ++it) app_->PutEvent(*it);
  }

  // Runs until the program first waits: then the screen is kept in Screens and the first list of
  // events is put; at the next wait the next screen and list, and so on; past the lists the
  // waiting run is cancelled. The focused control is kept in `focus` with each screen.
  void CaptureScript(std::vector<std::vector<TEvent>> after) {
    script_->Run(std::move(after), [this] { focus.push_back(FocusedName()); });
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
  static std::string ScreenText() { return test_support::ScreenText(); }
  // Whether a screen shows the CP866 text.
  static bool Shows(const std::string& screen, std::string_view text) {
    return screen.find(core::OemToUtf8(text)) != std::string::npos;
  }
  // A golden screen of tests/requests/golden.
  static std::string Golden(const std::string& name) { return test_support::SourceFile("tests/requests/golden/" + name); }

  // The message boxes shown, answered OK.
  static std::vector<std::string>& BoxTexts() {
    static std::vector<std::string> texts;
    return texts;
  }
  std::vector<std::string> screens;
  std::vector<std::string> focus;
  cellui::TApplication* app_ = nullptr;

 private:
  std::unique_ptr<test_support::HeadlessApp> headless_;
  std::unique_ptr<test_support::ScreenScript> script_;
  std::optional<core::ScopedHook<&core::SetMessageBoxHook>> boxes_;
};

}  // namespace requests::testing

#endif  // TESTS_REQUESTS_REQUESTS_UI_FIXTURE_H_
