/*
 * Writes program text to a stream at a remembered position and, while a window is shown, scrolls
 * its viewer to the newest text. SetFile opens the file and passes it to SetStream, which sets the
 * write position; WriteLine goes through WriteString, which moves it on. Writer and viewer share
 * one stream and so one position. Terminal and window point at each other, and the window's
 * destructor clears the terminal's pointer.
 */
#include "forms/terminal.h"

#include <algorithm>

#include "core/file_streams.h"
#include "core/files.h"
#include "dialogs/text_viewer.h"

namespace forms {

namespace {

// The output file is opened for reading and writing sharing everything, so that a program
// that names the file its terminal already writes gets it again instead of a sharing error.
constexpr uint16_t kOpenReadWrite = 0x42;

// The viewer's reading side of the terminal's stream; owns nothing.
class tTerminalView : public core::tStream {
 public:
  explicit tTerminalView(TTerminal& terminal) : terminal_(terminal) {}
  int32_t GetSize() override { return s() != nullptr ? s()->GetSize() : 0; }
  int32_t GetPos() override { return s() != nullptr ? s()->GetPos() : 0; }
  void Seek(int32_t position) override {
    if (s() != nullptr) s()->Seek(position);
  }
  void Read(void* buffer, uint16_t count) override {
    if (s() == nullptr) RaiseException(core::stReadError, 0);
    s()->Read(buffer, count);
  }
  void Truncate() override { RaiseException(core::stError, 0); }
  void Write(const void*, uint16_t) override { RaiseException(core::stWriteError, 0); }

 private:
  // Asked anew on each call, so a viewer already open goes over to the new stream once SetStream
  // has replaced the old one.
  core::tStream* s() const { return terminal_.Stream(); }
  TTerminal& terminal_;
};

}  // namespace

TTerminal::TTerminal(const cellui::tRect& bounds, std::string_view title) : bounds_(bounds), title_(title) {}

// The window has to go first: its destructor still writes to this object's fields.
TTerminal::~TTerminal() { OffVisible(); }

bool TTerminal::SetFile(std::string_view name, bool append) {
  if (name.empty()) return false;
  // The temporary stream closes at the end of this statement, leaving an empty file for the open
  // below.
  if (!core::FileExists(name)) core::tDosStream created(name, core::kStreamCreateMode);
  return SetStream(std::make_unique<core::tDosStream>(name, kOpenReadWrite), append);
}

bool TTerminal::SetStream(std::unique_ptr<core::tStream> stream, bool append) {
  if (!stream) return false;
  stream_ = std::move(stream);
  if (append) {
    stream_->Seek(stream_->GetSize());
  } else {
    stream_->Seek(0);
    stream_->Truncate();
  }
  // Appending to a file of 500 bytes gives 500 here; after the truncation it is 0.
  write_pos_ = stream_->GetSize();
  if (window_ != nullptr && window_->viewer_ != nullptr) {
    window_->viewer_->SetLimitBrowser();
    window_->viewer_->ScrollToPos(write_pos_);
    window_->viewer_->DrawView();
  }
  return true;
}

void TTerminal::WriteString(std::string_view text) {
  if (!stream_) return;
  // Seeks through the viewer's side move the shared position, so it is put back before writing.
  stream_->Seek(write_pos_);
  while (!text.empty()) {
    // Write takes a 16-bit count: 70000 characters go out as 65520 and 4480.
    const size_t part = std::min<size_t>(text.size(), 0xFFF0);
    stream_->Write(text.data(), static_cast<uint16_t>(part));
    text.remove_prefix(part);
  }
  write_pos_ = stream_->GetPos();
  if (window_ != nullptr && window_->viewer_ != nullptr) {
    window_->viewer_->SetLimitBrowser();
    window_->viewer_->ScrollToPos(write_pos_);
    window_->viewer_->DrawView();
  }
}

void TTerminal::WriteLine(std::string_view text) {
  // The line end always stays: a long text is cut, never the next line joined to it.
  std::string line(text.substr(0, 253));
  line += "\r\n";
  WriteString(line);
}

void TTerminal::OnVisible() {
  if (window_ != nullptr || !stream_ || cellui::Desktop() == nullptr) return;
  auto* w = new tTWin(bounds_, title_, this);
  window_ = w;
  cellui::tRect r;
  w->GetExtent(r);
  // Leaves one cell for the frame: an extent of (0,0)-(80,25) becomes (1,1)-(79,24).
  core::tRect_Grow(r, -1, -1);
  w->viewer_ = new dialogs::TTextBrowser(r, w->StandardScrollBar(cellui::sbHorizontal | cellui::sbHandleKeyboard),
                                         w->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard),
                                         new tTerminalView(*this));
  w->Insert(w->viewer_);
  w->viewer_->SetLimitBrowser();
  w->viewer_->ScrollToPos(write_pos_);
  cellui::Desktop()->Insert(w);
}

void TTerminal::OffVisible() {
  if (window_ == nullptr) return;
  cellui::DestroyView(window_);  // its destructor clears window_
}

tTWin::tTWin(const cellui::tRect& bounds, std::string_view title, TTerminal* terminal)
    : tWindow(bounds, title, 0), terminal_(terminal) {}

// Runs however the window is destroyed, by OffVisible or otherwise. Clearing the pointer lets
// OnVisible build a new window and keeps WriteString off the deleted viewer.
tTWin::~tTWin() {
  if (terminal_ != nullptr) {
    GetBounds(terminal_->bounds_);
    terminal_->window_ = nullptr;
  }
}

}  // namespace forms
