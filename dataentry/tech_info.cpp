// The technical-information mode of table browsers and its maximum-values panel.
#include "dataentry/tech_info.h"

#include <algorithm>
#include <cstring>

#include "core/exceptions.h"
#include "core/named_events.h"
#include "core/object_graph.h"
#include "dataentry/brw_expand.h"
#include "dataentry/view_insertion.h"
#include "dblayer/db_api.h"
#include "dblayer/dbms.h"
#include "dblayer/tab_select.h"
#include "dblayer/zn_table.h"

namespace dataentry {

// Switches a browser between its normal table and a copy that shows the responsible users and the
// dates and times of records, with a panel of the latest values. InstallBrwTechInfo hangs a
// handler on the browser; a key or menu command reaches SetBrwTechInfoMode. Entering the mode
// builds the copy and its columns through two events with default answers, and parks the browser's
// own table, columns and titles in the handler. Leaving puts them back and frees the copy.
// Handler, panel and caption watch each other's closing, so that pointers to closed views are
// cleared.
VT_DEFINE_CLASS(tbhTechInfo, core::tSObject, 0)
VT_DEFINE_CLASS(tMaxTechFieldsViewer, cellui::tView, 0)

namespace {

using Of = core::tEventHandler;

constexpr const char* kResponsible = "Ответств.";
constexpr const char* kEnteredBy = "КтоВвел";
constexpr const char* kUsersTable = "USERS";
constexpr uint32_t kSenseFieldFlag = 0x10;
constexpr int kMaxUserWidth = 18;
// Compared letter for letter with the shown field names, cut forms included. The panel's
// constructor repeats them in its table of captions, so a change here must be made there too.
constexpr const char* kMaxDateTimeNames[] = {"ДатаИзмен.", "ВремяИзмен", "ДатаПост.",
                                            "ВремяПост.", "ДатаПриема", "ВремяПрием"};
constexpr uint8_t kSelectWithin = 1, kKindEqual = 0;

// In a joined record a field is own when it lies in the same member record as field 1. Without
// this test a date of a merged table would pass for a technical field of the main one.
bool IsOwnField(dblayer::tIARecord* rec, int field) {
  return !rec->IsCompaund() || rec->GetOwnRecFromNum(field) == rec->GetOwnRecFromNum(1);
}

// Gives 0 when there is no such field, which cannot clash with a field number because these start
// at 1.
int FieldByShownName(dblayer::tIARecord* rec, std::string_view name) {
  for (int n = 1; n <= rec->FieldNum(); ++n)
    if (IsOwnField(rec, n) && rec->FieldName(n) == name) return n;
  return 0;
}

// A cell attribute pair for the text: blanks first, then the text from the column.
void Put(std::vector<uint16_t>& line, int column, std::string_view text, uint8_t attr) {
  // Text outside the line is cut on both sides: from column -2 the first two characters are lost
  // and the third lands in cell 0. The cast to uint8_t keeps a character above 127 from spilling
  // sign bits into the attribute byte.
  for (size_t i = 0; i < text.size() && column + int(i) < int(line.size()); ++i)
    if (column + int(i) >= 0) line[size_t(column) + i] = uint16_t(uint8_t(text[i]) | (attr << 8));
}

// The caption line: the text centred in a horizontal line.
class tVStaticText : public cellui::tView {
 public:
  tVStaticText(const cellui::tRect& bounds, std::string text) : tView(bounds), text_(std::move(text)) {
    GrowMode = cellui::gfGrowHiX;
  }
  core::PString GetPalette() const override {
    // Static, because the caller reads the palette after this call has returned.
    static const uint8_t palette[] = {1, 2};
    return palette;
  }
  void Draw() override {
    const uint8_t attr = uint8_t(GetColor(1));
    std::vector<uint16_t> line(size_t(std::max<int>(Width, 0)), uint16_t(196 | (attr << 8)));
    // A 24-character text in a view 40 wide starts at (40 - 24) / 2 = 8. A text wider than the
    // view starts at column 1 and Put cuts its right end.
    const int at = std::max(1, (Width - int(text_.size())) / 2);
    Put(line, at, text_, attr);
    WriteLine(0, 0, Width, Height, line.data());
  }

 private:
  std::string text_;
};

}  // namespace

// ---- Fields ---------------------------------------------------------------------------------

bool IsMaxTechField(dblayer::tIARecord* rec, int field) {
  // The range is tested before the record is asked for names, so callers may pass a field number
  // that does not exist.
  if (rec == nullptr || field < 1 || field > rec->FieldNum() || !IsOwnField(rec, field)) return false;
  const std::string name = rec->FieldName(field);
  return std::any_of(std::begin(kMaxDateTimeNames), std::end(kMaxDateTimeNames),
                     [&](const char* n) { return name == n; });
}

bool IsTechField(dblayer::tIARecord* rec, int field) {
  if (rec == nullptr || field < 1 || field > rec->FieldNum() || !IsOwnField(rec, field)) return false;
  const std::string self = rec->FieldSelfName(field);
  const std::string alias = rec->FieldAliasName(field);
  // A responsible field under some other alias is an ordinary field and gets no technical column.
  if (self == kResponsible) return alias.empty() || alias == kEnteredBy;
  // Shown as "КтоВвел" without being "Ответств.": not the responsible user.
  if (rec->FieldName(field) == kEnteredBy) return false;
  return IsMaxTechField(rec, field);
}

// Decides whether a browser gets a handler at all; one technical field is enough.
bool ContainsAnyTechField(dblayer::tIARecord* rec) {
  if (rec == nullptr) return false;
  for (int n = 1; n <= rec->FieldNum(); ++n)
    if (IsTechField(rec, n)) return true;
  return false;
}

// Narrower than ContainsAnyTechField: a table with user fields but no dates or times has the mode
// but no panel.
bool ContainsAnyMaxTechField(dblayer::tIARecord* rec) {
  if (rec == nullptr) return false;
  for (int n = 1; n <= rec->FieldNum(); ++n)
    if (IsMaxTechField(rec, n)) return true;
  return false;
}

// Finds the first responsible-user field: without an alias when `alias` is false, or the one
// aliased "КтоВвел" when it is true. Gives -1 when there is none.
int FindDefendantField(dblayer::tIARecord* rec, bool alias) {
  if (rec == nullptr) return -1;
  for (int n = 1; n <= rec->FieldNum(); ++n) {
    if (!IsOwnField(rec, n) || rec->FieldSelfName(n) != kResponsible) continue;
    const std::string a = rec->FieldAliasName(n);
    if (alias ? a == kEnteredBy : a.empty()) return n;
  }
  return -1;
}

// The caller owns the copy. A table that is not a tTabSelect, or a copy that fails with a standard
// exception, gives nullptr, so callers need only test the result.
dblayer::tTable* CompletlyCopyTable(dblayer::tTable* table) {
  auto* select = dynamic_cast<dblayer::tTabSelect*>(table);
  if (select == nullptr || select->Rec() == nullptr) return nullptr;
  core::Owned<dblayer::tTable> copy;
  try {
    copy.reset(select->CopyTableFull(-1));
  } catch (const std::exception&) {
    return nullptr;
  }
  if (copy == nullptr || copy->Rec() == nullptr) return nullptr;
  dblayer::tIARecord* from = select->Rec();
  dblayer::tIARecord* to = copy->Rec();
  // Shown widths are carried over field by field, up to the shorter record. The cap matters
  // because SetFullSize is given a byte: a width of 300 would otherwise wrap to 44.
  for (int n = 1; n <= std::min(from->FieldNum(), to->FieldNum()); ++n)
    if (to->FullSize(n) != from->FullSize(n)) to->SetFullSize(n, uint8_t(std::min<int>(from->FullSize(n), 255)));
  return copy.release();
}

// ---- The handler ----------------------------------------------------------------------------

tbhTechInfo::tbhTechInfo(browsers::tZnBrowser* browser) : Browser(browser) {
  // InstallBrwTechInfo keeps no pointer to the handler, so its life hangs on the browser's closing
  // through this event.
  core::InstallEventHandler(browser, core::kEvClose, Of::Of<&tSObject::CloseSelf>(this));
  core::InstallEventHandler(browser, cellui::kEvBuildLocalMenu, Of::Of<&tbhTechInfo::hnd_BuildLocalMenu>(this));
  core::InstallEventHandler(browser, cellui::kEvViewHandleEvent, Of::Of<&tbhTechInfo::hnd_HandleEvent>(this));
  core::InstallEventHandler(browser, kEvFindTechInfo, Of::Of<&tbhTechInfo::hnd_Find>(this));
  core::InstallEventHandler(browser, browsers::kEvBrwOriginalData, Of::Of<&tbhTechInfo::hnd_OriginalData>(this));
  core::InstallEventHandler(browser, core::kEvStoreAttached, Of::Of<&tbhTechInfo::hnd_Store>(this));
  core::InstallEventHandler(browser, kEvBrwExpandPrepare, Of::Of<&tbhTechInfo::hnd_ExpandPrepare>(this));
}

// An expansion is prepared from the normal data; the new browser then shows the same mode.
void tbhTechInfo::hnd_ExpandPrepare(core::tEventCall& call) {
  if (mode_ != 1) {
    core::PassEvent(call);
    return;
  }
  // The normal table, columns and titles go back into the browser while the event runs, as the
  // handlers that prepare the expansion read them from there.
  std::swap(Browser->Table, normal_data_);
  std::swap(Browser->Columns, normal_columns_);
  std::swap(Browser->ColumnTitles, normal_titles_);
  struct Back {
    tbhTechInfo* h;
    // Runs also when a handler throws, so the technical data is back in the browser on every way
    // out.
    ~Back() {
      std::swap(h->Browser->Table, h->normal_data_);
      std::swap(h->Browser->Columns, h->normal_columns_);
      std::swap(h->Browser->ColumnTitles, h->normal_titles_);
    }
  };
  {
    Back back{this};
    core::PassEvent(call);
  }
  // Read after the event was passed on, since the other handlers set the new browser and the
  // cancel mark. The new browser has to have a handler of its own; without one it stays in the
  // normal mode.
  auto* rec = static_cast<tEvent_BrwExpand*>(call.Data);
  if (rec == nullptr || rec->Cancel != 0 || rec->NewBrowser == nullptr) return;
  if (tbhTechInfo* other = FindBrwHTechInfo(rec->NewBrowser)) other->SetBrwTechInfoMode(1);
}

tbhTechInfo::~tbhTechInfo() {
  // Set before the mode is left: SetBrwTechInfoMode then swallows errors and touches neither the
  // panel nor the drawing of a browser that is closing.
  freeing_ = true;
  try {
    SetBrwTechInfoMode(0);
  } catch (...) {
    // The browser is going: what could not be restored goes with it.
  }
  if (panel_ != nullptr) {
    // The panel can outlive this handler, so its closing must no longer call here, and it must not
    // go on using the browser.
    core::RemoveEventHandler(panel_, core::kEvClose, Of::Of<&tbhTechInfo::hnd_PanelClosed>(this));
    panel_->Browser = nullptr;
  }
  if (caption_ != nullptr) core::RemoveEventHandler(caption_, core::kEvClose, Of::Of<&tbhTechInfo::hnd_CaptionClosed>(this));
  core::DisposeObject(tech_table_);
}

void tbhTechInfo::hnd_BuildLocalMenu(core::tEventCall& call) {
  // Passed on first, so that the item lands after those of the other handlers.
  core::PassEvent(call);
  auto** chain = static_cast<cellui::TMenuItem**>(call.Data);
  if (chain == nullptr) return;
  // Follows the links rather than the items, so an empty chain needs no special case: the new item
  // simply becomes its head.
  cellui::TMenuItem** tail = chain;
  while (*tail != nullptr) tail = &(*tail)->Next;
  *tail = cellui::NewItem("Техническая информация", "Alt+T", kbAltT, cmBrwTechInfo, kHelpTechInfo, nullptr);
}

void tbhTechInfo::hnd_HandleEvent(core::tEventCall& call) {
  auto* e = static_cast<cellui::TEvent*>(call.Data);
  if (e == nullptr || Browser == nullptr) return;
  if (e->What == cellui::evKeyDown && e->KeyCode == kbAltT) {
    Browser->ClearEvent(*e);
    // The key only queues the command, so that the key and the menu item take the same path below.
    cellui::TEvent command;
    command.What = cellui::evCommand;
    command.Command = cmBrwTechInfo;
    Browser->PutEvent(command);
    call.Handled = true;
    return;
  }
  if (e->What != cellui::evCommand) return;
  if (e->Command == cmBrwTechInfo) {
    Browser->ClearEvent(*e);
    call.Handled = true;
    SetBrwTechInfoMode(mode_ == 0 ? 1 : 0);
  } else if (e->Command == cmBrwRebuildColumns && mode_ == 1) {
    // In the technical mode the columns are set by this handler; the command to rebuild them is
    // consumed with no effect.
    Browser->ClearEvent(*e);
    call.Handled = true;
  }
}

void tbhTechInfo::hnd_Find(core::tEventCall& call) {
  *static_cast<tbhTechInfo**>(call.Data) = this;
  call.Handled = true;
}

void tbhTechInfo::hnd_OriginalData(core::tEventCall& call) {
  // In the normal mode the event stays unanswered, as the browser's own table is the original one.
  if (mode_ != 1) return;
  *static_cast<dblayer::tTable**>(call.Data) = normal_data_;
  call.Handled = true;
}

void tbhTechInfo::hnd_Store(core::tEventCall& call) {
  if (mode_ != 1) return;
  // Marked before the raise, which does not return. The browser holds a temporary copy in this
  // mode, so storing it is refused.
  call.Handled = true;
  core::Raise(core::EError(kMsgTechStore));
}

// A panel closed from elsewhere is forgotten here, so that DropPanel does not destroy it again.
void tbhTechInfo::hnd_PanelClosed(core::tEventCall&) { panel_ = nullptr; }

void tbhTechInfo::hnd_CaptionClosed(core::tEventCall&) { caption_ = nullptr; }

// The default answer to kEvInitTechTab: a full copy of the browser's table, joined with the users
// where possible. It sets Failed when there is nothing to copy.
void tbhTechInfo::default_tiInitTechTab(core::tEventCall& call) {
  auto* e = static_cast<tEvent_InitTechTab*>(call.Data);
  auto* select = dynamic_cast<dblayer::tTabSelect*>(Browser->GetData());
  if (select == nullptr) {
    e->Failed = 1;
    return;
  }
  core::Owned<dblayer::tTable> copy(select->CopyTableFull(-1));
  if (copy == nullptr) {
    e->Failed = 1;
    return;
  }
  dblayer::tIARecord* rec = copy->Rec();
  dblayer::tAHandler* handler = copy->Handler();
  dblayer::tASubd* db = dblayer::GetOwnDataBase(copy.get());
  // The responsible users' names: the copy merged with USERS through each field.
  for (bool alias : {false, true}) {
    // Looked up in the source table's record, so that the first merge into the copy does not
    // affect the search for the second field.
    const int field = FindDefendantField(select->Rec(), alias);
    if (field < 0 || handler == nullptr || db == nullptr) continue;
    dblayer::TSubSchema* users = dblayer::GetRefTableDescr(db, dblayer::FieldClass(rec, field));
    // Only a field that really refers to USERS is merged; any other keeps its own value as the
    // column.
    if (users == nullptr || dblayer::FoldName(std::string(users->GetSubSchemaName())) != kUsersTable) continue;
    const int link = users->FindField(kResponsible);
    if (link <= 0) continue;
    handler->fnMergePrimitive(copy.get(), field, kUsersTable, link);
  }
  copy->Rec()->SetFormat(1);
  // From here the table belongs to the caller. On the earlier returns and on an exception the copy
  // is freed by its owner.
  e->Table = copy.release();
}

// The default answer to kEvInitTechFields: one column for each technical field, in record order.
// Where the users were merged in, a user column shows a field of the joined record instead of the
// stored one.
void tbhTechInfo::default_tiInitTechFields(core::tEventCall& call) {
  auto* e = static_cast<tEvent_InitTechFields*>(call.Data);
  dblayer::tIARecord* rec = tech_table_ != nullptr ? tech_table_->Rec() : nullptr;
  if (rec == nullptr || e->Columns == nullptr) {
    e->Failed = 1;
    return;
  }
  // Column positions counted from 1, with 0 for no such column.
  ResponsibleColumn = EnteredByColumn = 0;
  for (int n = 1; n <= rec->FieldNum(); ++n) {
    if (!IsTechField(rec, n)) continue;
    int shown = n;
    if (rec->FieldSelfName(n) == kResponsible && rec->IsCompaund()) {
      // The user's sense field of the USERS record merged through this field.
      for (int m = 1; m <= rec->FieldNum(); ++m) {
        // Looks for a field of a joined record that carries the sense flag; the table's own fields
        // are passed over.
        if (IsOwnField(rec, m) || (rec->FieldSpecific(m) & kSenseFieldFlag) == 0) continue;
        if (rec->GetOwnRecFromNum(m)->DataFName().empty()) continue;
        // Two user fields may each bring in a joined record. With sense fields 12 and 20, the
        // first user column takes 12 and the second, finding it used, takes 20.
        bool used = false;
        for (const browsers::tBrwColumn& c : *e->Columns) used = used || c.Field == m;
        if (used) continue;
        shown = m;
        if (rec->FullSize(m) > kMaxUserWidth) rec->SetFullSize(m, kMaxUserWidth);
        break;
      }
    }
    e->Columns->push_back({uint16_t(shown), rec->GetFieldDecimals(shown)});
    const int column = int(e->Columns->size());
    // Tests the technical field n and not `shown`, which may by now be a field of the joined
    // record with another name.
    if (rec->FieldSelfName(n) == kResponsible) {
      if (rec->FieldAliasName(n).empty()) ResponsibleColumn = column;
      else EnteredByColumn = column;
    }
  }
  // With no column to show the mode is not entered.
  if (e->Columns->empty()) e->Failed = 1;
}

void tbhTechInfo::DropPanel() {
  if (panel_ != nullptr) {
    // The close handler goes and the pointer is cleared before the view is destroyed, so its
    // closing does not call back into this object.
    core::RemoveEventHandler(panel_, core::kEvClose, Of::Of<&tbhTechInfo::hnd_PanelClosed>(this));
    cellui::tView* p = panel_;
    panel_ = nullptr;
    cellui::DestroyView(p);
  }
  if (caption_ != nullptr) {
    core::RemoveEventHandler(caption_, core::kEvClose, Of::Of<&tbhTechInfo::hnd_CaptionClosed>(this));
    cellui::tView* c = caption_;
    caption_ = nullptr;
    cellui::DestroyView(c);
  }
}

// Mode 1 shows the technical table, 0 the normal one; the current mode or any other number does
// nothing. In mode 1 the handler holds both the technical table and the parked normal one, and the
// browser works on the technical one.
void tbhTechInfo::SetBrwTechInfoMode(int mode) {
  if (Browser == nullptr || mode == mode_ || (mode != 0 && mode != 1)) return;
  cellui::tGroup* window = Browser->Owner;
  if (window != nullptr) window->LockGroup();
  struct Unlock {
    cellui::tGroup* w;
    // Lifts the window's lock on every way out, early returns and exceptions included.
    ~Unlock() {
      if (w != nullptr) w->UnlockGroup();
    }
  } unlock{window};
  auto* dyn = dynamic_cast<browsers::tDynamic_Browser*>(Browser);
  if (mode == 1) {
    // The record's physical number is kept because its line may differ in the other table. It must
    // be read before the tables are exchanged.
    const int32_t physical = Browser->CurrentPhysical();
    bottom_shown_ = dyn != nullptr && dyn->BottomHeading != nullptr;
    const uint16_t bottom[] = {cmBrwBottomLine};
    Browser->TurnCommands(bottom, 0, false);
    // For failures before the exchange: at that point the browser's table and columns are
    // untouched, so only the bottom line has to be restored.
    auto undo = [&]() {
      Browser->TurnCommands(bottom, 0, true);
      if (bottom_shown_ && dyn != nullptr) dyn->SetBottom(true);
    };
    tEvent_InitTechTab tab;
    try {
      core::SendEventEx(this, kEvInitTechTab, &tab, Of::Of<&tbhTechInfo::default_tiInitTechTab>(this));
    } catch (...) {
      // A handler may have delivered a table before another threw, so it is freed before the error
      // goes on.
      core::DisposeObject(tab.Table);
      undo();
      throw;
    }
    if (tab.Failed != 0 || tab.Table == nullptr) {
      core::DisposeObject(tab.Table);
      undo();
      return;
    }
    tech_table_ = tab.Table;
    std::vector<browsers::tBrwColumn> columns;
    tEvent_InitTechFields fields{&columns, 0};
    core::SendEventEx(this, kEvInitTechFields, &fields, Of::Of<&tbhTechInfo::default_tiInitTechFields>(this));
    if (fields.Failed != 0) {
      core::DisposeObject(tech_table_);
      undo();
      return;
    }
    // The normal data must be parked before the lines below overwrite it, since leaving the mode
    // restores it from here.
    normal_data_ = Browser->Table;
    normal_columns_ = Browser->Columns;
    normal_titles_ = Browser->ColumnTitles;
    Browser->Table = tech_table_;
    Browser->Columns = columns;
    Browser->ColumnTitles.clear();
    // Titles are keyed by the shown field's number. If the responsible column is the second and
    // shows field 12, title 12 becomes "Ответств.", replacing the name of the joined users' field.
    if (ResponsibleColumn > 0) Browser->ColumnTitles[columns[size_t(ResponsibleColumn - 1)].Field] = kResponsible;
    if (EnteredByColumn > 0) Browser->ColumnTitles[columns[size_t(EnteredByColumn - 1)].Field] = kEnteredBy;
    mode_ = 1;
    // The panel is an extra: when it cannot be built the mode stays on without it. It is made
    // after the exchange because it reads the browser's current table.
    try {
      panel_ = CreateMaxTechFieldsViewer(Browser, &caption_);
    } catch (const std::exception&) {
      panel_ = nullptr;
    }
    if (panel_ != nullptr) core::InstallEventHandler(panel_, core::kEvClose, Of::Of<&tbhTechInfo::hnd_PanelClosed>(this));
    if (caption_ != nullptr) core::InstallEventHandler(caption_, core::kEvClose, Of::Of<&tbhTechInfo::hnd_CaptionClosed>(this));
    normal_help_ = Browser->HelpCtx;
    Browser->HelpCtx = kHelpTechMode;
    Browser->FirstCol = 1;
    Browser->SetTop();
    Browser->SetLimit_FromData();
    auto* z = dynamic_cast<dblayer::TAZnTable*>(tech_table_);
    const int32_t row = z != nullptr && physical > 0 ? z->ConvFizToPoz(physical) : -1;
    Browser->GoToLine(std::clamp<int32_t>(row, 1, std::max<int32_t>(Browser->Limit.Y, 1)));
    Browser->RedrawAll = 1;
    Browser->DrawView();
    return;
  }
  // Back to the normal data: only the records still in the technical table stay.
  auto* normal = dynamic_cast<dblayer::TTabSelect1*>(normal_data_);
  auto* tech = dynamic_cast<dblayer::TAZnTable*>(tech_table_);
  int32_t physical = -1;
  try {
    if (normal != nullptr) normal->KeyRecovery();
    // Read while the browser still stands on the technical table, so the user's last position
    // there carries over.
    physical = Browser->CurrentPhysical();
    if (normal != nullptr && tech != nullptr) normal->LogicOper(engine::kLogicAnd, tech);
  } catch (...) {
    // While the handler is being freed the error is dropped and the restoring below goes on.
    // Otherwise the browser gets its normal data back first and the error then passes to the
    // caller.
    if (!freeing_) {
      Browser->Table = normal_data_;
      Browser->Columns = normal_columns_;
      Browser->ColumnTitles = normal_titles_;
      normal_data_ = nullptr;
      mode_ = 0;
      throw;
    }
  }
  Browser->Table = normal_data_;
  Browser->Columns = normal_columns_;
  Browser->ColumnTitles = normal_titles_;
  // The table is the browser's again; a pointer left here would be a second holder of it.
  normal_data_ = nullptr;
  mode_ = 0;
  if (!freeing_) DropPanel();
  Browser->HelpCtx = normal_help_;
  if (!freeing_) {
    auto* z = dynamic_cast<dblayer::TAZnTable*>(Browser->Table);
    Browser->SetTop();
    Browser->SetLimit_FromData();
    const int32_t row = z != nullptr && physical > 0 ? z->ConvFizToPoz(physical) : -1;
    Browser->GoToLine(std::clamp<int32_t>(row, 1, std::max<int32_t>(Browser->Limit.Y, 1)));
    Browser->RedrawAll = 1;
    Browser->DrawView();
  }
  // Freed only now, when the browser no longer points to it and its records have been used to
  // narrow the normal table.
  core::DisposeObject(tech_table_);
  const uint16_t bottom[] = {cmBrwBottomLine};
  Browser->TurnCommands(bottom, 0, true);
  if (bottom_shown_ && dyn != nullptr && !freeing_) dyn->SetBottom(true);
}

// True also when the table has no technical fields and therefore gets no handler. False means a
// wrong kind of view, no table, or a handler already in place; the last keeps a browser from
// getting two.
bool InstallBrwTechInfo(cellui::tView* view) {
  auto* b = dynamic_cast<browsers::tZnSBrowser*>(view);
  if (b == nullptr || b->GetData() == nullptr || FindBrwHTechInfo(b) != nullptr) return false;
  if (ContainsAnyTechField(b->GetData()->Rec())) new tbhTechInfo(b);
  return true;
}

// The handler is not stored in the browser but asked for by an event: hnd_Find writes its own
// address through the pointer. With nobody to answer, the result stays null.
tbhTechInfo* FindBrwHTechInfo(cellui::tView* browser) {
  tbhTechInfo* found = nullptr;
  if (browser != nullptr) core::SendEvent(browser, kEvFindTechInfo, &found);
  return found;
}

void SetBrwTechInfoMode(cellui::tView* browser, int mode) {
  if (tbhTechInfo* h = FindBrwHTechInfo(browser)) h->SetBrwTechInfoMode(mode);
}

// ---- The panel ------------------------------------------------------------------------------

namespace {
// The base class needs bounds before the constructor's body can check the browser, so a null one
// gets a 1 by 1 box until the check raises.
cellui::tRect BrowserBounds(cellui::tView* browser) {
  cellui::tRect r{{0, 0}, {1, 1}};
  if (browser != nullptr) browser->GetBounds(r);
  return r;
}
}  // namespace

// Collects the date and time pairs the record has, chooses between one and two rows, and lays the
// pairs out from left to right. The browser must have a table window as its owner and not be null.
tMaxTechFieldsViewer::tMaxTechFieldsViewer(browsers::tZnBrowser* browser)
    : tView(BrowserBounds(browser)), Browser(browser) {
  if (browser == nullptr) core::RaiseLogged(kMsgBadPanelBrowser);
  if (dynamic_cast<cellui::tWindow*>(browser->Owner) == nullptr) core::RaiseLogged(kMsgBadPanelWindow);
  dblayer::tIARecord* rec = browser->GetData() != nullptr ? browser->GetData()->Rec() : nullptr;
  const struct {
    const char* caption;
    const char* date;
    const char* time;
  } kinds[] = {{"Поступило:", "ДатаПост.", "ВремяПост."},
               {"Принято:", "ДатаПриема", "ВремяПрием"},
               {"Изменено:", "ДатаИзмен.", "ВремяИзмен"}};
  for (const auto& k : kinds) {
    tMaxDateTimeWatcher w;
    w.Caption = k.caption;
    if (rec != nullptr) {
      w.DateField = FieldByShownName(rec, k.date);
      w.TimeField = FieldByShownName(rec, k.time);
    }
    if (w.DateField == 0 && w.TimeField == 0) continue;
    int value_width = 0;
    for (int f : {w.DateField, w.TimeField})
      if (f != 0) value_width += (value_width > 0 ? 1 : 0) + rec->FullSize(f);
    w.Width = value_width;
    Watchers.push_back(w);
  }
  const bool single_fields = std::all_of(Watchers.begin(), Watchers.end(), [](const tMaxDateTimeWatcher& w) {
    return w.DateField == 0 || w.TimeField == 0;
  });
  // One row serves a single pair, or two entries with one field each; anything more puts the
  // captions above the values.
  one_line_ = Watchers.size() == 1 || (Watchers.size() == 2 && single_fields);
  int column = 1;
  for (tMaxDateTimeWatcher& w : Watchers) {
    const int values = w.Width;
    // With a caption of 8 characters and values 16 wide, one row takes 8 + 16 + 3 = 27 columns,
    // and two rows take max(8, 16) + 2 = 18.
    w.Width = one_line_ ? int(w.Caption.size()) + values + 3 : std::max<int>(int(w.Caption.size()), values) + 2;
    w.Column = column;
    column += w.Width;
  }
  cellui::tRect r;
  browser->GetBounds(r);
  r.B.Y = int16_t(r.A.Y + Rows());
  ChangeBounds(r);
  GrowMode = cellui::gfGrowHiX;
  core::InstallEventHandler(browser, core::kEvClose, Of::Of<&tMaxTechFieldsViewer::hnd_BrowserClosed>(this));
  UpdateWatchers();
}

tMaxTechFieldsViewer::~tMaxTechFieldsViewer() {
  // Null once the browser has closed first; there is then nothing to take the handler off.
  if (Browser != nullptr)
    core::RemoveEventHandler(Browser, core::kEvClose, Of::Of<&tMaxTechFieldsViewer::hnd_BrowserClosed>(this));
}

void tMaxTechFieldsViewer::hnd_BrowserClosed(core::tEventCall&) { Browser = nullptr; }

core::PString tMaxTechFieldsViewer::GetPalette() const {
  // Borrowed from the browser, so the colour number used in Draw is looked up in the browser's
  // palette.
  return Browser != nullptr ? Browser->GetPalette() : nullptr;
}

void tMaxTechFieldsViewer::UpdateWatchers() {
  // Cleared before anything can fail, so a value that cannot be found shows as blank and not as
  // the old one.
  for (tMaxDateTimeWatcher& w : Watchers) w.Value.clear();
  if (Browser == nullptr || Browser->GetData() == nullptr) return;
  for (tMaxDateTimeWatcher& w : Watchers) {
    // Each entry needs its own copy, because selecting by date narrows the table; on the browser's
    // table that would drop the user's records.
    core::Owned<dblayer::tTable> copy(CompletlyCopyTable(Browser->GetData()));
    auto* z = dynamic_cast<dblayer::TTabSelect1*>(copy.get());
    if (z == nullptr || z->tItemNum() <= 0) continue;
    dblayer::tIARecord* rec = z->Rec();
    rec->SetFormat(1);
    std::string text;
    if (w.DateField != 0) {
      std::vector<uint8_t> date = z->MaxKeyValue(w.DateField);
      if (date.empty()) continue;
      rec->SetField(w.DateField, date.data());
      text = rec->FieldToStr(w.DateField);
      // The latest time is sought within the latest date. Of 1 May 18:00 and 3 May 09:00 the
      // answer is 3 May 09:00; separate maxima would pair 3 May with 18:00.
      if (w.TimeField != 0) z->KeySelect(kSelectWithin, kKindEqual, date.data(), rec->FieldName(w.DateField));
    }
    if (w.TimeField != 0 && z->tItemNum() > 0) {
      std::vector<uint8_t> time = z->MaxKeyValue(w.TimeField);
      if (!time.empty()) {
        rec->SetField(w.TimeField, time.data());
        text += (text.empty() ? "" : " ") + rec->FieldToStr(w.TimeField);
      }
    }
    w.Value = text;
  }
}

void tMaxTechFieldsViewer::Draw() {
  const uint8_t attr = uint8_t(GetColor(8));
  for (int y = 0; y < Height; ++y) {
    std::vector<uint16_t> line(size_t(std::max<int>(Width, 0)), uint16_t(' ' | (attr << 8)));
    for (const tMaxDateTimeWatcher& w : Watchers) {
      if (one_line_) {
        Put(line, w.Column, w.Caption, attr);
        // In one row the value follows its caption after a blank: a caption of 8 at column 1 puts
        // the value at 10.
        Put(line, w.Column + int(w.Caption.size()) + 1, w.Value, attr);
      } else {
        Put(line, w.Column, y == 0 ? w.Caption : w.Value, attr);
      }
    }
    WriteLine(0, y, Width, 1, line.data());
  }
}

void tMaxTechFieldsViewer::HandleEvent(cellui::TEvent& e) {
  // The broadcast carries the address of its browser, so changes in other browsers of the window
  // do not start the costly copying again.
  tView::HandleEvent(e);
  // A change of the browser's data, not a mere move of its cursor.
  if (e.What == cellui::evBroadcast && e.Command == browsers::kMsgLinksChanged && Browser != nullptr &&
      e.Info == reinterpret_cast<uintptr_t>(Browser) && (Browser->ChangeFlags & 2) != 0) {
    UpdateWatchers();
    DrawView();
  }
}

tMaxTechFieldsViewer* CreateMaxTechFieldsViewer(browsers::tZnBrowser* browser, cellui::tView** caption) {
  // Cleared first, so the caller gets no stale pointer on the returns without a panel; it is set
  // once both views are in the window.
  if (caption != nullptr) *caption = nullptr;
  if (browser == nullptr) core::RaiseLogged(kMsgBadPanelBrowser);
  // A browser inside a dialog gets no panel. This is an ordinary answer, not an error, unlike a
  // null browser.
  if (dynamic_cast<cellui::tDialog*>(browser->Owner) != nullptr) return nullptr;
  if (browser->GetData() == nullptr || !ContainsAnyMaxTechField(browser->GetData()->Rec())) return nullptr;
  auto* panel = new tMaxTechFieldsViewer(browser);
  if (panel->Watchers.empty()) {
    cellui::DestroyView(panel);
    return nullptr;
  }
  cellui::tRect r;
  browser->GetBounds(r);
  r.B.Y = int16_t(r.A.Y + 1);
  auto* line = new tVStaticText(r, " Максимальные значения: ");
  cellui::tGroup* window = browser->Owner;
  DynamicallyInsertView(window, line, browser);
  DynamicallyInsertView(window, panel, browser);
  // Makes the browser the selected view again after the two insertions.
  browser->Select();
  if (caption != nullptr) *caption = line;
  return panel;
}

}  // namespace dataentry
