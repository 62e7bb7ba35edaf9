#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <thread>
#include <tuple>
#include <utility>

#include "cellui/cellui.h"
#include "core/clipboard.h"
#include "core/named_events.h"
#include "core/project_info.h"

namespace cellui {
namespace {

// A terminal in memory: input through a pipe, output collected.
class FakeTerminal : public platform::Terminal {
 public:
  FakeTerminal() {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    in_ = p[0];
    feed_ = p[1];
  }
  ~FakeTerminal() override {
    close(in_);
    if (feed_ >= 0) close(feed_);
  }
  uint32_t Enter() override {
    entered = true;
    return 0;
  }
  void Leave() override { entered = false; }
  bool Write(std::string_view bytes) override {
    if (gone) return false;
    ++writes;
    output.append(bytes);
    return true;
  }
  int Read(char* buffer, int size) override {
    ssize_t n = read(in_, buffer, static_cast<size_t>(size));
    return n < 0 ? -1 : static_cast<int>(n);
  }
  int InputFd() const override { return in_; }
  bool Size(int* c, int* r) override {
    *c = columns;
    *r = rows;
    return true;
  }
  platform::ColourDepth Colours() const override { return platform::ColourDepth::k16; }
  bool HasDisplay() const override { return false; }

  void Type(std::string_view bytes) {
    ASSERT_EQ(write(feed_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void EndInput() {
    close(feed_);
    feed_ = -1;
  }

  bool entered = false;
  bool gone = false;
  int writes = 0;
  std::string output;
  int columns = 80;
  int rows = 25;

 private:
  int in_;
  int feed_;
};

class TerminalDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::InitNamedEvents();
    auto t = std::make_unique<FakeTerminal>();
    term_ = t.get();
    auto d = std::make_unique<tTerminalDevice>(std::move(t), true);
    device_ = d.get();
    window_ = std::make_unique<tCellWindow>(std::move(d));
    device_->Open(*window_);
    InitConsole();
    Console()->Activate();
    window_->ProcessPending();
  }
  void TearDown() override {
    DoneConsole();
    device_->Close();
    window_.reset();
    core::DoneNamedEvents();
  }
  // One turn of the window's loop.
  void Turn() {
    window_->ProcessPending();
    device_->Wait(*window_, -1);
  }
  std::vector<uint16_t> Keys() {
    std::vector<uint16_t> keys;
    for (;;) {
      TEvent e;
      GetWindowsEvent(e, false);
      if (e.What == evNothing) return keys;
      if (e.What == evKeyDown) keys.push_back(e.KeyCode);
    }
  }

  FakeTerminal* term_ = nullptr;
  tTerminalDevice* device_ = nullptr;
  std::unique_ptr<tCellWindow> window_;
};

TEST_F(TerminalDeviceTest, BytesReadBecomeKeyEvents) {
  EXPECT_TRUE(term_->entered);
  term_->Type("\x1b[1;5D\xD1\x84");
  Turn();
  term_->Type("\x1b");
  Turn();
  EXPECT_EQ(Keys(), (std::vector<uint16_t>{0x7300, 0x1EE4}));
  Turn();  // nothing follows the Esc: it is taken alone
  EXPECT_EQ(Keys(), std::vector<uint16_t>{0x011B});
}

TEST_F(TerminalDeviceTest, ATerminalIsWatchedAndTheHeadlessScreenIsNot) {
  EXPECT_TRUE(device_->Watched());
  EXPECT_TRUE(ScreenWatched());
  EXPECT_FALSE(tHeadlessDevice().Watched());
}

TEST_F(TerminalDeviceTest, PaintSendsOnlyChangedCellsInOneWrite) {
  term_->output.clear();
  term_->writes = 0;
  uint16_t cells[2] = {0x1E41, 0x1E42};
  {
    tDrawBatch batch;
    Console()->WriteLine(3, 1, cells, 2);
    Console()->WriteLine(3, 2, cells, 2);
  }
  window_->ProcessPending();
  EXPECT_EQ(term_->output, "\x1b[2;4H\x1b[93;44mAB\x1b[3;4HAB\x1b[?25l");
  EXPECT_EQ(term_->writes, 1);
}

// Each close request the application got from the signals raised one after the other: the
// message, its flags (a signal that ends the run, nobody to answer) and the signal it carries.
// The application refuses every request.
using Seen = std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>;
Seen CloseRequestsOf(tCellWindow& window, tScreenDevice& device, std::initializer_list<int> signals) {
  Seen seen;
  static Seen* seen_ptr;
  seen_ptr = &seen;
  Console()->EventHook = core::tConsoleEventHook::FromProc([](void* data) {
    const auto* r = static_cast<tMsgRecord*>(data);
    if (r->Msg == WM_TIMER) return;
    seen_ptr->emplace_back(r->Msg, r->WParam, r->LParam);
    SendCloseAnswer(0);
    Console()->SetAppPending(tMsgRecord{kMsgActivated, 0, 0, 0});  // ends the reader's wait
  });
  for (int sig : signals) {
    std::thread app([] {
      tMsgRecord r;
      Console()->GetEvent(true, r);
    });
    raise(sig);  // blocked, so it waits for the device to read it
    device.Wait(window, -1);  // returns once the application answered
    app.join();
  }
  Console()->EventHook = {};
  return seen;
}

TEST_F(TerminalDeviceTest, SignalsBecomeCloseRequestsAndAHangUpDropsOutput) {
  // SIGINT asks; SIGTERM and SIGHUP end the run; after the hang-up nobody can be asked either.
  const uint32_t term = SIGTERM, hup = SIGHUP;
  EXPECT_EQ(CloseRequestsOf(*window_, *device_, {SIGINT, SIGTERM, SIGHUP, SIGTERM}),
            (Seen{{WM_CLOSE, 0, 0},
                  {WM_QUERYENDSESSION, kCloseBySignal, term},
                  {WM_ENDSESSION, kCloseBySignal | kCloseUnattended, hup},
                  {WM_QUERYENDSESSION, kCloseBySignal | kCloseUnattended, term}}));
  // The run goes on, but nothing reaches the terminal any more.
  term_->output.clear();
  uint16_t cell = 0x0741;
  {
    tDrawBatch batch;
    Console()->WriteLine(0, 0, &cell, 1);
  }
  window_->ProcessPending();
  EXPECT_EQ(term_->output, "");
}

TEST_F(TerminalDeviceTest, ResizeRepaintsAndClipsWithANotice) {
  term_->columns = 40;
  term_->rows = 10;
  term_->output.clear();
  raise(SIGWINCH);
  device_->Wait(*window_, -1);
  EXPECT_NE(term_->output.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(term_->output.find(" 40x10 < 80x25 "), std::string::npos);
  EXPECT_EQ(term_->output.find("\x1b[11;"), std::string::npos);  // nothing below row 10
  int w = 0;
  int h = 0;
  device_->DeviceSize(&w, &h);
  EXPECT_EQ(w, 40);
  EXPECT_FALSE(CheckFontSize("", 80, 25));
  EXPECT_TRUE(CheckFontSize("", 40, 10));
  EXPECT_EQ(Console()->ScreenWidth(), 80);  // never below 80 x 25
  // A larger terminal: the screen follows it.
  term_->columns = 100;
  term_->rows = 30;
  raise(SIGWINCH);
  device_->Wait(*window_, -1);
  EXPECT_EQ(Console()->ScreenWidth(), 100);
  EXPECT_EQ(Console()->ScreenHeight(), 30);
  // A configured size stays.
  FormParams().SizeConfigured = true;
  term_->columns = 120;
  raise(SIGWINCH);
  device_->Wait(*window_, -1);
  EXPECT_EQ(Console()->ScreenWidth(), 100);
  FormParams().SizeConfigured = false;
}

TEST_F(TerminalDeviceTest, EndOfInputEndsTheSession) {
  std::vector<uint32_t> seen;
  static std::vector<uint32_t>* seen_ptr;
  seen_ptr = &seen;
  Console()->EventHook = core::tConsoleEventHook::FromProc([](void* data) {
    const auto* r = static_cast<tMsgRecord*>(data);
    if (r->Msg == WM_TIMER) return;
    // Nobody can answer once the input is gone.
    seen_ptr->push_back(r->WParam == kCloseUnattended ? r->Msg : 0);
    SendCloseAnswer(1);
    Console()->SetAppPending(tMsgRecord{kMsgActivated, 0, 0, 0});
  });
  std::thread app([] {
    tMsgRecord r;
    Console()->GetEvent(true, r);
  });
  term_->EndInput();
  device_->Wait(*window_, -1);
  app.join();
  EXPECT_EQ(seen, std::vector<uint32_t>{WM_ENDSESSION});
  Console()->EventHook = {};
}

// The window system's start puts the screen's clipboard under the core's writer: whatever
// commits there (an editor's copy, an export to the system clipboard) reaches the terminal.
TEST_F(TerminalDeviceTest, ClipboardCopyGoesToTheStoreAndTheTerminal) {
  struct Unit {
    Unit() { InitCellUi(); }
    ~Unit() { DoneCellUi(); }
  } unit;
  term_->output.clear();
  CopyToClipboard("\xE4x");  // "фx"
  EXPECT_EQ(term_->output, "\x1b]52;c;0YR4\x07");
  EXPECT_EQ(PasteFromClipboard(), "\xE4x");  // no display: from the store
  term_->output.clear();
  core::WinClip_SetString("\x80\r\n");  // "А" and a line end
  EXPECT_EQ(term_->output, "\x1b]52;c;0JANCg==\x07");
  EXPECT_EQ(core::GetClipboardBlock(core::kClipboardText), "\xD0\x90\r\n");
  // A paste from the terminal is kept, and not sent back.
  term_->output.clear();
  term_->Type("\x1b[200~\xD1\x8F\x1b[201~");
  Turn();
  EXPECT_EQ(term_->output.find("\x1b]52"), std::string::npos);
  EXPECT_EQ(PasteFromClipboard(), "\xEF");  // "я"
}

TEST_F(TerminalDeviceTest, WithoutTheUnitTheTerminalGetsNoCopy) {
  term_->output.clear();
  core::WinClip_SetString("x");
  EXPECT_EQ(term_->output, "");
}

TEST_F(TerminalDeviceTest, KeyPressedInsideAnIdleTickAnswersNothing) {
  static int inner;
  inner = -1;
  Console()->EventHook = core::tConsoleEventHook::FromProc([](void* data) {
    if (static_cast<tMsgRecord*>(data)->Msg == WM_TIMER) inner = DriversKeyPressed();
  });
  // No input: the idle tick runs the hook, whose own question ends at once with 0.
  EXPECT_EQ(DriversKeyPressed(), 0);
  EXPECT_EQ(inner, 0);
  Console()->EventHook = {};
  window_->AddEvent(KeyRecord(WM_KEYDOWN, 'B', 0x30, 0));
  EXPECT_EQ(DriversKeyPressed(), 'B');
}

// A run without a screen (a script from cron, a service) takes the signals as a terminal's run
// does; its screen keeps its size.
TEST(HeadlessDeviceSignals, BecomeTheCloseRequestsOfATerminal) {
  core::InitNamedEvents();
  {
    auto d = std::make_unique<tHeadlessDevice>(80, 25, std::make_unique<platform::SignalChannel>());
    tHeadlessDevice* device = d.get();
    tCellWindow window(std::move(d));
    device->Open(window);
    InitConsole();
    Console()->Activate();
    window.ProcessPending();
    const uint32_t term = SIGTERM, hup = SIGHUP;
    EXPECT_EQ(CloseRequestsOf(window, *device, {SIGINT, SIGTERM, SIGHUP}),
              (Seen{{WM_CLOSE, 0, 0},
                    {WM_QUERYENDSESSION, kCloseBySignal, term},
                    {WM_ENDSESSION, kCloseBySignal, hup}}));
    DoneConsole();
  }
  core::DoneNamedEvents();
}

TEST(TerminalTitle, PassesTheGlyphTable) {
  core::TFileVersionInfo info;
  info.description = "Demo\x07\x1b]0;x";
  core::RegisterProgramVersionInfo(info);
  core::PrepareProjectInfo();
  auto t = std::make_unique<FakeTerminal>();
  FakeTerminal* term = t.get();
  {
    tTerminalDevice device(std::move(t), false);
    tCellWindow window(std::make_unique<tHeadlessDevice>());
    device.Open(window);
    std::u8string shown = u8"\x1b]2;Demo•←]0;x\x07";
    EXPECT_NE(term->output.find(std::string(shown.begin(), shown.end())), std::string::npos);
    device.Close();
    EXPECT_EQ(term->output.substr(term->output.size() - 7), "\x1b[23;0t");
  }
  core::ClearProgramVersionInfo();
  core::ClearProjectInfo();
}

}  // namespace
}  // namespace cellui
