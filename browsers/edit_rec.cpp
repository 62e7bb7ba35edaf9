// The selecting browser's record operations through the layer's record changer.
#include "browsers/edit_rec.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "browsers/br_views.h"
#include "browsers/prep_brw.h"
#include "browsers/sel_browser.h"
#include "core/exceptions.h"
#include "core/named_events.h"
#include "dialogs/dialogs.h"
#include "dblayer/db_api.h"
#include "dblayer/db_errors.h"
#include "dialogs/record_changer.h"
#include "project/rights.h"
#include "requests/req_api.h"

namespace browsers {

tEditRecServices& EditRecServices() {
  static tEditRecServices services{nullptr, [](const std::string& text) {
                                     core::MessageBox(text, cellui::mfError | cellui::mfOKButton);
                                   }};
  return services;
}

ScopedEditRecServices::ScopedEditRecServices(const tEditRecServices& services)
    : saved_(EditRecServices()) {
  if (services.RecordDialog) EditRecServices().RecordDialog = services.RecordDialog;
  if (services.ShowError) EditRecServices().ShowError = services.ShowError;
}

ScopedEditRecServices::~ScopedEditRecServices() { EditRecServices() = saved_; }

namespace {

// The specific flags of the record's fields as they were before an edit locked some of them;
// put back however the edit ends.
class tSpecificKept {
 public:
  explicit tSpecificKept(dblayer::tIARecord* record) : record_(record) {
    if (record_ != nullptr)
      for (int n = 1; n <= record_->FieldNum(); ++n) kept_.push_back(record_->FieldSpecific(n));
  }
  ~tSpecificKept() {
    if (record_ == nullptr) return;
    for (int n = 1; n <= record_->FieldNum() && size_t(n) <= kept_.size(); ++n)
      record_->SetSpecific(n, kept_[size_t(n - 1)]);
  }
  tSpecificKept(const tSpecificKept&) = delete;
  tSpecificKept& operator=(const tSpecificKept&) = delete;

 private:
  dblayer::tIARecord* record_;
  std::vector<uint32_t> kept_;
};

// The cell changer is the browser's only while its edit runs.
class tCellChangerSet {
 public:
  tCellChangerSet(tZnBrowser* browser, dblayer::tData_Changer* changer) : browser_(browser) {
    browser_->CellChanger = changer;
  }
  ~tCellChangerSet() { browser_->CellChanger = nullptr; }
  tCellChangerSet(const tCellChangerSet&) = delete;
  tCellChangerSet& operator=(const tCellChangerSet&) = delete;

 private:
  tZnBrowser* browser_;
};

// The engine's answer when another station holds the record.
bool IsLocked(const std::exception& e) {
  const auto* db = dynamic_cast<const dblayer::EDBException*>(&e);
  return db != nullptr && (db->Code() == kEngineRecordLocked || db->Code() == -kEngineRecordLocked);
}

}  // namespace

bool RunRecordChanger(dialogs::tRecordChanger* record_changer, uint16_t operation) {
  dblayer::tData_Changer* changer = record_changer->DataChanger();
  for (;;) {
    if (!record_changer->Change_Rec(operation)) {
      record_changer->Close();
      // A record the card already put into the table is shown.
      return (changer->State() & dblayer::kDcChanged) != 0;
    }
    try {
      record_changer->post_Change_Rec(operation);
    } catch (const std::exception& e) {
      if (!IsLocked(e)) throw;
      if (EditRecServices().ShowError) EditRecServices().ShowError(e.what());
      continue;
    }
    record_changer->Close();
    return (changer->State() & dblayer::kDcChanged) != 0;
  }
}

void tZnSBrowser::LockEditedFields(dblayer::tIARecord* rec, uint16_t operation) {
  const uint32_t bit = SpecOfOperation(operation);
  if (bit == 0) return;
  // The field that follows a provider by key takes the provider's value.
  if (Provider.Browser != nullptr && Provider.Kind == plByKey && Provider.OwnField >= 1 &&
      Provider.OwnField <= rec->FieldNum()) {
    const uint32_t spec = rec->FieldSpecific(Provider.OwnField);
    dblayer::tTable* theirs = Provider.Browser->GetData();
    const bool provider_record =
        operation == eoChange ||
        (theirs != nullptr && Provider.Browser->CurrentLine() >= 1 &&
         Provider.Browser->CurrentLine() <= theirs->tItemNum());
    if ((spec & bit) != 0 && (spec & dblayer::kFieldUnique) == 0 && provider_record)
      rec->SetSpecific(Provider.OwnField, spec & ~bit);
  }
  // Fields the restrictions fix by equality.
  for (int n = 1; n <= rec->FieldNum(); ++n) {
    const uint32_t spec = rec->FieldSpecific(n);
    if ((spec & requests::kFieldDefaultFromRequest) != 0 && (spec & dblayer::kFieldUnique) == 0)
      rec->SetSpecific(n, spec & ~bit);
  }
}

void tZnSBrowser::EditRec(uint16_t operation, uint16_t flags) {
  if (Table == nullptr || Table->Rec() == nullptr) return;
  if (ViewOnly && operation != eoDelete) {
    // A view-only browser shows what it would change.
    if (operation != eoChange) return;
    flags |= efViewOnly;
  }
  if (ViewOnly && operation == eoDelete) return;
  if (operation != eoAdd && Table->tItemNum() <= 0) return;
  project::CheckRightsForRecOper(operation, flags);
  // A plain change on a column edits that cell inside the row where the record may change
  // without asking; otherwise the card opens, whose changer applies the rules.
  if (operation == eoChange && (flags & (efFullForm | efViewOnly)) == 0 && ColCursor != 0 &&
      EditableColumn(ColCursor) && CellChangeAllowed(RecordOfLine(CurrentLine())))
    flags |= efInRow;
  // The full form (with the joined records' part) only where the table asks for it: a plain or
  // code table that may be changed shows it only with its full-form byte set; a table kept in
  // memory never.
  const uint8_t kind = Table->WhatData();
  if (((kind == 0 || kind == 4) && Table->FullForm() == 0 &&
       (Table->TableFlag() & dblayer::kTabMayChange) != 0) ||
      kind == 2)
    flags &= uint16_t(~efFullForm);

  tSpecificKept specific_kept(Table->Rec());
  const std::array<requests::tRootReq*, 3> restrictions{LinkReq, AdminReq, UserReq};
  const bool in_row = (flags & efInRow) != 0;
  // Data entry's record changer when it runs: rights, dialog and post are its own. A cell is
  // edited in the row, through the plain changer.
  core::Owned<dialogs::tRecordChanger> record_changer(in_row ? nullptr
                                                             : dialogs::CreateDialogChanger(Table));
  core::Owned<dblayer::tData_Changer> plain;
  if (record_changer == nullptr) plain.reset(dblayer::CreateDataChangerHook(Table));
  dblayer::tData_Changer* changer =
      record_changer != nullptr ? record_changer->DataChanger() : plain.get();
  std::optional<tCellChangerSet> cell_changer;
  if (in_row) cell_changer.emplace(this, changer);
  tEvent_BrwChanger ready{changer, operation, flags, 0};
  core::SendEventEx(this, kEvBrwChangerReady, &ready, {});

  const bool adding = operation == eoAdd || operation == eoAddCopy;
  const bool view = (flags & efViewOnly) != 0;
  // The fields a restriction fixes by equality; a new record gets their values.
  bool fixed = false;
  for (requests::tRootReq* r : restrictions)
    if (r != nullptr && requests::MarkDefaultFields(Table->Rec(), r)) fixed = true;
  if (!view) LockEditedFields(Table->Rec(), operation);

  const int32_t line = CurrentLine();
  const int32_t record = operation == eoAdd ? 0 : RecordOfLine(line);
  const int32_t rows_before = Table->tItemNum();
  if (record_changer != nullptr) {
    record_changer->SetParams(record, 0, flags);
    if (!record_changer->pred_Change_Rec(operation)) {
      record_changer->Close();
      return;
    }
  } else {
    changer->SetParams(record);
    // A view only reads the record: it must neither need the right to change nor hold the
    // record.
    if (view)
      changer->start_View_Rec();
    else
      changer->start_Change_Rec(operation);
  }
  dblayer::tIARecord* work = changer->WorkRecord();
  if (adding && fixed) {
    // A link restriction gives the provider's current value.
    TouchLinks();
    for (requests::tRootReq* r : restrictions)
      if (r != nullptr) {
        requests::MarkDefaultFields(work, r);
        requests::SetDefaultFields(work, r);
      }
  } else if (fixed && !view) {
    for (requests::tRootReq* r : restrictions)
      if (r != nullptr) requests::MarkDefaultFields(work, r);
  }
  // The record's dialog sees the fields this edit fills itself as locked.
  if (!view && work != nullptr) LockEditedFields(work, operation);
  tEvent_BrwChanger change{changer, operation, flags, 0};
  core::SendEventEx(this, kEvBrwDataChange, &change, {});
  if (change.Handled) {
    if (record_changer != nullptr) record_changer->Close();
    return;
  }

  if (!view && !in_row && CheckSpecialDataChange(operation, flags)) {
    if (record_changer != nullptr) record_changer->Close();
    Recovery();
    DrawAfterEdit(eoDelete);
    return;
  }
  bool changed = false;
  if (record_changer != nullptr)
    changed = RunRecordChanger(record_changer.get(), operation);
  else
    changed = in_row ? RunCellEdit(changer) : RunRecordDialog(changer, operation, flags);
  if (!changed) return;
  AfterChange(changer, operation, line, rows_before);
}

bool tZnSBrowser::RunRecordDialog(dblayer::tData_Changer* changer, uint16_t operation, uint16_t flags) {
  for (;;) {
    tRecDialogEnd end = tRecDialogEnd::kAccepted;
    if (EditRecServices().RecordDialog) end = EditRecServices().RecordDialog(changer, operation, flags);
    if ((flags & efViewOnly) != 0 || end == tRecDialogEnd::kUnchanged) return false;
    if (end == tRecDialogEnd::kChanged) return true;
    if (!PostChange(changer, operation)) continue;
    return (changer->State() & dblayer::kDcChanged) != 0;
  }
}

bool tZnSBrowser::PostChange(dblayer::tData_Changer* changer, uint16_t operation) {
  try {
    changer->finish_Change_Rec(operation);
  } catch (const std::exception& e) {
    if (!IsLocked(e)) throw;
    // Another station holds the record: the user may try again.
    if (EditRecServices().ShowError) EditRecServices().ShowError(e.what());
    return false;
  }
  return true;
}

// The rules a card's changer applies before a change, asked without a dialog: a read-only or
// password-protected table, the user's table rights and the binding of the record to another
// installation. The cell edit's plain changer applies none of them.
bool tZnSBrowser::CellChangeAllowed(int32_t record) {
  dblayer::tAHandler* handler = Table->Handler();
  dblayer::TSubSchema* table = handler != nullptr ? handler->Schema() : nullptr;
  if (table != nullptr) {
    if (project::IsDataChangeAllowed(Table, project::kPfChange | project::kPfPassword) != project::kChangeAllowed)
      return false;
    if (!project::TabRightExist(table->GetSubSchemaName(), project::kTrChange)) return false;
  }
  if (record < 1 || Table->ItemGet(record) < 0) return false;
  return EnableChangeRec(Table->Rec(), eoChange);
}

bool tZnSBrowser::RunCellEdit(dblayer::tData_Changer* changer) {
  cell_posts_ = 0;
  for (;;) {
    if (EditCell() != cellui::cmOK) break;
    if (!PostChange(changer, eoChange)) continue;
    if (changer->State() & dblayer::kDcChanged) ++cell_posts_;
    break;
  }
  return cell_posts_ > 0;
}

bool tZnSBrowser::CellEditMove(uint16_t key) {
  dblayer::tData_Changer* changer = CellChanger;
  tLining* line = CellEdit != nullptr ? CellEdit->Lining : nullptr;
  if (changer == nullptr || line == nullptr) return false;
  cellui::tView* input = line->Current;
  if (input != nullptr && !input->Valid(dialogs::cmValidLeave)) return true;
  {
    // The value goes into the work record and is posted (the changer writes nothing when
    // nothing changed); a refused post keeps the edit here.
    cellui::TEvent accept;
    accept.What = cellui::evBroadcast;
    accept.Command = cmLiningAccept;
    accept.Info = reinterpret_cast<uintptr_t>(line);
    line->HandleEvent(accept);
    RedrawAll = 1;
    DrawView();
    if (!PostChange(changer, eoChange)) return true;
    if (changer->State() & dblayer::kDcChanged) ++cell_posts_;
  }
  int32_t target = changer->Position() > 0 ? changer->Position() - std::max<int32_t>(LimitStart - 1, 0)
                                           : CurrentLine();
  const int32_t page = std::max<int32_t>(Height, 1);
  switch (key) {
    case cellui::kbUp: --target; break;
    case cellui::kbDown: ++target; break;
    case cellui::kbPgUp: target -= page; break;
    case cellui::kbPgDn: target += page; break;
    case cellui::kbCtrlPgUp: target = 1; break;
    case cellui::kbCtrlPgDn: target = Limit.Y; break;
    default: break;
  }
  target = std::clamp<int32_t>(target, 1, std::max<int32_t>(Limit.Y, 1));
  GoToLine(target);
  const bool allowed = CellChangeAllowed(RecordOfLine(target));
  changer->SetParams(RecordOfLine(target));
  bool started = allowed && changer->Can_Change_Rec(eoChange);
  if (started) {
    try {
      changer->start_Change_Rec(eoChange);
    } catch (const std::exception& e) {
      if (EditRecServices().ShowError) EditRecServices().ShowError(e.what());
      started = false;
    }
  }
  if (!started) {
    cellui::TEvent cancel;
    cancel.What = cellui::evCommand;
    cancel.Command = cellui::cmCancel;
    line->HandleEvent(cancel);
    return true;
  }
  ShowCellInput();
  return true;
}

void tZnSBrowser::AfterChange(dblayer::tData_Changer* changer, uint16_t operation, int32_t line,
                              int32_t rows_before) {
  const bool adding = operation == eoAdd || operation == eoAddCopy;
  // Rows are the table's; under a limit the lines are a window of them.
  const int32_t row = RecordOfLine(line);
  // A record another station deleted meanwhile went as by a delete.
  if (operation == eoChange && (changer->State() & dblayer::kDcMarkedDeleted) != 0) operation = eoDelete;
  // The browser's own table object wrote the change: its set holds it already.
  SetLimit_FromData();
  const int32_t rows = Table->tItemNum();
  if (adding && changer->Position() > 0) {
    SendIndParams(cmIndTotalAdd, 1);
    GoToRecordRow(changer->Position());
  } else if (operation == eoDelete) {
    if (rows < rows_before) SendIndParams(cmIndTotalAdd, -1);
    GoToRecordRow(std::clamp<int32_t>(row, 1, std::max<int32_t>(rows, 1)));
  } else if (operation == eoChange && PlainOrCode() && (changer->State() & dblayer::kDcPhysical)) {
    // A change may move the record in a sorted set: the cursor follows it.
    if (auto* z = dynamic_cast<dblayer::TAZnTable*>(Table)) {
      const int32_t position = z->ConvFizToPoz(changer->Number());
      if (position >= 1 && position <= rows && position != row) GoToRecordRow(position);
    }
  }
  ChangeFlags |= chData;
  DrawAfterEdit(operation);
}

std::string tZnSBrowser::ProviderFieldName() {
  if (Provider.Browser == nullptr || Provider.Kind != plByKey || Table == nullptr || Table->Rec() == nullptr ||
      Provider.OwnField < 1 || Provider.OwnField > Table->Rec()->FieldNum())
    return {};
  return Table->Rec()->FieldName(Provider.OwnField);
}

bool tZnSBrowser::CopyField(dblayer::tIARecord* record) {
  const std::string name = ProviderFieldName();
  const int to = record != nullptr && !name.empty() ? record->FieldFromName(name) : -1;
  dblayer::tTable* theirs = Provider.Browser != nullptr ? Provider.Browser->GetData() : nullptr;
  if (to <= 0 || theirs == nullptr || theirs->Rec() == nullptr || Provider.Field < 1 ||
      Provider.Field > theirs->Rec()->FieldNum())
    return false;
  const int32_t line = Provider.Browser->CurrentLine();
  if (line < 1 || line > theirs->tItemNum() || theirs->ItemGet(Provider.Browser->RecordOfLine(line)) < 0) return false;
  std::vector<uint8_t> value(std::max(theirs->Rec()->FieldLen(Provider.Field), record->FieldLen(to)) + 16, 0);
  theirs->Rec()->GetField(Provider.Field, value.data());
  record->SetField(to, value.data());
  return true;
}

bool tZnSBrowser::MarkDefaultFields(dblayer::tIARecord* record) {
  bool marked = false;
  for (requests::tRootReq* r : {LinkReq, AdminReq, UserReq})
    if (r != nullptr && record != nullptr && requests::MarkDefaultFields(record, r)) marked = true;
  return marked;
}

void tZnSBrowser::DefaultFieldsToRec(dblayer::tIARecord* record) {
  if (record == nullptr) return;
  // A link restriction gives the provider's current value.
  TouchLinks();
  for (requests::tRootReq* r : {LinkReq, AdminReq, UserReq})
    if (r != nullptr) requests::SetDefaultFields(record, r);
}

}  // namespace browsers
