// The function list's window over a column browser.
#include "reportwriter/func_list_window.h"

#include <algorithm>

#include "cellui/hot_keys.h"
#include "cellui/local_menu.h"
#include "core/strings.h"

namespace reportwriter {

using cellui::TEvent;

// Shows the help items in a modal two-column window and returns the text of the one chosen. The
// constructor takes over the items, builds the window and installs this object's handlers on the
// browser; SelectItem then runs the window. Cell requests and the final choice both turn a visible
// row into an item index through RowToIndex, which consults Filter. A search replaces Filter, and
// ShowAll empties it to bring back the full list.
VT_DEFINE_CLASS(tFunctionListBrowser, core::tSObject, 0)

namespace {
// These column ids double as word numbers of a help item: hnd_CellGetItem passes the id straight
// to HelpWord.
constexpr uint16_t kColName = 1;
constexpr uint16_t kColDescription = 2;
}  // namespace

tFunctionListBrowser::tFunctionListBrowser(core::Owned<tHelpCollection> items) : Items(std::move(items)) {
  Fields = new tFieldsBrowser();
  // The window stays with this local owner while it is set up and passes to Window only at the
  // end, through release.
  core::Owned<cellui::tWindow> window(Fields->BuildWindow(kFunctionListTitle));
  cellui::TDeskTop* desk = cellui::Desktop();
  cellui::tRect r{{0, 0}, {80, 23}};
  if (desk != nullptr) desk->GetExtent(r);
  // Within the desktop less a cell on each side, as high as the items need, centred.
  const int room_w = r.B.X - r.A.X - 2, room_h = r.B.Y - r.A.Y - 2;
  // On the default 80 by 23 area the room is 78 by 21. The 22 built-in items ask for 25 rows and
  // get 21, and the window lands at column 1, row 1.
  const int h = std::min(room_h, Items->Count() + 3);
  const int w = std::min(123, room_w);
  window->Locate(cellui::tRect{{int16_t((r.B.X - w) / 2), int16_t((r.B.Y - h) / 2)},
                               {int16_t((r.B.X - w) / 2 + w), int16_t((r.B.Y - h) / 2 + h)}});
  tColumnsBrowser* b = Fields->Browser;
  core::InstallEventHandler(b, kEvCellGetItem, core::tEventHandler::Of<&tFunctionListBrowser::hnd_CellGetItem>(this));
  core::InstallEventHandler(b, kEvSearchTextInCol,
                            core::tEventHandler::Of<&tFunctionListBrowser::hnd_SearchTextInCol>(this));
  core::InstallEventHandler(b, kEvGetIncrSearchText,
                            core::tEventHandler::Of<&tFunctionListBrowser::hnd_GetSearchText>(this));
  // The key only produces the command cmFullList, as the local menu item does. hnd_ViewHandleEvent
  // acts on it for both.
  cellui::AddHotKey(b, kbAltF7, cmFullList);
  core::InstallEventHandler(b, cellui::kEvViewHandleEvent,
                            core::tEventHandler::Of<&tFunctionListBrowser::hnd_ViewHandleEvent>(this));
  core::InstallEventHandler(b, cellui::kEvBuildLocalMenu,
                            core::tEventHandler::Of<&tFunctionListBrowser::hnd_ViewBuildLocalMenu>(this));
  b->HelpCtx = kHelpFunctionList;
  tColumns* c = Fields->Columns;
  c->AddColumn(20, caLeft, "Функция");
  c->AddColumn(100, caLeft, "Описание");
  c->ColumnCursor = true;
  c->RefreshHeader();
  Window = window.release();
  // Comes last, when the columns and the cell handler are in place to serve the refreshed rows.
  ShowAll();
}

tFunctionListBrowser::~tFunctionListBrowser() {
  // The window goes first, while Fields, Items and Filter still exist, because the handlers on its
  // browser use them.
  if (Window != nullptr) cellui::DestroyView(Window);
  core::DisposeObject(Fields);
}

// An empty Filter means no filtering, and the row is returned without a range check, so callers
// compare the result with Items->Count(). With Filter {3, 7} row 1 gives 7 and row 2 gives -1.
int tFunctionListBrowser::RowToIndex(int row) const {
  if (Filter.empty()) return row;
  return row >= 0 && row < int(Filter.size()) ? Filter[size_t(row)] : -1;
}

void tFunctionListBrowser::ShowAll() {
  Filter.clear();
  // Forgetting the text as well keeps hnd_GetSearchText from reporting a search that no longer
  // applies.
  search_text_.clear();
  Fields->RefreshBrowser(Rows());
}

std::string tFunctionListBrowser::SelectItem() {
  cellui::TDeskTop* desk = cellui::Desktop();
  if (desk == nullptr) return {};
  const uint16_t result = desk->ExecView(Window);
  if (result != cellui::cmOK) return {};
  // Browser lines count from 1 and rows from 0.
  const int index = RowToIndex(Fields->Browser->CurrentLine() - 1);
  if (index < 0 || index >= Items->Count()) return {};
  // Returns the whole item, not just the name shown, since InsertFunctionCall needs its call and
  // module words. An empty string stands for a cancelled window or no desktop.
  return core::TrimSp(Items->Item(index));
}

void tFunctionListBrowser::hnd_CellGetItem(core::tEventCall& call) {
  auto* rec = static_cast<tEvent_CellGetItem*>(call.Data);
  call.Handled = true;
  const int index = RowToIndex(rec->Row);
  rec->Text = index >= 0 && index < Items->Count() ? HelpWord(Items->Item(index), rec->ColumnId) : std::string();
}

void tFunctionListBrowser::hnd_GetSearchText(core::tEventCall& call) {
  auto* rec = static_cast<tEvent_GetIncrSearchText*>(call.Data);
  call.Handled = true;
  // One search is remembered at a time, so any column but the one last searched reports an empty
  // text.
  rec->Text = rec->ColumnId == search_column_ ? search_text_ : std::string();
}

void tFunctionListBrowser::hnd_SearchTextInCol(core::tEventCall& call) {
  auto* rec = static_cast<tEvent_SearchTextInCol*>(call.Data);
  call.Handled = true;
  search_column_ = rec->ColumnId;
  search_text_ = rec->Text;
  Filter = FilterHelpItems(*Items, rec->ColumnId == kColName ? kColName : kColDescription, rec->Text);
  // A text nothing matches shows no row at all.
  const bool none = Filter.empty() && !(rec->Text.empty() || rec->Text == "*");
  // The cursor may stand on a line beyond the end of the newly filtered list, so it returns to the
  // first line before the refresh.
  Fields->Browser->GoToLine(1);
  // Zero rows must be asked for explicitly, because an empty Filter would otherwise count as the
  // full list.
  Fields->RefreshBrowser(none ? 0 : Rows());
}

void tFunctionListBrowser::hnd_ViewHandleEvent(core::tEventCall& call) {
  auto* e = static_cast<TEvent*>(call.Data);
  if (e != nullptr && e->What == cellui::evCommand && e->Command == cmFullList) {
    ShowAll();
    // Marks the command as used up, so that nothing else acts on it; all other events are passed
    // on.
    Fields->Browser->ClearEvent(*e);
    return;
  }
  core::PassEvent(call);
}

void tFunctionListBrowser::hnd_ViewBuildLocalMenu(core::tEventCall& call) {
  // The other handlers run first, so the item added here comes after theirs.
  core::PassEvent(call);
  auto** chain = static_cast<cellui::TMenuItem**>(call.Data);
  cellui::TMenuItem* item = cellui::NewItem("Получить полный список ", "Alt+F7", kbAltF7, cmFullList, 0, nullptr);
  // With no items yet this one becomes the head of the chain; otherwise it is linked behind the
  // last.
  if (*chain == nullptr) {
    *chain = item;
    return;
  }
  cellui::TMenuItem* last = *chain;
  while (last->Next != nullptr) last = last->Next;
  last->Next = item;
}

// Builds the list anew for each call, so handlers of kEvHelpCreated add their items every time.
// The window and items are released on return; the result is a copy.
std::string SelectHelpItem() {
  core::Owned<tFunctionListBrowser> browser(new tFunctionListBrowser(CreateHelpRWF()));
  return browser->SelectItem();
}

}  // namespace reportwriter
