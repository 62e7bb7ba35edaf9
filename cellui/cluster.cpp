// Clusters of radio buttons and check boxes, and the item lists they are built from.
#include <algorithm>
#include <cstring>

#include "cellui/cellui.h"
#include "core/case_tables.h"
#include "core/log_hook.h"
#include "core/object_stream.h"
#include "core/object_stream_format.h"
#include "core/stream_registry.h"

namespace cellui {

// Keeps a group of labelled items with a 16-bit Value, one current item and a mask of enabled
// items. Mouse and key events move the current item or reach DoPress, which asks the guard,
// presses, redraws and then notifies. A press on a check box, like data set from a record, changes
// Value through SetValue, which sends an event that DefaultValue stores, so that handler must be
// installed first. Items fill a column from top to bottom before starting the next; drawing, hit
// testing and the cursor share that layout.
VT_DEFINE_CLASS(tCluster, tView, 13)
VT_DEFINE_CLASS(tRadioButtons, tCluster, 14)
VT_DEFINE_CLASS(tCheckBoxes, tCluster, 15)

namespace {
constexpr uint8_t kClusterPalette[] = {5, 16, 17, 18, 18, 31};
constexpr int kMaxItemEnd = 126;
// Items are short strings when stored.
constexpr int16_t kMaxStoredItems = 0x7FFF;
}  // namespace

// ---- Item lists -----------------------------------------------------------------------------

TSItem* NewSItem(std::string_view text, TSItem* next) {
  auto* item = new TSItem;
  // 255 characters is the most a short string can hold, and the items are stored as such; the rest
  // is cut off.
  item->Value = std::string(text.substr(0, 255));
  item->Next = next;
  return item;
}

// Builds from the back, so each new node links to the one made before it. Texts of size 3 with
// last 5 give items 0 to 2, followed by tail; an empty vector returns tail itself.
TSItem* NewSItems(const std::vector<std::string>& texts, int last, TSItem* tail) {
  last = std::min(last, int(texts.size()) - 1);
  TSItem* head = tail;
  try {
    for (int i = last; i >= 0; --i) head = NewSItem(texts[size_t(i)], head);
  } catch (...) {
    // Frees only the nodes made here; tail still belongs to the caller.
    while (head != tail) {
      TSItem* next = head->Next;
      delete head;
      head = next;
    }
    throw;
  }
  return head;
}

void FreeSItem(TSItem*& items) {
  while (items != nullptr) {
    TSItem* next = items->Next;
    delete items;
    items = next;
  }
}

// ---- Cluster --------------------------------------------------------------------------------

tCluster::tCluster() {
  core::InstallEventHandler(this, kEvClusterValue,
                            core::tEventHandler::Of<&tCluster::DefaultValue>(this));
}

// Takes over the list: the labels are copied and the nodes freed, so the caller must not use it
// afterwards.
tCluster::tCluster(const tRect& bounds, TSItem* items) : tView(bounds) {
  Options |= ofSelectable | ofFirstClick | ofPreProcess | ofPostProcess;
  for (TSItem* p = items; p != nullptr; p = p->Next) Items.push_back(p->Value);
  FreeSItem(items);
  core::InstallEventHandler(this, kEvClusterValue,
                            core::tEventHandler::Of<&tCluster::DefaultValue>(this));
  SetValue(0);
  CursorItem = 0;
  SetCursor(2, 0);
  ShowCursor();
  SetEnableMask(0xFFFFFFFF);
  // HandleEvent presses an item on the button's release, so the cluster has to ask for that event.
  EventMask |= evMouseUp;
}

void tCluster::DefaultValue(core::tEventCall& call) {
  // Passed on first, so a number changed through Data by another handler is the one stored.
  core::PassEvent(call);
  Value = *static_cast<uint16_t*>(call.Data);
}

core::PString tCluster::GetPalette() const { return kClusterPalette; }

void tCluster::SetValue(uint16_t value) { core::SendEvent(this, kEvClusterValue, &value); }

// The record is packed: the value may stand at any byte.
void tCluster::GetData(void* rec) {
  std::memcpy(rec, &Value, sizeof Value);
  DrawView();
}

void tCluster::SetData(const void* rec) {
  uint16_t value;
  std::memcpy(&value, rec, sizeof value);
  // Goes through SetValue so that the value's handlers also run for data coming from a record.
  SetValue(value);
  DrawView();
}

uint16_t tCluster::GetHelpCtx() { return HelpCtx == 0 ? 0 : uint16_t(HelpCtx + CursorItem); }

bool tCluster::ButtonState(int item) const {
  // The mask has 32 bits, so later items count as enabled. Testing this first also avoids shifting
  // by 32 or more, which is undefined.
  if (item >= 32) return true;
  return item >= 0 && ((EnabledMask >> item) & 1) != 0;
}

// A mask that enables none of the items leaves the cursor where it is: the search stops after
// one round.
void tCluster::SetEnableMask(uint32_t mask) {
  EnabledMask = mask;
  int n = Count();
  if (mask != 0) {
    Options |= ofSelectable;
    if (!ButtonState(CursorItem) && n > 0) {
      int i = CursorItem;
      for (int step = 0; step < n; ++step) {
        // With three items, the cursor on 1 and mask 1, this tries 2, then 0, and stops there.
        i = (i + 1) % n;
        if (ButtonState(i)) {
          CursorItem = uint16_t(i);
          break;
        }
      }
    }
  } else if (n <= 32) {
    // Not done for more than 32 items, since those from index 32 on stay enabled whatever the
    // mask.
    Options &= ~uint32_t(ofSelectable);
  }
  DrawView();
}

int tCluster::Row(int item) const { return Height > 0 ? item % Height : 0; }

int tCluster::Column(int item) const {
  if (Height <= 0) return 0;
  int start = 0;
  for (int col = 0; col < item / Height; ++col) {
    int widest = 0;
    for (int i = col * Height; i < (col + 1) * Height && i < Count(); ++i)
      widest = std::max(widest, CStrLen(Items[size_t(i)]));
    // Five cells for the icon and one blank after the label. With Height 2 and labels of 4, 7 and
    // 3 cells, item 2 starts at 7 + 6 = 13.
    start += widest + 6;
  }
  return start;
}

int tCluster::FindSel(tPoint p) const {
  // Passing this test also means Height is at least 1, so the column steps below advance and end.
  if (p.X < 0 || p.Y < 0 || p.X >= Width || p.Y >= Height) return -1;
  int i = 0;
  while (i + Height < Count() && p.X >= Column(i + Height)) i += Height;
  int s = i + p.Y;
  return s < Count() ? s : -1;
}

void tCluster::DrawBox(std::string_view icon, char marker) {
  const bool markers = ViewSettings().ShowMarkers;
  uint16_t normal = GetColor(0x0301), selected = GetColor(0x0402), disabled = GetColor(0x0505);
  // The spare cells take labels that run past the right edge; only Width cells are written out.
  std::vector<uint16_t> b(size_t(std::max<int16_t>(Width, 0)) + kMaxCells + 8);
  int columns = Height > 0 ? (Count() + Height - 1) / Height : 0;
  for (int y = 0; y < Height; ++y) {
    MoveChar(b.data(), ' ', uint8_t(normal), Width);
    for (int c = 0; c < columns; ++c) {
      int d = c * Height + y;
      if (d >= Count()) continue;
      int x = Column(d);
      const std::string& text = Items[size_t(d)];
      if (x + CStrLen(text) > kMaxItemEnd || x + 5 > Width + kMaxCells) continue;
      uint16_t color = !ButtonState(d)                                      ? disabled
                       : (d == CursorItem && (State & sfSelected)) ? selected
                                                                    : normal;
      MoveChar(&b[size_t(x)], ' ', uint8_t(color), 5);
      for (size_t k = 0; k < icon.size() && k < 5; ++k)
        b[size_t(x) + k] = uint16_t(uint8_t(icon[k]) | (color & 0xFF) << 8);
      // The third cell is the blank between the icon's brackets; the cursor is placed there too.
      if (Mark(d)) b[size_t(x) + 2] = uint16_t(uint8_t(marker) | (color & 0xFF) << 8);
      MoveCStr(&b[size_t(x) + 5], text, color);
      if (markers && (State & sfSelected) && d == CursorItem) {
        b[size_t(x)] = uint16_t(uint8_t(kMarkers[0]) | (b[size_t(x)] & 0xFF00));
        // The right marker goes just before the next column, or in the view's last cell when no
        // item stands to the right.
        int end = d + Height < Count() ? Column(d + Height) : Width;
        if (end - 1 >= 0 && end - 1 < Width + kMaxCells)
          b[size_t(end - 1)] = uint16_t(uint8_t(kMarkers[1]) | (b[size_t(end - 1)] & 0xFF00));
      }
    }
    WriteLine(0, y, Width, 1, b.data());
  }
  SetCursor(int16_t(Column(CursorItem) + 2), int16_t(Row(CursorItem)));
}

void tCluster::DoPress() {
  // A refusal leaves everything as it was. The mask is not tested here: callers check ButtonState
  // first.
  if (PressGuard && !PressGuard(this, CursorItem)) return;
  Press(CursorItem);
  DrawView();
  if (PressNotify) PressNotify(this, CursorItem);
}

void tCluster::MoveSel(uint16_t key) {
  int n = Count();
  if (n == 0 || Height <= 0) return;
  int columns = (n + Height - 1) / Height;
  int i = CursorItem;
  bool found = false;
  // The step limit ends the search when no item is enabled, and the cursor then stays put.
  for (int step = 0; step <= n && !found; ++step) {
    switch (key) {
      case kbUp: i = i == 0 ? n - 1 : i - 1; break;
      case kbDown: i = i + 1 >= n ? 0 : i + 1; break;
      case kbLeft:
        // From the first column Left goes to the last one, a row higher: with 6 items and Height
        // 3, item 1 goes to 6 + (1 - 3) - 1 = 3. A short last column is cut to its last item.
        if (i == 0) i = n - 1;
        else if (i < Height) i = std::min(Height * columns + (i - Height) - 1, n - 1);
        else i -= Height;
        break;
      case kbRight:
        if (i + Height < n) {
          i += Height;
        } else {
          // The reverse of Left: item 3 goes to (3 + 3 + 1) % 3 = 1, the first column a row lower.
          i = (i + Height + 1) % Height;
          if (i >= n) i = 0;
        }
        break;
    }
    found = ButtonState(i);
  }
  if (found) {
    CursorItem = uint16_t(i);
    MovedTo(i);
    DrawView();
  }
}

void tCluster::HandleEvent(TEvent& e) {
  tView::HandleEvent(e);
  if (e.What == evMouseDown || e.What == evMouseUp) {
    tPoint local;
    MakeLocal({int16_t(e.X), int16_t(e.Y)}, local);
    int i = FindSel(local);
    if (e.What == evMouseDown) {
      // The button going down only moves the cursor; the press waits for the release.
      if (i >= 0 && ButtonState(i)) CursorItem = uint16_t(i);
      DrawView();
      ShowCursor();
      ClearEvent(e);
    } else if (State & sfFocused) {
      // Releasing the button away from the current item presses nothing.
      if (i >= 0 && i == CursorItem && ButtonState(i)) DoPress();
      ClearEvent(e);
    }
    return;
  }
  if (e.What != evKeyDown) return;
  switch (e.KeyCode) {
    case kbUp:
    case kbDown:
    case kbLeft:
    case kbRight:
      if (State & sfFocused) {
        MoveSel(e.KeyCode);
        ClearEvent(e);
      }
      return;
    default:
      break;
  }
  char c = char(e.KeyCode & 0xFF);
  for (int i = 0; i < Count(); ++i) {
    char hot = HotKey(Items[size_t(i)]);
    if (hot == 0) continue;
    // Alt with the letter matches in any phase. The bare letter needs the focus or the owner's
    // phase 2, so that typing meant for another view is not taken early.
    bool match = e.KeyCode == GetAltCode(hot) ||
                 (c != 0 && (Owner != nullptr && (Owner->Phase == 2 || (State & sfFocused))) &&
                  core::UpCase(c) == hot);
    if (!match) continue;
    // The key is left uncleared, and later items with the same letter are not tried.
    if (!ButtonState(i)) return;
    // If the focus cannot be moved here, nothing is pressed, yet the key is still used up.
    if (Focus()) {
      CursorItem = uint16_t(i);
      MovedTo(i);
      DoPress();
    }
    ClearEvent(e);
    return;
  }
  if (c == ' ' && (State & sfFocused)) {
    if (ButtonState(CursorItem)) DoPress();
    ClearEvent(e);
  }
}

void tCluster::DoSetState(uint16_t flag, bool enable) {
  tView::DoSetState(flag, enable);
  // The current item's colour and markers depend on this flag.
  if (flag & sfSelected) DrawView();
}

// Stored form: the view, then a block of version 1: Value (2), CursorItem (2), EnabledMask (4)
// and the items as a string collection (count, limit, delta (2 each), short strings, the
// duplicates flag (1)). The older form, without a block, has no mask.
void tCluster::Store(core::tStream& s) {
  tView::Store(s);
  int32_t start = core::PrepareDataWrite(s);
  s.WriteU16(Value);
  s.WriteU16(CursorItem);
  s.WriteU32(EnabledMask);
  s.WriteI16(int16_t(Count()));
  // The limit repeats the count, which meets Load's check that the count is not above it.
  s.WriteI16(int16_t(Count()));
  s.WriteI16(0);
  for (const std::string& item : Items) s.WriteStr(std::string_view(item));
  s.WriteU8(0);
  core::CommitDataWrite(s, start, 1);
}

void tCluster::Load(core::tStream& s) {
  tView::Load(s);
  // Shared by both stored forms, which differ in the mask standing before the items.
  auto read_items = [&] {
    int16_t count = s.ReadI16();
    int16_t limit = s.ReadI16();
    s.ReadI16();
    if (count < 0 || count > limit || count > kMaxStoredItems) s.RaiseException(core::stReadError, count);
    Items.clear();
    for (int i = 0; i < count; ++i) {
      std::string item;
      s.ReadShortStr(item);
      Items.push_back(std::move(item));
    }
    s.ReadU8();
  };
  core::tVersionRec v;
  core::ReadVersion(s, v);
  if (v.Version == core::stream_format::kNoVersion) {
    Value = s.ReadU16();
    CursorItem = s.ReadU16();
    read_items();
    EnabledMask = 0xFFFFFFFF;
  } else {
    if (v.Version == 1) {
      Value = s.ReadU16();
      CursorItem = s.ReadU16();
      EnabledMask = s.ReadU32();
      read_items();
    }
    // Moves to the block's end whatever was read, so an unknown version is skipped and the next
    // data is read from the right place.
    s.Seek(v.End);
  }
  // A stored position past the last item, or any position in an empty list, becomes 0.
  if (CursorItem >= Count()) CursorItem = 0;
}

void tRadioButtons::Draw() { DrawBox(" ( ) ", 7); }

void tRadioButtons::SetData(const void* rec) {
  tCluster::SetData(rec);
  // Here the value is an item's index, so the cursor follows it; the base call must come first, as
  // it sets Value.
  CursorItem = Value;
}

tCheckBoxes::tCheckBoxes(const tRect& bounds, TSItem* items) : tCluster(bounds, items) {
  // Value has one bit for each of 16 items. More are only logged, not refused.
  if (Count() > 16)
    core::LogPrintLn("Флажков больше 16: после 16-го они не отмечаются");
}

void tCheckBoxes::Draw() { DrawBox(" [ ] ", 'X'); }

void tCheckBoxes::Press(int item) {
  // Flips the item's bit: Value 5 with item 1 gives 7, and pressing again gives 5.
  if (item < 16) SetValue(uint16_t(Value ^ (1u << item)));
}

// Has to run before objects of these classes are read back from a stream, which finds them by
// their registration.
void InitDialogsUnit() {
  core::RegisterTypes({tDialog::StaticClass(), tButton::StaticClass(),
                       tStaticText::StaticClass(), tLabel::StaticClass(),
                       tParamText::StaticClass(), tCluster::StaticClass(),
                       tRadioButtons::StaticClass(), tCheckBoxes::StaticClass(),
                       tInputLine::StaticClass()});
}

}  // namespace cellui
