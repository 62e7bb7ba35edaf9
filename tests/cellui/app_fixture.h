// Application tests: a headless window served by the test, the console, and a TApplication
// over it with the units it needs. Events are put back before a modal run; put-back events
// come out newest first, so a script is put in reverse.
#ifndef TESTS_CELLUI_APP_FIXTURE_H_
#define TESTS_CELLUI_APP_FIXTURE_H_

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cellui/cellui.h"
#include "core/code_pages.h"
#include "core/named_events.h"
#include "core/stream_registry.h"

namespace cellui::testing_support {

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::InitNamedEvents();
    core::InitObjectStreams();
    InitViews();
    InitApplicationUnit();
    auto device = std::make_unique<tHeadlessDevice>(80, 25);
    window_ = std::make_unique<tCellWindow>(std::move(device));
    InitConsole();
    // Put-back events are all a test feeds: a modal loop left waiting at rest for about a
    // second has run out of them.
    SetAppRestHook([rounds = 0]() mutable {
      if (++rounds > 150) throw std::runtime_error("the scripted events ran out in a modal loop");
    });
    app = new TApplication();
    app->Init();
  }
  void TearDown() override {
    SetAppRestHook(nullptr);
    DestroyView(app);
    DoneConsole();
    window_.reset();
    DoneApplicationUnit();
    DoneViews();
    core::DoneObjectStreams();
    core::DoneNamedEvents();
  }
  // Puts the events so that they come out in the order given.
  void Script(std::initializer_list<TEvent> events) {
    std::vector<TEvent> v(events);
    for (auto it = v.rbegin(); it != v.rend(); ++it) app->PutEvent(*it);
  }
  // The CP866 bytes of row y from x, n cells, as the console holds them.
  static std::string Row(int x, int y, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char(Console()->CellAt(x + i, y) & 0xFF);
    return s;
  }
  static uint8_t AttrAt(int x, int y) { return uint8_t(Console()->CellAt(x, y) >> 8); }

  TApplication* app = nullptr;
  std::unique_ptr<tCellWindow> window_;
};

// A handler object that runs a function, for events a test watches or answers.
class Hook : public core::tSObject {
 public:
  explicit Hook(std::function<void(core::tEventCall&)> fn) : fn_(std::move(fn)) {}
  void Call(core::tEventCall& call) { fn_(call); }
  core::tEventHandler Handler() { return core::tEventHandler::Of<&Hook::Call>(this); }

 private:
  std::function<void(core::tEventCall&)> fn_;
};

inline TEvent KeyEv(uint16_t code, uint16_t shift = 0) {
  TEvent e;
  e.What = evKeyDown;
  e.KeyCode = code;
  e.ShiftState = shift;
  return e;
}
inline TEvent CommandEv(uint16_t command, uint16_t what = evCommand) {
  TEvent e;
  e.What = what;
  e.Command = command;
  return e;
}
inline TEvent MouseEv(uint16_t what, int x, int y) {
  TEvent e;
  e.What = what;
  e.X = uint16_t(x);
  e.Y = uint16_t(y);
  e.Buttons = 1;
  return e;
}

}  // namespace cellui::testing_support

#endif  // TESTS_CELLUI_APP_FIXTURE_H_
