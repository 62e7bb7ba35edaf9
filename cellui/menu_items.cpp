// Menu item chains: building, freeing, editing and their stored form.
//
// Menu, after the view's block, on disk:
//   per item: FF, Name (short string), Command (2), Disabled (1), KeyCode (2), HelpCtx (2),
//             then unless a delimiter: Command not 0: the key text (short string);
//             Command 0: the submenu in this same form
//   end: 00
#include <memory>
#include <vector>

#include "cellui/cellui.h"

namespace cellui {

int MenuItemType(const TMenuItem* item) {
  if (item->Command == kCustomCommand) return mitCustom;
  if (item->Command != 0) return mitCommand;
  return item->SubMenu != nullptr ? mitSubMenu : mitLine;
}

TMenuItem* NewItem(std::string_view name, std::string_view param, uint16_t key_code,
                   uint16_t command, uint16_t help_ctx, TMenuItem* next) {
  if (name.empty() || command == 0) return next;
  auto* item = new TMenuItem;
  item->Next = next;
  item->Name = name;
  item->Command = command;
  item->Disabled = CommandEnabled(command) ? 0 : 1;
  item->KeyCode = key_code;
  item->HelpCtx = help_ctx;
  item->KeyText = param;
  return item;
}

TMenuItem* NewLine(TMenuItem* next) {
  auto* item = new TMenuItem;
  item->Next = next;
  return item;
}

TMenuItem* NewSubMenu(std::string_view name, uint16_t help_ctx, TMenu* sub_menu, TMenuItem* next) {
  if (name.empty() || sub_menu == nullptr) return next;
  auto* item = new TMenuItem;
  item->Next = next;
  item->Name = name;
  item->HelpCtx = help_ctx;
  item->SubMenu = sub_menu;
  return item;
}

TMenuItem* NewCustom(std::string_view name, uint16_t help_ctx, tMenuCustomFunc func, void* data,
                     int16_t data_kind, TMenuItem* next) {
  if (name.empty() || func == nullptr) return next;
  auto* item = new TMenuItem;
  item->Next = next;
  item->Name = name;
  item->Command = kCustomCommand;
  item->HelpCtx = help_ctx;
  item->Custom = new TMenuCustom{func, data_kind, data};
  return item;
}

TMenu* NewMenu(TMenuItem* items) { return new TMenu{items, items}; }

namespace {

void FreeItem(TMenuItem* item) {
  if (item->SubMenu != nullptr) DisposeMenu(item->SubMenu);
  if (TMenuCustom* c = item->Custom) {
    if (c->DataKind > 0) {
      std::free(c->Data);
    } else if (c->DataKind < 0) {
      auto* object = static_cast<core::TObject*>(c->Data);
      core::DisposeObject(object);
    }
    delete c;
  }
  delete item;
}

void FreeChain(TMenuItem* items) {
  while (items != nullptr) {
    TMenuItem* next = items->Next;
    FreeItem(items);
    items = next;
  }
}

}  // namespace

void DisposeMenu(TMenu*& menu) {
  if (menu == nullptr) return;
  FreeChain(menu->Items);
  delete menu;
  menu = nullptr;
}

void DisposeMenuItem(TMenuItem* prev, TMenuItem* item) {
  if (item == nullptr) return;
  if (prev != nullptr) prev->Next = item->Next;
  FreeItem(item);
}

TMenuItem* menuFindLast(TMenuItem* item) {
  while (item != nullptr && item->Next != nullptr) item = item->Next;
  return item;
}

TMenuItem* menuAdd(TMenuItem* after, TMenuItem* items) {
  TMenuItem* last = menuFindLast(items);
  if (last == nullptr) return nullptr;
  if (after != nullptr) {
    last->Next = after->Next;
    after->Next = items;
  }
  return last;
}

TMenuItem* menuScan(TMenuItem* items, tMenuTest test, void* data) {
  for (TMenuItem* p = items; p != nullptr; p = p->Next) {
    if (test(p, data)) return p;
    if (MenuItemType(p) == mitSubMenu)
      if (TMenuItem* found = menuScan(p->SubMenu->Items, test, data)) return found;
  }
  return nullptr;
}

TMenuItem* menuCopy(TMenuItem* items) {
  TMenuItem* head = nullptr;
  TMenuItem** tail = &head;
  try {
    for (TMenuItem* p = items; p != nullptr; p = p->Next) {
      int kind = MenuItemType(p);
      if (kind == mitCustom) continue;
      auto* copy = new TMenuItem;
      *tail = copy;
      tail = &copy->Next;
      copy->Name = p->Name;
      copy->Command = p->Command;
      copy->KeyCode = p->KeyCode;
      copy->HelpCtx = p->HelpCtx;
      copy->KeyText = p->KeyText;
      if (kind == mitSubMenu) copy->SubMenu = NewMenu(menuCopy(p->SubMenu->Items));
    }
  } catch (...) {
    FreeChain(head);
    throw;
  }
  return head;
}

TMenuItem* menuInsertAfterCommand(TMenuItem* items, TMenuItem* new_items,
                                  const uint16_t* commands, int n) {
  for (int i = 0; i < n; ++i) {
    uint16_t command = commands[i];
    TMenuItem* found = menuScan(
        items,
        [](TMenuItem* item, void* data) {
          return MenuItemType(item) == mitCommand && item->Command == *static_cast<uint16_t*>(data);
        },
        &command);
    if (found != nullptr) {
      menuAdd(found, new_items);
      return items;
    }
  }
  if (TMenuItem* last = menuFindLast(new_items)) {
    last->Next = items;
    return new_items;
  }
  return items;
}

void DeleteMenuItems(TMenu* menu, tMenuTest test, void* data) {
  if (menu == nullptr) return;
  std::vector<TMenuItem*> chain;
  for (TMenuItem* p = menu->Items; p != nullptr; p = p->Next) chain.push_back(p);
  for (size_t i = chain.size(); i-- > 0;) {
    TMenuItem* item = chain[i];
    bool remove = test(item, data);
    int kind = MenuItemType(item);
    if (!remove && kind == mitSubMenu) {
      DeleteMenuItems(item->SubMenu, test, data);
      remove = item->SubMenu->Items == nullptr;
    }
    if (!remove && kind == mitLine)
      remove = item->Next == nullptr || MenuItemType(item->Next) == mitLine;
    if (!remove) continue;
    if (item == menu->Items) menu->Items = item->Next;
    bool was_default = item == menu->Default;
    DisposeMenuItem(i > 0 ? chain[i - 1] : nullptr, item);
    if (was_default) menu->Default = menu->Items;
  }
}

// ---- Stored form ----------------------------------------------------------------------------

namespace {

void WriteItems(core::tStream& s, const TMenuItem* items) {
  for (const TMenuItem* p = items; p != nullptr; p = p->Next) {
    s.WriteU8(0xFF);
    s.WriteStr(std::string_view(p->Name));
    s.WriteU16(p->Command);
    s.WriteU8(p->Disabled);
    s.WriteU16(p->KeyCode);
    s.WriteU16(p->HelpCtx);
    if (p->IsDelimiter()) continue;
    if (p->Command != 0) s.WriteStr(std::string_view(p->KeyText));
    else WriteItems(s, p->SubMenu ? p->SubMenu->Items : nullptr);
  }
  s.WriteU8(0);
}

// Frees the chain read so far unless released.
struct ChainHolder {
  TMenuItem* head = nullptr;
  ~ChainHolder() { FreeChain(head); }
};

TMenuItem* ReadItems(core::tStream& s, int depth) {
  if (depth > kMaxStoredMenuDepth) s.RaiseException(core::stReadError, depth);
  ChainHolder chain;
  TMenuItem** tail = &chain.head;
  while (s.ReadU8() != 0) {
    auto* item = new TMenuItem;
    *tail = item;
    tail = &item->Next;
    s.ReadShortStr(item->Name);
    item->Command = s.ReadU16();
    item->Disabled = s.ReadU8();
    item->KeyCode = s.ReadU16();
    item->HelpCtx = s.ReadU16();
    if (item->IsDelimiter()) {
      // A separator line is stored with command 0; it stays a line.
      continue;
    }
    if (item->Command != 0) s.ReadShortStr(item->KeyText);
    else item->SubMenu = NewMenu(ReadItems(s, depth + 1));
  }
  TMenuItem* head = chain.head;
  chain.head = nullptr;
  return head;
}

}  // namespace

void TMenuView::Store(core::tStream& s) {
  tView::Store(s);
  WriteItems(s, Menu ? Menu->Items : nullptr);
}

void TMenuView::Load(core::tStream& s) {
  tView::Load(s);
  Menu = NewMenu(ReadItems(s, 0));
  owns_menu_ = true;
}

}  // namespace cellui
