// The key list of the browser dialogs and its viewer.
#include "browsers/key_list.h"

#include <algorithm>
#include <cstring>

#include "core/case_tables.h"
#include "core/exceptions.h"
#include "dblayer/dblayer.h"
#include "project/user_passwords.h"

namespace browsers {

// Turns the fields of a record into display elements and shows them in a list view that scrolls
// sideways, searches by typing and can be reordered. The viewer works on its own copy of the list
// GetKeyCollection sorts, so reordering and the information column leave the caller's list alone.
// HandleEvent raises Moving around the base handler, and FocusItem reads it to carry the element
// along; Search raises Searching so that FocusItem keeps the typed length. HandleEvent ends by
// writing the focused field number through DataTarget, if one is set.
VT_DEFINE_CLASS(tKeyListViewer, cellui::tListViewer, 0)
VT_DEFINE_CLASS(tOperRadioButton, dialogs::TInputRadioButton, 0)

namespace {

constexpr uint8_t kDialogPalette[] = {5, 26, 26, 27, 28, 29};
constexpr uint8_t kPopupPalette[] = {5, 6, 6, 7, 6, 6};
constexpr char kKeyMark = 9;

// For a text of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
// text is erased.
std::string Trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The name of the field that joins field n's part to the record; empty when none is known.
std::string JoiningName(dblayer::tIARecord* record, int n) {
  auto* merged = dynamic_cast<dblayer::tGRecord*>(record);
  if (merged == nullptr) return {};
  const uint16_t join = merged->GetMixerField(n);
  if (join < 1 || join > record->FieldNum()) return {};
  return record->FieldName(join);
}

}  // namespace

tKeyList GetKeyCollection(dblayer::tIARecord* record, uint32_t flags, uint16_t parts,
                          uint8_t mode) {
  tKeyList list;
  if (record == nullptr) return list;
  list.reserve(size_t(record->FieldNum()));
  for (int n = 1; n <= record->FieldNum(); ++n) {
    const uint32_t field_flags = dblayer::FieldFlag(record, n);
    const uint16_t part = record->GetFieldOwnRecNum(n) <= 1 ? kPartOwn : kPartJoined;
    if ((field_flags & flags) == 0 || (part & parts) == 0) continue;
    const std::string name = record->FieldName(n);
    const std::string self = record->FieldSelfName(n);
    const std::string table = record->GetOwnRecFromNum(n)->DataFName();
    // A match on either name is enough to leave the field out.
    if (project::IsSecretField(table, name) || project::IsSecretField(table, self)) continue;
    tKeyElem e;
    e.Field = uint16_t(n);
    e.Flags = field_flags;
    e.Part = part;
    e.Text = name;
    // Name A, self name B, full name C and joining field D give: A (B) "C" [D]. A part that is
    // empty or repeats the name is dropped.
    if (!self.empty() && self != name) e.Text += " (" + self + ")";
    const std::string full = record->FullFieldName(n);
    if (!full.empty() && full != name) e.Text += " \"" + full + "\"";
    if (part == kPartJoined) {
      const std::string join = JoiningName(record, n);
      if (!join.empty()) e.Text += " [" + join + "]";
    }
    // Both prefixes are two characters long, because the sort below skips exactly that many.
    if (mode >= 2)
      e.Text.insert(0, (field_flags & kFieldKey) ? std::string{kKeyMark, ' '} : std::string("  "));
    list.push_back(std::move(e));
  }
  const size_t skip = mode >= 2 ? 2 : 0;
  // Equal texts keep their field order. Bytes compare as unsigned, so characters above 127 sort
  // after the ASCII ones even where char is signed.
  std::stable_sort(list.begin(), list.end(), [skip](const tKeyElem& a, const tKeyElem& b) {
    const std::string_view x = std::string_view(a.Text).substr(std::min(skip, a.Text.size()));
    const std::string_view y = std::string_view(b.Text).substr(std::min(skip, b.Text.size()));
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(),
                                        [](char p, char q) { return uint8_t(p) < uint8_t(q); });
  });
  return list;
}

// ---- tKeyListViewer -------------------------------------------------------------------------

tKeyListViewer::tKeyListViewer(const cellui::tRect& bounds, cellui::tScrollBar* h_bar,
                               cellui::tScrollBar* v_bar, const tKeyList* elements)
    : tListViewer(bounds, 1, h_bar, v_bar) {
  // The raise has to leave the constructor, since the next statement dereferences the pointer.
  if (elements == nullptr)
    core::RaiseLogged(
        "Ошибка инициализации листалки списка ключей подсхемы: некорректный список ключей");
  Elements = *elements;
  SetRange(int16_t(Elements.size()));
  for (const tKeyElem& e : Elements)
    MaxWidth = std::max<int16_t>(MaxWidth, int16_t(e.Text.size() + 4));
}

void tKeyListViewer::GetData(void* rec) {
  // Field numbers start at 1, so 0 can stand for "nothing focused".
  const uint16_t field = FocusedItem >= 0 && size_t(FocusedItem) < Elements.size()
                             ? Elements[size_t(FocusedItem)].Field
                             : 0;
  std::memcpy(rec, &field, 2);
}

void tKeyListViewer::SetData(const void* rec) {
  // The pointer is kept, not the value: HandleEvent later writes through it, hence the cast that
  // drops const.
  DataTarget = static_cast<uint16_t*>(const_cast<void*>(rec));
  // A null target or a field that is not listed focuses the first element.
  int16_t at = 0;
  if (DataTarget != nullptr)
    for (size_t i = 0; i < Elements.size(); ++i)
      if (Elements[i].Field == *DataTarget) {
        at = int16_t(i);
        break;
      }
  FocusItemNum(at);
  DrawView();
}

core::PString tKeyListViewer::GetPalette() const {
  return PaletteChoice == 1 ? kPopupPalette : kDialogPalette;
}

std::string tKeyListViewer::GetText(int16_t item, int16_t max_len) {
  if (item < 0 || size_t(item) >= Elements.size()) return {};
  const tKeyElem& e = Elements[size_t(item)];
  std::string text;
  // Offset shifts the text alone, so the information column stays in place. With InfoLen 1, Info
  // "+" and Offset 2, PRICE becomes "+", three blanks and "ICE".
  if (InfoLen > 0) text = e.Info.substr(0, InfoLen) + "   ";
  if (size_t(Offset) < e.Text.size()) text += e.Text.substr(size_t(Offset));
  if (max_len >= 0 && text.size() > size_t(max_len)) text.resize(size_t(max_len));
  return text;
}

void tKeyListViewer::Draw() {
  tListViewer::Draw();
  if (InfoLen > 0 && InfoLen + 2 < Width)
    for (int y = 0; y < Height; ++y) WriteChar(InfoLen + 2, y, ' ', uint8_t(GetColor(1)), 1);
}

void tKeyListViewer::SetInfoLen(uint16_t width) {
  InfoLen = width;
  // Earlier column contents are lost here, so the width has to be set before SetInfoStr fills the
  // column.
  for (tKeyElem& e : Elements) e.Info.assign(width, ' ');
  MaxWidth = int16_t(MaxWidth + width);
  DrawView();
}

std::string tKeyListViewer::GetInfoStr(int index) const {
  return index >= 0 && size_t(index) < Elements.size() ? Elements[size_t(index)].Info
                                                       : std::string();
}

void tKeyListViewer::SetInfoStr(int index, std::string_view text) {
  if (index < 0 || size_t(index) >= Elements.size()) return;
  std::string& info = Elements[size_t(index)].Info;
  // Cut, then padded to exactly InfoLen, so the texts behind the column line up: at width 3, "ab"
  // gains a blank and "abcd" loses its d.
  info.assign(text.substr(0, InfoLen));
  info.resize(InfoLen, ' ');
  DrawView();
}

void tKeyListViewer::FocusItem(int16_t item) {
  // A focus change that Search did not cause ends the typed prefix; the next character starts a
  // new search.
  if (item != FocusedItem && !Searching) SearchLen = 0;
  // The element has to move before the base call changes FocusedItem, which is its old index.
  // Carrying A from 0 to 2 in A B C D erases it, leaving B C D, and inserts it at 2: B C A D, so
  // the focus lands on A again.
  if (Moving && FocusedItem >= 0 && size_t(FocusedItem) < Elements.size() && item >= 0 &&
      size_t(item) < Elements.size() && item != FocusedItem) {
    tKeyElem moved = std::move(Elements[size_t(FocusedItem)]);
    Elements.erase(Elements.begin() + FocusedItem);
    Elements.insert(Elements.begin() + item, std::move(moved));
  }
  tListViewer::FocusItem(item);
  // A negative FocusedItem becomes a huge size_t and fails this test. The pointer sent leads into
  // Elements, so it holds only until the list next changes.
  if (Owner != nullptr && size_t(FocusedItem) < Elements.size())
    cellui::Message(Owner, cellui::evBroadcast, cmKeyElemFocused,
                    reinterpret_cast<uintptr_t>(&Elements[size_t(FocusedItem)]));
}

bool tKeyListViewer::HorizontalKey(uint16_t key) {
  const int widest = MaxWidth + InfoLen;
  switch (key) {
    case cellui::kbHome:
      Offset = 0;
      break;
    case cellui::kbLeft:
      Offset = int16_t(std::max(0, Offset - 1));
      break;
    case cellui::kbRight:
      // Right may go one column further than End: with widest 60 and Width 40, End sets 20 and
      // Right stops at 21.
      Offset = int16_t(std::min(Offset + 1, std::max(0, widest - Width + 1)));
      break;
    case cellui::kbEnd:
      Offset = int16_t(std::max(0, widest - Width));
      break;
    default:
      return false;
  }
  DrawView();
  return true;
}

void tKeyListViewer::Search(uint16_t key) {
  if (FocusedItem < 0 || size_t(FocusedItem) >= Elements.size()) return;
  const char c = char(key & 0xFF);
  // Only the prefix length is stored; its characters are read back from the focused text, which
  // the last match made start with them. With PRICE focused and SearchLen 2, typing "i" looks for
  // PRI.
  std::string prefix = Trimmed(Elements[size_t(FocusedItem)].Text).substr(0, SearchLen);
  if (key == cellui::kbBack) {
    if (prefix.empty()) return;
    prefix.pop_back();
  } else if (uint8_t(c) > 31) {
    prefix += c;
  } else {
    return;
  }
  const std::string wanted = core::UpperCase(prefix);
  // The first match from the top wins, and a prefix emptied by Backspace matches element 0.
  // Without a match neither focus nor SearchLen changes, which HandleEvent reads as a key not
  // taken.
  for (size_t i = 0; i < Elements.size(); ++i) {
    const std::string text = core::UpperCase(Trimmed(Elements[i].Text));
    if (text.compare(0, wanted.size(), wanted) != 0) continue;
    Searching = true;
    FocusItemNum(int(i));
    Searching = false;
    SearchLen = uint16_t(prefix.size());
    DrawView();
    return;
  }
}

void tKeyListViewer::HandleEvent(cellui::TEvent& e) {
  if (PaletteChoice == 1) {
    if ((e.What == cellui::evMouseDown && e.Double) ||
        (e.What == cellui::evKeyDown && e.KeyCode == cellui::kbEnter)) {
      EndModal(10);
      ClearEvent(e);
    } else if ((e.What == cellui::evKeyDown && e.KeyCode == cellui::kbEsc) ||
               (e.What == cellui::evCommand && e.Command == 11)) {
      EndModal(11);
      ClearEvent(e);
    }
  }
  if (e.What == cellui::evMouseDown) {
    cellui::tPoint local;
    MakeLocal({int16_t(e.X), int16_t(e.Y)}, local);
    // A press carries the element only if it hits the row already focused; a press elsewhere just
    // moves the focus.
    Moving = MouseInView({int16_t(e.X), int16_t(e.Y)}) && local.Y + TopItem == FocusedItem;
    tListViewer::HandleEvent(e);
    Moving = false;
  } else if (e.What == cellui::evKeyDown) {
    const uint16_t key = e.KeyCode;
    if (HorizontalKey(key)) {
      ClearEvent(e);
    } else {
      Moving = (e.ShiftState & cellui::kbShift) != 0;
      tListViewer::HandleEvent(e);
      Moving = false;
      // Search sees only keys the base list left unhandled, and a key it cannot use stays in the
      // event for others.
      if (e.What == cellui::evKeyDown) {
        const uint16_t before = SearchLen;
        const int16_t focus = FocusedItem;
        Search(key);
        if (SearchLen != before || FocusedItem != focus) ClearEvent(e);
      }
    }
  } else if (e.What != cellui::evNothing) {
    tListViewer::HandleEvent(e);
  }
  if (DataTarget != nullptr && FocusedItem >= 0 && size_t(FocusedItem) < Elements.size())
    *DataTarget = Elements[size_t(FocusedItem)].Field;
}

// ---- tOperRadioButton -----------------------------------------------------------------------

void tOperRadioButton::Press(int item) {
  // The base class goes first, so the owner hears the broadcast after the button has handled the
  // change.
  dialogs::TInputRadioButton::Press(item);
  if (Owner != nullptr)
    cellui::Message(Owner, cellui::evBroadcast, cmOperButtonChanged,
                    reinterpret_cast<uintptr_t>(this));
}

void tOperRadioButton::MovedTo(int item) {
  dialogs::TInputRadioButton::MovedTo(item);
  if (Owner != nullptr)
    cellui::Message(Owner, cellui::evBroadcast, cmOperButtonChanged,
                    reinterpret_cast<uintptr_t>(this));
}

}  // namespace browsers
