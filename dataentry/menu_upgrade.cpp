// Local-menu extenders.
#include "dataentry/menu_upgrade.h"

#include "core/named_events.h"
#include "core/owned.h"

namespace dataentry {

VT_DEFINE_CLASS(tvhMenuUpgrade, core::tSObject, 0)

namespace {
using Of = core::tEventHandler;

// A loose chain is put into a menu first, so that DisposeMenu can free it.
void FreeChain(cellui::TMenuItem* items) {
  if (items == nullptr) return;
  cellui::TMenu* menu = cellui::NewMenu(items);
  cellui::DisposeMenu(menu);
}

// Every plain item (not a submenu or a line) with a key code, in its chain and submenus.
template <typename F>
void ForEachKeyItem(cellui::TMenuItem* items, F&& f) {
  for (cellui::TMenuItem* i = items; i != nullptr; i = i->Next) {
    if (i->SubMenu != nullptr) ForEachKeyItem(i->SubMenu->Items, f);
    else if (!i->Name.empty() && i->Command != 0 && i->KeyCode != 0) f(*i);
  }
}
}  // namespace

tvhMenuUpgrade::tvhMenuUpgrade(cellui::tView* view, tMenuUpgradeAction action)
    : View(view), Action(std::move(action)) {
  core::InstallEventHandler(view, core::kEvClose, Of::Of<&tvhMenuUpgrade::hnd_ViewClosed>(this));
  core::InstallEventHandler(view, cellui::kEvBuildLocalMenu, Of::Of<&tvhMenuUpgrade::hnd_BuildLocalMenu>(this));
  core::InstallEventHandler(view, cellui::kEvViewHandleEvent, Of::Of<&tvhMenuUpgrade::hnd_HandleEvent>(this));
}

// The hot keys go first, as HotKeys walks the items to find them.
tvhMenuUpgrade::~tvhMenuUpgrade() {
  HotKeys(false);
  if (Items != nullptr) cellui::DisposeMenu(Items);
}

void tvhMenuUpgrade::hnd_ViewClosed(core::tEventCall&) {
  // The view's hot keys go with it; only the items are left to free.
  View = nullptr;
  // With View null the destructor's HotKeys(false) returns at once. The extender ends here, so no
  // member may be touched after this.
  delete this;
}

void tvhMenuUpgrade::HotKeys(bool add) {
  if (View == nullptr || Items == nullptr) return;
  ForEachKeyItem(Items->Items, [this, add](cellui::TMenuItem& i) {
    if (add) cellui::AddHotKey(View, i.KeyCode, i.Command);
    else cellui::DeleteHotKey(View, i.KeyCode, i.Command);
  });
}

// The order matters: the old keys are removed while the old items still exist, the new ones added
// once Items points to the new menu. Null leaves the extender without items.
void tvhMenuUpgrade::SetMenuUpgrage(cellui::TMenuItem* items) {
  HotKeys(false);
  if (Items != nullptr) cellui::DisposeMenu(Items);
  Items = items != nullptr ? cellui::NewMenu(items) : nullptr;
  HotKeys(true);
}

// Runs when no handler of the view has answered. An empty menu has no last item, so After stays
// null and the items become the head.
void tvhMenuUpgrade::default_Anchor(core::tEventCall& call) {
  auto* rec = static_cast<tEvent_MenuUpgradeAnchor*>(call.Data);
  rec->After = rec->Menu != nullptr ? cellui::menuFindLast(rec->Menu) : nullptr;
}

void tvhMenuUpgrade::hnd_BuildLocalMenu(core::tEventCall& call) {
  // The other handlers build their part first, so the anchor is chosen in the chain they leave.
  core::PassEvent(call);
  auto** chain = static_cast<cellui::TMenuItem**>(call.Data);
  if (chain == nullptr || Items == nullptr || Items->Items == nullptr || View == nullptr) return;
  tEvent_MenuUpgradeAnchor anchor{*chain, nullptr};
  core::SendEventEx(View, kEvMenuUpgradeAnchor, &anchor, Of::Of<&tvhMenuUpgrade::default_Anchor>(this));
  // A copy is spliced in, because Items is needed again for the next menu, the hot keys and the
  // search for commands. With A, B in the menu, X, Y as items and After at A the result is A, X,
  // Y, B; with no anchor it is X, Y, A, B.
  cellui::TMenuItem* copy = cellui::menuCopy(Items->Items);
  if (copy == nullptr) return;
  if (anchor.After != nullptr) {
    cellui::TMenuItem* last = cellui::menuFindLast(copy);
    last->Next = anchor.After->Next;
    anchor.After->Next = copy;
  } else {
    cellui::menuFindLast(copy)->Next = *chain;
    *chain = copy;
  }
}

void tvhMenuUpgrade::default_Command(core::tEventCall& call) {
  auto* rec = static_cast<tEvent_MenuUpgradeCommand*>(call.Data);
  if (Action) Action(View, rec->Command, rec->Argument);
}

void tvhMenuUpgrade::hnd_HandleEvent(core::tEventCall& call) {
  auto* e = static_cast<cellui::TEvent*>(call.Data);
  if (e == nullptr || View == nullptr || e->What != cellui::evCommand || Items == nullptr) return;
  bool ours = false;
  // The first pass finds items with a key code at any depth, the second those of the top chain
  // with or without one.
  ForEachKeyItem(Items->Items, [&](cellui::TMenuItem& i) { ours = ours || i.Command == e->Command; });
  for (cellui::TMenuItem* i = Items->Items; i != nullptr && !ours; i = i->Next) ours = i->Command == e->Command;
  if (!ours) return;
  tEvent_MenuUpgradeCommand rec{e->Command, e->Info};
  core::SendEventEx(View, kEvMenuUpgradeCommand, &rec, Of::Of<&tvhMenuUpgrade::default_Command>(this));
  // The callback works on the command word in rec. If it leaves the word set, the event goes on to
  // the view unchanged.
  if (rec.Command == 0) {
    View->ClearEvent(*e);
    call.Handled = true;
  }
}

tvhMenuUpgrade* CreateMenuUpgrade(cellui::tView* view, cellui::TMenuItem* items, tMenuUpgradeAction action) {
  if (view == nullptr) {
    FreeChain(items);
    return nullptr;
  }
  // Owned until the items are in, so an error on the way frees the extender. Afterwards it lives
  // until its view closes, when hnd_ViewClosed deletes it.
  core::Owned<tvhMenuUpgrade> made(new tvhMenuUpgrade(view, std::move(action)));
  made->SetMenuUpgrage(items);
  return made.release();
}

}  // namespace dataentry
