// View tests: a root group standing in for the application (events from a queue, finished
// rows into an 80 x 25 cell screen) and a fixture with the object-stream and view units up.
#ifndef TESTS_CELLUI_VIEW_FIXTURE_H_
#define TESTS_CELLUI_VIEW_FIXTURE_H_

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "cellui/cellui.h"
#include "core/memory_stream.h"
#include "core/named_events.h"
#include "core/stream_registry.h"

namespace cellui::testing_support {

class TestRoot : public tGroup {
 public:
  TestRoot() : tGroup(tRect{{0, 0}, {80, 25}}), screen(80 * 25, 0) {
    Options |= ofConsoleOutput;
    State |= sfExposed | sfSelected | sfFocused | sfActive;
  }
  // Events come from the queue; an empty queue ends whatever loop asks with command 15.
  void GetEvent(TEvent& e, uint8_t wait) override {
    if (!queue.empty()) {
      e = queue.front();
      queue.pop_front();
    } else {
      e = TEvent();
      if (wait) {
        e.What = evCommand;
        e.Command = cmEndAllModal;
      }
    }
  }
  // As the application's: the event given back is the next one taken.
  void PutEvent(TEvent& e) override { queue.push_front(e); }
  void WriteConsoleLine(int x, int y, const uint16_t* cells, int count) override {
    for (int i = 0; i < count; ++i) screen[size_t(y) * 80 + x + i] = cells[i];
  }
  void RealSetCursor(int x, int y, int shape) override { cursor = {x, y, shape}; }

  // The bytes of row y from x, n cells.
  std::string Chars(int x, int y, int n) const {
    std::string s;
    for (int i = 0; i < n; ++i) s += char(screen[size_t(y) * 80 + x + i] & 0xFF);
    return s;
  }
  uint8_t Attr(int x, int y) const { return uint8_t(screen[size_t(y) * 80 + x] >> 8); }
  void Push(TEvent e) { queue.push_back(e); }
  // Hands queued events to the tree until none is left.
  void Pump() {
    while (!queue.empty()) {
      TEvent e = queue.front();
      queue.pop_front();
      DoHandleEvent(e);
    }
  }

  std::deque<TEvent> queue;
  std::vector<uint16_t> screen;
  std::vector<int> cursor;
};

inline TEvent Key(uint16_t code, uint16_t shift = 0) {
  TEvent e;
  e.What = evKeyDown;
  e.KeyCode = code;
  e.ShiftState = shift;
  return e;
}
inline TEvent Command(uint16_t command, uintptr_t info = 0, uint16_t what = evCommand) {
  TEvent e;
  e.What = what;
  e.Command = command;
  e.Info = info;
  return e;
}
inline TEvent Mouse(uint16_t what, int x, int y, bool dbl = false) {
  TEvent e;
  e.What = what;
  e.X = uint16_t(x);
  e.Y = uint16_t(y);
  e.Buttons = 1;
  e.Double = dbl ? 1 : 0;
  return e;
}

class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::InitNamedEvents();
    core::InitObjectStreams();
    InitViews();
    root = new TestRoot();
    root->DrawView();
  }
  void TearDown() override {
    DestroyView(root);
    DoneViews();
    core::DoneObjectStreams();
    core::DoneNamedEvents();
  }
  using Bytes = std::vector<uint8_t>;
  static Bytes StreamBytes(core::tStream& s) {
    Bytes b(size_t(s.GetSize()));
    s.Seek(0);
    if (!b.empty()) s.ReadRaw(b.data(), b.size());
    return b;
  }
  static std::unique_ptr<core::tRamStream> StreamOf(const Bytes& b) {
    auto s = std::make_unique<core::tRamStream>(64, 1024);
    if (!b.empty()) s->WriteRaw(b.data(), b.size());
    s->Seek(0);
    return s;
  }

  TestRoot* root = nullptr;
};

}  // namespace cellui::testing_support

#endif  // TESTS_CELLUI_VIEW_FIXTURE_H_
