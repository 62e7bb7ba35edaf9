// Pop-up selection lists.
#include "dialogs/popup_lists.h"

#include <algorithm>

#include "core/owned.h"
#include "core/res_strings.h"
#include "core/short_strings.h"

namespace dialogs {

using cellui::tRect;

namespace {

constexpr uint16_t kListHelpCtx = 1202;

// Items must be length-prefixed strings; null entries are skipped, and a null collection gives 0.
int LongestItem(core::tCollection* items) {
  int longest = 0;
  for (int i = 0; items != nullptr && i < items->Count(); ++i) {
    auto* s = static_cast<core::PString>(items->At(i));
    if (s != nullptr) longest = std::max<int>(longest, int(core::ShortStrView(s).size()));
  }
  return longest;
}

}  // namespace

tSelMask AllValuesMask() {
  tSelMask m;
  m.fill(0xFF);
  return m;
}

// Places the window one cell right of and below the rectangle's corner. On an 80 by 25 desktop, a
// rectangle from (10,5) to (20,6) with 3 items of at most 12 characters gives a window from (11,6)
// to (27,11): 16 wide, 3 rows and the frame.
cellui::tListWindow* SelectionList(const tRect& rect, core::tCollection* items) {
  cellui::tView* desk = cellui::Desktop();
  if (desk == nullptr || items == nullptr) return nullptr;
  tRect extent;
  desk->GetExtent(extent);
  const int desk_w = extent.B.X, desk_h = extent.B.Y;
  const int count = items->Count();
  int width = LongestItem(items) + 4;
  if (width < rect.B.X - rect.A.X + 1) width = rect.B.X - rect.A.X + 1;
  width = std::min(width, desk_w - 8);
  tRect r = rect;
  core::tRect_Move(r, 1, 1);
  r.B.X = int16_t(r.A.X + width);
  // The width was capped at desk_w - 8, so shifting left cannot push the window past the left
  // edge.
  if (r.B.X > desk_w - 1) {
    const int shift = r.B.X - (desk_w - 1);
    r.A.X = int16_t(r.A.X - shift);
    r.B.X = int16_t(r.B.X - shift);
  }
  r.B.Y = int16_t(rect.A.Y + count + 3);
  if (r.B.Y > desk_h) {
    // With 25 rows, top 22 and 5 items, only 3 rows remain, less than 25 / 4 = 6, so the window
    // spans 14 to 21. Otherwise it stays below, is cut at the desktop's bottom, and the list
    // scrolls.
    if (desk_h - r.A.Y < desk_h / 4) {
      // Too little room below: the list goes above the place.
      const int top = r.A.Y;
      r.B.Y = int16_t(top - 1);
      r.A.Y = int16_t(count + 4 < top - 1 ? top - count - 3 : 2);
    } else {
      r.B.Y = int16_t(desk_h - 1);
    }
  }
  auto* w = new cellui::tListWindow(r);
  w->HelpCtx = kListHelpCtx;
  tRect inner;
  w->GetExtent(inner);
  core::tRect_Grow(inner, -1, -1);
  auto* list = new cellui::tListBox(inner, 1,
                                    w->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard));
  w->tInsert(list);
  w->Viewer = list;
  cellui::tListBoxRec rec{items, 0};
  list->SetData(&rec);
  list->Select();
  return w;
}

// Must run before the window is destroyed, so that the list box no longer refers to the caller's
// collection. A null window or another kind of viewer is ignored.
void ReleaseSelectionList(cellui::tListWindow* window) {
  if (auto* list = window != nullptr ? dynamic_cast<cellui::tListBox*>(window->Viewer) : nullptr)
    list->Items = nullptr;
}

core::tStringCollection* GetMaskStrList(uint16_t first_id, int count, const tSelMask& mask) {
  core::Owned<core::tStringCollection> list(new core::tStringCollection(16, 16));
  // With 0, 2 and 5 allowed and count 4, the list holds the strings first_id and first_id + 2.
  for (int v = 0; v < std::min(count, 255); ++v) {
    if (!MaskAllows(mask, v)) continue;
    const std::string text = core::LoadResString(core::ResString(uint32_t(first_id) + uint32_t(v)));
    // Kept in string-table order, never sorted: the position stands for the value.
    list->AtInsert(list->Count(), const_cast<uint8_t*>(core::NewShortStr(text)));
  }
  return list.release();
}

int SelectColItem(const tRect& rect, core::tCollection* items, int value, const tSelMask& mask) {
  cellui::tGroup* desk = cellui::Desktop();
  if (desk == nullptr || items == nullptr) return -1;
  tRect local = rect;
  desk->MakeLocal(rect.A, local.A);
  desk->MakeLocal(rect.B, local.B);
  cellui::tListWindow* w = SelectionList(local, items);
  if (w == nullptr) return -1;
  int result = -1;
  try {
    // The items must match the mask entry for entry, since positions are converted through it both
    // ways. A value with no position focuses the first item.
    const int position = Value2Sel(value, mask);
    w->Viewer->FocusItem(int16_t(position < 0 ? 0 : position));
    if (desk->ExecView(w) == cellui::cmOK) result = Sel2Value(w->Viewer->FocusedItem + 1, mask);
  } catch (...) {
    ReleaseSelectionList(w);
    cellui::DestroyView(w);
    throw;
  }
  ReleaseSelectionList(w);
  cellui::DestroyView(w);
  return result;
}

int SelectAction(const tRect& rect, uint16_t first_id, int count, int value, const tSelMask& mask) {
  core::tStringCollection* items = nullptr;
  // Only loading is covered: an exception from running the list goes on to the caller.
  try {
    items = GetMaskStrList(first_id, count, mask);
  } catch (const std::exception&) {
    return -1;
  }
  core::Owned<core::tStringCollection> held(items);
  const int result = SelectColItem(rect, items, value, mask);
  core::DisposeObject(held);
  return result;
}

// With 0, 2 and 5 allowed, position 3 gives 5, and positions 0 and 4 both give 0.
int Sel2Value(int position, const tSelMask& mask) {
  int first = -1, seen = 0;
  for (int v = 0; v < 256; ++v) {
    if (!MaskAllows(mask, v)) continue;
    if (first < 0) first = v;
    if (++seen == position) return v;
  }
  return first;
}

// With 0, 2 and 5 allowed, 5 gives 2, and the disallowed 3 gives 1, the position of the nearest
// lower allowed value. A negative value gives -1.
int Value2Sel(int value, const tSelMask& mask) {
  int allowed = 0;
  for (int v = 0; v <= std::min(value, 255); ++v)
    if (MaskAllows(mask, v)) ++allowed;
  return allowed - 1;
}

}  // namespace dialogs
