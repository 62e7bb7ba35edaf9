// The text viewer: pages through a stream of any size without loading or indexing it; the
// top of the view is a byte offset and lines are found by scanning around it.
#ifndef DIALOGS_TEXT_VIEWER_H_
#define DIALOGS_TEXT_VIEWER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cellui/cellui.h"

namespace dialogs {

enum : uint16_t {
  cmBrowserSetBookmark = 1501,
  cmBrowserGoBookmark = 1502,
  cmBrowserEndBlock = 1511,
  cmBrowserFold = 1801,
};

enum : uint8_t {
  bfBlockShown = 0x01,
  bfExtending = 0x02,
  bfMarking = 0x04,
  bfAnchor = 0x08,
};

// Positions in the text are 64-bit byte offsets, so files of any size are shown whole. A line
// ends after LF (alone or after CR); a line that runs on for more than kLongLine bytes (more
// than an editor can hold) is continued on a new line at every multiple of kLongLine its bytes
// pass: an offset that is a multiple of kLongLine with no LF in the kLongLine bytes before it
// starts a line. Every step through the text thus reads a bounded number of bytes, whatever
// the lines' lengths.
inline constexpr int64_t kLongLine = int64_t{1} << 16;

class TTextBrowser : public cellui::tScroller {
  VT_CLASS(TTextBrowser)
 public:
  TTextBrowser();
  // Takes the stream over; a null stream raises an error.
  TTextBrowser(const cellui::tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar,
               core::tStream* stream);
  // Opens the file for reading (never loading it); a missing file shows the empty device
  // "NUL"; a file that exists but cannot be read raises the file stream's error.
  static TTextBrowser* OpenFile(const cellui::tRect& bounds, cellui::tScrollBar* h_bar,
                                cellui::tScrollBar* v_bar, std::string_view file_name);
  ~TTextBrowser() override;
  // Shows the file from its start instead of what the view showed (kept for storage as its
  // file name); a missing file shows "NUL"; one that cannot be read raises the file stream's
  // error and leaves the view as it was.
  void ViewFile(std::string_view file_name);
  int16_t StoreID() const override { return 2370; }
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void Draw() override;
  void HandleEvent(cellui::TEvent& e) override;
  void ChangeBounds(const cellui::tRect& bounds) override;
  void ScrollTo(int32_t x, int32_t y) override;
  void SetLimit(int32_t x, int32_t y) override;
  // The horizontal position and the top (a byte offset), clamped to the limits; redraws.
  void ScrollToTop(int32_t x, int64_t top);

  // Where the next ReadLine, ReadNotFilteredLine or ReadFixLine reads.
  void SeekText(int64_t pos) { pos_ = pos; }
  int64_t TextPos() const { return pos_; }
  // The raw line at the text position without its line end; the position is left at the
  // next line's start. False when the line had no line end.
  virtual bool ReadNotFilteredLine(std::string& text);
  // The bytes as shown: a file in UTF-8 is shown in code page 866, a character the code page
  // lacks as "?"; any other file as it is.
  virtual void Filter(std::string_view raw, std::string& text);
  // Whether the file opened is shown as UTF-8 text.
  bool ShowsUtf8() const { return utf8_; }
  // The raw line, filtered and with each tab as 8 blanks.
  virtual bool ReadLine(std::string& text);
  virtual void ScrollToLine(int32_t count);
  virtual void ScrollToPos(int64_t offset);
  // The next piece of at most `width` columns; the position is left where the piece ends.
  int ReadFixLine(std::string& text, int width);

  // The next line's start after `pos`; the end of the text when none follows.
  int64_t SeekToForwardLine(int64_t pos);
  // The start of the line holding the byte before `pos` (so from a line start the previous
  // line's start).
  int64_t SeekToBackwardLine(int64_t pos);
  // The start of the line holding `pos`; a line start is its own.
  int64_t SeekToLineBegining(int64_t pos);
  int64_t SeekOnly(int64_t pos, int32_t lines);
  int64_t SeekFixOnly(int64_t pos, int32_t lines, int width);
  int64_t GetAbsCoord(int64_t pos, int32_t lines, bool folded);
  void SetLimitBrowser();
  void SetSelect(int64_t from, int64_t to);

  // The local menu's items in front of `menu`: search, block, print and preview, folding.
  virtual cellui::TMenuItem* BuildMenuStep(cellui::TMenuItem* menu);
  // Answers the import name: the owner window's title without double quotes, in capitals.
  void DispatchById(core::tMessage& m) override;
  // Brings stored line `number` (from 1; folding aside) to the top, counting from the last
  // line reached this way when the number lies past half of it, else from the start; past the
  // end the last screen shows. Answers the line's offset and remembers the line reached.
  int64_t ShowLineNumber(int32_t number);
  // The line (byte offset of its start) shown on a row of the view; the end past the text.
  int64_t LineAtRow(int row);

  // The byte offset of the top line and of the line that starts the last full screen.
  int64_t Top() const { return top_; }
  int64_t LimitTop() const { return limit_y_; }
  int64_t StreamSize();
  // The stream the view was made over; null for a file it opened by name.
  core::tStream* Stream() const;

  std::string FileName;
  int64_t Bookmarks[5] = {0, 0, 0, 0, 0};
  int64_t BlockStart = 0;
  int64_t BlockEnd = 0;
  int64_t Bottom = 0;
  uint8_t Flags = 0;
  int32_t LastGotoLine = 1;
  int64_t LastGotoPos = 0;
  std::string SearchText;
  uint16_t SearchOptions = 0, SearchDirection = 0, SearchScope = 0, SearchOrigin = 0;
  bool Folded = false;
  // The last match: its text and where it starts (line offset, 1-based shown column); shown
  // in colour 5 by the next draw while Highlight is set, which also brings its line to the top.
  std::string FoundText;
  int64_t FoundLine = 0;
  int16_t FoundColumn = 0;
  bool Highlight = false;

  // Where the bytes come from: a stream handed in, or a file read a page at a time.
  class Source;

 private:
  void Init();
  void BuildMenuHandler(core::tEventCall& call);
  // Left button: a double click starts a block, dragging extends it and scrolls at the edges;
  // the middle button shows or hides the block once released.
  void ConvertMouse(cellui::TEvent& e);
  // A key of the editor key map becomes its command (the character in capitals first).
  void ConvertEvent(cellui::TEvent& e);
  static std::string DeTab(std::string_view text);
  // `count` bytes at `pos` (fewer at the end of the text).
  std::string Bytes(int64_t pos, int64_t count);
  bool IsLF(int64_t pos);
  // The last LF in [from, to), or -1.
  int64_t LastLF(int64_t from, int64_t to);
  // The first LF in [from, to), or -1.
  int64_t FirstLF(int64_t from, int64_t to);
  // The line's shown text from its start up to at least `columns` columns (all of it when
  // shorter); `whole` tells whether the line's content is all there.
  void ShownPrefix(int64_t start, int64_t content_end, size_t columns, std::string& shown,
                   bool& whole);
  // The start of the piece holding the byte before `pos`.
  int64_t PieceBack(int64_t pos, int width);
  // The start of the folded piece that holds `byte`.
  int64_t PieceHolding(int64_t byte, int width);
  int64_t TopOfLine(int64_t pos);
  // The width, filtered and with tabs as blanks, of the raw bytes [from, to) of one line.
  int32_t ShownWidth(int64_t from, int64_t to);
  void OpenNamed(bool raise);
  void SetSource(std::unique_ptr<Source> source);
  void SetTop(int64_t top);
  void SetBars();
  void Refresh();

  std::unique_ptr<Source> source_;
  int64_t pos_ = 0;
  int64_t top_ = 0;
  bool utf8_ = false;
  int64_t limit_y_ = 0;
  // The vertical bar counts in units of 2^bar_shift_ bytes, so that any size fits its range.
  int bar_shift_ = 0;
  // The piece starts of the line last folded, from its start up to `reach`.
  struct PieceCache {
    const Source* source = nullptr;
    int64_t size = -1;
    int width = 0;
    int64_t line_end = 0;  // the next line's start
    std::vector<int64_t> starts;
    int64_t reach = 0;
    bool line_done = false;
  } pieces_;
};

}  // namespace dialogs

#endif  // DIALOGS_TEXT_VIEWER_H_
