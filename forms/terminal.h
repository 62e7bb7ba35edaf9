// The program output window: a text file that grows as a program writes lines, shown at any
// time in a window of the desktop scrolled to the newest text. The terminal always owns its
// file stream; the window's text viewer reads it through a view that owns nothing, so the
// stream has one owner whether the window is shown, closed by the user or never opened.
#ifndef FORMS_TERMINAL_H_
#define FORMS_TERMINAL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cellui/cellui.h"
#include "core/object_stream.h"
#include "core/sobject.h"

namespace dialogs {
class TTextBrowser;
}

namespace forms {

class tTWin;

class TTerminal : public core::tSObject {
 public:
  // Keeps the window's place and title; no stream, no window.
  TTerminal(const cellui::tRect& bounds, std::string_view title);
  // Closes the window when it is shown, then the stream.
  ~TTerminal() override;

  // An empty name does nothing and answers false. An existing file is opened for reading and
  // writing, a missing one created; then SetStream. A file that cannot be opened raises the
  // file stream's error and keeps the stream in use.
  bool SetFile(std::string_view name, bool append);
  // A null stream answers false. Takes the stream; with `append` writing goes on at its end,
  // otherwise it is emptied.
  bool SetStream(std::unique_ptr<core::tStream> stream, bool append);
  // Writes at the write position (nothing without a stream); a shown window follows the text.
  void WriteString(std::string_view text);
  // The text, cut to 253 characters, and CR LF.
  void WriteLine(std::string_view text);
  // Shows the window on the desktop at its last place (nothing without a desktop or stream).
  void OnVisible();
  void OffVisible();

  tTWin* Window() const { return window_; }
  const cellui::tRect& Bounds() const { return bounds_; }
  const std::string& Title() const { return title_; }
  core::tStream* Stream() const { return stream_.get(); }
  int32_t WritePos() const { return write_pos_; }

 private:
  friend class tTWin;
  std::unique_ptr<core::tStream> stream_;
  int32_t write_pos_ = 0;
  tTWin* window_ = nullptr;
  cellui::tRect bounds_;
  std::string title_;
};

// The terminal's window: a text viewer over the terminal's stream, with both scroll bars.
class tTWin : public cellui::tWindow {
 public:
  tTWin(const cellui::tRect& bounds, std::string_view title, TTerminal* terminal);
  // Gives the terminal the window's last place and forgets it.
  ~tTWin() override;
  dialogs::TTextBrowser* Viewer() const { return viewer_; }

 private:
  friend class TTerminal;
  TTerminal* terminal_;
  dialogs::TTextBrowser* viewer_ = nullptr;
};

}  // namespace forms

#endif  // FORMS_TERMINAL_H_
