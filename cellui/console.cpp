// The console and its cell window. Two threads share this unit's state: the application
// thread draws into the active console and reads records; the window's thread paints the
// changed cells and turns device input into records. They meet at the screen lock, the input
// list and the two wake-ups.
#include <atomic>
#include <deque>
#include <mutex>

#include "cellui/cellui.h"
#include "cellui/glyphs.h"
#include "platform/env.h"
#include "platform/terminal.h"

namespace cellui {

VT_DEFINE_CLASS(tDriversConsole, core::tConsole, 0)

namespace {

struct State {
  // Guards every console's cells and dirty map, the active console and the window's life.
  std::recursive_mutex screen;
  std::mutex input_lock;
  std::deque<tMsgRecord> input;
  // The application thread's wake-up: the input list became non-empty.
  platform::WakeEvent app_wake;
  std::atomic<bool> app_idle{false};
  // Grows with every change of the active console's cells.
  std::atomic<uint32_t> changes{0};
  tDriversConsole* active = nullptr;
  tDriversConsole* console = nullptr;
  std::atomic<tCellWindow*> window{nullptr};
  bool cells_changed = false;
  bool full_repaint = false;
  std::atomic<bool> paint_waiting{false};
  int redraw_level = 0;
  std::function<void()> rest_hook;
};

State& S() {
  static State state;
  return state;
}

bool IsCloseRecord(uint32_t msg) {
  return msg == WM_CLOSE || msg == WM_QUERYENDSESSION || msg == WM_ENDSESSION;
}

bool IsKeyRecord(uint32_t msg) { return msg >= WM_KEYDOWN && msg <= 265; }

bool IsMouseRecord(uint32_t msg) { return msg >= WM_MOUSEMOVE && msg <= WM_MOUSEWHEEL; }

// Asks the window for a repaint unless one is waiting already. Under the screen lock.
void RequestPaint() {
  State& s = S();
  tCellWindow* w = s.window.load();
  if (w == nullptr || s.paint_waiting.exchange(true)) return;
  w->PostMessage(kMsgRedraw);
}

struct WindowQueue {
  std::mutex lock;
  std::deque<tMsgRecord> posted;  // Result 1 marks an input record
  platform::WakeEvent wake;
};

WindowQueue& Q(void* queue) { return *static_cast<WindowQueue*>(queue); }

}  // namespace

// ---- Window parameters ----------------------------------------------------------------------

tFormParams& FormParams() {
  static tFormParams params;
  return params;
}

void SetSafeFormParam() {
  tFormParams& p = FormParams();
  p = tFormParams{};
  p.FontName = "Courier New";
}

void FormScreenSize(int* width, int* height) {
  const tFormParams& p = FormParams();
  *width = std::clamp(p.ScreenWidth, 1, kMaxScreenSize);
  *height = std::clamp(p.ScreenHeight, 1, kMaxScreenSize);
  tCellWindow* w = S().window.load();
  if (w == nullptr) return;
  int dw = 0;
  int dh = 0;
  w->Device().DeviceSize(&dw, &dh);
  const int fit_width = std::max(80, dw);
  const int fit_height = std::max(25, dh);
  *width = p.SizeConfigured ? std::min(*width, fit_width) : fit_width;
  *height = p.SizeConfigured ? std::min(*height, fit_height) : fit_height;
}

// ---- tDriversConsole ------------------------------------------------------------------------

tDriversConsole::tDriversConsole() {
  const tFormParams& p = FormParams();
  FormScreenSize(&width_, &height_);
  font_name_ = p.FontName;
  font_weight_ = p.FontWeight;
  cells_.assign(static_cast<size_t>(width_) * height_, 0x0720);
  dirty_.assign(cells_.size(), 0);
}

tDriversConsole::~tDriversConsole() {
  State& s = S();
  std::lock_guard<std::recursive_mutex> guard(s.screen);
  if (s.active == this) s.active = nullptr;
  if (s.console == this) s.console = nullptr;
}

bool tDriversConsole::STranslateMessage(const tMsgRecord&) { return false; }

void tDriversConsole::WriteLine(int x, int y, const uint16_t* cells, int count) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> guard(s.screen);
  if (y < 0 || y >= height_ || count <= 0 || cells == nullptr) return;
  if (x < 0) {
    cells -= x;
    count += x;
    x = 0;
  }
  count = std::min(count, width_ - x);
  size_t at = static_cast<size_t>(y) * width_ + x;
  for (int i = 0; i < count; ++i, ++at) {
    if (!active_) {
      cells_[at] = cells[i];
    } else if (cells_[at] != cells[i]) {
      cells_[at] = cells[i];
      dirty_[at] = 1;
      s.cells_changed = true;
      ++s.changes;
    }
  }
}

void tDriversConsole::Activate() {
  State& s = S();
  std::lock_guard<std::recursive_mutex> guard(s.screen);
  if (s.active != nullptr && s.active != this) {
    s.active->active_ = false;
    tMsgRecord r;
    r.Msg = kMsgActivated;
    SetAppPending(r);
  }
  s.active = this;
  active_ = true;
  std::fill(dirty_.begin(), dirty_.end(), 1);
  s.cells_changed = true;
  s.full_repaint = true;
  RequestPaint();
}

void tDriversConsole::SetCursor(int x, int y, int shape) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> guard(s.screen);
  if (tCellWindow* w = s.window.load()) {
    w->PostMessage(kMsgCaret, 0,
                   static_cast<uint32_t>(x & 0xFF) | (static_cast<uint32_t>(y & 0xFF) << 8) |
                       (static_cast<uint32_t>(shape & 0xFFFF) << 16));
  }
}

uint32_t tDriversConsole::ShiftState(const tMsgRecord& r) {
  if (!IsMouseRecord(r.Msg)) return r.Result;
  uint32_t state = 0;
  if (r.WParam & MK_LBUTTON) state |= 8;
  if (r.WParam & MK_RBUTTON) state |= 16;
  if (r.WParam & MK_MBUTTON) state |= 32;
  if (r.WParam & MK_SHIFT) state |= 1;
  if (r.WParam & MK_CONTROL) state |= 4;
  if (r.Msg == WM_LBUTTONDBLCLK || r.Msg == WM_RBUTTONDBLCLK || r.Msg == WM_MBUTTONDBLCLK) {
    state |= 64;
  }
  return state;
}

void tDriversConsole::Resize(int width, int height) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> guard(s.screen);
  const int old_width = width_;
  const int old_height = height_;
  width_ = std::clamp(width, 1, kMaxScreenSize);
  height_ = std::clamp(height, 1, kMaxScreenSize);
  // The buffer always follows the size, so no later write can pass its end. Each row keeps
  // its cells where they were, so that what is shown until the next drawing is not torn.
  std::vector<uint16_t> cells(static_cast<size_t>(width_) * height_, 0x0720);
  const int keep_width = std::min(old_width, width_);
  for (int y = 0; y < std::min(old_height, height_); ++y) {
    std::copy_n(cells_.begin() + static_cast<ptrdiff_t>(y) * old_width, keep_width,
                cells.begin() + static_cast<ptrdiff_t>(y) * width_);
  }
  cells_.swap(cells);
  dirty_.assign(cells_.size(), 1);
  if (active_) {
    s.cells_changed = true;
    s.full_repaint = true;
    if (tCellWindow* w = s.window.load()) {
      w->PostMessage(kMsgFit);
      RequestPaint();
    }
  }
}

uint16_t tDriversConsole::CellAt(int x, int y) const {
  std::lock_guard<std::recursive_mutex> guard(S().screen);
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return cells_[static_cast<size_t>(y) * width_ + x];
}

// Idle rounds that drew, run one after the other before the wait for input.
constexpr int kQuickIdleRounds = 2;

void tDriversConsole::GetEvent(bool wait, tMsgRecord& record) {
  State& s = S();
  record = tMsgRecord{};
  if (!active_) return;
  while (!PendingAvailable()) {
    s.app_wake.Drain();  // the wake-ups so far: the list is read next anyway
    bool got = false;
    {
      std::lock_guard<std::mutex> guard(s.input_lock);
      if (!s.input.empty()) {
        tMsgRecord& front = s.input.front();
        record = front;
        got = true;
        if (IsKeyRecord(front.Msg) && (front.LParam & 0xFFFF) > 1) {
          front.LParam -= 1;
          record.LParam = (record.LParam & 0xFFFF0000u) | 1;
        } else {
          s.input.pop_front();
        }
      }
    }
    if (got) {
      if (!IsCloseRecord(record.Msg)) return;
      close_answer_ = 0;
      tMsgRecord request = record;
      try {
        DoHandleEvent(&request);
      } catch (...) {
        if (tCellWindow* w = s.window.load()) w->PostMessage(kMsgCloseAnswer, close_answer_);
        throw;
      }
      if (tCellWindow* w = s.window.load()) w->PostMessage(kMsgCloseAnswer, close_answer_);
      record = tMsgRecord{};
      continue;
    }
    tMsgRecord tick;
    tick.Msg = WM_TIMER;
    if (!wait) {
      DoHandleEvent(&tick);
      record = tMsgRecord{};
      return;
    }
    stop_wait_ = false;
    int drawing_rounds = 0;  // in a row, each followed at once by the next
    for (;;) {
      const uint32_t drawn = s.changes.load();
      tick.Msg = WM_TIMER;
      DoHandleEvent(&tick);
      if (stop_wait_) {
        record = tMsgRecord{};
        return;
      }
      {
        std::lock_guard<std::mutex> guard(s.input_lock);
        if (!s.input.empty()) break;
      }
      if (PendingAvailable()) break;
      // At rest only after an idle round that drew nothing: a round that drew (the first
      // screen, an idle redraw) may leave more for the next, and the screen is not yet final.
      // Nor is a round one of the application's idle handlers took for itself (the command
      // set, the window list: the tick cleared): the views' own idle step has not run in it,
      // and a window that reads its data there has not shown it yet.
      s.app_idle = s.changes.load() == drawn && tick.Msg != 0;
      // A round that drew is followed by the next at once: the screen is final as soon as
      // one draws nothing, and whoever waits for it to rest (a script) need not wait a tick
      // longer. A view that draws on every round still gets its ticks at their pace.
      if (!s.app_idle && ++drawing_rounds <= kQuickIdleRounds) continue;
      drawing_rounds = 0;
      if (s.app_idle && s.rest_hook) s.rest_hook();
      bool signalled = s.app_wake.Wait(tick.Msg != 0 ? 10 : 5);
      s.app_idle = false;
      if (signalled) break;
    }
    record = tMsgRecord{};
  }
  GetAppPending(record);
}

tDriversConsole* ActiveConsole() {
  std::lock_guard<std::recursive_mutex> guard(S().screen);
  return S().active;
}

tDriversConsole* Console() { return S().console; }

void SetAppRestHook(std::function<void()> hook) { S().rest_hook = std::move(hook); }

void InitConsole() {
  if (S().console != nullptr) return;
  S().console = new tDriversConsole;
}

void DoneConsole() {
  tDriversConsole* c = S().console;
  if (c == nullptr) return;
  S().console = nullptr;
  core::DisposeObject(c);
}

void FlushTypeAhead() {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.input_lock);
  std::erase_if(s.input, [](const tMsgRecord& r) { return IsKeyRecord(r.Msg); });
}

void SendCloseAnswer(int32_t answer) {
  std::lock_guard<std::recursive_mutex> guard(S().screen);
  if (S().active != nullptr) S().active->SetCloseAnswer(answer);
}

void RedrawNotify(const void* view) {
  State& s = S();
  if (view == nullptr) {
    if (s.redraw_level == 0) s.screen.lock();
    --s.redraw_level;
    return;
  }
  if (s.redraw_level >= 0) return;  // an end without its start
  ++s.redraw_level;
  if (s.redraw_level != 0) return;
  if (s.cells_changed) RequestPaint();
  s.screen.unlock();
}

// ---- tCellWindow ----------------------------------------------------------------------------

tCellWindow::tCellWindow(std::unique_ptr<tScreenDevice> device)
    : device_(std::move(device)), queue_(new WindowQueue) {
  wake_fd_ = Q(queue_).wake.Fd();
  std::lock_guard<std::recursive_mutex> guard(S().screen);
  S().window = this;
}

tCellWindow::~tCellWindow() {
  {
    std::lock_guard<std::recursive_mutex> guard(S().screen);
    if (S().window.load() == this) S().window = nullptr;
    S().paint_waiting = false;
  }
  // Input the run left unread goes with its window.
  {
    std::lock_guard<std::mutex> guard(S().input_lock);
    S().input.clear();
  }
  S().app_wake.Drain();
  // A poster still inside the queue's lock finishes before the queue goes.
  { std::lock_guard<std::mutex> guard(Q(queue_).lock); }
  delete static_cast<WindowQueue*>(queue_);
}

tCellWindow* MainWindow() { return S().window.load(); }

void tCellWindow::PostMessage(uint32_t message, uint32_t wparam, uint32_t lparam) {
  WindowQueue& q = Q(queue_);
  {
    std::lock_guard<std::mutex> guard(q.lock);
    tMsgRecord r;
    r.Msg = message;
    r.WParam = wparam;
    r.LParam = lparam;
    q.posted.push_back(r);
    // Woken under the lock: once the quit this posts is served the window may go at once,
    // and its wake event with it.
    q.wake.Signal();
  }
}

void tCellWindow::PostQuit() { PostMessage(0); }

void tCellWindow::PostInput(const tMsgRecord& record) {
  WindowQueue& q = Q(queue_);
  {
    std::lock_guard<std::mutex> guard(q.lock);
    tMsgRecord r;
    r.Msg = 0xFFFFFFFF;  // marks an input record that follows
    q.posted.push_back(r);
    q.posted.push_back(record);
    q.wake.Signal();
  }
}

void tCellWindow::AddEvent(const tMsgRecord& record) {
  if (IsCloseRecord(record.Msg)) {
    HandleClose(record);
    return;
  }
  State& s = S();
  bool first;
  {
    std::lock_guard<std::mutex> guard(s.input_lock);
    s.input.push_back(record);
    first = s.input.size() == 1;
  }
  if (first) s.app_wake.Signal();
}

void tCellWindow::HandleClose(const tMsgRecord& record) {
  // One request at a time; but one that nobody can answer goes through while another is
  // being answered: the question the first one left open would otherwise wait for ever.
  // A signal's request is not answered by anybody either: it ends the run.
  const bool unattended = (record.WParam & (kCloseUnattended | kCloseBySignal)) != 0;
  if (close_guard_ > 0 && !unattended) return;
  State& s = S();
  {
    std::lock_guard<std::mutex> guard(s.input_lock);
    s.input.push_back(record);
  }
  s.app_wake.Signal();
  if (close_guard_ > 0) return;  // the wait below this call goes on
  close_answer_ = -1;
  ++close_guard_;
  while (close_answer_ < 0 && !quit_) {
    if (!HandlePosted()) {
      device_->Wait(*this, wake_fd_);
      Q(queue_).wake.Drain();
    }
  }
  --close_guard_;
}

bool tCellWindow::HandlePosted() {
  WindowQueue& q = Q(queue_);
  tMsgRecord r;
  bool input = false;
  {
    std::lock_guard<std::mutex> guard(q.lock);
    if (q.posted.empty()) return false;
    r = q.posted.front();
    q.posted.pop_front();
    if (r.Msg == 0xFFFFFFFF && !q.posted.empty()) {
      r = q.posted.front();
      q.posted.pop_front();
      input = true;
    }
    ++busy_;
  }
  struct Done {
    tCellWindow* w;
    ~Done() {
      std::lock_guard<std::mutex> guard(Q(w->queue_).lock);
      --w->busy_;
    }
  } done{this};
  if (input) {
    AddEvent(r);
    return true;
  }
  switch (r.Msg) {
    case 0:
      quit_ = true;
      break;
    case kMsgRedraw:
      S().paint_waiting = false;
      DoReDrawPos(false);
      break;
    case kMsgCaret: {
      int x = r.LParam & 0xFF;
      int y = (r.LParam >> 8) & 0xFF;
      int shape = static_cast<int>(r.LParam >> 16);
      device_->SetCaret(x, y, (shape & 0x2000) == 0, shape);
      break;
    }
    case kMsgFit:
      RepaintAll();
      break;
    case kMsgCloseAnswer:
      close_answer_ = static_cast<int32_t>(r.WParam);
      break;
    default:
      break;
  }
  return true;
}

void tCellWindow::ProcessPending() {
  while (!quit_ && HandlePosted()) {
  }
}

void tCellWindow::Run() {
  running_ = true;
  device_->Open(*this);
  while (!quit_) {
    ProcessPending();
    if (quit_) break;
    device_->Wait(*this, wake_fd_);
    Q(queue_).wake.Drain();
  }
  device_->Close();
  running_ = false;
}

void tCellWindow::DoReDrawPos(bool full) {
  State& s = S();
  std::vector<tPaintCell> cells;
  int width = 0;
  int height = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(s.screen);
    tDriversConsole* c = s.active;
    if (c == nullptr) return;
    s.cells_changed = false;
    full = full || s.full_repaint;
    s.full_repaint = false;
    width = c->width_;
    height = c->height_;
    for (size_t i = 0; i < c->cells_.size(); ++i) {
      if (!full && c->dirty_[i] == 0) continue;
      c->dirty_[i] = 0;
      cells.push_back({static_cast<uint16_t>(i % width), static_cast<uint16_t>(i / width),
                       c->cells_[i]});
    }
  }
  // Written after letting the lock go, so a slow terminal never holds up the drawing.
  if (!cells.empty() || full) device_->Paint(cells, width, height, full);
}

void tCellWindow::RepaintAll() { DoReDrawPos(true); }

void tCellWindow::DeviceResized() {
  // Without a configured size the screen follows the device, never below 80 x 25.
  if (!FormParams().SizeConfigured) {
    int dw = 0;
    int dh = 0;
    device_->DeviceSize(&dw, &dh);
    std::lock_guard<std::recursive_mutex> guard(S().screen);
    tDriversConsole* c = S().active;
    int w = std::max(80, dw);
    int h = std::max(25, dh);
    if (c != nullptr && (c->width_ != w || c->height_ != h)) c->Resize(w, h);
  }
  RepaintAll();
}

bool tCellWindow::QuietNow() {
  State& s = S();
  WindowQueue& q = Q(queue_);
  std::lock_guard<std::recursive_mutex> screen_guard(s.screen);
  std::lock_guard<std::mutex> input_guard(s.input_lock);
  std::lock_guard<std::mutex> queue_guard(q.lock);
  return s.active != nullptr && s.input.empty() && q.posted.empty() && busy_ == 0 &&
         s.app_idle.load() && !s.paint_waiting.load();
}

bool tCellWindow::WaitQuiet(uint32_t limit_ms) {
  int quiet_rounds = 0;
  for (uint32_t waited = 0; waited <= limit_ms; waited += 2) {
    // Twice in a row, so an idle tick that just drew has had its paint asked for.
    quiet_rounds = QuietNow() ? quiet_rounds + 1 : 0;
    if (quiet_rounds >= 2) return true;
    platform::GetEnv().SleepMillis(2);
  }
  return false;
}

bool WithMainWindow(const std::function<void(tCellWindow&)>& fn) {
  // The window's destructor takes this lock before it lets the window go.
  std::lock_guard<std::recursive_mutex> guard(S().screen);
  tCellWindow* w = S().window.load();
  if (w == nullptr || w->Ended()) return false;
  fn(*w);
  return true;
}

bool ScreenWatched() {
  bool watched = false;
  WithMainWindow([&](tCellWindow& w) { watched = w.Device().Watched(); });
  return watched;
}

tRunQuiet WaitRunQuiet(uint32_t limit_ms) {
  int quiet_rounds = 0;
  for (uint32_t waited = 0; waited <= limit_ms; waited += 2) {
    bool quiet = false;
    if (!WithMainWindow([&](tCellWindow& w) { quiet = w.QuietNow(); })) return tRunQuiet::kEnded;
    quiet_rounds = quiet ? quiet_rounds + 1 : 0;
    if (quiet_rounds >= 2) return tRunQuiet::kQuiet;
    platform::GetEnv().SleepMillis(2);
  }
  return tRunQuiet::kBusy;
}

// ---- tHeadlessDevice ------------------------------------------------------------------------

tHeadlessDevice::tHeadlessDevice(int width, int height,
                                 std::unique_ptr<platform::SignalChannel> signals)
    : width_(width),
      height_(height),
      screen_(static_cast<size_t>(width) * height, 0x0720),
      signals_(std::move(signals)) {}

void tHeadlessDevice::Open(tCellWindow&) {}

void tHeadlessDevice::Paint(const std::vector<tPaintCell>& cells, int width, int height, bool full) {
  if (width != width_ || height != height_) {
    width_ = width;
    height_ = height;
    screen_.assign(static_cast<size_t>(width) * height, 0x0720);
  }
  bool changed = false;
  for (const tPaintCell& c : cells) {
    if (c.X >= width_ || c.Y >= height_) continue;
    screen_[static_cast<size_t>(c.Y) * width_ + c.X] = c.Cell;
    changed = true;
  }
  if (changed || full) ++paints_;
}

void tHeadlessDevice::Resize(tCellWindow& window, int width, int height) {
  width_ = std::clamp(width, 1, 1000);
  height_ = std::clamp(height, 1, 1000);
  screen_.assign(static_cast<size_t>(width_) * height_, 0x0720);
  window.DeviceResized();
}

void tHeadlessDevice::SetCaret(int x, int y, bool visible, int) {
  caret_x_ = x;
  caret_y_ = y;
  caret_visible_ = visible;
}

void tHeadlessDevice::Wait(tCellWindow& window, int wake_fd) {
  int fds[2] = {wake_fd, signals_ ? signals_->Fd() : -1};
  bool ready[2] = {false, false};
  platform::PollReadable(fds, ready, signals_ ? 2 : 1, -1);
  if (!ready[1]) return;
  for (platform::SignalRequest sig; (sig = signals_->Take()) != platform::SignalRequest::kNone;) {
    // The in-memory screen keeps its size; nobody sees a question, but a script may answer it.
    const tMsgRecord r = SignalCloseRecord(sig, false);
    if (r.Msg != 0) window.AddEvent(r);
  }
}

void tHeadlessDevice::DeviceSize(int* width, int* height) {
  *width = width_;
  *height = height_;
}

uint16_t tHeadlessDevice::CellAt(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return screen_[static_cast<size_t>(y) * width_ + x];
}

std::string tHeadlessDevice::RowText(int y) const {
  std::string row;
  if (y < 0 || y >= height_) return row;
  for (int x = 0; x < width_; ++x) row += GlyphUtf8(CellAt(x, y) & 0xFF);
  return row;
}

std::string tHeadlessDevice::DumpText() const {
  std::string out;
  for (int y = 0; y < height_; ++y) out += RowText(y) + "\n";
  return out;
}

std::string tHeadlessDevice::DumpAttributes() const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      uint8_t a = CellAt(x, y) >> 8;
      out += kHex[a >> 4];
      out += kHex[a & 15];
    }
    out += '\n';
  }
  return out;
}

}  // namespace cellui
