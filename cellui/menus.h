// Menus: chains of items with their building and editing functions, and the views that show
// and run them (the bar, the drop-down box and the free-standing popup). Included by
// cellui/cellui.h; use that header.
#ifndef CELLUI_MENUS_H_
#define CELLUI_MENUS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "cellui/views.h"

namespace cellui {

inline constexpr uint16_t cmMenu = 3;
inline constexpr uint16_t kCustomCommand = 0xFFFF;
inline constexpr uint16_t kTitledSeparator = 0xFFFE;

struct TMenu;
struct TMenuItem;
class TMenuView;

// A custom item's routine: called with the item's rectangle, the menu view and its data;
// answers a command or 0.
using tMenuCustomFunc = uint16_t (*)(const tRect& r, TMenuView* view, void** data);

struct TMenuCustom {
  tMenuCustomFunc Func = nullptr;
  // Above 0: Data is a malloc block the item owns; below 0 an object it owns; 0 not owned.
  int16_t DataKind = 0;
  void* Data = nullptr;
};

struct TMenuItem {
  TMenuItem* Next = nullptr;
  // Empty for a separator line.
  std::string Name;
  uint16_t Command = 0;
  uint8_t Disabled = 0;
  uint16_t KeyCode = 0;
  uint16_t HelpCtx = 0;
  // Command items: the key text shown at the right; empty for none.
  std::string KeyText;
  TMenu* SubMenu = nullptr;
  TMenuCustom* Custom = nullptr;

  // A separator line or a titled separator: never current, passed over by keys and mouse.
  bool IsDelimiter() const { return Name.empty() || Command == kTitledSeparator; }
};

// Kinds of MenuItemType.
enum : int { mitCommand = 0, mitLine = 1, mitSubMenu = 2, mitCustom = 3 };
int MenuItemType(const TMenuItem* item);

struct TMenu {
  TMenuItem* Items = nullptr;
  TMenuItem* Default = nullptr;
};

// Building. An item that cannot be made returns `next` unchanged.
TMenuItem* NewItem(std::string_view name, std::string_view param, uint16_t key_code,
                   uint16_t command, uint16_t help_ctx, TMenuItem* next);
TMenuItem* NewLine(TMenuItem* next);
TMenuItem* NewSubMenu(std::string_view name, uint16_t help_ctx, TMenu* sub_menu, TMenuItem* next);
TMenuItem* NewCustom(std::string_view name, uint16_t help_ctx, tMenuCustomFunc func, void* data,
                     int16_t data_kind, TMenuItem* next);
TMenu* NewMenu(TMenuItem* items);
void DisposeMenu(TMenu*& menu);
// Frees the item with what it owns; `prev` (when given) is linked to the item's successor.
void DisposeMenuItem(TMenuItem* prev, TMenuItem* item);

// Editing.
using tMenuTest = bool (*)(TMenuItem* item, void* data);
TMenuItem* menuFindLast(TMenuItem* item);
TMenuItem* menuAdd(TMenuItem* after, TMenuItem* items);
TMenuItem* menuScan(TMenuItem* items, tMenuTest test, void* data);
TMenuItem* menuCopy(TMenuItem* items);
TMenuItem* menuInsertAfterCommand(TMenuItem* items, TMenuItem* new_items,
                                  const uint16_t* commands, int n);
void DeleteMenuItems(TMenu* menu, tMenuTest test, void* data);

// The deepest nesting of stored submenus that Load takes.
inline constexpr int kMaxStoredMenuDepth = 16;

class TMenuView : public tView {
  VT_CLASS(TMenuView)
 public:
  TMenuView();
  explicit TMenuView(const tRect& bounds);
  // Frees the menu when the view owns it (a bar, a popup, or any menu view read from a stream).
  ~TMenuView() override;
  int16_t StoreID() const override { return 43; }
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  uint16_t Execute() override;
  uint16_t GetHelpCtx() override;
  core::PString GetPalette() const override;
  void HandleEvent(TEvent& e) override;
  virtual void GetItemRect(const TMenuItem* item, tRect& r);
  virtual TMenuView* NewSubView(const tRect& bounds, TMenu* menu, TMenuView* parent);
  virtual void ScrollTo(TMenuItem* item);
  virtual void GetScrollUpRect(tRect& r);
  virtual void GetScrollDownRect(tRect& r);

  TMenuItem* FindItem(char ch);
  TMenuItem* HotKey(uint16_t key_code);
  TMenuItem* FindMouseItem(tPoint local);

  TMenuView* ParentMenu = nullptr;
  TMenu* Menu = nullptr;
  TMenuItem* Current = nullptr;
  TMenuItem* TopItem = nullptr;
  TMenuItem* BottomItem = nullptr;

 protected:
  // The colour pair of an item: normal, selected, disabled or selected disabled.
  uint16_t ItemColor(const TMenuItem* item) const;
  bool owns_menu_ = false;

 private:
  TMenuView* TopMenu();
  bool MouseInOwner(const TEvent& e);
  bool MouseInMenus(const TEvent& e);
  bool OnScrollArea(tPoint local);
  void TrackMouse(TEvent& e, bool& mouse_active);
  void DoSelect(TEvent& e);
  void UpdateDisabled();
};

class TMenuBar : public TMenuView {
  VT_CLASS(TMenuBar)
 public:
  TMenuBar();
  TMenuBar(const tRect& bounds, TMenu* menu);
  ~TMenuBar() override;
  int16_t StoreID() const override { return 40; }
  void Draw() override;
  void GetItemRect(const TMenuItem* item, tRect& r) override;
};

class TMenuBox : public TMenuView {
  VT_CLASS(TMenuBox)
 public:
  TMenuBox();
  TMenuBox(const tRect& bounds, TMenu* menu, TMenuView* parent);
  int16_t StoreID() const override { return 41; }
  void ChangeBounds(const tRect& bounds) override;
  void Draw() override;
  void GetItemRect(const TMenuItem* item, tRect& r) override;
  void ScrollTo(TMenuItem* item) override;
  void GetScrollUpRect(tRect& r) override;
  void GetScrollDownRect(tRect& r) override;
};

class TMenuPopup : public TMenuBox {
  VT_CLASS(TMenuPopup)
 public:
  TMenuPopup();
  TMenuPopup(const tRect& bounds, TMenu* menu);
  ~TMenuPopup() override;
  int16_t StoreID() const override { return 44; }
  void HandleEvent(TEvent& e) override;
};

}  // namespace cellui

#endif  // CELLUI_MENUS_H_
