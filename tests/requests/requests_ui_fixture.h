// MORVINA's description with an application on an 80 × 25 headless screen: for the pickers and
// dialogs, which run modally on the desktop. Events are put back in reverse so that a script
// comes out in order, followed by a cancel that ends whatever is still running.
#ifndef TESTS_REQUESTS_REQUESTS_UI_FIXTURE_H_
#define TESTS_REQUESTS_REQUESTS_UI_FIXTURE_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/scoped_hook.h"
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

  // The message boxes shown, answered OK.
  static std::vector<std::string>& BoxTexts() {
    static std::vector<std::string> texts;
    return texts;
  }
  std::unique_ptr<cellui::tCellWindow> window_;
  cellui::TApplication* app_ = nullptr;

 private:
  std::optional<core::ScopedHook<&core::SetMessageBoxHook>> boxes_;
};

}  // namespace requests::testing

#endif  // TESTS_REQUESTS_REQUESTS_UI_FIXTURE_H_
