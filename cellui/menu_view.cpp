// The menu views: the modal menu loop with submenus and custom items, the bar, the
// drop-down box that scrolls when its items do not fit, and the free-standing popup.
#include <algorithm>
#include <vector>

#include "cellui/cellui.h"
#include "core/case_tables.h"
#include "core/owned.h"

namespace cellui {

VT_DEFINE_CLASS(TMenuView, tView, 43)
VT_DEFINE_CLASS(TMenuBar, TMenuView, 40)
VT_DEFINE_CLASS(TMenuBox, TMenuView, 41)
VT_DEFINE_CLASS(TMenuPopup, TMenuBox, 44)

namespace {

constexpr uint8_t kMenuPalette[] = {6, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
// Two characters of the left edge, the fill, two of the right edge.
enum { kTop = 0, kBottom = 1, kItemRow = 2, kSeparator = 3 };
constexpr uint8_t kBoxFrame[4][5] = {{' ', 0xDA, 0xC4, 0xBF, ' '},
                                     {' ', 0xC0, 0xC4, 0xD9, ' '},
                                     {' ', 0xB3, ' ', 0xB3, ' '},
                                     {' ', 0xC3, 0xC4, 0xB4, ' '}};
constexpr uint16_t kNormal = 0x0301, kSelected = 0x0604, kDisabled = 0x0202,
                   kSelectedDisabled = 0x0505;

int IndexIn(const TMenu* menu, const TMenuItem* item) {
  int i = 0;
  for (const TMenuItem* p = menu ? menu->Items : nullptr; p != nullptr; p = p->Next, ++i)
    if (p == item) return i;
  return -1;
}

TMenuItem* ItemAt(const TMenu* menu, int index) {
  TMenuItem* p = menu ? menu->Items : nullptr;
  while (p != nullptr && index-- > 0) p = p->Next;
  return p;
}

uint16_t Cell(uint8_t c, uint8_t attr) { return uint16_t(c | (attr << 8)); }

}  // namespace

// ---- Menu view ------------------------------------------------------------------------------

TMenuView::TMenuView() = default;

TMenuView::TMenuView(const tRect& bounds) : tView(bounds) { EventMask |= evBroadcast; }

TMenuView::~TMenuView() {
  if (owns_menu_) DisposeMenu(Menu);
}

core::PString TMenuView::GetPalette() const { return kMenuPalette; }

uint16_t TMenuView::ItemColor(const TMenuItem* item) const {
  bool selected = item == Current;
  if (item->Disabled) return GetColor(selected ? kSelectedDisabled : kDisabled);
  return GetColor(selected ? kSelected : kNormal);
}

void TMenuView::GetItemRect(const TMenuItem*, tRect& r) { r = tRect(); }
TMenuView* TMenuView::NewSubView(const tRect& bounds, TMenu* menu, TMenuView* parent) {
  return new TMenuBox(bounds, menu, parent);
}
void TMenuView::ScrollTo(TMenuItem*) {}
void TMenuView::GetScrollUpRect(tRect& r) { r = tRect(); }
void TMenuView::GetScrollDownRect(tRect& r) { r = tRect(); }

TMenuItem* TMenuView::FindItem(char ch) {
  if (ch == 0 || Menu == nullptr) return nullptr;
  ch = core::UpCase(ch);
  for (TMenuItem* p = Menu->Items; p != nullptr; p = p->Next)
    if (!p->IsDelimiter() && !p->Disabled && cellui::HotKey(p->Name) == ch) return p;
  return nullptr;
}

namespace {
TMenuItem* FindHotKey(TMenuItem* items, uint16_t key_code) {
  for (TMenuItem* p = items; p != nullptr; p = p->Next) {
    int kind = MenuItemType(p);
    if (kind == mitSubMenu) {
      if (TMenuItem* found = FindHotKey(p->SubMenu->Items, key_code)) return found;
    } else if (kind == mitCommand && !p->Disabled && p->KeyCode != 0 && p->KeyCode == key_code) {
      return p;
    }
  }
  return nullptr;
}
}  // namespace

TMenuItem* TMenuView::HotKey(uint16_t key_code) {
  return Menu ? FindHotKey(Menu->Items, key_code) : nullptr;
}

uint16_t TMenuView::GetHelpCtx() {
  for (TMenuView* v = this; v != nullptr; v = v->ParentMenu)
    if (v->Current != nullptr && !v->Current->IsDelimiter() && v->Current->HelpCtx != 0)
      return v->Current->HelpCtx;
  return 0;
}

TMenuItem* TMenuView::FindMouseItem(tPoint local) {
  if (Menu == nullptr) return nullptr;
  for (TMenuItem* p = TopItem ? TopItem : Menu->Items; p != nullptr; p = p->Next) {
    if (!p->IsDelimiter()) {
      tRect r;
      GetItemRect(p, r);
      if (core::tRect_Contains(r, local)) return p;
    }
    if (p == BottomItem) break;
  }
  return nullptr;
}

TMenuView* TMenuView::TopMenu() {
  TMenuView* v = this;
  while (v->ParentMenu != nullptr) v = v->ParentMenu;
  return v;
}

bool TMenuView::MouseInOwner(const TEvent& e) {
  if (ParentMenu == nullptr || ParentMenu->Current == nullptr) return false;
  tRect r;
  ParentMenu->GetItemRect(ParentMenu->Current, r);
  tPoint local;
  ParentMenu->MakeLocal({int16_t(e.X), int16_t(e.Y)}, local);
  return core::tRect_Contains(r, local);
}

bool TMenuView::MouseInMenus(const TEvent& e) {
  for (TMenuView* p = ParentMenu; p != nullptr; p = p->ParentMenu)
    if (p->MouseInView({int16_t(e.X), int16_t(e.Y)})) return true;
  return false;
}

bool TMenuView::OnScrollArea(tPoint local) {
  tRect up, down;
  GetScrollUpRect(up);
  GetScrollDownRect(down);
  return core::tRect_Contains(up, local) || core::tRect_Contains(down, local);
}

void TMenuView::TrackMouse(TEvent& e, bool& mouse_active) {
  tPoint local;
  MakeLocal({int16_t(e.X), int16_t(e.Y)}, local);
  Current = FindMouseItem(local);
  if (Current != nullptr) mouse_active = true;
}

namespace {

TMenuItem* NextItem(TMenu* menu, TMenuItem* from, bool forwards) {
  if (menu == nullptr || menu->Items == nullptr) return nullptr;
  std::vector<TMenuItem*> items;
  for (TMenuItem* p = menu->Items; p != nullptr; p = p->Next) items.push_back(p);
  int n = int(items.size());
  int i = IndexIn(menu, from);
  if (i < 0) i = forwards ? -1 : n;
  for (int k = 0; k < n; ++k) {
    i = ((forwards ? i + 1 : i - 1) % n + n) % n;
    if (!items[size_t(i)]->IsDelimiter()) return items[size_t(i)];
  }
  return from;
}

TMenuItem* FirstItem(TMenu* menu) {
  for (TMenuItem* p = menu ? menu->Items : nullptr; p != nullptr; p = p->Next)
    if (!p->IsDelimiter()) return p;
  return nullptr;
}

TMenuItem* LastItem(TMenu* menu) {
  TMenuItem* last = nullptr;
  for (TMenuItem* p = menu ? menu->Items : nullptr; p != nullptr; p = p->Next)
    if (!p->IsDelimiter()) last = p;
  return last;
}

bool SameMouseEvent(const TEvent& a, const TEvent& b) {
  return a.What == b.What && a.Buttons == b.Buttons && a.Double == b.Double && a.X == b.X &&
         a.Y == b.Y;
}

}  // namespace

uint16_t TMenuView::Execute() {
  enum { doNothing, doSelect, doReturn } action;
  bool auto_select = false, mouse_active = false;
  bool is_bar = dynamic_cast<TMenuBar*>(this) != nullptr;
  uint16_t result = 0;
  Current = Menu ? Menu->Default : nullptr;
  TMenuItem* shown = Current;
  ScrollTo(Current);
  DrawView();
  TEvent e;
  do {
    action = doNothing;
    GetEvent(e, 1);
    tPoint mouse{int16_t(e.X), int16_t(e.Y)};
    tPoint local;
    MakeLocal(mouse, local);
    switch (e.What) {
      case evMouseDown:
        if (MouseInView(mouse) || MouseInOwner(e)) {
          if (MouseInView(mouse) && OnScrollArea(local)) {
            SetCapture();
            do {
              MakeLocal({int16_t(e.X), int16_t(e.Y)}, local);
              tRect up;
              GetScrollUpRect(up);
              if (core::tRect_Contains(up, local)) {
                int top = IndexIn(Menu, TopItem);
                if (top > 0) Current = ItemAt(Menu, top - 1);
              } else if (OnScrollArea(local)) {
                if (BottomItem != nullptr && BottomItem->Next != nullptr) Current = BottomItem->Next;
              } else {
                break;
              }
              ScrollTo(Current);
              DrawView();
            } while (MouseEvent(e, evMouseAuto));
            ReleaseCapture();
            shown = Current;
          } else {
            TrackMouse(e, mouse_active);
          }
          if (is_bar) auto_select = true;
        } else {
          action = doReturn;
        }
        break;
      case evMouseUp:
        if (MouseInOwner(e)) {
          Current = Menu->Default;
        } else if (MouseInView(mouse)) {
          if (OnScrollArea(local)) break;
          TrackMouse(e, mouse_active);
          action = (Current != nullptr && !Current->IsDelimiter()) ? doSelect : doReturn;
        } else if (mouse_active) {
          action = doReturn;
        }
        break;
      case evMouseMove:
        if (e.Buttons != 0) {
          TrackMouse(e, mouse_active);
          if (!(MouseInView(mouse) || MouseInOwner(e)) && MouseInMenus(e)) action = doReturn;
        }
        break;
      case evKeyDown:
        switch (e.KeyCode) {
          case kbEsc:
            action = doReturn;
            if (ParentMenu == nullptr || dynamic_cast<TMenuBar*>(ParentMenu) == nullptr)
              ClearEvent(e);
            break;
          case kbEnter:
            action = doSelect;
            if (is_bar) auto_select = true;
            break;
          case kbHome:
            if (!is_bar) Current = FirstItem(Menu);
            break;
          case kbEnd:
            if (!is_bar) Current = LastItem(Menu);
            break;
          case kbUp:
          case kbDown:
            if (!is_bar) Current = NextItem(Menu, Current, e.KeyCode == kbDown);
            else if (e.KeyCode == kbDown) auto_select = true;
            break;
          case kbPgUp:
          case kbPgDn:
            if (!is_bar) {
              bool down = e.KeyCode == kbPgDn;
              int page = std::max(1, IndexIn(Menu, BottomItem) - IndexIn(Menu, TopItem));
              int i = IndexIn(Menu, Current);
              int first = IndexIn(Menu, FirstItem(Menu)), last = IndexIn(Menu, LastItem(Menu));
              i = std::clamp(down ? i + page : i - page, first, last);
              TMenuItem* p = ItemAt(Menu, i);
              if (p != nullptr && p->IsDelimiter()) p = NextItem(Menu, p, down);
              Current = p;
            }
            break;
          case kbLeft:
          case kbRight:
            if (ParentMenu != nullptr) action = doReturn;
            else Current = NextItem(Menu, Current, e.KeyCode == kbRight);
            break;
          default: {
            char ch = GetAltChar(e.KeyCode);
            TMenuView* target = this;
            if (ch != 0) target = TopMenu();
            else ch = char(e.KeyCode & 0xFF);
            TMenuItem* p = target->FindItem(ch);
            if (p != nullptr) {
              if (target == this) {
                Current = p;
                action = doSelect;
                if (is_bar) auto_select = true;
              } else if (ParentMenu != target || ParentMenu->Current != p) {
                action = doReturn;
              }
            } else if (TMenuItem* h = TopMenu()->HotKey(e.KeyCode);
                       h != nullptr && CommandEnabled(h->Command)) {
              result = h->Command;
              action = doReturn;
            }
          }
        }
        break;
      case evCommand:
        if (e.Command == cmMenu) {
          auto_select = false;
          if (ParentMenu != nullptr) action = doReturn;
        } else {
          action = doReturn;
        }
        break;
    }
    if (Current != shown) {
      ScrollTo(Current);
      shown = Current;
      DrawView();
    }
    if ((action == doSelect || (action == doNothing && auto_select)) && Current != nullptr &&
        !Current->IsDelimiter()) {
      int kind = MenuItemType(Current);
      if ((kind == mitSubMenu || kind == mitCustom) && Owner != nullptr) {
        tRect r;
        GetItemRect(Current, r);
        r.A.X = int16_t(r.A.X + Left);
        r.A.Y = int16_t(Top + r.B.Y);
        r.B.X = Owner->Width;
        r.B.Y = Owner->Height;
        // The application's status line keeps its rows.
        if (Owner == TheApplication()) r.B.Y = int16_t(r.B.Y - 2);
        if (is_bar) r.A.X = int16_t(r.A.X - 1);
        if (kind == mitSubMenu) {
          core::Owned<TMenuView> box(TopMenu()->NewSubView(r, Current->SubMenu, this));
          result = Owner->ExecView(box.get());
          DestroyView(box.release());
        } else {
          bool mouse_event = e.What == evMouseDown || e.What == evMouseMove;
          TEvent given = e;
          if (mouse_event) PutEvent(e);
          result = Current->Custom->Func(r, this, &Current->Custom->Data);
          if (result == 0 && mouse_event) {
            TEvent next;
            GetEvent(next, 0);
            if (next.What != evNothing && !SameMouseEvent(next, given)) PutEvent(next);
          }
        }
      } else if (action == doSelect) {
        result = Current->Command;
      }
    }
    if (result != 0 && CommandEnabled(result)) {
      action = doReturn;
      ClearEvent(e);
    } else {
      result = 0;
    }
  } while (action != doReturn);
  if (e.What != evNothing && (ParentMenu != nullptr || e.What == evCommand)) PutEvent(e);
  if (Current != nullptr) {
    Menu->Default = Current;
    Current = nullptr;
    DrawView();
  }
  return result;
}

void TMenuView::DoSelect(TEvent& e) {
  PutEvent(e);
  uint16_t command = Owner != nullptr ? Owner->ExecView(this) : 0;
  if (command != 0 && command != kCustomCommand && CommandEnabled(command)) {
    TEvent c;
    c.What = evCommand;
    c.Command = command;
    PutEvent(c);
  }
  ClearEvent(e);
}

namespace {
bool UpdateItems(TMenuItem* items) {
  bool changed = false;
  for (TMenuItem* p = items; p != nullptr; p = p->Next) {
    int kind = MenuItemType(p);
    if (kind == mitSubMenu) {
      changed |= UpdateItems(p->SubMenu->Items);
    } else if (kind == mitCommand) {
      uint8_t disabled = CommandEnabled(p->Command) ? 0 : 1;
      if (p->Disabled != disabled) {
        p->Disabled = disabled;
        changed = true;
      }
    }
  }
  return changed;
}
}  // namespace

void TMenuView::UpdateDisabled() {
  if (Menu != nullptr && UpdateItems(Menu->Items)) DrawView();
}

void TMenuView::HandleEvent(TEvent& e) {
  tView::HandleEvent(e);
  if (Menu == nullptr) return;
  switch (e.What) {
    case evMouseDown:
      DoSelect(e);
      break;
    case evKeyDown:
      if (FindItem(GetAltChar(e.KeyCode)) != nullptr) {
        DoSelect(e);
      } else if (TMenuItem* p = HotKey(e.KeyCode); p != nullptr && CommandEnabled(p->Command)) {
        e.What = evCommand;
        e.Command = p->Command;
        e.Info = 0;
        PutEvent(e);
        ClearEvent(e);
      }
      break;
    case evCommand:
      if (e.Command == cmMenu) DoSelect(e);
      break;
    case evBroadcast:
      if (e.Command == cmCommandSetChanged) UpdateDisabled();
      break;
  }
}

// ---- Bar ------------------------------------------------------------------------------------

TMenuBar::TMenuBar() = default;

TMenuBar::TMenuBar(const tRect& bounds, TMenu* menu) : TMenuView(bounds) {
  Menu = menu;
  owns_menu_ = true;
  GrowMode = gfGrowHiX;
  Options |= ofPreProcess;
}

TMenuBar::~TMenuBar() = default;

void TMenuBar::Draw() {
  uint8_t normal = uint8_t(GetColor(kNormal));
  std::vector<uint16_t> b(size_t(std::max<int>(Width, 0)) + kMaxCells, Cell(' ', normal));
  int x = 1;
  for (TMenuItem* p = Menu ? Menu->Items : nullptr; p != nullptr; p = p->Next) {
    if (p->IsDelimiter()) continue;
    int l = CStrLen(p->Name);
    if (x + l < Width) {
      uint16_t color = ItemColor(p);
      b[size_t(x)] = Cell(' ', uint8_t(color));
      MoveCStr(&b[size_t(x) + 1], p->Name, color);
      b[size_t(x + l + 1)] = Cell(' ', uint8_t(color));
    }
    x += l + 2;
  }
  WriteView(0, 0, Width, b.data());
}

void TMenuBar::GetItemRect(const TMenuItem* item, tRect& r) {
  r = tRect();
  int x = 1;
  for (TMenuItem* p = Menu ? Menu->Items : nullptr; p != nullptr; p = p->Next) {
    if (p->IsDelimiter()) continue;
    int l = CStrLen(p->Name);
    if (p == item) {
      core::tRect_Assign(r, int16_t(x), 0, int16_t(x + l + 2), 1);
      return;
    }
    x += l + 2;
  }
}

// ---- Box ------------------------------------------------------------------------------------

TMenuBox::TMenuBox() = default;

TMenuBox::TMenuBox(const tRect& bounds, TMenu* menu, TMenuView* parent) : TMenuView(bounds) {
  Menu = menu;
  ParentMenu = parent;
  int w = 10, h = 2;
  TMenuItem* bottom = nullptr;
  for (TMenuItem* p = menu ? menu->Items : nullptr; p != nullptr; p = p->Next) {
    ++h;
    if (bottom == nullptr && bounds.B.Y > 0 && h == bounds.B.Y - 1) bottom = p;
    if (!p->IsDelimiter()) {
      int l = CStrLen(p->Name);
      int kind = MenuItemType(p);
      int need = kind == mitCommand
                     ? (p->KeyText.empty() ? l + 6 : l + int(p->KeyText.size()) + 8)
                     : l + 9;
      w = std::max(w, need);
    }
    if (p->Next == nullptr && bottom == nullptr) bottom = p;
  }
  tRect r = bounds;
  if (r.A.X + w < r.B.X) r.B.X = int16_t(r.A.X + w);
  else r.A.X = int16_t(r.B.X - w);
  if (r.A.Y + h < r.B.Y) {
    r.B.Y = int16_t(r.A.Y + h);
  } else {
    r.A.Y = int16_t(r.B.Y - h);
    if (r.A.Y <= 0 && r.B.Y > 0) r.A.Y = 1;
  }
  SetBounds(r);
  State |= sfShadow;
  Options |= ofPreProcess;
  TopItem = menu ? menu->Items : nullptr;
  BottomItem = bottom;
}

void TMenuBox::ChangeBounds(const tRect& bounds) {
  tRect r = bounds;
  int top = std::max(IndexIn(Menu, TopItem), 0);
  int rows = std::max(r.B.Y - r.A.Y - 2, 1);
  int count = 0;
  TMenuItem* bottom = nullptr;
  for (TMenuItem* p = ItemAt(Menu, top); p != nullptr && count < rows; p = p->Next) {
    bottom = p;
    ++count;
  }
  BottomItem = bottom;
  r.B.Y = int16_t(r.A.Y + count + 2);
  tView::ChangeBounds(r);
}

void TMenuBox::Draw() {
  int w = Width;
  if (w < 5 || Menu == nullptr) return;
  uint8_t normal = uint8_t(GetColor(kNormal));
  std::vector<uint16_t> b(size_t(w) + kMaxCells);
  auto frame = [&](int n, uint8_t color) {
    b[0] = Cell(kBoxFrame[n][0], normal);
    b[1] = Cell(kBoxFrame[n][1], normal);
    for (int x = 2; x < w - 2; ++x) b[size_t(x)] = Cell(kBoxFrame[n][2], color);
    b[size_t(w) - 2] = Cell(kBoxFrame[n][3], normal);
    b[size_t(w) - 1] = Cell(kBoxFrame[n][4], normal);
  };
  int y = 0;
  frame(kTop, normal);
  if (TopItem != Menu->Items) b[size_t(w / 2)] = Cell(0x1E, normal);
  WriteView(0, y++, w, b.data());
  for (TMenuItem* p = TopItem ? TopItem : Menu->Items; p != nullptr; p = p->Next) {
    if (MenuItemType(p) == mitLine) {
      frame(kSeparator, normal);
    } else {
      uint16_t color = ItemColor(p);
      frame(p->Command == kTitledSeparator ? kSeparator : kItemRow, uint8_t(color));
      MoveCStr(&b[3], p->Name, color);
      int kind = MenuItemType(p);
      if (kind == mitCommand && !p->KeyText.empty()) {
        int at = w - 3 - int(p->KeyText.size());
        if (at >= 0) MoveStr(&b[size_t(at)], p->KeyText, uint8_t(color));
      } else if (kind == mitSubMenu || kind == mitCustom) {
        b[size_t(w) - 4] = Cell(0x10, uint8_t(color));
      }
    }
    WriteView(0, y++, w, b.data());
    if (p == BottomItem) break;
  }
  frame(kBottom, normal);
  if (BottomItem != nullptr && BottomItem->Next != nullptr) b[size_t(w / 2)] = Cell(0x1F, normal);
  WriteView(0, y, w, b.data());
}

void TMenuBox::GetItemRect(const TMenuItem* item, tRect& r) {
  int row = IndexIn(Menu, item) - std::max(IndexIn(Menu, TopItem), 0) + 1;
  core::tRect_Assign(r, 2, int16_t(row), int16_t(Width - 2), int16_t(row + 1));
}

void TMenuBox::ScrollTo(TMenuItem* item) {
  if (item == nullptr || Menu == nullptr) return;
  if (TopItem == Menu->Items && (BottomItem == nullptr || BottomItem->Next == nullptr)) return;
  int i = IndexIn(Menu, item), top = IndexIn(Menu, TopItem), bottom = IndexIn(Menu, BottomItem);
  if (i < 0 || top < 0 || bottom < 0) return;
  if (i > bottom) {
    int shift = i - bottom;
    if (item->IsDelimiter() && item->Next != nullptr) {
      ++shift;
      Current = item->Next;
    }
    TopItem = ItemAt(Menu, top + shift);
    BottomItem = ItemAt(Menu, bottom + shift);
  } else if (i < top) {
    TopItem = item;
    BottomItem = ItemAt(Menu, i + (bottom - top));
    TMenuItem* p = item;
    while (p != nullptr && p->IsDelimiter()) p = p->Next;
    Current = p;
  }
}

void TMenuBox::GetScrollUpRect(tRect& r) { core::tRect_Assign(r, 0, 0, Width, 1); }

void TMenuBox::GetScrollDownRect(tRect& r) {
  core::tRect_Assign(r, 0, int16_t(Height - 1), Width, Height);
}

// ---- Popup ----------------------------------------------------------------------------------

TMenuPopup::TMenuPopup() = default;

TMenuPopup::TMenuPopup(const tRect& bounds, TMenu* menu) : TMenuBox(bounds, menu, nullptr) {
  owns_menu_ = true;
}

TMenuPopup::~TMenuPopup() = default;

void TMenuPopup::HandleEvent(TEvent& e) {
  if (e.What == evKeyDown) {
    TMenuItem* p = FindItem(GetCtrlChar(e.KeyCode));
    if (p == nullptr) p = HotKey(e.KeyCode);
    if (p != nullptr && MenuItemType(p) == mitCommand && CommandEnabled(p->Command)) {
      e.What = evCommand;
      e.Command = p->Command;
      e.Info = 0;
      PutEvent(e);
      ClearEvent(e);
    } else if (GetAltChar(e.KeyCode) != 0) {
      ClearEvent(e);
    }
  }
  TMenuView::HandleEvent(e);
}

}  // namespace cellui
