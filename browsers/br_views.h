// The views around a browser in its window: the heading (or summary) lines that scroll
// sideways with it, and the position indicator in the window frame that shows the current and
// the last line and, when known, the marked and the total count. Included by
// browsers/browsers.h; use that header.
#ifndef BROWSERS_BR_VIEWS_H_
#define BROWSERS_BR_VIEWS_H_

#include <cstdint>
#include <string>

#include "cellui/cellui.h"
#include "core/collections.h"

namespace browsers {

// The cell that separates columns.
inline constexpr char kColumnSeparator = char(179);

// Broadcasts to the position indicator of a vertical scroll bar; info: tIndParams.
enum : uint16_t {
  cmIndTotalSet = 1595,
  cmIndTotalAdd = 1596,
  cmIndMarkedSet = 1597,
  cmIndEmpty = 1598,  // value non-zero: nothing to show
};
struct tIndParams {
  cellui::tScrollBar* Bar = nullptr;
  int32_t Value = 0;
};

// The object message in which an indicator asks for room; Extra: tIndWidthAsk. The view that
// grants it clears the message.
inline constexpr uint16_t kMsgIndicatorWidth = 1564;
class tBrNumInd;
struct tIndWidthAsk {
  tBrNumInd* Indicator = nullptr;
  cellui::tScrollBar* Bar = nullptr;
  int16_t Missing = 0;
};
// The answer of the view whose vertical bar is `v_bar`: the horizontal bar `h_bar` gives up
// the cells when it keeps more than 4; a view without one grants them at once.
void AnswerIndicatorWidth(core::tMessage& message, cellui::tView* answering,
                          cellui::tScrollBar* v_bar, cellui::tScrollBar* h_bar);

// The ten colours of browser lines, for a window owner or a dialog owner.
core::PString BrowserPalette(const cellui::tView* view);
// `cells` with each column separator in the separator colour of the view's state.
void ColourSeparators(const cellui::tView* view, uint16_t* cells, int count);

class tBrHeader : public cellui::tScroller {
  VT_CLASS(tBrHeader)
 public:
  tBrHeader();
  tBrHeader(const cellui::tRect& bounds, cellui::tScrollBar* h_bar);
  ~tBrHeader() override;
  int16_t StoreID() const override { return 29556; }
  // The scroller's part, then the lines as an object (nil when none).
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  core::PString GetPalette() const override;
  void Draw() override;
  void ChangeBounds(const cellui::tRect& bounds) override;
  void DoSetState(uint16_t flag, bool enable) override;
  // Empty outside the lines.
  virtual void GetString(int index, std::string& text);

  // Takes the collection; the width is the longest line (at most 255), the height the count.
  void SetHeadline(core::tStringCollection* lines);

  core::tStringCollection* Lines = nullptr;
};

class tBrNumInd : public cellui::tView {
  VT_CLASS(tBrNumInd)
 public:
  tBrNumInd();
  tBrNumInd(const cellui::tRect& bounds, uint8_t style, cellui::tScrollBar* v_bar);
  int16_t StoreID() const override { return 12004; }
  // The view's part, the bar as a peer, then last and current value, the more-lines flag, the
  // style and the colon column.
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  core::PString GetPalette() const override;
  void Draw() override;
  void DoSetState(uint16_t flag, bool enable) override;
  void HandleEvent(cellui::TEvent& e) override;

  void SetValue(int32_t last, int32_t current, uint8_t more = 0);

  cellui::tScrollBar* VScrollBar = nullptr;
  int32_t LastValue = 0;
  int32_t CurValue = 0;
  uint8_t MoreLines = 0;
  uint8_t Style = 0;  // non-zero: always the single frame line
  int16_t ColonColumn = 0;
  int32_t MarkedCount = -1;  // -1: not shown
  int32_t TotalCount = -1;

 private:
  void AskForWidth(int needed);
};

// The cells an indicator needs for lines up to `last`.
int IndicatorWidthFor(int32_t last);

}  // namespace browsers

#endif  // BROWSERS_BR_VIEWS_H_
