// The container dialog, the multi-page dialog and the password dialog.
#include <algorithm>

#include "core/object_stream.h"
#include "core/owned.h"
#include "core/static_text.h"
#include "dialogs/dialogs.h"

namespace dialogs {

// Runs dialogs that accept in stages, spreads controls over pages and asks for a password. On OK,
// tDialogCont asks WorkMitExit, broadcasts the store and stored commands, and then hands the
// command to the base class. tMultiDialog keeps its pages' views in one group and shows a page by
// shifting their tops by whole heights, so CurrentPage and the tops must change together, as
// GetNextPage does. Focus changes reach it through SetCurrent, keys and the page bar through
// HandleEvent. The password functions run one tDialogCont again and again until the check agrees
// or the user cancels.
VT_DEFINE_CLASS(tDialogCont, cellui::tDialog, 210)
VT_DEFINE_CLASS(tMultiDialog, tDialogCont, 2374)

using cellui::evBroadcast;
using cellui::evCommand;
using cellui::evKeyDown;
using cellui::tRect;
using cellui::TEvent;
using cellui::tView;

namespace {
}  // namespace

// ---- tDialogCont ------------------------------------------------------------------------------

tDialogCont::tDialogCont(const tRect& bounds, std::string_view title)
    : cellui::tDialog(bounds, title) {}

// In a tMultiDialog this call lands in its own Valid, which also shows the page of the refusing
// control. It runs before the store broadcast, so a refusal comes before anything is written back.
bool tDialogCont::WorkMitExit() { return Valid(cmValidAccept); }

void tDialogCont::HandleEvent(TEvent& e) {
  if (e.What == evCommand && e.Command == cellui::cmOK) {
    if (!WorkMitExit()) {
      ClearEvent(e);
      return;
    }
    // This stands outside the try: a failure while storing passes on without the reload broadcast.
    // Receivers of the second broadcast find the values already written.
    cellui::Message(this, evBroadcast, cmStoreValues, 0);
    try {
      cellui::Message(this, evBroadcast, cmValuesStored, 0);
    } catch (...) {
      cellui::Message(this, evBroadcast, cmReloadValues, 0);
      throw;
    }
  }
  cellui::tDialog::HandleEvent(e);
}

// ---- tMultiDialog -----------------------------------------------------------------------------

tMultiDialog::tMultiDialog(const tRect& bounds, std::string_view title)
    : tDialogCont(bounds, title) {}

void tMultiDialog::Done() {
  // The bar and the indicator are subviews: the group frees them.
  PageBar = nullptr;
  PageIndicator = nullptr;
  PageFocus.clear();
  PageViews.clear();
  tDialogCont::Done();
}

// Tops are relative to the shown page and wrap round, so the page follows from both. With Height
// 20, 3 pages and CurrentPage 1, a view at top 45 gives (45 / 20 + 1) % 3 = 0, the first page.
// Without pages or height the answer is 0, which avoids a division by zero.
int tMultiDialog::PageOf(const tView* view) const {
  if (PageCount == 0 || Height <= 0) return 0;
  return (view->Top / Height + CurrentPage) % PageCount;
}

void tMultiDialog::MakePageBar() {
  if (PageBar == nullptr) {
    PageBar = StandardScrollBar(cellui::sbVertical);
    // When MultiInsert calls this, PageCount does not yet include the new page and may be 0;
    // MultiInsert sets the range again once the count is raised.
    PageBar->SetParams(CurrentPage, 0, std::max(PageCount - 1, 0), 1, 1);
  }
  if (PageIndicator == nullptr) {
    PageIndicator = new cellui::tIndicator(tRect{{1, int16_t(Height - 1)}, {10, Height}});
    Insert(PageIndicator);
  }
  if (PageFocus.empty()) PageFocus.resize(2, nullptr);
}

void tMultiDialog::ShowPageState() {
  if (PageBar != nullptr) {
    PageBar->SetValue(CurrentPage);
    PageBar->DrawView();
  }
  if (PageIndicator != nullptr)
    PageIndicator->SetValue({int16_t(std::max(PageCount - 1, 0)), int16_t(CurrentPage)}, false);
}

void tMultiDialog::MultiInsert(tView* view, int page) {
  if (page <= 0 || view == nullptr) return;
  Insert(view);
  // The offset counts from the first page, so views are added while CurrentPage is 0. With Height
  // 20, a view given top 3 on page 3 goes to 3 + 2 * 20 = 43.
  view->MoveTo(view->Left, int16_t(view->Top + (page - 1) * Height));
  PageViews.push_back(view);
  if (page > 1 || PageCount == 0) {
    if (page > 1) MakePageBar();
  }
  if (PageFocus.size() < size_t(page) + 1) PageFocus.resize(size_t(page) + 1, nullptr);
  const bool selectable = (view->Options & cellui::ofSelectable) != 0;
  // A number above the highest so far becomes the new PageCount, even if numbers were skipped. The
  // first selectable view put on a page becomes its initial focus.
  if (page > PageCount) {
    PageFocus[size_t(page)] = selectable ? view : nullptr;
    PageCount = uint16_t(page);
    if (PageBar != nullptr) PageBar->SetParams(PageBar->Value, 0, page - 1, 1, 1);
    if (PageIndicator != nullptr)
      PageIndicator->SetValue(
          {int16_t(page - 1), int16_t(PageBar != nullptr ? PageBar->Value : 0)}, false);
  } else if (PageFocus[size_t(page)] == nullptr && selectable) {
    PageFocus[size_t(page)] = view;
  }
}

void tMultiDialog::GetNextPage(int page, bool remember) {
  if (PageCount == 0 || page == CurrentPage || page < 0 || page >= PageCount) return;
  if (remember && size_t(CurrentPage) + 1 < PageFocus.size())
    PageFocus[size_t(CurrentPage) + 1] = Current;
  Lock();
  // While Paging is set, SetCurrent does not call back into this method when Select below moves
  // the focus.
  Paging = 1;
  try {
    const int span = PageCount * Height;
    for (tView* v : PageViews) {
      // A view taken out of the dialog since is no longer ours to move.
      if (IndexOf(v) == 0) continue;
      // Adding PageCount keeps the sum from going negative, and the remainder wraps views that
      // leave the top round to the far end. Height 20, 3 pages, from page 0 to 1: a view at 25
      // goes to (25 + 40) % 60 = 5, one at 5 goes to 45.
      int top = (v->Top + (CurrentPage + PageCount - page) * Height) % span;
      v->Top = int16_t(top);
    }
    CurrentPage = uint16_t(page);
    if (remember) {
      // The remembered view may since have been removed, lost its selectable option or lie
      // elsewhere; then a neighbour on the shown page is searched for.
      tView* focus = size_t(page) + 1 < PageFocus.size() ? PageFocus[size_t(page) + 1] : nullptr;
      if (focus != nullptr && IndexOf(focus) != 0 && (focus->Options & cellui::ofSelectable) &&
          focus->Top >= 0 && focus->Top < Height)
        focus->Select();
      else
        SelectNextInPage(false);
    }
  } catch (...) {
    // The views have already moved when selecting fails, so the bar and the screen are brought in
    // line with the new page before the exception goes on.
    ShowPageState();
    Redraw();
    Paging = 0;
    Unlock();
    throw;
  }
  ShowPageState();
  Redraw();
  Paging = 0;
  Unlock();
}

// Walks the ring of subviews to the first visible, enabled, selectable one whose top is on the
// shown page. Coming back to Current ends the walk, so a lone control keeps the focus, as does one
// that refuses to be left. Tab passes false and goes through Prev().
void tMultiDialog::SelectNextInPage(bool forwards) {
  if (Current == nullptr || !Current->Valid(cmValidLeave)) return;
  tView* p = Current;
  for (;;) {
    p = forwards ? p->Next : p->Prev();
    if (p == Current) return;
    if ((p->State & (cellui::sfVisible | cellui::sfDisabled)) == cellui::sfVisible &&
        (p->Options & cellui::ofSelectable) && p->Top >= 0 && p->Top < Height) {
      p->Select();
      return;
    }
  }
}

tView* tMultiDialog::ValidSizeRel(uint16_t command, int limit) {
  for (tView* v = First(); v != nullptr; v = v->NextView())
    if (v->Top < limit && !v->Valid(command)) return v;
  return nullptr;
}

bool tMultiDialog::Valid(uint16_t command) {
  if (command == cmValidAccept && PageCount > 0) {
    // The scan replaces the base check so that the refusing view is known and its page can be
    // shown; GetNextPage leaves the focus alone here.
    tView* refusing = ValidSizeRel(command, PageCount * Height);
    if (refusing == nullptr) return true;
    GetNextPage(PageOf(refusing), false);
    return false;
  }
  if (command == cmValidPage) return ValidSizeRel(cmValidLeave, Height) == nullptr;
  return tDialogCont::Valid(command);
}

void tMultiDialog::SetCurrent(tView* view, int mode) {
  tDialogCont::SetCurrent(view, mode);
  // When the focus lands on a view of another page, that page is shown. The focus is already
  // chosen, so GetNextPage is told neither to remember nor to pick one.
  if (!Paging && PageCount > 0 && Current != nullptr) GetNextPage(PageOf(Current), false);
}

void tMultiDialog::HandleEvent(TEvent& e) {
  if (e.What == evKeyDown && (e.KeyCode == cellui::kbTab || e.KeyCode == cellui::kbShiftTab)) {
    SelectNextInPage(e.KeyCode == cellui::kbShiftTab);
    ClearEvent(e);
    return;
  }
  tView* old = Current;
  const int old_page = CurrentPage;
  const bool key = e.What == evKeyDown;
  const uint16_t code = e.KeyCode;
  const bool page_bar_moved = e.What == evBroadcast && e.Command == cellui::cmScrollBarChanged &&
                              PageBar != nullptr &&
                              e.Info == reinterpret_cast<uintptr_t>(PageBar);
  tDialogCont::HandleEvent(e);
  if (page_bar_moved && PageBar->Value != CurrentPage) {
    // A control that refuses to be left keeps the page, and ShowPageState puts the bar back to it.
    if (Current == nullptr || Current->Valid(cmValidLeave)) GetNextPage(PageBar->Value, true);
    else ShowPageState();
  }
  if (!key) return;
  if (e.What == evKeyDown && code == cellui::kbPgUp) {
    if (CurrentPage > 0 && (Current == nullptr || Current->Valid(cmValidLeave)))
      GetNextPage(CurrentPage - 1, true);
  } else if (e.What == evKeyDown && code == cellui::kbPgDn) {
    if (CurrentPage + 1 < PageCount && (Current == nullptr || Current->Valid(cmValidLeave)))
      GetNextPage(CurrentPage + 1, true);
  } else if (Current != old && PageCount > 0) {
    // The old view is remembered for the page noted before the base class ran, because SetCurrent
    // may have turned the page since.
    if (size_t(old_page) + 1 < PageFocus.size() && old != nullptr && IndexOf(old) != 0)
      PageFocus[size_t(old_page) + 1] = old;
    if (Current != nullptr) GetNextPage(PageOf(Current), false);
  }
  if (e.What == evKeyDown) ClearEvent(e);
}

// Stored form, after the dialog's: PageBar and PageIndicator as subview indexes (2 each, 0
// for none), the number of page-focus entries (2) and each as a subview index, CurrentPage
// (2), PageCount (2), the number of page views (2) and each as a subview index.
void tMultiDialog::Store(core::tStream& s) {
  // The base part goes first: the indexes below name subviews, which Load must have read before it
  // can turn an index into a pointer.
  tDialogCont::Store(s);
  PutSubViewPtr(s, PageBar);
  PutSubViewPtr(s, PageIndicator);
  s.WriteU16(uint16_t(PageFocus.size()));
  for (tView* v : PageFocus) PutSubViewPtr(s, v);
  s.WriteU16(CurrentPage);
  s.WriteU16(PageCount);
  s.WriteU16(uint16_t(PageViews.size()));
  for (tView* v : PageViews) PutSubViewPtr(s, v);
}

void tMultiDialog::Load(core::tStream& s) {
  tDialogCont::Load(s);
  PageBar = dynamic_cast<cellui::tScrollBar*>(GetSubViewPtr(s));
  PageIndicator = dynamic_cast<cellui::tIndicator*>(GetSubViewPtr(s));
  uint16_t n = s.ReadU16();
  s.CheckRemaining(2 * int64_t(n));
  PageFocus.assign(n, nullptr);
  for (tView*& v : PageFocus) v = GetSubViewPtr(s);
  CurrentPage = s.ReadU16();
  PageCount = s.ReadU16();
  n = s.ReadU16();
  s.CheckRemaining(2 * int64_t(n));
  PageViews.clear();
  for (uint16_t i = 0; i < n; ++i)
    if (tView* v = GetSubViewPtr(s)) PageViews.push_back(v);
  if (PageCount > 0 && CurrentPage >= PageCount) CurrentPage = 0;
  if (PageCount == 0) CurrentPage = 0;
  if (PageFocus.size() < size_t(PageCount) + 1) PageFocus.resize(size_t(PageCount) + 1, nullptr);
}

// ---- Password dialog --------------------------------------------------------------------------

tDialogCont* MakeMyDialog(int max_length, std::string_view title, std::string_view text,
                          std::string_view label) {
  max_length = std::clamp(max_length, 1, 255);
  const int b = std::max<int>(6, int(label.size()));
  int w = b + 22;
  uint16_t widest = 0, lines = 0;
  if (!text.empty()) {
    core::GetStaticTextInfo(text, b + 18, widest, lines);
    lines = std::min<uint16_t>(lines, 15);
    w = std::max(w, widest + 4);
  }
  // Three lines of text give h = 11 and e = 6: text on rows 2 to 4, the field on row 6, the
  // buttons from row 8. Without text the field is on row 2 and 7 rows are enough.
  const int h = text.empty() ? 7 : lines + 8;
  auto* d = new tDialogCont(tRect{{0, 0}, {int16_t(w), int16_t(h)}}, title);
  int e = 2;
  if (!text.empty()) {
    int x = (w - widest) / 2;
    d->Insert(new cellui::tStaticText(
        tRect{{int16_t(x), 2}, {int16_t(x + widest), int16_t(2 + lines)}}, text));
    e = lines + 3;
  }
  auto* field = new TInputString(nullptr, tRect{{int16_t(b + 6), int16_t(e)},
                                                {int16_t(b + max_length + 8), int16_t(e + 1)}},
                                 max_length);
  field->SetFlags(ifHidden);
  d->Insert(field);
  d->Insert(new cellui::tLabel(tRect{{2, int16_t(e)}, {int16_t(b + 3), int16_t(e + 1)}}, label,
                               field));
  // Two buttons of 11 cells with equal gaps: at w = 28 the gap is 2, and they run from column 2 to
  // 13 and from 15 to 26.
  const int gap = (w - 22) / 3;
  d->Insert(new cellui::tButton(tRect{{int16_t(gap), int16_t(e + 2)}, {int16_t(gap + 11), int16_t(e + 4)}},
                                "Принять", cellui::cmOK, cellui::bfDefault));
  const int end = b + 22 - gap;
  d->Insert(new cellui::tButton(tRect{{int16_t(end - 11), int16_t(e + 2)}, {int16_t(end), int16_t(e + 4)}},
                                "~О~тказ", cellui::cmCancel, cellui::bfNormal));
  field->Select();
  d->Options |= cellui::ofCenterX | cellui::ofCenterY;
  return d;
}

bool ExecDialog(cellui::tDialog* dialog, std::string& text) {
  if (dialog == nullptr || cellui::Desktop() == nullptr) return false;
  // Room for a length byte and 255 characters, or for the dialog's own data if larger. The zeros
  // hand the field an empty string.
  std::vector<uint8_t> data(std::max<size_t>(256, dialog->DataSize()), 0);
  text.clear();
  dialog->SetData(data.data());
  const uint16_t result = cellui::Desktop()->ExecView(dialog);
  dialog->GetData(data.data());
  text.assign(reinterpret_cast<const char*>(data.data()) + 1, data[0]);
  std::fill(data.begin(), data.end(), 0);
  return result == cellui::cmOK;
}

bool InputPassWord(const tPasswordCheck& check, int max_length, std::string_view title,
                   std::string_view text, std::string_view label) {
  core::Owned<tDialogCont> d(MakeMyDialog(std::max(max_length, 11), title, text, label));
  bool right = false;
  std::string entered;
  try {
    while (ExecDialog(d.get(), entered)) {
      right = check && check(entered);
      std::fill(entered.begin(), entered.end(), '\0');
      if (right) break;
      cellui::MessageBoxSt(std::string(label) + " введен неверно",
                           cellui::mfError | cellui::mfOKButton);
    }
  } catch (...) {
    std::fill(entered.begin(), entered.end(), '\0');
    throw;
  }
  std::fill(entered.begin(), entered.end(), '\0');
  // Released from its owner first, so that the dialog is freed once, by DestroyView.
  cellui::DestroyView(d.release());
  return right;
}

bool InputPassWord(std::string_view expected, std::string_view title, std::string_view text,
                   std::string_view label) {
  std::string want(expected);
  auto check = [&want](std::string_view entered) { return ConstantTimeEqual(want, entered); };
  bool right = InputPassWord(check, int(expected.size()), title, text, label);
  std::fill(want.begin(), want.end(), '\0');
  return right;
}

}  // namespace dialogs
