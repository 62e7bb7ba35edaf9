// List boxes over collections of short strings, and the sorted one that follows the letters
// typed.
//
// Stored form of both, after the list viewer's: the collection as an object (Put), nil when
// there is none.
#include <algorithm>
#include <cstring>

#include "cellui/cellui.h"
#include "core/case_tables.h"

namespace cellui {

// Feeds the list viewer from a collection of short strings that the box owns: the viewer draws,
// focuses and scrolls, and calls GetText for the strings. NewList swaps the collection and resets
// range and focus, and SetData goes through it. The sorted box lets the viewer have each event
// first and uses the character keys left over to extend a prefix. SearchLength counts how many
// characters of the focused item that prefix covers, so it falls back to 0 when the focus moves by
// other means or the list changes.
VT_DEFINE_CLASS(tListBox, tListViewer, 16)
VT_DEFINE_CLASS(tSortedListBox, tListBox, 53)

namespace {
constexpr uint8_t kListBoxPalette[] = {5, 6, 6, 7, 6, 6};
// The dialog palette that list boxes map straight through (39 entries).
constexpr uint8_t kBlueDialogEntries = 39;
}  // namespace

tListBox::tListBox() = default;

tListBox::tListBox(const tRect& bounds, int16_t num_cols, tScrollBar* v_bar)
    : tListViewer(bounds, num_cols, nullptr, v_bar) {
  SetRange(0);
}

tListBox::~tListBox() {
  try {
    if (Items != nullptr) core::DisposeObject(Items);
  } catch (...) {
    // A destructor does not raise; Done reports what freeing the items raises.
  }
}

void tListBox::Done() {
  tListViewer::Done();
  if (Items != nullptr) core::DisposeObject(Items);
}

core::PString tListBox::GetPalette() const {
  core::PString owner = Owner ? Owner->GetPalette() : nullptr;
  // The length of the owner's palette decides; without an owner the box uses its own.
  if (owner != nullptr && owner[0] == kBlueDialogEntries) return tListViewer::GetPalette();
  return kListBoxPalette;
}

void tListBox::Store(core::tStream& s) {
  tListViewer::Store(s);
  s.Put(Items);
}

void tListBox::Load(core::tStream& s) {
  tListViewer::Load(s);
  core::tSObject* object = s.Get();
  Items = dynamic_cast<core::tCollection*>(object);
  // A nil object is a valid empty list. An object of another class has no owner yet, so it is
  // disposed of before the error is raised.
  if (object != nullptr && Items == nullptr) {
    core::DisposeObject(object);
    s.RaiseException(core::stGetError, 0);
  }
}

void tListBox::GetData(void* rec) {
  // The record carries the collection's pointer, not a copy; the box still owns it.
  tListBoxRec r{Items, uint16_t(FocusedItem)};
  std::memcpy(rec, &r, sizeof r);
}

void tListBox::SetData(const void* rec) {
  tListBoxRec r;
  std::memcpy(&r, rec, sizeof r);
  // Takes ownership of the collection. The selection must follow, because NewList sets the range
  // that clamps it and moves the focus to 0.
  NewList(r.Items);
  FocusItemNum(r.Selection);
  DrawView();
}

std::string tListBox::GetText(int16_t item, int16_t max_len) {
  // Range and the collection's count are set separately and may differ, so both are checked.
  if (Items == nullptr || item < 0 || item >= Range || item >= Items->Count()) return {};
  auto* s = static_cast<core::PString>(Items->At(item));
  if (s == nullptr) return {};
  std::string_view text = core::ShortStrView(s);
  return std::string(text.substr(0, size_t(std::max<int16_t>(max_len, 0))));
}

void tListBox::NewList(core::tCollection* items) {
  // Passing the current collection again keeps it and just refreshes range and focus. Otherwise
  // Items is switched first, so it does not point at the old collection during its disposal.
  if (items != Items) {
    core::tCollection* old = Items;
    Items = items;
    if (old != nullptr) core::DisposeObject(old);
  }
  SetRange(Items ? Items->Count() : 0);
  if (Range > 0) FocusItem(0);
  DrawView();
}

// ---- Sorted list box --------------------------------------------------------------------------

tSortedListBox::tSortedListBox() = default;

tSortedListBox::tSortedListBox(const tRect& bounds, int16_t num_cols, tScrollBar* v_bar)
    : tListBox(bounds, num_cols, v_bar) {
  ShowCursor();
  SetCursor(1, 0);
}

void tSortedListBox::NewList(core::tCollection* items) {
  tListBox::NewList(items);
  SearchLength = 0;
}

void tSortedListBox::HandleEvent(TEvent& e) {
  const int16_t old_focus = FocusedItem;
  tListBox::HandleEvent(e);
  if (FocusedItem != old_focus) SearchLength = 0;
  // Keys the viewer acted on were cleared by it and do not get here; keys with a zero low byte
  // carry no character.
  if (e.What == evKeyDown && (e.KeyCode & 0xFF) != 0) Search(e, old_focus);
}

int tSortedListBox::SearchIndex(const std::string& wanted, uint16_t) {
  // Range means not found, which is also the answer for a collection that is not sorted.
  int index = Range;
  if (auto* sorted = dynamic_cast<core::tSortedCollection*>(Items)) {
    std::string key = GetKey(wanted).substr(0, 255);
    uint8_t buffer[256];
    buffer[0] = uint8_t(key.size());
    std::memcpy(buffer + 1, key.data(), key.size());
    sorted->Search(buffer, index);
  }
  return index;
}

void tSortedListBox::Search(TEvent& e, int16_t old_focus) {
  const char ch = char(e.KeyCode & 0xFF);
  const std::string cur = Range > 0 ? GetText(FocusedItem, 255) : std::string();
  const uint16_t old_length = SearchLength;
  std::string wanted;
  if (ch == 8) {
    if (SearchLength == 0) return;
    --SearchLength;
    wanted = cur.substr(0, SearchLength);
  } else if (ch == '.') {
    // A dot extends the match to the text before the item's first dot: 6 characters for
    // readme.txt, 0 without a dot.
    size_t dot = cur.find('.');
    SearchLength = dot == std::string::npos ? 0 : uint16_t(dot);
    wanted = cur;
  } else {
    ++SearchLength;
    // The prefix comes from the focused item, not from stored keystrokes: with beta focused and
    // one character matched, r gives br.
    wanted = cur.substr(0, size_t(SearchLength - 1)) + ch;
  }
  const int index = SearchIndex(wanted, e.ShiftState);
  if (index >= Range) {
    SearchLength = old_length;
  } else {
    const std::string found = GetText(int16_t(index), 255);
    const size_t n = SearchLength;
    // The index may be just a nearby place, so the item found must really begin with the prefix,
    // ignoring case. If not, the old length returns and the key has no effect on the search.
    bool same = found.size() >= n && wanted.size() >= n;
    for (size_t i = 0; same && i < n; ++i)
      same = core::UpCase(found[i]) == core::UpCase(wanted[i]);
    if (!same) {
      SearchLength = old_length;
    } else if (index == old_focus) {
      SetCursor(int16_t(Cursor.X + SearchLength - old_length), Cursor.Y);
    } else {
      FocusItem(int16_t(index));
      DrawView();
      // Draw puts the cursor on the item's first character, so the full length is added after
      // redrawing; above, with the item unchanged, just the difference is.
      SetCursor(int16_t(Cursor.X + SearchLength), Cursor.Y);
    }
  }
  const bool latin = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
  // Latin letters are consumed even when nothing matches; other characters that changed nothing
  // stay available.
  if (SearchLength != old_length || latin) ClearEvent(e);
}

}  // namespace cellui
