// Views over a larger content: the scroller with its cursor, the list viewer of items in
// columns, the list boxes over collections of strings, the history button of input lines with
// its drop-down window, the drop-down windows of lookups, the progress text and the thin frame.
// Included by cellui/cellui.h; use that header.
#ifndef CELLUI_LISTS_H_
#define CELLUI_LISTS_H_

#include <cstdint>
#include <string>

#include "cellui/dialog_views.h"
#include "cellui/input_line.h"
#include "cellui/views.h"
#include "core/collections.h"

namespace cellui {

enum : uint16_t {
  // A list item was chosen; info: the list viewer.
  cmListItemSelected = 56,
  // Asks the current view of a drop-down window for its chosen text; info: a std::string*.
  cmGetSelection = 1158,
};

struct tLongPoint {
  int32_t X = 0;
  int32_t Y = 0;
};

// Shows a part of a larger content; the bars hold the cursor's absolute position in it.
class tScroller : public tView {
  VT_CLASS(tScroller)
 public:
  tScroller();
  tScroller(const tRect& bounds, tScrollBar* h_bar, tScrollBar* v_bar);
  int16_t StoreID() const override { return 4; }
  // The view, the two bars as sibling references, Delta and Limit (32-bit each).
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  core::PString GetPalette() const override;
  void HandleEvent(TEvent& e) override;
  void ChangeBounds(const tRect& bounds) override;
  void DoSetState(uint16_t flag, bool enable) override;
  virtual void ScrollDraw();
  virtual void ScrollTo(int32_t x, int32_t y);
  virtual void SetLimit(int32_t x, int32_t y);

  tScrollBar* HScrollBar = nullptr;
  tScrollBar* VScrollBar = nullptr;
  tLongPoint Delta;
  tLongPoint Limit;

 private:
  void ShowBars();
};

// Items in one or more columns with a focused item; descendants give the texts.
class tListViewer : public tView {
  VT_CLASS(tListViewer)
 public:
  tListViewer();
  // Fewer than one column counts as one.
  tListViewer(const tRect& bounds, int16_t num_cols, tScrollBar* h_bar, tScrollBar* v_bar);
  int16_t StoreID() const override { return 5; }
  // The view, the two bars as sibling references, NumCols, TopItem, FocusedItem, Range.
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  core::PString GetPalette() const override;
  void Draw() override;
  void HandleEvent(TEvent& e) override;
  void ChangeBounds(const tRect& bounds) override;
  void DoSetState(uint16_t flag, bool enable) override;
  virtual void FocusItem(int16_t item);
  // The item's text; empty here and for every item outside the range.
  virtual std::string GetText(int16_t item, int16_t max_len);
  virtual bool IsSelected(int16_t item) { return item == FocusedItem; }
  // Broadcasts 56 to the owner.
  virtual void SelectItem(int16_t item);
  // Clamps the item into the range first; nothing on an empty list.
  virtual void FocusItemNum(int item);
  void SetRange(int16_t range);

  tScrollBar* HScrollBar = nullptr;
  tScrollBar* VScrollBar = nullptr;
  int16_t NumCols = 1;
  int16_t TopItem = 0;
  int16_t FocusedItem = 0;
  int16_t Range = 0;

 private:
  void TrackMouse(TEvent& e);
  bool HandleKey(TEvent& e);
  // The bar's change while the range is set does not move the focus.
  bool setting_range_ = false;
};

// The data record of a list box: the collection (handed over on SetData) and the focus.
struct tListBoxRec {
  core::tCollection* Items = nullptr;
  uint16_t Selection = 0;
};

// A list over a collection of short strings, which it owns.
class tListBox : public tListViewer {
  VT_CLASS(tListBox)
 public:
  tListBox();
  tListBox(const tRect& bounds, int16_t num_cols, tScrollBar* v_bar);
  ~tListBox() override;
  void Done() override;
  int16_t StoreID() const override { return 16; }
  // The list viewer's part, then the collection as an object (nil when none).
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  core::PString GetPalette() const override;
  uint16_t DataSize() override { return uint16_t(sizeof(tListBoxRec)); }
  // `rec` is a tListBoxRec.
  void GetData(void* rec) override;
  void SetData(const void* rec) override;
  std::string GetText(int16_t item, int16_t max_len) override;
  // A different collection replaces (and frees) the old one; the first item is focused.
  virtual void NewList(core::tCollection* items);

  core::tCollection* Items = nullptr;
};

// A list box over a sorted collection that follows the letters typed.
class tSortedListBox : public tListBox {
  VT_CLASS(tSortedListBox)
 public:
  tSortedListBox();
  tSortedListBox(const tRect& bounds, int16_t num_cols, tScrollBar* v_bar);
  int16_t StoreID() const override { return 53; }
  void HandleEvent(TEvent& e) override;
  void NewList(core::tCollection* items) override;
  // The collection's key of a typed text: the text itself here.
  virtual std::string GetKey(const std::string& text) { return text; }
  // Where the typed text is in the collection, or where it would go; Range when unsorted.
  virtual int SearchIndex(const std::string& wanted, uint16_t shift_state);

  uint16_t SearchLength = 0;

 private:
  void Search(TEvent& e, int16_t old_focus);
};

// The list of one input history; Enter or a double click ends the run with 10, Esc with 11.
class tHistoryViewer : public tListViewer {
  VT_CLASS(tHistoryViewer)
 public:
  tHistoryViewer(const tRect& bounds, tScrollBar* h_bar, tScrollBar* v_bar, uint16_t history_id);
  core::PString GetPalette() const override;
  std::string GetText(int16_t item, int16_t max_len) override;
  void HandleEvent(TEvent& e) override;
  // The longest string of the list; 0 when empty.
  int HistoryWidth();

  uint16_t HistoryId = 0;

 private:
  void Refill(int16_t focus);
};

// A window that drops down under a control and answers the text chosen in it.
class tDropWindow : public tWindow {
  VT_CLASS(tDropWindow)
 public:
  explicit tDropWindow(const tRect& bounds);
  core::PString GetPalette() const override;
  void HandleEvent(TEvent& e) override;
  // Asks the current view for its chosen text (broadcast 1158).
  virtual void GetSelection(std::string& out);
};

class tListWindow : public tDropWindow {
  VT_CLASS(tListWindow)
 public:
  using tDropWindow::tDropWindow;
  tListViewer* Viewer = nullptr;
};

class tScrollerWindow : public tDropWindow {
  VT_CLASS(tScrollerWindow)
 public:
  using tDropWindow::tDropWindow;
  tScroller* Viewer = nullptr;
};

class tHistoryWindow : public tListWindow {
  VT_CLASS(tHistoryWindow)
 public:
  tHistoryWindow(const tRect& bounds, uint16_t history_id);
  core::PString GetPalette() const override;
  virtual void InitViewer(uint16_t history_id);
};

// The small button beside an input line that drops down its history.
class tHistory : public tView {
  VT_CLASS(tHistory)
 public:
  tHistory();
  tHistory(const tRect& bounds, uint16_t history_id, tInputLine* link);
  int16_t StoreID() const override { return 19; }
  // The view, the input line as a sibling reference, HistoryId (16-bit).
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void Draw() override;
  core::PString GetPalette() const override;
  void HandleEvent(TEvent& e) override;
  virtual tHistoryWindow* InitHistoryWindow(const tRect& bounds);

  tInputLine* InputLink = nullptr;
  uint16_t HistoryId = 0;

 protected:
  // Runs the drop-down window over `bounds` (clipped to the owner, less its last row) inside
  // the owner; the chosen text, or false.
  bool RunHistoryWindow(tRect bounds, bool shadow, std::string& chosen);
};

// A percentage and a bar of blocks; its data is a 6-byte real ratio, 0 to 1.
class tProcessView : public tParamText {
  VT_CLASS(tProcessView)
 public:
  tProcessView();
  // The format takes an integer (the percentage) and a string (the bar).
  tProcessView(const tRect& bounds, std::string_view format);
  int16_t StoreID() const override { return 248; }
  uint16_t DataSize() override { return 6; }
  // `rec` points at the 6-byte real, which is read again at every draw.
  void SetData(const void* rec) override;
  void GetText(std::string& out) override;

  const uint8_t* Ratio = nullptr;
};

// A thin frame around another view, lit while that view is focused.
class tSimplFrame : public tView {
  VT_CLASS(tSimplFrame)
 public:
  explicit tSimplFrame(const tRect& bounds);
  core::PString GetPalette() const override;
  void Draw() override;
  void HandleEvent(TEvent& e) override;
  virtual void SetUnder(tView* view);

  tView* PUnder = nullptr;
};

// The unit's start: the stream types of the lists, the outline, the calculator and the
// calendar, and the two stored tool windows.
void InitListsUnit();

}  // namespace cellui

#endif  // CELLUI_LISTS_H_
