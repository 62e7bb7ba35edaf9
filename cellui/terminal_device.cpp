// The terminal back end: cells out as escape sequences, input in as records.
#include <algorithm>
#include <mutex>

#include "cellui/cellui.h"
#include "cellui/glyphs.h"
#include "core/clipboard.h"
#include "core/code_pages.h"
#include "core/file_open.h"
#include "core/files.h"
#include "core/project_info.h"

namespace cellui {

namespace {

// The cell window's colours, 0x00BBGGRR, by attribute nibble.
constexpr uint32_t kColours[16] = {0x000000, 0xB03030, 0x30B030, 0xB0B030, 0x3030B0, 0xB030B0,
                                   0x6060B0, 0xB0B0B0, 0x606060, 0xFF3030, 0x30FF30, 0xFFFF30,
                                   0x3030FF, 0xFF30FF, 0x30FFFF, 0xFFFFFF};

// Finds the nearest of the six levels of the xterm colour cube, whose values are 0, 95, 135, 175,
// 215 and 255. The first gap is wider than the others, so the low bounds are spelled out: 47 gives
// 0, 96 gives 1, 176 gives (176 - 35) / 40 = 3.
int CubeLevel(int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; }

// The cube starts at entry 16 and counts blue fastest. 0xB03030 has red and green 0x30, level 1,
// and blue 0xB0, level 3: 16 + 36 + 6 + 3 = 61.
int Xterm256(uint32_t colour) {
  int r = colour & 0xFF;
  int g = (colour >> 8) & 0xFF;
  int b = (colour >> 16) & 0xFF;
  return 16 + 36 * CubeLevel(r) + 6 * CubeLevel(g) + CubeLevel(b);
}

// ANSI numbers red 1, blue 4; the attribute's nibble has blue 1, red 4.
int Ansi(int nibble) { return (nibble & 2) | ((nibble & 1) << 2) | ((nibble & 4) >> 2); }

std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size rather than i < size - 2, which would wrap for inputs shorter than two
  // bytes.
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (static_cast<uint8_t>(in[i]) << 16) | (static_cast<uint8_t>(in[i + 1]) << 8) |
                 static_cast<uint8_t>(in[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += kAlphabet[(v >> k) & 63];
  }
  // One byte left gives two characters and "==", two bytes give three and "=": "M" becomes "TQ==",
  // "Ma" becomes "TWE=".
  if (i < in.size()) {
    uint32_t v = static_cast<uint8_t>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<uint8_t>(in[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

// ---- tScreenEncoder -------------------------------------------------------------------------

std::string tScreenEncoder::Sgr(uint8_t attr) const {
  int fg = attr & 15;
  int bg = attr >> 4;
  switch (depth_) {
    case tColourDepth::kTrueColour: {
      // The table holds red in the low byte, while the sequence wants red first.
      auto rgb = [](uint32_t c) {
        return std::to_string(c & 0xFF) + ";" + std::to_string((c >> 8) & 0xFF) + ";" +
               std::to_string((c >> 16) & 0xFF);
      };
      return "\x1b[38;2;" + rgb(kColours[fg]) + ";48;2;" + rgb(kColours[bg]) + "m";
    }
    case tColourDepth::k256:
      return "\x1b[38;5;" + std::to_string(Xterm256(kColours[fg])) + ";48;5;" +
             std::to_string(Xterm256(kColours[bg])) + "m";
    case tColourDepth::k16:
    default:
      // Bright colours have their own codes, 90 and 100 upwards. Attribute 0x1F, white on blue,
      // gives 90 + 7 and 40 + 4, so "97;44".
      return "\x1b[" + std::to_string((fg & 8 ? 90 : 30) + Ansi(fg)) + ";" +
             std::to_string((bg & 8 ? 100 : 40) + Ansi(bg)) + "m";
  }
}

// Turns cells into the shortest run of output it can, by remembering where the last cell left the
// cursor and which attribute is set. The memory lasts between calls, so other output that moves
// the cursor or changes colours has to be followed by Reset.
std::string tScreenEncoder::Paint(const std::vector<tPaintCell>& cells, bool full, int columns,
                                  int rows) {
  std::string out;
  if (full) {
    out += "\x1b[0m\x1b[2J";
    // -1 stands for not known: the next cell then sends its position and its colours in full.
    attr_ = -1;
    x_ = -1;
    y_ = -1;
  }
  for (const tPaintCell& c : cells) {
    if (c.X >= columns || c.Y >= rows) continue;
    // Neighbours in a row need one move for the first of them, as printing a glyph advances the
    // cursor by itself.
    if (c.X != x_ || c.Y != y_) {
      // The terminal counts from 1 and takes the row before the column.
      out += "\x1b[" + std::to_string(c.Y + 1) + ";" + std::to_string(c.X + 1) + "H";
    }
    uint8_t attr = c.Cell >> 8;
    if (attr != attr_) {
      out += Sgr(attr);
      attr_ = attr;
    }
    out += GlyphUtf8(c.Cell & 0xFF);
    x_ = c.X + 1;
    y_ = c.Y;
    // The terminal's own wrap at the last column is not relied on.
    if (x_ >= columns) x_ = -1;
  }
  return out;
}

// Forgets the cursor and the colours, so that the next cell painted sets both again.
void tScreenEncoder::Reset() {
  attr_ = -1;
  x_ = -1;
  y_ = -1;
}

// Shape 0 is a steady block, other values a steady underline. The remembered attribute stays
// valid, since nothing here touches colours.
std::string tScreenEncoder::Caret(int x, int y, bool visible, int shape) {
  x_ = -1;  // the caret moves the cursor
  if (!visible) return "\x1b[?25l";
  return "\x1b[" + std::to_string(y + 1) + ";" + std::to_string(x + 1) + "H" +
         (shape == 0 ? "\x1b[2 q" : "\x1b[4 q") + "\x1b[?25h";
}

// ---- tTerminalDevice ------------------------------------------------------------------------

tMsgRecord SignalCloseRecord(platform::SignalRequest request, bool unattended) {
  using platform::SignalRequest;
  const uint32_t nobody = unattended ? kCloseUnattended : 0;
  switch (request) {
    case SignalRequest::kInterrupt:
      // An interrupt is a plain close request without kCloseBySignal; the other two carry that
      // flag and the signal's number.
      return tMsgRecord{WM_CLOSE, nobody, 0, 0};
    case SignalRequest::kTerminate:
      return tMsgRecord{WM_QUERYENDSESSION, nobody | kCloseBySignal,
                        static_cast<uint32_t>(platform::SignalNumber(request)), 0};
    case SignalRequest::kHangUp:
      return tMsgRecord{WM_ENDSESSION, nobody | kCloseBySignal,
                        static_cast<uint32_t>(platform::SignalNumber(request)), 0};
    default:
      // Wait takes a record with Msg 0 as nothing to queue.
      return tMsgRecord{};
  }
}

tTerminalDevice::tTerminalDevice(std::unique_ptr<platform::Terminal> terminal, bool signals)
    : tTerminalDevice(std::move(terminal),
                      signals ? std::make_unique<platform::SignalChannel>() : nullptr) {}

// Owns both objects; without a signal channel Wait polls just the wake descriptor and the input.
// When the size cannot be read, the members keep their initial values.
tTerminalDevice::tTerminalDevice(std::unique_ptr<platform::Terminal> terminal,
                                 std::unique_ptr<platform::SignalChannel> signals)
    : terminal_(std::move(terminal)), signals_(std::move(signals)) {
  // Goes through the member, as the parameter is empty once moved from.
  encoder_ = std::make_unique<tScreenEncoder>(terminal_->Colours());
  int c = 0;
  int r = 0;
  if (terminal_->Size(&c, &r)) {
    columns_ = c;
    rows_ = r;
  }
}

tTerminalDevice::~tTerminalDevice() { Close(); }

// Standard error is redirected before the terminal is entered, and Close undoes the steps in
// reverse. A second call while open does nothing.
void tTerminalDevice::Open(tCellWindow&) {
  if (open_) return;
  // While the screen is raw, whatever goes to standard error would tear it.
  std::string dir = core::GetTempDir();
  if (!dir.empty()) {
    if (dir.back() != '/') dir += '/';
    platform::RedirectStdErr(core::OsFileName(dir + core::ProjectName() + ".err"));
  }
  terminal_->Enter();
  open_ = true;
  core::TFileVersionInfo info;
  core::ProjectVersionInfo(info);
  // The terminal's own title is kept and given back; ours passes the glyph table, so the text
  // cannot end the sequence or start another.
  if (!info.description.empty()) {
    Out("\x1b[22;0t\x1b]2;" + GlyphText(info.description) + "\x07");
    // Close restores a title just when one was saved here.
    title_set_ = true;
  }
}

// Also run by the destructor; open_ makes a repeated call harmless to the terminal state. The
// sequences go out before Leave, and standard error comes back last, so its text does not land on
// the raw screen.
void tTerminalDevice::Close() {
  if (!open_) return;
  open_ = false;
  Out(title_set_ ? "\x1b[0 q\x1b[23;0t" : "\x1b[0 q");
  title_set_ = false;
  terminal_->Leave();
  platform::RestoreStdErr();
}

// The one path for sequences to the terminal. The first failed write sets hung_up_, and from then
// on output is dropped and false returned. The lock covers the flag as well, because Wait sets it
// too.
bool tTerminalDevice::Out(const std::string& bytes) {
  std::lock_guard<std::mutex> guard(write_lock_);
  if (hung_up_) return false;
  if (!terminal_->Write(bytes)) hung_up_ = true;
  return !hung_up_;
}

std::string tTerminalDevice::Notice(int width, int height) const {
  if (width <= columns_ && height <= rows_) return {};
  std::string text = " " + std::to_string(columns_) + "x" + std::to_string(rows_) + " < " +
                     std::to_string(width) + "x" + std::to_string(height) + " ";
  // On an 80x25 terminal a 100x30 screen gives " 80x25 < 100x30 ", 16 characters, placed from
  // column 80 - 16 + 1 = 65 of row 25. A text wider than the row is left out, as it would wrap.
  if (static_cast<int>(text.size()) > columns_) return {};
  return "\x1b[" + std::to_string(rows_) + ";" +
         std::to_string(columns_ - static_cast<int>(text.size()) + 1) + "H\x1b[0;7m" + text;
}

// Cells, notice and caret are joined into one string and go out in one write, under one lock.
void tTerminalDevice::Paint(const std::vector<tPaintCell>& cells, int width, int height,
                            bool full) {
  std::string bytes = encoder_->Paint(cells, full, columns_, rows_);
  // A terminal smaller than the screen shows its part and says so in its last row, after
  // every paint: drawing that reaches the row must not wipe the notice.
  std::string notice = Notice(width, height);
  if (!notice.empty()) {
    bytes += notice;
    // The notice moved the cursor and set its own colours behind the encoder's back.
    encoder_->Reset();
  }
  // Comes last, because painting leaves the cursor after the last cell.
  bytes += encoder_->Caret(caret_x_, caret_y_, caret_visible_, caret_shape_);
  Out(bytes);
}

// The values are kept because Paint has to put the caret back after its own output. A caret beyond
// the right or bottom edge of the terminal is hidden.
void tTerminalDevice::SetCaret(int x, int y, bool visible, int shape) {
  caret_x_ = x;
  caret_y_ = y;
  caret_visible_ = visible && x < columns_ && y < rows_;
  caret_shape_ = shape;
  Out(encoder_->Caret(x, y, caret_visible_, shape));
}

// Empties the caller's vector. A focus gain sends the caret again, a focus loss is dropped, and
// the rest is queued in the window.
void tTerminalDevice::Deliver(tCellWindow& window, std::vector<tMsgRecord>& records) {
  std::vector<tMsgRecord> batch;
  batch.swap(records);
  for (const tMsgRecord& r : batch) {
    if (r.Msg == WM_SETFOCUS) {
      SetCaret(caret_x_, caret_y_, caret_visible_, caret_shape_);
    } else if (r.Msg != WM_KILLFOCUS) {
      window.AddEvent(r);
    }
  }
}

// Blocks until the wake descriptor, the input or a signal is ready, or until a pending sequence
// times out. Input is handled before signals, so keys already typed are queued ahead of a close
// request.
void tTerminalDevice::Wait(tCellWindow& window, int wake_fd) {
  int fds[3];
  int n = 0;
  int input_at = -1;
  int signal_at = -1;
  fds[n++] = wake_fd;
  // At its end the input would stay readable and make each later wait return at once, so it is no
  // longer polled.
  if (!input_done_) {
    input_at = n;
    fds[n++] = terminal_->InputFd();
  }
  if (signals_) {
    signal_at = n;
    fds[n++] = signals_->Fd();
  }
  bool ready[3] = {false, false, false};
  // A lone Esc is told from the start of a sequence by the pause after it.
  int found = platform::PollReadable(fds, ready, n, decoder_.Pending() ? 50 : -1);
  std::vector<tMsgRecord> records;
  // The pause ran out: what the decoder holds back is complete as it stands.
  if (found == 0 && decoder_.Pending()) {
    decoder_.Flush(records);
    Deliver(window, records);
    return;
  }
  if (input_at >= 0 && ready[input_at]) {
    char buffer[4096];
    for (;;) {
      int got = terminal_->Read(buffer, sizeof buffer);
      if (got < 0) break;
      if (got == 0) {
        // The input is gone: as if the session ended.
        input_done_ = true;
        // Held-back input goes ahead of the record that ends the session.
        decoder_.Flush(records);
        records.push_back(tMsgRecord{WM_ENDSESSION, kCloseUnattended, 0, 0});
        break;
      }
      decoder_.Feed(std::string_view(buffer, static_cast<size_t>(got)), records);
      // A partly filled buffer means the input is drained; a full one may have more behind it.
      if (got < static_cast<int>(sizeof buffer)) break;
    }
    Deliver(window, records);
  }
  if (signal_at >= 0 && ready[signal_at]) {
    using platform::SignalRequest;
    // One wake-up can stand for several signals, so they are taken until none is left.
    for (SignalRequest sig; (sig = signals_->Take()) != SignalRequest::kNone;) {
      if (sig == SignalRequest::kResize) {
        int c = 0;
        int r = 0;
        // If the size cannot be read the old one stays, and the window is still told.
        if (terminal_->Size(&c, &r)) {
          columns_ = c;
          rows_ = r;
        }
        window.DeviceResized();
        continue;
      }
      // The terminal is gone after a hang-up: what follows is not shown, and no question can
      // be answered any more, so the request says so (and so does any later one).
      bool unattended = input_done_;
      {
        // Out shares this flag and may be running in another thread.
        std::lock_guard<std::mutex> guard(write_lock_);
        if (sig == SignalRequest::kHangUp) hung_up_ = true;
        unattended = unattended || hung_up_;
      }
      const tMsgRecord r = SignalCloseRecord(sig, unattended);
      if (r.Msg != 0) window.AddEvent(r);
    }
  }
}

void tTerminalDevice::DeviceSize(int* width, int* height) {
  *width = columns_;
  *height = rows_;
}

// Sends the text to the terminal itself as an OSC 52 sequence, which also works over a remote
// session. With a display it goes to a clipboard program too: xclip runs when wl-copy fails.
void tTerminalDevice::CopyText(const std::string& utf8) {
  Out("\x1b]52;c;" + Base64(utf8) + "\x07");
  if (!terminal_->HasDisplay()) return;
  static const char* const kXclip[] = {"xclip", "-selection", "clipboard", nullptr};
  static const char* const kWlCopy[] = {"wl-copy", nullptr};
  if (platform::RunWithInput("wl-copy", kWlCopy, utf8) != 0) {
    platform::RunWithInput("xclip", kXclip, utf8);
  }
}

// Reads through the helper programs alone, so without a display there is nothing to paste. xclip
// is tried when wl-paste fails, and both are given the same size limit.
bool tTerminalDevice::PasteText(std::string* utf8) {
  if (!terminal_->HasDisplay()) return false;
  static const char* const kXclip[] = {"xclip", "-selection", "clipboard", "-o", nullptr};
  static const char* const kWlPaste[] = {"wl-paste", "-n", nullptr};
  return platform::RunForOutput("wl-paste", kWlPaste, utf8, tInputDecoder::kPasteLimit) == 0 ||
         platform::RunForOutput("xclip", kXclip, utf8, tInputDecoder::kPasteLimit) == 0;
}

void CopyToClipboard(const std::string& cp866) {
  core::WinClip_SetString(cp866);
}

std::string PasteFromClipboard() {
  std::string text;
  core::WinClip_GetString(true, text);
  return text;
}

core::tClipboardDevice ScreenClipboard() {
  core::tClipboardDevice device;
  // The device is reached under the screen lock, so the window cannot go meanwhile.
  device.Copy = [](const std::string& utf8) {
    WithMainWindow([&](tCellWindow& w) { w.Device().CopyText(utf8); });
  };
  device.Paste = [](std::string& utf8) {
    // Stays false when there is no window to run the callback, so the caller learns that nothing
    // was read.
    bool given = false;
    WithMainWindow([&](tCellWindow& w) { given = w.Device().PasteText(&utf8); });
    return given;
  };
  return device;
}

}  // namespace cellui
