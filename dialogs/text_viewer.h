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

class TTextBrowser : public cellui::tScroller {
  VT_CLASS(TTextBrowser)
 public:
  TTextBrowser();
  // Takes the stream over; a null stream raises an error.
  TTextBrowser(const cellui::tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar,
               core::tStream* stream);
  // Opens the file for reading; a missing file shows the empty device "NUL".
  static TTextBrowser* OpenFile(const cellui::tRect& bounds, cellui::tScrollBar* h_bar,
                                cellui::tScrollBar* v_bar, std::string_view file_name);
  ~TTextBrowser() override;
  int16_t StoreID() const override { return 2370; }
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void Draw() override;
  void HandleEvent(cellui::TEvent& e) override;
  void ChangeBounds(const cellui::tRect& bounds) override;
  void ScrollTo(int32_t x, int32_t y) override;
  void SetLimit(int32_t x, int32_t y) override;

  // The raw line at the stream's position without its line end; the stream is left at the
  // next line's start. False when the line had no line end.
  virtual bool ReadNotFilteredLine(std::string& text);
  virtual void Filter(std::string_view raw, std::string& text) { text.assign(raw); }
  // The raw line, filtered and with each tab as 8 blanks.
  virtual bool ReadLine(std::string& text);
  virtual void ScrollToLine(int32_t count);
  virtual void ScrollToPos(int32_t offset);
  // The next piece of at most `width` columns; the stream is left where the piece ends.
  int ReadFixLine(std::string& text, int width);

  // A line ends with LF, alone or after CR.
  int32_t SeekToForwardLine(int32_t pos);
  // The start of the line holding the byte before `pos` (so from a line start the previous
  // line's start).
  int32_t SeekToBackwardLine(int32_t pos);
  int32_t SeekToLineBegining(int32_t pos);
  int32_t SeekOnly(int32_t pos, int32_t lines);
  int32_t SeekFixOnly(int32_t pos, int32_t lines, int width);
  int32_t GetAbsCoord(int32_t pos, int32_t lines, bool folded);
  void SetLimitBrowser();
  void SetSelect(int32_t from, int32_t to);

  // The local menu's items in front of `menu`: search, block, print and preview, folding.
  virtual cellui::TMenuItem* BuildMenuStep(cellui::TMenuItem* menu);
  // Answers the import name: the owner window's title without double quotes, in capitals.
  void DispatchById(core::tMessage& m) override;
  // Brings stored line `number` (from 1; folding aside) to the top, counting from the last
  // line reached this way when the number lies past half of it, else from the start; past the
  // end the last screen shows. Answers the line's offset and remembers the line reached.
  int32_t ShowLineNumber(int32_t number);
  // The line (byte offset of its start) shown on a row of the view; the end past the text.
  int32_t LineAtRow(int row);

  int32_t Top() const { return Delta.Y; }
  int32_t StreamSize();
  core::tStream* Stream() const { return stream_.get(); }

  std::string FileName;
  int32_t Bookmarks[5] = {0, 0, 0, 0, 0};
  int32_t BlockStart = 0;
  int32_t BlockEnd = 0;
  int32_t Bottom = 0;
  uint8_t Flags = 0;
  int32_t LastGotoLine = 1;
  int32_t LastGotoPos = 0;
  std::string SearchText;
  uint16_t SearchOptions = 0, SearchDirection = 0, SearchScope = 0, SearchOrigin = 0;
  bool Folded = false;
  // The last match: its text and where it starts (line offset, 1-based shown column); shown
  // in colour 5 by the next draw while Highlight is set, which also brings its line to the top.
  std::string FoundText;
  int32_t FoundLine = 0;
  int16_t FoundColumn = 0;
  bool Highlight = false;

 private:
  void Init();
  void BuildMenuHandler(core::tEventCall& call);
  // Left button: a double click starts a block, dragging extends it and scrolls at the edges;
  // the middle button shows or hides the block once released.
  void ConvertMouse(cellui::TEvent& e);
  static std::string DeTab(std::string_view text);
  // The start of the piece holding the byte before `pos`.
  int32_t PieceBack(int32_t pos, int width);
  // The start of the folded piece that holds `byte`.
  int32_t PieceHolding(int32_t byte, int width);
  int32_t TopOfLine(int32_t pos);
  // The width, filtered and with tabs as blanks, of the raw bytes [from, to) of one line.
  int32_t ShownWidth(int32_t from, int32_t to);
  void OpenNamed();
  void Refresh();

  std::unique_ptr<core::tStream> stream_;
  // The piece starts of the line last folded, from its start up to `reach`.
  struct PieceCache {
    const core::tStream* stream = nullptr;
    int32_t size = -1;
    int width = 0;
    std::vector<int32_t> starts;
    int32_t reach = 0;
    bool line_done = false;
  } pieces_;
};

}  // namespace dialogs

#endif  // DIALOGS_TEXT_VIEWER_H_
