/*
 * Drives the console and its window against a headless device, with the test thread serving the
 * window itself. Output goes from WriteLine into the console's cells and is checked on the device
 * after ProcessPending has served the pending work. Input goes the other way, from AddEvent into
 * the window and out through GetWindowsEvent, GetEvent or DriversKeyPressed. Two tests add a
 * second thread, one that answers a close request and one that posts a quit. The console is
 * reached through globals, so SetUp makes it anew for each test and TearDown undoes it in reverse
 * order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cellui/cellui.h"
#include "core/named_events.h"

namespace cellui {
namespace {

// A window on the headless device, served by the test itself, and the console made by
// InitConsole, active.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::InitNamedEvents();
    auto device = std::make_unique<tHeadlessDevice>(80, 25);
    // Taken before the move, since the window owns the device from then on; the pointer is good
    // only as long as window_ lives.
    device_ = device.get();
    window_ = std::make_unique<tCellWindow>(std::move(device));
    InitConsole();
    Console()->Activate();
    window_->ProcessPending();
  }
  void TearDown() override {
    DoneConsole();
    window_.reset();
    core::DoneNamedEvents();
  }
  void Write(int x, int y, std::string_view text, uint8_t attr = 0x07) {
    std::vector<uint16_t> cells(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      // Attribute in the high byte, character in the low one. The cast to uint8_t stops a signed
      // char from spreading its sign over the attribute: '\xC9' with 0x1E must give 0x1EC9, not
      // 0xFFC9.
      cells[i] = static_cast<uint16_t>((attr << 8) | static_cast<uint8_t>(text[i]));
    }
    Console()->WriteLine(x, y, cells.data(), static_cast<int>(cells.size()));
  }

  tHeadlessDevice* device_ = nullptr;
  std::unique_ptr<tCellWindow> window_;
};

TEST_F(ConsoleTest, RepeatCountOfFiveGivesFiveEvents) {
  tMsgRecord held = KeyRecord(WM_KEYDOWN, 37, 0x4B, 0);
  // The low word of a key message's LParam is its repeat count; the high word, with the scan code,
  // is kept.
  held.LParam = (held.LParam & 0xFFFF0000u) | 5;
  window_->AddEvent(held);
  TEvent e;
  for (int i = 0; i < 5; ++i) {
    GetWindowsEvent(e, false);
    EXPECT_EQ(e.What, evKeyDown) << i;
    EXPECT_EQ(e.KeyCode, 0x4B00) << i;
  }
  GetWindowsEvent(e, false);
  EXPECT_EQ(e.What, evNothing);
}

TEST_F(ConsoleTest, TwoBatchesWaitForOnePaint) {
  int before = device_->PaintCount();
  {
    tDrawBatch batch;
    Write(0, 0, "one");
  }
  {
    tDrawBatch batch;
    Write(10, 3, "two", 0x1E);
  }
  window_->ProcessPending();
  EXPECT_EQ(device_->PaintCount(), before + 1);
  EXPECT_EQ(device_->RowText(0).substr(0, 3), "one");
  EXPECT_EQ(device_->CellAt(10, 3), 0x1E00 | 't');
  // Unchanged cells ask for nothing.
  {
    tDrawBatch batch;
    Write(0, 0, "one");
  }
  window_->ProcessPending();
  // The same text at the same place leaves the count where the first paint put it.
  EXPECT_EQ(device_->PaintCount(), before + 1);
}

TEST_F(ConsoleTest, WriteLineClipsAndResizeKeepsBufferAndScreenInStep) {
  // On 80 columns 'a' lands in 78 and 'b' in 79, and the rest is cut. From x = -2 the first two
  // characters fall off the left, so 'z' lands in column 0. Rows 25 and -1 lie outside 0..24.
  Write(78, 0, "abcde");
  Write(-2, 1, "xyz");
  Write(0, 25, "no");
  Write(0, -1, "no");
  EXPECT_EQ(Console()->CellAt(79, 0), 0x0700 | 'b');
  EXPECT_EQ(Console()->CellAt(0, 1), 0x0700 | 'z');
  Console()->Resize(100, 30);
  Write(98, 29, "end");
  EXPECT_EQ(Console()->CellAt(99, 29), 0x0700 | 'n');
  window_->ProcessPending();
  EXPECT_EQ(device_->CellAt(99, 29), 0x0700 | 'n');
  Console()->Resize(10, 2);
  Write(0, 1, "0123456789abc");
  EXPECT_EQ(Console()->CellAt(9, 1), 0x0700 | '9');
  // Column 10 is now outside the buffer, and reading there gives 0.
  EXPECT_EQ(Console()->CellAt(10, 1), 0);
}

TEST_F(ConsoleTest, AnotherConsoleTakesTheWindow) {
  tDriversConsole* second = new tDriversConsole;
  second->Activate();
  EXPECT_FALSE(Console()->Active());
  EXPECT_EQ(ActiveConsole(), second);
  tMsgRecord r;
  second->GetEvent(false, r);
  EXPECT_EQ(r.Msg, kMsgActivated);
  // An inactive console reads nothing.
  Console()->GetEvent(false, r);
  // The record still held kMsgActivated, so a 0 here shows that GetEvent clears it even when it
  // reads nothing.
  EXPECT_EQ(r.Msg, 0u);
  core::DisposeObject(second);
  // Disposing of the active console leaves none active; the first one does not get the window back
  // by itself.
  EXPECT_EQ(ActiveConsole(), nullptr);
}

TEST_F(ConsoleTest, CaretReachesTheDevice) {
  Console()->SetCursor(4, 6, 0);
  window_->ProcessPending();
  EXPECT_EQ(device_->CaretX(), 4);
  EXPECT_EQ(device_->CaretY(), 6);
  EXPECT_TRUE(device_->CaretVisible());
  Console()->SetCursor(4, 6, 0x2000);
  window_->ProcessPending();
  EXPECT_FALSE(device_->CaretVisible());
}

TEST_F(ConsoleTest, CloseRequestWaitsForTheApplicationsAnswer) {
  std::atomic<int> seen{0};
  struct Hook {
    std::atomic<int>* seen;
    void Handle(void* data) {
      auto* r = static_cast<tMsgRecord*>(data);
      if (r->Msg == WM_CLOSE) {
        seen->store(1);
        SendCloseAnswer(0);
      } else if (seen->load() == 1) {
        // Reached with a record other than WM_CLOSE once the close was answered; it ends the
        // blocking GetEvent so that join can return.
        Console()->SetStopWait();
      }
    }
  };
  // The hook is a plain procedure through a static, as the window system's is a method.
  static Hook hook;
  hook.seen = &seen;
  Console()->EventHook = core::tConsoleEventHook::FromProc([](void* d) { hook.Handle(d); });
  // Must be running before the AddEvent below, which blocks this thread until the hook has sent
  // its answer.
  std::thread app([] {
    tMsgRecord r;
    Console()->GetEvent(true, r);
  });
  window_->AddEvent(tMsgRecord{WM_CLOSE, 0, 0, 0});  // returns once answered
  app.join();
  EXPECT_EQ(seen.load(), 1);
  // The static hook points at the local `seen`, so the console has to let go of it before this
  // function returns.
  Console()->EventHook = {};
}

TEST_F(ConsoleTest, AWindowEndedByAnotherThreadsQuitMayGoAtOnce) {
  // The application thread's last act is the quit; the main thread then drops the window
  // while the poster may still be returning.
  window_.reset();
  // Repeated because the overlap of PostQuit's return with the window's destruction depends on
  // thread timing.
  for (int i = 0; i < 200; ++i) {
    auto window = std::make_unique<tCellWindow>(std::make_unique<tHeadlessDevice>(80, 25));
    tCellWindow* w = window.get();
    std::thread app([w] { w->PostQuit(); });
    // Served as soon as it is queued, as a busy window does.
    while (!window->Ended()) window->ProcessPending();
    // Deliberately before the join: the poster may still be inside PostQuit at this point.
    window.reset();
    app.join();
  }
  EXPECT_EQ(MainWindow(), nullptr);
}

TEST_F(ConsoleTest, CloseDuringShutDownDoesNotWait) {
  window_->PostQuit();
  window_->ProcessPending();
  // The return of this call is the check. No thread is reading the console, so waiting for an
  // answer would hang the test.
  window_->AddEvent(tMsgRecord{WM_CLOSE, 0, 0, 0});
  SUCCEED();
}

TEST_F(ConsoleTest, KeyPressedHookTakesOneRecord) {
  window_->AddEvent(KeyRecord(WM_KEYDOWN, 'A', 0x1E, 0));
  window_->AddEvent(KeyRecord(WM_CHAR, 'a', 0x1E, 0));
  EXPECT_EQ(DriversKeyPressed(), 'A');
  EXPECT_EQ(DriversKeyPressed(), 0);  // the typed character is taken, not a key-down
  EXPECT_EQ(DriversKeyPressed(), 0);
  // TearDown calls DoneConsole again, so a second call has to be harmless.
  DoneConsole();
  EXPECT_EQ(DriversKeyPressed(), 0);
}

TEST_F(ConsoleTest, MouseShiftState) {
  // MK_LBUTTON gives 8, MK_SHIFT 1 and the double click 64, together 73. A key record instead
  // gives back the shift state it was made with.
  EXPECT_EQ(Console()->ShiftState(MouseRecord(WM_LBUTTONDBLCLK, MK_LBUTTON | MK_SHIFT, 0, 0)),
            8u + 1u + 64u);
  EXPECT_EQ(Console()->ShiftState(MouseRecord(WM_MOUSEMOVE, MK_RBUTTON | MK_MBUTTON | MK_CONTROL, 0, 0)),
            16u + 32u + 4u);
  EXPECT_EQ(Console()->ShiftState(KeyRecord(WM_KEYDOWN, 37, 0x4B, kKeyCtrl)), kKeyCtrl);
}

TEST_F(ConsoleTest, HeadlessDumpShowsGlyphsAndAttributes) {
  {
    tDrawBatch batch;
    Write(0, 0, "\xC9\xCD\x01\x1Bфx", 0x1E);
  }
  window_->ProcessPending();
  std::u8string expected = u8"╔═☺←фx ";
  // The size counts UTF-8 bytes, not columns, which matches how substr cuts the row's text.
  EXPECT_EQ(device_->RowText(0).substr(0, expected.size()),
            std::string(expected.begin(), expected.end()));
  // Two hex digits a cell: fourteen characters cover seven cells, six in 1E and one still in 07.
  EXPECT_EQ(device_->DumpAttributes().substr(0, 14), "1E1E1E1E1E1E07");
}

}  // namespace
}  // namespace cellui
