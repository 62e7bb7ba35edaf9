// What the tests of dialogs share: an application on an 80 × 25 headless screen, the screen's
// text, typed keys, golden dumps, and a script that keeps the screen at each rest of the
// program and puts the next events.
#ifndef TESTS_SUPPORT_HEADLESS_SCREEN_H_
#define TESTS_SUPPORT_HEADLESS_SCREEN_H_

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cellui/cellui.h"
#include "core/code_pages.h"
#include "platform/env.h"
#include "platform/whole_files.h"
#include "tests/cellui/app_fixture.h"

namespace test_support {

// The window system's units, the console over a headless 80 × 25 device and an application,
// taken down in the reverse order.
class HeadlessApp {
 public:
  HeadlessApp() {
    cellui::InitViews();
    cellui::InitApplicationUnit();
    window_ = std::make_unique<cellui::tCellWindow>(std::make_unique<cellui::tHeadlessDevice>(80, 25));
    cellui::InitConsole();
    app_ = new cellui::TApplication();
    app_->Init();
  }
  ~HeadlessApp() {
    cellui::DestroyView(app_);
    cellui::DoneConsole();
    window_.reset();
    cellui::DoneApplicationUnit();
    cellui::DoneViews();
  }
  HeadlessApp(const HeadlessApp&) = delete;
  HeadlessApp& operator=(const HeadlessApp&) = delete;

  cellui::TApplication* app() const { return app_; }

 private:
  std::unique_ptr<cellui::tCellWindow> window_;
  cellui::TApplication* app_ = nullptr;
};

// The 80 × 25 screen as UTF-8 lines without their trailing blanks; cells never written count as
// blanks.
inline std::string ScreenText() {
  std::string text;
  for (int y = 0; y < 25; ++y) {
    std::string row;
    for (int x = 0; x < 80; ++x) {
      const char c = char(cellui::Console()->CellAt(x, y) & 0xFF);
      row += c == 0 ? ' ' : c;
    }
    row.erase(row.find_last_not_of(' ') + 1);
    text += core::OemToUtf8(row) + "\n";
  }
  return text;
}

// The key events of typed CP866 characters.
inline std::vector<cellui::TEvent> Typed(std::string_view text) {
  std::vector<cellui::TEvent> out;
  for (char c : text) out.push_back(cellui::testing_support::KeyEv(uint16_t(uint8_t(c))));
  return out;
}

// A file of the source tree (a golden dump), by its path from the tree's root.
inline std::string SourceFile(const std::string& path) {
  std::string text;
  EXPECT_EQ(platform::ReadWholeFile(platform::GetEnv(), std::string(VT_SOURCE_DIR) + "/" + path, &text), 0u)
      << path;
  return text;
}

// At each rest of the program (the application's idle event with nothing pending) the screen
// is kept among the screens given and the next list of events is put, to come out in order; past the lists
// whatever runs is cancelled. A later Run replaces the lists; the screens kept stay.
class ScreenScript {
 public:
  ScreenScript(cellui::TApplication* app, std::vector<std::string>& screens) : app_(app), screens_(screens) {}
  ~ScreenScript() { Stop(); }
  ScreenScript(const ScreenScript&) = delete;
  ScreenScript& operator=(const ScreenScript&) = delete;

  // `at_rest`, when given, runs at each rest before its screen is kept.
  void Run(std::vector<std::vector<cellui::TEvent>> after, std::function<void()> at_rest = nullptr) {
    Stop();
    after_ = std::move(after);
    at_rest_ = std::move(at_rest);
    next_ = 0;
    hook_ = std::make_unique<cellui::testing_support::Hook>([this](core::tEventCall&) {
      if (app_->PendingAvailable()) return;
      if (next_ >= after_.size()) {
        cellui::TEvent cancel = cellui::testing_support::CommandEv(cellui::cmCancel);
        app_->PutEvent(cancel);
        return;
      }
      if (at_rest_) at_rest_();
      screens_.push_back(ScreenText());
      std::vector<cellui::TEvent> events = after_[next_++];
      for (auto it = events.rbegin(); it != events.rend(); ++it) app_->PutEvent(*it);
    });
    core::InstallAppEventHandler(cellui::kEvAppIdle, hook_->Handler());
  }
  void Stop() {
    if (hook_ != nullptr) core::RemoveAppEventHandler(cellui::kEvAppIdle, hook_->Handler());
    hook_.reset();
  }

 private:
  cellui::TApplication* app_;
  std::vector<std::string>& screens_;
  std::unique_ptr<cellui::testing_support::Hook> hook_;
  std::vector<std::vector<cellui::TEvent>> after_;
  std::function<void()> at_rest_;
  size_t next_ = 0;
};

}  // namespace test_support

#endif  // TESTS_SUPPORT_HEADLESS_SCREEN_H_
